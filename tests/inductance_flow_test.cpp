// The steady current that the inductance extraction gives a conductor's pixel cells, against an
// independent solve of the same current on the same raster (a direct banded factorisation,
// tests/manhattan_traces.h), for folded paths with dead-end stubs, short legs one to three pixels
// wide, staircases, zig-zags and a trace with many thin stubs, each at several resolutions.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "first_solver_self.h"
#include "inductance_raster.h"
#include "inductance_run.h"
#include "inductance_simulation.h"
#include "manhattan_traces.h"

namespace {

constexpr double kSheet = 1.4e-3 * 0.0254;  // a face stands for a sheet 1.4 mil thick

int pixels(double mil, int dpi) { return std::max(1, static_cast<int>(std::lround(mil * dpi / 1000.0))); }

// A square spiral of `turns` turns, its outer side `side` pixels (over the corner squares), its
// turns `pitch` apart, fed at its outer end and at its centre; with a dead-end stub `stub` pixels
// long off the middle of its outer right leg.
Manhattan_Trace spiral(int turns, int side, int pitch, int across, int stub) {
    Manhattan_Trace t{"spiral", across, {{0, 0}}, {}};
    int lo_x = 0, lo_y = 0, hi_x = side, hi_y = side;
    for (int k = 0; k < turns; ++k) {
        t.squares.emplace_back(hi_x, lo_y);
        t.squares.emplace_back(hi_x, hi_y);
        t.squares.emplace_back(lo_x, hi_y);
        t.squares.emplace_back(lo_x, lo_y + pitch);
        lo_x += pitch, lo_y += pitch, hi_x -= pitch, hi_y -= pitch;
    }
    if (stub > 0) t.stubs.push_back({1, side + across, side / 2, side + across + stub, side / 2 + across});
    return t;
}

// A meander whose legs (along y) run between the rows `ends` gives in turn: the first leg from
// ends[0] to ends[1], the second from ends[1] to ends[2] one pitch on, and so on; with a dead-end
// stub `stub` pixels long off the left of its first leg.
Manhattan_Trace uneven_meander(const std::vector<int>& ends, int pitch, int across, int stub) {
    Manhattan_Trace t{"uneven meander", across, {}, {}};
    for (size_t i = 0; i + 1 < ends.size(); ++i) {
        const int x = stub + static_cast<int>(i) * pitch;
        t.squares.emplace_back(x, ends[i]);
        t.squares.emplace_back(x, ends[i + 1]);
    }
    const int y = (ends[0] + ends[1]) / 2;
    if (stub > 0) t.stubs.push_back({1, 0, y, stub, y + across});
    return t;
}

// Steps right then down or up in turn, `runs` of them: right by runs[0], then down by runs[1],
// right by runs[2], up by runs[3], ... (pixels between corner squares). With equal steps that keep
// going down it is a staircase.
Manhattan_Trace zig_zag(std::string name, const std::vector<int>& runs, int across, bool staircase) {
    Manhattan_Trace t{std::move(name), across, {{0, 0}}, {}};
    int x = 0, y = 0, down = 0;
    int top = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
        if (i % 2 == 0) x += runs[i];
        else y += (staircase || down++ % 2 == 0) ? runs[i] : -runs[i];
        top = std::min(top, y);
        t.squares.emplace_back(x, y);
    }
    for (auto& s : t.squares) s.second -= top;
    return t;
}

// A straight trace `length` pixels long with a stub `stub_length` long and one pixel wide below it
// every `every` pixels, away from its ends.
Manhattan_Trace stubbed_trace(int length, int across, int stubs, int every, int stub_length) {
    Manhattan_Trace t{"trace with " + std::to_string(stubs) + " stubs", across, {{0, 0}, {length - across, 0}}, {}};
    const int first = (length - (stubs - 1) * every) / 2;
    for (int k = 0; k < stubs; ++k) t.stubs.push_back({1, first + k * every, across, first + k * every + 1, across + stub_length});
    return t;
}

struct Flow_Case {
    Manhattan_Trace trace;
    int dpi;
};

std::string describe(const Flow_Case& c) { return c.trace.name + " " + std::to_string(c.trace.across) + " px at " + std::to_string(c.dpi) + " dpi"; }

