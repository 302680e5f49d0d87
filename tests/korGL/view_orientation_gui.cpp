// The board as drawn: seen from the top, the board's +x runs to the right and its +y up the
// screen, so a letter drawn on a layer reads the right way round. The expected window positions
// come from the camera's own geometry (an orthographic or a pinhole projection of the board
// centred in the window), not from the view's matrices; a real board is compared with gerbv's
// rendering of the same Gerber file.
#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/image.h>
#include <wx/uiaction.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "cube_overworld.h"
#include "gui_harness.h"
#include "import/gerber_raster.h"
#include "korGL/korGL.h"
#include "layer.h"
#include "overworld_manager.h"
#include "persistence/preferences.h"
#include "view_test_models.h"
#include "world.h"

using namespace gui_test;
namespace fs = std::filesystem;

namespace {

using view_test_models::plain_layer;

constexpr int view_w = 480, view_h = 360;

// An "F" in board inches on a 1 x 1 inch board: stem, top bar, middle bar.
struct Box {
    double x0, x1, y0, y1;
};
const Box f_strokes[] = {{0.25, 0.40, 0.15, 0.85}, {0.25, 0.80, 0.70, 0.85}, {0.25, 0.65, 0.45, 0.57}};

World f_world(double origin = 0.0) {
    const int px = view_test_models::board_px;
    World w(origin, origin + 1.0, origin, origin + 1.0, px, false);
    std::vector<uint8_t> top(static_cast<size_t>(px * px), 0);
    // Raster row r holds board y = y_max - (r + 0.5) / dpi.
    for (int r = 0; r < px; ++r)
        for (int c = 0; c < px; ++c) {
            const double x = (c + 0.5) / px, y = 1.0 - (r + 0.5) / px;  // from the board's corner
            for (const Box& b : f_strokes)
                if (x > b.x0 && x < b.x1 && y > b.y0 && y < b.y1) top[static_cast<size_t>(c + px * r)] = 1;
        }
    Layer pcb = plain_layer(0, 4.0, view_test_models::substrate);
    pcb.layer_material = 2;
    w.layers.push_back(pcb);
    w.layers.push_back(plain_layer(1, 1.0, 0.0, top));
    return w;
}

}  // namespace

class Orientation_Test : public ::testing::Test {
protected:
    wxFrame* frame = nullptr;
    korGL* view = nullptr;
    std::unique_ptr<Overworld_manager> manager;
    wxString read_out;
    int read_outs = 0;

    void open(World world) {
        if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);
        load_preferences_file();
        auto* overworld = new Cube_Overworld(std::move(world));
        overworld->run();
        manager = std::make_unique<Overworld_manager>(overworld);
        view = view_test_models::view_in_new_frame(frame, "orientation test", view_w, view_h);
        for (const char* name : {"Start picture", "2D/3D view window", "Model move buttons", "Rotate model"})
            korGL::unregister_overlay_window(name);
        frame->Show();
        view->copy_screenshot_to_clipboard = false;
        view->Bind(view_evt_mouse_position, [this](wxCommandEvent& e) {
            read_out = e.GetString();
            ++read_outs;
        });
        view->set_world(manager.get());
        ASSERT_TRUE(pump_until([&] { return view->IsShownOnScreen() && view->GetClientSize().x == view_w; }));
        view->render();
        ASSERT_TRUE(view->gl_initialised);
        ASSERT_FALSE(view->shader_failed);
    }

    void TearDown() override {
        if (frame != nullptr) frame->Destroy();
        EXPECT_TRUE(pump_until([] { return wxTopLevelWindows.empty(); }));
        korGL::is_3D = true;
    }

    // Window pixel (x right, y down) of a board point on the plane at height z above the stack's
    // middle, for the camera straight above the board's centre at the view's distance: scale
    // h / d in 2D, h / (2 tan(fov / 2) (d - z)) for the pinhole in 3D.
    std::array<double, 2> expected_pixel(double x, double y, double z) const {
        const World& w = manager->get_active_stackup();
        const double d = view->lookFrom[2];
        const double scale = korGL::is_3D ? view_h / (2 * std::tan(view->field_of_view / 2) * (d - z)) : view_h / d;
        const double cx = (w.x_min + w.x_max) / 2, cy = (w.y_min + w.y_max) / 2;
        return {view_w / 2.0 + (x - cx) * scale, view_h / 2.0 - (y - cy) * scale};
    }
};

