// The crosstalk analyser window inside the main window's view: switched on and off by the
// "Crosstalk Analysis" command and used with the system mouse, as a user does.
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/uiaction.h>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>

#include <imgui.h>
#include <imgui_internal.h>

#include "circuit.h"
#include "cube_overworld.h"
#include "persistence/root_archive.h"
#include "world.h"
#include "board_projects.h"
#include "gui_harness.h"
#include "korGL/crosstalk_gui.h"
#include "crosstalk_wake.h"
#include "korGL/korGL.h"
#include "korGL/view_overlays.h"
#include "process_cpu_time.h"

using namespace gui_test;

namespace {

void draw(korGL& view) {
    view.render();
    handle_pending_events();
}

bool drawn_this_frame(const char* name) {
    const ImGuiWindow* w = ImGui::FindWindowByName(name);
    return w != nullptr && w->Active;
}

// A press this close in place and in the view's own time (one frame is 1/60 s, however long it
// took to draw) to the last one would be a double click, which e.g. cycles a generator's type:
// frames are drawn until the double-click time has passed.
void wait_out_double_click(korGL& view, wxPoint at) {
    const ImGuiIO& io = ImGui::GetIO();
    const float dx = static_cast<float>(at.x) - io.MouseClickedPos[0].x, dy = static_cast<float>(at.y) - io.MouseClickedPos[0].y;
    if (dx * dx + dy * dy >= io.MouseDoubleClickMaxDist * io.MouseDoubleClickMaxDist) return;
    for (int n = 0; n < 120 && ImGui::GetTime() - io.MouseClickedTime[0] <= io.MouseDoubleClickTime; ++n) draw(view);
    ASSERT_GT(ImGui::GetTime() - io.MouseClickedTime[0], io.MouseDoubleClickTime) << "the view's clock did not advance";
}

// Moves the system pointer to a view pixel, presses and releases there, a frame after each step.
void click_at(korGL& view, wxPoint at) {
    send_pointer(view.ClientToScreen(at));
    draw(view);
    wait_out_double_click(view, at);
    send_button(true);
    draw(view);
    send_button(false);
    draw(view);
    draw(view);
}

void click_item(korGL& view, const std::string& name) {
    float r[4];
    ASSERT_TRUE(crosstalk_gui::last_item_rect(name, r)) << name;
    click_at(view, wxPoint(static_cast<int>((r[0] + r[2]) / 2), static_cast<int>((r[1] + r[3]) / 2)));
}

}  // namespace

TEST_F(Main_Window_Test, CrosstalkAnalysisShowsTheAnalyserWindowWhichPlacesAGroundNode) {
    korGUIMainFrame& w = start();
    korGL& view = *w.view;
    ASSERT_TRUE(pump_until([&] { return view.IsShownOnScreen() && view.get_view_width() > 400; }));
    draw(view);
    EXPECT_FALSE(drawn_this_frame("Crosstalk Analyzer"));
    EXPECT_TRUE(drawn_this_frame("2D/3D view window"));

    ASSERT_FALSE(w.m_enable_passive_check->GetValue());
    bring_up_page_of(*w.m_crosstalk_analysis_button);
    click(*w.m_crosstalk_analysis_button);
    EXPECT_TRUE(view.crosstalk_shown);
    // Opening the analyser leaves "Enable passive components" (for the capacitance run) alone.
    EXPECT_FALSE(w.get_overworld()->custom_components.enabled);
    draw(view);
    draw(view);
    const ImGuiWindow* window = ImGui::FindWindowByName("Crosstalk Analyzer");
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->Active);
    EXPECT_EQ(window->Pos.x, 0);
    EXPECT_EQ(window->Pos.y, 0);
    EXPECT_EQ(window->Size.x, view.get_view_width());
    EXPECT_EQ(window->Size.y, view.get_view_height());
    // It takes the place of the view-settings window.
    EXPECT_FALSE(drawn_this_frame("2D/3D view window"));

    // Settings tab, the ground tool from the palette, a click on the empty diagram.
    click_item(view, "Settings");
    // On this narrow view the settings row sits under the palette, within reach.
    for (const char* name : {"Tidy Up", "Clear Components", "Add Oscilloscope"}) {
        float r[4];
        ASSERT_TRUE(crosstalk_gui::last_item_rect(name, r)) << name;
        EXPECT_LE(r[2], view.get_view_width()) << name;
    }
    click_item(view, "Add GND Node");
    const auto& items = w.get_overworld()->custom_components.items;
    ASSERT_TRUE(items.empty());
    click_at(view, wxPoint(view.get_view_width() / 2, view.get_view_height() / 2));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].label, "GND");
    screenshot(view, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/crosstalk_window.png");

    // A resistor placed on the diagram, connected to nothing: still no tick for the capacitance run.
    const wxPoint resistor_at(view.get_view_width() / 2, view.get_view_height() * 3 / 4);
    click_item(view, "Add Resistor");
    click_at(view, resistor_at);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].label, "R1");
    EXPECT_FALSE(w.get_overworld()->custom_components.enabled);
    EXPECT_FALSE(w.m_enable_passive_check->GetValue());
    // Hovered, its buttons take the node's top row and its name stands clear above them; once
    // the pointer has left the view, nothing stays hovered.
    crosstalk_gui::Canvas_State& canvas = crosstalk_gui::canvas_state();
    send_pointer(view.ClientToScreen(resistor_at));
    draw(view);
    draw(view);
    EXPECT_EQ(canvas.raised_name_component, 1);
    screenshot(view, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/crosstalk_hovered_resistor.png");
    send_pointer(view.ClientToScreen(wxPoint(-30, resistor_at.y)));
    draw(view);
    draw(view);
    EXPECT_EQ(canvas.raised_name_component, -1);
    EXPECT_FALSE(ImGui::IsMouseHoveringRect(ImVec2(0, 0), ImVec2(view.get_view_width(), view.get_view_height()), false));

    // A ground node and a loose resistor drive nothing: the Diagram tab says so instead of an
    // empty plot, and "Restart" gives the same line again.
    click_item(view, "Diagram");
    draw(view);
    const std::string no_source = "No trace: the circuit has no source: add a SigGen on the Settings tab, or set an "
                                  "electrode's termination to WaveGen";
    EXPECT_EQ(crosstalk_gui::window_state().last_status, no_source);
    click_item(view, "Restart");
    draw(view);
    EXPECT_EQ(crosstalk_gui::window_state().last_status, no_source);
    float status[4];
    EXPECT_TRUE(crosstalk_gui::last_item_rect("status", status));
    screenshot(view, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/crosstalk_no_source.png");

    click(*w.m_crosstalk_analysis_button);
    draw(view);
    EXPECT_FALSE(drawn_this_frame("Crosstalk Analyzer"));
    EXPECT_TRUE(drawn_this_frame("2D/3D view window"));
    EXPECT_EQ(items.size(), 2u);  // hiding keeps the circuit
}

TEST_F(Main_Window_Test, MainTimerRunsEveryTenthOfASecondOwnedByTheWindowAndRestarts) {
    korGUIMainFrame& w = start();
    EXPECT_FALSE(w.main_timer.IsRunning());
    w.start_main_timer();
    EXPECT_TRUE(w.main_timer.IsRunning());
    EXPECT_EQ(w.main_timer.GetInterval(), 100);
    EXPECT_FALSE(w.main_timer.IsOneShot());
    EXPECT_EQ(w.main_timer.GetOwner(), &w);
    int ticks = 0;
    w.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { ++ticks; }, w.main_timer.GetId());
    EXPECT_TRUE(pump_until([&] { return ticks >= 2; }));  // repeating, not one shot
    w.main_timer.Start(500, wxTIMER_ONE_SHOT);
    w.start_main_timer();
    EXPECT_TRUE(w.main_timer.IsRunning());
    EXPECT_EQ(w.main_timer.GetInterval(), 100);
    EXPECT_FALSE(w.main_timer.IsOneShot());
    w.main_timer.Stop();
}

