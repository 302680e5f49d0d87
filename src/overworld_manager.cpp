/*
 * Owns one simulated world and gives access to its electrodes, edited stack-up, results and
 * project file. Layer and probe edits go to the modified stack-up and reach the walks when
 * rebuild_active_stackup builds a fresh world from it; set_overworld then swaps that world in,
 * carries settings over and deletes the old one. start_simulation drives a console run: it
 * rebuilds derived structures, drops sums gathered on another stack-up, walks the enabled
 * electrodes and, in a sweep, stores a copy of the world. Two cached result tables derive from the
 * solvers' sums and are cleared when names, flags or sums change.
 */
#include "overworld_manager.h"

#include "debug_output.h"
#include "persistence/project_limits.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iomanip>
#include <iostream>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>

#include "console_job.h"
#include "cube_overworld.h"
#include "device_profile.h"
#include "electrode_map.h"
#include "floating_electrode_worker.h"
#include "floating_random_walk.h"
#include "nothing_simulated.h"
#include "persistence/preferences.h"
#include "persistence/root_archive.h"
#include "results_export.h"
#include "shrink_grow.h"
#include "user_notice.h"
#include "world.h"
#include "world_fingerprint.h"

namespace {

// The question of ask_copy_electrode_names lasts for the process.
bool ask_copy_names = true;
bool copy_names_answer = true;

// Reads the solvers' sums into a plain record, so that build_result_table works on numbers and
// needs no solver. The profile is a parameter instead of being read from w, because exports and
// the crosstalk inputs ask for other display settings than the world holds.
Result_Inputs gather(const Cube_Overworld& w, bool with_droplets, const Device_Profile& profile) {
    Result_Inputs in;
    const World& active = w.stackup;
    // Two columns more than there are electrodes, in step with the electrode maps, where a value
    // of 2 or more stands for an electrode. With 3 electrodes the columns run from 0 to 4.
    const int32_t columns = static_cast<int32_t>(w.solvers.size()) + 2;
    // One reader serves the electrodes and the probe solver, so both records have the same columns
    // in the same order.
    auto measure = [&](const Floating_Random_Walk& s) {
        Electrode_Measurements m;
        m.name = s.name;
        m.enabled = s.enabled;
        m.floating = s.floating;
        m.driven_shield = s.driven_shield;
        m.capacitor_link = s.capacitor_link;
        m.walks = s.walk_count;
        m.first_set_batches = s.batch_count;
        for (int32_t c = 0; c < columns; ++c) {
            Conductor_Measurement cm;
            cm.capacitance = s.get_capacitance(c, with_droplets);
            cm.capacitance_touched = s.get_capacitance_touched(c, with_droplets);
            cm.error = s.get_capacitance_error(c, with_droplets);
            cm.error_touched = s.get_capacitance_touched_error(c, with_droplets);
            cm.per_position = s.get_capacitance_per_position(c, with_droplets);
            cm.error_per_position = s.get_capacitance_error_per_position(c, with_droplets);
            cm.error_change = s.get_capacitance_change_error(c, with_droplets);
            cm.error_change_per_position = s.get_capacitance_change_error_per_position(c, with_droplets);
            m.columns.push_back(std::move(cm));
        }
        Conductor_Measurement self;
        // The self-capacitance has estimates of its own rather than being taken from the columns
        // above. The error of the change on touch is asked for separately too, instead of being
        // combined here from the two errors.
        const Self_Estimate untouched = s.get_self_capacitance(Sum_Family::untouched, with_droplets);
        const Self_Estimate touched = s.get_self_capacitance(Sum_Family::touched, with_droplets);
        self.capacitance = untouched.value;
        self.error = untouched.error;
        self.capacitance_touched = touched.value;
        self.error_touched = touched.error;
        self.error_change = s.get_self_capacitance_change(with_droplets).error;
        // The position lists as the own column has them (none for a column outside the sums).
        const int32_t own = s.own_entry();
        // When the own entry lies outside the columns, m.self is left as constructed and the self
        // values gathered above are dropped. Code that reads the record has to allow for an
        // electrode without them.
        if (own >= 0 && own < columns) {
            // The own column decides how many probe positions there are, so the three self lists
            // end up as long as that column's list.
            const size_t slots = m.columns[static_cast<size_t>(own)].per_position.size();
            for (size_t k = 0; k < slots; ++k) {
                const Self_Estimate e = s.get_self_capacitance(Sum_Family::position, with_droplets, k);
                self.per_position.push_back(e.value);
                self.error_per_position.push_back(e.error);
                self.error_change_per_position.push_back(
                    s.get_self_capacitance_change(with_droplets, Sum_Family::position, k).error);
            }
            m.self = std::move(self);
        }
        m.resistance_computed = s.resistance.has_value();
        if (!m.resistance_computed) m.resistance_failure = s.resistance.failure_reason();
        m.first_estimate = s.resistance.first_estimate;
        m.second_estimate = s.resistance.second_estimate;
        m.added_resistance = s.resistance.added_resistance;
        return m;
    };
    // Records are appended in solver order, so a position in this list is also the solver's index.
    // crosstalk_inputs depends on such indices when it sorts table rows back to electrodes.
    for (const auto& s : w.solvers) in.electrodes.push_back(measure(s));
    in.finger_probe_enabled = active.finger_probe.enabled;
    in.model_probe_enabled = active.model_finger_probe.use_model;
    in.area_probe_enabled = active.area_probe.enabled;
    in.probe_not_grounded = active.probe_not_fixed_potential;
    in.probe_ground_capacitance = active.probe_ground_capacitance;
    // The probe gets a record of its own when it is not held at a fixed potential and a finger or
    // model probe is in use. Otherwise in.probe stays as constructed and its sums are not read.
    if (in.probe_not_grounded && (in.finger_probe_enabled || in.model_probe_enabled)) in.probe = measure(w.solver_template);
    in.single_sheet_resistance = active.uniform_sheet_resistance;
    in.sheet_resistance = active.sheet_resistance;
    in.series_resistance = active.series_resistance;
    in.profile = profile;
    in.components_enabled = w.custom_components.enabled;
    for (const auto& c : w.custom_components.items) {
        // Entries of other types are skipped. The ends of those kept are passed on unchanged, so
        // they still address electrodes by their index in the solver list.
        if (c.type != custom_capacitor && c.type != custom_resistor && c.type != custom_inductor) continue;
        in.components.push_back({static_cast<int32_t>(c.type), c.value, c.from, c.to});
    }
    in.connect_same_names = w.connect_electrodes_with_same_names;
    // Projects of the old format fold their floating electrodes out of the table.
    in.fold_floating_results = w.old_project_format;
    return in;
}

// The line that says why a solver's walks ended; nothing when it did not walk.
void report_walk_stop(const Floating_Random_Walk& s, std::ostream& out) {
    const std::string line = describe_walk_stop(s.name, s.last_stop);
    if (!line.empty()) out << line << std::endl;
}

// Builds straight from the sums. It looks neither at the caches nor at whether the sums belong to
// the applied stack-up; get_results and build_results decide that before they get here.
Result_table results_of(const Cube_Overworld& w, bool with_droplets, const Device_Profile& profile) {
    return build_result_table(gather(w, with_droplets, profile));
}

std::string format_length(double value) {
    // With "%f" even the largest double takes 309 digits before the point, the point, six decimals
    // and perhaps a sign, about 317 characters, so 512 bytes hold any result.
    char buf[512];
    std::snprintf(buf, sizeof buf, "%f", round_to_float_digits(value));
    return buf;
}

// The area probe's parameters as the export lists them; millimetres unless in_inches.
std::vector<std::pair<std::string, std::string>> area_probe_parameter_table(const Multi_Finger_Probe& a, bool in_inches) {
    // Lengths are held in inches and scaled on the way out. A diameter of 0.5 is listed as
    // 0.500000 in inches and as 12.700000 in millimetres. The finger counts are plain numbers and
    // are not scaled.
    const double k = in_inches ? 1.0 : 25.4;
    return {{"position.x", format_length(a.position.x * k)},
            {"position.y", format_length(a.position.y * k)},
            {"distance from top layer", format_length(a.position.z * k)},
            {"length", format_length(a.length * k)},
            {"diameter bottom", format_length(a.diameter_bottom * k)},
            {"diameter top", format_length(a.diameter_top * k)},
            {"no fingers x", std::to_string(a.samples_x)},
            {"no fingers y", std::to_string(a.samples_y)},
            {"size touch surf x", format_length(a.size_x * k)},
            {"size touch surf y", format_length(a.size_y * k)}};
}

// Compares what shapes the copper: size, type, orientation, offsets and raster. Thickness,
// permittivity, material and name are left out on purpose of the test, so a stack-up that differs
// in those alone still counts as the same layout and keeps its electrode settings.
bool same_layer_content(const Layer& a, const Layer& b) {
    return a.width == b.width && a.height == b.height && a.type == b.type && a.mirror_x == b.mirror_x &&
           a.mirror_y == b.mirror_y && a.inverted == b.inverted && a.pixels == b.pixels && a.x_offset == b.x_offset &&
           a.y_offset == b.y_offset;
}

// Decides whether two layers were read from the same source and are in the same state. For
// drawings the chosen drawing layers must agree too, since one file can yield different copper
// depending on that choice.
bool layers_match_for_mapping(const Layer& a, const Layer& b) {
    if (a.dxf_settings.is_dxf != b.dxf_settings.is_dxf) return false;
    if (a.dxf_settings.is_dxf && a.dxf_settings.selected_layers != b.dxf_settings.selected_layers) return false;
    if (a.source_path != b.source_path) return false;
    // Strokes change the copper without changing the source path. Two untouched layers match by
    // source alone; two edited ones must share the editor serial, and an edited layer does not
    // match an untouched one.
    const bool a_edited = a.editor.applied_count > 0, b_edited = b.editor.applied_count > 0;
    if (!a_edited && !b_edited) return true;
    return a_edited && b_edited && a.editor.serial == b.editor.serial;
}

// Carries over what the user set on an electrode, not what was measured: walk counts, sums and
// resistance estimates stay with the solver they belong to. A setting added to the solver has to
// be added here as well, or it is lost when a stack-up is applied.
void copy_electrode_settings(const Floating_Random_Walk& from, Floating_Random_Walk& to, bool copy_name) {
    if (copy_name) to.name = from.name;
    to.enabled = from.enabled;
    to.floating = from.floating;
    to.resistance_end_points_1 = from.resistance_end_points_1;
    to.resistance_end_points_2 = from.resistance_end_points_2;
    to.io_endpoints = from.io_endpoints;
    to.io_pads = from.io_pads;
    to.driven_shield = from.driven_shield;
}

}  // namespace

void store_simulation(Parametric_Sim_Container& sweep, const Cube_Overworld& world, int32_t i) {
    // The whole world is copied before the sweep is touched. The sweep may be part of that same
    // world, as it is in start_simulation, so the copy holds the list as it was before this result
    // is added.
    auto copy = std::make_shared<Cube_Overworld>(world);
    // A stored world keeps its sums and surface areas, not the patches: they are built again
    // before its next walk.
    for (auto& s : copy->solvers) s.gauss.collections.clear();
    // The copy brought the list of stored worlds along. Emptying it keeps a stored world from
    // holding on to its predecessors, which would otherwise nest one level deeper with every step
    // of a sweep.
    copy->stackup.parametric.simulations.clear();
    // An index within the list replaces that entry, so repeating a step overwrites its earlier
    // result. An index outside it, negative ones included, appends instead: with 2 entries, i = 5
    // stores at position 2 and selects 2.
    if (i >= 0 && static_cast<size_t>(i) < sweep.simulations.size()) {
        sweep.simulations[i] = std::move(copy);
        sweep.current_simulation = i;
    } else {
        sweep.simulations.push_back(std::move(copy));
        sweep.current_simulation = static_cast<int32_t>(sweep.simulations.size()) - 1;
    }
}

