// The bin builder's entry: one build per world over every enabled, inductance-enabled
// electrode, all-or-nothing (a cancel or a fault leaves the world as it was).
#include <algorithm>
#include <cmath>
#include <iostream>
#include <optional>

#include "bin_builder.h"
#include "bin_builder_common.h"
#include "cube_overworld.h"
#include "debug_output.h"
#include "floating_random_walk.h"

namespace {

// Walk times are seconds, built from 0.0254 / c seconds per inch. Multiplying by c / 0.0254 gives
// back inches of vacuum travel, and dpi then makes pixels of them.
constexpr double kSpeedOfLight = 299792458.0;

// What a build writes into one solver, kept to put back when the build does not complete.
struct Solver_Outputs {
    std::vector<int64_t> current_io_bins;
    std::vector<V3d> io_average_positions;
    std::vector<V3d> Idir;
    double time_per_bin = 0.0;
    std::vector<double> widths;
    std::vector<std::pair<int32_t, int32_t>> end_ids;
    std::vector<V3d> points;
    int64_t last_normal_bin = 0;
    std::vector<Bin_Tables> bin_tables;

    // The braces fill the fields by position, so this list has to keep the order of the
    // declarations above. A field added to the struct also needs its line in restore, or a
    // cancelled build would leave that output changed.
    static Solver_Outputs of(const Floating_Random_Walk& s) {
        return {s.current_io_bins, s.io_average_positions, s.inductance.Idir, s.time_per_bin, s.wire_path_widths,
                s.wire_path_end_ids, s.wire_path_points, s.last_normal_bin, s.bin_tables};
    }
    void restore(Floating_Random_Walk& s) const {
        s.current_io_bins = current_io_bins;
        s.io_average_positions = io_average_positions;
        s.inductance.Idir = Idir;
        s.time_per_bin = time_per_bin;
        s.wire_path_widths = widths;
        s.wire_path_end_ids = end_ids;
        s.wire_path_points = points;
        s.last_normal_bin = last_normal_bin;
        s.bin_tables = bin_tables;
    }
};

// Shared by all electrodes of one build: each adds its ids and codes to the same rasters, which
// stay local until build_idir_bins hands them to the world at its end.
struct Build_State {
    Bin_Rasters bins;
    Direction_Rasters codes;
    uint64_t x_size = 0, y_size = 0;
    // Per solver the rows its build found, for the widths' pass after every build.
    std::vector<bins_detail::Conductor_Rows::Found> rows;
};

// Square rings around the seed point; a ring's misses on both opposite sides end the search.
std::vector<V3i> find_seed_pixels(const Cube_Overworld& w, const V3i& s, int32_t v, const Build_State& st) {
    std::vector<V3i> seeds;
    const size_t L = w.electrode_maps.size();
    // The largest raster side bounds the radius when no pair of opposite misses stops the search.
    int64_t extent = 0;
    for (const auto& m : w.electrode_maps)
        if (m) extent = std::max<int64_t>(extent, std::max(m->width, m->height));
    // The flags outlive a ring: a miss above at radius 2 and one below at radius 5 together end
    // the search after radius 5.
    bool low_row = false, high_row = false, low_col = false, high_col = false;
    // Radius 0 is the port's pixel itself, where opposite sides coincide: a miss there sets all
    // four flags and the search ends without seeds. Positions outside the raster are neither hits
    // nor misses, because they leave the loop body before the flags.
    for (int64_t r = 0; r <= extent; ++r) {
        for (int64_t oy = -r; oy <= r; ++oy)
            for (int64_t ox = -r; ox <= r; ++ox) {
                if (std::abs(oy) != r && std::abs(ox) != r) continue;
                const int64_t cx = s.x + ox, cy = s.y + oy;
                const int64_t z = s.z;
                const bool layer_ok = z >= 0 && static_cast<size_t>(z) < L && w.electrode_maps[z] &&
                                      !w.electrode_maps[z]->values.empty();
                if (!layer_ok || cx < 0 || cy < 0 || cx >= w.electrode_maps[z]->width || cy >= w.electrode_maps[z]->height) {
                    debug_out() << cx << " " << cy << " " << z << std::endl;
                    debug_out() << "electrode_maps.size() " << L << std::endl;
                    if (layer_ok) debug_out() << "x_size " << st.x_size << " y_size " << st.y_size << std::endl;
                    continue;
                }
                // The flat index uses the width of the port's layer and is applied to the other
                // layers as well, so it names the same pixel there when the layers share one
                // raster size.
                const size_t index = static_cast<size_t>(cy * w.electrode_maps[z]->width + cx);
                bool hit = false;
                // Tries the port's own layer first, then the higher ones with wrap-around: with L
                // = 4 and z = 2 the order is 2, 3, 0, 1. The first layer that holds v gives this
                // column's one seed.
                for (size_t k = 0; k < L && !hit; ++k) {
                    const size_t layer = (static_cast<size_t>(z) + k) % L;
                    const electrode_map* m = w.electrode_maps[layer].get();
                    if (m && index < m->values.size() && m->values[index] == v) {
                        seeds.emplace_back(static_cast<int32_t>(cx), static_cast<int32_t>(cy), static_cast<int32_t>(layer));
                        hit = true;
                    }
                }
                if (hit) continue;
                if (oy == -r) low_row = true;
                if (oy == r) high_row = true;
                if (ox == -r) low_col = true;
                if (ox == r) high_col = true;
            }
        // Tested after the whole ring, so hits met late in the closing ring are still kept as
        // seeds.
        if (low_row && high_row) break;
        if (low_col && high_col) break;
    }
    return seeds;
}

// The average position of each IO port: the mean of its pad pixels, else its raw sample.
std::vector<V3d> io_average_positions_of(const Floating_Random_Walk& s) {
    std::vector<V3d> out;
    const size_t n = std::max(s.io_endpoints.size(), s.io_pads.size());
    for (size_t i = 0; i < n; ++i) {
        if (i < s.io_pads.size() && !s.io_pads[i].pixels.empty()) {
            // Pads at (2, 4, 0) and (4, 4, 0) sum to (6, 8, 0) and average to (3, 4, 0).
            V3d sum;
            for (const V3i& p : s.io_pads[i].pixels) sum += V3d(p.x, p.y, p.z);
            out.push_back(sum * (1.0 / static_cast<double>(s.io_pads[i].pixels.size())));
        } else if (i < s.io_endpoints.size()) {
            const IO_Endpoint& e = s.io_endpoints[i];
            out.emplace_back(static_cast<double>(e.pixel_x), static_cast<double>(e.pixel_y), e.position.z);
        }
    }
    return out;
}

}  // namespace

