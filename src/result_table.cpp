#include "result_table.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <tuple>
#include <unordered_map>

#include "debug_output.h"
#include "device_profile_adjustment.h"
#include "floating_elimination.h"

// Two measurements of one value; an error of 0 means the side was not measured. An unknown
// error (NaN: a single batch) gives no weight: a measurement with a known error holds; with
// none known, the measured values are averaged and the error stays unknown.
std::pair<double, double> combine_two_values(double a, double b, double ea, double eb) {
    if (std::isnan(ea) || std::isnan(eb)) {
        if (ea > 0.0) return {a, ea};
        if (eb > 0.0) return {b, eb};
        if (!std::isnan(eb)) return {a, ea};  // b was not measured
        if (!std::isnan(ea)) return {b, eb};  // a was not measured
        return {(a + b) / 2, std::numeric_limits<double>::quiet_NaN()};
    }
    const double va = ea * ea, vb = eb * eb;
    if (va == 0.0 && vb == 0.0) return {0.0, ea + eb};
    if (va == 0.0) return {b, eb};
    if (vb == 0.0) return {a, ea};
    const double w = 1.0 / va + 1.0 / vb;
    double value = (a / va + b / vb) / w;
    if (std::isnan(value)) value = 0.0;
    return {value, std::sqrt(1.0 / w)};
}

std::pair<std::vector<double>, std::vector<double>> combine_two_measurements(const std::vector<double>& A,
                                                                             const std::vector<double>& B,
                                                                             const std::vector<double>& EA,
                                                                             const std::vector<double>& EB) {
    const size_t n = A.size();
    std::vector<double> values(n, 0.0), errors(n, 0.0);
    if (B.size() != n || EA.size() != n || EB.size() != n) {
        debug_out() << "Mismatching sizes in combine_two_measurements\n";
    }
    const size_t m = std::min({n, B.size(), EA.size(), EB.size()});
    for (size_t k = 0; k < m; ++k) {
        const double a = A[k], b = B[k], ea = EA[k], eb = EB[k];
        const double va = ea * ea, vb = eb * eb;
        double v, e;
        if (std::isnan(ea) || std::isnan(eb)) {
            std::tie(v, e) = combine_two_values(a, b, ea, eb);
        } else if (va == 0.0 && vb == 0.0) {
            v = 0.0;
            e = 0.0;
        } else if (va == 0.0) {
            v = a;
            e = ea;
        } else if (vb == 0.0) {
            v = b;
            e = eb;
        } else {
            const double w = 1.0 / va + 1.0 / vb;
            v = (a / va + b / vb) / w;
            if (std::isnan(v)) v = 0.0;
            e = std::sqrt(1.0 / w);
            if (b == 0.0) {
                v = a;
                e = ea;
            }
            if (a == 0.0) {
                v = b;
                e = eb;
            }
        }
        values[k] = v;
        errors[k] = e;
    }
    return {values, errors};
}

std::pair<double, double> combine_nonzero_values(double a, double b, double ea, double eb) {
    if (b == 0.0) return {a, ea};
    if (a == 0.0) return {b, eb};
    return combine_two_values(a, b, ea, eb);
}

// The finger is a conductor of self capacitance p (which holds its coupling a to the electrode)
// tied to ground through g. Eliminating its potential from the touched Maxwell matrix leaves
// the electrode's self capacitance reduced by a^2 / (p + g) and adds f a / (p + g) to every
// coupling f of the finger. A grounded finger (g infinite) changes nothing.
double finger_self_value(double touched, double a, double g, double p) {
    if (!(p + g > 0.0) || std::isinf(g)) return touched;
    return touched - a * a / (p + g);
}

double finger_coupling_value(double f, double a, double g, double p, double touched) {
    if (!(p + g > 0.0) || std::isinf(g)) return touched;
    return touched + f * a / (p + g);
}

// What stays of the coupling a to the finger: the path through the finger to ground.
double finger_ground_path_value(double a, double g, double p) {
    if (std::isinf(g)) return a;
    if (!(p + g > 0.0)) return 0.0;
    return a * g / (p + g);
}

