#include "inductance_simulation.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>

#include "debug_output.h"
#include "inductance_cells.h"
#include "inductance_elements.h"
#include "inductance_raster.h"
#include "inductance_world.h"

namespace {

constexpr double kMu0 = 1.2566370614359173e-6;
constexpr double kInch = 0.0254;
constexpr double kFaceThickness = kInductanceFaceThickness;

double bin_width(const Inductance_World& w, uint64_t b) {
    return w.solver_found && b < w.bin_widths.size() ? w.bin_widths[b] : 0.0;
}

uint8_t direction_code(const Inductance_World& w, int64_t table, size_t j) {
    if (table < 0) return 0;
    const size_t t = static_cast<size_t>(table);
    if (t >= w.current_direction_maps.size() || j >= w.current_direction_maps[t].size()) return 0;
    return w.current_direction_maps[t][j];
}

// The bin number of pixel j of bin table `table` when its cell is the electrode's; 0 otherwise.
uint16_t electrode_bin(const Inductance_World& w, const Inductance_Raster& r, int64_t table, size_t j,
                       int32_t electrode) {
    if (table < 0 || j >= r.cells.size() || r.cells[j] != electrode) return 0;
    const size_t t = static_cast<size_t>(table);
    if (t >= w.bin_maps.size() || j >= w.bin_maps[t].size()) return 0;
    return w.bin_maps[t][j];
}

}  // namespace

Inductance_Simulation::Inductance_Simulation() = default;

Inductance_Simulation::Inductance_Simulation(int electrode_) : electrode(electrode_) {}

Inductance_Simulation::Inductance_Simulation(const Inductance_Simulation& o) = default;

Inductance_Simulation::Inductance_Simulation(Inductance_Simulation&& o) noexcept
    : Threadable_Object(o),
      poses(std::move(o.poses)),
      electrode(o.electrode),
      free_trees(std::move(o.free_trees)),
      eddy_trees(std::move(o.eddy_trees)),
      world(o.world),
      total_inductances(std::move(o.total_inductances)),
      self_inductances_valid(o.self_inductances_valid),
      self_inductances(std::move(o.self_inductances)),
      Idir(std::move(o.Idir)),
      free_matrix(std::move(o.free_matrix)),
      eddy_matrix(std::move(o.eddy_matrix)),
      delay_matrices(std::move(o.delay_matrices)),
      delay_matrix_steps(std::move(o.delay_matrix_steps)),
      self_inductance_corrections(std::move(o.self_inductance_corrections)),
      external_self_inductance_corrections(std::move(o.external_self_inductance_corrections)),
      neighbour_corrections(std::move(o.neighbour_corrections)),
      isolation_per_bin(std::move(o.isolation_per_bin)),
      wire_self_inductances(std::move(o.wire_self_inductances)),
      final_extraction_done(o.final_extraction_done),
      cell_self_inductance(o.cell_self_inductance),
      current_cells(std::move(o.current_cells)),
      current_conserved(o.current_conserved),
      current_refusal(o.current_refusal),
      far_end(o.far_end),
      walk_block_bytes(o.walk_block_bytes) {}

Inductance_Simulation& Inductance_Simulation::operator=(const Inductance_Simulation& o) = default;

Inductance_Simulation& Inductance_Simulation::operator=(Inductance_Simulation&& o) noexcept {
    if (this == &o) return *this;
    Threadable_Object::operator=(o);
    poses = std::move(o.poses);
    electrode = o.electrode;
    free_trees = std::move(o.free_trees);
    eddy_trees = std::move(o.eddy_trees);
    world = o.world;
    total_inductances = std::move(o.total_inductances);
    self_inductances_valid = o.self_inductances_valid;
    self_inductances = std::move(o.self_inductances);
    Idir = std::move(o.Idir);
    free_matrix = std::move(o.free_matrix);
    eddy_matrix = std::move(o.eddy_matrix);
    delay_matrices = std::move(o.delay_matrices);
    delay_matrix_steps = std::move(o.delay_matrix_steps);
    self_inductance_corrections = std::move(o.self_inductance_corrections);
    external_self_inductance_corrections = std::move(o.external_self_inductance_corrections);
    neighbour_corrections = std::move(o.neighbour_corrections);
    isolation_per_bin = std::move(o.isolation_per_bin);
    wire_self_inductances = std::move(o.wire_self_inductances);
    final_extraction_done = o.final_extraction_done;
    cell_self_inductance = o.cell_self_inductance;
    current_cells = std::move(o.current_cells);
    current_conserved = o.current_conserved;
    current_refusal = o.current_refusal;
    far_end = o.far_end;
    walk_block_bytes = o.walk_block_bytes;
    return *this;
}

