/*
 * Checks that a new world starts with a blank edited configuration, and that configurations and
 * whole worlds copy deeply. IBIS text is generated and parsed in memory, copied along several
 * paths, and compared after the source objects are destroyed.
 */
#include <gtest/gtest.h>

#include <memory>

#include "brimsel_configuration.h"
#include "cube_overworld.h"
#include "ibis/ibis_writer.h"

namespace {

IBIS_Parser parsed(double vcc) {
    // Capturing swallows what is printed to stdout while parsing; it must end before the next
    // call, since googletest allows one stdout capture at a time.
    testing::internal::CaptureStdout();
    IBIS_Parser p(write_simplified_ibis(2.5, 1, 1, 10, vcc, 0.5, 0.5, 0.02, 0.02, 0.01, 0.01));
    testing::internal::GetCapturedStdout();
    return p;
}

TEST(BrimselConfiguration, EditedOneStartsEmpty) {
    const Cube_Overworld world;
    const auto& c = world.edited_brimsel_configuration;
    EXPECT_TRUE(c.name.empty());
    EXPECT_EQ(c.frequency, 0.0);
    EXPECT_EQ(c.frequency_from, 0.0);
    EXPECT_EQ(c.frequency_to, 0.0);
    EXPECT_FALSE(c.sine_wave_sweep || c.total_power_loss);
    EXPECT_TRUE(c.ibis_files.empty() && c.selected_component.empty() && c.selected_pin.empty() &&
                c.selected_model.empty() && c.selected_model_selector.empty() && c.line_simulations.empty());
    EXPECT_TRUE(world.brimsel_configurations.empty());
    // With room for eight, the first eight push_backs do not reallocate, so references to stored
    // configurations stay valid.
    EXPECT_GE(world.brimsel_configurations.capacity(), 8u);
}

// Two parsed files copy deeply: the copy stays whole after its source is gone, and a copy of the
// world carries both the edited and the stored configurations.
TEST(BrimselConfiguration, CopiesHoldTheirOwnIbisFiles) {
    auto source = std::make_unique<Brimsel_Configuration_container>();
    source->name = "two lines";
    source->frequency = 2.4e9;
    source->ibis_files = {parsed(3.3), parsed(1.8)};
    // The selection lists run parallel to ibis_files, one entry per file.
    source->selected_component = {0, 0};
    source->selected_pin = {0, -1};
    source->selected_model = {0, 0};
    source->selected_model_selector = {-1, -1};
    // Taken by value, because the source is gone when the comparisons run.
    const IBIS expected_first = source->ibis_files[0].ibis;
    const IBIS expected_second = source->ibis_files[1].ibis;

    Brimsel_Configuration_container copy(*source);
    auto world = std::make_unique<Cube_Overworld>();
    // Copy assignment here, copy construction above and in push_back: each path must duplicate the
    // parsed data.
    world->edited_brimsel_configuration = *source;
    world->brimsel_configurations.push_back(*source);
    // Destroying the source first means a copy that still pointed into it could not pass
    // unnoticed.
    source.reset();

    ASSERT_EQ(copy.ibis_files.size(), 2u);
    EXPECT_EQ(copy.name, "two lines");
    EXPECT_EQ(copy.frequency, 2.4e9);
    EXPECT_TRUE(copy.ibis_files[0].ibis == expected_first);
    EXPECT_TRUE(copy.ibis_files[1].ibis == expected_second);
    EXPECT_EQ(copy.ibis_files[1].ibis.models[0].pulldown.size(), 100u);
    // Both counts depend on the generated text, so a change to the writer's output can move them.
    EXPECT_EQ(copy.ibis_files[0].lines.size(), 878u);
    EXPECT_EQ(copy.selected_pin, (std::vector<int32_t>{0, -1}));

    // The world's copy must be made before the reset below.
    const Cube_Overworld world_copy(*world);
    world.reset();
    ASSERT_EQ(world_copy.brimsel_configurations.size(), 1u);
    EXPECT_TRUE(world_copy.brimsel_configurations[0].ibis_files[1].ibis == expected_second);
    EXPECT_TRUE(world_copy.edited_brimsel_configuration.ibis_files[0].ibis == expected_first);
    EXPECT_EQ(world_copy.edited_brimsel_configuration.selected_model_selector, (std::vector<int32_t>{-1, -1}));
}

}  // namespace