std::string no_copper_at_port_line(const std::string& electrode_name) {
    return "No copper of " + electrode_name + " around its first IO port: electrode skipped";
}

namespace {

// Builds one electrode in two strands from the same walk: the smoothed times give the direction
// codes, while the times before smoothing are cut into equal bands that label_bin_regions turns
// into connected bins. The later steps work on those bins and fill the solver's outputs. An early
// return leaves the outputs as build_idir_bins cleared them.
void build_electrode(Cube_Overworld& w, Floating_Random_Walk& s, Build_State& st) {
    const int32_t v = s.electrode_index + 2;
    // The current starts at the first IO port: without one there is nothing to build from (the
    // inductance run names the electrode with the menu item that places a port).
    if (s.io_endpoints.empty()) return;
    const IO_Endpoint& e = s.io_endpoints.front();
    const V3i seed_point(static_cast<int32_t>(e.pixel_x), static_cast<int32_t>(e.pixel_y), static_cast<int32_t>(e.position.z));
    const std::vector<V3i> seeds = find_seed_pixels(w, seed_point, v, st);
    if (seeds.empty()) {
        std::cout << no_copper_at_port_line(s.name) << std::endl;
        return;
    }
    // Has to be constructed before the walk-time map and live to the end of the function: while it
    // is active, the stages called below take v's rows and pixels from its listing and need not
    // scan the rasters. The row slot is found by pointer difference, so s must be an element of
    // w.solvers.
    const bins_detail::Conductor_Rows rows(w, v);
    st.rows[static_cast<size_t>(&s - w.solvers.data())] = rows.found();
    Walk_Time_Map T;
    std::vector<double> heights, eps;
    prepare_walk_time_map(T, st.x_size, st.y_size, heights, eps, w, v);
    propagate_walk_times(v, w, st.x_size, st.y_size, heights, eps, w.bin_builder_option, seeds, T);
    // The times before smoothing of the conductor's pixels, in the order of their list.
    auto pixels_of = [&](size_t z) {
        const electrode_map* m = z < w.electrode_maps.size() ? w.electrode_maps[z].get() : nullptr;
        return m && !T[z].empty() ? bins_detail::Conductor_Rows::pixels(w, z, v, m->width, m->height)
                                  : bins_detail::Conductor_Rows::Pixels();
    };
    // Copied now because smoothing overwrites T in place. The bands below walk the same pixel
    // lists in the same order, which is what lets a plain counter pair each pixel with its time.
    std::vector<std::vector<double>> raw(T.size());
    for (size_t z = 0; z < T.size(); ++z)
        for (const int64_t i : pixels_of(z)) raw[z].push_back(T[z][static_cast<size_t>(i)]);
    smooth_walk_time_map(T, w, v);
    if (st.codes.empty())
        for (const auto& layer : T) st.codes.emplace_back(layer.size());
    assign_current_directions(v, w, st.x_size, st.y_size, T, st.codes);

    // The largest time reached. Pixels at -1 (not reached) and 0 (start) do not count, so J stays
    // 0 when the conductor is no more than its start.
    float J = 0.0f;
    for (const std::vector<double>& times : raw)
        for (const double t : times)
            if (t > 0) J = std::max(J, static_cast<float>(t));
    const double dpi = w.stackup.dpi;
    const double N = static_cast<double>(J) / 0.0254 * kSpeedOfLight * dpi;
    const double A = measure_conductor_width(w, v);
    // The bin count starts at 64, each N / 64 pixels long. If the conductor is wider than that,
    // bins get about as long as it is wide: N = 640 and A = 20 give 32 + 1 = 33 bins of 19.4
    // pixels.
    uint64_t bins_initial = 64;
    double L = N * 0.015625;
    if (A > N * 0.015625) {
        bins_initial = std::max<uint64_t>(1, static_cast<uint64_t>(N / A) + 1);
        L = N / static_cast<double>(bins_initial);
    }
    // Bins shorter than 8 pixels are replaced by N / 8 bins, whichever rule above chose them: N =
    // 320 with A = 3 gives 64 bins of 5 pixels, so 40 bins are used. A conductor without length
    // still gets one.
    if (L < 8) {
        bins_initial = std::max<uint64_t>(1, static_cast<uint64_t>(0.125 * N));
        debug_out() << "New bin size: " << bins_initial << " max_dist_pixels " << N << " minimum_pixels_per_bin " << 8
                    << " max_dist0 " << J << std::endl;
    }
    debug_out() << "no_bins_initial_run " << bins_initial << " max_dist_pixels " << N << " avg_width_pixels " << A
                << std::endl;
    // More bins than 16-bit ids hold would fold the far copper into the last id.
    bins_detail::checked_id(static_cast<int64_t>(bins_initial));
    const float per_bin = J / static_cast<float>(bins_initial);
    s.time_per_bin = static_cast<double>(per_bin);
    debug_out() << "TIME PER BIN " << s.time_per_bin << " no_bins_initial_run " << bins_initial << std::endl;
    std::vector<Held_Bins> initial;
    for (size_t z = 0; z < raw.size(); ++z) {
        initial.emplace_back(T[z].begin_index(), T[z].end_index(), T[z].size(), uint16_t{0});
        size_t k = 0;
        for (const int64_t i : pixels_of(z)) {
            const double t = raw[z][k++];
            // Maps time 0 to id 1 and J to the last id. With 64 bins, J / 2 gives 33 and J gives
            // 65, which is clamped to 64. A pixel the walk did not reach has a negative time and
            // falls to id 1; the negated test also catches NaN. Id 0 stays for pixels outside the
            // conductor.
            float id = J > 0 ? static_cast<float>(t) / J * static_cast<float>(bins_initial) + 1.0f : 1.0f;
            if (!(id >= 1.0f)) id = 1.0f;
            if (id > static_cast<float>(bins_initial)) id = static_cast<float>(bins_initial);
            initial[z].set(static_cast<size_t>(i), static_cast<uint16_t>(std::min<float>(id, 65535.0f)));
        }
    }
    label_bin_regions(initial, st.x_size, seeds.front(), st.bins);
    s.io_average_positions = io_average_positions_of(s);
    find_io_anchors(st.bins, w, v, s.current_io_bins, s);
    Junction_Table table;
    const int32_t n = massage_branched_idirbin_to_ensure_a_left_and_right_for_each_bin(st.bins, table, w, v, s);
    verify_topology(st.bins, table, w, v, s.current_io_bins, "A");
    debug_out() << "last_normal_bin " << n << std::endl;
    report_io_sources(st.bins, w, s);
    repair_io_bins(st.bins, w, s, v);
    bin_trace(6266);
    verify_topology(st.bins, table, w, v, s.current_io_bins, "B");
    bin_trace(6270);
    const std::vector<V3d> directions = compute_bin_directions(st.bins, table, w, v, n);
    // Rows past n were added for the ids of other electrodes met in the shared rasters; they
    // name no bin of this electrode.
    while (table.size() > static_cast<size_t>(std::max(n, 0)) + 1 && table.back() == std::make_pair(-1, -1)) table.pop_back();
    // With n = 5 rows 0 to 5 stay even if they are (-1, -1); the trimming stops earlier at the
    // first row from the back that holds a real pair.
    s.wire_path_end_ids = table;
    s.last_normal_bin = n;
    for (size_t k = 0; k < directions.size(); ++k) {
        if (s.inductance.Idir.size() < k + 1) s.inductance.Idir.resize(k + 1, V3d());
        const double len = directions[k].length();
        // Only the direction is kept. A zero vector stays zero, as dividing by its length would
        // give NaN.
        s.inductance.Idir[k] = len == 0.0 ? V3d() : directions[k] * (1.0 / len);
    }
    bin_trace(6287);
    compute_bin_positions(v, st.bins, w, st.x_size, st.y_size, heights, seeds, s.wire_path_points);
    report_split_bins(st.bins, w, v, "pre");
}

}  // namespace

