// The result windows inside the real view: the touch-result window "C" with its colour bar fed by
// the area-probe pass, the reverse-side switch, and the "Cross section" window showing the
// levels the cross-section pass refines. Pixels are read from the frame; the mouse goes through
// the system (wxUIActionSimulator).
#include <gtest/gtest.h>

#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/sizer.h>
#include <wx/uiaction.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>

#include "cube_overworld.h"
#include "gui_harness.h"
#include "korGL/area_probe.h"
#include "korGL/korGL.h"
#include "korGL/view_overlays.h"
#include "korGL/view_tables.h"
#include "korGUI/kor_gui_main_frame.h"
#include "layer.h"
#include "overworld_manager.h"
#include "persistence/preferences.h"
#include "view_test_models.h"
#include "world.h"

using namespace gui_test;

namespace {

using view_test_models::board_px;
using view_test_models::plain_layer;
using view_test_models::substrate;

// A 1 x 1 in substrate under an electric layer with one pad; a 0.2 in dielectric box standing on
// the board's middle.
World result_world() {
    World w = view_test_models::one_pad_world();
    World_Model box;
    view_test_models::make_box(box, 0.2);
    box.units_inches = true;
    box.run();  // the octree and face flags of the cut's inside test
    box.name = "box";
    box.position = V3d(0.5, 0.5, substrate);
    box.update_rotation_matrix();
    w.world_models.push_back(box);
    return w;
}

struct Rgb {
    int r, g, b;
};

}  // namespace

class Result_Window_Test : public ::testing::Test {
protected:
    wxFrame* frame = nullptr;
    korGL* view = nullptr;
    std::unique_ptr<Overworld_manager> manager;
    std::map<std::string, std::array<float, 4>> items;
    uint64_t errors_before = 0;
    int notifications = 0, last_notification = -1;
    float saved_limit = 0;

    void SetUp() override {
        if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);
        load_preferences_file();
        auto* world = new Cube_Overworld(result_world());
        world->run();
        manager = std::make_unique<Overworld_manager>(world);
        view = view_test_models::view_in_new_frame(frame, "result window test", 640, 480);
        frame->Show();
        frame->Bind(view_evt_touch_settings, [this](wxCommandEvent& e) {
            ++notifications;
            last_notification = e.GetInt();
        });
        view->copy_screenshot_to_clipboard = false;
        // Only the windows under test lie over the scene.
        for (const char* name : {"Model move buttons", "Rotate model", "Edit Layer Tools", "2D/3D view window", "Choose endpoints",
                                 "Crosstalk Analyzer", "Axis labels"})
            korGL::unregister_overlay_window(name);
        view->set_world(manager.get());
        ASSERT_TRUE(pump_until([&] { return view->IsShownOnScreen() && view->GetClientSize().x == 640; }));
        korGL::is_3D = false;
        overlay_item_log = &items;
        saved_limit = opacity_below_limit;
        draw();
        ASSERT_TRUE(view->gl_initialised);
        errors_before = korGL::gl_errors_drained;
    }
    void TearDown() override {
        EXPECT_EQ(korGL::gl_errors_drained, errors_before) << "a frame left GL errors behind";
        opacity_below_limit = saved_limit;
        overlay_item_log = nullptr;
        if (frame != nullptr) frame->Destroy();
        EXPECT_TRUE(pump_until([] { return wxTopLevelWindows.empty(); }));
        korGL::is_3D = true;
    }
    void draw() {
        view->render();
        handle_pending_events();
    }
    wxImage shot(const char* name) {
        return view_test_models::view_screenshot(view, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/",
                                                 std::string("view_result_") + name);
    }
    static Rgb pixel(const wxImage& image, double x, double y) {
        const int ix = static_cast<int>(x), iy = static_cast<int>(y);
        return {image.GetRed(ix, iy), image.GetGreen(ix, iy), image.GetBlue(ix, iy)};
    }
    static bool near(Rgb a, Rgb b, int tolerance) {
        return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
    }
    static std::string text(Rgb c) { return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b); }
    void move_to(double x, double y) {
        send_pointer(view->ClientToScreen(wxPoint(static_cast<int>(x), static_cast<int>(y))));
        draw();
    }
    // Presses and releases the left button over a logged overlay item through the system.
    void click(const std::string& item) {
        ASSERT_TRUE(items.count(item)) << item;
        const auto r = items.at(item);
        move_to((r[0] + r[2]) / 2, (r[1] + r[3]) / 2);
        send_button(true);
        draw();
        send_button(false);
        draw();
        draw();
    }
    bool window_drawn(const char* name) {
        const ImGuiWindow* w = ImGui::FindWindowByName(name);
        return w != nullptr && w->Active;
    }
    // An area probe of 4 x 3 samples with `blocks` result blocks (values 0, 1, 2, ...).
    void show_area_results(int blocks) {
        World& edited = manager->get_modified_stackup();
        Multi_Finger_Probe& p = edited.area_probe;
        p.enabled = true;
        p.position = V3d(0.6, 0.5, 0.05);
        p.samples_x = 4;
        p.samples_y = 3;
        p.size_x = 0.4f;
        p.size_y = 0.3f;
        view->show_modified_stackup = true;
        view->touch_results_shown = true;
        view->show_touch_probe = false;
        view->touch_map.values.clear();
        for (int i = 0; i < 12 * blocks; ++i) view->touch_map.values.push_back(i);
        view->touch_map.range = {0.0, 11.0};
        view->touch_map.mutual = false;
    }
};