std::vector<Flow_Case> flow_cases() {
    std::vector<Flow_Case> cases;
    // A 3-turn spiral 15 mil wide with a dead-end stub off its outer leg.
    for (int dpi : {150, 250, 400}) {
        const int a = pixels(15, dpi);
        cases.push_back({spiral(3, 16 * a, 2 * a, a, 7 * a), dpi});
    }
    // A meander 20 mil wide whose legs are of unequal length, with a stub.
    for (int dpi : {200, 350, 500}) {
        const int a = pixels(20, dpi);
        cases.push_back({uneven_meander({0, 8 * a, 2 * a, 7 * a, 0, 6 * a, a, 8 * a}, 3 * a, a, 5 * a), dpi});
    }
    // Zig-zags of short legs, 3 to 5 widths, 2 and 3 pixels wide (8 and 15 mil at 250 and 150,
    // 3 mil at 1000 dpi), where a port's bin may hold the first bend.
    for (const auto& [mil, dpi] : std::vector<std::pair<double, int>>{{15, 150}, {8, 250}, {15, 200}, {3, 1000}}) {
        const int a = pixels(mil, dpi);
        cases.push_back({zig_zag("zig-zag", {3 * a, 4 * a, 5 * a, 4 * a, 3 * a, 5 * a, 4 * a}, a, false), dpi});
    }
    // Staircases one to three pixels wide, steps of two widths, and a 1 px L.
    for (const auto& [a, dpi] : std::vector<std::pair<int, int>>{{1, 150}, {2, 300}, {3, 600}}) {
        std::vector<int> steps(12, 2 * a);
        cases.push_back({zig_zag("staircase", steps, a, true), dpi});
    }
    cases.push_back({l_trace(20, 15, 1), 150});
    // Many thin stubs: 1 px wide, 3 px long, every second and every third pixel of a 2 px trace.
    cases.push_back({stubbed_trace(216, 2, 100, 2, 3), 200});
    cases.push_back({stubbed_trace(260, 2, 80, 3, 3), 200});
    return cases;
}

// The program's cells of the world's first electrode, per pixel of the trace (without the margin).
struct Program_Current {
    std::map<std::pair<int, int>, V3d> at;
    bool conserved = false;
    double self = 0;
};

Program_Current program_current(const Manhattan_Trace& t, int dpi, int margin) {
    auto cw = make_manhattan_world(t, dpi, margin);
    Program_Current p;
    testing::internal::CaptureStdout();
    p.self = first_solver_self(*cw);
    testing::internal::GetCapturedStdout();
    const Inductance_Simulation& job = cw->solvers[0].inductance;
    p.conserved = job.current_conserved;
    for (const Current_Cell& c : job.current_cells) {
        const std::pair<int, int> px{static_cast<int>(std::floor(c.centre.x * dpi)) - margin,
                                     static_cast<int>(std::floor(c.centre.y * dpi)) - margin};
        // A pixel's four quarter cells, halved, carry its mean current.
        p.at[px] += c.current * 0.5;
    }
    return p;
}

// The sense of the program's current against the reference's: its bins tell their own.
double program_sense(const Raster_Current& ref, const Program_Current& prog) {
    double sense = 0;
    for (size_t k = 0; k < ref.pixels.at.size(); ++k)
        if (const auto it = prog.at.find(ref.pixels.at[k]); it != prog.at.end()) sense += it->second.x * ref.ix[k] + it->second.y * ref.iy[k];
    return sense < 0 ? -1 : 1;
}

// The largest difference between the program's cells and the reference current through a full
// column or row of the raster, for the unit port current.
double worst_cut_difference(const Raster_Current& ref, const Program_Current& prog) {
    const double s = program_sense(ref, prog);
    std::map<int, double> columns, rows;
    for (size_t k = 0; k < ref.pixels.at.size(); ++k) columns[ref.pixels.at[k].first] -= ref.ix[k], rows[ref.pixels.at[k].second] -= ref.iy[k];
    for (const auto& [px, current] : prog.at) columns[px.first] += s * current.x, rows[px.second] += s * current.y;
    double worst = 0;
    for (const auto* cuts : {&columns, &rows})
        for (const auto& [at, d] : *cuts) worst = std::max(worst, std::fabs(d));
    return worst;
}

