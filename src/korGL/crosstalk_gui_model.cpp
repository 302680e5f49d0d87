/*
 * Holds the logic behind the circuit diagram: it lays out boxes, formats values, creates
 * components, turns clicks into connections and prepares data for the result plot. A connection is
 * either a tie stored in a component's from or to, or a wire whose terminals sit at the same index
 * in wire_ends. A click handler keeps the pending terminal in Canvas_State, and once a later click
 * completes a connection, it calls repair_generator_connections, which searches a graph built from
 * the circuit and cuts what it reports. Removing items shifts indices, so wires and canvas state
 * are renumbered along with them.
 */
#include "korGL/crosstalk_gui_model.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <locale>
#include <mutex>
#include <ostream>
#include <sstream>

#include "circuit.h"
#include "crosstalk.h"

namespace crosstalk_gui {

// ---- positions

V3i snap_to_grid(const V3i& position) {
    // The pair (-1, -1) marks a component that has no position yet; masking would turn it into
    // (-16, -16) and lose the mark.
    if (position.x == -1 && position.y == -1) return position;
    V3i snapped = position;
    // Clearing the low four bits rounds down to a multiple of 16, for negative values too: 47
    // becomes 32 and -5 becomes -16. z is left as it is.
    snapped.x = position.x & ~15;
    snapped.y = position.y & ~15;
    return snapped;
}

// Searches down the current column from start and moves one column to the right when the bottom is
// reached. Start is raised to lo but not limited by hi. When no column is left before hi.x, the
// position just past the last column is returned without an overlap check, so a caller gets a
// position even on a full canvas.
Point2 find_free_node_position(Point2 start, Point2 size, const std::vector<Point2>& placed,
                               const std::vector<Point2>& placed_sizes, Point2 lo, Point2 hi, Point2 clearance) {
    float x = std::max(lo.x, start.x), y = std::max(lo.y, start.y);
    const float w = size.x, h = size.y, cx = clearance.x, cy = clearance.y;
    // Each pass moves the box at least below one placed box, so the passes are bounded.
    for (size_t guard = 0; guard < 4 * (placed.size() + 2) * (placed.size() + 2) + 64; ++guard) {
        // A box whose bottom would touch hi.y no longer fits in this column.
        // automatic_node_clearance counts rows and columns with the same strict limits and the
        // same step of size + 4 + clearance, so the two must change together.
        if (y + h >= hi.y) {
            y = lo.y;
            x += w + 4 + cx;
        }
        if (x + w >= hi.x) break;
        bool moved = false;
        for (size_t i = 0; i < placed.size() && i < placed_sizes.size(); ++i) {
            const Point2 p = placed[i], s = placed_sizes[i];
            // Both comparisons include equality, so boxes that merely touch count as overlapping.
            // The extra 4 in the step below gets past that: under a box from y 0 to 96 with no
            // clearance, the next try is y = 100, and 100 <= 96 is false.
            if (x - cx <= p.x + s.x && p.x <= x + w + cx && y - cy <= p.y + s.y && p.y <= y + h + cy) {
                // y changes while the loop is still running, so the boxes after this one are
                // tested against the new y. The earlier ones are tested again in the next pass,
                // which moved = true asks for.
                y = p.y + s.y + 4 + cy;
                moved = true;
            }
        }
        if (!moved) break;
    }
    return Point2{x, y};
}

// Picks the roomiest clearance with which count boxes still fit between lo and hi: first with the
// larger vertical gap, then with the same gap both ways, and zero if neither gives enough rows
// times columns.
Point2 automatic_node_clearance(size_t count, Point2 size, Point2 lo, Point2 hi, float channel, float below) {
    // As `find_free_node_position` stacks them: a box stays in its column while its bottom is
    // above hi.y, and a column is used while its right edge is left of hi.x.
    const auto along = [](float from, float to, float extent, float pitch) {
        // Counts the places along one axis. From 0 to 400 with extent 96 and pitch 100, 3.04
        // rounds down to 3, plus 1 gives 4 places (0, 100, 200, 300). The small subtraction keeps
        // an exact fit out: with a limit of 396 the fourth box would end at 396, which the
        // placement refuses, so the result is 3.
        return from + extent < to ? static_cast<size_t>(std::floor((to - extent - from) / pitch - 1e-6f)) + 1 : 0;
    };
    // The placement already leaves 4 between boxes, so that much is taken off the wanted channel;
    // a channel of 4 or less needs no clearance.
    const float c = std::max(0.0f, channel - 4);
    for (const Point2 clearance : {Point2{c, std::max(c, below)}, Point2{c, c}})
        if (along(lo.y, hi.y, size.y, size.y + 4 + clearance.y) * along(lo.x, hi.x, size.x, size.x + 4 + clearance.x) >= count)
            return clearance;
    return Point2{0, 0};
}

// Limits p before adding the offset, so lo and hi are in the coordinates of p, not of the result.
// If lo exceeds hi, hi wins because the minimum is taken last.
Point2 clamp_to_canvas(Point2 p, Point2 offset, Point2 lo, Point2 hi) {
    return Point2{std::min(std::max(p.x, lo.x), hi.x) + offset.x, std::min(std::max(p.y, lo.y), hi.y) + offset.y};
}

// Chooses where a new item goes: an explicit request first, then the mouse point, then a cursor
// that walks over the area in rows. The cursor advances in the mouse case too, so later automatic
// placements do not reuse the skipped spot.
Point2 next_placement_position(Placement_Cursor& state, Point2 area, Point2 item_size, bool use_mouse,
                               Point2 place_point, Point2 requested) {
    // (-1, -1) means no request, so a request with just one coordinate at -1 still counts.
    // Honouring one restarts the cursor at the origin.
    if (requested.x != -1 || requested.y != -1) {
        state.cursor = Point2{0, 0};
        return requested;
    }
    Point2 q{std::max(state.cursor.x, 0.0f), std::max(state.cursor.y, 0.0f)};
    // x is rewritten below in any case, but y changes only when a row ends, so a negative y has to
    // be cleared here.
    if (state.cursor.y < 0) state.cursor.y = 0;
    Point2 result = q;
    // Centres the item on the mouse point; (-1, -1) again stands for no point.
    if (use_mouse && (place_point.x != -1 || place_point.y != -1))
        result = Point2{place_point.x - item_size.x / 2, place_point.y - item_size.y / 2};
    state.cursor.x = q.x + 150;
    if (state.cursor.x > area.x) {
        // Each new row starts 3 further right than the last, so that items on a second round over
        // the area do not exactly cover the first ones. The shift returns to 0 once it passes 64.
        state.stagger += 3;
        if (state.stagger > 64) state.stagger = 0;
        state.cursor.x = static_cast<float>(state.stagger);
        // The next row is 80 lower, or back near the top when that would leave the area.
        state.cursor.y = q.y + 80 > area.y ? static_cast<float>(state.stagger) : q.y + 80;
    }
    return result;
}

void reset_placement_cursor(Placement_Cursor& state) { state.cursor = Point2{0, 0}; }

// Lays out the whole diagram afresh. Components tied to an electrode are put beside it, the others
// spread to the right along the wires, and a last pass separates the boxes. The order matters: the
// spreading starts from the electrode components, and the last pass needs a wished position for
// each box.
void tidy_up(Custom_Components& circuit, const std::vector<Diagram_Electrode>& electrodes, Point2 canvas_min,
             Point2 canvas_max) {
    auto& items = circuit.items;
    // A negative x serves below as the mark for not placed yet, so old positions must be wiped
    // first.
    for (auto& c : items) c.diagram_position = V3i{-1, -1, c.diagram_position.z};
    // Electrode side on the left.
    for (size_t i = 0; i < items.size(); ++i) {
        Custom_Component& c = items[i];
        if (c.type > custom_ground_node) continue;
        // Turns a component around when only its to side is tied to an electrode: from = -2, to =
        // 3 becomes from = 3, to = -2.
        if (c.from < 0 && c.to >= 0) {
            std::swap(c.from, c.to);
            for (size_t w = 0; w < circuit.wires.size() && w < circuit.wire_ends.size(); ++w) {
                // The terminals have changed places, so wire ends on this component are flipped to
                // stay on the same physical side. The two ends are tested separately because a
                // wire may have both on one component.
                if (circuit.wires[w].first == static_cast<int64_t>(i))
                    circuit.wire_ends[w].first = circuit.wire_ends[w].first == 0 ? 1 : 0;
                if (circuit.wires[w].second == static_cast<int64_t>(i))
                    circuit.wire_ends[w].second = circuit.wire_ends[w].second == 0 ? 1 : 0;
            }
        }
    }
    // Looks up the height of the electrode a tie names. Ground and free ties are negative and
    // never match, and y is then left unchanged.
    auto electrode_y = [&](int32_t tie, float& y) {
        for (const auto& e : electrodes)
            if (tie >= 0 && e.electrode_index == tie) {
                y = e.local_y;
                return true;
            }
        return false;
    };
    for (auto& c : items) {
        float y = 0;
        // The from tie is tried first; to is looked at only when from names no listed electrode.
        if (electrode_y(c.from, y) || electrode_y(c.to, y)) c.diagram_position = V3i{128, static_cast<int32_t>(y), 0};
    }
    const auto valid = [&](int64_t k) { return k >= 0 && k < static_cast<int64_t>(items.size()); };
    // Passes the position on from neighbour to neighbour, 128 further right per wire, until a pass
    // places nothing. The loop ends because each change places one more component and placed ones
    // are not moved here. Components with no path to a placed one stay at -1.
    for (bool changed = true; changed;) {
        changed = false;
        for (const wire_connection& w : circuit.wires) {
            if (!valid(w.first) || !valid(w.second)) continue;
            V3i& a = items[w.first].diagram_position;
            V3i& b = items[w.second].diagram_position;
            if (a.x >= 0 && b.x < 0) {
                b = V3i{a.x + 128, a.y, 0};
                changed = true;
            } else if (b.x >= 0 && a.x < 0) {
                a = V3i{b.x + 128, b.y, 0};
                changed = true;
            }
        }
    }
    std::vector<Point2> placed, sizes;
    for (auto& c : items) {
        // Boxes are settled in list order, so an earlier component keeps its wished place and a
        // later one gives way. A component still at -1 is raised to canvas_min where that is
        // larger, and searches from there.
        const Point2 p = find_free_node_position(
            Point2{static_cast<float>(c.diagram_position.x), static_cast<float>(c.diagram_position.y)}, Point2{64, 96},
            placed, sizes, canvas_min, canvas_max);
        c.diagram_position = V3i{static_cast<int32_t>(p.x), static_cast<int32_t>(p.y), 0};
        placed.push_back(p);
        sizes.push_back(Point2{64, 96});
    }
}

// ---- values and names

const Unit_Table& capacitance_units() {
    // Labels and factors are parallel lists indexed by value_unit. A factor turns the stored
    // base-unit value into the shown number: 1e-10 F times 1e12 is 100 pF. Reordering entries
    // changes the meaning of stored value_unit numbers.
    static const Unit_Table table{{"uF", "nF", "pF", "fF", "aF"}, {1e6, 1e9, 1e12, 1e15, 1e18}};
    return table;
}
const Unit_Table& inductance_units() {
    static const Unit_Table table{{"uH", "nH", "pH", "fH", "aH"}, {1e6, 1e9, 1e12, 1e15, 1e18}};
    return table;
}
const Unit_Table& resistance_units() {
    static const Unit_Table table{{"Ohm", "kOhm", "MOhm"}, {1, 1e-3, 1e-6}};
    return table;
}
const Unit_Table& frequency_units() {
    static const Unit_Table table{{"Hz", "kHz", "MHz", "GHz"}, {1, 1e-3, 1e-6, 1e-9}};
    return table;
}
const Unit_Table& rise_time_units() {
    static const Unit_Table table{{"ms", "us", "ns", "ps"}, {1e3, 1e6, 1e9, 1e12}};
    return table;
}

// Returns null for types whose value has no unit to show; node_value_text then gives an empty
// text.
const Unit_Table* value_units(const Custom_Component& c) {
    switch (c.type) {
        case custom_capacitor: return &capacitance_units();
        case custom_resistor: return &resistance_units();
        case custom_inductor: return &inductance_units();
        case custom_square_wave_generator:
        case custom_randomized_generator:
        case custom_frequency_sweep: return &frequency_units();
        default: return nullptr;
    }
}

// The classic locale keeps the decimal point whatever the user's settings. Between 0.01 and 1000
// the number gets three significant digits; outside, a precision of 0 acts as one significant
// digit in the default float format, so 4700 reads 5e+03.
std::string number_text(double shown) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    const bool three_digits = shown > static_cast<double>(0.01f) && shown < 1000;
    text.precision(three_digits ? 3 : 0);
    text << shown;
    return text.str();
}