Inductance_Simulation::~Inductance_Simulation() = default;

int Inductance_Simulation::run() {
    calculate_inductance(world);
    done = true;
    return -1;
}

int Inductance_Simulation::get_progress_max() { return 1000; }


// The pixel cells of the electrode's steady current, for its partial inductance, and why there
// are none when its ports do not allow one.
struct Current_Setup {
    std::vector<Current_Cell> cells;
    bool conserved = true;
    Current_Refusal refusal;
    std::optional<Inductance_World::Port_Pixel> far_end;
};

namespace {

// What the self terms need besides the elements: per element the thickness of the sheet it
// stands in (inches) and whether it is the first element of its pixel, so that a bin's area
// counts each pixel once however many sub-layers carry its current.
struct Element_Sheets {
    std::vector<double> thickness;
    std::vector<char> first_in_pixel;
};

std::vector<Current_Element> emit_current_elements(const Inductance_World& W, int32_t electrode,
                                                   Element_Sheets* sheets) {
    const double N = W.resolution;
    const double px = 1.0 / N;
    std::vector<Current_Element> elements;
    elements.reserve(1000000);
    const std::vector<const Inductance_Raster*> slots = inductance_slot_rasters(W);
    std::vector<bool> layers_walked;
    for (size_t slot = 0; slot < slots.size(); ++slot) {
        const Inductance_Raster& r = *slots[slot];
        const int64_t table = inductance_table_index(W, r, slot, layers_walked);
        if (table < 0) continue;
        const bool is_map = r.kind == Inductance_Raster::Kind::electrode_map;
        const double h = is_map ? std::fabs(r.z_upper - r.z_lower) : kFaceThickness;
        const double z0 = is_map ? r.z_lower : r.z - kFaceThickness / 2;
        const int nz = std::max(1, static_cast<int>(std::round(h * N)));
        for (int32_t i = 0; i < r.height; ++i) {
            for (int32_t k = 0; k < r.width; ++k) {
                const size_t j = static_cast<size_t>(i) * static_cast<size_t>(r.width) + static_cast<size_t>(k);
                const uint16_t b = electrode_bin(W, r, table, j, electrode);
                if (b == 0) continue;
                const double w = bin_width(W, b);
                const Current_Direction dir = decode_current_direction(direction_code(W, table, j));
                if (dir.dx * dir.dx + dir.dy * dir.dy + dir.dz * dir.dz == 0) continue;
                const V3d u = V3d::normalized(V3d(dir.dx, dir.dy, dir.dz));
                const Current_Cells cc = count_current_cells(r.cells, r.width, r.height, k, i, electrode,
                                                             dir.dx, dir.dy, dir.dz, nz);
                bool first = true;
                for (int l = 0; l < nz; ++l) {
                    // Lateral current flows in the top and bottom sub-layers and, at the
                    // conductor's edges, in all; vertical current in the via's wall.
                    const bool emit = dir.dz != 0 ? cc.edge : (l == 0 || l == nz - 1 || cc.edge);
                    if (!emit) continue;
                    Current_Element e;
                    e.bin = b;
                    e.position = V3d((k + 0.5) / N, (i + 0.5) / N, z0 + (l + 0.5) * h / nz);
                    e.current = u * (1.0 / static_cast<double>(static_cast<int32_t>(cc.count)));
                    e.length = dir.dz != 0 ? h / nz : px;
                    e.width = w;
                    elements.push_back(e);
                    if (sheets != nullptr) {
                        sheets->thickness.push_back(h);
                        sheets->first_in_pixel.push_back(first ? 1 : 0);
                    }
                    first = false;
                }
            }
        }
    }
    return elements;
}

// Copper on no path from port to port (a comb's tooth, a stub) carries no current at DC, the
// current turns with the copper at a bend and crowds into its inner corner, and it changes planes
// through a via's footprint: the cells carry the steady flow through the conductor's whole copper
// between the faces at its ports. Each pixel is four quarter cells, each carrying the current of
// the pixel's side it touches along each axis, so that the current runs from side to side through
// the pixel's middle: a pixel where the current turns (the corner of a 1 px bend, every pixel of a
// 1 px staircase) carries it in along one half and out along the other, as the current between
// the pixels' centres does, instead of spreading the mean of both over the whole pixel (which read
// a 1 px staircase 2 to 3.6 % low). A pixel whose current runs straight through is the same four
// quarters of one uniform current. The cells lie on the grid of half pixels, as thick as their
// sheet, sorted by the bins of their pixels.
Current_Setup conductor_current_cells(const Inductance_World& W, int32_t electrode, const std::function<bool()>& stop = {}) {
    Current_Setup setup;
    const std::vector<Conductor_Port> ports = locate_ports(W, electrode);
    for (size_t k = 0; k < ports.size(); ++k)
        if (ports[k].problem != Port_Problem::none) {
            setup.refusal = {ports[k].problem == Port_Problem::other_copper ? Current_Refusal::Why::port_on_other_copper
                                                                             : Current_Refusal::Why::port_off_copper,
                             k, ports[k].placed, ports[k].other};
            setup.conserved = false;
            return setup;
        }
    const Conductor_Flow flow = conductor_potential_flows(W, electrode, ports, stop);
    if (flow.status != Flow_Status::solved) {
        setup.refusal.why = flow.status == Flow_Status::faces_meet    ? Current_Refusal::Why::faces_meet
                            : flow.status == Flow_Status::not_joined ? Current_Refusal::Why::ports_not_joined
                                                                      : Current_Refusal::Why::no_port;
        setup.conserved = false;
        return setup;
    }
    if (flow.to_far_end) setup.far_end = flow.far_end;
    const double px = 1.0 / W.resolution, q = px / 2;
    auto bin_of = [&](const Pixel_Current& c) -> uint64_t {
        return c.table < W.bin_maps.size() && c.pixel < W.bin_maps[c.table].size() ? W.bin_maps[c.table][c.pixel] : 0;
    };
    setup.cells.reserve(4 * flow.pixels.size());
    for (const Pixel_Current& c : flow.pixels) {
        const uint64_t bin = bin_of(c);
        const double z = (c.z_low + c.z_high) / 8;
        for (int b = 0; b < 2; ++b)
            for (int a = 0; a < 2; ++a) {
                const V3d centre((static_cast<double>(c.x) + 0.25 + 0.5 * a) * px, (static_cast<double>(c.y) + 0.25 + 0.5 * b) * px, c.z);
                const V3d current(a == 0 ? (3 * c.x_low + c.x_high) / 8 : (c.x_low + 3 * c.x_high) / 8,
                                  b == 0 ? (3 * c.y_low + c.y_high) / 8 : (c.y_low + 3 * c.y_high) / 8, z);
                if (current.x == 0 && current.y == 0 && current.z == 0) continue;
                setup.cells.push_back({centre, current, V3d(q, q, c.thickness), bin});
            }
    }
    // The cells are what the sum takes: they must carry the port current through every full row
    // and column as the flow does (each pixel's four quarters, halved, carry its mean current).
    std::vector<std::pair<std::pair<int64_t, int64_t>, V3d>> by_pixel;
    by_pixel.reserve(setup.cells.size());
    for (const Current_Cell& c : setup.cells)
        by_pixel.push_back({{static_cast<int64_t>(std::floor(c.centre.x / px)), static_cast<int64_t>(std::floor(c.centre.y / px))}, c.current * 0.5});
    setup.conserved = flow.conserved && worst_cut_error(by_pixel, flow.faces) <= kConductorFlowTolerance;
    std::stable_sort(setup.cells.begin(), setup.cells.end(), [](const Current_Cell& a, const Current_Cell& b) { return a.bin < b.bin; });
    return setup;
}

}  // namespace