// Recognises the names given to electrodes that nobody renamed. "electrode 12" and "electrode -3"
// pass, while "electrode ", "electrode 12a" and "electrode 99999999999" do not, the last because
// it exceeds 32 bits. set_overworld and map_electrodes_by_overlap use this to tell whether a name
// is worth keeping.
bool is_default_electrode_name(const std::string& name) {
    static const std::string prefix = "electrode ";
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    // The prefix matched, so the first blank is the one at position 9 and the rest starts at
    // position 10.
    const size_t space = name.find(' ');
    const std::string rest = name.substr(space + 1);
    if (rest.empty()) return false;
    // The whole rest must be one base-10 integer of 32 bits (leading blanks and a sign allowed).
    const char* begin = rest.c_str();
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(begin, &end, 10);
    // Three ways to fail: no digits were read, something follows the number, or the value does not
    // fit a long long. errno is reset before the call because strtoll sets it on a range error and
    // leaves it alone on success.
    if (end == begin || *end != '\0' || errno == ERANGE) return false;
    return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

// Looks up the electrode under a pixel of layer p.z. The result is the map value less 2, so 0 and
// up are electrode numbers and negative results are no electrode; -3 in particular covers a
// missing map, a position outside it and a map whose size disagrees with its dimensions.
int32_t get_val_from_pos(const V3i& p, const std::vector<std::shared_ptr<electrode_map>>& maps) {
    if (p.z < 0 || static_cast<size_t>(p.z) >= maps.size() || !maps[p.z]) return -3;
    const electrode_map& m = *maps[p.z];
    const int64_t n = static_cast<int64_t>(m.values.size());
    // Multiplied in 64 bits, since the product of two 32-bit sizes can overflow 32 bits.
    const int64_t wh = static_cast<int64_t>(m.width) * m.height;
    if (wh != n) {
        debug_out() << "Problem in get_val_from_pos for layer:" << p.z << "\n"
                  << "Expected:" << n << "\n"
                  << "Got:" << wh << "\n"
                  << "X:" << m.width << " Y:" << m.height << "\n";
        return -3;
    }
    if (p.x < 0 || p.x >= m.width || p.y < 0 || p.y >= m.height) return -3;
    // Maps are stored row by row: in a map 100 wide, x = 5 and y = 2 is element 205. A stored 2
    // comes back as electrode 0.
    return m.values[static_cast<size_t>(p.x) + static_cast<size_t>(m.width) * static_cast<size_t>(p.y)] - 2;
}

// Converts a pixel of an old layer to the pixel at the same place on the board in the new layer
// that layer_map names. The position goes through board coordinates, so the two rasters may differ
// in size and the boards in extent. When a layer cannot be resolved, x and y stay 0, so callers
// need to know that the layers are valid.
V3i map_position_to_new_layout(const V3i& p, const Cube_Overworld& old_world, const Cube_Overworld& new_world,
                               const std::vector<int32_t>& layer_map) {
    V3i r(0, 0, 0);
    if (p.z >= 0 && static_cast<size_t>(p.z) < layer_map.size()) r.z = layer_map[p.z];
    const World& o = old_world.stackup;
    const World& n = new_world.stackup;
    if (p.z < 0 || p.z >= o.get_number_of_layers()) return r;
    if (r.z < 0 || r.z >= n.get_number_of_layers()) return r;
    const Layer& ol = o.layers[p.z];
    const Layer& nl = n.layers[r.z];
    if (ol.width <= 0 || ol.height <= 0) return r;
    // Pixel to board position: with a board from 0 to 2 and 200 columns, column 50 lies at 0.5. On
    // a new board from 0 to 4 with 800 columns that becomes column 100. Rows are counted down from
    // y_max, hence the reversed sign for y.
    const double x = o.x_min + (o.x_max - o.x_min) * p.x / ol.width;
    const double y = o.y_max - (o.y_max - o.y_min) * p.y / ol.height;
    const double fx = (x - n.x_min) * nl.width / (n.x_max - n.x_min);
    const double fy = (n.y_max - y) * nl.height / (n.y_max - n.y_min);
    // A new board without extent divides by zero. The infinite or undefined quotient becomes -1,
    // which get_val_from_pos rejects, instead of being cast to an integer, which would be
    // undefined behaviour. Finite results may still lie outside the new raster.
    r.x = std::isfinite(fx) ? static_cast<int32_t>(std::trunc(fx)) : -1;
    r.y = std::isfinite(fy) ? static_cast<int32_t>(std::trunc(fy)) : -1;
    return r;
}

bool ask_copy_electrode_names(Manager_UI_Hooks* parent) {
    // Without a user interface there is nobody to ask, and the answer is yes.
    if (parent == nullptr) return true;
    if (!ask_copy_names) return copy_names_answer;
    copy_names_answer = parent->ask_copy_electrode_names();
    return copy_names_answer;
}

namespace {

// For every layer of the old stack-up, the layers of the new one where its electrodes are looked
// for, in order: a column of the table is a layer map as map_position_to_new_layout takes it.
using Layer_Candidates = std::vector<std::vector<int32_t>>;

// Which column (or row) of a map over `from` lies under the centre of each column (row) of a
// map over `to`; -1 where it falls outside. The board extents may differ between the worlds.
std::vector<int32_t> cells_under(double to_min, double to_max, int32_t to_cells, double from_min, double from_max,
                                 int32_t from_cells, bool from_top) {
    std::vector<int32_t> out(static_cast<size_t>(std::max(to_cells, 0)), -1);
    // Written as negated comparisons so that undefined extents are refused along with empty or
    // reversed ones. Every cell then stays at -1 and the caller counts no shared pixels.
    if (to_cells <= 0 || from_cells <= 0 || !(to_max > to_min) || !(from_max > from_min)) return out;
    for (int32_t c = 0; c < to_cells; ++c) {
        // The centre of a cell is used, not its edge, so rounding at a border does not pull in the
        // neighbour. Going from 2 cells to 4 over the same extent gives 0, 0, 1, 1: cell 1 has its
        // centre at 0.375, which times 2 is 0.75 and falls in cell 0.
        const double t = (c + 0.5) / to_cells;
        // Rows count from the top of the board (y_max), columns from x_min.
        const double v = from_top ? to_max - (to_max - to_min) * t : to_min + (to_max - to_min) * t;
        const double f = from_top ? (from_max - v) / (from_max - from_min) : (v - from_min) / (from_max - from_min);
        // Range is tested while the value is still a double, before the cast. floor matters for
        // positions left of the board: -0.3 becomes -1 and is dropped, where truncation would turn
        // it into cell 0.
        const double cell = std::floor(f * from_cells);
        if (cell >= 0 && cell < from_cells) out[static_cast<size_t>(c)] = static_cast<int32_t>(cell);
    }
    return out;
}

// Quotes the names and joins them for a sentence: three names give "a", "b" and "c", two give "a"
// and "b", and one stands alone.
std::string joined_names(const std::vector<std::string>& names) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
        out += "\"" + names[i] + "\"";
    }
    return out;
}