std::string node_value_text(const Custom_Component& c) {
    const Unit_Table* units = value_units(c);
    if (units == nullptr) return std::string();
    // A unit index outside the table shows a plain zero without a label instead of reading past
    // the lists.
    if (c.value_unit < 0 || c.value_unit >= static_cast<int64_t>(units->labels.size())) return " " + number_text(0) + " ";
    // An inductor of 1e-7 with unit 1 gives 1e-7 * 1e9, shown as 100 nH.
    return " " + number_text(c.value * units->factors[c.value_unit]) + "  " + units->labels[c.value_unit];
}

std::string first_free_name(const Custom_Components& circuit, const std::string& prefix) {
    return first_free_component_name(circuit, prefix);
}

// Creates an unconnected resistor, capacitor or inductor (kind 0, 1, 2) that starts at 100 Ohm,
// 100 pF or 100 nH, named with the first free name for its letter.
Custom_Component make_passive_component(int kind, const Custom_Components& circuit) {
    static const struct {
        uint16_t type;
        double value;
        int64_t unit;
        const char* prefix;
    } kinds[] = {{custom_resistor, 100.0, 0, "R"}, {custom_capacitor, 1e-10, 2, "C"}, {custom_inductor, 1e-7, 1, "L"}};
    // A kind out of range is pulled to the nearest entry: below 0 gives a resistor, above 2 an
    // inductor.
    const auto& k = kinds[std::clamp(kind, 0, 2)];
    Custom_Component c(k.type, k.value, "", -2, -2);
    c.value_unit = k.unit;
    set_component_name(c, first_free_name(circuit, k.prefix));
    return c;
}

