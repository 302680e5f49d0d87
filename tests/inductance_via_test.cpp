// Conductors over two metal layers joined by a via: the current runs along each metal into the
// via's footprint and changes layers across it, so that the conductor's partial self inductance is
// that of its legs from port to the via's middle and of the via between the two sheets (bars of
// uniform current summed as partial-element tools do, current_bars_self). The via's cells carried
// only the vertical current and the legs stopped at its edges: an L read 2.6 to 3 % low, a straight
// trace half on each metal 3.4 to 3.6 %.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "bin_test_world.h"
#include "first_solver_self.h"
#include "inductance_simulation.h"
#include "manhattan_traces.h"

namespace {

constexpr double kMil = 2.54e-5;     // metres
constexpr double kSheet = 1.4 * kMil;  // the face's copper sheet

// A shape drawn in mils on the lower metal (layer 1), the via (layer 2) and the upper metal
// (layer 3) of a stack whose metals lie `gap` mil apart, with its two ports, and the bars of its
// current along the legs' centre lines, from port to the via's middle (heights in mil above the
// lower metal).
struct Via_Shape {
    std::string name;
    double gap;
    std::vector<Bin_Test_Rect> copper;  // in mil
    int port_layer[2];
    double port[2][2];  // in mil
    std::vector<Current_Bar> bars;  // in mil, converted below
    // The bars turn sharply where the copper's current crowds into a bend's inner corner: a bend
    // reads up to 1.5 % below them.
    double tolerance;
};

std::vector<Via_Shape> via_shapes() {
    const double w = 40, g = 5;
    std::vector<Via_Shape> shapes;
    // An L: 1000 mil along x on the lower metal, the via in its corner, 800 mil along y on the upper.
    shapes.push_back({"L", g,
                      {{1, 0, 0, 1000, 40}, {2, 960, 0, 1000, 40}, {3, 960, 0, 1000, 800}},
                      {1, 3},
                      {{0, 20}, {980, 799}},
                      {{0, 0, 980, 20, 0, w, 1.4}, {2, 0, g, 980, 20, w, w}, {1, 20, 800, 980, g, w, 1.4}},
                      0.015});
    // A straight trace, its first half on the lower metal, its second on the upper.
    shapes.push_back({"straight", g,
                      {{1, 0, 0, 1020, 40}, {2, 980, 0, 1020, 40}, {3, 980, 0, 2000, 40}},
                      {1, 3},
                      {{0, 20}, {1999, 20}},
                      {{0, 0, 1000, 20, 0, w, 1.4}, {2, 0, g, 1000, 20, w, w}, {0, 1000, 2000, 20, g, w, 1.4}},
                      0.01});
    return shapes;
}

double reference_self(const Via_Shape& s) {
    std::vector<Current_Bar> bars = s.bars;
    for (Current_Bar& b : bars) {
        b.from *= kMil, b.to *= kMil, b.u *= kMil, b.v *= kMil, b.su *= kMil, b.sv *= kMil;
        // The via runs between the sheets' middles, through the gap between the faces.
        if (b.axis == 2) b.from = 0, b.to = s.gap * kMil;
    }
    return current_bars_self(bars);
}

double program_self(const Via_Shape& s, int dpi, bool* conserved) {
    auto px = [dpi](double mil) { return static_cast<int>(std::lround(mil * dpi / 1000.0)); };
    const int margin = 10;
    std::vector<Bin_Test_Rect> copper;
    int w = 0, h = 0;
    for (const Bin_Test_Rect& r : s.copper) {
        copper.push_back({r.layer, margin + px(r.x0), margin + px(r.y0), margin + px(r.x1), margin + px(r.y1)});
        w = std::max(w, copper.back().x1 + margin), h = std::max(h, copper.back().y1 + margin);
    }
    const std::vector<Bin_Test_Layer> layers = {{0, 0.01, 1.0}, {1, 0.0, 1.0}, {0, s.gap / 1000, 1.0}, {1, 0.0, 1.0}, {0, 0.01, 1.0}};
    auto cw = make_bin_world(w, h, dpi, layers, copper);
    for (int k = 0; k < 2; ++k)
        add_io_port(*cw, s.port_layer[k], margin + static_cast<int>(std::floor(s.port[k][0] * dpi / 1000.0)),
                    margin + static_cast<int>(std::floor(s.port[k][1] * dpi / 1000.0)));
    testing::internal::CaptureStdout();
    const double self = first_solver_self(*cw);
    testing::internal::GetCapturedStdout();
    *conserved = cw->solvers[0].inductance.current_conserved;
    return self;
}

}  // namespace

// Each shape at three rasters against its bars (the straight trace to 1 %, the L to its bend's
// 1.5 %); every full row and column of its cells on both metals together carries the port current.
TEST(InductanceVia, AViaCarriesTheCurrentThroughItsFootprint) {
    for (const Via_Shape& s : via_shapes()) {
        const double L = reference_self(s);
        for (int dpi : {100, 200, 300}) {
            bool conserved = false;
            const double self = program_self(s, dpi, &conserved);
            EXPECT_TRUE(conserved) << s.name << " at " << dpi << " dpi";
            RecordProperty(s.name + std::to_string(dpi), testing::PrintToString(100 * (self / L - 1)));
            EXPECT_NEAR(self, L, s.tolerance * L) << s.name << " at " << dpi << " dpi: " << self * 1e9 << " nH for " << L * 1e9 << " nH, "
                                           << 100 * (self / L - 1) << " %";
        }
    }
}
