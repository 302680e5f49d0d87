// The "Crosstalk Analyzer" window driven as a user would: mouse and keys injected through io
// into an ImGui context without a renderer, on a world whose analyser runs for real.
#include <gtest/gtest.h>

#include "../ngspice_runner.h"

#include <imgui/imgui.h>
#include <imgui/imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <iostream>
#include <thread>
#include <unistd.h>

#include "circuit.h"
#include "cube_overworld.h"
#include "imgui_test_context.h"
#include "korGL/crosstalk_gui.h"
#include "korGL/crosstalk_gui_ibis.h"
#include "overworld_manager.h"

using namespace std::chrono_literals;

namespace {

class Crosstalk_Window : public ::testing::Test {
protected:
    Crosstalk_Window() : ui(ImVec2(1280, 800)), manager(new Cube_Overworld()) {
        crosstalk_gui::reset_window_state();
        view.manager = &manager;
        view.crosstalk_switch = true;
        view.view_page_active = true;
        view.width = 1280;
        view.height = 800;
        view.put_on_clipboard = [this](const std::string& text) {
            clipboard = text;
            return true;
        };
        world().custom_components.enabled = true;
    }
    Cube_Overworld& world() { return *manager.get_overworld(); }
    // A new window lays itself out over its first frames before its items can be pressed.
    void warm_up() {
        for (int k = 0; k < 3; ++k) frame();
    }
    bool frame() {
        bool drawn = false;
        ui.frame([&] { drawn = draw_crosstalk_analyzer(view); }, true);
        return drawn;
    }
    ImVec2 center_of(const std::string& name) {
        float r[4] = {0, 0, 0, 0};
        EXPECT_TRUE(crosstalk_gui::last_item_rect(name, r)) << name;
        return ImVec2((r[0] + r[2]) / 2, (r[1] + r[3]) / 2);
    }
    // Press and release at p, one frame each, after a frame with the mouse there.
    void click_at(ImVec2 p) {
        ui.mouse_at(p);
        frame();
        ui.mouse_down(true);
        frame();
        ui.mouse_down(false);
        frame();
    }
    void click(const std::string& name) { click_at(center_of(name)); }
    // The characters a window drew in the last frame, in drawing order and without blanks, read
    // back from the font's glyphs in its draw list: what the user reads there.
    static std::string drawn_text(const std::string& window_name) {
        const ImGuiWindow* w = ImGui::FindWindowByName(window_name.c_str());
        if (w == nullptr || !w->Active) return "";  // not drawn in the last frame
        const ImFont* font = ImGui::GetFont();
        std::map<std::pair<float, float>, const ImFontGlyph*> by_corner;
        for (const ImFontGlyph& g : font->Glyphs) by_corner[{g.U0, g.V0}] = &g;
        std::string text;
        const ImVector<ImDrawVert>& v = w->DrawList->VtxBuffer;
        for (int i = 0; i + 2 < v.Size; ++i) {
            const auto g = by_corner.find({v[i].uv.x, v[i].uv.y});
            if (g == by_corner.end() || v[i + 2].uv.x != g->second->U1 || v[i + 2].uv.y != g->second->V1) continue;
            if (g->second->Codepoint > ' ' && g->second->Codepoint < 127) text += static_cast<char>(g->second->Codepoint);
            i += 3;
        }
        return text;
    }
    static std::string without_blanks(std::string s) {
        s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
        return s;
    }
    // The tooltip shown in the last frame ("" when none). A later tooltip of the frame hides the
    // one before and takes the next number.
    static std::string tooltip() {
        for (int k = 0; k < 10; ++k) {
            char name[16];
            std::snprintf(name, sizeof name, "##Tooltip_%02d", k);
            const ImGuiWindow* w = ImGui::FindWindowByName(name);
            if (w != nullptr && w->Active && !w->Hidden) return drawn_text(name);
        }
        return "";
    }
    // A point of a component's node on the screen, at (x, y) from its top left corner.
    ImVec2 node_point(size_t index, float x, float y) {
        const ImGuiWindow* node = ImGui::FindWindowByName(("## component " + std::to_string(index)).c_str());
        EXPECT_NE(node, nullptr) << index;
        return node != nullptr ? ImVec2(node->Pos.x + x, node->Pos.y + y) : ImVec2(0, 0);
    }
    // Frames until done() holds (bounded).
    template <class Done>
    bool frames_until(Done done, std::chrono::seconds limit = 60s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            frame();
            if (done()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    bool first_job_done() {
        std::lock_guard<std::mutex> lock(world().crosstalk_analyzer.jobs_lock);
        return !world().crosstalk_analyzer.jobs.empty() && world().crosstalk_analyzer.jobs[0]->done.load();
    }

    Imgui_Test_Context ui;
    Overworld_manager manager;
    Crosstalk_View view;
    std::string clipboard;
};

Custom_Component part(uint16_t type, double value, const std::string& label) {
    Custom_Component c(type, value, "", -2, -2);
    c.label = label;
    return c;
}

void add_wire(Custom_Components& cc, int64_t a, uint8_t end_a, int64_t b, uint8_t end_b) {
    cc.wires.push_back({a, b});
    cc.wire_ends.emplace_back(end_a, end_b);
}

TEST_F(Crosstalk_Window, DrawnOnlyWithTheSwitchOnAndTheViewPageActive) {
    view.crosstalk_switch = false;
    EXPECT_FALSE(frame());
    EXPECT_EQ(ImGui::FindWindowByName("Crosstalk Analyzer"), nullptr);
    view.crosstalk_switch = true;
    view.view_page_active = false;
    EXPECT_FALSE(frame());
    view.view_page_active = true;
    EXPECT_TRUE(frame());
    EXPECT_NE(ImGui::FindWindowByName("Crosstalk Analyzer"), nullptr);
}

TEST_F(Crosstalk_Window, PaletteToolsPlaceNamedComponentsAndTerminalClicksWireThem) {
    warm_up();
    click("Add Diode");
    EXPECT_EQ(crosstalk_gui::canvas_state().placement_mode, crosstalk_gui::tool_diode);
    click_at(ImVec2(400, 400));
    ASSERT_EQ(world().custom_components.items.size(), 1u);
    EXPECT_EQ(world().custom_components.items[0].label, "D1");
    EXPECT_EQ(crosstalk_gui::canvas_state().placement_mode, crosstalk_gui::tool_none);
    const V3i at = world().custom_components.items[0].diagram_position;
    const ImVec2 origin = ImGui::FindWindowByName("Crosstalk Analyzer")->Pos;
    // Centred on the click.
    EXPECT_NEAR(at.x, 400 - origin.x - 32, 1);
    EXPECT_NEAR(at.y, 400 - origin.y - 32, 1);

    click("Add Resistor");
    click_at(ImVec2(400, 600));
    click("Add Capacitor");
    click_at(ImVec2(700, 600));
    ASSERT_EQ(world().custom_components.items.size(), 3u);
    EXPECT_EQ(world().custom_components.items[1].label, "R1");
    EXPECT_EQ(world().custom_components.items[2].label, "C1");
    frame();
    click("R1##Right");
    EXPECT_EQ(crosstalk_gui::canvas_state().mouse_last_clicked_on, 3);
    click("C1##Left");
    ASSERT_EQ(world().custom_components.wires.size(), 1u);
    EXPECT_EQ(world().custom_components.wires[0], (wire_connection{1, 2}));
    EXPECT_EQ(world().custom_components.wire_ends[0], (std::pair<uint8_t, uint8_t>{1, 0}));
    EXPECT_EQ(crosstalk_gui::remove_wire_text(world().custom_components, 0), "Remove wire from R1 to C1");
}

// A resistor placed on the diagram is the passive component the main window lists: one name in
// both places, the next free one among both lists' names.
TEST_F(Crosstalk_Window, PlacedPassiveCarriesOneNameInTheDiagramAndTheList) {
    Custom_Component listed(custom_resistor, 100.0, "R1", -2, -1);  // added in the main window's list
    listed.diagram_position = V3i{700, 100, 0};
    world().custom_components.items.push_back(listed);
    warm_up();
    click("Add Resistor");
    click_at(ImVec2(400, 600));
    ASSERT_EQ(world().custom_components.items.size(), 2u);
    const Custom_Component& placed = world().custom_components.items[1];
    EXPECT_EQ(placed.label, "R2");
    EXPECT_EQ(passive_component_name(placed), "R2");
    EXPECT_EQ(passive_component_name(world().custom_components.items[0]), "R1");
}

TEST_F(Crosstalk_Window, ShiftClickOnACapacitorSetsItsDistanceDelay) {
    warm_up();
    click("Add Capacitor");
    click_at(ImVec2(600, 500));
    click("Add Resistor");
    click_at(ImVec2(300, 500));
    frame();
    auto node_middle = [&](const std::string& name) {
        const ImVec2 l = center_of(name + "##Left"), r = center_of(name + "##Right");
        return ImVec2((l.x + r.x) / 2, l.y);
    };
    ImGuiIO& io = ImGui::GetIO();
    // A resistor has no delay: nothing opens.
    io.KeyShift = true;
    click_at(node_middle("R1"));
    io.KeyShift = false;
    frame();
    EXPECT_FALSE(crosstalk_gui::last_item_rect("R1/OK", nullptr));
    io.KeyShift = true;
    click_at(node_middle("C1"));
    io.KeyShift = false;
    frame();
    click("C1/10ns");
    click("C1/OK");
    frame();
    const Custom_Component& c = world().custom_components.items[0];
    EXPECT_EQ(c.label, "C1");
    EXPECT_DOUBLE_EQ(c.amplitude, 1e-8);
    EXPECT_FALSE(crosstalk_gui::last_item_rect("C1/OK", nullptr));
    EXPECT_FLOAT_EQ(ImGui::FindWindowByName("## component 0")->Size.y, 96);
}

// The gear of a placed component opens its properties: each quantity on a row named for it, its
// unit on the same row.
TEST_F(Crosstalk_Window, PropertiesPopupNamesItsRowsAndUnits) {
    struct Kind {
        const char* tool;
        std::vector<std::pair<std::string, std::string>> rows;  // row name, unit ("" for none)
    };
    const Kind kinds[] = {
        {"Add Capacitor", {{"Name", ""}, {"Capacitance", "pF"}, {"Delay", "ns"}}},
        {"Add Inductor", {{"Name", ""}, {"Inductance", "nH"}, {"Delay", "ns"}}},
        {"Add Resistor", {{"Name", ""}, {"Resistance", "Ohm"}}},
        {"Add VCC Node", {{"Name", ""}, {"Voltage", "V"}}},
        {"Add Signal Generator", {{"Name", ""}, {"Frequency", "MHz"}, {"Amplitude", "V"}, {"Sine Wave", ""}, {"Rise/Fall", ""}}},
    };
    warm_up();
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.tool);
        world().custom_components.items.clear();
        frame();
        click(k.tool);
        click_at(ImVec2(500, 400));
        ASSERT_EQ(world().custom_components.items.size(), 1u);
        frame();
        // The gear shows over the hovered node, right of the rotate button.
        const ImVec2 gear = node_point(0, 28 + 9, 9);
        ui.mouse_at(gear);
        frame();
        frame();
        ASSERT_EQ(tooltip(), without_blanks("Open Settings"));
        click_at(gear);
        frame();
        ASSERT_TRUE(crosstalk_gui::last_item_rect("Close", nullptr));
        for (const auto& [name, unit] : k.rows) {
            float row[4], cell[4];
            ASSERT_TRUE(crosstalk_gui::last_item_rect("row " + name, row)) << name;
            if (unit.empty()) continue;
            ASSERT_TRUE(crosstalk_gui::last_item_rect("unit " + unit, cell)) << name << " " << unit;
            EXPECT_GT(cell[0], row[2]) << name;                                  // right of its name
            EXPECT_TRUE(cell[1] < row[3] && row[1] < cell[3]) << name << " " << unit;  // on its row
        }
        click("Close");
        frame();
        EXPECT_FALSE(crosstalk_gui::last_item_rect("row Name", nullptr));
    }
}

TEST_F(Crosstalk_Window, StopAndStartSwitchThePauseFlag) {
    warm_up();
    click("Diagram");
    frame();
    EXPECT_FALSE(world().crosstalk_analyzer.pause_flag.load());
    click("Stop ");
    EXPECT_TRUE(world().crosstalk_analyzer.pause_flag.load());
    frame();  // "Start" takes the place of "Stop "
    EXPECT_FALSE(crosstalk_gui::last_item_rect("Stop ", nullptr));
    click("Start");
    EXPECT_FALSE(world().crosstalk_analyzer.pause_flag.load());
}

TEST_F(Crosstalk_Window, SweepInto150OhmReflectsMinus6dBUntilTheSliderMatchesIt) {
    Custom_Components& cc = world().custom_components;
    Custom_Component sweep = part(custom_frequency_sweep, 3e9, "FreqSweep");
    sweep.amplitude = 1e8;
    cc.items = {sweep, part(custom_ground_node, 0.0, "GND"), part(custom_resistor, 150.0, "R1")};
    add_wire(cc, 0, 1, 1, 0);
    add_wire(cc, 0, 0, 2, 0);
    add_wire(cc, 2, 1, 1, 0);
    world().restart_crosstalk_analyzer();
    warm_up();
    click("Diagram");
    // The time section queues the job; the spectrum shows once it is computed.
    ASSERT_TRUE(frames_until([&] { return first_job_done(); }));
    frame();
    const KorPlot::Plot_Geometry& g = KorPlot::GetLastPlotGeometry();
    EXPECT_EQ(g.items_drawn, 3);  // S11, R and X of generator 0
    EXPECT_DOUBLE_EQ(g.limits[KorPlot::Axis_Y2].Max, 200);
    double fmin = 0, fmax = 0;
    const auto spectra = world().crosstalk_analyzer.collect_results(fmin, fmax);
    ASSERT_EQ(spectra.size(), 1u);
    ASSERT_GT(spectra[0].size(), 10u);
    for (const S11_Point& p : spectra[0]) {
        ASSERT_NEAR(p.s11_db, 20 * std::log10(100.0 / 200.0), 0.01);
        ASSERT_NEAR(p.impedance_magnitude, 150, 0.5);
    }
    // Ctrl+click the slider, type 150, Enter.
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_Enter] = 13;
    io.KeyCtrl = true;
    click("Reference Impedance");
    io.KeyCtrl = false;
    ImGui::GetIO().AddInputCharactersUTF8("\b\b\b\b\b\b150");
    frame();
    for (int k = 0; k < 12; ++k) io.AddInputCharacter(0);
    io.KeysDown[13] = true;
    frame();
    io.KeysDown[13] = false;
    frame();
    EXPECT_FLOAT_EQ(crosstalk_gui::window_state().reference_impedance, 150.0f);
    const auto matched = world().crosstalk_analyzer.collect_results(fmin, fmax);
    ASSERT_EQ(matched.size(), 1u);
    for (const S11_Point& p : matched[0]) ASSERT_LE(p.s11_db, -100.0) << p.frequency;
}


