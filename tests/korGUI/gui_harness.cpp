#include "gui_harness.h"
#include "screen_grab.h"

#include <dlfcn.h>
#include <sched.h>

#include <wx/evtloop.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/generic/msgdlgg.h>
#include <wx/odcombo.h>
#include <wx/progdlg.h>
#include <wx/propgrid/manager.h>
#include <wx/richmsgdlg.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "cube_overworld.h"
#include "electrode_map.h"
#include "korGL/korGL.h"
#include "korGUI/gui_startup.h"
#include "persistence/preferences.h"
#include "world.h"

namespace gui_test {

std::string text_of(const wxString& s) { return s.utf8_string(); }

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string data_folder() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    return std::string(xdg != nullptr ? xdg : "") + "/Korvel";
}

// ---------------------------------------------------------------------------------------------
// Dialogs

namespace {
std::optional<wxRect> widget_on_screen(void* widget);
bool mapped_on_server(wxWindow& control);
std::string point_at_widget(void* widget, const std::string& name, bool press);
template <typename F>
F toolkit_function(const char* name);

// The toolkit's answer codes of its own message box for the buttons a test presses.
int toolkit_response(int id) {
    switch (id) {
        case wxID_OK: return -5;
        case wxID_CANCEL: return -6;
        case wxID_YES: return -8;
        case wxID_NO: return -9;
        case wxID_HELP: return -11;
        default: return 0;
    }
}

// The answer a message box the toolkit draws was given (0: none yet).
void note_response(void*, int response, void* answer) { *static_cast<int*>(answer) = response; }

// The button of Dialog_Answer::proposed: Yes, else OK, where the dialog has it enabled; else Cancel.
int proposed_button(wxDialog& dialog) {
    for (const int id : {wxID_YES, wxID_OK})
        if (const wxWindow* button = dialog.FindWindow(id); button != nullptr && button->IsEnabled()) return id;
    return wxID_CANCEL;
}

// A message box the toolkit draws itself: its button `id` is clicked once it is on the screen;
// waits until the box has its answer. A box that cannot be answered so is cancelled, failing.
void answer_native_message(wxDialog& dialog, int id) {
    using Callback = void (*)(void*, int, void*);
    static const auto widget_for_response = toolkit_function<void* (*)(void*, int)>("gtk_dialog_get_widget_for_response");
    static const auto respond = toolkit_function<void (*)(void*, int)>("gtk_dialog_response");
    static const auto connect = toolkit_function<unsigned long (*)(void*, const char*, Callback, void*, void*, int)>("g_signal_connect_data");
    static const auto disconnect = toolkit_function<void (*)(void*, unsigned long)>("g_signal_handler_disconnect");
    void* box = dialog.GetHandle();
    if (widget_for_response == nullptr || respond == nullptr || connect == nullptr || disconnect == nullptr || box == nullptr) {
        ADD_FAILURE() << "the toolkit's dialog functions are missing";
        return;
    }
    void* button = nullptr;
    int wanted = 0;
    for (const int candidate : id == Dialog_Answer::proposed ? std::vector<int>{wxID_YES, wxID_OK} : std::vector<int>{id})
        if (const int response = toolkit_response(candidate); button == nullptr && response != 0)
            button = widget_for_response(box, response), wanted = response;
    if (button == nullptr) {
        ADD_FAILURE() << "the message box \"" << text_of(dialog.GetTitle()) << "\" has no button " << id;
        respond(box, -6);
        return;
    }
    int answer = 0;
    const unsigned long handler = connect(box, "response", &note_response, &answer, nullptr, 0);
    const std::string refused = point_at_widget(button, "the message box's button " + std::to_string(id), true);
    const bool done = refused.empty() && pump_until([&] { return answer != 0; });
    disconnect(box, handler);
    if (!done) {
        ADD_FAILURE() << (refused.empty() ? "the click did not answer the message box" : refused);
        respond(box, -6);
    } else if (answer != wanted) {
        ADD_FAILURE() << "the click on the button " << wanted << " of the message box \"" << text_of(dialog.GetTitle())
                      << "\" answered " << answer;
    }
}
}  // namespace

// Waits until a dialog is on the screen where it stays: a window manager may place it anew after
// the server first shows it, and a click aimed before that lands beside it.
void settle_on_screen(wxDialog& dialog) {
    // A dialog a press opened (before its release) comes while the button is held: the user lets
    // go of it before clicking in the dialog, as the held button keeps the pointer where it was.
    if (wxGetMouseState().LeftIsDown()) {
        wxUIActionSimulator().MouseUp();
        pump_until([] { return !wxGetMouseState().LeftIsDown(); }, std::chrono::seconds(5));
    }
    if (!pump_until([&] { return dialog.GetHandle() != nullptr && mapped_on_server(dialog); })) return;
    // Under a window manager (tests named so) the dialog is ready for the pointer once it has
    // been given the keyboard (asked of the toolkit: the window of a message box it draws itself
    // is not one the wx side follows).
    static const auto is_active = toolkit_function<int (*)(void*)>("gtk_window_is_active");
    if (under_window_manager() && is_active != nullptr)
        pump_until([&] { return is_active(dialog.GetHandle()) != 0; }, std::chrono::seconds(5));
    wxPoint last = dialog.GetScreenPosition();
    int same = 0;
    Paced_Limit limit(std::chrono::seconds(5));
    while (same < 3 && !limit.passed()) {
        pump_for_paced(std::chrono::milliseconds(40));
        const wxPoint now = dialog.GetScreenPosition();
        same = now == last ? same + 1 : 0;
        last = now;
    }
}

int Dialog_Answerer::Enter(wxDialog* dialog) {
    // A dialog let through to show is announced again by the toolkit's own ShowModal under the
    // message box's: it is the same dialog, answered once.
    if (std::find(showing.begin(), showing.end(), dialog) != showing.end()) return wxID_NONE;
    Seen_Dialog s;
    s.caption = text_of(dialog->GetTitle());
    if (dynamic_cast<wxGenericProgressDialog*>(dialog) != nullptr) {
        s.progress = true;
        seen.push_back(s);
        if (!progress_actions.empty()) {
            auto action = std::move(progress_actions.front());
            progress_actions.pop_front();
            dialog->CallAfter([dialog, action]() { action(*dialog); });
        }
        showing.push_back(dialog);
        return wxID_NONE;  // let it run its job
    }
    auto* message = dynamic_cast<wxMessageDialogBase*>(dialog);
    auto* rich = dynamic_cast<wxRichMessageDialog*>(dialog);
    auto* file = dynamic_cast<wxFileDialog*>(dialog);
    if (message != nullptr) {
        s.caption = text_of(message->GetCaption());
        s.text = text_of(message->GetMessage());
    }
    if (rich != nullptr) s.check_text = text_of(rich->GetCheckBoxText());
    if (file != nullptr) s.caption = text_of(file->GetMessage());
    seen.push_back(s);
    for (auto it = answers.begin(); it != answers.end(); ++it) {
        if (s.caption.find(it->caption) == std::string::npos || s.text.find(it->text) == std::string::npos) continue;
        const Dialog_Answer answer = *it;
        answers.erase(it);
        showing.push_back(dialog);
        if (answer.run) {
            dialog->CallAfter([dialog, act = answer.act]() {
                if (act) act(*dialog);
            });
            return wxID_NONE;
        }
        if (file == nullptr) {
            // The dialog shows for real; once it is up, the test's clicks inside it, then its
            // button pressed by a real click, as the user answers it.
            const bool native = message != nullptr && dynamic_cast<wxGenericMessageDialog*>(dialog) == nullptr;
            dialog->CallAfter([dialog, answer, native]() {
                settle_on_screen(*dialog);
                if (native) {
                    answer_native_message(*dialog, answer.button);
                    return;
                }
                if (answer.act) answer.act(*dialog);
                if (answer.check.has_value()) {
                    wxCheckBox* box = nullptr;
                    for (wxWindow* child : dialog->GetChildren())
                        if (auto* b = dynamic_cast<wxCheckBox*>(child)) box = b;
                    if (box == nullptr) ADD_FAILURE() << "the dialog has no check box to tick";
                    else set_check(*box, *answer.check);
                }
                if (!dialog->IsModal()) return;  // the test's clicks ended it already
                press_dialog_button(*dialog, answer.button != Dialog_Answer::proposed ? answer.button : proposed_button(*dialog));
                if (dialog->IsModal()) {
                    ADD_FAILURE() << "the dialog \"" << text_of(dialog->GetTitle()) << "\" is still open after its button was pressed";
                    dialog->EndModal(wxID_CANCEL);
                }
            });
            return wxID_NONE;
        }
        showing.pop_back();  // answered here, never shown
        if (answer.act) answer.act(*dialog);
        if (!answer.path.empty()) {
            const wxFileName name(wxString::FromUTF8(answer.path));
            file->SetDirectory(name.GetPath());
            file->SetFilename(name.GetFullName());
            file->SetPath(wxString::FromUTF8(answer.path));
            file->wxFileDialogBase::SetPath(wxString::FromUTF8(answer.path));
        }
        return answer.button;
    }
    ADD_FAILURE() << "unexpected dialog \"" << s.caption << "\": " << s.text;
    return wxID_CANCEL;
}

