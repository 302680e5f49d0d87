// Frames of the 3D/2D view on a small fixed project made here: two electric layers with an
// enabled, a driven-shield, a floating and a greyed electrode on top and one electrode under
// the enabled one, a silkscreen stripe, a touch-probe box and two end points. The view sits in
// a frame of its own; the mouse goes through the system (wxUIActionSimulator), as the overlay
// reads the global mouse state.
#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/image.h>
#include <wx/sizer.h>
#include <wx/uiaction.h>

#include <imgui.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>

#include "debug_output.h"
#include "view_test_models.h"
#include "cube_overworld.h"
#include "gui_harness.h"
#include "korGL/korGL.h"
#include "layer.h"
#include "overworld_manager.h"
#include "world.h"

using namespace gui_test;

namespace {

using view_test_models::board_px;
using view_test_models::plain_layer;

void fill(std::vector<uint8_t>& px, int c0, int c1, int r0, int r1) {
    for (int r = r0; r < r1; ++r)
        for (int c = c0; c < c1; ++c) px[static_cast<size_t>(c + board_px * r)] = 1;
}

// Square pads of the fixture, in raster columns and rows [c0, c1) x [r0, r1).
struct Pad {
    const char* name;
    int layer, c0, c1, r0, r1;
    double cx() const { return (c0 + c1) / 2.0 / board_px; }
    double cy() const { return (r0 + r1) / 2.0 / board_px; }
};
const Pad pads[] = {
    {"enabled", 3, 10, 40, 10, 40},  {"shield", 3, 60, 90, 10, 40}, {"floating", 3, 10, 40, 60, 90},
    {"greyed", 3, 60, 90, 60, 90},   {"under", 1, 5, 45, 5, 45},
};

World fixture_world() {
    World w(0.0, 1.0, 0.0, 1.0, board_px, false);
    std::vector<uint8_t> top(board_px * board_px, 0), bottom(board_px * board_px, 0);
    for (const Pad& p : pads) fill(p.layer == 3 ? top : bottom, p.c0, p.c1, p.r0, p.r1);
    Layer pcb = plain_layer(0, 4.0, 0.06);
    pcb.layer_material = 2;
    w.layers.push_back(pcb);
    w.layers.push_back(plain_layer(1, 1.0, 0.0, bottom));
    w.layers.push_back(plain_layer(0, 4.0, 0.06));
    Layer t = plain_layer(1, 1.0, 0.0, top);
    t.silkscreen.assign(board_px * board_px, false);
    for (int r = 47; r < 53; ++r)
        for (int c = 5; c < 95; ++c) t.silkscreen[static_cast<size_t>(c + board_px * r)] = true;
    t.silkscreen_width = board_px;
    t.silkscreen_height = board_px;
    t.silkscreen_colour = {250, 250, 40};
    w.layers.push_back(t);
    // The touch probe: a 0.1 in cube 0.05 in above the top, over the middle of the board.
    Model_Finger_Probe& m = w.model_finger_probe;
    m.use_model = true;
    const double h = 0.05;
    const V3d c[8] = {{-h, -h, 0}, {h, -h, 0}, {h, h, 0}, {-h, h, 0}, {-h, -h, 2 * h}, {h, -h, 2 * h}, {h, h, 2 * h}, {-h, h, 2 * h}};
    const int faces[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                              {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    m.vertices = std::make_shared<std::vector<V3d>>();
    m.face_normals = std::make_shared<std::vector<V3d>>();
    for (const auto& f : faces) {
        for (int k = 0; k < 3; ++k) m.vertices->push_back(c[f[k]]);
        m.face_normals->push_back(V3d::normalized(V3d::cross(c[f[1]] - c[f[0]], c[f[2]] - c[f[0]])));
    }
    m.prepared = true;
    m.position = V3d(0.5, 0.5, 0.05);
    return w;
}

}  // namespace

class View_Test : public ::testing::Test {
protected:
    wxFrame* frame = nullptr;
    korGL* view = nullptr;
    std::unique_ptr<Overworld_manager> manager;
    std::map<std::string, int> entry;  // table index (electrode number + 2) per pad
    int last_hover = -1000;
    int last_click = -1000;
    std::array<float, 3> last_click_point{0, 0, 0};
    int clicks = 0, hovers = 0;

    void SetUp() override {
        if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);
        load_preferences_file();
        auto* world = new Cube_Overworld(fixture_world());
        world->run();
        manager = std::make_unique<Overworld_manager>(world);
        for (const Pad& p : pads) {
            const auto& map = world->electrode_maps[static_cast<size_t>(p.layer)];
            entry[p.name] = map->values[static_cast<size_t>((p.c0 + p.c1) / 2 + map->width * ((p.r0 + p.r1) / 2))];
        }
        view = view_test_models::view_in_new_frame(frame, "view test", 480, 360);
        // The reference frames show the scene, not the start picture of a nearly empty project.
        korGL::unregister_overlay_window("Start picture");
        frame->Show();
        view->Bind(view_evt_hover, [this](wxCommandEvent& e) {
            last_hover = e.GetInt();
            ++hovers;
        });
        view->Bind(view_evt_click, [this](wxCommandEvent& e) {
            last_click = e.GetInt();
            if (auto* p = dynamic_cast<View_Point_Data*>(e.GetClientObject())) last_click_point = p->p;
            ++clicks;
            e.Skip();  // the frame owns the point
        });
        view->copy_screenshot_to_clipboard = false;
        view->set_world(manager.get());
        ASSERT_TRUE(pump_until([&] { return view->IsShownOnScreen() && view->GetClientSize().x == 480; }));
        draw();
        ASSERT_TRUE(view->gl_initialised);
        ASSERT_FALSE(view->shader_failed) << "the shader program did not build from " << KORVEL_BINARY_DIR << "/resources";
        // The fixture's display flags: one of each kind.
        manager->set_driven_shield_active(true);
        std::fill(view->electrode_enabled.begin(), view->electrode_enabled.end(), false);
        std::fill(view->electrode_dimmed.begin(), view->electrode_dimmed.end(), false);
        std::fill(view->electrode_driven_shield.begin(), view->electrode_driven_shield.end(), false);
        view->set_electrode_enabled(entry["enabled"] - 2, true);
        view->set_electrode_enabled(entry["under"] - 2, true);
        view->set_electrode_driven_shield(entry["shield"] - 2, true);
        view->set_electrode_dimmed(entry["floating"] - 2, true);
        view->set_electrode_greyed(entry["greyed"] - 2, true);
        view->update_electrode_colors();
        view->endpoint_starts = {{0.25, 0.75, 3}};
        view->endpoint_ends = {{0.75, 0.25, 3}};
        errors_before = korGL::gl_errors_drained;
    }

    void TearDown() override {
        EXPECT_EQ(korGL::gl_errors_drained, errors_before) << "a frame left GL errors behind";
        if (frame != nullptr) frame->Destroy();
        EXPECT_TRUE(pump_until([] { return wxTopLevelWindows.empty(); }));
        korGL::is_3D = true;
    }

    uint64_t errors_before = 0;

    // One frame now, then the events it queued.
    void draw() {
        view->render();
        handle_pending_events();
    }

    wxImage frame_image() { return view_test_models::view_screenshot(view); }

    std::array<double, 2> window_point(double x, double y, double z) { return view->project_to_window({x, y, z}); }

    // Moves the system pointer over a window point of the view and waits for the hover pick.
    void hover(const std::array<double, 2>& p) {
        wxUIActionSimulator sim;
        const wxPoint screen = view->ClientToScreen(wxPoint(static_cast<int>(std::floor(p[0])), static_cast<int>(std::floor(p[1]))));
        const int before = hovers;
        sim.MouseMove(screen);
        ASSERT_TRUE(pump_until([&] { return hovers > before && view->mouse_pos[0] == static_cast<int>(std::floor(p[0])) &&
                                            view->mouse_pos[1] == static_cast<int>(std::floor(p[1])); }))
            << "no hover at " << p[0] << ", " << p[1];
        handle_pending_events();
    }
};

namespace {

struct Rgb {
    double r, g, b;
};
Rgb pixel(const wxImage& image, std::array<double, 2> p) {
    const int x = static_cast<int>(p[0]), y = static_cast<int>(p[1]);
    return {static_cast<double>(image.GetRed(x, y)), static_cast<double>(image.GetGreen(x, y)), static_cast<double>(image.GetBlue(x, y))};
}
double distance(Rgb a, Rgb b) { return std::sqrt((a.r - b.r) * (a.r - b.r) + (a.g - b.g) * (a.g - b.g) + (a.b - b.b) * (a.b - b.b)); }
// A table colour as it shows over a white background.
Rgb over_white(const RGBA_Color& c) {
    return {255 * (c.r * c.a + (1 - c.a)), 255 * (c.g * c.a + (1 - c.a)), 255 * (c.b * c.a + (1 - c.a))};
}

// Pixels whose largest channel difference exceeds `channel`; the reference comparison allows
// 0.1 % of the frame: a one-pixel shift of the fixture's edges changes about 1 %, a 10 % colour
// change moves every coloured pixel by more than 8 levels.
constexpr int channel_tolerance = 8;
constexpr double allowed_fraction = 0.001;

size_t differing_pixels(const wxImage& a, const wxImage& b, wxImage* difference) {
    if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight()) return SIZE_MAX;
    size_t n = 0;
    if (difference != nullptr) *difference = wxImage(a.GetWidth(), a.GetHeight());
    const unsigned char *p = a.GetData(), *q = b.GetData();
    for (int i = 0; i < a.GetWidth() * a.GetHeight(); ++i) {
        int worst = 0;
        for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(p[3 * i + k] - q[3 * i + k]));
        if (worst > channel_tolerance) ++n;
        if (difference != nullptr) {
            unsigned char* d = difference->GetData() + 3 * i;
            d[0] = static_cast<unsigned char>(std::min(255, worst * 8));
            d[1] = d[2] = worst > channel_tolerance ? 0 : d[0];
        }
    }
    return n;
}