using Waveform = Spice_Waveform;

double interpolate(const Waveform& w, double t) {
    const auto after = std::lower_bound(w.begin(), w.end(), t, [](const auto& p, double x) { return p.first < x; });
    if (after == w.begin()) return after->second;
    if (after == w.end()) return w.back().second;
    const auto before = after - 1;
    const double s = (t - before->first) / (after->first - before->first);
    return before->second + s * (after->second - before->second);
}

TEST_F(Crosstalk_Window, ToClipboardGivesTheFirstJobsNetlistWhichNgspiceRunsToTheSameTrace) {
    if (std::system("command -v ngspice > /dev/null 2>&1") != 0) GTEST_SKIP() << "ngspice not installed";
    // Wave Gen 1 MHz 3.3 V -> R 1 kOhm -> C 1 nF -> GND, probe on the capacitor: a time constant
    // of 128 analysis steps, so both solvers agree to well within 2 % of the swing.
    Custom_Components& cc = world().custom_components;
    Custom_Component gen = part(custom_square_wave_generator, 1e6, "Wave Gen");
    gen.amplitude = 3.3;
    gen.value_unit = 2;
    cc.items = {gen, part(custom_resistor, 1000.0, "R1"), part(custom_capacitor, 1e-9, "C1"),
                part(custom_ground_node, 0.0, "GND"), part(custom_voltage_probe, 0.0, "Read V")};
    add_wire(cc, 0, 1, 1, 0);
    add_wire(cc, 1, 1, 2, 0);
    add_wire(cc, 2, 1, 3, 0);
    add_wire(cc, 0, 0, 3, 0);
    add_wire(cc, 4, 0, 2, 0);
    world().restart_crosstalk_analyzer();
    warm_up();
    click("Diagram");
    ASSERT_TRUE(frames_until([&] { return first_job_done(); }));
    frame();
    click("To clipboard");
    std::shared_ptr<Analysis_Job> job;
    {
        std::lock_guard<std::mutex> lock(world().crosstalk_analyzer.jobs_lock);
        job = world().crosstalk_analyzer.jobs.front();
    }
    ASSERT_FALSE(clipboard.empty()) << crosstalk_gui::window_state().last_clipboard_message;
    EXPECT_EQ(clipboard, export_spice_netlist(*job->circuit));

    const auto theirs = run_ngspice(clipboard, "window");
    ASSERT_FALSE(theirs.empty()) << clipboard;
    const std::vector<Named_Series>& traces = crosstalk_gui::window_state().last_traces;
    ASSERT_FALSE(traces.empty());
    int compared = 0;
    for (const Named_Series& trace : traces) {
        // The probe's node under the netlist's name for it.
        const Waveform* best = nullptr;
        double best_error = 1e300;
        for (const auto& [name, w] : theirs) {
            if (w.empty()) continue;
            double error = 0;
            for (const auto& [v, t] : trace.points)
                if (t <= w.back().first) error = std::max(error, std::fabs(interpolate(w, t) - v));
            if (error < best_error) best_error = error, best = &w;
        }
        ASSERT_NE(best, nullptr);
        EXPECT_LT(best_error, 0.02 * 3.3) << trace.name;
        ++compared;
    }
    EXPECT_GT(compared, 0);
}