// Finds every old electrode again in the new layout by its copper: each new electrode is laid
// over the old maps (old layer i against the new layers candidates[i]) and the pixels it shares
// with each old electrode are counted. The largest shares pair off first, one old electrode to
// one new one; a pair shares at least a tenth of the smaller of the two, so a pixel of rounding
// at an edge pairs nothing. A paired new electrode takes the old one's name and settings; an
// unpaired one keeps a name of its own that no old electrode had. Returns what the user should
// be told: electrodes split in two, joined into one, or gone.
std::vector<std::string> map_electrodes_by_overlap(const Cube_Overworld& old_world, Cube_Overworld& new_world,
                                                   const Layer_Candidates& candidates) {
    const auto& old_solvers = old_world.solvers;
    auto& new_solvers = new_world.solvers;
    // Map value (electrode index + 2) -> the first solver of that electrode, -1 for none.
    auto solver_table = [](const std::vector<Floating_Random_Walk>& solvers) {
        // The table is indexed by map value, so a pixel finds its solver in one step instead of a
        // search through the solvers.
        std::vector<int64_t> table;
        for (size_t k = 0; k < solvers.size(); ++k) {
            const int64_t value = int64_t{solvers[k].electrode_index} + 2;
            // The builder numbers electrodes from 0 on; a number far beyond the count is no electrode.
            if (value < 2 || value > static_cast<int64_t>(solvers.size()) + 1024) continue;
            if (table.size() <= static_cast<size_t>(value)) table.resize(static_cast<size_t>(value) + 1, -1);
            // The first solver with a given number keeps the entry; later ones with the same
            // number do not replace it.
            if (table[static_cast<size_t>(value)] < 0) table[static_cast<size_t>(value)] = static_cast<int64_t>(k);
        }
        return table;
    };
    const std::vector<int64_t> old_at = solver_table(old_solvers), new_at = solver_table(new_solvers);
    auto solver_of = [](const std::vector<int64_t>& table, int32_t value) -> int64_t {
        // Below 2: no metal, or a distance code.
        return value >= 2 && static_cast<size_t>(value) < table.size() ? table[static_cast<size_t>(value)] : -1;
    };

    // An ordered map keeps the pairs sorted by new and then old electrode. Together with the
    // stable sort further down, this makes the pairing the same on each run even when shares are
    // equal.
    std::map<std::pair<size_t, size_t>, uint64_t> shared;  // (new, old) -> pixels
    std::vector<uint64_t> old_size(old_solvers.size(), 0), new_size(new_solvers.size(), 0);
    const World& o = old_world.stackup;
    const World& n = new_world.stackup;
    for (size_t i = 0; i < candidates.size() && i < old_world.electrode_maps.size(); ++i) {
        const electrode_map* om = old_world.electrode_maps[i].get();
        // A missing map, or one whose size disagrees with its dimensions, is passed over, because
        // the loops below index it by width and height without further checks.
        if (om == nullptr || static_cast<int64_t>(om->values.size()) != int64_t{om->width} * om->height) continue;
        for (const int32_t j : candidates[i]) {
            if (j < 0 || static_cast<size_t>(j) >= new_world.electrode_maps.size()) continue;
            const electrode_map* nm = new_world.electrode_maps[j].get();
            if (nm == nullptr || static_cast<int64_t>(nm->values.size()) != int64_t{nm->width} * nm->height) continue;
            // Old pixels are counted over the whole layer, including those that lie outside the
            // new board. An electrode that is mostly cut off therefore still has its full size
            // here; the threshold below uses the smaller of the two sizes.
            for (const int32_t v : om->values)
                if (const int64_t k = solver_of(old_at, v); k >= 0) ++old_size[k];
            // Columns and rows are independent of each other, so two short tables replace a
            // coordinate calculation per pixel.
            const std::vector<int32_t> cols = cells_under(n.x_min, n.x_max, nm->width, o.x_min, o.x_max, om->width, false);
            const std::vector<int32_t> rows = cells_under(n.y_min, n.y_max, nm->height, o.y_min, o.y_max, om->height, true);
            // Neighbouring pixels mostly share their pair: count runs, not pixels, in the table.
            std::pair<size_t, size_t> run_key{0, 0};
            uint64_t run = 0;
            for (int32_t y = 0; y < nm->height; ++y)
                for (int32_t x = 0; x < nm->width; ++x) {
                    const int64_t to = solver_of(new_at, nm->values[static_cast<size_t>(x) + static_cast<size_t>(nm->width) * y]);
                    if (to < 0) continue;
                    // Counted before the test for an old pixel underneath, so that new copper
                    // beyond the old board or over bare board adds to the size of its electrode
                    // too.
                    ++new_size[to];
                    if (cols[x] < 0 || rows[y] < 0) continue;
                    const int64_t from =
                        solver_of(old_at, om->values[static_cast<size_t>(cols[x]) + static_cast<size_t>(om->width) * rows[y]]);
                    if (from < 0) continue;
                    const std::pair<size_t, size_t> key{static_cast<size_t>(to), static_cast<size_t>(from)};
                    // A different pair ends the run and books its pixels. Pixels without an
                    // electrode on either side are skipped before this point and do not end a run,
                    // nor does the end of a row.
                    if (run > 0 && key != run_key) {
                        shared[run_key] += run;
                        run = 0;
                    }
                    run_key = key;
                    ++run;
                }
            // The last run has no successor to book it, so it is added here, before the next pair
            // of layers starts its own count.
            if (run > 0) shared[run_key] += run;
        }
    }

    // Solvers with a fixed name and model electrodes stay out of the pairing on both sides: they
    // neither pass on settings nor receive them.
    auto eligible_old = [&](size_t k) { return !old_solvers[k].name_fixed && !old_solvers[k].is_model_electrode; };
    auto eligible_new = [&](size_t k) { return !new_solvers[k].name_fixed && !new_solvers[k].is_model_electrode; };
    struct Share {
        size_t to, from;
        uint64_t pixels;
    };
    std::vector<Share> shares;
    for (const auto& [key, pixels] : shared) {
        if (!eligible_new(key.first) || !eligible_old(key.second)) continue;
        // The tenth is tested in integers. With sizes of 500 and 2000 the smaller is 500, so 50
        // shared pixels are enough, while 49 give 490, which is below 500, and are dropped.
        if (pixels * 10 < std::min(new_size[key.first], old_size[key.second])) continue;
        shares.push_back({key.first, key.second, pixels});
    }
    std::stable_sort(shares.begin(), shares.end(), [](const Share& a, const Share& b) { return a.pixels > b.pixels; });
    constexpr int64_t none = -1;
    // Both directions are recorded because each side may be used once: heir leads from an old
    // electrode to its new one, source from a new one back. Walking the sorted shares, a pair is
    // made when both are still free. If old copper of 900 pixels became parts of 600 and 300, the
    // part of 600 inherits and the other stays unpaired.
    std::vector<int64_t> heir(old_solvers.size(), none), source(new_solvers.size(), none);
    for (const Share& sh : shares)
        if (heir[sh.from] == none && source[sh.to] == none) {
            heir[sh.from] = static_cast<int64_t>(sh.to);
            source[sh.to] = static_cast<int64_t>(sh.from);
        }
    for (size_t k = 0; k < new_solvers.size(); ++k) {
        if (source[k] == none) continue;
        const Floating_Random_Walk& old = old_solvers[static_cast<size_t>(source[k])];
        copy_electrode_settings(old, new_solvers[k], true);
        // copy_electrode_settings leaves the pad radii out, so they are copied separately here.
        new_solvers[k].io_pad_radii = old.io_pad_radii;
    }

    // A new electrode's own name must not be one an old electrode had: that name belongs to
    // other copper.
    std::set<std::string> taken;
    // Names are reserved in two steps before any is changed: those of the old electrodes, then
    // those of new electrodes that were paired or may not be renamed. Renaming while still
    // collecting could hand out a name that a later electrode already holds.
    for (const auto& s : old_solvers) taken.insert(s.name);
    for (size_t k = 0; k < new_solvers.size(); ++k)
        if (source[k] != none || !eligible_new(k)) taken.insert(new_solvers[k].name);
    for (size_t k = 0; k < new_solvers.size(); ++k) {
        Floating_Random_Walk& s = new_solvers[k];
        // Paired electrodes, those that may not be renamed and those with a free name keep it. A
        // free name is reserved at once, so a second new electrode with the same name gets a
        // different one.
        if (source[k] != none || !eligible_new(k) || !taken.count(s.name)) {
            taken.insert(s.name);
            continue;
        }
        // The search starts at the electrode's own number plus one: index 2 tries "electrode 3"
        // first, then "electrode 4" if that is taken. The set holds finitely many names, so the
        // loop ends.
        for (int64_t number = static_cast<int64_t>(s.electrode_index) + 1;; ++number) {
            const std::string name = "electrode " + std::to_string(number);
            if (taken.insert(name).second) {
                s.name = name;
                break;
            }
        }
    }

    // The first (largest) share of each unpaired electrode tells where its copper went.
    std::map<size_t, std::vector<size_t>> split_off, joined_in;  // old -> new parts; new -> old parts
    // These flags make each unpaired electrode appear in one message at most, although it may
    // share copper with several others.
    std::vector<bool> new_told(new_solvers.size(), false), old_told(old_solvers.size(), false);
    for (const Share& sh : shares) {
        // A new electrode without a source lies on copper whose heir is another electrode, so the
        // old one was split. The case below mirrors it: an old electrode without an heir went into
        // copper that took its settings from another.
        if (source[sh.to] == none && !new_told[sh.to] && heir[sh.from] != none) {
            split_off[sh.from].push_back(sh.to);
            new_told[sh.to] = true;
        }
        if (heir[sh.from] == none && !old_told[sh.from] && source[sh.to] != none) {
            joined_in[sh.to].push_back(sh.from);
            old_told[sh.from] = true;
        }
    }
    std::vector<std::string> notes;
    for (const auto& [from, parts] : split_off) {
        // The heir is named first, because the message says that the first one keeps the settings.
        std::vector<std::string> names{new_solvers[static_cast<size_t>(heir[from])].name};
        for (const size_t k : parts) names.push_back(new_solvers[k].name);
        notes.push_back("The copper of \"" + old_solvers[from].name + "\" is split into " + joined_names(names) +
                        "; only the first keeps its settings.");
    }
    for (const auto& [to, parts] : joined_in) {
        std::vector<std::string> names{old_solvers[static_cast<size_t>(source[to])].name};
        for (const size_t k : parts) names.push_back(old_solvers[k].name);
        notes.push_back("The copper of " + joined_names(names) + " is joined into one electrode, \"" +
                        new_solvers[to].name + "\", with the settings of the first.");
    }
    for (size_t k = 0; k < old_solvers.size(); ++k) {
        const Floating_Random_Walk& s = old_solvers[k];
        if (heir[k] != none || old_told[k] || !eligible_old(k)) continue;
        // A disabled electrode that still has its default name carries nothing the user is likely
        // to miss, so its disappearance is not reported.
        if (is_default_electrode_name(s.name) && !s.enabled) continue;
        notes.push_back("\"" + s.name + "\" is not found in the new layout; its settings are dropped.");
    }
    return notes;
}

// A stack-up read as the sheets and dielectrics it stands for: a thick electric layer (thin
// face, copper slab, thin face) is one electric entry, whose metal is that of its three layers.
struct Logical_Layer {
    int32_t first, last, body;  // layer indices: the run, and the layer holding its raster
    bool thick() const { return first != last; }
};

std::vector<Logical_Layer> logical_layers(const std::vector<Layer>& layers) {
    std::vector<Logical_Layer> out;
    const int32_t n = static_cast<int32_t>(layers.size());
    for (int32_t i = 0; i < n; ++i) {
        // Sheet, slab, sheet are taken together and the index jumps over them. Layers of
        // dielectric, sheet, slab, sheet, dielectric give the entries 0 to 0, 1 to 3 with body 2,
        // and 4 to 4.
        if (i + 2 < n && layers[i].type == 1 && is_conductor_slab(layers[i + 1]) && layers[i + 2].type == 1) {
            out.push_back({i, i + 2, i + 1});
            i += 2;
        } else {
            out.push_back({i, i, i});
        }
    }
    return out;
}

// The metal of an entry as 0/1 bytes; empty when its layers differ in size.
std::vector<uint8_t> metal_of(const std::vector<Layer>& layers, const Logical_Layer& l) {
    const Layer& body = layers[l.body];
    std::vector<uint8_t> metal(body.pixels.size(), 0);
    for (int32_t i = l.first; i <= l.last; ++i) {
        const Layer& layer = layers[i];
        // Merging needs rasters of equal size. The empty result makes same_apart_from_thick_copper
        // refuse the match instead of comparing half of the metal.
        if (layer.width != body.width || layer.height != body.height || layer.pixels.size() != metal.size()) return {};
        // A pixel counts as metal when one of the layers of the entry has it set, whatever its
        // non-zero value is. Thus a plain sheet compares equal to a slab of the same shape between
        // two blank faces.
        for (size_t k = 0; k < metal.size(); ++k) metal[k] |= layer.pixels[k] != 0;
    }
    return metal;
}

// Whether two stack-ups are the same layout but for electric layers made thick or thin (the
// layer-thickness command inserts or removes the two faces of a thick electric layer, which
// moves every layer above it). When they are, the candidates map each old layer to the new
// layers of its entry.
bool same_apart_from_thick_copper(const std::vector<Layer>& old_layers, const std::vector<Layer>& new_layers,
                                  Layer_Candidates& candidates) {
    // Both sides are reduced to entries first, so a sheet and the three layers of its thick form
    // each count as one and the entries line up by position.
    const std::vector<Logical_Layer> a = logical_layers(old_layers), b = logical_layers(new_layers);
    if (a.size() != b.size()) return false;
    bool thickness_changed = false;
    for (size_t k = 0; k < a.size(); ++k) {
        const Layer& x = old_layers[a[k].body];
        const Layer& y = new_layers[b[k].body];
        // Entries that are single layers on both sides must be identical in content. The looser
        // comparison of metal further down is for entries that are thick on at least one side.
        if (!a[k].thick() && !b[k].thick()) {
            if (!same_layer_content(x, y)) return false;
            continue;
        }
        if (a[k].thick() != b[k].thick()) thickness_changed = true;
        const bool x_electric = a[k].thick() || x.type == 1, y_electric = b[k].thick() || y.type == 1;
        if (x_electric != y_electric || x.width != y.width || x.height != y.height || x.mirror_x != y.mirror_x ||
            x.mirror_y != y.mirror_y || x.inverted != y.inverted || x.x_offset != y.x_offset || x.y_offset != y.y_offset)
            return false;
        const std::vector<uint8_t> metal = metal_of(old_layers, a[k]);
        if (metal.empty() || metal != metal_of(new_layers, b[k])) return false;
    }
    // Without a change between thick and thin this is not the case looked for, so the caller goes
    // on to the ordinary mapping.
    if (!thickness_changed) return false;
    candidates.assign(old_layers.size(), {});
    for (size_t k = 0; k < a.size(); ++k)
        for (int32_t i = a[k].first; i <= a[k].last; ++i) {
            // The layer that holds the raster comes first, then the faces. When the sheet at index
            // 1 is made thick, its candidates become 2, 1, 3, and the old layer 2 above it gets 4.
            candidates[i].push_back(b[k].body);
            for (int32_t j = b[k].first; j <= b[k].last; ++j)
                if (j != b[k].body) candidates[i].push_back(j);
        }
    return true;
}

}  // namespace

