/*
 * Checks how sweepable parameters are collected from a World, written back into it for one
 * simulation of a sweep, merged with an earlier list, and turned into labels and result columns.
 * Parameters are matched by their name strings, so the exact spelling and numbering in these tests
 * are part of what is checked. The collecting and applying tests start from the same small
 * three-layer world, while the last two build their parameters by hand.
 */
#include "parametric_parameters.h"

#include <gtest/gtest.h>

#include "world.h"

namespace {

// Clears the layers a new World may bring, so that layer indexes in parameter names are known.
// Layers 0 and 2 get 0.01 and 0.03 as their fifth argument; the middle one gets type 1 and 0. Only
// layer 2 is named, which lets a test compare named and unnamed labels.
World three_layer_world() {
    World w;
    w.layers.clear();
    for (int k = 0; k < 3; ++k) {
        w.layers.push_back(Layer(k == 1 ? 1 : 0, 4.0, 2, 2, k == 1 ? 0.0 : 0.01 * (k + 1), std::vector<uint8_t>(4, 0), "",
                                 true, DXF_settings(), Drill_settings()));
    }
    w.layers[2].name = "Cover glass";
    return w;
}

std::vector<std::string> names_of(const std::vector<Parameter>& list) {
    std::vector<std::string> n;
    for (const auto& p : list) n.push_back(p.name);
    return n;
}

// The result refers into the list, so it is valid only while that list lives unchanged. A missing
// name throws, which fails the test with that name in the message.
const Parameter& find(const std::vector<Parameter>& list, const std::string& name) {
    for (const auto& p : list)
        if (p.name == name) return p;
    throw std::runtime_error("missing " + name);
}

}  // namespace

TEST(SweepableParameters, StackupAndShrinkGrowOfAPlainWorld) {
    World w = three_layer_world();
    // The blank entry must be gone afterwards: collecting replaces what the list held.
    std::vector<Parameter> list{Parameter{}};
    collect_sweepable_parameters(w, 1.0 / 600, {{"A", true, 6, 0, 0}, {"B", false, 0, 0, 0}}, list);
    EXPECT_EQ(list.size(), 13u);
    EXPECT_EQ(names_of(list)[0], "Layer 0 thickness");
    // A layer's own name changes only the label; the lookup name keeps the index.
    EXPECT_EQ(find(list, "Layer 2 thickness").label, "Cover glass thickness");
    EXPECT_EQ(find(list, "Layer 0 permittivity").label, "Layer 0 permittivity");
    EXPECT_EQ(find(list, "Layer 0 thickness").min, 0.001);
    // 6 pixels at 1/600 each give 0.01.
    EXPECT_DOUBLE_EQ(find(list, "Shrink/Grow-shrinkgrow 0").start, 0.01);
    EXPECT_EQ(find(list, "Shrink/Grow-ignore 1").label, "B ignore thinner than");
    for (const auto& p : list) EXPECT_FALSE(p.enabled);
}

TEST(SweepableParameters, FingerPositionsComeXFirstThenY) {
    World w = three_layer_world();
    w.finger_probe.enabled = true;
    w.finger_probe.positions = {V3d(1, 2, 0.1), V3d(3, 4, 0), V3d(5, 6, 0)};
    std::vector<Parameter> list;
    collect_sweepable_parameters(w, 1.0 / 600, {}, list);
    const std::vector<std::string> n = names_of(list);
    const std::vector<std::string> head(n.begin(), n.begin() + 7);
    // The first finger's name has no number, the second gets 1. All three fingers share one
    // distance.
    EXPECT_EQ(head, (std::vector<std::string>{"Touch probe X position", "Touch probe X position1", "Touch probe X position2",
                                              "Touch probe Y position", "Touch probe Y position1", "Touch probe Y position2",
                                              "Touch probe distance from top layer"}));
    EXPECT_EQ(std::count(n.begin(), n.end(), "Touch probe glove thickness"), 0);
}