// Builds the component for a palette tool. For a tool without a component it returns false and
// leaves out untouched. Diodes and IBIS buffers get a numbered free name, the rest a fixed label.
bool make_palette_component(int tool, const Custom_Components& circuit, Custom_Component& out) {
    Custom_Component c;
    switch (tool) {
        case tool_ground: c = Custom_Component(custom_ground_node, 0, "", -2, -2); c.label = "GND"; break;
        case tool_supply: c = Custom_Component(custom_supply_node, 3.3, "", -2, -2); c.label = "VCC"; break;
        case tool_signal_generator:
            c = Custom_Component(custom_square_wave_generator, 1e6, "", -2, -2);
            c.label = "Wave Gen";
            // Unit 2 of the frequency table is MHz, so the starting value of 1e6 Hz is shown as 1
            // MHz.
            c.value_unit = 2;
            c.amplitude = 3.3;
            break;
        case tool_randomized_generator:
            c = Custom_Component(custom_randomized_generator, 1e6, "", -2, -2);
            c.label = "Eye Gen";
            c.value_unit = 2;
            c.amplitude = 3.3;
            break;
        case tool_frequency_sweep:
            c = Custom_Component(custom_frequency_sweep, 1e6, "", -2, -2);
            c.label = "FreqSweep";
            c.value_unit = 2;
            break;
        case tool_oscilloscope: c = Custom_Component(custom_voltage_probe, 0, "", -2, -2); c.label = "Read V"; break;
        case tool_diode: c = Custom_Component(custom_diode, 0, "", -2, -2); c.label = first_free_name(circuit, "D"); break;
        case tool_ibis: c = Custom_Component(custom_ibis_buffer, 0, "", -2, -2); c.label = first_free_name(circuit, "IBIS"); break;
        default: return false;
    }
    // Marks the position as not chosen, the same mark snap_to_grid passes through.
    c.diagram_position = V3i{-1, -1, -1};
    out = std::move(c);
    return true;
}

// ---- connections

