// Resistance extraction checked against the number of squares of simple conductors.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "debug_output.h"
#include "resistance.h"
#include "resistance_edge_terminals.h"

namespace {

// Electrode rasters of one board, bottom layer first; 0 = no electrode.
struct Board {
    int32_t width, height;
    std::vector<std::vector<int32_t>> layers;
    std::vector<double> sheet;

    Board(int32_t w, int32_t h, int n_layers, double sheet_resistance = 0.0005)
        : width(w), height(h), layers(n_layers, std::vector<int32_t>(size_t(w) * h, 0)),
          sheet(n_layers, sheet_resistance) {}

    void fill(int layer, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t electrode = 2) {
        for (int32_t y = y0; y <= y1; ++y)
            for (int32_t x = x0; x <= x1; ++x) layers[layer][size_t(x) + size_t(width) * y] = electrode;
    }

    // Board extent chosen so that one pixel is 0.01 inch.
    Resistance_Inputs inputs(V3i seed, bool one_sheet = true) const {
        Resistance_Inputs in;
        for (size_t i = 0; i < layers.size(); ++i) in.maps.push_back({width, height, layers[i], sheet[i]});
        in.x_min = 0.0;
        in.x_max = width * 0.01;
        in.y_min = 0.0;
        in.y_max = height * 0.01;
        in.one_sheet_resistance = one_sheet;
        in.electrode_name = "E1";
        in.seed_pixel = seed;
        return in;
    }
};

// Board position of the centre of pixel (c, r).
V3d at_pixel(const Board& b, int32_t c, int32_t r, int layer) {
    return {(c + 0.5) * 0.01, (b.height - r - 0.5) * 0.01, double(layer)};
}

struct Captured {
    double r;
    std::string out;
};

Captured extract(Resistance& job, const Resistance_Inputs& in, bool line = false, bool vertical = true) {
    testing::internal::CaptureStdout();
    const double r = job.calculate_resistance(in, line, vertical);
    return {r, testing::internal::GetCapturedStdout()};
}

}  // namespace

// Default terminals are 11 x 11 squares around the ends of the longest path, so a straight
// trace of length L between them leaves L - 11 pixels of free conductor.
TEST(ResistanceExtraction, StraightTraceGivesFreeLengthOverWidthSquares) {
    Board board(120, 20, 1);
    board.fill(0, 10, 8, 109, 11);  // L = 100, W = 4
    Resistance job;
    const Captured c = extract(job, board.inputs({50, 9, 0}));
    const double squares = (100.0 - 11.0) / 4.0;
    EXPECT_NEAR(c.r, squares, 0.02 * squares);
    EXPECT_TRUE(job.computed);
    // The results table scales squares by the sheet resistance: 0.011125 ohm.
    EXPECT_NEAR(job.stored_resistance() * 0.0005, 0.011125, 0.02 * 0.011125);
    EXPECT_NE(c.out.find("Resistance simulation time: E1: "), std::string::npos);
}

// The classic value of a square corner between two strips of equal width is 0.559 squares.
TEST(ResistanceExtraction, LShapedTraceCountsTheCornerAsAboutHalfASquare) {
    // A board much larger than the trace: the empty area must not loosen the solution.
    Board board(400, 400, 1);
    board.fill(0, 10, 8, 49, 11);   // horizontal arm, corner square at columns 46..49
    board.fill(0, 46, 8, 49, 87);   // vertical arm down to row 87
    Resistance job;
    const Captured c = extract(job, board.inputs({20, 9, 0}));
    // Free length between the terminal squares: columns 16..45 and rows 12..81.
    // A 4 px wide corner on pixels comes out slightly above the continuum value.
    const double squares = 30.0 / 4.0 + 0.559 + 70.0 / 4.0;
    EXPECT_NEAR(c.r, squares, 0.02 * squares) << c.out;
}

// Two segments in series, with full-width terminals on the two end columns: 4 px wide, then 8 px.
TEST(ResistanceExtraction, TwoSegmentsAddInSeries) {
    Board board(330, 24, 1);
    board.fill(0, 10, 10, 159, 13);   // narrow segment
    board.fill(0, 160, 8, 309, 15);   // wide segment
    Resistance_Inputs in = board.inputs({20, 11, 0});
    for (int32_t r = 10; r <= 13; ++r) in.endpoints_low.push_back(at_pixel(board, 10, r, 0));
    for (int32_t r = 8; r <= 15; ++r) in.endpoints_high.push_back(at_pixel(board, 309, r, 0));
    Resistance job;
    const Captured c = extract(job, in);
    // Node spacing: the step lies between columns 159 and 160. The junction itself adds a
    // fraction of a square, well inside the tolerance.
    const double squares = 149.5 / 4.0 + 149.5 / 8.0;
    EXPECT_NEAR(c.r, squares, 0.02 * squares) << c.out;
}

