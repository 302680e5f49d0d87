/*
 * Moves one wire junction through time with small linear solves. run_until calls
 * advance_adaptive_step until T; each attempt does one full and two half companion_step calls from
 * the same node.state, compares them, then stores a new state or retries with a smaller dt.
 * companion_step adds the solution of solve_junction to the old LIeq and CVeq, so the solved X is
 * a change over the step, not a level. The other solve_junction_ functions set up related systems.
 * They share solve_copy and from_x, which need the segment unknowns first in x and X last.
 */
#include "line_junction.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <mutex>

#include "debug_output.h"
#include "line_ibis_driver.h"

namespace {
using Matrix = std::vector<std::vector<double>>;

// A NaN entry counts as nonzero, since NaN != 0.0 holds, and an empty vector gives false. The
// solvers use this to keep junctions with all-zero inputs out of the debug dump.
bool any_nonzero(const std::vector<double>& v) {
    for (double x : v)
        if (x != 0.0) return true;
    return false;
}

// g depends on the step as well as on L, so a solver must rebuild it for its own dt: L = 2e-9
// gives 5e-4 at dt = 1e-12 and 2.5e-4 at the half step. Each L must be nonzero, or an infinite g
// spreads through the system.
std::vector<double> conductances(const std::vector<double>& L, double dt) {
    std::vector<double> g(L.size());
    for (uint64_t j = 0; j < L.size(); ++j) g[j] = dt / L[j];
    return g;
}

// The elimination overwrites its matrix, so it works on a copy. Without it, the dumps made after
// the solve would show the reduced matrix instead of the assembled one.
std::vector<double> solve_copy(const Matrix& A, const std::vector<double>& b) {
    Matrix a = A;
    return solve_dense_system(a, b);
}

// Callers reach this only after leaving their OpenMP critical block, because an exception must not
// escape from such a block.
[[noreturn]] void junction_failure(double dt) {
    throw Engine_Numeric_Error(0, dt, "junction variable is not a number");
}

// The eleven items of the junction dump.
void print_junction(double dt, const Matrix& A, const std::vector<double>& b, const std::vector<double>& x,
                    const std::vector<double>& VLin, const std::vector<double>& LIeq, const std::vector<double>& g,
                    const std::vector<double>& R, double CVeq, const std::vector<double>& VLout, double VX) {
    if (!verbose_output()) return;
    debug_out() << "dt " << dt << std::endl;
    print_named_matrix("A", A);
    print_named_vector("b", b);
    print_named_vector("x", x);
    print_named_vector("VLin", VLin);
    print_named_vector("LIeq", LIeq);
    print_named_vector("geqLs", g);
    print_named_vector("R", R);
    debug_out() << "CVeq: " << CVeq << std::endl;
    print_named_vector("VLout", VLout);
    debug_out() << "ret.VX: " << VX << std::endl;
}

// Needs at least n + 1 entries. Whatever lies between the first n and the last belongs to the
// particular form, so currents stays empty here and the caller fills it.
Junction_Solution from_x(const std::vector<double>& x, uint64_t n) {
    Junction_Solution r;
    r.VLout.assign(x.begin(), x.begin() + static_cast<int64_t>(n));
    r.VX = x.back();
    return r;
}
}  // namespace

