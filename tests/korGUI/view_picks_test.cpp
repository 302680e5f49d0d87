// The main window's side of clicks and drags in the view: picking an electrode ticks it in the
// electrode list, drags move the board sides, the probes and the models, and the electrodes
// selected in the list are greyed in the view.
#include "commands_fixtures.h"
#include "cube_overworld.h"
#include "floating_random_walk.h"
#include "gui_harness.h"
#include "korGL/korGL.h"
#include "world.h"
#include "world_model.h"

using namespace gui_test;

namespace {

void drag(korGUIMainFrame& w, int item, int code, float dx, float dy, float dz = 0) {
    w.view->drag_kind = item;
    w.view->drag_code = code;
    wxCommandEvent e(view_evt_drag_delta, 0);
    auto* d = new View_Point_Data;
    d->p = {dx, dy, dz};
    e.SetClientObject(d);
    w.ProcessWindowEvent(e);
}

wxPGProperty* row_named(wxPropertyGrid& grid, const std::string& name) {
    for (wxPropertyGridIterator it = grid.GetIterator(wxPG_ITERATE_ALL); !it.AtEnd(); ++it)
        if ((*it)->GetBaseName() == name) return *it;
    return nullptr;
}

}  // namespace

TEST_F(Main_Window_Test, PicksTickElectrodesAndSelectionIsGreyed) {
    const std::string project = make_example_project("picks.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    ASSERT_NE(w.view, nullptr);
    ASSERT_GE(w.get_electrode_count(), 3u);
    wxPropertyGrid& list = *w.m_settings_prop_grid;
    bring_up_page_of(list);
    for (size_t i = 0; i < 3; ++i) {
        w.set_electrode_name(i, "E" + std::to_string(i));
        w.set_electrode_enabled_at(i, false);
    }
    w.build_simulation_queue_list();
    korGL& view = *w.view;

    // A click on electrode 1's copper ticks its row and queues it; again unticks.
    click_in_view(view, electrode_view_point(w, 1));
    EXPECT_TRUE(w.get_electrode_solver(1)->enabled);
    ASSERT_NE(row_named(list, "1"), nullptr);
    EXPECT_TRUE(row_named(list, "1")->GetValue().GetBool());
    click_in_view(view, electrode_view_point(w, 1));
    EXPECT_FALSE(w.get_electrode_solver(1)->enabled);
    // Nothing under the pointer (the empty corner beside the board): nothing changes.
    click_in_view(view, wxPoint(view.get_view_width() - 12, view.get_view_height() - 12));
    for (size_t i = 0; i < 3; ++i) EXPECT_FALSE(w.get_electrode_solver(i)->enabled) << i;

    // Hidden for its default name: the row comes back, ticked.
    w.set_electrode_name(2, "electrode 7");
    w.m_hide_default_names_check->SetValue(true);
    w.build_simulation_queue_list();
    ASSERT_EQ(row_named(list, "2"), nullptr);
    click_in_view(view, electrode_view_point(w, 2));
    ASSERT_NE(row_named(list, "2"), nullptr);
    EXPECT_TRUE(row_named(list, "2")->GetValue().GetBool());
    EXPECT_TRUE(w.get_electrode_solver(2)->enabled);
    w.m_hide_default_names_check->SetValue(false);
    w.build_simulation_queue_list();

    // Greying follows the selection: one row, then another single row.
    list.ClearSelection();
    w.grey_selected_electrodes();
    select_property(list, row_named(list, "0"));
    auto greyed = [&w](int e) { return w.view->electrode_greyed.size() > static_cast<size_t>(e + 2) && w.view->electrode_greyed[static_cast<size_t>(e + 2)]; };
    EXPECT_TRUE(greyed(0));
    select_property(list, row_named(list, "1"));
    EXPECT_FALSE(greyed(0));
    EXPECT_TRUE(greyed(1));
}

TEST_F(Main_Window_Test, DragsMoveBoardSidesProbesAndModels) {
    const std::string project = make_example_project("drags.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    ASSERT_NE(w.view, nullptr);
    World& edited = w.get_modified_stackup();
    const double x_max = edited.x_max;

    // The left side dragged past the right one stops on it.
    w.set_stackup_changed(false);
    drag(w, 1, 0, static_cast<float>(x_max + 1.0), 0);
    EXPECT_EQ(edited.x_min, x_max);
    EXPECT_EQ(edited.x_max, x_max);
    EXPECT_TRUE(edited.layers_need_rasterizing);
    EXPECT_FALSE(edited.fit_layout_to_design);
    EXPECT_FALSE(w.m_fit_layout_check->GetValue());
    EXPECT_TRUE(w.stackup_changed);
    EXPECT_TRUE(edited.stackup_changed);
    // The top side moves up as the mouse moves up the screen (y down on screen).
    const double y_max = edited.y_max;
    drag(w, 4, 0, 0, -0.25f);
    EXPECT_NEAR(edited.y_max, y_max + 0.25, 1e-6);

    // Touch probe: one finger moves and shows its position; with two, the picked one moves and
    // the tree's position stays.
    edited.finger_probe.enabled = true;
    edited.finger_probe.positions = {V3d(0.5, 0.5, 0.1)};
    w.build_project_tree();
    drag(w, 5, 0, 0.1f, 0.2f);
    EXPECT_NEAR(edited.finger_probe.positions[0].x, 0.6, 1e-6);
    EXPECT_NEAR(edited.finger_probe.positions[0].y, 0.3, 1e-6);
    wxPGProperty* tx = row_named(*w.m_stackup_prop_grid, "touch_x_position");
    if (tx != nullptr) {
        const double unit = is_inches ? 1.0 : 25.4;
        EXPECT_NEAR(tx->GetValue().GetDouble(), 0.6 * unit, 1e-5);
    }
    edited.finger_probe.positions = {V3d(0.5, 0.5, 0.1), V3d(1.0, 0.5, 0.1)};
    w.build_project_tree();
    tx = row_named(*w.m_stackup_prop_grid, "touch_x_position");
    const wxVariant before = tx != nullptr ? tx->GetValue() : wxVariant();
    drag(w, 5, 1, 0.1f, 0.0f);
    EXPECT_NEAR(edited.finger_probe.positions[1].x, 1.1, 1e-6);
    EXPECT_NEAR(edited.finger_probe.positions[0].x, 0.5, 1e-6);
    if (tx != nullptr) {
        EXPECT_EQ(tx->GetValue(), before);
    }

    // A bezel loses its centred aperture when dragged; another model keeps the flag.
    edited.world_models.resize(2);
    edited.world_models[0].is_bezel = true;
    edited.world_models[0].centered_aperture = true;
    edited.world_models[1].centered_aperture = true;
    drag(w, 15, 0, 0.1f, 0.1f, 0.05f);
    EXPECT_FALSE(edited.world_models[0].centered_aperture);
    EXPECT_NEAR(edited.world_models[0].position.x, 0.1, 1e-6);
    EXPECT_NEAR(edited.world_models[0].position.y, -0.1, 1e-6);
    EXPECT_NEAR(edited.world_models[0].position.z, 0.05, 1e-6);
    drag(w, 16, 0, 0.1f, 0.0f);
    EXPECT_TRUE(edited.world_models[1].centered_aperture);
    EXPECT_NEAR(edited.world_models[1].position.x, 0.1, 1e-6);
}