// Places an IBIS component with the palette; its configuration window opens.
class Ibis_Window : public Crosstalk_Window {
protected:
    void place_ibis() {
        warm_up();
        click("Add IBIS");
        click_at(ImVec2(500, 500));
        for (int k = 0; k < 3; ++k) frame();
    }
    void type_path(const std::string& path) {
        click("##filepath");
        ImGui::GetIO().AddInputCharactersUTF8(path.c_str());
        frame();
    }
    // Click a field (Ctrl+click, which a drag field needs for text), type the text, Enter.
    void type_into(const std::string& name, const std::string& text, bool ctrl = true) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeyMap[ImGuiKey_Enter] = 13;
        io.KeyCtrl = ctrl;
        click(name);
        io.KeyCtrl = false;
        io.AddInputCharactersUTF8(text.c_str());
        frame();
        io.KeysDown[13] = true;
        frame();
        io.KeysDown[13] = false;
        frame();
    }
    bool shown(const std::string& name) { return crosstalk_gui::last_item_rect(name, nullptr); }
    // Opens a drop-down list and clicks one of its items once the list has found its place.
    void choose(const std::string& list, const std::string& item) {
        click(list);
        frame();
        frame();
        ASSERT_TRUE(shown(item)) << item;
        click(item);
    }
    std::set<std::string> used_pins() {
        std::set<std::string> out;
        for (const auto& [pin, pc] : state.pinConfigs)
            if (pc.use) out.insert(pin);
        return out;
    }
    int rows_shown() {
        int n = 0;
        for (const auto& pin : state.currentIbis.pins) n += crosstalk_gui::last_item_rect("use " + pin.pinName, nullptr);
        return n;
    }
    const std::string data_dir = KORVEL_TEST_DATA_DIR "/../korGL/data/";
};

