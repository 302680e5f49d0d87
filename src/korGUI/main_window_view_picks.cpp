// What the main window does with clicks and drags in the view: a click on an electrode selects
// its rows in the result lists and ticks or unticks it in the electrode list (Ctrl adds it to the
// selection); a drag moves the board outline's sides, the touch probes, the 3D models and the
// layer being moved. Electrodes selected in the electrode list are greyed in the view.
#include <wx/propgrid/propgrid.h>
#include <wx/utils.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "cube_overworld.h"
#include "korGL/korGL.h"
#include "korGUI/kor_gui_main_frame.h"
#include "korGUI/touched_path.h"
#include "persistence/preferences.h"
#include "spring_contacts.h"
#include "world.h"
#include "world_model.h"

namespace {

bool whole_integer(const wxString& text, long& n) {
    if (text.empty()) return false;
    const wxScopedCharBuffer b = text.utf8_str();
    char* end = nullptr;
    errno = 0;
    n = std::strtol(b.data(), &end, 10);
    return end != b.data() && *end == '\0' && errno == 0;
}

// The row of a grid whose own name (without its parents' names) is `name`.
wxPGProperty* row_named(wxPropertyGrid& grid, const wxString& name) {
    for (wxPropertyGridIterator it = grid.GetIterator(wxPG_ITERATE_ALL); !it.AtEnd(); ++it)
        if ((*it)->GetBaseName() == name) return *it;
    return nullptr;
}

// The three floats a view notification carries; the receiver owns them.
std::array<float, 3> take_point(wxCommandEvent& event) {
    std::unique_ptr<wxClientData> data(event.GetClientObject());
    event.SetClientObject(nullptr);
    auto* point = dynamic_cast<View_Point_Data*>(data.get());
    return point != nullptr ? point->p : std::array<float, 3>{0, 0, 0};
}

// What grey_selected_electrodes saw last.
int greyed_single_electrode = -1;
int greyed_selection_count = 0;

// The touched path being drawn over the area touch probe's positions.
Touched_Path_State touched_path_state;

}  // namespace

void korGUIMainFrame::on_view_pick(wxCommandEvent& event) {
    if (edit_mode_active) {  // the edit mode's own handler takes it
        event.Skip();
        return;
    }
    take_point(event);
    const long i = event.GetInt() - 2;
    if (i < 0 || static_cast<size_t>(i) >= get_electrode_count()) {
        grey_selected_electrodes();
        return;
    }
    const wxString name = wxString::Format("%ld", i);

    if (m_results_prop_grid_manager->IsShownOnScreen()) {
        if (m_driven_shield_prop_grid->IsShownOnScreen()) {
            if (wxPGProperty* row = row_named(*m_driven_shield_prop_grid, name)) {
                m_driven_shield_prop_grid->SelectProperty(row, false);
                m_driven_shield_prop_grid->EnsureVisible(row);
            }
        }
        wxPropertyGrid* results = m_results_prop_grid_manager->GetGrid();
        wxPGProperty* target = nullptr;
        wxPGProperty* selected = results->GetSelection();
        if (selected != nullptr) {
            wxPGProperty* parent = selected->GetParent();
            if (parent != nullptr && !parent->IsCategory() && !parent->IsRoot() && parent->GetParent() != nullptr)
                target = results->GetPropertyByName(parent->GetName() + "." + name);
        }
        if (target == nullptr) target = results->GetPropertyByName(name);
        if (target != nullptr) {
            results->SelectProperty(target, false);
            results->EnsureVisible(target);
        }
        show_touch_position_results();
        refresh_result_plots();
    }

    wxPropertyGrid* list = m_settings_prop_grid;
    if (list->IsShownOnScreen()) {
        wxPGProperty* row = row_named(*list, name);
        if (row == nullptr) {
            // Hidden for its default name while not queued: it comes back to be ticked.
            const auto electrodes = enable_custom_component_electrodes();
            const auto& [electrode_name, queued] = electrodes[static_cast<size_t>(i)];
            if (m_hide_default_names_check->GetValue() && !queued && is_default_electrode_name(electrode_name)) {
                wxPGProperty* root = list->GetRoot();
                wxPGProperty* rows = root->GetChildCount() == 1 ? root->Item(0) : root;
                row = list->AppendIn(rows, new wxBoolProperty(wxString::FromUTF8(electrode_name.c_str()), name, queued));
                list->SetPropertyAttribute(row, wxPG_BOOL_USE_CHECKBOX, true);
            }
        }
        if (row != nullptr) {
            if (wxGetKeyState(WXK_CONTROL)) {
                list->AddToSelection(row);
                grey_selected_electrodes();
            } else {
                list->HideProperty(row, false);
                const bool value = !row->GetValue().GetBool();
                // As a user's edit, through the grid's own commit (one PG_CHANGING, then
                // PG_CHANGED): the list's change handler queues the electrode and its joins.
                if (!list->ChangePropertyValue(row, wxVariant(value))) return;
                list->SelectProperty(row, false);
            }
            list->EnsureVisible(row);
        }
    }
    grey_selected_electrodes();
}

