/*
 * Draws interactive plots in immediate mode on top of Dear ImGui. BeginPlot reserves the rectangle
 * and resets the per-frame setup, the setup and item calls record axes and copies of the data in
 * the current Context, and EndPlot fits the limits, lays out the area, draws it and handles legend
 * clicks. What must outlive a frame (limits, item visibility, colours, pixel area) sits in a
 * Plot_State found by ImGui ID. Because the layout is known only in EndPlot, mouse queries and
 * drag lines work with the area stored by the plot's previous EndPlot. EndPlot may be called only
 * after a BeginPlot that returned true.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
#include "korGL/kor_plot.h"

#include <imgui/imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace KorPlot {

namespace {

// The kind decides how EndPlot reads the points: line joins neighbours, segments takes them in
// pairs, error_bars also needs err, and drag_line uses a single x.
enum class Item_Kind { line, segments, error_bars, drag_line };

// One item as recorded for the current frame. Colour, weight and axis are settled when it is
// recorded, so later style calls do not change it, and the samples are copied so the caller's
// arrays may go away before EndPlot.
struct Item_Data {
    ImGuiID id = 0;
    std::string label;  // shown text (before "##"); empty: not in the legend
    Item_Kind kind = Item_Kind::line;
    Axis y_axis = Axis_Y1;
    // err is filled for error bars only. A drag line stores one x and leaves ys empty.
    std::vector<double> xs, ys, err;
    ImU32 color = 0;
    float weight = 1;
    float bar_size = 5;
};

// What the caller asked for in this frame. BeginPlot resets it, while the limits in force are kept
// in Plot_State::limits.
struct Axis_Setup {
    bool enabled = false;
    std::string label;
    AxisFlags flags = 0;
    bool has_limits = false;
    Range limits;
    Cond cond = Cond_Once;
};

// The part of a plot that lasts between frames. Context points into the map holding these, which
// works because unordered_map does not move its elements when others are added.
struct Plot_State {
    std::unordered_map<ImGuiID, Item> items;
    Range limits[Axis_COUNT];
    // Set once an axis has had limits from a setup call or from a fit. While false, EndPlot keeps
    // trying to fit the axis, and SetupAxisLimits applies its limits whatever the condition.
    bool axis_initialised[Axis_COUNT] = {false, false, false};
    // Screen pixels as of the last EndPlot of this plot, meaningful only when has_area is true.
    ImVec2 area_min{0, 0}, area_max{0, 0};
    bool has_area = false;
    // A request that the next BeginPlot of this plot moves into Context::fit_this_frame and
    // clears.
    bool fit_next = false;
    int colors_used = 0;
};

// Overrides for the next recorded item. Negative alpha, size or weight means not set, so
// begin_item then falls back to the item's own colour or the context style.
struct Next_Style {
    ImVec4 line_color{0, 0, 0, -1};
    float line_weight = -1;
    ImVec4 bar_color{0, 0, 0, -1};
    float bar_size = -1;
    float bar_weight = -1;
    bool has_hide = false;
    bool hidden = false;
    Cond hide_cond = Cond_Once;
};

// ImPlot's "Deep" colour map, so lines look as users of that library expect.
const ImVec4 line_colors[] = {
    {0.298f, 0.447f, 0.690f, 1}, {0.867f, 0.518f, 0.322f, 1}, {0.333f, 0.659f, 0.408f, 1},
    {0.769f, 0.306f, 0.322f, 1}, {0.506f, 0.446f, 0.702f, 1}, {0.576f, 0.471f, 0.376f, 1},
    {0.855f, 0.545f, 0.765f, 1}, {0.549f, 0.549f, 0.549f, 1}, {0.800f, 0.725f, 0.455f, 1},
    {0.392f, 0.710f, 0.804f, 1}};

}  // namespace

// Everything the plotting calls share. state is non-null only between BeginPlot and EndPlot, while
// last_state and last describe the plot that ended most recently, whichever that was.
struct Context {
    Style style;
    // Values that were in force before each push, so popping only has to write them back.
    std::vector<std::pair<StyleVar, ImVec2>> var_stack;
    std::unordered_map<ImGuiID, Plot_State> plots;
    // The plot between BeginPlot and EndPlot.
    bool in_plot = false;
    ImGuiID plot_id = 0;
    Plot_State* state = nullptr;
    std::string title;
    PlotFlags flags = 0;
    ImRect frame;
    Axis_Setup axes[Axis_COUNT];
    Axis current_x = Axis_X1, current_y = Axis_Y1;
    std::vector<Item_Data> items;
    Next_Style next;
    bool fit_this_frame = false;
    // The last ended plot.
    Plot_State* last_state = nullptr;
    Plot_Geometry last;
};

namespace {

Context* current_context = nullptr;

Context& ctx() {
    IM_ASSERT(current_context != nullptr && "KorPlot::CreateContext was not called");
    return *current_context;
}

// Cuts the text at the first "##": "Speed##left" is shown as "Speed". The full string still goes
// into the ID hash, so items can share a shown text and stay separate.
std::string shown_label(const char* label_id) {
    const char* end = std::strstr(label_id, "##");
    return end == nullptr ? std::string(label_id) : std::string(label_id, end);
}

// The hash is seeded with the plot ID, so equal labels in two plots give two items. GetItem
// repeats this hash and must keep the same seed.
Item& get_or_add_item(Context& c, const char* label_id, bool* created) {
    const ImGuiID id = ImHashStr(label_id, 0, c.plot_id);
    // The lookup has to come before operator[], which inserts a missing entry and would hide that
    // the item is new.
    auto found = c.state->items.find(id);
    *created = found == c.state->items.end();
    Item& item = c.state->items[id];
    if (*created) {
        item.ID = id;
        // Colours are handed out once per new item and wrap around: the eleventh item has index 10
        // % 10 = 0 and gets the first colour again.
        item.Color = ImGui::ColorConvertFloat4ToU32(line_colors[c.state->colors_used++ % IM_ARRAYSIZE(line_colors)]);
    }
    return item;
}

// Registers an item of this frame; returns nullptr when it is hidden (nothing to draw).
Item_Data* begin_item(const char* label_id, Item_Kind kind) {
    Context& c = ctx();
    IM_ASSERT(c.in_plot && "plot items belong between BeginPlot and EndPlot");
    bool created = false;
    Item& item = get_or_add_item(c, label_id, &created);
    // With Cond_Once the request counts only when the item is first created, so a later legend
    // click lasts. Cond_Always applies it in every frame where it is given and so overrides the
    // click.
    if (c.next.has_hide && (created || c.next.hide_cond == Cond_Always)) item.Show = !c.next.hidden;
    item.SeenThisFrame = true;
    Item_Data data;
    data.id = item.ID;
    // The second character is read only if the first is '#', so an empty label is not read past
    // its end.
    data.label = label_id[0] == '#' && label_id[1] == '#' ? std::string() : shown_label(label_id);
    data.kind = kind;
    data.y_axis = c.current_y;
    data.color = item.Color;
    data.weight = c.style.LineWeight;
    data.bar_size = c.style.ErrorBarSize;
    // Error bars take the bar overrides and other kinds the line overrides. A line style set just
    // before error bars is therefore not used, and the reset below discards it.
    if (kind == Item_Kind::error_bars) {
        if (c.next.bar_color.w >= 0) data.color = ImGui::ColorConvertFloat4ToU32(c.next.bar_color);
        data.weight = c.next.bar_weight > 0 ? c.next.bar_weight : c.style.ErrorBarWeight;
        if (c.next.bar_size > 0) data.bar_size = c.next.bar_size;
    } else {
        if (c.next.line_color.w >= 0) data.color = ImGui::ColorConvertFloat4ToU32(c.next.line_color);
        if (c.next.line_weight > 0) data.weight = c.next.line_weight;
    }
    // The overrides serve one item only. Without this reset they would carry on to the next.
    c.next = Next_Style();
    c.items.push_back(std::move(data));
    // The pointer is returned for hidden items too, since the legend must still list them; EndPlot
    // skips their drawing. It points into a vector, so it holds only until the next item is
    // recorded.
    return &c.items.back();
}

// Reads one sample from a ring buffer, with stride in bytes. With count 5 and offset 3, index 4
// gives 7 % 5 = 2. Adding count before the second modulo handles negative offsets: offset -1 and
// index 0 give (-1 + 5) % 5 = 4.
template <typename T>
double value_at(const T* data, int index, int count, int offset, int stride) {
    const int i = count > 0 ? ((offset + index) % count + count) % count : 0;
    return static_cast<double>(*reinterpret_cast<const T*>(reinterpret_cast<const char*>(data) + static_cast<size_t>(i) * stride));
}

// Records the item before looking at the data, so an empty series still keeps its colour and
// legend row and still uses up the pending style.
template <typename T>
void plot_line(const char* label_id, const T* xs, const T* ys, int count, LineFlags flags, int offset, int stride) {
    Item_Data* item = begin_item(label_id, (flags & LineFlags_Segments) ? Item_Kind::segments : Item_Kind::line);
    if (count <= 0 || ys == nullptr) return;
    item->xs.resize(count);
    item->ys.resize(count);
    for (int i = 0; i < count; ++i) {
        // Without xs the index itself is the x value. The offset does not rotate it; only the
        // stored samples are rotated.
        item->xs[i] = xs != nullptr ? value_at(xs, i, count, offset, stride) : static_cast<double>(i);
        item->ys[i] = value_at(ys, i, count, offset, stride);
    }
}

// Like plot_line, but x is computed from the index: xstart 10 and xscale 0.5 put sample 4 at x =
// 12. The offset again turns only the values.
template <typename T>
void plot_values(const char* label_id, const T* values, int count, double xscale, double xstart, LineFlags flags,
                 int offset, int stride) {
    Item_Data* item = begin_item(label_id, (flags & LineFlags_Segments) ? Item_Kind::segments : Item_Kind::line);
    if (count <= 0 || values == nullptr) return;
    item->xs.resize(count);
    item->ys.resize(count);
    for (int i = 0; i < count; ++i) {
        item->xs[i] = xstart + xscale * i;
        item->ys[i] = value_at(values, i, count, offset, stride);
    }
}

// Expects three contiguous arrays of count elements, with no offset or stride. As in plot_line,
// the item is registered even when there is nothing to copy.
template <typename T>
void plot_error_bars(const char* label_id, const T* xs, const T* ys, const T* err, int count) {
    Item_Data* item = begin_item(label_id, Item_Kind::error_bars);
    if (count <= 0 || xs == nullptr || ys == nullptr || err == nullptr) return;
    item->xs.assign(xs, xs + count);
    item->ys.assign(ys, ys + count);
    item->err.assign(err, err + count);
}

const Item* find_item(const Context& c, ImGuiID id) {
    const auto found = c.state->items.find(id);
    return found == c.state->items.end() ? nullptr : &found->second;
}

// Drag lines have ID 0 and no entry in the item map, so they have no visibility switch and count
// as shown.
bool item_shown(const Context& c, const Item_Data& data) {
    if (data.kind == Item_Kind::drag_line) return true;
    const Item* item = find_item(c, data.id);
    return item == nullptr || item->Show;
}

// Rounds a raw step to 1, 2 or 5 times a power of ten.
double nice_step(double raw) {
    // The negated comparison also catches NaN. The fallback of 1 keeps log10 away from zero,
    // negative and infinite input.
    if (!(raw > 0) || !std::isfinite(raw)) return 1;
    const double exponent = std::floor(std::log10(raw));
    const double base = std::pow(10.0, exponent);
    const double fraction = raw / base;
    // Example: raw 37 has base 10 and fraction 3.7, which picks 5 and returns 50. A fraction of 7
    // or more moves up to the next power of ten.
    const double nice = fraction < 1.5 ? 1 : fraction < 3 ? 2 : fraction < 7 ? 5 : 10;
    return nice * base;
}

// Places ticks on multiples of a round step. For 0 to 10 over 500 pixels at 100 per tick, wanted
// is 5, the step is 2 and the ticks are 0, 2, 4, 6, 8 and 10. An empty or non-finite range gives
// no ticks.
std::vector<double> ticks_for(const Range& range, float pixels, float pixels_per_tick) {
    std::vector<double> ticks;
    const double size = range.Max - range.Min;
    if (!(size > 0) || !std::isfinite(size)) return ticks;
    const int wanted = std::max(2, static_cast<int>(pixels / pixels_per_tick));
    const double step = nice_step(size / wanted);
    // The first multiple of step at or above Min: with Min 3 and step 2, ceil(1.5) * 2 = 4.
    const double first = std::ceil(range.Min / step) * step;
    // The bound caps the list at 1000 ticks even if rounding keeps v from passing Max.
    for (int i = 0; i < 1000; ++i) {
        // Computed from the index instead of by repeated adding, so rounding errors do not pile up
        // along the axis.
        double v = first + i * step;
        // The small tolerance keeps a tick that belongs exactly on Max but came out slightly above
        // it.
        if (v > range.Max + step * 1e-9) break;
        // Rounding can leave a tiny remainder where zero is meant, which would be printed as
        // something like 1e-17.
        if (std::fabs(v) < step * 1e-9) v = 0;
        ticks.push_back(v);
    }
    return ticks;
}

std::string tick_text(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", v);
    return buffer;
}

// Widens the extent by half of padding on either side: 0 to 10 with padding 0.1 becomes -0.5 to
// 10.5. A single value such as 3 is first spread to 2.5 to 3.5, so the range has a width.
void fit_range(Range& range, double lo, double hi, float padding) {
    // EndPlot starts with lo at plus and hi at minus infinity, so without data this test fails and
    // the old range stays.
    if (!(lo <= hi)) return;  // no data
    if (lo == hi) {
        lo -= 0.5;
        hi += 0.5;
    }
    const double half = (hi - lo) * 0.5 * padding;
    range.Min = lo - half;
    range.Max = hi + half;
}

void sane_range(Range& range) {
    if (!std::isfinite(range.Min) || !std::isfinite(range.Max)) range = Range();
    if (range.Min > range.Max) std::swap(range.Min, range.Max);
    if (range.Max - range.Min < 1e-300) {
        // The pad grows with the value, since a fixed tiny pad would vanish in rounding next to a
        // large number. The lower bound covers values at or near zero.
        const double pad = std::max(std::fabs(range.Min) * 1e-6, 1e-12);
        range.Min -= pad;
        range.Max += pad;
    }
}

// Maps plot values linearly to screen pixels. With an area from x 100 to 300 and a range of 0 to
// 10, the value 2.5 lands on pixel 150. Values outside the range map outside the area and are not
// clamped.
struct Transform {
    ImVec2 area_min, area_max;
    Range x, y;
    float px(double v) const {
        return static_cast<float>(area_min.x + (v - x.Min) / (x.Max - x.Min) * (area_max.x - area_min.x));
    }
    // Screen y grows downwards, so the distance is taken from the bottom edge and larger values
    // appear higher.
    float py(double v) const {
        return static_cast<float>(area_max.y - (v - y.Min) / (y.Max - y.Min) * (area_max.y - area_min.y));
    }
};

// Clips the segment a-b to the rectangle (Liang-Barsky); false when nothing is inside.
bool clip_segment(double& ax, double& ay, double& bx, double& by, const ImVec2& lo, const ImVec2& hi) {
    const double dx = bx - ax, dy = by - ay;
    // The visible part of the segment is t0 to t1 along a-b, starting as the whole segment and
    // narrowed by one edge at a time.
    double t0 = 0, t1 = 1;
    // A point at t is inside an edge when p * t <= q. Negative p means the segment enters across
    // that edge and can raise t0; positive p means it leaves and can lower t1.
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {ax - lo.x, hi.x - ax, ay - lo.y, hi.y - ay};
    for (int i = 0; i < 4; ++i) {
        // The segment runs parallel to this edge, so it is either wholly outside, or the edge sets
        // no bound; dividing by p would fail here.
        if (p[i] == 0) {
            if (q[i] < 0) return false;
        } else {
            const double t = q[i] / p[i];
            if (p[i] < 0) {
                if (t > t1) return false;
                t0 = std::max(t0, t);
            } else {
                if (t < t0) return false;
                t1 = std::min(t1, t);
            }
        }
    }
    // The start is saved because ax and ay are overwritten before bx and by are computed from it.
    // Example: x from 0 to 10 against an edge pair at 2 and 6 gives t0 = 0.2 and t1 = 0.6, so the
    // piece runs from 2 to 6.
    const double sx = ax, sy = ay;
    ax = sx + t0 * dx;
    ay = sy + t0 * dy;
    bx = sx + t1 * dx;
    by = sy + t1 * dy;
    return true;
}

// Draws runs of connected visible pieces as polylines, in chunks that keep each draw call small.
class Run_Drawer {
public:
    Run_Drawer(ImDrawList* list, ImU32 color, float weight) : list(list), color(color), weight(weight) {}
    // Emits the last open run. The drawer must therefore go out of scope before EndPlot pops the
    // clip rectangle, which its scope inside the switch case ensures.
    ~Run_Drawer() { flush(); }
    // Adds one piece to the current run. The end points are taken by value, so clipping changes
    // only the local copies. A piece that is wholly outside ends the run, so no line is drawn
    // across the hidden stretch.
    void segment(double ax, double ay, double bx, double by, const ImVec2& lo, const ImVec2& hi) {
        if (!clip_segment(ax, ay, bx, by, lo, hi)) {
            flush();
            return;
        }
        const ImVec2 a(static_cast<float>(ax), static_cast<float>(ay));
        const ImVec2 b(static_cast<float>(bx), static_cast<float>(by));
        // A start more than 0.1 pixel from the last point (0.01 squared) begins a new run, as
        // happens when a line leaves the area and comes back elsewhere. A closer start is taken as
        // the same point and not stored twice.
        if (points.empty() || ImLengthSqr(points.back() - a) > 0.01f) {
            flush();
            points.push_back(a);
        }
        points.push_back(b);
        // The last point is carried over into the next chunk; otherwise a gap would show between
        // the two polylines.
        if (points.size() >= 1024) {
            const ImVec2 last = points.back();
            flush();
            points.push_back(last);
        }
    }
    void flush() {
        // A lone point forms no line and is dropped.
        if (points.size() >= 2) list->AddPolyline(points.data(), static_cast<int>(points.size()), color, 0, weight);
        points.clear();
    }

private:
    ImDrawList* list;
    ImU32 color;
    float weight;
    std::vector<ImVec2> points;
};

void add_vertical_text(ImDrawList* list, ImVec2 bottom_left, ImU32 color, const char* text) {
    // Written horizontally, then turned a quarter counter-clockwise about its start.
    const int first = list->VtxBuffer.Size;
    list->AddText(bottom_left, color, text);
    for (int i = first; i < list->VtxBuffer.Size; ++i) {
        ImVec2& p = list->VtxBuffer[i].pos;
        const ImVec2 d = p - bottom_left;
        // An offset of (10, 0) along the text becomes (0, -10), so the text reads upwards. An
        // offset of (0, 12) down the glyph becomes (12, 0), so the line height extends to the
        // right of the start.
        p = ImVec2(bottom_left.x + d.y, bottom_left.y - d.x);
    }
}

bool finite(double v) { return std::isfinite(v); }

}  // namespace

// The first context becomes the current one; later ones need SetCurrentContext. The style is
// passed explicitly because there may be no current context yet.
Context* CreateContext() {
    Context* c = new Context();
    StyleColorsDark(&c->style);
    if (current_context == nullptr) current_context = c;
    return c;
}

// Null means the current context. The current pointer is cleared only if it is the one being
// deleted, so destroying another context leaves it in place.
void DestroyContext(Context* c) {
    if (c == nullptr) c = current_context;
    if (c == current_context) current_context = nullptr;
    delete c;
}

Context* GetCurrentContext() { return current_context; }
void SetCurrentContext(Context* c) { current_context = c; }

Style& GetStyle() { return ctx().style; }

// Null writes to the current context's style. This function and StyleColorsLight assign the same
// set of colours, so switching leaves no colour from the other theme; a new entry belongs in both.
void StyleColorsDark(Style* dst) {
    Style& s = dst != nullptr ? *dst : ctx().style;
    s.Colors[Col_FrameBg] = ImVec4(0.16f, 0.16f, 0.17f, 1.0f);
    s.Colors[Col_PlotBg] = ImVec4(0.0f, 0.0f, 0.0f, 0.5f);
    s.Colors[Col_PlotBorder] = ImVec4(0.43f, 0.43f, 0.50f, 0.50f);
    s.Colors[Col_LegendBg] = ImVec4(0.08f, 0.08f, 0.08f, 0.94f);
    s.Colors[Col_LegendBorder] = ImVec4(0.43f, 0.43f, 0.50f, 0.50f);
    s.Colors[Col_LegendText] = ImVec4(1, 1, 1, 1);
    s.Colors[Col_TitleText] = ImVec4(1, 1, 1, 1);
    s.Colors[Col_AxisText] = ImVec4(1, 1, 1, 1);
    s.Colors[Col_AxisGrid] = ImVec4(1, 1, 1, 0.25f);
}

void StyleColorsLight(Style* dst) {
    Style& s = dst != nullptr ? *dst : ctx().style;
    s.Colors[Col_FrameBg] = ImVec4(1, 1, 1, 1);
    s.Colors[Col_PlotBg] = ImVec4(0.42f, 0.57f, 1.0f, 0.13f);
    s.Colors[Col_PlotBorder] = ImVec4(0, 0, 0, 0);
    s.Colors[Col_LegendBg] = ImVec4(1, 1, 1, 0.98f);
    s.Colors[Col_LegendBorder] = ImVec4(0.82f, 0.82f, 0.82f, 0.8f);
    s.Colors[Col_LegendText] = ImVec4(0, 0, 0, 1);
    s.Colors[Col_TitleText] = ImVec4(0, 0, 0, 1);
    s.Colors[Col_AxisText] = ImVec4(0, 0, 0, 1);
    s.Colors[Col_AxisGrid] = ImVec4(1, 1, 1, 1);
}

// Saves the old value, then sets the new one. Everything other than StyleVar_FitPadding is handled
// as the line weight, which uses x only.
void PushStyleVar(StyleVar idx, const ImVec2& value) {
    Context& c = ctx();
    if (idx == StyleVar_FitPadding) {
        c.var_stack.emplace_back(idx, c.style.FitPadding);
        c.style.FitPadding = value;
    } else {
        c.var_stack.emplace_back(idx, ImVec2(c.style.LineWeight, 0));
        c.style.LineWeight = value.x;
    }
}

// The value goes into both components, so a single number sets the fit padding of both directions.
void PushStyleVar(StyleVar idx, float value) { PushStyleVar(idx, ImVec2(value, value)); }

// Restores the latest push first. Asking for more than was pushed stops at the empty stack.
void PopStyleVar(int count) {
    Context& c = ctx();
    for (; count > 0 && !c.var_stack.empty(); --count) {
        const auto [idx, old] = c.var_stack.back();
        c.var_stack.pop_back();
        if (idx == StyleVar_FitPadding) c.style.FitPadding = old;
        else c.style.LineWeight = old.x;
    }
}

// Returns false when the window skips its items or the plot is clipped away. In that case in_plot
// stays false, so the caller must skip the plot calls and EndPlot.
bool BeginPlot(const char* title_id, const ImVec2& size, PlotFlags flags) {
    Context& c = ctx();
    IM_ASSERT(!c.in_plot && "BeginPlot inside a plot");
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return false;
    const ImGuiID id = window->GetID(title_id);
    const ImVec2 item_size = ImGui::CalcItemSize(size, 400, 300);
    const ImRect bb(window->DC.CursorPos, window->DC.CursorPos + item_size);
    // The layout cursor moves on before the visibility test, so a plot scrolled out of view still
    // takes up its space and the content below does not jump.
    ImGui::ItemSize(bb);
    if (!ImGui::ItemAdd(bb, id)) return false;
    c.in_plot = true;
    c.plot_id = id;
    // Creates the state on first use. The pointer stays valid while other plots are added to the
    // map.
    c.state = &c.plots[id];
    c.title = (flags & PlotFlags_NoTitle) ? std::string() : (title_id[0] == '#' && title_id[1] == '#' ? std::string() : shown_label(title_id));
    c.flags = flags;
    c.frame = bb;
    // Axis setup does not carry over between frames. Y2 starts disabled and has to be enabled
    // again by SetupAxis, SetupAxisLimits or SetAxes.
    for (auto& axis : c.axes) axis = Axis_Setup();
    c.axes[Axis_X1].enabled = true;
    c.axes[Axis_Y1].enabled = true;
    c.current_x = Axis_X1;
    c.current_y = Axis_Y1;
    c.items.clear();
    // Takes over the pending fit request and clears it, so it works for one frame.
    c.fit_this_frame = c.state->fit_next;
    c.state->fit_next = false;
    // begin_item sets the flag again for the items plotted in this frame, so the rest can be told
    // apart.
    for (auto& entry : c.state->items) entry.second.SeenThisFrame = false;
    return true;
}

// Replaces label and flags but leaves limits given by SetupAxisLimits alone, so the two can be
// called in either order. A null label takes up no space in the layout.
void SetupAxis(Axis axis, const char* label, AxisFlags flags) {
    Context& c = ctx();
    IM_ASSERT(c.in_plot && axis >= 0 && axis < Axis_COUNT);
    c.axes[axis].enabled = true;
    c.axes[axis].label = label != nullptr ? shown_label(label) : std::string();
    c.axes[axis].flags = flags;
}

// Cond_Always imposes the limits on every call; otherwise they are applied only while the axis has
// none. They take effect at once, so later calls in the same frame such as GetPlotLimits and
// DragLineX already see them.
void SetupAxisLimits(Axis axis, double min, double max, Cond cond) {
    Context& c = ctx();
    IM_ASSERT(c.in_plot && axis >= 0 && axis < Axis_COUNT);
    Axis_Setup& setup = c.axes[axis];
    setup.enabled = true;
    setup.has_limits = true;
    setup.limits = Range{min, max};
    setup.cond = cond;
    if (cond == Cond_Always || !c.state->axis_initialised[axis]) {
        c.state->limits[axis] = setup.limits;
        // Reversed input is put in order here, so 10 to 0 is stored as 0 to 10.
        sane_range(c.state->limits[axis]);
        c.state->axis_initialised[axis] = true;
    }
}

void SetupAxes(const char* x_label, const char* y_label, AxisFlags x_flags, AxisFlags y_flags) {
    SetupAxis(Axis_X1, x_label, x_flags);
    SetupAxis(Axis_Y1, y_label, y_flags);
}

// Inside a plot this fits the current frame. Outside, it marks the plot that ended last for its
// next BeginPlot, and does nothing if none has ended. Axes with Cond_Always limits are still not
// fitted.
void SetNextAxesToFit() {
    Context& c = ctx();
    if (c.in_plot) c.fit_this_frame = true;
    else c.last_state != nullptr ? void(c.last_state->fit_next = true) : void();
}

// Affects items recorded from here on, as well as GetPlotMousePos and GetPlotLimits. Choosing Y2
// is enough to enable it.
void SetAxes(Axis x_axis, Axis y_axis) {
    Context& c = ctx();
    IM_ASSERT(x_axis == Axis_X1 && (y_axis == Axis_Y1 || y_axis == Axis_Y2));
    c.current_x = x_axis;
    c.current_y = y_axis;
    c.axes[y_axis].enabled = true;
}

// Stays pending until the next recorded item or the end of the plot. A negative alpha keeps the
// item's colour, and a weight of zero or less keeps the style's weight.
void SetNextLineStyle(const ImVec4& color, float weight) {
    Context& c = ctx();
    c.next.line_color = color;
    c.next.line_weight = weight;
}

void SetNextErrorBarStyle(const ImVec4& color, float size, float weight) {
    Context& c = ctx();
    c.next.bar_color = color;
    c.next.bar_size = size;
    c.next.bar_weight = weight;
}

// Passing false with Cond_Always forces the item visible. begin_item decides whether the request
// applies to an item that already exists.
void HideNextItem(bool hidden, Cond cond) {
    Context& c = ctx();
    c.next.has_hide = true;
    c.next.hidden = hidden;
    c.next.hide_cond = cond;
}

void PlotLine(const char* label_id, const float* xs, const float* ys, int count, LineFlags flags, int offset, int stride) {
    plot_line(label_id, xs, ys, count, flags, offset, stride);
}
void PlotLine(const char* label_id, const double* xs, const double* ys, int count, LineFlags flags, int offset,
              int stride) {
    plot_line(label_id, xs, ys, count, flags, offset, stride);
}
void PlotLine(const char* label_id, const float* values, int count, double xscale, double xstart, LineFlags flags,
              int offset, int stride) {
    plot_values(label_id, values, count, xscale, xstart, flags, offset, stride);
}
void PlotLine(const char* label_id, const double* values, int count, double xscale, double xstart, LineFlags flags,
              int offset, int stride) {
    plot_values(label_id, values, count, xscale, xstart, flags, offset, stride);
}
void PlotErrorBars(const char* label_id, const float* xs, const float* ys, const float* err, int count) {
    plot_error_bars(label_id, xs, ys, err, count);
}
void PlotErrorBars(const char* label_id, const double* xs, const double* ys, const double* err, int count) {
    plot_error_bars(label_id, xs, ys, err, count);
}

// Must be called between BeginPlot and EndPlot, as state is null elsewhere. It uses the area of
// the plot's previous EndPlot, or the whole frame the first time. Example: area y 100 to 300,
// limits 0 to 10 and mouse y 150 give (300 - 150) / 200 * 10 = 7.5.
Point GetPlotMousePos() {
    Context& c = ctx();
    const Plot_State& s = *c.state;
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const ImVec2 lo = s.has_area ? s.area_min : c.frame.Min;
    const ImVec2 hi = s.has_area ? s.area_max : c.frame.Max;
    const Range& x = s.limits[c.current_x];
    const Range& y = s.limits[c.current_y];
    Point p;
    p.x = x.Min + (mouse.x - lo.x) / std::max(1.0f, hi.x - lo.x) * (x.Max - x.Min);
    p.y = y.Min + (hi.y - mouse.y) / std::max(1.0f, hi.y - lo.y) * (y.Max - y.Min);
    return p;
}

// Inside a plot these are the limits before this frame's fitting, which happens only in EndPlot.
Rect GetPlotLimits() {
    Context& c = ctx();
    return Rect{c.state->limits[c.current_x], c.state->limits[c.current_y]};
}

// Tests the window as well as the rectangle, because the mouse can be over the area while another
// window covers it.
bool IsPlotHovered() {
    Context& c = ctx();
    const Plot_State& s = *c.state;
    const ImVec2 lo = s.has_area ? s.area_min : c.frame.Min;
    const ImVec2 hi = s.has_area ? s.area_max : c.frame.Max;
    return ImGui::IsWindowHovered() && ImGui::IsMouseHoveringRect(lo, hi);
}

// Handles the mouse right here and records the line for EndPlot to draw. It works on X1 whatever
// SetAxes chose, and cannot be grabbed until the plot has been laid out once. Returns true in
// frames where the drag wrote to *x; the last argument is ignored.
bool DragLineX(int id, double* x, const ImVec4& color, float thickness, int) {
    Context& c = ctx();
    IM_ASSERT(c.in_plot);
    const Plot_State& s = *c.state;
    bool dragged = false;
    if (s.has_area) {
        const Range& xr = s.limits[Axis_X1];
        const float px = static_cast<float>(s.area_min.x + (*x - xr.Min) / (xr.Max - xr.Min) * (s.area_max.x - s.area_min.x));
        // Half the width of the grab zone in pixels: thickness 1 gives the minimum of 4, thickness
        // 3 gives 6.
        const float grab = std::max(4.0f, thickness * 2);
        const ImRect bb(ImVec2(px - grab, s.area_min.y), ImVec2(px + grab, s.area_max.y));
        // The seed comes from the plot ID, so the same id can be used in several plots.
        const ImGuiID item_id = ImHashData(&id, sizeof id, c.plot_id + 0x2d1a);
        bool hovered = false, held = false;
        ImGui::KeepAliveID(item_id);
        ImGui::ItemAdd(bb, item_id);
        ImGui::ButtonBehavior(bb, item_id, &hovered, &held);
        // Waits for ImGui's drag threshold, so a plain click on the line does not shift the value.
        if (held && ImGui::IsMouseDragging(0)) {
            const float mouse = ImGui::GetIO().MousePos.x;
            *x = xr.Min + (mouse - s.area_min.x) / std::max(1.0f, s.area_max.x - s.area_min.x) * (xr.Max - xr.Min);
            dragged = true;
        }
    }
    // Recorded after the drag, so the line is drawn at the new position in the same frame.
    Item_Data data;
    data.id = 0;
    data.kind = Item_Kind::drag_line;
    data.xs.push_back(*x);
    data.color = ImGui::ColorConvertFloat4ToU32(color);
    data.weight = thickness;
    c.items.push_back(std::move(data));
    return dragged;
}

// Looks in the open plot, or after EndPlot in the one that ended last, with the plot ID to match
// as hash seed. Returns null for a label that plot has not plotted; the pointer leads to the
// lasting item, so changes to it persist.
Item* GetItem(const char* label_id) {
    Context& c = ctx();
    Plot_State* s = c.in_plot ? c.state : c.last_state;
    if (s == nullptr) return nullptr;
    const ImGuiID plot = c.in_plot ? c.plot_id : c.last.plot_id_value;
    const auto found = s->items.find(ImHashStr(label_id, 0, plot));
    return found == s->items.end() ? nullptr : &found->second;
}

// An unknown label counts as not shown.
bool IsItemShown(const char* label_id) {
    const Item* item = GetItem(label_id);
    return item != nullptr && item->Show;
}

// The steps depend on each other: limits give the ticks, tick text widths give the margins,
// margins give the area, and the area gives the transforms used for drawing. Only then are clicks
// handled and the results stored for the next frame.
void EndPlot() {
    Context& c = ctx();
    IM_ASSERT(c.in_plot && "EndPlot without BeginPlot");
    Plot_State& s = *c.state;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImDrawList* list = window->DrawList;
    const ImGuiStyle& imgui_style = ImGui::GetStyle();
    const Style& style = c.style;
    const bool y2 = c.axes[Axis_Y2].enabled;

    // Limits: fixed ones stand; auto-fitted axes (and all on a fit request or a first frame
    // without limits) take the extent of this frame's shown data.
    for (int a = 0; a < Axis_COUNT; ++a) {
        const Axis_Setup& setup = c.axes[a];
        if (!setup.enabled) continue;
        // Only Cond_Always protects limits from fitting. Limits given with another condition are
        // starting values that auto-fit or a fit request may replace.
        const bool fixed_now = setup.has_limits && (setup.cond == Cond_Always);
        const bool fit = !fixed_now && ((setup.flags & AxisFlags_AutoFit) || c.fit_this_frame || !s.axis_initialised[a]);
        if (!fit) continue;
        double lo = INFINITY, hi = -INFINITY;
        for (const Item_Data& item : c.items) {
            if (!item_shown(c, item)) continue;
            if (a == Axis_X1) {
                // The x extent covers shown items of both y axes, drag lines included.
                for (double v : item.xs)
                    if (finite(v)) lo = std::min(lo, v), hi = std::max(hi, v);
            } else if (item.y_axis == a && item.kind != Item_Kind::drag_line) {
                for (size_t i = 0; i < item.ys.size(); ++i) {
                    // Error bars extend the y extent: a value of 3 with error 0.5 counts as 2.5 to
                    // 3.5. The absolute value makes a negative error work the same way.
                    const double e = i < item.err.size() ? std::fabs(item.err[i]) : 0.0;
                    if (finite(item.ys[i]) && finite(e)) lo = std::min(lo, item.ys[i] - e), hi = std::max(hi, item.ys[i] + e);
                }
            }
        }
        // If nothing finite is shown, the axis stays uninitialised and is tried again in the next
        // frame.
        if (lo <= hi) {
            fit_range(s.limits[a], lo, hi, a == Axis_X1 ? style.FitPadding.x : style.FitPadding.y);
            s.axis_initialised[a] = true;
        }
    }
    // Covers disabled axes too, since the second transform is built even when Y2 is off.
    for (auto& range : s.limits) sane_range(range);

    // Layout: title on top, x ticks and label below, y ticks and labels beside the area.
    const float line = ImGui::GetTextLineHeight();
    const float pad = 8;
    const float gap = 4;
    const float title_height = c.title.empty() ? 0 : line + gap;
    const float width_guess = c.frame.GetWidth(), height_guess = c.frame.GetHeight();
    std::vector<double> ticks[Axis_COUNT];
    // The area's size depends on the width of the tick text, which is not known before the ticks
    // are. The size of the whole frame serves as an estimate to break that circle.
    ticks[Axis_X1] = ticks_for(s.limits[Axis_X1], width_guess, 100);
    ticks[Axis_Y1] = ticks_for(s.limits[Axis_Y1], height_guess, 50);
    if (y2) ticks[Axis_Y2] = ticks_for(s.limits[Axis_Y2], height_guess, 50);
    auto widest = [&](int a) {
        float w = 0;
        for (double v : ticks[a]) w = std::max(w, ImGui::CalcTextSize(tick_text(v).c_str()).x);
        return w;
    };
    // Example with a line height of 13 and tick text 40 wide: 8 + (13 + 4) + 40 + 4 = 69 pixels,
    // or 52 without an axis label.
    const float left = pad + (c.axes[Axis_Y1].label.empty() ? 0 : line + gap) + widest(Axis_Y1) + gap;
    const float right = y2 ? pad + (c.axes[Axis_Y2].label.empty() ? 0 : line + gap) + widest(Axis_Y2) + gap : pad;
    const float bottom = pad + line + gap + (c.axes[Axis_X1].label.empty() ? 0 : line + gap);
    const float top = pad + title_height;
    ImVec2 area_min(c.frame.Min.x + left, c.frame.Min.y + top);
    ImVec2 area_max(c.frame.Max.x - right, c.frame.Max.y - bottom);
    // When the margins use up the whole frame, the area is kept at least one pixel wide and high
    // instead of turning inside out.
    area_max.x = std::max(area_max.x, area_min.x + 1);
    area_max.y = std::max(area_max.y, area_min.y + 1);

    const ImU32 frame_color = ImGui::ColorConvertFloat4ToU32(style.Colors[Col_FrameBg]);
    const ImU32 text_color = ImGui::ColorConvertFloat4ToU32(style.Colors[Col_AxisText]);
    const ImU32 grid_color = ImGui::ColorConvertFloat4ToU32(style.Colors[Col_AxisGrid]);
    list->AddRectFilled(c.frame.Min, c.frame.Max, frame_color, imgui_style.FrameRounding);
    list->AddRectFilled(area_min, area_max, ImGui::ColorConvertFloat4ToU32(style.Colors[Col_PlotBg]));
    if (!c.title.empty()) {
        const ImVec2 size = ImGui::CalcTextSize(c.title.c_str());
        list->AddText(ImVec2((c.frame.Min.x + c.frame.Max.x - size.x) * 0.5f, c.frame.Min.y + pad),
                      ImGui::ColorConvertFloat4ToU32(style.Colors[Col_TitleText]), c.title.c_str());
    }

    Transform t1{area_min, area_max, s.limits[Axis_X1], s.limits[Axis_Y1]};
    Transform t2{area_min, area_max, s.limits[Axis_X1], s.limits[Axis_Y2]};
    for (double v : ticks[Axis_X1]) {
        const float x = t1.px(v);
        list->AddLine(ImVec2(x, area_min.y), ImVec2(x, area_max.y), grid_color);
        const std::string text = tick_text(v);
        const float w = ImGui::CalcTextSize(text.c_str()).x;
        list->AddText(ImVec2(x - w * 0.5f, area_max.y + gap), text_color, text.c_str());
    }
    for (double v : ticks[Axis_Y1]) {
        const float y = t1.py(v);
        list->AddLine(ImVec2(area_min.x, y), ImVec2(area_max.x, y), grid_color);
        const std::string text = tick_text(v);
        const float w = ImGui::CalcTextSize(text.c_str()).x;
        list->AddText(ImVec2(area_min.x - gap - w, y - line * 0.5f), text_color, text.c_str());
    }
    // Y2 gets short marks at the right edge, not grid lines across the area. The list is empty
    // when Y2 is off.
    for (double v : ticks[Axis_Y2]) {
        const float y = t2.py(v);
        list->AddLine(ImVec2(area_max.x - 5, y), ImVec2(area_max.x, y), text_color);
        list->AddText(ImVec2(area_max.x + gap, y - line * 0.5f), text_color, tick_text(v).c_str());
    }
    if (!c.axes[Axis_X1].label.empty()) {
        const char* label = c.axes[Axis_X1].label.c_str();
        const float w = ImGui::CalcTextSize(label).x;
        list->AddText(ImVec2((area_min.x + area_max.x - w) * 0.5f, c.frame.Max.y - pad - line), text_color, label);
    }
    if (!c.axes[Axis_Y1].label.empty()) {
        const char* label = c.axes[Axis_Y1].label.c_str();
        const float w = ImGui::CalcTextSize(label).x;
        // The text runs upwards from its start, so centring it means starting half its width below
        // the middle.
        add_vertical_text(list, ImVec2(c.frame.Min.x + pad, (area_min.y + area_max.y + w) * 0.5f), text_color, label);
    }
    if (y2 && !c.axes[Axis_Y2].label.empty()) {
        const char* label = c.axes[Axis_Y2].label.c_str();
        const float w = ImGui::CalcTextSize(label).x;
        // Turned text spreads to the right of its start by one line height, so it begins that far
        // in from the margin.
        add_vertical_text(list, ImVec2(c.frame.Max.x - pad - line, (area_min.y + area_max.y + w) * 0.5f), text_color, label);
    }

    // Items, clipped to the area.
    list->PushClipRect(area_min, area_max, true);
    // Geometry is cut two pixels outside the area, so the cut ends lie beyond the visible part and
    // the clip rectangle hides them.
    const ImVec2 clip_lo = area_min - ImVec2(2, 2), clip_hi = area_max + ImVec2(2, 2);
    int drawn = 0;
    for (const Item_Data& item : c.items) {
        if (!item_shown(c, item)) continue;
        // Counts shown data items only, even those with no points; the number is passed on as
        // items_drawn.
        if (item.kind != Item_Kind::drag_line) ++drawn;
        const Transform& t = item.y_axis == Axis_Y2 ? t2 : t1;
        const size_t n = std::min(item.xs.size(), item.ys.size());
        switch (item.kind) {
            case Item_Kind::line: {
                Run_Drawer runs(list, item.color, item.weight);
                // A non-finite point breaks the line: with five points and NaN at index 2, only
                // 0-1 and 3-4 are drawn.
                for (size_t i = 0; i + 1 < n; ++i) {
                    if (!finite(item.xs[i]) || !finite(item.ys[i]) || !finite(item.xs[i + 1]) || !finite(item.ys[i + 1])) {
                        runs.flush();
                        continue;
                    }
                    runs.segment(t.px(item.xs[i]), t.py(item.ys[i]), t.px(item.xs[i + 1]), t.py(item.ys[i + 1]), clip_lo, clip_hi);
                }
                break;
            }
            case Item_Kind::segments: {
                Run_Drawer runs(list, item.color, item.weight);
                // Each pair is a separate segment. An odd last point has no partner and is
                // ignored, so five points give two segments.
                for (size_t i = 0; i + 1 < n; i += 2) {
                    if (!finite(item.xs[i]) || !finite(item.ys[i]) || !finite(item.xs[i + 1]) || !finite(item.ys[i + 1])) continue;
                    runs.segment(t.px(item.xs[i]), t.py(item.ys[i]), t.px(item.xs[i + 1]), t.py(item.ys[i + 1]), clip_lo, clip_hi);
                }
                break;
            }
            case Item_Kind::error_bars: {
                for (size_t i = 0; i < n && i < item.err.size(); ++i) {
                    if (!finite(item.xs[i]) || !finite(item.ys[i]) || !finite(item.err[i])) continue;
                    const float x = t.px(item.xs[i]);
                    // Pixel y runs downwards, so y_lo is the larger coordinate for a positive
                    // error.
                    const float y_lo = t.py(item.ys[i] - item.err[i]), y_hi = t.py(item.ys[i] + item.err[i]);
                    list->AddLine(ImVec2(x, y_lo), ImVec2(x, y_hi), item.color, item.weight);
                    // The caps are bar_size pixels wide, whatever the scale of the axis.
                    list->AddLine(ImVec2(x - item.bar_size * 0.5f, y_lo), ImVec2(x + item.bar_size * 0.5f, y_lo), item.color, item.weight);
                    list->AddLine(ImVec2(x - item.bar_size * 0.5f, y_hi), ImVec2(x + item.bar_size * 0.5f, y_hi), item.color, item.weight);
                }
                break;
            }
            case Item_Kind::drag_line: {
                const float x = t.px(item.xs[0]);
                if (x >= area_min.x && x <= area_max.x)
                    list->AddLine(ImVec2(x, area_min.y), ImVec2(x, area_max.y), item.color, item.weight);
                break;
            }
        }
    }
    list->PopClipRect();
    list->AddRect(area_min, area_max, ImGui::ColorConvertFloat4ToU32(style.Colors[Col_PlotBorder]));

    // Legend: one entry per labelled item in the order of first plotting; a click shows or hides.
    Plot_Geometry& geometry = c.last;
    // One geometry is shared by all plots of the context. The reset keeps legend rows of the plot
    // that ended before from showing up in this one.
    geometry = Plot_Geometry();
    if (!(c.flags & PlotFlags_NoLegend)) {
        std::vector<const Item_Data*> entries;
        // Hidden items are listed as well; otherwise there would be no row to click to bring them
        // back.
        for (const Item_Data& item : c.items) {
            if (item.kind == Item_Kind::drag_line || item.label.empty()) continue;
            // Calls with the same label share an ID and thus one row, so a line and its error bars
            // are switched together. The row takes its colour and text from the first of them.
            if (std::none_of(entries.begin(), entries.end(), [&](const Item_Data* e) { return e->id == item.id; }))
                entries.push_back(&item);
        }
        if (!entries.empty()) {
            const float swatch = line * 0.8f;
            float width = 0;
            for (const Item_Data* e : entries) width = std::max(width, ImGui::CalcTextSize(e->label.c_str()).x);
            const ImVec2 legend_min = area_min + ImVec2(5, 5);
            // The three gaps are left margin, space between swatch and text, and right margin.
            const ImVec2 legend_max = legend_min + ImVec2(gap * 3 + swatch + width, gap * 2 + line * entries.size());
            list->AddRectFilled(legend_min, legend_max, ImGui::ColorConvertFloat4ToU32(style.Colors[Col_LegendBg]));
            list->AddRect(legend_min, legend_max, ImGui::ColorConvertFloat4ToU32(style.Colors[Col_LegendBorder]));
            for (size_t i = 0; i < entries.size(); ++i) {
                const Item_Data& e = *entries[i];
                Item& item = s.items[e.id];
                const ImVec2 row_min = legend_min + ImVec2(gap, gap + line * i);
                const ImVec2 row_max = ImVec2(legend_max.x - gap, row_min.y + line);
                const ImRect bb(row_min, row_max);
                bool hovered = false, held = false;
                ImGui::KeepAliveID(e.id);
                ImGui::ItemAdd(bb, e.id);
                // The items are already drawn by now, so a click changes the row at once but the
                // data only in the next frame.
                if (ImGui::ButtonBehavior(bb, e.id, &hovered, &held)) item.Show = !item.Show;
                const ImU32 item_color = item.Show ? e.color : ImGui::GetColorU32(ImGuiCol_TextDisabled);
                const ImU32 label_color = item.Show ? ImGui::ColorConvertFloat4ToU32(style.Colors[Col_LegendText])
                                                    : ImGui::GetColorU32(ImGuiCol_TextDisabled);
                if (hovered) list->AddRectFilled(row_min, row_max, ImGui::GetColorU32(ImGuiCol_HeaderHovered));
                const ImVec2 swatch_min = row_min + ImVec2(0, (line - swatch) * 0.5f);
                list->AddRectFilled(swatch_min, swatch_min + ImVec2(swatch, swatch), item_color);
                list->AddText(row_min + ImVec2(swatch + gap, 0), label_color, e.label.c_str());
                // Rows beyond the fixed arrays are drawn and clickable but have no stored
                // rectangle. legend_entries still counts them, so a reader must also check the
                // array size.
                if (i < IM_ARRAYSIZE(geometry.legend_entry_min)) {
                    geometry.legend_entry_min[i] = row_min;
                    geometry.legend_entry_max[i] = row_max;
                }
            }
            geometry.legend_entries = static_cast<int>(entries.size());
        }
    }

    // A double click in the area asks for a fit at the next BeginPlot, as this frame's limits have
    // already been used.
    if (ImGui::IsWindowHovered() && ImGui::IsMouseHoveringRect(area_min, area_max) && ImGui::IsMouseDoubleClicked(0))
        s.fit_next = true;

    // Kept for the next frame's mouse queries and drag lines, which run before that frame's layout
    // exists.
    s.area_min = area_min;
    s.area_max = area_max;
    s.has_area = true;
    geometry.frame_min = c.frame.Min;
    geometry.frame_max = c.frame.Max;
    geometry.area_min = area_min;
    geometry.area_max = area_max;
    for (int a = 0; a < Axis_COUNT; ++a) {
        geometry.limits[a] = s.limits[a];
        geometry.axis_enabled[a] = c.axes[a].enabled;
    }
    geometry.items_drawn = drawn;
    geometry.plot_id_value = c.plot_id;
    // Remembered so that GetItem and SetNextAxesToFit can still reach this plot once state is
    // null.
    c.last_state = &s;
    c.in_plot = false;
    c.state = nullptr;
    c.items.clear();
    // A style or hide request that no item used ends here and does not reach the next plot.
    c.next = Next_Style();
}

const Plot_Geometry& GetLastPlotGeometry() { return ctx().last; }

// Uses the same mapping as the drawing, so the result matches what that EndPlot put on screen.
// Points outside the limits give pixels outside the area.
ImVec2 PlotToPixels(const Plot_Geometry& g, double x, double y, Axis y_axis) {
    const Transform t{g.area_min, g.area_max, g.limits[Axis_X1], g.limits[y_axis]};
    return ImVec2(t.px(x), t.py(y));
}

}  // namespace KorPlot
