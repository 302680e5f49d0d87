#include "line_simulation.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <limits>

#include "brimsel_configuration.h"
#include "debug_output.h"

namespace {
constexpr double pi = 3.14159265358979323846;

// One diagnostic line of the sweep per 1.001 s, shared by every sweep of the process.
std::mutex g_rate_mutex;
bool g_rate_started = false;
std::chrono::steady_clock::time_point g_rate_last;

bool rate_limited_line_due() {
    std::lock_guard<std::mutex> lock(g_rate_mutex);
    const auto now = std::chrono::steady_clock::now();
    if (!g_rate_started) {
        g_rate_started = true;
        g_rate_last = now;
        return false;
    }
    if (now - g_rate_last > std::chrono::nanoseconds(1000999999)) {
        g_rate_last = now;
        return true;
    }
    return false;
}
}  // namespace

Line_Simulation::Line_Simulation() : shared_(std::make_shared<Shared>()) {}

Line_Simulation::Line_Simulation(int32_t source, const Brimsel_Configuration_container& configuration)
    : shared_(std::make_shared<Shared>()) {
    source_id = source;
    set_frequency(configuration.frequency);
    if (configuration.sine_wave_sweep) {
        set_sweep_range(configuration.frequency_from, configuration.frequency_to);
        total_power_loss = configuration.total_power_loss;
    }
    sine_drive = false;
    shared_->done.exchange(false);
    shared_->running.exchange(false);
    shared_->stop.exchange(false);
}

Line_Simulation::Line_Simulation(const Line_Simulation& o)
    : step_count(o.step_count), drive_value(o.drive_value), last_toggle_time(o.last_toggle_time), wire(o.wire),
      frequency(o.frequency), time_step(o.time_step), reserved_series(o.reserved_series),
      reserved_values(o.reserved_values), source_id(o.source_id), text(o.text), progress(o.progress.load()),
      reserved_byte(o.reserved_byte), reserved_int(o.reserved_int), steps_per_period(o.steps_per_period),
      toggle_state(o.toggle_state), prepared(o.prepared), sweep_mode(o.sweep_mode), sweep_from(o.sweep_from),
      sweep_to(o.sweep_to), phase(o.phase), total_power_loss(o.total_power_loss), sine_drive(o.sine_drive),
      reserved_int2(o.reserved_int2), shared_(o.shared_) {
    if (shared_) {
        std::lock_guard<std::mutex> lock(shared_->results_mutex);
        waveforms = o.waveforms;
        times = o.times;
        sweep_frequencies = o.sweep_frequencies;
        sweep_gains = o.sweep_gains;
        error_message_ = o.error_message_;
    }
}

Line_Simulation& Line_Simulation::operator=(const Line_Simulation& o) {
    if (this == &o) return *this;
    Line_Simulation copy(o);
    *this = std::move(copy);
    return *this;
}

Line_Simulation::Line_Simulation(Line_Simulation&& o) noexcept
    : step_count(o.step_count), drive_value(o.drive_value), last_toggle_time(o.last_toggle_time),
      wire(std::move(o.wire)), frequency(o.frequency), time_step(o.time_step), waveforms(std::move(o.waveforms)),
      times(std::move(o.times)), reserved_series(std::move(o.reserved_series)),
      reserved_values(std::move(o.reserved_values)), source_id(o.source_id), text(std::move(o.text)),
      progress(o.progress.load()), reserved_byte(o.reserved_byte), reserved_int(o.reserved_int),
      steps_per_period(o.steps_per_period), toggle_state(o.toggle_state), prepared(o.prepared),
      sweep_mode(o.sweep_mode), sweep_from(o.sweep_from), sweep_to(o.sweep_to), phase(o.phase),
      total_power_loss(o.total_power_loss), sine_drive(o.sine_drive),
      sweep_frequencies(std::move(o.sweep_frequencies)), sweep_gains(std::move(o.sweep_gains)),
      reserved_int2(o.reserved_int2), shared_(std::move(o.shared_)), error_message_(std::move(o.error_message_)) {}

