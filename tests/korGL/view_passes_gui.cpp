// Scene passes of the 3D/2D view drawn on a small board: a 1 x 1 inch substrate with one
// electric layer carrying a single pad. Each test sets up what its pass shows, draws a frame
// looking straight down (2D) and checks pixels at points the view's own matrices project, the
// pixels where nothing may be drawn, and what the picking pass reads there.
#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/image.h>
#include <wx/sizer.h>
#include <wx/uiaction.h>

#include <cmath>
#include <filesystem>

#include "view_test_models.h"
#include "cube_overworld.h"
#include "droplet_rain.h"
#include "floating_random_walk.h"
#include "gui_harness.h"
#include "korGL/area_probe.h"
#include "korGL/drc_overlay.h"
#include "korGL/edit_pattern.h"
#include "korGL/io_markers.h"
#include "korGL/korGL.h"
#include "korGL/layer_edit_pass.h"
#include "korGL/plane_marker.h"
#include "layer.h"
#include "layer_editor.h"
#include "overworld_manager.h"
#include "world.h"

using namespace gui_test;

namespace {

using view_test_models::board_px;
using view_test_models::plain_layer;
using view_test_models::substrate;

World pass_world() { return view_test_models::one_pad_world(); }

struct Rgb {
    int r, g, b;
};

}  // namespace

class Pass_Test : public ::testing::Test {
protected:
    wxFrame* frame = nullptr;
    korGL* view = nullptr;
    std::unique_ptr<Overworld_manager> manager;
    uint64_t errors_before = 0;
    int clicks = 0, last_click = -1000;

    void SetUp() override {
        if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);
        load_preferences_file();
        auto* world = new Cube_Overworld(pass_world());
        world->run();
        manager = std::make_unique<Overworld_manager>(world);
        view = view_test_models::view_in_new_frame(frame, "view pass test", 400, 300);
        frame->Show();
        view->Bind(view_evt_click, [this](wxCommandEvent& e) {
            last_click = e.GetInt();
            ++clicks;
            e.Skip();  // the frame owns the point
        });
        view->copy_screenshot_to_clipboard = false;
        hide_overlay_windows();
        view->set_world(manager.get());
        ASSERT_TRUE(pump_until([&] { return view->IsShownOnScreen() && view->GetClientSize().x == 400; }));
        korGL::is_3D = false;
        draw();
        view->lookFrom[2] = 1.2f;
        ASSERT_TRUE(view->gl_initialised);
        ASSERT_FALSE(view->shader_failed);
        errors_before = korGL::gl_errors_drained;
    }

    void TearDown() override {
        EXPECT_EQ(korGL::gl_errors_drained, errors_before) << "a frame left GL errors behind";
        if (frame != nullptr) frame->Destroy();
        EXPECT_TRUE(pump_until([] { return wxTopLevelWindows.empty(); }));
        korGL::is_3D = true;
    }

    // The scene passes are checked without the overlay windows lying over the scene.
    static void hide_overlay_windows() {
        for (const char* name : {"Model move buttons", "Rotate model", "Edit Layer Tools", "2D/3D view window", "Choose endpoints",
                                 "Crosstalk Analyzer", "C", "Cross section", "Area touch values", "Parametric plots",
                                 "Start picture"})
            korGL::unregister_overlay_window(name);
    }

    World& edited() { return manager->get_modified_stackup(); }
    double top() const { return substrate; }

    void draw() {
        view->render();
        handle_pending_events();
    }

    wxImage shot(const char* name) {
        return view_test_models::view_screenshot(view, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/",
                                                 std::string("view_pass_") + name);
    }

    // Window pixel of a display point (x right, y down the board from its top edge, z up).
    std::array<double, 2> at(double x, double y, double z) { return view->project_to_window({x, y, z}); }

    static Rgb pixel(const wxImage& image, std::array<double, 2> p) {
        const int x = static_cast<int>(p[0]), y = static_cast<int>(p[1]);
        return {image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)};
    }
    static bool same(Rgb a, Rgb b, int tolerance = 2) {
        return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
    }

    // Runs the picking pass with the pointer at a window point; optionally as a click.
    void pick(std::array<double, 2> p, bool click = false) {
        view->mouse_pos = {static_cast<int>(p[0]), static_cast<int>(p[1])};
        view->pick_is_current = false;
        view->click_pick_request = click;
        draw();
    }
};

// ---------------------------------------------------------------------------------------------
// Water droplets