void press_dialog_button(wxDialog& dialog, int id, std::source_location where) {
    SCOPED_TRACE(::testing::Message() << "called at " << where.file_name() << ":" << where.line());

    wxWindow* control = dialog.FindWindow(id);
    ASSERT_NE(control, nullptr) << "the dialog has no button " << id;
    auto* button = dynamic_cast<wxButton*>(control);
    ASSERT_NE(button, nullptr) << "the dialog's window " << id << " is no button";
    click(*button, where);
}

wxButton* find_button(wxWindow& parent, const std::string& label) {
    for (wxWindow* child : parent.GetChildren()) {
        if (auto* b = dynamic_cast<wxButton*>(child); b != nullptr && text_of(wxStripMenuCodes(b->GetLabel())) == label)
            return b;
        if (wxButton* found = find_button(*child, label)) return found;
    }
    return nullptr;
}

void press_dialog_button(wxDialog& dialog, const std::string& label, std::source_location where) {
    SCOPED_TRACE(::testing::Message() << "called at " << where.file_name() << ":" << where.line());

    wxButton* button = find_button(dialog, label);
    ASSERT_NE(button, nullptr) << "the dialog has no button " << label;
    click(*button, where);
}

// ---------------------------------------------------------------------------------------------
// Event loop

namespace {
void pump_once() {
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    // Bounded in time, so that a window which keeps asking for events (a paint that causes the
    // next paint, frames slower than a timer's period) fails the caller's time limit instead of
    // hanging the test here; the idle work below runs between the rounds.
    if (loop != nullptr) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        for (int n = 0; n < 1000 && loop->Pending() && std::chrono::steady_clock::now() < end; ++n) loop->Dispatch();
    }
    if (wxTheApp != nullptr) {
        wxTheApp->ProcessPendingEvents();
        wxTheApp->ProcessIdle();
    }
}
}  // namespace

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    Paced_Limit paced(limit);
    while (!done()) {
        if (paced.passed()) return false;
        pump_once();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pump_once();
    return true;
}

