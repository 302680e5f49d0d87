#include "inductance_simulation.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "debug_output.h"
#include "inductance_cells.h"
#include "inductance_elements.h"
#include "inductance_raster.h"
#include "inductance_world.h"

namespace {

constexpr double kMu0 = 1.2566370614359173e-6;
constexpr double kInch = 0.0254;
constexpr double kFaceThickness = 0.0014;  // a face stands for a sheet this thick, centred on it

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


namespace {

// What the self terms need besides the elements: per element the thickness of the sheet it
// stands in (inches) and whether it is the first element of its pixel, so that a bin's area
// counts each pixel once however many sub-layers carry its current.
struct Element_Sheets {
    std::vector<double> thickness;
    std::vector<double> cell_height;  // the height of the element's sub-layer
    std::vector<char> first_in_pixel;
    // Per element its pixel's direction code and the pixels across the current in the plane (a
    // via's wall: its cells).
    std::vector<uint8_t> code;
    std::vector<uint32_t> across;
    std::vector<uint64_t> pixel;  // flow_key of the element's table and pixel
    // Pixels of a bin that carry no direction (the bin builder leaves the last pixel of a trace
    // one pixel wide without one): cells of the conductor all the same.
    std::vector<Current_Cell> undirected;
    std::vector<uint64_t> undirected_pixel;  // flow_key of each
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
                if (dir.dx * dir.dx + dir.dy * dir.dy + dir.dz * dir.dz == 0) {
                    if (sheets != nullptr) {
                        sheets->undirected.push_back({V3d((k + 0.5) / N, (i + 0.5) / N, z0 + 0.5 * h), V3d{},
                                                      V3d(px, px, h), b});
                        sheets->undirected_pixel.push_back(flow_key(static_cast<size_t>(table), j));
                    }
                    continue;
                }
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
                        sheets->cell_height.push_back(h / nz);
                        sheets->first_in_pixel.push_back(first ? 1 : 0);
                        sheets->code.push_back(direction_code(W, table, j));
                        sheets->across.push_back(cc.pixels);
                        sheets->pixel.push_back(flow_key(static_cast<size_t>(table), j));
                    }
                    first = false;
                }
            }
        }
    }
    return elements;
}

