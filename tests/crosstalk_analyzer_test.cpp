#include "crosstalk.h"

#include "circuit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

std::shared_ptr<Analysis_Job> make_job(bool with_touch) {
    auto job = std::make_shared<Analysis_Job>();
    job->with_touch = with_touch;
    return job;
}

bool wait_for(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return condition();
}

}  // namespace

TEST(CrosstalkAnalyzer, IdleWorkerStopsPromptly) {
    auto analyser = std::make_unique<Crosstalk_analyzer>();
    EXPECT_TRUE(analyser->worker.joinable());
    std::this_thread::sleep_for(30ms);
    const auto t0 = std::chrono::steady_clock::now();
    analyser.reset();
    // One 10 ms sleep at most; a generous bound keeps this stable on a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
}

TEST(CrosstalkAnalyzer, RestartDiscardsJobsAndInputs) {
    Crosstalk_analyzer analyser;
    analyser.set_paused(true);
    Crosstalk_inputs in;
    in.electrode_names = {"E1"};
    in.components.items.emplace_back(custom_resistor, 100.0, "", 0, -1);
    analyser.set_inputs(in);
    analyser.resonance_report = "kept";
    {
        std::lock_guard<std::mutex> lock(analyser.jobs_lock);
        analyser.jobs.push_back(make_job(false));
        analyser.current_job = 0;
    }
    analyser.restart();
    EXPECT_TRUE(analyser.jobs.empty());
    EXPECT_EQ(analyser.current_job, -1);
    EXPECT_TRUE(analyser.electrode_names.empty());
    EXPECT_TRUE(analyser.components.items.empty());
    EXPECT_FALSE(analyser.pause_flag.load());
    EXPECT_EQ(analyser.resonance_report, "kept");
    EXPECT_TRUE(analyser.worker.joinable());
}

TEST(CrosstalkAnalyzer, PausedWorkerLeavesJobsUnfinished) {
    Crosstalk_analyzer analyser;
    analyser.set_paused(true);
    auto job = make_job(false);
    {
        std::lock_guard<std::mutex> lock(analyser.jobs_lock);
        analyser.jobs.push_back(job);
    }
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(job->done.load());
    analyser.set_paused(false);
    EXPECT_TRUE(wait_for([&] { return job->done.load(); }));
}

TEST(CrosstalkAnalyzer, CollectResultsWidensTheRangeOverAllSpectra) {
    Crosstalk_analyzer analyser;
    analyser.set_paused(true);
    auto a = make_job(false);
    auto b = make_job(true);
    auto c = make_job(true);
    a->spectra = {{{10e6, -3, 0, 0, 0}, {2e9, -4, 0, 0, 0}}};
    a->report = "first";
    b->spectra = {{{20e6, -3, 0, 0, 0}, {5e9, -4, 0, 0, 0}}, {}};
    b->report = "second";
    c->spectra = {{}};
    {
        std::lock_guard<std::mutex> lock(analyser.jobs_lock);
        analyser.jobs = {a, b};
    }
    double fmin = -1, fmax = -1;
    const auto spectra = analyser.collect_results(fmin, fmax);
    ASSERT_EQ(spectra.size(), 3u);
    EXPECT_EQ(fmin, 10e6);
    EXPECT_EQ(fmax, 5e9);
    EXPECT_EQ(analyser.resonance_report, "second");

    // A job whose data is being written is skipped; only empty spectra leave the range alone.
    {
        std::lock_guard<std::mutex> lock(analyser.jobs_lock);
        analyser.jobs = {a, c};
    }
    std::lock_guard<std::mutex> busy(a->data_lock);
    fmin = 1, fmax = 2;
    const auto partial = analyser.collect_results(fmin, fmax);
    EXPECT_EQ(partial.size(), 1u);
    EXPECT_EQ(fmin, 1);
    EXPECT_EQ(fmax, 2);
}

TEST(CrosstalkAnalyzer, RequestedJobBeyondTheListKeepsTheWorkerIdle) {
    Crosstalk_analyzer analyser;
    analyser.set_paused(true);
    // A one-macro-step job on an empty circuit.
    auto job = make_job(false);
    job->circuit = std::make_shared<Circuit>();
    job->circuit->set_time_step(1e-9);
    job->end_time = 1e-9;
    auto finished = make_job(true);
    finished->done = true;
    {
        std::lock_guard<std::mutex> lock(analyser.jobs_lock);
        analyser.jobs = {finished, job};
        analyser.current_job = 5;
    }
    analyser.set_paused(false);
    std::this_thread::sleep_for(40ms);
    EXPECT_FALSE(job->done.load());
    {
        std::lock_guard<std::mutex> lock(analyser.jobs_lock);
        analyser.current_job = -1;
    }
    EXPECT_TRUE(wait_for([&] { return job->done.load(); }));
    EXPECT_NEAR(job->simulated_time, 1e-9, 1e-24);
    // With nothing left to run the worker lets go of the index.
    EXPECT_TRUE(wait_for([&] {
        std::lock_guard<std::mutex> lock(analyser.jobs_lock);
        return analyser.current_job == -1;
    }));
}

// Once a window has asked for results, the worker runs on only for a little while after each
// request: an analysis nobody looks at stops where it stands, and goes on when asked again.
TEST(CrosstalkAnalyzer, WorkerStopsWhenNoWindowAsksAndGoesOnWhenOneDoes) {
    Crosstalk_analyzer analyser;
    Crosstalk_inputs in;
    in.components.items.emplace_back(custom_square_wave_generator, 1e6, "", -1, -2);
    in.components.items.back().amplitude = 3.3;
    in.components.items.emplace_back(custom_voltage_probe, 0.0, "", -2, -1);
    in.components.wires.push_back({0, 1});
    in.components.wire_ends.emplace_back(1, 0);
    analyser.set_inputs(in);
    analyser.want_results();
    generate_diagram(analyser, {}, 0, 0);
    ASSERT_EQ(analyser.jobs.size(), 1u);
    Analysis_Job& job = *analyser.jobs[0];
    ASSERT_TRUE(job.no_trace_reason.empty()) << job.no_trace_reason;
    ASSERT_TRUE(wait_for([&] { return analyser.waiting_for_request.load(); }));
    const double stood = job.time_reached.load();
    EXPECT_GT(stood, 0.0);  // it ran the steps of the request
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(job.time_reached.load(), stood);
    EXPECT_FALSE(job.done.load());
    analyser.want_results();
    EXPECT_TRUE(wait_for([&] { return job.time_reached.load() > stood; }));
}
