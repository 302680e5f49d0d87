// The lists of the main window, each rebuilt from scratch from the world: the project tree,
// the simulation queue, the driven-shield list, the passive-component lists and the results.
#include <wx/numformatter.h>
#include <wx/propgrid/advprops.h>
#include <wx/propgrid/props.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "cube_overworld.h"
#include "floating_random_walk.h"
#include "korGL/korGL.h"
#include "korGUI/kor_gui_main_frame.h"
#include "persistence/preferences.h"
#include "world.h"

namespace {

wxString utf8(const std::string& s) { return wxString::FromUTF8(s.c_str()); }

wxString unit_suffix() { return is_inches ? " (in)" : " (mm)"; }
double unit_factor() { return is_inches ? 1.0 : 25.4; }

// Electrodes in list order: named ones first (by index), default names last.
std::vector<size_t> electrode_list_order(const Overworld_manager& m, bool hide_default) {
    std::vector<size_t> named, defaults;
    for (size_t i = 0; i < m.get_electrode_count(); ++i) {
        const bool d = is_default_electrode_name(m.get_electrode_name(i));
        if (d && hide_default) continue;
        (d ? defaults : named).push_back(i);
    }
    named.insert(named.end(), defaults.begin(), defaults.end());
    return named;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Project tree: the stack-up, top layer first

void korGUIMainFrame::build_project_tree() {
    World& w = get_modified_stackup();
    ensure_preferences_loaded();
    wxPropertyGrid* grid = m_stackup_prop_grid;
    const wxPoint scroll = grid->GetViewStart();
    std::map<wxString, bool> collapsed;
    for (wxPropertyGridIterator it = grid->GetIterator(wxPG_ITERATE_ALL); !it.AtEnd(); ++it) {
        wxPGProperty* p = *it;
        if (p->GetChildCount() > 0) collapsed[p->GetName()] = !p->IsExpanded();
    }
    grid->SetExtraStyle(grid->GetExtraStyle() | wxPG_EX_HELP_AS_TOOLTIPS);
    grid->Clear();
    const bool probe_on = w.finger_probe.enabled || w.area_probe.enabled || w.model_finger_probe.use_model;
    wxPGProperty* stackup = grid->Append(
        new wxPropertyCategory(probe_on ? "Stackup (touch probe facing layer on top)" : "Stackup", "Stackup"));
    grid->Append(new wxPropertyCategory("Settings", "Settings"));
    const size_t n = w.layers.size();
    for (size_t i = 0; i < n; ++i) {
        Layer& layer = w.layers[i];
        const bool dielectric = layer.type == 0;
        if (!dielectric) {
            const bool top_ok = i + 1 == n || w.layers[i + 1].type == 0;
            const bool bottom_ok = i == 0 || w.layers[i - 1].type == 0;
            if (!(top_ok && bottom_ok) || layer.hidden) continue;
        }
        w.make_unique_layer_name(i);
        wxString suffix;
        if (layer.mirror_x || layer.mirror_y)
            suffix << "(mirror" << (layer.mirror_x ? " x" : "") << (layer.mirror_y ? " y" : "") << ")";
        if (layer.inverted) suffix << "(inverted)";
        const wxString label = dielectric
                                   ? utf8(layer.name) + ", " + "dielectric" + ":" + suffix
                                   : utf8(layer.name) + ", electric:" + suffix;
        auto* entry = new wxFileProperty(label, wxString::Format("%zu", i), utf8(layer.source_path));
        entry->SetAttribute(wxPG_FILE_SHOW_FULL_PATH, false);
        grid->Insert(stackup, 0, entry);
        auto* thickness = new wxFloatProperty("Thickness" + unit_suffix(), "thickness", layer.thickness * unit_factor());
        grid->AppendIn(entry, thickness);
        if (dielectric) {
            auto* permittivity = new wxFloatProperty("Permittivity", "permittivity", layer.permittivity);
            permittivity->SetHelpString(
                "Typical permittivity values:\nAir:\t\t1.0\nFR-4 PCB:\t4.8\nPlexiglass:\t3.4\nGlass:\t\t4-14.0");
            grid->AppendIn(entry, permittivity);
            wxPGChoices materials;
            materials.Add("Undefined", 0);
            materials.Add("Air", 1);
            materials.Add("PCB", 2);
            materials.Add("Plastic", 3);
            materials.Add("Glass", 4);
            grid->AppendIn(entry, new wxEnumProperty("Layer material (sets permittivity)", "layer_material", materials,
                                                     static_cast<int>(layer.layer_material)));
        } else {
            thickness->SetHelpString(
                "Thickness 0 is usually good if the copper thickness is < 10% of the insulating layer");
        }
        if (layer.x_offset != 0 || layer.y_offset != 0) {
            grid->AppendIn(entry, new wxFloatProperty("x offset" + unit_suffix(), "x_offset", layer.x_offset * unit_factor()));
            grid->AppendIn(entry, new wxFloatProperty("y offset" + unit_suffix(), "y_offset", layer.y_offset * unit_factor()));
        }
        if (!dielectric && layer.thickness == 0 && layer.source_path.empty() && layer.additional_filenames.empty())
            entry->SetExpanded(false);
        grid->SetPropertyAttributeAll(wxPG_BOOL_USE_CHECKBOX, true);
    }
    grid->SetPropertyAttributeAll("Precision", 5);

    // Controls beside the tree.
    m_fit_layout_check->SetValue(w.fit_layout_to_design);
    m_touch_probe_check->SetValue(probe_on);
    m_area_touch_check->SetValue(w.area_probe.enabled);
    m_area_touch_check->Enable(m_touch_probe_check->GetValue());
    m_area_touch_label->Enable(m_touch_probe_check->GetValue());
    m_water_droplets_check->SetValue(get_water_droplets_enabled());
    m_parametric_check->SetValue(w.is_parametric_enabled());
    m_resistance_check->SetValue(w.resistance_enabled);
    m_inductance_check->SetValue(w.inductance_enabled);
    const double f = unit_factor();
    m_x_min_field->ChangeValue(wxString::Format("%g", w.x_min * f));
    m_x_max_field->ChangeValue(wxString::Format("%g", w.x_max * f));
    m_y_min_field->ChangeValue(wxString::Format("%g", w.y_min * f));
    m_y_max_field->ChangeValue(wxString::Format("%g", w.y_max * f));
    m_dpi_field->ChangeValue(wxString::Format("%g", w.dpi));
    for (wxTextCtrl* t : {m_x_min_field, m_x_max_field, m_y_min_field, m_y_max_field})
        t->SetEditable(!w.fit_layout_to_design);
    m_statusbar->SetStatusText(is_inches ? "Units in [inches]" : "Units in [mm]", 0);
    m_units_menu->FindItemByPosition(0)->Check(is_inches);
    m_units_menu->FindItemByPosition(1)->Check(!is_inches);
    m_x_min_label->SetLabel("Xmin:" + unit_suffix());
    m_x_max_label->SetLabel("Xmax:" + unit_suffix());
    m_y_min_label->SetLabel("Ymin:" + unit_suffix());
    m_y_max_label->SetLabel("Ymax:" + unit_suffix());

    for (wxPropertyGridIterator it = grid->GetIterator(wxPG_ITERATE_ALL); !it.AtEnd(); ++it) {
        wxPGProperty* p = *it;
        const auto found = collapsed.find(p->GetName());
        if (found != collapsed.end() && found->second && p->GetChildCount() > 0) p->SetExpanded(false);
    }
    grid->RefreshGrid();
    grid->Scroll(scroll.x, scroll.y);
    m_undo_button->Enable(stackup_changed);
}

// ---------------------------------------------------------------------------------------------
// Electrode lists

void korGUIMainFrame::build_simulation_queue_list() {
    wxPropertyGrid* grid = m_settings_prop_grid;
    grid->Clear();
    for (size_t i : electrode_list_order(*this, m_hide_default_names_check->GetValue())) {
        auto* p = new wxBoolProperty(utf8(get_electrode_name(i)), wxString::Format("%zu", i),
                                     get_electrode_solver(i)->enabled);
        grid->Append(p);
        if (is_electrode_floating(i)) p->SetLabel("[Floating]" + utf8(get_electrode_name(i)));
        if (is_electrode_floating(i)) p->SetTextColour(*wxLIGHT_GREY);
    }
    grid->SetPropertyAttributeAll(wxPG_BOOL_USE_CHECKBOX, true);
}

void korGUIMainFrame::build_driven_shield_list() {
    wxPropertyGrid* grid = m_driven_shield_prop_grid;
    grid->Clear();
    for (size_t i : electrode_list_order(*this, m_results_hide_default_names_check->GetValue()))
        grid->Append(new wxBoolProperty(utf8(get_electrode_name(i)), wxString::Format("%zu", i),
                                        get_electrode_solver(i)->driven_shield));
    grid->SetPropertyAttributeAll(wxPG_BOOL_USE_CHECKBOX, true);
}

// ---------------------------------------------------------------------------------------------
// Passive components

void korGUIMainFrame::build_passive_lists() {
    const char* add_labels[] = {"Add Resistor", "Add Capacitor", "Add Inductor"};
    const char* remove_labels[] = {"Remove selected Resistor(s)", "Remove selected Capacitor(s)",
                                   "Remove selected Inductor(s)"};
    wxPanel* pages[] = {m_resistors_page, m_capacitors_page, m_inductors_page};
    for (int k = 0; k < 3; ++k) {
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        auto* list = new wxDataViewListCtrl(pages[k], wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                            wxDV_MULTIPLE | wxDV_ROW_LINES | wxDV_VARIABLE_LINE_HEIGHT);
        list->AppendTextColumn("Name", wxDATAVIEW_CELL_EDITABLE);
        list->AppendTextColumn("Value", wxDATAVIEW_CELL_EDITABLE);
        list->AppendTextColumn("Unit");
        list->AppendTextColumn("From");
        list->AppendTextColumn("To");
        passive_lists.push_back(list);
        sizer->Add(list, 1, wxEXPAND | wxALL, 5);
        auto* buttons = new wxBoxSizer(wxHORIZONTAL);
        auto* add = new wxButton(pages[k], wxID_ANY, add_labels[k]);
        auto* remove = new wxButton(pages[k], wxID_ANY, remove_labels[k]);
        buttons->Add(add, 0, wxALL, 5);
        buttons->Add(remove, 0, wxALL, 5);
        add->Bind(wxEVT_BUTTON, [this, k](wxCommandEvent&) { passive_button(k, true); });
        remove->Bind(wxEVT_BUTTON, [this, k](wxCommandEvent&) { passive_button(k, false); });
        sizer->Add(buttons, 0, wxEXPAND, 5);
        pages[k]->SetSizer(sizer);
        pages[k]->Layout();
        sizer->Fit(pages[k]);
    }
    Bind(add_resistor_event, [this](wxCommandEvent&) { passive_button(0, true); });
    Bind(add_capacitor_event, [this](wxCommandEvent&) { passive_button(1, true); });
    Bind(add_inductor_event, [this](wxCommandEvent&) { passive_button(2, true); });
}

// ---------------------------------------------------------------------------------------------
// Results

wxString korGUIMainFrame::format_capacitance(double value) const {
    return wxNumberFormatter::ToString(value, m_decimals_spin->GetValue(),
                                       wxNumberFormatter::Style_WithThousandsSep | wxNumberFormatter::Style_NoTrailingZeroes);
}

wxString korGUIMainFrame::format_uncertainty(double value) const {
    if (!(value > 0)) return "Inf";
    return format_capacitance(value);
}

wxString korGUIMainFrame::resistance_text(double r, double c, double propagation, int display) {
    const double two_pi = 6.28318530718;
    switch (display) {
        case 1: return wxString::Format("%g", r / 1000) + U8(" kΩ");
        case 2: return wxString::Format("%g", r / 1e6) + U8(" MΩ");
        case 3: return wxString::Format("%g", r * c * 1000) + " ms";
        case 4: return wxString::Format("%g", r * c * 1e6) + " us";
        case 5: return wxString::Format("%g", r * c * 1e9) + " ns";
        case 6: return wxString::Format("%g", 1 / (two_pi * r * c * 1000)) + " kHz";
        case 7: return wxString::Format("%g", 1 / (two_pi * r * c * 1e6)) + " MHz";
        case 8: return wxString::Format("%g", 1 / (two_pi * r * c * 1e9)) + " GHz";
        case 9: return wxString::Format("%g", propagation * 1e12) + " ps";
        default: return wxString::Format("%g", r) + U8(" Ω");
    }
}

void korGUIMainFrame::show_results() {
    const int selected = m_side_notebook->GetSelection();
    if (selected < 0 || m_side_notebook->GetPage(static_cast<size_t>(selected)) != m_simulation_results_page) return;
    const Device_Profile& profile = get_device_profile();
    const World& active = get_active_stackup();

    // Option controls.
    const bool vuvo = profile.device_specific_options == "VUVO";
    for (wxWindow* c : std::initializer_list<wxWindow*>{m_display_counts_label, m_display_counts_check, m_filter_level_label,
                                                         m_filter_level_choice, m_gain_label, m_gain_choice,
                                                         m_driven_shield_type_label, m_driven_shield_type_choice})
        c->Show(vuvo);
    if (profile.driven_shield_active) {
        if (!m_results_splitter->IsSplit()) m_results_splitter->SplitHorizontally(m_results_panel, m_driven_shield_panel);
        m_driven_shield_panel->Show();
    } else if (m_results_splitter->IsSplit()) {
        m_results_splitter->Unsplit(m_driven_shield_panel);
    }
    const auto& solvers = get_overworld()->solvers;
    const bool droplets = !solvers.empty() && solvers.front().droplet_sets;
    if (!droplets) {
        m_droplet_results_radio->SetSelection(0);
        m_droplet_results_radio->Hide();
        results_mode = 0;
    } else {
        m_droplet_results_radio->Show();
    }
    const bool resistance_on = active.resistance_enabled;
    m_series_r_label->Show(resistance_on);
    m_series_r_field->Show(resistance_on);
    m_series_r_display_choice->Show(resistance_on);
    if (resistance_on) m_series_r_field->ChangeValue(wxString::Format("%g", active.series_resistance));
    const bool parametric = active.is_parametric_enabled() && active.parametric.get_simulation_count() > 0;
    m_parametric_number_label->Show(parametric);
    m_parametric_number_spin->Show(parametric);
    m_parameters_label->Show(parametric);
    const bool probe_shown = false;
    m_probe_configuration_label->Show(probe_shown);
    m_probe_configuration_choice->Show(probe_shown);
    m_probe_capacitance_label->Show(probe_shown);
    m_probe_capacitance_field->Show(probe_shown);
    m_results_panel->Layout();

    // Columns.
    const bool touch_on = active.finger_probe.enabled || active.model_finger_probe.use_model || active.area_probe.enabled;
    const int u = std::max(0, m_capacitance_unit_choice->GetSelection());
    const double factor = profile.VUVO_display_counts ? 1.0 : std::pow(10.0, 3 * u + 6);
    wxPropertyGridManager* manager = m_results_prop_grid_manager;
    wxString key_selected;
    if (manager->GetPageCount() > 0 && manager->GetGrid()->GetSelection() != nullptr)
        key_selected = manager->GetGrid()->GetSelection()->GetName();
    manager->Clear();
    wxPropertyGridPage* page = manager->AddPage("Simulation Results");
    std::vector<wxString> titles = {"Electrode name", profile.VUVO_display_counts ? "Signal value" : "Capacitance"};
    int touch_column = -1, resistance_column = -1;
    if (touch_on) {
        touch_column = static_cast<int>(titles.size());
        titles.push_back(profile.display_delta_capacitance_on_touch ? U8("ΔRud. w/Touch") : wxString("Rud. w/Touch"));
    }
    if (resistance_on) {
        resistance_column = static_cast<int>(titles.size());
        titles.push_back("Resistance");
    }
    const int uncertainty_column = static_cast<int>(titles.size());
    titles.push_back(wxString("Rud. Uncertainty") + (profile.uncertainty_display_percent ? "(%)" : ""));
    m_inductance_unit_choice->Hide();
    m_capacitance_unit_choice->Show();

    // Rows from a copy of the cached lists.
    Result_table without = get_results(false);
    Result_table list = without;
    if (results_mode == 1) list = get_results(true);
    if (results_mode == 2) {
        Result_table with = get_results(true);
        for (size_t i = 0; i < list.size() && i < with.size(); ++i) {
            Simulation_result d = with[i];
            d.capacitance -= without[i].capacitance;
            d.capacitance_touched -= without[i].capacitance_touched;
            list[i] = d;
        }
    }
    if (list.empty()) {
        manager->SetColumnCount(2);
        page->Append(new wxPropertyCategory("Click Run Simulation under Simulation options to generate results"));
        manager->Refresh();
        return;
    }
    manager->GetGrid()->SetColumnCount(static_cast<int>(titles.size()));
    manager->SetColumnCount(static_cast<int>(titles.size()));
    manager->ShowHeader(true);
    for (size_t c = 0; c < titles.size(); ++c) manager->SetColumnTitle(static_cast<int>(c), titles[c]);
    const bool hide_default = m_results_hide_default_names_check->GetValue();
    const size_t electrode_count = get_electrode_count();
    bool any_floating = false;
    for (size_t i = 0; i < electrode_count; ++i) any_floating |= is_electrode_floating(i);
    wxPGProperty* floating_category = nullptr;
    wxPGProperty* normal_category = nullptr;
    auto fill = [&](wxPGProperty* p, const Simulation_result& r, bool resistance_cell, bool empty_resistance) {
        wxPropertyGrid* grid = manager->GetGrid();
        const wxColour red(*wxRED), black(*wxBLACK);
        grid->SetPropertyCell(p, 1, format_capacitance(r.capacitance * factor), wxNullBitmap, r.exceeds_max ? red : black);
        if (touch_column >= 0)
            grid->SetPropertyCell(p, touch_column, format_capacitance(r.capacitance_touched * factor), wxNullBitmap,
                                  r.out_of_range ? red : black);
        const wxString unc = profile.uncertainty_display_percent ? U8("±") + format_uncertainty(r.uncertainty) + "%"
                                                                 : U8("±") + format_uncertainty(r.uncertainty * factor);
        grid->SetPropertyCell(p, uncertainty_column, unc, wxNullBitmap, r.uncertainty_too_large ? red : black);
        if (resistance_column >= 0 && resistance_cell)
            grid->SetPropertyCell(p, resistance_column,
                                  resistance_text(r.resistance, r.capacitance, r.propagation_time,
                                                  m_series_r_display_choice->GetSelection()));
        if (resistance_column >= 0 && empty_resistance) grid->SetPropertyCell(p, resistance_column, wxEmptyString);
    };
    for (const Simulation_result& r : list) {
        if (hide_default && is_default_electrode_name(r.name)) continue;
        auto* row = new wxStringProperty(utf8(r.name) + " self", wxString::Format("%lld", static_cast<long long>(r.index)));
        const bool valid = r.index >= 0 && static_cast<size_t>(r.index) < electrode_count;
        if (valid && is_electrode_floating(static_cast<size_t>(r.index))) {
            if (floating_category == nullptr) floating_category = page->Append(new wxPropertyCategory("Floating electrodes"));
            page->AppendIn(floating_category, row);
        } else if (any_floating) {
            if (normal_category == nullptr) normal_category = page->Append(new wxPropertyCategory("Normal electrodes"));
            page->AppendIn(normal_category, row);
        } else {
            page->Append(row);
        }
        fill(row, r, r.resistance_valid, false);
        for (const Simulation_result& c : r.children) {
            if (hide_default && is_default_electrode_name(c.name)) continue;
            auto* sub = new wxStringProperty("Coupling w/ " + utf8(c.name),
                                             wxString::Format("%llu", static_cast<unsigned long long>(c.index)));
            page->AppendIn(row, sub);
            fill(sub, c, false, r.resistance_valid);
        }
        row->SetFlagRecursively(wxPG_PROP_READONLY, true);
        row->SetExpanded(false);
    }
    if (floating_category != nullptr) floating_category->SetExpanded(false);
    if (!key_selected.empty())
        if (wxPGProperty* p = page->GetPropertyByName(key_selected)) manager->SelectProperty(p, false);
    manager->GetGrid()->Sort();
    manager->Refresh();
}

void korGUIMainFrame::build_passive_component_grid() {}

void korGUIMainFrame::passive_button(int, bool) { build_passive_component_grid(); }
