// Lines one pixel wide at any angle: a 4-connected staircase of pixels, where every pixel's current
// turns from one side to the next. Their partial self inductance is checked against the steady
// current of the same copper meshed 4 x 4 nodes per pixel (held_current on the finer mesh, summed
// by manhattan_pixel_pair_self), as the reference suite's 1 px cases were meshed: a current spread
// evenly over each corner pixel read a 45 degree staircase 3.3 % low at 300 dpi.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "bin_test_world.h"
#include "first_solver_self.h"
#include "manhattan_traces.h"

namespace {

constexpr double kSheet = 1.4 * 2.54e-5;

// The pixels of a 1 px line from (0, 0) at `degrees` from the x axis, `steps` pixels long: each
// step one pixel along x or along y, whichever keeps closer to the line.
std::vector<std::pair<int, int>> staircase(double degrees, int steps) {
    const double c = std::cos(degrees * M_PI / 180), s = std::sin(degrees * M_PI / 180);
    std::vector<std::pair<int, int>> at{{0, 0}};
    int x = 0, y = 0;
    for (int k = 1; k < steps; ++k) {
        // The distance of a pixel centre from the line.
        auto off = [&](int u, int v) { return std::fabs(v * c - u * s); };
        if (off(x + 1, y) <= off(x, y + 1)) ++x;
        else ++y;
        at.emplace_back(x, y);
    }
    return at;
}

// The side (0 +x, 1 -x, 2 +y, 3 -y) through which an end pixel opens away from its neighbour.
int end_side(std::pair<int, int> end, std::pair<int, int> next) {
    return next.first > end.first ? 1 : next.first < end.first ? 0 : next.second > end.second ? 3 : 2;
}

// The reference: the line's copper, each pixel k x k nodes, the current held over each end
// pixel's outer side.
double meshed_self(const std::vector<std::pair<int, int>>& line, int dpi, int k) {
    manhattan_reference::Pixels P;
    for (const auto& [x, y] : line) P.w = std::max(P.w, (x + 1) * k), P.h = std::max(P.h, (y + 1) * k);
    P.index.assign(static_cast<size_t>(P.w) * P.h, -1);
    for (const auto& [x, y] : line)
        for (int b = 0; b < k; ++b)
            for (int a = 0; a < k; ++a) {
                P.index[static_cast<size_t>((y * k + b) * P.w + x * k + a)] = static_cast<int>(P.at.size());
                P.at.emplace_back(x * k + a, y * k + b);
            }
    std::vector<Manhattan_Port> ports;
    for (const auto& [end, next] : {std::pair{line.front(), line[1]}, std::pair{line.back(), line[line.size() - 2]}}) {
        Manhattan_Port p;
        p.side = end_side(end, next);
        for (int m = 0; m < k; ++m) {
            const int u = p.side == 0 ? k - 1 : p.side == 1 ? 0 : m, v = p.side == 2 ? k - 1 : p.side == 3 ? 0 : m;
            p.face.emplace_back(end.first * k + u, end.second * k + v);
        }
        ports.push_back(p);
    }
    const Raster_Current c = held_current(P, ports);
    return manhattan_pixel_pair_self(c.pixels.at, c.sides, dpi * k, kSheet);
}

}  // namespace

// 1 px lines at 10 to 80 degrees at 300 dpi, fed at their end pixels, within 1.5 % of their 4 x 4
// node mesh (the reference suite's tolerance).
TEST(InductanceLines, AOnePixelLineAtAnyAngleIsAsRightAsAStraightOne) {
    const int dpi = 300, margin = 5, steps = 120;
    for (double degrees : {10.0, 27.0, 45.0, 63.0, 80.0}) {
        const std::vector<std::pair<int, int>> line = staircase(degrees, steps);
        int w = 0, h = 0;
        std::vector<Bin_Test_Rect> copper;
        for (const auto& [x, y] : line) {
            copper.push_back({1, margin + x, margin + y, margin + x + 1, margin + y + 1});
            w = std::max(w, x + 1 + 2 * margin), h = std::max(h, y + 1 + 2 * margin);
        }
        auto cw = make_bin_world(w, h, dpi, {{0, 0.01, 1.0}, {1, 0.0, 1.0}, {0, 0.01, 1.0}}, copper);
        ASSERT_EQ(cw->solvers.size(), 1u) << degrees;
        add_io_port(*cw, 1, margin + line.front().first, margin + line.front().second);
        add_io_port(*cw, 1, margin + line.back().first, margin + line.back().second);
        testing::internal::CaptureStdout();
        const double self = first_solver_self(*cw);
        testing::internal::GetCapturedStdout();
        const double L = meshed_self(line, dpi, 4);
        RecordProperty("deviation_percent_" + std::to_string(static_cast<int>(degrees)), testing::PrintToString(100 * (self / L - 1)));
        EXPECT_NEAR(self, L, 0.015 * L) << degrees << " degrees: " << self * 1e9 << " nH for " << L * 1e9 << " nH, "
                                        << 100 * (self / L - 1) << " %";
    }
}