bool matches(const wxImage& a, const wxImage& b) {
    return differing_pixels(a, b, nullptr) <= static_cast<size_t>(allowed_fraction * a.GetWidth() * a.GetHeight());
}

void compare_with_reference(const wxImage& image, const std::string& name) {
    const std::string artifacts = std::string(KORVEL_BINARY_DIR) + "/test-artifacts/";
    std::filesystem::create_directories(artifacts);
    image.SaveFile(artifacts + "view_" + name + ".png", wxBITMAP_TYPE_PNG);
    const std::string reference = std::string(KORVEL_VIEW_REFERENCE_DIR) + "/" + name + ".png";
    if (!std::filesystem::exists(reference)) {
        image.SaveFile(reference, wxBITMAP_TYPE_PNG);
        ADD_FAILURE() << "no reference image: wrote " << reference << "; review it and commit it";
        return;
    }
    wxImage expected(reference, wxBITMAP_TYPE_PNG);
    wxImage difference;
    const size_t n = differing_pixels(image, expected, &difference);
    const size_t allowed = static_cast<size_t>(allowed_fraction * image.GetWidth() * image.GetHeight());
    if (n > allowed) {
        if (difference.IsOk()) difference.SaveFile(artifacts + "view_" + name + "_difference.png", wxBITMAP_TYPE_PNG);
        ADD_FAILURE() << name << ": " << n << " pixels differ from " << reference << " (allowed " << allowed
                      << "); frame and difference image in " << artifacts;
    }
}

}  // namespace

