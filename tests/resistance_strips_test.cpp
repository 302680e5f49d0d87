// Strip tracing on the pixel raster and the sub-resistances of the strips of a conductor.
#include <gtest/gtest.h>

#include "debug_output.h"
#include "resistance_strips.h"
#include "resistance_sub.h"
#include "resistance_test_grid.h"

namespace {

int64_t at(int32_t x, int32_t y, int32_t w) { return x + int64_t(w) * y; }

}  // namespace

TEST(StripGeometry, EdgePixels) {
    const int32_t w = 10, h = 10;
    Conductor_Masks masks = {rect_mask(w, h, 2, 2, 7, 6)};
    EXPECT_TRUE(is_edge_pixel(0, at(4, 2, w), masks, w, h));   // three empty neighbours above
    EXPECT_FALSE(is_edge_pixel(0, at(4, 4, w), masks, w, h));  // inner
    masks[0][at(5, 5, w)] = false;
    EXPECT_FALSE(is_edge_pixel(0, at(4, 4, w), masks, w, h));  // one empty diagonal: a notch
    const Conductor_Masks full = {rect_mask(w, h, 0, 0, w - 1, h - 1)};
    EXPECT_FALSE(is_edge_pixel(0, at(0, 0, w), full, w, h));   // the raster border alone is no edge
}

TEST(StripGeometry, OppositeEdgeAlongTheShortestCrossing) {
    const int32_t w = 20, h = 9;
    const Conductor_Masks masks = {rect_mask(w, h, 2, 3, 17, 5)};
    EXPECT_EQ(find_opposite_edge_pixel(0, at(8, 3, w), masks, w, h), at(8, 5, w));
    const Conductor_Masks lone = {rect_mask(w, h, 4, 4, 4, 4)};
    EXPECT_EQ(find_opposite_edge_pixel(0, at(4, 4, w), lone, w, h), -1);
    EXPECT_EQ(find_opposite_edge_pixel(0, at(8, 4, w), masks, w, h), -1);  // all neighbours conductor
}

TEST(StripGeometry, CrossSectionLines) {
    const int32_t w = 30, h = 12;
    Conductor_Masks masks = {rect_mask(w, h, 0, 2, 29, 8)};
    EXPECT_FALSE(cross_line_leaves_conductor(0, at(10, 2, w), at(12, 8, w), masks, w, h));
    // The far end itself is not tested: a line ending just off the strip is still accepted.
    EXPECT_FALSE(cross_line_leaves_conductor(0, at(10, 2, w), at(10, 9, w), masks, w, h));
    EXPECT_TRUE(cross_line_leaves_conductor(0, at(10, 1, w), at(10, 8, w), masks, w, h));  // starts off it
    // A line that runs along the edge, past its start row: the third pixel touching the empty
    // row above rejects it.
    EXPECT_TRUE(cross_line_leaves_conductor(0, at(2, 3, w), at(12, 2, w), masks, w, h));
    masks[0][at(11, 5, w)] = false;
    EXPECT_TRUE(cross_line_leaves_conductor(0, at(11, 2, w), at(11, 8, w), masks, w, h));  // passes a hole
}