std::vector<std::string> map_electrode_settings(const Cube_Overworld* old_world, Cube_Overworld* new_world) {
    if (old_world == nullptr || new_world == nullptr) return {};
    const auto& old_layers = old_world->stackup.layers;
    const auto& new_layers = new_world->stackup.layers;
    // Each old layer is looked for once among the new ones: first as the same layer (its editor
    // travels with it through every copy of the stack-up, strokes or not), then as one read from
    // the same source in the same state, then by its name.
    Layer_Candidates layer_map(old_layers.size());
    // A new layer can be claimed once, so two old layers do not both end up on the same new one.
    std::vector<bool> taken(new_layers.size(), false);
    auto same_kind = [](const Layer& a, const Layer& b) {
        return a.type == b.type && is_conductor_slab(a) == is_conductor_slab(b);
    };
    const std::function<bool(const Layer&, const Layer&)> rules[] = {
        [](const Layer& a, const Layer& b) { return a.editor.serial == b.editor.serial; },
        [&](const Layer& a, const Layer& b) { return same_kind(a, b) && layers_match_for_mapping(a, b); },
        [&](const Layer& a, const Layer& b) { return same_kind(a, b) && !a.name.empty() && a.name == b.name; },
    };
    // The rule is the outer loop: all old layers try the strongest rule before a weaker one is
    // used. Otherwise an early layer could take, by its name alone, a new layer that is the exact
    // continuation of a later one.
    for (const auto& rule : rules)
        for (size_t i = 0; i < old_layers.size(); ++i) {
            if (!layer_map[i].empty()) continue;
            for (size_t j = 0; j < new_layers.size(); ++j)
                if (!taken[j] && rule(old_layers[i], new_layers[j])) {
                    layer_map[i] = {static_cast<int32_t>(j)};
                    taken[j] = true;
                    break;
                }
        }
    // An old layer that found no partner has an empty candidate list. Its copper is not compared,
    // and electrodes that lie on it alone are reported as gone when they had something to lose.
    return map_electrodes_by_overlap(*old_world, *new_world, layer_map);
}

Overworld_manager::Overworld_manager(Cube_Overworld* world) : overworld(world) {}

Overworld_manager::~Overworld_manager() {
    delete overworld;  // stops and joins the world's analyser thread
}

void Overworld_manager::clear_cached_results() {
    // Called by the setters whose value shows up in a result table, since get_results returns a
    // filled table without checking whether it is still current.
    std::cout << "Clearing cached results\n";
    cached_results.clear();
    cached_results_with_droplets.clear();
}

// ---- stop criteria and run limit ----

void Overworld_manager::set_min_error(double farads) { overworld->min_error = farads; }
double Overworld_manager::get_min_error() const { return overworld->min_error; }
void Overworld_manager::set_min_relative_error(double percent) { overworld->min_relative_error = percent; }
double Overworld_manager::get_min_relative_error() const { return overworld->min_relative_error; }
void Overworld_manager::set_max_simulation_iterations(uint64_t walks) { overworld->max_simulation_iterations = walks; }
uint64_t Overworld_manager::get_max_simulation_iterations() const { return overworld->max_simulation_iterations; }

// The total-time mode is the world's "limit shared over electrodes" flag.
void Overworld_manager::set_limit_seconds_per_electrode() {
    overworld->limit_seconds_per_electrode = true;
    overworld->limit_minutes_per_electrode = false;
    overworld->limit_shared_over_electrodes = false;
}
void Overworld_manager::set_limit_minutes_per_electrode() {
    overworld->limit_seconds_per_electrode = false;
    overworld->limit_minutes_per_electrode = true;
    overworld->limit_shared_over_electrodes = false;
}
void Overworld_manager::set_limit_iterations_per_electrode() {
    // With all three flags down no time limit mode is selected; this state stands for the limit by
    // number of walks. The four setters write the same three flags, so that at most one of them is
    // up.
    overworld->limit_seconds_per_electrode = false;
    overworld->limit_minutes_per_electrode = false;
    overworld->limit_shared_over_electrodes = false;
}
void Overworld_manager::set_limit_minutes_total() {
    overworld->limit_seconds_per_electrode = false;
    overworld->limit_minutes_per_electrode = false;
    overworld->limit_shared_over_electrodes = true;
}
bool Overworld_manager::is_limit_seconds_per_electrode() const { return overworld->limit_seconds_per_electrode; }
bool Overworld_manager::is_limit_minutes_per_electrode() const { return overworld->limit_minutes_per_electrode; }
bool Overworld_manager::is_limit_minutes_total() const { return overworld->limit_shared_over_electrodes; }
void Overworld_manager::set_simulation_limit(uint64_t seconds, bool per_electrode) {
    // The value is kept in seconds also for the modes named after minutes. A limit of 0 together
    // with one of the time modes makes start_simulation count its electrodes as refused.
    overworld->simulation_limit = seconds;
    overworld->simulation_limit_flag = !per_electrode;
}
uint64_t Overworld_manager::get_simulation_limit() const { return overworld->simulation_limit; }

// ---- electrodes ----

size_t Overworld_manager::get_electrode_count() const { return overworld->solvers.size(); }

// The pointer leads into the world's solver list. It is no longer valid once set_overworld or
// load_project has replaced the world, so it should be fetched again after an apply or a load.
Floating_Random_Walk* Overworld_manager::get_electrode_solver(size_t index) const {
    return index < overworld->solvers.size() ? &overworld->solvers[index] : nullptr;
}

std::string Overworld_manager::get_electrode_name(size_t index) const {
    return index < overworld->solvers.size() ? overworld->solvers[index].name : std::string();
}

std::vector<std::string> Overworld_manager::get_electrode_names() const {
    std::vector<std::string> names;
    for (const auto& s : overworld->solvers) names.push_back(s.name);
    return names;
}

void Overworld_manager::set_electrode_name(size_t index, const std::string& name) {
    if (index >= overworld->solvers.size()) return;
    // The table rows carry the names, hence the cleared cache. Other electrodes may already have
    // this name; is_electrode_name_duplicate tells.
    overworld->solvers[index].name = name;
    clear_cached_results();
}

void Overworld_manager::rename_electrodes_named(const std::string& old_name, const std::string& new_name) {
    for (auto& s : overworld->solvers)
        if (s.name == old_name) s.name = new_name;
    clear_cached_results();
}

bool Overworld_manager::is_electrode_name_duplicate(const std::string& name) const {
    // Counts occurrences up to two, so a name held by one electrode is no duplicate even when that
    // electrode is the one being asked about.
    int count = 0;
    for (const auto& s : overworld->solvers)
        if (s.name == name && ++count == 2) return true;
    return false;
}

void Overworld_manager::set_electrode_enabled_at(size_t index, bool enabled) {
    if (index >= overworld->solvers.size()) return;
    overworld->solvers[index].enabled = enabled;
    clear_cached_results();
}

void Overworld_manager::set_electrode_enabled(const std::string& name, bool enabled) {
    for (auto& s : overworld->solvers)
        if (s.name == name) s.enabled = enabled;
    clear_cached_results();
}

void Overworld_manager::set_all_electrodes_enabled(bool enabled) {
    for (auto& s : overworld->solvers) s.enabled = enabled;
    clear_cached_results();
}

bool Overworld_manager::is_electrode_floating(size_t index) const {
    return index < overworld->solvers.size() && overworld->solvers[index].floating;
}

void Overworld_manager::set_electrode_driven_shield(size_t index, bool on) {
    // Worlds stored by a sweep have solvers of their own, so the flag is set there too and their
    // tables agree with the current one. A stored world with fewer electrodes is left as it is.
    if (index < overworld->solvers.size()) overworld->solvers[index].driven_shield = on;
    for (auto& sim : overworld->stackup.parametric.simulations)
        if (sim && sim->solvers.size() > index) sim->solvers[index].driven_shield = on;
    clear_cached_results();
}

void Overworld_manager::set_driven_shield_by_name(const std::string& name, bool on) {
    for (auto& s : overworld->solvers)
        if (s.name == name) s.driven_shield = on;
    clear_cached_results();
}

void Overworld_manager::set_all_driven_shields(bool on) {
    for (auto& s : overworld->solvers) s.driven_shield = on;
    clear_cached_results();
}

std::vector<std::pair<std::string, bool>> Overworld_manager::get_driven_shield_flags() const {
    std::vector<std::pair<std::string, bool>> flags;
    for (const auto& s : overworld->solvers) flags.emplace_back(s.name, s.driven_shield);
    return flags;
}

std::vector<std::pair<std::string, bool>> Overworld_manager::get_floating_flags() const {
    std::vector<std::pair<std::string, bool>> flags;
    for (const auto& s : overworld->solvers) flags.emplace_back(s.name, s.floating);
    return flags;
}

std::vector<std::pair<std::string, bool>> Overworld_manager::enable_custom_component_electrodes() {
    auto& solvers = overworld->solvers;
    // Floating electrodes that a capacitor component touches are simulated like driven ones.
    std::vector<int64_t> touched;
    // Capacitors are looked at here; resistors and inductors do not cause an electrode to be
    // simulated. Negative ends are skipped because they do not address an electrode.
    for (const auto& c : overworld->custom_components.items) {
        if (c.type != custom_capacitor) continue;
        for (const int64_t end : {static_cast<int64_t>(c.from), static_cast<int64_t>(c.to)}) {
            if (end < 0) continue;
            if (static_cast<size_t>(end) >= solvers.size()) {
                // Out-of-range ends are collected as well, so that the loop below prints its
                // warning for them.
                touched.push_back(end);
                continue;
            }
            if (!solvers[end].floating) continue;
            // Marks the electrode as simulated because of a capacitor although it floats. gather
            // passes the mark on to the result table.
            solvers[end].capacitor_link = true;
            touched.push_back(end);
        }
    }
    for (int64_t e : touched) {
        if (e < 0 || static_cast<size_t>(e) >= solvers.size()) {
            std::cout << "Warning: Electrode in custom_components out of range?\n";
            continue;
        }
        solvers[e].enabled = true;
    }
    if (overworld->connect_electrodes_with_same_names) {
        // Electrodes joined by name are evaluated together, so enabling one pulls in those of the
        // same name. Two names "A" and one "B" with the first "A" enabled give both "A" enabled
        // and "B" unchanged.
        for (size_t i = 0; i < solvers.size(); ++i) {
            if (!solvers[i].enabled) continue;
            for (size_t j = 0; j < solvers.size(); ++j)
                if (j != i && solvers[j].name == solvers[i].name) solvers[j].enabled = true;
        }
    }
    // The flags are changed in the solvers themselves and stay changed after the run. The list
    // repeats them in solver order, so start_simulation can use its positions as electrode
    // indices.
    std::vector<std::pair<std::string, bool>> result;
    for (const auto& s : solvers) result.emplace_back(s.name, s.enabled);
    return result;
}

// ---- stack-up edits ----

double Overworld_manager::to_inches(double value) const {
    // The unit is a user preference, so it has to be loaded before it is read. With millimetres as
    // the unit, 25.4 becomes 1.0; with inches the value passes through.
    ensure_preferences_loaded();
    return is_inches ? value : value / 25.4;
}

