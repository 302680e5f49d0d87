// Right-click menus of the view (designer sensors, electrodes, the surrounding 3D models) and of
// the project tree's parametric stack-ups and 3D models; the view's press-ended and drag-ended
// notifications.
#include <wx/menu.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "cube_overworld.h"
#include "korGL/korGL.h"
#include "korGUI/kor_gui_main_frame.h"
#include "korGUI/view_model_pick.h"
#include "world.h"

// Set when the area probe moved to another grid cell; the drag-ended notification refreshes the
// touch values then and clears it.
bool area_touch_position_changed = false;

namespace {

bool parse_index(const wxString& text, long& n) {
    if (text.empty()) return false;
    const wxScopedCharBuffer b = text.utf8_str();
    char* end = nullptr;
    n = std::strtol(b.data(), &end, 10);
    return end != b.data() && *end == '\0';
}

// The file part of a model's source path: from the last '/' or '\' on, separator included.
wxString model_file_part(const std::string& path) {
    const size_t cut = path.find_last_of("/\\");
    return wxString::FromUTF8((cut == std::string::npos ? path : path.substr(cut)).c_str());
}

}  // namespace

bool find_designer_sensor(const World& world, long n, size_t& layer, size_t& stroke) {
    long count = 0;
    for (size_t l = 0; l < world.layers.size(); ++l) {
        const Editor& editor = world.layers[l].editor;
        const size_t applied = std::min(editor.strokes.size(), static_cast<size_t>(std::max(editor.applied_count, 0)));
        for (size_t s = 0; s < applied; ++s) {
            const Stroke& k = editor.strokes[s];
            if (k.kind != static_cast<int32_t>(Stroke_kind::pattern_placement) || !k.box.sensor_parameters.is_sensor) continue;
            if (++count == n) {
                layer = l;
                stroke = s;
                return true;
            }
        }
    }
    return false;
}

void korGUIMainFrame::on_view_right_click(wxCommandEvent& event) {
    const int v = event.GetInt();
    if (edit_mode_active) {
        remove_droplet(v);
        return;
    }
    if ((v & 0x800000) != 0) {
        const long n = v & ~0x800000;
        size_t layer = 0, stroke = 0;
        if (find_designer_sensor(get_modified_stackup(), n, layer, stroke)) {
            wxMenu menu;
            menu.SetClientObject(new wxStringClientData(wxString::Format("%ld", n)));
            menu.Append(997, "Modify sensor");
            menu.Append(996, "Delete sensor");
            menu.Bind(wxEVT_MENU, &korGUIMainFrame::on_electrode_menu, this);
            popup_menu(menu);
        }
        get_modified_stackup().stackup_changed = stackup_changed;
        return;
    }
    // An electrode's copper opens its menu on every page, where the advice that names the menu's
    // items is read (the results note, the notices over the view); not while the view shows
    // stack-up edits not yet applied, whose copper is not yet the electrodes'.
    wxMenu menu;
    const bool edits_shown = stackup_changed && m_stackup_prop_grid->IsShownOnScreen();
    if (v >= 2 && static_cast<size_t>(v - 2) < get_electrode_count() && !edits_shown) {
        wxPGProperty* root = m_settings_prop_grid->GetRoot();
        wxPGProperty* rows = root->GetChildCount() == 1 ? root->Item(0) : root;
        wxPGProperty* row = nullptr;
        long n = 0;
        for (unsigned i = 0; i < rows->GetChildCount(); ++i)
            if (parse_index(rows->Item(i)->GetBaseName(), n) && n + 2 == v) row = rows->Item(i);
        if (row == nullptr && m_settings_prop_grid->IsShownOnScreen()) {
            // A row the list hides (a default name) is shown for the menu's items on the list.
            const auto electrodes = enable_custom_component_electrodes();
            const auto& [name, queued] = electrodes[static_cast<size_t>(v - 2)];
            if (!m_hide_default_names_check->GetValue() || queued || !is_default_electrode_name(name)) return;
            row = m_settings_prop_grid->AppendIn(rows, new wxBoolProperty(wxString::FromUTF8(name.c_str()),
                                                                          wxString::Format("%d", v - 2), false));
            m_settings_prop_grid->SetPropertyAttribute(row, wxPG_BOOL_USE_CHECKBOX, true);
        }
        // The menu's items read the electrode from the row's name, whose last part is its index.
        menu.SetClientObject(new wxStringClientData(row != nullptr ? row->GetName() : wxString::Format("%d", v - 2)));
        // Whose menu it is: the copper under the pointer may be one of many alike.
        menu.Append(wxID_ANY, wxString::FromUTF8(get_electrode_name(static_cast<size_t>(v - 2))))->Enable(false);
        menu.AppendSeparator();
        menu.Append(2004, "Rename");
        menu.Append(2015, "Batch rename")->Enable(m_settings_prop_grid->GetSelectedProperties().size() >= 2);
        menu.Append(2016, "Toggle floating electrode (not connected to any potential)");
        menu.Append(20061, "Shrink/Grow electrode area");
        menu.Append(20062, "Shrink/Grow electrode area for all enabled electrodes");
        if (get_active_stackup().resistance_enabled) menu.Append(2017, "Choose endpoints for resistance extraction");
        menu.Append(2030, io_endpoints_menu_label);
        menu.Append(2023, "Import electrode names from external file (ipc-356)...");
    }
    if (m_stackup_prop_grid->IsShownOnScreen()) {
        double nearest = std::numeric_limits<double>::infinity();
        if (view != nullptr) {
            V3d start, end;
            view_pick_ray(*view, view->mouse_pos[0], view->mouse_pos[1], start, end);
            const World& edited = get_modified_stackup();
            Model_Pick_Result& pick = model_pick_result();
            nearest = pick_world_models(edited.world_models, edited.x_min, edited.y_max, start, end, pick);
            if (std::isfinite(nearest)) {
                view->highlight_triangle_model = pick.nearest_model;
                view->highlight_triangle_vertex = pick.nearest_vertex;
            }
            view->render();
        }
        if (menu.GetMenuItemCount() > 0) menu.AppendSeparator();
        if (std::isfinite(nearest)) menu.Append(2039, "Rotate manually");
        menu.Append(2048, "Show cross section");
    }
    if (menu.GetMenuItemCount() > 0) {
        menu.Bind(wxEVT_MENU, &korGUIMainFrame::on_electrode_menu, this);
        popup_menu(menu);
    }
    get_modified_stackup().stackup_changed = stackup_changed;
}

