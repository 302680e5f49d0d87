#define IMGUI_DEFINE_MATH_OPERATORS
#include "korGL/crosstalk_gui.h"

#include <imgui/imgui.h>
#include <imgui/imgui_internal.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <iostream>
#include <map>
#include <array>
#include <mutex>
#include <optional>

#include "circuit.h"
#include "cube_overworld.h"
#include "debug_output.h"
#include "floating_random_walk.h"
#include "korGL/crosstalk_gui_drawing.h"
#include "korGL/crosstalk_gui_ibis.h"
#include "korGL/kor_plot.h"
#include "overworld_manager.h"
#include "user_notice.h"
#include "world.h"

using namespace crosstalk_gui;

namespace {

Window_State window;
Canvas_State canvas;
// Screen rectangles of the named widgets of the last frame (tests press them through io).
std::map<std::string, std::array<float, 4>> item_rects;
void record_item(const std::string& name) {
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    item_rects[name] = {a.x, a.y, b.x, b.y};
}

// Whether an item has shown its tooltip earlier in this frame.
bool tooltip_shown_this_frame() {
    const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
    return tip != nullptr && tip->Active;
}

}  // namespace

void make_style_grey() {
    ImGuiStyle& style = ImGui::GetStyle();
    for (int i = 0; i < ImGuiCol_COUNT; ++i) {
        ImVec4& c = style.Colors[i];
        float v = (c.x + c.y + c.z) / 3.0f;
        if (i == ImGuiCol_PopupBg) v *= 0.95f;
        c = ImVec4(v, v, v, c.w);
    }
}

namespace crosstalk_gui {

Window_State& window_state() { return window; }
Canvas_State& canvas_state() { return canvas; }
void reset_window_state() {
    window = Window_State();
    canvas = Canvas_State();
    item_rects.clear();
}

bool last_item_rect(const std::string& name, float rect[4]) {
    const auto found = item_rects.find(name);
    if (found == item_rects.end()) return false;
    if (rect != nullptr) std::copy(found->second.begin(), found->second.end(), rect);
    return true;
}

std::vector<Crosstalk_electrode> crosstalk_electrodes(const Overworld_manager& manager) {
    return manager.crosstalk_electrodes();
}

}  // namespace crosstalk_gui

// =============================================================================================
// IBIS Configuration window

namespace {

// What an IBIS buffer does in the crosstalk circuit.
constexpr const char* ibis_buffer_notice =
    "An IBIS buffer is not simulated in this circuit: it is no source and sets no time step.";

IbisConfig edited_ibis_config;
IbisConfig* ibis_config_owner = nullptr;
bool ibis_config_applied = false;
char ibis_path_buffer[512] = {0};
int browse_cooldown_frames = 0;
std::string pending_ibis_path;

void set_path_buffer(const std::string& path) {
    std::strncpy(ibis_path_buffer, path.c_str(), sizeof ibis_path_buffer - 1);
    ibis_path_buffer[sizeof ibis_path_buffer - 1] = 0;
}

void copy_synthetic_from(const IbisConfig& c) {
    state.synthetic = c.use_synthetic;
    state.synthVcc = c.synthetic_vcc;
    state.synthZ0 = c.synthetic_impedance;
    state.synthRiseTime = c.synthetic_rise_time;
    state.synthCcomp = c.synthetic_die_capacitance;
    state.synthDiff = c.synthetic_differential;
}

// The synthetic parameters raised to what the generator can use. A value typed into a drag
// field is not held by the field's range, so these bounds are the ones that count.
void bound_synthetic_parameters() {
    state.synthVcc = std::max(state.synthVcc, 0.01f);
    state.synthZ0 = std::max(state.synthZ0, 0.1f);
    state.synthRiseTime = std::max(state.synthRiseTime, 0.1f);
    state.synthCcomp = std::max(state.synthCcomp, 0.0f);
}

// Makes the synthetic buffer anew from the panel's numbers and loads it. The first generated pin
// (and its partner, for a pair) becomes the used and selected pin, with the settings `pin` when
// given, else with those that building the component gave it.
bool load_synthetic_buffer(const Ibis_Gui_Pin_Config* pin) {
    bound_synthetic_parameters();
    const std::string text =
        generate_synthetic_ibis(state.synthVcc, state.synthZ0, state.synthRiseTime, state.synthCcomp, state.synthDiff);
    ibis_file_text(edited_ibis_config) = text;
    ibis_file_path(edited_ibis_config) = synthetic_file_name;
    state.synthetic = true;
    if (!load_ibis_text(text, synthetic_file_name, state)) return false;
    if (state.currentIbis.pins.empty()) return true;
    const Ibis_Gui_Pin_Row& first = state.currentIbis.pins.front();
    for (auto& [name, pc] : state.pinConfigs) pc.use = false;
    state.selectedPins = {first.pinName};
    Ibis_Gui_Pin_Config& pc = state.pinConfigs[first.pinName];
    if (pin) pc = *pin;
    pc.use = true;
    if (first.isDiff) {
        state.selectedPins.insert(first.diffPartner);
        Ibis_Gui_Pin_Config& partner = state.pinConfigs[first.diffPartner];
        if (pin) partner = *pin;
        partner.use = true;
    }
    return true;
}

// "Create Synthetic IBIS": the generated pin (with its partner, for a pair) drives a PRBS, at
// 5 Gbps for an edge faster than 50 ps (a slower edge cannot carry that rate), else 1 Gbps; its
// other settings are those that building the component gave it.
void create_synthetic_buffer() {
    if (!load_synthetic_buffer(nullptr)) return;
    for (const std::string& pin : state.selectedPins) {
        Ibis_Gui_Pin_Config& pc = state.pinConfigs[pin];
        pc.pattern = 3;
        pc.rateGbps = state.synthRiseTime < 50.0f ? 5.0f : 1.0f;
    }
}

void restore_configuration(const IbisConfig& c) {
    IbisConfig copy = c;
    set_path_buffer(ibis_file_path(copy));
    if (ibis_file_text(copy).find(demo_data_marker) != std::string::npos) {
        state.synthetic = false;
        load_demo_ibis_data(state);
    } else {
        load_ibis_text(ibis_file_text(copy), ibis_file_path(copy), state);
    }
    for (size_t k = 0; k < state.ibis.components.size(); ++k) {
        if (state.ibis.components[k].name == ibis_component_name(copy)) {
            if (static_cast<int>(k) != state.activeComponent) build_ibis_gui_component(state, static_cast<int>(k));
            break;
        }
    }
    const std::string pin = ibis_pin_name(copy);
    state.selectedPins = {pin};
    Ibis_Gui_Pin_Config& pc = state.pinConfigs[pin];
    pc.use = true;
    pc.direction = c.direction;
    pc.corner = c.extra_setting;
    pc.modelName = ibis_model_name(copy);
    pc.pattern = c.stimulus;
    pc.rateGbps = c.rate;
    pc.vcc = c.extra_values[0];
    pc.vinh = c.extra_values[1];
    pc.vinl = c.extra_values[2];
    for (const Ibis_Gui_Pin_Row& row : state.currentIbis.pins) {
        if (row.pinName == pin && row.isDiff) {
            state.selectedPins.insert(row.diffPartner);
            Ibis_Gui_Pin_Config& partner = state.pinConfigs[row.diffPartner];
            partner.use = true;
            partner.modelName = ibis_model_name(copy);
            break;
        }
    }
}

// A drop-down list of `count` items whose items are recorded as prefix + item text; true when
// the choice changed.
bool choice_combo(const char* id, int& current, const char* const items[], int count, const std::string& prefix) {
    bool changed = false;
    const char* preview = current >= 0 && current < count ? items[current] : "";
    if (ImGui::BeginCombo(id, preview)) {
        for (int k = 0; k < count; ++k) {
            if (ImGui::Selectable(items[k], k == current) && k != current) {
                current = k;
                changed = true;
            }
            record_item(prefix + items[k]);
        }
        ImGui::EndCombo();
    }
    record_item(id);
    return changed;
}

const Ibis_Gui_Pin_Row* pin_row(const std::string& name) {
    for (const Ibis_Gui_Pin_Row& row : state.currentIbis.pins)
        if (row.pinName == name) return &row;
    return nullptr;
}

// The pin list with filter and "Hide NC" (first column). "Use" marks the one pin the circuit
// component stands for (with its partner, for a differential pin); the row selection chooses the
// pins the editor changes together.
void draw_pin_table() {
    state.pinFilter.Draw("##filter", -1);
    ImGui::Checkbox("Hide NC", &state.hideNc);
    record_item("Hide NC");
    if (!ImGui::BeginTable("PinList", 3,
                           ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersOuterH | ImGuiTableFlags_BordersOuterV |
                               ImGuiTableFlags_ScrollY,
                           ImVec2(0, ImGui::GetContentRegionAvail().y)))
        return;
    ImGui::TableSetupColumn("Use", ImGuiTableColumnFlags_WidthFixed, 30);
    ImGui::TableSetupColumn("Pin", ImGuiTableColumnFlags_WidthFixed, 50);
    ImGui::TableSetupColumn("Signal");
    ImGui::TableHeadersRow();
    for (size_t i = 0; i < state.currentIbis.pins.size(); ++i) {
        const Ibis_Gui_Pin_Row& row = state.currentIbis.pins[i];
        if (state.hideNc && !row.isSignal) continue;
        if (!state.pinFilter.PassFilter(row.signalName.c_str()) && !state.pinFilter.PassFilter(row.pinName.c_str())) continue;
        ImGui::PushID(static_cast<int>(i));
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        Ibis_Gui_Pin_Config& pc = state.pinConfigs[row.pinName];
        if (ImGui::Checkbox("##use", &pc.use)) {
            if (pc.use) {
                for (auto& [name, other] : state.pinConfigs)
                    if (name != row.pinName) other.use = false;
                state.selectedPins = {row.pinName};
                if (row.isDiff) {
                    state.pinConfigs[row.diffPartner].use = true;
                    state.selectedPins.insert(row.diffPartner);
                }
            } else if (row.isDiff) {
                state.pinConfigs[row.diffPartner].use = false;
            }
        }
        record_item("use " + row.pinName);
        ImGui::TableNextColumn();
        const bool selected = state.selectedPins.count(row.pinName) > 0;
        if (ImGui::Selectable(row.pinName.c_str(), selected, ImGuiSelectableFlags_SpanAllColumns)) {
            if (selected) {
                state.selectedPins.clear();
            } else {
                state.selectedPins = {row.pinName};
                if (row.isDiff) state.selectedPins.insert(row.diffPartner);
            }
        }
        record_item("pin " + row.pinName);
        ImGui::TableNextColumn();
        if (row.isDiff) ImGui::TextColored(ImVec4(0.4f, 0.7f, 1.0f, 1.0f), "%s [Diff]", row.signalName.c_str());
        else ImGui::Text("%s", row.signalName.c_str());
        ImGui::PopID();
    }
    ImGui::EndTable();
}

// The model named `name`; a name the table lacks (a supply pin, a model the file does not
// define) reads as a model without curves at 3.3 V, and adds nothing to the model choice.
const Ibis_Gui_Model& model_named(const std::string& name) {
    static const Ibis_Gui_Model no_buffer;
    const auto found = state.currentIbis.models.find(name);
    return found != state.currentIbis.models.end() ? found->second : no_buffer;
}

float corner_value(int corner, float typ, float min, float max) { return corner == 1 ? min : corner == 2 ? max : typ; }

// The editor of the selected pins (second column): it shows the first selected pin's settings,
// and a change is copied to every selected pin.
void draw_pin_editor() {
    const std::string first = *state.selectedPins.begin();
    Ibis_Gui_Pin_Config& cfg = state.pinConfigs[first];
    ImGui::Text("Editing %d Pin(s)", static_cast<int>(state.selectedPins.size()));
    ImGui::Separator();
    auto for_selected = [&](auto&& apply) {
        for (const std::string& pin : state.selectedPins) apply(state.pinConfigs[pin]);
    };

    ImGui::Text("PVT Corner:");
    const char* corners[] = {"Typ", "Min (Slow)", "Max (Fast)"};
    for (int k = 0; k < 3; ++k) {
        if (k > 0) ImGui::SameLine();
        if (ImGui::RadioButton(corners[k], cfg.corner == k)) {
            for_selected([&](Ibis_Gui_Pin_Config& p) {
                p.corner = k;
                const Ibis_Gui_Model& m = model_named(p.modelName);
                p.vcc = corner_value(k, m.vTyp, m.vMin, m.vMax);
            });
        }
        record_item(corners[k]);
    }

    // The supply and the receiver thresholds stay in their ranges also when typed in: a
    // threshold above the supply, or a supply of 0 V, describes no buffer.
    ImGui::Spacing();
    ImGui::Text("Supply Voltage (Vcc):");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(120);
    if (ImGui::DragFloat("##vcc_pin", &cfg.vcc, 0.01f, 0.2f, 15.0f, "%.3f V", ImGuiSliderFlags_AlwaysClamp))
        for_selected([&](Ibis_Gui_Pin_Config& p) { p.vcc = cfg.vcc; });
    record_item("##vcc_pin");
    if (cfg.direction == 0) {
        ImGui::Text("RX Thresholds:");
        ImGui::SameLine();
        ImGui::SetNextItemWidth(90);
        if (ImGui::DragFloat("##vinh", &cfg.vinh, 0.01f, 0.0f, cfg.vcc, "Vinh: %.2f", ImGuiSliderFlags_AlwaysClamp))
            for_selected([&](Ibis_Gui_Pin_Config& p) { p.vinh = cfg.vinh; });
        record_item("##vinh");
        ImGui::SameLine();
        ImGui::SetNextItemWidth(90);
        if (ImGui::DragFloat("##vinl", &cfg.vinl, 0.01f, 0.0f, cfg.vcc, "Vinl: %.2f", ImGuiSliderFlags_AlwaysClamp))
            for_selected([&](Ibis_Gui_Pin_Config& p) { p.vinl = cfg.vinl; });
        record_item("##vinl");
    }

    ImGui::Text("Parasitics:");
    ImGui::Indent();
    if (const Ibis_Gui_Pin_Row* row = pin_row(first)) {
        ImGui::Text("Package:  R = %.3f Ohm | L = %.3f nH | C = %.3f pF", row->r, row->l * 1e9, row->c * 1e12);
        record_item("Package");
    }
    if (const auto found = state.currentIbis.models.find(cfg.modelName); found != state.currentIbis.models.end()) {
        const Ibis_Gui_Model& m = found->second;
        ImGui::Text("Die Rud:  C_comp = %.3f pF", corner_value(cfg.corner, m.cCompTyp, m.cCompMin, m.cCompMax) * 1e12);
        record_item("Die Rud");
    }
    ImGui::Unindent();
    ImGui::Separator();

    ImGui::Text("Model:");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(-1);
    if (ImGui::BeginCombo("##ModelCombo", cfg.modelName.c_str())) {
        for (const auto& [name, model] : state.currentIbis.models) {
            if (ImGui::Selectable(name.c_str(), name == cfg.modelName)) {
                const std::string chosen = name;  // the loop's key stays valid: no model is added here
                for_selected([&](Ibis_Gui_Pin_Config& p) { p.modelName = chosen; });
                for (Ibis_Gui_Pin_Row& row : state.currentIbis.pins)
                    if (state.selectedPins.count(row.pinName)) row.modelName = chosen;
            }
            record_item("model " + name);
        }
        ImGui::EndCombo();
    }
    record_item("##ModelCombo");

    // A model that can only receive or only drive forces the direction of every selected pin.
    ImGui::Text("Direction:");
    bool rx_only = false, tx_only = false;
    if (const auto found = state.currentIbis.models.find(cfg.modelName); found != state.currentIbis.models.end()) {
        const int forced = ibis_forced_direction(found->second.type);
        rx_only = forced == 0;
        tx_only = forced == 1;
    }
    if (rx_only && cfg.direction == 1) for_selected([](Ibis_Gui_Pin_Config& p) { p.direction = 0; });
    if (tx_only && cfg.direction == 0) for_selected([](Ibis_Gui_Pin_Config& p) { p.direction = 1; });
    if (tx_only) ImGui::BeginDisabled(true);
    if (ImGui::RadioButton("RX (Input)", cfg.direction == 0)) for_selected([](Ibis_Gui_Pin_Config& p) { p.direction = 0; });
    if (tx_only) ImGui::EndDisabled();
    record_item("RX (Input)");
    ImGui::SameLine();
    if (rx_only) ImGui::BeginDisabled(true);
    if (ImGui::RadioButton("TX (Output)", cfg.direction == 1)) for_selected([](Ibis_Gui_Pin_Config& p) { p.direction = 1; });
    if (rx_only) ImGui::EndDisabled();
    record_item("TX (Output)");

    if (cfg.direction == 1) {
        ImGui::Indent();
        const char* patterns[] = {"Static Low", "Static High", "Clock (Fixed)", "PRBS (Eye Diagram)"};
        ImGui::TextColored(ImVec4(0, 0, 0, 1), "TX Stimulus");
        ImGui::SameLine();
        ImGui::SetNextItemWidth(-1);
        if (choice_combo("##Pattern", cfg.pattern, patterns, 4, "pattern "))
            for_selected([&](Ibis_Gui_Pin_Config& p) { p.pattern = cfg.pattern; });
        if (cfg.pattern == 2 || cfg.pattern == 3) {
            ImGui::TextUnformatted(cfg.pattern == 2 ? "Gbps (toggle rate)" : "Gbps");
            ImGui::SameLine();
            if (ImGui::InputFloat("##Freq", &cfg.rateGbps, 0, 0, "%.3f")) {
                cfg.rateGbps = std::max(cfg.rateGbps, 0.001f);
                for_selected([&](Ibis_Gui_Pin_Config& p) { p.rateGbps = cfg.rateGbps; });
            }
            record_item("##Freq");
        }
        ImGui::Unindent();
    }
    ImGui::Separator();
    const auto model = state.currentIbis.models.find(cfg.modelName);
    if (model == state.currentIbis.models.end()) return;
    const Ibis_Gui_Model& m = model->second;
    if (!ImGui::BeginTabBar("PlotTabs")) return;
    auto corner_of = [&](const auto& holder) -> const std::vector<float>& {
        return cfg.corner == 1 ? holder.min : cfg.corner == 2 ? holder.max : holder.typ;
    };
    if (ImGui::BeginTabItem("V-I Curves")) {
        if (KorPlot::BeginPlot("##IbisPlotVI", ImVec2(-1, -1))) {
            KorPlot::SetupAxes("Voltage (V)", "Current (A)", KorPlot::AxisFlags_AutoFit, KorPlot::AxisFlags_AutoFit);
            const struct {
                const char* label;
                const Ibis_Gui_Curve* curve;
                ImVec4 color;
            } lines[] = {{"PullUp", &m.pullup, ImVec4(1, 0.2f, 0.2f, 1)}, {"PullDown", &m.pulldown, ImVec4(0.2f, 1, 0.2f, 1)},
                         {"GND Clamp", &m.gndClamp, ImVec4(0.6f, 0.6f, 0.6f, 1)},
                         {"POWER Clamp", &m.powerClamp, ImVec4(1, 0.6f, 0, 1)}};
            for (const auto& l : lines) {
                const std::vector<float>& current = corner_of(*l.curve);
                if (l.curve->v.empty() || current.size() != l.curve->v.size()) continue;
                KorPlot::SetNextLineStyle(l.color);
                KorPlot::PlotLine(l.label, l.curve->v.data(), current.data(), static_cast<int>(current.size()));
            }
            KorPlot::EndPlot();
        }
        ImGui::EndTabItem();
    }
    if (ImGui::BeginTabItem("V-T Waveforms")) {
        if (m.rising.empty() && m.falling.empty()) {
            ImGui::TextDisabled("No waveform data available for this model.");
        } else if (KorPlot::BeginPlot("##IbisPlotVT", ImVec2(-1, -1))) {
            KorPlot::SetupAxes("Time (ns)", "Voltage (V)", KorPlot::AxisFlags_AutoFit, KorPlot::AxisFlags_AutoFit);
            for (const bool rising : {true, false}) {
                const auto& list = rising ? m.rising : m.falling;
                for (size_t k = 0; k < list.size(); ++k) {
                    const std::vector<float>& v = corner_of(list[k]);
                    if (list[k].t.empty() || v.size() != list[k].t.size()) continue;
                    char label[64];
                    std::snprintf(label, sizeof label, rising ? "Rise %d (R=%.0f V=%.1f)" : "Fall %d (R=%.0f V=%.1f)",
                                  static_cast<int>(k + 1), list[k].rFixture, list[k].vFixture);
                    KorPlot::SetNextLineStyle(rising ? ImVec4(0.2f, 0.8f, 0.2f, 1) : ImVec4(0.8f, 0.2f, 0.2f, 1));
                    KorPlot::PlotLine(label, list[k].t.data(), v.data(), static_cast<int>(v.size()));
                }
            }
            KorPlot::EndPlot();
        }
        ImGui::EndTabItem();
    }
    ImGui::EndTabBar();
}

// A label with its tooltip while hovered.
void label_with_tooltip(const char* label, const char* tooltip) {
    ImGui::Text(label);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tooltip);
}