TEST(StripGeometry, SmallOperations) {
    int32_t x = 5, y = 5;
    step_in_direction(3, x, y);
    EXPECT_EQ(x, 6);
    EXPECT_EQ(y, 6);
    EXPECT_DOUBLE_EQ(polyline_length(10, {at(0, 0, 10), at(3, 4, 10), at(3, 5, 10)}), 6.0);
    EXPECT_TRUE(segments_cross({0, 0, 0}, {4, 4, 0}, {0, 4, 0}, {4, 0, 0}));
    EXPECT_FALSE(segments_cross({0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {4, 4, 0}));
    Label_Map labels = {{1, 1, 1}};
    EXPECT_FALSE(clear_short_trace(labels, 0, {0, 1}, false));
    EXPECT_EQ(labels[0], (std::vector<int32_t>{0, 0, 1}));
    EXPECT_TRUE(clear_short_trace(labels, 0, {2}, true));
}

TEST(StripGeometry, ShortFirstTraceLeavesOnlyTheStartLabel) {
    const int32_t w = 8, h = 8;
    const Conductor_Masks masks = {rect_mask(w, h, 2, 2, 3, 3)};
    Label_Map labels = {std::vector<int32_t>(w * h, 0)};
    labels[0][at(2, 2, w)] = 1;
    int64_t pa = -1, pb = -1;
    std::vector<int64_t> a, b;
    EXPECT_FALSE(trace_strip(labels, 0, at(2, 2, w), masks, w, h, pa, pb, a, b));
    EXPECT_EQ(std::count(labels[0].begin(), labels[0].end(), 1), 1);
}

TEST(StripGeometry, TwoTracesFollowBothEdgesOfAStrip) {
    const int32_t w = 60, h = 12;
    const Conductor_Masks masks = {rect_mask(w, h, 5, 3, 54, 7)};
    Label_Map labels = {std::vector<int32_t>(w * h, 0)};
    const int64_t start = at(30, 3, w);
    labels[0][start] = 1;
    int64_t pa = -1, pb = -1;
    std::vector<int64_t> a1, b1, a2, b2;
    ASSERT_TRUE(trace_strip(labels, 0, start, masks, w, h, pa, pb, a1, b1));
    ASSERT_TRUE(trace_strip(labels, 0, start, masks, w, h, pa, pb, a2, b2));
    // Side A runs along the top edge and side B along the bottom edge, in opposite directions.
    // Side A runs along the top edge, side B along the bottom edge; the second trace runs the
    // other way. Near the strip's ends side B turns round the corners; trimming takes back the
    // ends where the sides run apart.
    for (const auto* side : {&a1, &a2})
        for (int64_t p : *side) EXPECT_EQ(p / w, 3);
    EXPECT_GT(a1.size() + a2.size(), 40u);
    std::vector<int64_t> a(a2.rbegin(), a2.rend()), b(b2.rbegin(), b2.rend());
    a.insert(a.end(), a1.begin(), a1.end());
    b.insert(b.end(), b1.begin(), b1.end());
    ASSERT_EQ(b.back(), at(54, 4, w));
    ASSERT_EQ(a.front(), at(6, 3, w));
    trim_strip_ends(masks, w, a, b, 0);
    EXPECT_EQ(b.back(), at(54, 5, w));
    EXPECT_EQ(a.front(), at(7, 3, w));
    EXPECT_TRUE(is_valid_strip(w, a, b));
}

TEST(SubResistance, StraightStripIsCutOutAndSolvedBetweenItsEndLines) {
    const int32_t w = 140, h = 16;
    Conductor_Masks masks = {rect_mask(w, h, 10, 5, 129, 10)};  // 6 px wide
    const Conductor_Masks before = masks;
    std::vector<Sub_Resistance_Record> records;
    Resistance job;
    Verbose_Output_Scope verbose;
    testing::internal::CaptureStdout();
    Resistance::extract_sub_resistances(job, masks, {0.5f}, w, h, {{10, 7, 0}}, {}, records);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(records.size(), 1u) << out;
    EXPECT_EQ(out.rfind("true count:0 ", 0), 0u) << out;
    EXPECT_NE(out.find("Extracting sub resistance\n"), std::string::npos);
    // The removed piece is a length of the trace between two cross-sections: its resistance is
    // its length over the width in squares, times 0.5 ohm per square.
    int64_t removed = 0, columns_left = 0;
    for (int32_t x = 0; x < w; ++x) {
        bool any = false;
        for (int32_t y = 0; y < h; ++y) {
            removed += before[0][at(x, y, w)] && !masks[0][at(x, y, w)];
            any = any || masks[0][at(x, y, w)];
        }
        columns_left += any;
    }
    const double length = double(removed) / 6.0;  // columns taken, end lines included
    EXPECT_GT(length, 60.0);
    EXPECT_NEAR(records[0].resistance, (length - 1.0) / 6.0 * 0.5, 0.03 * length / 6.0 * 0.5);
    EXPECT_EQ(records[0].layer, 0);
    EXPECT_EQ(records[0].terminal_a_pixels, (std::vector<int64_t>{at(10, 7, w)}));
    EXPECT_TRUE(records[0].terminal_b_pixels.empty());
    EXPECT_EQ(job.first_estimate, records[0].resistance);
    // A second call finds only what is left.
    std::vector<Sub_Resistance_Record> again;
    testing::internal::CaptureStdout();
    Resistance::extract_sub_resistances(job, masks, {0.5f}, w, h, {}, {}, again);
    testing::internal::GetCapturedStdout();
    EXPECT_LE(again.size(), 2u);
    EXPECT_GT(columns_left, 0);
}

TEST(SubResistance, NoConductorNoStrip) {
    Conductor_Masks masks = {std::vector<bool>(100, false)};
    std::vector<Sub_Resistance_Record> records;
    Resistance job;
    Resistance::extract_sub_resistances(job, masks, {1.0f}, 10, 10, {}, {}, records);
    EXPECT_TRUE(records.empty());
}

TEST(SubResistance, TrimValidityAndLines) {
    std::vector<int64_t> line;
    rasterize_line(10, at(5, 0, 10), at(0, 2, 10), line);
    EXPECT_EQ(line.front(), at(0, 2, 10));
    EXPECT_EQ(line.size(), 6u);
    std::vector<int64_t> short_a = {1, 2, 3, 4}, b = {11, 12, 13, 14, 15};
    EXPECT_FALSE(is_valid_strip(10, short_a, b));
    Verbose_Output_Scope verbose;
    testing::internal::CaptureStdout();
    trim_strip_ends({}, 10, short_a, b, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "689 l out of range\n");
}
