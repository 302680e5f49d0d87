/*
 * Runs the design-rule checks over a world's enabled electrodes and keeps the findings in a form
 * that can be drawn and listed. For each electrode and rule the findings become one bit mask per
 * layer, the masks become a violation set, and the set's index is the handle stored in a results
 * row. Selecting a row turns its name back into handles and switches those sets on. Small
 * electrodes are checked in parallel batches, but sets and rows are added by one thread in run
 * order, so handles do not depend on thread timing.
 */
#include "editing/drc_run.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <optional>
#include <iostream>

#include "cube_overworld.h"
#include "debug_output.h"

#ifdef _OPENMP
#include <omp.h>
#endif

namespace {
int64_t wall_clock_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// True only when the whole string is a decimal number that fits 64 bits: "12" and "-1" pass, while
// "+3", "12a" and "electrode_3" fail. The end pointer is compared because from_chars stops quietly
// at the first character it cannot use.
bool parse_whole_int(const std::string& s, int64_t& out) {
    if (s.empty()) return false;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}
}  // namespace

Drc_Violation_Sets::Drc_Violation_Sets() : clock(wall_clock_ns), selection_time_(wall_clock_ns()) {}

int32_t Drc_Violation_Sets::set_rule_violations(const Drc_Masks& masks, const Cube_Overworld& world) {
    if (masks.size() != world.stackup.layers.size()) {
        debug_out() << "Mismatching layer size in set_rule_violations" << std::endl;
        return -1;
    }
    // Most sets are clean: an all-clear mask is kept as an empty bit vector, so a run over
    // many electrodes on large rasters holds only the masks that show something.
    Drc_Masks kept(masks.size());
    for (size_t i = 0; i < masks.size(); ++i)
        if (std::find(masks[i].begin(), masks[i].end(), true) != masks[i].end()) kept[i] = masks[i];
    // masks_ and visible_ must grow and shrink together, as a handle indexes both.
    masks_.push_back(std::move(kept));
    visible_.push_back(true);
    ++revision_;
    return static_cast<int32_t>(masks_.size()) - 1;
}

int32_t Drc_Violation_Sets::take_rule_violations(Drc_Masks&& masks, const Cube_Overworld& world) {
    if (masks.size() != world.stackup.layers.size()) {
        debug_out() << "Mismatching layer size in set_rule_violations" << std::endl;
        return -1;
    }
    masks_.push_back(std::move(masks));
    visible_.push_back(true);
    ++revision_;
    return static_cast<int32_t>(masks_.size()) - 1;
}

void Drc_Violation_Sets::set_visible(int32_t index, bool on) {
    // The revision stays as it is, since switching a set on or off does not change its masks.
    if (index >= 0 && static_cast<size_t>(index) < visible_.size()) visible_[static_cast<size_t>(index)] = on;
    selection_time_ = clock();
}

// `other` is left empty, with its revision moved on as well. Adding its count plus one makes this
// revision grow even if `other` never held a set: with 5 here and 3 there, `other` goes to 4 and
// this one to 5 + 1 + 4 = 10. The clock and the selection time are not taken over.
void Drc_Violation_Sets::take_sets_of(Drc_Violation_Sets&& other) {
    masks_ = std::move(other.masks_);
    visible_ = std::move(other.visible_);
    other.masks_.clear();
    other.visible_.clear();
    ++other.revision_;
    revision_ += 1 + other.revision_;
}

void Drc_Violation_Sets::clear() {
    masks_.clear();
    visible_.clear();
    ++revision_;
}

float Drc_Violation_Sets::highlight_alpha() const {
    const int64_t ms = std::clamp<int64_t>((clock() - selection_time_) / 1000000, 0, 2500);
    return static_cast<float>(2500 - ms) / 2500.0f;
}

std::string violation_count_text(size_t n) {
    return std::to_string(n) + " violation" + (n == 1 ? "" : "s") + " found";
}

void Drc_Results::populate_results(uint64_t electrode_number, const std::string& electrode_name,
                                   const std::string& rule_key, int32_t handle) {
    auto it = std::find_if(electrodes.begin(), electrodes.end(),
                           [&](const Drc_Result_Electrode& e) { return e.number == electrode_number; });
    if (it == electrodes.end()) {
        electrodes.push_back({electrode_number, electrode_name, {}});
        it = electrodes.end() - 1;
    }
    it->rules.push_back({rule_key, handle});
}

void Drc_Results::hide_all(Drc_Violation_Sets& sets) {
    for (size_t i = 0; i < sets.size(); ++i) sets.set_visible(static_cast<int32_t>(i), false);
}

