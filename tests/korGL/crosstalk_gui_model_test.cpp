/*
 * Exercises the circuit diagram's logic without drawing anything: placing nodes, wiring by clicks,
 * removal, repair, captions and the preparation of plotted traces. A circuit is a list of items
 * plus two parallel lists, `wires` with item indices and `wire_ends` with the terminal used at
 * each end. An item's `from` and `to` hold an electrode number, -1 for ground or -2 for untied.
 * `Canvas_State` remembers a half-drawn wire as 2 * item + side, so removing an item has to
 * renumber both the wires and the canvas.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "crosstalk.h"
#include "korGL/crosstalk_gui_model.h"

using namespace crosstalk_gui;

namespace {

// The defaults give a component tied to nothing on either side, so a test names just the ties it
// is about.
Custom_Component component(uint16_t type, int32_t from = -2, int32_t to = -2, const std::string& label = "") {
    Custom_Component c(type, 0.0, "", from, to);
    c.label = label;
    return c;
}

// Entry k of `wires` and entry k of `wire_ends` describe the same wire, so both lists must grow
// together. A terminal byte of 0 means the `from` side and 1 the `to` side. Indices are not
// checked, which lets the repair tests build wires that lead to no component.
void add_wire(Custom_Components& circuit, int64_t a, int64_t b, uint8_t ta = 0, uint8_t tb = 0) {
    circuit.wires.push_back(wire_connection{a, b});
    circuit.wire_ends.emplace_back(ta, tb);
}

// Clearing bits rounds towards minus infinity: 37 becomes 32, but -5 becomes -16 and not 0. A
// position with -1 in all three coordinates is the unplaced mark and must survive, while -1 in x
// alone is an ordinary coordinate and snaps to -16.
TEST(CrosstalkGuiModel, SnapClearsTheLowFourBitsAndLeavesTheUnplacedMark) {
    struct Case {
        V3i in, out;
    } cases[] = {
        {{37, 250, 0}, {32, 240, 0}}, {{-5, 10, 0}, {-16, 0, 0}}, {{16, 31, 0}, {16, 16, 0}}, {{-1, -1, -1}, {-1, -1, -1}},
        {{-1, 57, 0}, {-16, 48, 0}},
    };
    for (const Case& c : cases) {
        const V3i s = snap_to_grid(c.in);
        EXPECT_EQ(s.x, c.out.x) << c.in.x << "," << c.in.y;
        EXPECT_EQ(s.y, c.out.y) << c.in.x << "," << c.in.y;
    }
}

TEST(CrosstalkGuiModel, FreeNodePositionGoesBelowOverlapsAndToTheNextColumn) {
    // Empty list: clamped up to the region's corner.
    Point2 p = find_free_node_position({-10, -10}, {96, 64}, {}, {}, {0, 96}, {500, 400});
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 96);
    // Same start as a placed box: just below it with a gap of 4.
    p = find_free_node_position({0, 96}, {96, 64}, {{0, 96}}, {{96, 64}}, {0, 96}, {500, 400});
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 164);
    // No room below: top of the next column.
    p = find_free_node_position({0, 300}, {96, 64}, {{0, 300}}, {{96, 64}}, {0, 96}, {500, 400});
    EXPECT_EQ(p.x, 100);
    EXPECT_EQ(p.y, 96);
    // The lower limit is the region's corner plus one item size, 0 + 10 and 96 + 20, not the
    // corner itself.
    const Point2 c = clamp_to_canvas({-1, 57}, {10, 20}, {0, 96}, {500, 400});
    EXPECT_EQ(c.x, 10);
    EXPECT_EQ(c.y, 116);
}

// The clearance of unplaced nodes: the widest of channels with room below, channels, packed, with
// which the nodes laid out by `find_free_node_position` all stay inside the region, as the
// layout itself finds it (a wider choice would push one past the right edge).
TEST(CrosstalkGuiModel, AutomaticClearanceIsTheWidestWithWhichTheLayoutFits) {
    const Point2 size{100, 60}, lo{0, 0}, hi{500, 400};
    // Replays the layout node by node, each one avoiding those before it.
    // `find_free_node_position` returns a point even when the region is full, so overflow is
    // recognised by a right edge that reaches the border.
    const auto fits = [&](size_t count, Point2 clearance) {
        std::vector<Point2> placed, sizes;
        for (size_t k = 0; k < count; ++k) {
            const Point2 p = find_free_node_position({-1, -1}, size, placed, sizes, lo, hi, clearance);
            if (p.x + size.x >= hi.x) return false;
            placed.push_back(p), sizes.push_back(size);
        }
        return true;
    };
    // Ordered from widest to tightest, and `choice` in the cases is an index into this list. The
    // counts sit on both sides of each limit: the first clearance holds 16 nodes but not 17, the
    // second 20 but not 21.
    const Point2 choices[] = {{16, 40}, {16, 16}, {0, 0}};
    const struct {
        size_t count;
        int choice;
    } cases[] = {{1, 0}, {4, 0}, {16, 0}, {17, 1}, {20, 1}, {21, 2}, {30, 2}};
    for (const auto& c : cases) {
        const Point2 got = automatic_node_clearance(c.count, size, lo, hi, 20, 40);
        EXPECT_EQ(got.x, choices[c.choice].x) << c.count;
        EXPECT_EQ(got.y, choices[c.choice].y) << c.count;
        // The last choice is the fallback when neither wider one fits, so it is not required to
        // fit. The check below makes sure that the next wider choice really fails, otherwise the
        // function would have given up space too early.
        if (c.choice < 2) EXPECT_TRUE(fits(c.count, got)) << c.count;
        if (c.choice > 0) EXPECT_FALSE(fits(c.count, choices[c.choice - 1])) << c.count;
    }
}

// The cursor carries state from call to call, so each expectation depends on how many calls came
// before it. Items advance by 150 in x, and rows by 80 in y starting at 32.
TEST(CrosstalkGuiModel, PlacementCursorWalksRowsWithAStagger) {
    Placement_Cursor cursor;
    const Point2 none{-1, -1}, area{400, 200}, item{64, 64};
    Point2 p = next_placement_position(cursor, area, item, false, none, none);
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 32);
    p = next_placement_position(cursor, area, item, false, none, none);
    EXPECT_EQ(p.x, 150);
    p = next_placement_position(cursor, area, item, false, none, none);
    EXPECT_EQ(p.x, 300);
    // Past the right edge: next row, staggered by 3.
    p = next_placement_position(cursor, area, item, false, none, none);
    EXPECT_EQ(p.x, 3);
    EXPECT_EQ(p.y, 112);
    // Uses up the other two places of this row, at x = 153 and 303, so that the call after it has
    // to wrap.
    for (int k = 0; k < 2; ++k) next_placement_position(cursor, area, item, false, none, none);
    p = next_placement_position(cursor, area, item, false, none, none);
    EXPECT_EQ(p.x, 6);
    EXPECT_EQ(p.y, 192);
    // A row below the bottom restarts at the stagger.
    for (int k = 0; k < 2; ++k) next_placement_position(cursor, area, item, false, none, none);
    // The row after 192 would be at 272, below the height of 200. The stagger has grown to 9 by
    // now and serves as both x and y, so the new pass does not cover the first one.
    p = next_placement_position(cursor, area, item, false, none, none);
    EXPECT_EQ(p.x, 9);
    EXPECT_EQ(p.y, 9);
    // The pending click wins when asked for; a requested place resets the cursor.
    p = next_placement_position(cursor, area, item, true, Point2{100, 100}, none);
    // The item is centred on the click: 100 - 64 / 2 = 68. A requested place, tested next, is used
    // as it is.
    EXPECT_EQ(p.x, 68);
    EXPECT_EQ(p.y, 68);
    p = next_placement_position(cursor, area, item, false, none, Point2{7, 9});
    EXPECT_EQ(p.x, 7);
    EXPECT_EQ(cursor.cursor.x, 0);
    reset_placement_cursor(cursor);
    EXPECT_EQ(cursor.cursor.y, 0);
}

// The resistor's electrode is on its right side, so `from` and `to` are swapped to make it face
// the electrode. The terminal byte at the resistor's end of the wire has to be swapped too, or the
// wire would jump to the side where the electrode is now tied.
TEST(CrosstalkGuiModel, TidyUpTurnsAResistorTiedOnTheRightAndPutsItBesideItsElectrode) {
    Custom_Components circuit;
    circuit.items.push_back(component(custom_resistor, -2, 3, "R1"));
    circuit.items.push_back(component(custom_capacitor, -2, -2, "C1"));
    add_wire(circuit, 0, 1, 1, 0);
    circuit.items[0].diagram_position = V3i{300, 300, 0};
    // The list gives each electrode's height on screen. Electrode 3 is at 250.7, which is cut to
    // 250 for the resistor and for the capacitor wired to it. The old position of 300, 300 plays
    // no part, and the columns are 128 apart.
    tidy_up(circuit, {{1, 150.0f}, {3, 250.7f}}, {0, 96}, {1000, 800});
    const Custom_Component& r = circuit.items[0];
    EXPECT_EQ(r.from, 3);
    EXPECT_EQ(r.to, -2);
    EXPECT_EQ(circuit.wire_ends[0].first, 0);   // flipped with the resistor
    EXPECT_EQ(circuit.wire_ends[0].second, 0);  // the capacitor keeps its side
    EXPECT_EQ(r.diagram_position.x, 128);
    EXPECT_EQ(r.diagram_position.y, 250);
    // The capacitor follows the wire one column further.
    EXPECT_EQ(circuit.items[1].diagram_position.x, 256);
    EXPECT_EQ(circuit.items[1].diagram_position.y, 250);
}

// The first click just arms the tool and returns false; the return value becomes true once the
// circuit has changed. The armed terminal is stored as 2 * item + side, here 2 * 0 + 1 = 1, and -1
// means that no wire is being drawn.
TEST(CrosstalkGuiModel, TerminalClicksMakeAWireAndThePopupNamesIt) {
    Custom_Components circuit;
    circuit.items.push_back(component(custom_resistor, -2, -2, "R1"));
    circuit.items.push_back(component(custom_capacitor, -2, -2, "C1"));
    Canvas_State canvas;
    EXPECT_FALSE(click_terminal(circuit, canvas, 0, 1));
    EXPECT_EQ(canvas.mouse_last_clicked_on, 1);
    EXPECT_TRUE(click_terminal(circuit, canvas, 1, 0));
    EXPECT_EQ(canvas.mouse_last_clicked_on, -1);
    ASSERT_EQ(circuit.wires.size(), 1u);
    EXPECT_EQ(circuit.wires[0], (wire_connection{0, 1}));
    EXPECT_EQ(circuit.wire_ends[0], (std::pair<uint8_t, uint8_t>{1, 0}));
    EXPECT_EQ(remove_wire_text(circuit, 0), "Remove wire from R1 to C1");
    // Index 1 is past the single wire, and the answer is an empty text instead of a read outside
    // the list.
    EXPECT_EQ(remove_wire_text(circuit, 1), "");

    // The ground tool ties the clicked terminal to GND and adds nothing.
    canvas.placement_mode = tool_ground;
    // One click uses the tool up: the mode returns to none, so the next click on a terminal starts
    // a wire again.
    EXPECT_TRUE(click_terminal(circuit, canvas, 1, 1));
    EXPECT_EQ(circuit.items[1].to, -1);
    EXPECT_EQ(canvas.placement_mode, tool_none);
    EXPECT_EQ(circuit.items.size(), 2u);
}

// A terminal has room for one electrode number. The first tie goes straight into `from`; the
// second needs a junction that holds electrode 4 in its own `from` and is wired from its other
// side to the resistor.
TEST(CrosstalkGuiModel, SecondTieOfATerminalGoesThroughAnAutomaticJunction) {
    Custom_Components circuit;
    circuit.items.push_back(component(custom_resistor, -2, -2, "R1"));
    circuit.items[0].diagram_position = V3i{200, 100, 0};
    Canvas_State canvas;
    click_terminal(circuit, canvas, 0, 0);
    EXPECT_TRUE(click_electrode(circuit, canvas, 2));
    EXPECT_EQ(circuit.items[0].from, 2);
    click_terminal(circuit, canvas, 0, 0);
    EXPECT_TRUE(click_electrode(circuit, canvas, 4));
    ASSERT_EQ(circuit.items.size(), 2u);
    const Custom_Component& j = circuit.items[1];
    EXPECT_EQ(j.type, custom_wire_junction);
    EXPECT_EQ(j.value, automatic_junction_value);
    EXPECT_EQ(j.from, 4);
    // Placed 48 to the left of the resistor and 64 below it: 200 - 48 = 152 and 100 + 64 = 164.
    EXPECT_EQ(j.diagram_position.x, 152);
    EXPECT_EQ(j.diagram_position.y, 164);
    ASSERT_EQ(circuit.wires.size(), 1u);
    EXPECT_EQ(circuit.wire_ends[0], (std::pair<uint8_t, uint8_t>{0, 1}));
    // Two connections: it stays.
    EXPECT_EQ(orphan_junction(circuit, connection_counts(circuit)), -1);

    // A click on empty canvas while drawing makes a user junction and continues from it.
    click_terminal(circuit, canvas, 0, 1);
    EXPECT_TRUE(click_empty_canvas(circuit, canvas, {300, 300}));
    ASSERT_EQ(circuit.items.size(), 3u);
    EXPECT_EQ(circuit.items[2].label, " ");
    EXPECT_EQ(circuit.items[2].diagram_position.x, 292);
    EXPECT_EQ(circuit.items[2].diagram_position.y, 268);
    // The new junction is item 2 and its side 0 is armed, hence 2 * 2 + 0 = 4. The next click
    // therefore continues the wire from the junction, not from the resistor.
    EXPECT_EQ(canvas.mouse_last_clicked_on, 4);
}

// Item indices are stored in several places, and removing item 2 shifts everything above it down
// by one. A wire that touched the item goes together with its `wire_ends` entry, otherwise the
// surviving wire would inherit the wrong terminals.
TEST(CrosstalkGuiModel, RemovalRenumbersWiresAndEveryCanvasIndex) {
    Custom_Components circuit;
    for (int i = 0; i < 5; ++i) circuit.items.push_back(component(custom_resistor, -2, -2, "R" + std::to_string(i)));
    add_wire(circuit, 3, 4, 0, 1);
    add_wire(circuit, 2, 0, 1, 0);
    Canvas_State canvas;
    canvas.mouse_last_clicked_on = 2 * 4 + 1;
    canvas.properties_component = 2;
    canvas.active_ibis_component_idx = 3;
    canvas.show_ibis_configuration = true;
    canvas.renaming_component = 1;
    ASSERT_TRUE(remove_component(circuit, canvas, 2));
    ASSERT_EQ(circuit.wires.size(), 1u);
    EXPECT_EQ(circuit.wires[0], (wire_connection{2, 3}));
    EXPECT_EQ(circuit.wire_ends[0], (std::pair<uint8_t, uint8_t>{0, 1}));
    EXPECT_EQ(circuit.items.size(), 4u);
    // Item 4 is now item 3 and the side bit stays, so 9 becomes 7.
    EXPECT_EQ(canvas.mouse_last_clicked_on, 2 * 3 + 1);
    // This index pointed at the removed item itself and is cleared. The IBIS dialog's item merely
    // moved from 3 to 2, so that dialog stays open, and index 1 lies below the gap and does not
    // change.
    EXPECT_EQ(canvas.properties_component, -1);
    EXPECT_EQ(canvas.active_ibis_component_idx, 2);
    EXPECT_TRUE(canvas.show_ibis_configuration);
    EXPECT_EQ(canvas.renaming_component, 1);
    // Four items are left, so index 4, valid before the removal, must now be refused.
    EXPECT_FALSE(remove_component(circuit, canvas, 4));
}

// The result is the index of a junction to delete, or -1. A resistor with a single tie is not a
// candidate.
TEST(CrosstalkGuiModel, OrphanJunctionsAreFound) {
    Custom_Components circuit;
    circuit.items.push_back(component(custom_resistor, 1, -2, "R1"));
    Custom_Component user(custom_wire_junction, 0.0, "", -2, -2);
    circuit.items.push_back(user);
    EXPECT_EQ(orphan_junction(circuit, connection_counts(circuit)), 1);
    add_wire(circuit, 0, 1);
    EXPECT_EQ(orphan_junction(circuit, connection_counts(circuit)), -1);
    Custom_Component automatic(custom_wire_junction, automatic_junction_value, "", 3, -2);
    circuit.items.push_back(automatic);
    // Items 1 and 2 both have one connection now, but just the automatic one is reported. A
    // junction made by the program needs two connections to be of use, while one placed by the
    // user stays as long as anything is attached.
    EXPECT_EQ(orphan_junction(circuit, connection_counts(circuit)), 2);
}

// The make functions do not add to the circuit, so asking for a resistor twice gives R1 both
// times. Numbers are taken from the labels already in the list.
TEST(CrosstalkGuiModel, PaletteNamesAndValues) {
    Custom_Components circuit;
    const Custom_Component c1 = make_passive_component(1, circuit);
    EXPECT_EQ(c1.label, "C1");
    EXPECT_EQ(c1.value, 1e-10);
    EXPECT_EQ(node_value_text(c1), " 100  pF");
    EXPECT_EQ(make_passive_component(0, circuit).label, "R1");
    EXPECT_EQ(node_value_text(make_passive_component(0, circuit)), " 100  Ohm");
    EXPECT_EQ(node_value_text(make_passive_component(2, circuit)), " 100  nH");

    Custom_Component d;
    ASSERT_TRUE(make_palette_component(tool_diode, circuit, d));
    EXPECT_EQ(d.label, "D1");
    circuit.items.push_back(component(custom_diode, -2, -2, "D1"));
    circuit.items.push_back(component(custom_diode, -2, -2, "D3"));
    ASSERT_TRUE(make_palette_component(tool_diode, circuit, d));
    // With D1 and D3 present the lowest unused number is chosen, not the highest plus one.
    EXPECT_EQ(d.label, "D2");
    EXPECT_EQ(d.type, custom_diode);
    EXPECT_EQ(d.from, -2);
    EXPECT_EQ(d.diagram_position.x, -1);

    Custom_Component g;
    ASSERT_TRUE(make_palette_component(tool_signal_generator, circuit, g));
    EXPECT_EQ(g.label, "Wave Gen");
    EXPECT_EQ(g.type, custom_square_wave_generator);
    EXPECT_EQ(node_value_text(g), " 1  MHz");
    EXPECT_EQ(g.amplitude, 3.3);
    ASSERT_TRUE(make_palette_component(tool_ibis, circuit, g));
    EXPECT_EQ(g.label, "IBIS1");
    ASSERT_TRUE(make_palette_component(tool_ground, circuit, g));
    EXPECT_EQ(g.type, custom_ground_node);
    // These two tools are refused: passives are built by `make_passive_component`, and junctions
    // arise from clicks on the canvas.
    EXPECT_FALSE(make_palette_component(tool_resistor, circuit, g));
    EXPECT_FALSE(make_palette_component(tool_junction, circuit, g));
}

// Mid-range values get three significant digits, so 999.4 gives 999. From 1000 upwards, and for
// very small values, one digit is left: 1500 turns into 2e+03 and 0.00047 into 0.0005. Labels
// built from these texts inherit the rounding.
TEST(CrosstalkGuiModel, NumberTexts) {
    const struct {
        double value;
        const char* text;
    } cases[] = {{47, "47"}, {1500, "2e+03"}, {0.005, "0.005"}, {4.7e-4, "0.0005"}, {100, "100"},
                 {0.01, "0.01"}, {999.4, "999"}, {1000, "1e+03"}, {3.14159, "3.14"}, {0, "0"}};
    for (const auto& c : cases) EXPECT_EQ(number_text(c.value), c.text) << c.value;
}

// The cases of the generator connection check, each with the record after the repair.
TEST(CrosstalkGuiModel, RepairGeneratorConnections) {
    {
        Custom_Components empty;
        repair_generator_connections(empty);
        EXPECT_TRUE(empty.items.empty());
    }
    {  // Both terminals on one electrode or on ground: the right one goes; untied stays.
        Custom_Components c;
        c.items = {component(custom_resistor, 5, 5), component(custom_ibis_buffer, -1, -1), component(custom_diode)};
        repair_generator_connections(c);
        EXPECT_EQ(c.items[0].from, 5);
        EXPECT_EQ(c.items[0].to, -2);
        EXPECT_EQ(c.items[1].to, -2);
        EXPECT_EQ(c.items[2].from, -2);
    }
    {  // Generator and GND node sharing electrode 3 once: fine.
        Custom_Components c;
        c.items = {component(custom_square_wave_generator, 3), component(custom_ground_node, 3)};
        // The copy is compared as a whole, so an unwanted change to any compared part of the
        // circuit is caught, not just one to the ties.
        const auto before = c;
        repair_generator_connections(c);
        EXPECT_EQ(c, before);
    }
    {  // Wired twice to one GND node: the second wire goes with its terminal bytes.
        Custom_Components c;
        c.items = {component(custom_ground_node), component(custom_square_wave_generator)};
        add_wire(c, 0, 1, 0, 0);
        add_wire(c, 0, 1, 1, 1);
        // The search starts at the GND node and reaches the generator once over each wire. The
        // first arrival is accepted, and the second costs the wire that led to it.
        repair_generator_connections(c);
        ASSERT_EQ(c.wires.size(), 1u);
        EXPECT_EQ(c.wire_ends[0], (std::pair<uint8_t, uint8_t>{0, 0}));
    }
    {  // Net first, wire second: the generator arrives again through the net; the tie goes.
        Custom_Components c;
        c.items = {component(custom_ground_node, 3), component(custom_square_wave_generator, 3)};
        add_wire(c, 0, 1);
        repair_generator_connections(c);
        EXPECT_EQ(c.items[0].from, -2);
        EXPECT_EQ(c.wires.size(), 1u);
    }
    {  // Shared electrode 3 and shared ground: the GND node's right tie goes.
        Custom_Components c;
        c.items = {component(custom_ground_node, 3, -1), component(custom_square_wave_generator, 3, -1)};
        repair_generator_connections(c);
        EXPECT_EQ(c.items[0].from, 3);
        EXPECT_EQ(c.items[0].to, -2);
        EXPECT_EQ(c.items[1].from, 3);
        EXPECT_EQ(c.items[1].to, -1);
    }
    for (const bool vcc_first : {false, true}) {  // Between GND and VCC: the later start's tie goes.
        Custom_Components c;
        c.items = {component(vcc_first ? custom_supply_node : custom_ground_node, vcc_first ? 7 : 3),
                   component(custom_resistor), component(custom_resistor), component(custom_square_wave_generator, 3, 7),
                   component(vcc_first ? custom_ground_node : custom_supply_node, vcc_first ? 3 : 7)};
        repair_generator_connections(c);
        EXPECT_EQ(c.items[0].from, vcc_first ? 7 : 3);
        EXPECT_EQ(c.items[4].from, -2);
        EXPECT_EQ(c.items[3].from, 3);
        EXPECT_EQ(c.items[3].to, 7);
    }
    {  // Through a resistor: never found.
        Custom_Components c;
        c.items = {component(custom_ground_node), component(custom_resistor), component(custom_square_wave_generator)};
        add_wire(c, 0, 1);
        add_wire(c, 1, 2);
        add_wire(c, 1, 2, 1, 1);
        const auto before = c;
        // The search does not pass through a resistor, so even the generator's double wiring
        // behind it stays as it is.
        repair_generator_connections(c);
        EXPECT_EQ(c, before);
    }
    // These types are exempt: they keep a shared electrode and two parallel wires that would make
    // a square wave generator lose a connection.
    for (const uint16_t type : {custom_randomized_generator, custom_frequency_sweep, custom_ibis_buffer}) {
        Custom_Components c;
        c.items = {component(custom_ground_node, 3), component(type, 3)};
        add_wire(c, 0, 1);
        add_wire(c, 0, 1);
        const auto before = c;
        repair_generator_connections(c);
        EXPECT_EQ(c, before) << type;
    }
    {  // A wire from a component to itself stays; a wire to a missing component is ignored.
        Custom_Components c;
        c.items = {component(custom_ground_node), component(custom_square_wave_generator)};
        add_wire(c, 1, 1, 0, 1);
        add_wire(c, 0, 7);
        const auto before = c;
        repair_generator_connections(c);
        // The wire to index 7 must be skipped without being followed or deleted. Deleting such
        // wires is the job of `repair_loaded_circuit`, tested next.
        EXPECT_EQ(c, before);
    }
}

TEST(CrosstalkGuiModel, LoadedCircuitRepair) {
    Custom_Components c;
    c.items = {component(custom_resistor), component(custom_capacitor)};
    c.items[0].rotation = 7;
    c.items[1].value_unit = 9;
    add_wire(c, 0, 1);
    add_wire(c, 0, 5);
    add_wire(c, -1, 1);
    // Three wires now share a single `wire_ends` entry. The repair has to bring both lists back to
    // equal length while dropping the wires that name items 5 and -1.
    c.wire_ends.resize(1);
    EXPECT_GT(repair_loaded_circuit(c), 0);
    ASSERT_EQ(c.wires.size(), 1u);
    EXPECT_EQ(c.wire_ends.size(), 1u);
    EXPECT_EQ(c.items[0].rotation, 3);
    EXPECT_EQ(c.items[1].value_unit, 0);
    // A second pass finding nothing shows that the first left a consistent circuit, and that the
    // return value is zero when nothing had to change.
    EXPECT_EQ(repair_loaded_circuit(c), 0);
}

TEST(CrosstalkGuiModel, QuickSelectLabels) {
    Custom_Components c;
    Custom_Component g(custom_square_wave_generator, 5e8, "", -2, -2);
    g.value_unit = 2;
    c.items.push_back(g);
    // Each source offers half, one, two and four times its frequency, so 500 MHz gives 250, 500,
    // 1000 and 2000.
    Quick_Select q = quick_select(c);
    ASSERT_EQ(q.buttons.size(), 4u);
    EXPECT_EQ(q.buttons[0].label, "250 MHz");
    EXPECT_EQ(q.buttons[1].label, "500 MHz");
    EXPECT_EQ(q.buttons[2].label, "1e+03 MHz");
    EXPECT_EQ(q.buttons[3].label, "2e+03 MHz");
    ASSERT_TRUE(q.has_fastest);
    EXPECT_EQ(q.fastest_number, 500);
    // Number and unit belong together: 500 with unit 2 is what `analysis_frequency_hz` turns into
    // 5e8 Hz in the next test.
    EXPECT_EQ(q.fastest_unit, 2);

    // 250 and 500 MHz: "500 MHz" once; the fastest is 500 MHz.
    c.items[0].value = 2.5e8;
    c.items.push_back(g);
    q = quick_select(c);
    EXPECT_EQ(q.buttons.size(), 5u);  // 125, 250, 500, 1e+03, 2e+03
    EXPECT_EQ(std::count_if(q.buttons.begin(), q.buttons.end(), [](auto& b) { return b.label == "500 MHz"; }), 1);
    EXPECT_EQ(q.fastest_number, 500);

    // IBIS: only a transmitter gives buttons, in GHz.
    Custom_Components ibis;
    Custom_Component rx(custom_ibis_buffer, 0, "", -2, -2);
    rx.ibis.direction = 0;
    ibis.items.push_back(rx);
    EXPECT_TRUE(quick_select(ibis).buttons.empty());
    ibis.items[0].ibis.direction = 1;
    ibis.items[0].ibis.rate = 1.6f;
    q = quick_select(ibis);
    ASSERT_EQ(q.buttons.size(), 4u);
    // Half of the 1.6 GHz rate; four times the rate gives the 6.4 in the last button.
    EXPECT_EQ(q.buttons[0].label, "0.8 GHz");
    EXPECT_EQ(q.buttons[3].label, "6.4 GHz");
}

TEST(CrosstalkGuiModel, TimeAxisAndAnalysisFrequency) {
    const double f = analysis_frequency_hz(500, 2, 1e6);
    EXPECT_DOUBLE_EQ(f, 5e8);
    const Time_Axis wrap = time_axis(true, true, 0, 1e-6, f);
    // In wrap mode the axis spans one period of the analysis frequency, 1 / 500 MHz = 2 ns, shown
    // as 0.002 us. Limits are in seconds until they are multiplied by `scale`.
    EXPECT_EQ(wrap.unit, "us");
    EXPECT_DOUBLE_EQ(wrap.x_min * wrap.scale, 0);
    EXPECT_NEAR(wrap.x_max * wrap.scale, 0.002, 1e-15);
    // The unit is one step larger than the span suggests: 2 ms is shown in s and 2 us in ms. A
    // span of zero falls back to ns.
    EXPECT_EQ(time_axis(false, true, 0, 2e-3, f).unit, "s");
    EXPECT_EQ(time_axis(false, true, 0, 2e-6, f).unit, "ms");
    EXPECT_EQ(time_axis(false, true, 0, 0, f).unit, "ns");
    const Time_Axis scroll = time_axis(false, false, 1e-6, 5e-6, 1e6);
    EXPECT_DOUBLE_EQ(scroll.x_min, 1e-6);
    // The axis starts at the given beginning and is one period long, 1 us + 1 / 1 MHz = 2 us,
    // although the data runs to 5 us.
    EXPECT_DOUBLE_EQ(scroll.x_max, 2e-6);
    // A frequency of zero or below keeps the last valid one.
    EXPECT_EQ(analysis_frequency_hz(0, 2, 1e6), 1e6);
    EXPECT_EQ(analysis_frequency_hz(-3, 0, 2e6), 2e6);
    // NaN compares false with everything, so a plain test for zero or below would let it through;
    // the condition has to demand a value above zero.
    EXPECT_EQ(analysis_frequency_hz(NAN, 0, 2e6), 2e6);
}

TEST(CrosstalkGuiModel, WrapModeFoldsEveryPeriodOntoTheWindow) {
    // A 1 GHz ramp sampled every 0.1 ns for 10 ns, folded at 2 ns.
    std::vector<std::pair<double, double>> samples;
    // Each sample is a pair of value first and time second, the reverse of the usual x, y order.
    for (int k = 0; k <= 100; ++k) samples.emplace_back(k * 0.01, k * 1e-10);
    std::vector<float> xs, ys;
    float latest = 0;
    // The output is a list of separate segments, two points each: even entries start one and odd
    // entries end it. Nothing connects the end of one fold to the start of the next, so no line
    // runs back across the plot.
    build_trace_segments(samples, 1, 0, 5e8, true, 1e6, xs, ys, latest);
    ASSERT_EQ(xs.size(), ys.size());
    ASSERT_EQ(xs.size() % 2, 0u);
    // `latest` is the start of the last segment, sample 99 at 9.9 ns, not the last sample at 10
    // ns.
    EXPECT_NEAR(latest, 9.9e-9, 1e-12);
    // Every segment starts inside the window [0, 0.002] us and ends at most one step past it.
    for (size_t k = 0; k < xs.size(); k += 2) {
        EXPECT_GE(xs[k], -1e-9f);
        EXPECT_LT(xs[k], 0.002f + 1e-7f);
        EXPECT_LE(xs[k + 1], 0.0021f + 1e-7f);
    }
    // Plain mode keeps the time axis.
    build_trace_segments(samples, 1, 0, 5e8, false, 1e9, xs, ys, latest);
    EXPECT_NEAR(xs.back(), 10.0f, 1e-4);
    EXPECT_NEAR(ys.back(), 1.0f, 1e-6);
    // Fewer than two samples: nothing.
    build_trace_segments({{1, 0}}, 1, 0, 5e8, false, 1e9, xs, ys, latest);
    // The vectors still held the previous trace, so this also shows that the function clears its
    // outputs before deciding there is nothing to draw.
    EXPECT_TRUE(xs.empty());
}

TEST(CrosstalkGuiModel, EyeOffsetSitsTheFirstCrossingAQuarterIn) {
    Named_Series square;
    square.name = "V";
    // Low first, then the rise at 2 ns: both levels seen, and the rise crosses the middle.
    const double v[] = {0, 0, 1, 1, 0, 0, 1, 1};
    for (int k = 0; k < 8; ++k) square.points.emplace_back(v[k], k * 1e-9);
    // The crossing counts at the first sample past the middle, 2 ns, without interpolating back to
    // 1.5 ns. A quarter of the 4 ns window is 1 ns, which leaves an offset of 1 ns.
    EXPECT_NEAR(eye_offset({square}, {true}, 0, 1, 4e-9), 2e-9 - 1e-9, 1e-18);
    // A series that is switched off is ignored, and with no crossing to align to the offset is 0,
    // just as for the flat signal below.
    EXPECT_EQ(eye_offset({square}, {false}, 0, 1, 4e-9), 0);
    Named_Series flat;
    flat.points = {{0.5, 0}, {0.5, 1e-9}};
    EXPECT_EQ(eye_offset({flat}, {true}, 0, 1, 4e-9), 0);
}

// The two refusals can be told apart by their message, since both return an empty netlist: one for
// an empty job list, the other for a finished job that holds no circuit.
TEST(CrosstalkGuiModel, NetlistOfTheFirstJobNeedsAJobWithACircuit) {
    Crosstalk_analyzer analyser;
    std::string message;
    EXPECT_EQ(first_job_netlist(analyser, message), "");
    EXPECT_EQ(message, "no diagram yet");
    {
        // The inner braces release the lock before the analyser is queried again, because a
        // `std::mutex` must not be locked twice by the same thread.
        std::lock_guard<std::mutex> lock(analyser.jobs_lock);
        analyser.jobs.push_back(std::make_shared<Analysis_Job>());
        analyser.jobs.back()->done = true;
    }
    EXPECT_EQ(first_job_netlist(analyser, message), "");
    EXPECT_EQ(message, "Shared ptr not initialized");
}

}  // namespace
