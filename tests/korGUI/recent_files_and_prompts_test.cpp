// First-run preferences, the thread-count menu, "Open Recent" and the unsaved-changes prompt.
#include <omp.h>
#include <wx/clipbrd.h>
#include <wx/uiaction.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "gui_harness.h"
#include "korGUI/startup_preference_dialog.h"
#include "persistence/preferences.h"
#include "written_names.h"

using namespace gui_test;
namespace fs = std::filesystem;

namespace {

// Runs the korvel_make_example program to write a project file into the data folder and returns
// its path. Any exit status other than 0 gives an empty string, so callers assert that the path is
// not empty before they use it.
std::string make_project(const std::string& name) {
    const fs::path folder = fs::path(std::getenv("XDG_DATA_HOME")) / "projects";
    fs::create_directories(folder);
    const std::string path = (folder / name).string();
    const std::string command = std::string(KORVEL_BINARY_DIR) + "/korvel_make_example " + path + " > /dev/null";
    return std::system(command.c_str()) == 0 ? path : std::string();
}

// The stored list behind the "Open Recent" menu, one path to a line with the newest last; the menu
// shows it in the reverse order.
std::string recent_file() { return data_folder() + "/recent_files.txt"; }

}  // namespace

// The answer is queued before start because the dialog comes up during start-up. Only one is
// queued, as the second start-up event must not ask again.
TEST_F(Main_Window_Test, FirstRunAsksForPreferencesOnceAndStoresTheDefaults) {
    dialogs.expect({"Set default preferences for Korvel", "", wxID_OK});
    korGUIMainFrame& w = start("", true);
    EXPECT_FALSE(show_startup_preferences);
    // A second start-up event does nothing.
    wxQueueEvent(&w, new wxCommandEvent(startup_hook_event, 0));
    // The queued event is handled only when the loop runs, so the count below would prove nothing
    // without this.
    settle();
    size_t asked = 0;
    for (const auto& d : dialogs.seen) asked += d.caption == "Set default preferences for Korvel";
    EXPECT_EQ(asked, 1u);

    // OK without changes: millimetres, 3D, below-normal priority, decimal point, all in the file.
    is_inches = true;
    use_high_priority_CPU_preference = true;
    use_comma_decimal_separator = true;
    show_startup_preferences = true;
    // The flags above were set to the opposite of the defaults, so their checks pass only if the
    // file holds each value and reading it overwrites the one in memory.
    read_preferences_from(get_preferences_path());
    EXPECT_FALSE(is_inches);
    EXPECT_TRUE(view_preferences::is_3D);
    EXPECT_FALSE(use_high_priority_CPU_preference);
    EXPECT_FALSE(use_comma_decimal_separator);
    EXPECT_FALSE(show_startup_preferences);
    // Both menu items show the inverse of their flag: they are checked while high priority and the
    // comma separator are off.
    EXPECT_TRUE(find_menu_item(w, {"Preferences", "Below Normal CPU Priority"})->IsChecked());
    EXPECT_TRUE(find_menu_item(w, {"Preferences", "Use period separator when exporting results"})->IsChecked());
}

TEST_F(Main_Window_Test, FirstRunStoresTheChoicesMade) {
    Dialog_Answer answer{"Set default preferences for Korvel", "", wxID_OK};
    answer.run = true;
    answer.act = [](wxDialog& d) {
        // The cast to a reference throws if another dialog took this answer, so the choices cannot
        // land on the wrong one.
        auto& p = dynamic_cast<Startup_Preference_Dialog&>(d);
        choose(*p.view_choice, 1);       // 2D
        choose(*p.units_choice, 1);      // inches
        choose(*p.priority_choice, 1);   // Normal
        choose(*p.separator_choice, 1);  // Comma
        choose(*p.view_choice, 0);       // back to 3D: the other three stay as their boxes show
        press_dialog_button(d, wxID_OK);
    };
    dialogs.expect(answer);
    korGUIMainFrame& w = start("", true);
    read_preferences_from(get_preferences_path());
    EXPECT_TRUE(is_inches);
    EXPECT_TRUE(use_high_priority_CPU_preference);
    EXPECT_TRUE(use_comma_decimal_separator);
    EXPECT_FALSE(show_startup_preferences);
    EXPECT_FALSE(find_menu_item(w, {"Preferences", "Below Normal CPU Priority"})->IsChecked());
    EXPECT_FALSE(find_menu_item(w, {"Preferences", "Use period separator when exporting results"})->IsChecked());
}

