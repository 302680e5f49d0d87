/*
 * Checks how World, Droplet_layer, Parametric_Sim_Container and Parameter load from older records,
 * and the exact bytes put writes for the last three. Old records are spelled out field by field
 * and decoded through read_with. Fields absent from them are not all treated alike: some take
 * defaults, a parameter's enabled flag is worked out from its end points, and use_parameters is
 * left alone by the container's reader but set when a World is read.
 */
#include "persistence/world_archive.h"

#include <gtest/gtest.h>

#include "archive_io.h"
#include "byte_fixture.h"

namespace {

TEST(World_Archive, VersionZeroStackUpTakesTheDefaultsOfLaterFields) {
    World w;
    // These presets are the opposite of what is expected after the read, so they show that get
    // resets later fields instead of keeping them.
    w.fit_layout_to_design = false;
    w.probe_not_fixed_potential = true;
    w.probe_ground_capacitance = 1e-12;
    w.parametric.use_parameters = false;
    const std::string v0 = u32(0) + f64(-1) + f64(2) + f64(-3) + f64(4) + f64(1200) + u64(0) + u8(1) + u8(0x3c);
    uint8_t next = 0;
    read_with(v0, [&](Input_Archive& ar) { get_all(ar, w, next); });
    // The trailing 0x3c is reached only if the version 0 record ends right after the rasterizing
    // flag.
    EXPECT_EQ(next, 0x3c);
    EXPECT_EQ(w.x_min, -1);
    EXPECT_EQ(w.x_max, 2);
    EXPECT_EQ(w.y_min, -3);
    EXPECT_EQ(w.y_max, 4);
    EXPECT_EQ(w.dpi, 1200);
    EXPECT_TRUE(w.layers.empty());
    EXPECT_TRUE(w.layers_need_rasterizing);
    EXPECT_TRUE(w.fit_layout_to_design);
    EXPECT_FALSE(w.probe_not_fixed_potential);
    EXPECT_EQ(w.probe_ground_capacitance, 0.0);
    EXPECT_FALSE(w.limit_gauss_offset_to_pixel);
    EXPECT_TRUE(w.parametric.use_parameters);
}

TEST(World_Archive, DropletLayerByVersion) {
    Droplet_layer d;
    d.enabled = true;
    d.positions = {{1, 2, 0}};
    d.droplet_shape = 1;
    d.droplet_conductivity_gnd = 0.25;
    const std::string bytes = write_with([&](Output_Archive& ar) { put(ar, d); });
    // 0.5, 0.6 and 80 are literals, so changing those defaults fails here, while height, diameter
    // and sizes follow the object. The u32(0) after the position count is the class version of the
    // position element.
    EXPECT_EQ(bytes, u32(4) + u8(1) + f64(d.droplet_height) + f64(d.droplet_diameter) + f64(0.5) + f64(0.6) +
                         f64(80) + u8(0) + u64(1) + u32(0) + f64(1) + f64(2) + f64(0) + u8(1) + i32(1) +
                         f64(d.droplet_x_size) + f64(d.droplet_y_size) + f64(0.25));

    // Version 1: coverage mode and positions, then the surface flag is cleared.
    Droplet_layer old;
    read_with(u32(1) + u8(0) + f64(0.1) + f64(0.2) + f64(0.3) + f64(0.4) + f64(50) + u8(1) + u64(0),
              [&](Input_Archive& ar) { get(ar, old); });
    EXPECT_TRUE(old.coverage_mode);
    EXPECT_FALSE(old.stop_droplets_at_3D_models);
    EXPECT_EQ(old.droplet_permittivity, 50);
    EXPECT_EQ(old.droplet_shape, 0);
}

TEST(World_Archive, ParametricContainerAndParametersByVersion) {
    // Version 1: legacy lists skipped, no stack-ups or parameters.
    Parametric_Sim_Container p;
    p.use_parameters = false;
    // One legacy list holds an entry, so get must step over a name and a number to reach the count
    // 7.
    const std::string v1 = u32(1) + u64(0) + u64(1) + str("a") + f64(1) + u64(0) + u64(7) + u8(1) + i32(-1);
    read_with(v1, [&](Input_Archive& ar) { get(ar, p); });
    EXPECT_EQ(p.number_of_simulations, 7u);
    EXPECT_TRUE(p.parametric_enabled);
    EXPECT_EQ(p.selected_stackup, -1);
    EXPECT_FALSE(p.use_parameters);  // the stack-up record sets it for old stack-ups
    EXPECT_TRUE(p.parameters.empty());

    // Parameters of version 2 are enabled when their end points differ.
    const struct {
        double start, end;
        bool enabled;
    } cases[] = {{0.1, 0.1, false}, {0.1, 0.2, true}, {NAN, NAN, true}};
    // NaN compares unequal even to itself, so two NaN end points count as different and enable the
    // parameter.
    for (const auto& c : cases) {
        Parameter q;
        // Starting from the opposite value proves that the read sets the flag; version 2 lacks the
        // closing byte that stores it in version 3.
        q.enabled = !c.enabled;
        const std::string v2 = u32(2) + str("Touch probe X position") + f64(c.start) + f64(c.end) + f64(1e7) +
                               f64(-1e7) + u8(1) + str("Touch probe") + str("X position");
        read_with(v2, [&](Input_Archive& ar) { get(ar, q); });
        EXPECT_EQ(q.enabled, c.enabled) << c.start << " " << c.end;
        EXPECT_EQ(q.category, "Touch probe");
        EXPECT_EQ(q.label, "X position");
    }

    Parametric_Sim_Container full;
    full.number_of_simulations = 3;
    // The initializer puts the label second and the category last; the record stores category,
    // then label, then the enabled byte.
    full.parameters = {Parameter{"Layer 1 thickness", "thickness", 0.01, 0.02, 1e7, 0.001, true, true, "Stackup"}};
    const std::string bytes = write_with([&](Output_Archive& ar) { put(ar, full); });
    EXPECT_EQ(bytes, u32(3) + u64(0) + u64(3) + u8(0) + i32(-1) + i32(-1) + u64(0) + u8(1) + u64(1) + u32(3) +
                         str("Layer 1 thickness") + f64(0.01) + f64(0.02) + f64(1e7) + f64(0.001) + u8(1) +
                         str("Stackup") + str("thickness") + u8(1));
}

}  // namespace