TEST_F(Pass_Test, PlacedDropletsShowTheirShapeAndArePickedByIndexOverTheBoardPlane) {
    const wxImage bare = shot("droplets_none");
    Droplet_layer& d = edited().droplet_layer;
    d.enabled = true;
    d.coverage_mode = false;
    d.droplet_diameter = 0.2;
    d.droplet_height = 0.02;
    // Board coordinates: y grows upwards, the display's y downwards from the top edge.
    d.positions = {V3d(0.3, 0.3, 0), V3d(0.7, 0.6, 0)};
    view->show_modified_stackup = true;
    const wxImage round = shot("droplets_round");
    const double z = top() + d.droplet_height;
    // Inside: tinted towards the droplet blue (0, 0.46, 0.75): blue above red.
    for (const auto& c : {std::array<double, 2>{0.3, 0.7}, std::array<double, 2>{0.7, 0.4}}) {
        const Rgb in = pixel(round, at(c[0] + 0.05, c[1], z)), before = pixel(bare, at(c[0] + 0.05, c[1], z));
        EXPECT_FALSE(same(in, before, 10)) << c[0] << ", " << c[1];
        EXPECT_GT(in.b - in.r, before.b - before.r + 20) << c[0] << ", " << c[1];
    }
    // Outside every droplet nothing changed; a corner point of the square around the circle
    // (0.9 r along each axis) lies outside the round droplet ...
    EXPECT_TRUE(same(pixel(round, at(0.5, 0.1, z)), pixel(bare, at(0.5, 0.1, z))));
    EXPECT_TRUE(same(pixel(round, at(0.39, 0.61, z)), pixel(bare, at(0.39, 0.61, z))));
    // ... and inside the rectangular one of the same size.
    d.droplet_shape = 1;
    d.droplet_x_size = d.droplet_y_size = 0.2;
    const wxImage square = shot("droplets_rectangular");
    EXPECT_FALSE(same(pixel(square, at(0.39, 0.61, z)), pixel(bare, at(0.39, 0.61, z)), 10));
    EXPECT_TRUE(same(pixel(square, at(0.45, 0.61, z)), pixel(bare, at(0.45, 0.61, z))));

    // Picking only in droplet edit mode: droplet n reads kind n + 2, the board 1, outside 0;
    // a click reports the kind.
    pick(at(0.7, 0.4, z));
    EXPECT_NE(view->picked_kind, 3);
    view->droplet_edit_mode = true;
    pick(at(0.7, 0.4, z));
    EXPECT_EQ(view->picked_kind, 3);
    pick(at(0.3, 0.7, z));
    EXPECT_EQ(view->picked_kind, 2);
    pick(at(0.5, 0.2, z), true);
    EXPECT_EQ(view->picked_kind, 1);
    ASSERT_TRUE(pump_until([&] { return clicks > 0; }));
    EXPECT_EQ(last_click, 1);
    pick(at(1.2, 0.5, z));
    EXPECT_EQ(view->picked_kind, 0);
    // Switched off in the preferences the droplets vanish, except while they are edited.
    view->droplet_edit_mode = false;
    const bool shown_before = view_preferences::show_water_droplets;
    view_preferences::show_water_droplets = false;
    EXPECT_TRUE(same(pixel(shot("droplets_hidden"), at(0.75, 0.4, z)), pixel(bare, at(0.75, 0.4, z))));
    view_preferences::show_water_droplets = shown_before;
}

TEST_F(Pass_Test, CoverageRainKeepsItsTargetAliveOnTheBoard) {
    Droplet_layer& d = edited().droplet_layer;
    d.enabled = true;
    d.coverage_mode = true;
    d.droplet_coverage = 0.1;
    d.droplet_diameter = 0.1;
    view->show_modified_stackup = true;
    draw();
    // trunc(1 * 1 * 0.1 / (pi 0.05^2)) = 12, and one more.
    const auto& rain = korGL::shown_droplets();
    ASSERT_EQ(rain.size(), 13u);
    // Grid points of the board jittered by at most s/2 (1 - c), s = sqrt(pi r^2 / c) = 0.280.
    const float reach = static_cast<float>(std::sqrt(3.14159265 * 0.0025 / 0.1) / 2 * 0.9) + 1e-4f;
    for (const Rain_Droplet& r : rain) {
        EXPECT_FLOAT_EQ(r.radius, 0.05f);
        EXPECT_GE(r.x, -reach);
        EXPECT_LE(r.x, 1 + reach);
        EXPECT_GE(r.y, -reach);
        EXPECT_LE(r.y, 1 + reach);
    }
    shot("droplets_rain");
}

// ---------------------------------------------------------------------------------------------
// IO endpoint markers

namespace {
size_t magenta_pixels(const wxImage& image, int x0, int y0, int x1, int y1) {
    size_t n = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, image.GetHeight()); ++y)
        for (int x = std::max(x0, 0); x < std::min(x1, image.GetWidth()); ++x)
            if (image.GetRed(x, y) > 200 && image.GetGreen(x, y) < 60 && image.GetBlue(x, y) > 200) ++n;
    return n;
}
}  // namespace

// The markers come from the electrodes' own IO endpoints: one placed on the pad gets its box.
TEST_F(Pass_Test, IoMarkerBoxStandsAboveItsPointInTheAppliedView) {
    view->show_modified_stackup = false;
    const auto point = at(0.7, 0.3, top());
    const wxImage before = shot("io_markers_none");
    // x from the board's left edge, y in board coordinates (the board's top edge is y = 1), layer 1.
    Floating_Random_Walk& s = manager->get_overworld()->solvers.at(0);
    s.io_endpoints = {IO_Endpoint{V3d(0.7, 1.0 - 0.3, 1), 70, 30}};
    draw();  // the overlay lays out from the previous frame's text sizes
    const wxImage after = shot("io_markers");
    ASSERT_EQ(io_sample_labels.size(), 1u);
    EXPECT_EQ(io_sample_labels[0], s.name + " input");
    s.io_endpoints.clear();
    const int x = static_cast<int>(point[0]), y = static_cast<int>(point[1]);
    EXPECT_EQ(magenta_pixels(before, 0, 0, 400, 300), 0u);
    // The outlined box (the first electrode's magenta) lies in the band 20..60 px above the point.
    EXPECT_GT(magenta_pixels(after, x - 40, y - 60, x + 40, y - 18), 40u);
    EXPECT_EQ(magenta_pixels(after, 0, y + 2, 400, 300), 0u);
}

