// The crosstalk window on an extracted world, built as a user builds a circuit: a "Wave Gen"
// through a resistor into a button electrode, read with an oscilloscope tied to the electrode.
#include <gtest/gtest.h>

#include <imgui/imgui.h>
#include <imgui/imgui_internal.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "../capacitance_test_world.h"
#include "cube_overworld.h"
#include "imgui_test_context.h"
#include "korGL/crosstalk_gui.h"
#include "overworld_manager.h"
#include "world.h"

using namespace std::chrono_literals;

namespace {

Layer make_layer(int32_t type, double eps, int32_t w, int32_t h, double t, std::vector<uint8_t> px = {}) {
    if (px.empty()) px.assign(static_cast<size_t>(w) * h, 0);
    Layer l(type, eps, w, h, t, px, "", type == 0, DXF_settings(), Drill_settings());
    l.source_path = "generated";
    return l;
}

// Two 0.3 in square buttons side by side on one electric layer over a 0.06 in board.
World two_button_world() {
    const int32_t n = 40;
    World w(0.0, 1.0, 0.0, 1.0, n, false);
    std::vector<uint8_t> px(n * n, 0);
    for (int y = 14; y < 26; ++y)
        for (int x = 0; x < n; ++x)
            if ((x >= 4 && x < 16) || (x >= 24 && x < 36)) px[x + n * y] = 1;
    w.layers.push_back(make_layer(0, 4.0, n, n, 0.06));
    w.layers.push_back(make_layer(1, 1.0, n, n, 0.0, px));
    w.layers.push_back(make_layer(0, 1.0, n, n, 0.06));
    return w;
}

using capacitance_test::simulate;

Cube_Overworld* extracted_world() {
    auto* cw = new Cube_Overworld(two_button_world());
    cw->run();
    for (auto& s : cw->solvers) simulate(*cw, s, 60000);
    return cw;
}

TEST(CrosstalkWindowPhysics, WaveGenThroughAResistorChargesTheButtonWithItsTimeConstant) {
    Imgui_Test_Context ui(ImVec2(1280, 800));
    Overworld_manager manager(extracted_world());
    Cube_Overworld& world = *manager.get_overworld();
    ASSERT_EQ(world.solvers.size(), 2u);
    crosstalk_gui::reset_window_state();
    Crosstalk_View view;
    view.manager = &manager;
    view.crosstalk_switch = true;
    view.view_page_active = true;
    view.width = 1280;
    view.height = 800;
    world.custom_components.enabled = true;

    auto frame = [&] { ui.frame([&] { draw_crosstalk_analyzer(view); }, true); };
    auto center_of = [&](const std::string& name) {
        float r[4] = {0, 0, 0, 0};
        EXPECT_TRUE(crosstalk_gui::last_item_rect(name, r)) << name;
        return ImVec2((r[0] + r[2]) / 2, (r[1] + r[3]) / 2);
    };
    auto click_at = [&](ImVec2 p) {
        ui.mouse_at(p);
        frame();
        ui.mouse_down(true);
        frame();
        ui.mouse_down(false);
        frame();
    };
    auto click = [&](const std::string& name) { click_at(center_of(name)); };
    auto click_electrode = [&](const std::string& name) {
        float r[4] = {0, 0, 0, 0};
        ASSERT_TRUE(crosstalk_gui::last_item_rect("electrode " + name, r)) << name;
        click_at(ImVec2(r[0] + 40, r[1] + 8));  // its title bar
    };
    for (int k = 0; k < 3; ++k) frame();

    // Place a signal generator, a resistor and an oscilloscope.
    click("Add Signal Generator");
    click_at(ImVec2(700, 350));
    click("Add Resistor");
    click_at(ImVec2(900, 350));
    click("Add Oscilloscope");
    click_at(ImVec2(900, 550));
    frame();
    Custom_Components& circuit = world.custom_components;
    ASSERT_EQ(circuit.items.size(), 3u);
    ASSERT_EQ(circuit.items[0].label, "Wave Gen");
    // 1 MHz and 3.3 V as placed; the resistor's value typed in place: 100 kOhm.
    EXPECT_EQ(circuit.items[0].value, 1e6);
    EXPECT_EQ(circuit.items[0].amplitude, 3.3);
    circuit.items[1].value = 1e5;
    world.restart_crosstalk_analyzer();
    frame();

    // Wire the generator's driving (left) terminal to the resistor, ground its right one, tie
    // resistor and scope to the first button.
    click("Wave Gen##Left");
    click("R1##Left");
    click("Add GND Node");
    click("Wave Gen##Right");
    click("R1##Right");
    click_electrode(world.solvers[0].name);
    click("Read V##Left");
    click_electrode(world.solvers[0].name);
    ASSERT_EQ(circuit.wires.size(), 1u);
    EXPECT_EQ(circuit.items[0].to, -1);
    EXPECT_EQ(circuit.items[1].to, 0);
    EXPECT_EQ(circuit.items[2].from, 0);

    // Run the analysis from the Diagram tab until the first half period is on the plot.
    click("Diagram");
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::vector<std::pair<double, double>> samples;
    while (std::chrono::steady_clock::now() < deadline) {
        frame();
        for (const Named_Series& t : crosstalk_gui::window_state().last_traces)
            if (t.name == "Read V") samples = t.points;
        if (!samples.empty() && samples.back().second > 5e-7) break;
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_FALSE(samples.empty());
    ASSERT_GT(samples.back().second, 5e-7);

    // The button's capacitance seen from its node: to ground, plus the coupling in series with
    // the other button's capacitance to ground.
    const Crosstalk_inputs in = manager.crosstalk_inputs(false);
    const double c00 = in.coupling_capacitances[0][0], c01 = in.coupling_capacitances[0][1],
                 c11 = in.coupling_capacitances[1][1];
    const double C = c00 + c01 * c11 / (c01 + c11);
    ASSERT_GT(C, 1e-14);
    const double tau = 1e5 * C;
    int compared = 0;
    for (const auto& [v, t] : samples) {
        if (t >= 4.9e-7) break;  // the first (rising) half period
        EXPECT_NEAR(v, 3.3 * (1 - std::exp(-t / tau)), 0.02 * 3.3) << "t = " << t << ", tau = " << tau;
        ++compared;
    }
    EXPECT_GT(compared, 20);
}

}  // namespace