// The pixel cells of the current, for the conductor's partial inductance.
std::vector<Current_Cell> conductor_current_cells(const Inductance_World& W, int32_t electrode,
                                                  const std::vector<Current_Element>& elements,
                                                  const Element_Sheets& sheets, bool* conserved) {
    const double px = 1.0 / W.resolution;
    size_t nb = 1;
    for (const Current_Element& e : elements) nb = std::max<size_t>(nb, e.bin + 1);
    for (const Current_Cell& c : sheets.undirected) nb = std::max<size_t>(nb, c.bin + 1);
    // Each bin carries its unit current uniformly over its cross-section in its prevailing direction: the
    // pixels whose direction or cross-section differs (where the current turns towards a port
    // or into a bend) take the bin's prevailing element. Their own shares would not add up to
    // the unit current across the conductor (a diagonal pixel at a trace's end carries up to
    // three times its share), and the partial inductance of a current that does not hold
    // its value along the conductor is not the conductor's.
    // Each pixel counts once, however many sub-layers its sheet is cut into.
    std::vector<Pixel_Kinds> kinds(nb);
    for (size_t k = 0; k < elements.size(); ++k)
        if (elements[k].bin < nb && sheets.first_in_pixel[k] != 0) ++kinds[elements[k].bin][{sheets.code[k], sheets.across[k]}];
    const std::vector<V3d> through = bin_through_directions(W, electrode, nb);
    std::vector<std::pair<V3d, bool>> prevailing(nb, {V3d{}, false});
    std::vector<Uniform_Current> uniform(nb);
    for (size_t b = 0; b < nb; ++b) {
        if (kinds[b].empty()) continue;
        const auto best = prevailing_kind(kinds[b], through[b]);
        const Current_Direction d = decode_current_direction(best->first.first);
        uniform[b] = {d, best->first.second};
        // A diagonal line of c pixels is c times the diagonal of a pixel long.
        const double steps = std::sqrt(static_cast<double>(d.dx * d.dx + d.dy * d.dy + d.dz * d.dz));
        prevailing[b] = {V3d::normalized(V3d(d.dx, d.dy, d.dz)) * (1.0 / (steps * static_cast<double>(best->first.second))), true};
    }
    // A lateral current fills its sheet's whole thickness at DC: one cell per pixel, as thick as
    // the sheet, carries the pixel's share, however many sub-layers the sheet's elements are cut
    // into (the elements of a thin sheet's sub-layers carry the current near its surfaces). A
    // vertical current keeps its elements' cells along the via's wall.
    std::vector<Current_Cell> cells(elements.size());
    std::vector<char> taken(elements.size(), 1);
    for (size_t k = 0; k < elements.size(); ++k) {
        const Current_Element& e = elements[k];
        if (e.current.z != 0) {
            cells[k] = {e.position, e.current, V3d(px, px, sheets.cell_height[k]), e.bin};
            continue;
        }
        if (sheets.first_in_pixel[k] == 0) {
            taken[k] = 0;
            continue;
        }
        // The first element of a lateral pixel lies in the sheet's lowest sub-layer.
        const V3d centre(e.position.x, e.position.y, e.position.z - sheets.cell_height[k] / 2 + sheets.thickness[k] / 2);
        cells[k] = {centre, V3d::normalized(e.current) * (1.0 / static_cast<double>(std::max<uint32_t>(1, sheets.across[k]))),
                    V3d(px, px, sheets.thickness[k]), e.bin};
        if (e.bin < nb && prevailing[e.bin].second) cells[k].current = prevailing[e.bin].first;
    }
    // Copper on no path from port to port (a comb's tooth, a stub) carries no current at DC,
    // and the current turns with the copper at a bend and crowds into its inner corner: the
    // conductor whose copper lies in the plane of its two ports carries, in every pixel of a
    // one-cell sheet, the steady flow through its whole copper between the faces at its ports,
    // which dies out in a dead end (a comb's teeth, many thin stubs, the outer corner of a bend)
    // and fills a port's bin as the port feeds it. A uniform current per bin read a comb's teeth
    // as part of the current's path, 17 to 65 % above its spine, and a bin holding a bend sent
    // its legs' current diagonally.
    // A conductor over more planes keeps, between its two junctions, the steady current through
    // a bin that holds a bend (and the bins it meets), the uniform current in straight bins, and
    // the whole flow in its ports' plane where the bins reach into a branch (dead-end bins that
    // no bend's flow takes).
    const Port_Paths paths = dead_end_bins(W, electrode, nb);
    const std::vector<char>& dead = paths.dead;
    bool one_plane = paths.pixels.size() >= 2;
    for (size_t k = 0; k < elements.size() && one_plane; ++k)
        one_plane = (sheets.pixel[k] >> 40) == paths.pixels.front().table;
    for (size_t k = 0; k < sheets.undirected_pixel.size() && one_plane; ++k)
        one_plane = (sheets.undirected_pixel[k] >> 40) == paths.pixels.front().table;
    Conductor_Flow whole;
    if (one_plane) whole = conductor_potential_flows(W, electrode, paths);
    // Where no whole flow was found (the ports' faces meet, no copper joins them), the bins keep
    // theirs.
    bool bends_converged = true;
    const Bin_Flows flows = whole.flows.empty() ? bin_potential_flows(W, electrode, uniform, dead, &bends_converged) : Bin_Flows{};
    std::vector<char> branch(nb, 0);
    for (size_t k = 0; k < elements.size(); ++k)
        if (elements[k].bin < nb && dead[elements[k].bin] != 0 && flows.count(sheets.pixel[k]) == 0 && whole.flows.empty())
            branch[elements[k].bin] = 1;
    const bool branched = std::find(branch.begin(), branch.end(), 1) != branch.end();
    if (!one_plane && branched) whole = conductor_potential_flows(W, electrode, paths);
    if (conserved != nullptr) *conserved = whole.conserved && bends_converged;
    const Bin_Flows& branch_flows = whole.flows;
    for (size_t k = 0; k < elements.size(); ++k) {
        const Current_Element& e = elements[k];
        if (e.bin >= nb || taken[k] == 0) continue;
        const bool sheet = e.current.z == 0;
        if (const auto at = sheet ? branch_flows.find(sheets.pixel[k]) : branch_flows.end(); at != branch_flows.end())
            cells[k].current = at->second;
        else if (const auto it = sheet ? flows.find(sheets.pixel[k]) : flows.end(); it != flows.end()) cells[k].current = it->second;
        else if (dead[e.bin] != 0) cells[k].current = V3d{};
    }
    for (size_t k = 0; k < cells.size(); ++k)
        if (taken[k] == 0) cells[k].bin = nb, cells[k].current = V3d{};
    std::erase_if(cells, [&](const Current_Cell& c) {
        return c.bin == nb || (c.bin < nb && dead[c.bin] != 0 && c.current.x == 0 && c.current.y == 0 && c.current.z == 0);
    });
    for (size_t k = 0; k < sheets.undirected.size(); ++k) {
        Current_Cell c = sheets.undirected[k];
        if (const auto at = branch_flows.find(sheets.undirected_pixel[k]); at != branch_flows.end()) {
            c.current = at->second;
            cells.push_back(c);
            continue;
        }
        if (c.bin >= nb || branch[c.bin] != 0 || !prevailing[c.bin].second || prevailing[c.bin].first.z != 0) continue;
        c.current = prevailing[c.bin].first;
        cells.push_back(c);
    }
    // The cells are what the sum takes: in one plane they must carry the port current through
    // every full row and column as the flow does, whatever copper the elements left out.
    if (conserved != nullptr && one_plane && !whole.flows.empty()) {
        std::vector<std::pair<std::pair<int64_t, int64_t>, V3d>> by_pixel;
        by_pixel.reserve(cells.size());
        for (const Current_Cell& c : cells)
            by_pixel.push_back({{static_cast<int64_t>(std::floor(c.centre.x * W.resolution)), static_cast<int64_t>(std::floor(c.centre.y * W.resolution))},
                                c.current});
        if (!(worst_cut_error(by_pixel, whole.faces) <= kConductorFlowTolerance)) *conserved = false;
    }
    std::stable_sort(cells.begin(), cells.end(),
                     [](const Current_Cell& a, const Current_Cell& b) { return a.bin < b.bin; });
    return cells;
}

}  // namespace