// The last row has no entries for the segments, so X follows from the sums alone and each x_j then
// follows from X. R enters no equation in this form and is only printed.
Junction_Solution solve_junction(std::vector<double> VLin, std::vector<double> R, std::vector<double> L,
                                 std::vector<double> LIeq, std::vector<double>, double C, double CVeq, double,
                                 double dt, bool debug) {
    const uint64_t n = L.size();
    const std::vector<double> g = conductances(L, dt);
    Matrix A(n + 1, std::vector<double>(n + 1, 0.0));
    std::vector<double> b(n + 1, 0.0);
    double sum_g = 0.0;
    for (uint64_t j = 0; j < n; ++j) {
        sum_g += g[j];
        // With g = 0.5, VLin = 1, CVeq = 0.2 and LIeq = 0.1 a segment adds 0.5 - 0.1 - 0.1 = 0.3
        // here, and its own right side below is 0.2 - 1 + 0.1 / 0.5 = -0.6.
        b[n] += g[j] * VLin[j] - g[j] * CVeq - LIeq[j];
        A[j][j] = 1.0;
        A[j][n] = -1.0;
        b[j] = CVeq - VLin[j] + LIeq[j] / g[j];
    }
    A[n][n] = sum_g - C / dt;
    const std::vector<double> x = solve_copy(A, b);
    Junction_Solution r = from_x(x, n);
    r.currents.resize(n);
    for (uint64_t j = 0; j < n; ++j) r.currents[j] = (VLin[j] - r.VLout[j]) * g[j] - LIeq[j];

    const bool nan = std::isnan(r.VX);
    // A NaN is dumped whatever the inputs. Otherwise some VLin must be nonzero, and either debug
    // is set or X exceeds 4 while the last VLin is exactly 1.0. The empty test has to come before
    // back().
    const bool print = nan || (any_nonzero(VLin) && (debug || (r.VX > 4 && !VLin.empty() && VLin.back() == 1.0)));
    if (print) {
#pragma omp critical
        // The critical block keeps the many lines of one dump together when several threads solve
        // junctions at once.
        print_junction(dt, A, b, x, VLin, LIeq, g, R, CVeq, r.VLout, r.VX);
    }
    // Thrown after the dump, so the failing system is already printed when verbose output is on.
    if (nan) junction_failure(dt);
    return r;
}

// Uses three unknowns per segment plus X: the segment voltage at k, a branch current at n + k and
// an inner voltage at 2n + k. Two segments therefore give a 7 by 7 system with X at index 6.
Junction_Solution solve_junction_series_rl(std::vector<double> VLin, std::vector<double> R, std::vector<double> L,
                                           std::vector<double> LIeq, std::vector<double> S, double C, double CVeq,
                                           double s, double dt) {
    const uint64_t n = L.size(), N = 3 * n + 1;
    const std::vector<double> g = conductances(L, dt);
    Matrix A(N, std::vector<double>(N, 0.0));
    std::vector<double> b(N, 0.0);
    const uint64_t X = N - 1;
    for (uint64_t k = 0; k < n; ++k) {
        A[k][k] = 1;
        A[k][X] = -1;
        b[k] = CVeq + s - VLin[k];
        A[n + k][k] = -1 / R[k];
        A[n + k][2 * n + k] = -g[k];
        A[n + k][X] = g[k];
        b[n + k] = LIeq[k] + S[k] - VLin[k] / R[k];
        // Rearranged, this row reads x[n+k] = g (x[2n+k] - X - CVeq - s): the branch current is g
        // times the voltage across the inductance.
        A[2 * n + k][n + k] = 1;
        A[2 * n + k][2 * n + k] = -g[k];
        A[2 * n + k][X] = g[k];
        b[2 * n + k] = -g[k] * (CVeq + s);
        A[X][n + k] = 1;
        b[X] -= LIeq[k] + S[k];
    }
    // Together with the ones set in the loop, the last row says that the branch currents plus all
    // LIeq and S equal (C / dt) X, the current that changes the capacitor voltage by X within dt.
    A[X][X] = -C / dt;
    const std::vector<double> x = solve_copy(A, b);
    Junction_Solution r = from_x(x, n);
    for (uint64_t k = 0; k < n; ++k) r.currents.push_back((x[2 * n + k] - x[X] - CVeq) * g[k]);
    return r;
}

