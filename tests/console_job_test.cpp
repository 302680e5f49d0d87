#include "console_job.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <atomic>
#include <mutex>
#include <thread>

namespace {

// Output that tells the job when the runner has printed a given text, so the test does not
// depend on how the threads are scheduled.
class Watching_Buffer : public std::streambuf {
public:
    explicit Watching_Buffer(std::string awaited) : awaited(std::move(awaited)) {}
    std::string text() {
        std::lock_guard<std::mutex> lock(m);
        return data;
    }
    std::atomic<bool> seen{false};

protected:
    int overflow(int c) override {
        if (c == EOF) return 0;
        char ch = static_cast<char>(c);
        xsputn(&ch, 1);
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::lock_guard<std::mutex> lock(m);
        data.append(s, static_cast<size_t>(n));
        if (data.find(awaited) != std::string::npos) seen = true;
        return n;
    }

private:
    std::mutex m;
    std::string data;
    std::string awaited;
};

class Half_Job : public Threadable_Object {
public:
    explicit Half_Job(const std::atomic<bool>& printed) : printed(printed) {}
    int run() override {
        progress = 5;
        for (int i = 0; i < 1000 && !printed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        done = true;
        return -1;
    }
    int get_progress_max() override { return 10; }
    const std::atomic<bool>& printed;
};

class Failing_Job : public Threadable_Object {
public:
    int run() override { throw std::runtime_error("no world"); }
    int get_progress_max() override { return 10; }
};

}  // namespace

TEST(ConsoleJob, PrintsPercentLinesAndTheFinalHundred) {
    Watching_Buffer buffer("\r        50%          ");
    std::ostream out(&buffer);
    Half_Job job(buffer.seen);
    run_console_job(job, out);
    const std::string s = buffer.text();
    EXPECT_NE(s.find("\r        50%          "), std::string::npos);
    EXPECT_EQ(s.substr(s.size() - 23), "\r       100%          \n");
}

TEST(ConsoleJob, FailingJobStillEndsTheLineAndRethrows) {
    Failing_Job job;
    std::ostringstream out;
    EXPECT_THROW(run_console_job(job, out), std::runtime_error);
    EXPECT_NE(out.str().find("100%"), std::string::npos);
}