void Drc_Results::select(const std::string* row_name, Drc_Violation_Sets& sets) const {
    hide_all(sets);
    if (!row_name) return;
    int64_t handle = 0;
    // Rule rows are named by their handle and electrode rows by "electrode_" and a number, so a
    // name that parses as a number can only mean a rule row.
    if (parse_whole_int(*row_name, handle)) {
        // Tested before the narrowing cast: 4294967296 would otherwise wrap to 0 and show the
        // first set.
        if (handle >= INT32_MIN && handle <= INT32_MAX) sets.set_visible(static_cast<int32_t>(handle), true);
        return;
    }
    for (const auto& e : electrodes)
        if (e.row_name() == *row_name)
            for (const auto& r : e.rules) sets.set_visible(r.handle, true);
}

Drc_Masks violations_to_masks(const Cube_Overworld& world, const Rule_violations& found, bool quiet) {
    const Drc_Maps& maps = world.electrode_maps;
    Drc_Masks masks(maps.size());  // a layer's bits are made at its first finding
    for (const auto& f : found) {
        const V3i& p = f.position;
        if (p.z < 0 || static_cast<size_t>(p.z) >= maps.size()) {
            debug_out() << "z out of range in run_design_rule_checks" << std::endl;
            continue;
        }
        // A layer without a map counts as 0 x 0, so each finding on it is dropped by the range
        // test below.
        const int32_t w = maps[static_cast<size_t>(p.z)] ? maps[static_cast<size_t>(p.z)]->width : 0;
        const int32_t h = maps[static_cast<size_t>(p.z)] ? maps[static_cast<size_t>(p.z)]->height : 0;
        if (p.x < 0 || p.x >= w || p.y < 0 || p.y >= h) {
            if (!quiet) debug_out() << "x or y out of range in run_design_rule_checks" << std::endl;
            continue;
        }
        auto& mask = masks[static_cast<size_t>(p.z)];
        // Made only once a position has passed the tests, which keeps each mask either empty or
        // with a set bit, as take_rule_violations expects.
        if (mask.empty()) mask.assign(static_cast<size_t>(w) * static_cast<size_t>(h), false);
        // Row by row: x = 5, y = 2 on a map 100 wide is bit 205. Repeated positions set the same
        // bit again.
        mask[static_cast<size_t>(p.x) + static_cast<size_t>(w) * p.y] = true;
    }
    return masks;
}