// ---------------------------------------------------------------------------------------------
// Area touch probe

namespace {
// The jet scale of the touch results: value on [lo, hi] -> h in [-1, 1]; blue low, red high.
Rgb jet(double v, double lo, double hi) {
    const double h = 2 * (v - lo) / (hi - lo) - 1;
    auto c = [](double x) { return static_cast<int>(255 * std::clamp(x, 0.0, 1.0) + 0.5); };
    return {c(1.5 - std::fabs(2 * h - 1)), c(1.5 - std::fabs(2 * h)), c(1.5 - std::fabs(2 * h + 1))};
}
}  // namespace

class Area_Probe_Test : public Pass_Test {
protected:
    // A 4 x 3 grid of 0.1 in cells around (0.6, 0.5), 0.05 in above the board.
    void SetUp() override {
        Pass_Test::SetUp();
        Multi_Finger_Probe& p = edited().area_probe;
        p.enabled = true;
        p.position = V3d(0.6, 0.5, 0.05);
        p.samples_x = 4;
        p.samples_y = 3;
        p.size_x = 0.4f;
        p.size_y = 0.3f;
        p.diameter_bottom = p.diameter_top = 0.06f;
        p.length = 0.3f;
        view->show_modified_stackup = true;
        saved_opacity_limit = opacity_below_limit;
    }
    void TearDown() override {
        opacity_below_limit = saved_opacity_limit;
        Pass_Test::TearDown();
    }
    float saved_opacity_limit = 0;
    double z() const { return top() + 0.05; }
    // Display centre of sample k: column k mod 4, row k div 4.
    std::array<double, 2> cell(int k) { return at(0.4 + 0.1 * (k % 4 + 0.5), 0.35 + 0.1 * (k / 4 + 0.5), z()); }
};

TEST_F(Area_Probe_Test, ResultCellsShowTheirValueOnTheJetScaleAndNothingOutsideTheGrid) {
    const wxImage bare = [&] {
        edited().area_probe.enabled = false;
        const wxImage i = shot("area_none");
        edited().area_probe.enabled = true;
        return i;
    }();
    view->touch_results_shown = true;
    view->show_touch_probe = false;  // the finger would stand over the middle cells
    view->touch_map.values.clear();
    for (int k = 0; k < 12; ++k) view->touch_map.values.push_back(k);
    view->touch_map.range = {0, 11};
    opacity_below_limit = 0;  // every cell at full opacity
    const wxImage image = shot("area_results");
    for (int k : {0, 3, 5, 11}) {
        const Rgb got = pixel(image, cell(k)), want = jet(k, 0, 11);
        EXPECT_TRUE(same(got, want, 3)) << "cell " << k << ": " << got.r << "," << got.g << "," << got.b << " want " << want.r << ","
                                        << want.g << "," << want.b;
    }
    EXPECT_TRUE(area_results_drawn);
    ASSERT_EQ(area_cell_values.size(), 12u);
    EXPECT_EQ(area_cell_quads.size(), 12u);
    EXPECT_EQ(area_cell_colors.size(), 12u);
    EXPECT_DOUBLE_EQ(area_scale_shown_max, 11.0);
    EXPECT_TRUE(same(pixel(image, at(0.2, 0.8, z())), pixel(bare, at(0.2, 0.8, z()))));
    EXPECT_TRUE(same(pixel(image, at(0.85, 0.5, z())), pixel(bare, at(0.85, 0.5, z()))));
    // Fading below a third of the range: every value at the minimum gives alpha 0, no cell.
    opacity_below_limit = 1.0f / 3.0f;
    std::fill(view->touch_map.values.begin(), view->touch_map.values.end(), 0.0);
    const wxImage faded = shot("area_faded");
    EXPECT_TRUE(area_cell_values.empty());
    EXPECT_TRUE(same(pixel(faded, cell(5)), pixel(bare, cell(5))));
}

TEST_F(Area_Probe_Test, FingerPicksKindSixAndTouchedPathCellsKindEightWithTheirIndex) {
    // The finger stands at the probe centre in the edited view.
    pick(at(0.6, 0.5, z()));
    EXPECT_EQ(view->picked_kind, 6);
    pick(cell(0));
    EXPECT_EQ(view->picked_kind, 0);
    const wxImage with_finger = shot("area_finger");
    // The path of a swipe: samples 0, 5 and 11; the plot's cursor on entry 1.
    view->touch_path_gesture = 1;
    view->touch_path = {0, 5, 11};
    pick(cell(5));
    EXPECT_EQ(view->picked_kind, 8);
    EXPECT_EQ(view->picked_code, 5);
    pick(cell(10));
    EXPECT_EQ(view->picked_kind, 8);
    EXPECT_EQ(view->picked_code, 10);
    hovered_path_point = 1;
    const wxImage path = shot("area_path");
    hovered_path_point = -1;
    const Rgb first = pixel(path, cell(0)), hovered = pixel(path, cell(5)), off = pixel(path, cell(1));
    EXPECT_GT(first.r, first.g + 80) << "the path's first cell is red";
    EXPECT_GT(hovered.r, hovered.b + 80) << "the hovered cell is yellow";
    EXPECT_GT(hovered.g, hovered.b + 80) << "the hovered cell is yellow";
    EXPECT_TRUE(same(off, pixel(with_finger, cell(1)), 3)) << "a cell off the path is untouched";
    EXPECT_EQ(manager->get_active_stackup().area_probe.selected_position, 5u);
}