namespace {

Layer flat_layer(int32_t type, double eps, int32_t n, double thickness, std::vector<uint8_t> px = {}) {
    if (px.empty()) px.assign(static_cast<size_t>(n) * n, 0);
    Layer l(type, eps, n, n, thickness, px, "", type == 0, DXF_settings(), Drill_settings());
    l.source_path = "generated";
    return l;
}

// One 0.3 in square button on a 0.06 in board, nothing else: its extracted self capacitance is
// all the circuit sees of it. Walks are counted, not timed, so the run ends on any machine.
// With `second`, a second button "BTN2" 0.1 in to its right.
std::string one_button_project(const std::string& name, bool second = false) {
    const int32_t n = 40;
    World w(0.0, 1.0, 0.0, 1.0, n, false);
    std::vector<uint8_t> px(static_cast<size_t>(n) * n, 0);
    for (int y = 14; y < 26; ++y)
        for (int x = 14; x < 26; ++x) px[static_cast<size_t>(x + n * y)] = 1;
    if (second)
        for (int y = 14; y < 26; ++y)
            for (int x = 30; x < 38; ++x) px[static_cast<size_t>(x + n * y)] = 1;
    w.layers.push_back(flat_layer(0, 4.0, n, 0.06));
    w.layers.push_back(flat_layer(1, 1.0, n, 0.0, px));
    w.layers.push_back(flat_layer(0, 1.0, n, 0.06));
    Cube_Overworld cw(w);
    cw.run();
    if (cw.solvers.size() != (second ? 2u : 1u)) return "";
    for (size_t i = 0; i < cw.solvers.size(); ++i) {
        cw.solvers[i].name = i == 0 ? "BTN" : "BTN2";
        cw.solvers[i].enabled = true;
    }
    cw.limit_seconds_per_electrode = cw.limit_minutes_per_electrode = cw.limit_shared_over_electrodes = false;
    cw.max_simulation_iterations = 10000;
    const std::filesystem::path folder = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "projects";
    std::filesystem::create_directories(folder);
    const std::string path = (folder / name).string();
    std::string reason;
    return save_project_file(cw, path, reason) ? path : std::string();
}

// Presses a wx button with the system pointer.
void mouse_click(wxWindow& button) {
    send_pointer(button.GetScreenPosition() + wxPoint(button.GetSize().x / 2, button.GetSize().y / 2));
    wxUIActionSimulator().MouseClick();
    handle_pending_events();
}

// The results page, then its "Crosstalk Analysis" button with the system pointer.
void open_crosstalk_window_from_the_results(korGUIMainFrame& w) {
    w.m_side_notebook->SetSelection(w.m_side_notebook->GetPageIndex(w.m_simulation_results_page));
    handle_pending_events();
    korGL& view = *w.view;
    ASSERT_TRUE(pump_until([&] { return view.IsShownOnScreen() && view.get_view_width() > 400; }));
    ASSERT_TRUE(w.m_crosstalk_analysis_button->IsShownOnScreen());
    ASSERT_TRUE(w.m_crosstalk_analysis_button->IsEnabled());
    mouse_click(*w.m_crosstalk_analysis_button);
    // A busy machine may deliver the click after the pause the click helper gives it.
    ASSERT_TRUE(pump_until([&] { return view.crosstalk_shown; }, std::chrono::seconds(30)));
    draw(view);
    draw(view);
}

// The view pixel at these fractions of its width and height.
wxPoint view_point(korGL& view, float fx, float fy) {
    return wxPoint(static_cast<int>(static_cast<float>(view.get_view_width()) * fx),
                   static_cast<int>(static_cast<float>(view.get_view_height()) * fy));
}

// A click on an electrode node's title bar.
void click_electrode_title(korGL& view, const std::string& name) {
    float r[4];
    ASSERT_TRUE(crosstalk_gui::last_item_rect("electrode " + name, r)) << name;
    click_at(view, wxPoint(static_cast<int>(r[0] + 40), static_cast<int>(r[1] + 8)));
}

void type_text(korGL& view, const std::string& text) {
    wxUIActionSimulator sim;
    for (char c : text) {
        sim.Char(c);
        handle_pending_events();
        draw(view);
    }
}

}  // namespace

