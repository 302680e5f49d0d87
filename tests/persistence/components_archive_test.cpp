#include "persistence/components_archive.h"

#include <gtest/gtest.h>

#include "archive_io.h"
#include "byte_fixture.h"

namespace {

Custom_Components sample_components() {
    Custom_Components c;
    c.enabled = true;
    Custom_Component r(custom_resistor, 100.0, "", 3, -1);
    r.label = "R1";
    r.value_unit = 1;
    r.diagram_position = {32, 48, 0};
    r.amplitude = 1e-9;
    r.auxiliary_value = 2.0;
    r.rise_time = 1e-9;
    r.rise_time_unit = 2;
    r.rotation = 3;
    r.pins_swapped = true;
    r.ibis.configured = true;
    r.ibis.ibis_texts = {"a.ibs", "[IBIS Ver] 3.2", "chip", "A1", "io"};
    r.ibis.rate = 2.5f;
    r.ibis.extra_values = {3.3f, 2.0f, 0.8f};
    Custom_Component g(custom_square_wave_generator, 1e6, "x", -2, 4);
    g.sine_mode = true;
    c.items = {r, g};
    c.wires = {{0, 1}, {1, -1}};
    c.wire_ends = {{0, 1}, {1, 0}};
    return c;
}

std::string ibis_bytes(const IbisConfig& i) {
    std::string s = u8(i.configured);
    for (const auto& t : i.ibis_texts) s += str(t);
    return s + i32(i.direction) + i32(i.extra_setting) + i32(i.stimulus) + le_bytes(i.rate) + i32(i.pin_mode) +
           u8(i.use_synthetic) + le_bytes(i.synthetic_vcc) + le_bytes(i.synthetic_impedance) +
           le_bytes(i.synthetic_rise_time) + le_bytes(i.synthetic_die_capacitance) + u8(i.synthetic_differential) +
           le_bytes(i.extra_values[0]) + le_bytes(i.extra_values[1]) + le_bytes(i.extra_values[2]);
}

TEST(Components_Archive, WritesTheRecordLayoutAndReadsItBack) {
    const Custom_Components c = sample_components();
    const Custom_Component& r = c.items[0];
    const Custom_Component& g = c.items[1];
    const std::string expected =
        u32(2) + u8(1) + u64(2) +
        // first component: the component and the vector versions stand before it
        u32(12) + le_bytes<uint16_t>(1) + f64(100) + str("") + i32(3) + i32(-1) + u8(0) + str("R1") + u64(1) +
        hex("00 00") + u32(0) + i32(32) + i32(48) + i32(0) + f64(1e-9) + f64(2) + f64(1e-9) + u64(2) + i32(3) +
        u32(3) + ibis_bytes(r.ibis) + u8(0) + u8(1) +
        // second component: no versions
        le_bytes<uint16_t>(5) + f64(1e6) + str("x") + i32(-2) + i32(4) + u8(0) + str("") + u64(0) + hex("00 00") +
        i32(-1) + i32(-1) + i32(-1) + f64(0) + f64(0) + f64(0) + u64(0) + i32(0) + ibis_bytes(g.ibis) + u8(1) +
        u8(0) +
        // wires and their pins
        u64(2) + le_bytes<int64_t>(0) + le_bytes<int64_t>(1) + le_bytes<int64_t>(1) + le_bytes<int64_t>(-1) +
        u64(2) + hex("00 01 01 00");
    const std::string bytes = write_with([&](Output_Archive& ar) { put(ar, c); });
    EXPECT_EQ(bytes, expected);

    Custom_Components back;
    back.items.resize(5);
    read_with(bytes, [&](Input_Archive& ar) { get(ar, back); });
    EXPECT_EQ(back, c);
}

TEST(Components_Archive, OlderRecordsAndProgramVersions) {
    // Version 1 list of one version-2 component: no name, unit, wires; the kind's width
    // depends on the program that wrote the project.
    const struct {
        std::string project_version;
        bool short_type;
    } cases[] = {
        {"v10.0.3_beta_7", true}, {"v10.0.3_beta_19", true}, {"v10.0.2", true}, {"v10.0.3_beta_07", false},
        {"v10.0.3_beta_20", false}, {"v10.0.3", false}, {"", false},
    };
    for (const auto& c : cases) {
        loaded_project_version = c.project_version;
        const std::string type = c.short_type ? le_bytes<uint16_t>(2) : i32(2);
        const std::string bytes =
            u32(1) + u8(1) + u64(1) + u32(2) + type + f64(1e-7) + str("t") + i32(0) + i32(1) + u8(1);
        Custom_Components back;
        back.wires = {{5, 6}};
        read_with(bytes, [&](Input_Archive& ar) { get(ar, back); });
        ASSERT_EQ(back.items.size(), 1u) << c.project_version;
        EXPECT_EQ(back.items[0].type, custom_inductor) << c.project_version;
        EXPECT_EQ(back.items[0].value, 1e-7) << c.project_version;
        EXPECT_TRUE(back.items[0].remove_flag) << c.project_version;
        EXPECT_EQ(back.items[0].diagram_position, V3i(-1, -1, -1));
        EXPECT_EQ(back.wires.size(), 1u);  // version 1 lists keep what they had
    }
    loaded_project_version.clear();

    // An old-form kind other than 0, 1 or 2 leaves the kind as it was.
    Custom_Component k(custom_diode, 0, "", -2, -2);
    read_with(u32(1) + i32(7) + f64(1) + str("") + i32(0) + i32(0), [&](Input_Archive& ar) { get(ar, k); });
    EXPECT_EQ(k.type, custom_diode);

    // An IbisConfig of version 1 keeps the synthetic and receiver values.
    IbisConfig i;
    i.synthetic_vcc = 5.0f;
    i.extra_values = {1, 2, 3};
    IbisConfig stored;
    stored.configured = true;
    stored.stimulus = 3;
    const std::string v1 = ibis_bytes(stored).substr(0, 1 + 5 * 8 + 4 * 5);
    read_with(u32(1) + v1, [&](Input_Archive& ar) { get(ar, i); });
    EXPECT_TRUE(i.configured);
    EXPECT_EQ(i.stimulus, 3);
    EXPECT_EQ(i.synthetic_vcc, 5.0f);
    EXPECT_EQ(i.extra_values, (std::array<float, 3>{1, 2, 3}));
}

}  // namespace
