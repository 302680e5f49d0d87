// The "Crosstalk Analyzer" overlay window of the 3D/2D view and its "IBIS Configuration"
// window: the circuit diagram editor (palette, electrode and component nodes, ties and wires),
// the run control of the world's crosstalk analyser and the result plots (voltage traces, eye
// diagrams, S11 and impedance). Immediate mode: drawn once per frame between ImGui::NewFrame and
// ImGui::Render, on the GUI thread, over static state of this unit.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "crosstalk.h"
#include "custom_components.h"
#include "korGL/crosstalk_gui_model.h"

class Overworld_manager;
struct ImDrawList;

// What the window needs of the view that hosts it. The view fills it every frame; tests fill
// it without a display.
struct Crosstalk_View {
    Overworld_manager* manager = nullptr;
    bool crosstalk_switch = false;  // the main window's "Crosstalk Analysis" button is on
    bool view_page_active = false;  // the 3D view page is the notebook's active page
    float width = 800, height = 600;
    // Puts text on the system clipboard; false when the clipboard could not be opened.
    std::function<bool(const std::string&)> put_on_clipboard;
    // The main window's add-resistor (0), add-capacitor (1), add-inductor (2) commands; when
    // empty the component is appended here.
    std::function<void(int)> add_passive_component;
    // Asks the main window for an IBIS file ("Browse..."); it answers with set_pending_ibis_file.
    std::function<void()> request_ibis_file;
    // Glides a focused camera back while the diagram is shown.
    std::function<void()> focus_camera_back;
    // Called after a frame in which the user changed what the project stores of the circuit
    // (components, values, names, wires, terminations): the project now has unsaved changes.
    std::function<void()> circuit_edited;
};

// Draws the window when the crosstalk switch is on and the view page is active; returns
// whether it did (the view then skips its own "2D/3D view window").
bool draw_crosstalk_analyzer(Crosstalk_View& view);

// One other IBIS component whose configuration "Copy from..." offers.
struct Ibis_Copy_Source {
    std::string name;
    IbisConfig config;
};
// The "IBIS Configuration" popup for one component's configuration; true in the frame in which
// OK wrote the edited configuration into `config`.
bool draw_ibis_configuration(bool* open, IbisConfig& config, const std::function<void()>* browse,
                             const std::vector<Ibis_Copy_Source>& sources);
// The file the main window's dialog chose; loaded on the next frame.
void set_pending_ibis_file(const std::string& path);
const std::string& pending_ibis_file();
void ibis_file_dialog_hook();

// The placeholder IBIS text a configuration stores for the demo data.
const std::string& demo_ibis_placeholder_text();

// Turns the current ImGui style grey: every colour's RGB becomes its mean, the popup
// background a little darker.
void make_style_grey();

namespace crosstalk_gui {

// The window's options and run state (process lifetime).
struct Window_State {
    bool select_settings_tab = true;
    bool view_tab_selected = false;
    bool window_moving = false;
    float last_window_pos[2] = {-1, -1};
    float last_canvas_min[2] = {-1, -1};
    float last_canvas_max[2] = {-1, -1};
    bool snap_to_grid = false;
    bool settings_below_palette = false;  // a narrow view: the settings row wraps under the palette
    bool show_s11_plot = true;
    float reference_impedance = 0.0f;
    bool show_resonances_window = false;
    float analysis_frequency = 1.0f;
    int analysis_frequency_unit = 2;
    double last_valid_frequency_hz = 1e6;
    bool wrap_mode = false;
    bool grow_x_to_fit = true;
    bool auto_center_eye = false;
    bool constrain_y = false;
    int legend_request = 0;
    float latest_trace_time = 0;
    float scroll_x = 0;
    std::vector<bool> trace_shown;
    int y_range_counter = 0;
    double y_min = 100000, y_max = -100000;
    bool quick_select_applied = false;
    std::vector<std::string> quick_select_labels;
    bool crosstalk_with_touch = false;
    // What the last frame drew, for tests and diagnostics.
    std::vector<Named_Series> last_traces;
    std::string last_status;  // the line beside the run control
    std::string last_clipboard_message;
    // The capacitances the canvas labelled on the last frame with a hovered electrode, farads:
    // (other electrode's solver index, coupling), then (-1, capacitance to ground).
    std::vector<std::pair<int, double>> last_coupling_labels;
    // Where those labels stood, in the order drawn (the couplings that are not 0, then the
    // ground): text boxes, min x, min y, max x, max y.
    std::vector<std::array<float, 4>> last_coupling_label_boxes;
    // The links drawn then, each with the index in `last_node_boxes` of the node it goes to (the
    // hovered one's is the index of its electrode), and every node's box as they were routed
    // among: the electrodes' in their order, then the components'.
    std::vector<std::pair<int, std::vector<std::array<float, 2>>>> last_coupling_curves;
    std::vector<std::array<float, 4>> last_node_boxes;
};

Window_State& window_state();
Canvas_State& canvas_state();
// Back to the state of a fresh process (tests).
void reset_window_state();

// Screen rectangle (min x, min y, max x, max y) of a widget of the last frame: the palette
// buttons by tooltip, "Restart", "Stop ", "Start", "To clipboard", the tabs, a component's
// terminals as name + "##Left" / "##Right".
bool last_item_rect(const std::string& name, float rect[4]);

// The diagram's electrodes of a world and the analyser's view of them.
std::vector<Crosstalk_electrode> crosstalk_electrodes(const Overworld_manager& manager);

}  // namespace crosstalk_gui