// The program's cells against the reference current of the same raster: every pixel to 1e-4 of the
// port current, every full row and column of cells (the cuts of the cells the sum takes) to 1e-3,
// the straight part of each leg carrying the port current, and the conductor's partial self
// inductance the reference current's own sum over its pixel pairs.
void expect_cells_carry_held_current(const Flow_Case& c, bool one_path) {
    const Manhattan_Trace& t = c.trace;
    const int margin = 4;
    const Raster_Current ref = manhattan_held_current(t);
    const Program_Current prog = program_current(t, c.dpi, margin);
    ASSERT_TRUE(prog.conserved) << describe(c);
    const double s = program_sense(ref, prog);
    double worst = 0;
    std::pair<int, int> worst_at{-1, -1};
    for (size_t k = 0; k < ref.pixels.at.size(); ++k) {
        const auto it = prog.at.find(ref.pixels.at[k]);
        const V3d got = it != prog.at.end() ? it->second * s : V3d{};
        const double d = std::max(std::fabs(got.x - ref.ix[k]), std::fabs(got.y - ref.iy[k]));
        if (d > worst) worst = d, worst_at = ref.pixels.at[k];
    }
    EXPECT_LT(worst, 1e-4) << describe(c) << " at pixel (" << worst_at.first << ", " << worst_at.second << ")";
    // No cell off the copper, and every row and column of cells carries the reference's current.
    for (const auto& [px, current] : prog.at)
        EXPECT_GE(ref.pixels.cell(px.first, px.second), 0) << describe(c) << ": a cell off the copper at (" << px.first << ", " << px.second << ")";
    const double worst_cut = worst_cut_difference(ref, prog);
    EXPECT_LT(worst_cut, 1e-3) << describe(c);
    // Across the straight part of each leg of a trace of one path the cells carry the port current.
    for (size_t i = 0; one_path && i + 1 < t.squares.size(); ++i) {
        const auto [ax, ay] = t.squares[i];
        const auto [bx, by] = t.squares[i + 1];
        const bool along_x = ay == by;
        const int from = std::min(along_x ? ax : ay, along_x ? bx : by) + t.across, to = std::max(along_x ? ax : ay, along_x ? bx : by);
        if (to <= from) continue;  // the corner squares touch: no straight part
        const int mid = from + (to - from) / 4;  // clear of a stub at the leg's middle
        double through = 0;
        for (int k = 0; k < t.across; ++k) {
            const std::pair<int, int> px = along_x ? std::pair{mid, ay + k} : std::pair{ax + k, mid};
            if (const auto it = prog.at.find(px); it != prog.at.end()) through += along_x ? it->second.x : it->second.y;
        }
        EXPECT_NEAR(std::fabs(through), 1.0, 1e-3) << describe(c) << ", leg " << i;
    }
    const double L = manhattan_pixel_pair_self(ref.pixels.at, ref.sides, c.dpi, kSheet);
    // One pixel wide, the reference's filaments at the mean distance of a pixel's cross-section
    // stand for segments as short as they are wide, which meet at every corner: 1 %.
    EXPECT_NEAR(prog.self, L, (t.across == 1 ? 0.01 : 0.005) * L) << describe(c);
}

}  // namespace

// Every pixel carries the steady current of the raster, to 1e-4 of the port current (a cell of a
// conductor fed at its end faces whose flow was left unconverged carried 0.22 to 0.96 of it, a 1 px
// corner (1, 1) for (0.5, 0.5), a port's bin holding a bend one direction for all its copper, a
// thin stub the trace's current); the cells conserve the current across every row and column, and
// the conductor's partial self inductance is the reference current's own sum over its pixel
// pairs (Neumann's formula for filaments at the geometric mean distances of the pixels'
// cross-sections, to which the extraction's closed forms for bars agree within 0.5 %).
TEST(InductanceFlow, CellsCarryTheRastersSteadyCurrentAtEveryResolution) {
    for (const Flow_Case& c : flow_cases()) expect_cells_carry_held_current(c, true);
}

