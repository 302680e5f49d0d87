// The job progress dialog with test jobs: a normal end, Cancel, Skip, the error line, a failing job.
#include <atomic>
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
        pump_for(std::chrono::milliseconds(700));
        after_one = text_of(progress.GetMessage());
        pump_for(std::chrono::milliseconds(1100));
        after_three = text_of(progress.GetMessage());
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