bool Overworld_manager::set_layer_permittivity(uint32_t index, double value) {
    World& w = overworld->modified_stackup;
    // The edit goes to the modified stack-up. The walks and results see it after the stack-up has
    // been applied.
    if (index >= static_cast<uint32_t>(w.get_number_of_layers())) return false;
    // Also refuses NaN, infinity and values beyond any real dielectric.
    if (!project_limits::dielectric_permittivity_refusal(value).empty()) return false;
    Layer& l = w.layers[index];
    l.permittivity = value;
    // A material names its typical permittivity; another typed value no longer is that material.
    if (l.layer_material != 0 && material_permittivity(l.layer_material, value) != value) l.layer_material = 0;
    return true;
}

bool Overworld_manager::set_layer_material(uint32_t index, uint32_t material) {
    World& w = overworld->modified_stackup;
    if (material > 4 || index >= static_cast<uint32_t>(w.get_number_of_layers())) return false;
    Layer& l = w.layers[index];
    l.layer_material = static_cast<int32_t>(material);
    // The present permittivity is handed in as well, and the result replaces it. The material is
    // written first because the lookup uses it.
    l.permittivity = material_permittivity(l.layer_material, l.permittivity);
    return true;
}

// Sets a thickness given in the user's unit and may turn a sheet into a thick electric layer or
// back, which changes the number of layers. changed_index receives the place of the edited layer
// afterwards, so the caller can follow it; a refused call leaves the index and the layers
// untouched.
bool Overworld_manager::set_layer_thickness(uint32_t index, double thickness, int32_t& changed_index) {
    World& w = overworld->modified_stackup;
    const int32_t count = w.get_number_of_layers();
    if (index >= static_cast<uint32_t>(count) || !(thickness >= 0)) return false;  // NaN too
    const int32_t i = static_cast<int32_t>(index);
    Layer& layer = w.layers[i];
    const double t = layer.thickness;
    // The limits apply to inches, the unit the stack-up is kept in, so the value is converted
    // before it is tested.
    const double v = to_inches(thickness);
    // Thicknesses no stack-up has (infinite, astronomically large or vanishingly small but not
    // zero) would make the walk step forever; they are refused like negative ones.
    if (!project_limits::layer_thickness_refusal(v).empty()) return false;
    if (thickness == 0.0) {
        // A drill layer needs a thickness, so zero is refused for it.
        if (layer.via_drill_layer) return false;
        if (t == 0.0) {
            layer.thickness = 0.0;
            changed_index = i;
            return true;
        }
        if (t > 0.0) {
            // A thick electric layer collapses back to a sheet: its two faces go.
            if (!(i >= 1 && i + 1 < count)) return false;
            // The layer is changed before its neighbours are erased, because erasing moves the
            // elements and the reference then no longer denotes this layer.
            layer.thickness = 0.0;
            layer.type = 1;
            layer.via_drill_layer = false;
            // The upper face goes first so that the lower one is still at i - 1. With the slab at
            // 4, layers 5 and 3 are removed and the sheet ends up at 3.
            w.layers.erase(w.layers.begin() + (i + 1));
            w.layers.erase(w.layers.begin() + (i - 1));
            changed_index = i - 1;
            return true;
        }
        return true;
    }
    if (t > 0.0) {
        // A layer that already has a thickness takes the new value in place; no layers are added
        // and its index stays the same.
        layer.thickness = v;
        changed_index = i;
        return true;
    }
    if (t == 0.0) {
        // A sheet becomes a conductor slab between two new empty sheets.
        layer.thickness = v;
        layer.type = 0;
        const int64_t n = static_cast<int64_t>(layer.width) * layer.height;
        // Built before the insertions, while the reference to the layer is still good, because
        // inserting may move the whole list. The face takes the layer's raster size, so metal_of
        // can merge the three rasters later, and its pixels are all 0.
        Layer face(1, layer.permittivity, layer.width, layer.height, 0.0,
                   std::vector<uint8_t>(static_cast<size_t>(std::max<int64_t>(n, 0)), 0), "", false, DXF_settings(),
                   Drill_settings());
        // Inserted above first, so that index i still denotes the slab for the second insertion. A
        // sheet at 3 becomes faces at 3 and 5 with the slab at 4, and 4 is reported.
        w.layers.insert(w.layers.begin() + (i + 1), face);
        w.layers.insert(w.layers.begin() + i, face);
        changed_index = i + 1;
        return true;
    }
    return true;
}

void Overworld_manager::set_touch_probe_enabled(bool enabled) {
    overworld->modified_stackup.finger_probe.enabled = enabled;
}

void Overworld_manager::set_touch_probe_position(double x, double y, double z) {
    Finger_Probe& f = overworld->modified_stackup.finger_probe;
    // Further positions, if present, are kept; this setter moves the first one and creates it when
    // the list is empty.
    if (f.positions.empty()) f.positions.emplace_back();
    f.positions[0].x = to_inches(x);
    f.positions[0].y = to_inches(y);
    // A negative z means that the height is to stay as it is, while x and y may be negative as
    // coordinates on the board.
    if (z >= 0) f.positions[0].z = to_inches(z);
}

void Overworld_manager::set_touch_probe_dimensions(double length, double diameter_bottom, double diameter_top) {
    Finger_Probe& f = overworld->modified_stackup.finger_probe;
    // A negative argument leaves its dimension unchanged, so a caller can set one of the three
    // without knowing the others.
    if (length >= 0) f.length = static_cast<float>(to_inches(length));
    if (diameter_bottom >= 0) f.diameter_bottom = static_cast<float>(to_inches(diameter_bottom));
    if (diameter_top >= 0) f.diameter_top = static_cast<float>(to_inches(diameter_top));
}

// ---- water droplets: the applied and the edited stack-up keep the same settings ----

namespace {
// Writes a droplet setting to the applied and the edited stack-up alike. It takes effect without
// an apply, and a later apply, which starts from the edited one, does not bring an old value back.
template <class F>
void on_both_droplet_layers(Cube_Overworld& w, F f) {
    f(w.stackup.droplet_layer);
    f(w.modified_stackup.droplet_layer);
}
double non_negative(double v) { return v < 0 ? 0.0 : v; }
}  // namespace

void Overworld_manager::set_water_droplets_enabled(bool on) {
    // Besides the droplet table itself, the switch decides whether get_results may answer a
    // request with droplets from the plain table, so the caches are cleared.
    on_both_droplet_layers(*overworld, [&](Droplet_layer& d) { d.enabled = on; });
    clear_cached_results();
}
bool Overworld_manager::get_water_droplets_enabled() const { return overworld->stackup.droplet_layer.enabled; }
void Overworld_manager::set_droplet_height(double v) {
    on_both_droplet_layers(*overworld, [&](Droplet_layer& d) { d.droplet_height = non_negative(v); });
}
double Overworld_manager::get_droplet_height() const { return overworld->stackup.droplet_layer.droplet_height; }
void Overworld_manager::set_droplet_diameter(double v) {
    on_both_droplet_layers(*overworld, [&](Droplet_layer& d) { d.droplet_diameter = non_negative(v); });
}
double Overworld_manager::get_droplet_diameter() const { return overworld->stackup.droplet_layer.droplet_diameter; }
void Overworld_manager::set_droplet_conductivity(double percent) {
    // Percentages are stored as fractions: 35 is kept as 0.35, and the getter multiplies by 100
    // again. Negative input becomes 0; there is no upper bound here.
    on_both_droplet_layers(*overworld, [&](Droplet_layer& d) { d.droplet_conductivity = non_negative(percent) / 100.0; });
}
double Overworld_manager::get_droplet_conductivity() const {
    return overworld->stackup.droplet_layer.droplet_conductivity * 100.0;
}
void Overworld_manager::set_droplet_grounding(double percent) {
    on_both_droplet_layers(*overworld,
                           [&](Droplet_layer& d) { d.droplet_conductivity_gnd = non_negative(percent) / 100.0; });
}
double Overworld_manager::get_droplet_grounding() const {
    return overworld->stackup.droplet_layer.droplet_conductivity_gnd * 100.0;
}
void Overworld_manager::set_droplet_coverage(double percent) {
    on_both_droplet_layers(*overworld, [&](Droplet_layer& d) { d.droplet_coverage = non_negative(percent) / 100.0; });
}
double Overworld_manager::get_droplet_coverage() const { return overworld->stackup.droplet_layer.droplet_coverage * 100.0; }
void Overworld_manager::set_droplet_permittivity(double v) {
    // The relative permittivity of vacuum is 1, so smaller values are raised to it.
    on_both_droplet_layers(*overworld, [&](Droplet_layer& d) { d.droplet_permittivity = v < 1.0 ? 1.0 : v; });
}
double Overworld_manager::get_droplet_permittivity() const {
    return overworld->stackup.droplet_layer.droplet_permittivity;
}
void Overworld_manager::set_droplet_coverage_mode(bool on) {
    on_both_droplet_layers(*overworld, [&](Droplet_layer& d) { d.coverage_mode = on; });
}
bool Overworld_manager::get_droplet_coverage_mode() const { return overworld->stackup.droplet_layer.coverage_mode; }

// ---- device profile ----

Device_Profile& Overworld_manager::get_device_profile() { return overworld->device_profile; }
void Overworld_manager::set_device_profile_active(bool on) { overworld->device_profile.device_profile_active = on; }
bool Overworld_manager::get_device_profile_active() const { return overworld->device_profile.device_profile_active; }
void Overworld_manager::set_driven_shield_active(bool on) {
    overworld->device_profile.driven_shield_active = on;
    clear_cached_results();
}
std::vector<Overworld_Cube> Overworld_manager::get_texture_records() const {
    // The records are returned as a copy, so the caller can keep them while the world is rebuilt
    // or replaced.
    if (overworld == nullptr) return {};
    return overworld->cubes;
}

bool Overworld_manager::get_driven_shield_active() const { return overworld->device_profile.driven_shield_active; }
void Overworld_manager::set_driven_shield_efficiency(double efficiency) {
    // Held as a fraction between 0 and 1: 1.5 is stored as 1 and -0.2 as 0.
    overworld->device_profile.driven_shield_efficiency = efficiency < 0 ? 0.0 : (efficiency > 1 ? 1.0 : efficiency);
    clear_cached_results();
}
double Overworld_manager::get_driven_shield_efficiency() const {
    return overworld->device_profile.driven_shield_efficiency;
}
void Overworld_manager::set_driven_shield_type(uint64_t type) {
    overworld->device_profile.driven_shield_type = type;
    clear_cached_results();
}
uint64_t Overworld_manager::get_driven_shield_type() const { return overworld->device_profile.driven_shield_type; }
void Overworld_manager::set_uncertainty_display_percent(bool on) {
    overworld->device_profile.uncertainty_display_percent = on;
    clear_cached_results();
}
bool Overworld_manager::get_uncertainty_display_percent() const {
    return overworld->device_profile.uncertainty_display_percent;
}

// The reference belongs to the current world and ends with it. After an apply or a load it has to
// be asked for again.
World& Overworld_manager::get_modified_stackup() { return overworld->modified_stackup; }
World& Overworld_manager::get_active_stackup() { return overworld->stackup; }
Floating_Random_Walk* Overworld_manager::get_world_settings() { return &overworld->solver_template; }

// ---- results ----

Result_Inputs Overworld_manager::gather_result_inputs(bool with_droplets, const Device_Profile& profile) const {
    return gather(*overworld, with_droplets, profile);
}