TEST_F(View_Test, ShaderProgramLinksFromTheResourceFilesAndFramesLeaveNoGlError) {
    EXPECT_NE(view->shader_program, 0u);
    EXPECT_EQ(view->attr_position, 0);
    EXPECT_EQ(view->attr_uv, 1);
    EXPECT_FALSE(view->layer_objects.empty());
    for (bool three_d : {true, false}) {
        korGL::is_3D = three_d;
        draw();
        EXPECT_EQ(korGL::gl_errors_drained, errors_before) << (three_d ? "3D" : "2D");
    }
}

TEST_F(View_Test, ImagesIn2DIn3DAndFromBelow) {
    view->highlight_electrode(entry["shield"], false);  // selection painted over the shield entry
    const RGBA_Color selected = view->electrode_colors[static_cast<size_t>(entry["shield"])];
    view->set_highlight_layer(2);  // a dielectric: the highlight goes to the electric layer below
    EXPECT_EQ(view->highlight_layer, 1);
    struct Shot {
        const char* name;
        bool three_d;
        int preset;
    } shots[] = {{"2d", false, 0}, {"3d_default", true, 0}, {"3d_from_below", true, 1}};
    for (const Shot& s : shots) {
        korGL::is_3D = s.three_d;
        view->set_view_preset(s.preset);
        view->lookFrom[2] = 1.6f;  // the whole board with a margin
        draw();
        const wxImage image = frame_image();
        ASSERT_EQ(image.GetWidth(), 480);
        compare_with_reference(image, s.name);
        // The tolerance catches what it must: a one-pixel shift and a 10 % colour change.
        wxImage shifted = image.GetSubImage(wxRect(1, 0, image.GetWidth() - 1, image.GetHeight())).Size(image.GetSize(), wxPoint(0, 0), 255, 255, 255);
        EXPECT_FALSE(matches(image, shifted)) << s.name;
        wxImage dimmer = image.Copy();
        for (int i = 0; i < dimmer.GetWidth() * dimmer.GetHeight() * 3; ++i) dimmer.GetData()[i] = static_cast<unsigned char>(dimmer.GetData()[i] * 0.9);
        EXPECT_FALSE(matches(image, dimmer)) << s.name;
        EXPECT_GT(count_colours(image, 10), 5u) << s.name << ": a uniform frame";
        // Every top pad shows nearest its own table entry among the fixture's entries.
        if (s.preset == 0) {
            const std::map<std::string, Rgb> expected = {
                {"enabled", over_white(view->electrode_colors[static_cast<size_t>(entry["enabled"])])},
                {"shield", over_white(selected)},
                {"floating", over_white(view->electrode_colors[static_cast<size_t>(entry["floating"])])},
                {"greyed", over_white(view->electrode_colors[static_cast<size_t>(entry["greyed"])])},
                {"background", {255, 255, 255}}};
            for (const Pad& p : pads) {
                if (p.layer != 3) continue;
                const Rgb got = pixel(image, window_point(p.cx() + 0.05, p.cy() + 0.05, 0.12));
                std::string nearest;
                double best = 1e9;
                for (const auto& [name, colour] : expected)
                    if (distance(got, colour) < best) best = distance(got, colour), nearest = name;
                // Floating: almost what the bare board shows beside it.
                const Rgb bare = pixel(image, window_point(0.5, 0.8, 0.12));
                if (std::string(p.name) == "floating") EXPECT_LT(distance(got, bare), 30.0) << "floating: almost background";
                else EXPECT_EQ(nearest, p.name) << s.name << " pixel " << got.r << "," << got.g << "," << got.b;
            }
            // The enabled entry is orange, the shield's selection blue, the greyed entry darker.
            const Rgb enabled = pixel(image, window_point(0.3, 0.3, 0.12));
            EXPECT_GT(enabled.r, enabled.b + 60);
            const Rgb shield = pixel(image, window_point(0.8, 0.3, 0.12));
            EXPECT_GT(shield.b, shield.r + 60);
        }
    }
}