// Returns true at once when direction tables already exist, so they must be emptied before a
// rebuild. Returns false after a cancel; an exception goes on to the caller once the solvers are
// put back.
bool Cube_Overworld::build_idir_bins(const std::function<void(int)>& progress, const std::function<bool()>& cancelled) {
    if (!inductance_byte_tables.empty()) return true;
    std::vector<Solver_Outputs> saved;
    saved.reserve(solvers.size());
    for (const Floating_Random_Walk& s : solvers) saved.push_back(Solver_Outputs::of(s));
    auto restore = [&]() {
        for (size_t k = 0; k < solvers.size() && k < saved.size(); ++k) saved[k].restore(solvers[k]);
    };
    auto built = [](const Floating_Random_Walk& s) { return s.enabled && s.inductance_enabled; };
    try {
        Build_State st;
        const size_t count = solvers.size();
        st.rows.resize(count);
        for (size_t k = 0; k < count; ++k) {
            if (cancelled && cancelled()) {
                restore();
                return false;
            }
            Floating_Random_Walk& s = solvers[k];
            if (built(s)) {
                // Cleared first because build_electrode may return early: an electrode without a
                // port or copper then ends with empty lists, not with those of an earlier build.
                s.current_io_bins.clear();
                s.inductance.Idir.clear();
                s.wire_path_end_ids.clear();
                s.wire_path_points.clear();
                s.wire_path_widths.clear();
                s.last_normal_bin = 0;
                s.time_per_bin = 0.0;
                build_electrode(*this, s, st);
            }
            // Progress is in thousandths and also advances for solvers that are passed over: four
            // solvers report 250, 500, 750 and 1000. The width pass comes after 1000.
            if (progress) progress(static_cast<int>(1000 * (k + 1) / count));
        }
        if (cancelled && cancelled()) {
            restore();
            return false;
        }
        bin_trace(6298);
        int32_t axis_counter = 0;
        for (size_t k = 0; k < count; ++k) {
            if (!built(solvers[k])) continue;
            // Makes the listing kept from this electrode's build active again for one turn of the
            // loop. It is constructed in place because the active pointer holds the object's own
            // address. An electrode that returned early has no listing.
            std::optional<bins_detail::Conductor_Rows> rows;
            if (st.rows[k]) rows.emplace(st.rows[k]);
            measure_bin_widths(st.bins, st.codes, *this, solvers[k], axis_counter);
        }
        bin_trace(6601);
        for (Floating_Random_Walk& s : solvers) {
            if (!s.enabled) continue;
            s.bin_tables.resize(s.wire_path_end_ids.size());
            bin_trace(6607);
            for (size_t i = 0; i < s.bin_tables.size(); ++i) {
                debug_out() << "tmp " << i << std::endl;
                Floating_Random_Walk::copy_bin_lists(s.bin_tables[i], solvers);
                bin_trace(6613);
            }
        }
        bin_trace(6617);
        // From here on a non-empty table makes further calls return at once.
        inductance_byte_tables = std::move(st.codes);
        electrode_bin_tables.clear();
        // Each id kept in the tables' 16-bit type, bit for bit.
        for (const auto& layer : st.bins) electrode_bin_tables.emplace_back(layer);
        return true;
    } catch (...) {
        restore();
        throw;
    }
}