void draw_synthetic_panel() {
    ImGui::AlignTextToFramePadding();
    ImGui::Text("Synthetic Parameters");
    ImGui::SameLine();
    ImGui::SetCursorPosX(ImGui::GetColumnWidth(-1) - 60);
    if (ImGui::Button("Reset##synth")) {
        state.synthVcc = 1.2f;
        state.synthZ0 = 50.0f;
        state.synthRiseTime = 50.0f;
        state.synthCcomp = 0.5f;
    }
    record_item("Reset##synth");
    ImGui::Separator();
    struct Field {
        const char* label;
        const char* tooltip;
        const char* id;
        float* value;
        float speed, min, max;
        const char* format;
    };
    const Field fields[] = {
        {"Voltage (Vcc)", "Target voltage swing for the I/O pin.", "##vcc", &state.synthVcc, 0.05f, 0.1f, 100.0f, "%.2f V"},
        {"Impedance (Z0)", "Driver output impedance / drive strength.", "##z0", &state.synthZ0, 1.0f, 1.0f, 10000.0f,
         "%.1f Ohm"},
        {"Rise/Fall Time (20%%-80%%)", "Edge rate. Influences IBIS dV/dt capabilities.", "##tr", &state.synthRiseTime,
         5.0f, 0.1f, 100000.0f, "%.0f ps"},
        {"Die Rud (C_comp)", "Silicon parasitic capacitance.", "##ccomp", &state.synthCcomp, 0.1f, 0.0f, 1000.0f,
         "%.2f pF"},
    };
    bool changed = false;
    for (const Field& f : fields) {
        ImGui::Spacing();
        label_with_tooltip(f.label, f.tooltip);
        record_item(std::string("label ") + f.id);
        ImGui::SetNextItemWidth(-1);
        changed |= ImGui::DragFloat(f.id, f.value, f.speed, f.min, f.max, f.format, 0);
        record_item(f.id);
    }
    ImGui::Spacing();
    int differential = state.synthDiff ? 1 : 0;
    const char* kinds[] = {"Single-Ended", "Differential Pair"};
    if (choice_combo("##diff_combo", differential, kinds, 2, "kind ")) {
        state.synthDiff = differential == 1;
        changed = true;
    }
    record_item("##diff_combo");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Generate a single-ended or differential pair (P/N).");
    bound_synthetic_parameters();
    if (!changed) return;
    // The edited pin's settings move to the new first pin (and its partner).
    std::optional<Ibis_Gui_Pin_Config> pin;
    if (!state.selectedPins.empty()) pin = state.pinConfigs[*state.selectedPins.begin()];
    if (load_synthetic_buffer(pin ? &*pin : nullptr) && !state.currentIbis.pins.empty()) {
        const Ibis_Gui_Pin_Row& first = state.currentIbis.pins.front();
        debug_out() << "state.currentIbis.pins.size() " << state.currentIbis.pins.size() << "\n"
                    << "state.currentIbis.pins[0].diffPartner " << first.diffPartner << "\n"
                    << "state.pinConfigs.size() " << state.pinConfigs.size() << "\n"
                    << "firstPinNum " << first.pinName << std::endl;
        if (first.isDiff) debug_out() << "partnerPin " << first.diffPartner << std::endl;
    }
}