Result_table calculate_effect_of_finger(const Result_table& table, const Simulation_result& probe, double g) {
    Result_table result = table;
    const double p = probe.capacitance_touched;
    for (size_t i = 0; i < table.size(); ++i) {
        const Simulation_result& row = table[i];
        const Simulation_result* from_finger = nullptr;
        for (const auto& e : probe.children)
            if (e.index == row.index) {
                from_finger = &e;
                break;
            }
        if (from_finger == nullptr) {
            debug_out() << "Wrong index size in calculate_effect_of_finger\n";
            continue;
        }
        // The coupling to the finger was measured from both sides: the finger's walks and the
        // electrode's. Both measurements count, as for any coupling between two electrodes.
        double a = from_finger->capacitance_touched;
        size_t finger_column = row.children.size();
        for (size_t l = 0; l < row.children.size(); ++l)
            if (row.children[l].index == touch_probe_index) finger_column = l;
        if (finger_column < row.children.size()) {
            const Simulation_result& own = row.children[finger_column];
            const double ua = from_finger->uncertainty_touched, ub = own.uncertainty_touched;
            if (ua > 0.0 && ub > 0.0 && a != 0.0 && own.capacitance_touched != 0.0)
                a = combine_two_values(a, own.capacitance_touched, ua, ub).first;
            else if (a == 0.0)
                a = own.capacitance_touched;
        }
        const double self = finger_self_value(row.capacitance_touched, a, g, p);
        result[i].capacitance_touched = self;
        for (size_t l = 0; l < row.children.size(); ++l) {
            Simulation_result& out = result[i].children[l];
            if (row.children[l].index == row.index) {
                out.capacitance_touched = self;
            } else if (l == finger_column) {
                out.capacitance_touched = finger_ground_path_value(a, g, p);
            } else {
                const Simulation_result* f = nullptr;
                if (l < probe.children.size() && probe.children[l].index == row.children[l].index) f = &probe.children[l];
                else
                    for (const auto& e : probe.children)
                        if (e.index == row.children[l].index) f = &e;
                if (f == nullptr) {
                    debug_out() << "Wrong size in calculate_effect_of_finger\n";
                    continue;
                }
                out.capacitance_touched = finger_coupling_value(f->capacitance_touched, a, g, p, row.children[l].capacitance_touched);
            }
        }
    }
    return result;
}

namespace {

bool is_floating(int64_t index, const std::vector<bool>& floating) {
    return index >= 0 && static_cast<size_t>(index) < floating.size() && floating[index];
}

const Simulation_result* find_entry(const Simulation_result& f, size_t position, int64_t index) {
    if (position < f.children.size() && f.children[position].index == index) return &f.children[position];
    for (const auto& e : f.children)
        if (e.index == index) return &e;
    return nullptr;
}

// q * s / f, the coupling through a floating electrode; a floating electrode without a
// capacitance of its own carries nothing (instead of turning the table into NaN).
double folded(double q, double s, double f, const std::string& name) {
    if (f == 0.0 || !std::isfinite(f)) {
        std::cout << "Warning: floating electrode " << name << " has no capacitance, nothing folded through it\n";
        return 0.0;
    }
    return q * s / f;
}

}  // namespace

Result_table fold_floating_electrodes(Result_table table, const std::vector<bool>& floating) {
    for (auto& r : table) {
        if (is_floating(r.index, floating)) continue;
        for (auto& q : r.children) {
            if (!is_floating(q.index, floating)) continue;
            const Simulation_result* f = nullptr;
            for (const auto& row : table)
                if (row.index == q.index) {
                    f = &row;
                    break;
                }
            if (f == nullptr) {
                std::cout << "Error: Could not find floating electrode in results" << std::endl;
            } else {
                for (size_t kpos = 0; kpos < r.children.size(); ++kpos) {
                    auto& k = r.children[kpos];
                    if (is_floating(k.index, floating)) continue;
                    const Simulation_result* s = find_entry(*f, kpos, k.index);
                    if (s == nullptr) continue;
                    k.capacitance += folded(q.capacitance, s->capacitance, f->capacitance, f->name);
                    k.capacitance_touched +=
                        folded(q.capacitance_touched, s->capacitance_touched, f->capacitance_touched, f->name);
                    const size_t n = std::min({k.capacitance_per_position.size(), q.capacitance_per_position.size(),
                                               s->capacitance_per_position.size(), f->capacitance_per_position.size()});
                    for (size_t j = 0; j < n; ++j)
                        k.capacitance_per_position[j] += folded(q.capacitance_per_position[j], s->capacitance_per_position[j],
                                                                f->capacitance_per_position[j], f->name);
                }
            }
            q.capacitance = 0.0;
            q.capacitance_touched = 0.0;
            std::fill(q.capacitance_per_position.begin(), q.capacitance_per_position.end(), 0.0);
        }
        r.capacitance = 0.0;
        r.capacitance_touched = 0.0;
        std::fill(r.capacitance_per_position.begin(), r.capacitance_per_position.end(), 0.0);
        for (const auto& e : r.children) {
            if (e.index == r.index) continue;
            r.capacitance += e.capacitance;
            r.capacitance_touched += e.capacitance_touched;
            const size_t n = std::min(r.capacitance_per_position.size(), e.capacitance_per_position.size());
            for (size_t j = 0; j < n; ++j) r.capacitance_per_position[j] += e.capacitance_per_position[j];
        }
    }
    return table;
}

