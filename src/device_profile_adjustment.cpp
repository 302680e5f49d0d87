#include "device_profile_adjustment.h"

#include <algorithm>
#include <cmath>
#include <vector>

double driven_shield_touch_fraction(double o, double m, double v, double w, bool three_level) {
    const double d = o - v;
    if (three_level) return (m - 0.5 * w) / (o + m - v);
    return m / (d + m + w);
}

double driven_shield_touched_value(double o, double m, double v, double w, bool three_level) {
    const double p = driven_shield_touch_fraction(o, m, v, w, three_level);
    return (o - v) * p / (1.0 - p);
}

namespace {

// min that takes the value c whenever either operand is NaN
double min_or_reference(double maximum, double c) {
    if (std::isnan(maximum) || std::isnan(c)) return c;
    return std::min(maximum, c);
}

double counts_scale(uint64_t filter_level, uint64_t gain) {
    // Past about 1000 the scale is infinite anyway; the cap keeps huge settings from
    // wrapping into a negative exponent.
    const uint64_t n = std::min<uint64_t>(std::min(filter_level, gain), 2000);
    return std::ldexp(1024.0, static_cast<int>(n));
}

double non_negative_or_zero(double x) {
    return x > 0.0 ? x : 0.0;  // NaN also becomes 0
}

void convert_to_counts(Simulation_result& r, double maximum, double scale) {
    const double c = r.capacitance;
    const double d = min_or_reference(maximum, c) + c;
    r.capacitance = c / d * scale;
    r.capacitance_touched = r.capacitance_touched / d * scale;
    for (double& x : r.capacitance_per_position) x = x / d * scale;
}

void flag_uncertainty(Simulation_result& r) {
    const double u = r.touched ? r.uncertainty_touched : r.uncertainty;
    const double v = r.touched ? r.capacitance_touched : r.capacitance;
    if (std::isnan(u) || u <= 0.0 || u * u >= v * v) r.uncertainty_too_large = true;
}

}  // namespace

double capacitance_to_counts(double x, double c, double maximum, uint64_t filter_level, uint64_t gain) {
    return x / (min_or_reference(maximum, c) + c) * counts_scale(filter_level, gain);
}

