// Geometric queries on the conductor rasters that turn pixels into current elements.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "inductance_world.h"
#include "v3d.h"


struct Current_Direction {
    int dx = 0;
    int dy = 0;
    int dz = 0;
    bool operator==(const Current_Direction&) const = default;
};

// Bits 0/1, 2/3 and 4/5 give x, y and z: the low bit marks a step, the high bit its sign.
Current_Direction decode_current_direction(uint8_t code);

struct Current_Cells {
    uint32_t count = 1;   // current-carrying cells of the cross-section through the pixel
    uint32_t pixels = 1;  // pixels of the cross-section in the plane (a via's wall: its cells)
    bool edge = false;    // the pixel itself is one of them at the conductor's edge
};

// The cross-section of the conductor of label v through pixel (x, y), perpendicular to the
// current (dx, dy, dz), split into nz sub-layers: the current is taken to flow in the
// cells on the cross-section's surface.
Current_Cells count_current_cells(std::span<const int32_t> cells, int32_t width, int32_t height,
                                  int32_t x, int32_t y, int32_t label, int dx, int dy, int dz,
                                  int nz);

// Distance of the nearest metal of another electrode above or below p along ten rays,
// relative to 1.5 widths: 1 when none lies that close.
double isolation_ratio(const Inductance_World& world, int32_t label, const V3d& p, double width,
                       double resolution);
double get_isolation(const Inductance_World& world, int32_t label, const V3d& p, double width,
                     double resolution);

// 1 / number of bin pixels across the current through (x, y); 0 when none.
double cross_section_share(std::span<const uint16_t> bins, int32_t width, int32_t height, int32_t x,
                           int32_t y, int dx, int dy);
// 1 / number of edge pixels of label v across the current through (x, y); 0 when none.
double edge_cross_section_share(std::span<const int32_t> cells, int32_t width, int32_t height,
                                int32_t x, int32_t y, uint16_t label, int dx, int dy);

// Per bin number below `bins` the direction, in pixels (x along a row, y down the rows), in
// which the current crosses the bin of electrode `label`: from where the bin meets the bins of
// one of its junctions to where it meets those of the other; for a bin with one junction (an
// end at a port) between its meeting place and its centre. The sign is not the current's
// sense, which the pixels' directions tell. A zero vector where the bins tell nothing (no
// solver, no junction, no bin met in the plane).
std::vector<V3d> bin_through_directions(const Inductance_World& world, int32_t label, size_t bins);

// Per bin: how many of its elements have each (direction code, cross-section) of their pixel.
using Pixel_Kinds = std::map<std::pair<uint8_t, uint32_t>, uint64_t>;

// The kind of pixel whose current the whole bin carries (kinds.end() for an empty map): the
// most frequent kind among the pixels that point the way the current crosses the bin
// (`through`, rounded to the nearest of the eight steps of the raster, its sense taken from
// the pixels); without a through direction, or with no pixel pointing that way, the most
// frequent kind of all.
Pixel_Kinds::const_iterator prevailing_kind(const Pixel_Kinds& kinds, const V3d& through);

// The uniform current a bin carries along a straight stretch of copper: its step on the raster
// and the number of pixels across it (0: none known).
struct Uniform_Current {
    Current_Direction step;
    uint32_t across = 0;
};

// The bins of electrode `label` that hold its IO ports (at or a few pixels around each port's
// pixel) and those pixels, in the order of the ports, and per bin number below `bins` whether
// the bin lies on no path of bins from one port to another, so that at DC it carries no current (a comb's tooth, a
// stub, the outer corner of a bend that the builder made a bin of its own): found by cutting,
// again and again, the bins that are no port's and end at a junction no other remaining bin
// names. No bin is dead when fewer than two ports lie on the electrode's bins.
struct Port_Paths {
    std::vector<size_t> ports;
    std::vector<Inductance_World::Port_Pixel> pixels;  // per port: the copper pixel taken
    std::vector<char> dead;
};
Port_Paths dead_end_bins(const Inductance_World& world, int32_t label, size_t bins);

// The steady current through the bins at a bend, per pixel of such a bin, for the unit current:
// the potential flow through the bin and the bins it meets, in the raster's plane, between the
// two junctions where that group meets the rest of the conductor, so that the current turns
// with the copper. A bin is taken when the copper across its uniform current (`uniform`, per bin
// number) is, at one of its pixels, more than a quarter (and 2 pixels) wider or narrower than its
// `across`, when its uniform current is diagonal, or when it ends at a junction no other bin
// names (the outer corner of a bend); bins without a uniform current (`across` 0) and groups
// that meet the rest at other than two junctions (a port, a branch), or at a junction where
// only dead-end bins (`dead`, per bin number) go on, are left out. Keyed by flow_key(table, pixel index); the sense is the one the group's pixels tell.
// A group whose flow could not be solved to its residual gets none, and sets `converged` false.
using Bin_Flows = std::unordered_map<uint64_t, V3d>;
inline uint64_t flow_key(size_t table, size_t pixel) { return (static_cast<uint64_t>(table) << 40) | pixel; }
Bin_Flows bin_potential_flows(const Inductance_World& world, int32_t label, const std::vector<Uniform_Current>& uniform,
                              const std::vector<char>& dead, bool* converged = nullptr);

// The steady current through the whole conductor of `label`, per pixel of its copper in the
// plane of its first and last port, for the unit current: the potential flow over the
// conductor's pixels between the face of the conductor's outline through the first port's pixel
// (held at one potential) and that through the last port's (at the other), so that the current
// enters and leaves spread over the conductor's end as a bar's does and dies out in a dead end.
// A pixel's current along an axis is the mean of its two faces' currents, where a face to the
// outside carries none and a port's face what the port feeds. The sense is the one the pixels of
// the bins on the port-to-port path tell. `flows` is empty when the ports are fewer than two,
// lie in different planes, their faces meet or no copper joins them.
// The pixels (x, y) of the faces held at the two ports' potentials.
struct Port_Faces {
    std::vector<std::pair<int64_t, int64_t>> low, high;
};

struct Conductor_Flow {
    Bin_Flows flows;
    // The larger of |current in - current out| / port current and the cut error
    // (worst_cut_error) of the pixels' currents: no full row or column of the conductor carries
    // a current that differs from the one the ports pass by more than this share.
    double imbalance = 0.0;
    bool conserved = true;  // imbalance within kConductorFlowTolerance
    Port_Faces faces;
};

// Per pixel (x, y) of one plane the current it carries for the unit port current (any number of
// entries per pixel, summed). The largest difference, over every row and column of the pixels
// that holds no pixel of a port's face, between the current across it and the one the ports
// pass across it: the unit current where the two faces lie on either side, none where both lie
// on one side. The sense of the unit current is the one that fits better.
double worst_cut_error(const std::vector<std::pair<std::pair<int64_t, int64_t>, V3d>>& currents, const Port_Faces& faces);
inline constexpr double kConductorFlowTolerance = 1e-3;
// The most steps the current-flow solves (the conductor's and a bend group's) may take, 0 for
// their own limits. A solve cut short leaves its conductor's inductance not converged, so that a
// test can follow such a solve through to what the run reports.
extern std::atomic<int64_t> flow_solve_step_limit;
Conductor_Flow conductor_potential_flows(const Inductance_World& world, int32_t label, const Port_Paths& paths);
