// The "Parametric plots" window: capacitance with its uncertainty per result series against a
// parameter column or the simulation number, and the table as tab-separated text for a
// spreadsheet.
#include <algorithm>
#include <iostream>

#include "korGL/kor_plot.h"
#include "korGL/view_overlays.h"

void draw_parametric_plot(Parametric_Plot_State& state, const Parametric_Plot_Context& v) {
    if (!v.visible || v.table == nullptr || v.table->names.empty() || !v.results_page_shown) return;
    const Parametric_Table& t = *v.table;
    if (t.columns.size() != t.names.size()) {
        std::cout << "Mismatching sizes in draw_parametric_plot\n";
        return;
    }
    if (KorPlot::GetCurrentContext() == nullptr) KorPlot::CreateContext();
    ImGui::SetNextWindowPos(ImVec2(20, 20), ImGuiCond_Once);
    ImGui::SetNextWindowSize(ImVec2(400, 300), ImGuiCond_Once);
    ImGui::StyleColorsDark();
    KorPlot::StyleColorsDark();
    ImGui::Begin("Parametric plots");

    const Parametric_X_Axis axis = parametric_x_axis(t, state.x_scale_column, state.x_scale_name, v.touch_gesture);
    state.clipboard_text = parametric_clipboard_text(t, axis, v.decimal_comma);
    const ImVec2 window = ImGui::GetWindowSize();
    KorPlot::SetNextAxesToFit();
    if (KorPlot::BeginPlot("Parametric results", ImVec2(window.x - 8, window.y - 58))) {
        KorPlot::SetupAxes(axis.label.c_str(), "Capacitance", KorPlot::AxisFlags_AutoFit, KorPlot::AxisFlags_AutoFit);
        const size_t limit = std::min(t.names.size(), static_cast<size_t>(std::max(t.result_columns, 0)));
        for (size_t k = 0; k < limit && k < t.columns.size(); k += 2) {
            std::vector<float> values(t.columns[k].begin(), t.columns[k].end());
            std::vector<float> errors;
            if (k + 1 < t.columns.size()) errors.assign(t.columns[k + 1].begin(), t.columns[k + 1].end());
            KorPlot::SetNextErrorBarStyle(ImVec4(0.5f, 0.5f, 0.5f, 0.5f));
            const std::string label = t.names[k] + "##" + std::to_string(k);
            const int n = static_cast<int>(values.size());
            if (values.size() == axis.values.size() && errors.size() >= values.size()) {
                KorPlot::PlotErrorBars(label.c_str(), axis.values.data(), values.data(), errors.data(), n);
                KorPlot::PlotLine(label.c_str(), axis.values.data(), values.data(), n);
            } else {
                KorPlot::PlotLine(label.c_str(), values.data(), n, 1, 0);
            }
        }
        *v.hovered_path_point = -1;
        if (v.touch_gesture != 0) {
            const KorPlot::Point m = KorPlot::GetPlotMousePos();
            if (KorPlot::GetPlotLimits().Contains(m)) {
                *v.hovered_path_point = hovered_path_index(m.x, v.touch_path_length);
                double x = *v.hovered_path_point;
                KorPlot::DragLineX(0, &x, ImVec4(0.5f, 0.5f, 0.5f, 0.5f), 1);
            }
        }
        KorPlot::EndPlot();
    }

    const std::string index_label = parametric_index_label(v.touch_gesture);
    if (ImGui::BeginCombo("X scale", axis.label.c_str())) {
        const bool index_selected = state.x_scale_column == -1;
        if (ImGui::Selectable(index_label.c_str(), index_selected)) state.x_scale_column = -1;
        if (index_selected) ImGui::SetItemDefaultFocus();
        for (size_t i = static_cast<size_t>(std::max(t.result_columns, 0)); i < t.columns.size(); ++i) {
            if (i % 2 != 0) continue;
            const bool selected = state.x_scale_column == static_cast<int32_t>(i);
            const std::string label = t.names[i] + "##" + std::to_string(i);
            if (ImGui::Selectable(label.c_str(), selected)) {
                state.x_scale_column = static_cast<int32_t>(i);
                state.x_scale_name = t.names[i];
            }
            if (selected) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    log_overlay_item("X scale");
    ImGui::SameLine();
    if (ImGui::Button("Copy to clipboard")) {
        std::cout << "\n" << state.clipboard_text << "\n";
        if (v.copy_to_clipboard) v.copy_to_clipboard(state.clipboard_text);
    }
    log_overlay_item("Copy to clipboard");
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("Copy active graphs to clipboard\nPaste to a spreadsheet for example");
    ImGui::End();
    ImGui::StyleColorsLight();
    KorPlot::StyleColorsLight();
}
