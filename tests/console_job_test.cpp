#include "console_job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <sstream>
#include <vector>
#include <stdexcept>
#include <atomic>
#include <mutex>
#include <thread>

namespace {

// Output that tells the job when the runner has printed a given text, and how many percentages
// it has printed, so the tests do not depend on how the threads are scheduled.
class Watching_Buffer : public std::streambuf {
public:
    explicit Watching_Buffer(std::string awaited = "\n") : awaited(std::move(awaited)) {}
    std::string text() {
        std::lock_guard<std::mutex> lock(m);
        return data;
    }
    std::atomic<bool> seen{false};
    std::atomic<int> percentages{0};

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
        percentages += static_cast<int>(std::count(s, s + n, '%'));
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

namespace {

// Writes its lines to the console (std::cout, as the solvers do) from several threads, each line
// in pieces, and waits in the middle of every line until the runner has printed its percentage
// again: the percentage is due exactly while the line is unfinished.
class Talking_Job : public Threadable_Object {
public:
    explicit Talking_Job(Watching_Buffer& console) : console(console) {}
    int run() override {
        progress = 3;
        std::vector<std::thread> threads;
        for (int t = 0; t < 3; ++t)
            threads.emplace_back([this, t] {
                for (int i = 0; i < 4; ++i) {
                    std::cout << "Simulation time: " << "thread " << t;
                    const int seen = console.percentages.load();
                    for (int k = 0; k < 2000 && console.percentages.load() <= seen; ++k)
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    std::cout << ", line " << i << ": " << 12 << "ms" << std::endl;
                }
            });
        for (std::thread& t : threads) t.join();
        done = true;
        return 0;
    }
    int get_progress_max() override { return 10; }
    Watching_Buffer& console;
};

}  // namespace

TEST(ConsoleJob, LinesOfTheJobsThreadsReachTheConsoleWholeBetweenPercentages) {
    Watching_Buffer console;
    std::streambuf* const saved = std::cout.rdbuf(&console);
    Talking_Job job(console);
    run_console_job(job, std::cout);
    std::cout.rdbuf(saved);
    const std::string s = console.text();
    // Every line the job wrote is there whole; a percentage may stand before a line (the console
    // shows it overwritten), never inside one.
    std::istringstream lines(s);
    std::string line;
    int whole = 0;
    while (std::getline(lines, line)) {
        while (!line.empty() && line.front() == '\r') {
            const size_t end = line.find("%          ");
            ASSERT_NE(end, std::string::npos) << line;
            line.erase(0, end + 11);
        }
        if (line.empty()) continue;
        EXPECT_EQ(line.find('%'), std::string::npos) << "a percentage inside the line: " << line;
        EXPECT_EQ(line.rfind("Simulation time: thread ", 0), 0u) << line;
        ++whole;
    }
    EXPECT_EQ(whole, 12);
    // Each of a thread's four lines waited for a percentage of its own, then the final one.
    EXPECT_GE(console.percentages.load(), 5);
    EXPECT_EQ(s.substr(s.size() - 23), "\r       100%          \n");
}

// The window runs jobs with a stream that discards (no buffer): nothing is written, nothing breaks.
TEST(ConsoleJob, StreamWithoutABufferStaysWithout) {
    std::ostream none(nullptr);
    const std::atomic<bool> at_once{true};
    Half_Job job(at_once);
    run_console_job(job, none);
    EXPECT_EQ(none.rdbuf(), nullptr);
    EXPECT_TRUE(job.done);
}