TEST_F(View_Test, TopLayerCoversTheBottomFromAboveAndTheReverseFromBelow) {
    korGL::is_3D = true;
    const auto check = [&](int preset, const char* expected) {
        view->set_view_preset(preset);
        draw();
        // A point inside both the enabled pad (top) and the pad under it (bottom).
        hover(window_point(0.2, 0.2, preset == 1 ? 0.06 : 0.12));
        EXPECT_EQ(last_hover, entry[expected]) << "preset " << preset;
    };
    check(0, "enabled");
    check(1, "under");
}

TEST_F(View_Test, PickingGivesElectrodeCodesKindsAndClickPoints) {
    korGL::is_3D = false;
    view->lookFrom[2] = 1.5f;  // the board's edges inside the window
    draw();
    for (const Pad& p : pads) {
        if (p.layer != 3) continue;
        const auto w = window_point(p.cx(), p.cy(), 0.12);
        hover(w);
        EXPECT_EQ(last_hover, entry[p.name]) << p.name;
        EXPECT_EQ(view->picked_kind, 0) << p.name;
    }
    // A click reports the code and the board point under the mouse, within a pixel.
    const auto centre = window_point(pads[0].cx(), pads[0].cy(), 0.12);
    hover(centre);
    const auto next = window_point(pads[0].cx() + 0.01, pads[0].cy(), 0.12);
    const double inch_per_px = 0.01 / std::abs(next[0] - centre[0]);
    wxUIActionSimulator sim;
    const int before = clicks;
    sim.MouseClick();
    ASSERT_TRUE(pump_until([&] { return clicks > before; }));
    EXPECT_EQ(last_click, entry["enabled"]);
    EXPECT_NEAR(last_click_point[0], pads[0].cx(), inch_per_px * 1.01);
    EXPECT_NEAR(last_click_point[1], pads[0].cy(), inch_per_px * 1.01);
    // Outline sides at their midpoints: kinds 1 to 4 (x min, x max, y min, y max).
    struct Side {
        double x, y;
        int kind;
    } sides[] = {{0.0, 0.5, 1}, {1.0, 0.5, 2}, {0.5, 1.0, 3}, {0.5, 0.0, 4}};
    for (const Side& s : sides) {
        hover(window_point(s.x, s.y, 0.12 * 1.01));
        EXPECT_EQ(view->picked_kind, s.kind) << s.x << ", " << s.y;
    }
    // The touch-probe box: kind 5; background: 0 and code 0.
    hover(window_point(0.5, 0.5, 0.12 + 0.15));
    EXPECT_EQ(view->picked_kind, 5);
    hover({3, 3});
    EXPECT_EQ(view->picked_kind, 0);
    EXPECT_EQ(last_hover, 0);
    // The dragged layer of the move-layer mode: kind 9 over its pads.
    view->set_move_layer_mode(true, 3);
    draw();
    hover(window_point(0.75, 0.75, 0.12));
    EXPECT_EQ(view->picked_kind, 9);
    view->set_move_layer_mode(false, 3);
}