// "C" shows only while the area-probe pass draws results, pinned to the top right and 150 px
// wide; its bar runs from the top end colour of the scale to the bottom one; "Settings" opens and
// its check box reaches the view.
TEST_F(Result_Window_Test, TouchResultWindowShowsThePassScaleAndReachesTheView) {
    EXPECT_FALSE(window_drawn("C"));
    show_area_results(1);
    opacity_below_limit = 0.0f;  // the bar's lowest rows unfaded
    draw();
    ASSERT_TRUE(window_drawn("C"));
    const ImGuiWindow* w = ImGui::FindWindowByName("C");
    EXPECT_EQ(w->Pos.x, 640 - 150);
    EXPECT_EQ(w->Pos.y, 0);
    EXPECT_EQ(w->Size.x, 150);
    EXPECT_DOUBLE_EQ(area_scale_shown_min, 0.0);
    EXPECT_DOUBLE_EQ(area_scale_shown_max, 11.0);
    const wxImage image = shot("touch_window");
    ASSERT_TRUE(items.count("colour bar"));
    const auto bar = items.at("colour bar");
    const double mid = (bar[0] + bar[2]) / 2;
    auto scale = [](double v) {
        const auto c = result_color(v, 0, 1, false, false);
        return Rgb{static_cast<int>(c[0] * 255), static_cast<int>(c[1] * 255), static_cast<int>(c[2] * 255)};
    };
    const Rgb top = pixel(image, mid, bar[1]), bottom = pixel(image, mid, bar[3] - 1);
    EXPECT_TRUE(near(top, scale(1), 2)) << text(top) << " want " << text(scale(1));
    EXPECT_TRUE(near(bottom, scale(0), 2)) << text(bottom) << " want " << text(scale(0));

    click("Settings");
    ASSERT_TRUE(items.count("Show touch probe"));
    click("Show touch probe");
    EXPECT_TRUE(view->show_touch_probe);
    // No results: the window is gone in the same frame.
    view->touch_results_shown = false;
    draw();
    EXPECT_FALSE(window_drawn("C"));
}

// The reverse-side switch appears only with a result block for each side; a press flips the
// view's flag and posts one notification 7.
TEST_F(Result_Window_Test, ReverseSideSwitchShowsForTwoBlocksAndNotifiesOncePerChange) {
    show_area_results(1);
    draw();
    EXPECT_FALSE(window_drawn("touch_bottom_or_top"));
    show_area_results(2);
    draw();
    ASSERT_TRUE(window_drawn("touch_bottom_or_top"));
    EXPECT_EQ(ImGui::FindWindowByName("touch_bottom_or_top")->Pos.x, 320);
    click("Touch from reverse side");
    EXPECT_TRUE(view->touch_from_reverse_side);
    settle();
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(last_notification, 7);
    click("Touch from reverse side");
    EXPECT_FALSE(view->touch_from_reverse_side);
    settle();
    EXPECT_EQ(notifications, 2);
}

