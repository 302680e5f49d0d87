#include "gui_harness.h"
#include "screen_grab.h"

#include <dlfcn.h>
#include <sched.h>

#include <wx/evtloop.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/progdlg.h>
#include <wx/richmsgdlg.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "cube_overworld.h"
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

int Dialog_Answerer::Enter(wxDialog* dialog) {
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
        if (answer.run) {
            dialog->CallAfter([dialog, act = answer.act]() {
                if (act) act(*dialog);
            });
            return wxID_NONE;
        }
        if (answer.act) answer.act(*dialog);
        if (rich != nullptr && answer.check.has_value()) rich->ShowCheckBox(rich->GetCheckBoxText(), *answer.check);
        if (file != nullptr && !answer.path.empty()) {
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

double machine_slowness() {
    // Read again at most four times a second: the load comes and goes.
    static double slowness = 1;
    static std::chrono::steady_clock::time_point read_at{};
    const auto now = std::chrono::steady_clock::now();
    if (now - read_at < std::chrono::milliseconds(250)) return slowness;
    read_at = now;
    std::ifstream in("/proc/loadavg");
    double minute = 0, five = 0, fifteen = 0;
    long running = 0;
    char slash = 0;
    if (!(in >> minute >> five >> fifteen >> running >> slash) || slash != '/') return slowness = 1;
    // The processors this process may run on, as nproc counts them.
    cpu_set_t set;
    CPU_ZERO(&set);
    const int processors = sched_getaffinity(0, sizeof(set), &set) == 0 ? std::max(1, CPU_COUNT(&set)) : 1;
    // This test's own threads are among the runnable ones; the mean lags a change of load.
    const double wanting = std::max(minute, static_cast<double>(running));
    return slowness = std::max(1.0, wanting / processors);
}

Paced_Limit::Paced_Limit(std::chrono::milliseconds limit)
    : left_seconds(std::chrono::duration<double>(limit).count()), last(std::chrono::steady_clock::now()) {}

bool Paced_Limit::passed() {
    const auto now = std::chrono::steady_clock::now();
    left_seconds -= std::chrono::duration<double>(now - last).count() / machine_slowness();
    last = now;
    return left_seconds < 0;
}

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

void system_click(const wxPoint& at) {
    wxUIActionSimulator sim;
    sim.MouseMove(at);
    pump_until([&] { return wxGetMousePosition() == at; }, std::chrono::seconds(5));
    pump_for_paced(std::chrono::milliseconds(100));
    sim.MouseClick();
    pump_for_paced(std::chrono::milliseconds(300));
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

void click_menu(wxFrame& frame, const std::vector<std::string>& path) {
    wxMenuItem* item = find_menu_item(frame, path);
    std::string joined;
    for (const auto& p : path) joined += "/" + p;
    ASSERT_NE(item, nullptr) << "no menu item " << joined;
    ASSERT_TRUE(item->IsEnabled()) << "menu item disabled: " << joined;
    int checked = -1;
    if (item->IsCheck()) {
        item->Check(!item->IsChecked());
        checked = item->IsChecked() ? 1 : 0;
    } else if (item->IsRadio()) {
        item->Check(true);
        checked = 1;
    }
    item->GetMenu()->SendEvent(item->GetId(), checked);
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
    ~Sent_Events() override { wxEvtHandler::RemoveFilter(this); }
    int FilterEvent(wxEvent& event) override {
        if (event.GetEventType() == type && event.GetEventObject() == source) ++count;
        return Event_Skip;
    }
    int count = 0;

private:
    const wxObject* source;
    wxEventType type;
};

std::string name_of(wxWindow& control) {
    const std::string label = text_of(wxStripMenuCodes(control.GetLabel()));
    return "\"" + label + "\" (" + text_of(control.GetClassInfo()->GetClassName()) + ")";
}
}  // namespace

namespace {
// A real click at a point of the control (its middle by default, else `at` from its top left
// corner on the screen); the reason when it cannot be given (empty when sent).
std::string click_middle(wxWindow& control, std::optional<wxPoint> at = std::nullopt) {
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
    pump_for_paced(std::chrono::milliseconds(50));
    sim.MouseClick();
    return "";
}
}  // namespace

void real_click(wxWindow& control, std::chrono::milliseconds settle, std::source_location where) {
    SCOPED_TRACE(::testing::Message() << "called at " << where.file_name() << ":" << where.line());

    const std::string refused = click_middle(control);
    ASSERT_EQ(refused, "");
    pump_for(settle);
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
    pump_for_paced(std::chrono::milliseconds(300));  // the list opens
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

void choose(wxRadioBox& radio, int selection) {
    radio.SetSelection(selection);
    wxCommandEvent event(wxEVT_RADIOBOX, radio.GetId());
    event.SetInt(selection);
    event.SetEventObject(&radio);
    radio.GetEventHandler()->ProcessEvent(event);
}

void set_spin(wxSpinCtrl& spin, int value) {
    spin.SetValue(value);
    wxSpinEvent event(wxEVT_SPINCTRL, spin.GetId());
    event.SetPosition(value);
    event.SetEventObject(&spin);
    spin.GetEventHandler()->ProcessEvent(event);
}

void select_property(wxPropertyGrid& grid, wxPGProperty* property) {
    ASSERT_NE(property, nullptr);
    grid.SelectProperty(property, false);
    wxPropertyGridEvent event(wxEVT_PG_SELECTED, grid.GetId());
    event.SetPropertyGrid(&grid);
    event.SetProperty(property);
    event.SetEventObject(&grid);
    grid.GetEventHandler()->ProcessEvent(event);
}

bool change_property(wxPropertyGrid& grid, const wxString& name, const wxVariant& value) {
    wxPGProperty* p = grid.GetPropertyByName(name);
    if (p == nullptr) {
        ADD_FAILURE() << "no property " << text_of(name);
        return false;
    }
    // The grid's own commit path, as an editor's Enter: one PG_CHANGING (a handler that stores the
    // value there must see each edit once), then, unless vetoed, the value and PG_CHANGED.
    return grid.ChangePropertyValue(p, value);
}

void right_click_row(wxPropertyGrid& grid, wxPGProperty* row) {
    wxPropertyGridEvent event(wxEVT_PG_RIGHT_CLICK, grid.GetId());
    event.SetPropertyGrid(&grid);
    event.SetProperty(row);
    event.SetEventObject(&grid);
    grid.GetEventHandler()->ProcessEvent(event);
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

bool choose_in_row_menu(wxPropertyGrid& grid, wxPGProperty* row, int id) {
    if (row == nullptr) {
        ADD_FAILURE() << "no row to right-click";
        return false;
    }
    bool chosen = false;
    korGUIMainFrame::popup_menu_answerer = [&](wxMenu& menu) {
        wxMenuItem* item = menu.FindItem(id);
        chosen = item != nullptr && item->IsEnabled();
        return chosen ? id : wxID_NONE;
    };
    right_click_row(grid, row);
    korGUIMainFrame::popup_menu_answerer = nullptr;
    return chosen;
}

// ---------------------------------------------------------------------------------------------
// Screenshots

wxImage screenshot(wxWindow& window, const std::string& png_path) {
    window.Raise();
    window.Update();
    pump_for(std::chrono::milliseconds(300));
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