namespace {

// Guards indices coming from wires and canvas state, which may be -1 or point past the list.
bool valid_component(const Custom_Components& circuit, int64_t i) {
    return i >= 0 && i < static_cast<int64_t>(circuit.items.size());
}

// Adds a wire from terminal ta of component a to terminal tb of component b; terminal 0 is the
// from side and 1 the to side.
void append_wire(Custom_Components& circuit, int64_t a, int64_t b, uint8_t ta, uint8_t tb) {
    // wire_ends must be as long as wires before both grow; if it were shorter, the new entry would
    // land at the index of an older wire.
    circuit.wire_ends.resize(circuit.wires.size());
    circuit.wires.push_back(wire_connection{a, b});
    circuit.wire_ends.emplace_back(ta, tb);
}

// Gives write access to the tie of one terminal: -2 is free, -1 is ground, and 0 or more is an
// electrode index.
int32_t& tie_of(Custom_Component& c, int terminal) { return terminal == 0 ? c.from : c.to; }

}  // namespace

// Handles a click on terminal t of component i and returns true only when the circuit changed. An
// armed tool takes the click first; otherwise the first click remembers the terminal and the
// second one draws the wire.
bool click_terminal(Custom_Components& circuit, Canvas_State& canvas, int i, int t) {
    if (!valid_component(circuit, i)) return false;
    if (canvas.placement_mode != tool_none) {
        const bool ground = canvas.placement_mode == tool_ground;
        // The ground tool ties the clicked terminal to ground and replaces any tie it had. With
        // another tool armed, the click merely ends the placement.
        if (ground) tie_of(circuit.items[i], t) = -1;
        canvas.placement_mode = tool_none;
        if (!ground) return false;
        repair_generator_connections(circuit);
        return true;
    }
    if (canvas.mouse_last_clicked_on < 0) {
        // Component and terminal share one number: terminal 1 of component 3 is stored as 7, and 7
        // / 2 = 3 and 7 % 2 = 1 give them back. A negative number means nothing is pending.
        canvas.mouse_last_clicked_on = 2 * i + t;
        return false;
    }
    const int p = canvas.mouse_last_clicked_on;
    // Cleared before the check, so a pending terminal that names no component does not linger
    // after the click.
    canvas.mouse_last_clicked_on = -1;
    if (!valid_component(circuit, p / 2)) return false;
    append_wire(circuit, p / 2, i, static_cast<uint8_t>(p % 2), static_cast<uint8_t>(t));
    repair_generator_connections(circuit);
    return true;
}

// Connects the pending terminal to an electrode, and does nothing without one. A free terminal
// takes the electrode as its own tie; an occupied one is reached through an extra junction.
bool click_electrode(Custom_Components& circuit, Canvas_State& canvas, int32_t electrode_index) {
    const int p = canvas.mouse_last_clicked_on;
    if (p < 0) return false;
    canvas.mouse_last_clicked_on = -1;
    const int c = p / 2, t = p % 2;
    if (!valid_component(circuit, c)) return false;
    bool wired = false;
    // A wire leaves no trace in from or to, so the wires have to be searched to learn whether this
    // terminal is in use.
    for (size_t w = 0; w < circuit.wires.size() && w < circuit.wire_ends.size(); ++w) {
        wired = wired || (circuit.wires[w].first == c && circuit.wire_ends[w].first == t) ||
                (circuit.wires[w].second == c && circuit.wire_ends[w].second == t);
    }
    // A terminal can store a single tie, so overwriting it would drop the present connection. The
    // junction carries the electrode in its own from side instead and is wired to the terminal
    // through its side 1.
    if (tie_of(circuit.items[c], t) != -2 || wired) {
        const V3i at = circuit.items[c].diagram_position;
        Custom_Component junction(custom_wire_junction, automatic_junction_value, "", electrode_index, -2);
        // Sits to the right of the component for terminal 1 and to the left for terminal 0,
        // somewhat lower.
        junction.diagram_position = V3i{at.x + (t == 1 ? 48 : -48), at.y + 64, 0};
        circuit.items.push_back(junction);
        append_wire(circuit, c, static_cast<int64_t>(circuit.items.size() - 1), static_cast<uint8_t>(t), 1);
    } else {
        tie_of(circuit.items[c], t) = electrode_index;
    }
    repair_generator_connections(circuit);
    return true;
}

// Ends the pending wire in a new junction at the clicked point and keeps drawing from there, so a
// wire can be led round corners by repeated clicks. Returns false when no valid terminal is
// pending.
bool click_empty_canvas(Custom_Components& circuit, Canvas_State& canvas, Point2 at) {
    const int p = canvas.mouse_last_clicked_on;
    if (p < 0 || !valid_component(circuit, p / 2)) return false;
    // The value 0.0 instead of automatic_junction_value tells mark_redundant_connections and
    // orphan_junction that this junction was placed by hand.
    Custom_Component junction(custom_wire_junction, 0.0, "", -2, -2);
    junction.label = " ";
    junction.diagram_position = V3i{static_cast<int32_t>(at.x - 8), static_cast<int32_t>(at.y - 32), 0};
    circuit.items.push_back(junction);
    const int index = static_cast<int>(circuit.items.size() - 1);
    // The wire arrives at side 1 of the junction, while the next one leaves from side 0, as 2 *
    // index below encodes.
    append_wire(circuit, p / 2, index, static_cast<uint8_t>(p % 2), 1);
    repair_generator_connections(circuit);
    // The junction may have been dropped again only together with its wire; the wire goes on
    // from the junction.
    canvas.mouse_last_clicked_on = valid_component(circuit, index) ? 2 * index : -1;
    return true;
}

std::string remove_wire_text(const Custom_Components& circuit, int w) {
    if (w < 0 || w >= static_cast<int>(circuit.wires.size())) return std::string();
    return "Remove " + wire_description(circuit, w);
}

// Removes a wire together with its entry in wire_ends, which may be the shorter list. The indices
// of later wires drop by one, and any wire index held elsewhere is left to the caller.
bool remove_wire(Custom_Components& circuit, int w) {
    if (w < 0 || w >= static_cast<int>(circuit.wires.size())) return false;
    circuit.wires.erase(circuit.wires.begin() + w);
    if (w < static_cast<int>(circuit.wire_ends.size())) circuit.wire_ends.erase(circuit.wire_ends.begin() + w);
    return true;
}

