// A small plotting layer on Dear ImGui for the view's overlay windows (the crosstalk analyser's
// plots, the IBIS curves, the parametric results). Its calls follow ImPlot's names and order, so
// a window reads like an ImPlot window:
//
//     if (KorPlot::BeginPlot("Results", ImVec2(-1, 300))) {
//         KorPlot::SetupAxis(KorPlot::Axis_X1, "Time (ns)");
//         KorPlot::SetupAxis(KorPlot::Axis_Y1, "Voltage", KorPlot::AxisFlags_AutoFit);
//         KorPlot::SetupAxis(KorPlot::Axis_Y2, "Impedance", KorPlot::AxisFlags_Opposite);
//         KorPlot::SetupAxisLimits(KorPlot::Axis_Y2, -200, 200, KorPlot::Cond_Always);
//         KorPlot::PlotLine("V(out)", xs, ys, n);
//         KorPlot::SetAxes(KorPlot::Axis_X1, KorPlot::Axis_Y2);
//         KorPlot::PlotLine("R", xs, rs, n);
//         KorPlot::EndPlot();
//     }
//
// Differences from ImPlot that callers should know:
// - Items are collected between BeginPlot and EndPlot and drawn by EndPlot, so auto-fitted axes
//   fit the data of the same frame (ImPlot fits on the next one).
// - GetPlotMousePos, GetPlotLimits and DragLineX work with the plot area and limits of the
//   previous frame (the current frame's are known only at EndPlot); axis limits set with
//   Cond_Always in this frame are already in force.
// - There is no pan or box zoom; a double click in the plot area fits all axes on the next frame.
// - One x axis (Axis_X1) and two y axes (Axis_Y1 left, Axis_Y2 right when AxisFlags_Opposite
//   or whenever it is set up).
//
// Everything runs on the thread that owns the ImGui context, inside an ImGui window. A plot
// context must exist (CreateContext) before the first BeginPlot.
#pragma once

#include <imgui/imgui.h>

#include <string>

