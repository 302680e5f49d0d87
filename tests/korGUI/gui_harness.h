// Test harness of the graphical mode. Every GUI test runs in its own process under a virtual X
// server (see run_gui_test.sh) with a private HOME and data folder, and drives the real main
// window the way a user would: menus, buttons, check boxes, text and spin fields, choices, radio
// boxes and property grid rows by real clicks and keys of the X server's test extension
// (wxUIActionSimulator), only when they are shown on the screen and enabled. Every modal dialog
// passes through Dialog_Answerer: progress dialogs run, other dialogs are shown and take the
// answers the test queued by real clicks, and an unexpected dialog fails the test and is
// cancelled, so no test can hang.
#pragma once

#include <gtest/gtest.h>
#include <wx/wx.h>
#include <wx/modalhook.h>
#include <wx/propgrid/propgrid.h>
#include <wx/propgrid/editors.h>
#include <wx/spinctrl.h>
#include <wx/aui/auibook.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

#include "../paced_limit.h"
#include "korGUI/kor_gui_main_frame.h"

class korGL;

namespace gui_test {

// One queued answer: the dialog whose caption and text contain these strings (empty matches
// anything) is shown and answered by a real click on `button` (wxID_OK, wxID_YES, ...), after
// `act` and after its check box is ticked or cleared when `check` is given. A file dialog is not
// shown: it takes `path` and returns `button`.
struct Dialog_Answer {
    // The answer a dialog proposes, whatever it asks: its Yes where it has one, else its OK (its
    // Cancel while OK is disabled).
    static constexpr int proposed = wxID_ANY;
    std::string caption;
    std::string text;
    int button = wxID_OK;
    std::optional<bool> check;
    std::string path;
    // Runs inside the dialog's modal loop once it shows, before its button is pressed: a user's
    // clicks inside it.
    std::function<void(wxDialog&)> act;
    // `act` alone runs inside the dialog's modal loop and must end it (no button pressed then).
    bool run = false;
};

// What a dialog looked like when it came.
struct Seen_Dialog {
    std::string caption;
    std::string text;
    std::string check_text;
    bool progress = false;
};

class Dialog_Answerer : public wxModalDialogHook {
public:
    Dialog_Answerer() { Register(); }
    ~Dialog_Answerer() override { Unregister(); }

    void expect(Dialog_Answer answer) { answers.push_back(std::move(answer)); }
    // Runs inside the next progress dialog's modal loop once it shows (e.g. press Cancel).
    void on_next_progress(std::function<void(wxDialog&)> action) { progress_actions.push_back(std::move(action)); }