namespace {

int channel_distance(const wxImage& image, std::array<double, 2> p, const wxImage& other, std::array<double, 2> q) {
    const int x = static_cast<int>(p[0]), y = static_cast<int>(p[1]), u = static_cast<int>(q[0]), v = static_cast<int>(q[1]);
    return std::max({std::abs(image.GetRed(x, y) - other.GetRed(u, v)), std::abs(image.GetGreen(x, y) - other.GetGreen(u, v)),
                     std::abs(image.GetBlue(x, y) - other.GetBlue(u, v))});
}

}  // namespace

TEST_F(Orientation_Test, LetterFReadsTheRightWayRoundIn2DAndIn3D) {
    open(f_world());
    const double top = view_test_models::substrate / 2;  // the top face above the stack's middle
    struct Probe {
        double x, y;
        bool metal;
        const char* what;
    } probes[] = {{0.70, 0.78, true, "right end of the top bar"},  {0.55, 0.51, true, "middle bar"},
                  {0.32, 0.22, true, "foot of the stem"},           {0.70, 0.22, false, "where a flipped F has its top bar"},
                  {0.68, 0.30, false, "where a mirrored F has its stem"}, {0.32, 0.92, false, "above the stem"}};
    for (bool three_d : {false, true}) {
        korGL::is_3D = three_d;
        view->reset_view();
        view->lookFrom[2] = 1.6f;
        const wxImage image = view_test_models::view_screenshot(view, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/",
                                                                three_d ? "view_letter_f_3d" : "view_letter_f_2d");
        for (const Probe& p : probes) {
            // The bare board left of the letter at the same height (the background's gradient
            // shows through the board).
            const auto bare = expected_pixel(0.08, p.y, top);
            const int d = channel_distance(image, expected_pixel(p.x, p.y, top), image, bare);
            if (p.metal) EXPECT_GT(d, 40) << (three_d ? "3D: " : "2D: ") << p.what;
            else EXPECT_LT(d, 8) << (three_d ? "3D: " : "2D: ") << p.what;
        }
    }
}

TEST_F(Orientation_Test, PositionReadOutGivesBoardCoordinatesGrowingUpward) {
    // A board whose origin is not (0, 0): the read-out gives board coordinates as scripts use them.
    open(f_world(5.0));
    korGL::is_3D = false;
    view->reset_view();
    view->lookFrom[2] = 1.6f;
    view->render();
    ensure_preferences_loaded();
    const double unit = is_inches ? 1.0 : 25.4;
    const double inch_per_px = 1.6 / view_h;
    for (const auto& [x, y] : {std::pair{5.70, 5.78}, std::pair{5.30, 5.20}}) {
        const auto p = expected_pixel(x, y, 0);
        const int before = read_outs;
        wxUIActionSimulator sim;
        sim.MouseMove(view->ClientToScreen(wxPoint(static_cast<int>(p[0]), static_cast<int>(p[1]))));
        ASSERT_TRUE(pump_until([&] { return read_outs > before && view->mouse_pos[0] == static_cast<int>(p[0]); }));
        handle_pending_events();
        double rx = 0, ry = 0, rz = 0;
        ASSERT_EQ(std::sscanf(read_out.utf8_str().data(), "(%lf, %lf, %lf)", &rx, &ry, &rz), 3) << read_out;
        EXPECT_NEAR(rx / unit, x, 1.5 * inch_per_px) << read_out;
        EXPECT_NEAR(ry / unit, y, 1.5 * inch_per_px) << read_out;
    }
}

