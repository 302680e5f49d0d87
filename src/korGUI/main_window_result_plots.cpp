// The plots behind the results grid: the parametric plot (one value per stored simulation of a
// sweep), the area-touch plot along a touch gesture traced in the view, and the in-place update
// of the touch column when the area probe's selected touch point moves.
//
// Both plots read the rows selected in the results grid and build their tables with a copy of
// the device profile whose uncertainties are absolute; the manager's result caches are left as
// they are (the grid shows them). Rows are found by electrode index in every table, so a stored
// simulation whose table lacks the electrode leaves a gap (NaN) in its series instead of giving
// another electrode's value.
#include <wx/propgrid/manager.h>

#include <cerrno>
#include <cstdint>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>

#include "cube_overworld.h"
#include "debug_output.h"
#include "device_profile.h"
#include "korGL/korGL.h"
#include "korGUI/kor_gui_main_frame.h"
#include "multi_finger_sample_index.h"
#include "persistence/preferences.h"
#include "world.h"

namespace {

// The table the touch column was last built from, kept for in-place updates.
Result_table area_touch_results_copy;
bool area_touch_results_filled = false;

bool read_int32(const wxString& text, int32_t& out) {
    if (text.empty()) return false;
    const wxScopedCharBuffer b = text.utf8_str();
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(b.data(), &end, 10);
    if (end == b.data() || *end != '\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX) return false;
    out = static_cast<int32_t>(v);
    return true;
}

bool is_group_category(const wxPGProperty* p) {
    return p != nullptr && p->IsCategory() &&
           (p->GetBaseName() == "Normal electrodes" || p->GetBaseName() == "Floating electrodes");
}

const double nan_value = std::numeric_limits<double>::quiet_NaN();

// The last row of `table` with index a, and in it the last entry whose index + 2 is b.
const Simulation_result* find_entry(const Result_table& table, const Plot_Selection& k, const Simulation_result** row) {
    const Simulation_result* r = nullptr;
    for (const Simulation_result& candidate : table)
        if (candidate.index == k.electrode) r = &candidate;
    if (row != nullptr) *row = r;
    if (r == nullptr) return nullptr;
    const Simulation_result* e = nullptr;
    for (const Simulation_result& entry : r->children)
        if (entry.index + 2 == k.target) e = &entry;
    return e;
}

}  // namespace

std::vector<Plot_Selection> korGUIMainFrame::selected_result_rows() const {
    std::vector<Plot_Selection> out;
    wxPropertyGrid* grid = m_results_prop_grid_manager->GetGrid();
    for (wxPGProperty* p : grid->GetSelectedProperties()) {
        if (p == nullptr || p->IsCategory()) continue;
        wxPGProperty* parent = p->GetParent();
        Plot_Selection k;
        if (parent == nullptr || parent->IsRoot() || is_group_category(parent)) {
            int32_t n = 0;
            if (!read_int32(p->GetBaseName(), n)) continue;
            k = {n, n + 2, true};
        } else {
            int32_t a = 0, c = 0;
            if (!read_int32(parent->GetBaseName(), a) || !read_int32(p->GetBaseName(), c)) continue;
            k = {a, c + 2, false};
        }
        out.push_back(k);
    }
    return out;
}

double korGUIMainFrame::plot_unit_factor() const {
    const int u = std::max(0, m_capacitance_unit_choice->GetSelection());
    return std::pow(10.0, 6.0 + 3.0 * u);
}

void korGUIMainFrame::hand_over_plot(std::vector<std::string> labels, std::vector<std::vector<double>> series,
                                     int32_t result_series) {
    if (view == nullptr) return;
    view->parametric_plot.names = std::move(labels);
    view->parametric_plot.columns = std::move(series);
    view->parametric_plot.result_columns = result_series;
    view->parametric_plot_visible = true;
    view->Refresh(true);
}

void korGUIMainFrame::show_parametric_results() {
    World& active = get_active_stackup();
    Parametric_Sim_Container& sweep = active.parametric;
    if (!active.is_parametric_enabled() || sweep.get_simulation_count() == 0) {
        if (view != nullptr) {
            view->parametric_plot_visible = false;
            view->Refresh(true);
        }
        return;
    }
    const std::vector<Plot_Selection> selection = selected_result_rows();
    const double f = plot_unit_factor();
    Device_Profile profile = get_device_profile();
    // The label says what the values are: the result table writes touched values as changes
    // whenever the delta display is on, whether the profile's limits are active or not.
    const bool delta_touch = profile.display_delta_capacitance_on_touch;
    profile.uncertainty_display_percent = false;
    const std::vector<Result_table> tables =
        sweep.collect_simulation_results(false, profile, active.probe_ground_capacitance);
    std::vector<Result_table> water;
    if (get_water_droplets_enabled())
        water = sweep.collect_simulation_results(true, profile, active.probe_ground_capacitance);
    const uint64_t position = active.area_probe.selected_position;

    std::vector<std::string> labels;
    std::vector<std::vector<double>> series;
    auto add = [&](std::string label, std::vector<double> values) {
        labels.push_back(std::move(label));
        series.push_back(std::move(values));
    };
    for (const Plot_Selection& k : selection) {
        std::vector<double> V1, V2, V3, V4, W1, W2, W3, W4, R;
        std::string name, other;
        bool found_any = false, touch_last = false;
        for (size_t s = 0; s < tables.size(); ++s) {
            const Simulation_result* row = nullptr;
            const Simulation_result* r = find_entry(tables[s], k, &row);
            if (r == nullptr) {
                for (auto* v : {&V1, &V2, &V3, &V4}) v->push_back(nan_value);
                R.push_back(nan_value);
            } else {
                if (!found_any) {
                    name = row->name;
                    other = r->name;
                }
                found_any = true;
                V1.push_back(r->capacitance * f);
                V2.push_back(r->uncertainty * f);
                V3.push_back(r->capacitance_touched * f);
                V4.push_back(r->uncertainty_touched * f);
                if (r->touched) {
                    touch_last = true;
                } else if (position < r->capacitance_per_position.size()) {
                    V3.back() = r->capacitance_per_position[position] * f;
                    V4.back() = position < r->uncertainty_per_position.size() ? r->uncertainty_per_position[position] * f
                                                                              : nan_value;
                    touch_last = true;
                } else {
                    touch_last = false;
                }
                R.push_back(row->resistance);
            }
            if (s < water.size()) {
                const Simulation_result* w = find_entry(water[s], k, nullptr);
                W1.push_back(w != nullptr ? w->capacitance * f : nan_value);
                W2.push_back(w != nullptr ? w->uncertainty * f : nan_value);
                W3.push_back(w != nullptr ? w->capacitance_touched * f : nan_value);
                W4.push_back(w != nullptr ? w->uncertainty_touched * f : nan_value);
            }
        }
        if (!found_any) continue;
        add(k.electrode_row ? name + " self rud" : name + " to " + other, V1);
        add("Error", V2);
        if (!W1.empty()) {
            add("With water " + name + " to " + other, W1);
            add("Water Error", W2);
        }
        if (touch_last) {
            add(delta_touch ? "Delta capacitance w/touch" : "Capacitance w/touch", V3);
            add("Error w/touch", V4);
            if (!W3.empty()) {
                add(delta_touch ? "Water delta capacitance w/touch" : "Water capacitance w/touch", W3);
                add("Water error w/touch", W4);
            }
        }
        if (active.resistance_enabled) {
            add(name + " resistance", R);
            add(name + " resistance error", std::vector<double>(R.size(), 0.0));
        }
    }
    const int32_t count = static_cast<int32_t>(series.size());
    ensure_preferences_loaded();
    build_parametric_result_columns(sweep, is_inches, labels, series);
    hand_over_plot(std::move(labels), std::move(series), count);
}

void korGUIMainFrame::results_hook() {}

void korGUIMainFrame::show_area_touch_results() {
    if (view == nullptr || view->touch_path_gesture == 0 || view->touch_path.empty()) return;
    const std::vector<Plot_Selection> selection = selected_result_rows();
    const double f = plot_unit_factor();
    Device_Profile profile = get_device_profile();
    // The label says what the values are: the result table writes touched values as changes
    // whenever the delta display is on, whether the profile's limits are active or not.
    const bool delta_touch = profile.display_delta_capacitance_on_touch;
    profile.uncertainty_display_percent = false;
    const Result_table plain = build_results(false, profile);
    const Result_table water = get_water_droplets_enabled() ? build_results(true, profile) : plain;
    if (plain.empty()) return;

    std::vector<std::string> labels;
    std::vector<std::vector<double>> series;
    for (const Plot_Selection& k : selection) {
        const Simulation_result* row = nullptr;
        const Simulation_result* entry = find_entry(plain, k, &row);
        if (entry == nullptr) continue;
        const Simulation_result& r = k.electrode_row ? *row : *entry;
        const Simulation_result* w_row = nullptr;
        const Simulation_result* w_entry = find_entry(water, k, &w_row);
        const Simulation_result* w = k.electrode_row ? w_row : w_entry;
        std::vector<double> V3, V4, W3, W4;
        for (size_t g = 0; g < view->touch_path.size(); ++g) {
            const int64_t p = view->touch_path[g];
            const size_t n = r.capacitance_per_position.size();
            const uint64_t i = static_cast<uint64_t>(p) + (view->touch_from_reverse_side ? n / 2 : 0);
            if (p < 0 || i >= n) {
                debug_out() << "Out of select on area touch range" << std::endl;
                continue;
            }
            V3.push_back(r.capacitance_per_position[i] * f);
            V4.push_back(i < r.uncertainty_per_position.size() ? r.uncertainty_per_position[i] * f : nan_value);
            if (w != nullptr && w->capacitance_per_position.size() > i) {
                W3.push_back(w->capacitance_per_position[i] * f);
                W4.push_back(i < w->uncertainty_per_position.size() ? w->uncertainty_per_position[i] * f : nan_value);
            }
        }
        labels.push_back(delta_touch ? "Delta capacitance w/touch" : "Capacitance w/touch");
        series.push_back(std::move(V3));
        labels.push_back("Error w/touch");
        series.push_back(std::move(V4));
        if (!W3.empty()) {
            labels.push_back(delta_touch ? "Water delta capacitance w/touch" : "Water capacitance w/touch");
            series.push_back(std::move(W3));
            labels.push_back("Water error w/touch");
            series.push_back(std::move(W4));
        }
    }
    if (series.empty()) return;
    const int32_t count = static_cast<int32_t>(series.size());
    hand_over_plot(std::move(labels), std::move(series), count);
}

void korGUIMainFrame::on_gesture_finished(wxCommandEvent& event) {
    event.Skip();  // the touched path's own handler also ends its stroke
    show_area_touch_results();
}

void korGUIMainFrame::refresh_result_plots() {
    show_parametric_results();
    results_hook();
    show_area_touch_results();
}

void korGUIMainFrame::update_result_values(bool take_copy, const Result_table& list) {
    World& active = get_active_stackup();
    Multi_Finger_Probe& probe = active.area_probe;
    if (!probe.enabled) return;
    const bool reverse = view != nullptr && view->touch_from_reverse_side;
    const uint64_t position = get_sample_index(probe, probe.selected_offset.x, probe.selected_offset.y, reverse);
    probe.selected_position = position;
    if (take_copy) {
        area_touch_results_copy = list;
        area_touch_results_filled = true;
    } else if (!area_touch_results_filled) {
        return;
    }
    const Device_Profile& profile = get_device_profile();
    const int u = std::max(0, m_capacitance_unit_choice->GetSelection());
    const double factor = profile.VUVO_display_counts ? 1.0 : std::pow(10.0, 3 * u + 6);

    wxPropertyGrid* grid = m_results_prop_grid_manager->GetGrid();
    wxPGProperty* root = grid->GetRoot();
    std::vector<wxPGProperty*> containers;
    for (unsigned i = 0; i < root->GetChildCount(); ++i)
        if (is_group_category(root->Item(i))) containers.push_back(root->Item(i));
    if (containers.empty()) containers.push_back(root);
    const Result_table& copy = area_touch_results_copy;
    auto set_touch_cell = [&](wxPGProperty* p, const Simulation_result& r) {
        const double error = position < r.uncertainty_per_position.size() ? r.uncertainty_per_position[position]
                                                                          : std::numeric_limits<double>::quiet_NaN();
        p->GetCell(2).SetText(format_value_with_error(r.capacitance_per_position[position], error, factor));
    };
    for (wxPGProperty* container : containers)
        for (unsigned i = 0; i < container->GetChildCount(); ++i) {
            wxPGProperty* row = container->Item(i);
            int32_t key = 0;
            if (row->IsCategory() || !read_int32(row->GetBaseName(), key)) continue;
            const Simulation_result* entry = nullptr;
            for (const Simulation_result& r : copy)
                if (r.index == key) {
                    entry = &r;
                    break;
                }
            if (entry == nullptr || position >= entry->capacitance_per_position.size()) continue;
            set_touch_cell(row, *entry);
            for (unsigned c = 0; c < row->GetChildCount(); ++c) {
                wxPGProperty* sub = row->Item(c);
                int32_t target = 0;
                if (!read_int32(sub->GetBaseName(), target)) continue;
                const Simulation_result* coupling = nullptr;
                for (const Simulation_result& e : entry->children)
                    if (e.index == target) {
                        coupling = &e;
                        break;
                    }
                if (coupling == nullptr && target >= 0 && static_cast<size_t>(target) < entry->children.size())
                    coupling = &entry->children[static_cast<size_t>(target)];
                if (coupling != nullptr && position < coupling->capacitance_per_position.size())
                    set_touch_cell(sub, *coupling);
            }
            grid->RefreshProperty(row);
        }
}