// A ring on two leads, a ladder, a comb, a 2 px trace with 1 px stubs every second pixel and a
// meander with a stub: the same rasters read from 100 to 1 500 dpi, below and above the
// resolution from which the 1.4 mil sheet's elements are cut into two sub-layers (1 072 dpi).
// Each keeps the raster's steady current (the sub-layered sheets carried a uniform current per
// bin: the ring +218 %, the ladder +216 %, the stubbed trace -55 %).
TEST(InductanceFlow, OneCurrentAtEveryResolution) {
    std::vector<Manhattan_Trace> shapes;
    {
        Manhattan_Trace ring{"ring on two leads", 3, {{0, 10}, {18, 10}}, {}, {}};
        ring.stubs = {{1, 18, 0, 45, 3}, {1, 18, 21, 45, 24}, {1, 18, 0, 21, 24}, {1, 42, 0, 45, 24}, {1, 42, 10, 63, 13}};
        ring.ports = {{{0, 11}, 1, {{0, 10}, {0, 11}, {0, 12}}}, {{62, 11}, 0, {{62, 10}, {62, 11}, {62, 12}}}};
        shapes.push_back(ring);
        Manhattan_Trace ladder{"ladder", 2, {{0, 0}, {58, 0}}, {}, {}};
        ladder.stubs.push_back({1, 0, 10, 60, 12});
        for (int k = 0; k < 6; ++k) ladder.stubs.push_back({1, 4 + 10 * k, 2, 6 + 10 * k, 10});
        shapes.push_back(ladder);
    }
    shapes.push_back(comb(60, 9, 5, 2));
    shapes.push_back(stubbed_trace(80, 2, 30, 2, 3));
    shapes.push_back(uneven_meander({0, 24, 6, 21, 0}, 9, 3, 9));
    for (const Manhattan_Trace& t : shapes)
        for (int dpi : {100, 1000, 1100, 1500}) expect_cells_carry_held_current({t, dpi}, false);
}

// A conductor over two planes (an L on one metal layer, a via, a leg on the other) keeps its bins'
// currents, the flow through its bend solved to a residual: across each straight leg its cells
// carry the port current.
TEST(InductanceFlow, ATwoPlaneConductorsCellsConserveTheCurrent) {
    const std::vector<Bin_Test_Layer> two_metals = {{0, 0.01, 1.0}, {1, 0.0, 1.0}, {0, 0.005, 1.0}, {1, 0.0, 1.0}, {0, 0.01, 1.0}};
    auto cw = make_bin_world(120, 70, 100, two_metals,
                             {{1, 5, 8, 60, 13}, {1, 55, 8, 60, 60}, {2, 55, 55, 60, 60}, {3, 55, 55, 115, 60}});
    ASSERT_EQ(cw->solvers.size(), 1u);
    add_io_port(*cw, 1, 5, 10);
    add_io_port(*cw, 3, 114, 57);
    testing::internal::CaptureStdout();
    const double self = first_solver_self(*cw);
    testing::internal::GetCapturedStdout();
    const Inductance_Simulation& job = cw->solvers[0].inductance;
    ASSERT_TRUE(job.current_conserved);
    EXPECT_TRUE(std::isfinite(self) && self > 0);
    // Per plane (the cells' height) the current through a cut: along x across column `x`, rows
    // y0 .. y1, or along y across row `y`, columns x0 .. x1.
    std::map<double, std::map<std::pair<int, int>, V3d>> planes;
    for (const Current_Cell& c : job.current_cells)
        planes[c.centre.z][{static_cast<int>(std::floor(c.centre.x * 100)), static_cast<int>(std::floor(c.centre.y * 100))}] += c.current * 0.5;
    ASSERT_GE(planes.size(), 2u);  // the two metal layers (and the via's wall between them)
    struct Cut {
        bool along_x;
        int at, from, to;
    };
    const Cut cuts[] = {{true, 30, 8, 13}, {false, 35, 55, 60}, {true, 90, 55, 60}};
    for (const Cut& cut : cuts) {
        double best = 0;
        for (const auto& [z, cells] : planes) {
            double through = 0;
            for (int k = cut.from; k < cut.to; ++k) {
                const auto it = cells.find(cut.along_x ? std::pair{cut.at, k} : std::pair{k, cut.at});
                if (it != cells.end()) through += cut.along_x ? it->second.x : it->second.y;
            }
            best = std::max(best, std::fabs(through));
        }
        EXPECT_NEAR(best, 1.0, 1e-3) << (cut.along_x ? "column " : "row ") << cut.at;
    }
}

