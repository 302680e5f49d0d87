// Edits of the project tree (the edited stack-up's layers, touch probes, droplets and
// resistance settings) and of the simulation queue list. A value is checked and stored while
// the grid is about to accept it; a refused value never reaches the stack-up.
#include <wx/msgdlg.h>
#include <wx/propgrid/propgrid.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <cerrno>

#include "cube_overworld.h"
#include "korGUI/file_row_property.h"
#include "floating_random_walk.h"
#include "korGL/korGL.h"
#include "gdal_interface/dxf_reader.h"
#include "import/design_files.h"
#include "korGUI/dxf_wizard.h"
#include "korGUI/electrode_grouping.h"
#include "korGUI/kor_gui_main_frame.h"
#include "korGUI/layer_refresh.h"
#include "korGUI/progress_dialog_with_thread.h"
#include "persistence/preferences.h"
#include "world.h"

// Kept in inches. It is filled when the use_glove box is unticked and read when the box is ticked
// again; 0 means there is nothing to restore, so the first-glove thickness is used instead.
double korGUIMainFrame::remembered_glove_thickness = 0.0;

namespace {

// Carries, as its string, the name of the row to select after the rebuild. post_rebuild_tree sends
// it and on_rebuild_tree_event receives it.
wxDEFINE_EVENT(rebuild_tree_select_event, wxCommandEvent);

// 0.5 mm: the thinnest glove and the smallest droplet.
constexpr double smallest_length = 0.01968503937007874;
// A first glove is 3 mm thick.
constexpr double first_glove_thickness = 0.11811023622047245;

// Displayed units per stored inch. A typed length is divided by it before storing and a stored
// length is multiplied by it for display: with millimetres shown, a typed 2.54 is stored as 2.54 /
// 25.4 = 0.1.
double display_factor() {
    ensure_preferences_loaded();
    return is_inches ? 1.0 : 25.4;
}

// Reads a row name as a decimal index and leaves index untouched on failure. "12" gives 12, while
// "" and "12a" are refused. "-1" does parse, so a caller has to check the range itself.
bool parse_index(const wxString& name, long& index) {
    // The buffer needs a name of its own because end points into it and is read after strtol
    // returns.
    const wxScopedCharBuffer text = name.utf8_str();
    if (text.length() == 0) return false;
    char* end = nullptr;
    const long n = std::strtol(text.data(), &end, 10);
    // The first test catches text without digits, the second catches anything left over after the
    // number.
    if (end == text.data() || *end != '\0') return false;
    index = n;
    return true;
}

// The kinds of refusal: silently (no message, no mark), with a message in the grid's
// invalid-value feedback, or plainly with that feedback's own text.
void refuse_silently(wxPropertyGridEvent& event) {
    // With no behaviour flags set, the grid neither shows a message nor marks the row, and
    // Edit_Scope finds no message-box flag to act on. The veto is what keeps the old value.
    event.SetValidationFailureBehavior(0);
    event.Veto();
}
void refuse_with(wxPropertyGridEvent& event, const wxString& message) {
    // The text is stored in the event's validation info, from where Edit_Scope reads it back when
    // the handler ends.
    event.SetValidationFailureMessage(message);
    event.Veto();
}

// The grid's value may arrive as a double, a long or text, depending on the row. Text is read with
// a decimal point whatever the locale, and text without a number counts as 0, which the caller's
// range check then judges.
double as_double(const wxVariant& v) {
    if (v.GetType() == "double") return v.GetDouble();
    if (v.GetType() == "long") return static_cast<double>(v.GetLong());
    double d = 0;
    v.GetString().ToCDouble(&d);
    return d;
}
// A double is cut towards zero, so 2.9 becomes 2.
long as_long(const wxVariant& v) {
    if (v.GetType() == "long") return v.GetLong();
    if (v.GetType() == "double") return static_cast<long>(v.GetDouble());
    long n = 0;
    v.GetString().ToLong(&n);
    return n;
}

// New fingers go into the first free spot of a row-by-row search right of the first finger,
// at least 0.9 pitch from every existing finger.
void set_finger_count(Finger_Probe& f, size_t count, double dpi) {
    // An empty list first gets a finger at the origin, so that front() below is valid. Shrinking
    // cuts from the end, which keeps the first finger in place for a count of 1 or more.
    if (f.positions.empty()) f.positions.emplace_back(0.0, 0.0, 0.0);
    if (count < f.positions.size()) {
        f.positions.resize(count);
        return;
    }
    // One pitch is the wider end of the finger plus the glove: diameters 0.3 and 0.25 with a 0.1
    // glove give 0.4.
    double pitch = std::max(f.diameter_top, f.diameter_bottom) + f.glove_thickness;
    // A zero pitch would never find a free spot: it counts as one pixel.
    if (!(pitch > 0)) pitch = dpi > 0 ? 1.0 / dpi : 0.001;
    // A copy, not a reference: push_back below may move the vector's storage, which would leave a
    // reference dangling.
    const V3d first = f.positions.front();
    while (f.positions.size() < count) {
        bool placed = false;
        // Up to 64 rows of 8 columns are tried, and column 0 is left to the first finger. With
        // that finger at (0, 0) and a pitch of 0.5, fingers 2 to 9 fill x = 0.5 to 4.0 at y = 0,
        // and finger 10 lands at (0.5, 0.5).
        for (int row = 0; !placed && row < 64; ++row) {
            const double y = first.y + row * pitch;
            for (int k = 1; k <= 8 && !placed; ++k) {
                const V3d candidate(first.x + k * pitch, y, first.z);
                bool free = true;
                for (const V3d& p : f.positions) {
                    const double dx = p.x - candidate.x, dy = p.y - candidate.y, dz = p.z - candidate.z;
                    // Neighbouring spots are one full pitch apart, so the 0.9 leaves room for
                    // rounding; a limit of exactly one pitch could reject a spot right beside a
                    // placed finger.
                    if (std::sqrt(dx * dx + dy * dy + dz * dz) <= 0.9 * pitch) {
                        free = false;
                        break;
                    }
                }
                if (free) {
                    f.positions.push_back(candidate);
                    placed = true;
                }
            }
        }
        // When every spot is taken the list stays shorter than asked. Without this the outer loop
        // would never end, since another pass would search the same spots.
        if (!placed) break;
    }
}

}  // namespace