// The top copper of a real board against gerbv's picture of the same file: every window pixel
// over the board is copper in the view exactly where gerbv shows copper at that board point.
TEST_F(Orientation_Test, RealBoardTopCopperMatchesGerbv) {
    // The shared fixtures sit beside the repository or one level up.
    std::string dir = std::string(KORVEL_SOURCE_DIR) + "/../shared/fixtures/gerber/boards/usbvil";
    if (!fs::exists(dir)) dir = std::string(KORVEL_SOURCE_DIR) + "/../../shared/fixtures/gerber/boards/usbvil";
    const std::string gtl = dir + "/pic18f14k50.gtl";
    if (!fs::exists(gtl)) GTEST_SKIP() << "fixture board not found at " << dir;
    if (std::system("command -v gerbv > /dev/null 2>&1") != 0) GTEST_SKIP() << "gerbv not installed";
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);
    const fs::path out = fs::path(KORVEL_BINARY_DIR) / "test-artifacts" / "usbvil_gerbv.png";
    fs::create_directories(out.parent_path());
    constexpr int dpi = 200;
    const std::string command = "gerbv -x png -D " + std::to_string(dpi) + " -B 0 -b '#FFFFFF' -f '#000000FF' -o '" +
                                out.string() + "' '" + gtl + "' > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    wxImage gerbv(out.string(), wxBITMAP_TYPE_PNG);
    ASSERT_TRUE(gerbv.IsOk());

    set_gerber_converter_path(std::string(KORVEL_BINARY_DIR) + "/gerber_converter");
    Drill_settings drill;
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    std::string error;
    ASSERT_TRUE(get_gerber_bounds(gtl, x0, x1, y0, y1, drill, &error)) << error;
    const Gerber_image raster = get_gerber_raster(gtl, x0, x1, y0, y1, dpi, drill);
    set_gerber_converter_path("");
    ASSERT_TRUE(raster.valid) << raster.error;
    // gerbv's picture spans the same extents at the same resolution (within a pixel).
    EXPECT_NEAR(gerbv.GetWidth(), (x1 - x0) * dpi, 2);
    EXPECT_NEAR(gerbv.GetHeight(), (y1 - y0) * dpi, 2);

    World w(x0, x1, y0, y1, dpi, false);
    std::vector<uint8_t> copper(raster.pixels.size());
    for (size_t i = 0; i < copper.size(); ++i) copper[i] = raster.pixels[i] != 0 ? 1 : 0;
    Layer pcb(0, 4.0, raster.width, raster.height, 0.06, std::vector<uint8_t>(copper.size(), 0), "", true, DXF_settings(),
              Drill_settings());
    pcb.source_path = "generated";
    pcb.layer_material = 2;
    Layer top(1, 1.0, raster.width, raster.height, 0.0, copper, "", false, DXF_settings(), Drill_settings());
    top.source_path = "generated";
    w.layers = {pcb, top};
    open(std::move(w));
    korGL::is_3D = false;
    view->reset_view();
    view->lookFrom[2] = static_cast<float>((x1 - x0) * 1.1 * view_h / view_w);
    const wxImage image = view_test_models::view_screenshot(view, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/", "view_usbvil_top");

    // Copper in the view: far from the bare board's colour (sampled where gerbv shows none).
    std::array<double, 2> bare{-1, -1};
    for (int gy = 0; gy < gerbv.GetHeight() && bare[0] < 0; ++gy)
        for (int gx = 0; gx < gerbv.GetWidth(); ++gx)
            if (gerbv.GetRed(gx, gy) > 128 && gx > 20 && gy > 20 && gerbv.GetRed(gx - 8, gy) > 128 && gerbv.GetRed(gx + 8, gy) > 128) {
                bare = expected_pixel(x0 + (gx + 0.5) / dpi, y1 - (gy + 0.5) / dpi, 0);
                break;
            }
    ASSERT_GE(bare[0], 0);
    long agree = 0, total = 0, copper_total = 0, copper_found = 0, flipped_total = 0, flipped_found = 0;
    const double scale = view_h / view->lookFrom[2];
    for (int py = 0; py < view_h; ++py)
        for (int px = 0; px < view_w; ++px) {
            const double x = (x0 + x1) / 2 + (px + 0.5 - view_w / 2.0) / scale, y = (y0 + y1) / 2 - (py + 0.5 - view_h / 2.0) / scale;
            const int gx = static_cast<int>((x - x0) * dpi), gy = static_cast<int>((y1 - y) * dpi);
            const int fy = gerbv.GetHeight() - 1 - gy;  // the board turned top to bottom
            if (gx < 2 || gy < 2 || gx >= gerbv.GetWidth() - 2 || gy >= gerbv.GetHeight() - 2) continue;
            // Edges may differ by a pixel of either picture: only points whose gerbv neighbourhood
            // is all copper or all bare count.
            const bool copper = gerbv.GetRed(gx, gy) < 128;
            bool uniform = true;
            for (int dy = -2; dy <= 2 && uniform; ++dy)
                for (int dx = -2; dx <= 2 && uniform; ++dx) uniform = (gerbv.GetRed(gx + dx, gy + dy) < 128) == copper;
            if (!uniform) continue;
            const bool shown = channel_distance(image, {px + 0.5, py + 0.5}, image, bare) > 40;
            agree += shown == copper;
            ++total;
            // Copper of gerbv's picture found in the view, as drawn and turned top to bottom.
            if (copper) ++copper_total, copper_found += shown;
            if (gerbv.GetRed(gx, fy) < 128) ++flipped_total, flipped_found += shown;
        }
    ASSERT_GT(total, 10000);
    ASSERT_GT(copper_total, 1000);
    EXPECT_GT(static_cast<double>(agree) / total, 0.98) << agree << " of " << total;
    EXPECT_GT(static_cast<double>(copper_found) / copper_total, 0.97) << copper_found << " of " << copper_total;
    // The mirrored board meets the view's copper only by chance.
    EXPECT_LT(static_cast<double>(flipped_found) / flipped_total, 0.6) << flipped_found << " of " << flipped_total;
}
