// "Save Project", "Save Project As...", "Clear Project", "Exit" and the close box.
#include <sys/resource.h>

#include <csignal>
#include <algorithm>
#include <filesystem>
#include <thread>

#include "commands_fixtures.h"
#include "cube_overworld.h"
#include "floating_random_walk.h"
#include "gui_harness.h"
#include "user_notice.h"
#include <wx/infobar.h>
#include "world.h"

using namespace gui_test;
namespace fs = std::filesystem;

namespace {

// Drives the main window through its File menu and close box, then compares the window's state
// with the files on disk. Each test starts the window on its own example project and queues the
// expected dialogs with their answers before the click that raises them. It then checks title,
// flags, menu and file bytes. The helpers here take copies of the layers and the recent list, so a
// state read before a command can be compared with the one after it.
struct Layer_Summary {
    std::string name;
    int type;
    double thickness;
    double permittivity;
    bool operator==(const Layer_Summary&) const = default;
};

// Copies the compared fields into values of their own, so the summary stays valid after the
// stack-up it came from is cleared or replaced. Order is kept, so two lists are equal only if the
// same layers sit in the same places.
std::vector<Layer_Summary> layers_of(const World& w) {
    std::vector<Layer_Summary> out;
    for (const Layer& l : w.layers) out.push_back({l.name, l.type, l.thickness, l.permittivity});
    return out;
}

std::string recent_files() { return read_file(data_folder() + "/recent_files.txt"); }

}  // namespace