// A new user's first crosstalk circuit: open a one-button project, run the simulation, open the
// crosstalk window from the results page, and drive the button through a resistor from a
// 1 MHz 3.3 V "Wave Gen", every step with the mouse and keyboard on the view.
TEST_F(Main_Window_Test, WaveGenThroughAResistorChargesTheExtractedButtonWithItsTimeConstant) {
    const std::string project = one_button_project("one_button.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    const auto run_start = std::chrono::steady_clock::now();
    bring_up_page_of(*w.m_run_simulation_button);
    click(*w.m_run_simulation_button);
    std::cout << "simulation " << std::chrono::duration<double>(std::chrono::steady_clock::now() - run_start).count()
              << " s" << std::endl;
    const Result_table& table = w.get_results(false);
    ASSERT_EQ(table.size(), 1u);
    ASSERT_EQ(table[0].name, "BTN");
    ASSERT_GT(table[0].iterations, 0u);
    const double C = table[0].capacitance;  // the results page's "BTN self"
    ASSERT_GT(C, 1e-14);

    ASSERT_NO_FATAL_FAILURE(open_crosstalk_window_from_the_results(w));
    korGL& view = *w.view;
    auto at = [&](float fx, float fy) { return view_point(view, fx, fy); };

    click_item(view, "Settings");
    click_item(view, "Add Signal Generator");
    click_at(view, at(0.45f, 0.45f));
    click_item(view, "Add Resistor");
    click_at(view, at(0.65f, 0.45f));
    click_item(view, "Add Oscilloscope");
    click_at(view, at(0.65f, 0.75f));
    draw(view);
    Custom_Components& circuit = w.get_overworld()->custom_components;
    ASSERT_EQ(circuit.items.size(), 3u);
    ASSERT_EQ(circuit.items[0].label, "Wave Gen");
    EXPECT_EQ(circuit.items[0].value, 1e6);       // 1 MHz
    EXPECT_EQ(circuit.items[0].amplitude, 3.3);   // 3.3 V
    ASSERT_EQ(circuit.items[1].label, "R1");

    // 100 kOhm typed into the resistor's value.
    click_item(view, "R1##value");
    click_item(view, "R1##value component");  // the field selects its text on the click
    type_text(view, "100000");
    wxUIActionSimulator().Char(WXK_RETURN);
    handle_pending_events();
    draw(view);
    click_at(view, at(0.9f, 0.9f));  // away from the field: the edit ends
    ASSERT_DOUBLE_EQ(circuit.items[1].value, 1e5);

    // Generator's driving terminal to R1, its other terminal grounded, R1 and the scope on BTN.
    click_item(view, "Wave Gen##Left");
    click_item(view, "R1##Left");
    click_item(view, "Add GND Node");
    click_item(view, "Wave Gen##Right");
    click_item(view, "R1##Right");
    click_electrode_title(view, "BTN");
    click_item(view, "Read V##Left");
    click_electrode_title(view, "BTN");
    ASSERT_EQ(circuit.items.size(), 3u);
    ASSERT_EQ(circuit.wires.size(), 1u);
    EXPECT_EQ(circuit.items[0].to, -1);
    EXPECT_EQ(circuit.items[1].to, 0);
    EXPECT_EQ(circuit.items[2].from, 0);
    screenshot(view, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/crosstalk_rc_circuit.png");

    click_item(view, "Diagram");
    const auto diagram_start = std::chrono::steady_clock::now();
    std::vector<std::pair<double, double>> samples;
    ASSERT_TRUE(pump_until(
        [&] {
            draw(view);
            for (const Named_Series& t : crosstalk_gui::window_state().last_traces)
                if (t.name == "Read V") samples = t.points;
            return !samples.empty() && samples.back().second > 5e-7;
        },
        std::chrono::seconds(120)));
    std::cout << "trace after " << std::chrono::duration<double>(std::chrono::steady_clock::now() - diagram_start).count()
              << " s" << std::endl;

    const double tau = 1e5 * C;
    int compared = 0;
    for (const auto& [v, t] : samples) {
        if (t >= 4.9e-7) break;  // the first (rising) half period
        EXPECT_NEAR(v, 3.3 * (1 - std::exp(-t / tau)), 0.02 * 3.3) << "t = " << t << ", tau = " << tau;
        ++compared;
    }
    EXPECT_GT(compared, 20);
}

namespace {

// Clicks a value of a component node, then its field (which selects its text), types, Enter.
void type_value(korGL& view, const std::string& item, const std::string& text) {
    click_item(view, item);
    click_item(view, item + " component");
    type_text(view, text);
    wxUIActionSimulator().Char(WXK_RETURN);
    handle_pending_events();
    draw(view);
}

bool first_job_done(Crosstalk_analyzer& a) {
    std::lock_guard<std::mutex> lock(a.jobs_lock);
    return !a.jobs.empty() && a.jobs[0]->done.load();
}

}  // namespace

// A frequency sweep into 150 Ohm to GND, built and matched from the main window: every bin of
// the reflection reads -6.02 dB and 150 Ohm against the 50 Ohm reference, and nothing once the
// "Reference Impedance" slider is typed to 150.
TEST_F(Main_Window_Test, FreqSweepInto150OhmReflectsMinus6dBUntilTheReferenceMatchesIt) {
    korGUIMainFrame& w = start();
    korGL& view = *w.view;
    w.m_side_notebook->SetSelection(w.m_side_notebook->GetPageIndex(w.m_simulation_results_page));
    ASSERT_TRUE(pump_until([&] { return view.IsShownOnScreen() && view.get_view_width() > 400; }));
    ASSERT_TRUE(w.m_crosstalk_analysis_button->IsEnabled());
    mouse_click(*w.m_crosstalk_analysis_button);
    // A busy machine may deliver the click after the pause the click helper gives it.
    ASSERT_TRUE(pump_until([&] { return view.crosstalk_shown; }, std::chrono::seconds(30)));
    draw(view);
    draw(view);
    const float vw = static_cast<float>(view.get_view_width()), vh = static_cast<float>(view.get_view_height());
    auto at = [&](float fx, float fy) { return wxPoint(static_cast<int>(vw * fx), static_cast<int>(vh * fy)); };

    click_item(view, "Settings");
    click_item(view, "Add Frequency Sweep Generator\nWill make the output show a plot of resonance per frequency");
    click_at(view, at(0.3f, 0.45f));
    click_item(view, "Add Resistor");
    click_at(view, at(0.65f, 0.45f));
    click_item(view, "Add GND Node");
    click_at(view, at(0.5f, 0.75f));
    Custom_Components& circuit = w.get_overworld()->custom_components;
    ASSERT_EQ(circuit.items.size(), 3u);
    ASSERT_EQ(circuit.items[0].label, "FreqSweep");
    ASSERT_EQ(circuit.items[2].label, "GND");
    // 100 MHz to 3 GHz (the field is in MHz, the second value in Hz), 150 Ohm.
    type_value(view, "FreqSweep##value", "3000");
    type_value(view, "FreqSweep##second value", "100000000");
    type_value(view, "R1##value", "150");
    click_at(view, at(0.9f, 0.9f));
    EXPECT_DOUBLE_EQ(circuit.items[0].value, 3e9);
    EXPECT_DOUBLE_EQ(circuit.items[0].amplitude, 1e8);
    EXPECT_DOUBLE_EQ(circuit.items[1].value, 150);

    // Sweep's right terminal to GND, its left through R1 to GND.
    click_item(view, "FreqSweep##Right");
    click_item(view, "GND##Left");
    click_item(view, "FreqSweep##Left");
    click_item(view, "R1##Left");
    click_item(view, "R1##Right");
    click_item(view, "GND##Left");
    ASSERT_EQ(circuit.wires.size(), 3u);
    screenshot(view, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/crosstalk_sweep_circuit.png");

    click_item(view, "Diagram");
    Crosstalk_analyzer& analyser = w.get_overworld()->crosstalk_analyzer;
    ASSERT_TRUE(pump_until(
        [&] {
            draw(view);
            return first_job_done(analyser);
        },
        std::chrono::seconds(120)));
    draw(view);
    EXPECT_EQ(crosstalk_gui::window_state().last_status.rfind("Done: the reflection of 1 port(s) after ", 0), 0u)
        << crosstalk_gui::window_state().last_status;
    double fmin = 0, fmax = 0;
    const auto spectra = analyser.collect_results(fmin, fmax);
    ASSERT_EQ(spectra.size(), 1u);
    ASSERT_GT(spectra[0].size(), 10u);
    for (const S11_Point& p : spectra[0]) {
        ASSERT_NEAR(p.s11_db, 20 * std::log10(100.0 / 200.0), 0.01) << p.frequency;  // (150 - 50) / (150 + 50)
        ASSERT_NEAR(p.impedance_magnitude, 150, 0.5) << p.frequency;
    }

    // Ctrl+click on the slider turns it into a field; 150, Enter.
    wxUIActionSimulator sim;
    sim.KeyDown(WXK_CONTROL);
    handle_pending_events();
    click_item(view, "Reference Impedance");
    sim.KeyUp(WXK_CONTROL);
    handle_pending_events();
    type_text(view, "150");
    sim.Char(WXK_RETURN);
    handle_pending_events();
    draw(view);
    draw(view);
    EXPECT_FLOAT_EQ(crosstalk_gui::window_state().reference_impedance, 150.0f);
    const auto matched = analyser.collect_results(fmin, fmax);
    ASSERT_EQ(matched.size(), 1u);
    for (const S11_Point& p : matched[0]) ASSERT_LE(p.s11_db, -100.0) << p.frequency;

    // "To clipboard": the first job's netlist, read back from the system clipboard.
    click_item(view, "Display S11 plot");  // the time section holds the export
    EXPECT_FALSE(crosstalk_gui::window_state().show_s11_plot);
    draw(view);
    float r[4];
    ASSERT_TRUE(crosstalk_gui::last_item_rect("To clipboard", r));
    EXPECT_LE(r[2], view.get_view_width());  // within reach on this narrow view
    click_item(view, "To clipboard");
    EXPECT_EQ(crosstalk_gui::window_state().last_clipboard_message, "");
    std::shared_ptr<Analysis_Job> job;
    {
        std::lock_guard<std::mutex> lock(analyser.jobs_lock);
        job = analyser.jobs.front();
    }
    std::string expected;
    {
        std::lock_guard<std::mutex> lock(job->run_lock);
        expected = export_spice_netlist(*job->circuit);
    }
    ASSERT_TRUE(wxTheClipboard->Open());
    wxTextDataObject text;
    const bool got = wxTheClipboard->GetData(text);
    wxTheClipboard->Close();
    ASSERT_TRUE(got);
    EXPECT_EQ(std::string(text.GetText().utf8_str()), expected);
    EXPECT_NE(expected.find(".tran"), std::string::npos);
}

namespace {

size_t first_trace_samples() {
    const auto& traces = crosstalk_gui::window_state().last_traces;
    return traces.empty() ? 0 : traces.front().points.size();
}

}  // namespace

// A Wave Gen on one net of a real board (the freeduino: 130 nets, 12 of them simulated) and an
// O-Scope on its neighbour, every step with the mouse. On the Diagram tab the analysis runs,
// its trace grows and the line beside "Stop " says how far it is; on the "3D/2D View" tab it
// stops where it stands (no step, next to no CPU time) and goes on from there once the Diagram
// is shown again.
TEST_F(Main_Window_Test, CrosstalkOnARealBoardRunsWhileItsResultsAreShownAndStopsWhenTheyAreNot) {
    std::string why_not;
    const std::string project = freeduino_project(why_not, 100, 12, 3000);
    if (project.empty()) GTEST_SKIP() << why_not;
    korGUIMainFrame& w = start(project);
    bring_up_page_of(*w.m_run_simulation_button);
    click(*w.m_run_simulation_button);
    ASSERT_NO_FATAL_FAILURE(open_crosstalk_window_from_the_results(w));
    korGL& view = *w.view;
    auto at = [&](float fx, float fy) { return view_point(view, fx, fy); };
    click_item(view, "Settings");
    click_item(view, "Add Signal Generator");
    click_at(view, at(0.55f, 0.45f));
    click_item(view, "Add Oscilloscope");
    click_at(view, at(0.65f, 0.75f));
    click_item(view, "Add GND Node");
    click_item(view, "Wave Gen##Right");
    click_item(view, "Wave Gen##Left");
    click_electrode_title(view, "E0");
    click_item(view, "Read V##Left");
    click_electrode_title(view, "E1");
    const Custom_Components& circuit = w.get_overworld()->custom_components;
    ASSERT_EQ(circuit.items.size(), 2u);
    EXPECT_EQ(circuit.items[0].from, 0);  // the generator drives E0
    EXPECT_EQ(circuit.items[1].from, 1);  // the scope reads E1

    click_item(view, "Diagram");
    Crosstalk_analyzer& analyser = w.get_overworld()->crosstalk_analyzer;
    const double cpu_watched = process_cpu_seconds();
    const uint64_t steps_watched = crosstalk_steps_done();
    ASSERT_TRUE(pump_until(
        [&] {
            draw(view);
            return first_trace_samples() >= 200;
        },
        std::chrono::seconds(120)));
    const double watched_cpu_per_step = (process_cpu_seconds() - cpu_watched) / double(crosstalk_steps_done() - steps_watched);
    const std::string& status = crosstalk_gui::window_state().last_status;
    EXPECT_EQ(status.rfind("Running ", 0), 0u) << status;
    EXPECT_NE(status.find(" % ("), std::string::npos) << status;
    EXPECT_NE(status.find(" simulated)"), std::string::npos) << status;
    screenshot(view, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/crosstalk_board_running.png");

    // The results are hidden: the worker stops within its last request and takes no step.
    click_item(view, "3D/2D View");
    ASSERT_TRUE(pump_until([&] { return analyser.waiting_for_request.load(); }, std::chrono::seconds(60)));
    const uint64_t steps_hidden = crosstalk_steps_done();
    const double cpu_hidden = process_cpu_seconds();
    const auto wall_hidden = std::chrono::steady_clock::now();
    pump_for(std::chrono::seconds(2));
    const double hidden_cpu = process_cpu_seconds() - cpu_hidden;
    const double hidden_wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_hidden).count();
    std::cout << "CPU per analysis step while shown " << watched_cpu_per_step << " s; hidden: " << hidden_cpu
              << " s of CPU in " << hidden_wall << " s" << std::endl;
    EXPECT_EQ(crosstalk_steps_done(), steps_hidden);
    EXPECT_TRUE(analyser.waiting_for_request.load());
    const size_t samples_hidden = first_trace_samples();

    // Shown again, it goes on from where it stood.
    click_item(view, "Diagram");
    ASSERT_TRUE(pump_until(
        [&] {
            draw(view);
            return first_trace_samples() > samples_hidden + 10;
        },
        std::chrono::seconds(60)));
    std::lock_guard<std::mutex> lock(analyser.jobs_lock);
    EXPECT_EQ(analyser.jobs.size(), 1u);  // the same job, not a new one from the start
}

namespace {

// Right-clicks electrode i's row of the electrode list and chooses item `id` of its menu.
void electrode_row_menu(korGUIMainFrame& w, size_t i, int id) {
    wxPropertyGrid& list = *w.m_settings_prop_grid;
    wxPGProperty* row = electrode_row(w, i);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(choose_in_row_menu(list, row, id)) << "the electrode menu has no enabled item " << id;
}


}  // namespace

// With the crosstalk window open, what a user places is marked unsaved (a component, an IO port),
// and "Choose IO endpoints for electrode" brings the board, its panel and "Done" in front: a
// click on the copper places the port, "Done" ends the mode and the window comes back. Typed
// digits reach a value field together, not one frame (or two) per key.
TEST_F(Main_Window_Test, EditsWithTheCrosstalkWindowOpenAreUnsavedAndAnIoModeComesToTheFront) {
    const std::string project = one_button_project("one_button_modes.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    bring_up_page_of(*w.m_run_simulation_button);
    click(*w.m_run_simulation_button);
    ASSERT_EQ(w.get_results(false).size(), 1u);
    click_menu(w, {"File", "Save Project"});
    ASSERT_FALSE(w.unsaved_changes);
    ASSERT_NO_FATAL_FAILURE(open_crosstalk_window_from_the_results(w));
    korGL& view = *w.view;
    Cube_Overworld& world = *w.get_overworld();

    click_item(view, "Settings");
    click_item(view, "Add Resistor");
    click_at(view, view_point(view, 0.6f, 0.5f));
    ASSERT_EQ(world.custom_components.items.size(), 1u);
    ASSERT_TRUE(pump_until([&] { return w.unsaved_changes; })) << "a placed resistor left the project unchanged";

    // Digits typed in one go into the resistor's value: the field takes them all, in fewer
    // frames than keys.
    click_item(view, "R1##value");
    click_item(view, "R1##value component");
    const uint64_t frames_before = view.frames_drawn;
    wxUIActionSimulator sim;
    for (char c : std::string("4700000")) sim.Char(c);
    sim.Char(WXK_RETURN);
    ASSERT_TRUE(pump_until([&] { return world.custom_components.items[0].value == 4.7e6; }))
        << world.custom_components.items[0].value;
    const uint64_t frames = view.frames_drawn - frames_before;
    std::cout << "8 keys in " << frames << " frames" << std::endl;
    // Drawing a frame on each press and each release gives at least 16 (29 measured); the
    // view's own redraw timer adds a few either way.
    EXPECT_LT(frames, 16u);
    click_at(view, view_point(view, 0.9f, 0.9f));

    click_menu(w, {"File", "Save Project"});
    ASSERT_FALSE(w.unsaved_changes);
    Floating_Random_Walk& btn = world.solvers[0];
    btn.io_endpoints.clear();
    w.m_side_notebook->SetSelection(w.m_side_notebook->GetPageIndex(w.m_simulation_options_page));
    handle_pending_events();
    std::map<std::string, std::array<float, 4>> items;
    overlay_item_log = &items;
    ASSERT_NO_FATAL_FAILURE(electrode_row_menu(w, 0, 2030));  // "Choose IO endpoints for electrode"
    ASSERT_TRUE(w.edit_mode_active);
    ASSERT_TRUE(pump_until([&] {
        draw(view);
        return items.count("Done") > 0;
    })) << "no Done of the mode in sight";
    EXPECT_FALSE(drawn_this_frame("Crosstalk Analyzer"));
    screenshot(view, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/crosstalk_io_mode_in_front.png");
    const wxPoint on_copper = electrode_view_point(w, 0);
    ASSERT_GE(on_copper.x, 0);
    click_at(view, on_copper);
    ASSERT_TRUE(pump_until([&] { return !btn.io_endpoints.empty(); })) << "the click on the copper placed nothing";
    EXPECT_TRUE(w.unsaved_changes);
    const std::array<float, 4> done = items.at("Done");
    click_at(view, wxPoint(static_cast<int>((done[0] + done[2]) / 2), static_cast<int>((done[1] + done[3]) / 2)));
    ASSERT_TRUE(pump_until([&] { return !w.edit_mode_active; })) << "Done left the mode on";
    draw(view);
    EXPECT_TRUE(drawn_this_frame("Crosstalk Analyzer"));
    // The port's tag belongs to the board, not over the window's canvas or its plot.
    for (const char* tab : {"Settings", "Diagram"}) {
        click_item(view, tab);
        // The pointer off the view: nothing of the window holds the mouse.
        send_pointer(w.m_side_notebook->GetScreenPosition() + wxPoint(20, 60));
        items.clear();
        for (int k = 0; k < 3; ++k) draw(view);
        for (const auto& [name, rect] : items) EXPECT_NE(name.rfind("IO header", 0), 0u) << name << " over the " << tab << " tab";
    }
    overlay_item_log = nullptr;
    // The question before the port is lost.
    dialogs.expect({"Message", "You have unsaved changes", wxID_CANCEL});
    click_menu(w, {"File", "Exit"});
    handle_pending_events();
    EXPECT_TRUE(dialogs.answers.empty());
    ASSERT_NE(frame, nullptr);
}

// Hovering an electrode node labels its couplings and its capacitance to ground with the values
// the circuit simulates: the capacitors of the analysis the Diagram tab then runs.
TEST_F(Main_Window_Test, HoveredElectrodeIsLabelledWithTheCapacitancesItsCircuitSimulates) {
    const std::string project = one_button_project("two_buttons.korx", true);
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    bring_up_page_of(*w.m_run_simulation_button);
    click(*w.m_run_simulation_button);
    ASSERT_EQ(w.get_results(false).size(), 2u);
    ASSERT_NO_FATAL_FAILURE(open_crosstalk_window_from_the_results(w));
    korGL& view = *w.view;
    click_item(view, "Settings");
    float r[4];
    ASSERT_TRUE(crosstalk_gui::last_item_rect("electrode BTN", r));
    wxUIActionSimulator sim;
    sim.MouseMove(view.ClientToScreen(wxPoint(static_cast<int>(r[0] + 40), static_cast<int>(r[1] + 30))));
    auto& labels = crosstalk_gui::window_state().last_coupling_labels;
    labels.clear();
    ASSERT_TRUE(pump_until([&] {
        draw(view);
        return labels.size() == 2;
    })) << "no annotations on the hovered node";
    screenshot(view, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/crosstalk_coupling_labels.png");
    const std::vector<std::pair<int, double>> shown = labels;
    EXPECT_EQ(shown[0].first, 1);
    EXPECT_EQ(shown[1].first, -1);

    click_item(view, "Diagram");
    Crosstalk_analyzer& analyser = w.get_overworld()->crosstalk_analyzer;
    std::shared_ptr<Analysis_Job> job;
    ASSERT_TRUE(pump_until([&] {
        draw(view);
        std::lock_guard<std::mutex> lock(analyser.jobs_lock);
        if (!analyser.jobs.empty()) job = analyser.jobs[0];
        return job != nullptr;
    }));
    std::vector<double> simulated;
    for (const auto& c : job->circuit->capacitors) simulated.push_back(c.value);
    for (const auto& [other, value] : shown) {
        EXPECT_GT(value, 0.0) << other;
        EXPECT_NE(std::find(simulated.begin(), simulated.end(), value), simulated.end())
            << "labelled " << value << " F (electrode " << other << "), not a capacitor of the circuit";
    }
}

namespace {

// Moves the system pointer to a view pixel and presses and releases there at once: a click of a
// few milliseconds, sent the moment the pointer arrives, before the view has drawn a frame there.
void short_press_at(korGL& view, wxPoint at) {
    wxUIActionSimulator sim;
    sim.MouseMove(view.ClientToScreen(at));
    sim.MouseDown();
    sim.MouseUp();
}

// Moves the system pointer along a line of `steps` moves to a view pixel, as a hand does, and
// waits for a frame that saw it there.
void glide_to(korGL& view, wxPoint from, wxPoint to, int steps) {
    wxUIActionSimulator sim;
    for (int k = 1; k <= steps; ++k) sim.MouseMove(view.ClientToScreen(from + (to - from) * k / steps));
    const uint64_t frames = view.frames_drawn;
    ASSERT_TRUE(pump_until([&] {
        const ImVec2 p = ImGui::GetIO().MousePos;
        return view.frames_drawn > frames && p.x == static_cast<float>(to.x) && p.y == static_cast<float>(to.y);
    })) << "no frame saw the pointer at " << to.x << ", " << to.y;
}

wxPoint middle_of(const std::string& name) {
    float r[4];
    if (!crosstalk_gui::last_item_rect(name, r)) return wxPoint(-1, -1);
    return wxPoint(static_cast<int>((r[0] + r[2]) / 2), static_cast<int>((r[1] + r[3]) / 2));
}

bool boxes_meet(const std::array<float, 4>& a, const std::array<float, 4>& b) {
    return a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3];
}

// Whether a polyline passes through the inside of a box (min x, min y, max x, max y) shrunk by
// `inset` pixels, looked at every quarter pixel along it.
bool passes_through(const std::vector<std::array<float, 2>>& path, const std::array<float, 4>& box, float inset) {
    for (size_t k = 1; k < path.size(); ++k) {
        const float dx = path[k][0] - path[k - 1][0], dy = path[k][1] - path[k - 1][1];
        const int steps = std::max(1, static_cast<int>(std::ceil(std::hypot(dx, dy) * 4)));
        for (int s = 0; s <= steps; ++s) {
            const float x = path[k - 1][0] + dx * s / steps, y = path[k - 1][1] + dy * s / steps;
            if (x > box[0] + inset && x < box[2] - inset && y > box[1] + inset && y < box[3] - inset) return true;
        }
    }
    return false;
}

// Distance of a point from a box's outline.
float off_outline(const std::array<float, 2>& p, const std::array<float, 4>& b) {
    const float dx = std::max({b[0] - p[0], 0.0f, p[0] - b[2]}), dy = std::max({b[1] - p[1], 0.0f, p[1] - b[3]});
    if (dx > 0 || dy > 0) return std::hypot(dx, dy);
    return std::min({p[0] - b[0], b[2] - p[0], p[1] - b[1], b[3] - p[1]});
}

// The crosstalk window of a real board in a main window of 1 024 x 768, as the README says it is
// laid out for, used with the system pointer under the window manager:
// - every palette button and setting lies inside the view, uncovered; every palette item is
//   placed on the canvas, "Snap to Grid", "Tidy Up" and "Clear Components" take their click;
// - a hovered electrode's labels stand apart from each other and off every node, and its links to
//   the other electrodes go from node to node round every other node, the components' too;
// - with every frame as slow as on a loaded machine, each electrode's termination is set by one
//   short press on its list, sent as the pointer arrives, and one on the entry after gliding onto
//   the open list (every termination but Floating, which the nodes start with).
// The main window at 1 024 x 768 runs its project and shows the crosstalk window's "Settings".
void run_and_open_the_crosstalk_settings(korGUIMainFrame& w) {
    // (The window manager may go on calling the window maximized: its size is what counts.)
    w.Maximize(false);
    pump_until([&] { return !w.IsMaximized(); }, std::chrono::seconds(2));
    w.SetSize(1024, 768);
    ASSERT_TRUE(pump_until([&] { return std::abs(w.GetSize().x - 1024) <= 10 && std::abs(w.GetSize().y - 768) <= 10; }));
    bring_up_page_of(*w.m_run_simulation_button);
    click(*w.m_run_simulation_button);
    ASSERT_NO_FATAL_FAILURE(open_crosstalk_window_from_the_results(w));
    click_item(*w.view, "Settings");
    draw(*w.view);
}

void drive_the_crosstalk_window(korGUIMainFrame& w, const std::string& board) {
    const std::string artifacts = std::string(KORVEL_BINARY_DIR) + "/test-artifacts/crosstalk_" + board.substr(0, board.find('-'));
    ASSERT_NO_FATAL_FAILURE(run_and_open_the_crosstalk_settings(w));
    korGL& view = *w.view;
    Cube_Overworld& world = *w.get_overworld();
    std::vector<Floating_Random_Walk*> nodes;
    for (Floating_Random_Walk& s : world.solvers)
        if (s.enabled && s.walk_count > 0) nodes.push_back(&s);
    ASSERT_EQ(nodes.size(), 8u);
    std::vector<std::array<float, 4>> node_boxes;
    for (const Floating_Random_Walk* s : nodes) {
        float r[4];
        ASSERT_TRUE(crosstalk_gui::last_item_rect("electrode " + s->name, r)) << s->name;
        node_boxes.push_back({r[0], r[1], r[2], r[3]});
        // The whole title fits its node.
        EXPECT_LE(ImGui::CalcTextSize(s->name.c_str()).x + 2 * ImGui::GetStyle().FramePadding.x, r[2] - r[0]) << s->name;
    }

    // The header in sight and uncovered.
    const char* const palette[] = {"Add Resistor", "Add Capacitor", "Add Inductor", "Add Diode", "Add GND Node",
                                   "Add VCC Node", "Add Signal Generator", "Add Randomized Signal Generator",
                                   "Add Frequency Sweep Generator\nWill make the output show a plot of resonance per frequency",
                                   "Add IBIS", "Add Oscilloscope"};
    std::vector<std::string> header(std::begin(palette), std::end(palette));
    for (const char* name : {"Snap to Grid", "Tidy Up", "Clear Components"}) header.push_back(name);
    for (const std::string& name : header) {
        float r[4];
        ASSERT_TRUE(crosstalk_gui::last_item_rect(name, r)) << name;
        EXPECT_TRUE(r[0] >= 0 && r[1] >= 0 && r[2] <= view.get_view_width() && r[3] <= view.get_view_height())
            << name << " cut off at " << r[0] << ".." << r[2] << " in a view " << view.get_view_width() << " wide";
        for (const auto& n : node_boxes) EXPECT_FALSE(boxes_meet({r[0], r[1], r[2], r[3]}, n)) << name << " under a node";
    }
    screenshot(view, artifacts + "_1024x768.png");

    // Every palette item placed on the free right of the canvas, as many to a row as it holds.
    auto& items = world.custom_components.items;
    ASSERT_TRUE(items.empty());
    float right = 0;
    for (const auto& n : node_boxes) right = std::max(right, n[2]);
    const crosstalk_gui::Window_State& state = crosstalk_gui::window_state();
    const float top = state.last_canvas_min[1] + state.last_window_pos[1];
    const float canvas_right = state.last_canvas_max[0] + state.last_window_pos[0];
    const int per_row = std::max(1, static_cast<int>((canvas_right - 1 - (right + 48)) / 66) + 1);
    int spot = 0;
    for (const char* name : palette) {
        const wxPoint at(static_cast<int>(right) + 48 + 66 * (spot % per_row), static_cast<int>(top) + 40 + 64 * (spot / per_row));
        ++spot;
        const size_t before = items.size();
        click_item(view, name);
        click_at(view, at);
        ASSERT_TRUE(pump_until([&] { return items.size() == before + 1; })) << name << " placed nothing at " << at.x << ", " << at.y;
        if (std::string(name) == "Add IBIS") {
            // Its configuration opens, whole in the view; closed, the unconfigured buffer goes again.
            ASSERT_TRUE(pump_until([&] {
                draw(view);
                return crosstalk_gui::last_item_rect("Close", nullptr);
            })) << "no IBIS configuration";
            for (const char* part : {"##filepath", "Close"}) {
                float r[4];
                ASSERT_TRUE(crosstalk_gui::last_item_rect(part, r)) << part;
                EXPECT_TRUE(r[0] >= 0 && r[1] >= 0 && r[2] <= view.get_view_width() && r[3] <= view.get_view_height())
                    << part << " of the IBIS configuration cut off";
            }
            screenshot(view, artifacts + "_ibis.png");
            click_item(view, "Close");
            ASSERT_TRUE(pump_until([&] { return items.size() == before; }));
        }
    }
    screenshot(view, artifacts + "_placed.png");

    // A hovered node's labels: apart from each other and off every node.
    wxUIActionSimulator sim;
    auto& boxes = crosstalk_gui::window_state().last_coupling_label_boxes;
    for (size_t k : {size_t{0}, size_t{3}, size_t{7}}) {
        boxes.clear();
        sim.MouseMove(view.ClientToScreen(wxPoint(static_cast<int>(node_boxes[k][0]) + 30, static_cast<int>(node_boxes[k][1]) + 8)));
        ASSERT_TRUE(pump_until([&] {
            draw(view);
            return !boxes.empty();
        })) << "no labels on the hovered " << nodes[k]->name;
        EXPECT_GE(boxes.size(), 2u);
        for (size_t i = 0; i < boxes.size(); ++i) {
            for (size_t j = 0; j < i; ++j) EXPECT_FALSE(boxes_meet(boxes[i], boxes[j])) << "labels " << j << " and " << i;
            for (const std::string& name : header) {
                float r[4];
                ASSERT_TRUE(crosstalk_gui::last_item_rect(name, r)) << name;
                EXPECT_FALSE(boxes_meet(boxes[i], {r[0], r[1], r[2], r[3]})) << "label " << i << " over " << name;
            }
            for (size_t n = 0; n < node_boxes.size(); ++n) {
                float r[4];
                ASSERT_TRUE(crosstalk_gui::last_item_rect("electrode " + nodes[n]->name, r));
                EXPECT_FALSE(boxes_meet(boxes[i], {r[0], r[1], r[2], r[3]})) << "label " << i << " over " << nodes[n]->name;
            }
        }
        // Its links: one to every other electrode, from the one's outline to the other's, through
        // no other node (the electrodes' boxes as the window reports them, the components' as drawn).
        const auto& curves = crosstalk_gui::window_state().last_coupling_curves;
        std::vector<std::array<float, 4>> all_boxes = crosstalk_gui::window_state().last_node_boxes;
        ASSERT_EQ(all_boxes.size(), node_boxes.size() + items.size());
        std::copy(node_boxes.begin(), node_boxes.end(), all_boxes.begin());
        ASSERT_EQ(curves.size(), node_boxes.size() - 1);
        for (const auto& [to, path] : curves) {
            ASSERT_GE(path.size(), 2u) << "no link from " << nodes[k]->name << " to " << nodes[static_cast<size_t>(to)]->name;
            EXPECT_LE(off_outline(path.front(), node_boxes[k]), 0.01f) << nodes[k]->name;
            EXPECT_LE(off_outline(path.back(), node_boxes[static_cast<size_t>(to)]), 0.01f) << nodes[static_cast<size_t>(to)]->name;
            for (size_t n = 0; n < all_boxes.size(); ++n)
                EXPECT_FALSE(passes_through(path, all_boxes[n], n == k || n == static_cast<size_t>(to) ? 1.0f : 0.0f))
                    << "the link of " << nodes[k]->name << " and " << nodes[static_cast<size_t>(to)]->name << " crosses node " << n;
        }
        // Its ground mark (from the middle of its bottom 40 pixels down, its widest bar 16 each
        // side) over no other node.
        const float mx = (node_boxes[k][0] + node_boxes[k][2]) / 2, my = node_boxes[k][3];
        for (size_t n = 0; n < all_boxes.size(); ++n)
            EXPECT_TRUE(n == k || !boxes_meet({mx - 16, my, mx + 16, my + 40}, all_boxes[n]))
                << "the ground mark of " << nodes[k]->name << " over node " << n;
        screenshot(view, artifacts + "_labels_" + std::to_string(k) + ".png");
    }

    // The settings take their click.
    EXPECT_FALSE(state.snap_to_grid);
    click_item(view, "Snap to Grid");
    EXPECT_TRUE(state.snap_to_grid);
    std::vector<V3i> placed;
    for (const auto& c : items) placed.push_back(c.diagram_position);
    click_item(view, "Tidy Up");
    draw(view);
    bool moved = false;
    for (size_t i = 0; i < items.size(); ++i) moved = moved || !(items[i].diagram_position == placed[i]);
    EXPECT_TRUE(moved) << "Tidy Up left every component where it was";
    click_item(view, "Clear Components");
    ASSERT_TRUE(pump_until([&] {
        draw(view);
        return crosstalk_gui::last_item_rect("Remove all?/OK", nullptr);
    }));
    click_item(view, "Remove all?/OK");
    EXPECT_TRUE(items.empty());

    // Slow frames: each termination by one short press on its list and one on its entry.
    view.minimum_frame_ns = 200'000'000;
    const char* const modes[] = {"GND", "VCC", "Pull-GND", "Pull-VCC", "WaveGen"};  // each other than the first, Floating
    const uint64_t frames_before = view.frames_drawn;
    for (size_t k = 0; k < std::size(modes); ++k) {
        const std::string node = "electrode " + nodes[k]->name;
        const wxPoint list = middle_of(node + "/termination");
        ASSERT_GE(list.x, 0) << node;
        short_press_at(view, list);
        ASSERT_TRUE(pump_until([&] { return crosstalk_gui::last_item_rect(node + "/" + modes[k], nullptr); }))
            << "one short press did not open the list of " << node;
        const wxPoint entry = middle_of(node + "/" + modes[k]);
        ASSERT_NO_FATAL_FAILURE(glide_to(view, list, entry, 4));
        ASSERT_TRUE(crosstalk_gui::last_item_rect(node + "/" + modes[k], nullptr)) << "the list of " << node << " closed";
        if (k == 0) screenshot(view, artifacts + "_list_open.png");
        short_press_at(view, entry);
        static const std::map<std::string, int> code = {{"Floating", 0}, {"GND", 1},      {"VCC", 2},
                                                        {"Pull-GND", 3}, {"Pull-VCC", 4}, {"WaveGen", 5}};
        ASSERT_TRUE(pump_until([&] { return nodes[k]->crosstalk_floating == code.at(modes[k]); }))
            << node << " is " << nodes[k]->crosstalk_floating << " after one press on " << modes[k];
        // The next node's list may have moved: its node grew or shrank with the fields of this mode.
        ASSERT_TRUE(pump_until([&] { return !crosstalk_gui::last_item_rect(node + "/" + modes[k], nullptr); }));
    }
    std::cout << std::size(modes) << " terminations in " << view.frames_drawn - frames_before << " frames of at least 0.2 s" << std::endl;
    view.minimum_frame_ns = 0;
    screenshot(view, artifacts + "_terminated.png");
}

}  // namespace

TEST_F(Main_Window_Test, CrosstalkWindowOfAnImportedKicadBoardAt1024x768TakesEveryChoiceUnderWindowManager) {
    std::string why_not;
    const std::string project = imported_board_project(
        "kicad516-esp32poe", {"ESP32-PoE_Rev_L-B_Cu.gbr", "ESP32-PoE_Rev_L-In2_Cu.gbr", "ESP32-PoE_Rev_L-In1_Cu.gbr", "ESP32-PoE_Rev_L-F_Cu.gbr"},
        100, 8, 2000, why_not);
    if (project.empty()) GTEST_SKIP() << why_not;
    drive_the_crosstalk_window(start(project), "kicad516-esp32poe");
}

TEST_F(Main_Window_Test, CrosstalkWindowOfAnImportedEagleBoardAt1024x768TakesEveryChoiceUnderWindowManager) {
    std::string why_not;
    const std::string project = imported_board_project("eagle71-rstemmatrix", {"LED_Matrix.GBL", "LED_Matrix.GTL"}, 100, 8, 2000, why_not);
    if (project.empty()) GTEST_SKIP() << why_not;
    drive_the_crosstalk_window(start(project), "eagle71-rstemmatrix");
}

// A saved project whose eight electrode nodes the user packed by hand into a block of three
// columns a few pixels apart, as a user may: loaded, every node is drawn where it was saved, and
// stays there while the middle one is hovered through the system pointer. The middle node is
// walled in, so some of its links cross other nodes: those the window draws dimmed into the
// canvas beneath the node windows, none into the foreground over them.
TEST_F(Main_Window_Test, HandPackedNodesOfASavedProjectStayWhereSavedAndLinksWithNoWayPassBeneath) {
    std::string why_not;
    const std::unique_ptr<Overworld_manager> board = imported::board(
        "kicad516-esp32poe", {"ESP32-PoE_Rev_L-B_Cu.gbr", "ESP32-PoE_Rev_L-In2_Cu.gbr", "ESP32-PoE_Rev_L-In1_Cu.gbr", "ESP32-PoE_Rev_L-F_Cu.gbr"},
        100, why_not);
    if (!board) GTEST_SKIP() << why_not;
    Cube_Overworld& saved = *board->get_overworld();
    std::vector<size_t> order = imported::electrodes_by_size(saved);
    order.resize(std::min<size_t>(order.size(), 8));
    ASSERT_EQ(order.size(), 8u);
    std::map<std::string, V3i> stored;
    int cell = 0;
    for (size_t i = 0; i < saved.solvers.size(); ++i) {
        Floating_Random_Walk& s = saved.solvers[i];
        s.enabled = std::find(order.begin(), order.end(), i) != order.end();
        if (!s.enabled) continue;
        // Nodes of up to 108 x 52 pixels, 4 apart.
        s.crosstalk_position = V3i{16 + 112 * (cell % 3), 250 + 56 * (cell / 3), 0};
        stored[s.name] = s.crosstalk_position;
        ++cell;
    }
    const std::string project = save_board_project(saved, "packed.korx", 2000, why_not);
    ASSERT_FALSE(project.empty()) << why_not;
    korGUIMainFrame& w = start(project);
    ASSERT_NO_FATAL_FAILURE(run_and_open_the_crosstalk_settings(w));
    korGL& view = *w.view;
    const crosstalk_gui::Window_State& state = crosstalk_gui::window_state();
    ASSERT_LT(state.last_canvas_min[1], 250) << "the header reaches below the saved nodes";
    std::vector<Floating_Random_Walk*> nodes;
    for (Floating_Random_Walk& s : w.get_overworld()->solvers)
        if (s.enabled && s.walk_count > 0) nodes.push_back(&s);
    ASSERT_EQ(nodes.size(), 8u);
    std::vector<std::array<float, 4>> node_boxes;
    const auto where_saved = [&] {
        node_boxes.clear();
        for (const Floating_Random_Walk* s : nodes) {
            float r[4];
            EXPECT_TRUE(crosstalk_gui::last_item_rect("electrode " + s->name, r)) << s->name;
            node_boxes.push_back({r[0], r[1], r[2], r[3]});
            const V3i p = stored.at(s->name);
            EXPECT_TRUE(s->crosstalk_position == p) << s->name << " stored position changed";
            EXPECT_NEAR(r[0], state.last_window_pos[0] + static_cast<float>(p.x), 0.5f) << s->name;
            EXPECT_NEAR(r[1], state.last_window_pos[1] + static_cast<float>(p.y), 0.5f) << s->name;
        }
    };
    where_saved();
    for (size_t i = 0; i < node_boxes.size(); ++i)
        for (size_t j = 0; j < i; ++j) ASSERT_FALSE(boxes_meet(node_boxes[i], node_boxes[j])) << "saved nodes " << j << " and " << i << " meet";

    // The middle node hovered by its title.
    const size_t k = 4;
    auto& label_boxes = crosstalk_gui::window_state().last_coupling_label_boxes;
    label_boxes.clear();
    wxUIActionSimulator sim;
    sim.MouseMove(view.ClientToScreen(wxPoint(static_cast<int>(node_boxes[k][0]) + 30, static_cast<int>(node_boxes[k][1]) + 8)));
    ASSERT_TRUE(pump_until([&] {
        draw(view);
        return !label_boxes.empty();
    })) << "no labels on the hovered " << nodes[k]->name;
    const auto& curves = state.last_coupling_curves;
    ASSERT_EQ(curves.size(), nodes.size() - 1);
    size_t crossing = 0;
    for (const auto& [to, path] : curves) {
        ASSERT_GE(path.size(), 2u);
        bool crosses = false;
        for (size_t n = 0; n < node_boxes.size(); ++n)
            crosses = crosses || (n != k && n != static_cast<size_t>(to) && passes_through(path, node_boxes[n], 0.0f));
        crossing += crosses;
    }
    EXPECT_GT(crossing, 0u) << "the hand-packed block left the middle node a way out: the fixture tries nothing";
    // Where the links went in the last frame: the dimmed ones into a list that is not the foreground.
    const ImU32 dimmed = IM_COL32(200, 0, 0, 70);
    size_t beneath = 0, over = 0;
    const ImDrawData* data = ImGui::GetDrawData();
    const ImDrawList* front = ImGui::GetForegroundDrawList();
    for (int l = 0; data != nullptr && l < data->CmdListsCount; ++l)
        for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) (data->CmdLists[l] == front ? over : beneath) += v.col == dimmed;
    for (const ImDrawVert& v : front->VtxBuffer) over += v.col == dimmed;
    EXPECT_GT(beneath, 0u) << crossing << " links cross nodes, none is drawn beneath them";
    EXPECT_EQ(over, 0u);
    where_saved();
    screenshot(view, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/crosstalk_hand_packed_hovered.png");
}