std::vector<Current_Element> generate_current_elements(const Inductance_World& W, int32_t electrode) {
    return emit_current_elements(W, electrode, nullptr);
}

std::vector<Current_Cell> generate_current_cells(const Inductance_World& W, int32_t electrode, bool* conserved) {
    Element_Sheets sheets;
    const std::vector<Current_Element> elements = emit_current_elements(W, electrode, &sheets);
    return conductor_current_cells(W, electrode, elements, sheets, conserved);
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

    std::vector<Current_Cell> cells = conductor_current_cells(W, electrode, elements, sheets, &current_conserved);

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
    const Cell_Sums sums = cell_sum_inductance(cells, nb, meeting, px);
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

void Inductance_Simulation::calculate_current_inductance(const Inductance_World& W) {
    uint64_t B = 0;
    for (std::span<const uint16_t> slot : W.bin_maps)
        for (uint16_t b : slot) B = std::max<uint64_t>(B, b);
    // The progress by the usual shares of the time of a large conductor: the elements, the
    // steady-current solve behind the cells, the sum over their pairs.
    progress = 0;
    Element_Sheets sheets;
    const std::vector<Current_Element> elements = emit_current_elements(W, electrode, &sheets);
    raise_progress(get_progress_max() / 10);
    bool conserved = true;
    std::vector<Current_Cell> cells = conductor_current_cells(W, electrode, elements, sheets, &conserved);
    raise_progress(get_progress_max() * 4 / 10);
    const Cell_Sums sums = cell_sum_inductance(cells, static_cast<size_t>(B) + 1, {}, 1.0 / W.resolution);
    raise_progress(get_progress_max());
    current_conserved = conserved;
    cell_self_inductance = conserved ? sums.total : std::numeric_limits<double>::quiet_NaN();
    current_cells = std::move(cells);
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