// "Cross section" shows the pass's finest finished level the right way up (row 0 at the bottom)
// over its window, asks the pass for the image size its window offers, and pans the cut with a
// left drag of the system mouse.
TEST_F(Result_Window_Test, CrossSectionWindowShowsThePassLevelsAndPansTheCut) {
    view->show_cross_section = true;
    draw();
    ASSERT_TRUE(window_drawn("Cross section"));
    const ImGuiWindow* w = ImGui::FindWindowByName("Cross section");
    EXPECT_EQ(w->Pos.x, 20);
    EXPECT_EQ(w->Pos.y, 20);
    EXPECT_EQ(w->Size.x, 528);
    EXPECT_EQ(w->Size.y, 570);
    EXPECT_EQ(cross_section_requested_size, (std::array<int, 2>{512, 512}));
    // A smaller window asks for a smaller image (quicker to refine here).
    ImGui::SetWindowSize("Cross section", ImVec2(144, 186));
    draw();
    EXPECT_EQ(cross_section_requested_size, (std::array<int, 2>{128, 128}));
    for (int i = 0; i < 300 && finest_finished_level(view->cross_section) < 3; ++i) draw();
    ASSERT_EQ(finest_finished_level(view->cross_section), 3);
    draw();
    const wxImage image = shot("cross_section");
    ASSERT_TRUE(items.count("section image"));
    const auto r = items.at("section image");
    ASSERT_EQ(r[2] - r[0], 128);
    ASSERT_EQ(r[3] - r[1], 128);
    // Each image pixel is the level's RGBA over the window background (read beside the image);
    // level row 0 is the image's bottom row.
    const Cross_Section_Image& cut = view->cross_section;
    const int64_t W = cut.widths[3], H = cut.heights[3];
    ASSERT_EQ(W, 128);
    int checked_substrate = 0;
    for (int64_t row = 4; row < H - 4; row += 3) {
        const int64_t c = W / 2 + 5;
        for (int64_t col : {int64_t{15}, c}) {
            const int32_t region = cut.regions[3][static_cast<size_t>(row * W + col)];
            if (region < 0) continue;
            const size_t at = static_cast<size_t>(4 * (row * W + col));
            const double a = cut.pixels[3][at + 3] / 255.0;
            const double sx = r[0] + col + 0.5, sy = r[1] + (H - 1 - row) + 0.5;
            // The zoom buttons lie over the image's top left.
            bool under_button = false;
            for (const char* b : {"Zoom PCB", "Zoom models"})
                if (items.count(b) && sx >= items.at(b)[0] - 1 && sx <= items.at(b)[2] + 1 && sy >= items.at(b)[1] - 1 && sy <= items.at(b)[3] + 1)
                    under_button = true;
            if (under_button) continue;
            const Rgb behind = pixel(image, r[0] - 3, sy);
            const Rgb want{static_cast<int>(a * cut.pixels[3][at] + (1 - a) * behind.r + 0.5),
                           static_cast<int>(a * cut.pixels[3][at + 1] + (1 - a) * behind.g + 0.5),
                           static_cast<int>(a * cut.pixels[3][at + 2] + (1 - a) * behind.b + 0.5)};
            const Rgb got = pixel(image, sx, sy);
            EXPECT_TRUE(near(got, want, 4)) << "row " << row << " col " << col << ": " << text(got) << " want " << text(want);
            if (region == 0) ++checked_substrate;
        }
    }
    EXPECT_GT(checked_substrate, 0);

    // A left drag of 32 px to the right moves the cut's centre 32/128 of its width to the left.
    const double x_before = cut.center.x, width = cut.extent;
    move_to(r[0] + 40, r[1] + 60);
    send_button(true);
    draw();
    for (int step = 1; step <= 4; ++step) move_to(r[0] + 40 + 8 * step, r[1] + 60);
    send_button(false);
    draw();
    EXPECT_NEAR(cut.center.x, x_before - 32.0 / 128.0 * width, 1e-4);
}