// Per-layer mode: every layer weighs with its own sheet resistance and the result is in ohms.
// With one sheet resistance for the board, the layers' own values play no part (squares).
TEST(ResistanceExtraction, PerLayerModeGivesOhmsFromTheLayersSheetResistance) {
    Board board(120, 20, 3);
    board.fill(2, 10, 8, 109, 11);
    board.sheet = {15.0, 7.0, 0.002};
    const double squares = (100.0 - 11.0) / 4.0;
    Resistance per_layer;
    EXPECT_NEAR(extract(per_layer, board.inputs({50, 9, 2}, false)).r, squares * 0.002, 0.02 * squares * 0.002);
    Resistance one_sheet;
    EXPECT_NEAR(extract(one_sheet, board.inputs({50, 9, 2}, true)).r, squares, 0.02 * squares);
}

// The same footprint on consecutive layers of one conductor is one trace, not two in parallel.
TEST(ResistanceExtraction, FootprintRepeatedOnConsecutiveLayersDoesNotHalveR) {
    Board board(120, 20, 2);
    board.fill(0, 10, 8, 109, 11);
    board.fill(1, 10, 8, 109, 11);
    Resistance job;
    const double squares = (100.0 - 11.0) / 4.0;
    EXPECT_NEAR(extract(job, board.inputs({50, 9, 1})).r, squares, 0.02 * squares);
}

TEST(ResistanceExtraction, FinishedResultIsReturnedWithoutSolvingAgain) {
    Board board(120, 20, 1);
    board.fill(0, 10, 8, 109, 11);
    Resistance job;
    const double first = extract(job, board.inputs({50, 9, 0})).r;
    board.fill(0, 10, 8, 109, 11, 0);  // even a changed board gives the stored value
    const Captured again = extract(job, board.inputs({50, 9, 0}));
    EXPECT_EQ(again.r, first);
    EXPECT_EQ(again.out, "");
}

TEST(ResistanceExtraction, CancelledRunLeavesNoResult) {
    Board board(120, 20, 1);
    board.fill(0, 10, 8, 109, 11);
    Resistance job;
    job.done = true;
    const Captured c = extract(job, board.inputs({50, 9, 0}));
    EXPECT_FALSE(job.computed);
    EXPECT_EQ(c.out.find("Did not converge"), std::string::npos);
    EXPECT_EQ(job.first_estimate, job.second_estimate);
}

// A potential solve cut short (one step of its conjugate gradients on an L of two 8-pixel arms,
// several thousand unknowns, where neither the start guess nor the exactly solved coarsest
// level is the solution) does not hold the terminal current: no value and the reason, not the
// unconverged number; the next run with the solve's own limit extracts it, between the squares
// of the arms' inner and outer edges.
TEST(ResistanceExtraction, ASolveThatDoesNotConvergeGivesNoValue) {
    Board board(420, 320, 1);
    board.fill(0, 10, 8, 409, 15);
    board.fill(0, 402, 8, 409, 307);
    Resistance job;
    job.iteration_limit = 1;
    const Captured c = extract(job, board.inputs({50, 9, 0}));
    EXPECT_EQ(c.r, 0.0);
    EXPECT_FALSE(job.computed);
    EXPECT_FALSE(job.has_value());
    EXPECT_NE(c.out.find("Did not converge"), std::string::npos) << c.out;
    EXPECT_EQ(job.failure_reason().rfind("the potential solve did not converge", 0), 0u) << job.failure_reason();
    job.iteration_limit = 0;
    const double r = extract(job, board.inputs({50, 9, 0})).r;
    EXPECT_TRUE(job.has_value());
    EXPECT_EQ(job.failure_reason(), "");
    EXPECT_GT(r, (392.0 + 292.0) / 8.0 - 4.0) << r;
    EXPECT_LT(r, (400.0 + 300.0) / 8.0) << r;
}

