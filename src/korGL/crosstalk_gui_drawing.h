// Draw-list pieces of the crosstalk diagram: the component pictograms, the orthogonal wire
// routes with their separation and crossing hops, the capacitance annotations of an electrode
// node and the small button icons. Stateless (except the caller's list of drawn paths); every
// function draws into the draw list it is given, or the foreground / current window list.
#pragma once

#include <imgui/imgui.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// p turned about c by r quarter turns (r = 1 is a quarter turn clockwise on the screen, y down);
// any r outside 1..3 leaves p as it is.
ImVec2 rotate_quarter_turns(int rotation, ImVec2 center, ImVec2 p);

// A terminal chevron at t, pointing towards -x or +x before the turn, turned about t.
void draw_terminal_arrow(bool towards_minus_x, ImVec2 t, int scale, ImDrawList* list, ImU32 color, int rotation);

// The pictogram of a symbol code at `center`, in units of `scale` pixels, turned by `rotation`
// quarter turns: 1 ground mark, 2 GND node, 3 supply mark, 4 VCC node, 5 signal generator,
// 6 capacitor, 7 resistor, 8 inductor, 9 oscilloscope, 10 diode, 11 randomized generator,
// 12 frequency sweep, 13 junction (nothing), 14/15 IBIS driver/receiver, 16/17 their
// differential pairs (`pins_swapped` puts the positive lead below). `labels` adds the terminal
// arrows and the "GND" text. Any other code draws nothing.
void draw_component_symbol(ImDrawList* list, uint32_t code, ImVec2 center, ImU32 color, int scale, bool labels,
                           int rotation, bool pins_swapped);

using Wire_Path = std::vector<ImVec2>;

// start, (start.x, end.y), end: a vertical leg, then a horizontal one.
Wire_Path make_l_route(ImVec2 start, ImVec2 end);
// The cheapest L route between two boxes (top-left and size) leaving the start box by
// `start_side` and entering the end box by `end_side` (0 top, 1 left, 2 bottom, 3 right; a
// negative side tries all four); cost is the Manhattan length in whole pixels, the first of equal
// costs wins. `obstacles` is accepted for the callers' sake and not read.
Wire_Path route_wire(ImVec2 start, ImVec2 end, int start_side, int end_side, ImVec2 start_size, ImVec2 end_size,
                     const std::vector<Wire_Path>& obstacles = {});
// The same with the end side free.
Wire_Path route_wire_to_node(ImVec2 start, ImVec2 end, int start_side, ImVec2 start_size, ImVec2 end_size,
                             const std::vector<Wire_Path>& obstacles = {});
// Inserts a 3-pixel hop at parameter t of segment a (point a to a + 1): upwards on a mostly
// horizontal segment, leftwards otherwise, in the direction of travel. Returns 4.
int insert_crossing_hop(Wire_Path& path, size_t a, double t);
// Draws a wire: moves it off the paths drawn before it in this frame, squares it again, hops
// over their crossings, appends it to `drawn_paths`, draws the segments (thickness 1) and a dot
// of radius d at each end. True when the mouse is within d of a segment's box.
bool draw_wire_path(ImDrawList* list, Wire_Path& path, ImU32 color, std::vector<Wire_Path>& drawn_paths,
                    const std::vector<Wire_Path>& obstacles, int half_width);
// The candidate with the least length and bends (ties to the later); candidates must not be empty.
Wire_Path choose_wire_route(const std::vector<Wire_Path>& candidates);
// Parameter along p1-p2 of a crossing strictly inside both segments (and the point), else -1.
double segment_crossing(ImVec2 p1, ImVec2 p2, ImVec2 p3, ImVec2 p4, ImVec2& at);

// A capacitance label of a hovered electrode's annotations: its text, the top-left corner where
// it would stand, and the point of its curve or ground mark it names. No text: no label.
struct Annotation_Label {
    std::string text;
    ImVec2 wanted{0, 0};
    ImVec2 anchor{0, 0};
};
// A screen rectangle: top-left and bottom-right.
struct Screen_Box {
    ImVec2 min, max;
};