// Two unknowns per segment plus X. L gives only the number of segments; its values are not read.
// Row n + k makes the branch current (VLin - x_k) / R - LIeq - S, so every R must be nonzero.
Junction_Solution solve_junction_resistive(std::vector<double> VLin, std::vector<double> R, std::vector<double> L,
                                           std::vector<double> LIeq, std::vector<double> S, double C, double CVeq,
                                           double s, double dt) {
    const uint64_t n = L.size(), N = 2 * n + 1, X = N - 1;
    Matrix A(N, std::vector<double>(N, 0.0));
    std::vector<double> b(N, 0.0);
    for (uint64_t k = 0; k < n; ++k) {
        A[k][k] = 1;
        A[k][X] = -1;
        b[k] = CVeq + s - VLin[k];
        A[n + k][k] = -1 / R[k];
        A[n + k][n + k] = -1;
        b[n + k] = LIeq[k] + S[k] - VLin[k] / R[k];
        A[X][n + k] = 1;
        b[X] -= LIeq[k] + S[k];
    }
    A[X][X] = -C / dt;
    const std::vector<double> x = solve_copy(A, b);
    Junction_Solution r = from_x(x, n);
    // The currents are unknowns of the system itself here, so they are copied out rather than
    // recomputed.
    for (uint64_t k = 0; k < n; ++k) r.currents.push_back(x[n + k]);
    return r;
}

namespace {

// The forms whose prints, solve and result share the unnamed critical section.
template <class Assemble, class Currents>
Junction_Solution critical_form(uint64_t n, Assemble assemble, Currents currents, bool print_before,
                                const std::vector<double>& VLin, const std::vector<double>* LIeq, const double* CVeq,
                                bool exit_on_nan) {
    // The result and the failure flag live outside the critical block so that both survive it. An
    // unnamed critical section is one lock for the whole program, so these solves run one at a
    // time and also exclude the dumps of the other solvers. The two callbacks must not enter an
    // unnamed critical section themselves, or the thread would wait for itself.
    Junction_Solution r;
    bool failed = false;
    double dt_seen = 0.0;
#pragma omp critical
    {
        Matrix A;
        std::vector<double> b;
        // The callback sizes and fills A and b and hands back its dt, which is needed later only
        // for the failure report.
        dt_seen = assemble(A, b);
        if (print_before) {
            print_named_matrix("A", A);
            print_named_vector("b", b);
        }
        const std::vector<double> x = solve_copy(A, b);
        if (print_before) {
            print_named_vector("x", x);
            print_named_vector("VLin", VLin);
            if (LIeq) print_named_vector("LIeq", *LIeq);
            if (CVeq) debug_out() << "CVeq: " << *CVeq << std::endl;
        }
        r = from_x(x, n);
        r.currents = currents(x);
        // The NaN test depends on print_before: with printing off, a NaN VX goes back to the
        // caller and nothing is thrown.
        failed = exit_on_nan && print_before && std::isnan(r.VX);
    }
    if (failed) junction_failure(dt_seen);
    return r;
}
}  // namespace

// The rows are loosely coupled. Row k alone gives x_k = VLin - R LIeq, for example 1 - 50 * 0.01 =
// 0.5, and the last row alone gives X = dt * sum(LIeq) / C. Row n + k then yields the branch
// current from those two. C must be nonzero, since it supplies the only entry of the last row.
Junction_Solution solve_junction_branch_form(std::vector<double> VLin, std::vector<double> R, std::vector<double> L,
                                             std::vector<double> LIeq, std::vector<double>, double C, double CVeq,
                                             double, double dt, bool debug) {
    const uint64_t n = L.size(), N = 2 * n + 1, X = N - 1;
    const std::vector<double> g = conductances(L, dt);
    auto assemble = [&](Matrix& A, std::vector<double>& b) {
        A.assign(N, std::vector<double>(N, 0.0));
        b.assign(N, 0.0);
        for (uint64_t k = 0; k < n; ++k) {
            A[k][k] = -1 / R[k];
            b[k] = LIeq[k] - VLin[k] / R[k];
            A[n + k][k] = -1;
            // R + 1 / g is the total resistance of the branch: the resistor in series with the
            // inductance, which acts as L / dt over one step.
            A[n + k][n + k] = R[k] + 1 / g[k];
            A[n + k][X] = 1;
            b[n + k] = VLin[k] - CVeq - R[k] * LIeq[k];
            b[X] -= LIeq[k];
        }
        A[X][X] = -C / dt;
        return dt;
    };
    auto currents = [&](const std::vector<double>& x) {
        return std::vector<double>(x.begin() + static_cast<int64_t>(n), x.begin() + static_cast<int64_t>(2 * n));
    };
    // The null pointers leave LIeq and CVeq out of the dump.
    return critical_form(n, assemble, currents, debug, VLin, nullptr, nullptr, true);
}