TEST_F(Ibis_Window, NewComponentClosedWithoutOkIsRemoved) {
    place_ibis();
    ASSERT_EQ(world().custom_components.items.size(), 1u);
    EXPECT_EQ(world().custom_components.items[0].label, "IBIS1");
    EXPECT_TRUE(crosstalk_gui::last_item_rect("No File Loaded", nullptr));
    EXPECT_TRUE(crosstalk_gui::last_item_rect("Load data to begin.", nullptr));
    click("Close");
    frame();
    EXPECT_TRUE(world().custom_components.items.empty());
    EXPECT_EQ(crosstalk_gui::canvas_state().active_ibis_component_idx, -1);
}

// What the file holds but the window cannot simulate, or names but does not define, is listed
// under the loaded file; the file loads.
TEST_F(Ibis_Window, LoadFileListsWhatIsNotSimulated) {
    const std::string path = testing::TempDir() + "notes.ibs";
    std::ofstream(path) << "[IBIS Ver] 5.0\n[Component] C\n[Pin] signal_name model_name\n1 DQ RX\n2 DQ1 GONE\n"
                           "[Model] RX\nModel_type Input\nC_comp_power_clamp 0.6pF 0.5pF 0.7pF\n"
                           "C_comp_gnd_clamp 0.4pF 0.35pF 0.45pF\n[Model] SW\nModel_type Series_switch\n";
    place_ibis();
    type_path(path);
    click("Load File");
    EXPECT_TRUE(crosstalk_gui::last_item_rect("Loaded: " + path, nullptr));
    EXPECT_TRUE(crosstalk_gui::last_item_rect("NOTE: " + path + ", line 10: [Model] SW is a Series_switch model: not simulated", nullptr));
    EXPECT_TRUE(crosstalk_gui::last_item_rect("NOTE: " + path + ", line 5: pin 2 names model GONE, which the file does not define", nullptr));
    // Neither a stand-in for the missing model nor the pass element is offered as a model.
    EXPECT_EQ(state.currentIbis.models.size(), 1u);
    // The receiver's die capacitance is its two clamp parts together, at every corner.
    const Ibis_Gui_Model& rx = state.currentIbis.models.at("RX");
    EXPECT_NEAR(rx.cCompTyp, 1.0e-12f, 1e-18f);
    EXPECT_NEAR(rx.cCompMin, 0.85e-12f, 1e-18f);
    EXPECT_NEAR(rx.cCompMax, 1.15e-12f, 1e-18f);
    std::remove(path.c_str());
}

