/*
 * Draws small plots with KorPlot in a context without a renderer and checks what reached the draw
 * lists. Each test builds its own Imgui_Test_Context, runs one or more frames, and then reads
 * GetLastPlotGeometry for the axis limits and pixel rectangles of the finished plot. PlotToPixels
 * turns the expected data points into pixels, and the vertices carrying the line's colour are
 * compared with them. Tests that run several frames reuse the same plot title, so limits and item
 * visibility can carry over from one frame to the next.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "imgui_test_context.h"
#include "korGL/kor_plot.h"

namespace {

// Components of only 0 and 1 convert exactly to 0 and 255. This matters because vertices_of_color
// compares packed colours for equality, so each ImVec4 must match its ImU32 partner to the bit.
const ImVec4 magenta(1, 0, 1, 1);
const ImU32 magenta_u32 = IM_COL32(255, 0, 255, 255);
const ImVec4 cyan(0, 1, 1, 1);
const ImU32 cyan_u32 = IM_COL32(0, 255, 255, 255);

// Projects p onto the line through a and b and clamps the projection t to 0..1, so points beyond
// an end are measured to that end. With a = (0, 0), b = (10, 0) and p = (13, 4), t is 1.3, becomes
// 1, and the distance is hypot(3, 4) = 5. The points a and b must differ, as their squared
// distance is the divisor.
double distance_to_segment(ImVec2 p, ImVec2 a, ImVec2 b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    double t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy);
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// An empty list gives false, so a line that was not drawn at all fails the check. The tolerance is
// in pixels and has to cover half the line's width, because the vertices lie beside the ideal
// point.
bool has_vertex_near(const std::vector<ImVec2>& vertices, ImVec2 p, float tolerance) {
    for (const ImVec2& v : vertices)
        if (std::hypot(v.x - p.x, v.y - p.y) <= tolerance) return true;
    return false;
}

TEST(KorPlot, LineWithFixedLimitsIsDrawnWhereTheAxesPutIt) {
    Imgui_Test_Context ui;
    const double xs[] = {2, 8}, ys[] = {2, 8};
    ui.frame([&] {
        // A failing ASSERT returns from the lambda only. The helper still ends its window and
        // renders the frame, and the test goes on with the checks after it.
        ASSERT_TRUE(KorPlot::BeginPlot("fixed", ImVec2(400, 300)));
        KorPlot::SetupAxisLimits(KorPlot::Axis_X1, 0, 10, KorPlot::Cond_Always);
        KorPlot::SetupAxisLimits(KorPlot::Axis_Y1, 0, 10, KorPlot::Cond_Always);
        KorPlot::SetNextLineStyle(magenta);
        KorPlot::PlotLine("##diag", xs, ys, 2);
        KorPlot::EndPlot();
    });
    const KorPlot::Plot_Geometry& g = KorPlot::GetLastPlotGeometry();
    EXPECT_EQ(g.limits[KorPlot::Axis_X1].Min, 0);
    EXPECT_EQ(g.limits[KorPlot::Axis_Y1].Max, 10);
    const ImVec2 a = KorPlot::PlotToPixels(g, 2, 2), b = KorPlot::PlotToPixels(g, 8, 8);
    // The area lies inside the 400 x 300 item, with y growing upwards on screen.
    EXPECT_GT(a.y, b.y);
    EXPECT_GT(a.x, g.frame_min.x);
    EXPECT_LT(b.x, g.frame_max.x);
    const auto vertices = Imgui_Test_Context::vertices_of_color(magenta_u32);
    // The loop below passes on an empty list, so the presence of vertices has to be established
    // first.
    ASSERT_FALSE(vertices.empty());
    // Closeness to the segment shows that nothing strays from the line, and the two end checks
    // show that it runs its full length. Neither is enough alone: a short piece in the middle
    // would pass the first.
    for (const ImVec2& v : vertices) EXPECT_LT(distance_to_segment(v, a, b), 2.0);
    EXPECT_TRUE(has_vertex_near(vertices, a, 2));
    EXPECT_TRUE(has_vertex_near(vertices, b, 2));
}

TEST(KorPlot, AutoFitTakesThisFramesDataAndItsPadding) {
    Imgui_Test_Context ui;
    const float xs[] = {1, 2, 3, 4}, ys[] = {-1, 3, 0, 1};
    ui.frame([&] {
        // Pushed before BeginPlot and popped after EndPlot, so the padding holds for the whole
        // plot whichever call computes the fit.
        KorPlot::PushStyleVar(KorPlot::StyleVar_FitPadding, ImVec2(0, 0.1f));
        ASSERT_TRUE(KorPlot::BeginPlot("fit"));
        KorPlot::SetupAxis(KorPlot::Axis_X1, "t", KorPlot::AxisFlags_AutoFit);
        KorPlot::SetupAxis(KorPlot::Axis_Y1, "V", KorPlot::AxisFlags_AutoFit);
        KorPlot::PlotLine("v", xs, ys, 4);
        KorPlot::EndPlot();
        KorPlot::PopStyleVar();
    });
    const KorPlot::Plot_Geometry& g = KorPlot::GetLastPlotGeometry();
    // The x padding is 0, so the limits are exactly the smallest and largest x. The y limits below
    // need a tolerance because 0.1f is not exactly 0.1.
    EXPECT_DOUBLE_EQ(g.limits[KorPlot::Axis_X1].Min, 1);
    EXPECT_DOUBLE_EQ(g.limits[KorPlot::Axis_X1].Max, 4);
    // Extent 4, padding 0.1 of it split over both ends.
    EXPECT_NEAR(g.limits[KorPlot::Axis_Y1].Min, -1.2, 1e-6);
    EXPECT_NEAR(g.limits[KorPlot::Axis_Y1].Max, 3.2, 1e-6);
    EXPECT_EQ(KorPlot::GetStyle().FitPadding.y, 0.0f);  // popped

    // A constant line still gets a usable range around it.
    const float flat[] = {2, 2, 2, 2};
    // The same plot title is used again, so the fit must replace the limits of -1.2 to 3.2 left by
    // the first frame.
    ui.frame([&] {
        ASSERT_TRUE(KorPlot::BeginPlot("fit"));
        KorPlot::SetupAxis(KorPlot::Axis_Y1, "V", KorPlot::AxisFlags_AutoFit);
        KorPlot::PlotLine("v", xs, flat, 4);
        KorPlot::EndPlot();
    });
    // The data has extent 0 at the value 2, and the range is widened by 0.5 on both sides. The
    // padding was popped and adds nothing.
    EXPECT_DOUBLE_EQ(KorPlot::GetLastPlotGeometry().limits[KorPlot::Axis_Y1].Min, 1.5);
    EXPECT_DOUBLE_EQ(KorPlot::GetLastPlotGeometry().limits[KorPlot::Axis_Y1].Max, 2.5);
}

TEST(KorPlot, OppositeAxisMapsItsOwnLimitsAndLabelsTheRightSide) {
    Imgui_Test_Context ui;
    const double xs[] = {0, 1}, s11[] = {-6, -6}, z[] = {100, 100};
    ui.frame([&] {
        // Without a legend no swatch adds vertices in the line colours, so every vertex found
        // below can be held against the height of its line.
        ASSERT_TRUE(KorPlot::BeginPlot("Frequency Response", ImVec2(-1, -1), KorPlot::PlotFlags_NoLegend));
        KorPlot::SetupAxis(KorPlot::Axis_X1, "Frequency (GHz)");
        KorPlot::SetupAxisLimits(KorPlot::Axis_X1, 0, 1, KorPlot::Cond_Always);
        KorPlot::SetupAxis(KorPlot::Axis_Y1, "Return Loss (dB)", KorPlot::AxisFlags_AutoFit);
        KorPlot::SetupAxis(KorPlot::Axis_Y2, "Impedance (Ohms)", KorPlot::AxisFlags_Opposite);
        KorPlot::SetupAxisLimits(KorPlot::Axis_Y2, -200, 200, KorPlot::Cond_Always);
        KorPlot::SetAxes(KorPlot::Axis_X1, KorPlot::Axis_Y1);
        KorPlot::SetNextLineStyle(cyan);
        KorPlot::PlotLine("S11 (Gen 0)", xs, s11, 2);
        // SetAxes applies to the lines plotted after it, so it has to be switched between the two
        // PlotLine calls.
        KorPlot::SetAxes(KorPlot::Axis_X1, KorPlot::Axis_Y2);
        KorPlot::SetNextLineStyle(magenta);
        KorPlot::PlotLine("R (Gen 0)", xs, z, 2);
        KorPlot::EndPlot();
    });
    const KorPlot::Plot_Geometry& g = KorPlot::GetLastPlotGeometry();
    ASSERT_TRUE(g.axis_enabled[KorPlot::Axis_Y2]);
    EXPECT_DOUBLE_EQ(g.limits[KorPlot::Axis_Y2].Min, -200);
    // Size (-1, -1) fills the window's content region.
    EXPECT_GT(g.frame_max.y - g.frame_min.y, 500);
    // 100 on -200..200 sits three quarters up the area.
    const float expected_y = g.area_max.y - 0.75f * (g.area_max.y - g.area_min.y);
    const auto r = Imgui_Test_Context::vertices_of_color(magenta_u32);
    ASSERT_FALSE(r.empty());
    for (const ImVec2& v : r) EXPECT_NEAR(v.y, expected_y, 2.5);
    // The S11 line is fitted on the left axis: a flat line lands in the middle.
    const auto s = Imgui_Test_Context::vertices_of_color(cyan_u32);
    ASSERT_FALSE(s.empty());
    // This also shows that the fit of the left axis ignores the other line: a range covering both
    // -6 and 100 would put this one at the bottom edge instead.
    for (const ImVec2& v : s) EXPECT_NEAR(v.y, (g.area_min.y + g.area_max.y) * 0.5f, 2.5);
    // Tick labels of the right-hand axis are drawn right of the area.
    const auto text = Imgui_Test_Context::vertices_of_color(
        ImGui::ColorConvertFloat4ToU32(KorPlot::GetStyle().Colors[KorPlot::Col_AxisText]));
    // Text is recognised by the axis text colour, and the 2 pixel margin keeps glyphs touching the
    // edge from counting. The next check finds the left axis's text in the same way.
    EXPECT_TRUE(std::any_of(text.begin(), text.end(), [&](ImVec2 v) { return v.x > g.area_max.x + 2; }));
    EXPECT_TRUE(std::any_of(text.begin(), text.end(), [&](ImVec2 v) { return v.x < g.area_min.x - 2; }));
}

TEST(KorPlot, SegmentFlagDrawsPairsOnly) {
    Imgui_Test_Context ui;
    const float xs[] = {0, 1, 2, 3}, ys[] = {0, 1, 0, 1};
    ui.frame([&] {
        ASSERT_TRUE(KorPlot::BeginPlot("seg"));
        KorPlot::SetupAxisLimits(KorPlot::Axis_X1, 0, 3, KorPlot::Cond_Always);
        KorPlot::SetupAxisLimits(KorPlot::Axis_Y1, 0, 1, KorPlot::Cond_Always);
        KorPlot::SetNextLineStyle(magenta);
        // The four points form the pairs (0, 0)-(1, 1) and (2, 0)-(3, 1), with nothing joining x =
        // 1 to x = 2.
        KorPlot::PlotLine("##s", xs, ys, 4, KorPlot::LineFlags_Segments, 0, sizeof(float));
        KorPlot::EndPlot();
    });
    const KorPlot::Plot_Geometry& g = KorPlot::GetLastPlotGeometry();
    const auto v = Imgui_Test_Context::vertices_of_color(magenta_u32);
    const ImVec2 p0 = KorPlot::PlotToPixels(g, 0, 0), p1 = KorPlot::PlotToPixels(g, 1, 1);
    const ImVec2 p2 = KorPlot::PlotToPixels(g, 2, 0), p3 = KorPlot::PlotToPixels(g, 3, 1);
    for (const ImVec2& q : v)
        EXPECT_LT(std::min(distance_to_segment(q, p0, p1), distance_to_segment(q, p2, p3)), 2.0);
    // The point (1.5, 0.5) is halfway along the missing join. Triangles are tested here because a
    // straight line has vertices only near its ends, so a vertex search would miss a join passing
    // through. The next check shows that the method does find the middle of a drawn segment.
    EXPECT_FALSE(Imgui_Test_Context::covered_by_color(KorPlot::PlotToPixels(g, 1.5, 0.5), magenta_u32));
    EXPECT_TRUE(Imgui_Test_Context::covered_by_color(KorPlot::PlotToPixels(g, 0.5, 0.5), magenta_u32));
    EXPECT_TRUE(has_vertex_near(v, p3, 2));

    // Without the flag the same points make one connected line through (1.5, 0.5).
    ui.frame([&] {
        ASSERT_TRUE(KorPlot::BeginPlot("seg"));
        KorPlot::SetupAxisLimits(KorPlot::Axis_X1, 0, 3, KorPlot::Cond_Always);
        KorPlot::SetupAxisLimits(KorPlot::Axis_Y1, 0, 1, KorPlot::Cond_Always);
        KorPlot::SetNextLineStyle(magenta);
        KorPlot::PlotLine("##s", xs, ys, 4);
        KorPlot::EndPlot();
    });
    // p1 and p2 come from the first frame and still apply, since the plot and its limits are the
    // same.
    const ImVec2 middle((p1.x + p2.x) / 2, (p1.y + p2.y) / 2);
    EXPECT_TRUE(Imgui_Test_Context::covered_by_color(middle, magenta_u32));
}

TEST(KorPlot, LegendClickHidesALineAndTheShownStateReadsBack) {
    Imgui_Test_Context ui;
    const double xs[] = {0, 1}, a[] = {0, 0}, b[] = {10, 10};
    auto draw = [&] {
        ASSERT_TRUE(KorPlot::BeginPlot("legend"));
        KorPlot::SetupAxis(KorPlot::Axis_Y1, "V", KorPlot::AxisFlags_AutoFit);
        KorPlot::SetNextLineStyle(magenta);
        KorPlot::PlotLine("first##0", xs, a, 2);
        KorPlot::SetNextLineStyle(cyan);
        KorPlot::PlotLine("second##1", xs, b, 2);
        KorPlot::EndPlot();
    };
    // A position outside the display keeps the pointer off the plot and its legend.
    ui.mouse_at(ImVec2(-100, -100));
    ui.frame(draw);
    EXPECT_TRUE(KorPlot::IsItemShown("first##0"));
    KorPlot::Plot_Geometry g = KorPlot::GetLastPlotGeometry();
    ASSERT_EQ(g.legend_entries, 2);
    EXPECT_EQ(g.items_drawn, 2);
    // The flat lines at 0 and 10 together span 10, which shows that both take part in the fit.
    EXPECT_NEAR(g.limits[KorPlot::Axis_Y1].Max - g.limits[KorPlot::Axis_Y1].Min, 10, 1e-9);

    // Press and release on the first entry.
    const ImVec2 entry((g.legend_entry_min[0].x + g.legend_entry_max[0].x) * 0.5f, (g.legend_entry_min[0].y + g.legend_entry_max[0].y) * 0.5f);
    // Each input change gets its own frame, because ImGui works out hovering, presses and releases
    // by comparing one frame with the next. The pointer must rest on the entry before the button
    // goes down.
    ui.mouse_at(entry);
    ui.frame(draw);
    ui.mouse_down(true);
    ui.frame(draw);
    ui.mouse_down(false);
    ui.frame(draw);
    EXPECT_FALSE(KorPlot::IsItemShown("first##0"));
    EXPECT_TRUE(KorPlot::IsItemShown("second##1"));
    // A hidden item is still kept and can be looked up by its full label, including the part after
    // ##. Only a label that was never plotted gives null.
    ASSERT_NE(KorPlot::GetItem("first##0"), nullptr);
    EXPECT_FALSE(KorPlot::GetItem("first##0")->Show);
    EXPECT_EQ(KorPlot::GetItem("never plotted"), nullptr);

    ui.mouse_at(ImVec2(-100, -100));
    ui.frame(draw);
    g = KorPlot::GetLastPlotGeometry();
    EXPECT_EQ(g.items_drawn, 1);
    EXPECT_TRUE(Imgui_Test_Context::vertices_of_color(magenta_u32).size() <= 4);  // the legend swatch only
    // The hidden line no longer takes part in the fit: the flat line at 10 gets 9.5 .. 10.5.
    EXPECT_NEAR(g.limits[KorPlot::Axis_Y1].Min, 9.5, 1e-9);

    // HideNextItem with Cond_Always overrides the legend every frame.
    ui.frame([&] {
        ASSERT_TRUE(KorPlot::BeginPlot("legend"));
        // Both settings are the reverse of what the click left behind: the first line was hidden
        // and the second shown. Each call affects the item plotted next.
        KorPlot::HideNextItem(false, KorPlot::Cond_Always);
        KorPlot::PlotLine("first##0", xs, a, 2);
        KorPlot::HideNextItem(true, KorPlot::Cond_Always);
        KorPlot::PlotLine("second##1", xs, b, 2);
        EXPECT_TRUE(KorPlot::IsItemShown("first##0"));
        EXPECT_FALSE(KorPlot::IsItemShown("second##1"));
        KorPlot::EndPlot();
    });
}

TEST(KorPlot, MousePositionAndDragLineUseThePlotCoordinates) {
    Imgui_Test_Context ui;
    double line_x = 2;
    KorPlot::Point mouse;
    KorPlot::Rect limits;
    bool dragged = false;
    auto draw = [&] {
        ASSERT_TRUE(KorPlot::BeginPlot("mouse"));
        KorPlot::SetupAxisLimits(KorPlot::Axis_X1, 0, 10, KorPlot::Cond_Always);
        KorPlot::SetupAxisLimits(KorPlot::Axis_Y1, -1, 1, KorPlot::Cond_Always);
        // Read after the limits are set and before EndPlot, so the values belong to this plot.
        // They go to outer variables to be checked once the frame is over.
        mouse = KorPlot::GetPlotMousePos();
        limits = KorPlot::GetPlotLimits();
        dragged = KorPlot::DragLineX(0, &line_x, magenta, 1);
        KorPlot::EndPlot();
    };
    ui.frame(draw);
    // A copy, so the pixel positions below keep using the first frame's geometry while further
    // frames are drawn.
    const KorPlot::Plot_Geometry g = KorPlot::GetLastPlotGeometry();
    ui.mouse_at(KorPlot::PlotToPixels(g, 7.5, 0.5));
    ui.frame(draw);
    // The tolerances are 1/200 of the x range and 1/100 of the y range, which leaves room for
    // rounding to whole pixels.
    EXPECT_NEAR(mouse.x, 7.5, 0.05);
    EXPECT_NEAR(mouse.y, 0.5, 0.02);
    EXPECT_TRUE(limits.Contains(mouse));
    EXPECT_FALSE(limits.Contains(KorPlot::Point{11, 0}));
    // The drag line is drawn at x = 2.
    for (const ImVec2& v : Imgui_Test_Context::vertices_of_color(magenta_u32))
        EXPECT_NEAR(v.x, KorPlot::PlotToPixels(g, 2, 0).x, 2.5);
    // Grab it and drag it to x = 6.
    ui.mouse_at(KorPlot::PlotToPixels(g, 2, 0));
    ui.frame(draw);
    // The line is hovered for one frame, then pressed, and moved only while the button is held.
    // The result is true in the frame that moves it and false again after the release.
    ui.mouse_down(true);
    ui.frame(draw);
    ui.mouse_at(KorPlot::PlotToPixels(g, 6, 0));
    ui.frame(draw);
    EXPECT_TRUE(dragged);
    EXPECT_NEAR(line_x, 6, 0.05);
    ui.mouse_down(false);
    ui.frame(draw);
    EXPECT_FALSE(dragged);
}

TEST(KorPlot, ErrorBarsSpanTheUncertaintyAndNonFiniteValuesBreakLines) {
    Imgui_Test_Context ui;
    const float xs[] = {1, 2, 3}, ys[] = {0, 1, 0}, err[] = {0.5f, 0.25f, 0.5f};
    // The NaN at x = 2 removes both segments that touch it. The last point is left without a
    // partner, so only (0, 0)-(1, 1) remains to be drawn.
    const double lx[] = {0, 1, 2, 3}, ly[] = {0, 1, NAN, 1};
    ui.frame([&] {
        ASSERT_TRUE(KorPlot::BeginPlot("bars", ImVec2(-1, 0), KorPlot::PlotFlags_NoLegend));
        KorPlot::SetupAxisLimits(KorPlot::Axis_X1, 0, 4, KorPlot::Cond_Always);
        KorPlot::SetupAxisLimits(KorPlot::Axis_Y1, -1, 2, KorPlot::Cond_Always);
        KorPlot::SetNextErrorBarStyle(magenta);
        KorPlot::PlotErrorBars("series##0", xs, ys, err, 3);
        KorPlot::SetNextLineStyle(cyan);
        KorPlot::PlotLine("broken", lx, ly, 4);
        KorPlot::EndPlot();
    });
    const KorPlot::Plot_Geometry& g = KorPlot::GetLastPlotGeometry();
    const auto bars = Imgui_Test_Context::vertices_of_color(magenta_u32);
    EXPECT_TRUE(has_vertex_near(bars, KorPlot::PlotToPixels(g, 2, 1.25), 3));
    EXPECT_TRUE(has_vertex_near(bars, KorPlot::PlotToPixels(g, 2, 0.75), 3));
    EXPECT_TRUE(has_vertex_near(bars, KorPlot::PlotToPixels(g, 1, -0.5), 3));
    // 1.25 is the highest end of any bar, as the other two reach 0.5. Pixel y shrinks upwards, so
    // nothing may lie above that height by more than 3 pixels.
    for (const ImVec2& v : bars) EXPECT_GE(v.y, KorPlot::PlotToPixels(g, 0, 1.25).y - 3);
    const auto line = Imgui_Test_Context::vertices_of_color(cyan_u32);
    EXPECT_TRUE(has_vertex_near(line, KorPlot::PlotToPixels(g, 1, 1), 2));
    // Nothing is drawn towards the NaN nor from it to the last point.
    for (const ImVec2& v : line) EXPECT_LT(v.x, KorPlot::PlotToPixels(g, 1, 0).x + 2);
}

TEST(KorPlot, LinesFarOutsideTheLimitsAreClippedToTheArea) {
    Imgui_Test_Context ui;
    const double xs[] = {0, 1, 2}, ys[] = {0, 1e9, 0};
    ui.frame([&] {
        ASSERT_TRUE(KorPlot::BeginPlot("clip"));
        KorPlot::SetupAxisLimits(KorPlot::Axis_X1, 0, 2, KorPlot::Cond_Always);
        KorPlot::SetupAxisLimits(KorPlot::Axis_Y1, -200, 200, KorPlot::Cond_Always);
        KorPlot::SetNextLineStyle(magenta);
        KorPlot::PlotLine("R", xs, ys, 3);
        KorPlot::EndPlot();
    });
    const KorPlot::Plot_Geometry& g = KorPlot::GetLastPlotGeometry();
    const auto v = Imgui_Test_Context::vertices_of_color(magenta_u32);
    // Both segments have an end far outside the limits. Dropping such segments whole, instead of
    // cutting them at the edge, would leave no vertices and fail here.
    ASSERT_FALSE(v.empty());
    for (const ImVec2& p : v) {
        // The 4 pixels allow for the width of the line where it is cut at the edge.
        EXPECT_GE(p.y, g.area_min.y - 4);
        EXPECT_LE(p.y, g.area_max.y + 4);
    }
    // The steep rise leaves the area close to x = 0 (200 of 1e9 of the way).
    EXPECT_TRUE(has_vertex_near(v, KorPlot::PlotToPixels(g, 0, 0), 2));
}

}  // namespace