// The stack-up grid is bound to both events: CHANGING can still veto a value, while CHANGED comes
// after it was accepted. The two electrode lists hold ticks that need no refusal, so they listen
// to CHANGED alone.
void korGUIMainFrame::bind_command_handlers() {
    m_stackup_prop_grid->Bind(wxEVT_PG_CHANGING, &korGUIMainFrame::on_project_tree_changing, this);
    m_stackup_prop_grid->Bind(wxEVT_PG_CHANGED, &korGUIMainFrame::on_project_tree_changed, this);
    m_settings_prop_grid->Bind(wxEVT_PG_CHANGED, &korGUIMainFrame::on_queue_list_changed, this);
    m_driven_shield_prop_grid->Bind(wxEVT_PG_CHANGED, &korGUIMainFrame::on_driven_shield_list_changed, this);
    refuse_repeated_edits(*m_stackup_prop_grid);
    Bind(rebuild_tree_select_event, &korGUIMainFrame::on_rebuild_tree_event, this);
    Bind(view_evt_click, &korGUIMainFrame::on_view_pick, this);
    Bind(view_evt_drag_delta, &korGUIMainFrame::on_view_drag, this);
    Bind(view_evt_gesture_left_up, &korGUIMainFrame::on_view_gesture_left_up, this);
    Bind(wxEVT_IDLE, &korGUIMainFrame::on_idle, this);
}

// Queues the rebuild instead of running it, because callers are often inside a grid event whose
// row the rebuild would delete. A name that matches no row in the new tree simply selects nothing.
void korGUIMainFrame::post_rebuild_tree(const wxString& select) {
    auto* event = new wxCommandEvent(rebuild_tree_select_event, 0);
    event->SetString(select);
    // wxQueueEvent takes ownership of the event, so it must not be deleted or used after this.
    wxQueueEvent(this, event);
}

