#include "crosstalk.h"

#include <omp.h>
#include "crosstalk_wake.h"

#include "circuit.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>
#include <iostream>

#if defined(__x86_64__) || defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace {

// Denormal arithmetic is slow and meaningless for the ring-down tails the worker produces.
void flush_denormals_on_this_thread() {
#if defined(__x86_64__) || defined(__SSE__)
    _mm_setcsr(_mm_getcsr() | 0x8000u | 0x0040u);
#endif
}

}  // namespace

Crosstalk_analyzer::Crosstalk_analyzer() { start_worker(); }

Crosstalk_analyzer::Crosstalk_analyzer(const Crosstalk_analyzer& other)
    : components(other.components),
      electrode_ports(other.electrode_ports),
      electrode_names(other.electrode_names),
      io_electrodes(other.io_electrodes),
      coupling_capacitances(other.coupling_capacitances) {
    start_worker();
}

Crosstalk_analyzer& Crosstalk_analyzer::operator=(const Crosstalk_analyzer& other) {
    if (this == &other) return *this;
    const Crosstalk_inputs inputs = other.get_inputs();
    restart();
    set_inputs(inputs);
    return *this;
}

Crosstalk_analyzer::~Crosstalk_analyzer() {
    stop_worker();
    // Jobs go with the vector; each is only ever used under a shared_ptr the worker no longer
    // holds once it has been joined.
}

std::condition_variable_any& crosstalk_worker_wake() {
    // "_any": its waiters hold different locks. Never destroyed: a world with static storage
    // (a test's or a benchmark's) stops its worker during static destruction, which may come
    // after a function-local object here was destroyed; the worker would then wait on, and
    // the stop notify, a dead condition variable.
    static auto* const wake = new std::condition_variable_any;
    return *wake;
}

namespace {
std::atomic<uint64_t> steps_of_all_workers{0};

// A worker may be the first thread of the process to enter OpenMP (a circuit step holds
// parallel regions). LLVM's runtime then makes it its initial thread, and once the worker has
// ended, a critical section in any later parallel region crashes inside the runtime (seen under
// ThreadSanitizer). Asking OpenMP anything during static initialisation makes the main thread
// the initial one, whatever thread comes first.
[[maybe_unused]] const int openmp_started_on_the_main_thread = omp_get_max_threads();
}  // namespace

uint64_t crosstalk_steps_done() { return steps_of_all_workers.load(std::memory_order_relaxed); }

void Crosstalk_analyzer::start_worker() {
    stop_flag.store(false);
    pause_flag.store(false);
    // The requests counted so far were for the worker before: read here, before the thread
    // runs, so that a request made right after the start counts as one.
    const int64_t requests_before = result_requests.load();
    worker = std::thread([this, requests_before] { run_worker(requests_before); });
}

void Crosstalk_analyzer::stop_worker() {
    {
        // Under the lock: a worker between its check and its wait still sees the flag.
        std::lock_guard<std::mutex> lock(jobs_lock);
        stop_flag.exchange(true);
    }
    crosstalk_worker_wake().notify_all();
    if (worker.joinable()) worker.join();
}

void wake_crosstalk_worker(Crosstalk_analyzer& analyser) {
    { std::lock_guard<std::mutex> lock(analyser.jobs_lock); }
    crosstalk_worker_wake().notify_all();
}

void Crosstalk_analyzer::want_results() {
    int64_t n = result_requests.load();
    while (!result_requests.compare_exchange_weak(n, n < 0 ? 1 : n + 1)) {
    }
    crosstalk_worker_wake().notify_all();
}