TEST_F(View_Test, CameraWheelDragKeysAndReload) {
    korGL::is_3D = true;
    view->reset_view();
    draw();
    const float z0 = view->lookFrom[2];
    ASSERT_GT(z0, 0.0f);
    // One wheel notch towards the user: x 0.88; over the cross-section image only the count.
    wxMouseEvent wheel(wxEVT_MOUSEWHEEL);
    wheel.m_wheelRotation = 120;
    wheel.m_wheelDelta = 120;
    view->on_mouse_wheel(wheel);
    EXPECT_FLOAT_EQ(view->lookFrom[2], z0 * 0.88f);
    view->mouse_over_section = true;
    view->on_mouse_wheel(wheel);
    EXPECT_FLOAT_EQ(view->lookFrom[2], z0 * 0.88f);
    EXPECT_EQ(view->wheel_count, 1);
    view->mouse_over_section = false;
    // A rotation of 1000 or more stops at a tenth.
    wheel.m_wheelRotation = 2000;
    const float z1 = view->lookFrom[2];
    view->on_mouse_wheel(wheel);
    EXPECT_FLOAT_EQ(view->lookFrom[2], z1 * 0.1f);
    view->reset_view();

    // Right drag through the system mouse: 0.01 rad per pixel once the drag has started.
    draw();
    wxUIActionSimulator sim;
    const wxPoint start = view->ClientToScreen(wxPoint(200, 150));
    send_pointer(start);
    send_button(true, wxMOUSE_BTN_RIGHT);
    sim.MouseMove(start + wxPoint(0, 12));
    ASSERT_TRUE(pump_until([&] { return view->right_drag_active; }));
    sim.MouseMove(start + wxPoint(0, 62));
    ASSERT_TRUE(pump_until([&] { return view->mouse_pos[1] == 150 + 62; }));
    send_button(false, wxMOUSE_BTN_RIGHT);
    // Moving down 50 pixels: object_rot_x falls by 0.5 and wraps into [0, 2 pi].
    EXPECT_NEAR(view->object_rot_x, 6.2831855f - 0.5f, 1e-5);
    // Above pi the horizontal sense is reversed.
    const float y_before = view->object_rot_y;
    view->right_drag_active = true;
    view->rotate_by_drag(200, 212);  // reference
    view->rotate_by_drag(190, 212);
    EXPECT_NEAR(view->object_rot_y, y_before - 0.1f, 1e-5);
    view->right_drag_active = false;
    // In 2D nothing turns.
    korGL::is_3D = false;
    const float x_before = view->object_rot_x;
    view->right_drag_active = true;
    view->rotate_by_drag(100, 100);
    view->rotate_by_drag(100, 180);
    EXPECT_EQ(view->object_rot_x, x_before);
    view->right_drag_active = false;
    korGL::is_3D = true;

    // Keys: 'W' x0.95, 'S' x1.05.
    view->reset_view();
    wxKeyEvent key(wxEVT_KEY_DOWN);
    key.m_keyCode = 'W';
    view->on_key_down(key);
    EXPECT_FLOAT_EQ(view->lookFrom[2], z0 * 0.95f);
    key.m_keyCode = 'S';
    view->on_key_down(key);
    EXPECT_FLOAT_EQ(view->lookFrom[2], z0 * 0.95f * 1.05f);

    // A camera set with the world stays bit for bit through the reload; set_world resets it.
    korGL::Camera camera{{0.01f, -0.02f, 1.7f}, {0.1f, 0.2f, 0.0f}, 0.3f, 0.4f};
    view->set_world_and_view(manager.get(), camera);
    draw();
    const auto kept = view->get_camera();
    EXPECT_EQ(std::memcmp(&kept, &camera, sizeof camera), 0);
    // The frame's matrices put a known board point where GL draws it.
    hover(window_point(0.25, 0.25, 0.12));
    EXPECT_EQ(last_hover, entry["enabled"]);
    view->set_world(manager.get());
    draw();
    EXPECT_EQ(view->lookFrom[2], z0);
    EXPECT_EQ(view->object_rot_x, 0.0f);
}

