// Right-click menus of the project tree, the electrode list and the results table; selecting a
// set of a parametric sweep; the passive-component cells.
#include <wx/dataview.h>

#include "commands_fixtures.h"
#include "cube_overworld.h"
#include "gui_harness.h"
#include "korGUI/view_notifications.h"
#include "parametric_parameters.h"
#include "world.h"

using namespace gui_test;

namespace {

// A plain copy of one entry of an open wxMenu. The tests check it after the answerer has returned,
// so it holds no pointer to a wx object. `sub` holds the entries of a submenu in the same form and
// is empty for an ordinary item.
struct Menu_Item {
    std::string label;
    bool enabled;
    bool checked;
    std::vector<Menu_Item> sub;
};

// Copies a menu depth first, keeping the order of its items. IsCheckable() is asked before
// IsChecked(), so a plain item reads as unchecked. A separator is kept too, as an entry with an
// empty label, so it counts in the lists the tests compare.
std::vector<Menu_Item> items_of(wxMenu& menu) {
    std::vector<Menu_Item> out;
    for (wxMenuItem* i : menu.GetMenuItems())
        out.push_back({text_of(i->GetItemLabelText()), i->IsEnabled(), i->IsCheckable() && i->IsChecked(),
                       i->GetSubMenu() != nullptr ? items_of(*i->GetSubMenu()) : std::vector<Menu_Item>{}});
    return out;
}

// Takes the labels of one level only, in menu order. A submenu is compared by a call of its own on
// `item(...).sub`.
std::vector<std::string> labels(const std::vector<Menu_Item>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.label);
    return out;
}

// Finds the first entry with this label on one level. The result refers into `items`, so that
// vector must outlive it; in nested lookups each result points into the menu copied at the start.
const Menu_Item& item(const std::vector<Menu_Item>& items, const std::string& label) {
    for (const auto& i : items)
        if (i.label == label) return i;
    // Static because a reference to it is returned. A missing label is recorded as a non-fatal
    // failure and the test goes on with this entry: its `sub` is empty, so a further lookup inside
    // it adds another failure instead of crashing. An EXPECT_FALSE on its flags would pass, but
    // the recorded failure still fails the test.
    static const Menu_Item none{"<missing>", false, false, {}};
    ADD_FAILURE() << "no item " << label;
    return none;
}

// Right-clicks a row and returns the menu that opened (empty when none), answering `answer`.
std::vector<Menu_Item> right_click(wxPropertyGrid& grid, wxPGProperty* row, int answer = wxID_NONE,
                                   std::source_location where = std::source_location::current()) {
    std::vector<Menu_Item> seen;
    bool opened = false;
    // The answerer takes the place of the user: it gets the menu as it pops up, copies it and
    // returns the id to choose. With the default wxID_NONE nothing is chosen.
    korGUIMainFrame::popup_menu_answerer = [&](wxMenu& m) {
        seen = items_of(m);
        opened = true;
        return answer;
    };
    right_click_row(grid, row, where);
    // The answerer holds references to this function's locals, so it is cleared before they go out
    // of scope.
    korGUIMainFrame::popup_menu_answerer = nullptr;
    return opened ? seen : std::vector<Menu_Item>{};
}

// Counts instead of answering yes or no, so a check against 1 also catches an item that was added
// twice. Submenus are not searched.
int has(const std::vector<Menu_Item>& items, const std::string& label) {
    int n = 0;
    for (const auto& i : items) n += i.label == label;
    return n;
}

}  // namespace