void convert_uncertainties_to_percent(Result_table& table) {
    // A value of 0 measured without error (a coupling no walk reached, the finger in the
    // untouched world) has an error of 0 %, not 0/0.
    auto percent = [](double u, double v) { return v == 0.0 && u == 0.0 ? 0.0 : 100.0 / std::fabs(v) * u; };
    auto convert = [&](Simulation_result& r) {
        // Each value by its own error: the untouched coupling to the finger, absent there, is
        // 0 with no error, whatever the touched one's.
        r.uncertainty = percent(r.uncertainty, r.capacitance);
        r.uncertainty_touched = percent(r.uncertainty_touched, r.capacitance_touched);
        r.limit_uncertainty = percent(r.limit_uncertainty, r.limit_value);
        for (size_t k = 0; k < r.uncertainty_per_position.size() && k < r.capacitance_per_position.size(); ++k)
            r.uncertainty_per_position[k] = percent(r.uncertainty_per_position[k], r.capacitance_per_position[k]);
    };
    for (auto& row : table) {
        convert(row);
        for (auto& e : row.children) convert(e);
    }
}

namespace {

// The largest magnitude among a row's values: every value of the row is computed from sums
// of that size at most, so their rounding is measured against it.
double row_scale(const Simulation_result& row) {
    double scale = 0.0;
    auto take = [&scale](const Simulation_result& r) {
        scale = std::max({scale, std::fabs(r.capacitance), std::fabs(r.capacitance_touched)});
        for (double v : r.capacitance_per_position) scale = std::max(scale, std::fabs(v));
    };
    take(row);
    for (const Simulation_result& e : row.children) take(e);
    return std::isfinite(scale) ? scale : 0.0;
}

// A value and its error, made exactly 0 and errorless when the value is 0 up to rounding. An
// unknown error (a single batch: no spread measured yet) stays unknown.
void clear_error_of_zero(double& value, double& error, double scale) {
    if (std::fabs(value) > zero_value_tolerance * scale) return;
    value = 0.0;
    if (!std::isnan(error)) error = 0.0;
}

void clear_errors_of_zeros(Simulation_result& r, double scale) {
    clear_error_of_zero(r.capacitance, r.uncertainty, scale);
    clear_error_of_zero(r.capacitance_touched, r.uncertainty_touched, scale);
    for (size_t k = 0; k < r.capacitance_per_position.size() && k < r.uncertainty_per_position.size(); ++k)
        clear_error_of_zero(r.capacitance_per_position[k], r.uncertainty_per_position[k], scale);
    // A zero is no noise: the spread judged (touched with a finger) is not too large for it.
    if ((r.touched ? r.capacitance_touched : r.capacitance) == 0.0) r.uncertainty_too_large = false;
}

void clear_errors_of_zeros_in_row(Simulation_result& row, double scale) {
    clear_errors_of_zeros(row, scale);
    for (Simulation_result& e : row.children) clear_errors_of_zeros(e, scale);
}

}  // namespace

void clear_errors_of_zeros(Result_table& table) {
    for (Simulation_result& row : table) clear_errors_of_zeros_in_row(row, row_scale(row));
}