TEST_F(View_Test, FocusMovesFivePercentAndSnapsBack) {
    view->reset_view();
    draw();
    const auto saved = view->get_camera();
    view->focus_points = {{0.25f, 0.25f, 0.12f}};
    view->focus_camera_on(0);
    EXPECT_FLOAT_EQ(view->lookFrom[2], saved.look_from[2] + (saved.look_from[2] * 0.25f - saved.look_from[2]) * 0.05f);
    for (int i = 0; i < 200; ++i) view->focus_camera_on(0);
    EXPECT_NEAR(view->lookFrom[2], saved.look_from[2] * 0.25f, 1e-3);
    // The focused point is now under the camera: the centre of the view picks it.
    draw();
    hover({240, 180});
    EXPECT_EQ(last_hover, entry["enabled"]);
    int calls = 0;
    while (view->focus_index != -1 && calls < 1000) view->focus_camera_on(-1), ++calls;
    EXPECT_LT(calls, 1000);
    const auto back = view->get_camera();
    EXPECT_EQ(std::memcmp(&back, &saved, sizeof saved), 0);
    // -1 without a focus changes nothing.
    view->focus_camera_on(-1);
    const auto again = view->get_camera();
    EXPECT_EQ(std::memcmp(&again, &saved, sizeof saved), 0);
}

TEST_F(View_Test, ScreenshotIsTopDownAndOverlayWindowsPlugIn) {
    // An overlay window registered by another part of the program is drawn every frame.
    int drawn = 0;
    ImVec2 place(0, 0);
    std::vector<std::string> order;
    korGL::register_overlay_window("later", 60, [&](korGL&) { order.push_back("later"); });
    korGL::register_overlay_window("test window", 50, [&](korGL&) {
        order.push_back("test window");
        ImGui::SetNextWindowPos(ImVec2(330, 0));
        ImGui::SetNextWindowSize(ImVec2(150, 80));
        ImGui::Begin("Test window");
        ImGui::Text("drawn by a plug-in");
        place = ImGui::GetWindowPos();
        ImGui::End();
        ++drawn;
    });
    draw();
    korGL::unregister_overlay_window("test window");
    korGL::unregister_overlay_window("later");
    EXPECT_GE(drawn, 1);
    EXPECT_EQ(place.x, 330.0f);
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order[0], "test window");
    EXPECT_EQ(order[1], "later");
    // A 1001 x 700 frame read before the swap: rows top first, no shear.
    frame->SetClientSize(1001, 700);
    ASSERT_TRUE(pump_until([&] { return view->GetClientSize() == wxSize(1001, 700); }));
    korGL::is_3D = false;
    view->reset_view();
    // The X server resizes the window's drawable asynchronously: a frame first, then the one read.
    draw();
    settle();
    const wxImage image = frame_image();
    EXPECT_EQ(image.GetWidth(), 1001);
    EXPECT_EQ(image.GetHeight(), 700);
    // The enabled pad (orange) lands where the matrices put it, rows top first.
    const Rgb at = pixel(image, window_point(0.3, 0.3, 0.12));
    EXPECT_GT(at.r, at.b + 60);
}

