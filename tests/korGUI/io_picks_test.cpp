// The main window answering two requests of the view: a drag of an IO endpoint marker (press on
// its circle, release elsewhere) edits that electrode's IO endpoints for as long as the button is
// held, and the crosstalk window's "Browse..." gets an IBIS file through the main window's dialog.
#include <wx/filedlg.h>
#include <wx/uiaction.h>

#include <clocale>
#include <cmath>
#include <map>
#include <filesystem>
#include <fstream>

#include "board_projects.h"
#include "commands_fixtures.h"
#include "cube_overworld.h"
#include "debug_output.h"
#include "electrode_map.h"
#include "floating_random_walk.h"
#include "gui_harness.h"
#include "korGL/crosstalk_gui.h"
#include "korGL/io_markers.h"
#include "korGL/korGL.h"
#include "korGL/view_overlays.h"
#include "korGUI/ibis_file_request.h"
#include "resistance.h"
#include "world.h"

using namespace gui_test;
namespace fs = std::filesystem;

namespace {

// The widest map holding electrode e and the mean cell of its pixels there.
const electrode_map* electrode_cells(const Cube_Overworld& world, size_t e, double& column, double& row, size_t& layer) {
    const electrode_map* found = nullptr;
    for (size_t i = 0; i < world.electrode_maps.size(); ++i) {
        const electrode_map* map = world.electrode_maps[i].get();
        if (map == nullptr || (found != nullptr && map->width <= found->width)) continue;
        double sx = 0, sy = 0, n = 0;
        for (int32_t y = 0; y < map->height; ++y)
            for (int32_t x = 0; x < map->width; ++x)
                if (map->values[static_cast<size_t>(x + map->width * y)] == static_cast<int32_t>(e) + 2) sx += x, sy += y, ++n;
        if (n == 0) continue;
        found = map;
        column = sx / n;
        row = sy / n;
        layer = i;
    }
    return found;
}

struct Marker_Samples_Cleanup {
    ~Marker_Samples_Cleanup() {
        io_sample_clip_positions.clear();
        io_sample_labels.clear();
        io_sample_flags.clear();
        io_sample_electrodes.clear();
        io_sample_sub_indices.clear();
        expanded_io_sample = -1;
        io_marker_dragging = false;
    }
};

}  // namespace