Simulation_result apply_device_profile(const Device_Profile& profile, const Simulation_result& source) {
    Simulation_result row = source;

    if (profile.driven_shield_active) {
        const double eta = profile.driven_shield_efficiency;
        double sum_u = 0.0, sum_t = 0.0;
        std::vector<double> sum_T(row.uncertainty_per_position.size(), 0.0);
        for (auto& e : row.children) {
            if (!e.driven_shield || e.index == row.index) continue;
            const double v = e.capacitance, w = e.capacitance_touched;
            const std::vector<double> V = e.capacitance_per_position;
            const double u = e.uncertainty, t = e.uncertainty_touched;
            const std::vector<double> T = e.uncertainty_per_position;

            const double keep = 1.0 - eta;
            e.capacitance *= keep;
            e.capacitance_touched *= keep;
            for (double& x : e.capacitance_per_position) x *= keep;
            e.uncertainty *= keep;
            e.uncertainty_touched *= keep;
            e.uncertainty_change *= keep;
            for (double& x : e.uncertainty_change_per_position) x *= keep;
            for (double& x : e.uncertainty_per_position) x *= keep;

            sum_u += std::fabs(eta * u);
            sum_t += std::fabs(eta * t);
            for (size_t k = 0; k < sum_T.size() && k < T.size(); ++k) sum_T[k] += std::fabs(eta * T[k]);

            const double o = row.capacitance, m = row.capacitance_touched;
            const double d = o - v;
            row.capacitance = o - eta * v;
            auto vk = [&V](size_t k) { return k < V.size() ? V[k] : 0.0; };
            switch (profile.driven_shield_type) {
            case 0:
                row.capacitance_touched = m - eta * w;
                for (size_t k = 0; k < row.capacitance_per_position.size(); ++k)
                    row.capacitance_per_position[k] -= eta * vk(k);
                break;
            case 1: {
                const double p = m / (d + m + w);
                row.capacitance_touched = eta * d * p / (1.0 - p) + keep * m;
                for (size_t k = 0; k < row.capacitance_per_position.size(); ++k) {
                    const double x = row.capacitance_per_position[k];
                    const double pk = x / (x + d + vk(k));
                    row.capacitance_per_position[k] = eta * d * pk / (1.0 - pk) + keep * x;
                }
                break;
            }
            case 2: {
                const double p = (m - 0.5 * w) / (o + m - v);
                row.capacitance_touched = eta * d * p / (1.0 - p) + keep * m;
                for (size_t k = 0; k < row.capacitance_per_position.size(); ++k) {
                    const double x = row.capacitance_per_position[k];
                    const double pk = (x - 0.5 * vk(k)) / (x + o - v);
                    row.capacitance_per_position[k] = eta * d * pk / (1.0 - pk) + keep * x;
                }
                break;
            }
            default:
                break;
            }
        }
        row.uncertainty = non_negative_or_zero(std::fabs(row.uncertainty) - sum_u);
        row.uncertainty_touched = non_negative_or_zero(std::fabs(row.uncertainty_touched) - sum_t);
        for (size_t k = 0; k < row.uncertainty_per_position.size(); ++k)
            row.uncertainty_per_position[k] = non_negative_or_zero(std::fabs(row.uncertainty_per_position[k]) - sum_T[k]);
        for (auto& e : row.children) {
            if (e.index != row.index) continue;
            e.capacitance = row.capacitance;
            e.capacitance_touched = row.capacitance_touched;
            e.uncertainty = row.uncertainty;
            e.uncertainty_touched = row.uncertainty_touched;
            for (size_t k = 0; k < row.uncertainty_per_position.size(); ++k) {
                if (k < e.capacitance_per_position.size() && k < row.capacitance_per_position.size())
                    e.capacitance_per_position[k] = row.capacitance_per_position[k];
                if (k < e.uncertainty_per_position.size()) e.uncertainty_per_position[k] = row.uncertainty_per_position[k];
            }
        }
    }

    if (profile.display_delta_capacitance_on_touch) {
        // A change carries its own error: touched and untouched values come from the same walks,
        // and the touched value's error would overstate (or understate) it several times.
        auto own_error = [](Simulation_result& r) {
            if (r.uncertainty_change != 0.0) r.uncertainty_touched = r.uncertainty_change;
            for (size_t k = 0; k < r.uncertainty_per_position.size() && k < r.uncertainty_change_per_position.size(); ++k)
                if (r.uncertainty_change_per_position[k] != 0.0)
                    r.uncertainty_per_position[k] = r.uncertainty_change_per_position[k];
        };
        row.capacitance_touched -= row.capacitance;
        own_error(row);
        for (double& x : row.capacitance_per_position) x -= row.capacitance;
        const size_t positions = row.capacitance_per_position.size();
        for (auto& e : row.children) {
            e.capacitance_touched -= e.capacitance;
            own_error(e);
            for (size_t k = 0; k < positions && k < e.capacitance_per_position.size(); ++k)
                e.capacitance_per_position[k] -= e.capacitance;
        }
    }

    if (profile.device_profile_active) {
        const double max = profile.max_capacitance;
        const double min = profile.min_detectable_capacitance;
        auto ensure_bits = [](Simulation_result& r) {
            if (r.position_out_of_range.size() < r.capacitance_per_position.size())
                r.position_out_of_range.resize(r.capacitance_per_position.size(), false);
        };
        if (profile.apply_limits_to_self_capacitance) {
            if (row.capacitance > max) row.exceeds_max = true;
            if (row.capacitance_touched > max || row.capacitance_touched < min) row.out_of_range = true;
            ensure_bits(row);
            for (size_t k = 0; k < row.capacitance_per_position.size(); ++k) {
                const double x = row.capacitance_per_position[k];
                if (x > max || x < min) row.position_out_of_range[k] = true;
            }
        }
        if (profile.apply_limits_to_mutual_capacitance) {
            for (auto& e : row.children) {
                if (e.capacitance > max) e.exceeds_max = true;
                if (e.capacitance_touched > max || e.capacitance_touched > -min) e.out_of_range = true;
                ensure_bits(e);
                for (size_t k = 0; k < e.capacitance_per_position.size(); ++k) {
                    const double x = e.capacitance_per_position[k];
                    if (x > max || x > -min) e.position_out_of_range[k] = true;
                }
            }
        }
    }

    flag_uncertainty(row);
    for (auto& e : row.children) flag_uncertainty(e);

    if (profile.device_specific_options == "VUVO" && profile.VUVO_display_counts) {
        const double scale = counts_scale(profile.VUVO_filter_level, profile.VUVO_gain);
        convert_to_counts(row, profile.max_capacitance, scale);
        for (auto& e : row.children) convert_to_counts(e, profile.max_capacitance, scale);
    }
    return row;
}
