// Current-direction bins of the inductance extraction: every inductance-enabled electrode's
// copper is cut into bins of equal signal travel time between its IO ports, the bins are
// repaired until they form chains joined by junction ids, and per bin a unit current
// direction, a width and a mean position are stored in the electrode's solver, with one
// 6-bit current-direction code per pixel in the world.
//
// Every stage works on the records it is given and reports its work as whole developer lines
// (debug_out(): printed in verbose mode only; the numbered trace lines let a log be matched with
// the stage sequence). Checks that do nothing but report run in verbose mode only.
#pragma once

#include <bit>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "v3d.h"
#include "zeroed_raster.h"

class Cube_Overworld;
class Floating_Random_Walk;

// One layer's bin ids, one per pixel (0 = no bin), indexed like its electrode map. The rasters
// span the board and hold every conductor's bins; a build writes the pages of its own pixels.
using Bin_Raster = Zeroed_Raster<uint16_t>;
using Bin_Rasters = std::vector<Bin_Raster>;
// Per bin id its (left, right) junction ids; -1 = no junction on that side.
using Junction_Table = std::vector<std::pair<int32_t, int32_t>>;
// One layer's values of one conductor, indexed like its electrode map. A build holds the rows its
// conductor's copper takes only (bins_detail::Conductor_Rows): a pixel outside them reads as
// `Outside` and is never written. The rows are zero pages until written, a value held as its bits
// against those of `Outside`, so that a pixel not written reads as `Outside` and the rows cost by
// the pages the conductor's pixels take.
template <class T, T Outside>
class Held_Rows {
    using Bits = std::conditional_t<sizeof(T) == 8, uint64_t,
                                    std::conditional_t<sizeof(T) == 4, uint32_t, std::conditional_t<sizeof(T) == 2, uint16_t, uint8_t>>>;
    static_assert(sizeof(Bits) == sizeof(T));
    static constexpr Bits kOutside = std::bit_cast<Bits>(Outside);

public:
    Held_Rows() = default;
    // Every pixel of a raster of `pixels`, at `t`.
    Held_Rows(size_t pixels, T t) : Held_Rows(0, pixels, pixels, t) {}
    // Pixels [begin, end) of a raster of `pixels`, at `t`.
    Held_Rows(size_t begin, size_t end, size_t pixels, T t) : begin_(begin), pixels_(pixels), values_(end - begin) {
        if (std::bit_cast<Bits>(t) != kOutside) std::fill(values_.begin(), values_.end(), std::bit_cast<Bits>(t) ^ kOutside);
    }
    Held_Rows(std::initializer_list<T> values) : pixels_(values.size()), values_(values.size()) {
        size_t i = 0;
        for (const T t : values) set(i++, t);
    }

    // The raster's pixels, held or not.
    size_t size() const { return pixels_; }
    bool empty() const { return pixels_ == 0; }
    // The held pixels [begin, end).
    size_t begin_index() const { return begin_; }
    size_t end_index() const { return begin_ + values_.size(); }
    bool holds(size_t i) const { return i - begin_ < values_.size(); }
    T operator[](size_t i) const { return holds(i) ? std::bit_cast<T>(static_cast<Bits>(values_[i - begin_] ^ kOutside)) : Outside; }
    // Writes a held pixel.
    void set(size_t i, T t) { values_[i - begin_] = std::bit_cast<Bits>(t) ^ kOutside; }
    bool operator==(const Held_Rows&) const = default;

private:
    size_t begin_ = 0, pixels_ = 0;
    Zeroed_Raster<Bits> values_;
};
// One layer's seconds of signal travel per pixel; -1 = not reached (the walk reaches no pixel
// outside its conductor's rows).
using Walk_Times = Held_Rows<double, -1.0>;
// One layer's bin ids of one conductor; 0 = no bin.
using Held_Bins = Held_Rows<uint16_t, 0>;
// Per layer its walk times; empty layers take no part.
using Walk_Time_Map = std::vector<Walk_Times>;
// Per layer, one current-direction code per pixel (0: none), over the board like the bins.
using Direction_Rasters = std::vector<Zeroed_Raster<uint8_t>>;

// A fault that leaves the bins unusable (a bin named by the topology without pixels, an id
// beyond the direction list, more bins than 16-bit ids can hold). The build stops without
// storing anything; it can run again.
// The line the builder writes for an electrode none of whose copper lies around its first IO
// port, where its current starts: it gets no bins and no inductance.
std::string no_copper_at_port_line(const std::string& electrode_name);