// The box model shows in the cut where it stands: the cut through the board's middle (y = 0.5 in)
// is 1.1 in wide over 256 columns centred on x = 0.5 in and z = 0, each column and row sampled at
// its lower edge. The box spans x 0.4 .. 0.6 in and z 0.06 .. 0.26 in, so columns
// 128 -/+ 0.1 / 1.1 * 256 = 104.7 .. 151.3 (105 .. 151) and rows 128 + 0.06 / 1.1 * 256 = 141.96
// to 128 + 0.26 / 1.1 * 256 = 188.5 (142 .. 188). A click on it highlights the model in the scene.
TEST_F(Result_Window_Test, CrossSectionShowsTheBoxModelWhereItStandsAndAClickPicksIt) {
    view->show_cross_section = true;
    draw();
    // An image of 256 x 256: the box's top then lies clear of the zoom buttons.
    ImGui::SetWindowSize("Cross section", ImVec2(272, 314));
    draw();
    for (int i = 0; i < 600 && finest_finished_level(view->cross_section) < 3; ++i) draw();
    ASSERT_EQ(finest_finished_level(view->cross_section), 3);
    draw();
    const Cross_Section_Image& cut = view->cross_section;
    ASSERT_EQ(cut.widths[3], 256);
    ASSERT_DOUBLE_EQ(cut.extent, 1.1);
    ASSERT_DOUBLE_EQ(cut.center.x, 0.5);
    ASSERT_DOUBLE_EQ(cut.center.y, 0.5);
    ASSERT_DOUBLE_EQ(cut.center.z, 0.0);
    const wxImage image = shot("cross_section_model");
    ASSERT_TRUE(items.count("section image"));
    const auto r = items.at("section image");
    ASSERT_EQ(r[2] - r[0], 256);
    ASSERT_EQ(r[3] - r[1], 256);
    auto screen = [&](int col, int row) { return pixel(image, r[0] + col + 0.5, r[1] + (255 - row) + 0.5); };
    // Reference colours read off the frame: air beside the box, the substrate under it, the box's
    // middle. Each pixel is classed by the nearest of the three.
    const Rgb air = screen(220, 165), substrate_fill = screen(220, 132), box = screen(128, 165);
    auto distance = [](Rgb a, Rgb b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); };
    ASSERT_GT(distance(box, air), 30) << text(box) << " / " << text(air);
    ASSERT_GT(distance(box, substrate_fill), 30) << text(box) << " / " << text(substrate_fill);
    auto is_box = [&](Rgb c) { return distance(c, box) < std::min(distance(c, air), distance(c, substrate_fill)); };
    auto run_along = [&](bool row_wise, int fixed, int from, int to) {
        int first = -1, last = -1;
        for (int k = from; k <= to; ++k) {
            if (!is_box(row_wise ? screen(k, fixed) : screen(fixed, k))) continue;
            if (first < 0) first = k;
            last = k;
        }
        return std::pair{first, last};
    };
    const auto [left, right] = run_along(true, 165, 60, 200);
    EXPECT_NEAR(left, 105, 1) << "box's left side";
    EXPECT_NEAR(right, 151, 1) << "box's right side";
    const auto [bottom, top] = run_along(false, 140, 120, 240);
    EXPECT_NEAR(bottom, 142, 1) << "box's foot on the board";
    EXPECT_NEAR(top, 188, 1) << "box's top";
    EXPECT_EQ(cut.regions[3][static_cast<size_t>(165 * 256 + 128)], 1) << "the box's legend region";

    // A click without motion on the box picks it; one on the substrate picks nothing.
    auto click_at = [&](int col, int row) {
        move_to(r[0] + col + 0.5, r[1] + (255 - row) + 0.5);
        send_button(true);
        draw();
        send_button(false);
        draw();
    };
    // The pick reaches the project tree: the model is marked for selection and a rebuild queued.
    int rebuilds = 0;
    wxString rebuild_text;
    frame->Bind(rebuild_project_tree_event, [&](wxCommandEvent& e) {
        ++rebuilds;
        rebuild_text = e.GetString();
    });
    World& edited = manager->get_modified_stackup();
    ASSERT_EQ(edited.world_models.size(), 1u);
    edited.world_model_to_select = -1;
    view->set_highlight_world_model(-1);
    click_at(128, 165);
    EXPECT_EQ(view->highlight_world_model, 0) << "a click on the box in the cut picks it";
    settle();
    EXPECT_EQ(edited.world_model_to_select, 1);
    EXPECT_EQ(rebuilds, 1);
    EXPECT_EQ(rebuild_text, "-1");
    edited.world_model_to_select = -1;
    view->set_highlight_world_model(-1);
    click_at(220, 132);
    EXPECT_EQ(view->highlight_world_model, -1);
    settle();
    EXPECT_EQ(rebuilds, 1) << "a click beside the models asks for nothing";
    EXPECT_EQ(edited.world_model_to_select, -1);
}

