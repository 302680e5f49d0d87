// The view's edit modes seen from the main window: droplet editing, move layer, draw on layer and
// the endpoint modes, driven through the view's notifications and the menus.
#include <wx/infobar.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "commands_fixtures.h"
#include "editing/sensor_designer.h"
#include "korGUI/sensor_designer_dialog.h"
#include "cube_overworld.h"
#include "floating_random_walk.h"
#include "gui_harness.h"
#include "import/design_files.h"
#include "import/gerber_raster.h"
#include "layer_editor.h"
#include "korGL/korGL.h"
#include "korGL/view_overlays.h"

#include <imgui.h>
#include <imgui_internal.h>
#include "korGUI/button_property.h"
#include "korGUI/editing_menu.h"
#include "world.h"

using namespace gui_test;

namespace {

void send_click(korGUIMainFrame& w, int number, float u, float v) {
    wxCommandEvent click(view_evt_click, 0);
    click.SetInt(number);
    auto* data = new View_Point_Data;
    data->p = {u, v, 0};
    click.SetClientObject(data);
    w.ProcessWindowEvent(click);
}

void send(korGUIMainFrame& w, wxEventType type, int value) {
    wxCommandEvent e(type, 0);
    e.SetInt(value);
    w.ProcessWindowEvent(e);
}

// A left click on the main window's own background: leaves every mode.
void click_background(korGUIMainFrame& w) {
    wxMouseEvent down(wxEVT_LEFT_DOWN);
    down.SetEventObject(&w);
    w.ProcessWindowEvent(down);
}

// Opens a property grid's menu on `row` and clicks item `id`; the items go to the editing items'
// handler first, as the menus' own dispatch does.
void grid_menu_item(korGUIMainFrame& w, wxPropertyGrid& grid, wxPGProperty* row, int id) {
    bool opened = false;
    korGUIMainFrame::popup_menu_answerer = [&](wxMenu& m) {
        opened = true;
        m.Bind(wxEVT_MENU, [&w](wxCommandEvent& e) {
            if (!run_editing_menu_item(w, e)) e.Skip();
        });
        return id;
    };
    right_click_row(grid, row);
    korGUIMainFrame::popup_menu_answerer = nullptr;
    EXPECT_TRUE(opened);
}

size_t progress_count(const Dialog_Answerer& d) {
    size_t n = 0;
    for (const Seen_Dialog& s : d.seen) n += s.progress;
    return n;
}

// The named electrodes' copper on one layer of the simulated world: name -> pixel count.
std::map<std::string, size_t> copper_on_layer(const Cube_Overworld& world, size_t layer) {
    std::map<std::string, size_t> out;
    if (layer >= world.electrode_maps.size() || world.electrode_maps[layer] == nullptr) return out;
    for (const int32_t v : world.electrode_maps[layer]->values)
        if (v >= 2 && static_cast<size_t>(v - 2) < world.solvers.size()) ++out[world.solvers[static_cast<size_t>(v - 2)].name];
    return out;
}

int first_electric_layer(const World& w) {
    for (int i = 0; i < w.get_number_of_layers(); ++i)
        if (w.layers[static_cast<size_t>(i)].type == 1) return i;
    return -1;
}

// The widest electrode map: the one the view shows whatever the board's shape (null if none).
electrode_map* widest_map(Cube_Overworld& world) {
    electrode_map* widest = nullptr;
    for (auto& m : world.electrode_maps)
        if (m != nullptr && (widest == nullptr || m->width > widest->width)) widest = m.get();
    return widest;
}

// Makes electrode `e` exactly the cells [c0, c1] x [r0, r1] of the widest electrode map.
electrode_map& paint_electrode(Cube_Overworld& world, int e, int c0, int c1, int r0, int r1) {
    for (auto& m : world.electrode_maps)
        if (m != nullptr)
            for (int32_t& v : m->values)
                if (v == e + 2) v = 0;
    electrode_map* widest = widest_map(world);
    for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c) widest->values[static_cast<size_t>(r) * widest->width + c] = e + 2;
    return *widest;
}

// The cell (column, row) an endpoint position stands for, read back as the resistance
// extraction reads it.
std::pair<int, int> cell_of(const World& a, const electrode_map& m, const V3d& p) {
    return {static_cast<int>(p.x * m.width / (a.x_max - a.x_min)), static_cast<int>((a.y_max - p.y) * m.height / (a.y_max - a.y_min))};
}

}  // namespace

TEST_F(Main_Window_Test, DropletEditing) {
    korGUIMainFrame& w = start();
    ASSERT_NE(w.view, nullptr);
    World& edited = w.get_modified_stackup();
    edited.x_min = 0;
    edited.x_max = 10;
    edited.y_min = 0;
    edited.y_max = 8;
    edited.droplet_layer.positions.clear();
    w.view->show_probe_and_droplets = false;

    wxCommandEvent enter;
    w.on_edit_droplet_positions(enter);
    EXPECT_TRUE(w.edit_mode_active);
    EXPECT_FALSE(w.m_side_notebook->IsEnabled());
    EXPECT_TRUE(w.m_droplet_toolbar->IsShown());
    EXPECT_TRUE(w.view->show_probe_and_droplets);

    send_click(w, 1, 1.25f, 0.5f);  // the board
    ASSERT_EQ(edited.droplet_layer.positions.size(), 1u);
    EXPECT_EQ(edited.droplet_layer.positions[0].x, 1.25);
    EXPECT_EQ(edited.droplet_layer.positions[0].y, 7.5);
    EXPECT_EQ(edited.droplet_layer.positions[0].z, 0.0);
    send_click(w, 3, 2.0f, 2.0f);  // a droplet, not the board: nothing added
    EXPECT_EQ(edited.droplet_layer.positions.size(), 1u);
    for (int i = 1; i < 5; ++i) send_click(w, 1, static_cast<float>(i), 1.0f);
    ASSERT_EQ(edited.droplet_layer.positions.size(), 5u);

    // Dragging droplet 1 (picked number 3): v runs downwards.
    w.view->picked_kind = 3;
    wxCommandEvent drag(view_evt_drag_delta, 0);
    auto* delta = new View_Point_Data;
    delta->p = {0.5f, 0.25f, 0};
    drag.SetClientObject(delta);
    w.ProcessWindowEvent(drag);
    EXPECT_DOUBLE_EQ(edited.droplet_layer.positions[1].x, 1.5);
    EXPECT_DOUBLE_EQ(edited.droplet_layer.positions[1].y, 6.75);

    // Right click on droplet 2 (picked number 4): the later ones move down one place.
    send(w, view_evt_right_click, 4);
    ASSERT_EQ(edited.droplet_layer.positions.size(), 4u);
    EXPECT_EQ(edited.droplet_layer.positions[2].x, 3.0);
    EXPECT_EQ(edited.droplet_layer.positions[3].x, 4.0);
    send(w, view_evt_right_click, 40);  // no such droplet
    EXPECT_EQ(edited.droplet_layer.positions.size(), 4u);

    click(*w.m_exit_droplet_edit_button);
    EXPECT_FALSE(w.edit_mode_active);
    EXPECT_TRUE(w.m_side_notebook->IsEnabled());
    EXPECT_FALSE(w.m_droplet_toolbar->IsShown());
    EXPECT_FALSE(w.view->show_probe_and_droplets);  // as it was before
    // Outside the mode a click adds nothing.
    send_click(w, 1, 1.0f, 1.0f);
    EXPECT_EQ(edited.droplet_layer.positions.size(), 4u);
}

