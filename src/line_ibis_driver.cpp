/*
 * Models an output buffer from IBIS data, turning a pad voltage into a current.
 * derive_switching_coefficients solves for a pair Ku and Kd at each time point of the waveform
 * tables and stores them per edge, so it has to run before those tables can take effect.
 * switching_coefficients then picks the pair for the time since the last edge, and buffer_current
 * scales the pull-up and pull-down currents with it. The rest is a dense linear solver and small
 * arithmetic helpers.
 */
#include "line_ibis_driver.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <stdexcept>

#include "debug_output.h"
#include "ibis/ibis_reader.h"
#include "transient_netlist.h"

namespace {
// Corner 1 is minimum and 2 maximum; any other number means typical.
double corner_value(const VI& r, int corner) { return corner == 1 ? r.I_min : (corner == 2 ? r.I_max : r.I_typ); }
double corner_value(const tV& r, int corner) { return corner == 1 ? r.V_min : (corner == 2 ? r.V_max : r.V_typ); }
double abscissa(const VI& r) { return r.V; }
double abscissa(const tV& r) { return r.t; }

// Interpolates linearly and holds the end values outside the table. An empty table gives 0 with a
// debug line, a NaN x the first row.
template <class Row>
double interpolate_rows(double x, int corner, const std::vector<Row>& table) {
    if (table.empty()) {
        debug_out() << "Issue on " << 1268 << std::endl;
        return 0.0;
    }
    const int64_t n = static_cast<int64_t>(table.size());
    if (std::isnan(x)) return corner_value(table[0], corner);
    auto between = [&](int64_t i) {
        const double e0 = abscissa(table[i]), e1 = abscissa(table[i + 1]);
        const double f0 = corner_value(table[i], corner), f1 = corner_value(table[i + 1], corner);
        if (e0 == e1) return (f0 + f1) / 2;
        return ((x - e0) * f1 + (e1 - x) * f0) / (e1 - e0);
    };
    // On eight rows at 0 to 7, x = 6.5 starts at i = 4 with s = 2, moves to i = 6 and is bracketed
    // there by 6 and 7.
    int64_t i = n / 2, s = n / 4;
    // The halving search ends within about log2(n) passes on an ascending table; the bound
    // keeps it finite on any other.
    for (int64_t pass = 0; pass < 4 * n + 64; ++pass) {
        i = std::clamp<int64_t>(i, 0, n - 1);
        const double e = abscissa(table[i]);
        if (x > e) {
            if (i == n - 1) return corner_value(table[n - 1], corner);
            if (x <= abscissa(table[i + 1])) return between(i);
        } else if (i == 0) {
            return corner_value(table[0], corner);
        }
        if (e < x)
            i += s;
        else
            i -= s;
        s = s < 2 ? 1 : s / 2;
    }
    // Not an ascending table: the first row that brackets x, else the nearer end.
    for (int64_t j = 0; j + 1 < n; ++j)
        if (abscissa(table[j]) < x && x <= abscissa(table[j + 1])) return between(j);
    return x <= abscissa(table[0]) ? corner_value(table[0], corner) : corner_value(table[n - 1], corner);
}

// Pad voltage of a waveform at time x, held at its ends.
double waveform_voltage(const Waveform& w, double x, int tmm) {
    const auto& t = w.table;
    if (t.empty()) {
        debug_out() << "missing tV on line " << 389 << std::endl;
        return 0.0;
    }
    if (x <= t.front().t) return corner_value(t.front(), tmm);
    for (uint64_t j = 0; j + 1 < t.size(); ++j)
        if (t[j].t < x && x <= t[j + 1].t) {
            const double a = t[j + 1].t - x, b = x - t[j].t;
            return (corner_value(t[j], tmm) * a + corner_value(t[j + 1], tmm) * b) / (a + b);
        }
    return corner_value(t.back(), tmm);
}
}  // namespace

double interpolate_corner_table(double x, int corner, const std::vector<VI>& table) {
    return interpolate_rows(x, corner, table);
}
double interpolate_corner_table(double x, int corner, const std::vector<tV>& table) {
    return interpolate_rows(x, corner, table);
}