void korGUIMainFrame::show_parametric_menu(uint32_t n) {
    // Stored stack-ups are edited only in queue mode; a parameter sweep has none to offer.
    if (get_modified_stackup().parametric.use_parameters) return;
    wxMenu menu;
    menu.SetClientObject(new wxStringClientData(wxString::Format("%lu", static_cast<unsigned long>(n))));
    menu.AppendCheckItem(2010, wxString::Format("Show and/or edit simulation #%lu", static_cast<unsigned long>(n)));
    menu.AppendCheckItem(2009, "Delete");
    menu.AppendCheckItem(2011, "Move up");
    menu.AppendCheckItem(2012, "Move down");
    menu.Bind(wxEVT_MENU, &korGUIMainFrame::on_parametric_menu, this);
    popup_menu(menu);
}

void korGUIMainFrame::show_model_menu(int32_t i) {
    const std::vector<World_Model>& models = get_modified_stackup().world_models;
    wxMenu menu;
    menu.SetClientObject(new wxStringClientData(wxString::Format("%d", i)));
    if (i < 0) {
        menu.AppendCheckItem(2054, "Create Bezel");
        menu.AppendCheckItem(2018, "Import 3D model ...");
        menu.AppendCheckItem(2025, "Create 3D box model ...");
        menu.AppendCheckItem(2024, "Create Spring");
        menu.AppendCheckItem(2040, "Remove identical models");
    } else {
        const bool valid = static_cast<size_t>(i) < models.size();
        const int32_t parent = valid ? models[static_cast<size_t>(i)].move_together_with : -1;
        wxMenu* parents = nullptr;
        if (valid) {
            // Built first, appended in its place below.
            parents = new wxMenu();
            if (parent >= 0) {
                parents->AppendCheckItem(2052, "Make parent in current model");
                parents->AppendCheckItem(2051, "Make this model act as a separate parent model");
            }
            for (size_t j = 0; j < models.size(); ++j) {
                if (static_cast<int32_t>(j) == i || static_cast<int32_t>(j) == parent || models[j].move_together_with >= 0) continue;
                parents->AppendCheckItem(2053 + static_cast<int>(j),
                                         "Set " + wxString::FromUTF8(models[j].name.c_str()) + " " +
                                             model_file_part(models[j].file_path) + " as parent");
            }
        }
        menu.AppendCheckItem(2049, "Rename ...");
        menu.AppendCheckItem(2009, "Remove this model");
        if (valid && parent < 0) {
            menu.AppendCheckItem(2022, "Set model z coordinate to touch top layer");
            menu.AppendCheckItem(2043, "Set model x y coorindates so that the model is inside the stackup");
        }
        menu.AppendCheckItem(2044, "Rotate manually in the 3D/2D view");
        menu.AppendCheckItem(2045, "Save model to file");
        if (parents != nullptr) menu.Append(wxID_ANY, "Parent model options", parents);
        if (valid) {
            const World_Model& m = models[static_cast<size_t>(i)];
            menu.AppendCheckItem(2050, m.is_visible ? "Hide model and ignore in simulation"
                                                                     : "Make model visible/part of the simulation");
        }
    }
    menu.Bind(wxEVT_MENU, &korGUIMainFrame::on_model_menu, this);
    popup_menu(menu);
}

void korGUIMainFrame::on_view_click_ended(wxCommandEvent& event) {
    event.Skip();
    if (view == nullptr) return;
    if (view->project_editor_page_shown) {
        view->clear_electrode_greyed();
        view->update_electrode_colors();
    }
}

void korGUIMainFrame::on_view_drag_ended(wxCommandEvent& event) {
    event.Skip();
    // The area probe's touch point moved to another cell: the touch column shows that cell's
    // values, rewritten in place.
    if (area_touch_position_changed) update_result_values(false, {});
    area_touch_position_changed = false;
}

bool korGUIMainFrame::open_model_menu_for(wxPGProperty* p) {
    for (wxPGProperty* q = p; q != nullptr && !q->IsRoot(); q = q->GetParent()) {
        const wxString base = q->GetBaseName();
        if (base == "world_models") {
            show_model_menu(-1);
            return true;
        }
        long n = 0;
        if (base.StartsWith("world_model_no ") && parse_index(base.Mid(15), n)) {
            show_model_menu(static_cast<int32_t>(n));
            return true;
        }
    }
    return false;
}