Junction_Solution solve_junction_partial(std::vector<double> VLin, std::vector<double> R, std::vector<double> L,
                                         std::vector<double> LIeq, std::vector<double>, double C, double CVeq, double,
                                         double dt, bool debug) {
    const uint64_t n = L.size(), N = 2 * n + 1, X = N - 1;
    const std::vector<double> g = conductances(L, dt);
    auto assemble = [&](Matrix& A, std::vector<double>& b) {
        A.assign(N, std::vector<double>(N, 0.0));
        b.assign(N, 0.0);
        for (uint64_t k = 0; k < n; ++k) {
            A[k][k] = 1;
            A[k][n + k] = -1;
            A[k][X] = -1;
            b[k] = R[k] * LIeq[k] + CVeq - VLin[k];
            b[X] -= LIeq[k];
        }
        A[X][X] = -C / dt;
        return dt;
    };
    auto currents = [&](const std::vector<double>& x) {
        std::vector<double> c(n);
        for (uint64_t k = 0; k < n; ++k) c[k] = x[n + k] * g[k];
        return c;
    };
    // The third-last group of arguments adds LIeq and CVeq to the dump. All-zero inputs switch
    // printing off even in debug mode, and with it the NaN test of critical_form.
    return critical_form(n, assemble, currents, debug && any_nonzero(VLin), VLin, &LIeq, &CVeq, true);
}

Junction_Solution solve_junction_resistive_scaled(std::vector<double> VLin, std::vector<double> R,
                                                  std::vector<double> L, std::vector<double> LIeq,
                                                  std::vector<double>, double C, double CVeq, double, double dt,
                                                  bool debug) {
    const uint64_t n = L.size(), N = 2 * n + 1, X = N - 1;
    const std::vector<double> g = conductances(L, dt);
    auto assemble = [&](Matrix& A, std::vector<double>& b) {
        A.assign(N, std::vector<double>(N, 0.0));
        b.assign(N, 0.0);
        for (uint64_t k = 0; k < n; ++k) {
            A[k][k] = 1;
            A[k][X] = -1;
            b[k] = CVeq - VLin[k];
            A[n + k][k] = -1 / R[k];
            A[n + k][n + k] = -1 / R[k];
            b[n + k] = LIeq[k] - VLin[k] / R[k];
            b[X] -= LIeq[k];
        }
        A[X][X] = -C / dt;
        return dt;
    };
    auto currents = [&](const std::vector<double>& x) {
        std::vector<double> c(n);
        for (uint64_t k = 0; k < n; ++k) c[k] = x[n + k] * g[k];
        return c;
    };
    // A step below 1e-40 turns on the dump and the NaN test even without debug, provided that some
    // input is nonzero.
    return critical_form(n, assemble, currents, (dt < 1e-40 || debug) && any_nonzero(VLin), VLin, &LIeq, &CVeq, true);
}