std::pair<double, double> Ibis_Driver::switching_coefficients() const {
    const double t = std::max(time_since_edge, 0.0);
    const auto& tp = rising ? rising_times : falling_times;
    const auto& Ku = rising ? rising_Ku : falling_Ku;
    const auto& Kd = rising ? rising_Kd : falling_Kd;
    // Without complete tables for this edge only the offsets are left.
    if (tp.empty() || Ku.size() < tp.size() || Kd.size() < tp.size()) return {Ku_offset, Kd_offset};
    const uint64_t last = tp.size() - 1;
    const double L = static_cast<double>(last);
    double u = 0.0;
    if (t >= tp[last]) {
        u = L;
    } else {
        for (uint64_t k = 1; k < tp.size(); ++k)
            if (tp[k - 1] <= t && t < tp[k]) {
                // u is a fractional table index: a time halfway between points 1 and 2 gives 1.5.
                // Before the first point it stays 0.
                u = (t - tp[k - 1]) / (tp[k] - tp[k - 1]) + static_cast<double>(k - 1);
                break;
            }
    }
    double ku, kd;
    // Handled apart because the blend below would read one entry past the end.
    if (u == L) {
        ku = Ku[last];
        kd = Kd[last];
    } else {
        const uint64_t j = static_cast<uint64_t>(u);
        const double w = u - static_cast<double>(j);
        ku = Ku[j] * (1 - w) + Ku[j + 1] * w;
        kd = Kd[j] * (1 - w) + Kd[j + 1] * w;
    }
    // A single time point has nothing to fade over.
    const double fade = L > 0 ? (L - u) / L : 0.0;
    // The offsets count in full at the first point and are gone at the last; with five points and
    // u = 1.5 they count (4 - 1.5) / 4 = 0.625. The fade follows the index, not the time.
    return {ku + Ku_offset * fade, kd + Kd_offset * fade};
}

// IBIS counts current into the device as positive, so the sum is negated to give current out of
// the buffer. Pull-up and power clamp tables are referred to the supply, hence Vcc - V. A missing
// clamp table counts as 0.
double Ibis_Driver::buffer_current(double V, const IBIS_Model& model, int corner) const {
    const double Vcc = model.voltage_range.get(corner);
    const double P = model.power_clamp.empty() ? 0.0 : interpolate_corner_table(Vcc - V, corner, model.power_clamp);
    const double G = model.gnd_clamp.empty() ? 0.0 : interpolate_corner_table(V, corner, model.gnd_clamp);
    const auto [Ku, Kd] = switching_coefficients();
    const double U = interpolate_corner_table(Vcc - V, corner, model.pullup);
    const double D = interpolate_corner_table(V, corner, model.pulldown);
    if (high_impedance) return -(P + G);
    return -(P + Ku * U + Kd * D + G);
}

// Both edges are cleared first, so a throw leaves no old values: too few falling waveforms leave
// all lists empty, too few rising ones leave only the falling lists filled.
void Ibis_Driver::derive_switching_coefficients(const IBIS_Model& model, int tmm) {
    rising_times.clear();
    rising_Ku.clear();
    rising_Kd.clear();
    falling_times.clear();
    falling_Ku.clear();
    falling_Kd.clear();
    const double Vcc = model.voltage_range.get(tmm);
    const double C_comp = die_capacitance(model).get(tmm);

    auto edge = [&](const std::vector<Waveform>& waveforms, std::vector<double>& times, std::vector<double>& Ku,
                    std::vector<double>& Kd) {
        if (waveforms.size() < 2) {
            debug_out() << "Not enough waveforms?" << std::endl;
            throw std::out_of_range("Not enough waveforms?");
        }
        const auto& base = waveforms[0].table;
        double sum_iout[2] = {0, 0}, sum_icomp[2] = {0, 0};
        for (uint64_t i = 0; i < base.size(); ++i) {
            const double t = base[i].t;
            times.push_back(t);
            double Ipu[2], Ipd[2], b[2];
            for (uint64_t n = 0; n < waveforms.size(); ++n) {
                const Waveform& w = waveforms[n];
                const double V = i == 0 ? (w.table.empty() ? waveform_voltage(w, t, tmm) : corner_value(w.table[0], tmm))
                                        : waveform_voltage(w, t, tmm);
                // Current the fixture feeds into the pad. The part that charges the die
                // capacitance, C dV/dt, is taken off below to leave what the pull-up and pull-down
                // carry.
                const double Iout = (w.get_V_fixture(tmm) - V) / w.R_fixture;
                double Icomp = 0.0;
                if (i > 0) {
                    const double t_prev = base[i - 1].t;
                    Icomp = C_comp * (V - waveform_voltage(w, t_prev, tmm)) / (t - t_prev);
                }
                const double pu = interpolate_corner_table(Vcc - V, tmm, model.pullup);
                const double pd = interpolate_corner_table(V, tmm, model.pulldown);
                // Further waveforms aren't used: two equations fix the two unknowns.
                if (n < 2) {
                    Ipu[n] = pu;
                    Ipd[n] = pd;
                    b[n] = Iout - Icomp;
                    sum_iout[n] += Iout;
                    sum_icomp[n] += Icomp;
                }
            }
            // Cramer's rule on Ku * Ipu[n] + Kd * Ipd[n] = b[n] for n = 0 and 1. With Ipu = {2,
            // 1}, Ipd = {1, 3} and b = {3, 4}, Ku = (9 - 4) / (6 - 1) = 1. Waveforms with the same
            // pad voltage make the divisor 0.
            Ku.push_back((Ipd[1] * b[0] - Ipd[0] * b[1]) / (Ipd[1] * Ipu[0] - Ipu[1] * Ipd[0]));
            Kd.push_back((b[0] * Ipu[1] - Ipu[0] * b[1]) / (Ipu[1] * Ipd[0] - Ipd[1] * Ipu[0]));
        }
        debug_out() << "waveform->at(0).get_V_fixture(tmm) " << waveforms[0].get_V_fixture(tmm) << std::endl;
        debug_out() << "waveform->at(1).get_V_fixture(tmm) " << waveforms[1].get_V_fixture(tmm) << std::endl;
        debug_out() << "I_to_rud_tmp[0] " << sum_icomp[0] << std::endl;
        debug_out() << "I_to_rud_tmp[1] " << sum_icomp[1] << std::endl;
        debug_out() << "I_out_tmp[0] " << sum_iout[0] << std::endl;
        debug_out() << "I_out_tmp[1] " << sum_iout[1] << std::endl;
    };
    edge(model.falling_waveforms, falling_times, falling_Ku, falling_Kd);
    edge(model.rising_waveforms, rising_times, rising_Ku, rising_Kd);
}

