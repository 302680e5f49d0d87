#include "persistence/solver_archive.h"

#include <algorithm>
#include <cmath>

#include "persistence/probe_archive.h"
#include "persistence/solver_parts_archive.h"

namespace {

// A connection list that older solvers stored; it is read past and never kept.
struct Discarded_Connection {
    V3i pixel;
    double value_a = 0, value_b = 0;
};
void save(Output_Archive& ar, const Discarded_Connection& c, std::uint32_t version) {
    if (version >= 1) put_all(ar, c.pixel, c.value_a, c.value_b);
}
void load(Input_Archive& ar, Discarded_Connection& c, std::uint32_t version) {
    if (version >= 1) get_all(ar, c.pixel, c.value_a, c.value_b);
}

// Lists of this many vectors of these kinds, written empty and read past.
void put_empty(Output_Archive& ar, int lists) {
    for (int i = 0; i < lists; ++i) put_count(ar, 0);
}
template <class T>
void skip(Input_Archive& ar) {
    T ignored{};
    get(ar, ignored);
}

using Doubles = std::vector<double>;
using Double_Table = std::vector<std::vector<double>>;
using Integers = std::vector<uint64_t>;

// The coupling-sum moments of the sums, kept in a table that the record holds for a list no
// program fills any more and that every reader skips, so that files with them stay readable by
// programs without them. The first row marks the table as this layout: a tag and whether the
// moments are known; then per set (dry, wet) the untouched and touched squares and cross
// products, then per set the position slots' squares and cross products in turn. Files written
// since the change on touch has its own error add a third cell to the first row, whether the
// touch-change co-moments are known, and per set a row of them: the coupling sums', the two
// mixed ones, then one per entry; then per set the same for the area-probe position slots, after
// the slot count and the entry count. Tables without those rows leave them unknown.
constexpr double moments_tag = 7.3130625e9;

Double_Table moments_table(const Floating_Random_Walk& s) {
    Double_Table t{{moments_tag, s.coupling_sum_moments_known ? 1.0 : 0.0, s.touch_change_moments_known ? 1.0 : 0.0}};
    for (size_t set = 0; set < 2; ++set) {
        const auto& m = s.coupling_sum_moments[set];
        const auto& u = s.touched_coupling_sum_moments[set];
        t.push_back({m.squares, m.cross, u.squares, u.cross});
    }
    for (size_t set = 0; set < 2; ++set) {
        Doubles row;
        for (const auto& p : s.position_coupling_sum_moments[set]) {
            row.push_back(p.squares);
            row.push_back(p.cross);
        }
        t.push_back(std::move(row));
    }
    auto put_moments = [](Doubles& row, const Touch_Change_Moments& k) {
        row.insert(row.end(), {k.sums, k.own_touched_sum_untouched, k.own_untouched_sum_touched});
        row.insert(row.end(), k.columns.begin(), k.columns.end());
    };
    for (size_t set = 0; set < 2; ++set) {
        Doubles row;
        put_moments(row, s.touch_change_moments[set]);
        t.push_back(std::move(row));
    }
    for (size_t set = 0; set < 2; ++set) {
        const Position_Change_Moments& slots = s.position_change_moments[set];
        const size_t n = slots.empty() ? 0 : slots.front().columns.size();
        Doubles row{static_cast<double>(slots.size()), static_cast<double>(n)};
        for (const Touch_Change_Moments& k : slots) {
            Touch_Change_Moments even = k;
            even.columns.resize(n, 0.0);
            put_moments(row, even);
        }
        t.push_back(std::move(row));
    }
    return t;
}

// Whether moments can be those of the batch sums: finite, squares not negative, and a cross
// term within what the squares of the coupling sum and of the own entry allow.
bool possible_moments(const Coupling_Sum_Moments& m, const Doubles& own_squares, int32_t own) {
    if (!std::isfinite(m.squares) || !std::isfinite(m.cross) || m.squares < 0) return false;
    if (own < 0 || static_cast<size_t>(own) >= own_squares.size()) return true;  // never read then
    const double q = own_squares[static_cast<size_t>(own)];
    return std::isfinite(q) && q >= 0 && std::abs(m.cross) <= std::sqrt(m.squares * q) * (1 + 1e-6);
}

bool possible_moments(const Floating_Random_Walk& s) {
    const int32_t own = s.own_entry();
    for (size_t set = 0; set < 2; ++set) {
        const bool second = set == 1;
        const auto& positions = second ? s.position_sums_of_squares_2 : s.position_sums_of_squares;
        const auto& list = s.position_coupling_sum_moments[set];
        // One entry per position slot of the sums, or none.
        if (!list.empty() && list.size() != positions.size()) return false;
        if (!possible_moments(s.coupling_sum_moments[set], second ? s.sums_of_squares_2 : s.sums_of_squares, own) ||
            !possible_moments(s.touched_coupling_sum_moments[set],
                              second ? s.touched_sums_of_squares_2 : s.touched_sums_of_squares, own))
            return false;
        for (size_t k = 0; k < list.size(); ++k)
            if (!possible_moments(list[k], positions[k], own)) return false;
    }
    return true;
}

// Sums without their moments (never kept, or damaged): the self capacitance they give is the
// direct value alone, also when further walks continue them.
void forget_moments(Floating_Random_Walk& s) {
    s.coupling_sum_moments = {};
    s.touched_coupling_sum_moments = {};
    for (auto& v : s.position_coupling_sum_moments) v.clear();
    s.coupling_sum_moments_known = s.batch_count == 0 && s.batch_count_2 == 0;
    for (auto& k : s.touch_change_moments) k = Touch_Change_Moments{Doubles(s.sums.size(), 0.0)};
    for (auto& v : s.position_change_moments) v.clear();
    s.touch_change_moments_known = s.coupling_sum_moments_known;
}

// Takes the moments from a table of that layout; anything else (an empty list, as older programs
// write it, or another program's data) leaves them unknown where the sums hold batches, and so
// do moments no sums can have.
void read_moments_table(const Double_Table& t, Floating_Random_Walk& s) {
    const bool ours = t.size() >= 5 && t[0].size() >= 2 && t[0][0] == moments_tag && t[1].size() == 4 &&
                      t[2].size() == 4 && t[3].size() % 2 == 0 && t[4].size() % 2 == 0 &&
                      t[3].size() / 2 <= s.position_sums_of_squares.size() &&
                      t[4].size() / 2 <= s.position_sums_of_squares_2.size();
    if (!ours) return;
    // A row of touch-change moments holds at most one value per entry of the sums, and per set
    // at most one slot per position slot of the sums; every value is finite.
    auto all_finite = [](const Doubles& r) { return std::all_of(r.begin(), r.end(), [](double v) { return std::isfinite(v); }); };
    auto position_rows_fit = [&](const Doubles& r, size_t max_slots) {
        if (r.size() < 2 || !(r[0] >= 0 && r[0] <= static_cast<double>(max_slots)) ||
            !(r[1] >= 0 && r[1] <= static_cast<double>(s.sums.size())))
            return false;
        return r.size() == 2 + static_cast<size_t>(r[0]) * (3 + static_cast<size_t>(r[1])) && all_finite(r);
    };
    auto change_row_fits = [&](const Doubles& r) { return r.size() >= 3 && r.size() <= 3 + s.sums.size() && all_finite(r); };
    if (t.size() == 9 && t[0].size() == 3 && change_row_fits(t[5]) && change_row_fits(t[6]) &&
        position_rows_fit(t[7], s.position_sums_of_squares.size()) &&
        position_rows_fit(t[8], s.position_sums_of_squares_2.size())) {
        auto moments_at = [](const Doubles& r, size_t at, size_t n) {
            return Touch_Change_Moments{Doubles(r.begin() + static_cast<std::ptrdiff_t>(at + 3),
                                                r.begin() + static_cast<std::ptrdiff_t>(at + 3 + n)),
                                        r[at], r[at + 1], r[at + 2]};
        };
        for (size_t set = 0; set < 2; ++set) {
            const Doubles& r = t[5 + set];
            s.touch_change_moments[set] = moments_at(r, 0, r.size() - 3);
            const Doubles& p = t[7 + set];
            const size_t slots = static_cast<size_t>(p[0]), n = static_cast<size_t>(p[1]);
            auto& list = s.position_change_moments[set];
            list.clear();
            for (size_t k = 0; k < slots; ++k) list.push_back(moments_at(p, 2 + k * (3 + n), n));
        }
        s.touch_change_moments_known = t[0][2] != 0.0;
    }
    for (size_t set = 0; set < 2; ++set) {
        const Doubles& r = t[1 + set];
        s.coupling_sum_moments[set] = {r[0], r[1]};
        s.touched_coupling_sum_moments[set] = {r[2], r[3]};
        const Doubles& p = t[3 + set];
        auto& list = s.position_coupling_sum_moments[set];
        list.assign(p.size() / 2, Coupling_Sum_Moments{});
        for (size_t k = 0; k < list.size(); ++k) list[k] = {p[2 * k], p[2 * k + 1]};
    }
    s.coupling_sum_moments_known = t[0][1] != 0.0;
    if (!possible_moments(s)) forget_moments(s);
}

}  // namespace