// The test picks the menu's item "4", hence the skip on machines with fewer threads.
TEST_F(Main_Window_Test, ThreadPreferenceChecksItsItemAndIsPrinted) {
    if (omp_get_max_threads() < 4) GTEST_SKIP() << "fewer than 4 cores";
    // Loading first keeps the other stored preferences as they are when the file is saved with the
    // new thread count.
    load_preferences_file();
    threads_to_use_while_simulating = 4;
    save_preferences_file();
    // The thread count is printed while the window starts, so the capture has to enclose start.
    testing::internal::CaptureStdout();
    korGUIMainFrame& w = start();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Using 4 threads\n"), std::string::npos) << out;
    EXPECT_TRUE(find_menu_item(w, {"Preferences", "Number of CPU cores to use for simulation", "4"})->IsChecked());
    EXPECT_FALSE(find_menu_item(w, {"Preferences", "Number of CPU cores to use for simulation", "Use all cores(fastest)"})
                     ->IsChecked());
    // Choosing "Use all cores(fastest)" stores 0.
    click_menu(w, {"Preferences", "Number of CPU cores to use for simulation", "Use all cores(fastest)"});
    read_preferences_from(get_preferences_path());
    EXPECT_EQ(threads_to_use_while_simulating, 0);
}

TEST_F(Main_Window_Test, OpenRecentKeepsNewestFirstAndClears) {
    const std::string a = make_project("A.korx"), b = make_project("B.korx");
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    korGUIMainFrame& w = start();
    EXPECT_EQ(menu_labels(*w.m_recent_files_menu), (std::vector<std::string>{"---", "Clear Recent Files"}));
    for (const std::string& p : {a, b}) {
        // The fourth field is the state of a check box, which this dialog lacks; the last is the
        // path the dialog hands back as chosen.
        dialogs.expect({"Choose a file to open", "", wxID_OK, std::nullopt, p});
        click_menu(w, {"File", "Open Project..."});
        EXPECT_EQ(text_of(w.project_path), p);
    }
    click_menu(w, {"File", "Open Recent", a});
    EXPECT_EQ(text_of(w.GetTitle()), "A - Korvel 64bit v10.2.2");
    // A, B and then A again were opened: A moves to the end instead of being listed twice, so the
    // file reads B, A and the menu A, B.
    EXPECT_EQ(read_file(recent_file()), b + "\n" + a + "\n");
    EXPECT_EQ(menu_labels(*w.m_recent_files_menu), (std::vector<std::string>{a, b, "---", "Clear Recent Files"}));

    // Shift held: the quoted path goes to the clipboard and nothing opens.
    wxUIActionSimulator keys;
    keys.KeyDown(WXK_SHIFT);
    settle();
    // Without the key really held, the click would open B and the checks below would fail for the
    // wrong reason, so that case is reported on its own.
    if (wxGetKeyState(WXK_SHIFT)) {
        click_menu(w, {"File", "Open Recent", b});
        // Released before the first assertion that can leave the test, or Shift could stay down
        // for later tests.
        keys.KeyUp(WXK_SHIFT);
        settle();
        EXPECT_EQ(text_of(w.project_path), a);
        wxTextDataObject text;
        ASSERT_TRUE(wxTheClipboard->Open());
        EXPECT_TRUE(wxTheClipboard->GetData(text));
        wxTheClipboard->Close();
        EXPECT_EQ(text_of(text.GetText()), "\"" + b + "\"");
    } else {
        keys.KeyUp(WXK_SHIFT);
        ADD_FAILURE() << "the virtual X server did not hold the Shift key";
    }

    click_menu(w, {"File", "Open Recent", "Clear Recent Files"});
    // Clearing empties the file but keeps it: file_size throws when the file does not exist.
    EXPECT_EQ(fs::file_size(recent_file()), 0u);
    EXPECT_EQ(menu_labels(*w.m_recent_files_menu), (std::vector<std::string>{"---", "Clear Recent Files"}));
}