// Row k is the voltage sum along a segment, x_k + i / g + X + CVeq = VLin, and row n + k sets i =
// (VLin - x_k) / R - LIeq - S. The currents are unknowns and are returned as solved. VX is
// returned without a NaN test.
Junction_Solution solve_junction_rl(std::vector<double> VLin, std::vector<double> R, std::vector<double> L,
                                    std::vector<double> LIeq, std::vector<double> S, double C, double CVeq, double,
                                    double dt, bool debug) {
    const uint64_t n = L.size(), N = 2 * n + 1, X = N - 1;
    const std::vector<double> g = conductances(L, dt);
    Matrix A(N, std::vector<double>(N, 0.0));
    std::vector<double> b(N, 0.0);
    for (uint64_t k = 0; k < n; ++k) {
        A[k][k] = -1;
        A[k][n + k] = -1 / g[k];
        A[k][X] = -1;
        b[k] = CVeq - VLin[k];
        A[n + k][k] = -1 / R[k];
        A[n + k][n + k] = -1;
        b[n + k] = LIeq[k] + S[k] - VLin[k] / R[k];
        A[X][n + k] = 1;
        b[X] -= LIeq[k] + S[k];
    }
    A[X][X] = -C / dt;
    if (debug) {
        print_named_matrix("A", A);
        print_named_vector("b", b);
    }
    const std::vector<double> x = solve_copy(A, b);
    if (debug) print_named_vector("x", x);
    Junction_Solution r = from_x(x, n);
    for (uint64_t k = 0; k < n; ++k) r.currents.push_back(x[n + k]);
    return r;
}

// Keeps the system at n + 1 by not making the branch currents unknowns. Row k equals i = LIeq +
// (x_k - VLin) / R, where i = g (VLin + x_k - CVeq - X) is the same expression that fills currents
// after the solve. A change to one of them must be made in the other.
Junction_Solution solve_junction_with_resistors(std::vector<double> VLin, std::vector<double> R,
                                                std::vector<double> L, std::vector<double> LIeq,
                                                std::vector<double>, double C, double CVeq, double, double dt,
                                                bool debug) {
    const uint64_t n = L.size(), X = n;
    const std::vector<double> g = conductances(L, dt);
    Matrix A(n + 1, std::vector<double>(n + 1, 0.0));
    std::vector<double> b(n + 1, 0.0);
    double sum_g = 0.0;
    for (uint64_t k = 0; k < n; ++k) {
        A[k][k] = g[k] - 1 / R[k];
        A[k][X] = -g[k];
        b[k] = LIeq[k] - VLin[k] / R[k] + g[k] * (CVeq - VLin[k]);
        A[X][k] = -g[k];
        sum_g += g[k];
        b[X] += g[k] * VLin[k] - g[k] * CVeq - LIeq[k];
    }
    A[X][X] = sum_g - C / dt;
    const std::vector<double> x = solve_copy(A, b);
    Junction_Solution r = from_x(x, n);
    for (uint64_t k = 0; k < n; ++k) r.currents.push_back((VLin[k] + x[k] - CVeq - x[X]) * g[k]);
    const bool nan = std::isnan(r.VX);
    if (nan || ((dt < 1e-40 || debug) && any_nonzero(VLin))) {
#pragma omp critical
        print_junction(dt, A, b, x, VLin, LIeq, g, R, CVeq, r.VLout, r.VX);
    }
    if (nan) junction_failure(dt);
    return r;
}

// Reads the node for its R, L and C only and takes the electrical state from old_state. That lets
// the caller chain two half steps without touching node.state.
Companion_State companion_step(const Wire_Node& node, const std::vector<double>& VLin, double dt,
                               const Companion_State& old_state, const Companion_State& source, bool debug) {
    const Junction_Solution sol =
        solve_junction(VLin, node.segment_resistances, node.segment_inductances, old_state.LIeq, source.LIeq,
                       node.capacitance, old_state.CVeq, source.CVeq, dt, debug);
    Companion_State next;
    next.VLout = sol.VLout;
    next.VX = sol.VX;
    next.LIeq.resize(sol.currents.size());
    for (uint64_t k = 0; k < sol.currents.size(); ++k)
        next.LIeq[k] = (k < old_state.LIeq.size() ? old_state.LIeq[k] : 0.0) + sol.currents[k];
    // X is the change of the capacitor voltage, so it is added: CVeq = 0.5 with X = 0.1 becomes
    // 0.6. The currents above are added to LIeq in the same way.
    next.CVeq = old_state.CVeq + sol.VX;
    return next;
}

// ---------------------------------------------------------------- adaptive stepping