TEST_F(Main_Window_Test, IoMarkerDragEditsTheElectrodesIoEndpointWhileHeld) {
    const std::string project = make_example_project("io_marker.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    ASSERT_NE(w.view, nullptr);
    korGL& view = *w.view;
    // The camera is fitted to the board with the first frame; the pad is projected through it.
    ASSERT_TRUE(pump_until([&] { return view.lookFrom[2] > 0; })) << "the view never drew the project";
    Cube_Overworld& world = *w.get_overworld();
    // The first button: a round pad on the top copper.
    size_t e = 0;
    double column = 0, row = 0;
    size_t layer = 0;
    const electrode_map* map = nullptr;
    for (; e < world.solvers.size(); ++e) {
        map = electrode_cells(world, e, column, row, layer);
        if (map != nullptr && layer > 0) break;
    }
    ASSERT_LT(e, world.solvers.size()) << "no electrode on an upper layer";
    Floating_Random_Walk& s = world.solvers[e];
    const World& a = world.stackup;
    double z = 0;
    for (size_t i = 0; i < layer; ++i) z += a.layers[i].thickness;
    const double W = a.x_max - a.x_min, H = a.y_max - a.y_min;

    // Three IO endpoints of that electrode (x from the board's left edge, y in board coordinates);
    // the marker of output 2, a tenth of the board in from its left edge, is expanded.
    Marker_Samples_Cleanup cleanup;
    s.io_endpoints.assign(3, IO_Endpoint{V3d(0.1 * W, a.y_max - 0.5 * H, static_cast<double>(layer)), 0, 0});
    s.io_pad_radii.assign(3, 5.0f);
    const size_t before = s.io_endpoints.size();
    size_t sample = 2;
    for (size_t k = 0; k < e; ++k) sample += world.solvers[k].io_endpoints.size();
    expanded_io_sample = static_cast<int>(sample);
    // The markers belong to the applied world, shown while another page than the project editor is.
    view.show_modified_stackup = false;
    const std::array<double, 2> anchor = view.project_to_window({0.1 * W, 0.5 * H, z + a.layers[layer].thickness / 2});
    const std::array<double, 2> pad = view.project_to_window(
        {(column + 0.5) * W / map->width, (row + 0.5) * H / map->height, z + a.layers[layer].thickness / 2});

    wxUIActionSimulator sim;
    const auto at = [&](double x, double y) { return view.ClientToScreen(wxPoint(static_cast<int>(x), static_cast<int>(y))); };
    move_pointer(at(anchor[0], anchor[1]));
    bool entered = false;
    std::string trace;
    {
        // The marker's developer trace names the electrode the press hit.
        Verbose_Output_Scope verbose;
        testing::internal::CaptureStdout();
        sim.MouseDown();
        // The press on the marker's circle: IO endpoint editing of that electrode, output 2.
        entered = pump_until([&] { return w.edit_mode_active; });
        trace = testing::internal::GetCapturedStdout();
    }
    ASSERT_TRUE(entered) << "the press on the marker did not reach the main window";
    EXPECT_EQ(w.chosen_electrode, static_cast<int>(e));
    EXPECT_EQ(w.edit_mode_kind, korGUIMainFrame::io_endpoints);
    EXPECT_FALSE(w.m_side_notebook->IsEnabled());
    EXPECT_EQ(view.endpoint_choice, 2);
    EXPECT_NE(trace.find("raw_idx " + std::to_string(e)), std::string::npos) << trace;

    // Dragged onto the pad and released there: output 2 sits on a cell of the pad.
    for (int step = 1; step <= 4; ++step) {
        move_pointer(at(anchor[0] + (pad[0] - anchor[0]) * step / 4, anchor[1] + (pad[1] - anchor[1]) * step / 4));
    }
    sim.MouseUp();
    ASSERT_TRUE(pump_until([&] { return !w.edit_mode_active; })) << "the release did not end the editing";
    EXPECT_TRUE(w.m_side_notebook->IsEnabled());
    EXPECT_EQ(view.only_electrode, -1) << "the view still draws one electrode only";
    EXPECT_EQ(w.chosen_electrode, static_cast<int>(e));  // kept, as is the kind
    EXPECT_EQ(w.edit_mode_kind, korGUIMainFrame::io_endpoints);
    ASSERT_GE(s.io_endpoints.size(), std::max<size_t>(before, 3));
    const IO_Endpoint& placed = s.io_endpoints[2];
    ASSERT_TRUE(placed.pixel_x >= 0 && placed.pixel_x < map->width && placed.pixel_y >= 0 && placed.pixel_y < map->height);
    EXPECT_EQ(map->values[static_cast<size_t>(placed.pixel_y) * static_cast<size_t>(map->width) + static_cast<size_t>(placed.pixel_x)],
              static_cast<int32_t>(e) + 2);
    // Within a few cells of the point released on (the projection of the pad's centre).
    EXPECT_NEAR(placed.pixel_x, column, 4);
    EXPECT_NEAR(placed.pixel_y, row, 4);
    EXPECT_EQ(s.io_pad_radii.size(), s.io_endpoints.size());

    // The leave handler is unbound again: a click on the main window leaves nothing.
    view.endpoint_choice = 5;  // leaving the endpoint modes would set it back to 0
    wxMouseEvent down(wxEVT_LEFT_DOWN);
    down.SetEventObject(&w);
    w.ProcessWindowEvent(down);
    EXPECT_EQ(view.endpoint_choice, 5);
}

TEST_F(Main_Window_Test, BrowseForAnIbisFileHandsOverItsUtf8Path) {
    korGUIMainFrame& w = start("");
    ASSERT_NE(w.view, nullptr);
    const fs::path folder = fs::path(std::getenv("XDG_DATA_HOME")) / "Bauteile für Größe";
    fs::create_directories(folder);
    const std::string path = (folder / "treiber_µ.ibs").string();
    std::ofstream(path) << "[IBIS Ver] 5.0\n[End]\n";
    set_pending_ibis_file("");
    const auto request = [&] { wxQueueEvent(w.view->GetParent()->GetEventHandler(), new wxCommandEvent(EVT_OPEN_IBIS_FILE, 0)); };

    // Cancelled: nothing is handed over.
    dialogs.expect({"Open IBIS file", "", wxID_CANCEL});
    request();
    ASSERT_TRUE(pump_until([&] { return dialogs.answers.empty(); }));
    settle();
    EXPECT_EQ(pending_ibis_file(), "");

    Dialog_Answer open{"Open IBIS file", "", wxID_OK, std::nullopt, path};
    open.act = [](wxDialog& d) {
        auto& f = dynamic_cast<wxFileDialog&>(d);
        EXPECT_EQ(f.GetWildcard(), "All files (*.*)|*.*");
        EXPECT_TRUE(f.HasFlag(wxFD_OPEN) && f.HasFlag(wxFD_FILE_MUST_EXIST));
    };
    dialogs.expect(open);
    // A user whose locale cannot spell the path still gets it.
    const std::string locale = std::setlocale(LC_CTYPE, nullptr);
    std::setlocale(LC_CTYPE, "C");
    request();
    const bool handed = pump_until([&] { return !pending_ibis_file().empty() || dialogs.answers.empty(); });
    settle();
    std::setlocale(LC_CTYPE, locale.c_str());
    ASSERT_TRUE(handed);
    EXPECT_EQ(pending_ibis_file(), path);
    set_pending_ibis_file("");
}

namespace {

// The pixels of electrode e on the widest map that holds it whose 3 x 3 block is all its copper
// (a click a pixel off still lands on it), as (column, row); `layer` gets the map's layer.
std::vector<std::pair<int32_t, int32_t>> inner_cells(const Cube_Overworld& world, size_t e, size_t& layer) {
    double column = 0, row = 0;
    const electrode_map* map = electrode_cells(world, e, column, row, layer);
    std::vector<std::pair<int32_t, int32_t>> out;
    if (map == nullptr) return out;
    const auto holds = [&](int32_t x, int32_t y) {
        return x >= 0 && y >= 0 && x < map->width && y < map->height &&
               map->values[static_cast<size_t>(x) + static_cast<size_t>(map->width) * static_cast<size_t>(y)] ==
                   static_cast<int32_t>(e) + 2;
    };
    for (int32_t y = 0; y < map->height; ++y)
        for (int32_t x = 0; x < map->width; ++x) {
            bool inner = true;
            for (int dy = -1; dy <= 1 && inner; ++dy)
                for (int dx = -1; dx <= 1 && inner; ++dx) inner = holds(x + dx, y + dy);
            if (inner) out.push_back({x, y});
        }
    return out;
}

// A press and release of the system pointer at a view pixel, the view drawing a frame after each
// step (the view takes its clicks in its frames).
void click_view_at(korGL& view, const std::array<double, 2>& at) {
    wxUIActionSimulator sim;
    const auto frame = [&] {
        view.render();
        handle_pending_events();
    };
    sim.MouseMove(view.ClientToScreen(wxPoint(static_cast<int>(at[0]), static_cast<int>(at[1]))));
    frame();
    sim.MouseDown();
    frame();
    sim.MouseUp();
    frame();
    frame();
}

}  // namespace

// "Choose IO endpoints for electrode" from the electrode's menu gives a trace both its ports, on
// the example and on an imported board: the mode's window names the electrode, its list row is
// the selected one and the view draws it as the selected electrode; the first click on the
// copper places the input, the next one adds the output, and each choice of the window moves its
// own port. The view's right-click menu names the electrode it belongs to.
TEST_F(Main_Window_Test, BothIoPortsOfATracePlacedFromItsModeOnTheExampleAndAnImportedBoard) {
    std::string why;
    const std::string freeduino = freeduino_project(why, 150);
    struct Board {
        const char* name;
        std::string project;
    };
    std::vector<Board> boards = {{"example", make_example_project("ports.korx")}};
    if (!freeduino.empty()) boards.push_back({"freeduino", freeduino});
    else std::cout << "imported board skipped: " << why << std::endl;
    ASSERT_FALSE(boards.front().project.empty());
    for (const Board& board : boards) {
        SCOPED_TRACE(board.name);
        korGUIMainFrame& w = start(board.project);
        korGL& view = *w.view;
        ASSERT_TRUE(pump_until([&] { return view.lookFrom[2] > 0; })) << "the view never drew the project";
        Cube_Overworld& world = *w.get_overworld();
        // The electrode with the most copper to click on (on the example a button with its trace).
        size_t e = 0, layer = 0;
        std::vector<std::pair<int32_t, int32_t>> cells;
        for (size_t i = 0; i < world.solvers.size(); ++i) {
            size_t l = 0;
            auto c = inner_cells(world, i, l);
            if (c.size() > cells.size() && world.solvers[i].name != "GND") e = i, layer = l, cells = std::move(c);
        }
        ASSERT_GT(cells.size(), 2u);
        Floating_Random_Walk& s = world.solvers[e];
        s.io_endpoints.clear();
        s.io_pad_radii.clear();
        // The input at one end of the copper, the output at the cell farthest from it.
        const auto input_cell = cells.front();
        auto output_cell = input_cell;
        for (const auto& c : cells)
            if (std::hypot(c.first - input_cell.first, c.second - input_cell.second) >
                std::hypot(output_cell.first - input_cell.first, output_cell.second - input_cell.second))
                output_cell = c;
        const auto middle_cell = cells[cells.size() / 2];

        w.m_side_notebook->SetSelection(w.m_side_notebook->GetPageIndex(w.m_simulation_options_page));
        settle();
        std::map<std::string, std::array<float, 4>> items;
        overlay_item_log = &items;
        struct Log_Off {
            ~Log_Off() { overlay_item_log = nullptr; }
        } log_off;
        ASSERT_TRUE(choose_in_row_menu(*w.m_settings_prop_grid, electrode_row(w, e), 2030));
        ASSERT_TRUE(w.edit_mode_active);
        ASSERT_TRUE(pump_until([&] {
            view.render();
            return items.count("Done") > 0;
        })) << "the mode's window never showed";
        EXPECT_EQ(items.count("Electrode: " + s.name), 1u) << "the mode's window does not name " << s.name;
        EXPECT_EQ(w.m_settings_prop_grid->GetSelection(), electrode_row(w, e)) << "the list row is another electrode's";
        ASSERT_LT(static_cast<size_t>(e + 2), view.electrode_colors.size());
        EXPECT_EQ(view.electrode_colors[e + 2], korGL::selected_self_electrode_color) << "the electrode is not drawn as selected";

        const World& a = world.stackup;
        const electrode_map& map = *world.electrode_maps[layer];
        double z = 0;
        for (size_t i = 0; i < layer; ++i) z += a.layers[i].thickness;
        z += a.layers[layer].thickness / 2;
        const auto point_of = [&](std::pair<int32_t, int32_t> c) {
            return view.project_to_window({(c.first + 0.5) * (a.x_max - a.x_min) / map.width,
                                           (c.second + 0.5) * (a.y_max - a.y_min) / map.height, z});
        };
        const auto near = [&](const IO_Endpoint& p, std::pair<int32_t, int32_t> c) {
            const double sx = static_cast<double>(map.width) / board_raster_size(a.x_min, a.x_max, a.y_min, a.y_max, a.dpi).first;
            return std::abs(p.pixel_x * sx - c.first) <= 2 && std::abs(p.pixel_y * sx - c.second) <= 2;
        };
        click_view_at(view, point_of(input_cell));
        ASSERT_EQ(s.io_endpoints.size(), 1u) << "the first click placed no input";
        EXPECT_TRUE(near(s.io_endpoints[0], input_cell));
        view.render();
        ASSERT_EQ(items.count("New output endpoint"), 1u) << "no choice adds an output";
        click_view_at(view, point_of(output_cell));
        ASSERT_EQ(s.io_endpoints.size(), 2u) << "the second click moved the input instead of adding an output";
        EXPECT_TRUE(near(s.io_endpoints[0], input_cell));
        EXPECT_TRUE(near(s.io_endpoints[1], output_cell));
        EXPECT_EQ(s.io_pad_radii.size(), 2u);
        view.render();
        EXPECT_EQ(items.count("Output endpoint 1"), 1u);
        screenshot(view, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/io_ports_" + board.name + ".png");

        // "Input endpoint" chosen in the window moves the input, and only it.
        const std::array<float, 4> input = items.at("Input endpoint");
        click_view_at(view, {(input[0] + input[2]) / 2, (input[1] + input[3]) / 2});
        ASSERT_EQ(view.endpoint_choice, 0);
        click_view_at(view, point_of(middle_cell));
        ASSERT_EQ(s.io_endpoints.size(), 2u);
        EXPECT_TRUE(near(s.io_endpoints[0], middle_cell));
        EXPECT_TRUE(near(s.io_endpoints[1], output_cell));
        const std::array<float, 4> done = items.at("Done");
        click_view_at(view, {(done[0] + done[2]) / 2, (done[1] + done[3]) / 2});
        ASSERT_TRUE(pump_until([&] { return !w.edit_mode_active; })) << "Done left the mode on";

        // The view's menu on that copper names the electrode first.
        std::string first;
        korGUIMainFrame::popup_menu_answerer = [&](wxMenu& m) {
            if (m.GetMenuItemCount() > 0) first = text_of(m.FindItemByPosition(0)->GetItemLabelText());
            return wxID_NONE;
        };
        wxUIActionSimulator sim;
        const auto on_copper = point_of(output_cell);
        move_pointer(view.ClientToScreen(wxPoint(static_cast<int>(on_copper[0]), static_cast<int>(on_copper[1]))));
        view.render();
        sim.MouseClick(wxMOUSE_BTN_RIGHT);
        EXPECT_TRUE(pump_until([&] {
            view.render();
            return !first.empty();
        })) << "no menu on the electrode's copper";
        korGUIMainFrame::popup_menu_answerer = nullptr;
        EXPECT_EQ(first, s.name);
        close_window();
    }
}