std::vector<Current_Element> generate_current_elements(const Inductance_World& W, int32_t electrode) {
    return emit_current_elements(W, electrode, nullptr);
}

std::vector<Current_Cell> generate_current_cells(const Inductance_World& W, int32_t electrode, bool* conserved) {
    Current_Setup setup = conductor_current_cells(W, electrode);
    if (conserved != nullptr) *conserved = setup.conserved;
    return std::move(setup.cells);
}

void Inductance_Simulation::calculate_inductance(const Inductance_World& W, bool eddy_copies) {
    const double N = W.resolution;
    const double px = 1.0 / N;

    // Root cube shared by every tree: a power-of-two multiple of the pixel, at least 1000 in.
    double root_edge = px;
    while (root_edge < 1000) root_edge *= 2;
    const V3d root_center(-px / 2, -px / 2, -px / 2);

    free_trees.clear();
    eddy_trees.clear();
    uint64_t B = 0;
    for (std::span<const uint16_t> slot : W.bin_maps)
        for (uint16_t b : slot) B = std::max<uint64_t>(B, b);
    const size_t nb = static_cast<size_t>(B) + 1;
    // No tree of the job keeps the aux field: nothing reads it.
    const Bin_Octree prototype(root_edge, root_center, false);
    free_trees.assign(nb, prototype);
    eddy_trees.assign(nb, prototype);
    Idir.resize(nb, V3d{});

    std::vector<uint64_t> count(nb, 0), pixels(nb, 0);
    std::vector<double> width(nb, 0.0), thickness(nb, 0.0);
    std::vector<V3d> position_sum(nb, V3d{});
    Element_Sheets sheets;
    std::vector<Current_Element> elements = emit_current_elements(W, electrode, &sheets);
    // The room reserved for a million elements is the size of a large conductor's trees.
    elements.shrink_to_fit();
    for (size_t k = 0; k < elements.size(); ++k) {
        const Current_Element& e = elements[k];
        if (e.bin >= nb) continue;
        count[e.bin] += 1;
        pixels[e.bin] += sheets.first_in_pixel[k] != 0 ? 1 : 0;
        width[e.bin] = e.width;
        thickness[e.bin] = std::max(thickness[e.bin], sheets.thickness[k]);
        position_sum[e.bin] += e.position;
    }

    std::vector<Current_Cell> cells = take_current_setup(conductor_current_cells(W, electrode));

    double width_sum = 0.0;
    for (const Current_Element& e : elements) width_sum += e.width;
    debug_out() << "\n" << std::flush << "\n" << std::flush;
    debug_out() << "width average " << width_sum / static_cast<double>(elements.size());
    debug_out() << "\n" << std::flush << "\n" << std::flush;

    std::sort(elements.begin(), elements.end(),
              [](const Current_Element& a, const Current_Element& b) { return a.bin < b.bin; });
    std::vector<std::pair<size_t, size_t>> runs;
    for (size_t first = 0; first < elements.size();) {
        size_t end = first + 1;
        while (end < elements.size() && elements[end].bin == elements[first].bin) ++end;
        runs.emplace_back(first, end);
        first = end;
    }

    isolation_per_bin.resize(nb, 1.0);

    // Each run is one bin: its two trees, Idir and isolation entries belong to one thread.
    std::atomic<uint64_t> taken{0};
    progress = 0;
    const uint64_t total_elements = elements.size();
    const int64_t progress_max = get_progress_max();
    const int64_t n_runs = static_cast<int64_t>(runs.size());
#pragma omp parallel for schedule(dynamic, 1)
    for (int64_t run_index = 0; run_index < n_runs; ++run_index) {
        const auto [first, end] = runs[static_cast<size_t>(run_index)];
        const uint64_t b = elements[first].bin;
        V3d direction_sum;
        double isolation_sum = 0.0;
        for (size_t idx = first; idx < end; ++idx) {
            const Current_Element& e = elements[idx];
            const uint64_t started = taken.fetch_add(1, std::memory_order_relaxed);
            raise_progress(static_cast<int32_t>(progress_max * static_cast<int64_t>(started) /
                                                static_cast<int64_t>(total_elements)));
            direction_sum += e.current;
            const V3d snapped = insert_current_element(e.position, e.current, e.length, free_trees[b], px, e.width);
#pragma omp critical(inductance_poses)
            poses.push_back({b, snapped});
            isolation_sum += get_isolation(W, electrode, e.position, e.width, N);
        }
        // Both trees start as one root and take the same elements in the same order, so the
        // second is a copy of the first: one insertion instead of two.
        free_trees[b].shrink_to_fit();
        if (eddy_copies) eddy_trees[b] = free_trees[b];
        if (direction_sum.length() > 1e-9) Idir[b] = V3d::normalized(direction_sum);
        isolation_per_bin[b] = isolation_sum / static_cast<double>(end - first);
        debug_out() << "bin " << b << " isolation_per_bin " << isolation_per_bin[b] << std::endl;
    }

    self_inductance_corrections.resize(nb, 0.0);
    external_self_inductance_corrections.resize(nb, 0.0);
    wire_self_inductances.resize(nb, 0.0);

    // Bins that name the same junction meet along the current path.
    std::vector<std::pair<uint64_t, uint64_t>> meeting;
    if (electrode > 1 && W.solver_found) {
        std::map<uint32_t, std::vector<uint64_t>> bins_at_junction;
        for (size_t j = 1; j < nb && j < W.bin_junctions.size(); ++j) {
            const auto [left, right] = W.bin_junctions[j];
            for (uint32_t id : {left, right}) {
                if (id == 0 || id == 0xffffffffu) continue;
                std::vector<uint64_t>& list = bins_at_junction[id];
                if (list.empty() || list.back() != j) list.push_back(j);
            }
        }
        for (const auto& [id, list] : bins_at_junction)
            for (size_t p = 0; p < list.size(); ++p)
                for (size_t q = p + 1; q < list.size(); ++q)
                    meeting.emplace_back(std::min(list[p], list[q]), std::max(list[p], list[q]));
    }

    // The partial inductances of the current itself, from its pixel cells: the conductor's
    // whole value, each bin's own term and the terms of the bins that meet.
    const Cell_Sums sums = cell_sum_inductance(cells, nb, meeting, px / 2);
    // A current that the solve could not make hold its value from port to port has no partial
    // inductance to give.
    cell_self_inductance = current_conserved ? sums.total : std::numeric_limits<double>::quiet_NaN();
    current_cells = std::move(cells);

    // Per bin its length in inches; 0 when unknown. Bins that meet are corrected with these.
    std::vector<double> bin_lengths(nb, 0.0);
    bool any_qualifies = false;
    for (size_t b = 1; b < nb; ++b) any_qualifies = any_qualifies || (count[b] > 0 && width[b] != 0);
    if (any_qualifies) {
        for (size_t b = 0; b < nb; ++b) {
            if (count[b] == 0) continue;
            const V3d mean = position_sum[b] * (1.0 / static_cast<double>(count[b]));
            free_trees[b].anchor = mean;
            eddy_trees[b].anchor = mean;
        }
        // Each bin's terms are its own: the bins run on the threads.
        const bool log_outside = verbose_output();
        const int64_t bins = static_cast<int64_t>(nb);
#pragma omp parallel for schedule(dynamic, 1)
        for (int64_t bi = 1; bi < bins; ++bi) {
            const size_t b = static_cast<size_t>(bi);
            if (count[b] == 0 || width[b] == 0) continue;
            const double w = width[b];
            // The bin's length: its area, each pixel once, over its width. Counting elements
            // instead would double it where a sheet carries current in two sub-layers.
            const double l = static_cast<double>(pixels[b]) / (w * N * N) * kInch;
            bin_lengths[b] = l / kInch;
            // The bin's own term is the sum over its cells, exact for uniform current in its
            // pixels whatever its length and width. A filament formula at the cross-section's
            // mean distance assumes the bin much longer than wide and misses by 5 % on the
            // square bins of a trace many pixels wide; the tree's self integral grows without
            // bound as the pixel shrinks. The correction takes the whole integral away,
            // whatever its sign. The value outside the near zone is still printed for the log.
            const double L = sums.own[b];
            const double Le = L - kMu0 * l / (8.0 * M_PI);
            if (log_outside) free_trees[b].get_mutual_inductance(free_trees[b], w);
            const double M = free_trees[b].mutual_field_sum(free_trees[b], 0.0) / kMu0;
            self_inductance_corrections[b] = L - M;
            external_self_inductance_corrections[b] = Le - M;
            wire_self_inductances[b] = Le;
        }
    }
    // Bins that meet: the tree's value for two bins that touch depends on the pixel as their self
    // terms do, so the sum over their cells replaces it, whatever the sign of the difference.
    // The trees' values on the threads, the map filled in the order of the pairs.
    std::vector<double> tree_values(meeting.size(), 0.0);
    std::vector<char> wanted(meeting.size(), 0);
    const int64_t n_meeting = static_cast<int64_t>(meeting.size());
#pragma omp parallel for schedule(dynamic, 1)
    for (int64_t p = 0; p < n_meeting; ++p) {
        const auto [i, a] = meeting[static_cast<size_t>(p)];
        if (!neighbour_correction_wanted(i, a, bin_lengths)) continue;
        wanted[static_cast<size_t>(p)] = 1;
        // The free trees: the eddy trees are their copies, or not made yet.
        tree_values[static_cast<size_t>(p)] = free_trees[i].get_mutual_inductance(free_trees[a], 0.0);
    }
    for (size_t p = 0; p < meeting.size(); ++p)
        if (wanted[p] != 0) set_neighbour_correction(meeting[p].first, meeting[p].second, sums.pairs[p] - tree_values[p]);
}