// "Parametric plots" shows on the results page while the view holds a table; "Copy to clipboard"
// (pressed with the system mouse) puts the spreadsheet text on the system clipboard, with a
// decimal comma when the preference asks for one. The plot's dark scheme stays inside it.
TEST_F(Result_Window_Test, ParametricPlotsWindowCopiesTheTableToTheClipboard) {
    view->parametric_plot.names = {"A", "A uncertainty"};
    view->parametric_plot.columns = {{2.5, 2.75}, {0.125, 0.25}};
    view->parametric_plot.result_columns = 2;
    view->parametric_plot_visible = true;
    draw();
    EXPECT_FALSE(window_drawn("Parametric plots")) << "only on the results page";
    view->results_page_shown = true;
    const ImVec4 background = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    draw();
    ASSERT_TRUE(window_drawn("Parametric plots"));
    const ImGuiWindow* w = ImGui::FindWindowByName("Parametric plots");
    EXPECT_EQ(w->Pos.x, 20);
    EXPECT_EQ(w->Pos.y, 20);
    EXPECT_EQ(w->Size.x, 400);
    EXPECT_EQ(w->Size.y, 300);
    const ImVec4 after = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    EXPECT_EQ(after.x, background.x);
    EXPECT_EQ(after.w, background.w);
    shot("parametric_plot");

    auto clipboard = [] {
        std::string text;
        if (wxTheClipboard->Open()) {
            wxTextDataObject data;
            if (wxTheClipboard->IsSupported(wxDF_UNICODETEXT) && wxTheClipboard->GetData(data)) text = data.GetText().ToStdString();
            wxTheClipboard->Close();
        }
        return text;
    };
    testing::internal::CaptureStdout();
    click("Copy to clipboard");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(clipboard(), "Simulation no\t0\t1\nA\t2.5\t2.75\nUncertainty\t0.125\t0.25");
    const bool comma = use_comma_decimal_separator;
    use_comma_decimal_separator = true;
    testing::internal::CaptureStdout();
    click("Copy to clipboard");
    testing::internal::GetCapturedStdout();
    use_comma_decimal_separator = comma;
    EXPECT_EQ(clipboard(), "Simulation no\t0\t1\nA\t2,5\t2,75\nUncertainty\t0,125\t0,25");
}