namespace {

Simulation_result measurement_entry(const Conductor_Measurement& m) {
    Simulation_result r;
    r.capacitance = m.capacitance;
    r.capacitance_touched = m.capacitance_touched;
    r.uncertainty = m.error;
    r.uncertainty_touched = m.error_touched;
    r.uncertainty_change = m.error_change;
    r.uncertainty_change_per_position = m.error_change_per_position;
    r.capacitance_per_position = m.per_position;
    r.uncertainty_per_position = m.error_per_position;
    r.position_out_of_range.assign(m.per_position.size(), false);
    return r;
}

const Conductor_Measurement& column_of(const Electrode_Measurements& s, size_t c) {
    static const Conductor_Measurement empty;
    return c < s.columns.size() ? s.columns[c] : empty;
}

// The self capacitance of a row (and of its own entry): what the solver made of its two
// measurements from the same walks. The couplings the row lists must not be added to it again:
// their sum was measured by those walks too.
void take_self(Simulation_result& row, const Electrode_Measurements& s) {
    if (s.self) {
        row.capacitance = s.self->capacitance;
        row.capacitance_touched = s.self->capacitance_touched;
        row.uncertainty = s.self->error;
        row.uncertainty_touched = s.self->error_touched;
        row.uncertainty_change = s.self->error_change;
        if (s.self->per_position.size() == row.capacitance_per_position.size())
            row.capacitance_per_position = s.self->per_position;
        if (s.self->error_per_position.size() == row.uncertainty_per_position.size())
            row.uncertainty_per_position = s.self->error_per_position;
        if (s.self->error_change_per_position.size() == row.uncertainty_per_position.size())
            row.uncertainty_change_per_position = s.self->error_change_per_position;
    }
    for (auto& entry : row.children) {
        if (entry.index != row.index) continue;
        entry.capacitance = row.capacitance;
        entry.capacitance_touched = row.capacitance_touched;
        entry.uncertainty = row.uncertainty;
        entry.uncertainty_touched = row.uncertainty_touched;
        entry.uncertainty_change = row.uncertainty_change;
        entry.uncertainty_change_per_position = row.uncertainty_change_per_position;
        entry.capacitance_per_position = row.capacitance_per_position;
        entry.uncertainty_per_position = row.uncertainty_per_position;
    }
}

// The weights of a and b in the value a combination of two measurements gives (the branches
// of the coupling's combination below: a value of 0 is no measurement).
std::pair<double, double> combination_weights(double a, double b, double ea, double eb) {
    if (b == 0.0) return {1.0, 0.0};
    if (a == 0.0) return {0.0, 1.0};
    if (std::isnan(ea) || std::isnan(eb)) {
        if (ea > 0.0) return {1.0, 0.0};
        if (eb > 0.0) return {0.0, 1.0};
        if (!std::isnan(eb)) return {1.0, 0.0};
        if (!std::isnan(ea)) return {0.0, 1.0};
        return {0.5, 0.5};
    }
    const double va = ea * ea, vb = eb * eb;
    if (va == 0.0 && vb == 0.0) return {0.0, 0.0};
    if (va == 0.0) return {0.0, 1.0};
    if (vb == 0.0) return {1.0, 0.0};
    const double w = 1.0 / va + 1.0 / vb;
    return {1.0 / va / w, 1.0 / vb / w};
}

// The variance of wt T - wu U for one side's T and U with errors et, eu and a change error ed.
double side_change_variance(double wt, double wu, double et, double eu, double ed) {
    if (wt == 0.0 && wu == 0.0) return 0.0;
    const double cov = (et * et + eu * eu - ed * ed) / 2;
    return wt * wt * et * et + wu * wu * eu * eu - 2 * wt * wu * cov;
}

double root_or_zero(double v) { return std::isnan(v) ? v : (v > 0.0 ? std::sqrt(v) : 0.0); }

// The error of the combined coupling's change on touch: the touched and the untouched value
// are each combined from the two electrodes' walks with weights of their own, so the change is
// (wt_a T_a - wu_a U_a) + (wt_b T_b - wu_b U_b), the two sides independent and each side's T
// and U correlated: cov(T, U) = (var T + var U - var(T - U)) / 2.
double combined_change_error(const Conductor_Measurement& a, const Conductor_Measurement& b) {
    const auto [ua, ub] = combination_weights(a.capacitance, b.capacitance, a.error, b.error);
    const auto [ta, tb] = combination_weights(a.capacitance_touched, b.capacitance_touched, a.error_touched, b.error_touched);
    return root_or_zero(side_change_variance(ta, ua, a.error_touched, a.error, a.error_change) +
                        side_change_variance(tb, ub, b.error_touched, b.error, b.error_change));
}

// The weights combine_two_measurements gives an element's two values (a zero error there marks
// an exact value, a zero value no measurement).
std::pair<double, double> measurement_weights(double a, double b, double ea, double eb) {
    if (std::isnan(ea) || std::isnan(eb)) return combination_weights(a, b, ea, eb);
    const double va = ea * ea, vb = eb * eb;
    if (va == 0.0 && vb == 0.0) return {0.0, 0.0};
    if (va == 0.0) return {1.0, 0.0};
    if (vb == 0.0) return {0.0, 1.0};
    if (b == 0.0) return {1.0, 0.0};
    if (a == 0.0) return {0.0, 1.0};
    const double w = 1.0 / va + 1.0 / vb;
    return {1.0 / va / w, 1.0 / vb / w};
}

// The per-position form: each position's touched values combined element by element, the
// untouched ones as above.
std::vector<double> combined_change_errors_per_position(const Conductor_Measurement& a, const Conductor_Measurement& b) {
    const size_t n = a.per_position.size();
    std::vector<double> out(n, 0.0);
    if (b.per_position.size() != n || a.error_per_position.size() != n || b.error_per_position.size() != n ||
        a.error_change_per_position.size() != n || b.error_change_per_position.size() != n)
        return a.error_change_per_position.size() == n ? a.error_change_per_position : out;
    const auto [ua, ub] = combination_weights(a.capacitance, b.capacitance, a.error, b.error);
    for (size_t k = 0; k < n; ++k) {
        const auto [pa, pb] = measurement_weights(a.per_position[k], b.per_position[k], a.error_per_position[k],
                                                  b.error_per_position[k]);
        out[k] = root_or_zero(side_change_variance(pa, ua, a.error_per_position[k], a.error, a.error_change_per_position[k]) +
                              side_change_variance(pb, ub, b.error_per_position[k], b.error, b.error_change_per_position[k]));
    }
    return out;
}

Simulation_result build_probe_row(const Result_Inputs& in, const std::vector<std::string>& names) {
    const Electrode_Measurements& t = in.probe;
    Simulation_result p = measurement_entry(column_of(t, 0));
    p.index = touch_probe_index;
    p.name = t.name;
    p.iterations = t.walks;
    p.driven_shield = t.driven_shield;
    p.touched = true;
    for (size_t c = 0; c < t.columns.size(); ++c) {
        Simulation_result e = measurement_entry(t.columns[c]);
        e.index = static_cast<int64_t>(c) - 2;
        e.name = get_conductor_name(c, names);
        e.driven_shield = c >= 2 && c - 2 < in.electrodes.size() && in.electrodes[c - 2].driven_shield;
        e.touched = true;
        p.children.push_back(std::move(e));
    }
    take_self(p, t);
    return p;
}

Simulation_result build_electrode_row(const Result_Inputs& in, size_t i, const std::vector<std::string>& names) {
    const Electrode_Measurements& s = in.electrodes[i];
    const size_t n = in.electrodes.size();
    const size_t c = i + 2;
    Simulation_result row = measurement_entry(column_of(s, c));
    row.index = static_cast<int64_t>(i);
    row.name = s.name;
    row.iterations = s.walks;
    row.driven_shield = s.driven_shield;
    row.touched = in.finger_probe_enabled || in.model_probe_enabled;
    row.resistance_valid = s.resistance_computed;
    if (!row.resistance_valid) row.resistance_failure = s.resistance_failure;
    const double k = in.single_sheet_resistance ? in.sheet_resistance : 1.0;
    row.resistance = (0.5 * (s.first_estimate + s.second_estimate) + s.added_resistance) * k + in.series_resistance;
    row.propagation_time = s.propagation_time;

    const size_t k0 = (in.finger_probe_enabled || in.model_probe_enabled || in.area_probe_enabled) ? 0 : 1;
    for (size_t col = k0; col < s.columns.size(); ++col) {
        const int64_t j = static_cast<int64_t>(col) - 2;
        if (j >= static_cast<int64_t>(n)) continue;
        if (j >= 0 && in.electrodes[j].floating) continue;
        Simulation_result e = measurement_entry(s.columns[col]);
        e.index = j;
        e.driven_shield = j >= 0 && in.electrodes[j].driven_shield;
        e.touched = row.touched;
        e.name = get_conductor_name(col, names);
        if (j >= 0 && static_cast<size_t>(j) != i) {
            const Electrode_Measurements& r = in.electrodes[j];
            if (r.enabled && r.walks != 0 && !r.floating) {
                const Conductor_Measurement& other = column_of(r, c);
                const Conductor_Measurement& mine = s.columns[col];
                e.uncertainty_change = combined_change_error(mine, other);
                e.uncertainty_change_per_position = combined_change_errors_per_position(mine, other);
                if (other.capacitance != 0.0) {
                    if (e.capacitance == 0.0) std::tie(e.capacitance, e.uncertainty) = std::make_pair(other.capacitance, other.error);
                    else std::tie(e.capacitance, e.uncertainty) =
                        combine_two_values(e.capacitance, other.capacitance, e.uncertainty, other.error);
                }
                if (other.capacitance_touched != 0.0) {
                    if (e.capacitance_touched == 0.0)
                        std::tie(e.capacitance_touched, e.uncertainty_touched) =
                            std::make_pair(other.capacitance_touched, other.error_touched);
                    else
                        std::tie(e.capacitance_touched, e.uncertainty_touched) = combine_two_values(
                            e.capacitance_touched, other.capacitance_touched, e.uncertainty_touched, other.error_touched);
                }
                std::tie(e.capacitance_per_position, e.uncertainty_per_position) = combine_two_measurements(
                    e.capacitance_per_position, other.per_position, e.uncertainty_per_position, other.error_per_position);
            }
        }
        row.children.push_back(std::move(e));
    }

    take_self(row, s);
    return row;
}

}  // namespace