void Inductance_Simulation::calculate_current_inductance(const Inductance_World& W, const std::function<bool()>& stop) {
    // The progress by the usual shares of the time of a large conductor: the steady-current solve
    // behind the cells, the sum over their pairs.
    progress = 0;
    std::vector<Current_Cell> cells = take_current_setup(conductor_current_cells(W, electrode, stop));
    if (stop && stop()) {
        // Stopped in the steady-current solve: no current, no value.
        cell_self_inductance = std::numeric_limits<double>::quiet_NaN();
        current_cells.clear();
        return;
    }
    raise_progress(get_progress_max() * 3 / 10);
    // The total alone: the bins' own sums serve the field trees' corrections, not this value.
    const Cell_Sums sums = cell_sum_inductance(cells, 0, {}, 0.5 / W.resolution, stop);
    raise_progress(get_progress_max());
    cell_self_inductance = current_conserved && !sums.stopped ? sums.total : std::numeric_limits<double>::quiet_NaN();
    if (sums.stopped) cells.clear();
    current_cells = std::move(cells);
}

std::vector<Current_Cell> Inductance_Simulation::take_current_setup(Current_Setup&& setup) {
    current_conserved = setup.conserved;
    current_refusal = setup.refusal;
    far_end = setup.far_end;
    return std::move(setup.cells);
}