TEST_F(Main_Window_Test, MoveLayerCommitsTheDraggedOffset) {
    const std::string project = make_example_project("move_layer.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    ASSERT_NE(w.view, nullptr);
    const int k = first_electric_layer(w.get_modified_stackup());
    ASSERT_GE(k, 0);
    struct Case {
        bool mirror_x, mirror_y;
        double dx, dy;  // expected change of the offsets for a drag of (0.1, 0.2)
    };
    for (const Case c : {Case{false, false, -0.1, 0.2}, Case{false, true, 0.1, 0.2}, Case{true, false, -0.1, -0.2}}) {
        SCOPED_TRACE(testing::Message() << "mirror_x " << c.mirror_x << " mirror_y " << c.mirror_y);
        Layer& layer = w.get_modified_stackup().layers[static_cast<size_t>(k)];
        layer.mirror_x = c.mirror_x;
        layer.mirror_y = c.mirror_y;
        const double x0 = layer.x_offset, y0 = layer.y_offset;
        wxPGProperty* row = w.m_stackup_prop_grid->GetPropertyByName(wxString::Format("%d", k));
        ASSERT_NE(row, nullptr);
        grid_menu_item(w, *w.m_stackup_prop_grid, row, 2028);
        EXPECT_TRUE(w.view->move_layer_mode);
        EXPECT_FALSE(w.edit_mode_active);
        EXPECT_FALSE(w.m_side_notebook->IsEnabled());
        w.view->move_layer_offset = {0.1, 0.2};  // what the view's drag accumulated
        const size_t before = progress_count(dialogs);
        // "Apply Changes" asks its usual questions about the rebuilt layout.
        if (!c.mirror_x && !c.mirror_y) dialogs.expect({"Message", "Copy electrode names", wxID_YES, true});
        // The move asks for every layer to be rasterised again; the example's layers have no file,
        // which one message tells.
        dialogs.expect({"Unable to open file", "", wxID_OK});
        click_background(w);
        const Layer& moved = w.get_modified_stackup().layers[static_cast<size_t>(k)];
        EXPECT_NEAR(moved.x_offset - x0, c.dx, 1e-12);
        EXPECT_NEAR(moved.y_offset - y0, c.dy, 1e-12);
        EXPECT_GE(progress_count(dialogs), before + 1);  // "Apply Changes" rebuilt the world
        EXPECT_FALSE(w.view->move_layer_mode);
        EXPECT_TRUE(w.m_side_notebook->IsEnabled());
        // A second leave changes nothing.
        const size_t after = progress_count(dialogs);
        click_background(w);
        EXPECT_EQ(progress_count(dialogs), after);
        EXPECT_NEAR(w.get_modified_stackup().layers[static_cast<size_t>(k)].x_offset - x0, c.dx, 1e-12);
    }
}

TEST_F(Main_Window_Test, ResistanceEndpointPickingAndEdges) {
    const std::string project = make_example_project("endpoints.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    ASSERT_NE(w.view, nullptr);
    w.get_active_stackup().resistance_enabled = true;
    w.m_side_notebook->SetSelection(w.m_side_notebook->GetPageIndex(w.m_simulation_options_page));
    settle();
    Cube_Overworld& world = *w.get_overworld();
    ASSERT_GE(world.solvers.size(), 2u);
    const int e = 1;
    const World& a = world.stackup;
    const electrode_map& map = paint_electrode(world, e, 0, 4, 0, 2);
    // The electrode's row as the list shows it now: a command may rebuild the list, and a user
    // right-clicks the row on the screen, never one the list has dropped.
    const auto row = [&] { return w.m_settings_prop_grid->GetPropertyByName(wxString::Format("queue_heading.%d", e)); };
    ASSERT_NE(row(), nullptr);

    // "Set endpoint at edges", X direction, all: one end point per row on either side.
    grid_menu_item(w, *w.m_settings_prop_grid, row(), 3011);
    settle();
    Floating_Random_Walk& s = world.solvers[static_cast<size_t>(e)];
    ASSERT_EQ(s.resistance_end_points_1.size(), 3u);
    ASSERT_EQ(s.resistance_end_points_2.size(), 3u);
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(cell_of(a, map, s.resistance_end_points_1[static_cast<size_t>(r)]), std::make_pair(0, r));
        EXPECT_EQ(cell_of(a, map, s.resistance_end_points_2[static_cast<size_t>(r)]), std::make_pair(4, r));
    }
    // Y direction, only at maxima: the whole top row and the whole bottom row.
    grid_menu_item(w, *w.m_settings_prop_grid, row(), 3022);
    settle();
    ASSERT_EQ(s.resistance_end_points_1.size(), 5u);
    ASSERT_EQ(s.resistance_end_points_2.size(), 5u);
    for (int c = 0; c < 5; ++c) {
        EXPECT_EQ(cell_of(a, map, s.resistance_end_points_1[static_cast<size_t>(c)]), std::make_pair(c, 0));
        EXPECT_EQ(cell_of(a, map, s.resistance_end_points_2[static_cast<size_t>(c)]), std::make_pair(c, 2));
    }
    // The other electrodes' lists are untouched.
    EXPECT_TRUE(world.solvers[0].resistance_end_points_1.empty());

    // "Choose endpoints for resistance extraction", then a drag from cell (0, 0) to (4, 2).
    grid_menu_item(w, *w.m_settings_prop_grid, row(), 2017);
    EXPECT_TRUE(w.edit_mode_active);
    EXPECT_EQ(w.chosen_electrode, e);
    EXPECT_TRUE(w.view->resistance_endpoint_mode);
    EXPECT_FALSE(w.m_side_notebook->IsEnabled());
    wxCommandEvent clear;
    w.on_clear_endpoint_1(clear);
    EXPECT_TRUE(s.resistance_end_points_1.empty());
    EXPECT_EQ(s.resistance_end_points_2.size(), 5u);
    const auto u_of = [&](int col) { return static_cast<float>((col + 0.5) * (a.x_max - a.x_min) / map.width); };
    const auto v_of = [&](int r) { return static_cast<float>((r + 0.5) * (a.y_max - a.y_min) / map.height); };
    w.view->endpoint_choice = 0;
    send_click(w, e + 2, u_of(0), v_of(0));
    EXPECT_EQ(s.resistance_end_points_1.size(), 1u);
    send_click(w, e + 2, u_of(3), v_of(0));  // on the way
    send_click(w, e + 2, u_of(4), v_of(2));
    ASSERT_EQ(s.resistance_end_points_1.size(), 5u);
    const std::vector<std::pair<int, int>> line{{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}};
    for (size_t i = 0; i < line.size(); ++i) EXPECT_EQ(cell_of(a, map, s.resistance_end_points_1[i]), line[i]);
    EXPECT_EQ(w.view->endpoint_starts.size(), 5u);
    send(w, view_evt_left_released, 0);
    // A new click starts a new drag that appends; a click beside the electrode adds nothing.
    send_click(w, e + 2, u_of(10), v_of(10));
    EXPECT_EQ(s.resistance_end_points_1.size(), 5u);
    send(w, view_evt_left_released, 0);

    // The mode's window: "Clear" of endpoint 2, then "Done", clicked with the mouse.
    std::map<std::string, std::array<float, 4>> items;
    overlay_item_log = &items;
    ASSERT_TRUE(pump_until([&] { return items.count("Clear##2") > 0 && items.count("Done") > 0; }));
    const auto press = [&](const std::string& item) { click_overlay_box(*w.view, items[item]); };
    press("Clear##2");
    ASSERT_TRUE(pump_until([&] { return s.resistance_end_points_2.empty(); }));
    EXPECT_EQ(s.resistance_end_points_1.size(), 5u);
    screenshot(w, "build/test-artifacts/resistance_endpoints.png");
    press("Done");
    ASSERT_TRUE(pump_until([&] { return !w.edit_mode_active; }));
    overlay_item_log = nullptr;
    EXPECT_FALSE(w.edit_mode_active);
    EXPECT_FALSE(w.view->resistance_endpoint_mode);
    EXPECT_TRUE(w.m_side_notebook->IsEnabled());
    EXPECT_EQ(s.resistance_end_points_1.size(), 5u);  // the lists stay with the electrode

    // The placed end points are an unsaved edit: clearing the project asks first, and a
    // cleared project draws no end point marker of the old one.
    ASSERT_FALSE(w.view->endpoint_starts.empty());
    dialogs.expect({"Message", "You have unsaved changes", wxID_NO});
    click_menu(w, {"File", "Clear Project"});
    settle();
    EXPECT_TRUE(dialogs.answers.empty());
    EXPECT_TRUE(w.view->endpoint_starts.empty());
    EXPECT_TRUE(w.view->endpoint_ends.empty());
}

TEST_F(Main_Window_Test, IoEndpointPlacement) {
    const std::string project = make_example_project("io_endpoints.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    ASSERT_NE(w.view, nullptr);
    Cube_Overworld& world = *w.get_overworld();
    const int e = 0;
    const electrode_map& map = paint_electrode(world, e, 2, 6, 3, 5);
    Floating_Random_Walk& s = world.solvers[static_cast<size_t>(e)];
    s.io_endpoints.assign(1, IO_Endpoint{V3d(0.5, 0.5, 1), 7, 7});
    s.io_pad_radii.assign(1, 2.0f);
    w.set_io_endpoint_mode(true, e);
    w.view->endpoint_choice = 3;  // output 3
    const World& a = world.stackup;
    send_click(w, e + 2, static_cast<float>((4.5) * (a.x_max - a.x_min) / map.width),
               static_cast<float>((4.5) * (a.y_max - a.y_min) / map.height));
    ASSERT_EQ(s.io_endpoints.size(), 4u);
    EXPECT_EQ(s.io_endpoints[0].pixel_x, 7);  // the input stays
    EXPECT_EQ(s.io_endpoints[1].pixel_x, 0);
    EXPECT_EQ(s.io_endpoints[3].pixel_x, 4);
    EXPECT_EQ(s.io_endpoints[3].pixel_y, 4);
    EXPECT_EQ(s.io_pad_radii, (std::vector<float>{2.0f, 5.0f, 5.0f, 5.0f}));
    click_background(w);
    EXPECT_FALSE(w.edit_mode_active);
}

namespace {

// Metal pixels of layer `k` of the applied world within `half` inches of (x, y).
size_t metal_near(const World& w, int k, double x, double y, double half) {
    const Layer& l = w.layers[static_cast<size_t>(k)];
    size_t n = 0;
    for (int32_t r = 0; r < l.height; ++r)
        for (int32_t c = 0; c < l.width; ++c) {
            const double px = w.x_min + (c + 0.5) / w.dpi, py = w.y_max - (r + 0.5) / w.dpi;
            if (std::abs(px - x) <= half && std::abs(py - y) <= half)
                n += l.pixels[static_cast<size_t>(r) * static_cast<size_t>(l.width) + static_cast<size_t>(c)] != 0;
        }
    return n;
}

// Sends item `id` of a sensor menu carrying the sensor's ordinal, as the view's menu does.
void sensor_menu_item(korGUIMainFrame& w, int id, int ordinal) {
    wxMenu menu;
    menu.SetClientObject(new wxStringClientData(wxString::Format("%d", ordinal)));
    menu.Append(997, "Modify sensor");
    menu.Append(996, "Delete sensor");
    menu.Bind(wxEVT_MENU, [&w](wxCommandEvent& e) {
        if (!run_editing_menu_item(w, e)) e.Skip();
    });
    menu.SendEvent(id);
}

}  // namespace

TEST_F(Main_Window_Test, DrawnStrokesAndSensorSurviveSaveLoadAndModify) {
    namespace fs = std::filesystem;
    const std::string project = make_example_project("draw.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    ASSERT_NE(w.view, nullptr);
    const int k = 2;  // "Top copper": two buttons in the lower two thirds, empty above them
    ASSERT_EQ(w.get_modified_stackup().layers[k].name, "Top copper");
    const double mm = 1 / 25.4, cx = 20 * mm, cy = 26 * mm;
    EXPECT_EQ(metal_near(w.get_active_stackup(), k, cx, cy, 0.15), 0u);

    wxPGProperty* row = w.m_stackup_prop_grid->GetPropertyByName(wxString::Format("%d", k));
    ASSERT_NE(row, nullptr);
    grid_menu_item(w, *w.m_stackup_prop_grid, row, 2008);
    Editor& editor = w.get_modified_stackup().layers[k].editor;
    EXPECT_TRUE(w.edit_mode_active);
    EXPECT_TRUE(w.view->layer_edit_mode);
    EXPECT_EQ(w.view->layer_editor, &editor);
    EXPECT_FALSE(editor.never_opened);

    // A round sensor of radius 0.05 in placed and stamped, as the pattern tool does.
    SensorDesignerParameters p;
    p.round_sensor_r = 0.05f;
    ASSERT_TRUE(regenerate_sensor(p, w.get_modified_stackup().dpi, editor.template_box));
    Stroke placement({V3d(cx, cy, 0)}, static_cast<int32_t>(Stroke_kind::pattern_placement), 0, true);
    placement.box.center = V3d(cx, cy, 0);
    editor.add_stroke(placement);
    editor.add_stroke(Stroke({}, static_cast<int32_t>(Stroke_kind::pattern_stamp), 0, true));
    ASSERT_EQ(editor.strokes.size(), 2u);

    dialogs.expect({"Message", "Copy electrode names", wxID_YES, true});
    click_background(w);  // leaves the mode and applies
    EXPECT_FALSE(w.edit_mode_active);
    const double small = metal_near(w.get_active_stackup(), k, cx, cy, 0.15);
    const double disc = 3.1287 * 200 * 200;  // area of a 40-gon per r^2, in pixels at 200 dpi
    EXPECT_NEAR(small, disc * 0.05 * 0.05, 0.08 * disc * 0.05 * 0.05);

    // Saved and opened again: the strokes are back and draw the same sensor.
    const std::string copy = (fs::path(project).parent_path() / "draw_copy.korx").string();
    dialogs.expect({"Save File As", "", wxID_OK, std::nullopt, copy});
    click_menu(w, {"File", "Save Project As..."});
    ASSERT_TRUE(fs::exists(copy));
    click_menu(w, {"File", "Clear Project"});
    dialogs.expect({"Choose a file to open", "", wxID_OK, std::nullopt, copy});
    click_menu(w, {"File", "Open Project..."});
    settle();
    ASSERT_EQ(w.get_modified_stackup().get_number_of_layers(), 4);
    EXPECT_EQ(w.get_modified_stackup().layers[k].editor.strokes.size(), 2u);
    EXPECT_EQ(metal_near(w.get_active_stackup(), k, cx, cy, 0.15), static_cast<size_t>(small));

    // "Modify sensor": twice the radius, redrawn where it was stamped.
    Dialog_Answer modify{"Sensor Designer"};
    modify.run = true;
    modify.act = [](wxDialog& d) {
        auto& s = dynamic_cast<SensorDesigner&>(d);
        EXPECT_FALSE(s.m_layer_choice->IsShown());
        EXPECT_TRUE(s.m_ok->IsEnabled());
        EXPECT_TRUE(change_property(*s.m_grid, "round_sensor_r", 0.1));
        press_dialog_button(d, wxID_OK);
    };
    dialogs.expect(modify);
    sensor_menu_item(w, 997, 1);
    pump_until([&] { return w.get_modified_stackup().layers[k].editor.strokes.size() == 2 &&
                            metal_near(w.get_active_stackup(), k, cx, cy, 0.15) > small * 2; });
    const Editor& now = w.get_modified_stackup().layers[k].editor;
    EXPECT_FLOAT_EQ(now.strokes[0].box.sensor_parameters.round_sensor_r, 0.1f);
    EXPECT_FLOAT_EQ(now.strokes[1].box.sensor_parameters.round_sensor_r, 0.1f);
    EXPECT_NEAR(metal_near(w.get_active_stackup(), k, cx, cy, 0.15), disc * 0.01, 0.08 * disc * 0.01);

    // "Delete sensor" removes the placement and its stamp.
    sensor_menu_item(w, 996, 1);
    pump_until([&] { return metal_near(w.get_active_stackup(), k, cx, cy, 0.15) == 0; });
    EXPECT_TRUE(w.get_modified_stackup().layers[k].editor.strokes.empty());
    EXPECT_EQ(metal_near(w.get_active_stackup(), k, cx, cy, 0.15), 0u);
}

TEST_F(Main_Window_Test, DrawingOnALayerWithTheMouse) {
    const std::string project = make_example_project("mouse_draw.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    ASSERT_NE(w.view, nullptr);
    std::map<std::string, std::array<float, 4>> items;
    overlay_item_log = &items;
    const int k = 2;
    wxPGProperty* row = w.m_stackup_prop_grid->GetPropertyByName(wxString::Format("%d", k));
    ASSERT_NE(row, nullptr);
    grid_menu_item(w, *w.m_stackup_prop_grid, row, 2008);
    korGL& view = *w.view;
    ASSERT_TRUE(pump_until([&] { return items.count("draw_layer_tool_filled_rectangle") > 0; }))
        << "the \"Edit Layer Tools\" window was not drawn";

    // The filled-rectangle tool, clicked in the window.
    wxUIActionSimulator sim;
    click_overlay_box(view, items["draw_layer_tool_filled_rectangle"]);
    ASSERT_TRUE(pump_until([&] { return view.edit_tool == 3; }));

    // A drag across the empty top of the board, away from the tools window.
    const World& a = w.get_active_stackup();
    const double top = a.get_top_layer_position(k);
    const double mm = 1 / 25.4;
    const std::array<double, 2> p0 = view.project_to_window({14 * mm, 2 * mm, top});
    const std::array<double, 2> p1 = view.project_to_window({24 * mm, 5 * mm, top});
    // The view's pixels at three board points (mm from the left and top edges): inside the
    // rectangle's first half, inside its second half only, and beside it.
    const std::array<std::array<double, 2>, 3> probes = {
        view.project_to_window({16 * mm, 3 * mm, top}), view.project_to_window({23 * mm, 4.5 * mm, top}),
        view.project_to_window({25.5 * mm, 3.5 * mm, top})};
    const auto colours = [&](const char* name) {
        // The next frame the view draws by itself, as drawn (the screen's copy of a GL window
        // may lag behind it under Xvfb).
        view.take_screenshot = true;
        EXPECT_TRUE(pump_until([&] { return !view.take_screenshot; })) << name << ": no frame drawn";
        wxImage image(view.screenshot_width, view.screenshot_height);
        std::copy(view.screenshot_pixels.begin(), view.screenshot_pixels.end(), image.GetData());
        image.SaveFile(std::string("build/test-artifacts/draw_on_layer_") + name + ".png", wxBITMAP_TYPE_PNG);
        std::array<std::array<int, 3>, 3> c{};
        for (size_t i = 0; i < probes.size(); ++i) {
            const int x = static_cast<int>(probes[i][0]), y = static_cast<int>(probes[i][1]);
            EXPECT_TRUE(x >= 0 && y >= 0 && x < image.GetWidth() && y < image.GetHeight()) << name << " probe " << i;
            if (x >= 0 && y >= 0 && x < image.GetWidth() && y < image.GetHeight())
                c[i] = {image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)};
        }
        return c;
    };
    const auto differ = [](const std::array<int, 3>& p, const std::array<int, 3>& q) {
        return std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]);
    };
    Editor& editor = w.get_modified_stackup().layers[k].editor;
    const auto in_view = [](double x, double y) { return wxPoint(static_cast<int>(x), static_cast<int>(y)); };
    point_in_view(view, in_view(p0[0], p0[1]));
    const auto before = colours("before");
    press_pointer();
    point_in_view(view, in_view((p0[0] + p1[0]) / 2, (p0[1] + p1[1]) / 2));
    // Held at the middle: the rectangle so far is on the plane, not yet in the editor.
    const auto halfway = colours("halfway");
    EXPECT_TRUE(editor.strokes.empty());
    EXPECT_GT(differ(halfway[0], before[0]), 60) << "the stroke is not shown while drawing";
    EXPECT_LE(differ(halfway[1], before[1]), 6);
    EXPECT_LE(differ(halfway[2], before[2]), 6);
    point_in_view(view, in_view(p1[0], p1[1]));
    // Held at the end point: the rectangle follows the pointer.
    const auto held = colours("held");
    EXPECT_TRUE(editor.strokes.empty());
    EXPECT_LE(differ(held[0], halfway[0]), 6);
    EXPECT_GT(differ(held[1], before[1]), 60) << "the stroke does not follow the pointer";
    EXPECT_LE(differ(held[2], before[2]), 6);
    sim.MouseUp();
    ASSERT_TRUE(pump_until([&] { return !editor.strokes.empty(); })) << "no stroke from the mouse";
    // Released: the committed stroke looks as its preview did.
    const auto released = colours("released");
    for (size_t i = 0; i < probes.size(); ++i) EXPECT_LE(differ(released[i], held[i]), 6) << "probe " << i;
    const Stroke& s = editor.strokes.back();
    EXPECT_EQ(s.kind, 3);
    ASSERT_EQ(s.points.size(), 2u);
    // Display (u, v) to board: x = u + x_min, y = y_max - v; within a few pixels of the window.
    EXPECT_NEAR(s.points[0].x, a.x_min + 14 * mm, 0.02);
    EXPECT_NEAR(s.points[0].y, a.y_max - 2 * mm, 0.02);
    EXPECT_NEAR(s.points[1].x, a.x_min + 24 * mm, 0.02);
    EXPECT_NEAR(s.points[1].y, a.y_max - 5 * mm, 0.02);
    // The edited layer shows the rectangle at once.
    const Layer& layer = w.get_modified_stackup().layers[k];
    const int c = static_cast<int>(19 * mm * a.dpi), rr = static_cast<int>(3.5 * mm * a.dpi);
    EXPECT_EQ(layer.pixels[static_cast<size_t>(rr) * static_cast<size_t>(layer.width) + static_cast<size_t>(c)], 1);
    screenshot(w, "build/test-artifacts/draw_on_layer.png");
    overlay_item_log = nullptr;
}

TEST_F(Main_Window_Test, DrawOnLayerBringsTheRasterToTheBoardSize) {
    const std::string project = make_example_project("raster_size.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    const int k = 2;
    wxPGProperty* row = w.m_stackup_prop_grid->GetPropertyByName(wxString::Format("%d", k));
    ASSERT_NE(row, nullptr);
    // 40 mm at 200 dpi: 314.96 pixels, truncated 314; the example's raster has 315 columns.
    const int32_t Wd = 314, H = w.get_modified_stackup().layers[k].height;
    ASSERT_EQ(w.get_modified_stackup().layers[k].width, Wd + 1);
    const std::vector<uint8_t> given = w.get_modified_stackup().layers[k].pixels;
    // The buttons' copper on the layer in the simulated world, as loaded.
    const std::map<std::string, size_t> buttons = copper_on_layer(*w.get_overworld(), k);
    ASSERT_GT(buttons.count("BTN1") + buttons.count("BTN2"), 1u);
    // One column more than the board: kept as it is.
    grid_menu_item(w, *w.m_stackup_prop_grid, row, 2008);
    EXPECT_EQ(w.get_modified_stackup().layers[k].width, Wd + 1);
    EXPECT_EQ(w.get_modified_stackup().layers[k].pixels, given);
    click_background(w);

    // Two columns short of the board, with a design file that cannot be read and without one: the
    // board's width, the content kept at the top left; the unreadable file is named with the reason.
    struct Case {
        std::string source;
        bool told;
    };
    for (const Case& t : {Case{"generated by korvel_make_example", true}, Case{"", false}}) {
        SCOPED_TRACE(t.source.empty() ? "no design file" : "unreadable design file");
        Layer& again = w.get_modified_stackup().layers[k];
        again.source_path = t.source;
        const std::vector<uint8_t> before = again.pixels;
        const int32_t w0 = again.width, cut_width = Wd - 2;
        ASSERT_GE(w0, Wd);
        std::vector<uint8_t> cut;
        for (int32_t r = 0; r < again.height; ++r)
            for (int32_t c = 0; c < cut_width; ++c) cut.push_back(before[static_cast<size_t>(r) * w0 + c]);
        again.pixels = cut;
        again.width = cut_width;
        row = w.m_stackup_prop_grid->GetPropertyByName(wxString::Format("%d", k));  // the tree was rebuilt
        ASSERT_NE(row, nullptr);
        const size_t seen_before = dialogs.seen.size();
        if (t.told) dialogs.expect({"Unable to open file", "Could not read " + t.source + " (the project holds no copy of it)"});
        grid_menu_item(w, *w.m_stackup_prop_grid, row, 2008);
        EXPECT_TRUE(dialogs.answers.empty());
        // A design file is read again behind "Please wait"; what went wrong is told after it.
        EXPECT_EQ(dialogs.seen.size(), seen_before + (t.told ? 2 : 0));
        if (t.told && dialogs.seen.size() == seen_before + 2) {
            EXPECT_TRUE(dialogs.seen[seen_before].progress);
            EXPECT_EQ(dialogs.seen[seen_before].caption, "Please wait");
            EXPECT_NE(dialogs.seen.back().text.find("cropped or padded at the top left"), std::string::npos);
        }
        if (!t.told) {
            // Nothing to ask, but the changed raster is told in the window all the same.
            ASSERT_TRUE(pump_until([&] { return w.m_notice_bar->IsShown() && !w.shown_notices.empty(); }));
            EXPECT_NE(text_of(w.shown_notices.back()).find("has no design file to rasterise again: its content is kept, "
                                                           "cropped or padded"),
                      std::string::npos)
                << text_of(w.shown_notices.back());
            screenshot(w, "build/test-artifacts/raster_cropped_notice.png");
        }
        const Layer& fitted = w.get_modified_stackup().layers[k];
        ASSERT_EQ(fitted.width, Wd);
        ASSERT_EQ(fitted.pixels.size(), static_cast<size_t>(Wd) * H);
        size_t same = 0, metal_in_new_columns = 0, metal = 0;
        for (int32_t r = 0; r < H; ++r)
            for (int32_t c = 0; c < Wd; ++c) {
                const uint8_t v = fitted.pixels[static_cast<size_t>(r) * Wd + c];
                metal += v;
                if (c < cut_width) same += v == before[static_cast<size_t>(r) * w0 + c];
                else metal_in_new_columns += v;
            }
        EXPECT_GT(metal, 0u);  // the buttons are still there
        EXPECT_EQ(same, static_cast<size_t>(cut_width) * H);
        EXPECT_EQ(metal_in_new_columns, 0u);
        // Leaving applies the layer, now narrower than the via layers around it. With its design
        // file named, the layout changed (its size), so the names are offered; the applied world
        // then keeps every button with its name and its copper on the layer, pixel for pixel (the
        // cut columns held none), and no message of lost names follows. A layer with neither a
        // design file nor strokes holds no copper in a simulated world, so without the file the
        // buttons are gone and the user is told.
        if (t.told) dialogs.expect({"Message", "Copy electrode names", wxID_YES, true});
        else dialogs.expect({"Electrodes of the new layout", "\"BTN1\" is not found in the new layout", wxID_OK});
        click_background(w);
        EXPECT_TRUE(dialogs.answers.empty());
        if (t.told) {
            EXPECT_EQ(w.get_active_stackup().layers[k].width, Wd);
            EXPECT_EQ(copper_on_layer(*w.get_overworld(), k), buttons);
        } else {
            EXPECT_TRUE(copper_on_layer(*w.get_overworld(), k).empty());
        }
    }
}

namespace {

// A rectangle of `x0`..`x1` by `y0`..`y1` inches as RS-274X.
std::string rectangle_gerber(double x0, double y0, double x1, double y1) {
    auto c = [](double v) { return std::to_string(std::lround(v * 1e6)); };
    return "G04 rectangle*\n%FSLAX26Y26*%\n%MOIN*%\n%LPD*%\nG36*\nX" + c(x0) + "Y" + c(y0) + "D02*\nX" + c(x1) + "Y" +
           c(y0) + "D01*\nX" + c(x1) + "Y" + c(y1) + "D01*\nX" + c(x0) + "Y" + c(y1) + "D01*\nX" + c(x0) + "Y" + c(y0) +
           "D01*\nG37*\nM02*\n";
}

}  // namespace

TEST_F(Main_Window_Test, DrawOnLayerRasterisesAFarOffRasterAgainFromItsDesignFile) {
    set_gerber_converter_path(std::string(KORVEL_BINARY_DIR) + "/gerber_converter");
    const std::string project = make_example_project("raster_again.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    std::set<std::string> old_names;
    for (const Floating_Random_Walk& s : w.get_overworld()->solvers) old_names.insert(s.name);
    World& edited = w.get_modified_stackup();
    const int k = 2;
    const double X0 = edited.x_min, X1 = edited.x_max, Y0 = edited.y_min, Y1 = edited.y_max;
    // The layer's design file: a rectangle over the middle of the board.
    const double rx0 = X0 + 0.3 * (X1 - X0), rx1 = X0 + 0.7 * (X1 - X0);
    const double ry0 = Y0 + 0.2 * (Y1 - Y0), ry1 = Y0 + 0.6 * (Y1 - Y0);
    const std::string file = (std::filesystem::path(project).parent_path() / "rectangle.gbr").string();
    const std::string text = rectangle_gerber(rx0, ry0, rx1, ry1);
    std::ofstream(file) << text;
    Layer& l = edited.layers[k];
    l.source_path = file;
    l.source_bytes.assign(text.begin(), text.end());
    l.additional_filenames.clear();
    l.additional_files.clear();
    l.x_offset = l.y_offset = 0;
    l.mirror_x = l.mirror_y = l.inverted = false;
    l.dxf_settings = DXF_settings();
    // A square drawn on the layer before, left of the rectangle; its strokes must outlive the refresh.
    const double sx = X0 + 0.1 * (X1 - X0), sy = Y0 + 0.4 * (Y1 - Y0), half = 0.02;
    l.editor = Editor();
    l.editor.never_opened = false;
    l.editor.set_bitmap(make_editor_bitmap(edited, l));
    l.editor.add_stroke(Stroke({V3d(sx - half, sy - half, 0), V3d(sx + half, sy + half, 0)},
                               static_cast<int32_t>(Stroke_kind::filled_rectangle), 0.0, true));
    // The raster three pixels short of the board both ways, full of metal that is not in the file.
    const int32_t Wd = static_cast<int32_t>((X1 - X0) * edited.dpi), Hd = static_cast<int32_t>((Y1 - Y0) * edited.dpi);
    l.width = Wd - 3;
    l.height = Hd - 3;
    l.pixels.assign(static_cast<size_t>(l.width) * static_cast<size_t>(l.height), 1);

    wxPGProperty* row = w.m_stackup_prop_grid->GetPropertyByName(wxString::Format("%d", k));
    ASSERT_NE(row, nullptr);
    const size_t seen_before = dialogs.seen.size();
    grid_menu_item(w, *w.m_stackup_prop_grid, row, 2008);
    // The file is read again behind "Please wait", and there is nothing to tell.
    ASSERT_EQ(dialogs.seen.size(), seen_before + 1);
    EXPECT_TRUE(dialogs.seen.back().progress);
    EXPECT_EQ(dialogs.seen.back().caption, "Please wait");

    // Reference: the importer run afresh on the file (the cache emptied) at the board's size.
    raster_cache() = Raster_Cache();
    std::vector<uint8_t> fresh;
    int32_t fw = 0, fh = 0;
    Drill_settings drill;
    std::string error;
    ASSERT_TRUE(rasterize_design_file(file, edited, fresh, fw, fh, DXF_settings(), drill, 0, 0, false, false, X0, X1, Y0,
                                      Y1, &error))
        << error;
    const Layer& now = w.get_modified_stackup().layers[k];
    ASSERT_EQ(now.width, fw);
    ASSERT_EQ(now.height, fh);
    EXPECT_LE(std::abs(fw - Wd), 1);
    EXPECT_LE(std::abs(fh - Hd), 1);
    // The square replayed into the raster too (the world is built from it): the pixels its
    // corners fall in and those between.
    const auto column = [&](double x) { return static_cast<int32_t>((x - X0) * fw / (X1 - X0)); };
    const auto raster_row = [&](double y) { return static_cast<int32_t>((Y1 - y) * fh / (Y1 - Y0)); };
    const auto in_square = [&](int32_t c, int32_t r) {
        return c >= column(sx - half) && c <= column(sx + half) && r >= raster_row(sy + half) && r <= raster_row(sy - half);
    };
    std::vector<uint8_t> with_square = fresh;
    for (int32_t r = 0; r < fh; ++r)
        for (int32_t c = 0; c < fw; ++c)
            if (in_square(c, r)) with_square[static_cast<size_t>(r) * static_cast<size_t>(fw) + static_cast<size_t>(c)] = 1;
    EXPECT_TRUE(now.pixels == with_square);
    // And the rectangle itself: each pixel whose centre lies more than a pixel from its outline.
    const double px = (X1 - X0) / fw, py = (Y1 - Y0) / fh;
    size_t wrong = 0, inside = 0;
    for (int32_t r = 0; r < fh; ++r)
        for (int32_t c = 0; c < fw; ++c) {
            const double x = X0 + (c + 0.5) * px, y = Y1 - (r + 0.5) * py;
            const bool near_side = (std::abs(x - rx0) < px || std::abs(x - rx1) < px) && y > ry0 - py && y < ry1 + py;
            const bool near_end = (std::abs(y - ry0) < py || std::abs(y - ry1) < py) && x > rx0 - px && x < rx1 + px;
            if (near_side || near_end) continue;
            const bool in = (x > rx0 && x < rx1 && y > ry0 && y < ry1) || in_square(c, r);
            inside += in;
            wrong += now.pixels[static_cast<size_t>(r) * static_cast<size_t>(fw) + static_cast<size_t>(c)] != (in ? 1 : 0);
        }
    EXPECT_GT(inside, 1000u);
    EXPECT_EQ(wrong, 0u);
    // The drawn square is replayed over the new raster: the editor shows the file and the square.
    const Bitmap& shown = now.editor.working;
    ASSERT_EQ(shown.width, static_cast<uint64_t>(fw));
    ASSERT_EQ(shown.height, static_cast<uint64_t>(fh));
    auto at = [&](double x, double y) {
        return static_cast<size_t>((Y1 - y) / py) * static_cast<size_t>(fw) + static_cast<size_t>((x - X0) / px);
    };
    EXPECT_TRUE(shown.bits[at(sx, sy)]);
    EXPECT_TRUE(shown.bits[at(0.5 * (rx0 + rx1), 0.5 * (ry0 + ry1))]);
    EXPECT_FALSE(shown.bits[at(sx, Y0 + 0.8 * (Y1 - Y0))]);

    // Leaving writes file and square into the layer and applies it, though the via layers
    // around it keep their own size. The rectangle covers both buttons: the user is told they
    // are joined, and the applied world holds the rectangle as "BTN1" and the square as a new
    // electrode, each with its copper on the layer.
    dialogs.expect({"Message", "Copy electrode names", wxID_YES, true});
    dialogs.expect({"Electrodes of the new layout", "The copper of \"BTN1\" and \"BTN2\" is joined into one electrode, \"BTN1\"",
                    wxID_OK});
    click_background(w);
    EXPECT_TRUE(dialogs.answers.empty());
    const Layer& left = w.get_modified_stackup().layers[k];
    ASSERT_EQ(left.pixels.size(), fresh.size());
    EXPECT_EQ(left.pixels[at(sx, sy)], 1);
    EXPECT_EQ(left.pixels[at(0.5 * (rx0 + rx1), 0.5 * (ry0 + ry1))], 1);
    EXPECT_EQ(left.pixels[at(sx, Y0 + 0.8 * (Y1 - Y0))], 0);
    const Cube_Overworld& applied = *w.get_overworld();
    ASSERT_EQ(applied.stackup.layers[k].width, fw);
    ASSERT_EQ(applied.stackup.layers[k].height, fh);
    const std::vector<int32_t>& map = applied.electrode_maps.at(k)->values;
    ASSERT_EQ(map.size(), fresh.size());
    auto name_at = [&](double x, double y) {
        const int32_t v = map[at(x, y)];
        return v >= 2 && static_cast<size_t>(v - 2) < applied.solvers.size() ? applied.solvers[static_cast<size_t>(v - 2)].name
                                                                             : std::string("(no electrode)");
    };
    EXPECT_EQ(name_at(0.5 * (rx0 + rx1), 0.5 * (ry0 + ry1)), "BTN1");
    const std::string square = name_at(sx, sy);
    EXPECT_TRUE(old_names.count(square) == 0 && square != "(no electrode)") << square;
    // The rectangle's copper on the layer: its area in pixels, give or take its outline's pixels.
    const std::map<std::string, size_t> copper = copper_on_layer(applied, k);
    const double area = (rx1 - rx0) * (ry1 - ry0) / (px * py), outline = 2 * ((rx1 - rx0) / px + (ry1 - ry0) / py);
    ASSERT_EQ(copper.count("BTN1"), 1u);
    EXPECT_NEAR(static_cast<double>(copper.at("BTN1")), area, outline);
}

// Choosing points on a button of the example from a turned 3D view: the mode shows the board
// from the top in 2D, only the button is pickable (the hatched ground under it is not), a click
// where the ground overlaps the button gives the button's end point, the start point shows
// before any end point exists, and "Done" gives back the turned 3D view.
TEST_F(Main_Window_Test, EndpointModeChoosesOnTheChosenElectrodeFromTheTopIn2D) {
    const std::string project = make_example_project("endpoint_view.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    ASSERT_NE(w.view, nullptr);
    korGL& v = *w.view;
    w.get_active_stackup().resistance_enabled = true;
    w.m_side_notebook->SetSelection(w.m_side_notebook->GetPageIndex(w.m_simulation_options_page));
    settle();
    Cube_Overworld& world = *w.get_overworld();
    int e = -1;
    for (size_t i = 0; i < world.solvers.size(); ++i)
        if (world.solvers[i].name == "BTN1") e = static_cast<int>(i);
    ASSERT_GE(e, 0);
    // A cell of the button over the ground pour, near the button's middle, and a cell of the
    // ground clear of the button near it (the middle of the board lies in the view).
    const World& a = world.stackup;
    int over = -1, beside = -1, width = 0, height = 0;
    for (size_t i = 0; i < world.electrode_maps.size() && over < 0; ++i) {
        if (world.electrode_maps[i] == nullptr) continue;
        const electrode_map& top = *world.electrode_maps[i];
        double cx = 0, cy = 0, n = 0;
        for (int k = 0; k < top.width * top.height; ++k)
            if (top.values[static_cast<size_t>(k)] == e + 2) cx += k % top.width, cy += k / top.width, ++n;
        if (n == 0) continue;
        cx /= n;
        cy /= n;
        for (size_t j = 0; j < world.electrode_maps.size(); ++j) {
            if (j == i || world.electrode_maps[j] == nullptr) continue;
            const electrode_map& other = *world.electrode_maps[j];
            if (other.width != top.width || other.height != top.height) continue;
            const auto button_near = [&](int k) {
                for (int dy = -3; dy <= 3; ++dy)
                    for (int dx = -3; dx <= 3; ++dx) {
                        const int c = k % top.width + dx, r = k / top.width + dy;
                        if (c >= 0 && r >= 0 && c < top.width && r < top.height && top.values[static_cast<size_t>(c + top.width * r)] == e + 2)
                            return true;
                    }
                return false;
            };
            double best_over = 1e30, best_beside = 1e30;
            for (int k = 0; k < top.width * top.height; ++k) {
                const int32_t t = top.values[static_cast<size_t>(k)], o = other.values[static_cast<size_t>(k)];
                const double d = std::hypot(k % top.width - cx, k / top.width - cy);
                if (t == e + 2 && o >= 2 && o != e + 2 && d < best_over) best_over = d, over = k;
                if (t < 2 && o >= 2 && o != e + 2 && d < best_beside && !button_near(k)) best_beside = d, beside = k;
            }
            if (over >= 0 && beside >= 0) {
                width = top.width;
                height = top.height;
                break;
            }
            over = beside = -1;
        }
    }
    ASSERT_GE(over, 0) << "the example's button lies over its ground pour";
    ASSERT_GE(beside, 0);
    // Display point of a cell's centre: x from the board's left edge, y down from its top edge.
    const auto display = [&](int k) {
        return std::array<double, 3>{(k % width + 0.5) * (a.x_max - a.x_min) / width, (k / width + 0.5) * (a.y_max - a.y_min) / height,
                                     a.get_top_layer_position(a.get_number_of_layers() - 1)};
    };

    korGL::is_3D = true;
    v.reset_view();
    v.object_rot_x = 2.6f;  // turned: the bottom of the board faces the camera
    v.object_rot_y = 0.4f;
    const korGL::Camera turned = v.get_camera();
    wxPGProperty* row = w.m_settings_prop_grid->GetPropertyByName(wxString::Format("queue_heading.%d", e));
    ASSERT_NE(row, nullptr);
    grid_menu_item(w, *w.m_settings_prop_grid, row, 2017);  // "Choose endpoints for resistance extraction"
    ASSERT_TRUE(v.resistance_endpoint_mode);
    EXPECT_FALSE(korGL::is_3D);
    EXPECT_EQ(v.object_rot_x, 0.0f);
    EXPECT_EQ(v.object_rot_y, 0.0f);
    EXPECT_EQ(v.only_electrode, e + 2);
    Floating_Random_Walk& s = world.solvers[static_cast<size_t>(e)];
    wxCommandEvent clear;
    w.on_clear_endpoint_1(clear);
    w.on_clear_endpoint_2(clear);
    v.endpoint_choice = 0;

    int last_hover = -1, hovers = 0;
    v.Bind(view_evt_hover, [&](wxCommandEvent& event) {
        last_hover = event.GetInt();
        ++hovers;
        event.Skip();
    });
    wxUIActionSimulator sim;
    const auto move_to = [&](int k) {
        const auto p = v.project_to_window(display(k));
        const int before = hovers;
        sim.MouseMove(v.ClientToScreen(wxPoint(static_cast<int>(p[0]), static_cast<int>(p[1]))));
        EXPECT_TRUE(pump_until([&] { return hovers > before && v.mouse_pos[0] == static_cast<int>(p[0]); }));
        settle();
    };
    point_in_view(v, wxPoint(v.GetClientSize().x / 2, v.GetClientSize().y / 2));  // into the view first
    move_to(beside);
    EXPECT_EQ(last_hover, 0) << "the ground is not pickable while choosing on the button";
    move_to(over);
    EXPECT_EQ(last_hover, e + 2);
    sim.MouseClick();
    ASSERT_TRUE(pump_until([&] { return !s.resistance_end_points_1.empty(); }));
    send(w, view_evt_left_released, 0);
    // The point lies in the clicked cell of the button.
    electrode_map m;
    m.width = width;
    m.height = height;
    const auto cell = cell_of(a, m, s.resistance_end_points_1.front());
    EXPECT_LE(std::abs(cell.first - over % width) + std::abs(cell.second - over / width), 1);
    EXPECT_TRUE(s.resistance_end_points_2.empty());
    // The start point shows (blue) in the view although no end point exists yet.
    settle();
    v.render();
    const wxImage after = screenshot(w, "build/test-artifacts/endpoint_mode_start_point.png");
    const wxPoint at = v.GetScreenPosition() - w.GetScreenPosition() +
                       wxPoint(static_cast<int>(v.project_to_window(display(over))[0]), static_cast<int>(v.project_to_window(display(over))[1]));
    int blue = 0;
    for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx) {
            const int x = at.x + dx, y = at.y + dy;
            if (x < 0 || y < 0 || x >= after.GetWidth() || y >= after.GetHeight()) continue;
            blue += after.GetBlue(x, y) > 200 && after.GetRed(x, y) < 60 && after.GetGreen(x, y) < 60;
        }
    EXPECT_GT(blue, 4) << "no start point marker at the click";

    // "Done", clicked with the mouse: the mode ends and the turned 3D view comes back.
    std::map<std::string, std::array<float, 4>> items;
    overlay_item_log = &items;
    v.Refresh(false);  // an unchanged view draws no frame by itself
    ASSERT_TRUE(pump_until([&] { return items.count("Done") > 0; }));
    click_overlay_box(v, items["Done"]);
    ASSERT_TRUE(pump_until([&] { return !w.edit_mode_active; }));
    overlay_item_log = nullptr;
    EXPECT_FALSE(v.resistance_endpoint_mode);
    EXPECT_TRUE(korGL::is_3D);
    const korGL::Camera back = v.get_camera();
    EXPECT_EQ(back.object_rot_x, turned.object_rot_x);
    EXPECT_EQ(back.object_rot_y, turned.object_rot_y);
    EXPECT_EQ(v.only_electrode, -1);
}

// IO endpoints chosen on a button show at once: each gets its labelled box over its point in the
// view, the output's box opens on a click on its header and offers "Cover pad" and "Make main
// IO", and "Make main IO" makes that endpoint the electrode's first (main) one.
TEST_F(Main_Window_Test, ChosenIoEndpointsShowTheirMarkersWithTheirControls) {
    const std::string project = make_example_project("io_markers.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    ASSERT_NE(w.view, nullptr);
    korGL& v = *w.view;
    w.m_side_notebook->SetSelection(w.m_side_notebook->GetPageIndex(w.m_simulation_options_page));
    settle();
    ASSERT_FALSE(v.show_modified_stackup);
    Cube_Overworld& world = *w.get_overworld();
    const int e = 0;
    // A strip across the middle of the board, which the view shows whatever its shape.
    const electrode_map* widest = widest_map(world);
    ASSERT_NE(widest, nullptr);
    const int mc = widest->width / 2, mr = widest->height / 2;
    const electrode_map& map = paint_electrode(world, e, mc - 12, mc + 12, mr - 2, mr + 2);
    Floating_Random_Walk& s = world.solvers[static_cast<size_t>(e)];
    // Only this electrode's markers: the example's traces carry IO ports of their own, whose
    // boxes would push these aside.
    for (Floating_Random_Walk& other : world.solvers) other.io_endpoints.clear();
    w.set_io_endpoint_mode(true, e);
    const World& a = world.stackup;
    const auto u_of = [&](int c) { return static_cast<float>((c + 0.5) * (a.x_max - a.x_min) / map.width); };
    const auto v_of = [&](int r) { return static_cast<float>((r + 0.5) * (a.y_max - a.y_min) / map.height); };
    v.endpoint_choice = 0;
    send_click(w, e + 2, u_of(mc - 10), v_of(mr));
    send(w, view_evt_left_released, 0);
    v.endpoint_choice = 1;
    send_click(w, e + 2, u_of(mc + 10), v_of(mr));
    send(w, view_evt_left_released, 0);
    ASSERT_EQ(s.io_endpoints.size(), 2u);
    EXPECT_EQ(s.io_endpoints[1].pixel_x, mc + 10);

    std::map<std::string, std::array<float, 4>> items;
    overlay_item_log = &items;
    // The pointer over the board, away from the overlay windows (which would take the mouse).
    point_in_view(v, wxPoint(v.GetClientSize().x / 2, v.GetClientSize().y - 20));
    const std::string input = "IO header " + s.name + " input", output = "IO header " + s.name + " output 1";
    ASSERT_TRUE(pump_until([&] { return items.count(input) > 0 && items.count(output) > 0; })) << "no marker boxes";
    screenshot(w, "build/test-artifacts/io_endpoint_markers.png");
    // Each box stands above its point.
    const auto point = v.project_to_window({u_of(mc + 10), v_of(mr), a.get_top_layer_position(static_cast<int>(s.io_endpoints[1].position.z))});
    const auto box = items.at(output);
    EXPECT_LT(box[3], point[1]);
    EXPECT_NEAR((box[0] + box[2]) / 2, point[0], 30);
    const auto press = [&](const std::string& item) { click_overlay_box(v, items.at(item)); };
    items.erase("Make main IO");
    press(output);
    ASSERT_TRUE(pump_until([&] { return items.count("Make main IO") > 0 && items.count("Cover pad") > 0; })) << "the box did not open";
    const int64_t output_pixel = s.io_endpoints[1].pixel_x;
    press("Make main IO");
    ASSERT_TRUE(pump_until([&] { return s.io_endpoints[0].pixel_x == output_pixel; }));
    EXPECT_EQ(s.io_endpoints[1].pixel_x, mc - 10);
    overlay_item_log = nullptr;
    w.set_io_endpoint_mode(false, -1);
}

namespace {
// The project tree's "Edit droplet positions" row, once the grid has put its button over it.
ButtonProperty* droplet_button_row(korGUIMainFrame& w) {
    wxPropertyGrid& grid = *w.m_stackup_prop_grid;
    wxPGProperty* droplet = grid.GetPropertyByName("droplet");
    if (droplet == nullptr) return nullptr;
    for (unsigned i = 0; i < droplet->GetChildCount(); ++i)
        if (auto* b = dynamic_cast<ButtonProperty*>(droplet->Item(i))) return b;
    return nullptr;
}
}  // namespace

// The droplet button of the example project as a user meets it: shown over its own row (also
// after scrolling and after the project is opened again), every click enters droplet mode, and
// selecting its row raises no toolkit assertion.
TEST_F(Main_Window_Test, EditDropletPositionsButtonWorksEveryTimeOnTheExample) {
    wxSetAssertHandler([](const wxString& file, int line, const wxString&, const wxString& cond, const wxString& msg) {
        ADD_FAILURE() << "toolkit assertion at " << file.utf8_string() << ":" << line << ": " << cond.utf8_string()
                      << " " << msg.utf8_string();
    });
    const std::string project = make_example_project("droplets.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    wxPropertyGrid& grid = *w.m_stackup_prop_grid;
    ASSERT_TRUE(w.m_water_droplets_check->IsShownOnScreen());
    set_check(*w.m_water_droplets_check, true);
    ButtonProperty* row = droplet_button_row(w);
    ASSERT_NE(row, nullptr);
    auto over_its_row = [&] {
        const wxRect place = grid.GetPropertyRect(row, row);  // in the grid's content coordinates
        const wxRect at = row->button->GetRect();
        return button_row_on_screen(*row->button) && at.y == grid.CalcScrolledPosition(place.GetTopLeft()).y &&
               at.height == place.height;
    };
    grid.EnsureVisible(row);
    ASSERT_TRUE(pump_until(over_its_row, std::chrono::seconds(3)));
    // The row selected (its button covers it from the label on): no editor, no assertion.
    grid.SelectProperty(row, true);
    settle();

    for (int i = 0; i < 8; ++i) {
        grid.EnsureVisible(row);
        ASSERT_TRUE(pump_until([&] { return row->button->IsShownOnScreen(); }, std::chrono::seconds(3))) << "click " << i;
        ASSERT_TRUE(row->button->IsEnabled());
        click(*row->button);
        EXPECT_TRUE(w.edit_mode_active) << "click " << i;
        EXPECT_TRUE(w.view->droplet_edit_mode) << "click " << i;
        ASSERT_TRUE(w.m_exit_droplet_edit_button->IsShownOnScreen());
        click(*w.m_exit_droplet_edit_button);
        EXPECT_FALSE(w.edit_mode_active);
        row = droplet_button_row(w);  // the tree may have been built again
        ASSERT_NE(row, nullptr);
    }

    // Scrolled, the button moves with its row and covers no other.
    grid.Scroll(0, 0);
    grid.EnsureVisible(row);
    settle();
    const int step = grid.GetRowHeight();
    grid.Scroll(0, std::max(0, grid.GetViewStart().y - 1));
    grid.Refresh();
    EXPECT_TRUE(pump_until(over_its_row, std::chrono::seconds(3))) << "row height " << step;

    // After the project is opened again its new row has a button that works.
    w.unsaved_changes = false;
    w.set_stackup_changed(false);
    w.open_project_file();
    set_check(*w.m_water_droplets_check, true);
    row = droplet_button_row(w);
    ASSERT_NE(row, nullptr);
    grid.EnsureVisible(row);
    ButtonProperty* again = row;
    ASSERT_TRUE(pump_until([&] { return again->button->IsShownOnScreen(); }, std::chrono::seconds(3)));
    click(*again->button);
    EXPECT_TRUE(w.edit_mode_active);
    screenshot(w, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/droplet_edit_mode.png");
    click(*w.m_exit_droplet_edit_button);
    wxSetDefaultAssertHandler();
}

namespace {

// A filled rectangle drawn on layer k of the edited stack-up, as the view's rectangle tool does
// (the stroke joins the editor and the working bitmap is written into the layer at once).
void draw_rectangle(korGUIMainFrame& w, int k, double x0, double y0, double x1, double y1) {
    Layer& layer = w.get_modified_stackup().layers[static_cast<size_t>(k)];
    layer.editor.add_stroke(Stroke({V3d(x0, y0, 0), V3d(x1, y1, 0)}, static_cast<int32_t>(Stroke_kind::filled_rectangle), 0, true));
    layer.editor.working.write_to_layer(layer);
}

// A real click (press and release through the X server) at a screen point.
void click_at(const wxPoint& screen) {
    move_pointer(screen);
    press_pointer();
    wxUIActionSimulator().MouseUp();
}

wxPoint centre_on_screen(wxWindow& window) {
    const wxRect r = window.GetScreenRect();
    return wxPoint(r.x + r.width / 2, r.y + r.height / 2);
}

}  // namespace

// The layer editor is left as the tools window says, by real input: a click in the middle of the
// locked side pane or on its "Apply Changes" button, and "Done", apply the strokes ("Apply Changes"
// runs once); Escape asks, and Yes applies, No drops the strokes and leaves the world as it was.
TEST_F(Main_Window_Test, LayerEditorIsLeftByPaneClickDoneAndEscapeUnderWindowManager) {
    if (const char* why = std::getenv("KORVEL_TEST_NO_WINDOW_MANAGER")) GTEST_SKIP() << why;
    const std::string project = make_example_project("leave_editor.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    ASSERT_NE(w.view, nullptr);
    korGL& view = *w.view;
    w.Raise();
    settle();
    const int k = 2;  // "Top copper": empty above its two buttons
    const double mm = 1 / 25.4;
    enum class Way { pane_middle, apply_button, done_button, escape_yes, escape_no };
    struct Case {
        const char* name;
        Way way;
        bool applied;
    };
    const Case cases[] = {{"click in the pane's middle", Way::pane_middle, true},
                          {"click on Apply Changes", Way::apply_button, true},
                          {"Done", Way::done_button, true},
                          {"Escape, Yes", Way::escape_yes, true},
                          {"Escape, No", Way::escape_no, false}};
    std::map<std::string, std::array<float, 4>> items;
    overlay_item_log = &items;
    bool first = true;
    double x = 6 * mm;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The project editor page shows its "Apply Changes" button.
        w.m_side_notebook->SetSelection(0);
        wxPGProperty* row = w.m_stackup_prop_grid->GetPropertyByName(wxString::Format("%d", k));
        ASSERT_NE(row, nullptr);
        grid_menu_item(w, *w.m_stackup_prop_grid, row, 2008);
        ASSERT_TRUE(view.layer_edit_mode);
        ASSERT_FALSE(w.m_side_notebook->IsEnabled());
        const size_t strokes_before = w.get_modified_stackup().layers[k].editor.strokes.size();
        const std::vector<uint8_t> pixels_before = w.get_modified_stackup().layers[k].pixels;
        const double cx = x + 2 * mm, cy = w.get_modified_stackup().y_max - 3 * mm;
        draw_rectangle(w, k, x, cy + 1 * mm, x + 4 * mm, cy - 1 * mm);
        x += 7 * mm;
        ASSERT_EQ(metal_near(w.get_active_stackup(), k, cx, cy, 0.5 * mm), 0u);
        const size_t seen_before = dialogs.seen.size();
        if (first && c.applied) dialogs.expect({"Message", "Copy electrode names", wxID_YES, true});
        first = first && !c.applied;
        items.clear();
        switch (c.way) {
            case Way::pane_middle:
                ASSERT_TRUE(w.m_side_notebook->IsShownOnScreen());
                click_at(centre_on_screen(*w.m_side_notebook));
                break;
            case Way::apply_button:
                ASSERT_TRUE(w.m_apply_changes_button->IsShownOnScreen());
                click_at(centre_on_screen(*w.m_apply_changes_button));
                break;
            case Way::done_button: {
                view.Refresh(false);
                ASSERT_TRUE(pump_until([&] { return items.count("Done") > 0; })) << "no \"Done\" in the tools window";
                const std::array<float, 4> r = items["Done"];
                screenshot(w, "build/test-artifacts/layer_tools_done.png");
                click_at(view.ClientToScreen(wxPoint(static_cast<int>((r[0] + r[2]) / 2), static_cast<int>((r[1] + r[3]) / 2))));
                break;
            }
            case Way::escape_yes:
            case Way::escape_no: {
                dialogs.expect({"Pending layer changes", "not applied", c.way == Way::escape_yes ? wxID_YES : wxID_NO});
                // Over the view, away from its windows; the view has the keyboard.
                view.SetFocus();
                point_in_view(view, wxPoint(view.GetClientSize().x / 2, view.GetClientSize().y - 20));
                ASSERT_TRUE(pump_until([&] { return wxWindow::FindFocus() == &view; })) << "the view has no keyboard";
                wxUIActionSimulator().Char(WXK_ESCAPE);
                break;
            }
        }
        ASSERT_TRUE(pump_until([&] { return !view.layer_edit_mode && w.m_side_notebook->IsEnabled(); })) << "still in the editor";
        settle();
        EXPECT_FALSE(w.edit_mode_active);
        size_t applies = 0;
        for (size_t i = seen_before; i < dialogs.seen.size(); ++i) applies += dialogs.seen[i].caption == "Rebuilding stackup";
        EXPECT_EQ(applies, c.applied ? 1u : 0u) << "times \"Apply Changes\" ran";
        const size_t metal = metal_near(w.get_active_stackup(), k, cx, cy, 0.5 * mm);
        const Layer& after = w.get_modified_stackup().layers[k];
        if (c.applied) {
            EXPECT_GT(metal, 0u) << "the strokes did not reach the world";
            EXPECT_EQ(after.editor.strokes.size(), strokes_before + 1);
        } else {
            EXPECT_EQ(metal, 0u);
            EXPECT_EQ(after.editor.strokes.size(), strokes_before);
            EXPECT_EQ(after.pixels, pixels_before);
            EXPECT_FALSE(w.stackup_changed);
        }
    }
    overlay_item_log = nullptr;
    screenshot(w, "build/test-artifacts/layer_editor_left.png");
}

// Opening or clearing a project while the layer editor is on leaves the editor first, asking
// about its strokes as Escape does: Cancel keeps the editor and the project; No drops the strokes
// and the other project opens into an unlocked window.
TEST_F(Main_Window_Test, ProjectCommandsLeaveTheLayerEditorFirst) {
    const std::string project = make_example_project("editor_then_open.korx");
    const std::string other = make_example_project("editor_other.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    ASSERT_NE(w.view, nullptr);
    const int k = 2;
    wxPGProperty* row = w.m_stackup_prop_grid->GetPropertyByName(wxString::Format("%d", k));
    ASSERT_NE(row, nullptr);
    grid_menu_item(w, *w.m_stackup_prop_grid, row, 2008);
    ASSERT_TRUE(w.view->layer_edit_mode);
    const double mm = 1 / 25.4, top = w.get_modified_stackup().y_max;
    draw_rectangle(w, k, 6 * mm, top - 2 * mm, 10 * mm, top - 4 * mm);

    dialogs.expect({"Pending layer changes", "closing the project", wxID_CANCEL});
    click_menu(w, {"File", "Clear Project"});
    EXPECT_TRUE(w.view->layer_edit_mode);
    EXPECT_FALSE(w.m_side_notebook->IsEnabled());
    EXPECT_EQ(w.get_modified_stackup().layers[k].editor.strokes.size(), 1u);
    EXPECT_EQ(w.get_modified_stackup().get_number_of_layers(), 4);

    dialogs.expect({"Pending layer changes", "opening another project", wxID_NO});
    dialogs.expect({"Choose a file to open", "", wxID_OK, std::nullopt, other});
    click_menu(w, {"File", "Open Project..."});
    settle();
    EXPECT_FALSE(w.view->layer_edit_mode);
    EXPECT_EQ(w.view->layer_editor, nullptr);
    EXPECT_FALSE(w.edit_mode_active);
    EXPECT_TRUE(w.m_side_notebook->IsEnabled());
    EXPECT_EQ(text_of(w.GetTitle()).rfind("editor_other", 0), 0u) << text_of(w.GetTitle());
    EXPECT_TRUE(w.get_modified_stackup().layers[k].editor.strokes.empty());
    screenshot(w, "build/test-artifacts/editor_left_for_open.png");
}

// End points picked by clicks quicker than a frame (press and release reach the view before it
// draws): each click is a point of its own, not the end of a drag from the click before. Two end
// points on one spot give no resistance: the window says why, and the cell does not show 0 ohms.
TEST_F(Main_Window_Test, QuickClicksPickSeparateEndPointsAndACoincidentPairIsReported) {
    const std::string project = make_example_project("quick_endpoints.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    ASSERT_NE(w.view, nullptr);
    korGL& v = *w.view;
    w.Raise();
    Cube_Overworld& world = *w.get_overworld();
    const int e = 0;
    const electrode_map* widest = widest_map(world);
    ASSERT_NE(widest, nullptr);
    const int mc = widest->width / 2, mr = widest->height / 2;
    const electrode_map& map = paint_electrode(world, e, mc - 30, mc + 30, mr - 3, mr + 3);
    Floating_Random_Walk& s = world.solvers[static_cast<size_t>(e)];
    s.resistance_end_points_1.clear();
    s.resistance_end_points_2.clear();
    w.set_resistance_endpoint_mode(true, e);
    const World& a = world.stackup;
    const double top = a.get_top_layer_position(a.get_number_of_layers() - 1);
    const auto screen_of = [&](int col) {
        const auto p = v.project_to_window({(col + 0.5) * (a.x_max - a.x_min) / map.width, (mr + 0.5) * (a.y_max - a.y_min) / map.height, top});
        return v.ClientToScreen(wxPoint(static_cast<int>(p[0]), static_cast<int>(p[1])));
    };
    wxUIActionSimulator sim;
    const auto quick_click = [&](const wxPoint& at) {
        move_pointer(at);
        // Press and release together, before the view draws again.
        sim.MouseDown();
        sim.MouseUp();
        settle();
    };
    struct Case {
        int choice;
        int column;
    };
    for (const Case c : {Case{0, mc - 20}, Case{1, mc + 20}}) {
        v.endpoint_choice = c.choice;
        v.endpoint_click_active = true;
        quick_click(screen_of(c.column));
        const std::vector<V3d>& list = c.choice == 0 ? s.resistance_end_points_1 : s.resistance_end_points_2;
        ASSERT_TRUE(pump_until([&] { return !list.empty(); })) << "no end point " << c.choice + 1;
        EXPECT_LE(list.size(), 2u) << "end point " << c.choice + 1 << " became a line";
        EXPECT_LE(std::abs(cell_of(a, map, list.front()).first - c.column), 2);
    }
    screenshot(w, "build/test-artifacts/quick_endpoint_clicks.png");

    // Both end points on one spot.
    s.resistance_end_points_2 = s.resistance_end_points_1;
    s.resistance.computed = false;
    w.set_resistance_endpoint_mode(false, -1);
    w.get_active_stackup().resistance_enabled = true;
    w.m_side_notebook->SetSelection(w.m_side_notebook->GetPageIndex(w.m_simulation_options_page));
    settle();
    for (size_t i = 0; i < w.get_electrode_count(); ++i) {
        const wxString key = wxString::Format("%zu", i);
        if (w.m_settings_prop_grid->GetPropertyByName(key) == nullptr) continue;
        change_property(*w.m_settings_prop_grid, key, !(i == static_cast<size_t>(e)));
        change_property(*w.m_settings_prop_grid, key, i == static_cast<size_t>(e));
    }
    w.set_max_simulation_iterations(2000);
    click(*w.m_run_simulation_button);
    ASSERT_TRUE(w.m_results_note->IsShown());
    const std::string note = note_text(w);
    EXPECT_NE(note.find("Resistance of " + s.name + " not extracted: Conductor too small"), std::string::npos) << note;
    wxPGProperty* row = w.m_results_prop_grid_manager->GetGrid()->GetPropertyByName(std::to_string(e));
    ASSERT_NE(row, nullptr);
    bool says_why = false;
    for (unsigned col = 1; col < w.m_results_prop_grid_manager->GetGrid()->GetColumnCount(); ++col) {
        const std::string text = text_of(row->GetCell(col).GetText());
        says_why |= text == "Conductor too small";
        EXPECT_EQ(text.find(" \xCE\xA9"), std::string::npos) << "column " << col << ": " << text;
    }
    EXPECT_TRUE(says_why);
    screenshot(w, "build/test-artifacts/conductor_too_small.png");
}

namespace {

// The electrode list as it reads: each row's label and tick, top to bottom.
std::vector<std::pair<std::string, bool>> electrode_list(korGUIMainFrame& w) {
    std::vector<std::pair<std::string, bool>> rows;
    wxPropertyGrid& grid = *w.m_settings_prop_grid;
    for (wxPropertyGridIterator it = grid.GetIterator(wxPG_ITERATE_PROPERTIES); !it.AtEnd(); ++it)
        if (dynamic_cast<wxBoolProperty*>(*it) != nullptr) rows.emplace_back(text_of((*it)->GetLabel()), (*it)->GetValue().GetBool());
    return rows;
}

}  // namespace

// One rectangle drawn with the mouse in free space on "Top copper", the editor left by a click in
// the side pane, Yes to copying the names: every electrode keeps its name and tick on its own
// copper (the ground grid under the buttons stays the ground), and the new copper is listed
// unticked under a name no electrode had.
TEST_F(Main_Window_Test, DrawnCopperLeavesEveryNameOnItsCopperUnderWindowManager) {
    if (const char* why = std::getenv("KORVEL_TEST_NO_WINDOW_MANAGER")) GTEST_SKIP() << why;
    const std::string project = make_example_project("names_follow_copper.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    ASSERT_NE(w.view, nullptr);
    korGL& view = *w.view;
    w.Raise();
    settle();
    w.m_side_notebook->SetSelection(w.m_side_notebook->GetPageIndex(w.m_simulation_options_page));
    settle();
    ASSERT_FALSE(w.m_hide_default_names_check->GetValue());
    const auto list_before = electrode_list(w);
    // Each electrode's name and tick, and a pixel of its copper in the world's maps.
    struct Electrode {
        std::string name;
        bool queued;
        V3i pixel;
    };
    std::vector<Electrode> before;
    for (const Floating_Random_Walk& s : w.get_overworld()->solvers) {
        if (s.is_model_electrode) continue;
        ASSERT_EQ(get_val_from_pos(s.gauss.seed, w.get_overworld()->electrode_maps), s.electrode_index) << s.name;
        before.push_back({s.name, s.enabled, s.gauss.seed});
    }
    ASSERT_GE(before.size(), 3u);
    ASSERT_EQ(list_before.size(), before.size());

    const int k = 2;  // "Top copper": empty above its two buttons
    ASSERT_EQ(w.get_modified_stackup().layers[k].name, "Top copper");
    w.m_side_notebook->SetSelection(0);
    std::map<std::string, std::array<float, 4>> items;
    overlay_item_log = &items;
    wxPGProperty* row = w.m_stackup_prop_grid->GetPropertyByName(wxString::Format("%d", k));
    ASSERT_NE(row, nullptr);
    grid_menu_item(w, *w.m_stackup_prop_grid, row, 2008);
    ASSERT_TRUE(pump_until([&] { return items.count("draw_layer_tool_filled_rectangle") > 0; }))
        << "the \"Edit Layer Tools\" window was not drawn";
    wxUIActionSimulator sim;
    const auto at = [&](double x, double y) { return view.ClientToScreen(wxPoint(static_cast<int>(x), static_cast<int>(y))); };
    const std::array<float, 4> tool = items["draw_layer_tool_filled_rectangle"];
    click_at(at((tool[0] + tool[2]) / 2, (tool[1] + tool[3]) / 2));
    ASSERT_TRUE(pump_until([&] { return view.edit_tool == 3; }));
    // A short drag across the empty top of the board.
    const World& a = w.get_active_stackup();
    const double top = a.get_top_layer_position(k), mm = 1 / 25.4;
    const std::array<double, 2> p0 = view.project_to_window({14 * mm, 2 * mm, top});
    const std::array<double, 2> p1 = view.project_to_window({20 * mm, 4 * mm, top});
    Editor& editor = w.get_modified_stackup().layers[k].editor;
    point_in_view(view, wxPoint(static_cast<int>(p0[0]), static_cast<int>(p0[1])));
    press_pointer();
    point_in_view(view, wxPoint(static_cast<int>(p1[0]), static_cast<int>(p1[1])));
    sim.MouseUp();
    ASSERT_TRUE(pump_until([&] { return !editor.strokes.empty(); })) << "no stroke from the mouse";
    overlay_item_log = nullptr;

    dialogs.expect({"Message", "Copy electrode names", wxID_YES});
    ASSERT_TRUE(w.m_side_notebook->IsShownOnScreen());
    click_at(centre_on_screen(*w.m_side_notebook));
    ASSERT_TRUE(pump_until([&] { return !view.layer_edit_mode && w.m_side_notebook->IsEnabled(); })) << "still in the editor";
    settle();
    ASSERT_TRUE(dialogs.answers.empty()) << "the names were not asked about";

    // The copper under each old electrode's pixel carries its name and tick.
    const Cube_Overworld& now = *w.get_overworld();
    std::set<std::string> old_names;
    for (const Electrode& e : before) {
        old_names.insert(e.name);
        const int32_t index = get_val_from_pos(e.pixel, now.electrode_maps);
        const Floating_Random_Walk* there = nullptr;
        for (const Floating_Random_Walk& s : now.solvers)
            if (index >= 0 && s.electrode_index == index) there = &s;
        ASSERT_NE(there, nullptr) << e.name << ": no copper where it was";
        EXPECT_EQ(there->name, e.name);
        EXPECT_EQ(there->enabled, e.queued) << e.name;
    }
    // The list: the old rows as they were, and one more, unticked, under a new name.
    w.m_side_notebook->SetSelection(w.m_side_notebook->GetPageIndex(w.m_simulation_options_page));
    settle();
    const auto list_after = electrode_list(w);
    ASSERT_EQ(list_after.size(), list_before.size() + 1);
    size_t added = 0;
    for (const auto& [name, ticked] : list_after) {
        if (old_names.count(name) != 0) {
            EXPECT_NE(std::find(list_before.begin(), list_before.end(), std::make_pair(name, ticked)), list_before.end())
                << name << (ticked ? " ticked" : " unticked");
            continue;
        }
        ++added;
        EXPECT_FALSE(ticked) << name;
    }
    EXPECT_EQ(added, 1u);
    screenshot(w, "build/test-artifacts/names_follow_copper.png");
}

// "Edit Layer Tools" started while the crosstalk analyser window covers the view: its tools and
// "Done" come to the front over the board, and the window is back once the mode is done.
TEST_F(Main_Window_Test, LayerToolsStartedUnderTheCrosstalkWindowComeToTheFront) {
    const std::string project = make_example_project("layer_tools_crosstalk.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    ASSERT_NE(w.view, nullptr);
    korGL& view = *w.view;
    w.m_side_notebook->SetSelection(w.m_side_notebook->GetPageIndex(w.m_simulation_results_page));
    settle();
    wxButton& button = *w.m_crosstalk_analysis_button;
    ASSERT_TRUE(button.IsShownOnScreen() && button.IsEnabled());
    wxUIActionSimulator sim;
    move_pointer(button.GetScreenPosition() + wxPoint(button.GetSize().x / 2, button.GetSize().y / 2));
    sim.MouseClick();
    ASSERT_TRUE(pump_until([&] { return view.crosstalk_shown; }, std::chrono::seconds(30)));
    auto crosstalk_drawn = [] {
        const ImGuiWindow* c = ImGui::FindWindowByName("Crosstalk Analyzer");
        return c != nullptr && c->Active;
    };
    ASSERT_TRUE(pump_until([&] {
        view.render();
        return crosstalk_drawn();
    }));

    std::map<std::string, std::array<float, 4>> items;
    overlay_item_log = &items;
    w.m_side_notebook->SetSelection(w.m_side_notebook->GetPageIndex(w.m_project_editor_page));
    settle();
    const int k = 2;
    wxPGProperty* row = w.m_stackup_prop_grid->GetPropertyByName(wxString::Format("%d", k));
    ASSERT_NE(row, nullptr);
    grid_menu_item(w, *w.m_stackup_prop_grid, row, 2008);
    ASSERT_TRUE(pump_until([&] {
        view.render();
        return items.count("draw_layer_tool_filled_rectangle") > 0 && items.count("Done") > 0;
    })) << "the \"Edit Layer Tools\" window was not drawn";
    EXPECT_FALSE(crosstalk_drawn());
    screenshot(w, "build/test-artifacts/layer_tools_over_crosstalk.png");
    click_overlay_box(view, items.at("Done"));
    ASSERT_TRUE(pump_until([&] { return !view.layer_edit_mode; })) << "Done left the layer tools on";
    overlay_item_log = nullptr;
    EXPECT_TRUE(pump_until([&] {
        view.render();
        return crosstalk_drawn();
    }));
}

// A sensor from the Sensor Designer, placed with a click on the board and stamped with "Apply
// Pattern", goes with one Ctrl+Z: the layer's drawing is as before, no placement waits in its
// box, and leaving the mode stamps nothing again.
TEST_F(Main_Window_Test, CtrlZTakesAStampedSensorAwayUnderWindowManager) {
    if (const char* why = std::getenv("KORVEL_TEST_NO_WINDOW_MANAGER")) GTEST_SKIP() << why;
    const std::string project = make_example_project("stamp_undo.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    w.Raise();
    ASSERT_NE(w.view, nullptr);
    korGL& view = *w.view;
    std::map<std::string, std::array<float, 4>> items;
    overlay_item_log = &items;
    struct Unlog {
        ~Unlog() { overlay_item_log = nullptr; }
    } unlog;

    Dialog_Answer a{"Sensor Designer"};
    a.run = true;
    a.act = [](wxDialog& d) {
        auto& s = dynamic_cast<SensorDesigner&>(d);
        EXPECT_TRUE(pump_until([&] { return d.IsShownOnScreen(); }, std::chrono::seconds(5)));
        ASSERT_GT(s.m_layer_choice->GetCount(), 0u);
        choose(*s.m_layer_choice, 0);
        ASSERT_TRUE(s.m_ok->IsShownOnScreen() && s.m_ok->IsEnabled());
        real_click(*s.m_ok, std::chrono::milliseconds(0));
        if (!pump_until([&] { return !d.IsModal(); }, std::chrono::seconds(5))) d.EndModal(wxID_OK);
    };
    dialogs.expect(a);
    click_menu(w, {"File", "Open Sensor Designer"});
    ASSERT_TRUE(dialogs.answers.empty());
    ASSERT_TRUE(w.edit_mode_active);
    ASSERT_EQ(view.edit_tool, 9);
    ASSERT_NE(view.layer_editor, nullptr);
    Editor& editor = *view.layer_editor;
    const std::vector<bool> drawn_before = editor.working.bits;
    const int64_t applied_before = editor.applied_count;

    // A click on the board: the sensor waits in its box there.
    const World& applied = w.get_active_stackup();
    const double mm = 1 / 25.4;
    int k = -1;
    for (int i = 0; i < w.get_modified_stackup().get_number_of_layers(); ++i)
        if (&w.get_modified_stackup().layers[static_cast<size_t>(i)].editor == &editor) k = i;
    ASSERT_GE(k, 0);
    const double top = applied.get_top_layer_position(k);
    const std::array<double, 2> spot = view.project_to_window({20 * mm, 12 * mm, top});
    wxUIActionSimulator sim;
    ASSERT_TRUE(view.IsShownOnScreen() && view.IsEnabled());
    point_in_view(view, wxPoint(static_cast<int>(spot[0]), static_cast<int>(spot[1])));
    sim.MouseClick();
    ASSERT_TRUE(pump_until([&] { return editor.applied_count == applied_before + 1; }, std::chrono::seconds(5)))
        << "the click placed no sensor";
    ASSERT_EQ(editor.strokes.back().kind, static_cast<int32_t>(Stroke_kind::pattern_placement));

    // "Apply Pattern", as the tools window draws it now (the pointer goes over to the window,
    // by its "Undo" button, as a user's would).
    ASSERT_GT(items.count("Undo"), 0u) << "the tools window was not drawn";
    items.erase("Apply Pattern");
    const std::array<float, 4> undo = items["Undo"];
    for (int step = 1; step <= 10 && items.count("Apply Pattern") == 0; ++step) {
        const float f = static_cast<float>(step) / 10;
        sim.MouseMove(view.ClientToScreen(wxPoint(static_cast<int>(spot[0] + f * ((undo[0] + undo[2]) / 2 - spot[0])),
                                                  static_cast<int>(spot[1] + f * (undo[3] + 4 - spot[1])))));
        settle();
    }
    ASSERT_TRUE(pump_until([&] { return items.count("Apply Pattern") > 0; }, std::chrono::seconds(5)))
        << "no \"Apply Pattern\" button";
    const std::array<float, 4> button = items["Apply Pattern"];
    point_in_view(view, wxPoint(static_cast<int>((button[0] + button[2]) / 2), static_cast<int>((button[1] + button[3]) / 2)));
    sim.MouseClick();
    ASSERT_TRUE(pump_until([&] { return editor.applied_count == applied_before + 2; }, std::chrono::seconds(5)))
        << "\"Apply Pattern\" stamped nothing";
    EXPECT_NE(editor.working.bits, drawn_before) << "the stamp drew nothing";
    settle();

    // Ctrl+Z, the pointer left on the view.
    sim.KeyDown(WXK_CONTROL);
    settle();
    sim.Char('z', wxMOD_CONTROL);
    settle();
    sim.KeyUp(WXK_CONTROL);
    ASSERT_TRUE(pump_until([&] { return editor.applied_count == applied_before; }, std::chrono::seconds(5)))
        << "Ctrl+Z left " << editor.applied_count - applied_before << " of the sensor's strokes";
    EXPECT_EQ(editor.working.bits, drawn_before);
    screenshot(w, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/stamped_sensor_undone.png");
    // Leaving the mode stamps nothing: the applied layer is drawn as before.
    const std::vector<uint8_t> layer_before = w.get_modified_stackup().layers[static_cast<size_t>(k)].pixels;
    click_background(w);
    EXPECT_FALSE(w.edit_mode_active);
    EXPECT_EQ(editor.applied_count, applied_before);
    EXPECT_EQ(w.get_modified_stackup().layers[static_cast<size_t>(k)].pixels, layer_before);
}
