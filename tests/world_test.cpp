/*
 * Checks the world's layer lookups, its copy rules, the passing of a transform between linked
 * models, and the container that holds a parameter sweep and its stored stack-ups. Expected values
 * are small enough to follow by hand, and many cases use an index outside the valid range, which
 * has to give a neutral answer or change nothing. The copy and stack-up tests run as sequences on
 * one object, so each step depends on the state left by the one before. A stored stack-up is
 * itself a world, which is why copying a world needs rules of its own.
 */
#include "world.h"

#include <gtest/gtest.h>

namespace {

using Raster = std::vector<uint8_t>;

// The raster is all zeros and matches the given size, so a test can set single pixels and know the
// rest.
Layer sized_layer(int32_t type, int32_t width, int32_t height, double thickness) {
    return Layer(type, 1.0, width, height, thickness, Raster(static_cast<size_t>(width * height), 0), "", true,
                 DXF_settings{}, Drill_settings{});
}

TEST(World, Defaults) {
    const World w;
    EXPECT_EQ(w.dpi, 600.0);
    EXPECT_EQ(w.x_min, 0.0);
    EXPECT_EQ(w.x_max, 5.0);
    EXPECT_EQ(w.y_min, 0.0);
    EXPECT_EQ(w.y_max, 5.0);
    EXPECT_TRUE(w.fit_layout_to_design);
    EXPECT_TRUE(w.droplets_at_top_of_layout);
    EXPECT_TRUE(w.limit_gauss_offset_to_pixel);
    EXPECT_TRUE(w.uniform_sheet_resistance);
    EXPECT_TRUE(w.stop_finger_on_3D_models);
    EXPECT_EQ(w.sheet_resistance, 0.0005);
    EXPECT_EQ(w.world_models_fill_gaps_permittivity, 3.0);
    EXPECT_EQ(w.world_model_to_select, -1);
    EXPECT_FALSE(w.model_finger_probe.use_model);
    EXPECT_TRUE(w.layers.empty());
    EXPECT_FALSE(w.droplet_layer.enabled);
    EXPECT_EQ(w.droplet_layer.droplet_diameter, 0.3937007874015748);
    EXPECT_EQ(w.droplet_layer.droplet_permittivity, 80.0);
    EXPECT_TRUE(w.droplet_layer.stop_droplets_at_3D_models);
    EXPECT_EQ(w.parametric.number_of_simulations, 4u);
    EXPECT_EQ(w.parametric.current_simulation, -1);
    EXPECT_EQ(w.parametric.selected_stackup, -1);
    EXPECT_TRUE(w.parametric.use_parameters);
    EXPECT_FALSE(w.is_parametric_enabled());

    // The arguments run x minimum, x maximum, y minimum, y maximum, resolution and the fit flag.
    // Four different bounds make a swapped pair show up.
    const World e(-1.0, 2.0, -3.0, 4.0, 1200.0, false);
    EXPECT_EQ(e.x_min, -1.0);
    EXPECT_EQ(e.x_max, 2.0);
    EXPECT_EQ(e.y_min, -3.0);
    EXPECT_EQ(e.y_max, 4.0);
    EXPECT_EQ(e.dpi, 1200.0);
    EXPECT_FALSE(e.fit_layout_to_design);
    EXPECT_EQ(e.sheet_resistance, 0.0005);
}

TEST(World, LayerQueries) {
    World w;
    // A world without layers has its top at height 0.
    EXPECT_EQ(w.get_top_layer_position(0), 0.0);
    w.layers = {sized_layer(0, 100, 50, 0.25), sized_layer(1, 200, 25, 0.0), sized_layer(0, 100, 50, 0.5)};
    struct Case { int32_t index; double top; };
    // The top is the running sum of thicknesses up to and including the index: 0.25, then 0.25 + 0
    // and 0.25 + 0 + 0.5 = 0.75. An index below zero gives 0, and one past the end gives the whole
    // stack. These thicknesses are exact in binary, so equality can be tested directly.
    for (const Case& c : {Case{-1, 0.0}, Case{0, 0.25}, Case{1, 0.25}, Case{2, 0.75}, Case{7, 0.75}})
        EXPECT_EQ(w.get_top_layer_position(c.index), c.top) << c.index;
    EXPECT_EQ(w.get_layer_type(1), 1);
    // An index outside the list reads as type 0, also when a -1 has wrapped round to the largest
    // unsigned value.
    EXPECT_EQ(w.get_layer_type(3), 0);
    EXPECT_EQ(w.get_layer_type(static_cast<uint32_t>(-1)), 0);
    EXPECT_EQ(w.get_number_of_layers(), 3);

    // The position is scaled by the ratio of the two rasters: x is 3 * 200 / 100 = 6, y is 3 * 25
    // / 50 = 1.5 cut to 1, and z becomes the target layer.
    EXPECT_EQ(w.convert_position_to_layer({3, 3, 0}, 1), V3i(6, 1, 1));
    // If either the source or the target layer doesn't exist, the position comes back unchanged.
    EXPECT_EQ(w.convert_position_to_layer({3, 3, 0}, 3), V3i(3, 3, 0));
    EXPECT_EQ(w.convert_position_to_layer({3, 3, -1}, 1), V3i(3, 3, -1));
    // A source layer of zero width would mean dividing by zero, so here too the position is
    // returned as given.
    w.layers[0].width = 0;
    EXPECT_EQ(w.convert_position_to_layer({3, 3, 0}, 1), V3i(3, 3, 0));
    w.layers[0].width = 100;

    // Pixels are stored row by row, so (4, 2) in a raster 200 wide is at 4 + 200 * 2 = 404.
    w.layers[1].pixels[4 + 200 * 2] = 1;
    EXPECT_EQ(w.get_pixel({4, 2, 1}), 1);
    EXPECT_EQ(w.get_pixel({4, 2, 3}), 0);
    EXPECT_EQ(w.get_pixel({4, 2, -1}), 0);
    // The valid x range ends at 199, and a position outside the raster reads as 0.
    EXPECT_EQ(w.get_pixel({200, 2, 1}), 0);
}

TEST(World, UniqueLayerNames) {
    World w;
    w.layers = {sized_layer(0, 1, 1, 0.1), sized_layer(1, 1, 1, 0.0), sized_layer(0, 1, 1, 0.1)};
    w.layers[0].name = "Layer 0";
    w.layers[2].name = "Layer 2";
    w.make_unique_layer_name(1);
    EXPECT_EQ(w.layers[1].name, "Layer 1");
    // A layer's own name is no clash with itself, so a name that is already unique stays.
    w.make_unique_layer_name(0);
    EXPECT_EQ(w.layers[0].name, "Layer 0");
    // Index 3 is past the last layer, and the call has to return without touching the list.
    w.make_unique_layer_name(3);
    // An emptied name is replaced by one that no other layer holds.
    w.layers[2].name.clear();
    w.make_unique_layer_name(2);
    EXPECT_EQ(w.layers[2].name, "Layer 2");
}

TEST(World, CopiesCarryTheSweepDefinitionButNoStoredRuns) {
    World source;
    source.layers = {sized_layer(0, 2, 1, 0.1)};
    source.parametric.parameters = {Parameter{"Layer 0 thickness", "Thickness", 0.1, 0.2, 1e7, -1e7, true, true, "Stackup"}};
    source.parametric.number_of_simulations = 7;
    source.parametric.parametric_enabled = true;
    source.parametric.use_parameters = false;
    // Storing into the empty list creates slot 0 and selects it. The running index is set by hand
    // afterwards, so the copy has something to reset.
    source.parametric.store_stackup(World(), 0);
    source.parametric.current_simulation = 0;
    ASSERT_EQ(source.parametric.selected_stackup, 0);

    {
        // A copy takes the parameters, counts, switches and selected index, but starts with no
        // stored worlds and no running simulation. The selected index is therefore 0 although the
        // copy's own list is empty.
        const World copy(source);
        EXPECT_TRUE(copy.parametric.stackups.empty());
        EXPECT_TRUE(copy.parametric.simulations.empty());
        EXPECT_EQ(copy.parametric.current_simulation, -1);
        EXPECT_EQ(copy.parametric.selected_stackup, 0);
        EXPECT_EQ(copy.parametric.parameters.size(), 1u);
        EXPECT_EQ(copy.parametric.number_of_simulations, 7u);
        EXPECT_TRUE(copy.parametric.parametric_enabled);
        EXPECT_FALSE(copy.parametric.use_parameters);
        EXPECT_EQ(copy.layers.size(), 1u);
    }
    EXPECT_EQ(source.parametric.stackups.size(), 1u);  // destroying the copy left them alone

    World target;
    // The target gets two stack-ups of its own, one more than the source, so replaced or merged
    // lists would be noticed.
    target.parametric.store_stackup(World(), 0);
    target.parametric.store_stackup(World(), 1);
    // Comparing the address after the assignment shows that the stored world is the same object,
    // not an equal one built anew.
    World* kept = target.parametric.stackups[1].get();
    target = source;
    EXPECT_EQ(target.parametric.stackups.size(), 2u);
    EXPECT_EQ(target.parametric.stackups[1].get(), kept);
    EXPECT_EQ(target.parametric.selected_stackup, 0);
    EXPECT_EQ(target.parametric.number_of_simulations, 7u);
    EXPECT_EQ(target.layers.size(), 1u);

    // Assigning a world to itself must keep both stack-ups, yet it still resets the running index
    // to -1.
    target.parametric.current_simulation = 1;
    World& self = target;
    target = self;
    EXPECT_EQ(target.parametric.current_simulation, -1);
    EXPECT_EQ(target.parametric.stackups.size(), 2u);
}

TEST(World, PropagateModelTransformFollowsLinksBothWays) {
    World w;
    w.world_models.resize(4);
    w.world_models[1].move_together_with = 0;  // B follows A
    w.world_models[2].move_together_with = 1;  // C follows B
    w.world_models[3].move_together_with = -1; // D is alone
    // The reference is taken after the resize, as a later reallocation would leave it dangling.
    World_Model& c = w.world_models[2];
    c.position = {1.0, 2.0, 3.0};
    c.angles = {0.0, 0.0, 90.0};
    // These two matrices are a quarter turn about z and its inverse, which is the transpose. All
    // the transform fields are set by hand, so the loop below can compare each of them.
    c.rotation = {0, 1, 0, -1, 0, 0, 0, 0, 1};
    c.inverse_rotation = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    // The move starts at the end of the chain and has to reach A through B, although A has no link
    // of its own pointing back.
    w.propagate_model_transform(c);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(w.world_models[i].position, V3d(1.0, 2.0, 3.0)) << i;
        EXPECT_EQ(w.world_models[i].angles, V3d(0.0, 0.0, 90.0)) << i;
        EXPECT_EQ(w.world_models[i].rotation, c.rotation) << i;
        EXPECT_EQ(w.world_models[i].inverse_rotation, c.inverse_rotation) << i;
    }
    EXPECT_EQ(w.world_models[3].position, V3d());
    // Only the transform is passed on; B's link must survive.
    EXPECT_EQ(w.world_models[1].move_together_with, 0);

