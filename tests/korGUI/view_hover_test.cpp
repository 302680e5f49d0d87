// The view over a real Arduino-sized board: what the first picture shows, and what the pointer
// is said to be over while it moves.
#include <wx/uiaction.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cube_overworld.h"
#include "board_projects.h"
#include "gui_harness.h"
#include "import/gerber_raster.h"
#include "korGL/korGL.h"
#include "korGUI/kor_gui_main_frame.h"
#include "korGUI/tip_window.h"
#include "korGUI/view_notifications.h"
#include "persistence/preferences.h"
#include "persistence/root_archive.h"
#include "world.h"

using namespace gui_test;
namespace fs = std::filesystem;

namespace {

const std::string artifacts = std::string(KORVEL_BINARY_DIR) + "/test-artifacts/";
constexpr int board_dpi = 200;

// A point of the board's copper deep inside one net (a square of 2r + 1 pixels all its own).
struct Net_Point {
    int electrode = -1;
    int column = 0, row = 0;
};

}  // namespace

// The default camera over a real board: the board fills most of the view and lies wholly in it.
// The pointer then moves over two nets of the board, in one jump and in many small steps: once
// the frames the move caused are drawn, the name tag names the net under the pointer's present
// place and the status bar reads out that place, never the one before.
TEST_F(Main_Window_Test, HoverOnARealBoardFollowsThePointer) {
    std::string why_not;
    const std::string project = freeduino_project(why_not, board_dpi);
    if (project.empty()) GTEST_SKIP() << why_not;
    korGUIMainFrame& w = start(project);
    korGL& view = *w.view;
    ASSERT_TRUE(pump_until([&] { return view.IsShownOnScreen() && view.frames_drawn > 0 && view.get_view_width() > 200; }));
    w.Raise();
    ensure_preferences_loaded();
    is_inches = false;
    const World& board = w.get_active_stackup();
    const Cube_Overworld& cw = *w.get_overworld();
    ASSERT_EQ(board.layers.size(), 3u);
    const double top = board.get_top_layer_position(1);
    const int W = view.get_view_width(), H = view.get_view_height();

    // The first picture: the board's corners, projected through the view's camera.
    view.reset_view();
    double left = 1e9, right = -1e9, upper = 1e9, lower = -1e9;
    for (double x : {0.0, board.x_max - board.x_min})
        for (double y : {0.0, board.y_max - board.y_min}) {
            const auto p = view.project_to_window({x, y, top});
            left = std::min(left, p[0]), right = std::max(right, p[0]);
            upper = std::min(upper, p[1]), lower = std::max(lower, p[1]);
        }
    EXPECT_GE(left, 0);
    EXPECT_LE(right, W);
    EXPECT_GE(upper, 0);
    EXPECT_LE(lower, H);
    EXPECT_GE(std::max((right - left) / W, (lower - upper) / H), 0.7) << "the board fills only part of the view";
    view.Refresh(false);
    settle();
    screenshot(w, artifacts + "freeduino_first_picture.png");

    // Two nets far apart, each at a point deep inside its copper and away from the overlay window
    // in the view's top left corner.
    const electrode_map* copper = nullptr;
    for (const auto& m : cw.electrode_maps)
        if (m != nullptr && m->layer_index == 1) copper = m.get();
    ASSERT_NE(copper, nullptr);
    auto window_point = [&](int c, int r) {
        const auto p = view.project_to_window({(c + 0.5) / board_dpi, (r + 0.5) / board_dpi, top});
        return wxPoint(static_cast<int>(std::lround(p[0])), static_cast<int>(std::lround(p[1])));
    };
    auto inside_one_net = [&](int c, int r, int radius) {
        const int32_t e = copper->values[static_cast<size_t>(c + copper->width * r)];
        if (e < 2) return -1;
        for (int dr = -radius; dr <= radius; ++dr)
            for (int dc = -radius; dc <= radius; ++dc) {
                const int cc = c + dc, rr = r + dr;
                if (cc < 0 || rr < 0 || cc >= copper->width || rr >= copper->height) return -1;
                if (copper->values[static_cast<size_t>(cc + copper->width * rr)] != e) return -1;
            }
        return e - 2;
    };
    std::vector<Net_Point> points;
    for (int r = 6; r < copper->height - 6; r += 3)
        for (int c = 6; c < copper->width - 6; c += 3) {
            const int e = inside_one_net(c, r, 5);
            if (e < 0) continue;
            const wxPoint p = window_point(c, r);
            if (p.x < W / 10 || p.x > W * 9 / 10 || p.y < H / 3 || p.y > H * 9 / 10) continue;
            points.push_back({e, c, r});
        }
    ASSERT_FALSE(points.empty()) << "no broad copper in the view";
    const Net_Point a = *std::min_element(points.begin(), points.end(), [](auto& p, auto& q) { return p.column < q.column; });
    const Net_Point b = *std::max_element(points.begin(), points.end(), [&](auto& p, auto& q) {
        return (p.electrode != a.electrode ? p.column : -1) < (q.electrode != a.electrode ? q.column : -1);
    });
    ASSERT_NE(a.electrode, b.electrode) << "one net under the whole view";

    const std::vector<std::string> names = w.get_electrode_names();
    auto tag = [&] { return w.tip_window != nullptr && w.tip_window->IsShown() ? text_of(wxJoin(w.tip_window->lines, ' ', 0)) : std::string(); };
    auto status = [&] { return text_of(w.m_statusbar->GetStatusText(0)); };
    // The status bar's board point, in millimetres, against the pixel's centre on the board.
    auto reads_out = [&](const Net_Point& n) {
        double x = 0, y = 0, z = 0;
        const std::string s = status();
        const size_t open = s.find('(');
        if (open == std::string::npos || std::sscanf(s.c_str() + open, "(%lf, %lf, %lf)", &x, &y, &z) != 3) return false;
        const double bx = (board.x_min + (n.column + 0.5) / board_dpi) * 25.4, by = (board.y_max - (n.row + 0.5) / board_dpi) * 25.4;
        // Within two pixels of the board's raster (a window pixel spans less than one).
        return std::hypot(x - bx, y - by) < 2 * 25.4 / board_dpi;
    };
    // What each frame drawn shows: the pointer's place, the tag and the status bar of that moment.
    struct Shown {
        std::array<int, 2> pointer;
        std::string tag, status;
    };
    std::vector<Shown> frames;
    korGL::register_overlay_window("frame record", 1000, [&](korGL& v) { frames.push_back({v.mouse_pos, tag(), status()}); });
    struct Unregister {
        ~Unregister() { korGL::unregister_overlay_window("frame record"); }
    } unregister;
    wxUIActionSimulator sim;
    // `before`: the frames drawn before the last step of the move.
    auto settle_on = [&](const Net_Point& n, const char* how, uint64_t before) {
        SCOPED_TRACE(how);
        // The frames the move causes, counted: the pointer's own event, the hover's redraw.
        ASSERT_TRUE(pump_until([&] { return view.frames_drawn >= before + 2; }, std::chrono::seconds(30))) << "no frame drew the move";
        pump_until([&] { return tag() == names[static_cast<size_t>(n.electrode)] && reads_out(n); }, std::chrono::seconds(5));
        EXPECT_EQ(tag(), names[static_cast<size_t>(n.electrode)]) << "the tag names another place than the pointer's";
        EXPECT_TRUE(reads_out(n)) << "status bar: " << status();
        // The first frame that shows the pointer there already shows its tag and read-out.
        const wxPoint p = window_point(n.column, n.row);
        const auto first = std::find_if(frames.begin(), frames.end(), [&](const Shown& f) { return f.pointer == std::array<int, 2>{p.x, p.y}; });
        ASSERT_NE(first, frames.end()) << "no frame showed the pointer at " << p.x << "," << p.y;
        EXPECT_EQ(first->tag, names[static_cast<size_t>(n.electrode)]) << "the frame showing the pointer tags the place before";
        EXPECT_EQ(first->status, status()) << "the frame showing the pointer reads out the place before";
        ASSERT_TRUE(w.tip_window != nullptr && w.tip_window->IsShown());
        // The tag stands by the pointer.
        const wxPoint pointer = view.ClientToScreen(window_point(n.column, n.row));
        const wxRect shown = w.tip_window->GetScreenRect();
        EXPECT_LT(std::abs(shown.x - pointer.x), 40) << "tag at " << shown.x << "," << shown.y << ", pointer at " << pointer.x << "," << pointer.y;
        EXPECT_LT(std::abs(shown.y - pointer.y), 60) << "tag at " << shown.x << "," << shown.y << ", pointer at " << pointer.x << "," << pointer.y;
    };
    // One jump each way.
    for (const Net_Point* n : {&a, &b, &a}) {
        frames.clear();
        const uint64_t before = view.frames_drawn;
        sim.MouseMove(view.ClientToScreen(window_point(n->column, n->row)));
        settle_on(*n, "jump", before);
    }
    // A smooth move: many small steps, each sent before the previous one's frames are drawn.
    for (const Net_Point* n : {&b, &a}) {
        const Net_Point& from = n == &b ? a : b;
        const wxPoint p0 = view.ClientToScreen(window_point(from.column, from.row)), p1 = view.ClientToScreen(window_point(n->column, n->row));
        uint64_t before = view.frames_drawn;
        frames.clear();
        for (int k = 1; k <= 20; ++k) {
            before = view.frames_drawn;
            sim.MouseMove(p0 + wxPoint((p1.x - p0.x) * k / 20, (p1.y - p0.y) * k / 20));
            pump_for(std::chrono::milliseconds(5));
        }
        settle_on(*n, "smooth", before);
    }
    screenshot(w, artifacts + "freeduino_hover.png");

    // Out of the view onto the side panel: the tag goes.
    const wxPoint beside = view.ClientToScreen(wxPoint(-40, H / 2));
    sim.MouseMove(beside);
    EXPECT_TRUE(pump_until([&] { return tag().empty(); })) << "the tag stays over the side panel: " << tag();

    // A modal file dialog opened while the tag shows: the tag goes and stays away while the
    // dialog is up, even with the pointer moving over the view beside it.
    sim.MouseMove(view.ClientToScreen(window_point(a.column, a.row)));
    ASSERT_TRUE(pump_until([&] { return tag() == names[static_cast<size_t>(a.electrode)]; })) << "no tag before the dialog";
    bool dialog_ran = false;
    Dialog_Answer open{"Choose a file to open", "", wxID_CANCEL};
    open.run = true;
    open.act = [&](wxDialog& d) {
        dialog_ran = true;
        EXPECT_TRUE(tag().empty()) << "the tag stands over the file dialog: " << tag();
        for (const Net_Point* n : {&b, &a}) {
            move_pointer(view.ClientToScreen(window_point(n->column, n->row)));
            EXPECT_TRUE(tag().empty()) << "a tag came over the file dialog: " << tag();
        }
        d.EndModal(wxID_CANCEL);
    };
    dialogs.expect(open);
    click_menu(w, {"File", "Open Project..."});
    EXPECT_TRUE(dialog_ran);
}
