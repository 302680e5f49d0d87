#include "console_job.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

class Half_Job : public Threadable_Object {
public:
    int run() override {
        progress = 5;
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        done = true;
        return -1;
    }
    int get_progress_max() override { return 10; }
};

class Failing_Job : public Threadable_Object {
public:
    int run() override { throw std::runtime_error("no world"); }
    int get_progress_max() override { return 10; }
};

}  // namespace

TEST(ConsoleJob, PrintsPercentLinesAndTheFinalHundred) {
    Half_Job job;
    std::ostringstream out;
    run_console_job(job, out);
    const std::string s = out.str();
    EXPECT_NE(s.find("\r        50%          "), std::string::npos);
    EXPECT_EQ(s.substr(s.size() - 23), "\r       100%          \n");
}

TEST(ConsoleJob, FailingJobStillEndsTheLineAndRethrows) {
    Failing_Job job;
    std::ostringstream out;
    EXPECT_THROW(run_console_job(job, out), std::runtime_error);
    EXPECT_NE(out.str().find("100%"), std::string::npos);
}
