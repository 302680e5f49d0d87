// The touch-result window "C" (colour bar and "Settings") and the reverse-side switch.
#include <cmath>
#include <cstdio>

#include "korGL/view_overlays.h"

namespace {
// Edits the touch display settings in place and draws two things by hand, the colour bar and a
// sliding switch. The widgets write straight into the settings or through the context's pointers,
// so the bar further down already shows a change made in the same frame. The panel is laid out
// from top to bottom, and the bar takes its height from what the widgets above leave free.
// Tooltips and logged rectangles refer to the last item, so both must come directly after their
// widget.
void tooltip(const char* text) {
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}
}  // namespace

void draw_touch_result_settings(Touch_Settings& t, const Touch_Settings_Context& v, double scale_min, double scale_max,
                                float* opacity, bool mutual) {
    if (!t.settings_window_visible) return;
    const float s = v.ui_scale;
    // The width is cut to whole pixels: a scale of 1.25 gives 187, not 187.5.
    const float c = static_cast<float>(static_cast<int>(150 * s));
    // The starting height is set for one frame and then left to the user. The width cannot change,
    // because the limits below use the same value as minimum and maximum.
    if (t.first_size_pending) {
        ImGui::SetNextWindowSize(ImVec2(c, 400 * s));
        t.first_size_pending = false;
    }
    ImGui::SetNextWindowPos(ImVec2(ImGui::GetIO().DisplaySize.x - c, 0), ImGuiCond_Always, ImVec2(0, 0));
    ImGui::SetNextWindowSizeConstraints(ImVec2(c, 100 * s), ImVec2(c, 800 * s));
    ImGui::Begin("C", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoScrollbar);

    const bool settings_open = ImGui::CollapsingHeader("Settings");
    log_overlay_item("Settings");
    // Hiding the droplets lasts only while the settings are open, so a closed header switches it
    // off every frame.
    if (!settings_open) {
        *v.hide_water_droplets = false;
    } else {
        ImGui::TextUnformatted("Opacity");
        ImGui::SliderFloat("##slider for alpha", opacity, 0.0f, 1.0f, "%.3f");
        log_overlay_item("##slider for alpha");
        ImGui::TextUnformatted("Opacity Below Limit");
        ImGui::SliderFloat("##fraction_of_result_to_start_alpha_transparency", v.opacity_below_limit, 0.0f, 1.0f, "%.3f");
        log_overlay_item("##fraction_of_result_to_start_alpha_transparency");
        ImGui::Checkbox("Show touch probe", v.show_touch_probe);
        log_overlay_item("Show touch probe");
        tooltip("Hide or display the touch probe\nDrag and move the touch probe to\nsee the result for each position\n"
                "in the results pane to the left.");
        if (v.droplets_enabled) {
            ImGui::Checkbox("Hide water droplets", v.hide_water_droplets);
            log_overlay_item("Hide water droplets");
            tooltip("Hide water droplets while settings is open");
        }
        ImGui::Checkbox("Invert mutual", &t.invert_mutual);
        log_overlay_item("Invert mutual");
        tooltip("Invert color scale for mutual touch");
        // The setting is a number but the checkbox needs a bool, hence the detour; a value other
        // than 1 comes back as 0.
        bool blind = t.color_blind_scale == 1;
        ImGui::Checkbox("Color blind mode", &blind);
        log_overlay_item("Color blind mode");
        t.color_blind_scale = blind ? 1 : 0;
        ImGui::Checkbox("Diamond heatmap", &t.diamond_heatmap);
        log_overlay_item("Diamond heatmap");
        // A checkbox returns true just in the frame it is toggled, so the ranges are recomputed
        // once per change, on or off. It has to stay first in the condition, or it would not be
        // drawn when there is no callback.
        if (ImGui::Checkbox("Hide edge results", &t.hide_edge_results) && v.recompute_ranges) v.recompute_ranges();
        log_overlay_item("Hide edge results");
        tooltip("Do not show results on steep edges where the finger will need to touch from 45 degrees or mroe");
        // Switching the custom scale on starts it from the range passed in, so the colours do not
        // jump. Switching it off leaves the numbers as they are.
        if (ImGui::Checkbox("Use custom scale", &t.use_custom_scale) && t.use_custom_scale) {
            t.custom_scale_min = static_cast<float>(scale_min);
            t.custom_scale_max = static_cast<float>(scale_max);
        }
        log_overlay_item("Use custom scale");
        tooltip("Enable to freeze the custom scale to the range currently seen.\n");
        if (t.use_custom_scale) {
            ImGui::InputFloat("Max", &t.custom_scale_max, 0.0f, 0.0f, "%.3f");
            log_overlay_item("Max");
            ImGui::InputFloat("Min", &t.custom_scale_min, 0.0f, 0.0f, "%.3f");
            log_overlay_item("Min");
            if (ImGui::Button("Set from selected")) {
                t.custom_scale_min = static_cast<float>(scale_min);
                t.custom_scale_max = static_cast<float>(scale_max);
            }
            log_overlay_item("Set from selected");
        }
        if (v.show_hide_below_min) {
            ImGui::Checkbox("Hide rud < min", &t.hide_capacitance_below_min);
            log_overlay_item("Hide rud < min");
        }
    }

    ImGui::Checkbox("Plot touched path", &t.plot_touched_path);
    log_overlay_item("Plot touched path");
    bool chose = false;
    // The popup belongs to the last item, which is the checkbox, so the click that ticks it also
    // opens the gesture menu. A widget placed between them would take over that role.
    if (t.plot_touched_path && ImGui::BeginPopupContextItem("plot_menu", ImGuiPopupFlags_MouseButtonLeft)) {
        const char* gestures[] = {"Swipe gesture", "Circle gesture", "Draw gesture"};
        for (int g = 0; g < 3; ++g) {
            // Gesture numbers start at 1 because 0 means none: "Circle gesture" is g = 1 and
            // stores 2.
            if (ImGui::MenuItem(gestures[g])) {
                *v.touch_gesture = g + 1;
                chose = true;
            }
            log_overlay_item(gestures[g]);
        }
        ImGui::EndPopup();
    }
    const bool menu_open = ImGui::IsPopupOpen("plot_menu");
    // The box stays ticked while the menu is open or once a gesture is set. Closing the menu
    // without a choice unticks it, and the block below then clears the path and the gesture.
    if (!(menu_open || chose || (t.plot_touched_path && *v.touch_gesture != 0))) {
        if (t.plot_touched_path) t.plot_touched_path = false;
    }
    if (!t.plot_touched_path) {
        if (v.touched_path) v.touched_path->clear();
        *v.touch_gesture = 0;
    }

    ImGui::TextUnformatted(" ");
    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    const float x = cursor.x, y = cursor.y;
    const float H = ImGui::GetWindowSize().y;
    const int f = static_cast<int>(40 * s), w = static_cast<int>(25 * s);
    // The height passed is what is left of the window below the cursor: with the window at 0, 400
    // high, and the cursor at 250, that is 150.
    const int m = colour_bar_rows(H - (y - ImGui::GetWindowPos().y), 0, f);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float below = *v.opacity_below_limit;
    // Rows are drawn from the highest colour index down, so the maximum is at the top: index m - 1
    // lands on y and index 0 on y + m - 1.
    for (int n = m - 1; n >= 0; --n) {
        const float row = y + static_cast<float>(m - 1 - n);
        // Without a colour callback the bar is black.
        std::array<float, 3> rgb{0, 0, 0};
        if (v.result_color) rgb = v.result_color(n, 0, m - 1, mutual);
        const float fade = colour_bar_fade(n, m, below, mutual, t.invert_mutual);
        dl->AddLine(ImVec2(x, row), ImVec2(x + static_cast<float>(w), row),
                    IM_COL32(static_cast<int>(rgb[0] * 255), static_cast<int>(rgb[1] * 255),
                             static_cast<int>(rgb[2] * 255), static_cast<int>(fade * 255)),
                    1.0f);
    }
    // The labels are spread evenly, roughly f pixels apart and at least one: 190 rows with f = 40
    // give 4 labels, 47 pixels apart. A bar with no rows gives a step of 0, which the loop below
    // has to reject or it would never end.
    const int step = m / std::max(m / f, 1);
    const int u = static_cast<int>(ImGui::GetFontSize());
    char label[64];
    for (int p = 0; step > 0 && p <= m - step; p += step) {
        // The value falls from the maximum at p = 0: for a range of 0 to 10 and 200 rows, p = 40
        // reads 8.
        std::snprintf(label, sizeof label, "%f", scale_min + (scale_max - scale_min) * (m - p) / m);
        // Moving up by half the font size centres the label on its row.
        dl->AddText(ImVec2(x + static_cast<float>(w), y + static_cast<float>(p - u / 2)), IM_COL32(0, 0, 0, 255), label);
    }
    // The loop stops a full step before the end, which leaves the minimum to be written here at
    // the bottom edge.
    std::snprintf(label, sizeof label, "%f", scale_min);
    dl->AddText(ImVec2(x + static_cast<float>(w), y + static_cast<float>(m - u / 2)), IM_COL32(0, 0, 0, 255), label);
    if (overlay_item_log != nullptr) (*overlay_item_log)["colour bar"] = {x, y, x + static_cast<float>(w), y + static_cast<float>(m)};
    // Lines and text put on the draw list do not move the layout cursor, so without this the
    // button would land on top of the bar.
    ImGui::SetCursorScreenPos(ImVec2(x, y + static_cast<float>(m + u / 2)));

    // The button works only while a custom scale is in use, and pressing it drops that scale. The
    // disabled block must still be closed without a condition, as the flag may have changed in
    // between.
    ImGui::BeginDisabled(!t.use_custom_scale);
    if (ImGui::Button("Rescale from view")) t.use_custom_scale = false;
    log_overlay_item("Rescale from view");
    ImGui::EndDisabled();
    ImGui::End();
}