Result_table Overworld_manager::build_results(bool with_droplets, const Device_Profile& profile) const {
    // Sums loaded from a file but gathered on another stack-up give an empty table instead of
    // wrong numbers. The flag is lifted by a new run or a new world.
    if (other_world_results) return {};
    return results_of(*overworld, with_droplets, profile);
}

std::vector<Result_table> Parametric_Sim_Container::collect_simulation_results(bool with_water,
                                                                              const Device_Profile& profile,
                                                                              double probe_capacitance) {
    std::vector<Result_table> tables;
    for (const auto& sim : simulations) {
        // A missing simulation still takes a place in the list, so the index of a table equals the
        // index of its simulation.
        if (!sim) {
            tables.emplace_back();
            continue;
        }
        // The solvers are tied to the stored world before anything is read from them, since a
        // solver refers to its world by pointer and a copied one may carry the pointer of the
        // world it came from.
        for (auto& s : sim->solvers) s.world = sim.get();
        // The stored worlds take over the current profile and probe capacitance, so the tables of
        // a sweep can be compared with each other and react to later display settings.
        sim->device_profile = profile;
        sim->stackup.probe_ground_capacitance = probe_capacitance;
        tables.push_back(results_of(*sim, with_water, profile));
    }
    return tables;
}

namespace {

bool has_walked(const Cube_Overworld& w) {
    // The probe solver counts too: its sums depend on the stack-up in the same way as those of the
    // electrodes.
    if (w.solver_template.walk_count > 0) return true;
    for (const Floating_Random_Walk& s : w.solvers)
        if (s.walk_count > 0) return true;
    return false;
}

}  // namespace

bool Overworld_manager::results_match_world() const {
    // Without a recorded fingerprint there is nothing to compare, and without walks there are no
    // sums that could be out of date; both cases count as a match.
    if (overworld == nullptr || overworld->results_fingerprint == 0 || !has_walked(*overworld)) return true;
    return overworld->results_fingerprint == walk_world_fingerprint(overworld->stackup);
}

bool Overworld_manager::prepare_results_for_run() {
    // Compared before the new fingerprint is written below, which would make the comparison come
    // out equal. Matching sums are kept, so a repeated run on an unchanged stack-up adds to them.
    const bool forget = !results_match_world();
    if (forget) {
        std::cout << "The results held were gathered on another stack-up than the applied one: simulating afresh"
                  << std::endl;
        // The probe solver's sums are cleared together with those of the electrodes, because
        // has_walked and the fingerprint treat them as one set.
        for (Floating_Random_Walk& s : overworld->solvers) s.clear_statistics();
        overworld->solver_template.clear_statistics();
        clear_cached_results();
    }
    other_world_results = false;
    overworld->results_fingerprint = walk_world_fingerprint(overworld->stackup);
    overworld->results_note.clear();  // the note of the results this run replaces or adds to
    return forget;
}

void Overworld_manager::name_next_in_run(const std::vector<size_t>& walking, size_t at, bool job_between) {
    // Tells an electrode which one walks after it, so that surfaces for that one can be built
    // ahead. walking holds solver indices in run order and at is the position in that list: with
    // walking 2, 5, 7 and at = 1, solver 5 gets 7.
    if (at >= walking.size() || walking[at] >= overworld->solvers.size()) return;
    // No successor is named when building ahead is off, when another job runs in between or when
    // this is the last electrode. The field is then set to -1, which also overwrites a value from
    // an earlier run.
    const bool named = build_surfaces_ahead && !job_between && at + 1 < walking.size() &&
                       walking[at + 1] < overworld->solvers.size();
    overworld->solvers[walking[at]].next_in_run = named ? static_cast<int32_t>(walking[at + 1]) : -1;
}

void Overworld_manager::forget_surfaces_built_ahead() {
    for (Floating_Random_Walk& s : overworld->solvers) s.forget_surfaces_built_ahead();
}

const Result_table& Overworld_manager::get_results(bool with_droplets) {
    // A table counts as cached when it has rows; an empty one is built again on each call. The
    // returned reference points into the manager and changes its content when the caches are
    // cleared or refilled.
    if (!with_droplets && !cached_results.empty()) return cached_results;
    if (with_droplets) {
        if (!cached_results_with_droplets.empty()) return cached_results_with_droplets;
        // With droplets switched off the plain table serves both requests, provided it has been
        // built already.
        if (!overworld->stackup.droplet_layer.enabled && !cached_results.empty()) return cached_results;
    }
    Result_table& cache = with_droplets ? cached_results_with_droplets : cached_results;
    cache = build_results(with_droplets, overworld->device_profile);
    return cache;
}

void Overworld_manager::store_results(const std::string& file_name, double scale, bool in_inches, bool period_decimal,
                                      bool include_board_info, bool include_uncertainties,
                                      const std::vector<bool>& self_selection, const std::vector<bool>& mutual_selection,
                                      bool as_xml, bool include_resistance) {
    const World& active = overworld->stackup;
    // Exports carry uncertainties in farads whatever the display shows; they build their own
    // tables so that a cached table of the other display mode is never written.
    Device_Profile profile = overworld->device_profile;
    profile.uncertainty_display_percent = false;

    Export_Content content;
    const Parametric_Sim_Container& sweep = active.parametric;
    // A sweep with stored results exports one sheet per simulation. Without any, or with the sweep
    // switched off, the current world fills a single sheet.
    if (sweep.parametric_enabled && !sweep.simulations.empty()) {
        for (size_t i = 0; i < sweep.simulations.size(); ++i) {
            Export_Sheet sheet;
            sheet.parametric = true;
            sheet.parameter_values = list_parameter_values(sweep, i, is_inches);
            if (const auto& sim = sweep.simulations[i]) {
                // The stored world is prepared as in collect_simulation_results: current profile
                // and probe capacitance, and solvers that point to this very world.
                sim->device_profile = profile;
                sim->stackup.probe_ground_capacitance = active.probe_ground_capacitance;
                for (auto& s : sim->solvers) s.world = sim.get();
                sheet.results = results_of(*sim, false, profile);
                sheet.results_with_water = results_of(*sim, true, profile);
            }
            // The sheet is added for a missing simulation as well, with its parameter values and
            // no results, so sheets and simulations keep the same order.
            content.sheets.push_back(std::move(sheet));
        }
    } else {
        // The rule of the result table: results gathered on another stack-up are not shown,
        // so they are not exported either.
        Export_Sheet sheet;
        sheet.results = build_results(false, profile);
        sheet.results_with_water = build_results(true, profile);
        content.sheets.push_back(std::move(sheet));
        if (other_world_results)
            std::cout << "The results held were gathered on another stack-up than the applied one: " << file_name
                      << " carries none of them" << std::endl;
    }
    for (size_t i = 0; i < active.layers.size(); ++i) {
        const Layer& l = active.layers[i];
        Export_Layer e;
        e.name = l.name;
        // A thick electric layer is listed as what it is, one electric layer of its copper
        // thickness: its slab's row, not its two thin faces.
        const bool slab = is_conductor_slab(l);
        // A face is recognised by a slab directly below or above it. In sheet, slab, sheet the two
        // outer rows become placeholders and the middle one is listed as electric with its
        // thickness.
        const bool face = l.type == 1 && ((i > 0 && is_conductor_slab(active.layers[i - 1])) ||
                                          (i + 1 < active.layers.size() && is_conductor_slab(active.layers[i + 1])));
        e.electric = l.type == 1 || slab;
        e.filename = l.source_path;
        e.thickness = l.thickness;
        e.permittivity = l.permittivity;
        e.mirror_x = l.mirror_x;
        e.mirror_y = l.mirror_y;
        e.invert_layer = l.inverted;
        // Hidden layers and faces stay in the list as placeholders instead of being left out, so a
        // row still has the index of its layer.
        e.placeholder = l.hidden || face;
        content.layers.push_back(e);
    }
    content.touch_probe_enabled = active.finger_probe.enabled || active.model_finger_probe.use_model;
    content.touched_values_are_changes = profile.display_delta_capacitance_on_touch;
    content.touch_probe_parameters = active.finger_probe.get_parameter_table(in_inches);
    content.area_probe_enabled = active.area_probe.enabled;
    content.area_probe_parameters = area_probe_parameter_table(active.area_probe, in_inches);
    content.area_samples_x = active.area_probe.samples_x;
    content.area_samples_y = active.area_probe.samples_y;
    content.water_droplets_enabled = active.droplet_layer.enabled;

    Export_Options o;
    o.capacitance_scale = scale;
    o.in_inches = in_inches;
    o.period_decimal = period_decimal;
    o.include_board_info = include_board_info;
    o.include_uncertainties = include_uncertainties;
    o.self_selection = self_selection;
    o.mutual_selection = mutual_selection;
    o.as_xml = as_xml;
    o.include_resistance = include_resistance;
    // What the writer has to tell is passed on to the user with the file name in front, one notice
    // per remark.
    for (const std::string& note : write_results_export(file_name, content, o)) user_notice(file_name + ": " + note);
}

// ---- applying the edited stack-up ----

void Overworld_manager::set_stackup_as_active(std::ostream& out) {
    out << "Setting modified stackup as new active stackup " << "\n";
    // Builds by console job and passes no user interface. Nothing is asked: electrodes keep their
    // settings when copy_settings_if_same_layout recognises the layout, and start with those of
    // the new world otherwise.
    rebuild_active_stackup([&out](Cube_Overworld& fresh) { run_console_job(fresh, out); }, nullptr);
}

void Overworld_manager::rebuild_active_stackup(const std::function<void(Cube_Overworld&)>& build,
                                               Manager_UI_Hooks* parent) {
    Parametric_Sim_Container& edited_sweep = overworld->modified_stackup.parametric;
    // The stored variants are moved out before the new world is constructed from the modified
    // stack-up, so they are not part of what it is built from. They wait in this local list until
    // the new world is in place.
    std::vector<std::unique_ptr<World>> stored = std::move(edited_sweep.stackups);
    edited_sweep.stackups.clear();
    // Copied to a local because the sweep it is read from belongs to the old world, which
    // set_overworld deletes.
    const int32_t selected = edited_sweep.selected_stackup;

    auto fresh = std::make_unique<Cube_Overworld>(overworld->modified_stackup);
    try {
        build(*fresh);
    } catch (...) {
        edited_sweep.stackups = std::move(stored);  // the user's stored variants are not lost
        throw;
    }
    // Handed over here because set_overworld carries the stop criteria and components but not the
    // profile. A build that throws has left before this point, and the old world is still the
    // current one.
    fresh->device_profile = overworld->device_profile;
    // The design rules are in no file but belong to the session's work: an apply keeps them.
    fresh->design_rules = overworld->design_rules;
    Cube_Overworld* new_world = fresh.release();
    // The manager takes ownership from here on, and the old world is gone when the call returns.
    // edited_sweep refers into that old world and must not be used below this line.
    set_overworld(new_world, false, true, parent);

    // The stored stack-ups always go back to the new world, parametric mode or not.
    Parametric_Sim_Container& new_edited = new_world->modified_stackup.parametric;
    Parametric_Sim_Container& new_active = new_world->stackup.parametric;
    new_active.stackups.clear();
    // The applied stack-up gets copies and the edited one the originals. Two lists of unique
    // pointers cannot share their elements, so the copies are made before the originals are moved.
    for (const auto& s : stored)
        if (s) new_active.stackups.push_back(std::make_unique<World>(*s));
    new_edited.stackups = std::move(stored);
    // The selected variant is brought up to date with the stack-up just applied, in both lists. A
    // negative selection means that no variant is chosen.
    if (selected >= 0) {
        new_edited.store_stackup(new_world->modified_stackup, selected);
        new_active.store_stackup(new_world->modified_stackup, selected);
    }
}

