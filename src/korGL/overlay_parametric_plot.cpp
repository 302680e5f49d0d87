// The "Parametric plots" window: capacitance with its uncertainty per result series against a
// parameter column or the simulation number, and the table as tab-separated text for a
// spreadsheet.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>

#include "debug_output.h"
#include "korGL/kor_plot.h"
#include "korGL/view_overlays.h"

// Redraws the results window each frame from a table owned by the caller, and separately writes
// cell values over the 3D view. The X axis and the clipboard text are built before the widgets, so
// a choice made in the combo is kept in the state and shows on the next frame. The plot, the combo
// and the copy button thus use the same axis within a frame. The dark styles set before the window
// opens are swapped for the light ones after it closes, so code added in between must not return
// early.
void draw_parametric_plot(Parametric_Plot_State& state, const Parametric_Plot_Context& v) {
    if (!v.visible || v.table == nullptr || v.table->names.empty() || !v.results_page_shown) return;
    const Parametric_Table& t = *v.table;
    // The loops below use one index for both names and columns, so unequal sizes would read past
    // the shorter one. Leaving here is harmless to ImGui because no window is open and no style
    // has changed yet.
    if (t.columns.size() != t.names.size()) {
        debug_out() << "Mismatching sizes in draw_parametric_plot\n";
        return;
    }
    if (KorPlot::GetCurrentContext() == nullptr) KorPlot::CreateContext();
    // The Once condition places and sizes the window on the first call and then leaves it where
    // the user has moved it.
    ImGui::SetNextWindowPos(ImVec2(20, 20), ImGuiCond_Once);
    ImGui::SetNextWindowSize(ImVec2(400, 300), ImGuiCond_Once);
    ImGui::StyleColorsDark();
    KorPlot::StyleColorsDark();
    ImGui::Begin("Parametric plots");

    const Parametric_X_Axis axis = parametric_x_axis(t, state.x_scale_column, state.x_scale_name, v.touch_gesture);
    state.clipboard_text = parametric_clipboard_text(t, axis, v.decimal_comma);
    // The plot takes the window's size less a margin that leaves room below for the combo and the
    // button: a 400 by 300 window gives a 392 by 242 plot.
    const ImVec2 window = ImGui::GetWindowSize();
    KorPlot::SetNextAxesToFit();
    if (KorPlot::BeginPlot("Parametric results", ImVec2(window.x - 8, window.y - 58))) {
        KorPlot::SetupAxes(axis.label.c_str(), "Capacitance", KorPlot::AxisFlags_AutoFit, KorPlot::AxisFlags_AutoFit);
        // A negative result_columns is raised to 0 before the cast, which would otherwise turn -1
        // into a huge count.
        const size_t limit = std::min(t.names.size(), static_cast<size_t>(std::max(t.result_columns, 0)));
        // Columns come in pairs, the value at even k and its uncertainty at k + 1. With four
        // result columns the series drawn are 0 and 2.
        for (size_t k = 0; k < limit && k < t.columns.size(); k += 2) {
            std::vector<float> values(t.columns[k].begin(), t.columns[k].end());
            std::vector<float> errors;
            if (k + 1 < t.columns.size()) errors.assign(t.columns[k + 1].begin(), t.columns[k + 1].end());
            KorPlot::SetNextErrorBarStyle(ImVec4(0.5f, 0.5f, 0.5f, 0.5f));
            // ImGui-style labels hide what follows "##", so the column number keeps two series of
            // the same name apart without being seen.
            const std::string label = t.names[k] + "##" + std::to_string(k);
            const int n = static_cast<int>(values.size());
            // Both calls read n points from every array they get, so a shorter axis or error
            // column would be read past its end. On a mismatch the series is drawn without errors
            // against its own index.
            if (values.size() == axis.values.size() && errors.size() >= values.size()) {
                KorPlot::PlotErrorBars(label.c_str(), axis.values.data(), values.data(), errors.data(), n);
                KorPlot::PlotLine(label.c_str(), axis.values.data(), values.data(), n);
            } else {
                KorPlot::PlotLine(label.c_str(), values.data(), n, 1, 0);
            }
        }
        *v.hovered_path_point = -1;
        // The hovered point was just reset to -1, so it stays set only while the mouse is inside
        // the plot limits during a gesture.
        if (v.touch_gesture != 0) {
            const KorPlot::Point m = KorPlot::GetPlotMousePos();
            if (KorPlot::GetPlotLimits().Contains(m)) {
                *v.hovered_path_point = hovered_path_index(m.x, v.touch_path_length);
                // The line gets a local copy of the position, so dragging it changes nothing; the
                // next frame puts it back at the hovered point.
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
        // Parameters follow the result columns, and odd columns are left out of the list. With
        // four result columns out of eight, the combo offers 4 and 6.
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
        debug_out() << "\n" << state.clipboard_text << "\n";
        if (v.copy_to_clipboard) v.copy_to_clipboard(state.clipboard_text);
    }
    // Logging adds no item, so the hover test below still refers to the button.
    log_overlay_item("Copy to clipboard");
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("Copy active graphs to clipboard\nPaste to a spreadsheet for example");
    ImGui::End();
    ImGui::StyleColorsLight();
    KorPlot::StyleColorsLight();
}

// Sizes the text to half of the tighter fit, at most double size, and fades it by the square of
// the scale once it is below 1. A 15 by 40 cell with 30 by 10 text gives scale 0.25 and alpha
// 0.0625. The text width and height must not be zero.
std::array<float, 2> area_value_text_scale(float ex, float ey, float tw, float th) {
    float scale = 0.5f * std::min(ex / tw, ey / th);
    float alpha = 1.0f;
    if (scale > 2) scale = 2;
    else if (scale < 1) alpha = scale * scale;
    return {scale, alpha};
}

void draw_imgui_area_touch_values(const float* mvp, const Area_Cell_Lists& cells) {
    if (cells.quads.size() != cells.values.size() || cells.values.size() != cells.colors.size()) {
        debug_out() << "Wrong size in draw imgui area touch values\n";
        return;
    }
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // This window covers the whole display but has no background and takes no mouse input, so it
    // serves purely as a surface to write on.
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(display);
    ImGui::Begin("draw_imgui_area_touch_values", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoMouseInputs |
                     ImGuiWindowFlags_NoNav);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    char text[64];
    for (size_t i = 0; i < cells.quads.size(); ++i) {
        ImVec2 corner[4];
        ImVec2 centre(0, 0);
        for (int k = 0; k < 4; ++k) {
            const Float3& p = cells.quads[i][static_cast<size_t>(k)];
            // The matrix is column-major, with the translation in elements 12 to 15. Depth is not
            // computed, as the text needs just a screen position.
            const float cx = mvp[0] * p[0] + mvp[4] * p[1] + mvp[8] * p[2] + mvp[12];
            const float cy = mvp[1] * p[0] + mvp[5] * p[1] + mvp[9] * p[2] + mvp[13];
            const float cw = mvp[3] * p[0] + mvp[7] * p[1] + mvp[11] * p[2] + mvp[15];
            // After the divide by cw, -1 to 1 is mapped to the display: x = 0 on an 800 pixel wide
            // display lands at 400.
            corner[k] = ImVec2(cx / cw * display.x / 2 + display.x / 2, cy / cw * display.y / 2 + display.y / 2);
            centre.x += corner[k].x * 0.25f;
            centre.y += corner[k].y * 0.25f;
        }
        // The largest distance between any two corners, per axis, gives the cell's extent on
        // screen whatever the order of its corners.
        float ex = 0, ey = 0;
        for (int a = 0; a < 4; ++a)
            for (int b = 0; b < 4; ++b) {
                ex = std::max(ex, std::fabs(corner[a].x - corner[b].x));
                ey = std::max(ey, std::fabs(corner[a].y - corner[b].y));
            }
        std::snprintf(text, sizeof text, "%.4f", cells.values[i]);
        const ImVec2 ts = ImGui::CalcTextSize(text);
        const auto [scale, alpha] = area_value_text_scale(ex, ey, ts.x, ts.y);
        const auto& c = cells.colors[i];
        // The inverted cell colour makes the text stand out: a cell of (1, 0.2, 0) gets text of
        // (0, 0.8, 1).
        const ImU32 colour = ImGui::GetColorU32(ImVec4(1 - c[0], 1 - c[1], 1 - c[2], alpha));
        const ImVec2 at(centre.x - ts.x * scale / 2, centre.y - ts.y * scale / 2);
        dl->AddText(ImGui::GetFont(), ImGui::GetFontSize() * scale, at, colour, text);
        if (overlay_item_log != nullptr)
            (*overlay_item_log)["area value " + std::to_string(i)] = {at.x, at.y, at.x + ts.x * scale, at.y + ts.y * scale};
    }
    ImGui::End();
}