class Bin_Build_Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Prints "src/cube_overworld_inductance <n>" as one developer line.
void bin_trace(int n);

// ---- Builder steps --------------------------------------------------------------------------

// Within a build of conductor v (bins_detail::Conductor_Rows) each layer holds v's rows only.
void prepare_walk_time_map(Walk_Time_Map& map, uint64_t& x_size, uint64_t& y_size, std::vector<double>& heights,
                           std::vector<double>& permittivities, const Cube_Overworld& world, int32_t v);
void propagate_walk_times(int32_t v, const Cube_Overworld& world, uint64_t x_size, uint64_t y_size,
                          std::vector<double> heights, std::vector<double> permittivities, bool vacuum_vertical,
                          const std::vector<V3i>& seeds, Walk_Time_Map& map);
int32_t find_far_ends(int32_t v, const Cube_Overworld& world, std::vector<V3i>& a, std::vector<V3i>& b);
void smooth_walk_time_map(Walk_Time_Map& map, const Cube_Overworld& world, int32_t v);
double measure_conductor_width(const Cube_Overworld& world, int32_t v);
void label_bin_regions(const Bin_Rasters& initial, uint64_t x_size, const V3i& start, Bin_Rasters& regions);
void label_bin_regions(const std::vector<Held_Bins>& initial, uint64_t x_size, const V3i& start, Bin_Rasters& regions);
void flood_replace_bin(Bin_Rasters& rasters, uint64_t x_size, const V3i& start, uint64_t old_value,
                       uint16_t new_value);
void assign_current_directions(int32_t v, const Cube_Overworld& world, uint64_t x_size, uint64_t y_size,
                               const Walk_Time_Map& map, Direction_Rasters& codes);

// ---- Direction codes and pixel operations ---------------------------------------------------

unsigned encode_current_direction(int dx, int dy, int dz);
void direction_code_to_rgb(uint8_t code, uint8_t& r, uint8_t& g, uint8_t& b);
double pixel_distance(const V3i& a, const V3i& b);
int snap_point_to_electrode_pixel(const V3d& point, V3i& found, const Cube_Overworld& world, int64_t width,
                                  int64_t height, int32_t v);

// ---- Topology pipeline and its stages -------------------------------------------------------

int32_t massage_branched_idirbin_to_ensure_a_left_and_right_for_each_bin(Bin_Rasters& bins, Junction_Table& table,
                                                                        const Cube_Overworld& world, int32_t v,
                                                                        Floating_Random_Walk& solver);
int32_t assign_via_bins(Bin_Rasters& bins, const Cube_Overworld& world, int32_t v);
void relax_bins_to_centroids(Bin_Rasters& bins, const Cube_Overworld& world, int32_t v, int32_t max_nonvia_bin,
                             int passes);
void filter_disjoint_islands(Bin_Rasters& bins, const Cube_Overworld& world, int32_t v);
void check_junction_teleportation(const Bin_Rasters& bins, const Junction_Table& table, const Cube_Overworld& world,
                                  int32_t v, double threshold);
void check_intersection_teleportation(const Bin_Rasters& bins, const Junction_Table& table,
                                      const Cube_Overworld& world, int32_t v, double threshold);
// Returns the number of split bins found.
int check_disjoint_bins(const Bin_Rasters& bins, const Cube_Overworld& world, int32_t v);
void report_split_bins(const Bin_Rasters& bins, const Cube_Overworld& world, int32_t v, const std::string& tag);
// Throws Bin_Build_Error after its report when a bin named by the table has no pixel.
void verify_bin_presence(const Bin_Rasters& bins, const Junction_Table& table, const std::string& tag);
void build_junction_table(const Bin_Rasters& bins, Junction_Table& table, const Cube_Overworld& world, int32_t v,
                          int32_t max_bin_id);
int32_t dissolve_branch_bins(Bin_Rasters& bins, Junction_Table& table, const Cube_Overworld& world, int32_t v,
                             int32_t max_nonvia_bin, int32_t first_free_junction);
void rebuild_branched_topology(const Bin_Rasters& bins, Junction_Table& table, const Cube_Overworld& world,
                               int32_t v, int32_t max_bin_id);
