// The crosstalk window's edits of the user's circuit and the numbers it shows, as plain
// functions on the circuit record: placement, snapping, wires and ties, removal, the generator
// connection check, "Tidy Up", value texts, the quick-select frequencies, the time axis of the
// result plot and its line segments, the netlist export. The window (crosstalk_gui.h) calls
// them every frame; nothing here needs a display.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "custom_components.h"
#include "v3d.h"

class Crosstalk_analyzer;
struct Named_Series;

namespace crosstalk_gui {

// Placement codes of the palette (not component types).
enum Palette_Tool : int {
    tool_none = 0,
    tool_ground = 1,
    tool_supply = 4,
    tool_signal_generator = 5,
    tool_capacitor = 6,
    tool_resistor = 7,
    tool_inductor = 8,
    tool_oscilloscope = 9,
    tool_diode = 10,
    tool_randomized_generator = 11,
    tool_frequency_sweep = 12,
    tool_junction = 13,
    tool_ibis = 16,
};

// The value an automatic junction (made when a connected terminal is tied to an electrode) holds.
inline constexpr double automatic_junction_value = -999.0;

// Canvas variables that outlive a frame; every one that holds a component index is renumbered
// by remove_component.
struct Canvas_State {
    int mouse_last_clicked_on = -1;  // pending terminal: component * 2 + terminal; -1 none
    int placement_mode = tool_none;
    float place_point[2] = {-1, -1};
    int renaming_component = -1;
    // The hovered node whose name stands raised above it, clear of its buttons; -1 none.
    int raised_name_component = -1;
    int value_edit_component = -1;
    int second_value_edit_component = -1;
    int properties_component = -1;
    int active_ibis_component_idx = -1;
    bool show_ibis_configuration = false;
    int moving_junction = -1;
    int wire_drag_component = -1;
    bool wire_drag_along_x = false;
    int hovered_wire = -1;
    int hovered_link_component = -1;
    int hovered_link_terminal = 0;
    int popup_wire = -1;
    int popup_link_component = -1;
    bool double_click_blocked = true;
};

// ---- positions

// Snaps a stored node position down to the 16-pixel grid (two's complement: -5 -> -16). The
// unplaced mark (-1, -1) stays, so that unplaced nodes are still placed.
V3i snap_to_grid(const V3i& position);

struct Point2 {
    float x = 0, y = 0;
};
// Free top-left corner for a box of the given size near start, below or beside the boxes
// placed so far, inside lo..hi; gives up (returns the last candidate) when it runs off the right.
// A placed box is in the way when it meets the box grown by `clearance` (touching counts); one in
// the way pushes it 4 + clearance.y below, and a new column starts 4 + clearance.x to the right.
Point2 find_free_node_position(Point2 start, Point2 size, const std::vector<Point2>& placed,
                               const std::vector<Point2>& placed_sizes, Point2 lo, Point2 hi, Point2 clearance = {0, 0});
// The clearance for `find_free_node_position` of the nodes the user has not placed, such that
// `count` boxes of `size` laid out from lo down the columns fit inside lo..hi: gaps of `channel`
// between the columns and room for `below` (and 4 pixels) under each node where they fit so, else
// gaps of `channel` both ways, else the 4 pixels of a placed node.
Point2 automatic_node_clearance(size_t count, Point2 size, Point2 lo, Point2 hi, float channel, float below);
// p clamped into lo..hi, plus offset.
Point2 clamp_to_canvas(Point2 p, Point2 offset, Point2 lo, Point2 hi);

// A placement cursor that walks a grid of 150 x 80 pixel cells with a growing stagger; kept for
// callers that place several new nodes in one go.
struct Placement_Cursor {
    Point2 cursor{0, 32};
    int stagger = 0;
};
// The next place for an item of item_size in area: `requested` when it is not (-1, -1) (the
// cursor restarts at the origin), else the cursor, or the pending click when use_mouse is set.
Point2 next_placement_position(Placement_Cursor& state, Point2 area, Point2 item_size, bool use_mouse,
                               Point2 place_point, Point2 requested);
void reset_placement_cursor(Placement_Cursor& state);

// An electrode node as drawn in this frame, for "Tidy Up".
struct Diagram_Electrode {
    int32_t electrode_index = -1;
    float local_y = 0;  // window-local y of its node
};
// "Tidy Up": every component re-placed; passives tied only on the right to an electrode are
// turned round; components beside their electrodes, the rest along their wires.
void tidy_up(Custom_Components& circuit, const std::vector<Diagram_Electrode>& electrodes, Point2 canvas_min,
             Point2 canvas_max);

// ---- values and names

struct Unit_Table {
    std::vector<std::string> labels;
    std::vector<double> factors;  // shown = stored * factor
};
const Unit_Table& capacitance_units();
const Unit_Table& inductance_units();
const Unit_Table& resistance_units();
const Unit_Table& frequency_units();
const Unit_Table& rise_time_units();
// The table of a component's main value; nullptr for kinds without one.
const Unit_Table* value_units(const Custom_Component& component);

// A shown number: three significant digits between 0.01 and 1000 (both excluded), one
// otherwise, in the C locale: 47 -> "47", 1500 -> "2e+03", 4.7e-4 -> "0.0005".
std::string number_text(double shown);
// The value line of a component node: " 100  pF" for 1e-10 F in pF; "" for kinds without one.
std::string node_value_text(const Custom_Component& component);

// prefix + the smallest n >= 1 that no component is called: "D2" beside "D1" and "D3".
std::string first_free_name(const Custom_Components& circuit, const std::string& prefix);
// A resistor (kind 0), capacitor (1) or inductor (2) as the main window's add commands make it.
Custom_Component make_passive_component(int kind, const Custom_Components& circuit);
// The component a palette tool places (ties -2, unplaced); false for the passive tools, which
// the main window adds, and for tools that add nothing.
bool make_palette_component(int tool, const Custom_Components& circuit, Custom_Component& out);

// ---- connections

// Left click on terminal t of component i; returns true when the circuit changed (the caller
// restarts the analyser).
bool click_terminal(Custom_Components& circuit, Canvas_State& canvas, int i, int t);
// Left click on the node of the electrode with this index while a terminal may be pending.
bool click_electrode(Custom_Components& circuit, Canvas_State& canvas, int32_t electrode_index);
// Left click on empty canvas while a wire is pending: a user junction there, the wire continues
// from it. at: window-local mouse position.
bool click_empty_canvas(Custom_Components& circuit, Canvas_State& canvas, Point2 at);
// The "Remove wire" popup's item for wire w ("Remove wire from R1 to C1"); "" for no such wire.
std::string remove_wire_text(const Custom_Components& circuit, int w);
// Erases wire w and its terminal bytes; false for an index outside the list.
bool remove_wire(Custom_Components& circuit, int w);

// Removes component r: its wires go, later indices in wires and in every canvas variable drop
// by one, variables equal to r become -1.
bool remove_component(Custom_Components& circuit, Canvas_State& canvas, int r);
// Connection count: ties that are not -2 plus wire ends naming the component.
std::vector<int> connection_counts(const Custom_Components& circuit);

// Wires and electrode links that add nothing to the circuit, recomputed every frame and drawn in
// the marked colour: the last connection of an automatic junction left with one, every later
// wire between the same two components, and wires that lead only to junctions reaching no tie
// and no component.
struct Redundant_Marks {
    std::vector<bool> wire, left_link, right_link;
    std::vector<int> counts;  // connection counts left after the dangling junctions' pruning
};
Redundant_Marks mark_redundant_connections(const Custom_Components& circuit, std::vector<int> counts);
// The junction removed without a request: a user junction without connections, or an automatic
// one with fewer than two; -1 none.
int orphan_junction(const Custom_Components& circuit, const std::vector<int>& counts);

// The generator connection check.
struct Connection_Node {
    std::vector<int32_t> neighbours;
    std::vector<int32_t> edge_labels;  // -1 left tie, -2 right tie, >= 0 wire index
    uint16_t type = 0;
    int32_t net_id = -2;
    int32_t component_index = -1;
};
std::vector<Connection_Node> build_circuit_nodes(const Custom_Components& circuit);
bool find_invalid_connection(const std::vector<Connection_Node>& nodes, int32_t& start_node,
                             int32_t& component_index, int32_t& label);
void repair_generator_connections(Custom_Components& circuit);

// ---- the result plot

// Quick-select buttons of the generators: half, once, twice and four times each generator's
// frequency, labels unique in order of appearance.
struct Quick_Select_Button {
    std::string label;   // "500 MHz"
    float number = 0;    // shown number
    int unit = 0;        // 0 Hz .. 3 GHz
};
struct Quick_Select {
    std::vector<Quick_Select_Button> buttons;
    bool has_fastest = false;  // the fastest generator's own frequency (multiplier 1)
    float fastest_number = 0;
    int fastest_unit = 0;
};
Quick_Select quick_select(const Custom_Components& circuit);

// Frequency of the time plot in Hz; a value that is not finite and > 0 gives fallback_hz.
double analysis_frequency_hz(float number, int unit, double fallback_hz);

// The x axis of the result plot, in seconds, with the unit text and its scale.
struct Time_Axis {
    double x_min = 0, x_max = 0;
    std::string unit;
    double scale = 1;
};
Time_Axis time_axis(bool wrap_mode, bool grow_x_to_fit, double scroll_x, double latest_trace_time, double frequency_hz);

// One trace folded (wrap mode) or laid along the time axis as pairs of points, thinned to about
// 20000 / trace_count points in the first period. latest_trace_time gets the shifted time of
// the newest sample. xs and ys are reused buffers.
void build_trace_segments(const std::vector<std::pair<double, double>>& samples, size_t trace_count, double phi,
                          double frequency_hz, bool wrap_mode, double scale, std::vector<float>& xs,
                          std::vector<float>& ys, float& latest_trace_time);

// Eye-centring offset: T/4 before the first mid-level crossing after both the high and the low
// quarter were seen, over the shown traces; 0 when there is none.
double eye_offset(const std::vector<Named_Series>& traces, const std::vector<bool>& shown, double ymin, double ymax,
                  double period);

// The SPICE netlist of the analyser's first job, read under that job's lock. Empty with a
// message ("no diagram yet", "Shared ptr not initialized") when there is none. `notes`, when
// given, gets a line for each name the netlist writes without its control characters.
std::string first_job_netlist(Crosstalk_analyzer& analyser, std::string& message,
                              std::vector<std::string>* notes = nullptr);

}  // namespace crosstalk_gui
