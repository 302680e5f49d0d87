#include "crosstalk.h"

#include <omp.h>
#include "crosstalk_wake.h"

#include "circuit.h"

#include <chrono>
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
    worker = std::thread([this] { run_worker(); });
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

void Crosstalk_analyzer::run_worker() {
    flush_denormals_on_this_thread();
    try {
        for (;;) {
            if (stop_flag.load()) return;
            // A paused job's step returns at once; waiting here keeps the pause from spinning.
            if (pause_flag.load()) {
                std::unique_lock<std::mutex> lock(jobs_lock);
                if (!stop_flag.load() && pause_flag.load()) crosstalk_worker_wake().wait_for(lock, std::chrono::milliseconds(250));
                continue;
            }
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
                run_ring_down_step(*job, pause_flag);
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