TEST(SweepableParameters, ApplyingValuesAndShrinkGrowRequests) {
    World w = three_layer_world();
    Parametric_Sim_Container c;
    c.number_of_simulations = 3;
    auto enabled = [](std::string name, double start, double end, std::string category = "") {
        Parameter p;
        p.name = std::move(name);
        p.start = start;
        p.end = end;
        p.enabled = true;
        p.category = std::move(category);
        return p;
    };
    // There is no layer 7, so that entry must be passed over without harm.
    c.parameters = {enabled("Layer 2 thickness", 0.1, 0.3), enabled("Layer 7 thickness", 1, 1),
                    enabled("Shrink/Grow-shrinkgrow all", 0.001, 0.001, "Shrink/Grow electrodes"),
                    enabled("Shrink/Grow-shrinkgrow 2", 0.002, 0.002, "Shrink/Grow electrodes")};
    const Shrink_grow_request_list r = apply_parameters_to_world(c, 1, w, {true, false, true});
    // Simulation 1 of 3 is the midpoint: 0.1 + (0.3 - 0.1) * 1 / 2 = 0.2.
    EXPECT_DOUBLE_EQ(w.layers[2].thickness, 0.2);
    // "all" reaches electrodes 0 and 2, since the flag of 1 is false. Electrode 2 appears once,
    // with its own 0.002 in place of the common 0.001.
    EXPECT_EQ(r.electrodes, (std::vector<int64_t>{0, 2}));
    EXPECT_EQ(r.amounts, (std::vector<double>{0.001, 0.002}));
}

TEST(SweepableParameters, RefreshKeepsEnabledChoicesAndFollowsTheWorld) {
    std::vector<Parameter> list(3);
    list[0].name = "Touch probe length";
    list[0].start = 1;
    list[0].end = 2;
    list[0].enabled = true;
    list[1].name = "Touch probe diameter top";
    list[1].start = 9;
    list[2].name = "Gone";
    std::vector<Parameter> fresh(3);
    fresh[0].name = "Touch probe diameter top";
    fresh[0].start = 0.5;
    fresh[1].name = "Touch probe length";
    fresh[1].start = 3;
    fresh[2].name = "New";
    refresh_parameter_list(list, fresh);
    // The old order wins over the fresh one, "Gone" is dropped and "New" goes last.
    EXPECT_EQ(names_of(list), (std::vector<std::string>{"Touch probe length", "Touch probe diameter top", "New"}));
    EXPECT_EQ(list[0].end, 2);
    // An entry that is not enabled takes the fresh start, 0.5 instead of 9.
    EXPECT_EQ(list[1].start, 0.5);
}

TEST(SweepableParameters, LabelsExportValuesAndColumns) {
    Parametric_Sim_Container c;
    c.number_of_simulations = 3;
    Parameter p;
    p.name = "Layer 1 thickness";
    p.start = 0.001;
    p.end = 0.003;
    p.is_length = true;
    p.enabled = true;
    Parameter flat;
    flat.name = "flat";
    flat.start = flat.end = 2;
    c.parameters = {p, flat};
    // The midpoint 0.002 is shown in millimetres: 0.002 * 25.4 = 0.0508. The parameter "flat" is
    // not enabled, so it is left out.
    EXPECT_EQ(get_simulation_label(c, 1, false), "Layer 1 thickness:\t0.050800\n");
    EXPECT_EQ(list_parameter_values(c, 2, true), (std::vector<std::pair<std::string, double>>{{"Layer 1 thickness", 0.003}}));
    std::vector<std::string> names;
    std::vector<std::vector<double>> columns;
    build_parametric_result_columns(c, true, names, columns);
    EXPECT_EQ(names, (std::vector<std::string>{"Layer 1 thickness", "Layer 1 thickness error"}));
    // A swept value has no error, yet its error column still holds one zero per simulation.
    EXPECT_EQ(columns[1], (std::vector<double>{0, 0, 0}));
    EXPECT_DOUBLE_EQ(columns[0][1], 0.002);
}
