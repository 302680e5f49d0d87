// The Gaussian surface of one conductor: axis-aligned rectangles half a pixel outside its
// pixels in x and y and a layer-dependent distance above and below each layer. Walks start on
// it with probability proportional to area; the capacitance is a flux integral over it.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <vector>

#include "electrode_map.h"
#include "v3d.h"
#include "zeroed_raster.h"

class World;
struct Walk_Random_State;

struct Gauss_Patch_Point {
    V3d position;           // lower corner of the patch, or the drawn point
    uint8_t direction = 0;  // outward normal: 1 -x, 2 +x, 3 -y, 4 +y, 5 -z, 6 +z
    uint8_t flags = 0;
    // Set by attach_start_hints for the world of a run, so that a start needs no search: the
    // index of the region holding the patch's centre (-1: none; a start checks that its region
    // holds the drawn point, regions never overlap, and searches otherwise), and on a top or
    // bottom face the first step Cube_Overworld::start_step_at_height gives at the patch's height
    // (a start's offset leaves its height as it is; negative: none).
    int32_t region = -1;
    double start_step = -1.0;
    // On a face toward the metal across (Gauss::toward_metal): the index of the surface's box
    // map for the patch's region and side (Gauss::box_maps), -1: none.
    int32_t box_map = -1;
};

// Where a start toward the metal across may take the box between the conductor and that metal
// (walk_box_start.h): over the part of one region's plane grid under the surface's faces (cells a
// pixel wide, on the region's pixels), per cell the Chebyshev distance in cells to the nearest cell
// where the box could not stand (the conductor not below, or not one other conductor above, or a
// change of the conductor above to the next cell). reach_at gives the half width of the square box
// around a point that holds the conductor below and one other conductor above everywhere, with no
// via within.
struct Gauss_Box_Map {
    int32_t region = -1;
    bool up = true;  // the metal across lies above
    V3d origin;
    double cell = 0.0, via_reach = INFINITY;
    int32_t nx = 0, ny = 0;
    std::vector<uint16_t> distance;
    double reach_at(const V3d& p) const {
        const double fx = (p.x - origin.x) / cell, fy = (p.y - origin.y) / cell;
        if (!(fx >= 0.0 && fy >= 0.0 && fx < nx && fy < ny)) return 0.0;
        const int32_t d = distance[static_cast<size_t>(fx) + static_cast<size_t>(nx) * static_cast<size_t>(fy)];
        // The point lies in its cell: the good square reaches d - 1 cells beyond it; half a cell
        // less for the planes read at the cells' centres only.
        return std::min(via_reach, (d - 1.5) * cell);
    }
};

struct Gauss_Patch_Collection {
    double du = 0.0;  // in-plane sizes shared by all patches of the collection
    double dv = 0.0;
    double area = 0.0;
    std::vector<Gauss_Patch_Point> points;
};

// The start strata of a surface: its patches split by outward normal (stratum k holds direction
// code k + 1). A stratum holds, per collection, the indices of that collection's points facing
// its way.
inline constexpr size_t gauss_strata = 6;
struct Gauss_Stratum_Piece {
    uint32_t collection = 0;
    std::vector<uint32_t> points;
};
struct Gauss_Stratum {
    std::vector<Gauss_Stratum_Piece> pieces;
    std::vector<double> cumulative_area;  // running sums of the pieces' areas
    double area = 0.0;
    // Where to start looking for the piece that holds an area f: entry b is the piece that holds
    // the lower end of the b-th of guide.size() equal slices of the area, so that an area drawn
    // at random lies within a step or two of its slice's entry instead of at the end of a binary
    // search whose every comparison is a coin toss. Empty: search the sums.
    // An entry with guide_inside set marks a slice that lies wholly inside its piece, by a margin
    // above rounding: the piece for every area of the slice.
    std::vector<uint32_t> guide;
    static constexpr uint32_t guide_inside = 0x80000000u;
    double guide_scale = 0.0;  // guide.size() / area
    // The index of the first running sum above f, as std::upper_bound over cumulative_area gives it.
    size_t piece_holding(double f) const;
};

// How the walks share out over the strata: the running sums of the strata's shares of the walks
// (the last is 1) and the factor each stratum's weights take, its share of the area over its
// share of the walks, so that every walk's weight keeps its mean. Inactive: by area.
struct Gauss_Start_Plan {
    std::array<double, gauss_strata> cumulative{};
    std::array<double, gauss_strata> factor{};
    bool active = false;
};

class Gauss {
public:
    double get_area() const { return total_area; }
    bool has_patches() const { return !collections.empty(); }

    V3i seed;
    std::vector<Gauss_Patch_Collection> collections;
    std::vector<double> area_per_permittivity;  // parallel to permittivity_classes
    std::vector<double> permittivity_classes;   // decreasing
    // Square inches; after a counting build the conductor's pixel count instead.
    double total_area = 0.0;