// Removes a component with its wires and corrects the indices that point into the list. Removing
// component 2 turns a wire between 1 and 4 into one between 1 and 3.
bool remove_component(Custom_Components& circuit, Canvas_State& canvas, int r) {
    if (!valid_component(circuit, r)) return false;
    // Runs from the back, so that erasing a wire does not shift the ones still to be checked.
    for (size_t w = circuit.wires.size(); w-- > 0;) {
        if (circuit.wires[w].first == r || circuit.wires[w].second == r) remove_wire(circuit, static_cast<int>(w));
    }
    // No remaining wire touches r at this point, so lowering the larger indices is enough.
    for (auto& w : circuit.wires) {
        if (w.first > r) --w.first;
        if (w.second > r) --w.second;
    }
    circuit.items.erase(circuit.items.begin() + r);
    // An index of the removed component becomes -1 and a larger one drops by one. A new component
    // index in Canvas_State needs a line below as well, or it would point at the wrong component
    // after a removal.
    auto renumber = [r](int& index) {
        if (index == r) index = -1;
        else if (index > r) --index;
    };
    renumber(canvas.renaming_component);
    renumber(canvas.value_edit_component);
    renumber(canvas.second_value_edit_component);
    renumber(canvas.properties_component);
    renumber(canvas.active_ibis_component_idx);
    renumber(canvas.moving_junction);
    renumber(canvas.wire_drag_component);
    renumber(canvas.hovered_link_component);
    renumber(canvas.popup_link_component);
    if (canvas.mouse_last_clicked_on >= 0) {
        const int c = canvas.mouse_last_clicked_on / 2, t = canvas.mouse_last_clicked_on % 2;
        // The same correction for the combined number: with component 2 removed, 7 (component 3,
        // terminal 1) becomes 5 (component 2, terminal 1).
        canvas.mouse_last_clicked_on = c == r ? -1 : (c > r ? 2 * (c - 1) + t : canvas.mouse_last_clicked_on);
    }
    // The configuration window has no component left to edit, so it closes.
    if (canvas.active_ibis_component_idx < 0) canvas.show_ibis_configuration = false;
    // Wire indices changed as well.
    canvas.hovered_wire = -1;
    canvas.popup_wire = -1;
    return true;
}

// Counts the ties and wire ends of each component. Ground ties count like electrode ties, and a
// wire with both ends on one component counts twice.
std::vector<int> connection_counts(const Custom_Components& circuit) {
    std::vector<int> counts(circuit.items.size(), 0);
    for (size_t i = 0; i < circuit.items.size(); ++i)
        counts[i] = (circuit.items[i].from != -2) + (circuit.items[i].to != -2);
    for (const auto& w : circuit.wires) {
        if (valid_component(circuit, w.first)) ++counts[w.first];
        if (valid_component(circuit, w.second)) ++counts[w.second];
    }
    return counts;
}

// Marks the wires and ties that add nothing, without changing the circuit, in three stages that
// build on each other: dangling automatic junctions, duplicate wires, then junction groups
// attached to nothing. counts is a private copy; the first stage lowers it, and the later two
// leave it alone.
Redundant_Marks mark_redundant_connections(const Custom_Components& circuit, std::vector<int> counts) {
    const size_t n = circuit.items.size(), wires = circuit.wires.size();
    counts.resize(n, 0);
    Redundant_Marks m{std::vector<bool>(wires, false), std::vector<bool>(n, false), std::vector<bool>(n, false), {}};
    auto automatic = [&](size_t i) {
        return circuit.items[i].type == custom_wire_junction && circuit.items[i].value == automatic_junction_value;
    };
    // An automatic junction down to one connection: that connection leads nowhere.
    for (bool changed = true; changed;) {
        changed = false;
        for (size_t i = 0; i < n; ++i) {
            // With two or more connections the junction still joins something, and with none there
            // is nothing left to mark.
            if (!automatic(i) || counts[i] != 1) continue;
            const Custom_Component& c = circuit.items[i];
            const int64_t me = static_cast<int64_t>(i);
            bool done = false;
            for (size_t w = 0; w < wires && !done; ++w) {
                const wire_connection& x = circuit.wires[w];
                if (m.wire[w] || (x.first != me && x.second != me)) continue;
                m.wire[w] = true;
                counts[i] = 0;
                const int64_t other = x.first == me ? x.second : x.first;
                // The component at the other end loses a connection as well. If it is an automatic
                // junction now down to one, a later step marks its last link, so a whole dangling
                // chain is taken back link by link.
                if (other >= 0 && static_cast<size_t>(other) < n) --counts[static_cast<size_t>(other)];
                done = true;
            }
            // Reached when no unmarked wire remains, so the single connection must be a tie; from
            // is tried before to.
            if (!done && c.from != -2 && !m.left_link[i]) m.left_link[i] = true, counts[i] = 0, done = true;
            else if (!done && c.to != -2 && !m.right_link[i]) m.right_link[i] = true, counts[i] = 0, done = true;
            changed = changed || done;
        }
    }
    // Later wires between the same two components.
    for (size_t w = 0; w < wires; ++w) {
        if (m.wire[w]) continue;
        const wire_connection& a = circuit.wires[w];
        // The wire with the lowest index stays and the later ones between the same pair are
        // marked, whichever way round they were drawn.
        for (size_t v = w + 1; v < wires; ++v) {
            const wire_connection& b = circuit.wires[v];
            if (!m.wire[v] && ((a.first == b.first && a.second == b.second) || (a.first == b.second && a.second == b.first)))
                m.wire[v] = true;
        }
    }
    // Junctions that reach neither a tie nor a component.
    auto valid = [n](int64_t i) { return i >= 0 && static_cast<size_t>(i) < n; };
    std::vector<bool> shown(n, false);
    for (size_t i = 0; i < n; ++i) {
        const Custom_Component& c = circuit.items[i];
        // Starting points are the components that are not junctions and the junctions with a tie
        // the first stage did not mark.
        shown[i] = c.type != custom_wire_junction || (c.from != -2 && !m.left_link[i]) || (c.to != -2 && !m.right_link[i]);
    }
    for (bool changed = true; changed;) {
        changed = false;
        for (size_t w = 0; w < wires; ++w) {
            const wire_connection& x = circuit.wires[w];
            if (m.wire[w] || !valid(x.first) || !valid(x.second)) continue;
            const size_t a = static_cast<size_t>(x.first), b = static_cast<size_t>(x.second);
            // Spreads from a shown end to the other along unmarked wires, repeated until a pass
            // changes nothing. Two junctions wired just to each other both stay unshown, and the
            // loop below marks their wire.
            if (shown[a] != shown[b]) shown[a] = shown[b] = true, changed = true;
        }
    }
    for (size_t w = 0; w < wires; ++w) {
        const wire_connection& x = circuit.wires[w];
        if (!m.wire[w] && ((valid(x.first) && !shown[static_cast<size_t>(x.first)]) ||
                           (valid(x.second) && !shown[static_cast<size_t>(x.second)])))
            m.wire[w] = true;
    }
    m.counts = std::move(counts);
    return m;
}