void korGUIMainFrame::on_rebuild_tree_event(wxCommandEvent& event) {
    // A dialog opened during an edit runs its own event loop, which can deliver this event while
    // the grid still uses the edited row. The rebuild is then put off until Edit_Scope closes;
    // several held rebuilds become one, with the last selection winning.
    if (tree_changing_depth > 0) {
        tree_rebuild_held = true;
        tree_rebuild_held_select = event.GetString();
        return;
    }
    build_project_tree();
    // Looked up by name after the rebuild, since row pointers taken before it no longer hold.
    if (wxPGProperty* p = m_stackup_prop_grid->GetPropertyByName(event.GetString())) {
        m_stackup_prop_grid->SelectProperty(p, true);
    }
}

// Finds the layer and key of the edited row, then converts, checks and stores the pending value. A
// refusal returns before the field is written. Range checks are written as !(v >= limit) in most
// branches so that a NaN, for which every comparison is false, is refused as well.
void korGUIMainFrame::on_project_tree_changing(wxPropertyGridEvent& event) {
    // Its destructor runs on whichever return the handler takes, so the depth count and the held
    // rebuild are settled without extra code in the branches. The depth is a count, not a flag, so
    // nested edits also balance.
    struct Edit_Scope {
        korGUIMainFrame& frame;
        wxPropertyGridEvent& event;
        Edit_Scope(korGUIMainFrame& f, wxPropertyGridEvent& e) : frame(f), event(e) { ++frame.tree_changing_depth; }
        ~Edit_Scope() {
            // The grid tells a refusal in a message box of its own once this handler is done; that
            // box's event loop would run a rebuild held here, and the grid would then mark a row
            // the rebuild deleted. The refusal is told here instead, while rebuilds are held.
            if (event.WasVetoed() && (event.GetValidationFailureBehavior() & wxPG_VFB_SHOW_MESSAGEBOX)) {
                // Just the message-box bit is cleared; any other feedback the grid was set to give
                // still happens.
                event.SetValidationFailureBehavior(event.GetValidationFailureBehavior() & ~wxPG_VFB_SHOW_MESSAGEBOX);
                const wxString& message = event.GetValidationInfo().GetFailureMessage();
                wxMessageBox(message.empty() ? _("You have entered invalid value. Press ESC to cancel editing.") : message,
                             _("Property Error"));
            }
            // The count drops after the message box has closed, so a rebuild arriving during the
            // box is still held. The outermost edit alone releases it, and by a fresh event, which
            // runs once the grid has finished with the row.
            if (--frame.tree_changing_depth == 0 && frame.tree_rebuild_held) {
                frame.tree_rebuild_held = false;
                frame.post_rebuild_tree(frame.tree_rebuild_held_select);
            }
        }
    } scope(*this, event);
    wxPGProperty* property = event.GetProperty();
    if (property == nullptr || event.GetEventObject() != m_stackup_prop_grid) return;
    World& w = get_modified_stackup();
    const double f = display_factor();

    // The layer: the property's group under a category.
    static long layer_index = -1;
    // Climbs to the ancestor directly below a category. For a thickness row inside the group named
    // "3" that is the group itself, so layer_index becomes 3.
    wxPGProperty* group = property;
    while (group->GetParent() != nullptr && !group->GetParent()->IsCategory()) group = group->GetParent();
    parse_index(group->GetBaseName(), layer_index);
    // The branches below that index w.layers rely on this check.
    const bool layer_inside = layer_index >= 0 && layer_index < static_cast<long>(w.layers.size());

    // This is the value about to be accepted; the property itself still holds the old one at this
    // point.
    const wxVariant value = event.GetValue();
    // Children of a group are named "<group>.<key>" by the grid; the keys are the base names.
    const wxString key = property->GetBaseName();
    const wxString parent = property->GetParent() != nullptr ? property->GetParent()->GetBaseName() : wxString();

    // Rows directly under "Stackup" are the layers themselves, and their value is the path of a
    // design file.
    if (parent == "Stackup") {
        if (layer_inside) replace_layer_design_file(event, static_cast<size_t>(layer_index));
        return;
    }

    // The model handlers are asked before the key tests. The second is asked only if the first
    // declines, and a true result ends the handling here.
    if (on_model_tree_changing(event) || on_probe_model_tree_changing(event)) {
        if (view != nullptr) view->Refresh(false);
        return;
    }

    if (key == "thickness") {
        const double v = as_double(value);
        // Zero is allowed for ordinary layers but not for a via drill layer.
        if (v < 0 || (v == 0 && layer_inside && w.layers[static_cast<size_t>(layer_index)].via_drill_layer)) {
            refuse_silently(event);
            return;
        }
        int32_t moved = -1;
        if (!layer_inside) return;
        if (!set_layer_thickness(static_cast<uint32_t>(layer_index), v, moved)) {
            refuse_silently(event);
            return;
        }
        // moved stays -1 unless the setter reports another layer. In that case the tree is rebuilt
        // with that layer's row selected.
        if (moved != -1 && moved != layer_index) post_rebuild_tree(wxString::Format("%d", moved));
    } else if (key == "permittivity") {
        const double v = as_double(value);
        if (!(v >= 1)) {
            refuse_silently(event);
            return;
        }
        if (layer_inside && !set_layer_permittivity(static_cast<uint32_t>(layer_index), v)) {
            refuse_silently(event);
            return;
        }
        post_rebuild_tree("-1");  // the material row follows the typed value
    } else if (key == "layer_material") {
        if (layer_inside) set_layer_material(static_cast<uint32_t>(layer_index), static_cast<uint32_t>(as_long(value)));
        post_rebuild_tree("-1");
    } else if (key == "per_layer_sheet_resistance") {
        const double v = as_double(value);
        if (!(v >= 0)) {
            refuse_silently(event);
            return;
        }
        if (layer_inside) {
            w.layers[static_cast<size_t>(layer_index)].per_layer_sheet_resistance = v;
            w.layers_need_rasterizing = true;
        }
    } else if (key == "x_offset" || key == "y_offset") {
        if (layer_inside) {
            Layer& l = w.layers[static_cast<size_t>(layer_index)];
            (key == "x_offset" ? l.x_offset : l.y_offset) = as_double(value) / f;
            w.layers_need_rasterizing = true;
        }
    }
    // Touch probe and area touch probe.
    else if (key == "touch_x_position" || key == "touch_y_position") {
        // Positions may be negative, so there is no range check; 12.7 typed in millimetres is
        // stored as 0.5.
        const double v = as_double(value) / f;
        const bool x = key == "touch_x_position";
        // The touch probe's position belongs to the probe in use: the finger, else the model.
        if (parent == "touch") {
            // The finger probe wins when both probes are switched on. An empty finger list is
            // skipped because front() on it is undefined.
            if (w.finger_probe.enabled) {
                if (!w.finger_probe.positions.empty())
                    (x ? w.finger_probe.positions.front().x : w.finger_probe.positions.front().y) = v;
            } else if (w.model_finger_probe.use_model) {
                (x ? w.model_finger_probe.position.x : w.model_finger_probe.position.y) = v;
            }
        } else {
            (x ? w.area_probe.position.x : w.area_probe.position.y) = v;
        }
    } else if (key == "touch_distance_from_top_layer") {
        const double v = as_double(value) / f;
        if (parent == "touch") {
            if (w.finger_probe.enabled) {
                // Height is shared by the fingers, whereas the x and y rows move the first finger
                // alone.
                for (V3d& p : w.finger_probe.positions) p.z = v;
            } else if (w.model_finger_probe.use_model) {
                w.model_finger_probe.position.z = v;
            }
        } else {
            w.area_probe.position.z = v;
        }
    } else if (key == "touch_length" || key == "touch_diameter_bottom" || key == "touch_diameter_top") {
        const double v = as_double(value);
        if (!(v >= 0)) {
            refuse_silently(event);
            return;
        }
        const float inches = static_cast<float>(v / f);
        const bool finger = parent == "touch";
        if (key == "touch_length") (finger ? w.finger_probe.length : w.area_probe.length) = inches;
        if (key == "touch_diameter_bottom") (finger ? w.finger_probe.diameter_bottom : w.area_probe.diameter_bottom) = inches;
        if (key == "touch_diameter_top") (finger ? w.finger_probe.diameter_top : w.area_probe.diameter_top) = inches;
    } else if (key == "touch_parallelepiped_x_width" || key == "touch_parallelepiped_y_width" ||
               key == "touch_parallelepiped_x_offset_top" || key == "touch_parallelepiped_y_offset_top" ||
               key == "rotate_radius") {
        const double v = as_double(value);
        if (!(v >= 0)) {
            refuse_silently(event);
            return;
        }
        Finger_Probe& p = w.finger_probe;
        // The reference picks the field to write. The last case stands for rotate_radius without
        // testing it, so a key added to the condition above needs its own case here.
        double& target = key == "touch_parallelepiped_x_width"        ? p.x_width
                         : key == "touch_parallelepiped_y_width"      ? p.y_width
                         : key == "touch_parallelepiped_x_offset_top" ? p.x_offset_top
                         : key == "touch_parallelepiped_y_offset_top" ? p.y_offset_top
                                                                      : p.rotate_radius;
        target = v / f;
    } else if (key == "rotate_angle") {
        w.finger_probe.rotate_angle = as_double(value);
    } else if (key == "fixed_pot") {
        // The row asks whether the potential is fixed, while the stack-up stores the opposite.
        w.probe_not_fixed_potential = !value.GetBool();
        post_rebuild_tree("-1");
    } else if (key == "number_of_fingers") {
        const long n = as_long(value);
        if (n < 1 || n > static_cast<long>(Finger_Probe::max_positions)) {
            refuse_with(event, "The number of fingers must be between 1 and 64");
            return;
        }
        set_finger_count(w.finger_probe, static_cast<size_t>(n), w.dpi);
    } else if (key == "use_glove") {
        Finger_Probe& p = w.finger_probe;
        if (value.GetBool()) {
            // A glove thickness of 0 means no glove. Unticking a 0.2 glove remembers 0.2 and
            // stores 0; ticking again brings 0.2 back.
            p.glove_thickness = remembered_glove_thickness != 0 ? remembered_glove_thickness : first_glove_thickness;
        } else {
            // Must come before the next line, which overwrites the value to be remembered.
            remembered_glove_thickness = p.glove_thickness;
            p.glove_thickness = 0;
        }
        post_rebuild_tree("-1");
    } else if (key == "glove_thickness") {
        const double v = as_double(value) / f;
        // Compared in inches, with a little room for the entered millimetres' rounding.
        if (!(v >= smallest_length * (1 - 1e-12))) {
            refuse_silently(event);
            return;
        }
        if (parent == "touch_advanced") w.finger_probe.glove_thickness = v;
    } else if (key == "glove_permittivity") {
        const double v = as_double(value);
        if (!(v >= 1)) {
            refuse_silently(event);
            return;
        }
        if (parent == "touch_advanced") w.finger_probe.glove_permittivity = v;
    } else if (key == "glove_beneath_finger") {
        w.finger_probe.glove_beneath_finger = value.GetBool();
    } else if (key == "stop_finger_on_3D_models") {
        w.stop_finger_on_3D_models = value.GetBool();
        // Stopping on 3D models takes the glove off. Unlike the use_glove branch, this leaves the
        // remembered thickness as it was.
        if (value.GetBool()) w.finger_probe.glove_thickness = 0;
    } else if (key == "touch_align_to_surface_normal") {
        w.area_probe.align_to_surface_normal = value.GetBool();
    } else if (key == "touch_probe_type") {
        w.finger_probe.touch_probe_type = static_cast<int32_t>(as_long(value));
    } else if (key == "touch_size_x" || key == "touch_size_y") {
        const double v = as_double(value);
        if (!(v > 0)) {
            refuse_silently(event);
            return;
        }
        (key == "touch_size_x" ? w.area_probe.size_x : w.area_probe.size_y) = static_cast<float>(v / f);
        // Runs after the new size is stored, because the counts are worked out from the area.
        w.area_probe.set_sample_counts_from_area();
    } else if (key == "touch_fingers_x" || key == "touch_fingers_y") {
        const long v = as_long(value);
        const long other = key == "touch_fingers_x" ? w.area_probe.samples_y : w.area_probe.samples_x;
        // No grid a project could not hold again: the reader refuses larger ones.
        if (v <= 0 || static_cast<double>(v) * std::max(1L, other) > Multi_Finger_Probe::max_grid_positions) {
            refuse_silently(event);
            return;
        }
        (key == "touch_fingers_x" ? w.area_probe.samples_x : w.area_probe.samples_y) = static_cast<int32_t>(v);
        // Typed counts no longer follow from a density, so the density is set to -1. The
        // touch_density branch goes the other way and works the counts out again.
        w.area_probe.touch_density = -1;
    } else if (key == "touch_density") {
        w.area_probe.touch_density = static_cast<float>(as_double(value));
        w.area_probe.set_sample_counts_from_area();
        // The count rows have to show the newly derived numbers.
        post_rebuild_tree("-1");
    }
    // Water droplets.
    else if (key == "droplet_shape") {
        const long v = as_long(value);
        if (v == 0 || v == 1) w.droplet_layer.droplet_shape = static_cast<int32_t>(v);
        // The rebuild also runs for a choice other than 0 or 1, which puts the row back to the
        // stored shape.
        post_rebuild_tree("-1");
    } else if (key == "droplets_at_top_of_layout") {
        w.droplets_at_top_of_layout = value.GetBool();
    } else if (key == "droplet_height") {
        const double v = as_double(value);
        if (!(v >= 0)) {
            refuse_silently(event);
            return;
        }
        set_droplet_height(v / f);
    } else if (key == "droplet_diameter" || key == "droplet_x_size" || key == "droplet_y_size") {
        // The smallest size is compared in the unit the tree shows.
        const double v = as_double(value);
        if (!(v >= smallest_length)) {
            refuse_silently(event);
            return;
        }
        if (key == "droplet_diameter") set_droplet_diameter(v / f);
        if (key == "droplet_x_size") w.droplet_layer.droplet_x_size = v / f;
        if (key == "droplet_y_size") w.droplet_layer.droplet_y_size = v / f;
    } else if (key == "droplet_coverage") {
        const double v = as_double(value);
        // Both ends are accepted: 1 and 100 pass, 0.5 is refused.
        if (!(v >= 1 && v <= 100)) {
            refuse_silently(event);
            return;
        }
        set_droplet_coverage(v);
    } else if (key == "droplet_conductivity" || key == "droplet_conductivity_gnd") {
        const double v = as_double(value);
        if (!(v >= 0 && v <= 100)) {
            refuse_silently(event);
            return;
        }
        if (key == "droplet_conductivity") set_droplet_conductivity(v);
        else set_droplet_grounding(v);
    } else if (key == "droplet_permittivity") {
        const double v = as_double(value);
        if (!(v >= 1)) {
            refuse_silently(event);
            return;
        }
        set_droplet_permittivity(v);
    } else if (key == "stop_droplets_at_3D_models") {
        w.droplet_layer.stop_droplets_at_3D_models = value.GetBool();
    }
    // Resistance settings.
    else if (key == "sheet_resistance") {
        const double v = as_double(value);
        if (!(v >= 0)) {
            refuse_silently(event);
            return;
        }
        w.sheet_resistance = v;
    } else if (key == "sheet_resistance_quick") {
        // Indexed by the row's choice, so choice 3 gives 15.0. Entry 0 merely keeps the numbering
        // aligned and is not read, as choices below 1 are ignored.
        static constexpr double quick[] = {0.0, 0.0005, 0.001, 15.0, 50.0, 100.0, 150.0};
        const long choice = as_long(value);
        if (choice >= 1 && choice <= 6) w.sheet_resistance = quick[choice];
        // Lets the sheet_resistance row show the value picked here.
        post_rebuild_tree("-1");
        return;
    } else if (key == "select_resistance_per_layer") {
        // Per-layer resistance and one uniform resistance exclude each other, so a single inverted
        // flag holds both.
        w.uniform_sheet_resistance = !value.GetBool();
        post_rebuild_tree("-1");
    }
    if (view != nullptr) view->Refresh(false);
}

