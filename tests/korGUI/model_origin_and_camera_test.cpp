// Where 3D models and the finger probe stand on the board, and what the default camera shows.
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "../korGL/view_test_models.h"
#include "command_test_support.h"
#include "korGL/korGL.h"
#include "korGL/view_overlays.h"
#include "korGUI/tip_window.h"
#include "persistence/preferences.h"
#include "view_palette.h"
#include "world.h"
#include "world_model.h"

using namespace gui_test;
namespace fs = std::filesystem;

namespace {

constexpr double mm = 1 / 25.4;
const std::string artifacts = std::string(KORVEL_BINARY_DIR) + "/test-artifacts/";

// An ASCII STL of an axis-aligned box [x0, x1] x [y0, y1] x [z0, z1] in millimetres, outward
// normals. Its first corner is (x1, y1, z1): the import puts the first corner on the board's
// corner, so the test's own placement is a real move.
void write_box_stl(const std::string& path, double x0, double x1, double y0, double y1, double z0, double z1) {
    const double v[8][3] = {{x1, y1, z1}, {x0, y1, z1}, {x0, y0, z1}, {x1, y0, z1},
                            {x1, y1, z0}, {x0, y1, z0}, {x0, y0, z0}, {x1, y0, z0}};
    // Each face as two triangles, counter-clockwise seen from outside.
    const int faces[6][4] = {{0, 1, 2, 3}, {4, 7, 6, 5}, {0, 3, 7, 4}, {1, 5, 6, 2}, {0, 4, 5, 1}, {3, 2, 6, 7}};
    const double normals[6][3] = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
    std::ofstream out(path);
    out << "solid box\n";
    for (int f = 0; f < 6; ++f) {
        const int tri[2][3] = {{faces[f][0], faces[f][1], faces[f][2]}, {faces[f][0], faces[f][2], faces[f][3]}};
        for (const auto& t : tri) {
            out << " facet normal " << normals[f][0] << " " << normals[f][1] << " " << normals[f][2] << "\n  outer loop\n";
            for (int k : t) out << "   vertex " << v[k][0] << " " << v[k][1] << " " << v[k][2] << "\n";
            out << "  endloop\n endfacet\n";
        }
    }
    out << "endsolid box\n";
}


// The model just added (index 0), placed at X 0 / Y 0 with the finger at 0 / 0 and applied,
// covers the board's first 10 mm in x and y, on the board, where the finger stands; the
// simulation world holds it there. The board (40 x 30 mm, 1.6 mm core under a 1 mm overlay) is
// the example's.
void expect_model_on_the_board_corner(korGUIMainFrame& w) {
    std::vector<World_Model>& models = w.get_modified_stackup().world_models;
    ASSERT_EQ(models.size(), 1u);
    EXPECT_DOUBLE_EQ(models[0].permittivity, 3.0);  // a housing plastic, not air
    wxPropertyGrid& tree = *w.m_stackup_prop_grid;
    // Typed in as a user would; a model that already stands there keeps its place.
    type_into_property(tree, "world_model_no 0.world_model_no 0.world_models_x_position", "0");
    type_into_property(tree, "world_model_no 0.world_model_no 0.world_models_y_position", "0");
    ASSERT_EQ(models[0].position.x, 0.0);
    ASSERT_EQ(models[0].position.y, 0.0);
    ASSERT_TRUE(type_into_property(tree, "touch_x_position", "0"));
    ASSERT_TRUE(type_into_property(tree, "touch_y_position", "0"));
    ASSERT_TRUE(w.m_apply_changes_button->IsShown() && w.m_apply_changes_button->IsEnabled());
    click(*w.m_apply_changes_button);

    // The simulation world: x from the board's left edge, y down from its top edge (30 mm).
    const World& applied = w.get_active_stackup();
    ASSERT_EQ(applied.world_models.size(), 1u);
    const World_Model& box = applied.world_models[0];
    ASSERT_TRUE(box.vertices && !box.vertices->empty());
    V3d lo(1e9, 1e9, 1e9), hi(-1e9, -1e9, -1e9);
    for (const V3d& v : *box.vertices) {
        const V3d p = box.to_world(v);
        lo = V3d(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
        hi = V3d(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
    }
    const double tolerance = 1e-4;  // the model's float rotation
    EXPECT_NEAR(lo.x, 0.0, tolerance);
    EXPECT_NEAR(hi.x, 10 * mm, tolerance);
    EXPECT_NEAR(lo.y, 20 * mm, tolerance) << "the box reaches off the board";
    EXPECT_NEAR(hi.y, 30 * mm, tolerance);
    EXPECT_NEAR(lo.z, 2.6 * mm, tolerance);  // on the overlay
    EXPECT_NEAR(hi.z, 12.6 * mm, tolerance);

    // The finger at 0 / 0 stands on the board's corner, which is the box's corner: a point just
    // inside the board beside the finger's axis lies inside the box, its mirror image off the
    // board does not (the solver's own inside test).
    const V3d finger = applied.finger_probe.positions.at(0);
    const V3d axis(finger.x - applied.x_min, applied.y_max - finger.y, 5 * mm);
    EXPECT_NEAR(axis.x, 0.0, 1e-9);
    EXPECT_NEAR(axis.y, 30 * mm, 1e-9);
    EXPECT_TRUE(box.is_point_inside(axis + V3d(0.5 * mm, -0.5 * mm, 0)));
    EXPECT_FALSE(box.is_point_inside(axis + V3d(0.5 * mm, 0.5 * mm, 0)));
}

}  // namespace

// The built-in box ("Create 3D box model", 10 mm by default) is placed by the same rule as an
// imported model.
TEST_F(Main_Window_Test, BuiltInBoxAtXYStandsOnTheBoardCornerLikeAnImportedModel) {
    const std::string project = example_project("origin.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    ensure_preferences_loaded();
    is_inches = false;
    w.build_project_tree();
    ASSERT_TRUE(w.m_3d_models_check->IsShown() && w.m_3d_models_check->IsEnabled());
    set_check(*w.m_3d_models_check, true);
    dialogs.expect({"Add box", "", wxID_OK});
    choose_model_item(w, -1, 2025);
    expect_model_on_the_board_corner(w);
    screenshot(w, artifacts + "box_at_finger_origin.png");
}

// A 10 mm STL box whose origin is its corner, placed at X 0 / Y 0.
TEST_F(Main_Window_Test, ModelAtXYStandsOnTheBoardWhereTheFingerAtXYStands) {
    const std::string project = example_project("origin.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    ensure_preferences_loaded();
    is_inches = false;
    w.build_project_tree();
    const std::string stl = (fs::path(project).parent_path() / "box10.stl").string();
    write_box_stl(stl, 0, 10, 0, 10, 0, 10);
    ASSERT_TRUE(w.m_3d_models_check->IsShown() && w.m_3d_models_check->IsEnabled());
    set_check(*w.m_3d_models_check, true);
    dialogs.expect({"Choose an STL or STEP file to open", "", wxID_OK, std::nullopt, stl});
    dialogs.expect({"Open model", "", wxID_OK});
    choose_model_item(w, -1, 2018);
    expect_model_on_the_board_corner(w);
    screenshot(w, artifacts + "model_at_finger_origin.png");

    // Saved to a file, the model is written in the frame it was read in: y from 0 to 10 mm.
    const std::string saved = (fs::path(project).parent_path() / "saved_box.stl").string();
    dialogs.expect({"Save File As", "", wxID_OK, std::nullopt, saved});
    choose_model_item(w, 0, 2045);
    const std::string bytes = read_file(saved);
    ASSERT_EQ(bytes.size(), 84u + 12u * 50u);
    float y_lo = 1e9f, y_hi = -1e9f;
    for (size_t t = 0; t < 12; ++t)
        for (size_t k = 0; k < 3; ++k) {
            float y = 0;
            std::memcpy(&y, bytes.data() + 84 + 50 * t + 12 + 12 * k + 4, 4);
            y_lo = std::min(y_lo, y);
            y_hi = std::max(y_hi, y);
        }
    EXPECT_FLOAT_EQ(y_lo, 0.0f);
    EXPECT_FLOAT_EQ(y_hi, 10.0f);
}

// The default camera looks down on the board from above the finger's top: the finger, drawn in
// its own colour, covers a modest part of the view and the whole board shows around it, filling
// most of the view. The
// example: a 40 x 30 mm board 2.6 mm thick, a 40 mm finger (8 mm at the bottom, 10 mm at the
// top) over the left button, which is queued (drawn orange). The view's help line says which
// drag turns the view, and that drag does.
TEST_F(Main_Window_Test, DefaultCameraShowsTheBoardWithTheFingerOverIt) {
    const std::string project = example_project();
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    korGL& view = *w.view;
    ASSERT_TRUE(pump_until([&] { return view.IsShownOnScreen() && view.get_view_width() > 200; }));
    ASSERT_TRUE(korGL::is_3D);
    view.reset_view();
    // The eye above the finger's top (40 mm over the stack, whose middle is the scene's centre).
    EXPECT_GT(view.lookFrom[2] - 1.3 * mm, 40 * mm);
    EXPECT_NE(std::string(view_mouse_help(true)).find("Right-drag turns the view"), std::string::npos);
    const wxImage with_finger = view_test_models::view_screenshot(&view);
    with_finger.SaveFile(artifacts + "default_camera_finger.png", wxBITMAP_TYPE_PNG);
    view.show_probe_and_droplets = false;
    const wxImage without = view_test_models::view_screenshot(&view);
    without.SaveFile(artifacts + "default_camera_no_finger.png", wxBITMAP_TYPE_PNG);
    view.show_probe_and_droplets = true;
    ASSERT_EQ(with_finger.GetSize(), without.GetSize());
    const int W = with_finger.GetWidth(), H = with_finger.GetHeight();
    const unsigned char* a = with_finger.GetData();
    const unsigned char* b = without.GetData();
    // Blended over the board, a pixel of the finger moves from the board's colour towards the
    // finger's, shaded by the light: the change points from the board's colour to the finger
    // colour at some shade (from half to full light), not to orange at any shade.
    const RGBA_Color skin = view_palette::finger_probe_color, queued = view_preferences::simulation_enabled_color;
    auto cosine = [](const double u[3], const double v[3]) {
        const double uv = u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
        const double uu = u[0] * u[0] + u[1] * u[1] + u[2] * u[2], vv = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
        return uu > 0 && vv > 0 ? uv / std::sqrt(uu * vv) : 0.0;
    };
    auto towards = [&cosine](const double change[3], const RGBA_Color& c, const unsigned char* from) {
        double best = -1;
        for (double shade = 0.5; shade <= 1.0001; shade += 0.05) {
            const double to[3] = {255.0 * shade * c.r - from[0], 255.0 * shade * c.g - from[1], 255.0 * shade * c.b - from[2]};
            best = std::max(best, cosine(change, to));
        }
        return best;
    };
    size_t finger = 0, towards_skin = 0, scene = 0;
    int scene_left = W, scene_right = -1, scene_top = H, scene_bottom = -1;
    for (int y = 0; y < H; ++y) {
        const unsigned char* edge = b + 3 * (static_cast<size_t>(y) * W + W - 1);
        for (int x = 0; x < W; ++x) {
            const size_t i = 3 * (static_cast<size_t>(y) * W + x);
            int d = 0, e = 0;
            for (int c = 0; c < 3; ++c) {
                d = std::max(d, std::abs(a[i + c] - b[i + c]));
                e = std::max(e, std::abs(b[i + c] - (x == W - 1 ? b[i + c] : edge[c])));
            }
            // Away from the overlay window in the top left corner (with its help line): the
            // board against the background's gradient (the right edge holds the background of
            // each row).
            if (e > 12 && !(x < W / 3 && y < H / 5)) {
                ++scene;
                scene_left = std::min(scene_left, x), scene_right = std::max(scene_right, x);
                scene_top = std::min(scene_top, y), scene_bottom = std::max(scene_bottom, y);
            }
            if (d <= 12) continue;
            ++finger;
            const double change[3] = {double(a[i]) - b[i], double(a[i + 1]) - b[i + 1], double(a[i + 2]) - b[i + 2]};
            if (towards(change, skin, b + i) > towards(change, queued, b + i)) ++towards_skin;
        }
    }
    const double area = static_cast<double>(W) * H;
    std::cout << "finger " << finger / area << " of the view, " << towards_skin / double(std::max<size_t>(finger, 1))
              << " of it towards the finger colour; board " << scene / area << " from x " << scene_left << " to "
              << scene_right << " of " << W << std::endl;
    EXPECT_GT(finger, 0u) << "no finger drawn";
    EXPECT_LT(finger / area, 0.08) << "the finger covers a large part of the view";
    EXPECT_GT(towards_skin, finger * 9 / 10) << "the finger is not drawn in its own colour";
    // The whole board in view: its 40 mm side inside the view's width, its area several times
    // the finger's.
    EXPECT_GT(scene_left, 0);
    EXPECT_LT(scene_right, W - 2);
    EXPECT_GT(scene, 3 * finger);
    // ... and filling most of the view: its extent spans at least 70 % of the view's width or
    // of its height.
    EXPECT_GE(std::max(double(scene_right - scene_left + 1) / W, double(scene_bottom - scene_top + 1) / H), 0.7)
        << "the board fills only part of the view";

    // The help line is right: a right-drag across the view turns it.
    wxUIActionSimulator sim;
    const wxPoint middle(W / 2, H / 2);
    move_pointer(view.ClientToScreen(middle));
    sim.MouseDown(wxMOUSE_BTN_RIGHT);
    for (int dy = 10; dy <= 60; dy += 10) {
        move_pointer(view.ClientToScreen(middle + wxPoint(0, dy)));
    }
    sim.MouseUp(wxMOUSE_BTN_RIGHT);
    settle();
    EXPECT_NE(view.object_rot_x, 0.0f) << "a right-drag did not turn the view";
}

// The pointer over the crosstalk analyser, which covers the view: no electrode's name tag pops
// up through it and the status bar reads out no point of the board, though the board beneath
// has both there.
TEST_F(Main_Window_Test, NoElectrodeNameTagThroughTheCrosstalkAnalyser) {
    const std::string project = example_project();
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    korGL& view = *w.view;
    ASSERT_TRUE(pump_until([&] { return view.IsShownOnScreen() && view.get_view_width() > 200; }));
    w.Raise();
    int last_hover = -1;
    view.Bind(view_evt_hover, [&last_hover](wxCommandEvent& e) {
        last_hover = e.GetInt();
        e.Skip();
    });
    wxUIActionSimulator sim;
    auto hover_at = [&](wxPoint p) {
        // In from beside the view, as the pointer comes from the panels.
        move_pointer(view.ClientToScreen(wxPoint(-40, p.y)));
        last_hover = -1;
        sim.MouseMove(view.ClientToScreen(p));
        pump_until([&] { return last_hover >= 0; }, std::chrono::seconds(3));
        settle();
    };
    auto tag_shown = [&] { return w.tip_window != nullptr && w.tip_window->IsShown(); };
    // A point of the view's middle row over an electrode.
    const int W = view.get_view_width(), H = view.get_view_height();
    wxPoint over_electrode(-1, -1);
    for (int k = 1; k < 8 && over_electrode.x < 0; ++k) {
        const wxPoint p(W * k / 8, H / 2);
        hover_at(p);
        if (last_hover >= 2 && tag_shown()) over_electrode = p;
    }
    ASSERT_GE(over_electrode.x, 0) << "no electrode under the view's middle row";
    auto status = [&] { return text_of(w.m_statusbar->GetStatusText(0)); };
    EXPECT_NE(status().find("("), std::string::npos) << status();

    ASSERT_TRUE(w.m_crosstalk_analysis_button->IsShown() && w.m_crosstalk_analysis_button->IsEnabled());
    bring_up_page_of(*w.m_crosstalk_analysis_button);
    click(*w.m_crosstalk_analysis_button);
    ASSERT_TRUE(view.crosstalk_shown);
    handle_pending_events();
    if (w.tip_window != nullptr) w.tip_window->Show(false);
    hover_at(over_electrode);
    EXPECT_EQ(last_hover, 0);
    EXPECT_FALSE(tag_shown()) << "a name tag shows through the analyser";
    EXPECT_EQ(status().find("("), std::string::npos) << "the board's point under the analyser: " << status();
    screenshot(w, artifacts + "crosstalk_no_name_tag.png");
    click(*w.m_crosstalk_analysis_button);
}

// Droplet rain falls on by itself: the view keeps drawing it with no input, in the active
// window; once the rain stops, so does the drawing.
TEST_F(Main_Window_Test, DropletRainKeepsTheViewDrawingWithoutInput) {
    const std::string project = example_project();
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    korGL& view = *w.view;
    ASSERT_TRUE(pump_until([&] { return view.IsShownOnScreen() && view.frames_drawn > 0; }));
    w.Raise();
    ASSERT_TRUE(w.m_water_droplets_check->IsShown() && w.m_water_droplets_check->IsEnabled());
    set_check(*w.m_water_droplets_check, true);
    w.set_droplet_coverage_mode(true);
    w.build_project_tree();
    view.show_modified_stackup = true;
    view.Refresh(false);
    auto frames_in = [&](std::chrono::milliseconds span) {
        const uint64_t before = view.frames_drawn;
        wxEventLoop loop;
        wxTimer stop;
        stop.Bind(wxEVT_TIMER, [&loop](wxTimerEvent&) { loop.Exit(); });
        stop.StartOnce(static_cast<int>(span.count()));
        loop.Run();
        return view.frames_drawn - before;
    };
    handle_pending_events();
    // Ten frames with no input; on a busy machine software GL draws them slower, so this waits
    // for the count rather than counting what a fixed time gives.
    uint64_t raining = 0;
    Paced_Limit give_up(std::chrono::seconds(60));
    while (raining < 10 && !give_up.passed()) raining += frames_in(std::chrono::milliseconds(500));
    EXPECT_GE(raining, 10u) << "the rain stood still";
    w.set_water_droplets_enabled(false);
    view.Refresh(false);
    settle();
    EXPECT_LE(frames_in(std::chrono::milliseconds(2000)), 2u) << "the view kept drawing after the rain stopped";
}

namespace {
// Every row name of a property grid, in order.
std::vector<std::string> row_names(wxPropertyGrid& grid) {
    std::vector<std::string> names;
    for (wxPropertyGridIterator it = grid.GetIterator(wxPG_ITERATE_ALL); !it.AtEnd(); ++it) names.push_back(text_of((*it)->GetName()));
    return names;
}
}  // namespace

// "Use 3D Models" and the model rows follow the project shown: ticked with its model after the
// project is opened again, cleared by a project without models, and a removed model leaves no
// rows behind once applied.
TEST_F(Main_Window_Test, UseOfModelsAndModelRowsFollowTheProjectShown) {
    const std::string project = example_project("plain_rows.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    const fs::path folder = fs::path(project).parent_path();
    const std::string stl = (folder / "housing.stl").string();
    write_box_stl(stl, 0, 10, 0, 10, 0, 10);
    wxPropertyGrid& tree = *w.m_stackup_prop_grid;
    auto model_rows = [&tree] {
        size_t n = 0;
        for (const std::string& name : row_names(tree)) n += name.rfind("world_model_no ", 0) == 0;
        return n;
    };
    auto open = [&](const std::string& path) {
        dialogs.expect({"Choose a file to open", "", wxID_OK, std::nullopt, path});
        click_menu(w, {"File", "Open Project..."});
        settle();
    };

    ASSERT_TRUE(w.m_3d_models_check->IsShown() && w.m_3d_models_check->IsEnabled());
    set_check(*w.m_3d_models_check, true);
    dialogs.expect({"Choose an STL or STEP file to open", "", wxID_OK, std::nullopt, stl});
    dialogs.expect({"Open model", "", wxID_OK});
    choose_model_item(w, -1, 2018);
    ASSERT_TRUE(w.m_apply_changes_button->IsShown() && w.m_apply_changes_button->IsEnabled());
    click(*w.m_apply_changes_button);
    const std::string with_model = (folder / "with_model.korx").string();
    dialogs.expect({"Save File As", "", wxID_OK, std::nullopt, with_model});
    click_menu(w, {"File", "Save Project As..."});
    ASSERT_TRUE(fs::exists(with_model));

    open(project);  // the example itself uses no models
    EXPECT_FALSE(w.m_3d_models_check->GetValue());
    EXPECT_EQ(model_rows(), 0u);
    open(with_model);
    EXPECT_TRUE(w.m_3d_models_check->GetValue()) << "the reopened project uses its model";
    EXPECT_GT(model_rows(), 0u);
    ASSERT_EQ(w.get_modified_stackup().world_models.size(), 1u);

    choose_model_item(w, 0, 2009);  // "Remove this model"
    settle();
    click(*w.m_apply_changes_button);
    EXPECT_EQ(model_rows(), 0u) << "rows of the removed model stayed";
    EXPECT_NE(tree.GetPropertyByName("world_models"), nullptr);  // the category stays while models are used
    EXPECT_TRUE(w.get_active_stackup().world_models.empty());
    screenshot(w, artifacts + "model_rows_after_apply.png");
}