// How far below its node's bottom edge an electrode's ground mark reaches.
constexpr float ground_mark_depth = 40;
// The ground mark under an electrode node, into the foreground draw list (or, where it would
// stand over another node, dimmed into `under_nodes`, the canvas's list beneath the node windows),
// and its label: the capacitance to ground (self minus every mutual capacitance of row k).
// Nothing when k is outside the matrix.
Annotation_Label draw_ground_capacitance(ImVec2 node_pos, ImVec2 node_size, const std::vector<std::vector<double>>& matrix,
                                         uint32_t k, ImDrawList* under_nodes = nullptr);
// The box the ground mark under a node takes.
Screen_Box ground_mark_box(ImVec2 node_pos, ImVec2 node_size);
// The links of a hovered node to the others: each from the side of its node facing the other to
// the side of the other facing it, the bowed curve between them where it passes clear of every
// other node, else a path around those nodes on a grid of a few pixels, pulled straight wherever
// it can go straight. The grid is laid once over all the nodes' boxes for every link among them.
class Coupling_Router {
public:
    // A gap between two nodes at least this wide always lets a link through: the clearance it
    // keeps off each of them and two of the grid's cells.
    static constexpr float channel = 20;
    explicit Coupling_Router(std::vector<Screen_Box> boxes);
    // The link of boxes a and b (indices) as a polyline; empty where the two are too close for a
    // link. `canvas_min`/`canvas_max` give the canvas's extent, which sets how far the curve bows.
    std::vector<ImVec2> path(size_t a, size_t b, ImVec2 canvas_min, ImVec2 canvas_max) const;
    // Whether the segment p-q passes through box k's inside grown by `grow` pixels on every side
    // (touching its edge is not).
    static bool segment_meets(ImVec2 p, ImVec2 q, const Screen_Box& box, float grow);
    // Whether the link of a and b along `path` keeps off every other node as a routed link does.
    bool clear(const std::vector<ImVec2>& path, size_t a, size_t b) const;

private:
    // Whether a segment of the link of a and b keeps off every other box and out of a and b.
    bool clear_for(ImVec2 p, ImVec2 q, size_t a, size_t b) const;
    // The shortest way on the grid from any of a's side points to any of b's, pulled straight.
    std::vector<ImVec2> around(const std::array<ImVec2, 4>& from, const std::array<ImVec2, 4>& to, size_t a, size_t b) const;

    std::vector<Screen_Box> boxes_;
    ImVec2 origin_{0, 0};
    int columns_ = 0, rows_ = 0;
    // Per cell: how many boxes (grown by the clearance) it meets, and the first two of them.
    std::vector<uint16_t> count_;
    std::vector<int32_t> first_, second_;
};
// Draws the polyline of the link of nodes a and b (indices into `nodes`) into the foreground draw
// list, or, for a link that crosses other nodes (`under_nodes` given), dimmed into `under_nodes`,
// the canvas's list beneath the node windows, so that it passes under them; and gives its label, their mutual capacitance (none for 0 or an empty path). The label is
// wanted centred on the link, at its point nearest the middle where it stands inside the view and
// off every node; where it fits nowhere on it, at the middle, moved beside the two nodes rather
// than over their fields, inside the view.
Annotation_Label draw_coupling_curve(const std::vector<ImVec2>& path, const std::vector<Screen_Box>& nodes, size_t a,
                                     size_t b, double capacitance, ImDrawList* under_nodes = nullptr);
// Top-left corners for the labels, in their order: each stands where it wants to unless its plate
// there meets one of `keep_clear` (the nodes) or a label placed before it; then at the nearest
// free place of a grid around it, inside [view_min, view_max]. Where none is free within a third
// of the view it stays where it wanted, kept inside the view. A label without text takes no room.
std::vector<ImVec2> place_annotation_labels(const std::vector<Annotation_Label>& labels, const std::vector<Screen_Box>& keep_clear,
                                            ImVec2 view_min, ImVec2 view_max);
// Draws the labels at their places into the foreground draw list; one moved from where it wanted
// to stand is tied to its anchor by a line, drawn into `ties` where given (the canvas's list, so
// that a line across a node passes beneath it). A label without text draws nothing.
void draw_annotation_labels(const std::vector<Annotation_Label>& labels, const std::vector<ImVec2>& at,
                            ImDrawList* ties = nullptr);
// "%f pF" of a value in farads.
std::string capacitance_label(double farads);

void draw_gear_icon(ImVec2 center, float radius, ImU32 color);
void draw_rotate_icon(ImVec2 center, float radius, ImU32 color);