Line_Simulation& Line_Simulation::operator=(Line_Simulation&& o) noexcept {
    if (this == &o) return *this;
    if (shared_) stop_and_wait();
    step_count = o.step_count;
    drive_value = o.drive_value;
    last_toggle_time = o.last_toggle_time;
    wire = std::move(o.wire);
    frequency = o.frequency;
    time_step = o.time_step;
    waveforms = std::move(o.waveforms);
    times = std::move(o.times);
    reserved_series = std::move(o.reserved_series);
    reserved_values = std::move(o.reserved_values);
    source_id = o.source_id;
    text = std::move(o.text);
    progress.store(o.progress.load());
    reserved_byte = o.reserved_byte;
    reserved_int = o.reserved_int;
    steps_per_period = o.steps_per_period;
    toggle_state = o.toggle_state;
    prepared = o.prepared;
    sweep_mode = o.sweep_mode;
    sweep_from = o.sweep_from;
    sweep_to = o.sweep_to;
    phase = o.phase;
    total_power_loss = o.total_power_loss;
    sine_drive = o.sine_drive;
    sweep_frequencies = std::move(o.sweep_frequencies);
    sweep_gains = std::move(o.sweep_gains);
    reserved_int2 = o.reserved_int2;
    shared_ = std::move(o.shared_);
    error_message_ = std::move(o.error_message_);
    return *this;
}

Line_Simulation::~Line_Simulation() {
    // A moved-from line holds nothing and releases silently.
    if (shared_) stop_and_wait();
}

void Line_Simulation::stop_and_wait() {
    if (!shared_) return;
    shared_->stop.exchange(true);
    debug_out() << "Stop set in line " << std::endl;
    std::lock_guard<std::mutex> wait_for_run(shared_->run_mutex);
}

std::string Line_Simulation::error_message() const {
    std::lock_guard<std::mutex> lock(shared_->results_mutex);
    return error_message_;
}

void Line_Simulation::record_error(const std::string& message) {
    std::lock_guard<std::mutex> lock(shared_->results_mutex);
    error_message_ = message;
}

void Line_Simulation::set_frequency(double f) {
    sine_drive = false;
    shared_->done.exchange(false);
    shared_->running.exchange(false);
    shared_->stop.exchange(false);
    frequency = f;
}

void Line_Simulation::set_sweep_range(double a, double b) {
    sweep_mode = true;
    sweep_from = std::min(a, b);
    sweep_to = std::max(a, b);
    frequency = std::min(a, b);
}

bool Line_Simulation::prepare() {
    if (prepared) return true;
    if (!(std::isfinite(frequency) && frequency > 0) || !(std::isfinite(wire.time_step) && wire.time_step > 0)) {
        const std::string message = "Line simulation needs a frequency and a time step that are finite and above 0 (" +
                                    std::to_string(frequency) + " Hz, " + std::to_string(wire.time_step) + " s)";
        std::cout << message << std::endl;
        record_error(message);
        return false;
    }
    shared_->running.exchange(true);
    const double T = 1.0 / frequency;
    // A sweep is as accurate as its step is at the highest frequency it reaches (an LC notch
    // read 2 % high at 1000 steps per cycle there, 0.2 % at 8000), so the step is made fine
    // enough there whatever the wire's own step is.
    double step = wire.time_step;
    if (sweep_mode && std::isfinite(sweep_to) && sweep_to > 0)
        step = std::min(step, 1.0 / (sweep_to * sweep_steps_per_top_cycle));
    const double r = T / step;
    if (!(r < static_cast<double>(std::numeric_limits<int32_t>::max()))) {
        const std::string message = "Line simulation period holds too many time steps (" + std::to_string(r) + ")";
        std::cout << message << std::endl;
        record_error(message);
        shared_->running.exchange(false);
        return false;
    }
    int32_t d = static_cast<int32_t>(r);
    if (r - d >= 0.5) d += 1;
    if (d < 1) d = 1;
    time_step = T / d;
    steps_per_period = static_cast<uint64_t>(T / time_step);
    toggle_state = 2;
    uint64_t capacity;
    if (steps_per_period == 0) {
        steps_per_period = 1;
        capacity = 297;
    } else {
        capacity = (256 / steps_per_period + 41) * steps_per_period;
    }
    std::lock_guard<std::mutex> lock(shared_->results_mutex);
    times.reserve(capacity);
    const uint64_t probes = std::max<uint64_t>(wire.probes.size(), wire.netlist.read_voltage_nodes.size());
    for (uint64_t i = 0; i < probes; ++i) {
        waveforms.emplace_back();
        waveforms.back().reserve(capacity);
    }
    prepared = true;
    return true;
}