// Toggles one flag from two click areas, the text and the switch beside it, and reports a change
// through the callback.
void draw_touch_side_switch(bool* show_reverse_side, const std::function<void()>& changed) {
    ImGui::SetNextWindowPos(ImVec2(ImGui::GetIO().DisplaySize.x * 0.5f, 0), ImGuiCond_Always, ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(-1, -1));
    ImGui::Begin("touch_bottom_or_top", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoScrollbar);
    const bool before = *show_reverse_side;
    const ImVec2 text_pos = ImGui::GetCursorScreenPos();
    const char* text = "Touch from reverse side";
    ImGui::TextUnformatted(text);
    // The cursor goes back to where the text began, so that an invisible button of the same size
    // covers it and makes the words clickable.
    ImGui::SetCursorScreenPos(text_pos);
    if (ImGui::InvisibleButton("bottom_top_text_button", ImGui::CalcTextSize(text))) *show_reverse_side = !*show_reverse_side;
    log_overlay_item("bottom_top_text_button");
    ImGui::SameLine();
    // The position is taken before the button, which moves the cursor on, because the track and
    // the knob are drawn from it.
    const ImVec2 p = ImGui::GetCursorScreenPos();
    if (ImGui::InvisibleButton("Touch from reverse side", ImVec2(24.8f, 16))) *show_reverse_side = !*show_reverse_side;
    log_overlay_item("Touch from reverse side");
    // The hover state is that of the switch alone, not of the text. The flag is read after both
    // buttons, so a click shows in the same frame.
    const bool hovered = ImGui::IsItemHovered(), on = *show_reverse_side;
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImU32 track = hovered ? (on ? ImGui::GetColorU32(style.Colors[ImGuiCol_ButtonActive])
                                      : ImGui::GetColorU32(ImVec4(0.78f, 0.78f, 0.78f, 1)))
                                : (on ? ImGui::GetColorU32(style.Colors[ImGuiCol_Button])
                                      : ImGui::GetColorU32(ImVec4(0.85f, 0.85f, 0.85f, 1)));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(p, ImVec2(p.x + 24.8f, p.y + 16), track, 3.2f);
    // The knob is 12.4 wide and moves 8.8 pixels to the right when the switch is on.
    const float d = on ? 16.8f : 8.0f;
    dl->AddRectFilled(ImVec2(p.x + d - 9, p.y + 1.5f), ImVec2(p.x + d + 3.4f, p.y + 14.5f), IM_COL32(255, 255, 255, 255), 3.2f);
    // Comparing with the value at the start calls back once per real change, whichever area was
    // clicked, and an empty callback is skipped.
    if (*show_reverse_side != before && changed) changed();
    ImGui::End();
}