TEST_F(Main_Window_Test, SaveAsGivesTheKorxExtensionAndOpenRecentBringsEverythingBackAfterClear) {
    const std::string project = make_simulated_example("results.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    const std::vector<Layer_Summary> layers = layers_of(w.get_modified_stackup());
    const double dpi = w.get_modified_stackup().dpi;
    const uint64_t walks = w.get_max_simulation_iterations();
    const Result_table results = w.get_results(false);
    ASSERT_FALSE(results.empty());

    // A bare name gets ".korx"; the wildcard offers project files only.
    const std::string bare = (fs::path(project).parent_path() / "copy").string();
    std::string wildcard;
    Dialog_Answer save_as{"Save File As", "", wxID_OK, std::nullopt, bare};
    // Runs while the dialog is open and writes to the local string by reference, so the wildcard
    // can be checked once the click has returned.
    save_as.act = [&wildcard](wxDialog& d) { wildcard = text_of(dynamic_cast<wxFileDialog&>(d).GetWildcard()); };
    dialogs.expect(save_as);
    click_menu(w, {"File", "Save Project As..."});
    EXPECT_EQ(wildcard, "Korvel project file (*.korx)|*.korx");
    const std::string saved = bare + ".korx";
    ASSERT_TRUE(fs::exists(saved));
    EXPECT_FALSE(fs::exists(bare));
    EXPECT_EQ(text_of(w.project_path), saved);
    EXPECT_EQ(text_of(w.GetTitle()), "copy - Korvel 64bit v10.2.2");
    // The menu lists the newest project first, while the file below keeps the oldest first: the
    // saved copy is at the front here and on the last line there.
    EXPECT_EQ(menu_labels(*w.m_recent_files_menu).front(), saved);
    EXPECT_EQ(recent_files(), project + "\n" + saved + "\n");
    EXPECT_FALSE(w.unsaved_changes);

    // "Clear Project": untitled, the default (empty) stack-up, no results.
    click_menu(w, {"File", "Clear Project"});
    EXPECT_EQ(text_of(w.GetTitle()), "untitled - Korvel 64bit v10.2.2");
    EXPECT_TRUE(w.project_path.empty());
    // Compared with a freshly built World rather than a fixed number, so the test follows whatever
    // the default stack-up is.
    EXPECT_EQ(w.get_modified_stackup().get_number_of_layers(), World().get_number_of_layers());
    EXPECT_EQ(w.get_electrode_count(), 0u);

    // "Save Project" on the untitled project asks for a name; cancelled, nothing is written.
    dialogs.expect({"Save File As", "", wxID_CANCEL});
    click_menu(w, {"File", "Save Project"});
    EXPECT_TRUE(w.project_path.empty());
    EXPECT_FALSE(w.last_save_succeeded);

    // The saved copy from "Open Recent": the same layers, settings and results.
    click_menu(w, {"File", "Open Recent", saved});
    EXPECT_EQ(text_of(w.GetTitle()), "copy - Korvel 64bit v10.2.2");
    EXPECT_EQ(layers_of(w.get_modified_stackup()), layers);
    EXPECT_EQ(w.get_modified_stackup().dpi, dpi);
    EXPECT_EQ(w.get_max_simulation_iterations(), walks);
    const Result_table again = w.get_results(false);
    // Stops the test on a different size, because the loop below indexes both tables with the same
    // i.
    ASSERT_EQ(again.size(), results.size());
    for (size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(again[i].name, results[i].name);
        // Exact equality, with no tolerance: saving and loading must not lose a digit of the
        // stored results.
        EXPECT_EQ(again[i].capacitance, results[i].capacitance) << results[i].name;
    }
}

TEST_F(Main_Window_Test, SavingOverAnExistingFileAsksFirst) {
    const std::string project = make_example_project("asked.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    const std::string before = file_bytes(project);
    // The typed name has no extension and no file of that name is expected; the question must be
    // about "asked.korx", the name after the extension is added.
    const std::string bare = (fs::path(project).parent_path() / "asked").string();
    // No: the existing file stays and nothing is saved.
    dialogs.expect({"Save File As", "", wxID_OK, std::nullopt, bare});
    dialogs.expect({"Confirm Save As", "asked.korx already exists.", wxID_NO});
    click_menu(w, {"File", "Save Project As..."});
    EXPECT_EQ(file_bytes(project), before);
    EXPECT_FALSE(w.last_save_succeeded);
    // Yes: replaced.
    w.get_modified_stackup().dpi = 321;
    dialogs.expect({"Save File As", "", wxID_OK, std::nullopt, bare});
    dialogs.expect({"Confirm Save As", "asked.korx already exists.", wxID_YES});
    click_menu(w, {"File", "Save Project As..."});
    EXPECT_TRUE(w.last_save_succeeded);
    EXPECT_NE(file_bytes(project), before);
}

TEST_F(Main_Window_Test, AFailedSaveKeepsThePreviousFileAndTheUnsavedFlag) {
    const std::string project = make_example_project("kept.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    // A first good save sets the baseline: the bytes compared later come from this program's own
    // save, and the success flag is true before the failing save has to turn it false.
    click_menu(w, {"File", "Save Project"});
    ASSERT_TRUE(w.last_save_succeeded);
    const std::string before = file_bytes(project);
    ASSERT_GT(before.size(), 1024u) << "the project must not fit under the write limit below";

    // An edit, then a save that cannot write more than 1 KiB: the disk is "full".
    w.get_modified_stackup().dpi = 333;
    w.unsaved_changes = true;  // as a simulation run or a rename leaves it
    // By default this signal ends the process when a write passes the file size limit. Ignored,
    // the write fails with an error instead, which the save can report.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // Only the soft limit drops. The hard limit stays as it was, so the old value can be set again
    // without privileges.
    small.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    dialogs.expect({"Unable to save project file", "Could not save " + project + "\n", wxID_OK});
    click_menu(w, {"File", "Save Project"});
    // The limit holds for the whole process, so it is lifted before anything else, such as test
    // output, writes to a file.
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(w.last_save_succeeded);
    EXPECT_EQ(file_bytes(project), before);
    EXPECT_TRUE(w.unsaved_changes);
    // A failed save must also leave no partly written temporary file beside the project.
    for (const auto& entry : fs::directory_iterator(fs::path(project).parent_path()))
        EXPECT_EQ(entry.path().string().find(".tmp-"), std::string::npos) << entry.path();
    // The reason follows the path on the second line.
    const Seen_Dialog& message = dialogs.seen.back();
    // The queued text is only the beginning of the message; a longer one shows that a reason was
    // added. Checked before "Exit" brings up another dialog.
    EXPECT_GT(message.text.size(), ("Could not save " + project + "\n").size());

    // "Exit" still asks; Cancel keeps the window.
    dialogs.expect({"Message", "You have unsaved changes", wxID_CANCEL});
    click_menu(w, {"File", "Exit"});
    settle();
    EXPECT_NE(frame, nullptr);
}

// "Exit" and the close box with unsaved changes: the answer to the prompt decides.
struct Close_Case {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    int answer;
    // True closes through the window's close request, false through the "Exit" menu entry.
    bool close_box;
    bool closes;
    bool writes;
};

class Close_With_Changes : public Main_Window_Test, public ::testing::WithParamInterface<Close_Case> {};

TEST_P(Close_With_Changes, TheAnswerDecides) {
    const Close_Case c = GetParam();
    const std::string project = make_example_project("closing.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    const std::string before = file_bytes(project);
    // The new dpi gives a save something to change in the file, so differing bytes show that it
    // was written; the flag marks the project as having changes to ask about.
    w.get_modified_stackup().dpi = 345;
    w.unsaved_changes = true;
    dialogs.expect({"Message", "You have unsaved changes", c.answer});
    // False leaves the close open to a veto, which Cancel relies on; a forced close could not be
    // refused.
    if (c.close_box) w.Close(false);
    else click_menu(w, {"File", "Exit"});
    // Destruction of a top-level window is deferred to the event loop. Afterwards w may refer to a
    // window that is gone, so only frame and the file are looked at.
    settle();
    EXPECT_EQ(frame == nullptr, c.closes);
    EXPECT_EQ(file_bytes(project) != before, c.writes);
}

// The last argument names each case after its first field, giving for example
// Answers/Close_With_Changes.TheAnswerDecides/YesSavesThenCloses.
INSTANTIATE_TEST_SUITE_P(Answers, Close_With_Changes,
                         ::testing::Values(Close_Case{"CancelKeepsTheWindow", wxID_CANCEL, false, false, false},
                                           Close_Case{"NoClosesWithoutWriting", wxID_NO, true, true, false},
                                           Close_Case{"YesSavesThenCloses", wxID_YES, false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The bar over the view holds what went wrong with the project shown: a project replaced by
// "Open Recent" or "Clear Project" takes its notices with it.
TEST_F(Main_Window_Test, ANoticeGoesWithItsProjectOnOpenAndClear) {
    const std::string project = make_example_project("notices.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    // Waits by running the event loop, since a notice from another thread reaches the window
    // later. Both the visible bar and an exactly matching line are required.
    auto notice_shown = [&w](const std::string& line) {
        return pump_until([&] {
            return w.m_notice_bar->IsShown() &&
                   std::any_of(w.shown_notices.begin(), w.shown_notices.end(),
                               [&](const wxString& n) { return text_of(n) == line; });
        });
    };
    // Reported from a worker thread, as an import's or a run's notices are.
    std::thread([] { user_notice("A first notice of the example"); }).join();
    ASSERT_TRUE(notice_shown("A first notice of the example"));

    click_menu(w, {"File", "Clear Project"});
    settle();
    EXPECT_FALSE(w.m_notice_bar->IsShown());
    EXPECT_TRUE(w.shown_notices.empty());

    // An untitled project can have notices too; this one gives "Open Recent" something to remove.
    std::thread([] { user_notice("A notice of the cleared project"); }).join();
    ASSERT_TRUE(notice_shown("A notice of the cleared project"));
    click_menu(w, {"File", "Open Recent", project});
    settle();
    // Shows that the project really was opened, so the empty bar below belongs to it.
    EXPECT_EQ(text_of(w.project_path), project);
    EXPECT_FALSE(w.m_notice_bar->IsShown());
    EXPECT_TRUE(w.shown_notices.empty());
    screenshot(w, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/notices_after_open.png");
}