bool perform_design_rule_checks(const Cube_Overworld& world, Drc_Violation_Sets& sets, Drc_Results& results,
                                const Drc_Progress& keep_going) {
    sets.clear();
    results.clear();
    const Drc_Container& rules = world.design_rules;
    size_t enabled_electrodes = 0;
    for (const Floating_Random_Walk& solver : world.solvers) enabled_electrodes += solver.enabled;
    results.checked_electrodes = enabled_electrodes;
    // The order must match drc_rule_keys and the cases of `check` below; the position k is all
    // that ties the three together.
    const bool switched_on[] = {rules.keep_out,        rules.angle,            rules.sensor_max_size,
                                rules.sensor_min_size, rules.max_trace_width,  rules.max_trace_length,
                                rules.max_number_of_via};
    for (size_t k = 0; k < drc_rule_keys.size(); ++k)
        if (switched_on[k]) results.checked_rules.push_back(drc_rule_keys[k]);
    const size_t total = enabled_electrodes * drc_rule_keys.size();
    size_t done = 0;
    // One pass over the maps finds every electrode's boxes and first pixel; each electrode's
    // checks then share its flood, extents and centre.
    std::vector<uint32_t> values;
    for (const Floating_Random_Walk& solver : world.solvers)
        if (solver.enabled) values.push_back(static_cast<uint32_t>(solver.electrode_index + 2));
    const Drc_Value_Index index(world.electrode_maps, values);
    // Check k of one electrode (a rule switched off finds nothing).
    auto check = [&](size_t k, uint32_t value, Drc_Electrode& electrode) -> Rule_violations {
        switch (k) {
            case 0:
                if (rules.keep_out)
                    return keep_out(world, value, rules.keep_out_min_same, rules.keep_out_min_diff, &electrode);
                break;
            case 1:
                if (rules.angle) return run_check_angles(world, value, rules.angle_deg, &electrode);
                break;
            case 2:
                if (rules.sensor_max_size) return check_sensor_max_size(world, value, rules.sensor_max_size_val, &electrode);
                break;
            case 3:
                if (rules.sensor_min_size) return check_sensor_min_size(world, value, rules.sensor_min_size_val, &electrode);
                break;
            case 4:
                if (rules.max_trace_width) return check_max_trace_width(world, value, rules.max_trace_width_val, &electrode);
                break;
            case 5:
                if (rules.max_trace_length)
                    return check_max_trace_length(world, value, rules.max_trace_length_val, &electrode);
                break;
            default:
                if (rules.max_number_of_via)
                    return check_max_number_of_via(world, value, rules.max_number_of_via_val, &electrode);
                break;
        }
        return {};
    };
    std::vector<size_t> checked;  // the enabled electrodes' solvers
    for (size_t e = 0; e < world.solvers.size(); ++e)
        if (world.solvers[e].enabled) checked.push_back(e);
    auto value_of = [&](size_t e) { return static_cast<uint32_t>(world.solvers[e].electrode_index + 2); };
    // Electrodes of a few thousand pixels (buttons, their traces) keep a core busy for
    // milliseconds: the next ones of them are checked side by side, one per core, while the
    // large ones (a pour) use all cores in each check. The bound on their size bounds the memory
    // of the electrodes in work at once (flood, extents, keep-out windows: some 25 MB each at
    // most). A found electrode prints nothing, so the console reads as in a run one by one; the
    // findings are taken up in run order below.
    auto side_by_side = [&](size_t e) {
        V3i first;
        const uint32_t value = value_of(e);
        if (!index.covers(value) || !index.first_pixel(value, first)) return false;
        // The area is that of the boxes, not of the pixels set. The limit is 524288: a single 700
        // x 700 box (490000) passes, 750 x 750 (562500) does not.
        int64_t area = 0;
        for (const Drc_Box& b : index.boxes(value)) area += static_cast<int64_t>(b.width()) * b.height();
        return area <= (int64_t{1} << 19);
    };
#ifdef _OPENMP
    const size_t batch = 2 * static_cast<size_t>(std::max(1, omp_get_max_threads()));
#else
    const size_t batch = 1;
#endif
    for (size_t next = 0; next < checked.size();) {
        // Gathers consecutive small electrodes and stops at the first large one. With OpenMP,
        // small, small, large, small gives three rounds: the first two together, then the third,
        // then the fourth alone.
        size_t end = next;
        while (end < checked.size() && end - next < batch && side_by_side(checked[end])) ++end;
        std::vector<std::array<Rule_violations, drc_rule_keys.size()>> ready;
        if (end > next + 1) {
            // Each iteration writes only its own row, found by its position in the batch, so the
            // threads need no lock and the order survives. keep_going is not asked in here: a stop
            // request takes effect once the batch is through.
            ready.resize(end - next);
#pragma omp parallel for schedule(dynamic, 1)
            for (size_t i = next; i < end; ++i) {
                Drc_Electrode electrode(world.electrode_maps, value_of(checked[i]), &index);
                for (size_t k = 0; k < drc_rule_keys.size(); ++k)
                    ready[i - next][k] = check(k, value_of(checked[i]), electrode);
            }
        } else {
            end = next + 1;
        }
        for (size_t i = next; i < end; ++i) {
            const size_t e = checked[i];
            const Floating_Random_Walk& solver = world.solvers[e];
            const uint32_t value = value_of(e);
            std::optional<Drc_Electrode> electrode;
            if (ready.empty()) {
                electrode.emplace(world.electrode_maps, value, &index);
                if (index.covers(value) && (rules.sensor_max_size || rules.sensor_min_size || rules.max_trace_width))
                    electrode->prepare();
            }
            for (size_t k = 0; k < drc_rule_keys.size(); ++k) {
                // Stopping here leaves the sets and rows added so far in place; the return value
                // alone tells that they are incomplete.
                if (keep_going && !keep_going(done, total)) return false;
                ++done;
                Rule_violations found = ready.empty() ? check(k, value, *electrode) : std::move(ready[i - next][k]);
                // A size disc may reach past the raster; those positions are clipped silently, as a
                // large limit would otherwise print millions of lines.
                const bool size_rule = k == 2 || k == 3;
                // A set is added even when nothing was found, so handles run evenly as long as
                // none is refused: electrode 2 of `checked` (from 0) with rule 3 gets 2 * 7 + 3 =
                // 17.
                const int32_t handle = sets.take_rule_violations(violations_to_masks(world, found, size_rule), world);
                if (switched_on[k] && !found.empty()) results.populate_results(e, solver.name, drc_rule_keys[k], handle);
            }
        }
        next = end;
    }
    return true;
}

int Drc_Check_Job::run() {
    finished = perform_design_rule_checks(world, sets, results, [this](size_t n, size_t total) {
        // n counts the checks before the current one, so the last report stays below 100: with 21
        // checks it is 20 * 100 / 21 = 95.
        progress = total == 0 ? 0 : static_cast<int32_t>(n * 100 / total);
        return !done.load();
    });
    // `done` ends up true after a full run and after a stopped one; `finished`, set before it,
    // tells them apart.
    done = true;
    return -1;
}
