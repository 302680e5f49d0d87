// Electrodes joined by the user's circuit components: the grouping functions, queueing and
// driven shields spreading over the joins in the window's lists.
#include <algorithm>
#include <set>

#include "commands_fixtures.h"
#include "cube_overworld.h"
#include "floating_random_walk.h"
#include "gui_harness.h"
#include "korGUI/electrode_grouping.h"

using namespace gui_test;

namespace {

// Ends are electrode indices, and -1 as an end stands for ground. Fields not set here keep the
// defaults of Custom_Component.
Custom_Component part(uint16_t type, int32_t from, int32_t to) {
    Custom_Component c;
    c.type = type;
    c.from = from;
    c.to = to;
    return c;
}

// The grouping functions return vectors of int or of int64_t, so both are widened to int64_t and
// can be compared with the same expected sets. Order is lost and duplicates merge, so a comparison
// through this helper checks membership only.
template <class T>
std::set<int64_t> as_set(const std::vector<T>& v) {
    return std::set<int64_t>(v.begin(), v.end());
}

}  // namespace

TEST(Electrode_Grouping, ConnectionsFollowTheComponentKinds) {
    // No components: the electrode alone.
    EXPECT_EQ(collect_connected_electrodes({}, 4), std::vector<int>{4});
    // A capacitor joins nothing; an inductor joins.
    const std::vector<Custom_Component> parts{part(custom_capacitor, 3, 5), part(custom_inductor, 5, 7),
                                              part(custom_resistor, 7, 8), part(custom_voltage_probe, 8, -1)};
    // Electrode 3 touches nothing but the capacitor, so the walk ends where it began.
    EXPECT_EQ(collect_connected_electrodes(parts, 3), std::vector<int>{3});
    const std::vector<int> from5 = collect_connected_electrodes(parts, 5);
    // Calling front() on an empty vector is undefined, so the test must stop here if nothing came
    // back.
    ASSERT_FALSE(from5.empty());
    // The starting electrode comes first in the result; the order of the others is left open.
    EXPECT_EQ(from5.front(), 5);
    // The walk goes 5 to 7 by the inductor, 7 to 8 by the resistor and 8 to -1 by the probe.
    // Electrode 3 stays out because only the capacitor leads to it.
    EXPECT_EQ(as_set(from5), (std::set<int64_t>{5, 7, 8, -1}));  // the probe's ground end is followed too

    Custom_Components ring;
    ring.enabled = true;
    // Resistors 1-2, 2-3 and 3-1 close a loop, so a search has to remember visited electrodes in
    // order to end.
    ring.items = {part(custom_resistor, 1, 2), part(custom_resistor, 2, 3), part(custom_resistor, 3, 1),
                  part(custom_inductor, 9, 10), part(custom_resistor, 4, -1)};
    EXPECT_EQ(as_set(group_connected_electrodes(ring, 2)), (std::set<int64_t>{1, 2, 3}));
    // With grouping enabled, an electrode without a joining component gives an empty result, not a
    // group of one. Callers have to handle that apart from the disabled case below, which returns
    // the electrode itself.
    EXPECT_TRUE(group_connected_electrodes(ring, 9).empty());  // inductors do not group
    EXPECT_EQ(as_set(group_connected_electrodes(ring, 4)), (std::set<int64_t>{4, -1}));
    ring.enabled = false;
    EXPECT_EQ(group_connected_electrodes(ring, 2), std::vector<int64_t>{2});

    // Driven shields: resistors only, ends below 0 never join.
    EXPECT_EQ(as_set(resistor_joined_electrodes(ring.items, 1)), (std::set<int64_t>{1, 2, 3}));
    // Its one resistor leads to ground, so electrode 4 stays alone here, while
    // group_connected_electrodes gave {4, -1} for the same parts. This function takes the bare
    // item list, so the cleared enabled flag has no effect on it.
    EXPECT_EQ(resistor_joined_electrodes(ring.items, 4), std::vector<int64_t>{4});
    EXPECT_EQ(resistor_joined_electrodes(ring.items, 9), std::vector<int64_t>{9});
}

// The longest numeric start counts and the rest is ignored: "-1.5e-3x" is read up to the x,
// exponent included. Text with no number in front, and the words for infinity and not-a-number,
// give 0.
TEST(Electrode_Grouping, LeadingNumbers) {
    const std::vector<std::pair<std::string, double>> cases = {
        {"2.5", 2.5}, {"10 pF", 10}, {"abc", 0}, {"-1.5e-3x", -1.5e-3}, {"inf", 0}, {"nan", 0}, {"", 0}, {".5", 0.5}};
    for (const auto& [text, value] : cases) EXPECT_DOUBLE_EQ(leading_number(text), value) << text;
}