int32_t compact_bin_ids(Bin_Rasters& bins, Junction_Table& table, const Cube_Overworld& world, int32_t v,
                        int32_t boundary);
int32_t cleanup_and_heal_bins(Bin_Rasters& bins, Junction_Table& table, const Cube_Overworld& world, int32_t v,
                              int32_t boundary, std::vector<int64_t>& current_io_bins);
// Returns the number of teleportation violations (for tests; the pipeline goes on).
int verify_topology(const Bin_Rasters& bins, const Junction_Table& table, const Cube_Overworld& world, int32_t v,
                    const std::vector<int64_t>& current_io_bins, const std::string& label);
std::vector<int32_t> hop_distances_in_bin(const std::vector<V3i>& pixels, const std::vector<int32_t>& starts,
                                          int32_t& largest);
int32_t split_long_bins(Bin_Rasters& bins, Junction_Table& table, const Cube_Overworld& world, int32_t boundary,
                        int32_t v);
std::vector<std::vector<V3i>> find_io_anchors(const Bin_Rasters& bins, const Cube_Overworld& world, int32_t v,
                                              const std::vector<int64_t>& current_io_bins,
                                              const Floating_Random_Walk& solver);
void report_io_sources(const Bin_Rasters& bins, const Cube_Overworld& world, const Floating_Random_Walk& solver);
void repair_io_bins(const Bin_Rasters& bins, const Cube_Overworld& world, Floating_Random_Walk& solver, int32_t v);
void io_repair_tool(Bin_Rasters& bins, const Cube_Overworld& world, const std::vector<std::vector<V3i>>& anchors,
                    std::vector<int64_t>& current_io_bins);
int32_t nudge_interfaces_greedy(Bin_Rasters& bins, const Junction_Table& table, const Cube_Overworld& world,
                                int32_t v, int32_t n, int32_t pass_limit);
int32_t nudge_interfaces_greedy_serial(Bin_Rasters& bins, const Junction_Table& table, const Cube_Overworld& world,
                                       int32_t v, int32_t n, int32_t pass_limit);
void force_bitmap_continuity(const Bin_Rasters& bins, Junction_Table& table, const Cube_Overworld& world,
                             int32_t v);

// ---- Outputs --------------------------------------------------------------------------------

std::vector<V3d> compute_bin_directions(const Bin_Rasters& bins, const Junction_Table& table,
                                        const Cube_Overworld& world, int32_t v, int64_t last_normal_bin);
void compute_bin_positions(int32_t v, const Bin_Rasters& bins, const Cube_Overworld& world, uint64_t x_size,
                           uint64_t y_size, std::vector<double> heights, const std::vector<V3i>& seeds,
                           std::vector<V3d>& positions);
// Measures the widths of one solver's bins (inches per bin id) into its `wire_path_widths`.
// `axis_counter` chooses the measuring axis of direction-less bins; one build shares it.
void measure_bin_widths(const Bin_Rasters& bins, const Direction_Rasters& codes, const Cube_Overworld& world,
                        Floating_Random_Walk& solver, int32_t& axis_counter);

// ---- Debugging and grouping helpers ---------------------------------------------------------

void save_idir_code_images(const Direction_Rasters& rasters, int width, int height, const std::string& name,
                           bool grey);
void save_walk_time_images(const Walk_Time_Map& rasters, int width, int height, const std::string& name);
void save_bin_id_images(const Bin_Rasters& rasters, int width, int height, const std::string& name);

int32_t nudge_boundaries_by_slices(Bin_Rasters& bins, Junction_Table& table, const Cube_Overworld& world, int32_t v,
                                   int32_t n);
int32_t nudge_boundaries_by_pixels(Bin_Rasters& bins, Junction_Table& table, const Cube_Overworld& world, int32_t v,
                                   int32_t n);
int32_t nudge_boundaries_generalized_slices(Bin_Rasters& bins, Junction_Table& table, const Cube_Overworld& world,
                                            int32_t v, int32_t n);
std::vector<V3d> chain_centroid_path(const std::vector<int32_t>& chain,
                                     const std::map<int32_t, std::vector<V3i>>& pixels_by_bin);

struct Electrode_Name_Group {
    std::string name;
    std::vector<uint64_t> electrodes;
};
std::vector<Electrode_Name_Group> group_electrodes_by_name(const Cube_Overworld& world);