// The value of every drawn area-touch cell is written inside the cell as the frame projects it
// (the probe lies off the middle, so a picture mirrored top to bottom would miss the cells).
TEST_F(Result_Window_Test, AreaTouchValuesLieOnTheirCells) {
    show_area_results(1);
    Multi_Finger_Probe& p = manager->get_modified_stackup().area_probe;
    p.position = V3d(0.5, 0.75, 0.05);  // off the board's middle
    view->lookFrom[2] = 0.8f;
    draw();
    draw();
    ASSERT_GE(area_cell_quads.size(), 10u);  // the lowest values may stay hidden
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (const auto& q : area_cell_quads)
        for (int k = 0; k < 4; ++k) {
            const auto s = view->project_to_window({q[3 * k], q[3 * k + 1], q[3 * k + 2]});
            x0 = std::min(x0, s[0]), y0 = std::min(y0, s[1]), x1 = std::max(x1, s[0]), y1 = std::max(y1, s[1]);
        }
    shot("area_values");
    ASSERT_TRUE(y1 < 240 || y0 > 240) << "the grid lies off the middle: " << y0 << " .. " << y1;
    const ImGuiWindow* w = ImGui::FindWindowByName("draw_imgui_area_touch_values");
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->Active);
    const ImVector<ImDrawVert>& vertices = w->DrawList->VtxBuffer;
    ASSERT_GT(vertices.Size, 12 * 4) << "a text per cell";
    for (const ImDrawVert& v : vertices) {
        EXPECT_GE(v.pos.x, x0 - 1);
        EXPECT_LE(v.pos.x, x1 + 1);
        EXPECT_GE(v.pos.y, y0 - 1);
        ASSERT_LE(v.pos.y, y1 + 1);
    }
}

// The start picture: shown from the second frame of an edited stack-up without 3D models (the
// first only notes it), centred, behind the other windows; its link buttons post the configured
// address to the view, a second press of the same button only forgets it; a 3D model hides it.
TEST_F(Result_Window_Test, StartPictureShowsForAnEmptyStackupAndItsButtonsPostTheirAddress) {
    ASSERT_EQ(setenv("KORVEL_TUTORIAL_URL", "https://example.org/tutorial", 1), 0);
    std::vector<std::string> opened;
    view->Bind(view_evt_open_web_page, [&](wxCommandEvent& e) { opened.push_back(e.GetString().utf8_string()); });
    World& edited = manager->get_modified_stackup();
    const std::vector<World_Model> models = edited.world_models;
    edited.world_models.clear();
    view->show_modified_stackup = true;
    // Room for the whole 800 x 600 picture.
    frame->SetClientSize(820, 620);
    ASSERT_TRUE(pump_until([&] { return view->GetClientSize().x == 820; }));
    draw();
    draw();
    ASSERT_TRUE(window_drawn("startbackground")) << view->layer_objects.size() << " layer objects";
    const ImGuiWindow* w = ImGui::FindWindowByName("startbackground");
    EXPECT_EQ(w->Pos.x, 0);
    EXPECT_EQ(w->Size.x, 820);
    EXPECT_EQ(w->Size.y, 620);
    const wxImage image = shot("start_picture");
    wxImage picture;
    ASSERT_TRUE(picture.LoadFile(std::string(KORVEL_SOURCE_DIR) + "/resources/start_picture.png", wxBITMAP_TYPE_PNG));
    ASSERT_EQ(picture.GetWidth(), 800);
    // Picture pixel (x, y) at window (x + ox, y + oy), o = ((820 - 800) / 2, (620 - 600) / 2).
    const int ox = 10, oy = 10;
    for (const auto& [x, y] : {std::pair{400, 300}, std::pair{250, 390}, std::pair{700, 200}, std::pair{302, 590}}) {
        const Rgb want{picture.GetRed(x, y), picture.GetGreen(x, y), picture.GetBlue(x, y)};
        EXPECT_TRUE(near(pixel(image, x + ox, y + oy), want, 2)) << x << ", " << y << ": " << text(pixel(image, x + ox, y + oy))
                                                                 << " want " << text(want);
    }
    // The tutorial button: posts, then forgets, then posts again.
    for (int press = 0; press < 3; ++press) {
        click("tutorial_button");
        handle_pending_events();
    }
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.org/tutorial", "https://example.org/tutorial"}));
    edited.world_models = models;
    draw();
    EXPECT_FALSE(window_drawn("startbackground"));
    unsetenv("KORVEL_TUTORIAL_URL");
}