    // Pixels of the conductor found by the last build, in either mode: tells a rebuild whether
    // the conductor's layout changed.
    uint64_t pixel_count = 0;
    // The box of those pixels (x, y in the pixels of each layer, z the layers), empty (min above
    // max) before a build finds any: what reads the conductor in the maps reads this window.
    V3i pixel_min{1, 1, 1}, pixel_max{0, 0, 0};
    bool has_pixel_box() const { return pixel_min.x <= pixel_max.x && pixel_min.y <= pixel_max.y && pixel_min.z <= pixel_max.z; }

    // Running sums of the collection areas, rebuilt with the patches: the start-point draw
    // finds its collection by binary search instead of walking the list.
    std::vector<double> cumulative_area;
    // Rebuilds cumulative_area and the strata from the collections.
    void update_cumulative_area();
    std::array<Gauss_Stratum, gauss_strata> strata;
    // For each stratum k the one a draw that falls in k takes: k itself, or the nearest below it
    // that has area (0 if none), as update_cumulative_area left the strata.
    std::array<uint8_t, gauss_strata> drawn_stratum{};
    // The strata belong to the collections as they are now (a surface emptied of its patches
    // keeps neither).
    bool strata_ready() const;

    // Set by a surface built further out (build_dilated_gauss_surface), 0 otherwise: how many
    // pixels it was moved out, and the first step from its side faces (the smallest horizontal
    // distance from a side face to the conductor). Not saved: the surface is rebuilt per run.
    int32_t dilation = 0;
    double side_step = 0.0;
    // Set by a surface grown to the layers (gauss_dilation_to_layers, and toward the metal across,
    // gauss_dilation_toward_metal): its faces lie far from the metal's plane, and a first step from
    // them takes the largest empty ball around its start.
    bool to_layers = false;
    // Set by a surface whose faces toward the metal across alone moved out (gauss_dilation_toward_metal).
    bool toward_metal = false;
    // On such a surface the side faces span [side_z_lo, side_z_hi] and most of their flux's spread
    // lies next to the metal's edge, at its plane side_focus_z: a start there takes its height
    // from a density that gathers round that plane (side_start_height), its weight the inverse.
    // side_focus_width (the density's core, a pixel) 0: uniform heights.
    double side_z_lo = 0.0, side_z_hi = 0.0, side_focus_z = 0.0, side_focus_width = 0.0;
    // The z tables (Cube_Overworld::z_tables_stamp) the points' start steps were taken from; 0:
    // none. A start takes a point's step only while the world holds those tables.
    uint64_t start_hint_stamp = 0;
    // Built with the start hints for a surface toward the metal across.
    std::vector<Gauss_Box_Map> box_maps;
};

class Cube_Overworld;
// Stores with every patch point its start region and, on top and bottom faces, its first step
// (see Gauss_Patch_Point::region), for the regions of `world` as they are now; on the faces of a
// surface toward the metal across, the box reach of the conductor whose end code is `own_code`
// (none where it is negative).
void attach_start_hints(Gauss& gauss, const Cube_Overworld& world, int32_t own_code = -1);

// Outward unit normal of a direction code (code 0 or above 6 reads as +x). A table: the codes of
// successive starts follow no pattern, and a switch on them mispredicts its jump.
inline V3d gauss_direction_normal(uint8_t code) {
    static constexpr double normals[7][3] = {{1, 0, 0},  {-1, 0, 0}, {1, 0, 0}, {0, -1, 0},
                                             {0, 1, 0},  {0, 0, -1}, {0, 0, 1}};
    const double* n = normals[code <= 6 ? code : 0];
    return {n[0], n[1], n[2]};
}

// Serialises every build: a build writes electrode numbers into the shared maps it reads.
std::mutex& gauss_build_lock();

// Distance of the Gaussian surface from the middle plane of layer `layer`; for a layer under
// (or, touched from below, over) the finger probe at most half the finger's clearance.
double gauss_offset(const World& world, int32_t layer);
// Smallest distance from layer `layer` to the finger probe's fingers (the glove's surface):
// above its top, or below its bottom when the finger touches from below; infinite without a
// finger.
double finger_clearance_of_layer(const World& world, int32_t layer);

// Flood-fills the conductor holding `seed`, writes `value` into its pixels of `maps`, and
// builds the surface (build_patches) or counts the pixels into total_area.
// Throws std::out_of_range for a pixel outside its map or beyond the bin maps.
void build_gauss_surface(Gauss& gauss, std::vector<Electrode_Map_Ptr> maps, const World& world,
                         const V3i& seed, int32_t value, bool build_patches,
                         const std::vector<Zeroed_Raster<int16_t>>* bin_maps);

// The surface build_gauss_surface builds (with patches), patch for patch, for a conductor whose
// pixels the maps hold as `value` already, without writing the maps: other threads may read them
// meanwhile (the walks of another electrode). False, and `gauss` unchanged, where a pixel of the
// conductor holds no number, or the number stands on pixels that are not the conductor's within
// the box of `gauss`'s last build or of this one, or anywhere where `gauss` has no box (the
// writing build, which clears that box, or every map, first, would differ).
bool build_gauss_surface_from_stamp(Gauss& gauss, const std::vector<Electrode_Map_Ptr>& maps, const World& world,
                                    const V3i& seed, int32_t value, const std::vector<Zeroed_Raster<int16_t>>* bin_maps);