// ---------------------------------------------------------------------------------------------
// Rotation handles

namespace {

V3d turned_box_centre(const Model& m) {
    const V3d c = (m.box_min + m.box_max) * 0.5;
    const auto& r = m.rotation;  // element 3 * column + row
    return V3d(r[0] * c.x + r[3] * c.y + r[6] * c.z, r[1] * c.x + r[4] * c.y + r[7] * c.z, r[2] * c.x + r[5] * c.y + r[8] * c.z) +
           m.position;
}
}  // namespace

TEST_F(Pass_Test, RotationHandlesArePickedByKindAndTheAnnulusTurnsTheModelByTheSweptAngle) {
    World& w = edited();
    w.use_3D_models = true;
    World_Model box;
    view_test_models::make_box(box, 0.2);
    box.position = V3d(0.5, 0.5, 0.3);  // handle centre: display (0.5, 0.5, 0.4)
    w.world_models.push_back(box);
    view->show_modified_stackup = true;
    view->lookFrom[2] = 8.0f;  // the rings have radii of 2 to 2.7 in
    const wxImage bare = shot("handles_none");
    view->rotated_model = 0;
    const wxImage image = shot("handles");
    const double c = 0.5, z = 0.4, r = 2.45, d45 = r * std::sqrt(0.5);
    // Annulus at 45 degrees (between the gaps at 0 and 90): kind 13, tinted blue.
    const auto on_annulus = at(c + d45, c + d45, z);
    EXPECT_GT(pixel(image, on_annulus).b - pixel(image, on_annulus).r, pixel(bare, on_annulus).b - pixel(bare, on_annulus).r + 10);
    pick(on_annulus);
    EXPECT_EQ(view->picked_kind, 13);
    // The ring about x seen from above: a strip along y; the ring about y: a strip along x.
    pick(at(c + 0.1, c + 1.0, z));
    EXPECT_EQ(view->picked_kind, 11);
    pick(at(c + 1.0, c + 0.1, z));
    EXPECT_EQ(view->picked_kind, 12);
    // Inside the rings' gaps the model itself answers; between rings and annulus nothing.
    pick(at(c, c, z));
    EXPECT_EQ(view->picked_kind, 15);
    const auto empty = at(c + 1.5, c + 1.5, z);
    pick(empty);
    EXPECT_EQ(view->picked_kind, 0);
    EXPECT_TRUE(same(pixel(image, empty), pixel(bare, empty)));

    // Drag the annulus from 45 to 60 degrees: the model turns 15 degrees, its box centre stays.
    const V3d centre_before = turned_box_centre(w.world_models[0]);
    const auto rotation_before = w.world_models[0].rotation;
    view->mouse_pos = {static_cast<int>(on_annulus[0]), static_cast<int>(on_annulus[1])};
    view->press_pos = view->mouse_pos;
    view->drag_started = true;
    view->left_drag_active = true;
    view->pick_is_current = false;
    draw();
    EXPECT_EQ(view->drag_kind, 13);
    EXPECT_EQ(w.world_models[0].rotation, rotation_before) << "the first frame of a drag turns nothing";
    const double a60 = 3.14159265358979 / 3;
    const auto next = at(c + r * std::cos(a60), c + r * std::sin(a60), z);
    view->mouse_pos = {static_cast<int>(next[0]), static_cast<int>(next[1])};
    view->pick_is_current = false;
    draw();
    view->left_drag_active = false;
    view->drag_kind = 0;
    const auto& m = w.world_models[0].rotation;
    // The turn between the two matrices: R = M_after M_before^T, angle = acos((trace R - 1) / 2).
    double trace = 0;
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) trace += m[3 * k + i] * rotation_before[3 * k + i];
    const double turned = std::acos(std::clamp((trace - 1) / 2, -1.0, 1.0)) * 180 / 3.14159265358979;
    // One pixel of pointer position at 2.45 in and 37.5 px/in is 0.6 degrees.
    EXPECT_NEAR(turned, 15.0, 1.5);
    const V3d centre_after = turned_box_centre(w.world_models[0]);
    EXPECT_NEAR(V3d::length(centre_after - centre_before), 0.0, 1e-5);
}

// ---------------------------------------------------------------------------------------------
// Cross section