TEST(ResistanceExtraction, RefusalsAndTheirMessages) {
    struct Case {
        const char* name;
        std::function<void(Resistance_Inputs&, std::vector<int32_t>&)> change;
        const char* message;
        bool computed;
    };
    const std::vector<Case> cases = {
        {"raster shorter than its size",
         [](Resistance_Inputs& in, std::vector<int32_t>&) { in.maps[0].values = in.maps[0].values.first(100); },
         "Wrong layer size in calculate_resistance, layer: 0\n", false},
        {"seed outside the raster",
         [](Resistance_Inputs& in, std::vector<int32_t>&) { in.seed_pixel = {500, 9, 0}; },
         "Floodfrom out of range in find_longest_path\n", false},
        {"conductor of one pixel",
         [](Resistance_Inputs& in, std::vector<int32_t>&) { in.seed_pixel = {2, 2, 0}; },
         "Conductor too small, 0 resistance returned\n", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Board board(120, 20, 1);
        board.fill(0, 10, 8, 109, 11);
        board.fill(0, 2, 2, 2, 2, 3);
        Resistance_Inputs in = board.inputs({50, 9, 0});
        std::vector<int32_t> other;
        k.change(in, other);
        Resistance job;
        job.first_estimate = job.second_estimate = 7.0;
        Verbose_Output_Scope verbose;
        const Captured c = extract(job, in);
        EXPECT_EQ(c.r, 0.0);
        EXPECT_EQ(c.out.rfind(k.message, 0), 0u) << c.out;
        EXPECT_EQ(job.computed, k.computed);
        if (k.computed) {
            EXPECT_EQ(job.stored_resistance(), 0.0);
        }
        // None of them is a value, and each says why in words.
        EXPECT_FALSE(job.has_value());
        EXPECT_FALSE(job.failure_reason().empty());
    }
}

// Editing fits a layer to what is drawn on it, so the layers of one stack-up may differ in
// raster size; they stand at the board's top-left corner. The trace of the straight-trace case,
// on a layer whose neighbour is wider or taller (or on the larger of the two), keeps its
// (100 - 11) / 4 squares; so does the same footprint on both layers, one trace, which it would
// not if the two rasters were lined up anywhere but at that corner (the trace would widen).
TEST(ResistanceExtraction, LayersOfDifferentRasterSizesLineUpAtTheTopLeftCorner) {
    const struct {
        int32_t wider, taller;  // how much larger the second layer's raster is
        bool trace_on_larger, copy_on_other;
    } cases[] = {{2, 0, false, false}, {2, 0, true, false}, {0, 3, false, false},
                 {5, 4, true, false},  {2, 0, false, true}, {0, 3, true, true}, {4, 4, false, true}};
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << "wider " << k.wider << " taller " << k.taller << " trace on larger "
                                        << k.trace_on_larger << " copy " << k.copy_on_other);
        Board small(120, 20, 1), large(120 + k.wider, 20 + k.taller, 1);
        Board& trace = k.trace_on_larger ? large : small;
        Board& other = k.trace_on_larger ? small : large;
        trace.fill(0, 10, 8, 109, 11);
        if (k.copy_on_other) other.fill(0, 10, 8, 109, 11);
        Resistance_Inputs in = small.inputs({50, 9, k.trace_on_larger ? 1 : 0});
        in.maps.push_back({large.width, large.height, large.layers[0], 0.0005});
        Resistance job;
        const Captured c = extract(job, in);
        const double squares = (100.0 - 11.0) / 4.0;
        EXPECT_TRUE(job.has_value()) << c.out;
        EXPECT_NEAR(c.r, squares, 0.02 * squares) << c.out;
    }
}

// Endpoints are board positions: x counts from 0 at column 0, y down from the top edge. A point
// a pixel off the trace joins it; one two pixels off, or on a layer the board does not have, is an
// error that names the terminal and where it lies, and gives no value (it was dropped with a
// warning and the extraction went on with the rest).
TEST(ResistanceExtraction, EndpointsNextToTheElectrodeAreMovedOntoItOthersAreErrors) {
    Board board(120, 20, 1);
    board.fill(0, 10, 8, 109, 11);
    Resistance_Inputs in = board.inputs({50, 9, 0});
    for (int32_t r = 8; r <= 11; ++r) in.endpoints_low.push_back(at_pixel(board, 10, r, 0));
    in.endpoints_low.push_back(at_pixel(board, 9, 9, 0));
    for (int32_t r = 8; r <= 11; ++r) in.endpoints_high.push_back(at_pixel(board, 109, r, 0));
    {
        Resistance job;
        const Captured c = extract(job, in);
        const double squares = 99.0 / 4.0;  // potential 0 on column 10, 1 on column 109
        EXPECT_TRUE(job.has_value()) << c.out;
        EXPECT_NEAR(c.r, squares, 0.02 * squares) << c.out;
    }
    const struct {
        V3d point;
        bool low;
        const char* reason;
    } off[] = {{at_pixel(board, 8, 9, 0), true, "the first terminal at x 0.085 in, y 0.105 in (pixel 8, 9 of layer 0) is not on the electrode's copper"},
               {at_pixel(board, 111, 16, 0), false, "the second terminal at x 1.115 in, y 0.035 in (pixel 111, 16 of layer 0) is not on the electrode's copper"},
               {{0.105, 0.105, -1.0}, true, "the first terminal at x 0.105 in, y 0.105 in lies on layer -1, which holds no copper raster"},
               {{0.105, 0.105, 3.0}, false, "the second terminal at x 0.105 in, y 0.105 in lies on layer 3, which holds no copper raster"}};
    for (const auto& k : off) {
        Resistance_Inputs bad = in;
        (k.low ? bad.endpoints_low : bad.endpoints_high).push_back(k.point);
        Resistance job;
        const Captured c = extract(job, bad);
        EXPECT_EQ(c.r, 0.0);
        EXPECT_FALSE(job.has_value());
        EXPECT_EQ(job.failure_reason(), k.reason);
        EXPECT_EQ(c.out, std::string("Error: ") + k.reason + "\n");
    }
}