// Finds the first junction that has lost its purpose, or -1. One placed by hand goes when it has
// no connection at all, an automatic one as soon as it has fewer than two. Removing the result
// shifts the later indices, so counts must be rebuilt before the next call.
int orphan_junction(const Custom_Components& circuit, const std::vector<int>& counts) {
    for (size_t i = 0; i < circuit.items.size() && i < counts.size(); ++i) {
        const Custom_Component& c = circuit.items[i];
        if (c.type != custom_wire_junction) continue;
        const bool automatic = c.value == automatic_junction_value;
        if ((!automatic && counts[i] == 0) || (automatic && counts[i] < 2)) return static_cast<int>(i);
    }
    return -1;
}

// Turns the circuit into a graph. The components come first, so their node index equals their list
// index; after them comes one node per distinct tie, shared by the terminals tied to it. Edge
// labels tell what to cut: -1 a from tie, -2 a to tie, 0 or more a wire index.
std::vector<Connection_Node> build_circuit_nodes(const Custom_Components& circuit) {
    std::vector<Connection_Node> nodes;
    const auto& items = circuit.items;
    for (size_t i = 0; i < items.size(); ++i) {
        Connection_Node node;
        node.type = items[i].type;
        node.net_id = -2;
        node.component_index = static_cast<int32_t>(i);
        nodes.push_back(node);
    }
    auto add_edge = [&](size_t a, size_t b, int32_t label) {
        nodes[a].neighbours.push_back(static_cast<int32_t>(b));
        nodes[a].edge_labels.push_back(label);
    };
    for (size_t j = 0; j < items.size(); ++j) {
        for (int end = 0; end < 2; ++end) {
            const int32_t tie = end == 0 ? items[j].from : items[j].to;
            // Free terminals (-2) get no net node. Component nodes also carry net_id -2, so the
            // search below can match nothing but real nets.
            if (tie < -1) continue;
            const int32_t label = end == 0 ? -1 : -2;
            size_t net = nodes.size();
            for (size_t n = 0; n < nodes.size(); ++n)
                if (nodes[n].net_id == tie) net = n;
            if (net == nodes.size()) {
                Connection_Node node;
                node.type = 0;
                node.net_id = tie;
                node.component_index = -1;
                nodes.push_back(node);
            }
            add_edge(net, j, label);
            add_edge(j, net, label);
        }
    }
    for (size_t w = 0; w < circuit.wires.size(); ++w) {
        const int64_t a = circuit.wires[w].first, b = circuit.wires[w].second;
        // A wire with an end outside the list would name a node that does not exist.
        if (!valid_component(circuit, a) || !valid_component(circuit, b)) continue;
        for (size_t n = 0; n < nodes.size(); ++n) {
            // Net nodes have component_index -1 and the wire ends were checked to be 0 or more, so
            // a wire attaches to component nodes alone.
            if (nodes[n].component_index == a) add_edge(n, static_cast<size_t>(b), static_cast<int32_t>(w));
            if (nodes[n].component_index == b) add_edge(n, static_cast<size_t>(a), static_cast<int32_t>(w));
        }
    }
    return nodes;
}

// Searches outward from the ground and supply components and reports a square wave generator
// reached a second time. visited is shared by the searches: if a ground component reaches the
// generator through wire 4 and a later supply component through wire 6, the second search reports
// the supply component and label 6. The outputs are written only when true is returned.
bool find_invalid_connection(const std::vector<Connection_Node>& nodes, int32_t& start_node, int32_t& component_index,
                             int32_t& label) {
    if (nodes.empty()) return false;
    std::vector<bool> visited(nodes.size(), false);
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].type != custom_ground_node && nodes[i].type != custom_supply_node) continue;
        // Net nodes have type 0, so only components start a search.
        if (nodes[i].net_id >= -1) continue;
        visited[i] = true;
        std::deque<std::pair<int32_t, int32_t>> queue;
        // Each queue entry keeps the label of the edge by which it left the start component,
        // because that is the link the caller cuts, however far away the generator was found.
        for (size_t k = 0; k < nodes[i].neighbours.size(); ++k) queue.emplace_back(nodes[i].neighbours[k], nodes[i].edge_labels[k]);
        while (!queue.empty()) {
            const auto [u, g] = queue.front();
            queue.pop_front();
            if (u < 0 || u >= static_cast<int32_t>(nodes.size())) continue;
            if (visited[u] && nodes[u].type == custom_square_wave_generator && nodes[u].net_id < -1) {
                start_node = static_cast<int32_t>(i);
                component_index = nodes[i].component_index;
                label = g;
                return true;
            }
            visited[u] = true;
            // Components end the search and nets pass it on. This also bounds the search, as the
            // neighbours of a net are components.
            if (nodes[u].net_id < -1) continue;
            for (int32_t v : nodes[u].neighbours) queue.emplace_back(v, g);
        }
    }
    return false;
}

