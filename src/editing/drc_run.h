// The display-free part of a design-rule check run: the rule keys in run order, the violation
// sets that the view's overlay draws (addressed by handle), the rows of the results list, and
// the run itself.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "editing/drc_checks.h"
#include "threadable_object.h"

class Cube_Overworld;

// Rule keys in the fixed order of a run; they also name the rule pictures.
inline constexpr std::array<const char*, 7> drc_rule_keys = {
    "keep_out", "check_angles", "sensor_max_size", "sensor_min_size", "max_trace_width", "max_trace_length",
    "max_number_of_via"};

// Violation sets of the last run, one per (electrode, rule): the masks of every layer and a
// visibility flag. The index of a set is its handle.
class Drc_Violation_Sets {
public:
    // Wall clock in nanoseconds since the epoch; replaceable for tests.
    std::function<int64_t()> clock;

    Drc_Violation_Sets();
    // Adds a visible set and returns its handle, or prints a message and returns -1 when the
    // number of masks differs from the number of layers of the world's stack-up.
    int32_t set_rule_violations(const Drc_Masks& masks, const Cube_Overworld& world);
    // The same for masks as violations_to_masks makes them (each empty or holding a set bit),
    // taken over without a copy or a search for the first set bit.
    int32_t take_rule_violations(Drc_Masks&& masks, const Cube_Overworld& world);
    // Switches one set (an index outside the sets changes nothing) and restarts the highlight.
    void set_visible(int32_t index, bool on);
    void clear();
    // Replaces the sets by those of `other` (built apart, e.g. on a worker thread, while the
    // view may still draw these); the revision grows so the view rebuilds.
    void take_sets_of(Drc_Violation_Sets&& other);

    size_t size() const { return masks_.size(); }
    bool visible(size_t index) const { return visible_[index]; }
    // One mask per layer; an all-clear mask is empty.
    const Drc_Masks& masks(size_t index) const { return masks_[index]; }
    int64_t selection_time() const { return selection_time_; }
    // Counts the changes of the sets' contents (added sets, clears), not of their visibility:
    // the view rebuilds its textures when it differs from the one it built.
    uint64_t revision() const { return revision_; }
    // Opacity factor of the highlight: 1 at a selection, falling linearly to 0 after 2.5 s
    // (1 again when the clock was set back before the selection).
    float highlight_alpha() const;

private:
    std::vector<Drc_Masks> masks_;
    std::vector<bool> visible_;
    int64_t selection_time_ = 0;
    uint64_t revision_ = 0;
};

// "1 violation found", "3 violations found": n counts failing rules, not pixels.
std::string violation_count_text(size_t n);

struct Drc_Result_Rule {
    std::string rule_key;  // row label
    int32_t handle = -1;   // row name (decimal)
};

struct Drc_Result_Electrode {
    uint64_t number = 0;   // position in the world's electrode list
    std::string name;      // row label
    std::vector<Drc_Result_Rule> rules;
    std::string row_name() const { return "electrode_" + std::to_string(number); }
    std::string value() const { return violation_count_text(rules.size()); }
};

// The rows of the results list: one per electrode with findings, a child per failing rule.
class Drc_Results {
public:
    std::vector<Drc_Result_Electrode> electrodes;
    // What the run checked: the keys of the rules switched on (run order) and the number of
    // enabled electrodes. A run that finds nothing tells "all passed" from "nothing checked" by
    // these.
    std::vector<std::string> checked_rules;
    size_t checked_electrodes = 0;

    void clear() {
        electrodes.clear();
        checked_rules.clear();
        checked_electrodes = 0;
    }
    void populate_results(uint64_t electrode_number, const std::string& electrode_name, const std::string& rule_key,
                          int32_t handle);
    // Selecting a row: every set off, then the set named by a rule row, or the sets of an
    // electrode row's children. No row (nullptr) leaves everything off.
    void select(const std::string* row_name, Drc_Violation_Sets& sets) const;
    // Closing the list hides every set.
    static void hide_all(Drc_Violation_Sets& sets);
};

// Checks every enabled electrode of the world against every rule of its rule set: one set per
// electrode and rule (also when the rule is disabled or finds nothing), one row per failing
// rule. Clears both first. `keep_going` (when given) is told the checks done out of all before
// each one; returning false stops the run there (false is then returned).
using Drc_Progress = std::function<bool(size_t done, size_t total)>;
bool perform_design_rule_checks(const Cube_Overworld& world, Drc_Violation_Sets& sets, Drc_Results& results,
                                const Drc_Progress& keep_going = {});

// A check run as a job for a progress dialog: progress 0..100 over the electrodes' checks;
// setting `done` from outside stops it before the next check. The world must outlive it and
// stay untouched while it runs.
class Drc_Check_Job : public Threadable_Object {
public:
    explicit Drc_Check_Job(const Cube_Overworld& world) : world(world) {}
    int run() override;
    int get_progress_max() override { return 100; }

    // The run's own sets: the view's are handed these on the GUI thread when the job ended.
    Drc_Violation_Sets sets;
    Drc_Results results;
    bool finished = false;  // every check ran

private:
    const Cube_Overworld& world;
};

// Sets the bits of the findings in masks of the world's maps (a layer without findings gets an
// empty mask); positions outside them are dropped (with a message, unless `quiet`).
Drc_Masks violations_to_masks(const Cube_Overworld& world, const Rule_violations& found, bool quiet);

// Coarse highlight of one violation mask: cells of 1/12.7 in (2 mm) over the board extent,
// `columns` x `rows` of them (truncated), cell (j, k) at j + columns * k. A cell is marked when
// the mask has a set bit within r = (int)(1.25 dpi / 12.7) pixels of the cell's centre pixel in
// both column and row (pixels outside the map are not looked at). The windows are tested a word
// of the mask at a time (src/editing/drc_highlight.cpp), so the cost follows the rows and the
// cells, not the number of set bits nor the (2r + 1)^2 window per cell.
std::vector<bool> drc_highlight_cells(const std::vector<bool>& mask, int32_t width, int32_t height, double board_width,
                                      double board_height, double dpi, int32_t& columns, int32_t& rows);