void draw_ibis_configuration_body(bool* open, const std::function<void()>* browse,
                                  const std::vector<Ibis_Copy_Source>& sources) {
    if (!pending_ibis_path.empty()) {
        set_path_buffer(pending_ibis_path);
        state.synthetic = false;
        load_ibis_file(pending_ibis_path, state, edited_ibis_config);
        pending_ibis_path.clear();
    }
    ImGui::SetNextItemWidth(250);
    ImGui::InputText("##filepath", ibis_path_buffer, sizeof ibis_path_buffer);
    record_item("##filepath");
    ImGui::SameLine(0, -1);
    if (browse_cooldown_frames > 0) --browse_cooldown_frames;
    const bool cooling = browse_cooldown_frames > 0;
    if (cooling) ImGui::BeginDisabled(true);
    const bool browse_pressed = ImGui::Button("Browse...");
    record_item("Browse...");
    if (browse_pressed && browse != nullptr && *browse) {
        (*browse)();
        browse_cooldown_frames = 5;
    }
    if (cooling) ImGui::EndDisabled();
    ImGui::SameLine(0, -1);
    const bool load_pressed = ImGui::Button("Load File");
    record_item("Load File");
    if (load_pressed) {
        state.synthetic = false;
        load_ibis_file(ibis_path_buffer, state, edited_ibis_config);
    }
    ImGui::SameLine(0, -1);
    ImGui::TextDisabled("|");
    ImGui::SameLine(0, -1);
    const bool demo_pressed = ImGui::Button("Load Demo Data");
    record_item("Load Demo Data");
    if (demo_pressed) {
        ibis_load_error.clear();
        state.synthetic = false;
        ibis_file_text(edited_ibis_config) = demo_ibis_placeholder_text();
        ibis_file_path(edited_ibis_config) = demo_file_name;
        load_demo_ibis_data(state);
    }
    ImGui::SameLine(0, -1);
    const bool synthetic_pressed = ImGui::Button("Create Synthetic IBIS");
    record_item("Create Synthetic IBIS");
    if (synthetic_pressed) {
        ibis_load_error.clear();
        create_synthetic_buffer();
    }
    if (!sources.empty()) {
        ImGui::SameLine(0, -1);
        ImGui::SetNextItemWidth(140);
        if (ImGui::BeginCombo("##CopyFrom", "Copy from...")) {
            for (size_t k = 0; k < sources.size(); ++k) {
                IbisConfig source = sources[k].config;
                if (!source.configured || ibis_file_text(source).empty()) continue;
                const std::string where = ibis_file_path(source).empty() ? ibis_component_name(source) : ibis_file_path(source);
                ImGui::PushID(static_cast<int>(k));
                if (ImGui::Selectable((sources[k].name + " (" + where + ")").c_str(), false)) {
                    edited_ibis_config = source;
                    set_path_buffer(ibis_file_path(source));
                    ibis_load_error.clear();
                    if (source.use_synthetic) {
                        copy_synthetic_from(source);
                        load_ibis_text(ibis_file_text(source), synthetic_file_name, state);
                    } else {
                        state.synthetic = false;
                        if (ibis_file_text(source).find(demo_data_marker) != std::string::npos) load_demo_ibis_data(state);
                        else load_ibis_text(ibis_file_text(source), ibis_file_path(source), state);
                    }
                }
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Copy IBIS model and configuration from another component.");
    }
    ImGui::SameLine(0, -1);
    if (state.loaded) {
        ImGui::TextColored(ImVec4(0, 0, 0, 1), "Loaded: %s", state.currentIbis.fileName.c_str());
        record_item("Loaded: " + state.currentIbis.fileName);
    } else {
        ImGui::TextColored(ImVec4(0, 0, 0, 1), "No File Loaded");
        record_item("No File Loaded");
    }
    if (!ibis_load_error.empty()) {
        ImGui::TextColored(ImVec4(1.0f, 0.2f, 0.2f, 1.0f), "ERROR: %s", ibis_load_error.c_str());
        record_item("ERROR: " + ibis_load_error);
    }
    if (state.loaded && !ibis_load_notes.empty()) {
        constexpr size_t shown_notes = 6;
        for (size_t k = 0; k < ibis_load_notes.size() && k < shown_notes; ++k) {
            ImGui::TextColored(ImVec4(0.75f, 0.45f, 0.0f, 1.0f), "NOTE: %s", ibis_load_notes[k].c_str());
            record_item("NOTE: " + ibis_load_notes[k]);
        }
        if (ibis_load_notes.size() > shown_notes) {
            const std::string more = "... and " + std::to_string(ibis_load_notes.size() - shown_notes) + " more notes";
            ImGui::TextColored(ImVec4(0.75f, 0.45f, 0.0f, 1.0f), "%s", more.c_str());
            record_item(more);
        }
    }
    ImGui::Separator();

    if (state.loaded && state.ibis.components.size() > 1 && !state.synthetic) {
        ImGui::AlignTextToFramePadding();
        ImGui::Text("Active Component:");
        ImGui::SameLine(0, -1);
        ImGui::SetNextItemWidth(300);
        const int active = state.activeComponent;
        const std::string preview =
            active >= 0 && active < static_cast<int>(state.ibis.components.size()) ? state.ibis.components[active].name : "";
        if (ImGui::BeginCombo("##CompSelect", preview.c_str())) {
            for (size_t k = 0; k < state.ibis.components.size(); ++k) {
                ImGui::PushID(static_cast<int>(k));
                if (ImGui::Selectable(state.ibis.components[k].name.c_str(), static_cast<int>(k) == active))
                    build_ibis_gui_component(state, static_cast<int>(k));
                if (static_cast<int>(k) == active) ImGui::SetItemDefaultFocus();
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        ImGui::Separator();
    }
    if (!state.loaded) {
        ImGui::Text("Load data to begin.");
        record_item("Load data to begin.");
        ImGui::Separator();
        const bool close = ImGui::Button("Close", ImVec2(120, 0));
        record_item("Close");
        if (close) {
            *open = false;
            ImGui::CloseCurrentPopup();
        }
        return;
    }
    const float height = std::max(50.0f, ImGui::GetContentRegionAvail().y - 25);
    if (ImGui::BeginTable("MainLayout", 2,
                          ImGuiTableFlags_Resizable | ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_ScrollY,
                          ImVec2(0, height))) {
        ImGui::TableNextColumn();
        if (state.synthetic) draw_synthetic_panel();
        else draw_pin_table();
        ImGui::TableNextColumn();
        if (!state.selectedPins.empty()) draw_pin_editor();
        else ImGui::TextDisabled("Select a pin to configure.");
        ImGui::EndTable();
    }
    ImGui::Separator();

    std::string used;
    for (const auto& [pin, pc] : state.pinConfigs)
        if (pc.use) {
            used = pin;
            break;
        }
    const bool ok_enabled = !used.empty() && state.loaded;
    if (!ok_enabled) ImGui::BeginDisabled(true);
    const bool ok = ImGui::Button("OK", ImVec2(120, 0));
    record_item("OK");
    if (!ok_enabled) ImGui::EndDisabled();
    ImGui::SameLine(0, -1);
    const bool cancel = ImGui::Button("Cancel", ImVec2(120, 0));
    record_item("Cancel");
    ImGui::SameLine(0, -1);
    ImGui::AlignTextToFramePadding();
    ImGui::TextDisabled("%s", ibis_buffer_notice);
    record_item(ibis_buffer_notice);
    if (cancel) {
        *open = false;
        ImGui::CloseCurrentPopup();
        return;
    }
    if (ok && ok_enabled) {
        const Ibis_Gui_Pin_Config& pc = state.pinConfigs[used];
        IbisConfig& e = edited_ibis_config;
        e.configured = true;
        ibis_component_name(e) = state.currentIbis.name;
        ibis_pin_name(e) = used;
        ibis_model_name(e) = pc.modelName;
        e.direction = pc.direction;
        e.extra_setting = pc.corner;
        e.stimulus = pc.pattern;
        e.rate = pc.rateGbps;
        e.extra_values = {pc.vcc, pc.vinh, pc.vinl};
        e.pin_mode = 1;
        for (const Ibis_Gui_Pin_Row& row : state.currentIbis.pins)
            if (row.pinName == used) {
                e.pin_mode = row.isDiff ? 2 : 1;
                break;
            }
        e.use_synthetic = state.synthetic;
        e.synthetic_vcc = state.synthVcc;
        e.synthetic_impedance = state.synthZ0;
        e.synthetic_rise_time = state.synthRiseTime;
        e.synthetic_die_capacitance = state.synthCcomp;
        e.synthetic_differential = state.synthDiff;
        ibis_config_applied = true;
        *open = false;
        ImGui::CloseCurrentPopup();
    }
}

}  // namespace

const std::string& demo_ibis_placeholder_text() {
    static const std::string text =
        "| DEMO_DATA_META\n[IBIS Ver] 5.0\n[File Name] virtex_ultra_v2.ibs\n[File Rev] 1.0\n"
        "[Component] XILINX_VIRTEX_U_BGA\n[Manufacturer] Mock Data Generator\n[Package]\nR_pkg 0.1 NA NA\n"
        "L_pkg 0.5nH NA NA\nC_pkg 0.2pF NA NA\n[Pin] signal_name model_name R_pin L_pin C_pin\n"
        "A1 DEMO_SIGNAL DEMO_MODEL NA NA NA\n[End]\n";
    return text;
}

void set_pending_ibis_file(const std::string& path) { pending_ibis_path = path; }
const std::string& pending_ibis_file() { return pending_ibis_path; }
void ibis_file_dialog_hook() {}

bool draw_ibis_configuration(bool* open, IbisConfig& config, const std::function<void()>* browse,
                             const std::vector<Ibis_Copy_Source>& sources) {
    if (open == nullptr) return false;
    if (!*open) {
        ibis_config_owner = nullptr;
    } else {
        if (!ImGui::IsPopupOpen("IBIS Configuration") || &config != ibis_config_owner) {
            ibis_config_owner = &config;
            ImGui::OpenPopup("IBIS Configuration");
            state = Ibis_Gui_State();
            ibis_path_buffer[0] = 0;
            ibis_load_error.clear();
            if (!config.configured || ibis_file_text(config).empty()) config = IbisConfig();
            edited_ibis_config = config;
            copy_synthetic_from(config);
            if (edited_ibis_config.configured && !ibis_file_text(edited_ibis_config).empty())
                restore_configuration(edited_ibis_config);
        }
        // Within the view, however small: a view of a 1 024 x 768 main window is narrower than
        // the window's own size.
        const ImGuiViewport* view = ImGui::GetMainViewport();
        const ImVec2 room(std::max(view->Size.x - 16, 200.0f), std::max(view->Size.y - 16, 150.0f));
        ImGui::SetNextWindowSize(ImVec2(std::min(900.0f, room.x), std::min(600.0f, room.y)), ImGuiCond_Appearing);
        ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), room);
        ImGui::SetNextWindowPos(view->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
        if (ImGui::BeginPopupModal("IBIS Configuration", open, ImGuiWindowFlags_NoCollapse)) {
            draw_ibis_configuration_body(open, browse, sources);
            ImGui::EndPopup();
            if (!*open) ibis_config_owner = nullptr;
        } else {
            *open = false;
            ibis_config_owner = nullptr;
        }
    }
    if (ibis_config_applied) {
        ibis_config_applied = false;
        config = edited_ibis_config;
        return true;
    }
    return false;
}

// =============================================================================================
// The diagram

namespace {

struct Frame {
    Crosstalk_View* view = nullptr;
    Cube_Overworld* world = nullptr;
    ImDrawList* draw_list = nullptr;
    ImVec2 origin{0, 0};
    ImVec2 canvas_min{0, 0}, canvas_max{0, 0};
    bool canvas_min_changed = false, canvas_max_changed = false;
    bool tidy_up_requested = false;
    bool settings_tab_open = false;
    bool circuit_changed = false;
};

struct Diagram_Node {
    int solver = -1;  // electrode index
    std::string name;
    ImVec2 screen{0, 0};
    ImVec2 size{96, 64};
};

void restart(Frame& f) {
    if (f.world != nullptr) f.world->restart_crosstalk_analyzer();
    f.circuit_changed = true;
}

int exit_side(const Custom_Component& c, int terminal) {
    static const int sides[4][2] = {{1, 3}, {0, 2}, {3, 1}, {2, 0}};
    if (c.rotation < 0 || c.rotation > 3) return 1;
    if (c.type == custom_ibis_buffer) terminal = c.ibis.direction == 1 ? 1 : 0;
    return sides[c.rotation][terminal == 0 ? 0 : 1];
}

// Where a terminal's wires leave: the node's top-left (a junction's moved 8 pixels right) as the
// corner of a 64 x 64 box, apart from the two leads of a differential IBIS pair.
ImVec2 terminal_anchor(const Custom_Component& c, ImVec2 node, int terminal) {
    if (c.type == custom_wire_junction) return node + ImVec2(8, 0);
    if (c.type == custom_ibis_buffer && c.ibis.pin_mode == 2) {
        const ImVec2 offset = c.rotation % 2 == 0 ? ImVec2(0, 12) : ImVec2(12, 0);
        const bool upper = (terminal == 0) != c.pins_swapped;
        return upper ? node - offset : node + offset;
    }
    return node;
}

const ImVec2 node_box(64, 64);

void electrode_drive(Floating_Random_Walk& s, int k, bool& changed) {
    static const char* modes[] = {"Floating", "GND", "VCC", "Pull-GND", "Pull-VCC", "WaveGen"};
    static const char* ohm_units[] = {"Ohm ", "kOhm", "MOhm"};
    static const char* hz_units[] = {"Hz ", "kHz", "MHz", "GHz"};
    const std::string id = "##" + std::to_string(k) + "crosstalk_input_output_etc";
    const auto before = std::make_tuple(s.crosstalk_floating, s.crosstalk_voltage, s.crosstalk_factor, s.crosstalk_option,
                                        s.crosstalk_resistance_mohm, s.crosstalk_mode);
    ImGui::SetNextItemWidth(80);
    int mode = std::clamp(s.crosstalk_floating, 0, 5);
    // Recorded as "electrode <name>/termination" and, while the list is open, "electrode <name>/<mode>".
    const std::string items = "electrode " + s.name + "/";
    if (choice_combo(id.c_str(), mode, modes, 6, items)) s.crosstalk_floating = mode;
    record_item(items + "termination");
    const std::string field = id + "input";
    auto unit_button = [](const char* const* labels, int count, int32_t& unit, const std::string& button_id) {
        const int u = std::clamp(unit, 0, count - 1);
        if (ImGui::Button((std::string(labels[u]) + "##" + button_id).c_str())) unit = (u + 1) % count;
    };
    switch (mode) {
        case 2:
            ImGui::SetNextItemWidth(60);
            ImGui::InputFloat(field.c_str(), &s.crosstalk_voltage, 0, 0, "%.1f");
            ImGui::SameLine();
            ImGui::TextUnformatted("V");
            break;
        case 3:
        case 4:
            ImGui::SetNextItemWidth(36);
            ImGui::InputFloat(field.c_str(), &s.crosstalk_resistance_mohm, 0, 0, "%.1f");
            ImGui::SameLine();
            unit_button(ohm_units, 3, s.crosstalk_mode, field + "unit");
            if (mode == 4) {
                ImGui::SetNextItemWidth(60);
                ImGui::InputFloat((field + "V").c_str(), &s.crosstalk_voltage, 0, 0, "%.1f");
                ImGui::SameLine();
                ImGui::TextUnformatted("V");
            }
            break;
        case 5:
            ImGui::SetNextItemWidth(36);
            ImGui::InputFloat(field.c_str(), &s.crosstalk_factor, 0, 0, "%.1f");
            ImGui::SameLine();
            ImGui::TextUnformatted(" ");
            ImGui::SameLine();
            unit_button(hz_units, 4, s.crosstalk_option, field + "unit");
            ImGui::SetNextItemWidth(60);
            ImGui::InputFloat((field + "V").c_str(), &s.crosstalk_voltage, 0, 0, "%.1f");
            ImGui::SameLine();
            ImGui::TextUnformatted("V");
            break;
        default: break;
    }
    changed = before != std::make_tuple(s.crosstalk_floating, s.crosstalk_voltage, s.crosstalk_factor, s.crosstalk_option,
                                        s.crosstalk_resistance_mohm, s.crosstalk_mode);
}

int symbol_code(const Custom_Component& c) {
    switch (c.type) {
        case custom_capacitor: return 6;
        case custom_resistor: return 7;
        case custom_inductor: return 8;
        case custom_ground_node: return 2;
        case custom_supply_node: return 4;
        case custom_square_wave_generator: return 5;
        case custom_voltage_probe: return 9;
        case custom_diode: return 10;
        case custom_randomized_generator: return 11;
        case custom_frequency_sweep: return 12;
        case custom_wire_junction: return 13;
        case custom_ibis_buffer:
            return c.ibis.direction == 1 ? (c.ibis.pin_mode == 2 ? 16 : 14) : (c.ibis.pin_mode == 2 ? 17 : 15);
        default: return 0;
    }
}

ImVec2 node_size(const Custom_Component& c) {
    const bool generator = c.type == custom_square_wave_generator || c.type == custom_randomized_generator ||
                           c.type == custom_frequency_sweep;
    const bool delayed = (c.type == custom_capacitor || c.type == custom_inductor) && c.amplitude > 0;
    if (generator || delayed) return ImVec2(64, 96);
    if (c.type == custom_wire_junction) return ImVec2(32, 64);
    return (c.rotation % 2) ? ImVec2(64, 84) : ImVec2(64, 64);
}

// The value lines of a component node, with the in-place edit.
void component_values(Frame& f, Custom_Component& c, int i) {
    if (c.type == custom_ibis_buffer) {
        // The circuit takes nothing from the buffer: say so where the buffer stands.
        ImGui::TextDisabled("no effect");
        record_item(c.label + "/no effect");
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", ibis_buffer_notice);
        return;
    }
    const std::string text = node_value_text(c);
    const int64_t unit = c.value_unit;
    const Unit_Table* units = value_units(c);
    if (units != nullptr) {
        if (canvas.value_edit_component == i && unit >= 0 && unit < static_cast<int64_t>(units->factors.size())) {
            ImGui::SetCursorPosY(ImGui::GetCursorPosY() - 6);
            ImGui::SetNextItemWidth(64);
            float shown = static_cast<float>(c.value * units->factors[unit]);
            if (ImGui::InputFloat(("##value component" + std::to_string(i)).c_str(), &shown, 0, 0, "%.1f") && shown >= 0) {
                c.value = shown / units->factors[unit];
                restart(f);
            }
            record_item(c.label + "##value component");
        } else {
            const ImVec2 at = ImGui::GetCursorPos();
            ImGui::TextUnformatted(text.c_str());
            ImGui::SetCursorPos(at);
            if (ImGui::InvisibleButton("##value", ImGui::CalcTextSize(text.c_str()) + ImVec2(1, 1))) canvas.value_edit_component = i;
            record_item(c.label + "##value");
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("Click to change value or unit");
        }
        if ((c.type == custom_capacitor || c.type == custom_inductor) && c.amplitude > 0)
            ImGui::Text("%.3g ns", c.amplitude * 1e9);
    } else if (c.type == custom_supply_node) {
        if (canvas.value_edit_component == i) {
            ImGui::SetNextItemWidth(64);
            float v = static_cast<float>(c.value);
            if (ImGui::InputFloat(("##value component" + std::to_string(i)).c_str(), &v, 0, 0, "%.1f")) {
                c.value = v;
                restart(f);
            }
        } else {
            const std::string supply = "  " + number_text(c.value) + " V";
            const ImVec2 at = ImGui::GetCursorPos();
            ImGui::TextUnformatted(supply.c_str());
            ImGui::SetCursorPos(at);
            if (ImGui::InvisibleButton("##value", ImGui::CalcTextSize(supply.c_str()) + ImVec2(1, 1))) canvas.value_edit_component = i;
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("Click to change value or unit");
        }
    }
    const bool generator = c.type == custom_square_wave_generator || c.type == custom_randomized_generator ||
                           c.type == custom_frequency_sweep;
    if (generator) {
        if (canvas.second_value_edit_component == i) {
            ImGui::SetNextItemWidth(64);
            float v = static_cast<float>(c.amplitude);
            if (ImGui::InputFloat(("##second value component" + std::to_string(i)).c_str(), &v, 0, 0, "%.1f") && v >= 0) {
                c.amplitude = v;
                restart(f);
            }
            record_item(c.label + "##second value component");
        } else {
            const std::string second = " " + number_text(c.amplitude) + (c.type == custom_frequency_sweep ? "" : " V");
            const ImVec2 at = ImGui::GetCursorPos();
            ImGui::TextUnformatted(second.c_str());
            ImGui::SetCursorPos(at);
            if (ImGui::InvisibleButton("##second value", ImGui::CalcTextSize(second.c_str()) + ImVec2(1, 1)))
                canvas.second_value_edit_component = i;
            record_item(c.label + "##second value");
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("Click to change value");
        }
        if (c.type != custom_frequency_sweep) {
            const Unit_Table& t = rise_time_units();
            const int64_t u = c.rise_time_unit >= 0 && c.rise_time_unit < 4 ? c.rise_time_unit : 2;
            ImGui::Text("   %.3g %s", c.rise_time * t.factors[u], t.labels[u].c_str());
        }
    }
    if (!ImGui::IsWindowFocused()) {
        if (canvas.value_edit_component == i) canvas.value_edit_component = -1;
        if (canvas.second_value_edit_component == i) canvas.second_value_edit_component = -1;
    }
}

// The "Component Properties" popup of properties_component.
void properties_popup(Frame& f, bool open_now, ImVec2 at) {
    auto& items = f.world->custom_components.items;
    if (open_now) {
        ImGui::OpenPopup("Component Properties");
        ImGui::SetNextWindowPos(at, ImGuiCond_Appearing);
    }
    if (!ImGui::BeginPopupModal("Component Properties", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    const int i = canvas.properties_component;
    if (i < 0 || i >= static_cast<int>(items.size())) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    Custom_Component& c = items[i];
    bool changed = false;
    if (!ImGui::BeginTable("PropTable", 3,
                           ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_SizingStretchProp)) {
        ImGui::EndPopup();
        return;
    }
    ImGui::TableSetupColumn("Label", ImGuiTableColumnFlags_WidthFixed, 80);
    ImGui::TableSetupColumn("Value", ImGuiTableColumnFlags_WidthFixed, 150);
    ImGui::TableSetupColumn("Unit", ImGuiTableColumnFlags_WidthFixed, 65);
    // A row: its label, then the cursor in the value cell with the cell's width.
    auto row = [](const char* label) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(label);
        record_item(std::string("row ") + label);
        ImGui::TableNextColumn();
        ImGui::SetNextItemWidth(-FLT_MIN);
    };
    auto unit_cell = [](const char* text) {
        ImGui::TableNextColumn();
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(text);
        record_item(std::string("unit ") + text);
    };
    // A unit combo that keeps the shown number: the physical value follows the unit.
    auto unit_combo = [&changed](const char* id, const Unit_Table& t, double& value, int64_t& unit) {
        ImGui::TableNextColumn();
        ImGui::SetNextItemWidth(-FLT_MIN);
        const bool open = ImGui::BeginCombo(id, t.labels[unit].c_str());
        record_item("unit " + t.labels[unit]);
        if (open) {
            for (size_t n = 0; n < t.labels.size(); ++n) {
                const bool current = static_cast<int64_t>(n) == unit;
                if (ImGui::Selectable(t.labels[n].c_str(), current)) {
                    value = value * t.factors[unit] / t.factors[n];
                    unit = static_cast<int64_t>(n);
                    changed = true;
                }
                if (current) ImGui::SetItemDefaultFocus();
            }
            ImGui::EndCombo();
        }
    };

    char name[128];
    std::strncpy(name, c.label.c_str(), sizeof name - 1);
    name[127] = 0;
    row("Name");
    if (ImGui::InputText("##Name", name, sizeof name)) {
        set_component_name(c, name);
        changed = true;
    }
    if (const Unit_Table* units = value_units(c)) {
        if (c.value_unit < 0 || c.value_unit >= static_cast<int64_t>(units->labels.size())) c.value_unit = 0;
        const char* label = c.type == custom_capacitor   ? "Capacitance"
                            : c.type == custom_resistor  ? "Resistance"
                            : c.type == custom_inductor  ? "Inductance"
                            : c.type == custom_frequency_sweep ? "Max. Freq."
                                                         : "Frequency";
        row(label);
        double shown = c.value * units->factors[c.value_unit];
        if (ImGui::InputDouble("##PrimVal", &shown, 0, 0, "%.3f")) {
            c.value = shown / units->factors[c.value_unit];
            changed = true;
        }
        record_item("##PrimVal");
        unit_combo("##UnitCombo", *units, c.value, c.value_unit);
    } else if (c.type == custom_supply_node) {
        row("Voltage");
        changed |= ImGui::InputDouble("##PrimVal", &c.value, 0, 0, "%.3f");
        record_item("##PrimVal");
        unit_cell("V");
    }
    if (c.type == custom_capacitor || c.type == custom_inductor) {
        row("Delay");
        double ns = c.amplitude * 1e9;
        if (ImGui::InputDouble("##Delay", &ns, 0, 0, "%.3f")) {
            c.amplitude = ns / 1e9;
            changed = true;
        }
        unit_cell("ns");
    }
    if (c.type == custom_square_wave_generator || c.type == custom_randomized_generator) {
        row("Amplitude");
        changed |= ImGui::InputDouble("##Amp", &c.amplitude, 0, 0, "%.2f");
        unit_cell("V");
        row("Sine Wave");
        changed |= ImGui::Checkbox("##Sine", &c.sine_mode);
        record_item("##Sine");
        if (!c.sine_mode) {
            if (c.rise_time_unit < 0 || c.rise_time_unit >= 4) c.rise_time_unit = 2;
            const Unit_Table& t = rise_time_units();
            row("Rise/Fall");
            double shown = c.rise_time * t.factors[c.rise_time_unit];
            if (ImGui::InputDouble("##Tr", &shown, 0, 0, "%.3f")) {
                if (shown <= 0) shown = 0.001;
                c.rise_time = shown / t.factors[c.rise_time_unit];
                changed = true;
            }
            unit_combo("##TrUnit", t, c.rise_time, c.rise_time_unit);
        }
    }
    ImGui::EndTable();
    if (changed) restart(f);
    ImGui::Separator();
    ImGui::Separator();
    const bool close = ImGui::Button("Close", ImVec2(120, 0));
    record_item("Close");
    if (close) {
        canvas.properties_component = -1;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// The capacitances the circuit simulates between the diagram's electrodes (those of the results
// table that the crosstalk inputs carry), as the annotations read them: couplings off the
// diagonal, and on it the capacitance to ground plus the couplings to the other diagram
// electrodes (the ground mark subtracts them again).
std::vector<std::vector<double>> coupling_matrix(const Crosstalk_inputs& inputs, const std::vector<Diagram_Node>& electrodes) {
    const size_t k = electrodes.size();
    const auto& table = inputs.coupling_capacitances;
    auto at = [&](int a, int b) {
        return a >= 0 && b >= 0 && static_cast<size_t>(a) < table.size() && static_cast<size_t>(b) < table[static_cast<size_t>(a)].size()
                   ? table[static_cast<size_t>(a)][static_cast<size_t>(b)]
                   : 0.0;
    };
    std::vector<std::vector<double>> m(k, std::vector<double>(k, 0.0));
    for (size_t a = 0; a < k; ++a) {
        m[a][a] = at(electrodes[a].solver, electrodes[a].solver);
        for (size_t b = 0; b < k; ++b) {
            if (b == a) continue;
            m[a][b] = at(electrodes[a].solver, electrodes[b].solver);
            m[a][a] += m[a][b];
        }
    }
    return m;
}

// The crosstalk inputs of the world's results, made again only when the results may have changed
// (another world, more walks, the touch option): on a board of some hundred electrodes they take
// tens of milliseconds, too long for every frame an electrode is hovered.
const Crosstalk_inputs& simulated_capacitances(const Overworld_manager& manager, bool with_touch) {
    static struct {
        const Cube_Overworld* world = nullptr;
        uint64_t walks = 0;
        size_t electrodes = 0;
        bool with_touch = false;
        bool valid = false;
        Crosstalk_inputs inputs;
    } cache;
    const Cube_Overworld* world = manager.get_overworld();
    uint64_t walks = 0;
    for (const Floating_Random_Walk& s : world->solvers) walks += static_cast<uint64_t>(s.walk_count);
    if (!cache.valid || cache.world != world || cache.walks != walks || cache.electrodes != world->solvers.size() ||
        cache.with_touch != with_touch) {
        cache.inputs = manager.crosstalk_inputs(with_touch);
        cache.world = world, cache.walks = walks, cache.electrodes = world->solvers.size(), cache.with_touch = with_touch;
        cache.valid = true;
    }
    return cache.inputs;
}

void draw_diagram(Frame& f) {
    Cube_Overworld& world = *f.world;
    Custom_Components& circuit = world.custom_components;
    ImGuiIO& io = ImGui::GetIO();
    const bool any_change_flag = window.window_moving || f.canvas_min_changed || f.canvas_max_changed;
    const Point2 lo{f.canvas_min.x, f.canvas_min.y}, hi{f.canvas_max.x, f.canvas_max.y};
    const int pending_at_start = canvas.mouse_last_clicked_on;
    const bool clicked = ImGui::IsMouseClicked(0);
    std::vector<Wire_Path> drawn_paths;  // every wire of this frame, for separation and hops

    // Electrode nodes.
    std::vector<Diagram_Node> electrodes;
    std::vector<Point2> placed, placed_sizes;
    std::vector<Screen_Box> node_boxes;  // every node's window as drawn, kept clear of labels
    int hovered_electrode = -1;
    // As wide as its title: a board's electrode names ("electrode 1027") are told apart by their end.
    const auto node_width = [](const Floating_Random_Walk& solver) {
        return std::max(96.0f, ImGui::CalcTextSize(solver.name.c_str()).x + 2 * ImGui::GetStyle().FramePadding.x + 2);
    };
    // Nodes the user has not placed stand apart by channels a hovered node's links can take
    // between the columns, and between the rows room for its ground mark too, as far as the
    // canvas holds them all so (the nodes' height as last drawn).
    static float tallest_node = 64;
    Point2 widest{0, std::max(64.0f, tallest_node)};
    size_t diagram_electrodes = 0;
    for (const Floating_Random_Walk& solver : world.solvers)
        if (solver.enabled && static_cast<uint64_t>(solver.walk_count) != 0)
            ++diagram_electrodes, widest.x = std::max(widest.x, node_width(solver));
    const Point2 automatic_clearance =
        automatic_node_clearance(diagram_electrodes, widest, lo, hi, Coupling_Router::channel, ground_mark_depth);
    tallest_node = 0;
    for (size_t s = 0; s < world.solvers.size(); ++s) {
        Floating_Random_Walk& solver = world.solvers[s];
        if (!solver.enabled || static_cast<uint64_t>(solver.walk_count) == 0) continue;
        const int k = static_cast<int>(electrodes.size());
        if (f.tidy_up_requested) solver.crosstalk_position = V3i{-1, -1, -1};
        V3i& p = solver.crosstalk_position;
        const float width = node_width(solver);
        // Unplaced: (-1, -1), or (-16, -16) once "Snap to Grid" has snapped that.
        const bool automatic = p.x < 0 && p.y < 0;
        // Those stand in a grid of cells of the widest and tallest node, so that they take the room
        // reckoned for them whatever their sizes.
        const Point2 free = find_free_node_position(Point2{static_cast<float>(p.x), static_cast<float>(p.y)},
                                                    automatic ? widest : Point2{width, 64}, placed, placed_sizes, lo, hi,
                                                    automatic ? automatic_clearance : Point2{0, 0});
        const Point2 screen = clamp_to_canvas(free, Point2{f.origin.x, f.origin.y}, lo, hi);
        if (!ImGui::IsMouseDragging(0)) ImGui::SetNextWindowPos(ImVec2(screen.x, screen.y));
        ImGui::SetNextWindowSizeConstraints(ImVec2(width, -1), ImVec2(width, 1024));
        ImGui::SetNextWindowSize(ImVec2(width, -1));
        const std::string title = solver.name + "## electrode " + std::to_string(k);
        ImGui::Begin(title.c_str(), nullptr, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse);
        bool changed = false;
        electrode_drive(solver, k, changed);
        if (changed) restart(f);
        if (ImGui::IsWindowHovered()) hovered_electrode = k;
        const ImVec2 pos = ImGui::GetWindowPos();
        item_rects["electrode " + solver.name] = {pos.x, pos.y, pos.x + ImGui::GetWindowWidth(), pos.y + ImGui::GetWindowHeight()};
        node_boxes.push_back(Screen_Box{pos, pos + ImGui::GetWindowSize()});
        if ((pos.x != screen.x || pos.y != screen.y) && !any_change_flag)
            p = V3i{static_cast<int32_t>(pos.x - f.origin.x), static_cast<int32_t>(pos.y - f.origin.y), p.z};
        if (window.snap_to_grid) p = snap_to_grid(p);
        if (clicked && ImGui::IsWindowHovered()) {
            if (canvas.mouse_last_clicked_on >= 0 && click_electrode(circuit, canvas, static_cast<int32_t>(s))) restart(f);
            if (canvas.placement_mode != tool_none) canvas.placement_mode = tool_none;
        }
        Diagram_Node node;
        node.solver = static_cast<int>(s);
        node.name = solver.name;
        node.screen = ImVec2(screen.x, screen.y);
        node.size = ImGui::GetWindowSize();
        placed.push_back(free);
        placed_sizes.push_back(Point2{node.size.x, node.size.y});
        tallest_node = std::max(tallest_node, node.size.y);
        electrodes.push_back(node);
        ImGui::End();
    }
    if (f.tidy_up_requested) {
        std::vector<Diagram_Electrode> tidy;
        for (const Diagram_Node& e : electrodes) tidy.push_back(Diagram_Electrode{e.solver, e.screen.y - f.origin.y});
        tidy_up(circuit, tidy, lo, hi);
        restart(f);
    }

    // Component nodes.
    const std::vector<int> counts = connection_counts(circuit);
    std::vector<ImVec2> component_screen(circuit.items.size());
    int hovered_component = -1, hovered_terminal = -1, remove_request = -1;
    bool open_properties = false;
    ImVec2 properties_at;
    for (size_t ci = 0; ci < circuit.items.size(); ++ci) {
        Custom_Component& c = circuit.items[ci];
        const int i = static_cast<int>(ci);
        const Point2 screen = clamp_to_canvas(Point2{static_cast<float>(c.diagram_position.x), static_cast<float>(c.diagram_position.y)},
                                              Point2{f.origin.x, f.origin.y}, lo, hi);
        component_screen[ci] = ImVec2(screen.x, screen.y);
        const bool automatic = c.type == custom_wire_junction && c.value == automatic_junction_value;
        if (automatic && counts[ci] < 3) continue;
        if (!ImGui::IsMouseDragging(0) || i == canvas.wire_drag_component) ImGui::SetNextWindowPos(component_screen[ci]);
        const ImVec2 size = node_size(c);
        ImGui::SetNextWindowSize(size);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::Begin(("## component " + std::to_string(i)).c_str(), nullptr,
                     ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar |
                         ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBackground);
        ImGui::PopStyleVar();
        // Over a hovered node the buttons take its top row, so its name stands on a plate just
        // above it; the pointer on that plate still counts as on the node.
        const int r = std::clamp(c.rotation, 0, 3);
        const bool name_raises = c.type != custom_wire_junction && r % 2 == 0;
        const ImVec2 name_lo(screen.x, screen.y - ImGui::GetTextLineHeight() - 4), name_hi(screen.x + size.x, screen.y);
        const bool over_raised_name = canvas.raised_name_component == i && ImGui::IsMouseHoveringRect(name_lo, name_hi, false);
        const bool hovered = ImGui::IsWindowHovered() || over_raised_name;
        if (hovered) hovered_component = i;
        if (hovered && name_raises) canvas.raised_name_component = i;
        else if (canvas.raised_name_component == i) canvas.raised_name_component = -1;
        const bool shift_click = hovered && io.KeyShift && clicked;
        const ImVec2 pos = ImGui::GetWindowPos();
        node_boxes.push_back(Screen_Box{pos, pos + size});
        if (c.type != custom_wire_junction && i != canvas.wire_drag_component &&
            (pos.x != screen.x || pos.y != screen.y) && !any_change_flag) {
            c.diagram_position = V3i{static_cast<int32_t>(pos.x - f.origin.x), static_cast<int32_t>(pos.y - f.origin.y), 0};
        }
        if (window.snap_to_grid && canvas.place_point[0] < 0 && canvas.place_point[1] < 0) c.diagram_position = snap_to_grid(c.diagram_position);
        if (hovered && clicked && canvas.placement_mode != tool_none && hovered_terminal < 0) {
            // a click on the node cancels a pending tool (a terminal handles the ground tool)
        }
        // Terminals.
        const float w = size.x;
        static const float terminal_places[4][2][2] = {
            {{0, 19}, {-28, 19}}, {{-12, 0}, {-12, 40}}, {{-28, 19}, {0, 19}}, {{-12, 40}, {-12, 0}}};
        auto place = [&](int t) {
            const float* p = terminal_places[r][t];
            const float x = (r % 2 == 0) ? (p[0] < 0 ? w + p[0] : p[0]) : w / 2 + p[0];
            return ImVec2(x, p[1]);
        };
        bool has_left = true, has_right = c.type != custom_wire_junction;
        if (c.type == custom_ibis_buffer && c.ibis.pin_mode != 2) {
            if (c.ibis.direction == 1) has_left = false, c.from = -2;
            else has_right = false, c.to = -2;
        }
        for (int t = 0; t < 2; ++t) {
            if ((t == 0 && !has_left) || (t == 1 && !has_right)) continue;
            ImGui::SetCursorPos(place(t));
            // Acts on the press, before the palette step of this frame clears a pending tool.
            if (ImGui::InvisibleButton(t == 0 ? "##Left" : "##Right", ImVec2(24, 24), ImGuiButtonFlags_PressedOnClick)) {
                if (click_terminal(circuit, canvas, i, t)) restart(f);
            }
            record_item(c.label + (t == 0 ? "##Left" : "##Right"));
            if (ImGui::IsItemHovered()) {
                hovered_terminal = t;
                ImGui::SetTooltip("Click to connect with other components or electrodes");
            }
            const ImVec2 center = ImGui::GetItemRectMin() + ImVec2(12, 12);
            f.draw_list->AddCircle(center, 3, IM_COL32(128, 0, 0, 255));
        }
        // Name and buttons.
        if (c.type != custom_wire_junction) {
            ImGui::SetCursorPos(ImVec2(4, 4));
            if (canvas.renaming_component == i) {
                char buffer[128];
                std::strncpy(buffer, c.label.c_str(), sizeof buffer - 1);
                buffer[127] = 0;
                ImGui::SetCursorPos(ImVec2(0, 1));
                ImGui::SetNextItemWidth(44);
                if (ImGui::InputText(("##label component" + std::to_string(i)).c_str(), buffer, sizeof buffer)) {
                    set_component_name(c, buffer);
                    f.circuit_changed = true;
                }
                if (!ImGui::IsWindowFocused()) canvas.renaming_component = -1;
            } else if (hovered && name_raises) {
                ImDrawList* canvas_list = ImGui::GetForegroundDrawList();
                canvas_list->AddRectFilled(name_lo, name_hi, IM_COL32(245, 245, 245, 230), 4);
                canvas_list->AddText(name_lo + ImVec2(4, 2), IM_COL32(0, 0, 0, 255), c.label.c_str());
                if (over_raised_name) {
                    ImGui::SetTooltip("Click to rename");
                    if (clicked) canvas.renaming_component = i;
                }
            } else {
                ImGui::TextUnformatted(c.label.c_str());
                if (ImGui::IsItemHovered()) ImGui::SetTooltip("Click to rename");
                if (ImGui::IsItemClicked()) canvas.renaming_component = i;
            }
            const bool odd = r % 2 == 1;
            // Over a hovered node the two small buttons show their icons on a light plate.
            auto button_icon = [](void (*icon)(ImVec2, float, ImU32), float radius) {
                const bool on = ImGui::IsItemHovered();
                const ImVec2 lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
                ImGui::GetWindowDrawList()->AddRectFilled(lo, hi, on ? IM_COL32(200, 200, 200, 255) : IM_COL32(245, 245, 245, 230), 4);
                icon((lo + hi) * 0.5f, radius, on ? IM_COL32(30, 30, 30, 255) : IM_COL32(100, 100, 100, 255));
            };
            ImGui::SetCursorPos(odd ? ImVec2(46, 38) : ImVec2(10, 0));
            if (ImGui::InvisibleButton("##rotate_btn", ImVec2(18, 19))) {
                c.rotation = (c.rotation + 1) % 4;
                restart(f);
            }
            if (hovered) button_icon(draw_rotate_icon, 6);
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("Rotate Component");
            ImGui::SetCursorPos(odd ? ImVec2(46, 19) : ImVec2(28, 0));
            if (ImGui::InvisibleButton("##settings_btn", ImVec2(18, 19))) {
                if (c.type == custom_ibis_buffer) {
                    canvas.active_ibis_component_idx = i;
                    canvas.show_ibis_configuration = true;
                } else {
                    canvas.properties_component = i;
                    open_properties = true;
                    properties_at = ImGui::GetItemRectMax() + ImVec2(5, 5);
                }
            }
            if (hovered) button_icon(draw_gear_icon, 7);
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("Open Settings");
            if (hovered) {
                ImGui::SetCursorPos(ImVec2(46, 0));
                if (ImGui::Button("X", ImVec2(18, 19))) remove_request = i;
                if (ImGui::IsItemHovered()) ImGui::SetTooltip("Remove component");
            }
        } else if (hovered) {
            ImGui::SetCursorPos(ImVec2(2, 0));
            if (ImGui::Button("X", ImVec2(18, 19))) remove_request = i;
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("Remove intersection");
            // The move handle: a small black square cut from the font atlas.
            ImGui::SetCursorPos(ImVec2(0, 48));
            ImFontAtlas* atlas = ImGui::GetIO().Fonts;
            const ImVec2 texels(static_cast<float>(atlas->TexWidth > 0 ? atlas->TexWidth : 1),
                                static_cast<float>(atlas->TexHeight > 0 ? atlas->TexHeight : 1));
            ImGui::PushID("Move");
            ImGui::ImageButton(atlas->TexID, ImVec2(10, 10), ImVec2(66 / texels.x, 0), ImVec2(88 / texels.x, 22 / texels.y), -1,
                               ImVec4(0, 0, 0, 0), ImVec4(0, 0, 0, 1));
            ImGui::PopID();
            record_item(c.label + std::to_string(i) + "/Move");
            if (ImGui::IsItemHovered() && ImGui::IsMouseDown(0)) canvas.moving_junction = i;
        }
        // A junction moves only by its handle (or a wire drag); the analyser keeps running.
        if (!ImGui::IsMouseDown(0)) canvas.moving_junction = -1;
        else if (i == canvas.moving_junction) {
            const ImVec2 d = ImGui::GetMouseDragDelta(0, 0.0f);
            c.diagram_position.x = static_cast<int32_t>(c.diagram_position.x + d.x);
            c.diagram_position.y = static_cast<int32_t>(c.diagram_position.y + d.y);
            ImGui::ResetMouseDragDelta(0);
        }
        // Symbol, ground marks and values.
        const ImU32 symbol_color = IM_COL32(128, 0, 0, 255);
        draw_component_symbol(f.draw_list, static_cast<uint32_t>(symbol_code(c)), ImVec2(pos.x + w / 2, pos.y + 32), symbol_color,
                              4, true, r, c.pins_swapped);
        if (c.from == -1) draw_component_symbol(f.draw_list, 1, ImVec2(pos.x + 10, pos.y + 32), symbol_color, 4, true, r, false);
        if (c.to == -1) draw_component_symbol(f.draw_list, 1, ImVec2(pos.x + w - 10, pos.y + 32), symbol_color, 4, true, r, false);
        ImGui::SetCursorPos(ImVec2(2, r % 2 ? 64.0f : 44.0f));
        component_values(f, c, i);
        // Shift-click on a capacitor or inductor: its distance delay.
        if (shift_click && (c.type == custom_capacitor || c.type == custom_inductor)) ImGui::OpenPopup("Distance delay");
        ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
        if (ImGui::BeginPopupModal("Distance delay", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
            ImGui::TextUnformatted("Enter new distance delay");
            ImGui::Separator();
            double delay_ns = c.amplitude * 1e9;
            if (ImGui::InputDouble("Delay in ns", &delay_ns, 0, 0, "%.6f")) c.amplitude = delay_ns / 1e9;
            record_item(c.label + "/Delay in ns");
            if (ImGui::Button("1ns", ImVec2(120, 0))) c.amplitude = 1e-9;
            record_item(c.label + "/1ns");
            ImGui::SameLine(0, -1);
            if (ImGui::Button("10ns", ImVec2(120, 0))) c.amplitude = 1e-8;
            record_item(c.label + "/10ns");
            ImGui::SameLine(0, -1);
            if (ImGui::Button("0.1ns", ImVec2(120, 0))) c.amplitude = 1e-10;
            record_item(c.label + "/0.1ns");
            const bool ok = ImGui::Button("OK", ImVec2(120, 0));
            record_item(c.label + "/OK");
            if (ok) {
                restart(f);
                ImGui::CloseCurrentPopup();
            }
            ImGui::SetItemDefaultFocus();
            ImGui::SameLine(0, -1);
            if (ImGui::Button("Cancel", ImVec2(120, 0))) ImGui::CloseCurrentPopup();
            ImGui::EndPopup();
        }
        // Double-click cycles the generators and swaps a differential IBIS pair.
        if (hovered && !io.KeyShift && ImGui::IsMouseDoubleClicked(0) && !canvas.double_click_blocked) {
            if (c.type == custom_square_wave_generator) c.type = custom_randomized_generator, c.label = "Eye Gen";
            else if (c.type == custom_randomized_generator) c.type = custom_frequency_sweep, c.label = "FreqSweep";
            else if (c.type == custom_frequency_sweep) c.type = custom_square_wave_generator, c.label = "Wave Gen", c.amplitude = 3.3;
            else if (c.type == custom_ibis_buffer && c.ibis.pin_mode == 2) c.pins_swapped = !c.pins_swapped;
            restart(f);
        } else if (hovered && hovered_terminal < 0 && c.type == custom_ibis_buffer && c.ibis.pin_mode == 2 &&
                   !tooltip_shown_this_frame()) {
            // The node's own hint yields to the tooltip of the item under the pointer.
            ImGui::SetTooltip("Double-click component to swap +/- pins");
        }
        if (hovered) canvas.double_click_blocked = ImGui::IsMouseDragging(0);
        ImGui::End();
    }
    // A hovered electrode's couplings and capacitance to ground, labelled clear of the nodes and of
    // each other (not while a list is open over the canvas: the choice has the pointer).
    if (hovered_electrode >= 0 && !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel)) {
        const Crosstalk_inputs& inputs = simulated_capacitances(*f.view->manager, window.crosstalk_with_touch);
        const std::vector<std::vector<double>> matrix = coupling_matrix(inputs, electrodes);
        const Diagram_Node& h = electrodes[hovered_electrode];
        window.last_coupling_labels.clear();
        std::vector<Annotation_Label> labels;
        // The links go round every other node, the components' too (the electrodes' boxes come
        // first); laid out again only when a node moved or another is hovered.
        static std::vector<Screen_Box> routed_among;
        static int routed_for = -1;
        static std::vector<std::vector<ImVec2>> routes;
        static std::vector<char> crossing;  // per route: it crosses other nodes (no way round them)
        const auto same_box = [](const Screen_Box& p, const Screen_Box& q) {
            return p.min.x == q.min.x && p.min.y == q.min.y && p.max.x == q.max.x && p.max.y == q.max.y;
        };
        if (routed_for != hovered_electrode || routes.size() != electrodes.size() ||
            !std::equal(node_boxes.begin(), node_boxes.end(), routed_among.begin(), routed_among.end(), same_box)) {
            const Coupling_Router router(node_boxes);
            routes.assign(electrodes.size(), {});
            crossing.assign(electrodes.size(), 0);
            const size_t from = static_cast<size_t>(hovered_electrode);
            for (size_t j = 0; j < electrodes.size(); ++j)
                if (j != from) {
                    routes[j] = router.path(from, j, f.canvas_min, f.canvas_max);
                    crossing[j] = !router.clear(routes[j], from, j);
                }
            routed_among = node_boxes;
            routed_for = hovered_electrode;
        }
        window.last_coupling_curves.clear();
        window.last_node_boxes.clear();
        for (const Screen_Box& b : node_boxes) window.last_node_boxes.push_back({b.min.x, b.min.y, b.max.x, b.max.y});
        for (size_t j = 0; j < electrodes.size(); ++j)
            if (static_cast<int>(j) != hovered_electrode) {
                labels.push_back(draw_coupling_curve(routes[j], node_boxes, static_cast<size_t>(hovered_electrode), j,
                                                     matrix[hovered_electrode][j], crossing[j] ? f.draw_list : nullptr));
                window.last_coupling_labels.emplace_back(electrodes[j].solver, matrix[hovered_electrode][j]);
                auto& drawn = window.last_coupling_curves.emplace_back();
                drawn.first = static_cast<int>(j);
                for (const ImVec2& p : routes[j]) drawn.second.push_back({p.x, p.y});
            }
        // Over a node packed close below it the ground mark passes beneath that node.
        const Screen_Box mark = ground_mark_box(h.screen, h.size);
        const bool mark_covers = std::any_of(node_boxes.begin(), node_boxes.end(), [&](const Screen_Box& n) {
            return &n != &node_boxes[static_cast<size_t>(hovered_electrode)] && mark.min.x < n.max.x && n.min.x < mark.max.x &&
                   mark.min.y < n.max.y && n.min.y < mark.max.y;
        });
        labels.push_back(draw_ground_capacitance(h.screen, h.size, matrix, static_cast<uint32_t>(hovered_electrode),
                                                 mark_covers ? f.draw_list : nullptr));
        const size_t hs = static_cast<size_t>(h.solver);
        window.last_coupling_labels.emplace_back(
            -1, hs < inputs.coupling_capacitances.size() && hs < inputs.coupling_capacitances[hs].size() ? inputs.coupling_capacitances[hs][hs] : 0.0);
        std::erase_if(labels, [](const Annotation_Label& l) { return l.text.empty(); });
        // On the canvas: the header's palette and settings stay in sight.
        const ImGuiViewport* v = ImGui::GetMainViewport();
        const ImVec2 canvas_top(v->Pos.x, f.origin.y + f.canvas_min.y - 4);
        const std::vector<ImVec2> at = place_annotation_labels(labels, node_boxes, canvas_top, v->Pos + v->Size);
        draw_annotation_labels(labels, at, f.draw_list);
        window.last_coupling_label_boxes.clear();
        for (size_t i = 0; i < labels.size(); ++i) {
            const ImVec2 t = ImGui::CalcTextSize(labels[i].text.c_str());
            window.last_coupling_label_boxes.push_back({at[i].x, at[i].y, at[i].x + t.x, at[i].y + t.y});
        }
    }

    if (f.world != nullptr && open_properties) properties_popup(f, true, properties_at);
    else properties_popup(f, false, properties_at);

    // Unplaced nodes.
    for (size_t ci = 0; ci < circuit.items.size(); ++ci) {
        Custom_Component& c = circuit.items[ci];
        if (c.diagram_position.x != -1 || c.diagram_position.y != -1) continue;
        if (canvas.place_point[0] >= 0 && canvas.place_point[1] >= 0) {
            c.diagram_position = V3i{static_cast<int32_t>(canvas.place_point[0] - 32), static_cast<int32_t>(canvas.place_point[1] - 32), 0};
            continue;
        }
        float clearance_x = 128, clearance_y = 64;
        int x = static_cast<int>(f.canvas_max.y * 0.5f), y = 150;
        const int bottom = static_cast<int>(f.canvas_max.y);
        for (int guard = 0; guard < 200000; ++guard) {
            bool free = true;
            for (const Custom_Component& o : circuit.items) {
                if (&o == &c || (o.diagram_position.x == -1 && o.diagram_position.y == -1)) continue;
                if (std::abs(o.diagram_position.x - x) < clearance_x && std::abs(o.diagram_position.y - y) < clearance_y) {
                    free = false;
                    break;
                }
            }
            if (free) break;
            if (++y > bottom) {
                if (150 > bottom) {
                    clearance_x *= 0.5f;
                    clearance_y *= 0.5f;
                    y = 150 - bottom;
                } else {
                    x += 150;
                    y = 150;
                }
            }
        }
        c.diagram_position = V3i{x, y, 0};
    }

    // Pending wire, palette tool, clicks on the canvas.
    const ImVec2 mouse = io.MousePos;
    if (canvas.mouse_last_clicked_on >= 0) {
        const int c = canvas.mouse_last_clicked_on / 2, t = canvas.mouse_last_clicked_on % 2;
        if (c >= static_cast<int>(circuit.items.size())) {
            canvas.mouse_last_clicked_on = -1;
        } else {
            const Custom_Component& from = circuit.items[c];
            const ImVec2 a = terminal_anchor(from, component_screen[c], t);
            const int side = exit_side(from, t);
            Wire_Path path;
            if (hovered_electrode >= 0) {
                const Diagram_Node& e = electrodes[hovered_electrode];
                path = route_wire_to_node(a, e.screen, side, node_box, e.size);
            } else if (hovered_component >= 0 && hovered_component != c && hovered_terminal >= 0) {
                const Custom_Component& to = circuit.items[hovered_component];
                path = route_wire(a, terminal_anchor(to, component_screen[hovered_component], hovered_terminal), side,
                                  exit_side(to, hovered_terminal), node_box, node_box);
            } else {
                path = route_wire(a, mouse, side, 0, node_box, ImVec2(0, 0));
            }
            draw_wire_path(f.draw_list, path, IM_COL32(0, 200, 0, 255), drawn_paths, {}, 3);
        }
    }
    if (canvas.placement_mode != tool_none) {
        draw_component_symbol(f.draw_list, static_cast<uint32_t>(canvas.placement_mode), mouse, IM_COL32(200, 0, 0, 255), 4,
                              true, 0, false);
        canvas.place_point[0] = mouse.x - f.origin.x;
        canvas.place_point[1] = mouse.y - f.origin.y;
        const bool inside = canvas.place_point[0] > f.canvas_min.x && canvas.place_point[0] < f.canvas_max.x &&
                            canvas.place_point[1] > f.canvas_min.y && canvas.place_point[1] < f.canvas_max.y;
        if (clicked && inside && hovered_terminal < 0 && hovered_component < 0 && hovered_electrode < 0) {
            const int tool = canvas.placement_mode;
            if (tool == tool_resistor || tool == tool_capacitor || tool == tool_inductor) {
                const int kind = tool == tool_resistor ? 0 : tool == tool_capacitor ? 1 : 2;
                if (f.view->add_passive_component) f.view->add_passive_component(kind);
                else circuit.items.push_back(make_passive_component(kind, circuit));
                restart(f);
            } else {
                Custom_Component added;
                if (make_palette_component(tool, circuit, added)) {
                    circuit.items.push_back(added);
                    if (tool == tool_ibis) {
                        canvas.active_ibis_component_idx = static_cast<int>(circuit.items.size() - 1);
                        canvas.show_ibis_configuration = true;
                    }
                    restart(f);
                }
            }
        }
        if (clicked) canvas.placement_mode = tool_none;
    } else {
        canvas.place_point[0] = canvas.place_point[1] = -1;
    }
    if (clicked && pending_at_start >= 0 && hovered_terminal < 0) {
        if (canvas.mouse_last_clicked_on < 0) {
            canvas.placement_mode = tool_none;
        } else if (hovered_electrode < 0 && hovered_component < 0 && !any_change_flag) {
            if (click_empty_canvas(circuit, canvas, Point2{mouse.x - f.origin.x, mouse.y - f.origin.y})) restart(f);
        }
    }
    if (ImGui::IsMouseClicked(1)) {
        canvas.mouse_last_clicked_on = -1;
        canvas.placement_mode = tool_none;
    }

    // Wires and electrode links.
    auto electrode_node = [&](int32_t tie) -> const Diagram_Node* {
        for (const Diagram_Node& e : electrodes)
            if (e.solver == tie) return &e;
        return nullptr;
    };
    // Redundant connections are drawn in orange.
    const std::vector<int> link_counts = connection_counts(circuit);
    const Redundant_Marks marks = mark_redundant_connections(circuit, link_counts);
    auto wire_color = [](bool marked, bool lit) {
        if (marked) return lit ? IM_COL32(255, 150, 0, 255) : IM_COL32(200, 100, 0, 255);
        return lit ? IM_COL32(0, 200, 0, 255) : IM_COL32(0, 128, 0, 255);
    };
    auto hidden_junction = [&](size_t i) {
        const Custom_Component& c = circuit.items[i];
        return c.type == custom_wire_junction && c.value == automatic_junction_value && link_counts[i] < 3;
    };
    bool hovered_something = false;
    for (size_t ci = 0; ci < circuit.items.size(); ++ci) {
        const Custom_Component& c = circuit.items[ci];
        if (hidden_junction(ci)) continue;
        for (int t = 0; t < 2; ++t) {
            const Diagram_Node* e = electrode_node(t == 0 ? c.from : c.to);
            if (e == nullptr) continue;
            Wire_Path path = route_wire_to_node(terminal_anchor(c, component_screen[ci], t), e->screen, exit_side(c, t),
                                                node_box, e->size);
            const bool lit = static_cast<int>(ci) == canvas.hovered_link_component || static_cast<int>(ci) == canvas.popup_link_component;
            const bool marked = t == 0 ? marks.left_link[ci] : marks.right_link[ci];
            if (draw_wire_path(f.draw_list, path, wire_color(marked, lit), drawn_paths, {}, 3)) {
                canvas.hovered_link_component = static_cast<int>(ci);
                canvas.hovered_link_terminal = t;
                hovered_something = true;
            }
        }
    }
    for (size_t w = 0; w < circuit.wires.size(); ++w) {
        const wire_connection& wire = circuit.wires[w];
        if (wire.first < 0 || wire.second < 0 || wire.first >= static_cast<int64_t>(circuit.items.size()) ||
            wire.second >= static_cast<int64_t>(circuit.items.size()))
            continue;
        const auto ends = w < circuit.wire_ends.size() ? circuit.wire_ends[w] : std::pair<uint8_t, uint8_t>{0, 0};
        // An end: a terminal's anchor, or, for a hidden automatic junction, the electrode node it ties to.
        struct End {
            ImVec2 pos, size;
            int side;
        };
        auto end_of = [&](int64_t index, uint8_t terminal) {
            const size_t i = static_cast<size_t>(index);
            const Custom_Component& c = circuit.items[i];
            if (hidden_junction(i)) {
                if (const Diagram_Node* e = electrode_node(c.from != -2 ? c.from : c.to)) return End{e->screen, e->size, -1};
            }
            const int t = c.type == custom_wire_junction ? 0 : terminal;
            return End{terminal_anchor(c, component_screen[i], t), node_box, exit_side(c, t)};
        };
        const End a = end_of(wire.first, ends.first), b = end_of(wire.second, ends.second);
        Wire_Path path = route_wire(a.pos, b.pos, a.side, b.side, a.size, b.size);
        const bool lit = static_cast<int>(w) == canvas.hovered_wire || static_cast<int>(w) == canvas.popup_wire;
        if (draw_wire_path(f.draw_list, path, wire_color(marks.wire[w], lit), drawn_paths, {}, 3) && !ImGui::IsAnyItemHovered()) {
            canvas.hovered_wire = static_cast<int>(w);
            hovered_something = true;
        }
    }
    if (!hovered_something) {
        canvas.hovered_wire = -1;
        canvas.hovered_link_component = -1;
    }
    // Wire drag moves a component; the analyser restarts once, on release.
    if (clicked && hovered_terminal < 0 && canvas.mouse_last_clicked_on < 0 && canvas.hovered_wire >= 0) {
        const wire_connection& wire = circuit.wires[canvas.hovered_wire];
        const ImVec2 a = component_screen[wire.first], b = component_screen[wire.second];
        if (std::fabs(mouse.x - a.x) < std::fabs(mouse.y - b.y)) {
            canvas.wire_drag_component = static_cast<int>(wire.first);
            canvas.wire_drag_along_x = true;
        } else {
            canvas.wire_drag_component = static_cast<int>(wire.second);
            canvas.wire_drag_along_x = false;
        }
    }
    if (ImGui::IsMouseDragging(0) && canvas.wire_drag_component >= 0 &&
        canvas.wire_drag_component < static_cast<int>(circuit.items.size())) {
        V3i& p = circuit.items[canvas.wire_drag_component].diagram_position;
        if (canvas.wire_drag_along_x) p.x = static_cast<int32_t>(p.x + io.MouseDelta.x);
        else p.y = static_cast<int32_t>(p.y + io.MouseDelta.y);
    }
    if (ImGui::IsMouseReleased(0) && canvas.wire_drag_component >= 0) {
        if (ImGui::IsMouseDragPastThreshold(0)) restart(f);
        canvas.wire_drag_component = -1;
    }
    // "Remove wire".
    if (ImGui::IsMouseReleased(0) && !ImGui::IsMouseDragPastThreshold(0) &&
        (canvas.hovered_wire >= 0 || canvas.hovered_link_component >= 0) && hovered_terminal < 0 &&
        canvas.mouse_last_clicked_on < 0) {
        ImGui::OpenPopup("Remove wire");
        canvas.popup_wire = canvas.hovered_wire;
        canvas.popup_link_component = canvas.hovered_link_component;
    }
    auto link_text = [&](int component, int terminal) {
        const Custom_Component& c = circuit.items[component];
        const int32_t tie = terminal == 1 ? c.to : c.from;
        const Diagram_Node* e = electrode_node(tie);
        return "wire from " + (e != nullptr ? e->name : std::string("GND")) + " to " + c.label;
    };
    if (!ImGui::IsPopupOpen("Remove wire")) {
        canvas.popup_wire = canvas.popup_link_component = -1;
        if (canvas.hovered_wire >= 0) {
            std::vector<std::string> names;
            for (const Floating_Random_Walk& s : world.solvers) names.push_back(s.name);
            ImGui::SetTooltip(" %s", wire_description(circuit, canvas.hovered_wire, names).c_str());
        }
        else if (canvas.hovered_link_component >= 0 && canvas.hovered_link_component < static_cast<int>(circuit.items.size()))
            ImGui::SetTooltip("%s", link_text(canvas.hovered_link_component, canvas.hovered_link_terminal).c_str());
    }
    if (ImGui::BeginPopup("Remove wire")) {
        if (canvas.popup_wire >= 0 && canvas.popup_wire < static_cast<int>(circuit.wires.size())) {
            if (ImGui::Selectable(remove_wire_text(circuit, canvas.popup_wire).c_str())) {
                remove_wire(circuit, canvas.popup_wire);
                canvas.popup_wire = -1;
                restart(f);
            }
        } else if (canvas.popup_link_component >= 0 && canvas.popup_link_component < static_cast<int>(circuit.items.size())) {
            if (ImGui::Selectable(("Remove " + link_text(canvas.popup_link_component, canvas.hovered_link_terminal)).c_str())) {
                Custom_Component& c = circuit.items[canvas.popup_link_component];
                (canvas.hovered_link_terminal == 1 ? c.to : c.from) = -2;
                restart(f);
            }
        }
        ImGui::EndPopup();
    }

    // Removal: the requested component, else one orphaned junction.
    const int removed = remove_request >= 0 ? remove_request : orphan_junction(circuit, marks.counts);
    if (removed >= 0 && remove_component(circuit, canvas, removed)) restart(f);
    if (f.view->focus_camera_back) f.view->focus_camera_back();
}

// ---- the Diagram tab

void draw_frequency_response(Frame& f, std::vector<std::vector<S11_Point>>& spectra, double& fmin, double& fmax) {
    Crosstalk_analyzer& analyser = f.world->crosstalk_analyzer;
    ImGui::Checkbox("Display S11 plot", &window.show_s11_plot);
    record_item("Display S11 plot");
    ImGui::SameLine(0, -1);
    if (ImGui::Button("Show resonances")) window.show_resonances_window = true;
    if (window.show_resonances_window) {
        ImGui::Begin("Resonances Debug", &window.show_resonances_window);
        ImGui::TextUnformatted(analyser.resonance_report.c_str());
        ImGui::End();
    }
    if (!window.show_s11_plot) return;
    const bool slid = ImGui::SliderFloat("Reference Impedance", &window.reference_impedance, -200, 200, "%.1f Ohms");
    record_item("Reference Impedance");
    if (slid) {
        analyser.reextract_spectra(static_cast<double>(window.reference_impedance));
        spectra = analyser.collect_results(fmin, fmax);
    }
    if (!KorPlot::BeginPlot("Frequency Response", ImVec2(-1, -1))) return;
    KorPlot::SetupAxis(KorPlot::Axis_X1, "Frequency (GHz)");
    KorPlot::SetupAxisLimits(KorPlot::Axis_X1, fmin / 1e9, fmax / 1e9, KorPlot::Cond_Always);
    KorPlot::SetupAxis(KorPlot::Axis_Y1, "Return Loss (dB)", KorPlot::AxisFlags_AutoFit);
    KorPlot::SetupAxis(KorPlot::Axis_Y2, "Impedance (Ohms)", KorPlot::AxisFlags_Opposite);
    KorPlot::SetupAxisLimits(KorPlot::Axis_Y2, -200, 200, KorPlot::Cond_Always);
    int k = 0;
    std::vector<double> x, s11, r, xr;
    for (const auto& spectrum : spectra) {
        if (spectrum.empty()) continue;
        x.clear(), s11.clear(), r.clear(), xr.clear();
        for (const S11_Point& p : spectrum) {
            x.push_back(p.frequency / 1e9);
            s11.push_back(p.s11_db);
            r.push_back(p.resistance);
            xr.push_back(p.reactance);
        }
        const std::string n = std::to_string(k++);
        const int count = static_cast<int>(x.size());
        KorPlot::SetAxes(KorPlot::Axis_X1, KorPlot::Axis_Y1);
        KorPlot::PlotLine(("S11 (Gen " + n + ")").c_str(), x.data(), s11.data(), count);
        KorPlot::SetAxes(KorPlot::Axis_X1, KorPlot::Axis_Y2);
        KorPlot::PlotLine(("R (Gen " + n + ")").c_str(), x.data(), r.data(), count);
        KorPlot::PlotLine(("X (Gen " + n + ")").c_str(), x.data(), xr.data(), count);
    }
    KorPlot::EndPlot();
}

void export_to_clipboard(Frame& f) {
    std::string message;
    std::vector<std::string> notes;
    const std::string text = first_job_netlist(f.world->crosstalk_analyzer, message, &notes);
    for (const std::string& note : notes) user_notice(note);
    if (!message.empty()) {
        std::cout << message << std::endl;
        window.last_clipboard_message = message;
        return;
    }
    debug_out() << "writing to clipboard: \n" << text << std::endl;
    if (!f.view->put_on_clipboard || !f.view->put_on_clipboard(text)) {
        std::cout << "Could not open clipboard" << std::endl;
        window.last_clipboard_message = "Could not open clipboard";
        return;
    }
    window.last_clipboard_message.clear();
}

void draw_time_domain(Frame& f) {
    Cube_Overworld& world = *f.world;
    // Quick select.
    const Quick_Select q = quick_select(world.custom_components);
    std::vector<std::string> labels;
    for (size_t k = 0; k < q.buttons.size(); ++k) {
        if (k == 0) ImGui::TextUnformatted("Quick select:");
        ImGui::SameLine(0, -1);
        const Quick_Select_Button& b = q.buttons[k];
        labels.push_back(b.label);
        if ((ImGui::Button(b.label.c_str()) || !window.quick_select_applied) && b.number > 0) {
            window.quick_select_applied = true;
            window.analysis_frequency = b.number;
            window.analysis_frequency_unit = b.unit;
        }
    }
    bool labels_changed = false;
    for (size_t k = 0; k < labels.size(); ++k)
        labels_changed |= k >= window.quick_select_labels.size() || window.quick_select_labels[k] != labels[k];
    if (labels_changed && q.has_fastest) {
        window.quick_select_applied = true;
        window.analysis_frequency = q.fastest_number;
        window.analysis_frequency_unit = q.fastest_unit;
    }
    window.quick_select_labels = labels;
    // On a narrow view the row wraps, so every control stays within reach.
    auto same_line_or_wrap = [](float width) {
        ImGui::SameLine(0, -1);
        if (ImGui::GetContentRegionAvail().x < width) ImGui::NewLine();
    };
    const ImGuiStyle& style = ImGui::GetStyle();
    auto checkbox_width = [&](const char* label) {
        return ImGui::GetFrameHeight() + style.ItemInnerSpacing.x + ImGui::CalcTextSize(label).x;
    };
    same_line_or_wrap(checkbox_width("Constrain y to -5V to 5V"));
    ImGui::Checkbox("Constrain y to -5V to 5V", &window.constrain_y);
    same_line_or_wrap(checkbox_width("Auto-center Eye"));
    ImGui::Checkbox("Auto-center Eye", &window.auto_center_eye);
    same_line_or_wrap(ImGui::CalcTextSize("To clipboard").x + style.FramePadding.x * 2);
    if (ImGui::Button("To clipboard")) export_to_clipboard(f);
    record_item("To clipboard");

    // Touch option.
    World& edited = f.view->manager->get_modified_stackup();
    if (edited.finger_probe.enabled || edited.area_probe.enabled) {
        ImGui::TextUnformatted("With touch:");
        ImGui::SameLine(0, -1);
        if (ImGui::Checkbox("##return_with_touch", &window.crosstalk_with_touch)) world.restart_crosstalk_analyzer();
        ImGui::SameLine(0, -1);
    } else {
        window.crosstalk_with_touch = false;
    }
    ImGui::TextUnformatted("Wrap mode:");
    ImGui::SameLine(0, -1);
    ImGui::Checkbox("##Wrap mode", &window.wrap_mode);
    ImGui::SameLine(0, -1);
    ImGui::TextUnformatted(window.wrap_mode ? "   Wrap Frequency:" : "Grow x axis to fit:");
    ImGui::SameLine(0, -1);
    ImGui::Checkbox("##fit_all_x", &window.grow_x_to_fit);
    ImGui::SameLine(0, -1);
    ImGui::TextUnformatted("   Analysis Frequency:");
    ImGui::SameLine(0, -1);
    ImGui::SetNextItemWidth(50);
    ImGui::InputFloat("##Frequency of window plot", &window.analysis_frequency, 0, 0, "%.3f");
    ImGui::SameLine(0, -1);
    ImGui::SetNextItemWidth(50);
    const char* units[] = {"Hz", "kHz", "MHz", "GHz"};
    ImGui::Combo("##Frequency Scale", &window.analysis_frequency_unit, units, 4);
    // The period stays finite: a zero or invalid entry keeps the last valid frequency.
    const double f_hz = analysis_frequency_hz(window.analysis_frequency, window.analysis_frequency_unit, window.last_valid_frequency_hz);
    window.last_valid_frequency_hz = f_hz;
    const double period = 1.0 / f_hz;

    // Generate step: a job for the current circuit; the inputs are taken from the world only
    // when the analyser has no job for this touch setting yet.
    const ImVec2 c = ImGui::GetCursorPos();
    bool has_job = false;
    {
        std::lock_guard<std::mutex> lock(world.crosstalk_analyzer.jobs_lock);
        for (const auto& job : world.crosstalk_analyzer.jobs) has_job = has_job || job->with_touch == window.crosstalk_with_touch;
    }
    if (!has_job) f.view->manager->update_crosstalk_inputs(window.crosstalk_with_touch);
    std::vector<Named_Series> traces =
        generate_diagram(world.crosstalk_analyzer, crosstalk_electrodes(*f.view->manager), window.crosstalk_with_touch, 0);
    ImGui::SetCursorPos(c);

    const ImVec2 window_size = ImGui::GetWindowSize();
    ImVec2 plot_size(window_size.x - c.x - 16, window_size.y - c.y - 16);
    if (!window.wrap_mode) plot_size.y -= 32;

    // Voltage range, a few traces per frame.
    double lo = 100000, hi = -100000;
    bool seen = false;
    for (size_t i = 0; i < traces.size(); ++i) {
        if ((i + window.y_range_counter) % 128 != 0) continue;
        for (const auto& p : traces[i].points) {
            lo = std::min(lo, p.first), hi = std::max(hi, p.first);
            seen = true;
        }
    }
    window.y_range_counter += static_cast<int>(traces.size());
    if (seen) {
        window.y_min = lo - 0.1 * std::fabs(hi - lo);
        window.y_max = hi + 0.1 * std::fabs(hi - lo);
    }
    if (window.trace_shown.size() != traces.size()) window.trace_shown.assign(traces.size(), true);
    const double phi = window.auto_center_eye ? eye_offset(traces, window.trace_shown, window.y_min, window.y_max, period) : 0;
    const Time_Axis axis = time_axis(window.wrap_mode, window.grow_x_to_fit, window.scroll_x, window.latest_trace_time, f_hz);

    KorPlot::PushStyleVar(KorPlot::StyleVar_FitPadding, ImVec2(0, 0.1f));
    if (ImGui::Button("Select All")) window.legend_request = 1;
    ImGui::SameLine(0, -1);
    if (ImGui::Button("Deselect All")) window.legend_request = 2;
    if (KorPlot::BeginPlot("Crosstalk Analyzer Results", plot_size)) {
        KorPlot::SetupAxis(KorPlot::Axis_X1, axis.unit.c_str());
        KorPlot::SetupAxisLimits(KorPlot::Axis_X1, axis.x_min * axis.scale, axis.x_max * axis.scale, KorPlot::Cond_Always);
        if (window.constrain_y) {
            KorPlot::SetupAxis(KorPlot::Axis_Y1, "Voltage");
            KorPlot::SetupAxisLimits(KorPlot::Axis_Y1, -5, 5, KorPlot::Cond_Always);
        } else {
            KorPlot::SetupAxis(KorPlot::Axis_Y1, "Voltage", KorPlot::AxisFlags_AutoFit);
        }
        static std::vector<float> xs, ys;
        for (size_t i = 0; i < traces.size(); ++i) {
            build_trace_segments(traces[i].points, traces.size(), phi, f_hz, window.wrap_mode, axis.scale, xs, ys,
                                 window.latest_trace_time);
            if (window.legend_request == 1) KorPlot::HideNextItem(false, KorPlot::Cond_Always);
            if (window.legend_request == 2) KorPlot::HideNextItem(true, KorPlot::Cond_Always);
            const std::string label = traces[i].name + "##" + std::to_string(i);
            KorPlot::PlotLine(label.c_str(), xs.data(), ys.data(), static_cast<int>(xs.size()), KorPlot::LineFlags_Segments, 0,
                              sizeof(float));
            if (i < window.trace_shown.size()) window.trace_shown[i] = KorPlot::IsItemShown(label.c_str());
        }
        window.legend_request = 0;
        KorPlot::EndPlot();
    }
    KorPlot::PopStyleVar();
    if (window.scroll_x > window.latest_trace_time - period / 2) window.scroll_x = static_cast<float>(window.latest_trace_time - period / 2);
    if (window.scroll_x < 0) window.scroll_x = static_cast<float>(window.latest_trace_time - period);
    if (!window.wrap_mode) {
        float shown = static_cast<float>(window.scroll_x * axis.scale);
        if (ImGui::SliderFloat("Scroll X", &shown, 0, static_cast<float>(window.latest_trace_time * axis.scale), "%.6f"))
            window.scroll_x = static_cast<float>(shown / axis.scale);
    }
    window.last_traces = std::move(traces);
}

void draw_diagram_tab(Frame& f) {
    Crosstalk_analyzer& analyser = f.world->crosstalk_analyzer;
    double fmin = 0, fmax = 0;
    std::vector<std::vector<S11_Point>> spectra = analyser.collect_results(fmin, fmax);
    if (ImGui::Button("Restart")) f.world->restart_crosstalk_analyzer();
    record_item("Restart");
    ImGui::SameLine(0, -1);
    if (!analyser.pause_flag.load()) {
        if (ImGui::Button("Stop ")) analyser.pause_flag.exchange(true);
        record_item("Stop ");
    }
    if (analyser.pause_flag.load()) {
        if (ImGui::Button("Start")) analyser.pause_flag.exchange(false);
        record_item("Start");
    }
    // The results are on the screen: the analysis goes on, and says how far it is or why it
    // gives no trace.
    analyser.want_results();
    window.last_status = analysis_status_line(analyser.status(window.crosstalk_with_touch, false));
    if (!window.last_status.empty()) {
        ImGui::NewLine();  // a row of its own, wrapped to the window: the whole line stays in sight
        ImGui::TextWrapped("%s", window.last_status.c_str());
        record_item("status");
    }
    ImGui::SameLine(0, -1);
    bool any = false;
    for (const auto& s : spectra) any = any || !s.empty();
    if (any) {
        ImGui::NewLine();
        draw_frequency_response(f, spectra, fmin, fmax);
        if (window.show_s11_plot) return;
    }
    ImGui::NewLine();
    draw_time_domain(f);
}

}  // namespace

// =============================================================================================

bool draw_crosstalk_analyzer(Crosstalk_View& view) {
    ImGui::StyleColorsLight();
    if (!view.crosstalk_switch || !view.view_page_active || view.manager == nullptr ||
        view.manager->get_overworld() == nullptr)
        return false;
    if (KorPlot::GetCurrentContext() == nullptr) KorPlot::CreateContext();
    item_rects.clear();
    Frame f;
    f.view = &view;
    f.world = view.manager->get_overworld();
    Custom_Components& circuit = f.world->custom_components;

    ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Once, ImVec2(0, 0));
    ImGui::SetNextWindowSizeConstraints(ImVec2(106, 128), ImVec2(FLT_MAX, FLT_MAX));
    ImGui::SetNextWindowSize(ImVec2(view.width, view.height), ImGuiCond_Once);
    ImGui::SetNextWindowCollapsed(false, ImGuiCond_Once);
    ImGui::StyleColorsLight();
    make_style_grey();
    KorPlot::StyleColorsLight();
    ImVec4 background = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    background.w = window.view_tab_selected ? 0.0f : 1.0f;
    ImGui::PushStyleColor(ImGuiCol_WindowBg, background);
    if (!ImGui::IsMouseDown(0)) window.window_moving = false;
    ImGui::Begin("Crosstalk Analyzer", nullptr, ImGuiWindowFlags_NoBringToFrontOnFocus);

    f.draw_list = ImGui::GetWindowDrawList();
    if (ImGui::BeginTabBar("Crosstalk tabs")) {
        window.view_tab_selected = false;
        const bool view_open = ImGui::BeginTabItem("3D/2D View");
        record_item("3D/2D View");
        if (view_open) {
            window.view_tab_selected = true;
            ImGui::EndTabItem();
        }
        const bool settings_open =
            ImGui::BeginTabItem("Settings", nullptr, window.select_settings_tab ? ImGuiTabItemFlags_SetSelected : 0);
        record_item("Settings");
        if (settings_open) {
            window.select_settings_tab = false;
            f.settings_tab_open = true;
            const float top = ImGui::GetCursorPosY();
            const ImVec2 rmin = ImGui::GetWindowContentRegionMin(), rmax = ImGui::GetWindowContentRegionMax();
            const ImGuiStyle& style = ImGui::GetStyle();
            // The header flows with the window's width: an item that does not fit on its row
            // starts the next one, so every palette button and setting stays in reach.
            auto next_in_row = [&](float width) {
                ImGui::SameLine(0, -1);
                if (ImGui::GetCursorPosX() + width <= rmax.x) return false;
                ImGui::NewLine();
                return true;
            };
            auto local = [](ImVec2 screen) { return screen - ImGui::GetWindowPos(); };

            const ImVec2 start = ImGui::GetCursorPos();
            ImGui::TextUnformatted("Components");
            static const struct {
                const char* tooltip;
                const char* label;
                int code;
            } palette[] = {
                {"Add Resistor", "R", tool_resistor},
                {"Add Capacitor", "C", tool_capacitor},
                {"Add Inductor", "L", tool_inductor},
                {"Add Diode", "Diode", tool_diode},
                {"Add GND Node", "GND", tool_ground},
                {"Add VCC Node", "VCC", tool_supply},
                {"Add Signal Generator", "SigGen", tool_signal_generator},
                {"Add Randomized Signal Generator", "Eyegen", tool_randomized_generator},
                {"Add Frequency Sweep Generator\nWill make the output show a plot of resonance per frequency", "HzSweep",
                 tool_frequency_sweep},
                {"Add IBIS", "IBIS", tool_ibis},
                {"Add Oscilloscope", "O-Scope", tool_oscilloscope},
            };
            const ImVec2 button(48, 48);
            bool one_row = true;
            for (const auto& b : palette) {
                if (&b != &palette[0] && next_in_row(button.x)) one_row = false;
                const ImVec2 p = ImGui::GetCursorScreenPos();
                const bool active = canvas.placement_mode == b.code;
                if (active) ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyle().Colors[ImGuiCol_ButtonActive]);
                if (ImGui::Button((std::string("##") + b.tooltip).c_str(), button)) canvas.placement_mode = b.code;
                record_item(b.tooltip);
                if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", b.tooltip);
                draw_component_symbol(f.draw_list, static_cast<uint32_t>(b.code == tool_ground ? 2 : b.code), p + ImVec2(24, 24),
                                      IM_COL32(128, 0, 0, 255), 3, false, 0, false);
                f.draw_list->AddText(p, IM_COL32(64, 64, 64, 255), b.label);
                if (active) ImGui::PopStyleColor();
            }
            const ImVec2 palette_end = local(ImGui::GetItemRectMax());
            // The settings stand beside a palette of one row when they fit there, else below it.
            const float settings_width = ImGui::GetFrameHeight() + style.ItemInnerSpacing.x + ImGui::CalcTextSize("Snap to Grid").x +
                                         ImGui::CalcTextSize("Tidy Up").x + ImGui::CalcTextSize("Clear Components").x +
                                         4 * style.FramePadding.x + 2 * style.ItemSpacing.x;
            window.settings_below_palette = !one_row || palette_end.x + 32 + settings_width > rmax.x;
            ImGui::SetCursorPos(window.settings_below_palette ? ImVec2(start.x, palette_end.y + style.ItemSpacing.y)
                                                              : ImVec2(palette_end.x + 32, start.y));
            const float settings_left = ImGui::GetCursorPosX();
            ImGui::TextUnformatted("Settings");
            ImGui::SetCursorPosX(settings_left);
            ImGui::Checkbox("Snap to Grid", &window.snap_to_grid);
            record_item("Snap to Grid");
            next_in_row(ImGui::CalcTextSize("Tidy Up").x + 2 * style.FramePadding.x);
            f.tidy_up_requested = ImGui::Button("Tidy Up");
            record_item("Tidy Up");
            next_in_row(ImGui::CalcTextSize("Clear Components").x + 2 * style.FramePadding.x);
            if (ImGui::Button("Clear Components")) ImGui::OpenPopup("Remove all?");
            record_item("Clear Components");
            const float header_bottom = std::max(palette_end.y, local(ImGui::GetItemRectMax()).y);
            ImGui::GetBackgroundDrawList()->AddRectFilled(ImGui::GetWindowPos() + ImVec2(0, top),
                                                          ImGui::GetWindowPos() + ImVec2(ImGui::GetWindowWidth(), header_bottom + 4),
                                                          ImGui::GetColorU32(ImVec4(0.95f, 0.95f, 0.95f, 0.5f)));

            // The canvas begins under the header, however many rows it took.
            f.canvas_min = ImVec2(rmin.x, header_bottom + 8);
            f.canvas_max = ImVec2(rmax.x - 96, rmax.y - 64);
            f.origin = ImGui::GetWindowPos();
            auto differs = [](const float* last, ImVec2 now) {
                return last[0] != -1 && last[1] != -1 && (last[0] != now.x || last[1] != now.y);
            };
            if (differs(window.last_window_pos, f.origin)) window.window_moving = true;
            f.canvas_min_changed = differs(window.last_canvas_min, f.canvas_min);
            f.canvas_max_changed = differs(window.last_canvas_max, f.canvas_max);
            window.last_window_pos[0] = f.origin.x, window.last_window_pos[1] = f.origin.y;
            window.last_canvas_min[0] = f.canvas_min.x, window.last_canvas_min[1] = f.canvas_min.y;
            window.last_canvas_max[0] = f.canvas_max.x, window.last_canvas_max[1] = f.canvas_max.y;
            ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
            if (ImGui::BeginPopupModal("Remove all?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
                ImGui::TextUnformatted("All custom components and wires will be removed");
                ImGui::Separator();
                const bool clear = ImGui::Button("OK", ImVec2(120, 0));
                record_item("Remove all?/OK");
                if (clear) {
                    circuit.items.clear();
                    circuit.wires.clear();
                    circuit.wire_ends.clear();
                    canvas = Canvas_State();
                    restart(f);
                    ImGui::CloseCurrentPopup();
                }
                ImGui::SetItemDefaultFocus();
                ImGui::SameLine(0, -1);
                if (ImGui::Button("Cancel", ImVec2(120, 0))) ImGui::CloseCurrentPopup();
                record_item("Remove all?/Cancel");
                ImGui::EndPopup();
            }
            ImGui::SameLine(0, -1);
            ImGui::EndTabItem();
        }
        const bool diagram_open = ImGui::BeginTabItem("Diagram");
        record_item("Diagram");
        if (diagram_open) {
            draw_diagram_tab(f);
            ImGui::EndTabItem();
        }
        ImGui::EndTabBar();
    }
    ImGui::End();
    if (f.settings_tab_open) draw_diagram(f);
    // The IBIS window comes last: node windows that appear in this frame must exist before a
    // modal window opens above them.
    // The IBIS window of the component being configured.
    if (canvas.show_ibis_configuration && canvas.active_ibis_component_idx >= 0 &&
        canvas.active_ibis_component_idx < static_cast<int>(circuit.items.size())) {
        const int active = canvas.active_ibis_component_idx;
        std::vector<Ibis_Copy_Source> sources;
        for (size_t k = 0; k < circuit.items.size(); ++k)
            if (static_cast<int>(k) != active && !circuit.items[k].ibis.ibis_texts[1].empty())
                sources.push_back(Ibis_Copy_Source{circuit.items[k].label, circuit.items[k].ibis});
        const std::function<void()> browse = view.request_ibis_file;
        if (draw_ibis_configuration(&canvas.show_ibis_configuration, circuit.items[active].ibis, browse ? &browse : nullptr, sources))
            restart(f);
        if (!canvas.show_ibis_configuration && !circuit.items[active].ibis.configured) {
            if (remove_component(circuit, canvas, active)) restart(f);
            canvas.active_ibis_component_idx = -1;
        }
    }
    ImGui::PopStyleColor();
    if (f.circuit_changed && view.circuit_edited) view.circuit_edited();
    return true;
}
