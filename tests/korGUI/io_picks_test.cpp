// The main window answering two requests of the view: a drag of an IO endpoint marker (press on
// its circle, release elsewhere) edits that electrode's IO endpoints for as long as the button is
// held, and the crosstalk window's "Browse..." gets an IBIS file through the main window's dialog.
#include <wx/filedlg.h>
#include <wx/uiaction.h>

#include <clocale>
#include <filesystem>
#include <fstream>

#include "commands_fixtures.h"
#include "cube_overworld.h"
#include "debug_output.h"
#include "electrode_map.h"
#include "floating_random_walk.h"
#include "gui_harness.h"
#include "korGL/crosstalk_gui.h"
#include "korGL/io_markers.h"
#include "korGL/korGL.h"
#include "korGUI/ibis_file_request.h"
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
    sim.MouseMove(at(anchor[0], anchor[1]));
    pump_for(std::chrono::milliseconds(300));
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
        sim.MouseMove(at(anchor[0] + (pad[0] - anchor[0]) * step / 4, anchor[1] + (pad[1] - anchor[1]) * step / 4));
        pump_for(std::chrono::milliseconds(150));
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
    pump_for(std::chrono::milliseconds(50));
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
    pump_for(std::chrono::milliseconds(50));
    std::setlocale(LC_CTYPE, locale.c_str());
    ASSERT_TRUE(handed);
    EXPECT_EQ(pending_ibis_file(), path);
    set_pending_ibis_file("");
}