TEST_F(Ibis_Window, LoadFileShowsTheFileAndItsErrorsWithoutLosingWhatWasLoaded) {
    place_ibis();
    const std::string path = data_dir + "board_io.ibs";
    type_path(path);
    click("Load File");
    EXPECT_TRUE(crosstalk_gui::last_item_rect("Loaded: " + path, nullptr));
    EXPECT_EQ(state.currentIbis.pins.size(), 11u);
    EXPECT_EQ(rows_shown(), 11);
    click("Hide NC");
    EXPECT_EQ(rows_shown(), 8);  // VDD, VSS and SPARE hidden

    // "Browse..." asks the main window, whose dialog answers with a path that does not exist.
    int asked = 0;
    view.request_ibis_file = [&] { ++asked; };
    const std::string missing = data_dir + "missing.ibs";
    click("Browse...");
    EXPECT_EQ(asked, 1);
    set_pending_ibis_file(missing);
    frame();
    EXPECT_TRUE(crosstalk_gui::last_item_rect("ERROR: Could not open file: " + missing, nullptr));
    // The file field now holds the path; "Load File" gives the same error again.
    click("Load File");
    EXPECT_TRUE(crosstalk_gui::last_item_rect("ERROR: Could not open file: " + missing, nullptr));
    EXPECT_TRUE(crosstalk_gui::last_item_rect("Loaded: " + path, nullptr));
    EXPECT_EQ(state.currentIbis.pins.size(), 11u);

    // A driver pin and OK: the configuration holds the loaded file and the pin's settings.
    click("use 1");
    click("OK");
    frame();
    ASSERT_EQ(world().custom_components.items.size(), 1u);
    IbisConfig c = world().custom_components.items[0].ibis;
    EXPECT_TRUE(c.configured);
    EXPECT_EQ(ibis_file_path(c), path);  // the failed load changed nothing
    EXPECT_NE(ibis_file_text(c).find("BOARD_IO"), std::string::npos);
    EXPECT_EQ(ibis_component_name(c), "BOARD_IO");
    EXPECT_EQ(ibis_pin_name(c), "1");
    EXPECT_EQ(ibis_model_name(c), "DRIVER");
    EXPECT_EQ(c.direction, 1);
    EXPECT_EQ(c.stimulus, 1);
    EXPECT_EQ(c.pin_mode, 2);  // CLK_P pairs with CLK_N
    EXPECT_FLOAT_EQ(c.extra_values[0], 3.3f);
    EXPECT_FLOAT_EQ(c.extra_values[1], 0.6f * 3.3f);
    EXPECT_FALSE(c.use_synthetic);
    EXPECT_FALSE(crosstalk_gui::canvas_state().show_ibis_configuration);
}

TEST_F(Ibis_Window, DemoDataHidesTenPinsAndOkStoresThePlaceholder) {
    place_ibis();
    click("Load Demo Data");
    EXPECT_TRUE(crosstalk_gui::last_item_rect("Loaded: virtex_ultra_v2.ibs", nullptr));
    EXPECT_EQ(rows_shown(), 32);
    click("Hide NC");
    EXPECT_EQ(rows_shown(), 22);
    click("use C1");
    click("OK");
    frame();
    ASSERT_EQ(world().custom_components.items.size(), 1u);
    IbisConfig c = world().custom_components.items[0].ibis;
    EXPECT_TRUE(c.configured);
    EXPECT_EQ(ibis_file_text(c), demo_ibis_placeholder_text());
    EXPECT_EQ(demo_ibis_placeholder_text().size(), 296u);
    EXPECT_EQ(ibis_file_path(c), "virtex_ultra_v2.ibs");
    EXPECT_EQ(ibis_pin_name(c), "C1");
    EXPECT_EQ(c.pin_mode, 2);
    EXPECT_EQ(ibis_model_name(c), "SSTL15_34R");
}

TEST_F(Ibis_Window, SyntheticBufferIsStoredAsItsText) {
    place_ibis();
    click("Create Synthetic IBIS");
    EXPECT_TRUE(crosstalk_gui::last_item_rect("Loaded: synthetic.ibs", nullptr));
    click("OK");
    frame();
    ASSERT_EQ(world().custom_components.items.size(), 1u);
    IbisConfig c = world().custom_components.items[0].ibis;
    EXPECT_TRUE(c.configured);
    EXPECT_TRUE(c.use_synthetic);
    EXPECT_EQ(ibis_file_path(c), "synthetic.ibs");
    EXPECT_EQ(ibis_file_text(c), generate_synthetic_ibis(1.2f, 50, 50, 0.5f, false));
    EXPECT_EQ(ibis_pin_name(c), "1");
}