Result_table build_result_table(const Result_Inputs& in) {
    std::vector<std::string> names;
    std::vector<bool> floating, linked;
    for (const auto& s : in.electrodes) {
        names.push_back(s.name);
        floating.push_back(s.floating);
        linked.push_back(s.capacitor_link);
    }

    const bool probe_row = in.probe_not_grounded && (in.finger_probe_enabled || in.model_probe_enabled);
    Simulation_result probe;
    if (probe_row) probe = build_probe_row(in, names);

    Result_table table;
    for (size_t i = 0; i < in.electrodes.size(); ++i) {
        const Electrode_Measurements& s = in.electrodes[i];
        if (!(s.enabled || s.floating) || s.walks == 0 || s.first_set_batches == 0) continue;
        table.push_back(apply_device_profile(in.profile, build_electrode_row(in, i, names)));
    }

    const bool delta = in.profile.display_delta_capacitance_on_touch;
    if (in.components_enabled) {
        merge_connected_electrodes(table, in.components, delta, names, floating, linked, in.connect_same_names);
    } else if (in.connect_same_names) {
        merge_connected_electrodes(table, {}, delta, names, floating, linked, in.connect_same_names);
    }

    if (in.profile.uncertainty_display_percent) convert_uncertainties_to_percent(table);

    const bool any_floating = std::find(floating.begin(), floating.end(), true) != floating.end();
    if (any_floating && in.fold_floating_results) table = fold_floating_electrodes(std::move(table), floating);

    if (probe_row) {
        table = calculate_effect_of_finger(table, probe, in.probe_ground_capacitance);
        table.push_back(probe);
    }
    clear_errors_of_zeros(table);
    return table;
}