void Overworld_manager::set_overworld(Cube_Overworld* new_world, bool copy_names_without_asking, bool may_ask,
                                      Manager_UI_Hooks* parent) {
    // Takes ownership of new_world, carries the user's settings over from the old world and
    // deletes that one. The new world becomes the member first, because
    // copy_settings_if_same_layout writes to overworld.
    Cube_Overworld* old = overworld;
    overworld = new_world;
    other_world_results = false;
    cached_results.clear();
    cached_results_with_droplets.clear();
    // The first world has no predecessor, so there is nothing to carry over and nothing to delete.
    if (old == nullptr) return;

    // The comparison stands first because it also does the copying: it has to run even when no
    // question may be asked. With a true result, or without a user interface, the mapping below is
    // skipped and the components are carried over unchanged.
    if (!copy_settings_if_same_layout(old) && may_ask && parent != nullptr) {
        // The question is asked when there is something to lose: an electrode that was renamed or
        // one that is enabled. A world of disabled electrodes with default names is replaced
        // without asking.
        bool worth_copying = false;
        for (const auto& s : old->solvers) {
            const bool default_name = is_default_electrode_name(s.name);
            if (!default_name || s.enabled) {
                worth_copying = true;
                break;
            }
        }
        if (worth_copying && (copy_names_without_asking || ask_copy_electrode_names(parent))) {
            const std::vector<std::string> notes = map_electrode_settings(old, new_world);
            if (!notes.empty()) parent->tell_electrode_changes(notes);
        } else {
            // The components address electrodes by index. When the settings are not carried to the
            // new layout they are emptied here, and the assignment below then gives the new world
            // an empty set.
            old->custom_components = Custom_Components();
        }
    }
    new_world->custom_components = old->custom_components;
    // The stop criteria belong to the session and not to the stack-up, so they follow into the new
    // world field by field. A new criterion has to be added to this list to survive an apply.
    new_world->max_simulation_iterations = old->max_simulation_iterations;
    new_world->min_error = old->min_error;
    new_world->min_relative_error = old->min_relative_error;
    new_world->simulation_limit = old->simulation_limit;
    new_world->limit_seconds_per_electrode = old->limit_seconds_per_electrode;
    new_world->limit_minutes_per_electrode = old->limit_minutes_per_electrode;
    new_world->simulation_limit_flag = old->simulation_limit_flag;
    new_world->limit_shared_over_electrodes = old->limit_shared_over_electrodes;
    new_world->connect_electrodes_with_same_names = old->connect_electrodes_with_same_names;
    // Last, since everything above still reads from it. Pointers and references obtained from the
    // old world end here.
    delete old;
}

// Copies the electrode settings when the new world has the layout of the old one, and says whether
// it did so. False makes set_overworld consider the mapping by overlap. A missing world on either
// side counts as done, since there is nothing to copy.
bool Overworld_manager::copy_settings_if_same_layout(const Cube_Overworld* old) {
    if (old == nullptr || overworld == nullptr) return true;
    const auto& new_layers = overworld->stackup.layers;
    const auto& old_layers = old->stackup.layers;
    const bool new_shorter = new_layers.size() <= old_layers.size();
    const auto& s = new_shorter ? new_layers : old_layers;
    const auto& t = new_shorter ? old_layers : new_layers;
    // With the same number of layers d is 0, and the loops below compare the two lists once, layer
    // by layer.
    const size_t d = t.size() - s.size();
    bool same = true;
    for (size_t o = 0; o <= d && same; ++o)
        for (size_t k = 0; k < s.size() && same; ++k)
            if (!same_layer_content(s[k], t[o + k])) same = false;
    if (!same) {
        // An electric layer made thick (or thin again) is the same layout: its electrodes are
        // found at their places and keep their names and flags, without a question.
        Layer_Candidates candidates;
        // A false result means that the copper itself differs, which is a matter for the user and
        // not for this shortcut.
        if (!same_apart_from_thick_copper(old_layers, new_layers, candidates)) return false;
        map_electrodes_by_overlap(*old, *overworld, candidates);  // the same metal: nothing to tell
        return true;
    }
    // Solvers are matched by index below, which is meaningful when both worlds found the same
    // number of electrodes in the same copper.
    if (old->solvers.size() != overworld->solvers.size()) return false;
    for (size_t i = 0; i < old->solvers.size(); ++i) {
        // A fixed name is not taken over, and neither are the other settings of that electrode;
        // the new solver keeps what it was built with.
        if (old->solvers[i].name_fixed) continue;
        copy_electrode_settings(old->solvers[i], overworld->solvers[i], true);
    }
    return true;
}

void Overworld_manager::show_parametric_simulation(uint64_t i, std::vector<std::shared_ptr<Cube_Overworld>> sims) {
    // The list was moved in by the caller, whose own copy is empty by now. Returning without
    // putting it back would lose the results of the whole sweep.
    if (i >= sims.size() || !sims[i]) {
        // Not this index: the list goes back where it came from.
        overworld->stackup.parametric.simulations = std::move(sims);
        return;
    }
    // The shown world is a copy, so the stored one stays as it was until store_simulation replaces
    // it. It has to be copied before the list is moved in the next line, because sims is empty
    // afterwards.
    auto fresh = std::make_unique<Cube_Overworld>(*sims[i]);
    fresh->stackup.parametric.simulations = std::move(sims);
    fresh->stackup.parametric.current_simulation = static_cast<int32_t>(i);
    // The copied solvers may still point to the stored world, so they and the probe solver are
    // tied to the copy before it becomes the current one.
    for (auto& s : fresh->solvers) s.world = fresh.get();
    fresh->solver_template.world = fresh.get();

    // The stored variants of both stack-ups sit in the world about to be deleted. They are taken
    // out first and put into the new world after the swap.
    std::vector<std::unique_ptr<World>> edited = std::move(overworld->modified_stackup.parametric.stackups);
    std::vector<std::unique_ptr<World>> active = std::move(overworld->stackup.parametric.stackups);
    overworld->modified_stackup.parametric.stackups.clear();
    overworld->stackup.parametric.stackups.clear();

    Cube_Overworld* new_world = fresh.release();
    // No user interface is passed, so there is no mapping and no question. The stop criteria and
    // components of the present world replace those the stored one had.
    set_overworld(new_world, true, true, nullptr);
    new_world->modified_stackup.parametric.stackups = std::move(edited);
    new_world->stackup.parametric.stackups = std::move(active);
}

void Overworld_manager::load_parametric_stackup(uint64_t i, std::vector<std::unique_ptr<World>> list) {
    Parametric_Sim_Container& c = overworld->modified_stackup.parametric;
    if (i < list.size() && list[i]) {
        // This assignment also overwrites the sweep that c refers to, including its selection and
        // list. That is why the selection is set after it and the list put in place last. The
        // reference itself stays good, since the stack-up is assigned and not replaced.
        overworld->modified_stackup = *list[i];
        c.selected_stackup = static_cast<int32_t>(i);
    }
    // Done for an invalid index as well: the list was moved in by the caller and would otherwise
    // be lost.
    c.stackups = std::move(list);
}

// ---- project files ----

bool Overworld_manager::save_project(const std::string& file, std::string& reason) {
    return save_project_file(*overworld, file, reason);
}

bool Overworld_manager::load_project(const std::string& file, std::string& reason, bool build_world) {
    // The caches are cleared even if loading then fails; in that case the world held before stays
    // in place and its table is built again when asked for.
    clear_cached_results();
    reason.clear();
    std::unique_ptr<Cube_Overworld> loaded = load_project_file(file, reason, build_world);
    if (!loaded) return false;
    // A file from elsewhere may hold a crosstalk circuit the window cannot draw or edit safely.
    int repaired = repair_loaded_circuit(loaded->custom_components);
    for (Floating_Random_Walk& s : loaded->solvers) {
        // The electrode's drive in the diagram: one of six.
        const int32_t mode = std::clamp(s.crosstalk_floating, 0, 5);
        repaired += mode != s.crosstalk_floating;
        s.crosstalk_floating = mode;
    }
    if (repaired > 0) std::cout << "Crosstalk circuit of " << file << " repaired: " << repaired << " invalid entries fixed" << std::endl;
    // A loaded project replaces the one held whole: nothing of the previous world (names,
    // flags, components, stop criteria) is carried over, so the file reads back as saved.
    cached_results.clear();
    cached_results_with_droplets.clear();
    delete overworld;
    overworld = loaded.release();
    // Judged after the swap, because results_match_world looks at the current world. The sums stay
    // in memory; the flag makes build_results return an empty table until the next run.
    other_world_results = !results_match_world();
    if (other_world_results)
        std::cout << "The results stored in " << file
                  << " were gathered on another stack-up than the applied one it stores: they are not shown; run "
                     "the simulation again"
                  << std::endl;
    return true;
}

void Overworld_manager::build_deferred_world() {
    if (overworld) overworld->build_deferred_world();
}

// ---- crosstalk inputs ----

Crosstalk_inputs Overworld_manager::crosstalk_inputs(bool with_touch) const {
    // Collects names, components and a capacitance matrix for the crosstalk analysis. The matrix
    // comes from a result table built specially for this purpose, so neither cache is read or
    // changed.
    Crosstalk_inputs in;
    in.components = overworld->custom_components;
    const size_t n = overworld->solvers.size();
    for (size_t i = 0; i < n; ++i) {
        const Floating_Random_Walk& s = overworld->solvers[i];
        in.electrode_names.push_back(s.name);
        // Pairs an electrode index with the same index plus 2: electrode 0 gets 2 and electrode 3
        // gets 5.
        in.electrode_ports.emplace_back(static_cast<int32_t>(i), static_cast<int32_t>(i) + 2);
        if (!s.io_endpoints.empty()) in.io_electrodes.push_back(static_cast<int32_t>(i));
    }
    // Plain capacitances: no percentages, no differences on touch, no merged nets.
    Device_Profile profile = overworld->device_profile;
    profile.uncertainty_display_percent = false;
    profile.display_delta_capacitance_on_touch = false;
    profile.device_profile_active = false;
    profile.driven_shield_active = false;
    profile.device_specific_options.clear();
    Result_Inputs inputs = gather(*overworld, false, profile);
    // The components go to the analysis as components. Leaving them in the table too would count
    // them twice, and merging equal names would leave no row of its own for each electrode.
    inputs.components_enabled = false;
    inputs.connect_same_names = false;
    const Result_table table = build_result_table(inputs);

    // Starts at zero, so an electrode without a row, and a pair without a measured coupling, have
    // no capacitance between them.
    in.coupling_capacitances.assign(n, std::vector<double>(n, 0.0));
    auto value = [with_touch](const Simulation_result& r) { return with_touch ? r.capacitance_touched : r.capacitance; };
    for (const Simulation_result& row : table) {
        // Rows that do not stand for an electrode have an index outside the solver list and are
        // passed over.
        if (row.index < 0 || static_cast<size_t>(row.index) >= n) continue;
        const size_t i = static_cast<size_t>(row.index);
        for (const Simulation_result& e : row.children) {
            // The diagonal holds the capacitance to the far field, not the self-capacitance. The
            // couplings to other electrodes go into the remaining elements, so nothing is counted
            // in two places.
            if (e.index == far_field_index) {
                in.coupling_capacitances[i][i] = value(e);
            } else if (e.index >= 0 && static_cast<size_t>(e.index) < n && static_cast<size_t>(e.index) != i) {
                // A coupling measured from either side; both rows carry the combined value.
                in.coupling_capacitances[i][e.index] = value(e);
                // Written to both halves, which keeps the matrix symmetric. It also fills the
                // element when one of the two electrodes was simulated and the other was not.
                in.coupling_capacitances[e.index][i] = value(e);
            }
        }
    }
    return in;
}

