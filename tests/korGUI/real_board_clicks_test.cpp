// Clicks on an imported four-layer board (the KiCad ESP32-PoE of the fixtures, as New Project
// imports it at 400 dpi with its plated holes: over a hundred electrodes on 1 600 x 4 500 pixel
// layers) answered as at once as on the example: a tick in the electrode list, the electrode
// menu from the list and from the view, and an IO port placed on the copper each take the view
// at most the one frame that shows the change (and the two that let its overlay settle), the list
// keeps its rows, and a click on the row whose menu is open reaches the row.
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "../imported_board.h"
#include "cube_overworld.h"
#include "electrode_map.h"
#include "floating_random_walk.h"
#include "gui_harness.h"
#include "korGL/korGL.h"
#include "persistence/root_archive.h"

using namespace gui_test;

namespace {

// The board as the user's project, saved in the test's data folder; empty (and why) without the
// fixture.
std::string esp32poe_project(std::string& why_not) {
    std::unique_ptr<Overworld_manager> board;
    {
        imported::Quiet_Output quiet;
        board = imported::board("kicad516-esp32poe",
                                {"ESP32-PoE_Rev_L-B_Cu.gbr", "ESP32-PoE_Rev_L-In2_Cu.gbr", "ESP32-PoE_Rev_L-In1_Cu.gbr",
                                 "ESP32-PoE_Rev_L-F_Cu.gbr"},
                                400, why_not, "ESP32-PoE_Rev_L-PTH.drl");
    }
    if (!board) return "";
    const std::string path = (std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "esp32poe.korx").string();
    return save_project_file(*board->get_overworld(), path, why_not) ? path : "";
}

// The electrode with the most copper on the topmost map that holds any, and the pixel of it
// nearest its middle whose 3 x 3 block is all its own (a click a pixel off still hits it).
struct Copper_Point {
    size_t electrode = 0, layer = 0;
    int32_t column = -1, row = -1;
    const electrode_map* map = nullptr;
};

Copper_Point top_copper(const Cube_Overworld& world) {
    Copper_Point out;
    for (size_t i = 0; i < world.electrode_maps.size(); ++i)
        if (world.electrode_maps[i] != nullptr && (out.map == nullptr || world.electrode_maps[i]->layer_index > out.map->layer_index))
            out.map = world.electrode_maps[i].get(), out.layer = i;
    if (out.map == nullptr) return out;
    const electrode_map& m = *out.map;
    const auto at = [&](int32_t x, int32_t y) { return m.values[static_cast<size_t>(x) + static_cast<size_t>(m.width) * static_cast<size_t>(y)]; };
    std::map<int32_t, std::array<double, 3>> sums;
    for (int32_t y = 1; y + 1 < m.height; ++y)
        for (int32_t x = 1; x + 1 < m.width; ++x)
            if (const int32_t v = at(x, y); v >= 2) sums[v][0] += x, sums[v][1] += y, sums[v][2] += 1;
    if (sums.empty()) return out;
    auto largest = sums.begin();
    for (auto it = sums.begin(); it != sums.end(); ++it)
        if (it->second[2] > largest->second[2]) largest = it;
    const int32_t v = largest->first;
    out.electrode = static_cast<size_t>(v - 2);
    const double cx = largest->second[0] / largest->second[2], cy = largest->second[1] / largest->second[2];
    double best = 1e300;
    for (int32_t y = 1; y + 1 < m.height; ++y)
        for (int32_t x = 1; x + 1 < m.width; ++x) {
            bool inner = true;
            for (int dy = -1; dy <= 1 && inner; ++dy)
                for (int dx = -1; dx <= 1 && inner; ++dx) inner = at(x + dx, y + dy) == v;
            const double d = (x - cx) * (x - cx) + (y - cy) * (y - cy);
            if (inner && d < best) best = d, out.column = x, out.row = y;
        }
    return out;
}

// Runs the loop until the view has drawn no frame for a while: what earlier events asked for
// (a row lit under the pointer, the frames that let the overlay settle) is done.
void let_view_settle(korGL& view) {
    uint64_t seen = view.frames_drawn + 1;
    ASSERT_TRUE(pump_until([&] {
        if (view.frames_drawn == seen) return true;
        seen = view.frames_drawn;
        settle();
        return false;
    }, std::chrono::seconds(60)));
}

// The view's frame count when an event first reaches `window`, before the window's own handlers
// (bound earlier) take it, for as long as it lives.
template <typename Event>
struct Frames_At_Event {
    std::optional<uint64_t> frames;
    Frames_At_Event(wxWindow& window, wxEventTypeTag<Event> type, const korGL& view)
        : window(window), type(type), seen([this, &view](Event& event) {
              if (!frames) frames = view.frames_drawn;
              event.Skip();
          }) {
        window.Bind(type, seen);
    }
    ~Frames_At_Event() { window.Unbind(type, seen); }
    Frames_At_Event(const Frames_At_Event&) = delete;
    Frames_At_Event& operator=(const Frames_At_Event&) = delete;

private:
    wxWindow& window;
    wxEventTypeTag<Event> type;
    std::function<void(Event&)> seen;
};

// The frames a user's change takes the view: the one that shows it and the two of its overlay.
constexpr uint64_t frames_per_change = 3;
// The frames a click in the view takes before it is answered: the press's, one that lets the
// overlay take the press in, and the release's, whose pick finds what lies under the pointer.
constexpr uint64_t frames_per_view_click = 3;

}  // namespace