namespace {

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Whether the worker still runs for the last request of a window. A window asks once per frame
// while it shows the results: the steps the worker took between the last two requests are what
// one frame's interval holds, and after a request it takes twice that (two at least) before it
// waits for the next. So a shown analysis runs at full speed, one nobody asks for any more stops
// within about two frames' work, on a quiet machine as on a busy one, and a tenth of a second
// of the worker's own CPU time bounds it whatever the frames did before.
class Request_Lease {
public:
    // `requests_before`: the count as the worker was started; those requests were not for it.
    explicit Request_Lease(int64_t requests_before) : seen(requests_before) {
        if (seen >= 0) steps = allowance;
    }
    bool allows_step(const std::atomic<int64_t>& requests) {
        const int64_t r = requests.load();
        if (r < 0) return true;
        if (r != seen) {
            // Steps since the previous request: the worker ran out of its allowance before this
            // one came (steps == allowance) or took what fitted between the two.
            allowance = std::max<int64_t>(minimum_steps, 2 * steps);
            seen = r;
            steps = 0;
            cpu_at_request = thread_cpu_seconds();
        }
        return steps < minimum_steps || (steps < allowance && thread_cpu_seconds() - cpu_at_request < cpu_limit);
    }
    void stepped() { ++steps; }

private:
    static constexpr int64_t minimum_steps = 2;
    static constexpr double cpu_limit = 0.1;  // s
    int64_t seen = -1;
    int64_t steps = 0;
    int64_t allowance = minimum_steps;
    double cpu_at_request = 0;
};

// The step's element loops are short (a stamp costs nanoseconds) while a barrier of a parallel
// region waits for every thread of its team to be scheduled: with the whole machine in one team
// a busy machine turned each region into milliseconds of spinning on every core. A few threads
// serve the circuits that are large enough to share their loops out at all.
constexpr int worker_team_threads = 4;

}  // namespace

void Crosstalk_analyzer::run_worker(int64_t requests_before) {
    flush_denormals_on_this_thread();
    omp_set_num_threads(std::max(1, std::min(worker_team_threads, omp_get_num_procs())));
    Request_Lease lease(requests_before);
    try {
        for (;;) {
            if (stop_flag.load()) return;
            // A paused job's step returns at once, and an analysis nobody asks for has no step
            // to take: waiting here keeps both from spinning.
            const bool unasked = !lease.allows_step(result_requests);
            if (pause_flag.load() || unasked) {
                const int64_t seen = result_requests.load();
                waiting_for_request.store(unasked);
                std::unique_lock<std::mutex> lock(jobs_lock);
                if (!stop_flag.load() && (pause_flag.load() || result_requests.load() == seen))
                    crosstalk_worker_wake().wait_for(lock, std::chrono::milliseconds(250));
                continue;
            }
            waiting_for_request.store(false);
            std::shared_ptr<Analysis_Job> job;
            {
                std::unique_lock<std::mutex> lock(jobs_lock);
                if (stop_flag.load()) return;
                const int64_t n = static_cast<int64_t>(jobs.size());
                const int32_t k = current_job;
                bool idle_on_index = false;
                if (k >= 0) {
                    if (k >= n) {
                        idle_on_index = true;  // waits until the list grows or the index changes
                    } else if (!jobs[static_cast<size_t>(k)]->done.load()) {
                        job = jobs[static_cast<size_t>(k)];
                    } else {
                        current_job = -1;
                    }
                }
                if (!job && !idle_on_index) {
                    for (int64_t i = 0; i < n; ++i) {
                        if (!jobs[static_cast<size_t>(i)]->done.load()) {
                            current_job = static_cast<int32_t>(i);
                            job = jobs[static_cast<size_t>(i)];
                            break;
                        }
                    }
                }
            }
            if (job) {
                try {
                    run_ring_down_step(*job, pause_flag);
                } catch (const std::exception& e) {
                    // The job ends with the reason on the window's status line; the others go on.
                    std::lock_guard<std::mutex> data(job->data_lock);
                    job->failure = e.what();
                    job->done.store(true);
                }
                lease.stepped();
                steps_of_all_workers.fetch_add(1, std::memory_order_relaxed);
            } else {
                // Nothing to do: sleep until woken. The time limit only bounds the delay for a
                // change that came without a wake.
                std::unique_lock<std::mutex> lock(jobs_lock);
                if (!stop_flag.load()) crosstalk_worker_wake().wait_for(lock, std::chrono::milliseconds(250));
            }
        }
    } catch (const std::exception& e) {
        std::cout << "MSG:" << e.what() << std::endl;
    } catch (...) {
        std::cout << "MSG:unknown error in the crosstalk worker" << std::endl;
    }
}