// Prepares layers 2 and 3 so that they differ in what decides their menu items, then compares the
// menus and checks where a choice would be sent.
TEST_F(Main_Window_Test, LayerMenuShowsItsItemsInOrderWithTheLayersFlags) {
    const std::string project = make_example_project("menus.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    World& world = w.get_modified_stackup();
    // Only this flag is set, so exactly one of the three checkable items tested below should carry
    // a tick.
    world.layers[2].mirror_x = true;
    // Layer 3 gets neither file bytes nor an applied drawing, while layer 2 gets bytes below. That
    // makes "Save layer contents..." appear for one and not for the other.
    world.layers[3].source_bytes.clear();
    world.layers[3].editor.applied_count = 0;
    world.layers[2].source_bytes = {'G', '0', '4'};
    w.build_project_tree();
    wxPropertyGrid& tree = *w.m_stackup_prop_grid;

    // A sub-entry of layer 2 (its thickness) opens layer 2's menu.
    const auto menu = right_click(tree, tree.GetPropertyByName("2.thickness"));
    EXPECT_EQ(labels(menu), (std::vector<std::string>{"Rename", "Mirror layer around x-axis", "Mirror layer around y-axis",
                                                      "Invert layer contents", "Move layer contents",
                                                      "Add additional design file", "Clear layer contents",
                                                      "Save layer contents...", "Add silkscreen to layer...",
                                                      "Reverse order of all layers", "Draw on layer"}));
    EXPECT_TRUE(item(menu, "Mirror layer around x-axis").checked);
    EXPECT_FALSE(item(menu, "Mirror layer around y-axis").checked);
    EXPECT_FALSE(item(menu, "Invert layer contents").checked);
    EXPECT_EQ(labels(item(menu, "Move layer contents").sub),
              (std::vector<std::string>{"Manually by dragging it in the 3D/2D view", "Automatically to fit inside current design"}));

    // No design file and no drawing: nothing to save; a silkscreen can be removed.
    world.layers[3].silkscreen.assign(4, true);
    const auto overlay = right_click(tree, tree.GetPropertyByName("3"));
    EXPECT_EQ(has(overlay, "Save layer contents..."), 0);
    EXPECT_EQ(has(overlay, "Remove silkscreen"), 1);
    // The file bytes are still empty, so an applied drawing alone is enough to bring the save item
    // back. The tree is not rebuilt here: the menu follows the layer's state at the moment it
    // opens.
    world.layers[3].editor.applied_count = 1;
    const auto drawn = right_click(tree, tree.GetPropertyByName("3"));
    EXPECT_EQ(has(drawn, "Save layer contents..."), 1);

    // "Settings" opens nothing.
    EXPECT_TRUE(right_click(tree, tree.GetPropertyByName("Settings")).empty());

    // Choices go to the layer-menu handler, which finds the clicked entry in the client data.
    bool routed = false;
    wxString clicked;
    korGUIMainFrame::popup_menu_answerer = [&](wxMenu& m) {
        // Unbind returns true only when this very handler was bound to the menu with `w` as its
        // target, so it serves as a probe of the binding. It also removes the handler from this
        // menu.
        routed = m.Unbind(wxEVT_MENU, &korGUIMainFrame::on_layer_menu_item, &w);
        if (auto* data = dynamic_cast<wxStringClientData*>(m.GetClientObject())) clicked = data->GetData();
        return wxID_NONE;
    };
    // The event is built by hand and sent straight to the grid. ProcessEvent runs the handlers
    // before it returns, so `routed` and `clicked` can be checked right after it.
    wxPropertyGridEvent event(wxEVT_PG_RIGHT_CLICK, tree.GetId());
    event.SetPropertyGrid(&tree);
    event.SetProperty(tree.GetPropertyByName("2.thickness"));
    event.SetEventObject(&tree);
    tree.GetEventHandler()->ProcessEvent(event);
    EXPECT_TRUE(routed);
    // The client data names the clicked sub-entry itself, not its layer's row "2".
    EXPECT_EQ(text_of(clicked), "2.thickness");
}

// Uses the simulated example because the last part needs a row in the results table.
TEST_F(Main_Window_Test, ElectrodeAndResultsMenus) {
    const std::string project = make_simulated_example("electrode_menus.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    wxPropertyGrid& queue = *w.m_settings_prop_grid;
    bring_up_page_of(queue);
    wxPGProperty* first = queue.GetPropertyByName("queue_heading.0");
    wxPGProperty* second = queue.GetPropertyByName("queue_heading.1");
    // The electrode rows are looked up under their heading first and then by bare index, so the
    // test works with either naming.
    if (first == nullptr) first = queue.GetPropertyByName("0");
    if (second == nullptr) second = queue.GetPropertyByName("1");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);

    // With one row selected "Batch rename" must be disabled; adding the second row to the
    // selection further down must enable it.
    queue.SelectProperty(first);
    auto menu = right_click(queue, first);
    EXPECT_EQ(labels(menu),
              (std::vector<std::string>{"Rename", "Batch rename", "Clear all enabled electrodes (not set for simulation)",
                                        "Show/Hide", "Floating electrode settings", "Shrink/Grow electrode area",
                                        "Shrink/Grow electrode area for all enabled electrodes",
                                        "Import electrode names from external file (ipc-356)...",
                                        "Choose IO endpoints for electrode", "Resistance settings"}));
    EXPECT_FALSE(item(menu, "Batch rename").enabled);
    EXPECT_EQ(labels(item(menu, "Floating electrode settings").sub),
              (std::vector<std::string>{"Toggle floating electrode (not connected to any potential)",
                                        "Toggle all default named electrodes as floating", "Clear all floating electrodes"}));
    EXPECT_EQ(labels(item(item(item(menu, "Resistance settings").sub, "Set endpoint at edges").sub, "X direction").sub),
              (std::vector<std::string>{"All endpoints", "Only endpoints at maxima"}));
    queue.AddToSelection(second);
    menu = right_click(queue, second);
    EXPECT_TRUE(item(menu, "Batch rename").enabled);

    // Without resistance simulation its submenu is missing.
    w.get_active_stackup().resistance_enabled = false;
    menu = right_click(queue, first);
    EXPECT_EQ(has(menu, "Resistance settings"), 0);

    // The results table's menu.
    wxPropertyGrid& results = *w.m_results_prop_grid_manager->GetGrid();
    bring_up_page_of(results);
    ASSERT_FALSE(w.get_results(false).empty());
    // A results row is named by the `index` field of its result, which need not be its place in
    // the table. The check above keeps front() from being called on an empty table.
    wxPGProperty* row = results.GetPropertyByName(std::to_string(w.get_results(false).front().index));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(labels(right_click(results, row)),
              (std::vector<std::string>{"Save selected results to clipboard",
                                        "Toggle floating electrode (not connected to any potential)"}));
}

TEST_F(Main_Window_Test, SelectingASweepSetAppliesItAndKeepsItSelected) {
    const std::string project = make_example_project("sweep.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    World& edited = w.get_modified_stackup();
    // Sweep the overlay's thickness over 3 sets: 1, 2 and 3 mm.
    std::vector<Parameter> parameters;
    collect_sweepable_parameters(edited, 1.0 / edited.dpi, {}, parameters);
    const double overlay = edited.layers[3].thickness;
    Parameter* thickness = nullptr;
    // The overlay's parameter is recognised by its start value, which is still the layer's current
    // thickness. The comparison is exact, the first match wins, and is_length rules out other
    // quantities that happen to have the same number.
    for (Parameter& p : parameters)
        if (p.is_length && p.start == overlay && thickness == nullptr) thickness = &p;
    ASSERT_NE(thickness, nullptr) << "no sweepable thickness of the overlay";
    thickness->enabled = true;
    // The thickness is kept in inches: 1 mm is 1 / 25.4, about 0.0394. `thickness` points into
    // `parameters`, so these edits must come before the vector is handed over below.
    thickness->start = 1.0 / 25.4;
    thickness->end = 3.0 / 25.4;
    edited.parametric.set_parameters(parameters);
    edited.parametric.set_number_of_simulations(3);
    edited.set_parametric_enabled(true);
    edited.parametric.use_parameters = true;
    w.build_project_tree();

    wxPropertyGrid& tree = *w.m_stackup_prop_grid;
    // The row's name counts from 0 and its label from 1, so "parametric_simulation 1" is shown as
    // #2 and stands for the middle set: 1 mm + 1 * (3 - 1) / 2 = 2 mm.
    wxPGProperty* second = tree.GetPropertyByName("parametric_simulation 1");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(text_of(second->GetLabel()), "Click to view simulation #2");
    select_property(tree, second);
    settle();
    EXPECT_NEAR(w.get_active_stackup().layers[3].thickness, 2.0 / 25.4, 1e-12);
    EXPECT_NEAR(w.get_modified_stackup().layers[3].thickness, 2.0 / 25.4, 1e-12);
    // The selection is asked for again and compared by label, so the check does not depend on
    // `second` still being a live row.
    wxPGProperty* selected = tree.GetSelection();
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(text_of(selected->GetLabel()), "Click to view simulation #2");
}

// Edits cells through the event the list sends when editing ends, and checks both the answer
// (allowed or vetoed) and the stored component.
TEST_F(Main_Window_Test, PassiveCellsRefuseValuesThatDoNotFitAndUnitsKeepTheShownNumber) {
    korGUIMainFrame& w = start();
    for (wxEventType kind : {add_resistor_event, add_capacitor_event}) {
        wxCommandEvent add(kind, 0);
        w.ProcessWindowEvent(add);
    }
    ASSERT_GE(w.passive_lists.size(), 2u);
    wxDataViewListCtrl& resistors = *w.passive_lists[0];
    wxDataViewListCtrl& capacitors = *w.passive_lists[1];
    ASSERT_EQ(capacitors.GetItemCount(), 1);
    EXPECT_EQ(text_of(capacitors.GetTextValue(0, 3)), "100.00");
    // Plays the end of an edit in row 0 of a list. The handler refuses a value by vetoing the
    // event, which IsAllowed() then reports.
    auto edit = [](wxDataViewListCtrl& list, int column, const wxVariant& value) {
        wxDataViewEvent event(wxEVT_DATAVIEW_ITEM_EDITING_DONE, &list, list.GetColumn(static_cast<unsigned>(column)),
                              list.RowToItem(0));
        event.SetValue(value);
        list.GetEventHandler()->ProcessEvent(event);
        return event.IsAllowed();
    };
    // Looks the component up afresh on each call, by type: 1 is the resistor and 0 the capacitor.
    // It throws when there is none, since it has no component to refer to.
    auto component = [&w](uint16_t kind) -> Custom_Component& {
        for (auto& c : w.get_overworld()->custom_components.items)
            if (c.type == kind) return c;
        throw std::runtime_error("no component");
    };
    // Zero marks the difference between the two kinds: a resistor takes 0 and refuses -1, while a
    // capacitor refuses 0 as well.
    EXPECT_FALSE(edit(resistors, 3, wxVariant("-1")));
    EXPECT_EQ(component(1).value, 100.0);
    EXPECT_TRUE(edit(resistors, 3, wxVariant("0")));
    EXPECT_EQ(component(1).value, 0.0);
    EXPECT_FALSE(edit(capacitors, 3, wxVariant("0")));
    EXPECT_FALSE(edit(capacitors, 3, wxVariant("abc")));
    // The refused edits left the default in place: 100 pF, stored in farads as 1e-10.
    EXPECT_DOUBLE_EQ(component(0).value, 1e-10);

    // pF to nF: the shown 100.00 stays, the stored value is 1000 times the pF one's meaning.
    EXPECT_TRUE(edit(capacitors, 4, wxVariant(1L)));
    EXPECT_EQ(component(0).value_unit, 1);
    EXPECT_NEAR(component(0).value, 1e-7, 1e-20);
    // Filling the grid again works the number out from the stored value and its unit: 1e-7 F in nF
    // is 100.00.
    w.build_passive_component_grid();
    EXPECT_EQ(text_of(capacitors.GetTextValue(0, 3)), "100.00");
    EXPECT_FALSE(edit(capacitors, 4, wxVariant(5L)));  // past the unit list
    // A name is stored without a results rebuild being needed.
    EXPECT_TRUE(edit(capacitors, 0, wxVariant("C_top")));
    EXPECT_EQ(component(0).name, "C_top");
}

TEST_F(Main_Window_Test, RightClickInTheViewOffersTheElectrodesMenuWhileTheListIsShown) {
    const std::string project = make_example_project("view_menu.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    // Keeps resistance items out of the menu, so the list expected below has none.
    w.get_active_stackup().resistance_enabled = false;
    w.m_side_notebook->SetSelection(w.m_side_notebook->GetPageIndex(w.m_simulation_options_page));
    settle();
    std::vector<Menu_Item> seen;
    wxString row;
    korGUIMainFrame::popup_menu_answerer = [&](wxMenu& m) {
        seen = items_of(m);
        if (auto* data = dynamic_cast<wxStringClientData*>(m.GetClientObject())) row = data->GetData();
        return wxID_NONE;
    };
    wxCommandEvent click(view_evt_right_click, 0);
    // The event's int is the electrode index plus 2, so 3 means index 1. The 0 sent at the end
    // means that nothing is under the mouse.
    click.SetInt(1 + 2);  // electrode 1
    w.ProcessWindowEvent(click);
    // The menu names its electrode first (not an item to choose), then its items.
    EXPECT_EQ(labels(seen), (std::vector<std::string>{w.get_electrode_name(1), "", "Rename", "Batch rename",
                                                      "Toggle floating electrode (not connected to any potential)",
                                                      "Shrink/Grow electrode area",
                                                      "Shrink/Grow electrode area for all enabled electrodes",
                                                      "Choose IO endpoints for electrode",
                                                      "Import electrode names from external file (ipc-356)..."}));
    EXPECT_FALSE(item(seen, "Batch rename").enabled);
    EXPECT_FALSE(item(seen, w.get_electrode_name(1)).enabled);
    // Keeps what follows the last dot, so "queue_heading.1" gives "1". Without a dot find_last_of
    // returns npos, npos + 1 wraps to 0 and the whole name is compared.
    EXPECT_EQ(text_of(row).substr(text_of(row).find_last_of('.') + 1), "1");
    // Nothing under the mouse on the electrode list: no menu.
    seen.clear();
    click.SetInt(0);
    w.ProcessWindowEvent(click);
    // `seen` was emptied before this second click, so an entry here could only come from a menu
    // that opened.
    EXPECT_TRUE(seen.empty());
}
