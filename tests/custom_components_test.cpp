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
    cc.wires = {{2, -1}, {7, 3}, {0, 1}};
    EXPECT_EQ(wire_description(cc, 0), "wire from Wave Gen to GND");
    EXPECT_EQ(wire_description(cc, 1), "wire from  to VCC");  // missing component: empty name
    EXPECT_EQ(wire_description(cc, 2), "wire from R1 to C1");
    EXPECT_EQ(wire_description(cc, 3), "");
    EXPECT_EQ(wire_description(cc, -1), "");
}