// Restores the connection rules after an edit. It first frees to where both terminals have the
// same tie, then cuts links reported by find_invalid_connection until none is left.
void repair_generator_connections(Custom_Components& circuit) {
    for (auto& c : circuit.items)
        if (c.from == c.to && c.from >= -1) c.to = -2;
    circuit.wire_ends.resize(circuit.wires.size());
    // Each pass cuts one tie or wire, and there are at most two ties per component plus the wires,
    // so the bound is enough. The graph is rebuilt each time because removing a wire shifts the
    // indices used as labels.
    for (size_t guard = 0; guard <= circuit.items.size() * 2 + circuit.wires.size(); ++guard) {
        int32_t start = 0, component = 0, label = 0;
        if (!find_invalid_connection(build_circuit_nodes(circuit), start, component, label)) return;
        // The label belongs to the ground or supply component where the search began, so the cut
        // is made there and the generator's own ties stay.
        if (label == -1) circuit.items[component].from = -2;
        else if (label == -2) circuit.items[component].to = -2;
        else remove_wire(circuit, label);
    }
}

// ---- the result plot

Quick_Select quick_select(const Custom_Components& circuit) {
    static const char* const unit_texts[] = {" Hz", " kHz", " MHz", " GHz"};
    // Offers half, one, two and four times the frequency of each generator and each IBIS buffer
    // with direction 1 as buttons, and notes the fastest base frequency. A generator at 1e6 Hz
    // with unit 2 gives 0.5, 1, 2 and 4 MHz.
    Quick_Select result;
    double fastest_hz = 0;
    for (const Custom_Component& c : circuit.items) {
        const bool generator = c.type == custom_square_wave_generator || c.type == custom_randomized_generator ||
                               c.type == custom_frequency_sweep;
        const bool ibis = c.type == custom_ibis_buffer;
        if (!generator && !ibis) continue;
        for (const float multiplier : {0.5f, 1.0f, 2.0f, 4.0f}) {
            float number = 0;
            int unit = 0;
            double hz = 0;
            if (generator) {
                const float f = multiplier * static_cast<float>(c.value);
                // Limits the unit to the four texts above, since it also serves as their index.
                unit = static_cast<int>(std::clamp<int64_t>(c.value_unit, 0, 3));
                number = f;
                // Converts from Hz to the generator's own unit, one factor of 1000 per step.
                for (int k = 0; k < unit; ++k) number /= 1000.0f;
                hz = f;
            } else {
                if (c.ibis.direction != 1) continue;
                // The rate is scaled by 1e9 and shown in GHz, so a rate of 1 gives the base button
                // 1 GHz.
                const double f = multiplier * static_cast<double>(c.ibis.rate) * 1e9;
                unit = 3;
                number = static_cast<float>(f / 1e9);
                hz = f;
            }
            char buffer[64];
            std::ostringstream text;
            text.imbue(std::locale::classic());
            text.precision(3);
            text << number;
            std::snprintf(buffer, sizeof buffer, "%s%s", text.str().c_str(), unit_texts[unit]);
            const std::string label = buffer;
            // The fastest generator's own frequency counts even when another generator's
            // multiple already gave its label.
            if (multiplier == 1.0f && hz > 0 && std::isfinite(hz) && hz > fastest_hz) {
                fastest_hz = hz;
                result.has_fastest = true;
                result.fastest_number = number;
                result.fastest_unit = unit;
            }
            // Compares the rounded label, not the number, so frequencies equal to three digits
            // share one button. Generators at 1 and 2 MHz give five buttons: 0.5, 1, 2, 4 and 8
            // MHz.
            if (std::any_of(result.buttons.begin(), result.buttons.end(),
                            [&](const Quick_Select_Button& b) { return b.label == label; }))
                continue;
            result.buttons.push_back(Quick_Select_Button{label, number, unit});
        }
    }
    return result;
}

// Converts a number and unit index to Hz: 2.5 with unit 2 gives 2.5e6. Zero, negative, infinite
// and NaN input yields the fallback, which is returned unchecked. The result must have a finite
// period because the plot code divides by it.
double analysis_frequency_hz(float number, int unit, double fallback_hz) {
    const double f = static_cast<double>(number) * std::pow(1000.0, std::clamp(unit, 0, 3));
    return std::isfinite(f) && f > 0 && std::isfinite(1.0 / f) ? f : fallback_hz;
}