// The grid sends this after on_project_tree_changing let the value through, so a refused edit does
// not mark the stack-up as changed or enable undo.
void korGUIMainFrame::on_project_tree_changed(wxPropertyGridEvent& event) {
    if (event.GetProperty() == nullptr) return;
    set_stackup_changed(true);
    m_undo_button->Enable(true);
    get_modified_stackup().stackup_changed = stackup_changed;
    if (view != nullptr) view->Refresh(false);
}

void korGUIMainFrame::on_queue_list_changed(wxPropertyGridEvent& event) {
    wxPGProperty* p = event.GetProperty();
    long index = -1;
    // Row names are electrode numbers. A name that is not a number, or a number beyond the current
    // electrode count, is ignored before anything is changed.
    if (p == nullptr || !parse_index(p->GetBaseName(), index) || index < 0 ||
        static_cast<size_t>(index) >= get_electrode_count())
        return;
    unsaved_changes = true;
    const bool v = p->GetValue().GetBool();
    Cube_Overworld* world = get_overworld();
    // Electrodes joined by resistors or inductors are one conductor: queued together.
    std::vector<int> list = collect_connected_electrodes(world->custom_components.items, static_cast<int>(index));
    if (world->connect_electrodes_with_same_names) {
        std::vector<std::string> seen;
        // Walks by index because the list grows inside the loop, which would invalidate iterators.
        // Additions are visited too, so names and joints chain: ticking 2 "A" finds 5 "A", which
        // brings its joined 7 "B", which in turn finds 9 "B".
        for (size_t k = 0; k < list.size(); ++k) {
            const int e = list[k];
            if (e < 0 || static_cast<size_t>(e) >= get_electrode_count()) continue;
            const std::string name = get_electrode_name(static_cast<size_t>(e));
            // A name already handled has had its namesakes added, so repeating the scan would find
            // nothing new.
            if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
            seen.push_back(name);
            for (size_t j = 0; j < get_electrode_count(); ++j) {
                if (get_electrode_name(j) != name || std::find(list.begin(), list.end(), static_cast<int>(j)) != list.end())
                    continue;
                // The namesake comes with the electrodes joined to it.
                for (const int joined : collect_connected_electrodes(world->custom_components.items, static_cast<int>(j)))
                    if (std::find(list.begin(), list.end(), joined) == list.end()) list.push_back(joined);
            }
        }
    }
    for (const int e : list) {
        if (e < 0) continue;
        set_electrode_enabled_at(static_cast<size_t>(e), v);
        if (view != nullptr) view->set_electrode_enabled(e, v);
    }
    refresh_electrode_row(static_cast<size_t>(index));
    // The box shows its new state before the view recolours the electrodes, which on a large
    // board takes long enough for a user to click again and undo the tick.
    m_settings_prop_grid->Update();
    if (view != nullptr) {
        view->update_electrode_colors();
        view->Refresh(false);
    }
    // One electrode is covered by the row refresh above. With more, other rows have to change too,
    // and the queued event redraws the list after the grid has finished with this one.
    if (list.size() > 1) wxQueueEvent(this, new wxCommandEvent(rebuild_queue_list_event, 0));
}