void Inductance_Simulation::hand_free_trees_to_eddy(Threadable_Object* progress_job) {
    get_inductance_matrix(false, progress_job);
    eddy_trees.resize(free_trees.size());
    for (size_t b = 0; b < free_trees.size(); ++b) {
        Bin_Octree root(free_trees[b].root_size, free_trees[b].center(0), false);
        root.anchor = free_trees[b].anchor;
        eddy_trees[b] = std::move(free_trees[b]);
        free_trees[b] = std::move(root);
    }
}

void Inductance_Simulation::release_trees() {
    std::vector<Bin_Octree>().swap(free_trees);
    std::vector<Bin_Octree>().swap(eddy_trees);
    std::vector<Pose>().swap(poses);
    // The allocator keeps what was freed for the next use; the next electrode's trees grow in
    // other sizes and on other threads, so it goes back to the system.
    malloc_trim(0);
}

bool Inductance_Simulation::neighbour_correction_wanted(uint64_t i, uint64_t a, const std::vector<double>& lengths) const {
    const uint64_t nb = eddy_trees.size();
    if (a < 1 || a >= nb || i >= a) return false;
    // A bin of unknown length gets no correction.
    return a < lengths.size() && lengths[i] >= 1e-12 && lengths[a] >= 1e-12;
}