TEST_F(Pass_Test, CrossSectionStandsAtTheCutWithTheLayerColourOverTheScene) {
    korGL::is_3D = false;
    view->set_view_preset(2);  // from the front: the x-z plane faces the camera
    view->lookFrom[2] = 1.6f;
    const wxImage bare = shot("section_none");
    view->show_cross_section = true;
    cross_section_requested_size = {256, 256};
    // Frames until the finest level is done (each frame refines within its time slice).
    for (int i = 0; i < 200 && finest_finished_level(view->cross_section) < 3; ++i) draw();
    ASSERT_EQ(finest_finished_level(view->cross_section), 3);
    const wxImage image = shot("section");
    EXPECT_DOUBLE_EQ(view->cross_section.extent, 1.1);
    const double y = view->cross_section.center.y;
    // Filled pixels carry alpha 196 over what lies behind: the core's legend colour
    // (40, 116, 166) inside the substrate, (236, 240, 241) above the stack.
    auto blended = [](Rgb fill, Rgb behind) {
        const double a = 196 / 255.0;
        return Rgb{static_cast<int>(a * fill.r + (1 - a) * behind.r + 0.5), static_cast<int>(a * fill.g + (1 - a) * behind.g + 0.5),
                   static_cast<int>(a * fill.b + (1 - a) * behind.b + 0.5)};
    };
    for (const auto& [x, z, fill] : {std::tuple{0.6, 0.03, Rgb{40, 116, 166}}, std::tuple{0.5, 0.3, Rgb{236, 240, 241}}}) {
        const auto p = at(x, y, z);
        const Rgb got = pixel(image, p), want = blended(fill, pixel(bare, p));
        EXPECT_TRUE(same(got, want, 3)) << x << ", " << z << ": " << got.r << "," << got.g << "," << got.b << " want " << want.r << ","
                                        << want.g << "," << want.b;
    }
    // Beyond the rectangle (half width 0.55 in) nothing changed.
    EXPECT_TRUE(same(pixel(image, at(0.5 + 0.6, y, 0.0)), pixel(bare, at(0.5 + 0.6, y, 0.0))));
    // Not pickable: the layers behind answer.
    pick(at(0.5, y, 0.3));
    EXPECT_EQ(view->picked_kind, 0);
    cross_section_requested_size = {512, 512};
}

// ---------------------------------------------------------------------------------------------
// Model gap-fill overlay

TEST_F(Pass_Test, GapFillMapLiesOnTheTopFaceGreyWhereAModelIsAbove) {
    // Rows without padding: 3 x 2 cells give 18 bytes; only values above 0 are grey.
    const auto packed = gap_fill_image({{1.0, 0.0, -2.0}, {0.0, 0.5, 0.0}});
    EXPECT_EQ(packed, (std::vector<unsigned char>{128, 128, 128, 0, 0, 0, 0, 0, 0, 0, 0, 0, 128, 128, 128, 0, 0, 0}));
    const wxImage bare = shot("gap_fill_none");
    Cube_Overworld* w = manager->get_overworld();
    w->fill_gaps_map = {{0.3, 0.0}, {-1.0, 0.0}};  // row 0 at display y = 0
    const wxImage image = shot("gap_fill");
    const double z = top();
    EXPECT_TRUE(same(pixel(image, at(0.25, 0.25, z)), Rgb{128, 128, 128}, 1));
    EXPECT_TRUE(same(pixel(image, at(0.75, 0.25, z)), Rgb{0, 0, 0}, 1));
    EXPECT_TRUE(same(pixel(image, at(0.25, 0.75, z)), Rgb{0, 0, 0}, 1)) << "a negative height shows black";
    EXPECT_TRUE(same(pixel(image, at(1.15, 0.5, z)), pixel(bare, at(1.15, 0.5, z))));
    // Without a map nothing is drawn.
    w->fill_gaps_map.clear();
    EXPECT_TRUE(same(pixel(shot("gap_fill_off"), at(0.25, 0.25, z)), pixel(bare, at(0.25, 0.25, z))));
    // Points on the model surface: kept as they are with `keep`; no models, no lift.
    EXPECT_EQ(view->surface_point({0.2f, 0.3f, 0.5f}, true, false), (std::array<float, 3>{0.2f, 0.3f, 0.5f}));
    EXPECT_EQ(view->surface_point({0.2f, 0.3f, 0.5f}, false, true), (std::array<float, 3>{0.2f, 0.3f, 0.5f}));
}

// ---------------------------------------------------------------------------------------------
// Layer editor