CEREAL_CLASS_VERSION(Discarded_Connection, 1)

// ---- small records ----

void save(Output_Archive& ar, const Gauss& g, std::uint32_t version) {
    put(ar, g.seed);
    if (version >= 1) put(ar, g.total_area);
    if (version >= 2) {
        put_all(ar, g.area_per_permittivity, g.permittivity_classes);
        put_empty(ar, 1);
    }
}
void load(Input_Archive& ar, Gauss& g, std::uint32_t version) {
    get(ar, g.seed);
    if (version >= 1) {
        get(ar, g.total_area);
    } else {
        g.total_area = 0.0;
    }
    if (version >= 2) {
        get_all(ar, g.area_per_permittivity, g.permittivity_classes);
        skip<Doubles>(ar);
    }
}

void save(Output_Archive& ar, const ShrinkGrow& s, std::uint32_t version) {
    put_all(ar, s.amount, s.ignore_thinner_than, s.electrode_material, s.electrode_original_material);
    if (version >= 1) put(ar, s.ignore_thicker_than);
}
void load(Input_Archive& ar, ShrinkGrow& s, std::uint32_t version) {
    get_all(ar, s.amount, s.ignore_thinner_than, s.electrode_material, s.electrode_original_material);
    if (version >= 1) get(ar, s.ignore_thicker_than);
}

