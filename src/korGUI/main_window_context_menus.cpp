// Right-click menus of the project tree, the electrode list, the results table and the view;
// selections in the grids (parametric sweep sets, highlighted results); the drop-down lists of the
// side pages; the in-place edits of the passive-component lists.
#include <wx/dataview.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>

#include "cube_overworld.h"
#include "debug_output.h"
#include "floating_random_walk.h"
#include "korGL/korGL.h"
#include "korGUI/kor_gui_main_frame.h"
#include "parametric_parameters.h"
#include "shrink_grow.h"
#include "world.h"

namespace {

// A whole decimal integer, nothing before or after it.
bool parse_index(const wxString& text, long& n) {
    if (text.empty()) return false;
    const wxScopedCharBuffer b = text.utf8_str();
    char* end = nullptr;
    n = std::strtol(b.data(), &end, 10);
    return end != b.data() && *end == '\0';
}

// The entry whose parent is a category or the root.
wxPGProperty* top_level_entry(wxPGProperty* p) {
    while (p->GetParent() != nullptr && !p->GetParent()->IsCategory() && !p->GetParent()->IsRoot()) p = p->GetParent();
    return p;
}

// The last custom capacitance of the probe to ground (20 pF until the user sets another).
double saved_probe_capacitance = 2e-11;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Right click

void korGUIMainFrame::on_grid_right_click(wxPropertyGridEvent& event) {
    wxPGProperty* p = event.GetProperty();
    if (p == nullptr) return;
    wxPropertyGrid* grid = p->GetGrid();
    wxMenu menu;
    menu.SetClientObject(new wxStringClientData(p->GetName()));
    if (grid == m_stackup_prop_grid) {
        long n = 0;
        const wxString base = p->GetBaseName();
        if (open_model_menu_for(p)) return;
        if (base.BeforeFirst(' ') == "parametric_stackup" && parse_index(base.AfterFirst(' '), n) && n >= 0) {
            show_parametric_menu(static_cast<uint32_t>(n));
            return;
        }
        if (!parse_index(top_level_entry(p)->GetName(), n)) return;  // settings, parametric and model rows
        World& world = get_modified_stackup();
        if (n < 0 || n >= world.get_number_of_layers()) return;
        const Layer& layer = world.layers[static_cast<size_t>(n)];
        menu.Append(2013, "Rename");
        menu.AppendCheckItem(2001, "Mirror layer around x-axis")->Check(layer.mirror_x);
        menu.AppendCheckItem(2002, "Mirror layer around y-axis")->Check(layer.mirror_y);
        menu.AppendCheckItem(2005, "Invert layer contents")->Check(layer.inverted);
        auto* move = new wxMenu();
        move->Append(2028, "Manually by dragging it in the 3D/2D view");
        move->Append(2041, "Automatically to fit inside current design");
        menu.AppendSubMenu(move, "Move layer contents");
        menu.Append(2029, "Add additional design file");
        menu.Append(2003, "Clear layer contents");
        if (!layer.source_bytes.empty() || layer.editor.applied_count != 0) menu.Append(2007, "Save layer contents...");
        menu.Append(2026, "Add silkscreen to layer...");
        if (!layer.silkscreen.empty()) menu.Append(2027, "Remove silkscreen");
        menu.Append(2042, "Reverse order of all layers");
        menu.Append(2008, "Draw on layer");
        menu.Bind(wxEVT_MENU, &korGUIMainFrame::on_layer_menu_item, this);
    } else if (grid == m_settings_prop_grid) {
        menu.Append(2004, "Rename");
        menu.Append(2015, "Batch rename")->Enable(m_settings_prop_grid->GetSelectedProperties().size() >= 2);
        menu.Append(2020, "Clear all enabled electrodes (not set for simulation)");
        auto* show = new wxMenu();
        show->Append(2046, "Hide all electrodes not set for simulation");
        show->Append(2047, "Show all electrodes");
        menu.AppendSubMenu(show, "Show/Hide");
        auto* floating = new wxMenu();
        floating->Append(2016, "Toggle floating electrode (not connected to any potential)");
        floating->Append(2021, "Toggle all default named electrodes as floating");
        floating->Append(2019, "Clear all floating electrodes");
        menu.AppendSubMenu(floating, "Floating electrode settings");
        menu.Append(2006, "Shrink/Grow electrode area");
        menu.Append(20062, "Shrink/Grow electrode area for all enabled electrodes");
        menu.Append(2023, "Import electrode names from external file (ipc-356)...");
        menu.Append(2030, io_endpoints_menu_label);
        if (get_active_stackup().resistance_enabled) {
            auto* resistance = new wxMenu();
            resistance->Append(2017, "Choose endpoints for resistance extraction");
            auto* edges = new wxMenu();
            auto* x = new wxMenu();
            x->Append(3011, "All endpoints");
            x->Append(3012, "Only endpoints at maxima");
            auto* y = new wxMenu();
            y->Append(3021, "All endpoints");
            y->Append(3022, "Only endpoints at maxima");
            edges->AppendSubMenu(x, "X direction");
            edges->AppendSubMenu(y, "Y direction");
            resistance->AppendSubMenu(edges, "Set endpoint at edges");
            menu.AppendSubMenu(resistance, "Resistance settings");
        }
        menu.Bind(wxEVT_MENU, &korGUIMainFrame::on_electrode_menu, this);
    } else if (grid == m_results_prop_grid_manager->GetGrid()) {
        menu.Append(2014, "Save selected results to clipboard");
        menu.Append(2016, "Toggle floating electrode (not connected to any potential)");
        menu.Bind(wxEVT_MENU, &korGUIMainFrame::on_layer_menu_item, this);
    } else {
        return;
    }
    popup_menu(menu);
}

// ---------------------------------------------------------------------------------------------
// Selection

void korGUIMainFrame::on_grid_selected(wxPropertyGridEvent& event) {
    event.Skip();
    wxPGProperty* p = event.GetProperty();
    if (p == nullptr || p->GetGrid() == nullptr) return;
    wxPropertyGrid* grid = p->GetGrid();
    const int page = m_side_notebook->GetSelection();
    wxWindow* shown = page >= 0 ? m_side_notebook->GetPage(static_cast<size_t>(page)) : nullptr;
    // The keyboard goes to the grid of the page shown, unless it is there already: a click on a
    // value opens its editor with the caret in it, and taking the focus back to the grid would
    // send the first typed keys nowhere.
    wxWindow* focus = wxWindow::FindFocus();
    const bool focus_in_grid = focus != nullptr && (focus == grid || grid->IsDescendant(focus));
    if (!focus_in_grid && ((grid == m_stackup_prop_grid && shown == m_project_editor_page) ||
                           (grid == m_settings_prop_grid && shown == m_simulation_options_page) ||
                           (grid == m_results_prop_grid_manager->GetGrid() && shown == m_simulation_results_page)))
        grid->SetFocus();

    long n = 0;
    if (grid == m_stackup_prop_grid && p->GetParent() != nullptr && p->GetParent()->GetName() == "parametric" &&
        p->GetBaseName().BeforeFirst(' ') == "parametric_simulation" && parse_index(p->GetBaseName().AfterFirst(' '), n) &&
        n >= 0) {
        Cube_Overworld* world = get_overworld();
        std::vector<bool> enabled;
        for (const auto& s : world->solvers) enabled.push_back(s.enabled);
        const Shrink_grow_request_list requests = apply_parameters_to_world(
            world->modified_stackup.parametric, static_cast<uint64_t>(n), world->modified_stackup, enabled);
        // The stored runs and stack-up variants stay with the sweep across the rebuild.
        Parametric_Sim_Container& sweep = world->stackup.parametric;
        std::vector<std::shared_ptr<Cube_Overworld>> sims = std::move(sweep.simulations);
        std::vector<std::unique_ptr<World>> stackups = std::move(sweep.stackups);
        sweep.simulations.clear();
        sweep.stackups.clear();
        const korGL::Camera camera = view != nullptr ? view->get_camera() : korGL::Camera{};
        try {
            set_stackup_as_active(debug_out());
        } catch (const std::exception& e) {
            std::cerr << "Could not build parametric simulation " << n + 1 << ": " << e.what() << std::endl;
        }
        world = get_overworld();
        Parametric_Sim_Container& now = world->stackup.parametric;
        now.simulations = std::move(sims);
        if (now.stackups.empty()) now.stackups = std::move(stackups);
        if (view != nullptr) view->set_world_and_view(this, camera);
        const double dpi = world->stackup.dpi;
        for (size_t r = 0; r < requests.electrodes.size(); ++r) {
            const int64_t e = requests.electrodes[r];
            if (e < 0 || static_cast<size_t>(e) >= world->solvers.size()) continue;
            Floating_Random_Walk& s = world->solvers[static_cast<size_t>(e)];
            ShrinkGrow grow;
            s.gauss.seed = grow.shrink_grow(static_cast<float>(requests.amounts[r] * dpi),
                                            static_cast<float>(requests.ignore_thinner[r] * dpi),
                                            static_cast<float>(requests.ignore_thicker[r] * dpi), &world->stackup,
                                            s.gauss.seed);
        }
        world->cubes.clear();
        world->rebuild_world(false);
        auto* rebuild = new wxCommandEvent(rebuild_project_tree_event, 0);
        rebuild->SetString(p->GetName());
        wxQueueEvent(this, rebuild);
        return;
    }

    if (grid == m_results_prop_grid_manager->GetGrid()) {
        show_touch_position_results();
        refresh_result_plots();
        int highlighted = -1;
        for (wxPGProperty* row : grid->GetSelectedProperties()) {
            wxPGProperty* parent = row->GetParent();
            const bool grouped = parent != nullptr && parent->GetParent() != nullptr && !parent->IsRoot() &&
                                 (parent->GetName() == "Normal electrodes" || parent->GetName() == "Floating electrodes");
            long index = 0;
            if (parse_index(grouped ? row->GetName() : row->GetBaseName(), index) ||
                parse_index(row->GetName(), index))
                highlighted = static_cast<int>(index);
        }
        if (view != nullptr && highlighted >= 0) {
            view->update_electrode_colors();
            view->highlight_electrode(highlighted + 2, false);
            view->Refresh(true);
        }
    }
}

void korGUIMainFrame::on_rebuild_project_tree(wxCommandEvent& event) {
    build_project_tree();
    wxPGProperty* p = m_stackup_prop_grid->GetPropertyByName(event.GetString());
    if (p != nullptr) m_stackup_prop_grid->SelectProperty(p, true);
}

// ---------------------------------------------------------------------------------------------
// Drop-down lists

void korGUIMainFrame::on_choice_changed(wxCommandEvent& event) {
    event.Skip();
    wxObject* source = event.GetEventObject();
    auto* choice = dynamic_cast<wxChoice*>(source);
    if (choice == nullptr) return;
    const int s = choice->GetSelection();
    Device_Profile& profile = get_device_profile();
    if (choice == m_max_run_unit_choice) {
        switch (s) {
            case 0: set_limit_seconds_per_electrode(); break;
            case 1: set_limit_minutes_per_electrode(); break;
            case 2: set_limit_iterations_per_electrode(); break;
            case 3: set_limit_minutes_total(); break;
            default: return;
        }
        wxQueueEvent(this, new wxCommandEvent(rebuild_queue_list_event, 0));
    } else if (choice == m_stop_error_unit_choice) {
        show_stop_error();
        build_driven_shield_list();
    } else if (choice == m_capacitance_unit_choice || choice == m_series_r_display_choice) {
        if (choice == m_series_r_display_choice) resistance_display_chosen = true;
        show_results();
    } else if (choice == m_apply_limits_choice) {
        profile.apply_limits_to_self_capacitance = (s & 1) != 0;
        profile.apply_limits_to_mutual_capacitance = (s & 2) != 0;
    } else if (choice == m_filter_level_choice) {
        profile.VUVO_filter_level = static_cast<uint64_t>(std::max(0, s));
        clear_cached_results();
        show_results();
    } else if (choice == m_gain_choice) {
        profile.VUVO_gain = static_cast<uint64_t>(std::max(0, s));
        clear_cached_results();
        show_results();
    } else if (choice == m_driven_shield_type_choice) {
        set_driven_shield_type(static_cast<uint64_t>(std::max(0, s)));
    } else if (choice == m_probe_configuration_choice) {
        double& c = get_active_stackup().probe_ground_capacitance;
        const bool special = std::isinf(c) && c > 0 ? true : c <= 1.1754943508222875e-38;
        if (s == 0 || s == 1) {
            if (!special) saved_probe_capacitance = c;
            c = s == 0 ? std::numeric_limits<double>::infinity() : 0.0;
        } else if (s == 2 && special) {
            c = saved_probe_capacitance;
            m_probe_capacitance_field->ChangeValue(wxString::Format("%g", c * 1e12));
        }
        unsaved_changes = true;
        clear_cached_results();
        show_results();
    }
}

void korGUIMainFrame::show_stop_error() {
    // An empty field is no target: the run goes to its walk or time limit.
    const double target = get_stop_error();
    m_stop_error_field->ChangeValue(target > 0 ? wxString::Format("%g", target) : wxString());
    m_stop_error_field->Refresh();
    m_stop_error_field->Update();
    show_results();
}

// ---------------------------------------------------------------------------------------------
// Passive-component cells

void korGUIMainFrame::on_passive_cell_edited(wxDataViewEvent& event) {
    auto* list = dynamic_cast<wxDataViewListCtrl*>(event.GetEventObject());
    int page = -1;
    for (size_t k = 0; k < passive_lists.size(); ++k)
        if (passive_lists[k] == list) page = static_cast<int>(k);
    if (page < 0 || event.IsEditCancelled()) return;
    const int row = list->ItemToRow(event.GetItem());
    const int column = event.GetColumn();
    // List 0 resistors (kind 1), 1 capacitors (kind 0), 2 inductors (kind 2).
    const uint16_t kind = page == 1 ? 0 : page == 2 ? 2 : 1;
    Custom_Components& components = get_overworld()->custom_components;
    Custom_Component* c = nullptr;
    int seen = 0;
    for (auto& item : components.items)
        if (item.type == kind && seen++ == row) {
            c = &item;
            break;
        }
    if (c == nullptr) return;
    const int unit_count = kind == 1 ? 3 : 5;
    auto factor = [kind](int64_t unit) {
        return kind == 1 ? std::pow(10.0, -3.0 * static_cast<double>(unit)) : std::pow(10.0, 3.0 * static_cast<double>(unit) + 6.0);
    };
    const wxVariant value = event.GetValue();
    const wxString type = value.GetType();
    bool stored = false;
    if (type == "string") {
        const wxString text = value.GetString();
        if (column == 0) {
            set_component_name(*c, text.utf8_string());
            unsaved_changes = true;
        } else if (column == 3) {
            const wxScopedCharBuffer b = text.utf8_str();
            char* end = nullptr;
            const double x = std::strtod(b.data(), &end);
            if (end == b.data() || !std::isfinite(x) || x < 0 || (kind != 1 && x == 0)) {
                event.Veto();
                return;
            }
            c->value = x / factor(c->value_unit);
            stored = true;
        }
    } else if (type == "long") {
        const long i = value.GetLong();
        if (i < 0) {
            event.Veto();
            return;
        }
        if (column == 4) {
            if (i >= unit_count) {
                event.Veto();
                return;
            }
            c->value *= factor(c->value_unit) / factor(i);
            c->value_unit = i;
            stored = true;
        } else if (column == 1 || column == 2) {
            std::vector<std::string> texts;
            std::vector<int32_t> indices;
            collect_electrode_choices(texts, indices, get_overworld());
            if (static_cast<size_t>(i) >= indices.size()) {
                event.Veto();
                return;
            }
            (column == 1 ? c->from : c->to) = indices[static_cast<size_t>(i)];
            stored = true;
        }
    } else if (type == "double") {
        debug_out() << "Value is double:" << value.GetDouble() << std::endl;
    } else {
        debug_out() << "Type is: " << type.utf8_string() << std::endl;
    }
    if (stored) {
        unsaved_changes = true;
        wxQueueEvent(this, new wxCommandEvent(rebuild_results_event, 0));
    }
}