void pump_for(std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
        pump_once();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void pump_for_paced(std::chrono::milliseconds duration) {
    Paced_Limit paced(duration);
    while (!paced.passed()) {
        pump_once();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

namespace {
// The last click the harness sent: a click of the same button where it went, within the
// toolkit's double-click time, would be taken as a double click.
struct Sent_Click {
    wxPoint at;
    int button = -1;
    std::chrono::steady_clock::time_point when;
};
Sent_Click last_click;
// A Double_Click_Time lives: the test wants quick second clicks to be double clicks.
bool double_clicks_wanted = false;

int double_click_milliseconds() {
    static const auto settings = toolkit_function<void* (*)()>("gtk_settings_get_default");
    static const auto get = toolkit_function<void (*)(void*, const char*, ...)>("g_object_get");
    int time = 400;
    if (settings != nullptr && get != nullptr) get(settings(), "gtk-double-click-time", &time, nullptr);
    return time;
}

// A click of `button` where the pointer is. The steps of a test are separate clicks, as a
// user's unhurried ones: a click where the last one went waits out the toolkit's double-click
// time first (unless the test wants double clicks).
void send_click(int button = wxMOUSE_BTN_LEFT) {
    const wxPoint at = wxGetMousePosition();
    if (!double_clicks_wanted && button == last_click.button && std::abs(at.x - last_click.at.x) <= 5 &&
        std::abs(at.y - last_click.at.y) <= 5) {
        const auto due = last_click.when + std::chrono::milliseconds(double_click_milliseconds() + 50);
        while (std::chrono::steady_clock::now() < due) {
            pump_once();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    wxUIActionSimulator().MouseClick(button);
    last_click = {at, button, std::chrono::steady_clock::now()};
}
}  // namespace

bool under_window_manager() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return test != nullptr && std::string(test->name()).find("UnderWindowManager") != std::string::npos &&
           std::getenv("KORVEL_TEST_NO_WINDOW_MANAGER") == nullptr;
}

namespace {
// handle_pending_events; true when something was waiting.
bool handle_waiting_events() {
    static const auto default_display = toolkit_function<void* (*)()>("gdk_display_get_default");
    static const auto sync = toolkit_function<void (*)(void*)>("gdk_display_sync");
    if (default_display == nullptr || sync == nullptr) {
        ADD_FAILURE() << "the toolkit's display functions are missing";
        return false;
    }
    sync(default_display());
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    bool waiting = wxTheApp != nullptr && wxTheApp->HasPendingEvents();
    // Bounded, as in pump_once, for a window that asks for its next paint while painting.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    for (int n = 0; n < 1000 && loop != nullptr && loop->Pending() && std::chrono::steady_clock::now() < end; ++n) {
        waiting = true;
        loop->Dispatch();
    }
    if (wxTheApp != nullptr) {
        wxTheApp->ProcessPendingEvents();
        // A window whose idle work is not done asks for more.
        if (wxTheApp->ProcessIdle()) waiting = true;
    }
    return waiting;
}
}  // namespace

void handle_pending_events() { handle_waiting_events(); }

bool settle(std::chrono::milliseconds limit) {
    Paced_Limit paced(limit);
    // A paint asked for waits for the toolkit's frame clock (at most a frame at 60 Hz), and a
    // round's idle work may ask for more (the view's settling frames, a queued call): at rest
    // after three rounds in a row with nothing waiting, spanning more than such a frame.
    const auto frame = std::chrono::milliseconds(20);
    auto quiet_since = std::chrono::steady_clock::now();
    for (int quiet = 0; quiet < 3 || std::chrono::steady_clock::now() - quiet_since < frame;) {
        if (paced.passed()) return false;
        if (handle_waiting_events()) {
            quiet = 0;
            quiet_since = std::chrono::steady_clock::now();
        } else {
            ++quiet;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    return true;
}

bool shown_with_keyboard(wxTopLevelWindow& window) {
    static const auto get_window = toolkit_function<void* (*)(void*)>("gtk_widget_get_window");
    static const auto x_id = toolkit_function<unsigned long (*)(void*)>("gdk_x11_window_get_xid");
    if (get_window == nullptr || x_id == nullptr) {
        ADD_FAILURE() << "the toolkit's window functions are missing";
        return false;
    }
    if (!window.IsShownOnScreen() || window.GetHandle() == nullptr || !mapped_on_server(window)) return false;
    void* top = get_window(window.GetHandle());
    return top != nullptr && keyboard_focus_within(x_id(top));
}

void wait_active(wxTopLevelWindow& window) {
    if (under_window_manager()) {
        EXPECT_TRUE(pump_until([&] { return shown_with_keyboard(window); }, std::chrono::seconds(5)))
            << "the window never got the keyboard";
    }
    settle();
}

void send_pointer(const wxPoint& at) {
    wxUIActionSimulator().MouseMove(at);
    EXPECT_TRUE(pump_until([&] { return wxGetMousePosition() == at; }, std::chrono::seconds(5)))
        << "the pointer never reached (" << at.x << ", " << at.y << ")";
    handle_pending_events();
}

void send_button(bool down, int button) {
    wxUIActionSimulator sim;
    if (down) sim.MouseDown(button);
    else sim.MouseUp(button);
    const auto held = [button] {
        const wxMouseState state = wxGetMouseState();
        return button == wxMOUSE_BTN_RIGHT ? state.RightIsDown() : button == wxMOUSE_BTN_MIDDLE ? state.MiddleIsDown() : state.LeftIsDown();
    };
    EXPECT_TRUE(pump_until([&] { return held() == down; }, std::chrono::seconds(5))) << "the button never went " << (down ? "down" : "up");
    handle_pending_events();
}

void move_pointer(const wxPoint& at) {
    send_pointer(at);
    settle();
}

void press_pointer() {
    send_button(true);
    settle();
}

void release_pointer() {
    send_button(false);
    settle();
}

void system_click(const wxPoint& at) {
    move_pointer(at);
    send_click();
    settle();
}

namespace {
void set_double_click_time(int milliseconds) {
    static const auto default_display = toolkit_function<void* (*)()>("gdk_display_get_default");
    static const auto set_time = toolkit_function<void (*)(void*, unsigned)>("gdk_display_set_double_click_time");
    if (default_display == nullptr || set_time == nullptr) {
        ADD_FAILURE() << "the toolkit's display functions are missing";
        return;
    }
    set_time(default_display(), static_cast<unsigned>(milliseconds));
}
}  // namespace

Double_Click_Time::Double_Click_Time(std::chrono::milliseconds time) {
    before = double_click_milliseconds();  // the time the toolkit uses now
    set_double_click_time(static_cast<int>(time.count()));
    double_clicks_wanted = true;
}

Double_Click_Time::~Double_Click_Time() {
    set_double_click_time(before);
    double_clicks_wanted = false;
}

// ---------------------------------------------------------------------------------------------
// Menus and controls

wxMenuItem* find_menu_item(wxFrame& frame, const std::vector<std::string>& path) {
    wxMenuBar* bar = frame.GetMenuBar();
    if (bar == nullptr || path.size() < 2) return nullptr;
    const int top = bar->FindMenu(wxString::FromUTF8(path[0]));
    if (top == wxNOT_FOUND) return nullptr;
    wxMenu* menu = bar->GetMenu(static_cast<size_t>(top));
    wxMenuItem* found = nullptr;
    for (size_t level = 1; level < path.size(); ++level) {
        found = nullptr;
        for (wxMenuItem* item : menu->GetMenuItems())
            if (text_of(item->GetItemLabelText()) == path[level] || text_of(item->GetItemLabel()) == path[level]) {
                found = item;
                break;
            }
        if (found == nullptr) return nullptr;
        if (level + 1 < path.size()) {
            menu = found->GetSubMenu();
            if (menu == nullptr) return nullptr;
        }
    }
    return found;
}

std::vector<std::string> menu_labels(wxMenu& menu) {
    std::vector<std::string> labels;
    for (wxMenuItem* item : menu.GetMenuItems())
        labels.push_back(item->IsSeparator() ? std::string("---") : text_of(item->GetItemLabelText()));
    return labels;
}

namespace {
// The toolkit's own state of a native window. No development files of the toolkit are
// installed, so its C entry points are looked up in the running program, which links it.
template <typename F>
F toolkit_function(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}
constexpr unsigned gdk_window_state_withdrawn = 1;

// True once the X server shows the control: its widget is mapped and its top-level window is no
// longer withdrawn (the server's map notice came back), so a click there reaches it.
bool mapped_on_server(wxWindow& control) {
    static const auto get_toplevel = toolkit_function<void* (*)(void*)>("gtk_widget_get_toplevel");
    static const auto get_window = toolkit_function<void* (*)(void*)>("gtk_widget_get_window");
    static const auto get_mapped = toolkit_function<int (*)(void*)>("gtk_widget_get_mapped");
    static const auto get_state = toolkit_function<unsigned (*)(void*)>("gdk_window_get_state");
    if (get_toplevel == nullptr || get_window == nullptr || get_mapped == nullptr || get_state == nullptr) {
        ADD_FAILURE() << "the toolkit's window functions are missing";
        return true;
    }
    void* widget = control.GetHandle();
    if (widget == nullptr || get_mapped(widget) == 0) return false;
    void* top = get_window(get_toplevel(widget));
    return top != nullptr && (get_state(top) & gdk_window_state_withdrawn) == 0;
}

// The controls the click is meant for see its event before any handler does; this counts the
// events of one type that one control sends while it lives (the pointer is only compared, never
// followed, so a control the event destroys is safe).
class Sent_Events : public wxEventFilter {
public:
    Sent_Events(const wxObject* source, wxEventType type) : source(source), type(type) { wxEvtHandler::AddFilter(this); }
    // Events of one type and id from any source (a menu's command comes from the menu).
    Sent_Events(int id, wxEventType type) : id(id), type(type) { wxEvtHandler::AddFilter(this); }
    ~Sent_Events() override { wxEvtHandler::RemoveFilter(this); }
    int FilterEvent(wxEvent& event) override {
        if (event.GetEventType() == type && (source != nullptr ? event.GetEventObject() == source : event.GetId() == id)) ++count;
        return Event_Skip;
    }
    int count = 0;

private:
    const wxObject* source = nullptr;
    int id = wxID_ANY;
    wxEventType type;
};

// What a grid's events come from: its manager when it is a manager's page grid, else itself.
const wxObject* grid_events(wxPropertyGrid& grid) {
    if (auto* manager = dynamic_cast<wxPropertyGridManager*>(grid.GetParent())) return manager;
    return &grid;
}

std::string name_of(wxWindow& control) {
    const std::string label = text_of(wxStripMenuCodes(control.GetLabel()));
    return "\"" + label + "\" (" + text_of(control.GetClassInfo()->GetClassName()) + ")";
}
}  // namespace

namespace {
// A real click at a point of the control (its middle by default, else `at` from its top left
// corner on the screen); the reason when it cannot be given (empty when sent).
std::string click_middle(wxWindow& control, std::optional<wxPoint> at = std::nullopt, int button = wxMOUSE_BTN_LEFT) {
    const std::string name = name_of(control);
    if (!control.IsShownOnScreen()) return name + " is not shown";
    if (!control.IsEnabled()) return name + " is not enabled";
    if (!pump_until([&] { return mapped_on_server(control); })) return name + " never came on the screen";
    // A control that still holds the pointer from an earlier click (a tab strip, a splitter)
    // would take this one: it lets go first.
    pump_until([] { return wxWindow::GetCapture() == nullptr; }, std::chrono::seconds(5));
    const wxRect r = control.GetScreenRect();
    const wxPoint middle = r.GetPosition() + (at ? *at : wxPoint(r.width / 2, r.height / 2));
    if (!r.Contains(middle)) return "the point lies outside " + name;
    // The middle must be inside every window around the control (not scrolled or cut away).
    for (wxWindow* outer = control.GetParent(); outer != nullptr; outer = outer->GetParent()) {
        wxRect inside = outer->GetScreenRect();
        if (!outer->IsTopLevel()) {
            inside.SetPosition(outer->ClientToScreen(wxPoint(0, 0)));
            inside.SetSize(outer->GetClientSize());
        }
        if (!inside.Contains(middle)) return name + " lies outside the visible part of its window";
        if (outer->IsTopLevel()) break;
    }
    wxUIActionSimulator sim;
    sim.MouseMove(middle);
    // The click is sent once the server has the pointer there and the control has seen it come.
    if (!pump_until([&] { return wxGetMousePosition() == middle; }, std::chrono::seconds(5)))
        return "the pointer never reached " + name;
    handle_pending_events();
    send_click(button);
    return "";
}
}  // namespace

void real_click(wxWindow& control, std::chrono::milliseconds rest_limit, std::source_location where) {
    SCOPED_TRACE(::testing::Message() << "called at " << where.file_name() << ":" << where.line());

    const std::string refused = click_middle(control);
    ASSERT_EQ(refused, "");
    if (rest_limit.count() > 0) settle(rest_limit);
}

Progress_Cancel cancel_once_moving(wxDialog& dialog, const std::string& png_path) {
    Progress_Cancel seen;
    auto* progress = dynamic_cast<wxGenericProgressDialog*>(&dialog);
    wxWindow* cancel = dialog.FindWindow(wxID_CANCEL);
    if (progress == nullptr || cancel == nullptr) {
        ADD_FAILURE() << "not a progress dialog with Cancel";
        return seen;
    }
    seen.message = text_of(progress->GetMessage());
    const auto limit = std::chrono::seconds(120);
    if (!pump_until([&] { return cancel->IsShownOnScreen() && cancel->IsEnabled() && progress->GetValue() > 0; }, limit)) {
        ADD_FAILURE() << "the bar never moved";
        return seen;
    }
    seen.bar_first = progress->GetValue();
    if (!pump_until([&] { return progress->GetValue() > seen.bar_first; }, limit)) {
        ADD_FAILURE() << "the bar moved only once";
        return seen;
    }
    seen.bar_at_click = progress->GetValue();
    screenshot_of_screen(dialog.GetScreenRect(), png_path);
    real_click(*cancel, std::chrono::milliseconds(0));
    return seen;
}

namespace {
// Runs the loop until `done` holds, checked after each event of the window system, so that the
// events queued by that event's handlers are still waiting; false when the paced limit is used up.
bool dispatch_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    Paced_Limit paced(limit);
    while (!done()) {
        if (paced.passed()) return false;
        wxEventLoopBase* loop = wxEventLoopBase::GetActive();
        if (loop != nullptr && loop->Pending()) {
            loop->Dispatch();
            continue;
        }
        if (wxTheApp != nullptr) {
            wxTheApp->ProcessPendingEvents();
            wxTheApp->ProcessIdle();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
}  // namespace

void bring_up_page(wxAuiNotebook& book, wxWindow& page, std::source_location where) {
    SCOPED_TRACE(::testing::Message() << "called at " << where.file_name() << ":" << where.line());
    if (book.GetCurrentPage() == &page) return;
    wxAuiTabCtrl* tabs = nullptr;
    int index = -1;
    ASSERT_TRUE(book.FindTab(&page, &tabs, &index)) << "the page has no tab";
    ASSERT_TRUE(tabs->IsShownOnScreen() && tabs->IsEnabled()) << "the tab strip is not shown";
    // The strip lays its tabs out on its next paint, which a busy machine may bring late.
    ASSERT_TRUE(pump_until([&] { return wxRect(tabs->GetClientSize()).Contains(tabs->GetPage(static_cast<size_t>(index)).rect); }))
        << "the tab of \"" << text_of(book.GetPageText(static_cast<size_t>(book.GetPageIndex(&page)))) << "\" is out of sight";
    const wxRect tab = tabs->GetPage(static_cast<size_t>(index)).rect;
    const wxPoint middle(tab.x + tab.width / 2, tab.y + tab.height / 2);
    wxWindow* hit = nullptr;
    ASSERT_TRUE(tabs->TabHitTest(middle.x, middle.y, &hit) && hit == &page) << "a click there reaches another tab";
    pump_until([] { return wxWindow::GetCapture() == nullptr; }, std::chrono::seconds(5));
    system_click(tabs->ClientToScreen(middle));
    ASSERT_TRUE(pump_until([&] { return book.GetCurrentPage() == &page; })) << "the click on its tab did not bring the page up";
}

void bring_up_page_of(wxWindow& control, std::source_location where) {
    // Outer notebooks first: an inner one's tab is out of sight until its page is up.
    std::vector<std::pair<wxAuiNotebook*, wxWindow*>> books;
    for (wxWindow* inner = &control; inner != nullptr && !inner->IsTopLevel(); inner = inner->GetParent())
        if (auto* book = dynamic_cast<wxAuiNotebook*>(inner->GetParent()); book != nullptr && book->GetPageIndex(inner) != wxNOT_FOUND)
            books.emplace_back(book, inner);
    for (auto it = books.rbegin(); it != books.rend(); ++it) {
        bring_up_page(*it->first, *it->second, where);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

void click(wxButton& button, std::source_location where) {
    SCOPED_TRACE(::testing::Message() << "called at " << where.file_name() << ":" << where.line());

    const std::string name = name_of(button);
    Sent_Events sent(&button, wxEVT_BUTTON);
    const std::string refused = click_middle(button);
    ASSERT_EQ(refused, "");
    // The handler has run when the loop comes back from the event (a dialog it opens has ended).
    // The loop stops right there: what the handler queued for later has not run yet, as when a
    // user's click has just been handled.
    if (!dispatch_until([&] { return sent.count > 0; })) {
        // What the screen showed, to see what took the click.
        screenshot_of_screen(wxRect(0, 0, 1600, 1200), std::string(KORVEL_BINARY_DIR) + "/test-artifacts/click_not_reached.png");
        ADD_FAILURE() << "the click never reached " << name;
    }
}

namespace {
// Where a toolkit widget lies on the screen, from its allocation in the window it draws into
// (a menu's items scroll with its inner window, whose origin the server tells); empty while the
// widget is not mapped.
std::optional<wxRect> widget_on_screen(void* widget) {
    struct Allocation {
        int x, y, width, height;
    };
    static const auto get_window = toolkit_function<void* (*)(void*)>("gtk_widget_get_window");
    static const auto get_mapped = toolkit_function<int (*)(void*)>("gtk_widget_get_mapped");
    static const auto get_allocation = toolkit_function<void (*)(void*, Allocation*)>("gtk_widget_get_allocation");
    static const auto get_origin = toolkit_function<int (*)(void*, int*, int*)>("gdk_window_get_origin");
    if (get_window == nullptr || get_mapped == nullptr || get_allocation == nullptr || get_origin == nullptr) {
        ADD_FAILURE() << "the toolkit's window functions are missing";
        return std::nullopt;
    }
    if (widget == nullptr || get_mapped(widget) == 0) return std::nullopt;
    void* window = get_window(widget);
    if (window == nullptr) return std::nullopt;
    Allocation a{};
    get_allocation(widget, &a);
    int x = 0, y = 0;
    get_origin(window, &x, &y);
    if (a.width <= 0 || a.height <= 0) return std::nullopt;
    return wxRect(x + a.x, y + a.y, a.width, a.height);
}

// True when the toolkit lets the user reach the widget: shown and not greyed out, itself and
// every widget around it.
bool widget_sensitive(void* widget) {
    static const auto is_sensitive = toolkit_function<int (*)(void*)>("gtk_widget_is_sensitive");
    static const auto is_visible = toolkit_function<int (*)(void*)>("gtk_widget_is_visible");
    return is_sensitive != nullptr && is_visible != nullptr && is_sensitive(widget) != 0 && is_visible(widget) != 0;
}

// Moves the pointer to the middle of a toolkit widget once it is on the screen and clicks there
// when `press`; the reason when it cannot (empty when done).
std::string point_at_widget(void* widget, const std::string& name, bool press) {
    std::optional<wxRect> r;
    if (!pump_until([&] { return (r = widget_on_screen(widget)).has_value(); }))
        return name + " never came on the screen";
    const wxPoint middle(r->x + r->width / 2, r->y + r->height / 2);
    if (!wxRect(wxGetDisplaySize()).Contains(middle)) return name + " lies off the screen";
    wxUIActionSimulator sim;
    sim.MouseMove(middle);
    if (!pump_until([&] { return wxGetMousePosition() == middle; }, std::chrono::seconds(5)))
        return "the pointer never reached " + name;
    handle_pending_events();
    if (press) send_click();
    return "";
}
}  // namespace

void click_menu(wxFrame& frame, const std::vector<std::string>& path, std::source_location where) {
    SCOPED_TRACE(::testing::Message() << "called at " << where.file_name() << ":" << where.line());

    std::string joined;
    for (const auto& p : path) joined += "/" + p;
    ASSERT_GE(path.size(), 2u);
    wxMenuBar* bar = frame.GetMenuBar();
    ASSERT_NE(bar, nullptr) << "the window has no menu bar";
    ASSERT_TRUE(bar->IsShownOnScreen()) << "the menu bar is not shown";
    ASSERT_TRUE(pump_until([&] { return mapped_on_server(*bar); })) << "the menu bar never came on the screen";
    const int top = bar->FindMenu(wxString::FromUTF8(path[0]));
    ASSERT_NE(top, wxNOT_FOUND) << "no menu " << path[0];
    ASSERT_TRUE(bar->IsEnabledTop(static_cast<size_t>(top))) << "menu disabled: " << path[0];
    wxMenu* menu = bar->GetMenu(static_cast<size_t>(top));
    // A control still holding the pointer from an earlier click would take this one.
    pump_until([] { return wxWindow::GetCapture() == nullptr; }, std::chrono::seconds(5));
    // A click on the bar's title opens the menu; the window then brings its items up to date
    // (enabled, checked) as it does for a user.
    std::string refused = point_at_widget(menu->m_owner, "the menu " + path[0], true);
    ASSERT_EQ(refused, "");
    for (size_t level = 1; level < path.size(); ++level) {
        if (!pump_until([&] { return widget_on_screen(menu->m_menu).has_value(); })) {
            screenshot_of_screen(wxRect(0, 0, 1600, 1200), std::string(KORVEL_BINARY_DIR) + "/test-artifacts/menu_not_opened.png");
            for (size_t i = 1; i < level; ++i) wxUIActionSimulator().Char(WXK_ESCAPE);
            settle();
            FAIL() << "the menu " << path[level - 1] << " never opened";
        }
        handle_pending_events();  // the window's update of the items
        wxMenuItem* item = nullptr;
        for (wxMenuItem* candidate : menu->GetMenuItems())
            if (text_of(candidate->GetItemLabelText()) == path[level] || text_of(candidate->GetItemLabel()) == path[level]) {
                item = candidate;
                break;
            }
        if (item == nullptr) {
            wxUIActionSimulator().Char(WXK_ESCAPE);  // the open menus close, as the user gives up
            for (size_t i = 1; i < level; ++i) wxUIActionSimulator().Char(WXK_ESCAPE);
            settle();
            FAIL() << "no menu item " << joined;
        }
        const bool reachable = item->IsEnabled() && widget_sensitive(item->GetMenuItem());
        if (!reachable) {
            screenshot_of_screen(wxRect(0, 0, 1600, 1200), std::string(KORVEL_BINARY_DIR) + "/test-artifacts/menu_item_disabled.png");
            for (size_t i = 0; i < level; ++i) wxUIActionSimulator().Char(WXK_ESCAPE);
            settle();
            FAIL() << "menu item disabled: " << joined;
        }
        if (level + 1 < path.size()) {
            ASSERT_NE(item->GetSubMenu(), nullptr) << path[level] << " opens no menu";
            // The pointer resting on a submenu's entry opens it (a click there would close it
            // again when the rest has opened it already).
            refused = point_at_widget(item->GetMenuItem(), "the entry " + path[level], false);
            ASSERT_EQ(refused, "");
            menu = item->GetSubMenu();
            continue;
        }
        // The chosen item's command reaches the window as the toolkit sends it (check and radio
        // items toggled first by the toolkit itself).
        Sent_Events sent(item->GetId(), wxEVT_MENU);
        refused = point_at_widget(item->GetMenuItem(), "the entry " + path[level], true);
        ASSERT_EQ(refused, "");
        if (!dispatch_until([&] { return sent.count > 0; })) {
            screenshot_of_screen(wxRect(0, 0, 1600, 1200), std::string(KORVEL_BINARY_DIR) + "/test-artifacts/menu_click_not_reached.png");
            ADD_FAILURE() << "the click never chose " << joined;
        }
    }
}

wxPoint electrode_view_point(korGUIMainFrame& w, int e) {
    const Cube_Overworld& world = *w.get_overworld();
    const World& a = world.stackup;
    for (size_t i = 0; i < world.electrode_maps.size(); ++i) {
        const electrode_map* map = world.electrode_maps[i].get();
        if (map == nullptr) continue;
        double sc = 0, sr = 0, count = 0;
        for (int32_t r = 0; r < map->height; ++r)
            for (int32_t c = 0; c < map->width; ++c)
                if (map->values[static_cast<size_t>(r) * static_cast<size_t>(map->width) + static_cast<size_t>(c)] == e + 2)
                    sc += c, sr += r, ++count;
        if (count == 0) continue;
        const float u = static_cast<float>((sc / count + 0.5) * (a.x_max - a.x_min) / map->width);
        const float v = static_cast<float>((sr / count + 0.5) * (a.y_max - a.y_min) / map->height);
        const auto p = w.view->project_to_window({u, v, a.get_top_layer_position(static_cast<int>(i))});
        return wxPoint(static_cast<int>(p[0]), static_cast<int>(p[1]));
    }
    return wxPoint(-1, -1);
}

void point_in_view(korGL& view, const wxPoint& at) {
    ASSERT_TRUE(view.IsShownOnScreen() && view.IsEnabled()) << "the view is not shown and enabled";
    ASSERT_TRUE(wxRect(view.GetClientSize()).Contains(at)) << "the point (" << at.x << ", " << at.y << ") lies outside the view";
    const wxPoint screen = view.ClientToScreen(at);
    wxUIActionSimulator().MouseMove(screen);
    EXPECT_TRUE(pump_until([&] { return wxGetMousePosition() == screen && view.mouse_pos == std::array<int, 2>{at.x, at.y}; }))
        << "the view never had the pointer at (" << at.x << ", " << at.y << ")";
    settle();
}

void press_in_view(korGL& view) {
    wxUIActionSimulator().MouseDown();
    EXPECT_TRUE(pump_until([&] { return view.left_button_held; })) << "the view's overlay never took the press";
    settle();
}

void release_in_view(korGL& view) {
    wxUIActionSimulator().MouseUp();
    EXPECT_TRUE(pump_until([&] { return !view.left_button_held; })) << "the view's overlay never took the release";
    settle();
}

void click_overlay_box(korGL& view, const std::array<float, 4>& box) {
    point_in_view(view, wxPoint(static_cast<int>((box[0] + box[2]) / 2), static_cast<int>((box[1] + box[3]) / 2)));
    if (::testing::Test::HasFatalFailure()) return;
    press_in_view(view);
    release_in_view(view);
}

void click_in_view(korGL& view, const wxPoint& at, std::source_location where) {
    SCOPED_TRACE(::testing::Message() << "called at " << where.file_name() << ":" << where.line());

    ASSERT_TRUE(wxRect(view.GetClientSize()).Contains(at)) << "the point (" << at.x << ", " << at.y << ") lies outside the view";
    // The view answers a click by reading what lies under it in its next frame; the click is
    // taken once that answer has been handled.
    Sent_Events picked(0, view_evt_click);
    const std::string refused = click_middle(view, view.ClientToScreen(at) - view.GetScreenRect().GetPosition());
    ASSERT_EQ(refused, "");
    if (!dispatch_until([&] { return picked.count > 0; })) {
        screenshot_of_screen(wxRect(0, 0, 1600, 1200), std::string(KORVEL_BINARY_DIR) + "/test-artifacts/view_click_not_taken.png");
        ADD_FAILURE() << "the view took no click at (" << at.x << ", " << at.y << ")";
    }
}

void set_check(wxCheckBox& box, bool value, std::source_location where) {
    SCOPED_TRACE(::testing::Message() << "called at " << where.file_name() << ":" << where.line());

    const std::string name = name_of(box);
    // The user sees the box's state before deciding to click it.
    ASSERT_TRUE(box.IsShownOnScreen()) << name << " is not shown";
    ASSERT_TRUE(box.IsEnabled()) << name << " is not enabled";
    if (box.GetValue() == value) return;
    Sent_Events sent(&box, wxEVT_CHECKBOX);
    // On the square itself, at the box's left: a box laid out wider than its square and label
    // takes no click in the empty part.
    const wxSize size = box.GetSize();
    const std::string refused = click_middle(box, wxPoint(std::min(size.x, size.y) / 2, size.y / 2));
    ASSERT_EQ(refused, "");
    EXPECT_TRUE(pump_until([&] { return sent.count > 0 && box.GetValue() == value; }))
        << "the click did not turn " << name << (value ? " on" : " off");
}

void type_text(wxTextCtrl& field, const std::string& text, std::source_location where) {
    SCOPED_TRACE(::testing::Message() << "called at " << where.file_name() << ":" << where.line());

    const std::string name = name_of(field);
    ASSERT_TRUE(field.IsEditable()) << name << " takes no typing";
    const std::string refused = click_middle(field);
    ASSERT_EQ(refused, "");
    if (!pump_until([&] { return wxWindow::FindFocus() == &field; })) {
        // What the screen showed, to see what took the click.
        screenshot_of_screen(wxRect(0, 0, 1600, 1200), std::string(KORVEL_BINARY_DIR) + "/test-artifacts/type_text_no_focus.png");
        wxWindow* focus = wxWindow::FindFocus();
        FAIL() << "the click gave " << name << " no focus; it is on " << (focus != nullptr ? name_of(*focus) : "nothing");
    }
    Sent_Events sent(&field, wxEVT_TEXT);
    wxUIActionSimulator keys;
    // The field's whole text is selected first, so that the typing replaces it.
    keys.Char('a', wxMOD_CONTROL);
    if (!text.empty()) keys.Text(text.c_str());
    else keys.Char(WXK_DELETE);
    EXPECT_TRUE(pump_until([&] { return text_of(field.GetValue()) == text && (sent.count > 0 || text.empty()); }))
        << name << " holds \"" << text_of(field.GetValue()) << "\" after typing \"" << text << "\"";
}

void choose_radio(wxRadioButton& radio, std::source_location where) {
    SCOPED_TRACE(::testing::Message() << "called at " << where.file_name() << ":" << where.line());

    const std::string name = name_of(radio);
    ASSERT_TRUE(radio.IsShownOnScreen()) << name << " is not shown";
    ASSERT_TRUE(radio.IsEnabled()) << name << " is not enabled";
    if (radio.GetValue()) return;
    Sent_Events sent(&radio, wxEVT_RADIOBUTTON);
    const std::string refused = click_middle(radio);
    ASSERT_EQ(refused, "");
    EXPECT_TRUE(pump_until([&] { return sent.count > 0 && radio.GetValue(); })) << "the click did not choose " << name;
}

void pick_row(wxListBox& list, int row, bool activate, std::source_location where) {
    SCOPED_TRACE(::testing::Message() << "called at " << where.file_name() << ":" << where.line());

    const std::string name = name_of(list);
    ASSERT_GE(row, 0);
    ASSERT_LT(row, static_cast<int>(list.GetCount())) << name << " has no row " << row;
    // A click into the top row gives the list the keyboard; the arrow keys then walk to the row,
    // so the row need not be worked out in pixels (the toolkit does not tell a row's place).
    const int before = list.GetSelection();
    Sent_Events picked(&list, wxEVT_LISTBOX);
    const std::string refused = click_middle(list, wxPoint(list.GetSize().x / 2, 6));
    ASSERT_EQ(refused, "");
    ASSERT_TRUE(pump_until([&] { return wxWindow::FindFocus() == &list; })) << "the click gave " << name << " no focus";
    ASSERT_TRUE(pump_until([&] { return list.GetSelection() == 0; })) << "the click chose no top row of " << name;
    wxUIActionSimulator keys;
    for (int i = 0; i < row; ++i) keys.Char(WXK_DOWN);
    // A row that was chosen already sends nothing when chosen again.
    EXPECT_TRUE(pump_until([&] { return list.GetSelection() == row && (picked.count > 0 || before == row); }))
        << name << " is at row " << list.GetSelection() << ", not " << row;
    if (!activate) return;
    Sent_Events activated(&list, wxEVT_LISTBOX_DCLICK);
    keys.Char(WXK_RETURN);  // as a double click: the row is taken
    EXPECT_TRUE(pump_until([&] { return activated.count > 0; })) << name << " never took row " << row;
}

namespace {
// True while the toolkit shows a choice's list.
bool popup_shown(wxChoice& choice) {
    static const auto get = toolkit_function<void (*)(void*, const char*, ...)>("g_object_get");
    int shown = 0;
    if (get != nullptr && choice.GetHandle() != nullptr) get(choice.GetHandle(), "popup-shown", &shown, nullptr);
    return shown != 0;
}
}  // namespace

void choose(wxChoice& choice, int selection, std::source_location where) {
    SCOPED_TRACE(::testing::Message() << "called at " << where.file_name() << ":" << where.line());
    const std::string name = name_of(choice);
    ASSERT_TRUE(choice.IsShownOnScreen()) << name << " is not shown";
    ASSERT_TRUE(choice.IsEnabled()) << name << " is not enabled";
    ASSERT_GE(selection, 0);
    ASSERT_LT(selection, static_cast<int>(choice.GetCount())) << name << " has no entry " << selection;
    const int before = choice.GetSelection();
    if (before == selection) return;  // the user sees it chosen already
    // A click opens the list with the chosen entry under the pointer; the arrow keys walk from
    // there to the entry and Enter takes it.
    Sent_Events sent(&choice, wxEVT_CHOICE);
    const std::string refused = click_middle(choice);
    ASSERT_EQ(refused, "");
    ASSERT_TRUE(pump_until([&] { return popup_shown(choice); })) << "the click did not open the list of " << name;
    settle();
    wxUIActionSimulator keys;
    const int from = before < 0 ? 0 : before;
    for (int i = from; i < selection; ++i) keys.Char(WXK_DOWN);
    for (int i = from; i > selection; --i) keys.Char(WXK_UP);
    keys.Char(WXK_RETURN);
    if (!pump_until([&] { return sent.count > 0 && choice.GetSelection() == selection; })) {
        screenshot_of_screen(wxRect(0, 0, 1600, 1200), std::string(KORVEL_BINARY_DIR) + "/test-artifacts/choice_not_taken.png");
        ADD_FAILURE() << name << " shows entry " << choice.GetSelection() << ", not " << selection;
    }
}

void choose(wxRadioBox& radio, int selection, std::source_location where) {
    SCOPED_TRACE(::testing::Message() << "called at " << where.file_name() << ":" << where.line());

    const std::string name = name_of(radio);
    ASSERT_TRUE(radio.IsShownOnScreen()) << name << " is not shown";
    ASSERT_TRUE(radio.IsEnabled()) << name << " is not enabled";
    ASSERT_GE(selection, 0);
    ASSERT_LT(selection, static_cast<int>(radio.GetCount())) << name << " has no item " << selection;
    const auto n = static_cast<unsigned>(selection);
    ASSERT_TRUE(radio.IsItemShown(n) && radio.IsItemEnabled(n))
        << "item \"" << text_of(radio.GetString(n)) << "\" of " << name << " is hidden or disabled";
    if (radio.GetSelection() == selection) return;  // the user sees it chosen already
    // The toolkit tells only which item a point falls on: the item's place is the box around
    // the points of the box that fall on it, laid out once the box is on the screen.
    const wxRect box = radio.GetScreenRect();
    wxRect item;
    ASSERT_TRUE(pump_until([&] {
        item = wxRect();
        for (int y = box.y; y < box.GetBottom(); y += 2)
            for (int x = box.x; x < box.GetRight(); x += 2)
                if (radio.GetItemFromPoint(wxPoint(x, y)) == selection) item.Union(wxRect(x, y, 1, 1));
        return !item.IsEmpty();
    })) << "item " << selection << " of " << name << " never came on the screen";
    Sent_Events sent(&radio, wxEVT_RADIOBOX);
    // On the item's round button at its left, whose label alone may not take the click.
    const wxPoint at(item.x - box.x + std::min(item.width, item.height) / 2, item.y - box.y + item.height / 2);
    const std::string refused = click_middle(radio, at);
    ASSERT_EQ(refused, "");
    EXPECT_TRUE(pump_until([&] { return sent.count > 0 && radio.GetSelection() == selection; }))
        << "the click did not choose item " << selection << " of " << name << "; it shows " << radio.GetSelection();
}

void set_spin(wxSpinCtrl& spin, int value, std::source_location where) {
    SCOPED_TRACE(::testing::Message() << "called at " << where.file_name() << ":" << where.line());

    const std::string name = name_of(spin);
    ASSERT_GE(value, spin.GetMin()) << name << " goes down to " << spin.GetMin() << " only";
    ASSERT_LE(value, spin.GetMax()) << name << " goes up to " << spin.GetMax() << " only";
    // A click into its number (at the left: its arrows lie at the right), then the number typed
    // over the one selected, and Tab to move on, which takes it as a user's typing is taken.
    const wxSize size = spin.GetSize();
    const std::string refused = click_middle(spin, wxPoint(std::min(size.x / 4, 12), size.y / 2));
    ASSERT_EQ(refused, "");
    ASSERT_TRUE(pump_until([&] { return spin.HasFocus(); })) << "the click gave " << name << " no focus";
    const int before = spin.GetValue();
    Sent_Events sent(&spin, wxEVT_SPINCTRL);
    wxUIActionSimulator keys;
    keys.Char('a', wxMOD_CONTROL);
    keys.Text(std::to_string(value).c_str());
    keys.Char(WXK_TAB);
    EXPECT_TRUE(pump_until([&] { return spin.GetValue() == value && (sent.count > 0 || before == value) && !spin.HasFocus(); }))
        << name << " holds " << spin.GetValue() << " after typing " << value;
}

// The simulator has no wheel; its X server's test extension, which the toolkit loads, turns it.
bool turn_wheel(bool up) {
    static const auto default_display = toolkit_function<void* (*)()>("gdk_display_get_default");
    static const auto x_display = toolkit_function<void* (*)(void*)>("gdk_x11_display_get_xdisplay");
    static const auto fake_button = toolkit_function<int (*)(void*, unsigned, int, unsigned long)>("XTestFakeButtonEvent");
    static const auto flush = toolkit_function<int (*)(void*)>("XFlush");
    if (default_display == nullptr || x_display == nullptr || fake_button == nullptr || flush == nullptr) {
        ADD_FAILURE() << "the X server's test extension is not loaded";
        return false;
    }
    void* display = x_display(default_display());
    const unsigned button = up ? 4 : 5;  // the wheel's buttons on X
    fake_button(display, button, 1, 0);
    fake_button(display, button, 0, 0);
    flush(display);
    return true;
}

namespace {
// The row's middle in the grid's client area, vertically.
int row_middle(wxPropertyGrid& grid, wxPGProperty* row) {
    const wxRect virtual_rect = grid.GetPropertyRect(row, row);
    return grid.CalcScrolledPosition(virtual_rect.GetPosition()).y + virtual_rect.height / 2;
}

// A point of a row of a property grid, `x` from the grid's left, as a point of the grid's own
// window for click_middle; the reason when the row cannot be clicked (empty when it can). A row
// out of the grid's sight is brought into it by the wheel, with the pointer over the grid, as
// a user scrolls to it.
std::string row_point(wxPropertyGrid& grid, wxPGProperty* row, int x, wxPoint& at) {
    const std::string label = "the row \"" + text_of(row->GetLabel()) + "\"";
    if (!grid.IsShownOnScreen()) return name_of(grid) + " is not shown";
    if (!row->IsVisible()) {
        // The headings it lies under are unfolded, the outermost first, as a user does: its label
        // clicked, then the right arrow key.
        std::vector<wxPGProperty*> folded;
        for (wxPGProperty* up = row->GetParent(); up != nullptr && !up->IsRoot(); up = up->GetParent())
            if (!up->IsExpanded()) folded.push_back(up);
        for (auto it = folded.rbegin(); it != folded.rend(); ++it) {
            wxPGProperty* heading = *it;
            // Its fold button first, in the margin left of its label (the grid indents each
            // level by ten pixels and sets a row's button two pixels further in)...
            wxPoint button_at;
            const int depth = static_cast<int>(heading->GetDepth()) - 1;
            const int button_x = depth * 10 + grid.GetMarginWidth() / 2 + (heading->IsCategory() ? 0 : 2);
            std::string refused = row_point(grid, heading, button_x, button_at);
            if (refused.empty()) refused = click_middle(grid, button_at);
            if (!refused.empty()) return refused;
            if (pump_until([&] { return heading->IsExpanded(); }, std::chrono::seconds(1))) continue;
            // ... else its label, then the right arrow key.
            wxPoint label_at;
            refused = row_point(grid, heading, std::max(2, grid.GetSplitterPosition() - 8), label_at);
            if (refused.empty()) refused = click_middle(grid, label_at);
            if (!refused.empty()) return refused;
            if (!pump_until([&] { return grid.GetSelection() == heading; }))
                return "the click did not choose the heading \"" + text_of(heading->GetLabel()) + "\"";
            wxUIActionSimulator().Char(WXK_RIGHT);
            if (!pump_until([&] { return heading->IsExpanded(); }))
                return "the right arrow key did not unfold \"" + text_of(heading->GetLabel()) + "\"";
        }
        if (!row->IsVisible()) return label + " is folded away";
    }
    const int height = grid.GetClientSize().y;
    const auto in_sight = [&] {
        const int y = row_middle(grid, row);
        return y - grid.GetRowHeight() / 2 >= 0 && y + grid.GetRowHeight() / 2 <= height;
    };
    if (!in_sight()) {
        const wxPoint over = grid.ClientToScreen(wxPoint(grid.GetClientSize().x / 2, height / 2));
        wxUIActionSimulator sim;
        sim.MouseMove(over);
        if (!pump_until([&] { return wxGetMousePosition() == over; }, std::chrono::seconds(5)))
            return "the pointer never reached " + name_of(grid);
        for (int notch = 0; notch < 200 && !in_sight(); ++notch) {
            const int before = row_middle(grid, row);
            if (!turn_wheel(before < height / 2)) return "no wheel";  // up towards a row above
            // One notch scrolls the grid by some rows; a grid at its end moves no more.
            if (!pump_until([&] { return row_middle(grid, row) != before; }, std::chrono::seconds(2))) break;
        }
        if (!in_sight()) {
            screenshot_of_screen(wxRect(0, 0, 1600, 1200), std::string(KORVEL_BINARY_DIR) + "/test-artifacts/row_out_of_sight.png");
            return label + " is out of the grid's sight and its wheel brings it no nearer";
        }
    }
    const wxPoint client(x, row_middle(grid, row));
    at = grid.ClientToScreen(client) - grid.GetScreenRect().GetPosition();
    return "";
}
}  // namespace

void select_property(wxPropertyGrid& grid, wxPGProperty* property, std::source_location where) {
    SCOPED_TRACE(::testing::Message() << "called at " << where.file_name() << ":" << where.line());

    ASSERT_NE(property, nullptr);
    if (grid.GetSelection() == property) return;  // the user sees it chosen already
    // On the label, at its right end: the left holds the indent and a heading's fold button. A
    // control the row holds over it (a button) would take the click: then beside it, at its left.
    wxPoint at;
    std::string refused = row_point(grid, property, std::max(2, grid.GetSplitterPosition() - 8), at);
    ASSERT_EQ(refused, "");
    const wxPoint client = grid.ScreenToClient(grid.GetScreenRect().GetPosition() + at);
    for (wxWindow* child : grid.GetChildren()) {
        if (!child->IsShown() || !child->GetRect().Contains(client)) continue;
        if (child->GetRect().x > grid.GetMarginWidth() + 4) {
            at.x -= client.x - (grid.GetMarginWidth() + child->GetRect().x) / 2;
            continue;
        }
        // The whole label is covered: the row above is clicked, then the down arrow key.
        wxPGProperty* above = nullptr;
        for (wxPropertyGridIterator it = grid.GetIterator(wxPG_ITERATE_VISIBLE); !it.AtEnd() && *it != property; ++it) above = *it;
        ASSERT_NE(above, nullptr) << "the row \"" << text_of(property->GetLabel()) << "\" can be reached neither by a click nor a key";
        select_property(grid, above, where);
        if (::testing::Test::HasFatalFailure()) return;
        Sent_Events selected(grid_events(grid), wxEVT_PG_SELECTED);
        wxUIActionSimulator().Char(WXK_DOWN);
        EXPECT_TRUE(pump_until([&] { return grid.GetSelection() == property; })) << "the down arrow key did not reach the row";
        return;
    }
    // The window may build its rows anew on the choice: the row is known by its name after it.
    const wxString name = property->GetName();
    const std::string label = text_of(property->GetLabel());
    Sent_Events selected(grid_events(grid), wxEVT_PG_SELECTED);
    refused = click_middle(grid, at);
    ASSERT_EQ(refused, "");
    EXPECT_TRUE(pump_until([&] { return selected.count > 0 && grid.GetSelection() != nullptr && grid.GetSelection()->GetName() == name; }))
        << "the click did not choose the row \"" << label << "\"";
}

namespace {
// One edit of a row as a user makes it: the row found, shown and open to edits, clicked, then
// `edit` with the row's editor control; the counts of PG_CHANGING and PG_CHANGED it caused.
struct Row_Edit {
    wxPGProperty* row = nullptr;
    std::string label, kind;
};

std::optional<Row_Edit> editable_row(wxPropertyGrid& grid, const wxString& name) {
    wxPGProperty* p = grid.GetPropertyByName(name);
    if (p == nullptr) {
        ADD_FAILURE() << "no property " << text_of(name);
        return std::nullopt;
    }
    Row_Edit e{p, "the row \"" + text_of(p->GetLabel()) + "\"", ""};
    if (!p->IsEnabled() || p->HasFlag(wxPG_PROP_READONLY)) {
        ADD_FAILURE() << e.label << " takes no edit";
        return std::nullopt;
    }
    const wxPGEditor* editor = p->GetEditorClass();
    e.kind = editor != nullptr ? text_of(editor->GetName()) : "";
    return e;
}

// A real click at `x` of the row (see row_point); false with a failure when it cannot be given.
bool click_row(wxPropertyGrid& grid, wxPGProperty* row, int x) {
    wxPoint at;
    std::string refused = row_point(grid, row, x, at);
    if (refused.empty()) refused = click_middle(grid, at);
    if (!refused.empty()) ADD_FAILURE() << refused;
    return refused.empty();
}

// Waits for the grid's answer to an edit just sent: the change asked for (PG_CHANGING) was taken
// or refused within the same event. True when taken (PG_CHANGED).
bool grid_answered(const Sent_Events& changing, const Sent_Events& changed, const std::string& label) {
    if (!pump_until([&] { return changing.count > 0; })) {
        ADD_FAILURE() << "the edit of " << label << " never reached the grid";
        return false;
    }
    settle();
    return changed.count > 0;
}

// The click on the value cell that brings up the row's editor, which gets the keyboard.
wxWindow* open_editor(wxPropertyGrid& grid, const Row_Edit& e) {
    if (!click_row(grid, e.row, grid.GetSplitterPosition() + 20)) return nullptr;
    if (!pump_until([&] { return grid.GetSelection() == e.row && grid.GetEditorControl() != nullptr; })) {
        ADD_FAILURE() << "the click brought up no editor on " << e.label;
        return nullptr;
    }
    wxWindow* control = grid.GetEditorControl();
    const auto focused = [control] {
        for (wxWindow* f = wxWindow::FindFocus(); f != nullptr; f = f->GetParent())
            if (f == control) return true;
        return false;
    };
    if (!pump_until(focused)) {
        ADD_FAILURE() << "the click gave the editor of " << e.label << " no focus";
        return nullptr;
    }
    return control;
}

bool type_into_row(wxPropertyGrid& grid, const Row_Edit& e, const std::string& typed) {
    // A row that shows the text already is left as it is (the grid sees no change in it).
    if (text_of(e.row->GetValueAsString()) == typed) return true;
    Sent_Events changing(grid_events(grid), wxEVT_PG_CHANGING);
    Sent_Events changed(grid_events(grid), wxEVT_PG_CHANGED);
    wxWindow* control = open_editor(grid, e);
    if (control == nullptr) return false;
    auto* text = dynamic_cast<wxTextCtrl*>(control);
    if (text == nullptr) {
        ADD_FAILURE() << "the editor of " << e.label << " (" << e.kind << ") takes no typing";
        return false;
    }
    wxUIActionSimulator keys;
    keys.Char('a', wxMOD_CONTROL);
    if (!typed.empty()) keys.Text(typed.c_str());
    else keys.Char(WXK_DELETE);
    if (!pump_until([&] { return text_of(text->GetValue()) == typed; })) {
        ADD_FAILURE() << "the editor of " << e.label << " holds \"" << text_of(text->GetValue()) << "\" after typing \"" << typed << "\"";
        return false;
    }
    keys.Char(WXK_RETURN);
    return grid_answered(changing, changed, e.label);
}
}  // namespace

bool type_into_row(wxPropertyGrid& grid, const wxString& name, const std::string& text, std::source_location where) {
    SCOPED_TRACE(::testing::Message() << "called at " << where.file_name() << ":" << where.line());
    const std::optional<Row_Edit> e = editable_row(grid, name);
    return e.has_value() && type_into_row(grid, *e, text);
}

bool change_property(wxPropertyGrid& grid, const wxString& name, const wxVariant& value, std::source_location where) {
    SCOPED_TRACE(::testing::Message() << "called at " << where.file_name() << ":" << where.line());

    const std::optional<Row_Edit> e = editable_row(grid, name);
    if (!e) return false;
    wxPGProperty* p = e->row;
    if (e->kind == "CheckBox") {
        // The box sits at the left of the value cell; a click on it toggles it.
        if (p->GetValue().GetBool() == value.GetBool()) return true;  // it shows that already
        Sent_Events changing(grid_events(grid), wxEVT_PG_CHANGING);
        Sent_Events changed(grid_events(grid), wxEVT_PG_CHANGED);
        if (!click_row(grid, p, grid.GetSplitterPosition() + 1 + std::min(8, grid.GetRowHeight() / 2))) return false;
        return grid_answered(changing, changed, e->label);  // the window may rebuild its rows: p is gone then
    }
    if (e->kind == "Choice" || e->kind == "ChoiceAndButton") {
        // The list opens from the keyboard; the arrow keys walk to the entry there and Enter
        // takes it, one change only.
        int wanted = -1;
        if (value.GetType() == "bool") wanted = value.GetBool() ? 1 : 0;
        else wanted = p->GetChoices().Index(static_cast<int>(value.GetLong()));
        Sent_Events changing(grid_events(grid), wxEVT_PG_CHANGING);
        Sent_Events changed(grid_events(grid), wxEVT_PG_CHANGED);
        auto* combo = dynamic_cast<wxOwnerDrawnComboBox*>(open_editor(grid, *e));
        if (combo == nullptr) return false;
        if (wanted < 0 || wanted >= static_cast<int>(combo->GetCount())) {
            ADD_FAILURE() << e->label << " offers no entry for " << text_of(value.MakeString());
            return false;
        }
        const int from = std::max(0, combo->GetSelection());
        if (from == wanted) return true;  // it shows that already
        wxUIActionSimulator keys;
        keys.Char(WXK_DOWN, wxMOD_ALT);
        if (!pump_until([&] { return combo->IsPopupShown(); })) {
            ADD_FAILURE() << "the list of " << e->label << " never opened";
            return false;
        }
        for (int i = from; i < wanted; ++i) keys.Char(WXK_DOWN);
        for (int i = from; i > wanted; --i) keys.Char(WXK_UP);
        keys.Char(WXK_RETURN);
        return grid_answered(changing, changed, e->label);
    }
    // A text editor (alone or with a button): a text typed as it is (a file row shows only the
    // file's name but takes the whole path typed), a number with every digit it needs (a row may
    // show fewer), another value as the row writes it.
    std::string typed;
    if (value.GetType() == "string") {
        typed = text_of(value.GetString());
    } else if (value.GetType() == "double") {
        // A row that holds the number already is left as it is (the grid sees no change in it).
        if (p->GetValue().GetType() == "double" && p->GetValue().GetDouble() == value.GetDouble()) return true;
        char digits[32];
        typed.assign(digits, std::to_chars(digits, digits + sizeof digits, value.GetDouble()).ptr);
    } else {
        typed = text_of(p->ValueToString(const_cast<wxVariant&>(value), 0));
    }
    return type_into_row(grid, *e, typed);
}

void right_click_row(wxPropertyGrid& grid, wxPGProperty* row, std::source_location where) {
    SCOPED_TRACE(::testing::Message() << "called at " << where.file_name() << ":" << where.line());

    ASSERT_NE(row, nullptr) << "no row to right-click";
    wxPoint at;
    std::string refused = row_point(grid, row, std::max(2, grid.GetSplitterPosition() - 8), at);
    ASSERT_EQ(refused, "");
    Sent_Events clicked(grid_events(grid), wxEVT_PG_RIGHT_CLICK);
    refused = click_middle(grid, at, wxMOUSE_BTN_RIGHT);
    ASSERT_EQ(refused, "");
    // The grid's handler has run (the menu it opened has closed) when the loop comes back.
    if (!dispatch_until([&] { return clicked.count > 0; })) {
        screenshot_of_screen(wxRect(0, 0, 1600, 1200), std::string(KORVEL_BINARY_DIR) + "/test-artifacts/right_click_not_reached.png");
        ADD_FAILURE() << "the right click never reached the grid";
    }
}

wxPGProperty* electrode_row(korGUIMainFrame& w, size_t i) {
    wxPropertyGrid& list = *w.m_settings_prop_grid;
    wxPGProperty* p = list.GetPropertyByName(wxString::Format("queue_heading.%zu", i));
    return p != nullptr ? p : list.GetPropertyByName(wxString::Format("%zu", i));
}

wxRect electrode_check_box(korGUIMainFrame& w, size_t i) {
    wxPropertyGrid& list = *w.m_settings_prop_grid;
    wxPGProperty* row = electrode_row(w, i);
    const wxRect cell = list.GetPropertyRect(row, row);
    const wxPoint corner = list.GetPanel()->ClientToScreen(list.CalcScrolledPosition(cell.GetPosition()));
    return wxRect(corner.x + list.GetSplitterPosition(), corner.y, cell.height + 4, cell.height);
}

namespace {
// Chooses item `id` of the next popup menu the program opens, by a real click on it once it is on
// the screen (inside the menu's own loop); an item the menu lacks or shows disabled is not
// chosen, the menu closed by Escape then.
class Popup_Chooser : public wxEventFilter {
public:
    explicit Popup_Chooser(int id) : id(id) { wxEvtHandler::AddFilter(this); }
    ~Popup_Chooser() override { wxEvtHandler::RemoveFilter(this); }
    int FilterEvent(wxEvent& event) override {
        if (event.GetEventType() == wxEVT_MENU_OPEN && !opened) {
            wxMenu* menu = static_cast<wxMenuEvent&>(event).GetMenu();
            if (menu != nullptr) {
                opened = true;
                wxTheApp->CallAfter([this, menu] { choose(*menu); });
            }
        }
        if (event.GetEventType() == wxEVT_MENU_CLOSE && opened) closed = true;
        return Event_Skip;
    }
    bool opened = false, closed = false, chosen = false;
    std::string refused;

private:
    void choose(wxMenu& menu) {
        if (!pump_until([&] { return widget_on_screen(menu.m_menu).has_value(); })) {
            refused = "the menu never came on the screen";
            wxUIActionSimulator().Char(WXK_ESCAPE);
            return;
        }
        handle_pending_events();  // the window's update of the items
        // The item may lie in a submenu: the entries leading there, outermost first, each opened
        // by the pointer resting on it.
        std::vector<wxMenuItem*> entries;
        wxMenu* owner = nullptr;
        wxMenuItem* item = menu.FindItem(id, &owner);
        for (wxMenu* inner = owner; item != nullptr && inner != &menu && inner != nullptr; inner = inner->GetParent()) {
            wxMenu* outer = inner->GetParent();
            wxMenuItem* entry = nullptr;
            for (wxMenuItem* candidate : outer != nullptr ? outer->GetMenuItems() : wxMenuItemList())
                if (candidate->GetSubMenu() == inner) entry = candidate;
            if (entry == nullptr) break;
            entries.insert(entries.begin(), entry);
        }
        const auto reachable = [](wxMenuItem* i) { return i->IsEnabled() && widget_sensitive(i->GetMenuItem()); };
        for (wxMenuItem* entry : entries) {
            if (!reachable(entry)) item = nullptr;
            if (item == nullptr) break;
            refused = point_at_widget(entry->GetMenuItem(), "the menu's entry " + text_of(entry->GetItemLabelText()), false);
            if (!refused.empty()) break;
            if (!pump_until([&] { return widget_on_screen(entry->GetSubMenu()->m_menu).has_value(); }))
                refused = "the submenu " + text_of(entry->GetItemLabelText()) + " never opened";
            if (!refused.empty()) break;
            settle();
        }
        if (!refused.empty() || item == nullptr || !reachable(item)) {
            if (refused.empty()) screenshot_of_screen(wxRect(0, 0, 1600, 1200), std::string(KORVEL_BINARY_DIR) + "/test-artifacts/popup_item_missing.png");
            for (size_t i = 0; i <= entries.size(); ++i) wxUIActionSimulator().Char(WXK_ESCAPE);
            return;
        }
        refused = point_at_widget(item->GetMenuItem(), "the menu's item " + std::to_string(id), true);
        chosen = refused.empty();
        if (!chosen) wxUIActionSimulator().Char(WXK_ESCAPE);
    }
    int id;
};
}  // namespace

bool choose_in_row_menu(wxPropertyGrid& grid, wxPGProperty* row, int id, std::source_location where) {
    SCOPED_TRACE(::testing::Message() << "called at " << where.file_name() << ":" << where.line());

    if (row == nullptr) {
        ADD_FAILURE() << "no row to right-click";
        return false;
    }
    // The menu shows for real (no answer given in its place).
    korGUIMainFrame::popup_menu_answerer = nullptr;
    Popup_Chooser chooser(id);
    Sent_Events command(id, wxEVT_MENU);
    right_click_row(grid, row, where);
    if (!chooser.opened) {
        ADD_FAILURE() << "the right click opened no menu";
        return false;
    }
    EXPECT_EQ(chooser.refused, "");
    if (chooser.chosen && !dispatch_until([&] { return command.count > 0; })) ADD_FAILURE() << "the click never chose item " << id;
    pump_until([&] { return chooser.closed; }, std::chrono::seconds(5));
    return chooser.chosen;
}

// ---------------------------------------------------------------------------------------------
// Screenshots

wxImage screenshot(wxWindow& window, const std::string& png_path) {
    window.Raise();
    window.Update();
    settle();
    return screenshot_of_screen(window.GetScreenRect(), png_path);
}

wxImage screenshot_of_screen(const wxRect& rect, const std::string& png_path) {
    std::vector<unsigned char> rgb;
    wxImage image;
    if (!grab_screen(rect.x, rect.y, rect.width, rect.height, rgb)) {
        ADD_FAILURE() << "the screen could not be read";
        return image;
    }
    image.Create(rect.width, rect.height, false);
    std::copy(rgb.begin(), rgb.end(), image.GetData());
    wxFileName::Mkdir(wxFileName(wxString::FromUTF8(png_path)).GetPath(), 0755, wxPATH_MKDIR_FULL);
    image.SaveFile(wxString::FromUTF8(png_path), wxBITMAP_TYPE_PNG);
    return image;
}

size_t count_colours(const wxImage& image, size_t limit) {
    std::set<uint32_t> colours;
    const unsigned char* data = image.GetData();
    const size_t n = static_cast<size_t>(image.GetWidth()) * image.GetHeight();
    for (size_t i = 0; i < n && colours.size() < limit; i += 7)
        colours.insert(data[3 * i] << 16 | data[3 * i + 1] << 8 | data[3 * i + 2]);
    return colours.size();
}

// ---------------------------------------------------------------------------------------------
// Fixture

void Main_Window_Test::SetUp() {
    korGUIMainFrame::popup_menu_answerer = nullptr;
    // The answers a user gives "for this session" ("don't ask again") start afresh for each test,
    // as in a new process.
    korGUIMainFrame::ask_save_changes_silent = false;
    korGUIMainFrame::ask_save_changes_saves = false;
    korGUIMainFrame::copy_names_silenced = false;
    korGUIMainFrame::copy_names_answer = true;
    // So does the list of projects opened last, which the data folder keeps between tests of
    // one process (it decides where "Open Project" starts).
    wxRemoveFile(korGUIMainFrame::recent_files_path());
}

korGUIMainFrame& Main_Window_Test::start(const std::string& project_path, bool first_run) {
    // The start-up of korvel: preferences, then the default world, then the window.
    load_preferences_file();
    if (!first_run) {
        show_startup_preferences = false;
        save_preferences_file();
    }
    std::unique_ptr<Cube_Overworld> world;
    {
        World default_world;
        world = std::make_unique<Cube_Overworld>(default_world);
    }
    // The start-up hook runs once per program; a window started before in this process must not
    // count, or the wait below ends before this window's project is open and its view drawn.
    korGUIMainFrame::startup_hook_done = false;
    frame = create_main_window(world.release(), wxString::FromUTF8(project_path));
    frame->Bind(wxEVT_DESTROY, [this](wxWindowDestroyEvent& e) {
        if (e.GetEventObject() == frame) frame = nullptr;
        e.Skip();
    });
    EXPECT_TRUE(pump_until([] { return korGUIMainFrame::startup_hook_done; })) << "the start-up hook never ran";
    return *frame;
}

void Main_Window_Test::close_window() {
    if (frame != nullptr) frame->Destroy();
    EXPECT_TRUE(pump_until([] { return wxTopLevelWindows.empty(); })) << "a window is left after the main window closed";
}

void Main_Window_Test::TearDown() {
    close_window();
    korGUIMainFrame::popup_menu_answerer = nullptr;
    for (const auto& a : dialogs.answers)
        ADD_FAILURE() << "expected dialog never came: \"" << a.caption << "\" " << a.text;
}

std::string note_text(korGUIMainFrame& w) {
    std::string text = text_of(w.m_results_note->GetLabel());
    for (char& c : text)
        if (c == '\n') c = ' ';
    return text;
}

}  // namespace gui_test

// The test program's entry: the toolkit once per process (each test runs in a process of its own).
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    std::string error;
    if (!init_graphical_toolkit(argc, argv, error)) {
        std::cerr << error << std::endl;
        return 1;
    }
    int status;
    {
        wxEventLoop loop;
        wxEventLoopActivator active(&loop);
        status = RUN_ALL_TESTS();
    }
    cleanup_graphical_toolkit();
    return status;
}