// A terminal is one point on every layer: layers of other raster sizes than the board's stand at
// its top-left corner pixel for pixel, and a terminal's board position names the same pixel of the
// board's raster on each. A trace on a layer larger or smaller than the board raster (200 x 40 at
// 100 dpi), along x or y, fed by the edge terminals or by terminals over its first and last
// column (row) placed on the board's raster, gives its number of squares (the edge terminals of a
// 300 x 60 layer read 18.658 for 19.875, of a vertical trace on 200 x 60 2.658 for 3.875).
TEST(ResistanceExtraction, ATerminalIsOnePointOnEveryLayer) {
    const struct {
        int32_t width, height;
        bool along_x;
    } cases[] = {{300, 60, true}, {200, 60, false}, {150, 30, true}, {260, 40, false}, {200, 40, true}};
    for (const auto& k : cases) {
        for (bool edges : {true, false}) {
            SCOPED_TRACE(testing::Message() << "layer " << k.width << " x " << k.height << (k.along_x ? " along x" : " along y")
                                            << (edges ? ", edge terminals" : ", placed terminals"));
            Board board(200, 40, 1), layer(k.width, k.height, 1);
            // 4 pixels wide; from 10 pixels in to 10 pixels before the layer's far edge.
            const int32_t far = (k.along_x ? k.width : k.height) - 11;
            if (k.along_x) layer.fill(0, 10, 20, far, 23);
            else layer.fill(0, 20, 5, 23, far);
            Resistance_Inputs in = board.inputs({k.along_x ? 50 : 21, k.along_x ? 21 : 20, 1});
            in.dpi = 100;
            in.maps.push_back({layer.width, layer.height, layer.layers[0], 0.0005});
            if (edges) {
                find_edge_terminals(in, in.endpoints_low, in.endpoints_high, 0, k.along_x);
            } else {
                const int32_t first = k.along_x ? 10 : 5;
                for (int32_t a = 20; a <= 23; ++a) {
                    const int32_t c0 = k.along_x ? first : a, r0 = k.along_x ? a : first;
                    const int32_t c1 = k.along_x ? far : a, r1 = k.along_x ? a : far;
                    in.endpoints_low.push_back(at_pixel(board, c0, r0, 1));
                    in.endpoints_high.push_back(at_pixel(board, c1, r1, 1));
                }
            }
            ASSERT_EQ(in.endpoints_low.size(), 4u);
            ASSERT_EQ(in.endpoints_high.size(), 4u);
            Resistance job;
            const Captured c = extract(job, in);
            const double squares = (far - (k.along_x ? 10 : 5)) / 4.0;
            EXPECT_TRUE(job.has_value()) << c.out << job.failure_reason();
            EXPECT_NEAR(c.r, squares, 0.005 * squares) << c.out;
        }
    }
}

// A serpentine: every column cut crosses three runs whose currents partly cancel, yet the net
// flux through a whole column is the trace's current, so the cuts still measure its resistance.
// Centre line about 225 px long, four square corners, terminal squares at both ends.
TEST(ResistanceExtraction, SerpentineTrace) {
    Board board(80, 40, 1);
    board.fill(0, 5, 5, 74, 8);
    board.fill(0, 71, 5, 74, 20);
    board.fill(0, 5, 17, 74, 20);
    board.fill(0, 5, 17, 8, 32);
    board.fill(0, 5, 29, 74, 32);
    Resistance job;
    const Captured c = extract(job, board.inputs({40, 6, 0}));
    const double squares = (225.0 - 11.0) / 4.0 - 4 * (1.0 - 0.559);
    EXPECT_NEAR(c.r, squares, 0.03 * squares) << c.out;
}