// "Use" marks one pin (with its partner): the last one ticked is the one OK stores.
TEST_F(Ibis_Window, UseIsExclusiveAndOkStoresTheLastTickedPin) {
    place_ibis();
    click("Load Demo Data");
    click("use A1");
    EXPECT_EQ(used_pins(), (std::set<std::string>{"A1"}));
    click("use C1");
    EXPECT_EQ(used_pins(), (std::set<std::string>{"C1", "C2"}));
    EXPECT_EQ(state.selectedPins, (std::set<std::string>{"C1", "C2"}));
    click("use C1");  // clearing one pin of a pair clears its partner and keeps the selection
    EXPECT_TRUE(used_pins().empty());
    EXPECT_EQ(state.selectedPins.size(), 2u);
    click("use A3");
    click("OK");
    frame();
    ASSERT_EQ(world().custom_components.items.size(), 1u);
    IbisConfig c = world().custom_components.items[0].ibis;
    EXPECT_EQ(ibis_pin_name(c), "A3");
    EXPECT_EQ(c.pin_mode, 1);
}

// Supply and unconnected pins name no buffer: selecting one and picking a corner adds no model, and
// the model list offers the file's buffers only.
TEST_F(Ibis_Window, SupplyPinsOfferNoModel) {
    place_ibis();
    type_path(data_dir + "board_io.ibs");
    click("Load File");
    for (const std::string pin : {"9", "10", "11"}) {  // POWER, gnd, NC
        click("pin " + pin);
        ASSERT_EQ(state.selectedPins, (std::set<std::string>{pin}));
        ASSERT_TRUE(shown("Min (Slow)")) << pin;
        click("Min (Slow)");
        EXPECT_EQ(state.pinConfigs[pin].corner, 1) << pin;
    }
    ASSERT_TRUE(shown("##ModelCombo"));
    click("##ModelCombo");
    frame();
    frame();
    EXPECT_TRUE(shown("model DRIVER"));
    EXPECT_TRUE(shown("model RECEIVER_18"));
    for (const char* name : {"model POWER", "model gnd", "model NC"}) EXPECT_FALSE(shown(name)) << name;
    EXPECT_EQ(state.currentIbis.models.size(), 2u);
}

// A 3-state driver can only drive and a differential receiver only receive: the editor keeps each
// pin's direction whichever button is clicked.
TEST_F(Ibis_Window, PinEditorKeepsTheDirectionAModelTypeAllows) {
    const std::string path = testing::TempDir() + "directions.ibs";
    std::ofstream(path) << "[IBIS Ver] 5.1\n[Component] DIR\n[Pin] signal_name model_name\n1 EN_OUT TRI\n2 RX_IN DIFF_RX\n"
                           "[Model] TRI\nModel_type 3-state\n[Model] DIFF_RX\nModel_type Input_diff\n[End]\n";
    place_ibis();
    type_path(path);
    click("Load File");
    ASSERT_EQ(state.currentIbis.pins.size(), 2u);
    struct Case {
        const char* pin;
        const char* other_button;
        int direction;
    };
    for (const Case& c : {Case{"1", "RX (Input)", 1}, Case{"2", "TX (Output)", 0}}) {
        click(std::string("pin ") + c.pin);
        ASSERT_EQ(state.selectedPins, (std::set<std::string>{c.pin}));
        EXPECT_EQ(state.pinConfigs[c.pin].direction, c.direction) << c.pin;
        ASSERT_TRUE(shown(c.other_button)) << c.pin;
        click(c.other_button);
        EXPECT_EQ(state.pinConfigs[c.pin].direction, c.direction) << c.pin;
    }
    std::filesystem::remove(path);
}

// The words the IBIS buffer shows the user: the window's sentence that the buffer is not
// simulated, "no effect" on its node with that sentence as tooltip, and the swap hint over a
// differential buffer's node.
TEST_F(Ibis_Window, BufferTextsSayWhatTheBufferDoes) {
    const std::string notice = "An IBIS buffer is not simulated in this circuit: it is no source and sets no time step.";
    const std::string swap = "Double-click component to swap +/- pins";
    place_ibis();
    type_path(data_dir + "board_io.ibs");
    click("Load File");
    EXPECT_TRUE(shown(notice));
    click("use 1");  // CLK_P, paired with CLK_N
    click("OK");
    frame();
    ASSERT_EQ(world().custom_components.items.at(0).ibis.pin_mode, 2);
    float r[4];
    ASSERT_TRUE(crosstalk_gui::last_item_rect("IBIS1/no effect", r));
    EXPECT_NE(drawn_text("## component 0").find(without_blanks("no effect")), std::string::npos);
    ui.mouse_at(ImVec2((r[0] + r[2]) / 2, (r[1] + r[3]) / 2));
    frame();
    frame();
    EXPECT_EQ(tooltip(), without_blanks(notice));
    // Between the two terminals, on nothing else.
    ui.mouse_at(node_point(0, 30, 30));
    frame();
    frame();
    EXPECT_EQ(tooltip(), without_blanks(swap));
}

