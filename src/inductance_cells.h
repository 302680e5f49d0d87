// Partial inductances of a conductor's current summed over its pixel cells.
//
// Every current element stands for a box of copper (a pixel in the plane, one sub-layer high)
// that carries its current uniformly over its cross-section. The partial inductance of the
// whole current is then the double sum over all pairs of boxes of their partial mutual
// inductance, weighted by the products of their currents: exact for uniform current in a
// conductor made of whole pixels, at any resolution. Pairs of boxes within a few pixels get the
// closed form for rectangular bars; farther pairs the filament (midpoint) value, whose error
// for thin square cells is below (pixel / distance)^2 / 12.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "v3d.h"

// Partial mutual inductance (henries) of two parallel rectangular bars carrying uniform
// currents along z (the closed form of Hoer and Love, as Ruehli uses it for partial
// inductances). Bar 1 spans [0, a] x [0, b] x [0, l1]; bar 2 spans [E, E + A] x [P, P + B] x
// [l3, l3 + l2]; all lengths in metres. With the second bar equal to the first (E = P = l3 = 0)
// it is the partial self inductance of the bar.
double parallel_bar_mutual_inductance(double a, double b, double l1, double A, double B, double l2, double E,
                                      double P, double l3);

// The partial self inductance (henries) of a straight bar of uniform current: length, width and
// thickness in metres.
double bar_self_inductance(double length, double width, double thickness);

// One pixel cell of current: its centre, the current vector it carries (direction times share
// of the unit current) and its edges along x, y and z, all in inches.
struct Current_Cell {
    V3d centre;
    V3d current;
    V3d size;
    uint64_t bin = 0;
};

// The cell sums of a conductor whose cells are sorted by bin.
struct Cell_Sums {
    double total = 0.0;              // over all pairs of cells: the conductor's partial self inductance
    std::vector<double> own;         // per bin number: the sum over the pairs within the bin
    // Per pair of bins asked for (lower number first): the sum over one cell of each, one order.
    std::vector<double> pairs;
    // The sums were stopped before they ended (their values are then not the conductor's).
    bool stopped = false;
};

// The points of all the transforms' grids that a cell sum holds at once: 192 MB of complex values.
inline constexpr size_t kCellSumGridPoints = size_t{3} << 22;

// The ways a cell sum may take beside the pairs one by one, as flags: the planner takes the one
// that does least work among those allowed (all of them unless a bench or a test forces one).
enum class Cell_Sum_Ways : unsigned {
    tiles = 1,        // transforms over tiles of the cells' span, each pair of tiles at once
    tree = 2,         // a tree of boxes: far boxes through their moments, near leaves pair by pair
    square_tree = 4,  // a tree whose leaves are squares of the pixel grid, near squares by transforms
    any = 7,
};
constexpr bool allows(Cell_Sum_Ways ways, Cell_Sum_Ways way) {
    return (static_cast<unsigned>(ways) & static_cast<unsigned>(way)) != 0;
}

// Sums over all ordered pairs of cells (each cell with itself included) of the products of
// their current components times the partial mutual inductance of the two boxes along that
// component, in henries. `cells` are sorted by bin; `bins` is one more than the largest bin
// number whose own sum is wanted (0: the total alone); `pairs` lists pairs of bins whose mutual
// term is wanted as well. `pixel` (inches) is the in-plane cell edge. Runs on the OpenMP threads;
// the result does not depend on their number or order.
//
// Cells whose centres lie on the pixel grid are summed as correlations of their currents with
// one kernel per current axis and class of layer pairs (the height between them and their cell
// sizes), by two-dimensional Fourier transforms: the kernel at each offset is the pair term
// itself, closed form near and filaments far, so that the value is the pair-by-pair sum's up to
// rounding (a relative 1e-12). The cells' span is cut into tiles small enough that the grids of
// the sum over two tiles (one per layer of each and a kernel) hold at most `grid_points` points;
// each pair of tiles that hold cells is summed by transforms or pair by pair, whichever does less
// work. Where it does less work still (cells few for their span: a board's traces over several
// layers, or cells off the grid), the cells are held in a tree of boxes instead: pairs of boxes
// whose cells all lie beyond the near distance and within an opening of 1/4 (the boxes' radii
// together at most a quarter of the distance between their centres) meet through their
// currents' moments, each such term within 1.25e-7 of the sum of its pairs' filament magnitudes
// (a relative 1e-12 to 1e-11 on conductors and bins as measured); near boxes are split down to
// leaves summed pair by pair. The work then follows the cells, as n log n. Dense copper wider
// than one grid takes a tree whose leaves are squares of the pixel grid, the near pairs of
// squares by transforms of one small grid each (one per square, layer and axis, one kernel per
// offset of two squares): n log n with the transforms' small cost per cell. Sums of few pairs
// and sums that no other way does in less work are taken pair by pair; `ways` limits the ways
// the planner may take (the benches and tests force one). `stop`, when
// given, is asked between the transforms, the pairs of tiles, the stages of making the tree and
// the pairs of boxes (each well under a second) and, where the sums go pair by pair, between rows
// of pairs; true ends the sums at once, `stopped` set.
Cell_Sums cell_sum_inductance(const std::vector<Current_Cell>& cells, size_t bins,
                              const std::vector<std::pair<uint64_t, uint64_t>>& pairs, double pixel,
                              const std::function<bool()>& stop = {}, size_t grid_points = kCellSumGridPoints,
                              Cell_Sum_Ways ways = Cell_Sum_Ways::any);
// How cell_sum_inductance takes the sum over all pairs of `cells`: pair by pair, over the tiles
// that hold cells (each pair of tiles by transforms or pair by pair), or over a tree of boxes of
// cells (`far_field`: pairs of boxes through their moments, pair by pair, or, where the leaves
// are squares of `square` pixels a side, by transforms).
struct Cell_Sum_Way {
    bool pair_by_pair = true;
    size_t tiles = 0, transformed_tile_pairs = 0, direct_tile_pairs = 0;
    bool far_field = false;
    size_t moment_box_pairs = 0, direct_box_pairs = 0, transformed_box_pairs = 0;
    size_t square = 0;
    double work = 0;  // the planner's count of the way's work, in pair terms
};
Cell_Sum_Way cell_sum_way(const std::vector<Current_Cell>& cells, double pixel,
                          size_t grid_points = kCellSumGridPoints, Cell_Sum_Ways ways = Cell_Sum_Ways::any);
// The same sums pair by pair, whatever the cells. `stop`, when given, is asked by the first
// thread between rows of pairs (a large conductor's sum takes minutes); true ends the sums there,
// `stopped` set.
Cell_Sums cell_sum_inductance_direct(const std::vector<Current_Cell>& cells, size_t bins,
                                     const std::vector<std::pair<uint64_t, uint64_t>>& pairs, double pixel,
                                     const std::function<bool()>& stop = {});

// The partial mutual inductance (henries) of two conductors' currents: the sum over every cell
// of the first with every cell of the second of the same pair terms, exact for uniform current
// in whole pixels as the self sum is, taken the way the self sum is. `pixel` (inches) is the
// in-plane cell edge of both. Runs on the OpenMP threads; the result does not depend on their
// number.
double cell_mutual_inductance(const std::vector<Current_Cell>& first, const std::vector<Current_Cell>& second,
                              double pixel, size_t grid_points = kCellSumGridPoints,
                              Cell_Sum_Ways ways = Cell_Sum_Ways::any);
// The same sum pair by pair.
double cell_mutual_inductance_direct(const std::vector<Current_Cell>& first,
                                     const std::vector<Current_Cell>& second, double pixel);
