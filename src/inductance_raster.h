// Geometric queries on the conductor rasters that turn pixels into current elements.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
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

// An IO port of a conductor as its current takes it: the copper pixel it stands on, or why it
// stands on none. A port placed off the conductor's copper snaps to the nearest of its copper
// within kPortSnapPixels (a click beside the copper's edge); a port on another conductor's copper
// or farther from any of its own has none.
enum class Port_Problem { none, off_copper, other_copper };
struct Conductor_Port {
    Inductance_World::Port_Pixel placed;  // where the port was placed
    Inductance_World::Port_Pixel pixel;   // the copper it stands on (problem none)
    Port_Problem problem = Port_Problem::none;
    int32_t other = 0;  // other_copper: the label of the copper under the port
};
inline constexpr int64_t kPortSnapPixels = 3;
// The world's IO ports (Inductance_World::ports), in their order, on the copper of `label`.
std::vector<Conductor_Port> locate_ports(const Inductance_World& world, int32_t label);

// The pixels (x, y) of the faces held at the two ports' potentials.
struct Port_Faces {
    std::vector<std::pair<int64_t, int64_t>> low, high;
};

// The steady current of one pixel of a conductor's copper, for the unit port current: the
// currents through its sides, each along the positive axis (x along a row, y down the rows, z up),
// through its low and its high side. Its sheet (a face's copper, a cube's map) lies `thickness`
// inches thick about the height `z`.
struct Pixel_Current {
    size_t table = 0;
    int64_t x = 0, y = 0;
    size_t pixel = 0;  // its index in the raster
    double z = 0.0, thickness = 0.0;
    double x_low = 0.0, x_high = 0.0, y_low = 0.0, y_high = 0.0, z_low = 0.0, z_high = 0.0;
    // The pixel's mean current along each axis.
    V3d mean() const { return V3d((x_low + x_high) / 2, (y_low + y_high) / 2, (z_low + z_high) / 2); }
};

enum class Flow_Status { solved, too_few_ports, faces_meet, not_joined };

struct Conductor_Flow {
    Flow_Status status = Flow_Status::too_few_ports;
    std::vector<Pixel_Current> pixels;
    // The larger of |current in - current out| / port current and the cut error
    // (worst_cut_error) of the pixels' currents: no full row or column of the conductor carries
    // a current that differs from the one the ports pass by more than this share.
    double imbalance = 0.0;
    bool conserved = true;  // imbalance within kConductorFlowTolerance
    Port_Faces faces;
    // With one port on the copper the current runs from it to the far end of the copper: the
    // pixel farthest from the port along the copper.
    bool to_far_end = false;
    Inductance_World::Port_Pixel far_end;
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
// The steady current through the whole conductor of `label`, per pixel of its copper on every
// plane it occupies (the faces' copper sheets and the cubes' maps between them: a via joins the
// sheets above and below it), for the unit current from its first port (of `ports`, problem none)
// to its last, or to the far end of its copper when it has one: the potential flow over the
// conductor's pixels between the face of the outline through the first port's pixel (held at one
// potential) and that through the last's (at the other), so that the current enters and leaves
// spread over the conductor's end as a bar's does, turns with the copper, dies out in a dead end
// and changes planes where a via joins them. A pixel is a box of copper as thick as its sheet:
// pixels of one sheet are joined through their common side, a map's pixel to the sheets above and
// below through half its height. A side to the outside carries none, a port's face what the port
// feeds. No pixels when the ports on the copper are none, their faces meet (status faces_meet)
// or no copper joins them (not_joined). `stop`, when given, is asked after every step of the solve;
// true ends it there (the flow is then that of the steps taken).
Conductor_Flow conductor_potential_flows(const Inductance_World& world, int32_t label,
                                         const std::vector<Conductor_Port>& ports,
                                         const std::function<bool()>& stop = {});
