// Right clicks in the view (designer sensors, 3D models under the mouse) and on the tree's stored
// stack-ups and models; the view's press-ended and drag-ended notifications; sorting the results
// by a click on the header.
#include <wx/headerctrl.h>
#include <wx/propgrid/manager.h>

#include <algorithm>
#include <cmath>

#include "commands_fixtures.h"
#include "cube_overworld.h"
#include "gui_harness.h"
#include "korGUI/main_window_commands.h"
#include "korGL/korGL.h"
#include "korGUI/view_model_pick.h"
#include "world.h"

using namespace gui_test;

namespace {

// What a popup offered: labels with their ids, submenus flattened behind their title.
struct Offer {
    std::vector<std::string> labels;
    std::vector<int> ids;
    std::string data;
    bool opened = false;
};

void collect(wxMenu& m, Offer& o) {
    for (wxMenuItem* i : m.GetMenuItems()) {
        o.labels.push_back(text_of(i->GetItemLabelText()));
        o.ids.push_back(i->GetSubMenu() != nullptr ? -1 : i->GetId());
        if (i->GetSubMenu() != nullptr) collect(*i->GetSubMenu(), o);
    }
}

template <typename F>
Offer offered(F&& open) {
    Offer o;
    korGUIMainFrame::popup_menu_answerer = [&](wxMenu& m) {
        collect(m, o);
        if (auto* data = dynamic_cast<wxStringClientData*>(m.GetClientObject())) o.data = text_of(data->GetData());
        o.opened = true;
        return wxID_NONE;
    };
    open();
    korGUIMainFrame::popup_menu_answerer = nullptr;
    return o;
}

// An axis-aligned box from the origin to (sx, sy, sz), two triangles per face, the top face first.
World_Model box_model(double sx, double sy, double sz, const V3d& position) {
    World_Model m;
    const V3d c[8] = {{0, 0, 0}, {sx, 0, 0}, {sx, sy, 0}, {0, sy, 0}, {0, 0, sz}, {sx, 0, sz}, {sx, sy, sz}, {0, sy, sz}};
    const int corners[12][3] = {{4, 5, 6}, {4, 6, 7}, {0, 3, 2}, {0, 2, 1}, {1, 2, 6}, {1, 6, 5},
                                {0, 4, 7}, {0, 7, 3}, {3, 7, 6}, {3, 6, 2}, {0, 1, 5}, {0, 5, 4}};
    const V3d normals[6] = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
    auto vertices = std::make_shared<std::vector<V3d>>();
    auto faces = std::make_shared<std::vector<V3d>>();
    for (int t = 0; t < 12; ++t) {
        for (int k = 0; k < 3; ++k) vertices->push_back(c[corners[t][k]]);
        faces->push_back(normals[t / 2]);
    }
    m.vertices = vertices;
    m.face_normals = faces;
    m.prepared = true;
    m.position = position;
    return m;
}

void send_view_right_click(korGUIMainFrame& w, int value) {
    wxCommandEvent click(view_evt_right_click, 0);
    click.SetInt(value);
    w.ProcessWindowEvent(click);
}

}  // namespace

TEST(ViewModelPick, RayTriangleCases) {
    const V3d a(0, 0, 0), b(1, 0, 0), c(0, 1, 0);
    V3d hit;
    struct Case {
        V3d origin, direction;
        bool hits;
        double z;  // of the hit point
    } cases[] = {
        {{0.25, 0.25, 1}, {0, 0, -1}, true, 0},     // straight down onto the face
        {{0.25, 0.25, -2}, {0, 0, -1}, true, 0},    // the triangle lies behind the origin: still a hit
        {{0.25, 0.25, 1}, {0, 0, 1}, true, 0},      // pointing away from it
        {{0.9, 0.9, 1}, {0, 0, -1}, false, 0},      // beyond the hypotenuse
        {{-0.1, 0.5, 1}, {0, 0, -1}, false, 0},     // left of it
        {{0.25, 0.25, 0}, {1, 1, 0}, false, 0},     // edge-on: |det| below 1e-7
        {{0.25, 0.25, 1}, {0, 0, -1e-8}, false, 0}, // so short a direction that det vanishes too
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.origin.x << " " << k.origin.y << " " << k.origin.z);
        ASSERT_EQ(intersect_ray_triangle(k.origin, k.direction, a, b, c, hit), k.hits);
        if (k.hits) {
            EXPECT_NEAR(hit.x, k.origin.x, 1e-6);
            EXPECT_NEAR(hit.y, k.origin.y, 1e-6);
            EXPECT_NEAR(hit.z, k.z, 1e-6);
        }
    }
}

