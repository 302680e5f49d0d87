/*
 * Computes the voltage of a signal source over time and records what it delivered. update_value
 * picks the waveform, with the random bit sequence first, then the pulse, then sweep or sine, and
 * the square wave when no mode is set. end_macro_step uses the value left by update_value, so it
 * has to follow it for the same time; it stores a sample, carries the phase forward and moves a
 * sweep to its next frequency. The sample list is guarded by samples_lock, while the waveform
 * settings are read and written without it.
 */
#include <atomic>
#include <cmath>
#include <iostream>

#include "circuit.h"
#include "debug_output.h"

namespace {

constexpr double pi = 3.141592653589793;

// Goes from 0 to 1 with zero slope at both ends and passes 0.5 at s = 0.5. Outside 0 to 1 it does
// not level off, so callers handle those values themselves.
double smoothstep(double s) { return s * s * (3.0 - 2.0 * s); }

// Each step can be undone (xor with a shifted copy, multiplication by an odd number), so different
// inputs give different outputs. Zero maps to zero, which is why seed64 adds a constant first.
uint64_t mix64(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

uint64_t seed64(uint64_t z) { return mix64(z + 0x9E3779B97F4A7C15ull); }

// Shared by all generators of the process; it just thins out the progress message to one in 1024
// calls.
std::atomic<uint64_t> sweep_progress_counter{0};

bool usable_frequency(double f) { return std::isfinite(f) && f > 0.0; }

}  // namespace

Component_square_wave_signal_generator::Component_square_wave_signal_generator(
    double amplitude_, double frequency_, double rise_time_, int32_t from_, int32_t to_)
    : Component_V(amplitude_, from_, to_), frequency(frequency_), amplitude(amplitude_), rise_time(rise_time_) {
    debug_out() << "Adding Component_square_wave_signal_generator " << "v " << amplitude_ << " f " << frequency_
                << " fr " << from_ << " t " << to_ << std::endl;
}

// The mutex cannot be copied, so the new object gets its own, and the samples are fetched through
// copy_samples under the lock of the source. A new field has to be added here and in operator=.
Component_square_wave_signal_generator::Component_square_wave_signal_generator(
    const Component_square_wave_signal_generator& o)
    : Component_V(o),
      frequency(o.frequency), amplitude(o.amplitude), rise_time(o.rise_time), prbs_mode(o.prbs_mode),
      sine_mode(o.sine_mode), pulse_mode(o.pulse_mode), sweep_mode(o.sweep_mode),
      matched_source(o.matched_source), sweep_start_frequency(o.sweep_start_frequency),
      sweep_stop_frequency(o.sweep_stop_frequency), sweep_steps(o.sweep_steps),
      sweep_step_start(o.sweep_step_start), cycles_per_step(o.cycles_per_step), phase(o.phase),
      phase_time(o.phase_time), samples(o.copy_samples()) {}

Component_square_wave_signal_generator& Component_square_wave_signal_generator::operator=(
    const Component_square_wave_signal_generator& o) {
    if (this == &o) return *this;
    Component_V::operator=(o);
    frequency = o.frequency;
    amplitude = o.amplitude;
    rise_time = o.rise_time;
    prbs_mode = o.prbs_mode;
    sine_mode = o.sine_mode;
    pulse_mode = o.pulse_mode;
    sweep_mode = o.sweep_mode;
    matched_source = o.matched_source;
    sweep_start_frequency = o.sweep_start_frequency;
    sweep_stop_frequency = o.sweep_stop_frequency;
    sweep_steps = o.sweep_steps;
    sweep_step_start = o.sweep_step_start;
    cycles_per_step = o.cycles_per_step;
    phase = o.phase;
    phase_time = o.phase_time;
    // Copied before the own lock is taken, so two locks are never held at once and two threads
    // assigning a = b and b = a cannot block each other.
    std::vector<Generator_Sample> copy = o.copy_samples();
    std::lock_guard<std::mutex> lock(samples_lock);
    samples = std::move(copy);
    return *this;
}

std::vector<Generator_Sample> Component_square_wave_signal_generator::copy_samples() const {
    std::lock_guard<std::mutex> lock(samples_lock);
    return samples;
}

// Depends on k and amplitude alone, without stored generator state, so the level of a bit can be
// asked again, in any order, and comes out the same. update_value relies on this when it asks for
// bit k - 1.
double Component_square_wave_signal_generator::prbs_level(int64_t k) const {
    const uint64_t uk = static_cast<uint64_t>(k);
    uint64_t s0 = seed64(uk + 12345u);
    uint64_t s1 = seed64(2u * uk + 54321u);
    uint64_t out = 0;
    for (int step = 0; step < 3; ++step) {
        uint64_t x = s0 ^ (s0 << 23);
        s0 = s1;
        s1 = x ^ s1 ^ (x >> 18) ^ (s1 >> 5);
        out = s1 + s0;
    }
    // Maps the signed 64-bit range onto 0 to 1: out = 0 lands on 0.5 and gives -amplitude, a
    // clearly negative out gives +amplitude.
    const double u = static_cast<double>(static_cast<int64_t>(out)) * 0x1p-64 + 0.5;
    return u < 0.5 ? amplitude : -amplitude;
}

void Component_square_wave_signal_generator::update_value(double t, double dt) {
    const double A = amplitude;
    double r0 = rise_time > 0.0 ? rise_time : 1e-15;
    // An edge lasts at least 2.5 time steps, so it is not jumped over in one: with dt = 1 ps, a
    // rise time of 1 ps becomes 2.5 ps.
    if (dt > 0.0) r0 = std::max(r0, 2.5 * dt);

    if (prbs_mode) {
        if (!usable_frequency(frequency)) {
            value = 0.0;
            return;
        }
        const double T = 1.0 / frequency;
        const int64_t k = static_cast<int64_t>(std::floor(t / T));
        const double tau = t - static_cast<double>(k) * T;
        // Limited to one bit, so that an edge is finished before the next bit starts. At 1 GHz and
        // t = 3.2 ns, k is 3 and tau is 0.2 ns.
        const double r = std::min(r0, T);
        const double Lk = prbs_level(k);
        if (k == 0) {
            const double h = r / 2.0;
            if (tau < h) {
                const double s = tau / h;
                value = s <= 0.0 ? 0.0 : (s >= 1.0 ? Lk : Lk * smoothstep(s));
            } else {
                value = Lk;
            }
            return;
        }
        const double P = prbs_level(k - 1);
        if (tau < r && std::fabs(Lk - P) > 1e-9) {
            const double s = tau / r;
            value = s <= 0.0 ? P : (s >= 1.0 ? Lk : P + (Lk - P) * smoothstep(s));
        } else {
            value = Lk;
        }
        return;
    }

    if (pulse_mode) {
        const double F = sweep_stop_frequency > 0.0 ? sweep_stop_frequency : frequency;
        double tau2, tc;
        if (F > 0.0) {
            const double tau_g = 0.35 / F;
            // The centre lies five widths after t = 0, so the pulse starts at A * exp(-25),
            // practically zero. For F = 1 GHz the width is 0.35 ns and the centre 1.75 ns, the
            // same values the fallback below uses.
            tau2 = tau_g * tau_g;
            tc = 5.0 * tau_g;
        } else {
            tau2 = 1.225e-19;
            tc = 1.75e-9;
        }
        const double v = A * std::exp(-(t - tc) * (t - tc) / tau2);
        value = std::fabs(v) < 1e-25 ? 0.0 : v;
        return;
    }

    if (sweep_mode || sine_mode) {
        if (!std::isfinite(frequency)) {
            value = 0.0;
            return;
        }
        // phase is the angle reached at phase_time, so only the time since then is multiplied by
        // the present frequency.
        double v = A * std::sin((t - phase_time) * frequency * 2.0 * pi + phase);
        if (dt > 0.0 && frequency > 0.0) {
            const double x = frequency * pi * dt;
            // Raises the amplitude for coarse steps: at frequency * dt = 0.1, x is 0.314 and the
            // factor 1.033. The limit on x keeps the factor below 1.75.
            if (x < 1.5) v *= x * x / 3.0 + 1.0;
        }
        value = v;
        return;
    }

    // Square wave, 50 % duty, starting from 0 at t = 0. Without a usable frequency there is no
    // period: the output stays 0.
    if (!usable_frequency(frequency)) {
        value = 0.0;
        return;
    }
    const double T = 1.0 / frequency;
    const int64_t k = static_cast<int64_t>(std::floor(t / T));
    const double tau = t - static_cast<double>(k) * T;
    // Edges are centred on the half-period marks and may not overlap, hence the cap at T / 2. With
    // T = 10 ns and r = 2 ns the output reaches A at 1 ns, falls from 4 to 6 ns, stays at -A until
    // 9 ns and then begins to rise again.
    const double r = std::min(T / 2.0, r0);
    const double h = r / 2.0;
    if (tau < h) {
        if (k == 0) {
            const double s = tau / h;
            value = s <= 0.0 ? 0.0 : (s >= 1.0 ? A : A * smoothstep(s));
        } else {
            // Second half of the rise that began at the end of the previous period: s starts at
            // 0.5, where the output is 0, so both halves meet without a jump.
            const double s = (h + tau) / r;
            value = s <= 0.0 ? -A : (s >= 1.0 ? A : 2.0 * A * smoothstep(s) - A);
        }
    } else if (tau < T / 2.0 - h) {
        value = A;
    } else if (tau < T / 2.0 + h) {
        const double s = (tau - (T / 2.0 - h)) / r;
        value = s <= 0.0 ? A : (s >= 1.0 ? -A : A - 2.0 * A * smoothstep(s));
    } else if (tau < T - h) {
        value = -A;
    } else {
        const double s = (tau - (T - h)) / r;
        value = s <= 0.0 ? -A : (s >= 1.0 ? A : 2.0 * A * smoothstep(s) - A);
    }
}

// Negative when the waveform has no edge to wait for. In a sweep it is the time left at the
// present frequency: 10 cycles at 1 GHz, 4 ns after the start, leave 6 ns.
double Component_square_wave_signal_generator::time_to_next_edge(double t) const {
    if (sweep_mode) {
        if (!usable_frequency(frequency)) return -1.0;
        return static_cast<double>(cycles_per_step) / frequency - (t - sweep_step_start);
    }
    if (pulse_mode || sine_mode || !usable_frequency(frequency)) return -1.0;
    const double H = 1.0 / (2.0 * frequency);
    // A time exactly on an edge gives the following one, a full H later. Rounding can make the
    // difference zero or less, which is replaced by a tiny positive step.
    const double u = (std::floor(t / H) + 1.0) * H - t;
    return u <= 0.0 ? 1e-15 : u;
}

void Component_square_wave_signal_generator::end_macro_step(const std::vector<double>& x, double t,
                                                            uint64_t matrix_size) {
    if (!x.empty()) {
        // An index outside x reads as 0, so a terminal without an entry counts as 0 V.
        auto at = [&](int64_t i) { return i >= 0 && static_cast<uint64_t>(i) < x.size() ? x[static_cast<size_t>(i)] : 0.0; };
        const double v = at(from) - at(to);
        double i;
        if (drives_through_source_resistance()) {
            i = (value - v) / 50.0;
        } else {
            // Negative branch numbers count upwards from the end of the matrix: with matrix_size
            // 10, branch -1 is entry 10 and -2 is entry 11.
            const int64_t k = branch >= 0 ? branch : static_cast<int64_t>(matrix_size) - branch - 1;
            i = -at(k);
        }
        std::lock_guard<std::mutex> lock(samples_lock);
        // Once max_samples is reached, later samples are dropped. The entry is made before the
        // sweep moves on, so it holds the frequency that was in force.
        if (samples.size() < max_samples) samples.push_back({t, v, i, frequency});
    }
    // Has to run before phase_time and frequency change: the angle gathered so far is fixed with
    // the old frequency, and the sine continues without a jump at the new one. The remainder keeps
    // the angle small and thus precise.
    phase = std::fmod((t - phase_time) * frequency * 2.0 * pi + phase, 6.283185307179586);
    if (!std::isfinite(phase)) phase = 0.0;
    phase_time = t;
    if (sweep_mode) {
        const double progress = (t - sweep_step_start) * frequency / static_cast<double>(cycles_per_step);
        if (sweep_progress_counter.fetch_add(1) % 1024 == 0)
            debug_out() << "Progress in this frequency " << progress << std::endl;
        if ((t - sweep_step_start) * frequency >= static_cast<double>(cycles_per_step)) {
            // Advances by the nominal length of the step, not to t, so that lateness does not add
            // up. It needs the old frequency and so comes before the next line.
            sweep_step_start = sweep_step_start + static_cast<double>(cycles_per_step) / frequency;
            frequency = frequency + (sweep_stop_frequency - sweep_start_frequency) / 512.0;
        }
    }
}