TEST_F(Main_Window_Test, QueueingAndDrivenShieldsSpreadOverJoinedElectrodes) {
    const std::string project = make_example_project("joined.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    ASSERT_GE(w.get_electrode_count(), 3u);
    Cube_Overworld& world = *w.get_overworld();
    for (size_t i = 0; i < w.get_electrode_count(); ++i) {
        w.set_electrode_name(i, "N" + std::to_string(i));
        w.set_electrode_enabled_at(i, false);
    }
    // 0 -R- 1 and 1 -C- 2.
    world.custom_components.items = {part(custom_resistor, 0, 1), part(custom_capacitor, 1, 2)};
    w.build_simulation_queue_list();
    w.build_driven_shield_list();
    auto enabled = [&w]() {
        std::vector<bool> e;
        for (size_t i = 0; i < 3; ++i) e.push_back(w.get_electrode_solver(i)->enabled);
        return e;
    };
    // Finds a row by its base name, the electrode index, wherever it sits in the grid; null if
    // there is none. Rows are looked up anew for each use, since a rebuilt list may have replaced
    // the earlier property objects.
    auto row = [](wxPropertyGrid& g, size_t i) {
        wxPGProperty* p = nullptr;
        for (wxPropertyGridIterator it = g.GetIterator(); !it.AtEnd(); ++it)
            if ((*it)->GetBaseName() == wxString::Format("%zu", i)) p = *it;
        return p;
    };
    wxPropertyGrid& queue = *w.m_settings_prop_grid;
    bring_up_page_of(queue);
    ASSERT_NE(row(queue, 0), nullptr);
    // Cleared first, so that the flag found set below must come from the click.
    w.unsaved_changes = false;
    ASSERT_TRUE(change_property(queue, row(queue, 0)->GetName(), wxVariant(true)));
    EXPECT_EQ(enabled(), (std::vector<bool>{true, true, false}));
    EXPECT_TRUE(w.unsaved_changes);
    settle();
    ASSERT_NE(row(queue, 1), nullptr);
    EXPECT_TRUE(row(queue, 1)->GetValue().GetBool());  // the list was rebuilt
    // Through the capacitor only the clicked one.
    ASSERT_TRUE(change_property(queue, row(queue, 2)->GetName(), wxVariant(true)));
    // Ticking and unticking 2 must leave 0 and 1 enabled, since the capacitor carries neither
    // change across.
    ASSERT_TRUE(change_property(queue, row(queue, 2)->GetName(), wxVariant(false)));
    EXPECT_EQ(enabled(), (std::vector<bool>{true, true, false}));
    // Same names: electrode 2 named like 0 goes with 0 and with 1 joined to it.
    for (size_t i = 0; i < 3; ++i) w.set_electrode_enabled_at(i, false);
    w.set_electrode_name(2, "N0");
    world.connect_electrodes_with_same_names = true;
    w.build_simulation_queue_list();
    // Electrode 2 reaches 0 by the shared name "N0", and 0 reaches 1 by the resistor, so one click
    // enables all three.
    ASSERT_TRUE(change_property(queue, row(queue, 2)->GetName(), wxVariant(true)));
    EXPECT_EQ(enabled(), (std::vector<bool>{true, true, true}));
    // Electrode 2 keeps the name "N0", so this must be off for the shield checks below to depend
    // on the resistors alone.
    world.connect_electrodes_with_same_names = false;

    // A chain 0 -R- 1 -R- 2: with "Enable driven shield" ticked (its list comes up then),
    // shielding 0 shields all three; unticking leaves the box ticked.
    world.custom_components.items = {part(custom_resistor, 0, 1), part(custom_resistor, 1, 2)};
    world.custom_components.enabled = true;
    bring_up_page_of(*w.m_enable_driven_shield_check);
    set_check(*w.m_enable_driven_shield_check, true);
    w.build_driven_shield_list();
    wxPropertyGrid& shields = *w.m_driven_shield_prop_grid;
    ASSERT_TRUE(pump_until([&] { return shields.IsShownOnScreen(); })) << "ticking the box did not bring up its list";
    ASSERT_NE(row(shields, 0), nullptr);
    ASSERT_TRUE(change_property(shields, row(shields, 0)->GetName(), wxVariant(true)));
    // Electrode 2 has no resistor to 0 and is reached only through 1, so this checks that joins
    // are followed over several steps.
    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(w.get_electrode_solver(i)->driven_shield) << i;
    EXPECT_TRUE(w.m_enable_driven_shield_check->GetValue());
    EXPECT_TRUE(w.get_driven_shield_active());
    settle();
    ASSERT_TRUE(change_property(shields, row(shields, 0)->GetName(), wxVariant(false)));
    for (size_t i = 0; i < 3; ++i) EXPECT_FALSE(w.get_electrode_solver(i)->driven_shield) << i;
    EXPECT_TRUE(w.m_enable_driven_shield_check->GetValue());
    // Components disabled: only the clicked electrode.
    world.custom_components.enabled = false;
    settle();
    // Electrode 1 has a resistor to each neighbour and all shields were just cleared, so a spread
    // in either direction would show.
    ASSERT_TRUE(change_property(shields, row(shields, 1)->GetName(), wxVariant(true)));
    EXPECT_EQ((std::vector<bool>{w.get_electrode_solver(0)->driven_shield, w.get_electrode_solver(1)->driven_shield,
                                 w.get_electrode_solver(2)->driven_shield}),
              (std::vector<bool>{false, true, false}));
}