    // A model that isn't in the world's list has no partners there, so D stays where it was.
    World_Model stranger;
    stranger.position = {9.0, 9.0, 9.0};
    w.propagate_model_transform(stranger);
    EXPECT_EQ(w.world_models[3].position, V3d());
}

TEST(Parametric, ParameterValuesAndStackupList) {
    Parametric_Sim_Container p;
    p.number_of_simulations = 3;
    const Parameter q{"x", "x", 0.1, 0.3, 1e7, -1e7, true, true, "Stackup"};
    struct Case { uint64_t i; double value; };
    // Three simulations split the range from 0.1 to 0.3 into two steps of 0.1. Index 3 is past the
    // last run and gives the start value again.
    for (const Case& c : {Case{0, 0.1}, Case{1, 0.2}, Case{2, 0.3}, Case{3, 0.1}})
        EXPECT_NEAR(p.parameter_value(q, c.i), c.value, 1e-15) << c.i;
    // A single simulation has no steps to divide the range by, so it gets the start value.
    p.number_of_simulations = 1;
    EXPECT_EQ(p.parameter_value(q, 0), 0.1);
    // Stored-stack-up mode with three variants but one configured simulation: no 0/0.
    p.use_parameters = false;
    for (int k = 0; k < 3; ++k) p.stackups.push_back(std::make_unique<World>());
    EXPECT_EQ(p.parameter_value(q, 1), 0.1);
    p.stackups.clear();
    p.use_parameters = true;

    World a, b, c;
    a.dpi = 1;
    b.dpi = 2;
    c.dpi = 3;
    // After these four calls the list holds a and c, with c selected. The -1 adds nothing, and b,
    // stored at 5, does not remain.
    p.store_stackup(a, 0);
    p.store_stackup(b, 5);
    p.store_stackup(c, 1);
    p.store_stackup(c, -1);
    ASSERT_EQ(p.stackups.size(), 2u);
    EXPECT_EQ(p.stackups[1]->dpi, 3);
    EXPECT_EQ(p.selected_stackup, 1);
    // Moving c up by one puts it in slot 0, and the selection moves along with it.
    p.move_stackup(1, -1);
    EXPECT_EQ(p.stackups[0]->dpi, 3);
    EXPECT_EQ(p.selected_stackup, 0);
    // The entry in slot 1 is already last, so moving it down changes nothing.
    p.move_stackup(1, 1);
    EXPECT_EQ(p.stackups[0]->dpi, 3);
    p.use_parameters = false;
    // In stored stack-up mode the count is the length of the list, 2 here, not the configured 3.
    EXPECT_EQ(p.get_number_of_simulations(), 2u);
    // Removing the selected entry itself clears the selection instead of passing it to a
    // neighbour.
    p.remove_stackup(0);
    EXPECT_EQ(p.selected_stackup, -1);
    ASSERT_EQ(p.stackups.size(), 1u);
    EXPECT_EQ(p.stackups[0]->dpi, 1);
    // Removing a slot before the selected variant keeps the selection on that variant.
    p.store_stackup(c, 1);
    p.store_stackup(a, 2);
    // The list is now a, c, a. Storing c again moves the selection from slot 2 back to slot 1.
    p.store_stackup(c, 1);
    ASSERT_EQ(p.selected_stackup, 1);
    p.remove_stackup(0);
    EXPECT_EQ(p.selected_stackup, 0);
    EXPECT_EQ(p.stackups[0]->dpi, 3);
    // Clearing empties the list and sets the configured count back to 1, not to 0.
    p.clear();
    EXPECT_TRUE(p.stackups.empty());
    EXPECT_EQ(p.number_of_simulations, 1u);
}

}  // namespace
