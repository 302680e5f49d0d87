// The option check boxes of the main window: simulated features and probe choice go into the
// edited stack-up (effective after "Apply Changes"); display options act on the current world
// and its device profile at once.
#include <algorithm>
#include <cmath>
#include <string>

#include <wx/msgdlg.h>

#include "cube_overworld.h"
#include "import/design_files.h"
#include "korGL/korGL.h"
#include "korGUI/kor_gui_main_frame.h"
#include "korGUI/progress_dialog_with_thread.h"
#include "korGUI/main_window_options.h"

namespace {

// One area-probe sample per 2 mm of board, and no grid above the largest a project may hold.
constexpr double samples_per_inch = 25.4 * 0.5;
constexpr long long max_area_samples = Multi_Finger_Probe::max_grid_positions;

}  // namespace

void switch_single_probe(World& w, bool enable, bool area_checked) {
    if (area_checked) {
        w.area_probe.enabled = enable;
        w.finger_probe.enabled = false;
    } else {
        w.area_probe.enabled = false;
        w.finger_probe.enabled = enable;
    }
    w.model_finger_probe.use_model = false;
    if (enable && !w.finger_probe.positions.empty()) {
        V3d& p = w.finger_probe.positions.front();
        if (p.x < w.x_min) p.x = w.x_min;
        if (p.x > w.x_max) p.x = w.x_max;
        if (p.y < w.y_min) p.y = w.y_min;
        if (p.y > w.y_max) p.y = w.y_max;
    }
}

void switch_area_probe(World& w, bool enable, bool touch_checked) {
    Multi_Finger_Probe& area = w.area_probe;
    Finger_Probe& single = w.finger_probe;
    if (!enable) {
        area.enabled = false;
        single.enabled = touch_checked;
        single.positions = {area.position};
        single.diameter_bottom = area.diameter_bottom;
        single.diameter_top = area.diameter_top;
        return;
    }
    area.enabled = touch_checked;
    single.enabled = false;
    w.model_finger_probe.use_model = false;
    if (touch_checked) {
        // The area probe takes over where the single probe stood.
        area.two_sided = true;
        if (!single.positions.empty()) area.position = single.positions.front();
        area.diameter_bottom = single.diameter_bottom;
        area.diameter_top = single.diameter_top;
    }
    const double width = w.x_max - w.x_min;
    const double height = w.y_max - w.y_min;
    const long long nx = std::max(1LL, static_cast<long long>(width * samples_per_inch));
    const long long ny = std::max(1LL, static_cast<long long>(height * samples_per_inch));
    if (nx * ny > max_area_samples) return;  // too large a board: grid and position stay
    area.samples_x = static_cast<int32_t>(nx);
    area.samples_y = static_cast<int32_t>(ny);
    area.size_x = static_cast<float>(width);
    area.size_y = static_cast<float>(height);
    if (area.touch_density > 0.0f) {
        const float s = std::sqrt(area.touch_density * 2.54f * 2.54f);
        area.samples_x = std::max(1, static_cast<int32_t>(area.size_x * s));
        area.samples_y = std::max(1, static_cast<int32_t>(area.size_y * s));
    }
    area.position.x = w.x_min + width / 2.0;
    area.position.y = w.y_min + height / 2.0;
}

void korGUIMainFrame::on_option_checkbox(wxCommandEvent& event) {
    const wxObject* source = event.GetEventObject();
    const bool checked = event.IsChecked();
    World& w = get_modified_stackup();

    // Resistance and inductance are extracted on the walked world, not part of it: a tick takes
    // effect at once in the applied stack-up too, keeps the capacitances gathered, and the next
    // run adds only what is missing.
    if (source == m_inductance_check || source == m_resistance_check) {
        for (World* s : {&w, &get_active_stackup()}) (source == m_inductance_check ? s->inductance_enabled : s->resistance_enabled) = checked;
        if (checked) run_only_missing = true;
        unsaved_changes = true;
        clear_cached_results();
        show_results();
    } else if (source == m_3d_models_check) {
        set_stackup_changed(true);
        w.use_3D_models = checked;
    } else if (source == m_parametric_check) {
        set_stackup_changed(true);
        w.set_parametric_enabled(checked);
    } else if (source == m_gain_eye_check) {
        set_stackup_changed(true);
        w.gain_and_eye_plots_enabled = checked;
        w.gain_and_eye_plots_enabled_2 = checked;
    } else if (source == m_water_droplets_check) {
        set_stackup_changed(true);
        set_water_droplets_enabled(checked);
    } else if (source == m_fit_layout_check) {
        w.fit_layout_to_design = checked;
        if (checked) {
            // Only design files are measured (by the converter, behind "Please wait").
            const bool files = std::any_of(w.layers.begin(), w.layers.end(),
                                           [](const Layer& l) { return !l.source_path.empty(); });
            std::string kept;
            if (files) run_with_please_wait(this, "Extracting size from Gerber", [&] { kept = update_layer_design_bounds(w); });
            if (!kept.empty()) wxMessageBox(wxString::FromUTF8(kept), "Message", wxOK, this);
            w.layers_need_rasterizing = true;
        }
        set_stackup_changed(true);
    } else if (source == m_touch_probe_check) {
        switch_single_probe(w, checked, m_area_touch_check->GetValue());
        set_stackup_changed(true);
    } else if (source == m_area_touch_check) {
        switch_area_probe(w, checked, m_touch_probe_check->GetValue());
        set_stackup_changed(true);
    } else if (source == m_connect_same_names_check) {
        if (Cube_Overworld* world = get_overworld()) world->connect_electrodes_with_same_names = checked;
        build_simulation_queue_list();
        build_driven_shield_list();
    } else if (source == m_enable_passive_check) {
        if (Cube_Overworld* world = get_overworld()) world->custom_components.enabled = checked;
        build_simulation_queue_list();
        clear_cached_results();
    } else if (source == m_display_counts_check) {
        get_device_profile().VUVO_display_counts = checked;
        show_results();
        build_driven_shield_list();
    } else if (source == m_show_delta_check) {
        get_device_profile().display_delta_capacitance_on_touch = checked;
        clear_cached_results();
        show_results();
    } else if (source == m_enable_driven_shield_check) {
        set_driven_shield_active(checked);
        show_results();
    }

    // These live in the applied world and its device profile, not in the edited stack-up: they
    // take effect at once, so the project differs from its file from here on.
    if (source == m_connect_same_names_check || source == m_enable_passive_check || source == m_display_counts_check ||
        source == m_show_delta_check || source == m_enable_driven_shield_check)
        unsaved_changes = true;

    build_project_tree();
    get_modified_stackup().stackup_changed = stackup_changed;
    if (view != nullptr) view->Refresh(true);
}