// Chooses the visible time span: one period from zero when wrapping, everything up to the latest
// sample when growing, otherwise one period from the scroll position. f must not be zero.
Time_Axis time_axis(bool wrap_mode, bool grow_x_to_fit, double scroll_x, double latest_trace_time, double f) {
    Time_Axis axis;
    const double period = 1.0 / f;
    if (wrap_mode) {
        axis.x_min = 0;
        axis.x_max = period;
    } else if (grow_x_to_fit) {
        axis.x_min = 0;
        axis.x_max = latest_trace_time;
    } else {
        axis.x_min = scroll_x;
        axis.x_max = scroll_x + period;
    }
    // scale multiplies times in seconds to match the label in unit, so the two have to be changed
    // as a pair.
    if (axis.x_max >= 1e-3) axis.unit = "s", axis.scale = 1;
    else if (axis.x_max >= 1e-6) axis.unit = "ms", axis.scale = 1e3;
    else if (axis.x_max >= 1e-9) axis.unit = "us", axis.scale = 1e6;
    else axis.unit = "ns", axis.scale = 1e9;
    return axis;
}

// Turns samples, stored as (value, time), into line segments: two consecutive entries of xs and ys
// are the start and end of one. Long traces are thinned by letting a segment span several samples.
// Samples earlier than phi are skipped. With fewer than two samples the lists stay empty and
// latest_trace_time keeps its old value.
void build_trace_segments(const std::vector<std::pair<double, double>>& samples, size_t trace_count, double phi,
                          double f, bool wrap_mode, double scale, std::vector<float>& xs, std::vector<float>& ys,
                          float& latest_trace_time) {
    xs.clear();
    ys.clear();
    const size_t n = samples.size();
    if (n < 2) return;
    xs.reserve(2 * n - 2);
    ys.reserve(2 * n - 2);
    // About 20000 segments are shared among the traces. With 4 traces each gets 5000, so 12000
    // samples give step 2 and keep 3, and normally every third interval ends a segment. A short
    // trace gets keep 1 and is drawn in full.
    const size_t per_trace = 20000 / std::max<size_t>(1, trace_count);
    const size_t step = n / std::max<size_t>(1, per_trace);
    const size_t keep = step + 1;
    const double period = 1.0 / f;
    double folded = 0;
    bool open = true;
    for (size_t j = 0; j + 1 < n; ++j) {
        const double s = samples[j].second - phi;
        if (s < 0) continue;
        // Stored relative to phi but neither folded nor scaled, as time_axis expects seconds.
        latest_trace_time = static_cast<float>(s);
        if (open) {
            xs.push_back(static_cast<float>((s - folded) * scale));
            ys.push_back(static_cast<float>(samples[j].first));
        }
        const double e = samples[j + 1].second - phi - folded;
        bool wrapped = false;
        if (e > period) {
            // Moves the origin on by the whole periods passed: with a period of 1 ns and e at 1.2
            // ns, folded grows by 1 ns and the next segment starts at 0.2 ns. The current segment
            // still ends at 1.2, so the line runs out past the right edge instead of jumping back
            // across the plot.
            if (wrap_mode) folded += std::trunc(e * f) / f;
            wrapped = true;
        }
        // The last interval always ends its segment, which keeps the points in pairs; a wrap ends
        // it too, so that no segment joins two periods.
        if (j == n - 2 || j % keep == 0 || wrapped) {
            xs.push_back(static_cast<float>(e * scale));
            ys.push_back(static_cast<float>(samples[j + 1].first));
            open = true;
        } else {
            open = false;
        }
    }
}

// Finds the time shift that puts the earliest mid-level crossing of the shown traces a quarter
// period after the start. Traces beyond the end of shown count as shown. Without a usable crossing
// the result is 0, and for a very early crossing it can be negative.
double eye_offset(const std::vector<Named_Series>& traces, const std::vector<bool>& shown, double ymin, double ymax,
                  double period) {
    if (traces.empty()) return 0;
    // For a range of 0 to 4 the low, middle and high levels are 1, 2 and 3.
    const double q = (ymax - ymin) / 4, mid = ymin + 2 * q, high = ymax - q, low = ymin + q;
    double earliest = 1e15;
    bool found = false;
    for (size_t i = 0; i < traces.size(); ++i) {
        if (i < shown.size() && !shown[i]) continue;
        const auto& p = traces[i].points;
        if (p.size() < 2) continue;
        bool seen_high = false, seen_low = false;
        for (size_t j = 1; j < p.size(); ++j) {
            const double v = p[j].first, prev = p[j - 1].first;
            if (v >= high) seen_high = true;
            else if (v <= low) seen_low = true;
            // A crossing counts once the trace has been both high and low, so the initial rise
            // from rest does not set the offset. The time taken is that of the first sample at or
            // past the middle, without interpolation.
            if (seen_high && seen_low && ((prev < mid && v >= mid) || (prev > mid && v <= mid))) {
                if (p[j].second < earliest) earliest = p[j].second;
                found = true;
                break;
            }
        }
    }
    return found ? earliest - period / 4 : 0;
}

// Exports the circuit of the first job as a netlist. On failure the result is empty and message
// gives the reason; on success message is cleared.
std::string first_job_netlist(Crosstalk_analyzer& analyser, std::string& message, std::vector<std::string>* notes) {
    // Declared before the locks, so it is released after them; the job, and the run_lock inside
    // it, therefore outlives the guard that holds it.
    std::shared_ptr<Analysis_Job> job;
    std::lock_guard<std::mutex> jobs(analyser.jobs_lock);
    if (analyser.jobs.empty()) {
        message = "no diagram yet";
        return std::string();
    }
    // jobs_lock is taken before run_lock and both are held through the export. Code that needs
    // both must take them in this order, or the two threads could block each other.
    job = analyser.jobs.front();
    // The worker holds this lock for a whole step, so the circuit is not changing while read.
    std::lock_guard<std::mutex> running(job->run_lock);
    if (!job->circuit) {
        message = "Shared ptr not initialized";
        return std::string();
    }
    message.clear();
    return export_spice_netlist(*job->circuit, notes);
}

}  // namespace crosstalk_gui