std::vector<std::vector<S11_Point>> Crosstalk_analyzer::collect_results(double& fmin, double& fmax) {
    std::vector<std::vector<S11_Point>> result;
    bool range_set = false;
    std::lock_guard<std::mutex> lock(jobs_lock);
    for (const std::shared_ptr<Analysis_Job>& job : jobs) {
        std::unique_lock<std::mutex> data(job->data_lock, std::try_to_lock);
        if (!data.owns_lock()) continue;
        for (const std::vector<S11_Point>& spectrum : job->spectra) {
            result.push_back(spectrum);
            if (spectrum.empty()) continue;
            const double a = spectrum.front().frequency;
            const double b = spectrum.back().frequency;
            if (!range_set) {
                fmin = a;
                fmax = b;
                range_set = true;
            } else {
                if (a < fmin) fmin = a;
                if (b > fmax) fmax = b;
            }
        }
        resonance_report = job->report;
    }
    return result;
}

void Crosstalk_analyzer::reextract_spectra(double z0) {
    std::lock_guard<std::mutex> lock(jobs_lock);
    for (const std::shared_ptr<Analysis_Job>& job : jobs) {
        std::lock_guard<std::mutex> data(job->data_lock);
        if (!job->circuit) continue;
        std::vector<std::vector<S11_Point>> spectra;
        // The generator list is fixed once the circuit is shared; its samples are copied under
        // their own lock, so a step running meanwhile is harmless.
        for (const auto& g : job->circuit->generators) {
            if (!g.pulse_mode) continue;
            const double highest = g.sweep_stop_frequency > 0.0 ? g.sweep_stop_frequency : 1e10;
            std::vector<S11_Point> spectrum =
                extract_s11_by_fft(g, job->circuit->dt_per_bin, z0, resonance_report, highest);
            if (!spectrum.empty()) spectra.push_back(std::move(spectrum));
        }
        if (!spectra.empty()) job->spectra = std::move(spectra);
    }
}

Analysis_Status Crosstalk_analyzer::status(bool with_touch, bool second_key) {
    Analysis_Status out;
    out.paused = pause_flag.load();
    std::lock_guard<std::mutex> lock(jobs_lock);
    for (const std::shared_ptr<Analysis_Job>& job : jobs) {
        if (job->with_touch != with_touch || job->second_key != second_key) continue;
        out.exists = true;
        out.done = job->done.load();
        out.time_reached = job->time_reached.load();
        out.end_time = job->end_time;
        out.no_trace_reason = job->no_trace_reason;
        const double spent = job->run_seconds.load();
        if (!out.done && out.time_reached > 0.0 && spent > 0.0)
            out.seconds_left = spent * std::max(0.0, out.end_time - out.time_reached) / out.time_reached;
        std::unique_lock<std::mutex> data(job->data_lock, std::try_to_lock);
        if (data.owns_lock()) {
            if (!job->series.empty()) out.samples = job->series.front().points.size();
            for (const auto& spectrum : job->spectra) out.spectra += spectrum.empty() ? 0 : 1;
            out.failure = job->failure;
        }
        break;
    }
    return out;
}

namespace {

// "350 ns", "1.2 us": a simulated time in the unit that suits it.
std::string time_text(double seconds) {
    const char* unit = "s";
    double v = seconds;
    if (std::fabs(seconds) < 1e-6) unit = "ns", v = seconds * 1e9;
    else if (std::fabs(seconds) < 1e-3) unit = "us", v = seconds * 1e6;
    else if (std::fabs(seconds) < 1.0) unit = "ms", v = seconds * 1e3;
    char text[64];
    std::snprintf(text, sizeof text, "%.3g %s", v, unit);
    return text;
}

// "40 s", "3 min", "2 h 5 min": a wall-clock duration, rounded.
std::string duration_text(double seconds) {
    const double s = std::max(std::round(seconds), 1.0);
    if (s < 60.0) return std::to_string(static_cast<int64_t>(s)) + " s";
    const auto minutes = static_cast<int64_t>(std::round(std::min(s, 1e9) / 60.0));
    if (minutes < 60) return std::to_string(minutes) + " min";
    return std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min";
}

}  // namespace