// Lists every electrode with its drive settings in solver order, including those that are not to
// be shown, so the position in the list equals electrode_index.
std::vector<Crosstalk_electrode> Overworld_manager::crosstalk_electrodes() const {
    std::vector<Crosstalk_electrode> out;
    if (overworld == nullptr) return out;
    for (size_t i = 0; i < overworld->solvers.size(); ++i) {
        const Floating_Random_Walk& s = overworld->solvers[i];
        Crosstalk_electrode e;
        e.name = s.name;
        e.enabled = s.enabled;
        e.shown = s.enabled && static_cast<uint64_t>(s.walk_count) != 0;  // as the Settings tab lists them
        e.electrode_index = static_cast<int32_t>(i);
        e.crosstalk_io_type = s.crosstalk_floating;
        e.crosstalk_voltage = s.crosstalk_voltage;
        e.crosstalk_frequency = s.crosstalk_factor;
        e.crosstalk_frequency_exponent = s.crosstalk_option;
        e.crosstalk_resistance = s.crosstalk_resistance_mohm;
        e.crosstalk_resistance_exponent = s.crosstalk_mode;
        out.push_back(e);
    }
    return out;
}

void Overworld_manager::update_crosstalk_inputs(bool with_touch) {
    // The analyser receives inputs gathered at this moment. After a change to electrodes,
    // components or sums this has to be called again.
    overworld->crosstalk_analyzer.set_inputs(crosstalk_inputs(with_touch));
}

// ---- the console simulation run ----

void Overworld_manager::start_simulation(std::ostream& out) {
    // One pass through the loop below is a complete run. A sweep repeats it for each combination
    // of parameters; otherwise there is a single pass on the applied stack-up.
    const bool parametric = overworld->stackup.parametric.parametric_enabled;
    // A sweep applies its parameters to the built world first.
    if (parametric) overworld->build_deferred_world();
    uint64_t n_sets = 1;
    if (parametric) {
        // A sweep without combinations ends here without an error, before anything is rebuilt or
        // walked.
        n_sets = overworld->stackup.parametric.get_number_of_simulations();
        if (n_sets == 0) return;
    }
    for (uint64_t i = 0; i < n_sets; ++i) {
        if (parametric) {
            out << "Parametric simulation " << i + 1 << " of " << n_sets << " in progress\n";
            Parametric_Sim_Container& sweep = overworld->stackup.parametric;
            // A combination that already has a stored world is brought back with its sums.
            // Otherwise the parameters are written into the edited stack-up, which is then applied
            // like an edit by the user.
            if (i < sweep.get_simulation_count()) {
                // The list is taken out before the call because the world holding it is deleted
                // during the swap. sweep refers into that world and is not used again in this
                // branch.
                std::vector<std::shared_ptr<Cube_Overworld>> sims = std::move(sweep.simulations);
                sweep.simulations.clear();
                show_parametric_simulation(i, std::move(sims));
            } else {
                // The flags are noted from the current solvers, before the apply below puts a new
                // world in their place.
                std::vector<bool> enabled;
                for (const auto& s : overworld->solvers) enabled.push_back(s.enabled);
                const Shrink_grow_request_list requests =
                    apply_parameters_to_world(sweep, i, overworld->modified_stackup, enabled);
                // Both lists are moved out here and put back after the apply, which deletes the
                // world they belong to. Without this the results of the earlier steps would go
                // with it.
                std::vector<std::shared_ptr<Cube_Overworld>> sims = std::move(sweep.simulations);
                sweep.simulations.clear();
                std::vector<std::unique_ptr<World>> stackups = std::move(sweep.stackups);
                sweep.stackups.clear();
                set_stackup_as_active(out);
                // Fetched anew, since the apply has replaced the world that sweep refers to.
                Parametric_Sim_Container& now = overworld->stackup.parametric;
                now.simulations = std::move(sims);
                now.stackups = std::move(stackups);
                if (!requests.electrodes.empty()) {
                    const double dpi = overworld->stackup.dpi;
                    for (size_t r = 0; r < requests.electrodes.size(); ++r) {
                        const int64_t e = requests.electrodes[r];
                        // The requests name electrodes by index, and the new world may have fewer
                        // than the number asked for; those without a match are left out.
                        if (e < 0 || static_cast<size_t>(e) >= overworld->solvers.size()) continue;
                        Floating_Random_Walk& s = overworld->solvers[e];
                        ShrinkGrow grow;
                        // Lengths are multiplied by the resolution to get pixels: 0.01 at 1000 dpi
                        // is 10 pixels. The seed is both the input and the result, so two requests
                        // for one electrode build on each other.
                        s.gauss.seed = grow.shrink_grow(static_cast<float>(requests.amounts[r] * dpi),
                                                        static_cast<float>(requests.ignore_thinner[r] * dpi),
                                                        static_cast<float>(requests.ignore_thicker[r] * dpi),
                                                        &overworld->stackup, s.gauss.seed);
                    }
                    // The changed seeds alter the copper, so the cubes made from the old shapes
                    // are dropped and the world is built again, once for all requests.
                    overworld->cubes.clear();
                    overworld->rebuild_world(false);
                }
            }
        }

        // Derived structures are built again from the applied stack-up before every run.
        overworld->rebuild_world_for_run();
        // Comes before the first walk: sums from another stack-up must be gone before new ones are
        // added, and the fingerprint recorded here says which stack-up the coming sums belong to.
        prepare_results_for_run();

        // Floating electrodes get their Gaussian surfaces before anything is walked.
        const auto floating = get_floating_flags();
        // The indices are gathered first, so that the parallel loop runs over a plain range whose
        // length is known and has one solver for each step.
        std::vector<size_t> floating_indices;
        for (size_t e = 0; e < floating.size(); ++e)
            if (floating[e].second && e < overworld->solvers.size()) floating_indices.push_back(e);
        if (!floating_indices.empty()) out << "Preparing floating electrodes" << std::endl;
        std::exception_ptr failure;
#pragma omp parallel for schedule(static)
        for (size_t k = 0; k < floating_indices.size(); ++k) {
            try {
                prepare_floating_solver(overworld->solvers[floating_indices[k]], true);  // its run erases its own map entries
            } catch (...) {
                // An exception may not leave an OpenMP region: hand the first one to the script.
#pragma omp critical(korvel_floating_failure)
                if (!failure) failure = std::current_exception();
            }
        }
        // Thrown after the loop, when all threads are done. Of several failures the one stored
        // first is reported, and no electrode is walked.
        if (failure) std::rethrow_exception(failure);

        // The probe solver walks ahead of the electrodes. Its walks are not counted in simulated,
        // so a run in which it alone walked still ends with Nothing_Simulated.
        if (overworld->solver_template.enabled && overworld->solver_template.is_probe_solver) {
            out << "Extracting capacitance for " << overworld->solver_template.name << std::endl;
            run_console_job(overworld->solver_template, out);
            report_walk_stop(overworld->solver_template, out);
        }

        // Called after the floating electrodes were listed and prepared. It enables those a
        // capacitor touches, so they are already prepared when they walk below.
        const auto simulate = enable_custom_component_electrodes();
        size_t asked = 0, refused = 0, simulated = 0;
        // The walk loop refuses to walk only under a time limit of zero.
        const bool refusing = overworld->simulation_limit == 0 &&
                              (overworld->limit_seconds_per_electrode || overworld->limit_minutes_per_electrode ||
                               overworld->limit_shared_over_electrodes);
        // Gathered in advance because name_next_in_run has to look at the electrode after the
        // current one.
        std::vector<size_t> walking;
        for (size_t e = 0; e < simulate.size() && e < overworld->solvers.size(); ++e)
            if (simulate[e].second) walking.push_back(e);
        // Surfaces built ahead for an electrode a failed run did not reach are not kept.
        struct Built_Ahead_Dropped {
            Overworld_manager& m;
            ~Built_Ahead_Dropped() { m.forget_surfaces_built_ahead(); }
        } dropped{*this};
        for (size_t at = 0; at < walking.size(); ++at) {
            const size_t e = walking[at];
            Floating_Random_Walk& s = overworld->solvers[e];
            ++asked;
            // The resistance job would run between two electrodes, so with resistance enabled no
            // successor is named and nothing is built ahead.
            name_next_in_run(walking, at, overworld->stackup.resistance_enabled);
            out << "Extracting capacitance for " << simulate[e].first << std::endl;
            // The electrode walks as a driven one even if it floats. The flag is put back on both
            // ways out, because the result table and the next run read it; a failed job must not
            // turn a floating electrode into a driven one for good.
            const bool was_floating = s.floating;
            s.floating = false;
            try {
                run_console_job(s, out);
            } catch (...) {
                s.floating = was_floating;
                throw;
            }
            s.floating = was_floating;
            report_walk_stop(s, out);
            // The limit holds for the whole run, so either every electrode asked for counts as
            // refused or none does. Otherwise an electrode counts as simulated when its solver
            // holds walks.
            if (refusing) ++refused;
            else if (s.walk_count != 0) ++simulated;
            if (overworld->stackup.resistance_enabled) {
                out << "Extracting resistance for " << simulate[e].first << std::endl;
                // The resistance job finds its copper through these two fields. They are set right
                // before it runs, because the world may have been replaced since the last run.
                s.resistance.world = overworld;
                s.resistance.electrode = e;
                run_console_job(s.resistance, out);
                // A resistance that was not extracted is said so here, where the run's messages are.
                if (!s.resistance.has_value())
                    out << "Resistance of " << simulate[e].first << " not extracted: " << s.resistance.failure_reason()
                        << std::endl;
            }
        }

        // A run that leaves the table empty is a failure, not a success with nothing to export.
        if (simulated == 0) {
            // Cleared before throwing, since the sums may have been dropped at the start of this
            // pass and an older table would no longer describe them.
            cached_results.clear();
            cached_results_with_droplets.clear();
            // The three messages go from the plainest cause to the rest: nothing was enabled, the
            // time limit let nothing start, or the jobs ran and made no walks. In a sweep the
            // exception also ends the remaining steps; those stored before it stay.
            if (asked == 0) throw Nothing_Simulated("no electrode is enabled for simulation");
            if (refused == asked)
                throw Nothing_Simulated("no electrode was simulated: the run limit of 0 seconds refuses every electrode");
            throw Nothing_Simulated("no electrode was simulated: no walk was made (the maximum number of walks is " +
                                     std::to_string(overworld->max_simulation_iterations) + ")");
        }

        // The finished world goes into its own sweep list at the index of this step. A later run
        // finds it there and continues from its sums instead of applying the parameters again.
        if (parametric) store_simulation(overworld->stackup.parametric, *overworld, static_cast<int32_t>(i));
    }
    // The sums changed: a table built before this run must not be exported again.
    cached_results.clear();
    cached_results_with_droplets.clear();
}