// A flow solve cut short is judged by the cuts of the cells it gives: the run keeps the value
// where every row and column of cells carries the reference current to 1e-3 of the port current,
// and refuses it where one does not. The residual summed over all pixels refused the flows of 4, 5
// and 6 steps here (7e-2, 9e-3, 1.1e-3 of the port current), whose cuts held the current to
// 4e-4 and better and whose values lay within 1e-4 of the converged one.
TEST(InductanceFlow, ACutShortSolveIsJudgedByItsCuts) {
    struct Limit {
        explicit Limit(int64_t steps) { flow_solve_step_limit = steps; }
        ~Limit() { flow_solve_step_limit = 0; }
    };
    const Flow_Case c{uneven_meander({0, 30, 8, 26, 0}, 12, 4, 20), 250};
    const Raster_Current ref = manhattan_held_current(c.trace);
    const double converged = program_current(c.trace, c.dpi, 4).self;
    int kept_short = 0, refused = 0;
    for (int steps = 2; steps <= 6; ++steps) {
        const Limit limit(steps);
        const Program_Current prog = program_current(c.trace, c.dpi, 4);
        const double worst = worst_cut_difference(ref, prog);
        if (worst < 0.8e-3) {
            EXPECT_TRUE(prog.conserved) << steps << " steps, worst cut " << worst;
            EXPECT_NEAR(prog.self, converged, 1e-3 * converged) << steps << " steps";
            kept_short += worst > 1e-5 ? 1 : 0;
        } else if (worst > 1.25e-3) {
            EXPECT_FALSE(prog.conserved) << steps << " steps, worst cut " << worst;
            EXPECT_TRUE(std::isnan(prog.self)) << steps << " steps";
            ++refused;
        }
    }
    EXPECT_GE(kept_short, 2);
    EXPECT_GE(refused, 2);
}

// Ports as a user clicks them: on a trace's end, on the corner pixel of its end, in the middle of
// a leg's side, on a bend's outer corner, on a ring's outline, and on the opposite edges of a
// straight trace a few pixels in from its ends. Each port's face is no more copper than the trace
// is wide there (the whole edge of the leg held at one potential read an L 48.6 % low and the
// straight trace 0.0023 nH for 22.9), and the cells carry the steady current between those faces,
// below and above 1 072 dpi.
TEST(InductanceFlow, APortIsTheCopperTheUserClicked) {
    auto column = [](int x, int y0, int n) {
        std::vector<std::pair<int, int>> f;
        for (int k = 0; k < n; ++k) f.emplace_back(x, y0 + k);
        return f;
    };
    auto row = [](int x0, int y, int n) {
        std::vector<std::pair<int, int>> f;
        for (int k = 0; k < n; ++k) f.emplace_back(x0 + k, y);
        return f;
    };
    // Sides of a pixel: 0 +x, 1 -x, 2 +y, 3 -y.
    std::vector<Manhattan_Trace> shapes;
    Manhattan_Trace l_side{"L, port on the side of its first square", 4, {{0, 0}, {0, 40}, {30, 40}}, {}, {}};
    l_side.ports = {{{0, 2}, 1, column(0, 0, 4)}, {{33, 42}, 0, column(33, 40, 4)}};
    shapes.push_back(l_side);
    Manhattan_Trace end_corner{"trace, port on the corner pixel of its end", 5, {{0, 0}, {45, 0}}, {}, {}};
    end_corner.ports = {{{0, 0}, 1, column(0, 0, 5)}, {{49, 2}, 0, column(49, 0, 5)}};
    shapes.push_back(end_corner);
    Manhattan_Trace edges{"2 px trace, ports on opposite edges 3 px in", 2, {{0, 0}, {58, 0}}, {}, {}};
    edges.ports = {{{3, 0}, 3, row(2, 0, 2)}, {{56, 1}, 2, row(55, 1, 2)}};
    shapes.push_back(edges);
    Manhattan_Trace bend{"L, port on its bend's outer corner", 4, {{0, 0}, {40, 0}, {40, 30}}, {}, {}};
    bend.ports = {{{43, 0}, 0, column(43, 0, 4)}, {{42, 33}, 2, row(40, 33, 4)}};
    shapes.push_back(bend);
    Manhattan_Trace ring{"ring, ports on its outline", 3, {{0, 0}, {33, 0}, {33, 33}, {0, 33}, {0, 0}}, {}, {}};
    ring.ports = {{{0, 17}, 1, column(0, 16, 3)}, {{35, 17}, 0, column(35, 16, 3)}};
    shapes.push_back(ring);
    Manhattan_Trace inner{"ring, ports on its inner outline", 3, {{0, 0}, {33, 0}, {33, 33}, {0, 33}, {0, 0}}, {}, {}};
    inner.ports = {{{17, 2}, 2, row(16, 2, 3)}, {{17, 33}, 3, row(16, 33, 3)}};
    shapes.push_back(inner);
    for (const Manhattan_Trace& t : shapes)
        for (int dpi : {250, 1200}) expect_cells_carry_held_current({t, dpi}, false);
}