void save(Output_Archive& ar, const Position_to_position_results& p, std::uint32_t version) {
    if (version >= 1) put_all(ar, p.count, p.rows, p.squares);
    if (version >= 2) put(ar, p.counters);
}
void load(Input_Archive& ar, Position_to_position_results& p, std::uint32_t version) {
    if (version >= 1) get_all(ar, p.count, p.rows, p.squares);
    if (version >= 2) get(ar, p.counters);
}

void put(Output_Archive& ar, const IO_Endpoint& e) { put_all(ar, e.position, e.pixel_x, e.pixel_y); }
void get(Input_Archive& ar, IO_Endpoint& e) { get_all(ar, e.position, e.pixel_x, e.pixel_y); }
void put(Output_Archive& ar, const IO_Endpoint_Pad& p) { put_all(ar, p.pixels, p.outline); }
void get(Input_Archive& ar, IO_Endpoint_Pad& p) { get_all(ar, p.pixels, p.outline); }

// ---- the solver ----

void save(Output_Archive& ar, const Floating_Random_Walk& s, std::uint32_t version) {
    const uint64_t walks = s.walk_count;
    if (version >= 1) put_all(ar, s.finger_probe, s.touched_sums, s.touched_sums_of_squares);
    if (version >= 2) put(ar, s.cube_step);
    if (version >= 3) put(ar, s.driven_shield);
    if (version >= 4) put(ar, s.shrink_grow);
    if (version >= 5) put_all(ar, Multi_Finger_Probe(), s.position_sums, s.position_sums_of_squares);
    put_all(ar, s.small_length, s.sums, s.sums_of_squares, walks, s.electrode_index, s.gauss, s.enabled, s.name);
    if (version >= 6) put_all(ar, s.batch_count, s.fold_interval);
    if (version >= 7)
        put_all(ar, s.batch_count_2, s.droplet_sets, s.sums_2, s.touched_sums_2, s.sums_of_squares_2,
                s.touched_sums_of_squares_2, s.position_sums_2, s.position_sums_of_squares_2);
    if (version >= 8) put(ar, s.electrode_count);
    if (version >= 9) put_all(ar, s.is_probe_solver, s.probe_surface_offset);
    if (version >= 10) put(ar, s.resistance);
    if (version >= 11) put(ar, s.floating);
    if (version == 12) {
        const V3d none(0, 0, -1);
        put_all(ar, s.resistance_end_points_1.empty() ? none : s.resistance_end_points_1.front(),
                s.resistance_end_points_2.empty() ? none : s.resistance_end_points_2.front());
    }
    if (version >= 13) put_all(ar, s.resistance_end_points_1, s.resistance_end_points_2);
    if (version >= 14) put(ar, s.model_probe);
    if (version >= 15) put(ar, s.capacitor_link);
    if (version >= 16) put(ar, s.is_model_electrode);
    if (version == 17) return;  // an obsolete layout no program writes
    if (version >= 18) {
        put(ar, s.flag_1);
        put_empty(ar, 3);
        put_all(ar, s.restamp, s.velocity_factor, s.wire_path_widths);
    }
    if (version >= 19) put(ar, s.inductance);
    if (version >= 20) {
        put_all(ar, s.io_endpoints, s.idir_bins);
        put_empty(ar, 1);  // the connection list
        put_all(ar, s.wire_path_flag, s.wire_path_aux);
        put(ar, moments_table(s));
        put_empty(ar, 6);
    }
    if (version >= 21) put(ar, s.wire_path_points);
    if (version >= 23) put(ar, s.model_surface_offset);
    if (version >= 24) put_all(ar, s.first_batch_self_capacitance, s.first_batch_self_capacitance_2);
    if (version >= 25) put(ar, s.crosstalk_position);
    if (version >= 26)
        put_all(ar, s.crosstalk_floating, s.crosstalk_voltage, s.crosstalk_factor, s.crosstalk_option,
                s.crosstalk_resistance_mohm, s.crosstalk_mode);
    if (version >= 27) put(ar, s.io_pads);
    if (version >= 28) {
        put_count(ar, s.wire_path_end_ids.size());
        for (const auto& e : s.wire_path_end_ids) put_all(ar, e.first, e.second);
        put(ar, s.wire_path_end_word);
    }
    if (version >= 29) put(ar, s.position_to_position_results);
    if (version >= 30) put(ar, s.io_pad_radii);
}