namespace {
const Simulation_result* partner_of(const Simulation_result& row, const std::vector<Simulation_result>& rows) {
    for (const Simulation_result& r : rows)
        if (r.index == row.index) return &r;
    return nullptr;
}
}  // namespace

Simulation_result make_result_difference(const Simulation_result& wet, const Simulation_result& dry) {
    Simulation_result d = wet;
    d.capacitance -= dry.capacitance;
    d.capacitance_touched -= dry.capacitance_touched;
    const size_t positions = std::min(d.capacitance_per_position.size(), dry.capacitance_per_position.size());
    for (size_t k = 0; k < positions; ++k) d.capacitance_per_position[k] -= dry.capacitance_per_position[k];
    for (Simulation_result& child : d.children)
        if (const Simulation_result* p = partner_of(child, dry.children)) child = make_result_difference(child, *p);
    return d;
}

Result_table make_result_difference(const Result_table& wet, const Result_table& dry) {
    Result_table out = wet;
    for (Simulation_result& row : out)
        if (const Simulation_result* p = partner_of(row, dry)) {
            // What the droplets do not change is no change, up to the rounding of wet's values.
            const double scale = row_scale(row);
            row = make_result_difference(row, *p);
            clear_errors_of_zeros_in_row(row, scale);
        }
    return out;
}
