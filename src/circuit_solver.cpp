/*
 * Advances the circuit in time by fixed macro steps, each split into substeps of adaptive length.
 * For every substep the elements are replaced by companion conductances and sources, stamped into
 * one linear system and solved once at full length and once as two halves; the difference decides
 * whether the step is accepted. Element states are saved before a trial, restored after a
 * rejection and committed with an accepted solution. Finished macro steps go into a raw and a
 * low-pass filtered ring, and delayed couplings read the filtered one. Matrix factors are kept per
 * step size while no diode makes the matrix depend on the solution.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <iostream>
#include <limits>
#include <stdexcept>

#include "circuit.h"
#include "debug_output.h"

namespace {

// Below this many elements a parallel region's start and barrier cost more than the stamps
// themselves (nanoseconds each): the barrier waits until every thread of the team has been
// scheduled, which on a busy machine takes milliseconds.
constexpr size_t parallel_threshold = 1 << 16;

// Ground (-1) and entries beyond a short or empty vector read as 0, so callers can pass node
// numbers and an initial empty solution without checks.
double entry_or_zero(const std::vector<double>& x, int64_t i) {
    return i >= 0 && static_cast<uint64_t>(i) < x.size() ? x[static_cast<size_t>(i)] : 0.0;
}

std::atomic<uint64_t> lookahead_counter{0};
std::atomic<bool> nan_warning_printed{false};

// Substep lengths are U divided by powers of the square root of 2, so only a limited set of sizes
// occurs and their factors can be reused. The logarithm below belongs to the same ratio.
constexpr double ladder_ratio = 1.41421356237;
constexpr double ln_sqrt2 = 0.34657359027778417;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Companion models and assembly

void Circuit::clear_system() {
    // When this step's factors are kept, the matrix is left alone and only the right-hand side
    // starts from zero.
    if (stamp_matrix) {
        // Once the factors know the matrix's pattern, every entry outside it is 0 already: the
        // stamps of a circuit write the same places at every step.
        if (factors.has_pattern(matrix_size))
            factors.clear_pattern(matrix.data());
        else
            std::fill(matrix.begin(), matrix.end(), 0.0);
    }
    std::fill(rhs.begin(), rhs.end(), 0.0);
}

// Two slots per rung, since the companion values depend on both the step and theta: rung 3 uses
// slot 6, or 7 with the damped trapezoid.
size_t Circuit::factor_slot() const {
    return 2 * static_cast<size_t>(std::max(step_level, 0)) + (damped_trapezoid ? 1 : 0);
}

// Must agree with the test for cacheable in solve_linear_system: when this says yes the matrix is
// not stamped, so a factorisation there would work on stale entries. A static_size below N means
// that some unknown touches a diode.
bool Circuit::elimination_cached() const {
    const uint64_t N = matrix_size + extra_unknowns;
    if (N == 0 || static_size < N || step_level > 32) return false;
    return factors.factored(factor_slot());
}

// The leak goes only on the diagonal, tying a node without any other path weakly to ground so that
// its row is not empty.
void Circuit::stamp_node_leaks() {
    if (!stamp_matrix) return;
    for (const int32_t node : leaking_nodes) add_matrix_entry(node, node, 1.0 / node_leakage_resistance);
}

void Circuit::stamp_companions(double dt, const std::vector<double>& x_prev) {
    const double th = theta();
    // With theta = 0.5 the previous current has weight 1, as in the trapezoidal rule; with theta =
    // 1 it has weight 0, as in backward Euler.
    const double per_farad = dt > 0.0 ? 1.0 / (th * dt) : 0.0, history_weight = (1.0 - th) / th;
    const size_t nr = resistors.size(), nc = capacitors.size(), nl = inductors.size(),
                 nm = mutual_inductances.size();
    // The flag is raised only while a thread team may be stamping, and lowered again below before
    // serial code goes on.
    concurrent_stamps = nr + nc + nl + nm > parallel_threshold;
    // Each element is stamped as soon as its companion is made, while it is in the cache: a
    // board's circuit holds thousands of capacitors. The loops share the work of a parallel
    // region when there is one; without, they run on this thread and no thread team is started
    // (its start costs more than the stamps of a small circuit).
    auto stamp_all = [&] {
#pragma omp for schedule(static) nowait
        for (size_t i = 0; i < nr; ++i) resistors[i].stamp(*this);
#pragma omp for schedule(static) nowait
        for (size_t i = 0; i < nc; ++i) {
            Component_C& c = capacitors[i];
            c.companion_step = dt;
            c.theta = th;
            // C / (theta dt), at most 1e9 S (a resistance of at least 1 nOhm); 1 TOhm without a step.
            const double G = dt > 0.0 ? std::min(c.value * per_farad, 1e9) : 1e-12;
            c.companion_conductance = G;
            auto potential = [&](int32_t end) {
                return end >= 0 && static_cast<uint64_t>(end) < x_prev.size() ? x_prev[static_cast<size_t>(end)]
                                                                               : c.last_reference_potential;
            };
            const double v = potential(c.from) - potential(c.to);
            // Solved for the new current this reads i = G * (v_new - v_old) - weight * i_old, the
            // form that commit_element_states evaluates. With 1 uF, a step of 1 us and theta 0.5,
            // G is 2 S.
            c.companion_current = -(history_weight * c.current + v * G);
            c.stamp(*this);
        }
#pragma omp for schedule(static) nowait
        for (size_t i = 0; i < nl; ++i) {
            Component_L& l = inductors[i];
            l.companion_step = dt;
            l.theta = th;
            // Without a step the inductor is almost a short, and the mutual term below vanishes.
            l.companion_resistance = dt <= 0.0 ? 1e-12 : l.value / (dt * th);
            l.stamp(*this);
        }
#pragma omp for schedule(static) nowait
        for (size_t i = 0; i < nm; ++i) {
            Component_MutualL& m = mutual_inductances[i];
            m.theta = th;
            m.companion_mutual = dt <= 0.0 ? 0.0 : m.value / (dt * th);
            m.stamp(*this);
        }
    };
    if (concurrent_stamps) {
#pragma omp parallel
        stamp_all();
    } else {
        stamp_all();
    }
    concurrent_stamps = false;
}

void Circuit::linearize_diodes(const std::vector<double>& y, bool first) {
    for (Component_diode& d : diodes) {
        const int32_t f = d.from, t = d.to;
        const double v = entry_or_zero(y, f) - entry_or_zero(y, t);
        const double nV = d.emission_coefficient * d.thermal_voltage;
        const double e = std::exp(v / nV);
        const double g = d.saturation_current / nV * e + d.min_conductance;
        const double I = d.min_conductance * v + (e - 1.0) * d.saturation_current - v * g;
        // Taking out the stored tangent spares restamping the rest of the circuit at every pass.
        // It works only if the stored pair is exactly what was last added, which is why both are
        // saved at the end of the loop.
        if (!first) {
            const double g0 = d.companion_conductance, I0 = d.companion_current;
            if (f >= 0) add_matrix_entry(f, f, -g0);
            if (t >= 0) add_matrix_entry(t, t, -g0);
            if (f >= 0 && t >= 0) {
                add_matrix_entry(t, f, g0);
                add_matrix_entry(f, t, g0);
            }
            if (f >= 0) add_rhs_entry(f, I0);
            if (t >= 0) add_rhs_entry(t, -I0);
        }
        if (f >= 0) add_matrix_entry(f, f, g);
        if (t >= 0) add_matrix_entry(t, t, g);
        if (f >= 0 && t >= 0) {
            add_matrix_entry(t, f, -g);
            add_matrix_entry(f, t, -g);
        }
        if (f >= 0) add_rhs_entry(f, -I);
        if (t >= 0) add_rhs_entry(t, I);
        d.companion_conductance = g;
        d.companion_current = I;
    }
}

// Adds the voltage induced by the delayed currents of other inductors. It is built from past
// values, so it goes to the right-hand side only and leaves kept factors valid.
void Component_L::add_coupling_terms(Circuit& c, double t_new, double t0) const {
    if (coupling_windows.empty()) return;
    double sum = 0.0;
    for (const Coupling_Window& w : coupling_windows) {
        if (w.other_index < 0 || static_cast<size_t>(w.other_index) >= c.inductors.size()) continue;
        const int64_t k = c.branch_row(c.inductors[static_cast<size_t>(w.other_index)].branch);
        if (k < 0) continue;
        const double D = c.history_value(static_cast<uint64_t>(k), t_new - w.delay_start, t0) -
                         c.history_value(static_cast<uint64_t>(k), t_new - w.delay_end, t0);
        // The difference across the window over its width is the mean slope of the current. A rise
        // of 0.1 A over 1 ns with 2 nH gives 0.2 V.
        sum += D / std::max(1e-15, w.delay_end - w.delay_start) * w.magnitude * w.sign;
    }
    const int64_t own = c.branch_row(branch);
    if (own >= 0 && static_cast<uint64_t>(own) < c.matrix_size) c.add_rhs_entry(static_cast<int32_t>(own), -sum);
}

// The same scheme with delayed voltages: the mean slope times the capacitance is a current,
// entering at from and leaving at to.
void Component_C::add_coupling_terms(Circuit& c, double t_new, double t0) const {
    if (coupling_windows.empty()) return;
    double total = 0.0;
    for (const Coupling_Window& w : coupling_windows) {
        if (w.other_index < 0 || static_cast<size_t>(w.other_index) >= c.capacitors.size()) continue;
        const Component_C& o = c.capacitors[static_cast<size_t>(w.other_index)];
        auto V = [&](double s) {
            const double a = o.from >= 0 ? c.history_value(static_cast<uint64_t>(o.from), s, t0) : 0.0;
            const double b = o.to >= 0 ? c.history_value(static_cast<uint64_t>(o.to), s, t0) : 0.0;
            return a - b;
        };
        const double D = V(t_new - w.delay_start) - V(t_new - w.delay_end);
        total += D / std::max(1e-15, w.delay_end - w.delay_start) * w.magnitude * w.sign;
    }
    if (from >= 0) c.add_rhs_entry(from, total);
    if (to >= 0) c.add_rhs_entry(to, -total);
}

// Each element becomes a conductance plus a current that carries its past. The pole and residue
// factors depend only on the step, the current on the states as well.
void Circuit::stamp_skin_effect_elements(double dt) {
    const double F = dt > 0.0 ? dt : 1e-15;
    auto factors = [F](const std::vector<std::complex<double>>& poles, const std::vector<std::complex<double>>& residues,
                       std::vector<std::complex<double>>& a, std::vector<std::complex<double>>& b) {
        a.resize(poles.size());
        b.resize(poles.size());
        for (size_t k = 0; k < poles.size(); ++k) {
            const std::complex<double> r = k < residues.size() ? residues[k] : 0.0;
            // The bilinear (trapezoidal) form of a pole. A pole of -1e9 per second with a step of
            // 1 ns gives (2 - 1) / (2 + 1) = 1/3. A pole with a negative real part gives a factor
            // below 1 in magnitude, so its state dies away.
            a[k] = (2.0 + poles[k] * F) / (2.0 - poles[k] * F);
            b[k] = r * F / (2.0 - poles[k] * F);
        }
    };
    auto state = [](const std::vector<std::complex<double>>& s, size_t k) {
        return k < s.size() ? s[k] : std::complex<double>(0.0);
    };
    const size_t na = skin_effect_a.size(), nb = skin_effect_b.size();
    if (na + nb == 0) return;  // no parallel region for nothing: it costs a thread team's start
    concurrent_stamps = na + nb > parallel_threshold;
#pragma omp parallel if (concurrent_stamps)
    {
#pragma omp for schedule(static) nowait
        for (size_t i = 0; i < na; ++i) {
            Skin_Effect_Series& s = skin_effect_a[i];
            // Recomputed only for a new step length. A change to the poles, residues or element
            // values at the same step is not noticed by this test.
            if (F != s.coefficient_step) {
                factors(s.poles, s.residues, s.pole_factors, s.residue_factors);
                double sum_b = 0.0;
                for (const auto& b : s.residue_factors) sum_b += b.real();
                const double Z = 2.0 * s.l_inf / F + (sum_b + s.r_dc);
                s.equivalent_conductance = 1.0 / std::max(1e-9, Z);
                s.coefficient_step = F;
            }
            double H = 0.0;
            for (size_t k = 0; k < s.pole_factors.size(); ++k)
                H += (s.pole_factors[k] * state(s.pole_states, k)).real() + s.residue_factors[k].real() * s.last_current;
            // The inductive and pole history forms a voltage; multiplying by the conductance turns
            // it into the current of a parallel source. The element current is then v * G minus
            // this value, as the commit computes it.
            s.history_current =
                (-s.last_inductive_voltage - 2.0 * s.l_inf / F * s.last_current + H) * s.equivalent_conductance;
            const double G = s.equivalent_conductance;
            if (s.from >= 0) add_matrix_entry(s.from, s.from, G);
            if (s.to >= 0) add_matrix_entry(s.to, s.to, G);
            if (s.from >= 0 && s.to >= 0) {
                add_matrix_entry(s.to, s.from, -G);
                add_matrix_entry(s.from, s.to, -G);
            }
            if (s.from >= 0) add_rhs_entry(s.from, s.history_current);
            if (s.to >= 0) add_rhs_entry(s.to, -s.history_current);
        }
#pragma omp for schedule(static) nowait
        for (size_t i = 0; i < nb; ++i) {
            Skin_Effect_Shunt& s = skin_effect_b[i];
            if (F != s.coefficient_step) {
                factors(s.poles, s.residues, s.pole_factors, s.residue_factors);
                double sum_b = 0.0;
                for (const auto& b : s.residue_factors) sum_b += b.real();
                s.equivalent_conductance = std::max(1e-18, 2.0 * s.capacitance / F + s.conductance + sum_b);
                s.coefficient_step = F;
            }
            double H = 0.0;
            for (size_t k = 0; k < s.pole_factors.size(); ++k)
                H += (s.pole_factors[k] * state(s.pole_states, k)).real() + s.residue_factors[k].real() * s.last_voltage;
            // The shunt is built from admittances, so its history is a current already and needs
            // no conversion. Its right-hand side signs are the reverse of those of the series
            // element.
            s.history_current = H - 2.0 * s.capacitance / F * s.last_voltage;
            const double Y = s.equivalent_conductance;
            if (s.from >= 0) add_matrix_entry(s.from, s.from, Y);
            if (s.to >= 0) add_matrix_entry(s.to, s.to, Y);
            if (s.from >= 0 && s.to >= 0) {
                add_matrix_entry(s.to, s.from, -Y);
                add_matrix_entry(s.from, s.to, -Y);
            }
            if (s.from >= 0) add_rhs_entry(s.from, -s.history_current);
            if (s.to >= 0) add_rhs_entry(s.to, s.history_current);
        }
    }
    concurrent_stamps = false;
}

// Solves one step of length dt ending at t_new without committing any state. t0 is the start of
// the macro step, the time to which the newest ring row belongs.
std::vector<double> Circuit::assemble_and_solve(double dt, const std::vector<double>& x_prev, double t_new,
                                                double t0) {
    // With the factors of the whole system kept for this step, the solve reads only the
    // right-hand side: the element loops write nothing else.
    stamp_matrix = !elimination_cached();
    clear_system();
    stamp_companions(dt, x_prev);
    // The previous solution serves as the first guess for the diode voltages; clear_system has
    // just removed any older tangents, hence first = true.
    linearize_diodes(x_prev, true);
    for (Component_V& v : voltage_sources) v.stamp(*this);
    for (auto& g : generators) {
        g.update_value(t_new, dt);
        g.stamp(*this);
    }
    stamp_node_leaks();
    const size_t nl = coupled_inductors.size(), nc = coupled_capacitors.size();
    if (nc + nl > 0) {  // most circuits have no delayed coupling, and need no parallel region for it
        concurrent_stamps = nc + nl > parallel_threshold;
#pragma omp parallel if (concurrent_stamps)
        {
#pragma omp for schedule(static) nowait
            for (size_t i = 0; i < nl; ++i) inductors[coupled_inductors[i]].add_coupling_terms(*this, t_new, t0);
#pragma omp for schedule(static) nowait
            for (size_t i = 0; i < nc; ++i) capacitors[coupled_capacitors[i]].add_coupling_terms(*this, t_new, t0);
        }
        concurrent_stamps = false;
    }
    stamp_skin_effect_elements(dt);
    // The flag goes back to true so that diode exchanges in the loop, and stamps made outside this
    // method, reach the matrix.
    stamp_matrix = true;

    std::vector<double> x, x_last;
    // Newton iteration with at most five solves. Pass 0 has nothing to compare with; from pass 1
    // on it ends when no unknown moved by 1e-7 or more, and after pass 4 the last solution is
    // returned as it stands.
    for (int pass = 0; pass <= 4; ++pass) {
        x = solve_linear_system();
        // Without diodes the system is linear: a second pass would solve it again as it is.
        if (diodes.empty()) break;
        linearize_diodes(x, false);
        if (pass >= 1) {
            if (x.empty()) break;
            double d = 0.0;
            for (size_t j = 0; j < x.size(); ++j) {
                const double diff = std::fabs(x[j] - entry_or_zero(x_last, static_cast<int64_t>(j)));
                // A comparison with NaN is false, so without this line a NaN would pass for
                // convergence.
                if (std::isnan(diff)) d = std::numeric_limits<double>::infinity();
                else if (diff > d) d = diff;
            }
            if (d < 1e-7 || pass == 4) break;
        }
        x_last = x;
    }
    return x;
}

// Interpolates unknown i at time s in the filtered ring. Row history_index - 1 belongs to t0 and
// each row before it lies one bin earlier. An empty ring, an unusable bin length or an entry
// beyond a row gives 0.
double Circuit::history_value(uint64_t i, double s, double t0) const {
    const int64_t R = static_cast<int64_t>(filtered_history.size());
    const double dt = dt_per_bin;
    if (R == 0 || dt <= 1e-15) return 0.0;
    const double g = t0 - s;
    int64_t last = static_cast<int64_t>(history_index) - 1;
    if (last < 0) last += R;
    last %= R;
    auto wrap = [R](int64_t k) { return ((k % R) + R) % R; };
    // A delay shorter than the progress inside the macro step asks for a time after the newest
    // row. The value is extended along the slope of the last two rows, and one message is issued
    // per 12800 such look-ups.
    if (g < 0.0) {
        if (lookahead_counter.fetch_add(1) % 12800 == 0)
            debug_out() << "Should not really look in current timestep? dt_per_x_bin" << dt
                        << " time_in_past_from_macro_start " << g << std::endl;
        const auto& row_last = filtered_history[static_cast<size_t>(last)];
        const auto& row_prev = filtered_history[static_cast<size_t>(wrap(last - 1))];
        if (i < row_last.size() && i < row_prev.size())
            return row_last[i] - g * (row_last[i] - row_prev[i]) / dt;
        return 0.0;
    }
    // With last = 10 and a time 2.25 bins before t0, p is 7.75: row 7 gets weight 0.25 and row 8
    // gets 0.75.
    const double p = static_cast<double>(last) - g / dt;
    const double fk = std::floor(p);
    if (!std::isfinite(fk) || fk < -2147483648.0 || fk > 2147483647.0) return 0.0;
    const int32_t k = static_cast<int32_t>(fk);
    const auto& a = filtered_history[static_cast<size_t>(wrap(k))];
    const auto& b = filtered_history[static_cast<size_t>(wrap(static_cast<int64_t>(k) + 1))];
    if (i < a.size() && i < b.size()) {
        const double w = p - k;
        return (1.0 - w) * a[i] + w * b[i];
    }
    return 0.0;
}

// Mean of unknown c between times a and b, given in either order and cut off at t. It integrates
// the piecewise linear history by trapezoids and divides by the width in bins.
double Circuit::average_history_window(uint64_t c, double a, double b, double t) const {
    const int64_t R = static_cast<int64_t>(history.size());
    const double dt = dt_per_bin;
    if (R == 0 || dt <= 1e-15 || filtered_history.size() != history.size()) return 0.0;
    const double t1 = std::min(a, t), t2 = std::min(b, t);
    const double hi = std::max(t1, t2), lo = std::min(t1, t2);
    // A window of at most one and a half bins is taken as the value at its middle.
    if (hi - lo <= 1.5 * dt) return history_value(c, (hi + lo) / 2.0, t);
    int64_t last = static_cast<int64_t>(history_index) - 1;
    if (last < 0) last += R;
    const double lag_lo = t - lo;
    const double lag_hi = std::max(0.0, t - hi);
    const double p_lo = static_cast<double>(last) - lag_lo / dt;
    const double p_hi = static_cast<double>(last) - lag_hi / dt;
    const int64_t k_lo = static_cast<int32_t>(std::floor(p_lo));
    const int64_t k_hi = static_cast<int32_t>(std::floor(p_hi));
    if (k_lo == k_hi) return history_value(c, (hi + lo) / 2.0, t);
    // Rows too short for the entry read as 0, as the point look-up does.
    auto H = [&](int64_t i) {
        const auto& row = filtered_history[static_cast<size_t>(((i % R) + R) % R)];
        return c < row.size() ? row[c] : 0.0;
    };
    // The partial piece from the window's start to the next row; whole bins and the partial piece
    // at the end follow. For positions 2.5 to 5.25 the pieces are 0.5, 2 and 0.25 bins wide.
    double S = ((H(k_lo + 1) + history_value(c, t - lag_lo, t)) / 2.0) * (static_cast<double>(k_lo + 1) - p_lo);
    for (int64_t i = k_lo + 1; i < k_hi; ++i) S += (H(i) + H(i + 1)) / 2.0;
    S += ((history_value(c, t - lag_hi, t) + H(k_hi)) / 2.0) * (p_hi - static_cast<double>(k_hi));
    return S / (p_hi - p_lo);
}

// ---------------------------------------------------------------------------------------------
// Element states

void Circuit::save_element_states() {
    for (auto& c : capacitors) {
        c.saved_voltage = c.voltage;
        c.saved_current = c.current;
        c.saved_reference_potential = c.reference_potential;
        c.saved_last_reference_potential = c.last_reference_potential;
    }
    for (auto& l : inductors) {
        l.saved_voltage = l.voltage;
        l.saved_current = l.current;
    }
    for (auto& s : skin_effect_a) {
        s.saved_pole_states = s.pole_states;
        s.saved_last_current = s.last_current;
        s.saved_last_inductive_voltage = s.last_inductive_voltage;
    }
    for (auto& s : skin_effect_b) {
        s.saved_pole_states = s.pole_states;
        s.saved_last_voltage = s.last_voltage;
    }
}

void Circuit::restore_element_states() {
    for (auto& c : capacitors) {
        c.voltage = c.saved_voltage;
        c.current = c.saved_current;
        c.reference_potential = c.saved_reference_potential;
        c.last_reference_potential = c.saved_last_reference_potential;
    }
    for (auto& l : inductors) {
        l.voltage = l.saved_voltage;
        l.current = l.saved_current;
    }
    for (auto& s : skin_effect_a) {
        s.pole_states = s.saved_pole_states;
        s.last_current = s.saved_last_current;
        s.last_inductive_voltage = s.saved_last_inductive_voltage;
    }
    for (auto& s : skin_effect_b) {
        s.pole_states = s.saved_pole_states;
        s.last_voltage = s.saved_last_voltage;
    }
}

// Uses the companion values left by the latest assemble_and_solve, so x must be the solution of
// that same system. Committing after another assembly would mix two steps.
void Circuit::commit_element_states(const std::vector<double>& x) {
    for (auto& c : capacitors) {
        auto potential = [&](int32_t end) {
            return end >= 0 && static_cast<uint64_t>(end) < x.size() ? x[static_cast<size_t>(end)] : c.reference_potential;
        };
        const double v = potential(c.from) - potential(c.to);
        if (c.companion_conductance > 0.0) c.current = v * c.companion_conductance + c.companion_current;
        c.voltage = v;
        c.last_reference_potential = c.reference_potential;
    }
    for (auto& l : inductors) {
        l.voltage = entry_or_zero(x, l.from) - entry_or_zero(x, l.to);
        l.current = entry_or_zero(x, branch_row(l.branch));
    }
    for (auto& s : skin_effect_a) {
        const double v = entry_or_zero(x, s.from) - entry_or_zero(x, s.to);
        const double i = v * s.equivalent_conductance - s.history_current;
        s.pole_states.resize(s.pole_factors.size());
        for (size_t k = 0; k < s.pole_factors.size(); ++k)
            s.pole_states[k] = s.pole_factors[k] * s.pole_states[k] + s.residue_factors[k] * (s.last_current + i);
        s.last_inductive_voltage = 2.0 * s.l_inf / s.coefficient_step * (i - s.last_current) - s.last_inductive_voltage;
        s.last_current = i;
    }
    for (auto& s : skin_effect_b) {
        const double v = entry_or_zero(x, s.from) - entry_or_zero(x, s.to);
        s.pole_states.resize(s.pole_factors.size());
        for (size_t k = 0; k < s.pole_factors.size(); ++k)
            s.pole_states[k] = s.pole_factors[k] * s.pole_states[k] + s.residue_factors[k] * (s.last_voltage + v);
        s.last_voltage = v;
    }
}

// ---------------------------------------------------------------------------------------------
// Linear solver

std::vector<double> Circuit::solve_linear_system() {
    const uint64_t n = matrix_size;
    const uint64_t N = matrix_size + extra_unknowns;
    if (N == 0) return {};
    // Unknowns beyond the matrix have no equation: they stay 0.
    std::vector<double> x(N, 0.0);
    std::copy_n(rhs.begin(), std::min<size_t>(rhs.size(), n), x.begin());
    // A linear circuit's matrix depends only on the step and theta: its factors are kept in the
    // slot of that pair for the whole run. Anything else (the diodes' linearisation, the exact
    // remainder of a macro step) is factored afresh into a slot of its own.
    const bool cacheable = static_size >= N && step_level <= 32;
    const size_t slot = cacheable ? factor_slot() : uncached_factor_slot;
    // Factoring is skipped only for a cacheable system whose slot is filled. Other systems are
    // factored at every call, even if the shared slot already holds something.
    if ((!cacheable || !factors.factored(slot)) && !factors.factor(slot, matrix.data(), n)) {
        // Singular: no solution, which the step control rejects.
        std::fill(x.begin(), x.end(), std::numeric_limits<double>::quiet_NaN());
        return x;
    }
    factors.solve(slot, x.data());
    return x;
}

// ---------------------------------------------------------------------------------------------
// Time stepping

void Circuit::sizing_pass(double t) {
    // A changed circuit or step invalidates every cached factorisation.
    factors.clear();
    clear_system();
    std::vector<double> zero_row;
    if (!history.empty()) {
        auto& row = history[history_index % history.size()];
        std::fill(row.begin(), row.end(), 0.0);
        // The zeroed row makes the diodes start from 0 V; with no history the empty vector has the
        // same effect.
        zero_row = row;
    }
    for (auto& e : resistors) e.stamp(*this);
    for (auto& e : capacitors) e.stamp(*this);
    for (auto& e : inductors) e.stamp(*this);
    for (auto& e : mutual_inductances) e.stamp(*this);
    for (auto& e : voltage_sources) e.stamp(*this);
    linearize_diodes(zero_row, true);
    for (auto& g : generators) {
        g.update_value(t, 0.0);
        g.stamp(*this);
    }
    // Must be filled before the leaks are stamped, as they go through this list.
    leaking_nodes = node_unknowns();
    stamp_node_leaks();
    // Index lists let each solve visit only elements with windows, rather than testing every
    // capacitor and inductor.
    coupled_capacitors.clear();
    for (size_t i = 0; i < capacitors.size(); ++i)
        if (!capacitors[i].coupling_windows.empty()) coupled_capacitors.push_back(i);
    coupled_inductors.clear();
    for (size_t i = 0; i < inductors.size(); ++i)
        if (!inductors[i].coupling_windows.empty()) coupled_inductors.push_back(i);
    const uint64_t N = matrix_size + extra_unknowns;
    entry_filter_tau.assign(N, 0.0);
    // An unknown shared by several elements takes the largest of their time constants.
    auto raise = [&](int64_t i, double tau) {
        if (i >= 0 && static_cast<uint64_t>(i) < N)
            entry_filter_tau[static_cast<size_t>(i)] = std::max(entry_filter_tau[static_cast<size_t>(i)], tau);
    };
    for (const auto& c : capacitors) {
        raise(c.from, c.filter_tau);
        raise(c.to, c.filter_tau);
    }
    for (const auto& l : inductors) {
        raise(l.from, l.filter_tau);
        raise(l.to, l.filter_tau);
        raise(branch_row(l.branch), l.filter_tau);
    }
    // Unknowns that no capacitor or inductor touches are still at 0 here and get this floor too.
    for (double& tau : entry_filter_tau)
        if (tau <= 5e-12) tau = 5e-12;
    prepared = true;
    clear_system();
    if (rhs.size() < N) rhs.resize(N, 0.0);
}

// Reads the ring row at history_index, so during a macro step it must run after that row is
// written and before the index moves on. A probe kind other than 0 yields 0.
std::vector<double> Circuit::read_probes() const {
    static const std::vector<double> empty;
    const std::vector<double>& row = history.empty() ? empty : history[history_index % history.size()];
    std::vector<double> values;
    values.reserve(probes.size());
    for (const Voltage_Probe& p : probes)
        values.push_back(p.kind == 0 ? entry_or_zero(row, p.from) - entry_or_zero(row, p.to) : 0.0);
    return values;
}

// Advances from t by one bin and returns the probe record with the step taken. A pause returns an
// empty list and 0 instead, and leaves the rings and history_index as they were.
std::pair<std::vector<Probe_Record>, double> Circuit::advance_macro_step(double t, const std::atomic<bool>* pause) {
    if (!prepared) sizing_pass(t);
    const uint64_t R = history.size();
    std::vector<double> x;
    // The newest finished row is the one before history_index, with wrap-around; it is the
    // starting solution.
    if (R > 0) x = history[(history_index + R - 1) % R];
    const double U = dt_per_bin;
    const double t_end = t + U;
    double t_cur = t;
    // The margin of a millionth of a bin stops rounding in the summed substeps from causing one
    // more, extremely short substep.
    while (t_cur < t_end - U * 1e-6) {
        if (pause && pause->load()) {
            restore_element_states();
            return {{}, 0.0};
        }
        save_element_states();
        double step_limit = t_end - t_cur;
        for (const auto& g : generators) {
            const double u = g.time_to_next_edge(t_cur);
            // Substeps end on generator edges rather than straddling them. An edge no more than U
            // / 2048 ahead is not aimed at, as that would force a tiny step.
            if (step_limit > u && u > U * 0.00048828125) step_limit = u;
        }
        auto [x_next, step] = advance_substep(x, t_cur, t_end, t, step_limit, pause);
        if (step == 0.0) return {{}, 0.0};
        x = std::move(x_next);
        t_cur += step;
    }
    std::vector<Probe_Record> result;
    if (R > 0) {
        // The rings are sized together by the set-up; a circuit stepped without it still gets
        // a filtered ring to match.
        if (filtered_history.size() != R) filtered_history.resize(R);
        const uint64_t slot = history_index % R;
        history[slot] = x;
        // The filter continues from the previous slot, so that row must still hold the last macro
        // step when this one is written.
        const std::vector<double>& previous = filtered_history[(slot + R - 1) % R];
        std::vector<double>& filtered = filtered_history[slot];
        filtered.resize(x.size());
        for (size_t i = 0; i < x.size(); ++i) {
            const double tau = i < entry_filter_tau.size() ? entry_filter_tau[i] : 5e-12;
            // The exact decay of a first-order low-pass over one bin. With U = 1 ps and tau = 5
            // ps, a is 1 - exp(-0.2), about 0.18, so the filtered value moves 18 % of the way to
            // the new one.
            double a = 1.0 - std::exp(-U / std::max(tau, 1e-15));
            if (a < 0.0) a = 0.0;
            const double prev = i < previous.size() ? previous[i] : 0.0;
            filtered[i] = (1.0 - a) * prev + a * x[i];
        }
    }
    if (R > 0) {
        result.push_back({read_probes(), t_cur});
    } else {
        std::vector<double> values;
        for (const Voltage_Probe& p : probes)
            values.push_back(p.kind == 0 ? entry_or_zero(x, p.from) - entry_or_zero(x, p.to) : 0.0);
        result.push_back({values, t_cur});
    }
    for (auto& g : generators) g.end_macro_step(x, t_cur, matrix_size);
    // Moved last, because during the step history_value counts back from this index and the probes
    // read the row it names.
    if (R > 0) history_index = history_index + 1 == R ? 0 : history_index + 1;
    return {result, U};
}

// Tries steps of falling length until one is accepted, then returns the solution and the length
// taken. A length of 0 means paused. The states are those at t_cur on a pause, and those after the
// step on acceptance.
std::pair<std::vector<double>, double> Circuit::advance_substep(const std::vector<double>& x_prev, double t_cur,
                                                                double t_end, double t0, double step_limit,
                                                                const std::atomic<bool>* pause) {
    const double U = dt_per_bin;
    double limit = step_limit;
    double e = 0.001;
    bool sweep = false;
    for (const auto& g : generators) {
        e = std::max(e, 0.5 * std::fabs(g.amplitude));
        sweep = sweep || g.sweep_mode;
    }
    // At time 0 the smallest step is much coarser, a sixteenth of the bin.
    const double min_step = t_cur != 0.0 ? U * smallest_substep_fraction : U / 16.0;
    const bool theta_flag0 = damped_trapezoid;
    const int32_t level0 = step_level;
    int attempts = 0;
    for (;;) {
        if (pause && pause->load()) {
            restore_element_states();
            return {x_prev, 0.0};
        }
        save_element_states();
        int32_t k;
        if (limit > 0.0) {
            // Picks the first rung not longer than the limit. For 0.3 U, ln(3.33) / 0.3466 is
            // 3.47, so rung 4 and a step of U / 4. The small subtraction keeps a limit of exactly
            // U / 2 on rung 2 despite rounding.
            const double rung = std::ceil(std::log(U / limit) / ln_sqrt2 - 1e-9);
            k = !(rung > 0.0) ? 0 : (rung > 32.0 ? 32 : static_cast<int32_t>(rung));
        } else {
            k = step_level > 0 ? std::min(step_level - 1, 32) : 0;
        }
        step_level = k;
        double step = sweep ? U : U / std::pow(ladder_ratio, k);
        // Goes to finer rungs until the step fits before t_end. If even rung 32 is too long, the
        // exact remainder is taken as level 33, which keeps its factors out of the reusable slots.
        while (t_end < t_cur + step) {
            if (k >= 32) {
                step_level = 33;
                step = t_end - t_cur;
                break;
            }
            ++k;
            step_level = k;
            step = U / std::pow(ladder_ratio, k);
        }
        const std::vector<double> x_full = assemble_and_solve(step, x_prev, t_cur + step, t0);
        // Both trials must start from the same states at t_cur.
        restore_element_states();
        // Two rungs of the square root of 2 halve the step, so the half steps find their factors
        // two levels further on: rung 4 is U / 4 and rung 6 is U / 8.
        step_level += 2;
        const std::vector<double> x_half = assemble_and_solve(step / 2.0, x_prev, t_cur + step / 2.0, t0);
        // The second half continues from the states at the midpoint, so these are committed for
        // now; a rejection takes them back.
        commit_element_states(x_half);
        std::vector<double> x_two = assemble_and_solve(step / 2.0, x_half, t_cur + step, t0);
        step_level -= 2;

        bool accepted = false;
        double f = 0.0;
        if (matrix_size == 0) {
            accepted = true;
        } else {
            // The error is measured per class of unknown, node voltages and branch currents,
            // each against its own scale, and the worse class decides: measured together, the
            // many quiet node voltages dilute the error of the few currents (or the other way
            // round) and let the step grow while one class is still far from settled.
            const uint64_t n = matrix_size;
            // The marks are built once and rebuilt when the number of unknowns changes. Generators
            // driving through their source resistance have no branch row to mark.
            if (unknown_is_current.size() != n) {
                unknown_is_current.assign(n, 0);
                auto mark = [&](int32_t branch) {
                    const int64_t row = branch_row(branch);
                    if (branch != -1 && row >= 0 && static_cast<uint64_t>(row) < n) unknown_is_current[size_t(row)] = 1;
                };
                for (const auto& l : inductors) mark(l.branch);
                for (const auto& v : voltage_sources) mark(v.branch);
                for (const auto& g : generators)
                    if (!g.drives_through_source_resistance()) mark(g.branch);
            }
            if (solution_scale == 0.0) solution_scale = e;
            if (current_scale == 0.0) current_scale = 1e-6;
            double L[2] = {0.0, 0.0};
            uint64_t count[2] = {0, 0};
            // Halving the step cuts the error of a second-order rule to a quarter, so the
            // difference between trials is three times the remaining error; for a first-order rule
            // it equals it.
            const double divisor = damped_trapezoid ? 3.0 : 1.0;
            for (uint64_t j = 0; j < n; ++j) {
                const int k = unknown_is_current[j];
                const double p = entry_or_zero(x_prev, static_cast<int64_t>(j));
                const double h = entry_or_zero(x_two, static_cast<int64_t>(j));
                const double Nj = std::max(std::fabs(p), std::fabs(h));
                double& scale = k ? current_scale : solution_scale;
                if (Nj > scale) scale = Nj;
                ++count[k];
                // One such entry is enough to reject: 1e18 averaged over 10000 unknowns still
                // gives f = 1e7. A voltage jump of more than 10 V in one step is treated the same
                // way.
                if (std::isnan(h) || (!k && std::fabs(h - p) > 10.0)) {
                    L[k] += 1e18;
                } else {
                    // Voltages: 0.5 % of the larger of the drive, a twentieth of the largest
                    // voltage and the value, plus 1 mV. Currents alike in their own scale.
                    const double tol = k ? std::min(10.0 * current_scale, std::max(0.05 * current_scale, Nj)) * 0.005 +
                                               1e-3 * current_scale
                                         : std::min(10.0, std::max({e, 0.05 * solution_scale, Nj})) * 0.005 + 0.001;
                    // Worked tolerances: with e = 0.5 V and values around 1 V it is 1 * 0.005 +
                    // 0.001 = 6 mV. For a current scale of 1 mA and a value of 0.02 mA it is 0.05
                    // mA * 0.005 + 1 uA = 1.25 uA.
                    const double r = (h - entry_or_zero(x_full, static_cast<int64_t>(j))) / divisor / tol;
                    L[k] += r * r;
                }
            }
            f = 0.0;
            for (int k = 0; k < 2; ++k)
                if (count[k] > 0) f = std::max(f, std::sqrt(L[k] / static_cast<double>(count[k])));
            if (std::isfinite(f) && f < 1.0) {
                accepted = true;
            } else if (!std::isfinite(f)) {
                if (!nan_warning_printed.exchange(true))
                    std::cout << "\n[WARNING] Solver generated NaN at t=" << t_cur << ". Throttling timestep down.\n";
                f = 1e9;
            }
        }
        if (!accepted && (min_step > step || sweep)) {
            // The smallest step is taken whatever its error, but never a solution that is not
            // a number: it would poison every later step and the probes' series.
            for (uint64_t j = 0; j < x_two.size(); ++j)
                if (!std::isfinite(x_two[j]))
                    throw std::runtime_error("the circuit's solution is not finite at " + format_scientific(t_cur) +
                                             " s, even at the smallest step (" + format_scientific(step) + " s)");
            accepted = true;
        }
        if (accepted) {
            commit_element_states(x_two);
            // Backward damping chosen for a hard step lasts for that step only.
            damped_trapezoid = true;
            step_level = level0;
            return {std::move(x_two), step};
        }
        ++attempts;
        // A rejected f is at least 1, so the new limit lies between 0.27 and 0.9 of the step. With
        // f = 4 it is 0.5 * 0.9 = 0.45.
        limit = std::min(2.0, std::max(0.3, std::pow(1.0 / f, 0.5))) * 0.9 * step;
        // After more than three failures the other theta is tried, which also changes the factor
        // slot and the error divisor.
        if (attempts > 3 && theta_flag0) damped_trapezoid = false;
        restore_element_states();
    }
}
