// The crosstalk worker's scheduling: it stops within about two frames' work once the window
// stops asking (judged by the steps it takes, not by seconds), a worker restarted under a window
// that no longer asks takes no step, a step that fails ends its job with the reason on the status
// line, and the status line says what the rest of a run will cost.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "circuit.h"
#include "crosstalk.h"
#include "crosstalk_board_circuit.h"
#include "crosstalk_wake.h"

namespace {

using namespace std::chrono_literals;

// Polls `done` until it holds; the deadline only keeps a broken build from hanging the suite.
template <typename F>
bool eventually(F&& done) {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

void start_board_job(Crosstalk_analyzer& analyser, int electrodes) {
    const Crosstalk_Board board = synthetic_crosstalk_board(electrodes);
    analyser.set_inputs(board.inputs);
    testing::internal::CaptureStdout();
    generate_diagram(analyser, board.electrodes, 0, 0);
    testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(CrosstalkWorker, StopsWithinTwoFramesOfWorkOnceTheWindowStopsAsking) {
    Crosstalk_analyzer analyser;
    start_board_job(analyser, 16);
    // Frames of a window that shows the results: one request each, the worker stepping between.
    uint64_t largest_frame = 0;
    uint64_t at_request = crosstalk_steps_done();
    for (int frame = 0; frame < 40; ++frame) {
        const uint64_t before = crosstalk_steps_done();
        analyser.want_results();
        // Every request is worth two steps at least: the worker runs while shown.
        ASSERT_TRUE(eventually([&] { return crosstalk_steps_done() >= before + 2; })) << "frame " << frame;
        std::this_thread::sleep_for(2ms);
        const uint64_t now = crosstalk_steps_done();
        largest_frame = std::max(largest_frame, now - at_request);
        at_request = now;
    }
    // The window goes away: the worker runs out of its last request and waits.
    const uint64_t last_request = crosstalk_steps_done();
    ASSERT_TRUE(eventually([&] { return analyser.waiting_for_request.load(); }));
    const uint64_t after = crosstalk_steps_done() - last_request;
    EXPECT_LE(after, 2 * largest_frame + 4) << "largest frame " << largest_frame;
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(crosstalk_steps_done() - last_request, after);  // and takes no step while it waits

    // A restart (File > Open) under a window that asked before: the new worker waits for the
    // next request instead of taking the old count as one.
    analyser.restart();
    start_board_job(analyser, 16);
    ASSERT_TRUE(eventually([&] { return analyser.waiting_for_request.load(); }));
    const uint64_t restarted = crosstalk_steps_done();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(crosstalk_steps_done(), restarted);
    analyser.want_results();
    EXPECT_TRUE(eventually([&] { return crosstalk_steps_done() > restarted; }));
}

TEST(CrosstalkWorker, AStepWithoutAFiniteSolutionEndsItsJobWithTheReason) {
    // A source of no finite value: no step size gives a finite solution.
    Circuit c;
    const int32_t a = c.node_registry.named_node("a");
    c.add_component(4, a, -1, std::numeric_limits<double>::quiet_NaN());
    c.add_component(1, a, -1, 1e3);
    c.add_component(0, a, -1, 1e-12);
    c.add_component(6, a, -1, 0.0);
    c.set_time_step(1e-9);
    testing::internal::CaptureStdout();
    c.post_setup();
    EXPECT_THROW(c.advance_macro_step(0.0, nullptr), std::runtime_error);
    testing::internal::GetCapturedStdout();

    // In the worker: the job is done, the status line says why, and the worker serves the next.
    Crosstalk_analyzer analyser;
    analyser.set_paused(true);
    auto failing = std::make_shared<Analysis_Job>();
    failing->circuit = std::make_shared<Circuit>(c);
    failing->circuit->history.assign(4, {});
    failing->end_time = 1e-6;
    start_board_job(analyser, 8);
    {
        std::lock_guard<std::mutex> lock(analyser.jobs_lock);
        failing->with_touch = true;
        analyser.jobs.insert(analyser.jobs.begin(), failing);
        analyser.current_job = 0;
    }
    testing::internal::CaptureStdout();
    analyser.set_paused(false);
    wake_crosstalk_worker(analyser);
    ASSERT_TRUE(eventually([&] { return failing->done.load(); }));
    const std::shared_ptr<Analysis_Job> board = analyser.jobs[1];
    EXPECT_TRUE(eventually([&] { return board->time_reached.load() > 0.0; }));
    analyser.set_paused(true);
    testing::internal::GetCapturedStdout();
    const std::string line = analysis_status_line(analyser.status(true, false));
    EXPECT_EQ(line.rfind("Failed at 0 % (0 ns of ", 0), 0u) << line;
    EXPECT_NE(line.find("not finite"), std::string::npos) << line;
}

TEST(CrosstalkWorker, StatusLineSaysWhatTheRestOfTheRunCosts) {
    struct Case {
        double reached, end, spent;
        bool paused, done;
        std::string line;
    };
    const std::vector<Case> cases = {
        {0.0, 512e-9, 0.0, false, false, "Running 0 % (0 ns of 512 ns simulated)"},
        {128e-9, 512e-9, 10.0, false, false, "Running 25 % (128 ns of 512 ns simulated), about 30 s to go"},
        {100e-9, 512e-9, 60.0, false, false, "Running 19 % (100 ns of 512 ns simulated), about 4 min to go"},
        {1e-9, 512e-9, 30.0, true, false,
         "Stopped at 0 % (1 ns of 512 ns simulated); Start goes on (about 4 h 16 min more)"},
        {512e-9, 512e-9, 9.0, false, true, "Done: 512 ns simulated"},
    };
    for (const Case& c : cases) {
        Analysis_Status s;
        s.exists = true;
        s.time_reached = c.reached;
        s.end_time = c.end;
        s.paused = c.paused;
        s.done = c.done;
        s.samples = 10;
        if (!c.done && c.reached > 0.0) s.seconds_left = c.spent * (c.end - c.reached) / c.reached;
        EXPECT_EQ(analysis_status_line(s), c.line);
    }
}