void korGUIMainFrame::on_view_drag(wxCommandEvent& event) {
    if (edit_mode_active) {
        event.Skip();
        return;
    }
    const std::array<float, 3> d = take_point(event);
    if (view == nullptr) return;
    const int t = view->drag_kind;
    World& w = get_modified_stackup();
    ensure_preferences_loaded();
    const double shown = is_inches ? 1.0 : 25.4;
    if (t >= 1 && t <= 4) {
        double x0 = w.x_min, x1 = w.x_max, y0 = w.y_min, y1 = w.y_max;
        if (t == 1) x0 += d[0];
        if (t == 2) x1 += d[0];
        if (t == 3) y0 -= d[1];
        if (t == 4) y1 -= d[1];
        // A side dragged past its opposite stops there.
        w.x_min = std::min(x0, w.x_max);
        w.x_max = std::max(x1, w.x_min);
        w.y_min = std::min(y0, w.y_max);
        w.y_max = std::max(y1, w.y_min);
        m_x_min_field->ChangeValue(wxString::Format("%g", w.x_min * shown));
        m_x_max_field->ChangeValue(wxString::Format("%g", w.x_max * shown));
        m_y_min_field->ChangeValue(wxString::Format("%g", w.y_min * shown));
        m_y_max_field->ChangeValue(wxString::Format("%g", w.y_max * shown));
        w.layers_need_rasterizing = true;
        w.fit_layout_to_design = false;
        for (wxTextCtrl* field : {m_x_min_field, m_x_max_field, m_y_min_field, m_y_max_field}) field->SetEditable(true);
        m_fit_layout_check->SetValue(false);
        set_stackup_changed(true);
    } else if (t == 5) {
        double x = 0, y = 0;
        bool show = true;
        if (w.finger_probe.enabled) {
            const int f = view->drag_code;
            std::vector<V3d>& fingers = w.finger_probe.positions;
            if (fingers.size() == 1) {
                if (f == 0) {
                    fingers[0].x += d[0];
                    fingers[0].y -= d[1];
                    x = fingers[0].x;
                    y = fingers[0].y;
                }
            } else {
                show = false;  // several fingers: the tree's one position is not any of them
                if (f >= 0 && static_cast<size_t>(f) < fingers.size()) {
                    fingers[static_cast<size_t>(f)].x += d[0];
                    fingers[static_cast<size_t>(f)].y -= d[1];
                }
            }
        } else if (w.model_finger_probe.use_model) {
            w.model_finger_probe.position.x += d[0];
            w.model_finger_probe.position.y -= d[1];
            x = w.model_finger_probe.position.x;
            y = w.model_finger_probe.position.y;
        }
        if (show) {
            wxPGProperty* px = row_named(*m_stackup_prop_grid, "touch_x_position");
            wxPGProperty* py = row_named(*m_stackup_prop_grid, "touch_y_position");
            if (px != nullptr && py != nullptr) {
                px->SetValue(wxVariant(x * shown));
                py->SetValue(wxVariant(y * shown));
                m_stackup_prop_grid->RefreshEditor();
            }
        }
        set_stackup_changed(true);
    } else if (t == 6) {
        w.area_probe.position.x += d[0];
        w.area_probe.position.y -= d[1];
        set_stackup_changed(true);
        build_project_tree();
    } else if (t == 8) {
        const Multi_Finger_Probe& a = get_active_stackup().area_probe;
        Position_Grid grid;
        grid.columns = a.samples_x;
        grid.rows = a.samples_y;
        grid.cell_width = a.samples_x > 0 ? a.size_x / a.samples_x : 0;
        grid.cell_height = a.samples_y > 0 ? a.size_y / a.samples_y : 0;
        // Over a position the picking pass reads the cell's number with the grid's own mark.
        const int64_t hovered = view->picked_kind == 8 ? view->picked_code : -1;
        extend_touched_path(touched_path_state, hovered, d[0], d[1], grid, view->touch_path_gesture, view->touch_path);
    } else if (t == 9) {
        view->move_layer_offset[0] += d[0];
        view->move_layer_offset[1] += d[1];
    } else if (t >= 15) {
        const size_t m = static_cast<size_t>(t - 15);
        // "Lock model position" keeps a model where it is.
        if (m < w.world_models.size() && !w.world_models[m].lock_position) {
            World_Model& model = w.world_models[m];
            if (model.is_bezel) model.centered_aperture = false;
            model.position.x += d[0];
            model.position.y -= d[1];
            if (!model.is_primitive) model.position.z += d[2];
            if (model.is_primitive) {
                // The electrodes the spring's ends now touch are greyed while it moves.
                view->clear_electrode_greyed();
                if (Cube_Overworld* current = get_overworld())
                    for (const int32_t e : spring_contact_electrodes(model.primitive, w, *current, model, true))
                        if (e >= 2) view->set_electrode_greyed(e - 2, true);
                view->update_electrode_colors();
            }
            w.propagate_model_transform(model);
            set_stackup_changed(true);
            build_project_tree();
        }
    }
    w.stackup_changed = stackup_changed;
    view->Refresh(false);
}

void korGUIMainFrame::on_view_gesture_left_up(wxCommandEvent& event) {
    event.Skip();
    // The stroke ended: the next drag over the grid starts a new path.
    touched_path_state.reset = true;
}

void korGUIMainFrame::grey_selected_electrodes() {
    const wxArrayPGProperty selection = m_settings_prop_grid->GetSelectedProperties();
    long n = 0;
    if (selection.size() == 1 && whole_integer(selection[0]->GetBaseName(), n) && n != greyed_single_electrode) {
        greyed_single_electrode = static_cast<int>(n);
        greyed_selection_count = -1;
    }
    const int count = m_settings_prop_grid->IsShownOnScreen() ? static_cast<int>(selection.size()) : 0;
    if (count == greyed_selection_count) return;
    greyed_selection_count = count;
    if (view == nullptr) return;
    view->clear_electrode_greyed();
    if (count > 0)
        for (wxPGProperty* p : selection)
            if (whole_integer(p->GetBaseName(), n) && n >= 0) view->set_electrode_greyed(static_cast<int>(n), true);
    view->update_electrode_colors();
}

void korGUIMainFrame::on_idle(wxIdleEvent& event) {
    event.Skip();
    if (!edit_mode_active) grey_selected_electrodes();
}