// The editor's corner, supply, parasitics, model and direction act on every selected pin.
TEST_F(Ibis_Window, PinEditorCornerModelAndDirection) {
    place_ibis();
    type_path(data_dir + "board_io.ibs");
    click("Load File");
    click("use 1");
    ASSERT_EQ(state.selectedPins, (std::set<std::string>{"1", "2"}));
    EXPECT_TRUE(shown("Package"));  // the pin's R/L/C
    EXPECT_TRUE(shown("Die Rud"));  // and the model's die capacitance
    // A PVT corner sets each selected pin's supply to its model's voltage at that corner.
    click("Min (Slow)");
    EXPECT_FLOAT_EQ(state.pinConfigs["1"].vcc, 3.0f);
    EXPECT_FLOAT_EQ(state.pinConfigs["2"].vcc, 3.0f);
    click("Max (Fast)");
    EXPECT_FLOAT_EQ(state.pinConfigs["2"].vcc, 3.6f);
    EXPECT_EQ(state.pinConfigs["2"].corner, 2);
    // A typed supply stays within 0.2 to 15 V.
    type_into("##vcc_pin", "40");
    EXPECT_FLOAT_EQ(state.pinConfigs["1"].vcc, 15.0f);
    type_into("##vcc_pin", "0");
    EXPECT_FLOAT_EQ(state.pinConfigs["2"].vcc, 0.2f);
    type_into("##vcc_pin", "1.8");
    // DRIVER is an output model: the pins drive and "RX (Input)" cannot be chosen.
    EXPECT_EQ(state.pinConfigs["1"].direction, 1);
    click("RX (Input)");
    EXPECT_EQ(state.pinConfigs["1"].direction, 1);
    // Choosing the input model moves both pins to it; they then only receive.
    choose("##ModelCombo", "model RECEIVER_18");
    frame();
    for (const char* pin : {"1", "2"}) {
        EXPECT_EQ(state.pinConfigs[pin].modelName, "RECEIVER_18") << pin;
        EXPECT_EQ(state.pinConfigs[pin].direction, 0) << pin;
    }
    for (const auto& row : state.currentIbis.pins)
        if (row.pinName == "1" || row.pinName == "2") {
            EXPECT_EQ(row.modelName, "RECEIVER_18");
        }
    click("TX (Output)");
    EXPECT_EQ(state.pinConfigs["1"].direction, 0);
    // Receiver thresholds stay between 0 V and the supply.
    ASSERT_TRUE(shown("##vinh"));
    type_into("##vinh", "5");
    EXPECT_FLOAT_EQ(state.pinConfigs["2"].vinh, 1.8f);
    type_into("##vinl", "-1");
    EXPECT_FLOAT_EQ(state.pinConfigs["2"].vinl, 0.0f);
}

// The synthetic buffer's first pin drives a PRBS; the rate follows the edge.
TEST_F(Ibis_Window, SyntheticBufferDrivesAPrbsAtARateItsEdgeCarries) {
    place_ibis();
    click("Create Synthetic IBIS");
    ASSERT_TRUE(shown("Loaded: synthetic.ibs"));
    EXPECT_EQ(state.pinConfigs["1"].pattern, 3);
    EXPECT_FLOAT_EQ(state.pinConfigs["1"].rateGbps, 1.0f);  // 50 ps
    EXPECT_TRUE(state.pinConfigs["1"].use);
    type_into("##tr", "40");
    EXPECT_FLOAT_EQ(state.synthRiseTime, 40.0f);
    click("Create Synthetic IBIS");
    EXPECT_EQ(state.pinConfigs["1"].pattern, 3);
    EXPECT_FLOAT_EQ(state.pinConfigs["1"].rateGbps, 5.0f);
    // "Reset" sits on the panel's title row.
    float reset[4], title[4];
    ASSERT_TRUE(crosstalk_gui::last_item_rect("Reset##synth", reset));
    ASSERT_TRUE(crosstalk_gui::last_item_rect("label ##vcc", title));
    EXPECT_LT(reset[3], title[1]);
}

// Settings made on the single pin move to both pins of the pair when the panel switches to a
// differential buffer.
TEST_F(Ibis_Window, SyntheticPinSettingsSurviveASwitchToADifferentialPair) {
    place_ibis();
    click("Create Synthetic IBIS");
    click("Max (Fast)");
    choose("##Pattern", "pattern Clock (Fixed)");
    ASSERT_EQ(state.pinConfigs["1"].pattern, 2);
    type_into("##Freq", "3", false);
    ASSERT_FLOAT_EQ(state.pinConfigs["1"].rateGbps, 3.0f);
    choose("##diff_combo", "kind Differential Pair");
    ASSERT_TRUE(state.synthDiff);
    ASSERT_EQ(state.currentIbis.pins.size(), 2u);
    EXPECT_EQ(state.selectedPins, (std::set<std::string>{"1", "2"}));
    for (const char* pin : {"1", "2"}) {
        const Ibis_Gui_Pin_Config& pc = state.pinConfigs[pin];
        EXPECT_TRUE(pc.use) << pin;
        EXPECT_EQ(pc.direction, 1) << pin;
        EXPECT_EQ(pc.corner, 2) << pin;
        EXPECT_EQ(pc.pattern, 2) << pin;
        EXPECT_FLOAT_EQ(pc.rateGbps, 3.0f) << pin;
    }
}

// A buffer's own synthetic text, saved and opened again as a file, loads (its "NA" columns are
// allowed by the format) in the configuration window as well as in the reader.
TEST_F(Ibis_Window, SavedSyntheticTextOpensAgain) {
    const std::string path = ::testing::TempDir() + "/synthetic_again.ibs";
    std::ofstream(path) << generate_synthetic_ibis(1.8f, 40, 35, 0.7f, true);
    place_ibis();
    type_path(path);
    click("Load File");
    EXPECT_TRUE(shown("Loaded: " + path)) << ibis_load_error;
    EXPECT_EQ(state.currentIbis.pins.size(), 2u);
    std::remove(path.c_str());
}


