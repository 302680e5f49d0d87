/*
 * Pins the values a newly built component starts with and the text wire_description makes from a
 * wire. A wire is a pair of indices into cc.items, so the items must stand in the order the pairs
 * assume. Indices out of range give empty text, not a failure.
 */
#include "custom_components.h"

#include <gtest/gtest.h>

TEST(CustomComponents, NewComponentHasItsConstructionDefaults) {
    const Custom_Component c(custom_square_wave_generator, 1e6, "", -2, -2);
    EXPECT_EQ(c.diagram_position, V3i(-1, -1, -1));
    EXPECT_EQ(c.rotation, 0);
    EXPECT_FALSE(c.remove_flag);
    EXPECT_EQ(c.ibis.direction, 1);
    EXPECT_EQ(c.ibis.stimulus, 1);
    EXPECT_EQ(c.ibis.rate, 1.0f);
    EXPECT_EQ(c.ibis.pin_mode, 1);
    EXPECT_EQ(c.ibis.synthetic_vcc, 1.2f);
    EXPECT_EQ(c.ibis.synthetic_impedance, 50.0f);
    EXPECT_EQ(c.ibis.synthetic_rise_time, 50.0f);
    EXPECT_EQ(c.ibis.synthetic_die_capacitance, 0.5f);
    EXPECT_EQ(c.ibis.extra_values[1], -1.0f);
    EXPECT_EQ(c.ibis.extra_values[2], -1.0f);
}

TEST(CustomComponents, WireDescriptionNamesBothEnds) {
    Custom_Components cc;
    for (const char* label : {"R1", "C1", "Wave Gen", "VCC"}) {
        Custom_Component c(custom_resistor, 0.0, "", -2, -2);
        c.label = label;
        cc.items.push_back(c);
    }
    // Item 2 is Wave Gen and -1 stands for GND. Index 7 lies past the four items, so its name is
    // empty and two spaces remain.
    cc.wires = {{2, -1}, {7, 3}, {0, 1}};
    EXPECT_EQ(wire_description(cc, 0), "wire from Wave Gen to GND");
    EXPECT_EQ(wire_description(cc, 1), "wire from  to VCC");  // missing component: empty name
    EXPECT_EQ(wire_description(cc, 2), "wire from R1 to C1");
    // Three wires exist, so 3 is one past the end.
    EXPECT_EQ(wire_description(cc, 3), "");
    EXPECT_EQ(wire_description(cc, -1), "");
}

// A wire's description names both ends; a junction, which has no label of its own, is named by
// the electrode or the GND it is tied to, else as a junction.
TEST(CustomComponents, WireDescriptionNamesEveryEnd) {
    Custom_Components cc;
    Custom_Component r(custom_resistor, 100.0, "", -2, -2);
    r.label = "R1";
    Custom_Component automatic(custom_wire_junction, -999.0, "", 1, -2);  // tied to electrode 1
    Custom_Component user(custom_wire_junction, 0.0, "", -2, -2);
    // A label of one space counts as no name, so the wire's end reads "junction".
    user.label = " ";
    Custom_Component grounded(custom_wire_junction, -999.0, "", -1, -2);
    cc.items = {r, automatic, user, grounded};
    cc.wires = {{0, 1}, {0, 2}, {3, 0}, {0, 9}};
    cc.wire_ends.assign(4, {0, 0});
    // Indexed from zero by the junction's electrode number: 1 picks the second entry.
    const std::vector<std::string> names = {"pour", "electrode 2"};
    EXPECT_EQ(wire_description(cc, 0, names), "wire from R1 to electrode 2");
    EXPECT_EQ(wire_description(cc, 1, names), "wire from R1 to junction");
    EXPECT_EQ(wire_description(cc, 2, names), "wire from GND to R1");
    EXPECT_EQ(wire_description(cc, 3, names), "wire from R1 to ");
    EXPECT_EQ(wire_description(cc, 4, names), "");
}