// A surface further out on all sides: the boundary of the conductor's footprint grown by
// `pixels` whole pixels (its outline (pixels + 1/2) pixels from the metal), with its top and
// bottom faces `pixels` pixels above and below the layer, each at most half the neighbouring
// dielectric's thickness. The growth is cut so that the surface stays on the board, never comes
// within (pixels + 1/2) pixels of other metal (its own layer's, or vias next to it) and never
// reaches a touch probe (the face towards a finger stays within half its clearance).
// gauss_dilation_from_geometry sets it from the geometry: half the gap to the nearest other
// metal, the board's edge or the next layer, in whole pixels.
// Conductors on more than one layer, on a layer of non-zero thickness, and worlds with 3D
// models, droplets or area probes keep the standard surface. Returns the growth used (0: the
// standard surface was built). The electrode maps are written as by build_gauss_surface.
// `standard`, when given, receives the standard surface built on the way (where it grew).
// gauss_dilation_chosen, a solver's setting, grows the surface from the geometry where walks
// from it reach a given error in less time than from the standard surface (the solver finds out
// by a few thousand pairs of walks from each, Floating_Random_Walk::run).
// With `build_standard` false, `gauss` holds the standard surface already (its pixels stamped
// into the maps) and is grown from it.
// gauss_dilation_to_layers grows the outline as gauss_dilation_from_geometry does, but takes the
// top and bottom faces to half the dielectric on their side (half a finger's clearance), however
// little the gaps in the plane let the outline grow.
constexpr int32_t gauss_dilation_from_geometry = -1;
constexpr int32_t gauss_dilation_chosen = -2;
constexpr int32_t gauss_dilation_to_layers = -3;
// gauss_dilation_toward_metal keeps the standard outline and moves only the top or bottom face
// that looks across a dielectric at metal over the conductor (another plate, a ground plane) to
// half that dielectric, where the conductor is at least eight times as wide as that dielectric is
// thick; the other face stays at the standard height. Returns 0 (the standard
// surface) where no face looks at such metal, and 0 too where it moved a face (the outline does not
// grow): the surface's toward_metal tells the two apart.
constexpr int32_t gauss_dilation_toward_metal = -4;
int32_t build_dilated_gauss_surface(Gauss& gauss, std::vector<Electrode_Map_Ptr> maps, const World& world,
                                    const V3i& seed, int32_t value, int32_t pixels,
                                    const std::vector<Zeroed_Raster<int16_t>>* bin_maps, Gauss* standard = nullptr,
                                    bool build_standard = true);

// Start point for walk number `sequence`: the collection follows a radical-inverse sequence,
// point and offset come from the random state. False when the surface has no area to draw.
bool sample_gauss_surface_point(const Gauss& gauss, Walk_Random_State& state, uint64_t sequence,
                                Gauss_Patch_Point& out, bool print_failure = true);
// The same draw with the strata shared out by `plan`: the sequence's fraction picks the stratum
// by the plan's shares, a point of it by area; `stratum` is the start's stratum and `factor` the
// weight factor of the plan (1 by area). Draws as many numbers as sample_gauss_surface_point.
// `rotation` (in [0, 1)) shifts the sequence's fraction round the unit interval.
bool sample_planned_gauss_surface_point(const Gauss& gauss, Walk_Random_State& state, uint64_t sequence,
                                        const Gauss_Start_Plan& plan, Gauss_Patch_Point& out, int32_t& stratum,
                                        double& factor, double rotation = 0.0);
// The plan of least variance for pair contributions whose mean squares per stratum are
// squares / pairs: each stratum's share of the walks in proportion to its area times the root
// of its mean square, three tenths of the walks kept by area so that no stratum goes unseen
// and no weight factor grows large (heavy weights make the errors of what they carry less sure),
// and strata with few pairs leaning on the mean square of all. Inactive until `min_pairs` pairs
// are known.
Gauss_Start_Plan plan_gauss_starts(const Gauss& gauss, const std::array<double, gauss_strata>& pairs,
                                   const std::array<double, gauss_strata>& squares, double min_pairs = 1024);
// The same with fresh random numbers only (four draws).
bool resample_gauss_surface_point(const Gauss& gauss, Walk_Random_State& state, Gauss_Patch_Point& out);

// The height of a side start from `u` uniform in [0, 1): in proportion to 1 / (|z - side_focus_z| +
// side_focus_width) over the side faces' span, with `weight` the uniform density over that one
// (the start's weight factor, its mean over the drawn heights 1). Uniform where the surface has
// no focus.
double side_start_height(const Gauss& gauss, double u, double& weight);

// Base-2 radical inverse of n >> 1 over 32 bits.
double gauss_sequence_fraction(uint64_t sequence);