void Line_Simulation::end_run(bool print_final) {
    if (shared_->stop.load()) {
        shared_->running.exchange(false);
        shared_->stop.exchange(false);
    } else {
        progress.store(1.0f);
        shared_->done.exchange(true);
        shared_->running.exchange(false);
    }
    if (print_final) debug_out() << "final simulating " << shared_->running.load() << std::endl;
}

void Line_Simulation::run() {
    std::lock_guard<std::mutex> run_lock(shared_->run_mutex);
    if (shared_->done.load()) return;
    if (!prepare()) {
        // Refused: the run ends as stopped.
        shared_->running.exchange(false);
        shared_->stop.exchange(false);
        return;
    }
    try {
        if (sweep_mode) {
            run_frequency_sweep();
            return;
        }
        for (const auto& node : wire.nodes) {
            debug_out() << "\n";
            for (double l : node.segment_inductances) debug_out() << l << " ";
        }
        debug_out() << "Starting sim" << std::endl;
        debug_out() << "stop->load() " << shared_->stop.load() << std::endl;

        toggle_state = 2;
        double h = 0.5 / frequency;
        const uint64_t N = steps_per_period;
        const uint64_t S = (256 / N + 40) * N;
        double local_phase = 0.0;
        while (step_count < S) {
            if (engine_trace() && (N < 10 || step_count % (N / 10) == 0))
                debug_out() << "\r" << static_cast<double>(step_count) * 100.0 / static_cast<double>(S) << "%        "
                            << std::flush;
            const uint64_t p = step_count / N;
            if (p > 7 && toggle_state == 2) {
                toggle_state = 1;
                h *= 2;
            }
            if (p > 16 && toggle_state == 1) {
                toggle_state = 0;
                h *= 2;
            }
            const double t = static_cast<double>(step_count) * time_step;
            if (t + 2.220446049250313e-16 >= last_toggle_time + h) {
                drive_value = -drive_value;
                last_toggle_time += h;
            }
            if (sine_drive) {
                local_phase += time_step * frequency;
                if (local_phase > 1) local_phase -= 1;
                drive_value = std::sin(2 * pi * local_phase);
            }
            wire.netlist.set_vsource_value(drive_value);
            // The netlist advances by the step of the time axis, so that the drive and every
            // recorded edge stay where the axis puts them.
            wire.netlist.advance(time_step, 0.01);
            {
                const std::vector<double> v = wire.netlist.read_voltages();
                std::lock_guard<std::mutex> lock(shared_->results_mutex);
                for (uint64_t i = 0; i < v.size(); ++i) {
                    if (waveforms.size() < i + 1) waveforms.resize(i + 1);
                    waveforms[i].push_back(v[i]);
                }
                times.push_back(t);
            }
            // The step is taken and recorded whether or not a stop follows, so a resumed run
            // continues the time axis instead of recording the same time twice.
            ++step_count;
            if (shared_->stop.load()) break;
        }
        debug_out() << "Stopping EDG" << std::endl;
        debug_out() << "wire.use_far_field " << wire.use_far_field << std::endl;
        end_run(true);
    } catch (const Engine_Numeric_Error& e) {
        record_error(e.what());
        shared_->stop.exchange(true);
        end_run(true);
    }
}