TEST_F(Main_Window_Test, RightClickOnAModelPicksTheNearerOfTwoAndOffersRotation) {
    const std::string project = make_example_project("pick.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    ASSERT_NE(w.view, nullptr);
    World& edited = w.get_modified_stackup();
    // Two boxes over the same spot of the board, the higher one listed second.
    const V3d spot(edited.x_min + 0.3, edited.y_max - 0.3, 0.5);
    edited.world_models.push_back(box_model(0.2, 0.2, 0.1, spot));
    edited.world_models.push_back(box_model(0.2, 0.2, 0.1, V3d(spot.x, spot.y, 1.0)));
    w.m_side_notebook->SetSelection(w.m_side_notebook->GetPageIndex(w.m_project_editor_page));
    settle();
    ASSERT_TRUE(w.m_stackup_prop_grid->IsShownOnScreen());

    // The mouse over the middle of both boxes (display coordinates: the position becomes
    // (x - x_min, y_max - y, z), the vertices add to it).
    const auto at = w.view->project_to_window({0.3 + 0.1, 0.3 + 0.1, 1.05});
    w.view->mouse_pos = {static_cast<int>(std::lround(at[0])), static_cast<int>(std::lround(at[1]))};
    model_pick_result() = Model_Pick_Result{};
    Offer o = offered([&] { send_view_right_click(w, 0); });
    EXPECT_EQ(o.labels, (std::vector<std::string>{"Rotate manually", "Show cross section"}));
    EXPECT_EQ(o.ids, (std::vector<int>{2039, 2048}));
    const Model_Pick_Result& pick = model_pick_result();
    // The camera looks down: the upper box's top face is met first, its bottom face last.
    EXPECT_EQ(pick.nearest_model, 1);
    EXPECT_LT(pick.nearest_vertex, 6);
    EXPECT_EQ(pick.nearest_face.z, 1.0);
    EXPECT_GE(pick.farthest_vertex, 6);
    EXPECT_LT(pick.farthest_vertex, 12);
    EXPECT_EQ(pick.farthest_face.z, -1.0);
    EXPECT_EQ(w.view->highlight_triangle_model, 1);

    // Same with the list order swapped: the position decides, not the order.
    std::swap(edited.world_models[0], edited.world_models[1]);
    o = offered([&] { send_view_right_click(w, 0); });
    EXPECT_EQ(model_pick_result().nearest_model, 0);

    // Empty space: the cross section only; the last pick stays for the model commands.
    w.view->mouse_pos = {2, 2};
    o = offered([&] { send_view_right_click(w, 0); });
    EXPECT_EQ(o.labels, (std::vector<std::string>{"Show cross section"}));
    EXPECT_EQ(model_pick_result().nearest_model, 0);

    // An edit mode of the editor takes the right click for itself: no menu.
    w.edit_mode_active = true;
    EXPECT_FALSE(offered([&] { send_view_right_click(w, 5); }).opened);
    w.edit_mode_active = false;
}

TEST_F(Main_Window_Test, RightClickOnADesignerSensorOffersItsCommands) {
    const std::string project = make_example_project("sensors.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    World& edited = w.get_modified_stackup();
    ASSERT_GE(edited.layers.size(), 2u);
    auto place = [](Layer& layer, bool sensor) {
        Stroke s;
        s.kind = static_cast<int32_t>(Stroke_kind::pattern_placement);
        s.box.sensor_parameters.is_sensor = sensor;
        layer.editor.strokes.push_back(s);
        layer.editor.applied_count = static_cast<int32_t>(layer.editor.strokes.size());
    };
    // Bottom layer: a plain pattern, then a sensor (sensor 1); the layer above: sensor 2.
    place(edited.layers[0], false);
    place(edited.layers[0], true);
    place(edited.layers[1], true);
    // An undone sensor (redo history) is no placed sensor.
    place(edited.layers[1], true);
    edited.layers[1].editor.applied_count = 1;

    const Offer o = offered([&] { send_view_right_click(w, 0x800000 | 2); });
    EXPECT_EQ(o.labels, (std::vector<std::string>{"Modify sensor", "Delete sensor"}));
    EXPECT_EQ(o.ids, (std::vector<int>{997, 996}));
    EXPECT_EQ(o.data, "2");
    size_t layer = 9, stroke = 9;
    ASSERT_TRUE(find_designer_sensor(edited, 2, layer, stroke));
    EXPECT_EQ(layer, 1u);
    EXPECT_EQ(stroke, 0u);
    ASSERT_TRUE(find_designer_sensor(edited, 1, layer, stroke));
    EXPECT_EQ(layer, 0u);
    EXPECT_EQ(stroke, 1u);
    EXPECT_FALSE(offered([&] { send_view_right_click(w, 0x800000 | 3); }).opened);
    EXPECT_FALSE(offered([&] { send_view_right_click(w, 0x800000 | 0); }).opened);
}

TEST_F(Main_Window_Test, TreeMenusOfStoredStackupsAndModels) {
    const std::string project = make_example_project("tree_menus.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    World& edited = w.get_modified_stackup();
    edited.parametric.parametric_enabled = true;
    edited.parametric.use_parameters = false;  // a queue of stored stack-ups
    for (int k = 0; k < 3; ++k) edited.parametric.store_stackup(edited, k);
    w.build_project_tree();
    wxPropertyGrid& tree = *w.m_stackup_prop_grid;
    wxPGProperty* row = tree.GetPropertyByName("parametric.parametric_stackup 2");
    if (row == nullptr) row = tree.GetPropertyByName("parametric_stackup 2");
    ASSERT_NE(row, nullptr);
    auto right_click = [&](wxPGProperty* p) {
        return offered([&] {
            wxPropertyGridEvent event(wxEVT_PG_RIGHT_CLICK, tree.GetId());
            event.SetPropertyGrid(&tree);
            event.SetProperty(p);
            event.SetEventObject(&tree);
            tree.GetEventHandler()->ProcessEvent(event);
        });
    };
    Offer o = right_click(row);
    EXPECT_EQ(o.labels, (std::vector<std::string>{"Show and/or edit simulation #2", "Delete", "Move up", "Move down"}));
    EXPECT_EQ(o.ids, (std::vector<int>{2010, 2009, 2011, 2012}));
    EXPECT_EQ(o.data, "2");
    // A parameter sweep has no stored stack-ups to edit: no menu.
    edited.parametric.use_parameters = true;
    EXPECT_FALSE(right_click(row).opened);

    // Models 0 and 1 without a parent, 2 following 0.
    edited.world_models.push_back(box_model(0.1, 0.1, 0.1, V3d()));
    edited.world_models.push_back(box_model(0.1, 0.1, 0.1, V3d()));
    edited.world_models.push_back(box_model(0.1, 0.1, 0.1, V3d()));
    edited.world_models[0].file_path = "C:\\models\\case.stl";
    edited.world_models[1].file_path = "/data/lid.stl";
    edited.world_models[1].name = "Lid";
    edited.world_models[2].move_together_with = 0;
    edited.world_models[2].is_visible = false;
    for (World_Model& m : edited.world_models) m.is_closed = true;  // closed boxes: no "Degenerate model" message

    o = offered([&] { w.show_model_menu(-1); });
    EXPECT_EQ(o.labels, (std::vector<std::string>{"Create Bezel", "Import 3D model ...", "Create 3D box model ...",
                                                  "Create Spring", "Remove identical models"}));
    EXPECT_EQ(o.data, "-1");
    o = offered([&] { w.show_model_menu(0); });
    EXPECT_EQ(o.labels, (std::vector<std::string>{
                            "Rename ...", "Remove this model", "Set model z coordinate to touch top layer",
                            "Set model x y coorindates so that the model is inside the stackup",
                            "Rotate manually in the 3D/2D view", "Save model to file", "Parent model options",
                            "Set Lid /lid.stl as parent", "Hide model and ignore in simulation"}));
    EXPECT_EQ(o.ids[7], 2053 + 1);
    o = offered([&] { w.show_model_menu(2); });
    EXPECT_EQ(o.labels, (std::vector<std::string>{
                            "Rename ...", "Remove this model", "Rotate manually in the 3D/2D view",
                            "Save model to file", "Parent model options", "Make parent in current model",
                            "Make this model act as a separate parent model", "Set Lid /lid.stl as parent",
                            "Make model visible/part of the simulation"}));
    o = offered([&] { w.show_model_menu(1); });
    EXPECT_NE(std::find(o.labels.begin(), o.labels.end(), "Set 3D model \\case.stl as parent"), o.labels.end());
    EXPECT_EQ(o.data, "1");

    // The tree's model category: model 2 sits under model 0, which it follows; right clicks on
    // an entry and on the heading open the menus above.
    edited.use_3D_models = true;
    w.build_project_tree();
    auto by_base = [&](const std::string& base) -> wxPGProperty* {
        for (wxPropertyGridIterator it = tree.GetIterator(wxPG_ITERATE_ALL); !it.AtEnd(); ++it)
            if (text_of((*it)->GetBaseName()) == base) return *it;
        return nullptr;
    };
    wxPGProperty* heading = by_base("world_models");
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(text_of(heading->GetLabel()), "3D model settings - Right click to import or modify");
    wxPGProperty* second = by_base("world_model_no 2");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(text_of(second->GetParent()->GetBaseName()), "world_model_no 0");
    EXPECT_EQ(text_of(by_base("world_model_no 1")->GetLabel()), "Lid, priority 2");
    EXPECT_EQ(text_of(by_base("world_model_no 1")->GetParent()->GetBaseName()), "world_models");
    o = right_click(second);
    EXPECT_EQ(o.data, "2");
    EXPECT_EQ(o.labels.front(), "Rename ...");
    o = right_click(heading);
    EXPECT_EQ(o.data, "-1");
    EXPECT_EQ(o.labels.front(), "Create Bezel");
}

TEST_F(Main_Window_Test, HeaderClicksSortTheResultsEachWayAndViewNotifications) {
    const std::string project = make_simulated_example("sorted.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    w.m_side_notebook->SetSelection(w.m_side_notebook->GetPageIndex(w.m_simulation_results_page));
    settle();
    wxPropertyGridManager& manager = *w.m_results_prop_grid_manager;
    wxHeaderCtrl* header = nullptr;
    for (wxWindow* child : manager.GetChildren())
        if (auto* h = dynamic_cast<wxHeaderCtrl*>(child)) header = h;
    ASSERT_NE(header, nullptr);

    // The expected orders come from the manager's own table.
    const Result_table table = w.get_results(false);
    ASSERT_GE(table.size(), 2u);
    std::vector<std::pair<double, std::string>> by_value;
    for (const Simulation_result& r : table) by_value.push_back({r.capacitance, r.name + " self"});
    std::sort(by_value.begin(), by_value.end());
    ASSERT_NE(by_value.front().first, by_value.back().first);
    auto top_rows = [&] {
        std::vector<std::string> out;
        wxPGProperty* root = manager.GetGrid()->GetRoot();
        for (unsigned i = 0; i < root->GetChildCount(); ++i) out.push_back(text_of(root->Item(i)->GetLabel()));
        return out;
    };
    auto click_column = [&](int column) {
        wxHeaderCtrlEvent event(wxEVT_HEADER_CLICK, header->GetId());
        event.SetEventObject(header);
        event.SetColumn(column);
        header->GetEventHandler()->ProcessEvent(event);
    };
    std::vector<std::string> ascending, descending;
    for (const auto& [value, name] : by_value) ascending.push_back(name);
    descending.assign(ascending.rbegin(), ascending.rend());
    click_column(1);
    EXPECT_EQ(top_rows(), descending);
    click_column(1);
    EXPECT_EQ(top_rows(), ascending);
    click_column(1);
    EXPECT_EQ(top_rows(), descending);
    // Names: the rebuild sorted them ascending, so the first click turns them round.
    std::vector<std::string> names;
    for (const auto& [value, name] : by_value) names.push_back(name);
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return compare_result_names(wxString::FromUTF8(a).ToStdWstring(), wxString::FromUTF8(b).ToStdWstring()) < 0;
    });
    click_column(0);
    EXPECT_EQ(top_rows(), std::vector<std::string>(names.rbegin(), names.rend()));
    click_column(0);
    EXPECT_EQ(top_rows(), names);

    // Drag ended after the area probe's touch point changed cells: the touch values are rewritten
    // in place (the area probe is off here: nothing to rewrite), the table is not rebuilt.
    click_column(0);
    wxCommandEvent drag_end(view_evt_drag_end, 0);
    w.ProcessWindowEvent(drag_end);
    EXPECT_EQ(top_rows(), std::vector<std::string>(names.rbegin(), names.rend()));
    area_touch_position_changed = true;
    w.ProcessWindowEvent(drag_end);
    EXPECT_EQ(top_rows(), std::vector<std::string>(names.rbegin(), names.rend()));
    EXPECT_FALSE(area_touch_position_changed);

    // A press ended in the view: greyed electrodes turn back only on the project editor page.
    ASSERT_NE(w.view, nullptr);
    w.view->set_electrode_greyed(0, true);  // bit 2: electrode index + 2
    wxCommandEvent released(view_evt_left_released, 0);
    w.m_side_notebook->SetSelection(w.m_side_notebook->GetPageIndex(w.m_simulation_results_page));
    w.view->project_editor_page_shown = false;
    w.ProcessWindowEvent(released);
    EXPECT_TRUE(w.view->electrode_greyed[2]);
    w.view->project_editor_page_shown = true;
    w.ProcessWindowEvent(released);
    EXPECT_FALSE(w.view->electrode_greyed[2]);
}