namespace {
// Weights the blend by the share of T that the interval covers, so the weights of two half steps
// add up to that of the full step: 0.125 + 0.125 = 0.25 for a step of 1 with T = 4. T must be
// nonzero.
Companion_State source_state(const Wire_Node& node, double t0, double t1, double T) {
    return ((t1 - t0) / T) * blend_midpoint(t0, t1, T, node.blend_from, node.blend_to);
}

// Guards the two variables below, which all run_until calls in the process share.
std::mutex g_stamp_mutex;
bool g_stamp_started = false;
std::chrono::steady_clock::time_point g_stamp;

// A rejected attempt multiplies dt by 0.27 to 0.9, so 400 rejections shrink it by a factor of at
// least about 2e18.
constexpr int max_attempts = 400;
}  // namespace

// The node, t and dt stay unchanged by a rejected attempt except for dt, so each retry starts from
// the same state. tol must be positive: with 0 even a perfect match is not accepted.
void advance_adaptive_step(Wire_Node& node, double& t, double T, double& dt, double tol,
                           const std::vector<double>& VLin, bool debug) {
    for (int attempt = 0;; ++attempt) {
        // An unbounded retry never ends once dt underflows; a bounded number of attempts reports it.
        if (attempt >= max_attempts || !(dt > 0) || !std::isfinite(dt))
            throw Engine_Numeric_Error(0, dt, "no accepted junction step");
        // For T below about 1.2e-07 the time condition holds at every step, so debug and the last
        // VLin alone decide.
        const bool P = dt < 1e-40 ||
                       (debug && t + dt >= T - 1.1920928955078125e-07 && !VLin.empty() && VLin.back() == 1.0);
        if (P) debug_out() << "\n\nlocal_t: " << t << std::endl;
        const Companion_State F = source_state(node, t, t + dt, T);
        if (P) debug_out() << "\nnew_state_full " << std::endl;
        const Companion_State full = companion_step(node, VLin, dt, node.state, F, P);
        const Companion_State H1 = source_state(node, t, t + dt / 2, T);
        const Companion_State H2 = source_state(node, t + dt / 2, t + dt, T);
        if (P) debug_out() << "\nnew_state_half1 " << std::endl;
        const Companion_State half1 = companion_step(node, VLin, dt / 2, node.state, H1, P);
        if (P) debug_out() << "\nnew_state_half " << std::endl;
        // Starts from half1 rather than node.state, so the two half steps together cover the same
        // interval as the full one.
        const Companion_State half = companion_step(node, VLin, dt / 2, half1, H2, P);
        const Companion_State D = half - full;

        std::vector<double> errors;
        double X = 0.0;
        auto compare = [&](double h, double f) {
            // Relative difference that stays below 2: 1.02 against 1.00 gives 0.04 / 2.02, about
            // 0.0198, which fails a tolerance of 0.01. The 1e-10 keeps the denominator above zero
            // and damps differences between values that are themselves tiny.
            const double e = (h - f) == 0.0 ? 0.0 : 2 * std::fabs(h - f) / (std::fabs(h) + 1e-10 + std::fabs(f));
            errors.push_back(e);
            if (e > X) X = e;
        };
        compare(half.CVeq, full.CVeq);
        const uint64_t m = half.VLout.size();
        for (uint64_t i = 0; i < m; ++i) compare(half.VLout[i], i < full.VLout.size() ? full.VLout[i] : 0.0);
        for (uint64_t i = 0; i < m && i < half.LIeq.size(); ++i)
            compare(half.LIeq[i], i < full.LIeq.size() ? full.LIeq[i] : 0.0);
        if (P) {
            debug_out() << "new_state_half.CVeq " << half.CVeq << std::endl;
            debug_out() << "new_state_full.CVeq " << full.CVeq << std::endl;
            debug_out() << "new_state_half.CVeq + vx " << half.CVeq + half.VX << std::endl;
            debug_out() << "new_state_full.CVeq + vx " << full.CVeq + full.VX << std::endl;
            debug_out() << "new_state_half.CVeq - vx " << half.CVeq - half.VX << std::endl;
            debug_out() << "new_state_full.CVeq - vx " << full.CVeq - full.VX << std::endl;
            print_named_vector("error_tmp", errors);
        }
        if (dt < 1e-40) debug_out() << "small dt";
        // With tol = 0.01, an error of 0.002 gives the ratio 5, capped at 2, so 1.8 dt; 0.0125
        // gives 0.72 dt; 0.05 gives 0.2, raised to 0.3, so 0.27 dt. The factor 0.9 aims a little
        // below the tolerance.
        const double W = X == 0 ? 2 * dt : dt * 0.9 * std::min(2.0, std::max(0.3, tol / X));
        if (tol > X) {
            node.state = half - D;
            t = t + dt;
            // t has already moved, so this shortens the next step to end at T. At t = T it leaves
            // dt = 0, which another call would refuse; run_until stops before that.
            dt = t + W > T ? T - t : W;
            return;
        }
        dt = W;
    }
}