    std::vector<Seen_Dialog> seen;
    std::deque<Dialog_Answer> answers;

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override {
        if (auto it = std::find(showing.begin(), showing.end(), dialog); it != showing.end()) showing.erase(it);
    }

private:
    // The dialogs shown for real whose modal loops run now, innermost last.
    std::vector<wxDialog*> showing;
    std::deque<std::function<void(wxDialog&)>> progress_actions;
};

// Waits until a dialog is on the screen where it stays (a window manager may place it anew after
// the server first shows it) and, under a window manager, has the keyboard: what a dialog that
// runs its own loop (an answer with run) waits for before the user's clicks and keys.
void settle_on_screen(wxDialog& dialog);
// Presses a button of a dialog (Cancel, Skip, ...) by a real click (see click): only a dialog
// that is really shown (a progress dialog's action, or an answer with run) can be pressed.
void press_dialog_button(wxDialog& dialog, int id, std::source_location where = std::source_location::current());
// The same for a button found by its label (mnemonics ignored), e.g. "Skip".
void press_dialog_button(wxDialog& dialog, const std::string& label, std::source_location where = std::source_location::current());

// Runs the event loop until `done` holds or the paced limit is used up; false then. The limit is
// a bound for a wait that fails, not a guess of how long the event takes.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));
// Runs the event loop for a while.
void pump_for(std::chrono::milliseconds duration);
// The same for a while counted at the machine's pace (Paced_Limit): what a few frames take on an
// idle machine, e.g. the paints that follow an event, before the test reads the screen.
void pump_for_paced(std::chrono::milliseconds duration);
// Handles what the window system has sent so far: a round trip to the X server (every request
// answered, the events it made for them here), then every event waiting dispatched and the
// queued calls and idle work run once. Also for a window that keeps drawing by itself.
void handle_pending_events();
// Runs the loop until the window system has nothing more for this program: handle_pending_events
// finds nothing waiting for a few rounds in a row and for longer than a frame of the toolkit's
// clock. What the events so far asked for (the paints after a change, a handler's CallAfter) has
// happened then. False (nothing failed) when the paced limit is used up first: a window that
// keeps drawing by itself never comes to rest (handle_pending_events is the wait there), and
// the default limit is no longer than the few frames a user's eye takes in.
bool settle(std::chrono::milliseconds limit = std::chrono::milliseconds(500));
// True in a test run under a window manager (one named "...UnderWindowManager...").
bool under_window_manager();
// Whether a top-level window is on the screen with the keyboard, as the user sees it: shown and
// holding the X server's input focus (asked of the server: the toolkit's own record of it comes
// from focus events that a busy window manager may send late, or follow with a stale one).
bool shown_with_keyboard(wxTopLevelWindow& window);
// Waits until a window just raised takes the keys: given the keyboard by the window manager
// where one runs, then the window system at rest (settle).
void wait_active(wxTopLevelWindow& window);
// Moves the system pointer to a screen point and returns once the server has it there and the
// events it made are handled (handle_pending_events): for a window that keeps drawing, or a test
// that draws the view's frames itself.
void send_pointer(const wxPoint& at);
// Presses (down) or releases a button of the system mouse (wxMOUSE_BTN_LEFT, _MIDDLE, _RIGHT)
// and returns once the server holds it so and the events it made are handled, likewise.
void send_button(bool down, int button = wxMOUSE_BTN_LEFT);
// The same, returning once the window system is at rest (settle): the windows under the pointer
// have taken the motion, the press or the release of the left button and drawn what it changed.
void move_pointer(const wxPoint& at);
void press_pointer();
void release_pointer();

// Chooses a menu item as a user does: a real click on the menu's title in the bar, on each
// submenu's entry, then on the item, each once it is on the screen. The path is the menu title
// and item labels, e.g. {"File", "Open Recent", "Clear Recent Files"}. Fails the test (the menus
// closed again) when an entry is missing, disabled or hidden when its menu is open. Returns once
// the item's command has been handled (a dialog it opens has ended).
void click_menu(wxFrame& frame, const std::vector<std::string>& path, std::source_location where = std::source_location::current());
wxMenuItem* find_menu_item(wxFrame& frame, const std::vector<std::string>& path);
// The labels of a menu's items, top to bottom (separators as "---").
std::vector<std::string> menu_labels(wxMenu& menu);

// A real left click at a screen point: the pointer is moved there first (move_pointer), the click
// is sent, and the loop runs until the window system is at rest (settle). The clicks the harness
// sends are separate clicks: one where the last one went waits out the toolkit's double-click
// time first, unless a Double_Click_Time lives.
void system_click(const wxPoint& at);
// While it lives, a press that follows a press of the same button at the same place within
// `time` is a double click for the toolkit (its own default is 0.4 s): the second of two clicks
// is one however busy the machine, as a user's quick second click is.
class Double_Click_Time {
public:
    explicit Double_Click_Time(std::chrono::milliseconds time);
    ~Double_Click_Time();

private:
    int before = 400;
};
// Turns the wheel of the system mouse one notch (up: towards the top) wherever the pointer is;
// false (the test failed) when the X server cannot.
bool turn_wheel(bool up);
// Brings up the tab of every notebook page that holds the control, as a user does before using
// it: a real click on the tab (fails the test when the tab cannot be clicked or its page does not
// come up). Nothing is clicked for a page that is up already.
void bring_up_page_of(wxWindow& control, std::source_location where = std::source_location::current());
// The same for one page of a notebook.
void bring_up_page(wxAuiNotebook& book, wxWindow& page, std::source_location where = std::source_location::current());
// A real click of a button (see real_click); fails the test when the button is not shown on the
// screen and enabled, or when the click does not reach it. Returns once its handler has run (a
// dialog it opens has ended).
void click(wxButton& button, std::source_location where = std::source_location::current());
// A real click of the system mouse (XTest) at the middle of a control, as a user's; fails the
// test when the control is not shown on the screen and enabled. The loop then runs until the
// window system is at rest (settle, at most `rest_limit`); with 0 the click is left to whichever
// event loop runs next (a dialog's own).
void real_click(wxWindow& control, std::chrono::milliseconds rest_limit = std::chrono::milliseconds(500),
                std::source_location where = std::source_location::current());
// What a progress dialog showed when cancel_once_moving clicked its Cancel.
struct Progress_Cancel {
    std::string message;
    int bar_first = -1, bar_at_click = -1;  // -1: never seen
};
// Run inside a progress dialog's modal loop (Dialog_Answerer::on_next_progress): waits until its
// Cancel is shown and enabled and its bar has moved twice (the job runs on its own thread while
// this loop keeps going), writes a screenshot of it to `png_path`, then clicks Cancel with the
// system mouse, the click left to the dialog's loop.
Progress_Cancel cancel_once_moving(wxDialog& dialog, const std::string& png_path);
// The button with this label (mnemonics ignored) among the window's descendants, or null.
wxButton* find_button(wxWindow& parent, const std::string& label);
// A real right click on a row's label (the row must be unfolded and in the grid's sight); returns
// once the grid's handler ran (a menu it opened through korGUIMainFrame::popup_menu is answered
// by popup_menu_answerer when one is set, else it shows).
void right_click_row(wxPropertyGrid& grid, wxPGProperty* row, std::source_location where = std::source_location::current());
// Right-clicks a row and chooses the item `id` of the menu the window opens, shown for real, by a
// real click on it; false (the menu closed by Escape) when the menu has no such enabled item.
bool choose_in_row_menu(wxPropertyGrid& grid, wxPGProperty* row, int id, std::source_location where = std::source_location::current());
// Electrode i's row of the electrode list (a heading row where the electrode has details), or null.
wxPGProperty* electrode_row(korGUIMainFrame& w, size_t i);
// The check box of electrode i's row in screen pixels (the row must be there).
wxRect electrode_check_box(korGUIMainFrame& w, size_t i);
// The view pixel (client coordinates) over the middle of electrode e's copper, from the view's
// own projection of the applied stack-up's electrode map; (-1, -1) when e has no copper.
wxPoint electrode_view_point(korGUIMainFrame& w, int e);
// Moves the system pointer over a pixel of the GL view (client coordinates) and returns once the
// view has it there and has drawn what the move asked for (its overlay's windows see it there).
void point_in_view(korGL& view, const wxPoint& at);
// Presses or releases the left button over the GL view and returns once its overlay has taken
// the press or release in a frame.
void press_in_view(korGL& view);
void release_in_view(korGL& view);
// A real click on a box of the view's overlay (a button, in view pixels as the overlay logs it:
// left, top, right, bottom): the pointer over its middle, then the press and the release, each
// taken by the overlay in a frame of its own, as a user's.
void click_overlay_box(korGL& view, const std::array<float, 4>& box);
// A real left click at a pixel of the GL view (client coordinates): the view must be shown and
// enabled and the pixel in it; returns once the view's answer to the click (what lay under the
// pointer) has been handled.
void click_in_view(korGL& view, const wxPoint& at, std::source_location where = std::source_location::current());
// Turns a check box on or off as a user does: fails the test when the box is not shown or not
// enabled, clicks it with the system mouse only when its state must change, and waits until it
// has changed and sent its event.
void set_check(wxCheckBox& box, bool value, std::source_location where = std::source_location::current());
// Types into a text field as a user does: a real click into it (it must be shown and enabled),
// its text selected by Ctrl+A, then the keys of `text`; waits until the field holds the text.
void type_text(wxTextCtrl& field, const std::string& text, std::source_location where = std::source_location::current());
// Chooses an entry of a choice as a user does: a real click opens its list (it must be shown and
// enabled), the arrow keys walk to the entry and Enter takes it; nothing when it is chosen.
void choose(wxChoice& choice, int selection, std::source_location where = std::source_location::current());
// Chooses a radio button by a real click (it must be shown and enabled; no click when chosen).
void choose_radio(wxRadioButton& radio, std::source_location where = std::source_location::current());
// Chooses a row of a list as a user does: a real click into its top row, then the arrow keys down
// to `row`; with `activate` then Enter, which takes the row as a double click does.
void pick_row(wxListBox& list, int row, bool activate = false, std::source_location where = std::source_location::current());
// Types a number into a spin control as a user does: a real click into its field (it must be
// shown and enabled), the number typed over its text, then Tab; waits until it holds the number.
void set_spin(wxSpinCtrl& spin, int value, std::source_location where = std::source_location::current());
// Chooses an item of a radio box by a real click on it (the box and the item must be shown and
// enabled; no click when it is chosen).
void choose(wxRadioBox& radio, int selection, std::source_location where = std::source_location::current());
// Chooses a row of a property grid by a real click on its label (the row must be unfolded and in
// the grid's sight); nothing when it is chosen.
void select_property(wxPropertyGrid& grid, wxPGProperty* property, std::source_location where = std::source_location::current());
// Edits a row as a user does: a check box clicked; otherwise a real click on the value brings up
// its editor, whose text is typed over (the value as the row writes it) and taken by Enter, or
// whose list is opened by Alt+Down and walked by the arrow keys to the entry, taken by Enter.
// True when the grid took the change (PG_CHANGED), false when it refused it; a box or list that
// shows the value already counts as taken, nothing done.
bool change_property(wxPropertyGrid& grid, const wxString& name, const wxVariant& value,
                     std::source_location where = std::source_location::current());
// Types a text into a row's editor as a user does (a real click on its value, the text typed over
// the editor's, then Enter). True when the grid took it (PG_CHANGED), false when it refused it.
bool type_into_row(wxPropertyGrid& grid, const wxString& name, const std::string& text,
                   std::source_location where = std::source_location::current());

// Writes the whole frame as it is on screen to a PNG file; returns the image.
wxImage screenshot(wxWindow& window, const std::string& png_path);
// The same for a rectangle of the screen (e.g. a dialog with its title bar from the window
// manager). Both read the X server's pixels at the time of the call.
wxImage screenshot_of_screen(const wxRect& rect, const std::string& png_path);
// Number of distinct colours of an image (counted up to `limit`).
size_t count_colours(const wxImage& image, size_t limit = 16);

std::string text_of(const wxString& s);
// The note over the results table, its wrapped lines joined by blanks.
std::string note_text(korGUIMainFrame& w);
std::string read_file(const std::string& path);

// The data folder of this test process ($XDG_DATA_HOME/Korvel).
std::string data_folder();

// Starts the real main window the way korvel does (preferences loaded, the default world, then
// the window with the project path) and runs the loop until its queued open and start-up events
// ran. TearDown closes it and checks that no window and no unanswered dialog is left.
class Main_Window_Test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // first_run: leave the start-up preferences dialog switched on.
    korGUIMainFrame& start(const std::string& project_path = "", bool first_run = false);
    void close_window();

    Dialog_Answerer dialogs;
    korGUIMainFrame* frame = nullptr;
};

}  // namespace gui_test
