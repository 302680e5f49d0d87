// The job progress dialog with test jobs: a normal end, Cancel, Skip, the error line, a failing job.
#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

#include "gui_harness.h"
#include "korGUI/progress_dialog_with_thread.h"

using namespace gui_test;

namespace {

// A job of `steps` calls of about 10 ms each; with steps < 0 it runs until asked to stop.
class Test_Job : public Threadable_Object {
public:
    Test_Job(int steps, double error) : steps(steps), error(error) {}
    int run() override {
        ++calls;
        error_estimate = error;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (done) return -1;
        if (steps >= 0 && ++progress >= steps) {
            done = true;
            return -1;
        }
        return 0;
    }
    int get_progress_max() override { return steps > 0 ? steps : 1000000; }
    int steps;
    double error;
    std::atomic<int> calls{0};
};

class Throwing_Job : public Threadable_Object {
public:
    int run() override { throw std::runtime_error("disk full"); }
    int get_progress_max() override { return 10; }
};

const int kRandomWalkStyle = wxPD_CAN_ABORT | wxPD_APP_MODAL | wxPD_AUTO_HIDE | wxPD_REMAINING_TIME | wxPD_CAN_SKIP;

}  // namespace

TEST_F(Main_Window_Test, ProgressDialogEndsWithItsJob) {
    korGUIMainFrame& w = start();
    Test_Job job(5, 0.0);
    bool keep_running = false;
    EXPECT_TRUE(w.run_job(job, "Test", "Test job", "Working", kRandomWalkStyle, &keep_running));
    EXPECT_TRUE(keep_running);
    EXPECT_EQ(job.calls, 5);
    EXPECT_EQ(dialogs.seen.back().caption, "Test job");
}

TEST_F(Main_Window_Test, ProgressDialogCancelStopsTheJobAndReportsIt) {
    korGUIMainFrame& w = start();
    Test_Job job(-1, 0.0);
    dialogs.on_next_progress([](wxDialog& d) { press_dialog_button(d, wxID_CANCEL); });
    bool keep_running = true;
    w.run_job(job, "Test", "Test job", "Working", kRandomWalkStyle, &keep_running);
    EXPECT_FALSE(keep_running);
    EXPECT_TRUE(job.done);
}

TEST_F(Main_Window_Test, ProgressDialogSkipStopsTheJobAndGoesOn) {
    korGUIMainFrame& w = start();
    Test_Job job(-1, 0.0);
    dialogs.on_next_progress([](wxDialog& d) { press_dialog_button(d, std::string("Skip")); });
    bool keep_running = false;
    w.run_job(job, "Test", "Test job", "Working", kRandomWalkStyle, &keep_running);
    EXPECT_TRUE(keep_running);
    EXPECT_TRUE(job.done);
}

TEST_F(Main_Window_Test, ProgressDialogShowsTheErrorOnceAndReplacesItEachTick) {
    korGUIMainFrame& w = start();
    Test_Job job(-1, 1.5);
    std::string after_one, after_three;
    dialogs.on_next_progress([&](wxDialog& d) {
        auto& progress = static_cast<wxGenericProgressDialog&>(d);
        // The dialog's own ticks are counted: a busy machine delays them, it does not skip them.
        auto ticks = std::make_shared<int>(0);  // the binding outlives this function
        d.Bind(wxEVT_TIMER, [ticks](wxTimerEvent& e) {
            e.Skip();  // the dialog's own handler runs after this one
            ++*ticks;
        });
        auto after_ticks = [&](int n) {
            const int until = *ticks + n;
            pump_until([&] { return *ticks >= until; }, std::chrono::seconds(60));
            handle_pending_events();  // the tick's own handler has run
            return text_of(progress.GetMessage());
        };
        after_one = after_ticks(1);
        after_three = after_ticks(2);
        press_dialog_button(d, wxID_CANCEL);
    });
    w.run_job(job, "Test", "Test job", "Working", kRandomWalkStyle);
    EXPECT_EQ(after_one, "Working\nSelf rud. error: 1.50%");
    EXPECT_EQ(after_three, "Working\nSelf rud. error: 1.50%");
}

TEST_F(Main_Window_Test, AJobThatThrowsEndsItsDialogAndHandsTheErrorBack) {
    korGUIMainFrame& w = start();
    Throwing_Job job;
    EXPECT_THROW(w.run_job(job, "Test", "Failing job", "Working", wxPD_APP_MODAL | wxPD_AUTO_HIDE), std::runtime_error);
}

// The jobs of a run share one dialog that stays on the screen between them. A Skip clicked in
// the first job ends that job only: the second runs to its own end (its Skip disabled, as its
// style allows none). Each job's outcome line shows under the bar as the job ends, and the
// window takes input again once the run's dialog is closed.
TEST_F(Main_Window_Test, RunJobsShareOneShownDialogAndASkipEndsOnlyItsJob) {
    korGUIMainFrame& w = start();
    Test_Job endless(-1, 0.0), counted(40, 0.0);
    std::vector<wxDialog*> shown_in;
    bool skip_enabled_in_second = true;
    std::string outcome_in_second = "none";
    dialogs.on_next_progress([&](wxDialog& d) {
        shown_in.push_back(&d);
        wxButton* skip = find_button(d, "Skip");
        ASSERT_NE(skip, nullptr);
        // The dialog's own loop takes the click and ends the job, as in a user's run.
        real_click(*skip, std::chrono::milliseconds(0));
    });
    dialogs.on_next_progress([&](wxDialog& d) {
        shown_in.push_back(&d);
        wxButton* skip = find_button(d, "Skip");
        skip_enabled_in_second = skip == nullptr || skip->IsEnabled();
        if (auto* line = dynamic_cast<wxStaticText*>(d.FindWindow("job_outcome")); line != nullptr && line->IsShown())
            outcome_in_second = text_of(line->GetLabel());
    });
    w.begin_run_dialog();
    bool first_went_on = false, second_went_on = false;
    w.run_job(endless, "Test", "Job 1/2", "First", kRandomWalkStyle, &first_went_on, [] { return wxString("first skipped"); });
    const bool shown_between = w.run_dialog != nullptr && w.run_dialog->IsShownOnScreen();
    EXPECT_FALSE(w.IsEnabled()) << "the window took input between two jobs of the run";
    w.run_job(counted, "Test", "Job 2/2", "Second", kRandomWalkStyle & ~wxPD_CAN_SKIP, &second_went_on,
              [] { return wxString("second ended"); });
    ASSERT_NE(w.run_dialog, nullptr);
    const std::vector<wxString> lines = w.run_dialog->outcome_lines();
    w.end_run_dialog();

    EXPECT_TRUE(first_went_on);
    EXPECT_TRUE(endless.done);
    EXPECT_TRUE(second_went_on);
    EXPECT_EQ(counted.calls, 40) << "the skipped job's end also ended the next one";
    ASSERT_EQ(shown_in.size(), 2u);
    EXPECT_EQ(shown_in[0], shown_in[1]) << "a new dialog for the second job";
    EXPECT_TRUE(shown_between) << "the dialog went off the screen between two jobs";
    EXPECT_FALSE(skip_enabled_in_second);
    EXPECT_EQ(outcome_in_second, "first skipped");
    EXPECT_EQ(lines, (std::vector<wxString>{"first skipped", "second ended"}));
    EXPECT_TRUE(w.IsEnabled());
    for (wxWindow* top : wxTopLevelWindows) EXPECT_EQ(dynamic_cast<wxGenericProgressDialog*>(top), nullptr);
}
