#include "persistence/project_job.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// A store whose save and load advance the progress as the root record does: one advance per
// stack-up, with that stack-up's number of parametric simulations.
struct Fake_Store : Project_Store {
    std::vector<int> steps;
    bool result = true;
    bool throws = false;
    std::string text;
    // When set: after the first stack-up, wait and note what the job shows meanwhile.
    Threadable_Object* watched = nullptr;
    int seen = -1;
    void walk() {
        for (int n : steps) {
            set_project_io_progress_steps(n);
            advance_project_io_progress();
            if (watched && seen < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
                seen = watched->progress.load();
            }
        }
        if (throws) throw std::runtime_error("Failed to read 8 bytes from input stream! Read 3");
    }
    bool save_project(const std::string&, std::string& reason) override {
        walk();
        reason = text;
        return result;
    }
    bool load_project(const std::string&, std::string& error_text) override {
        walk();
        error_text = text;
        return result;
    }
};

TEST(Save_Load_With_Progress_Bar, ProgressEndsWhereTheStackUpsLeaveIt) {
    const struct {
        std::vector<int> steps;
        int last;
    } cases[] = {{{0, 0}, 9999}, {{4, 4}, 2000}, {{0, 4}, 6000}, {{-1, -1}, 9999}};
    for (const auto& c : cases) {
        Fake_Store store;
        store.steps = c.steps;
        Save_Load_With_Progress_Bar job("p.korx", true, &store);
        EXPECT_EQ(job.get_progress_max(), 10000);
        EXPECT_EQ(job.run(), -1);
        // The poller's last copy happens before run() returns.
        EXPECT_EQ(job.progress.load(), c.last);
        EXPECT_TRUE(job.success);
        EXPECT_FALSE(job.done.load());
    }
}

TEST(Save_Load_With_Progress_Bar, PollerShowsTheProgressWhileTheJobRuns) {
    Fake_Store store;
    store.steps = {0, 0};
    Save_Load_With_Progress_Bar job("p.korx", false, &store);
    store.watched = &job;
    job.run();
    EXPECT_EQ(store.seen, 5000);
    EXPECT_EQ(job.progress.load(), 9999);
}

TEST(Save_Load_With_Progress_Bar, FailuresEndTheJobWithoutSuccess) {
    Fake_Store refused;
    refused.result = false;
    refused.text = "This project file is newer";
    Save_Load_With_Progress_Bar load("p.korx", false, &refused);
    EXPECT_EQ(load.run(), -1);
    EXPECT_FALSE(load.success);
    EXPECT_EQ(load.error_message, "This project file is newer");

    Fake_Store damaged;
    damaged.throws = true;
    damaged.steps = {0};
    Save_Load_With_Progress_Bar job("p.korx", false, &damaged);
    testing::internal::CaptureStdout();
    EXPECT_EQ(job.run(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "MSG: Loading p.korx failed: Failed to read 8 bytes from input stream! Read 3\n");
    EXPECT_FALSE(job.success);
    EXPECT_EQ(job.error_message, "");
    EXPECT_EQ(job.progress.load(), 5000);
}

}  // namespace