namespace {

// The fields of the solver record up to the obsolete layout of version 17 and beyond.
void read_later_fields(Input_Archive& ar, Floating_Random_Walk& s, std::uint32_t version) {
    if (version == 17) {
        skip<bool>(ar);
        skip<bool>(ar);
        skip<uint64_t>(ar);
        skip<Doubles>(ar);
        for (int i = 0; i < 3; ++i) skip<uint64_t>(ar);
        for (int i = 0; i < 4; ++i) skip<Doubles>(ar);
        for (int i = 0; i < 2; ++i) skip<Double_Table>(ar);
        for (int i = 0; i < 4; ++i) skip<Doubles>(ar);
        for (int i = 0; i < 2; ++i) skip<Double_Table>(ar);
        get(ar, s.flag_1);
        skip<Integers>(ar);
        for (int i = 0; i < 2; ++i) skip<Double_Table>(ar);
        skip<Integers>(ar);
        for (int i = 0; i < 2; ++i) skip<Double_Table>(ar);
        return;
    }
    if (version < 18) return;
    get(ar, s.flag_1);
    skip<Integers>(ar);
    skip<Double_Table>(ar);
    skip<Double_Table>(ar);
    get_all(ar, s.restamp, s.velocity_factor, s.wire_path_widths);
    if (version < 19) return;
    get(ar, s.inductance);
    if (version < 20) return;
    get_all(ar, s.io_endpoints, s.idir_bins);
    skip<std::vector<std::vector<Discarded_Connection>>>(ar);
    get_all(ar, s.wire_path_flag, s.wire_path_aux);
    Double_Table moments;
    get(ar, moments);
    read_moments_table(moments, s);
    skip<Double_Table>(ar);
    skip<Integers>(ar);
    for (int i = 0; i < 4; ++i) skip<Double_Table>(ar);
    if (version < 21) return;
    get(ar, s.wire_path_points);
    if (version < 23) return;
    get(ar, s.model_surface_offset);
    if (version < 24) return;
    get_all(ar, s.first_batch_self_capacitance, s.first_batch_self_capacitance_2);
    if (version < 25) return;
    get(ar, s.crosstalk_position);
    if (version < 26) return;
    get_all(ar, s.crosstalk_floating, s.crosstalk_voltage, s.crosstalk_factor, s.crosstalk_option,
            s.crosstalk_resistance_mohm, s.crosstalk_mode);
    if (version < 27) return;
    get(ar, s.io_pads);
    if (version < 28) return;
    const uint64_t ends = get_count(ar);
    s.wire_path_end_ids.clear();
    for (uint64_t i = 0; i < ends; ++i) {
        std::pair<int32_t, int32_t> e;
        get_all(ar, e.first, e.second);
        s.wire_path_end_ids.push_back(e);
    }
    get(ar, s.wire_path_end_word);
    if (version < 29) return;
    get(ar, s.position_to_position_results);
    if (version < 30) return;
    get(ar, s.io_pad_radii);
}

}  // namespace