std::string analysis_status_line(const Analysis_Status& s) {
    if (!s.exists) return "";
    if (!s.no_trace_reason.empty()) return "No trace: " + s.no_trace_reason;
    const double share = s.end_time > 0 ? std::clamp(s.time_reached / s.end_time, 0.0, 1.0) : 0.0;
    char percent[32];
    std::snprintf(percent, sizeof percent, "%.0f %%", std::floor(share * 100.0));
    const std::string progress = std::string(percent) + " (" + time_text(s.time_reached) + " of " +
                                 time_text(s.end_time) + " simulated)";
    if (!s.failure.empty()) return "Failed at " + progress + ": " + s.failure;
    const std::string to_go = s.seconds_left >= 0.0 ? "about " + duration_text(s.seconds_left) : "";
    if (s.done) {
        if (s.spectra > 0) return "Done: the reflection of " + std::to_string(s.spectra) + " port(s) after " +
                                  time_text(s.time_reached) + " simulated";
        if (s.samples == 0) return "No trace: the run ended before the first sample";
        return "Done: " + time_text(s.time_reached) + " simulated";
    }
    if (s.paused) return "Stopped at " + progress + "; Start goes on" + (to_go.empty() ? "" : " (" + to_go + " more)");
    return "Running " + progress + (to_go.empty() ? "" : ", " + to_go + " to go");
}

bool drives_anything(const Circuit& circuit) {
    bool sources = !circuit.generators.empty();
    for (const auto& v : circuit.voltage_sources) sources = sources || v.value != 0.0;  // GND ties are 0 V
    return sources;
}

std::string no_trace_reason(const Circuit& circuit, bool had_sources, bool had_probes) {
    bool pulse_ports = false;
    for (const auto& g : circuit.generators) pulse_ports = pulse_ports || g.pulse_mode;
    const bool sources = drives_anything(circuit);
    if (!had_sources)
        return "the circuit has no source: add a SigGen on the Settings tab, or set an electrode's "
               "termination to WaveGen";
    if (!sources || (had_probes && circuit.probes.empty() && !pulse_ports))
        return "the circuit has no path to ground: tie the source's other terminal and the O-Scope's "
               "node to GND (through an element or an electrode)";
    if (circuit.probes.empty() && !pulse_ports)
        return "the circuit has no probe: wire an O-Scope from the Settings tab to the node to watch";
    return "";
}

void Crosstalk_analyzer::restart() {
    // Every new step now returns at once; then wait for a step still running to end.
    pause_flag.exchange(true);
    std::vector<std::shared_ptr<Analysis_Job>> held;
    {
        std::lock_guard<std::mutex> lock(jobs_lock);
        held = jobs;
    }
    for (const std::shared_ptr<Analysis_Job>& job : held) {
        std::lock_guard<std::mutex> wait_for_step(job->run_lock);
    }
    stop_worker();
    set_inputs(Crosstalk_inputs{});
    {
        std::lock_guard<std::mutex> lock(jobs_lock);
        jobs.clear();
        current_job = -1;
    }
    start_worker();
}

void Crosstalk_analyzer::set_inputs(const Crosstalk_inputs& inputs) {
    components = inputs.components;
    electrode_ports = inputs.electrode_ports;
    electrode_names = inputs.electrode_names;
    io_electrodes = inputs.io_electrodes;
    coupling_capacitances = inputs.coupling_capacitances;
}

Crosstalk_inputs Crosstalk_analyzer::get_inputs() const {
    Crosstalk_inputs inputs;
    inputs.components = components;
    inputs.electrode_ports = electrode_ports;
    inputs.electrode_names = electrode_names;
    inputs.io_electrodes = io_electrodes;
    inputs.coupling_capacitances = coupling_capacitances;
    return inputs;
}