void Line_Simulation::run_frequency_sweep() {
    const double n = static_cast<double>(wire.segments.size());
    const double resonance = 1.0 / (time_step * (n - 1) * 4e9);
    debug_out() << "estimated resonant frequency: " << resonance << "GHz" << std::endl;
    // At least one settling step: it marks the phase from which a full measured cycle counts,
    // also for a netlist built without wire segments.
    const int32_t settle = std::max<int32_t>(1, static_cast<int32_t>(5 * wire.segments.size()));
    std::vector<double> acc;
    double s = 0.0, g = 0.0;
    int64_t k = 0;
    bool measured = false;
    // The measured frequencies are counted, not summed, so that exactly 256 rows are recorded.
    const double delta = (sweep_to - sweep_from) / 256.0;
    uint64_t rows = sweep_frequencies.size();
    bool stopped = false;
    // The circuit starts from rest: its start-up transient dies out at the first frequency before
    // the first row is taken. Cycles are measured until two in a row agree (or for as many cycles
    // as the sweep has rows); later frequencies follow on from a settled state.
    bool first_settled = rows > 0;
    std::vector<double> previous_cycle;
    int64_t settling_cycles = 0;
    do {
        if (rate_limited_line_due())
            debug_out() << "iterations_at_current_frequency " << k << " settle_time_iterations " << settle
                        << " current_phase - initial_phase " << phase - g << std::endl;
        ++step_count;
        if (measured && !first_settled) {
            std::vector<double> cycle(acc.size());
            for (uint64_t j = 0; j < acc.size(); ++j) cycle[j] = acc[j] * acc[j] / (s * s);
            bool steady = cycle.size() == previous_cycle.size();
            for (uint64_t j = 0; steady && j < cycle.size(); ++j)
                steady = std::fabs(cycle[j] - previous_cycle[j]) <= 1e-4 * std::max(cycle[j], previous_cycle[j]) + 1e-8;
            if (steady || ++settling_cycles >= 256 || shared_->stop.load()) {
                first_settled = true;
            } else {
                // Measure the next cycle.
                previous_cycle = std::move(cycle);
                std::fill(acc.begin(), acc.end(), 0.0);
                s = 0.0;
                g = phase;
                measured = false;
            }
        }
        if (measured) {
            std::lock_guard<std::mutex> lock(shared_->results_mutex);
            sweep_frequencies.push_back(frequency);
            std::vector<double> row(acc.size());
            for (uint64_t j = 0; j < acc.size(); ++j) row[j] = acc[j] * acc[j] / (s * s);
            sweep_gains.push_back(std::move(row));
            ++rows;
            frequency = sweep_from + static_cast<double>(rows) * delta;
            std::fill(acc.begin(), acc.end(), 0.0);
            if (shared_->stop.load()) {
                stopped = true;
            } else {
                s = 0.0;
                k = 0;
            }
        }
        if (stopped) break;
        phase += time_step * frequency;
        if (phase > 1) {
            phase -= 1;
            g -= 1;
        }
        const double v = std::sin(2 * pi * phase);
        std::fill(wire.source_values.begin(), wire.source_values.end(), v);
        wire.netlist.set_vsource_value(v);
        wire.netlist.advance(time_step, 0.01);
        if (k < settle) {
            g = phase;
            measured = false;
        } else {
            // The probe voltages of the netlist are what the sweep measures, averaged over exactly
            // one cycle: the sample that passes the cycle's end counts for the part of its step
            // inside the cycle, so the mean does not jump by a sample from one cycle to the next.
            measured = phase - g > 1;
            const double step_phase = time_step * frequency;
            const double weight =
                measured && step_phase > 0.0 ? std::clamp(1.0 - (phase - g - 1.0) / step_phase, 0.0, 1.0) : 1.0;
            s += weight * std::fabs(v);
            const std::vector<double> probes = wire.netlist.read_voltages();
            if (acc.size() < probes.size()) acc.resize(probes.size(), 0.0);
            for (uint64_t j = 0; j < probes.size(); ++j) acc[j] += weight * std::fabs(probes[j]);
        }
        ++k;
    } while (rows < 256 && sweep_to > frequency);
    end_run(false);
    debug_out() << "estimated resonant frequency: " << resonance << "GHz" << std::endl;
}

double Line_Simulation::waveform_max(uint64_t probe) const {
    std::lock_guard<std::mutex> lock(shared_->results_mutex);
    double m = -1000.0;
    if (probe < waveforms.size())
        for (double v : waveforms[probe]) m = std::max(m, v);
    return m;
}

double Line_Simulation::waveform_min(uint64_t probe) const {
    std::lock_guard<std::mutex> lock(shared_->results_mutex);
    double m = 1000.0;
    if (probe < waveforms.size())
        for (double v : waveforms[probe]) m = std::min(m, v);
    return m;
}

void stop_and_free_line_groups(std::vector<Brimsel_Configuration_container>& configurations) {
    for (auto& c : configurations) c.line_simulations.clear();
    configurations.clear();
    configurations.shrink_to_fit();
}