TEST_F(Main_Window_Test, ClicksOnAnImportedBoardAreAnsweredInAFrameUnderWindowManager) {
    if (const char* why = std::getenv("KORVEL_TEST_NO_WINDOW_MANAGER")) GTEST_SKIP() << why;
    std::string why;
    const std::string project = esp32poe_project(why);
    if (project.empty()) GTEST_SKIP() << why;
    korGUIMainFrame& w = start(project);
    w.Raise();
    korGL& view = *w.view;
    ASSERT_TRUE(pump_until([&] { return view.frames_drawn > 0 && view.lookFrom[2] > 0; }, std::chrono::seconds(60)));
    ASSERT_GE(w.get_electrode_count(), 100u) << "not the board of the issue";
    w.m_side_notebook->SetSelection(w.m_side_notebook->GetPageIndex(w.m_simulation_options_page));
    settle();
    wxPropertyGrid& list = *w.m_settings_prop_grid;
    ASSERT_TRUE(list.IsShownOnScreen() && list.IsEnabled());
    auto queued = [&](size_t e) { return w.enable_custom_component_electrodes().at(e).second; };
    auto middle = [](const wxRect& box) { return wxPoint(box.x + box.height / 2 + 2, box.y + box.height / 2); };
    wxUIActionSimulator mouse;

    // Ticks: each click on a box changes its electrode, the list keeps its rows, and the view
    // draws the change in one frame (the main window lays itself out anew for the click; the
    // view shows its last frame again for that).
    for (const size_t e : {size_t{3}, size_t{7}, size_t{3}}) {
        SCOPED_TRACE("tick of electrode " + std::to_string(e));
        wxPGProperty* row = electrode_row(w, e);
        ASSERT_NE(row, nullptr);
        list.EnsureVisible(row);
        mouse.MouseMove(middle(electrode_check_box(w, e)));
        let_view_settle(view);
        const bool before = queued(e);
        const uint64_t frames = view.frames_drawn;
        // The frames drawn when the list reports the box's change to the main window.
        const Frames_At_Event<wxPropertyGridEvent> at_change(list, wxEVT_PG_CHANGED, view);
        mouse.MouseClick();
        ASSERT_TRUE(pump_until([&] { return queued(e) != before; })) << "the click did not reach the box";
        ASSERT_TRUE(at_change.frames.has_value());
        EXPECT_EQ(*at_change.frames, frames) << "the view drew frames before the box took the click";
        EXPECT_EQ(electrode_row(w, e), row) << "the list was built anew for a tick";
        EXPECT_EQ(row->GetValue().GetBool(), !before);
        let_view_settle(view);
        EXPECT_LE(view.frames_drawn - frames, frames_per_change);
    }

    // The row's menu: a real right click on the row's name; it opens after no more frames.
    {
        size_t e = 12;
        const wxRect box = electrode_check_box(w, e);
        mouse.MouseMove(wxPoint(box.x - 40, box.y + box.height / 2));
        let_view_settle(view);
        const uint64_t frames = view.frames_drawn;
        std::string opened;
        uint64_t frames_at_menu = 0;
        korGUIMainFrame::popup_menu_answerer = [&](wxMenu& menu) {
            opened = menu.FindItem(2030) != nullptr ? "electrode menu" : "another menu";
            frames_at_menu = view.frames_drawn;
            return wxID_NONE;
        };
        mouse.MouseClick(wxMOUSE_BTN_RIGHT);
        EXPECT_TRUE(pump_until([&] { return !opened.empty(); })) << "no menu on the row";
        korGUIMainFrame::popup_menu_answerer = nullptr;
        EXPECT_EQ(opened, "electrode menu");
        EXPECT_EQ(frames_at_menu, frames) << "the view drew frames before the menu opened";
        let_view_settle(view);
    }

    // A click on the box of the row whose menu is open (the menu opened right of the box) closes
    // the menu and ticks the box.
    {
        const size_t e = 9;
        wxPGProperty* row = electrode_row(w, e);
        list.EnsureVisible(row);
        const wxPoint tick = middle(electrode_check_box(w, e));
        mouse.MouseMove(wxPoint(tick.x + 60, tick.y));
        let_view_settle(view);
        const bool before = queued(e);
        bool clicked = false;
        wxTimer click_while_open;
        click_while_open.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            // Runs in the menu's own loop: the menu is up.
            wxUIActionSimulator inside;
            inside.MouseMove(tick);
            inside.MouseClick();
            clicked = true;
        });
        click_while_open.StartOnce(500);
        mouse.MouseClick(wxMOUSE_BTN_RIGHT);
        ASSERT_TRUE(pump_until([&] { return clicked; })) << "the menu never came";
        EXPECT_TRUE(pump_until([&] { return queued(e) != before; })) << "the click that closed the menu was lost";
        EXPECT_EQ(electrode_row(w, e)->GetValue().GetBool(), !before);
        let_view_settle(view);
    }

    // The view's menu on the copper of the top layer's largest electrode, named first.
    Cube_Overworld& world = *w.get_overworld();
    const Copper_Point copper = top_copper(world);
    ASSERT_NE(copper.map, nullptr);
    ASSERT_GE(copper.column, 0);
    const World& a = world.stackup;
    double z = 0;
    for (size_t i = 0; i < copper.layer; ++i) z += a.layers[i].thickness;
    const std::array<double, 2> on_copper = view.project_to_window(
        {(copper.column + 0.5) * (a.x_max - a.x_min) / copper.map->width,
         (copper.row + 0.5) * (a.y_max - a.y_min) / copper.map->height, z + a.layers[copper.layer].thickness / 2});
    const wxPoint copper_at = view.ClientToScreen(wxPoint(static_cast<int>(on_copper[0]), static_cast<int>(on_copper[1])));
    {
        mouse.MouseMove(copper_at);
        let_view_settle(view);
        const uint64_t frames = view.frames_drawn;
        std::string first;
        uint64_t frames_at_menu = 0;
        korGUIMainFrame::popup_menu_answerer = [&](wxMenu& m) {
            first = m.GetMenuItemCount() > 0 ? text_of(m.FindItemByPosition(0)->GetItemLabelText()) : "(empty)";
            frames_at_menu = view.frames_drawn;
            return wxID_NONE;
        };
        mouse.MouseClick(wxMOUSE_BTN_RIGHT);
        EXPECT_TRUE(pump_until([&] { return !first.empty(); })) << "no menu on the electrode's copper";
        korGUIMainFrame::popup_menu_answerer = nullptr;
        EXPECT_EQ(first, world.solvers[copper.electrode].name);
        EXPECT_LE(frames_at_menu - frames, frames_per_view_click);
        let_view_settle(view);
    }

    // An IO port placed by a click on that copper from "Choose IO endpoints for electrode".
    {
        Floating_Random_Walk& s = world.solvers[copper.electrode];
        s.io_endpoints.clear();
        s.io_pad_radii.clear();
        ASSERT_TRUE(choose_in_row_menu(list, electrode_row(w, copper.electrode), 2030));
        ASSERT_TRUE(w.edit_mode_active);
        // The menu's item was clicked for real: the pointer goes back onto the copper.
        mouse.MouseMove(copper_at);
        let_view_settle(view);
        const uint64_t frames = view.frames_drawn;
        // The frames drawn when the view's click reaches the main window, which places the port.
        const Frames_At_Event<wxCommandEvent> at_click(w, view_evt_click, view);
        mouse.MouseClick();
        EXPECT_TRUE(pump_until([&] { return !s.io_endpoints.empty(); })) << "the click placed no IO port";
        ASSERT_TRUE(at_click.frames.has_value());
        EXPECT_LE(*at_click.frames - frames, frames_per_view_click);
        // Its marker shows in the next frame, which the placing asks for.
        EXPECT_TRUE(pump_until([&] { return view.frames_drawn > *at_click.frames; })) << "no frame showed the port";
        screenshot(w, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/real_board_io_port.png");
    }
}