using view_test_models::make_box;

TEST_F(View_Test, WorldModelsAndFingersArePickedByKind) {
    World& edited = manager->get_modified_stackup();
    edited.use_3D_models = true;
    for (int k = 0; k < 3; ++k) {
        World_Model m;
        make_box(m, 0.1);
        m.position = V3d(0.15 + 0.35 * k, 0.35, 0.3);  // board coordinates: display y = 0.65
        edited.world_models.push_back(m);
    }
    edited.finger_probe.enabled = true;
    edited.finger_probe.positions = {V3d(0.25, 0.75, 0.0), V3d(0.75, 0.75, 0.0)};
    edited.finger_probe.diameter_bottom = edited.finger_probe.diameter_top = 0.1f;
    edited.finger_probe.length = 0.2f;
    korGL::is_3D = false;
    view->lookFrom[2] = 1.5f;
    view->show_modified_stackup = true;
    draw();
    // The third model of the edited stack-up: kind 15 + 2.
    hover(window_point(0.85, 0.65, 0.4));
    EXPECT_EQ(view->picked_kind, 17);
    hover(window_point(0.15, 0.65, 0.4));
    EXPECT_EQ(view->picked_kind, 15);
    // A locked model cannot be picked: the layers under it are.
    edited.world_models[0].lock_position = true;
    view->pick_is_current = false;
    hover(window_point(0.15, 0.65, 0.4));
    EXPECT_NE(view->picked_kind, 15);
    // The second finger: red byte 1, kind 5; it stands on the top of the stack.
    hover(window_point(0.75, 0.25, 0.32));
    EXPECT_EQ(view->picked_kind, 5);
    EXPECT_EQ(view->picked_code & 255, 1);
    view->position_on_visible = false;
    hover(window_point(0.25, 0.25, 0.32));
    EXPECT_EQ(view->picked_kind, 5);
    EXPECT_EQ(view->picked_code & 255, 0);
    // For review: the scene tilted by 45 degrees in 3D.
    korGL::is_3D = true;
    view->reset_view();
    view->object_rot_x = 5.5f;
    view->lookFrom[2] = 1.8f;
    draw();
    const wxImage tilted = frame_image();
    EXPECT_GT(count_colours(tilted, 10), 5u);
    std::filesystem::create_directories(std::string(KORVEL_BINARY_DIR) + "/test-artifacts");
    tilted.SaveFile(std::string(KORVEL_BINARY_DIR) + "/test-artifacts/view_models_tilted.png", wxBITMAP_TYPE_PNG);
    korGL::is_3D = false;
    view->reset_view();
    view->lookFrom[2] = 1.5f;
    // In the applied view nothing of the edited probe is pickable.
    view->show_modified_stackup = false;
    view->pick_is_current = false;
    draw();
    hover(window_point(0.75, 0.25, 0.32) );
    EXPECT_NE(view->picked_kind, 5);
}