// The first attempt spans the whole interval, and rejections cut it down. With T at or below 0 the
// loop is skipped and the stored VLout comes back unchanged.
std::vector<double> run_until(Wire_Node& node, const std::vector<double>& VLin, double T) {
    double t = 0.0, dt = T;
    while (T > t) {
        bool flag = false;
        // Raises the debug flag for one step at most about once a second over all threads, and
        // only for junctions whose last input is 1.0. The first visit just records the time. The
        // lock ends with this block, so the solve runs outside it.
        if (!VLin.empty() && VLin.back() == 1.0) {
            std::lock_guard<std::mutex> lock(g_stamp_mutex);
            const auto now = std::chrono::steady_clock::now();
            if (!g_stamp_started) {
                g_stamp_started = true;
                g_stamp = now;
            } else if (now - g_stamp > std::chrono::nanoseconds(1000999999)) {
                g_stamp = now;
                flag = true;
            }
        }
        advance_adaptive_step(node, t, T, dt, 0.01, VLin, flag);
    }
    return node.state.VLout;
}

// Does the three solves of an adaptive attempt on copies, leaving the node as it was. S is
// overwritten by the first half step, so the full step has to be computed before it.
double step_doubling_error(const Wire_Node& node, const std::vector<double>& VLin, double dt, double T, double t) {
    Companion_State S = node.state;
    const Companion_State full = companion_step(node, VLin, dt, S, source_state(node, t, t + dt, T), false);
    S = companion_step(node, VLin, dt / 2, S, source_state(node, t, t + dt / 2, T), false);
    const Companion_State half = companion_step(node, VLin, dt / 2, S, source_state(node, t + dt / 2, t + dt, T), false);
    double worst = 0.0;
    auto compare = [&worst](double h, double f) {
        const double d = std::fabs(h - f), s = std::fabs(h) + std::fabs(f);
        // Without the factor 2 of the adaptive step, 1.02 against 1.00 counts as about 0.0099
        // here. When both values are nearly zero the plain difference is used, which avoids
        // dividing by zero.
        const double e = s > 1.1920928955078125e-07 ? d / s : d;
        if (e > worst) worst = e;
    };
    compare(half.VX + half.CVeq, full.VX + full.CVeq);
    for (uint64_t i = 0; i < half.VLout.size(); ++i) compare(half.VLout[i], i < full.VLout.size() ? full.VLout[i] : 0.0);
    return worst;
}

double propose_time_step(const Wire_Node& node, double t, double T, double dt, double tol,
                         const std::vector<double>& VLin) {
    const double err = step_doubling_error(node, VLin, dt, T, t);
    if (err == 0) return std::min(T, 2 * dt);
    // At err = tol this gives 0.45 dt; at a quarter of tol the root is 2 and it gives 0.9 dt.
    // Growth is capped at 2 dt, as in the zero-error case above, which must be handled first
    // because tol / err would divide by zero.
    return std::min(T, std::min(2 * dt, dt * 0.9 * std::sqrt(tol / err) * 0.5));
}
