/*
 * Reduces a capacitance table by one floating row at a time, spreading each other row's coupling
 * to that conductor over the remaining columns. Later steps read the already reduced rows, so
 * chains of floating conductors carry through. Columns are matched by child position, so rows must
 * list their children in the same order; removing entries shifts positions and therefore belongs
 * after the elimination.
 */
#include "floating_elimination.h"

#include <optional>

double series_capacitance(double a, double b) {
    // Returning 0 here also keeps the reciprocals from dividing by zero; 2 and 2 in series give 1.
    if (a <= 0.0 || b <= 0.0) return 0.0;
    return 1.0 / (1.0 / a + 1.0 / b);
}

double coupling_through_floating(double a, double b, double c) {
    return a * b / (a + b + c);
}

namespace {

void shift_touched(Result_table& table, double sign) {
    auto shift = [sign](Simulation_result& r) {
        // Sign 1 turns differences into totals (untouched 10, difference 2 becomes 12); sign -1
        // turns them back.
        r.capacitance_touched += sign * r.capacitance;
        for (double& v : r.capacitance_per_position) v += sign * r.capacitance;
    };
    for (auto& row : table) {
        shift(row);
        for (auto& e : row.children) shift(e);
    }
}

std::optional<size_t> last_entry_with_index(const Simulation_result& row, int64_t index) {
    std::optional<size_t> found;
    for (size_t k = 0; k < row.children.size(); ++k)
        if (row.children[k].index == index) found = k;
    return found;
}

// The increment x*y/(x*0 + y*0 + d): the zero products turn an infinite or NaN coupling into
// NaN instead of silently dropping it.
double fold(double x, double y, double d) {
    return x * y / (x * 0.0 + y * 0.0 + d);
}

}  // namespace

Result_table eliminate_floating_electrodes(Result_table table, const std::vector<bool>& floating,
                                           const std::vector<bool>& linked, bool delta) {
    // The reduction divides by the touched total, so it needs absolute values, not differences.
    if (delta) shift_touched(table, 1.0);

    for (size_t i = 0; i < table.size(); ++i) {
        // Both flag lists go by row position; a row beyond the end of either is left alone.
        if (i >= floating.size() || i >= linked.size() || !floating[i] || !linked[i]) continue;
        const int64_t g = table[i].index;
        const double L = table[i].capacitance;
        const double M = table[i].capacitance_touched;
        const std::vector<double> P = table[i].capacitance_per_position;

        for (size_t ri = 0; ri < table.size(); ++ri) {
            if (ri == i) continue;
            Simulation_result& r = table[ri];
            const auto s = last_entry_with_index(r, r.index);
            const auto m = last_entry_with_index(r, g);
            if (!s || !m) continue;
            if (*s >= table[i].children.size()) continue;
            // Row i is never modified during its own step, so this reference and the totals above
            // stay valid.
            const Simulation_result& own = table[i].children[*s];
            const double a = own.capacitance;
            const double b = own.capacitance_touched;
            const std::vector<double> U = own.capacitance_per_position;

            for (size_t k = 0; k < r.children.size(); ++k) {
                if (k == *s) continue;
                Simulation_result& e = r.children[k];
                if (k == *m) {
                    // The coupling to the floating conductor leaves the row total, and the shares
                    // added below replace it. With total 10, coupling 4, L = 8 and the floating
                    // row's other couplings 3 and 1, the total becomes 10 - 4 + 1.5 + 0.5 = 8,
                    // which equals 10 - 4 * 4 / 8.
                    r.capacitance -= e.capacitance;
                    e.capacitance = 0.0;
                    r.capacitance_touched -= e.capacitance_touched;
                    e.capacitance_touched = 0.0;
                    for (size_t l = 0; l < e.capacitance_per_position.size(); ++l) {
                        if (l < r.capacitance_per_position.size()) r.capacitance_per_position[l] -= e.capacitance_per_position[l];
                        e.capacitance_per_position[l] = 0.0;
                    }
                    continue;
                }
                if (k >= table[i].children.size()) continue;
                const Simulation_result& c = table[i].children[k];
                const double d = fold(a, c.capacitance, L);
                e.capacitance += d;
                r.capacitance += d;
                const double dt = fold(b, c.capacitance_touched, M);
                e.capacitance_touched += dt;
                r.capacitance_touched += dt;
                for (size_t l = 0; l < U.size(); ++l) {
                    if (l >= c.capacitance_per_position.size() || l >= P.size()) break;
                    const double dl = fold(U[l], c.capacitance_per_position[l], P[l]);
                    if (l < e.capacitance_per_position.size()) e.capacitance_per_position[l] += dl;
                    if (l < r.capacitance_per_position.size()) r.capacitance_per_position[l] += dl;
                }
            }
        }
    }

    // Subtracts the reduced untouched values, not the ones added at the start.
    if (delta) shift_touched(table, -1.0);
    return table;
}

Result_table remove_floating_entries(Result_table table, const std::vector<bool>& electrode_floating) {
    for (auto& row : table) {
        std::erase_if(row.children, [&](const Simulation_result& e) {
            return e.index >= 0 && static_cast<size_t>(e.index) < electrode_floating.size() &&
                   electrode_floating[e.index] && e.index != row.index;
        });
    }
    return table;
}