// Gaussian elimination in place: b is appended to A as an extra column, so A must be square and is
// overwritten. b needs an entry for each row, as the result takes its length.
std::vector<double> solve_dense_system(std::vector<std::vector<double>>& A, const std::vector<double>& b) {
    const uint64_t n = A.size();
    for (uint64_t r = 0; r < n; ++r) A[r].push_back(r < b.size() ? b[r] : 0.0);
    uint64_t k = 0;
    for (uint64_t c = 0; c < n && k < n; ++c) {
        uint64_t best = k;
        // The largest entry becomes the pivot, which limits rounding errors: rows {0, 2} and {4,
        // 0} with b = {6, 8} are swapped and give x = {2, 3}.
        for (uint64_t r = k + 1; r < n; ++r)
            if (std::fabs(A[r][c]) > std::fabs(A[best][c])) best = r;
        if (A[best][c] == 0.0) continue;
        if (best != k) std::swap(A[best], A[k]);
        for (uint64_t r = k + 1; r < n; ++r) {
            const double m = A[r][c] / A[k][c];
            A[r][c] = 0.0;
            for (uint64_t l = c + 1; l <= n; ++l) A[r][l] -= m * A[k][l];
        }
        ++k;
    }
    std::vector<double> x(b.size(), 0.0);
    for (uint64_t r = n; r-- > 0;) {
        const double d = A[r][r];
        // A singular matrix is printed but not rejected, and the result then holds infinities or
        // NaN.
        if (d == 0.0) print_named_matrix("AA", A);
        A[r][r] = d / d;
        x[r] = A[r][n] / d;
        A[r][n] = x[r];
        for (uint64_t q = 0; q < r; ++q) {
            A[q][n] -= A[q][r] * x[r];
            A[q][r] = 0.0;
        }
    }
    return x;
}

void print_named_vector(const std::string& name, std::vector<double> v) {
    debug_out() << name << ":" << std::endl;
    transient::print_vector(v);
}

void print_named_matrix(const std::string& name, const std::vector<std::vector<double>>& rows) {
    transient::print_labelled_matrix(name, rows);
}

double absolute_value(double x) { return std::fabs(x); }
double divide_second_by_first(double a, double b) { return b / a; }
double divide_first_by_second(double a, double b) { return a / b; }
double add_two(double a, double b) { return a + b; }
double clamp_unit(double x) { return std::clamp(x, 0.0, 1.0); }

// The result has the length of a; missing entries of b count as 0 and extra ones are ignored.
std::vector<double> add_vectors(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r(a.size());
    for (uint64_t i = 0; i < a.size(); ++i) r[i] = a[i] + (i < b.size() ? b[i] : 0.0);
    return r;
}

// Returns slope and intercept: points (1, 3) and (3, 7) give 2 and 7 - 2 * 3 = 1. Equal x values
// give a flat line at yb.
std::pair<double, double> line_through_points(double ya, double yb, double xa, double xb) {
    const double slope = xa == xb ? 0.0 : (yb - ya) / (xb - xa);
    return {slope, yb - slope * xb};
}

// The first weight belongs to hi, the second to lo: x = 2.5 between 10 and 0 gives 0.25 and 0.75.
std::pair<double, double> interpolation_weights(double x, double hi, double lo) {
    const double S = std::fabs(hi - x) + std::fabs(x - lo);
    return {std::fabs(x - lo) / S, std::fabs(hi - x) / S};
}

// Solves a*x + b*y = c and d*x + e*y = f; 2x + y = 5 with x + 3y = 10 gives 1 and 3. The
// determinant a*e - b*d must not be 0.
std::pair<double, double> solve_2x2(double a, double b, double c, double d, double e, double f) {
    return {(e * c - b * f) / (a * e - b * d), (c * d - f * a) / (b * d - e * a)};
}

// w is the share of a in c, but the return value is the share of b: a = 10, b = 2, c = 4 sets w to
// 0.25 and returns 0.75. a and b must differ.
double interpolation_fraction(double a, double b, double c, double& w, double& one_minus_w) {
    w = (c - b) / (a - b);
    one_minus_w = 1.0 - w;
    return one_minus_w;
}