// The GUI thread's collection, slider recomputation, netlist export and restarts while the
// analyser's worker runs (run under ThreadSanitizer with KORVEL_TSAN): no race, no deadlock.
TEST_F(Crosstalk_Window, GuiThreadWorksAgainstARunningAnalyser) {
    Custom_Components& cc = world().custom_components;
    Custom_Component sweep = part(custom_frequency_sweep, 3e9, "FreqSweep");
    sweep.amplitude = 1e8;
    Custom_Component gen = part(custom_square_wave_generator, 1e6, "Wave Gen");
    gen.amplitude = 3.3;
    cc.items = {sweep, part(custom_ground_node, 0.0, "GND"), part(custom_resistor, 150.0, "R1"), gen,
                part(custom_capacitor, 1e-9, "C1"), part(custom_voltage_probe, 0.0, "Read V")};
    add_wire(cc, 0, 1, 1, 0);
    add_wire(cc, 0, 0, 2, 0);
    add_wire(cc, 2, 1, 1, 0);
    add_wire(cc, 3, 1, 4, 0);
    add_wire(cc, 4, 1, 1, 0);
    add_wire(cc, 3, 0, 1, 0);
    add_wire(cc, 5, 0, 4, 0);
    world().restart_crosstalk_analyzer();
    warm_up();
    click("Diagram");
    const auto deadline = std::chrono::steady_clock::now() + 12s;
    int restarts = 0, exports = 0, slides = 0;
    for (int round = 0; round < 4 && std::chrono::steady_clock::now() < deadline; ++round) {
        // Let the worker run, collecting every frame, until a spectrum shows (bounded).
        frames_until(
            [&] {
                double lo = 0, hi = 0;
                for (const auto& sp : world().crosstalk_analyzer.collect_results(lo, hi))
                    if (!sp.empty()) return true;
                return false;
            },
            3s);
        // Drag the reference impedance while spectra exist.
        float r[4];
        crosstalk_gui::window_state().show_s11_plot = true;
        frame();
        if (crosstalk_gui::last_item_rect("Reference Impedance", r)) {
            ui.mouse_at(ImVec2(r[0] + 10, (r[1] + r[3]) / 2));
            frame();
            ui.mouse_down(true);
            for (int k = 0; k < 10; ++k) {
                ui.mouse_at(ImVec2(r[0] + 10 + k * (r[2] - r[0] - 20) / 10, (r[1] + r[3]) / 2));
                frame();
            }
            ui.mouse_down(false);
            frame();
            ++slides;
        }
        // The time section: export while the job runs.
        crosstalk_gui::window_state().show_s11_plot = false;
        frame();
        frame();
        if (crosstalk_gui::last_item_rect("To clipboard", r)) {
            click("To clipboard");
            ++exports;
        }
        click("Restart");
        ++restarts;
    }
    EXPECT_GT(restarts, 0);
    EXPECT_GT(exports, 0);
    EXPECT_GT(slides, 0);
    std::cout << "slider drags " << slides << ", exports " << exports << ", restarts " << restarts << std::endl;
}

}  // namespace

namespace {

TEST_F(Crosstalk_Window, JunctionMovesByItsHandleAndRedundantWiresAreOrange) {
    Custom_Components& cc = world().custom_components;
    Custom_Component r1 = part(custom_resistor, 100, "R1"), c1 = part(custom_capacitor, 1e-10, "C1");
    r1.diagram_position = V3i{300, 300, 0};
    c1.diagram_position = V3i{600, 300, 0};
    Custom_Component junction = part(custom_wire_junction, 0, " ");
    junction.diagram_position = V3i{450, 500, 0};
    cc.items = {r1, c1, junction};
    add_wire(cc, 0, 1, 2, 1);
    add_wire(cc, 0, 0, 1, 0);
    add_wire(cc, 1, 1, 0, 1);  // the same two components again: drawn orange
    world().restart_crosstalk_analyzer();
    warm_up();
    EXPECT_FALSE(Imgui_Test_Context::vertices_of_color(IM_COL32(200, 100, 0, 255)).empty());
    EXPECT_FALSE(Imgui_Test_Context::vertices_of_color(IM_COL32(0, 128, 0, 255)).empty());

    // The handle shows while the junction is hovered; dragging it moves the junction.
    const ImVec2 origin = ImGui::FindWindowByName("Crosstalk Analyzer")->Pos;
    ui.mouse_at(ImVec2(origin.x + 460, origin.y + 520));
    frame();
    frame();
    const ImVec2 handle = center_of(" 2/Move");
    ui.mouse_at(handle);
    frame();
    ui.mouse_down(true);
    frame();
    for (int k = 1; k <= 4; ++k) {
        ui.mouse_at(ImVec2(handle.x + 5.0f * k, handle.y + 2.5f * k));
        frame();
    }
    ui.mouse_down(false);
    frame();
    EXPECT_EQ(cc.items[2].diagram_position.x, 470);
    EXPECT_EQ(cc.items[2].diagram_position.y, 510);
    EXPECT_EQ(cc.items[0].diagram_position.x, 300);  // nothing else moved
    EXPECT_EQ(cc.wires.size(), 3u);
}

}  // namespace