void Inductance_Simulation::set_neighbour_correction(uint64_t i, uint64_t a, double value) {
    neighbour_corrections[{i, a}] = value;
    neighbour_corrections[{a, i}] = value;
}

void Inductance_Simulation::clear_below_plane(double h) {
    clear_below(free_trees, h);
    clear_below(eddy_trees, h);
}

std::vector<Current_Element> generate_mirror_elements(const Inductance_World& W, int32_t electrode,
                                                      double Z) {
    const double N = W.resolution;
    const double px = 1.0 / N;
    std::vector<Current_Element> images;
    const std::vector<const Inductance_Raster*> slots = inductance_slot_rasters(W);
    std::vector<bool> layers_walked;
    for (size_t slot = 0; slot < slots.size(); ++slot) {
        const Inductance_Raster& r = *slots[slot];
        const int64_t table = inductance_table_index(W, r, slot, layers_walked);
        if (table < 0 || r.cells.empty() || r.height < 1) continue;
        const bool is_map = r.kind == Inductance_Raster::Kind::electrode_map;
        for (int32_t j = 0; j < r.height; ++j) {
            for (int32_t l = 0; l < r.width; ++l) {
                const size_t k = static_cast<size_t>(j) * static_cast<size_t>(r.width) + static_cast<size_t>(l);
                const uint16_t b = electrode_bin(W, r, table, k, electrode);
                if (b == 0) continue;
                const double f = bin_width(W, b);
                // An image lies straight below its element: the same pixel centre as the
                // elements of generate_current_elements.
                const double x = (l + 0.5) / N, y = (j + 0.5) / N;
                const Current_Direction dir = decode_current_direction(direction_code(W, table, k));
                if (dir.dx * dir.dx + dir.dy * dir.dy + dir.dz * dir.dz == 0) continue;
                const V3d u = V3d::normalized(V3d(dir.dx, dir.dy, dir.dz));
                const double lateral = std::max(std::fabs(u.x), std::fabs(u.y));
                // The bin's width tells the share of a lateral current; a vertical current
                // (no lateral part) spreads over the bin's pixels around it instead.
                const V3d c = f != 0 && lateral > 0
                                  ? u * (1.0 / (N * f)) * (1.0 / lateral)
                                  : u * cross_section_share(W.bin_maps[static_cast<size_t>(table)], r.width, r.height, l, j,
                                                            dir.dx, dir.dy);
                int nz = 1;
                double e = px, z0 = r.z;
                if (dir.dz != 0 && is_map) {
                    e = std::fabs(r.z_upper - r.z_lower);
                    z0 = r.z_lower;
                    if (e <= 1e-9) {
                        e = px;
                    } else {
                        nz = std::max(1, static_cast<int>(std::round(N * e)));
                        e /= nz;
                    }
                } else if (dir.dz != 0) {
                    nz = std::max(1, static_cast<int>(std::round(N * kFaceThickness)));
                    e = kFaceThickness / nz;
                    z0 = r.z - kFaceThickness / 2;
                }
                for (int m = 0; m < nz; ++m) {
                    const double height = dir.dz != 0 ? z0 + (m + 0.5) * e : r.z;
                    const V3d image(x, y, 2 * Z - height);
                    const V3d image_current(-c.x, -c.y, c.z);
                    const double length = dir.dz != 0 ? e : px;
                    images.push_back({b, image, image_current, length, f});
                }
            }
        }
    }
    return images;
}

void Inductance_Simulation::apply_perfect_conductor_mirror(const Inductance_World& W, double Z) {
    debug_out() << "Applying Perfect Conductor Mirror Effect at Z = " << Z << std::endl;
    const double px = 1.0 / W.resolution;
    for (const Current_Element& e : generate_mirror_elements(W, electrode, Z)) {
        if (e.bin < free_trees.size())
            insert_current_element(e.position, e.current, e.length, free_trees[e.bin], px, e.width);
        if (e.bin < eddy_trees.size())
            insert_current_element(e.position, e.current, e.length, eddy_trees[e.bin], px, e.width);
    }
    clear_below(free_trees, Z);
    clear_below(eddy_trees, Z);
}