void load(Input_Archive& ar, Floating_Random_Walk& s, std::uint32_t version) {
    if (version >= 1) get_all(ar, s.finger_probe, s.touched_sums, s.touched_sums_of_squares);
    if (version >= 2) {
        get(ar, s.cube_step);
    } else {
        s.cube_step = false;
    }
    if (version >= 3) {
        get(ar, s.driven_shield);
    } else {
        s.driven_shield = false;
    }
    if (version >= 4) get(ar, s.shrink_grow);
    if (version >= 5) {
        Multi_Finger_Probe placeholder;
        get_all(ar, placeholder, s.position_sums, s.position_sums_of_squares);
    }
    uint64_t walks = 0;
    get_all(ar, s.small_length, s.sums, s.sums_of_squares, walks, s.electrode_index, s.gauss, s.enabled, s.name);
    s.walk_count = walks;
    s.touched_sums.resize(s.sums.size(), 0.0);
    s.touched_sums_of_squares.resize(s.sums_of_squares.size(), 0.0);

    if (version >= 6) {
        get_all(ar, s.batch_count, s.fold_interval);
    } else {
        // Every walk was its own batch.
        s.batch_count = walks;
        s.fold_interval = 1;
    }
    if (version >= 7) {
        get_all(ar, s.batch_count_2, s.droplet_sets, s.sums_2, s.touched_sums_2, s.sums_of_squares_2,
                s.touched_sums_of_squares_2, s.position_sums_2, s.position_sums_of_squares_2);
    } else {
        s.batch_count_2 = 0;
        s.droplet_sets = false;
        for (auto* v : {&s.sums_2, &s.sums_of_squares_2, &s.touched_sums_2, &s.touched_sums_of_squares_2})
            v->assign(s.sums.size(), 0.0);
    }
    if (version >= 8) {
        get(ar, s.electrode_count);
    } else {
        if (walks == 0) {
            // A solver that never walked starts with no results at all.
            for (auto* v : {&s.sums, &s.sums_2, &s.sums_of_squares, &s.sums_of_squares_2, &s.touched_sums,
                            &s.touched_sums_2, &s.touched_sums_of_squares, &s.touched_sums_of_squares_2})
                v->clear();
            for (auto* v : {&s.position_sums, &s.position_sums_2, &s.position_sums_of_squares,
                            &s.position_sums_of_squares_2})
                v->clear();
        }
        s.electrode_count = static_cast<int32_t>(s.sums.size());
    }
    if (version >= 9) {
        get_all(ar, s.is_probe_solver, s.probe_surface_offset);
    } else {
        s.is_probe_solver = false;
        s.probe_surface_offset = 1.0;
    }
    if (version >= 10) get(ar, s.resistance);
    if (version >= 11) {
        get(ar, s.floating);
    } else {
        s.floating = false;
    }
    if (version == 12) {
        V3d a, b;
        get_all(ar, a, b);
        if (a.z >= 0) s.resistance_end_points_1 = {a};
        if (b.z >= 0) s.resistance_end_points_2 = {b};
    }
    if (version >= 13) get_all(ar, s.resistance_end_points_1, s.resistance_end_points_2);
    if (version >= 14) get(ar, s.model_probe);
    if (version >= 15) get(ar, s.capacitor_link);
    if (version >= 16) get(ar, s.is_model_electrode);
    // Sums written before their coupling-sum moments were kept.
    forget_moments(s);
    read_later_fields(ar, s, version);
    if (version < 30) s.io_pad_radii.resize(s.io_endpoints.size(), 5.0f);
}
