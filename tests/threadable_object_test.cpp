#include "threadable_object.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace {

class Counting_Job : public Threadable_Object {
public:
    int run() override {
        for (int i = 1; i <= 5; ++i) {
            progress = i;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        done = true;
        return -1;
    }
    int get_progress_max() override { return 5; }
};

class Stoppable_Job : public Threadable_Object {
public:
    int run() override {
        while (!done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        stopped = true;
        return -1;
    }
    int get_progress_max() override { return 0; }
    std::atomic<bool> stopped{false};
};

class Throwing_Job : public Threadable_Object {
public:
    int run() override { throw std::runtime_error("boom"); }
    int get_progress_max() override { return 1; }
};

class Forgetful_Job : public Threadable_Object {
public:
    int run() override { return -1; }  // never sets done
    int get_progress_max() override { return 1; }
};

}  // namespace

TEST(ConsoleRunner, PollsUntilDoneAndSeesFinalProgress) {
    Counting_Job job;
    job.progress = 99;
    int last = -1, max_seen = -1, polls = 0;
    run_job_on_console_thread(job, [&](Threadable_Object& j, int max) {
        last = j.progress;
        max_seen = max;
        ++polls;
    });
    EXPECT_TRUE(job.done);
    EXPECT_EQ(last, 5);
    EXPECT_EQ(max_seen, 5);
    EXPECT_GE(polls, 2);
}

TEST(ConsoleRunner, StopRequestFromPollEndsJob) {
    Stoppable_Job job;
    run_job_on_console_thread(job, [](Threadable_Object& j, int) { j.done = true; });
    EXPECT_TRUE(job.stopped);
}

TEST(ConsoleRunner, ExceptionIsHandedBackAndJobMarkedDone) {
    Throwing_Job job;
    EXPECT_THROW(run_job_on_console_thread(job, nullptr), std::runtime_error);
    EXPECT_TRUE(job.done);
}

TEST(ConsoleRunner, JobThatForgetsDoneStillEnds) {
    Forgetful_Job job;
    run_job_on_console_thread(job, nullptr);
    EXPECT_FALSE(job.done);
}

TEST(ThreadableObject, CopyCarriesTheThreeSharedValues) {
    Counting_Job a;
    a.progress = 3;
    a.error_estimate = 1.5;
    a.done = true;
    Counting_Job b(a);
    EXPECT_EQ(b.progress, 3);
    EXPECT_EQ(b.error_estimate, 1.5);
    EXPECT_TRUE(b.done);
}

// Work shares taken in one order and reported in another never move the progress back: a
// watcher reading it throughout sees it only rise, and it ends at the largest share.
TEST(Threadable_Object, RaisedProgressNeverGoesBack) {
    Counting_Job job;
    std::atomic<bool> over{false};
    int backwards = 0;
    long reads = 0;
    std::thread watcher([&] {
        int32_t last = 0;
        while (!over.load()) {
            const int32_t now = job.progress.load();
            backwards += now < last;
            last = now;
            ++reads;
        }
    });
    std::atomic<int32_t> tickets{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&, t] {
            for (int k = 0; k < 20000; ++k) {
                const int32_t mine = tickets.fetch_add(1);
                if ((k + t) % 7 == 0) std::this_thread::yield();  // report late, after later tickets
                job.raise_progress(mine);
            }
        });
    for (std::thread& w : workers) w.join();
    over = true;
    watcher.join();
    EXPECT_EQ(backwards, 0) << reads << " reads";
    EXPECT_EQ(job.progress.load(), 4 * 20000 - 1);
    job.raise_progress(5);
    EXPECT_EQ(job.progress.load(), 4 * 20000 - 1);
}