TEST_F(Pass_Test, EditedLayerIsAnOpaquePlanePickedAsSevenShowingTheWorkingBitmap) {
    World& w = edited();
    Editor editor;
    editor.set_bitmap(make_editor_bitmap(w, w.layers[1]));
    view->set_layer_visible(1, false);  // the edited layer's own drawing is hidden under its plane
    const wxImage bare = shot("editor_none");
    view->set_layer_visible(1, true);
    view->set_layer_edit_mode(true, 1, &editor);
    EXPECT_FALSE(view->layer_visible[1]);
    hide_overlay_windows();
    const wxImage image = shot("editor");
    const double z = top();
    // Empty pixels: grey 0.3 at 0.8 over what lies below; metal: the electrode colour.
    const auto pad = at(0.2, 0.2, z), empty = at(0.7, 0.7, z);
    const Rgb below = pixel(bare, empty);
    const Rgb want_empty{static_cast<int>(255 * 0.8 * 0.3 + 0.2 * below.r + 0.5), static_cast<int>(255 * 0.8 * 0.3 + 0.2 * below.g + 0.5),
                         static_cast<int>(255 * 0.8 * 0.3 + 0.2 * below.b + 0.5)};
    EXPECT_TRUE(same(pixel(image, empty), want_empty, 3)) << pixel(image, empty).r << " want " << want_empty.r;
    EXPECT_GT(pixel(image, pad).r, pixel(image, empty).r + 40) << "metal shows the electrode colour";
    EXPECT_TRUE(same(pixel(image, at(1.15, 0.5, z)), pixel(bare, at(1.15, 0.5, z))));
    pick(empty);
    EXPECT_EQ(view->picked_kind, 7);
    // The plane follows the working bitmap: metal drawn into it shows in the next frame.
    int column = 0, row = 0;
    for (double x = 0.65; x < 0.75; x += 0.005)
        for (double y = 0.25; y < 0.35; y += 0.005) {  // board y: view y 0.65 .. 0.75
            editor.working.to_pixel(x, y, column, row);
            if (editor.working.in_range(column, row)) editor.working.bits[static_cast<size_t>(row) * editor.working.width + static_cast<size_t>(column)] = true;
        }
    const wxImage drawn = shot("editor_drawn");
    EXPECT_GT(pixel(drawn, empty).r, pixel(image, empty).r + 40);
    // The grid, 0.05 in apart at a camera distance of 1.14 in: dark lines on the plane.
    edit_tools_state().show_grid = true;
    const wxImage grid = shot("editor_grid");
    edit_tools_state().show_grid = false;
    int darker = 0;
    for (int x = static_cast<int>(at(0.4, 0.5, z)[0]); x < static_cast<int>(at(0.6, 0.5, z)[0]); ++x)
        darker += grid.GetRed(x, static_cast<int>(at(0.5, 0.5, z)[1])) + 10 < image.GetRed(x, static_cast<int>(at(0.5, 0.5, z)[1])) ? 1 : 0;
    EXPECT_GE(darker, 3) << "grid lines cross a 0.2 in stretch about four times";
    view->set_layer_edit_mode(false, 1, nullptr);
    EXPECT_TRUE(view->layer_visible[1]) << "leaving gives the layer its visibility back";
}

// ---------------------------------------------------------------------------------------------
// Axis gizmo lines

// "Show X, Y and Z axis": X runs from the world origin (display (0, 1, 0): the board's corner at
// board (0, 0)) one inch along x in translucent red, Y one inch up the board in green; both are
// blended at alpha 0.5 over the frame drawn without them.
TEST_F(Pass_Test, AxisLinesRunFromTheWorldOriginInTheirColours) {
    const wxImage bare = shot("axis_none");
    view->show_axes = true;
    const wxImage image = shot("axis");
    view->show_axes = false;
    struct Line {
        std::array<double, 3> mid;
        Rgb colour;
        bool vertical;  // on screen
    };
    for (const Line& l : {Line{{0.5, 1.0, 0.0}, Rgb{255, 0, 0}, false}, Line{{0.0, 0.5, 0.0}, Rgb{0, 191, 0}, true}}) {
        const auto p = at(l.mid[0], l.mid[1], l.mid[2]);
        // The one-pixel line lies on the projected row (or column) or its neighbour.
        bool found = false;
        for (int d = -1; d <= 1 && !found; ++d) {
            const std::array<double, 2> q{p[0] + (l.vertical ? d : 0), p[1] + (l.vertical ? 0 : d)};
            const Rgb under = pixel(bare, q), want{(l.colour.r + under.r + 1) / 2, (l.colour.g + under.g + 1) / 2, (l.colour.b + under.b + 1) / 2};
            found = same(pixel(image, q), want, 3);
        }
        EXPECT_TRUE(found) << l.mid[0] << ", " << l.mid[1];
    }
    // Away from the lines nothing changed; beyond the one-inch end of X neither.
    EXPECT_TRUE(same(pixel(image, at(0.5, 0.5, 0)), pixel(bare, at(0.5, 0.5, 0))));
    EXPECT_TRUE(same(pixel(image, at(1.15, 1.0, 0)), pixel(bare, at(1.15, 1.0, 0))));
}

// ---------------------------------------------------------------------------------------------
// Plane marker of the plane alignment, over the design-rule overlay