namespace KorPlot {

enum Axis { Axis_X1 = 0, Axis_Y1 = 1, Axis_Y2 = 2, Axis_COUNT = 3 };

enum PlotFlags_ {
    PlotFlags_None = 0,
    PlotFlags_NoLegend = 1 << 0,  // no legend drawn; items stay shown as they are
    PlotFlags_NoTitle = 1 << 1,
};
using PlotFlags = int;

enum AxisFlags_ {
    AxisFlags_None = 0,
    AxisFlags_AutoFit = 1 << 0,   // fit the axis to the shown items every frame
    AxisFlags_Opposite = 1 << 1,  // draw a y axis on the right-hand side
};
using AxisFlags = int;

enum LineFlags_ {
    LineFlags_None = 0,
    LineFlags_Segments = 1 << 0,  // points (0,1), (2,3), ... are separate segments
};
using LineFlags = int;

enum Cond { Cond_None = 0, Cond_Always = ImGuiCond_Always, Cond_Once = ImGuiCond_Once };

enum StyleVar {
    // ImVec2: extra room around auto-fitted data, as a fraction of the data extent (x, y),
    // split evenly between both ends, as ImPlot does: (0, 0.1) adds 5 % below and 5 % above.
    StyleVar_FitPadding = 0,
    StyleVar_LineWeight = 1,  // float (x of the ImVec2), pixels
};

enum Col {
    Col_FrameBg = 0,  // around the plot area, behind the axes
    Col_PlotBg,
    Col_PlotBorder,
    Col_LegendBg,
    Col_LegendBorder,
    Col_LegendText,
    Col_TitleText,
    Col_AxisText,
    Col_AxisGrid,
    Col_COUNT
};

struct Point {
    double x = 0, y = 0;
};
struct Range {
    double Min = 0, Max = 1;
    bool Contains(double v) const { return v >= Min && v <= Max; }
    double Size() const { return Max - Min; }
};
struct Rect {
    Range X, Y;
    bool Contains(const Point& p) const { return X.Contains(p.x) && Y.Contains(p.y); }
};

// A legend item's persistent state, looked up with GetItem by the label used when plotting.
struct Item {
    ImGuiID ID = 0;
    ImU32 Color = 0;
    bool Show = true;
    bool SeenThisFrame = false;
};

struct Style {
    ImVec2 FitPadding{0, 0};
    float LineWeight = 1.0f;
    float ErrorBarSize = 5.0f;
    float ErrorBarWeight = 1.5f;
    ImVec4 Colors[Col_COUNT];
};

struct Context;
Context* CreateContext();
void DestroyContext(Context* ctx = nullptr);
Context* GetCurrentContext();
void SetCurrentContext(Context* ctx);

Style& GetStyle();
void StyleColorsDark(Style* dst = nullptr);
void StyleColorsLight(Style* dst = nullptr);
void PushStyleVar(StyleVar idx, const ImVec2& value);
void PushStyleVar(StyleVar idx, float value);
void PopStyleVar(int count = 1);

// size: as ImGui items, <= 0 takes the available width or height minus that amount;
// a height of 0 means 300 pixels. A title after "##" is not shown. Returns false when the plot
// is clipped (nothing is drawn and EndPlot must not be called).
bool BeginPlot(const char* title_id, const ImVec2& size = ImVec2(-1, 0), PlotFlags flags = 0);
void EndPlot();

void SetupAxis(Axis axis, const char* label = nullptr, AxisFlags flags = 0);
void SetupAxisLimits(Axis axis, double min, double max, Cond cond = Cond_Once);
void SetupAxes(const char* x_label, const char* y_label, AxisFlags x_flags = 0, AxisFlags y_flags = 0);
// Fit all axes once, on this frame's data.
void SetNextAxesToFit();
// The axes that the following items, mouse position and limits refer to.
void SetAxes(Axis x_axis, Axis y_axis);

void SetNextLineStyle(const ImVec4& color = ImVec4(0, 0, 0, -1), float weight = -1);
void SetNextErrorBarStyle(const ImVec4& color = ImVec4(0, 0, 0, -1), float size = -1, float weight = -1);
// Sets the next item's shown state: Cond_Always every frame, Cond_Once only when the item is new.
void HideNextItem(bool hidden = true, Cond cond = Cond_Once);

// Lines: x and y arrays of count values; offset rotates the start (ring buffers), stride in bytes.
// Non-finite points break the line.
void PlotLine(const char* label_id, const float* xs, const float* ys, int count, LineFlags flags = 0,
              int offset = 0, int stride = sizeof(float));
void PlotLine(const char* label_id, const double* xs, const double* ys, int count, LineFlags flags = 0,
              int offset = 0, int stride = sizeof(double));
// Values against their index: x = xstart + i * xscale.
void PlotLine(const char* label_id, const float* values, int count, double xscale = 1, double xstart = 0,
              LineFlags flags = 0, int offset = 0, int stride = sizeof(float));
void PlotLine(const char* label_id, const double* values, int count, double xscale = 1, double xstart = 0,
              LineFlags flags = 0, int offset = 0, int stride = sizeof(double));
// Vertical error bars: y +- err at each x.
void PlotErrorBars(const char* label_id, const float* xs, const float* ys, const float* err, int count);
void PlotErrorBars(const char* label_id, const double* xs, const double* ys, const double* err, int count);

// A vertical line at *x that the user can drag with the left mouse button; returns true while
// it is dragged (then *x holds the new position).
bool DragLineX(int id, double* x, const ImVec4& color, float thickness = 1, int flags = 0);

// Inside BeginPlot/EndPlot: the mouse position in the current axes' coordinates, the current
// limits, whether the plot area is hovered.
Point GetPlotMousePos();
Rect GetPlotLimits();
bool IsPlotHovered();

// The persistent state of an item of the current plot (inside BeginPlot/EndPlot), or of the
// last ended plot when called after EndPlot; nullptr for a label never plotted there.
Item* GetItem(const char* label_id);
// Shorthand: the item exists and is shown.
bool IsItemShown(const char* label_id);

// What the last EndPlot drew, in screen pixels and axis values (for tests and for callers that
// place their own decorations).
struct Plot_Geometry {
    ImVec2 frame_min, frame_max;  // the whole plot item
    ImVec2 area_min, area_max;    // the plot area inside the axes
    Range limits[Axis_COUNT];
    bool axis_enabled[Axis_COUNT] = {true, true, false};
    int items_drawn = 0;          // shown items
    ImGuiID plot_id_value = 0;
    int legend_entries = 0;
    ImVec2 legend_entry_min[16], legend_entry_max[16];  // the first 16 legend entries
};
const Plot_Geometry& GetLastPlotGeometry();
// Pixel position of a value pair on the axes of the last ended plot.
ImVec2 PlotToPixels(const Plot_Geometry& geometry, double x, double y, Axis y_axis = Axis_Y1);

}  // namespace KorPlot