// The design-rule overlay read back from the frame: a violating pixel carries the red
// (255, 0, 0, 200) blend over what the layers drew, a clean one is untouched, and the highlight
// cells around the findings fade with the injected clock (0.6 of their opacity after 1 s, none
// from 2.5 s on).
TEST_F(View_Test, DrcOverlayBlendsRedOverViolationsAndFadesTheHighlight) {
    Cube_Overworld& world = *manager->get_overworld();
    DRC_overlay& overlay = view->drc_overlay;
    int64_t now = 5'000'000'000'000;
    overlay.sets->clock = [&] { return now; };
    {
        Verbose_Output_Scope verbose;
        testing::internal::CaptureStdout();
        EXPECT_EQ(overlay.set_rule_violations(Drc_Masks(2), world), -1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Mismatching layer size in set_rule_violations\n");
    }

    korGL::is_3D = false;
    view->set_view_preset(0);
    view->lookFrom[2] = 1.6f;
    // The end points are drawn over the violations; the one at (25, 25) would hide the blend.
    view->endpoint_starts.clear();
    view->endpoint_ends.clear();
    draw();
    const wxImage base = frame_image();

    // Columns and rows 20..29 of the top layer, inside the enabled pad.
    Drc_Masks masks(world.stackup.layers.size());
    masks[3].assign(static_cast<size_t>(board_px * board_px), false);
    for (int r = 20; r < 30; ++r)
        for (int c = 20; c < 30; ++c) masks[3][static_cast<size_t>(c + board_px * r)] = true;
    ASSERT_EQ(overlay.set_rule_violations(masks, world), 0);
    const double z = 0.12;  // top of the two 0.06 in dielectrics
    const auto at = [&](int c, int r) { return window_point((c + 0.5) / board_px, (r + 0.5) / board_px, z); };
    const auto expect_blend = [&](const wxImage& image, std::array<double, 2> p, double alpha, const char* what) {
        const Rgb under = pixel(base, p), seen = pixel(image, p);
        EXPECT_NEAR(seen.r, 255 * alpha + under.r * (1 - alpha), 3) << what;
        EXPECT_NEAR(seen.g, under.g * (1 - alpha), 3) << what;
        EXPECT_NEAR(seen.b, under.b * (1 - alpha), 3) << what;
    };
    const double red = 200.0 / 255.0;
    const auto violating = at(25, 25), in_lit_cell = at(36, 25), clean = at(75, 75);

    overlay.set_visible(0, true);  // a selection: the highlight starts
    now += 2'500'000'000;
    const wxImage faded = frame_image();
    EXPECT_FALSE(overlay.fading());
    expect_blend(faded, violating, red, "violating pixel, highlight faded");
    expect_blend(faded, in_lit_cell, 0.0, "highlight cell after 2.5 s");
    expect_blend(faded, clean, 0.0, "clean pixel");

    now -= 1'500'000'000;  // 1 s after the selection
    EXPECT_TRUE(overlay.fading());
    const wxImage fading = frame_image();
    std::filesystem::create_directories(std::string(KORVEL_BINARY_DIR) + "/test-artifacts");
    fading.SaveFile(std::string(KORVEL_BINARY_DIR) + "/test-artifacts/view_drc_overlay.png", wxBITMAP_TYPE_PNG);
    expect_blend(fading, in_lit_cell, 0.6 * red, "highlight cell after 1 s");
    expect_blend(fading, clean, 0.0, "clean pixel during the fade");
    const double a = 0.6 * red;  // the highlight over the violation's own blend
    const Rgb under = pixel(base, violating), seen = pixel(fading, violating);
    EXPECT_NEAR(seen.r, 255 * a + (255 * red + under.r * (1 - red)) * (1 - a), 3);
    EXPECT_NEAR(seen.g, under.g * (1 - red) * (1 - a), 3);

    overlay.set_visible(0, false);
    const wxImage hidden = frame_image();
    expect_blend(hidden, violating, 0.0, "hidden set");
    overlay.clear();
    EXPECT_EQ(overlay.sets->size(), 0u);
    draw();
}

// The pointer leaving the view takes the hover highlight with it: the main window hears that
// nothing lies under the pointer, the outline side lit under it goes dark, and later frames do
// not pick at the last position inside again.
TEST_F(View_Test, LeavingTheViewClearsTheHoverHighlight) {
    korGL::is_3D = false;
    view->lookFrom[2] = 1.5f;
    draw();
    hover(window_point(0.0, 0.5, 0.12 * 1.01));  // the board's x-minimum side
    EXPECT_EQ(view->picked_kind, 1);
    hover(window_point(pads[0].cx(), pads[0].cy(), 0.12));
    EXPECT_EQ(last_hover, entry["enabled"]);
    const int before = hovers;
    wxUIActionSimulator sim;
    sim.MouseMove(frame->GetScreenPosition() + wxPoint(frame->GetSize().x + 60, frame->GetSize().y / 2));
    ASSERT_TRUE(pump_until([&] { return hovers > before; })) << "no notification on leaving";
    EXPECT_EQ(last_hover, 0);
    EXPECT_EQ(view->picked_kind, 0);
    EXPECT_EQ(view->picked_object, -1);
    draw();
    draw();
    EXPECT_EQ(last_hover, 0) << "a later frame picked at the old position";
}