// The plane hovered in the "Rotate model" list shows as a translucent red square in that plane
// with an opaque yellow arrow along its normal; both lie over the rule violations, which the frame
// draws before the markers and handles.
TEST_F(Pass_Test, PlaneMarkerShowsTheHoveredPlaneOverTheRuleViolations) {
    World& w = edited();
    w.use_3D_models = true;
    World_Model box;
    view_test_models::make_box(box, 0.1);
    box.position = V3d(0.5, 0.5, 0.3);
    // One plane: the box's lower face, normal down (the arrow points away from the camera).
    box.plane_normals = {V3d(0, 0, -1)};
    box.plane_points = {V3d(0, 0, 0)};
    w.world_models.push_back(box);
    view->show_modified_stackup = true;
    view->rotated_model = 0;  // the handles' rings lie outside this view
    plane_align_model = 0;
    hovered_plane = -1;
    // Every pixel of the pad layer violates. The violations' highlight fades with the clock: held
    // still, every frame of one scene is the same.
    view->drc_overlay.sets->clock = [] { return int64_t{1'000'000'000}; };
    Cube_Overworld& cubes = *manager->get_overworld();
    Drc_Masks masks(cubes.stackup.layers.size());
    for (auto& m : masks) m.assign(static_cast<size_t>(board_px * board_px), false);
    masks[1].assign(static_cast<size_t>(board_px * board_px), true);
    ASSERT_EQ(view->drc_overlay.set_rule_violations(masks, cubes), 0);
    const wxImage no_marker = shot("plane_marker_none");
    hovered_plane = 0;
    const wxImage image = shot("plane_marker");
    hovered_plane = 2;  // out of range: no marker
    const wxImage out_of_range = shot("plane_marker_out_of_range");
    // Not in the picking image: the model answers at the marker's centre.
    hovered_plane = 0;
    pick(at(0.5, 0.5, 0.3));
    EXPECT_EQ(view->picked_kind, 15);
    plane_align_model = -1;
    hovered_plane = -1;

    // The violations show: red above the bare board.
    const auto side = at(0.93, 0.5, 0.3);  // beyond the arrow's base (0.36 in from the centre)
    EXPECT_GT(pixel(no_marker, side).r, 200);
    // Arrow head over the marker point: exactly yellow (1, 0.9, 0.1), the violation red under it.
    const auto centre = at(0.5, 0.5, 0.3);
    EXPECT_TRUE(same(pixel(image, centre), Rgb{255, 230, 25}, 2))
        << pixel(image, centre).r << "," << pixel(image, centre).g << "," << pixel(image, centre).b;
    // Inside the square (half side 4.5 in), outside the arrow's base (0.36 in): red at 0.35 over
    // the frame without the marker.
    const Rgb under = pixel(no_marker, side);
    const Rgb want{static_cast<int>(0.35 * 255 + 0.65 * under.r + 0.5), static_cast<int>(0.65 * under.g + 0.5),
                   static_cast<int>(0.65 * under.b + 0.5)};
    EXPECT_TRUE(same(pixel(image, side), want, 3)) << pixel(image, side).r << "," << pixel(image, side).g << "," << pixel(image, side).b;
    // No marker: the same frame as without one.
    EXPECT_TRUE(same(pixel(out_of_range, side), under, 0))
        << pixel(out_of_range, side).r << "," << pixel(out_of_range, side).g << "," << pixel(out_of_range, side).b << " vs "
        << under.r << "," << under.g << "," << under.b;
}

// ---------------------------------------------------------------------------------------------
// Pasted pattern and measure line in the layer editor

// A pasted pattern waits on its box over the plane (its metal half in the electrode colour) until
// it is stamped; the pointer on the box engages it (no stroke starts there) and a drag that began
// on the plane moves it. The measure tool's points give a black line with ticks at both ends.
TEST_F(Pass_Test, PastedPatternShowsOnItsBoxFollowsADragAndTheMeasureLineIsDrawn) {
    World& w = edited();
    Editor editor;
    editor.set_bitmap(make_editor_bitmap(w, w.layers[1]));
    // A 0.3 x 0.2 in pattern whose left half is metal.
    Resize_Box& chosen = editor.template_box;
    chosen.polygons = {{Point{-0.5, -0.5, 0}, Point{0.5, -0.5, 0}, Point{0.5, 0.5, 0}, Point{-0.5, 0.5, 0}}};
    chosen.preview = {true, false};
    chosen.preview_width = 2;
    chosen.preview_height = 1;
    chosen.half_size = V3d(0.15, 0.1, 0);
    view->set_layer_edit_mode(true, 1, &editor);
    hide_overlay_windows();
    const double z = top();
    // Board (0.5, 0.5) is view (0.5, 0.5); left half x 0.35..0.5, right half 0.5..0.65.
    const auto left = at(0.42, 0.5, z), right = at(0.58, 0.5, z), outside = at(0.8, 0.5, z);
    const wxImage plain = shot("pattern_none");
    editor.add_stroke(Stroke({V3d(0.5, 0.5, 0)}, static_cast<int32_t>(Stroke_kind::pattern_placement), 0.0, true));
    ASSERT_EQ(editor.strokes.back().box.preview_width, 2);
    view->edit_tool = 1;
    pick(outside);
    const wxImage pasted = shot("pattern_pasted");
    EXPECT_GT(pixel(pasted, left).r, pixel(plain, left).r + 40) << "metal half in the electrode colour";
    // Empty half: the table's grey 0.3 at 0.8 over the plane.
    const Rgb plane = pixel(plain, right);
    const Rgb grey{static_cast<int>(0.8 * 76.5 + 0.2 * plane.r + 0.5), static_cast<int>(0.8 * 76.5 + 0.2 * plane.g + 0.5),
                   static_cast<int>(0.8 * 76.5 + 0.2 * plane.b + 0.5)};
    EXPECT_TRUE(same(pixel(pasted, right), grey, 3)) << pixel(pasted, right).r << " want " << grey.r;
    EXPECT_TRUE(same(pixel(pasted, outside), pixel(plain, outside)));
    EXPECT_FALSE(edit_pattern_box_engaged);
    pick(right);
    EXPECT_TRUE(edit_pattern_box_engaged) << "the pointer on the box's move zone";

    // A drag begun on the plane at the box's middle, moved 0.1 in to the right.
    Resize_Box& box = editor.strokes.back().box;
    view->object_drag_pending = true;
    view->left_drag_active = true;
    pick(at(0.5, 0.5, z));
    pick(at(0.6, 0.5, z));
    view->object_drag_pending = false;
    view->left_drag_active = false;
    pick(outside);
    // One pixel of pointer position is 1/250 in here.
    EXPECT_NEAR(box.center.x, 0.6, 0.01);
    EXPECT_NEAR(box.center.y, 0.5, 0.01);
    const wxImage moved = shot("pattern_moved");
    EXPECT_GT(pixel(moved, at(0.52, 0.5, z)).r, pixel(plain, at(0.52, 0.5, z)).r + 40) << "metal half now right of 0.45";

    // Measure from board (0.2, 0.3) to (0.8, 0.3): view y 0.7.
    view->edit_tool = static_cast<int>(Stroke_kind::measure);
    edit_tools_state().stroke_points = {{0.2f, 0.3f, 0.0f}, {0.5f, 0.3f, 0.0f}, {0.8f, 0.3f, 0.0f}};
    const wxImage measured = shot("measure");
    edit_tools_state().stroke_points.clear();
    EXPECT_NEAR(edit_tools_state().measured_distance, 0.6, 1e-6);
    auto black_near = [&](std::array<double, 2> p, bool vertical) {
        for (int d = -1; d <= 1; ++d) {
            const std::array<double, 2> q{p[0] + (vertical ? d : 0), p[1] + (vertical ? 0 : d)};
            if (same(pixel(measured, q), Rgb{0, 0, 0}, 2)) return true;
        }
        return false;
    };
    EXPECT_TRUE(black_near(at(0.3, 0.7, z), false)) << "the line";
    EXPECT_TRUE(black_near(at(0.2, 0.64, z), true)) << "tick at the start";
    EXPECT_TRUE(black_near(at(0.8, 0.76, z), true)) << "tick at the end";
    EXPECT_FALSE(black_near(at(0.9, 0.7, z), false)) << "nothing beyond the end";
    view->set_layer_edit_mode(false, 1, nullptr);
}

// "Snap to grid" with "Show grid": a line drawn with the system mouse from board (0.112, 0.26) to
// (0.49, 0.26) on the 0.05 in grid is committed from (0.10, 0.25) to (0.50, 0.25); without
// snapping it keeps the pointer's points (within a pixel, 0.004 in here).
TEST_F(Pass_Test, SnapToGridSnapsEveryStrokePointBeforeItJoinsTheStroke) {
    ensure_preferences_loaded();
    const bool saved_inches = is_inches;
    is_inches = true;  // the grid step follows the unit: 0.05 in at this distance
    World& w = edited();
    Editor editor;
    editor.set_bitmap(make_editor_bitmap(w, w.layers[1]));
    view->set_layer_edit_mode(true, 1, &editor);
    view->edit_tool = static_cast<int>(Stroke_kind::line);
    edit_tools_state().show_grid = true;
    const double z = top();
    const auto draw_line = [&](std::array<double, 2> from, std::array<double, 2> to) {
        // Board (x, y) is display (x, 1 - y).
        const auto a = at(from[0], 1 - from[1], z), b = at(to[0], 1 - to[1], z);
        send_pointer(view->ClientToScreen(wxPoint(static_cast<int>(a[0]), static_cast<int>(a[1]))));
        draw();
        send_button(true);
        draw();
        send_pointer(view->ClientToScreen(wxPoint(static_cast<int>(b[0]), static_cast<int>(b[1]))));
        draw();
        send_button(false);
        draw();
        draw();
    };
    struct Case {
        bool snap;
        std::array<double, 2> want_from, want_to;
        double tolerance;
    } cases[] = {{true, {0.10, 0.25}, {0.50, 0.25}, 1e-6}, {false, {0.112, 0.26}, {0.49, 0.26}, 0.0045}};
    for (const Case& c : cases) {
        edit_tools_state().snap_to_grid_enabled = c.snap;
        const size_t before = editor.strokes.size();
        draw_line({0.112, 0.26}, {0.49, 0.26});
        EXPECT_NEAR(edit_tools_state().grid_step, 0.05, 1e-6);
        ASSERT_EQ(editor.strokes.size(), before + 1) << "snap " << c.snap;
        const Stroke& s = editor.strokes.back();
        EXPECT_EQ(s.kind, static_cast<int32_t>(Stroke_kind::line));
        EXPECT_NEAR(s.points.front().x, c.want_from[0], c.tolerance) << "snap " << c.snap;
        EXPECT_NEAR(s.points.front().y, c.want_from[1], c.tolerance) << "snap " << c.snap;
        EXPECT_NEAR(s.points.back().x, c.want_to[0], c.tolerance) << "snap " << c.snap;
        EXPECT_NEAR(s.points.back().y, c.want_to[1], c.tolerance) << "snap " << c.snap;
        if (c.snap)
            for (const V3d& p : s.points) {
                EXPECT_NEAR(std::remainder(p.x, 0.05), 0.0, 1e-6);
                EXPECT_NEAR(std::remainder(p.y, 0.05), 0.0, 1e-6);
            }
    }
    shot("editor_snapped_line");
    edit_tools_state().show_grid = false;
    edit_tools_state().snap_to_grid_enabled = false;
    view->set_layer_edit_mode(false, 1, nullptr);
    is_inches = saved_inches;
}