void korGUIMainFrame::on_driven_shield_list_changed(wxPropertyGridEvent& event) {
    wxPGProperty* p = event.GetProperty();
    long index = -1;
    if (p == nullptr || !parse_index(p->GetBaseName(), index) || index < 0 ||
        static_cast<size_t>(index) >= get_electrode_count())
        return;
    unsaved_changes = true;
    const bool v = p->GetValue().GetBool();
    Cube_Overworld* world = get_overworld();
    // A driven shield spreads over resistors only.
    const std::vector<int64_t> list = world->custom_components.enabled
                                          ? resistor_joined_electrodes(world->custom_components.items, index)
                                          : std::vector<int64_t>{index};
    for (const int64_t e : list) {
        set_electrode_driven_shield(static_cast<size_t>(e), v);
        if (view != nullptr) view->set_electrode_driven_shield(static_cast<int>(e), v);
    }
    if (view != nullptr) {
        view->update_electrode_colors();
        view->Refresh(false);
    }
    // Ticking an electrode switches the whole feature on, while unticking one leaves it on.
    // SetValue on a wx check box sends no event, so the active state is set by a separate call.
    if (v) {
        m_enable_driven_shield_check->SetValue(true);
        set_driven_shield_active(true);
    }
    // The cache is emptied before results are shown again, so that the display does not reuse
    // values from the earlier shield setting.
    clear_cached_results();
    show_results();
    // Put off until the grid is done with this event, since the rebuild replaces the row being
    // handled.
    if (list.size() > 1) CallAfter([this]() { build_driven_shield_list(); });
}