TEST_F(Main_Window_Test, RecentFilesReadsForeignLineEndsAndKeepsTen) {
    fs::create_directories(data_folder());
    // A byte order mark and three kinds of line end: CR LF, a lone CR and LF. The temporary stream
    // closes at the end of this statement, so the file is complete before the window reads it.
    std::ofstream(recent_file(), std::ios::binary) << "\xEF\xBB\xBF/p/one.korx\r\n/p/two.korx\r/p/three.korx\n";
    korGUIMainFrame& w = start();
    EXPECT_EQ(menu_labels(*w.m_recent_files_menu),
              (std::vector<std::string>{"/p/three.korx", "/p/two.korx", "/p/one.korx", "---", "Clear Recent Files"}));
    // Three loaded paths and eleven new ones make 14; the limit of ten drops the oldest four,
    // which are the three loaded ones and /q/0.korx.
    for (int i = 0; i < 11; ++i) w.add_recent_file(wxString::Format("/q/%d.korx", i));
    const std::string text = read_file(recent_file());
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 10);
    EXPECT_EQ(text.find("/q/0.korx"), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    // "/q/10.korx" and its line feed are 11 characters, so a match at size - 11 means that the
    // newest path is the last line.
    EXPECT_EQ(text.rfind("/q/10.korx\n"), text.size() - 11);
    // A path is a line of the list: one holding a line break (or any control character) would be
    // two entries or none, so it is not added, and the user is told.
    for (const char* path : {"/q/evil\n/etc/passwd.korx", "/q/cr\r.korx", "/q/tab\t.korx"}) {
        testing::internal::CaptureStdout();
        w.add_recent_file(wxString::FromUTF8(path));
        const std::string said = testing::internal::GetCapturedStdout();
        EXPECT_NE(said.find("Not added to the recent files: \"" + name_as_shown(path) + "\" holds a line break"),
                  std::string::npos)
            << said;
    }
    // A refused path neither enters the list nor pushes an older one out: the file is the same
    // byte for byte.
    EXPECT_EQ(read_file(recent_file()), text);
}

TEST_F(Main_Window_Test, UnsavedChangesPromptDoNotShowAgainWithNo) {
    korGUIMainFrame& w = start();
    // Cancel keeps the window and does not make the check box stick.
    w.unsaved_changes = true;
    // The last field ticks "Do not show again", which must count for nothing when the answer is
    // Cancel.
    dialogs.expect({"Message", "You have unsaved changes. Do you want to save before performing this action?", wxID_CANCEL, true});
    w.Close();
    settle();
    // A closed window is destroyed only once the loop runs, so this check has meaning only after
    // settle.
    ASSERT_NE(frame, nullptr);
    EXPECT_FALSE(korGUIMainFrame::ask_save_changes_silent);
    EXPECT_EQ(dialogs.seen.back().check_text, "Do not show again");
    EXPECT_EQ(dialogs.seen.back().text,
              "You have unsaved changes. Do you want to save before performing this action?\nIf you select \"Do not "
              "show again\", designs will be automatically saved in the future if you select \"Yes\"");

    // Ticked + No: the window closes without saving, and later closes ask nothing.
    dialogs.expect({"Message", "You have unsaved changes", wxID_NO, true});
    w.Close();
    // From here on w refers to a destroyed window and must not be used.
    EXPECT_TRUE(pump_until([&] { return frame == nullptr; }));
    EXPECT_TRUE(korGUIMainFrame::ask_save_changes_silent);
    // The silent flag is static, so it outlives the first window and holds for this one too.
    korGUIMainFrame& second = start();
    second.unsaved_changes = true;
    second.Close();  // an unexpected prompt would fail the test
    EXPECT_TRUE(pump_until([&] { return frame == nullptr; }));
}

TEST_F(Main_Window_Test, UnsavedChangesPromptKeepsTheProjectWhenTheSaveDidNotHappen) {
    korGUIMainFrame& w = start();
    w.unsaved_changes = true;
    // Yes, then the Save As dialog is cancelled: nothing was saved, so the window must stay.
    dialogs.expect({"Message", "You have unsaved changes", wxID_YES});
    // The window was started without a project, so Yes has no path to save to and leads to this
    // second dialog. The answers are queued in the order the dialogs appear.
    dialogs.expect({"Save File As", "", wxID_CANCEL});
    w.Close();
    settle();
    // An assertion rather than an expectation, because the next line reads w, which would be gone
    // if the window had closed.
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(w.unsaved_changes);
}