// Called while the edit is still pending, so the tree rebuild is held throughout the dialogs shown
// here. The file is rasterized into local buffers first, and the layer's pixels and path are
// replaced only once that has worked.
void korGUIMainFrame::replace_layer_design_file(wxPropertyGridEvent& event, size_t index) {
    World& w = get_modified_stackup();
    Layer& layer = w.layers[index];
    const std::string path = event.GetValue().GetString().utf8_string();
    // Exactly one entry means go ahead. Cancelling empties the list, and a file with no layer
    // names to choose from keeps the default entry.
    std::vector<DXF_settings> settings(1, DXF_settings{});
    std::vector<std::string> names;
    const Dxf_file_read read = read_dxf_layer_names(this, path, names);
    if (read == Dxf_file_read::cancelled) settings.clear();
    if (read == Dxf_file_read::read) {
        DXF_wizard wizard(this, path, settings.front(), names, false);
        if (wizard.ShowModal() == wxID_OK) settings = wizard.get_dxf_settings();
        else settings.clear();
    }
    if (settings.size() != 1) return;  // a cancelled reading or wizard changes nothing and refuses nothing
    // Cleared before rasterizing, which takes these settings: a confirmation given for the
    // previous file must not count for the new one.
    layer.drill_settings.confirmed = false;
    std::vector<uint8_t> raster;
    int32_t width = 0, height = 0;
    bool ok = false;
    Pixel_box drawn = Pixel_box::whole();
    try {
        // ok starts as false and is set by the work itself, so an exception ends in the same
        // refusal as an unreadable file.
        run_with_please_wait(this, "Extracting data from Gerber", [&] {
            ok = rasterize_design_file(path, w, raster, width, height, settings.front(), layer.drill_settings,
                                       layer.x_offset, layer.y_offset, layer.mirror_x, layer.mirror_y,
                                       layer.mirror_extent_x_min, layer.mirror_extent_x_max, layer.mirror_extent_y_min,
                                       layer.mirror_extent_y_max, nullptr, &drawn);
        });
    } catch (const std::exception& e) {
        std::cerr << "Rasterizing " << path << ": " << e.what() << std::endl;
    }
    if (!ok) {
        // The grid shows the refusal; it names the file and why.
        std::string reason = "not a design file Korvel can read";
        // Opening the file again tells the two causes apart. If it opens, its content is the
        // problem and the default reason stays; if not, errno is read at once, before another call
        // can change it.
        if (std::FILE* f = std::fopen(path.c_str(), "rb")) std::fclose(f);
        else reason = std::strerror(errno);
        refuse_with(event, wxString::FromUTF8("Could not open " + path + ": " + reason));
        return;
    }
    layer.set_pixels(raster, width, height, path);
    layer.source_path = path;
    layer.dxf_settings = settings.front();
    // A file that states a negative polarity makes the layer negative; the user's own invert
    // flag stays otherwise. The raster then reads as any later refresh of the layer makes it.
    if (!layer.dxf_settings.is_dxf && has_negative_file_polarity(path)) layer.inverted = true;
    // Comes after the inverted flag is settled, and passes on the box that rasterizing reported as
    // drawn.
    apply_layer_flags(layer, drawn);
    if (w.fit_layout_to_design) {
        std::string kept;
        run_with_please_wait(this, "Extracting size from Gerber", [&] { kept = update_layer_design_bounds(w); });
        // A non-empty text is a notice for the user; the new bounds are shown in the fields either
        // way.
        if (!kept.empty()) wxMessageBox(wxString::FromUTF8(kept), "Message", wxOK, this);
        const double f = display_factor();
        // ChangeValue, unlike SetValue, sends no text event, so filling the fields is not taken
        // for typing. Bounds are stored in inches: 2 is shown as 50.8 in millimetres.
        m_x_min_field->ChangeValue(wxString() << w.x_min * f);
        m_x_max_field->ChangeValue(wxString() << w.x_max * f);
        m_y_min_field->ChangeValue(wxString() << w.y_min * f);
        m_y_max_field->ChangeValue(wxString() << w.y_max * f);
        w.layers_need_rasterizing = true;
    }
}
