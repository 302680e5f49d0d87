// The project tree's 3D-model category and its keys: one entry per surrounding model of the
// edited stack-up (identical springs share one entry, linked models stand under the model they
// move with), and the edits of their settings, materials, positions, springs and bezels.
#include <wx/msgdlg.h>
#include <wx/propgrid/propgrid.h>
#include <wx/propgrid/props.h>

#include <algorithm>
#include <cstdlib>
#include <deque>

#include "stl_loader.h"
#include "korGUI/file_row_property.h"
#include "korGL/korGL.h"
#include "korGUI/button_property.h"
#include "korGUI/kor_gui_main_frame.h"
#include "korGUI/model_dialogs.h"
#include "persistence/preferences.h"
#include "primitive_model.h"
#include "world.h"
#include "world_model.h"

namespace {

// The trailing space is part of the name: entries read "world_model_no 3", and the handlers
// recover the index by reading what follows that space.
constexpr const char* model_prefix = "world_model_no ";

// Lengths are stored in inches and multiplied by this for display, and typed lengths are divided
// by it. With millimetres chosen, 0.1 in shows as 2.54 and a typed 25.4 is stored as 1. The
// preferences must be loaded before is_inches is read, hence the first call.
double factor() {
    ensure_preferences_loaded();
    return is_inches ? 1.0 : 25.4;
}
wxString suffix() { return is_inches ? " (in)" : " (mm)"; }

// Succeeds only when the whole text is a number: "12" passes, "12a" and empty text fail. On
// failure n may already hold the leading digits (12 for "12a"), so a caller must not use it
// without checking the result.
bool parse_whole(const wxString& text, long& n) {
    const wxScopedCharBuffer b = text.utf8_str();
    if (b.length() == 0) return false;
    char* end = nullptr;
    n = std::strtol(b.data(), &end, 10);
    return end != b.data() && *end == '\0';
}

wxString entry_name(size_t i) { return wxString::Format("%s%zu", model_prefix, i); }

// Reads a grid value whatever type the editor delivered. Text is read with a decimal point
// regardless of locale, and text without a number gives 0, which the keys that demand a positive
// value then refuse.
double as_number(const wxVariant& v) {
    if (v.GetType() == "double") return v.GetDouble();
    if (v.GetType() == "long") return static_cast<double>(v.GetLong());
    double d = 0;
    v.GetString().ToCDouble(&d);
    return d;
}
// The whole-number counterpart of as_number, used for enum choices and counts. A double loses its
// fraction towards zero, so 2.9 gives 2.
long as_whole(const wxVariant& v) {
    if (v.GetType() == "long") return v.GetLong();
    if (v.GetType() == "double") return static_cast<long>(v.GetDouble());
    long n = 0;
    v.GetString().ToLong(&n);
    return n;
}

// Height of the stack's upper face above zero, as the sum of the layer thicknesses; an empty stack
// gives 0. A rescaled model is set down on this height.
double stack_top(const World& w) {
    double h = 0;
    for (const Layer& l : w.layers) h += l.thickness;
    return h;
}

// A model with link -1, or one whose link names no other model of the list.
bool top_level(const std::vector<World_Model>& models, size_t i) {
    // A model linked to itself counts as top level too, otherwise the tree would wait for an entry
    // that only this model could create.
    const int32_t link = models[i].move_together_with;
    return link < 0 || static_cast<size_t>(link) >= models.size() || static_cast<size_t>(link) == i;
}

// Sets `permittivity` on model i's link tree, breadth first; a cycle ends at the marks.
// With `custom_only` only models of material "Custom" take it.
void spread_permittivity(std::vector<World_Model>& models, size_t i, bool custom_only) {
    // The value is read from model i once, and model i itself is not written.
    const double value = models[i].permittivity;
    std::vector<bool> visited(models.size(), false);
    std::deque<int64_t> queue{static_cast<int64_t>(i)};
    // Queues the direct followers of j by scanning the whole list, since links are stored only in
    // the follower. A model may be queued more than once; the marks drop the repeats.
    auto children = [&](int64_t j) {
        for (size_t c = 0; c < models.size(); ++c)
            if (models[c].move_together_with == j) queue.push_back(static_cast<int64_t>(c));
    };
    children(static_cast<int64_t>(i));
    while (!queue.empty()) {
        const int64_t j = queue.front();
        queue.pop_front();
        if (j < 0 || static_cast<size_t>(j) >= models.size() || visited[static_cast<size_t>(j)]) continue;
        visited[static_cast<size_t>(j)] = true;
        World_Model& m = models[static_cast<size_t>(j)];
        // A model that does not take the value is still walked through. With custom_only, a Glass
        // model between i and a Custom one keeps its own permittivity, while the Custom one below
        // it gets the value of i.
        if (static_cast<size_t>(j) != i && (!custom_only || m.material_index == 0)) m.permittivity = value;
        children(j);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The category

wxPGProperty* korGUIMainFrame::build_model_category(wxPGProperty* settings) {
    // Rebuilds the category from the model list and returns it. Each entry carries its model's
    // list index in its name, so these names are valid only until models are inserted or erased;
    // edits that do so ask for a new tree.
    wxPropertyGrid* grid = m_stackup_prop_grid;
    World& w = get_modified_stackup();
    std::vector<World_Model>& models = w.world_models;
    const double f = factor();
    wxPGProperty* c =
        grid->Insert(settings, 0, new wxPropertyCategory("3D model settings - Right click to import or modify", "world_models"));
    grid->SetPropertyAttributeAll(wxPG_BOOL_USE_CHECKBOX, true);
    if (w.world_models_fill_gaps)
        grid->AppendIn(c, new wxFloatProperty("Permittivity of filler", "world_models_fill_gaps_permittivity",
                                              w.world_models_fill_gaps_permittivity));
    // The row names are plain keys such as "world_models_x_position" and repeat under every model.
    // A key alone therefore does not identify a model: on_model_tree_changing finds it by climbing
    // to the enclosing entry.
    auto length = [&](wxPGProperty* parent, const wxString& label, const char* name, double inches) {
        return grid->AppendIn(parent, new wxFloatProperty(label + suffix(), name, inches * f));
    };
    // Adds the permittivity and material rows, shared by bezels and ordinary models. They are left
    // out for a linked model with material index 0 whose leader imposes one permittivity on its
    // followers, as the value is then edited at the leader.
    auto material_block = [&](wxPGProperty* parent, size_t i) {
        const World_Model& m = models[i];
        const int32_t link = m.move_together_with;
        if (link >= 0 && static_cast<size_t>(link) < models.size() && static_cast<size_t>(link) != i &&
            models[static_cast<size_t>(link)].same_permittivity_for_all_children && m.material_index == 0)
            return;
        if (m.is_dielectric) grid->AppendIn(parent, new wxFloatProperty("Permittivity", "world_models_permittivity", m.permittivity));
        wxPGChoices materials;
        const char* names[] = {"Metallic", "Custom", "Air", "PCB", "Plastic", "Glass"};
        // Choice values start at -1, so Metallic is -1, Custom 0 and Glass 4. From 0 up they equal
        // material_index, and the material key stores them unchanged.
        for (int k = 0; k < 6; ++k) materials.Add(names[k], k - 1);
        // A model that is not a dielectric shows as Metallic whatever material_index still holds.
        grid->AppendIn(parent, new wxEnumProperty("Layer material", "world_models_layer_material", materials,
                                                  m.is_dielectric ? m.material_index : -1));
    };

    // Shows a whole group through the parameters of model i, which works because the members are
    // identical. The label counts from 1 but the entry name from 0: model 4 alone reads "Spring 5"
    // and is named "world_model_no 4".
    auto build_spring_group = [&](size_t i, size_t members) {
        const World_Model& m = models[i];
        const Primitive_Model& s = m.primitive;
        const wxString label = members == 1 ? wxString::Format("Spring %zu", i + 1) : wxString::Format("Group of springs %zu", i + 1);
        wxPGProperty* node = grid->AppendIn(c, new wxStringProperty(label, entry_name(i), wxEmptyString));
        // Only the heading row is made read-only; the rows under it stay editable.
        node->ChangeFlag(wxPG_PROP_READONLY, true);
        grid->AppendIn(node, new wxIntProperty("Number (edit to increase/decrease)", "world_models_number_of_springs",
                                               static_cast<long>(members)));
        if (m.is_dielectric) grid->AppendIn(node, new wxFloatProperty("Permittivity", "world_models_permittivity", m.permittivity));
        wxPGChoices layers;
        // The value of each choice is the layer's index, so the handler can store the chosen value
        // directly as the spring's layer.
        for (size_t k = 0; k < w.layers.size(); ++k) layers.Add(wxString::FromUTF8(w.layers[k].name.c_str()), static_cast<int>(k));
        // An index outside the stack (a new spring's "to" is -1) means the last layer, as the
        // spring's fit between its layers reads it.
        auto shown_layer = [&](int64_t k) {
            // The cast turns a negative index into a huge one, so a single comparison catches both
            // ends: with 4 layers, -1 and 7 both show as layer 3. The stored index is not altered
            // by showing it.
            const uint64_t u = static_cast<uint64_t>(k);
            return static_cast<int>(u >= w.layers.size() ? w.layers.size() - 1 : u);
        };
        grid->AppendIn(node, new wxEnumProperty("From layer", "world_models_spring_from_layer", layers, shown_layer(s.spring_from_layer)));
        grid->AppendIn(node, new wxEnumProperty("To layer", "world_models_spring_to_layer", layers, shown_layer(s.spring_to_layer)));
        length(node, "Wire diameter", "world_models_spring_thread_diameter", s.wire_diameter);
        grid->AppendIn(node, new wxBoolProperty("Plain cylindrical spring", "world_models_spring_plain_cylindrical", s.plain_cylindrical));
        // Which rows exist depends on the flags here, which is why the keys that switch these
        // flags also request a rebuild. A plain spring has one diameter, kept in diameter_bottom,
        // and no rows for spirals or a middle diameter.
        if (s.plain_cylindrical) {
            length(node, "Spring diameter", "world_models_spring_diameter", s.diameter_bottom);
        } else {
            grid->AppendIn(node, new wxBoolProperty("Same diameter top and bottom", "world_models_spring_diameter_top_equals_bottom",
                                                    s.same_diameter));
            if (s.same_diameter) {
                length(node, "Spring diameter", "world_models_spring_diameter", s.diameter_bottom);
            } else {
                // The middle diameter is offered only when top and bottom differ; with equal
                // diameters its flag may stay set but has no row.
                grid->AppendIn(node, new wxBoolProperty("Different diameter in middle", "world_models_spring_middle_diameter_enabled",
                                                        s.middle_diameter_enabled));
                length(node, "Spring diameter bottom", "world_models_spring_diameter", s.diameter_bottom);
                if (s.middle_diameter_enabled) {
                    grid->AppendIn(node, new wxFloatProperty("Middle fraction (0 to 1)", "world_models_spring_middle_diameter_fraction",
                                                             s.middle_fraction));
                    length(node, "Spring diameter middle", "world_models_spring_middle_diameter", s.middle_diameter);
                }
                length(node, "Spring diameter top", "world_models_spring_diameter_top", s.diameter_top);
            }
            grid->AppendIn(node, new wxBoolProperty("Spiral on top of spring", "world_models_spring_spiral_on_top", s.spiral_on_top));
            if (s.spiral_on_top)
                grid->AppendIn(node, new wxFloatProperty("Spiral on top size", "world_models_spring_spiral_on_top_size", s.spiral_on_top_size * f));
            grid->AppendIn(node, new wxBoolProperty("Spiral on bottom of spring", "world_models_spring_spiral_on_bot", s.spiral_on_bottom));
            if (s.spiral_on_bottom)
                grid->AppendIn(node, new wxFloatProperty("Spiral on bottom size", "world_models_spring_spiral_on_bot_size",
                                                         s.spiral_on_bottom_size * f));
        }
        length(node, "Distance per revolution", "world_models_spring_distance_per_revolution", s.distance_per_revolution);
        wxPGChoices connections;
        connections.Add("Conductive rim", 0);
        connections.Add("Conductive center", 1);
        connections.Add("Conductive cross", 2);
        connections.Add("None", 3);
        grid->AppendIn(node, new wxEnumProperty("Spring electrical connection", "world_models_spring_electrical_connection",
                                                connections, static_cast<int>(s.electrical_connection)));
    };

    // A bezel's entry is a read-only heading, as its shape comes from the parameters below and not
    // from a file.
    auto build_bezel = [&](size_t i) {
        const World_Model& m = models[i];
        wxPGProperty* node = grid->AppendIn(c, new wxStringProperty(wxString::FromUTF8(m.name.c_str()), entry_name(i), wxEmptyString));
        node->SetHelpString("Right click and select Remove This Model to remove the bezel");
        node->ChangeFlag(wxPG_PROP_READONLY, true);
        material_block(node, i);
        length(node, "Bezel width X", "world_models_bezel_width_x", m.bezel_width_x);
        length(node, "Bezel width Y", "world_models_bezel_width_y", m.bezel_width_y);
        length(node, "Aperture size X", "world_models_aperture_size_x", m.aperture_size_x);
        length(node, "Aperture size Y", "world_models_aperture_size_y", m.aperture_size_y);
        grid->AppendIn(node, new wxBoolProperty("Centered aperture", "world_models_bezel_centered_aperture", m.centered_aperture));
        // The aperture centre is the model's own position, so these two rows edit position.x and
        // position.y. They are hidden while the aperture is centred.
        if (!m.centered_aperture) {
            length(node, "Aperture center X", "world_models_aperture_pos_x", m.position.x);
            length(node, "Aperture center Y", "world_models_aperture_pos_y", m.position.y);
        }
        length(node, "Bezel thickness", "world_models_bezel_thickness", m.bezel_thickness);
        length(node, "Aperture thickness", "world_models_aperture_thickness", m.aperture_thickness);
        // Angles are not lengths: this row bypasses the unit conversion, and its handler stores
        // the value undivided.
        grid->AppendIn(node, new wxFloatProperty("Bevel angle (degrees)", "world_models_bezel_bevel_angle", m.bevel_angle));
        grid->AppendIn(node, new wxBoolProperty("Rounded edges", "world_models_bezel_rounded_edges", m.rounded_edges));
        length(node, "Extension downwards", "world_models_bezel_extend_below_0", m.extend_below);
    };

    // Adds a file-based model under the category or under the model it follows. With `top` false,
    // the scale and placement rows are left out, because a follower gets these through the model
    // it is linked to.
    auto build_ordinary = [&](size_t i, wxPGProperty* parent, bool top) {
        World_Model& m = models[i];
        const size_t n = models.size();
        // Priority runs against the list order: of 5 models, the one at index 4 has priority 1 and
        // the one at index 0 has priority 5.
        auto* entry = new File_Row_Property(wxString::FromUTF8(m.name.c_str()) + wxString::Format(", priority %zu", n - i), entry_name(i),
                                         wxString::FromUTF8(m.file_path.c_str()));
        entry->SetAttribute(wxPG_FILE_SHOW_FULL_PATH, false);
        entry->SetAttribute(wxPG_FILE_WILDCARD, model_file_wildcard);
        grid->AppendIn(parent, entry);
        entry->SetHelpString(
            "Priority controls evaluation order. Models with lower values display in front of higher-values models.\n"
            "Use the UP/DOWN arrows below to change the priority of the selected model.");
        // The material key accepts a dielectric for any mesh; this check during the rebuild turns
        // it back to metallic if the mesh is not closed. It stands before material_block so that
        // the row shows the corrected state. Clearing the flag also keeps the message from
        // returning at the next rebuild.
        if (m.is_dielectric && !m.is_closed) {
            wxMessageBox("The model can not be set as a dielectric element\nIt might not be watertight, please check that "
                         "the 3D model does not have holes or degeneracies\nFeel free to contact Korvel if you would like "
                         "for us to check your model",
                         "Degenerate model", wxOK | wxCENTRE, nullptr);
            m.is_dielectric = false;
        }
        // The entry's own cells only: set once its rows stand, so they keep the grid's font.
        auto set_font = [&]() {
            wxFont font = grid->GetFont();
            if (!m.is_visible) font = font.Strikethrough();
            else if (top) font = font.Bold();
            for (unsigned int col = 0; col < 2; ++col) entry->GetOrCreateCell(col).SetFont(font);
        };
        // A hidden model gets only its struck-through file row, with no settings below it.
        if (!m.is_visible) return set_font();
        if (top) grid->AppendIn(entry, new wxFloatProperty("Scale", "world_models_scale", m.scale));
        material_block(entry, i);
        if (top) {
            bool followed = false;
            // Only direct followers count here, so the option is offered just where at least one
            // model names this one as its leader.
            for (size_t k = 0; k < n; ++k) followed |= k != i && models[k].move_together_with == static_cast<int32_t>(i);
            if (followed)
                grid->AppendIn(entry, new wxBoolProperty("Use same permittivity for custom material sub-models",
                                                         "world_models_same_permittivity_for_all_children",
                                                         m.same_permittivity_for_all_children));
            grid->AppendIn(entry, new wxBoolProperty("Lock model position", "world_models_lock_position", m.lock_position));
            grid->SetPropertyAttributeAll(wxPG_BOOL_USE_CHECKBOX, true);
            // This node repeats the entry name of its model, so climbing from a position or angle
            // row meets the right index already at the first parent.
            wxPGProperty* place = grid->AppendIn(entry, new wxStringProperty("Position and rotation", entry_name(i), wxEmptyString));
            length(place, "X position", "world_models_x_position", m.position.x);
            length(place, "Y position", "world_models_y_position", m.position.y);
            length(place, "Z position", "world_models_z_position", m.position.z);
            const char* rotate_help = "To better adjust rotation, click Rotate Manually";
            grid->AppendIn(place, new wxFloatProperty("Roll (deg)", "world_models_roll", m.angles.x))->SetHelpString(rotate_help);
            grid->AppendIn(place, new wxFloatProperty("Pitch (deg)", "world_models_pitch", m.angles.y))->SetHelpString(rotate_help);
            grid->AppendIn(place, new wxFloatProperty("Yaw (deg)", "world_models_yaw", m.angles.z))->SetHelpString(rotate_help);
            // The button is given the model's index at build time, so it too depends on a rebuild
            // after the list changes.
            grid->AppendIn(place, new RotateManuallyButtonProperty(grid, this, &korGUIMainFrame::on_rotate_manually, "Rotate Manually",
                                                                   "Rotate manually", wxString::Format("rotate_manually_for_model%zu", i),
                                                                   static_cast<int>(i)));
            place->SetExpanded(false);
        }
        set_font();
    };

    // Models are taken from the end of the list; after a top-level model or a bezel the sweep
    // starts again from the end, so the model with priority 1 comes first. A linked model waits
    // until the entry of the model it follows stands directly under the category.
    const size_t n = models.size();
    // `marked` holds the models already represented in the tree, and `left` counts the others. The
    // loop ends when none are left, so whatever marks a model must also lower `left`.
    std::vector<bool> marked(n, false);
    size_t left = n;
    // The first step lowers this below 0 and wraps to the last model. As an example, take models 0
    // and 2 at top level and 1 linked to 0: the sweep builds 2, passes over 1, builds 0, restarts
    // at 2 and then places 1 under 0.
    long i = -1;
    bool restart = false;
    size_t idle = 0;  // steps since the last model was handled
    while (left > 0) {
        --i;
        if (i < 0) i = static_cast<long>(n) - 1;
        if (restart) i = static_cast<long>(n) - 1;
        const size_t k = static_cast<size_t>(i);
        World_Model& m = models[k];
        ++idle;
        // The restart flag must be cleared here: the last model is often marked already, and with
        // the flag still set every step would jump back to it and the loop would not end.
        if (marked[k]) {
            restart = false;
            continue;
        }
        // The group has to include model k, since k is marked only through it. Because the sweep
        // runs downwards, the head is the member with the highest index: identical springs 2, 5
        // and 6 give one entry named after 6, with a count of 3.
        if (m.is_primitive) {
            const std::vector<uint64_t> group = find_identical_primitive_models(m.primitive, models);
            size_t members = 0;
            for (uint64_t g : group)
                if (g < n && !marked[g]) {
                    marked[g] = true;
                    --left;
                    ++members;
                }
            build_spring_group(k, members);
            restart = false;
            idle = 0;
            continue;
        }
        // A bezel is placed directly under the category without looking at its link.
        if (m.is_bezel) {
            marked[k] = true;
            --left;
            build_bezel(k);
            restart = true;
            idle = 0;
            continue;
        }
        const bool top = top_level(models, k);
        // A linked model that has to wait must not restart the sweep, or the models below it,
        // among them perhaps its leader, would not be reached.
        restart = top;
        wxPGProperty* parent = c;
        if (!top) {
            parent = nullptr;
            // Only the direct children of the category are searched, so the tree is at most one
            // link deep.
            const wxString wanted = entry_name(static_cast<size_t>(m.move_together_with));
            for (unsigned int e = 0; e < c->GetChildCount() && parent == nullptr; ++e)
                if (c->Item(e)->GetBaseName() == wanted) parent = c->Item(e);
            // A link that never finds an entry (to a linked model, or to a spring that does not
            // head its group) would stall the sweep: after a whole sweep without progress the
            // model is shown as a top-level one.
            if (parent == nullptr && idle <= 2 * n) continue;
        }
        // Marking comes before building, and resetting `idle` gives the models still waiting a
        // fresh allowance, as this entry may be the one they need.
        marked[k] = true;
        --left;
        idle = 0;
        // A model whose leader has no entry gets the full set of top-level rows, but its stored
        // link is left unchanged.
        if (parent == nullptr) {
            build_ordinary(k, c, true);
            restart = true;
        } else {
            build_ordinary(k, parent, top);
        }
    }
    // The attribute reaches only properties that exist when it is set, so it is applied once more
    // after all entries have been added.
    grid->SetPropertyAttributeAll(wxPG_BOOL_USE_CHECKBOX, true);
    return c;
}

// Selects the entry of a model by its list index. Springs that do not head their group have no
// entry of their own, and for them the selection stays as it is.
void korGUIMainFrame::select_world_model_entry(size_t index) {
    wxPropertyGrid* grid = m_stackup_prop_grid;
    // The model's own entry comes before its "Position and rotation" node of the same name.
    for (wxPropertyGridIterator it = grid->GetIterator(wxPG_ITERATE_ALL); !it.AtEnd(); ++it)
        if ((*it)->GetBaseName() == entry_name(index)) {
            // The second argument keeps the keyboard focus where it is instead of moving it into
            // the row's editor.
            grid->SelectProperty(*it, false);
            grid->EnsureVisible(*it);
            return;
        }
}

// ---------------------------------------------------------------------------------------------
// The keys

bool korGUIMainFrame::on_model_tree_changing(wxPropertyGridEvent& event) {
    wxPGProperty* property = event.GetProperty();
    const wxString key = property->GetBaseName();
    // The result tells whether the key belongs to the model category, not whether the edit was
    // accepted: false hands the key on, while refused edits and edits without effect also return
    // true.
    if (!key.StartsWith("world_model")) return false;
    World& w = get_modified_stackup();
    std::vector<World_Model>& models = w.world_models;
    const double f = factor();
    // This is the value about to be set; the property still holds the old one, and a veto keeps
    // it.
    const wxVariant value = event.GetValue();

    // Handled before the search for an enclosing model, because the filler's row stands directly
    // under the category.
    if (key == "world_models_fill_gaps_permittivity") {
        w.world_models_fill_gaps_permittivity = as_number(value);
        return true;
    }
    // The cast tells a model's file row from the headings that share the name prefix, such as
    // "Position and rotation" or a spring's heading. Only the file row's value is a path.
    if (key.StartsWith(model_prefix) && dynamic_cast<wxFileProperty*>(property) != nullptr) {
        long i = -1;
        if (parse_whole(key.AfterLast(' '), i) && i >= 0 && static_cast<size_t>(i) < models.size())
            replace_model_file(event, static_cast<size_t>(i), value.GetString());
        return true;
    }

    // The model of a per-model key: the nearest group named "world_model_no <i>".
    long index = -1;
    // The climb stops at the nearest match, so a row of a linked model yields that model's index
    // and not that of the leader it is nested under.
    for (wxPGProperty* p = property->GetParent(); p != nullptr && !p->IsRoot(); p = p->GetParent()) {
        const wxString name = p->GetBaseName();
        if (name.StartsWith(model_prefix)) {
            // A failed parse may have left leading digits in `index`, so it is reset to keep a
            // malformed name from selecting a model.
            if (!parse_whole(name.Mid(wxStrlen(model_prefix)), index)) index = -1;
            break;
        }
    }
    if (index < 0 || static_cast<size_t>(index) >= models.size()) return true;
    const size_t i = static_cast<size_t>(index);
    World_Model& m = models[i];
    auto refuse = [&event]() { event.Veto(); };

    if (key == "world_models_scale") {
        const double v = as_number(value);
        // Written as a negation so that NaN is refused along with zero and negative values.
        if (!(v > 0)) return refuse(), true;
        // The model and its direct followers take the same scale, so that the parts keep fitting
        // together.
        std::vector<size_t> group{i};
        for (size_t k = 0; k < models.size(); ++k)
            if (k != i && models[k].move_together_with == static_cast<int32_t>(i)) group.push_back(k);
        for (size_t k : group) {
            models[k].scale = v;
            prepare_model(models[k]);
        }
        // Placement follows once the geometry has its new scale: first inside the board's bounds,
        // then down onto the stack. The followers are moved last so that they receive the final
        // transform.
        models[i].clamp_to_bounds(w.x_min, w.x_max, w.y_min, w.y_max);
        models[i].place_lowest_vertex_at(stack_top(w));
        w.propagate_model_transform(models[i]);
    } else if (key == "world_models_permittivity") {
        const double v = as_number(value);
        if (!(v > 0)) return refuse(), true;
        m.permittivity = v;
        // A typed value makes the material Custom: Plastic edited from 3.4 to 3.5 is no longer a
        // preset. In the spread below, only followers that are Custom take the value.
        m.material_index = 0;
        if (m.same_permittivity_for_all_children) spread_permittivity(models, i, true);
        // A spring's permittivity is the group's.
        if (m.is_primitive)
            for (uint64_t g : find_identical_primitive_models(m.primitive, models)) models[g].permittivity = v;
    } else if (key == "world_models_same_permittivity_for_all_children") {
        // Switching this on copies the value to the direct Custom followers at once; switching it
        // off leaves them with what they have. The rebuild is needed because material_block hides
        // or shows the followers' rows by this flag.
        m.same_permittivity_for_all_children = value.GetBool();
        if (value.GetBool())
            for (World_Model& child : models)
                if (&child != &m && child.move_together_with == static_cast<int32_t>(i) && child.material_index == 0)
                    child.permittivity = m.permittivity;
        post_rebuild_tree("-1");
    } else if (key == "world_models_layer_material") {
        const long v = as_whole(value);
        if (v == -1) {
            m.is_dielectric = false;
        } else {
            m.is_dielectric = true;
            m.material_index = static_cast<int32_t>(v);
            // Indexed by material_index: Air 1.0, PCB 4.8, Plastic 3.4, Glass 7.0. Slot 0 is only
            // a filler, as Custom keeps the permittivity the model already has.
            static constexpr double presets[] = {0.0, 1.0, 4.8, 3.4, 7.0};
            if (v >= 1 && v <= 4) m.permittivity = presets[v];
            // Unlike a typed permittivity, a chosen material spreads its value to all linked
            // models, whatever their own material.
            if (m.same_permittivity_for_all_children) spread_permittivity(models, i, false);
        }
        post_rebuild_tree("-1");
    } else if (key == "world_models_lock_position") {
        m.lock_position = value.GetBool();
    } else if (key == "world_models_x_position" || key == "world_models_y_position" || key == "world_models_z_position") {
        const double v = as_number(value) / f;
        (key == "world_models_x_position" ? m.position.x : key == "world_models_y_position" ? m.position.y : m.position.z) = v;
        w.propagate_model_transform(m);
    } else if (key == "world_models_roll" || key == "world_models_pitch" || key == "world_models_yaw") {
        (key == "world_models_roll" ? m.angles.x : key == "world_models_pitch" ? m.angles.y : m.angles.z) = as_number(value);
        // The matrix is derived from the angles, so it is renewed before the clamp and the
        // propagation; otherwise they would run with a matrix that does not match the new angles.
        m.update_rotation_matrix();
        m.clamp_to_bounds(w.x_min, w.x_max, w.y_min, w.y_max);
        w.propagate_model_transform(m);
    } else if (key.StartsWith("world_models_spring_") || key == "world_models_number_of_springs") {
        // This call can erase or append models, which invalidates the reference m. Nothing may use
        // m after it.
        on_spring_key(event, i);
    } else if (key.StartsWith("world_models_bezel_") || key.StartsWith("world_models_aperture_")) {
        // Only the number rows use v; the check-box keys read the boolean from `value`. Lengths
        // are divided by the unit factor, and the bevel angle is stored as typed.
        const double v = as_number(value);
        if (key == "world_models_bezel_width_x") m.bezel_width_x = v / f;
        else if (key == "world_models_bezel_width_y") m.bezel_width_y = v / f;
        else if (key == "world_models_aperture_size_x") m.aperture_size_x = v / f;
        else if (key == "world_models_aperture_size_y") m.aperture_size_y = v / f;
        else if (key == "world_models_aperture_pos_x") m.position.x = v / f;
        else if (key == "world_models_aperture_pos_y") m.position.y = v / f;
        else if (key == "world_models_bezel_thickness") m.bezel_thickness = v / f;
        else if (key == "world_models_aperture_thickness") m.aperture_thickness = v / f;
        else if (key == "world_models_bezel_bevel_angle") m.bevel_angle = v;
        else if (key == "world_models_bezel_extend_below_0") m.extend_below = v / f;
        else if (key == "world_models_bezel_rounded_edges") m.rounded_edges = value.GetBool();
        else if (key == "world_models_bezel_centered_aperture") {
            m.centered_aperture = value.GetBool();
            post_rebuild_tree("-1");
        }
        // The bezel is rebuilt at once from its parameters.
        m.build_bezel(w, false);
        // The flag is cleared after the new geometry is built and before run(), so that run()
        // starts from a model marked as not prepared.
        m.prepared = false;
        m.run();
    }
    return true;
}

// Applies one spring key to the whole group of model i and then fits the springs to their layers
// again. The group is looked up before anything changes, since the old parameters are what ties
// its members together.
void korGUIMainFrame::on_spring_key(wxPropertyGridEvent& event, size_t i) {
    World& w = get_modified_stackup();
    std::vector<World_Model>& models = w.world_models;
    const double f = factor();
    const wxString key = event.GetProperty()->GetBaseName();
    const wxVariant value = event.GetValue();
    const double v = as_number(value);
    // Identical springs stay identical: every key writes the whole group.
    const std::vector<uint64_t> group = find_identical_primitive_models(models[i].primitive, models);
    if (group.empty()) return;
    // A copy, not a reference: lowering the count may erase model i, and the final fit still needs
    // these parameters to find the remaining springs.
    const Primitive_Model before = models[i].primitive;
    auto each = [&](auto&& change) {
        for (uint64_t g : group) change(models[g].primitive);
    };
    // Vetoes the event itself when the value is not positive. The caller must then return at once,
    // so that neither the change nor the fit takes place.
    auto positive = [&]() {
        if (v > 0) return true;
        event.Veto();
        return false;
    };
    if (key == "world_models_spring_thread_diameter") {
        each([&](Primitive_Model& s) { s.wire_diameter = v / f; });
    } else if (key == "world_models_spring_plain_cylindrical") {
        const bool on = value.GetBool();
        each([&](Primitive_Model& s) {
            // A plain spring excludes these features, so their flags are cleared for all members.
            // Switching back to a non-plain spring does not restore them.
            if (on) {
                s.same_diameter = true;
                s.middle_diameter_enabled = false;
                s.square = false;
                s.spiral_on_top = false;
                s.spiral_on_bottom = false;
            }
            s.plain_cylindrical = on;
        });
        post_rebuild_tree("-1");
    } else if (key == "world_models_spring_spiral_on_top" || key == "world_models_spring_spiral_on_bot") {
        const bool on = value.GetBool();
        const bool top = key == "world_models_spring_spiral_on_top";
        each([&](Primitive_Model& s) { (top ? s.spiral_on_top : s.spiral_on_bottom) = on; });
        post_rebuild_tree("-1");
    } else if (key == "world_models_spring_spiral_on_top_size") {
        each([&](Primitive_Model& s) { s.spiral_on_top_size = v / f; });
    } else if (key == "world_models_spring_spiral_on_bot_size") {
        each([&](Primitive_Model& s) { s.spiral_on_bottom_size = v / f; });
    } else if (key == "world_models_spring_diameter_top_equals_bottom") {
        each([&](Primitive_Model& s) { s.same_diameter = value.GetBool(); });
        post_rebuild_tree("-1");
    } else if (key == "world_models_spring_middle_diameter_enabled") {
        each([&](Primitive_Model& s) { s.middle_diameter_enabled = value.GetBool(); });
        post_rebuild_tree("-1");
    } else if (key == "world_models_spring_diameter") {
        if (!positive()) return;
        each([&](Primitive_Model& s) { s.diameter_bottom = v / f; });
    } else if (key == "world_models_spring_middle_diameter_fraction") {
        // Both ends are excluded, so 0 and 1 are refused; the fraction has no unit and is stored
        // undivided.
        if (!(v > 0 && v < 1)) {
            event.Veto();
            return;
        }
        each([&](Primitive_Model& s) { s.middle_fraction = v; });
    } else if (key == "world_models_spring_middle_diameter") {
        if (!positive()) return;
        each([&](Primitive_Model& s) { s.middle_diameter = v / f; });
    } else if (key == "world_models_spring_diameter_top") {
        if (!positive()) return;
        each([&](Primitive_Model& s) { s.diameter_top = v / f; });
    } else if (key == "world_models_spring_distance_per_revolution") {
        each([&](Primitive_Model& s) { s.distance_per_revolution = v / f; });
    } else if (key == "world_models_spring_from_layer") {
        each([&](Primitive_Model& s) { s.spring_from_layer = as_whole(value); });
    } else if (key == "world_models_spring_to_layer") {
        each([&](Primitive_Model& s) { s.spring_to_layer = as_whole(value); });
    } else if (key == "world_models_spring_electrical_connection") {
        each([&](Primitive_Model& s) { s.electrical_connection = as_whole(value); });
    } else if (key == "world_models_number_of_springs") {
        const long wanted = as_whole(value);
        const long size = static_cast<long>(group.size());
        // One edit may add at most 100 springs: a group of 3 accepts 0 to 103. A count of 0
        // removes the whole group.
        if (wanted < 0 || wanted > size + 100) {
            event.Veto();
            return;
        }
        if (wanted < size) {
            // The group's last springs go; links are renumbered so they name the same models.
            for (long k = 0; k < size - wanted; ++k) {
                // Taking the members from the back relies on `group` being in ascending order: an
                // erasure then shifts only indices that are no longer needed. Group 2, 5, 6
                // reduced to one loses 6, then 5.
                const size_t gone = group[static_cast<size_t>(size - 1 - k)];
                // Once model 5 goes, a link to 6 becomes 5, a link to 5 becomes -1 and the model
                // stands alone, and a link to 3 stays.
                for (World_Model& other : models)
                    if (other.move_together_with > static_cast<int32_t>(gone)) --other.move_together_with;
                    else if (other.move_together_with == static_cast<int32_t>(gone)) other.move_together_with = -1;
                models.erase(models.begin() + static_cast<std::ptrdiff_t>(gone));
            }
        } else {
            for (long k = size; k < wanted; ++k) {
                // Appending an element of the same vector is allowed even if the storage moves.
                // The reference to the copy is taken afterwards and is good only until the next
                // append. The front member's index stays valid, as additions go to the end.
                models.push_back(models[group.front()]);
                World_Model& copy = models.back();
                place_without_overlap(copy.primitive, w.x_min, w.y_min, copy, models);
            }
        }
    } else {
        // An unknown key changes nothing and therefore skips the fit.
        return;
    }
    // Springs stand between their two layers: re-fitted after every accepted key.
    const Primitive_Model shape = key == "world_models_number_of_springs" ? before : models[group.front()].primitive;
    for (uint64_t g : find_identical_primitive_models(shape, models)) fit_spring_to_layers(models[g].primitive, w, models[g]);
}

// Replaces the file behind model i: it optionally removes models from the same file, asks for the
// load options, loads, and gives the result the old placement. A file that splits into parts ends
// up as one leader with linked followers.
void korGUIMainFrame::replace_model_file(wxPropertyGridEvent& event, size_t i, const wxString& path) {
    World& w = get_modified_stackup();
    std::vector<World_Model>& models = w.world_models;
    if (i >= models.size()) return;
    // Parts of one file are told apart by a suffix: "bolt.stl submodel 2" reduces to "bolt.stl". A
    // name without the suffix is kept whole.
    auto base_of = [](const std::string& name) { return name.substr(0, name.find(" submodel ")); };
    const std::string base = base_of(models[i].file_path);
    size_t same = 0;
    // The count includes model i itself, so the question is asked only if at least one other model
    // shares the file.
    for (const World_Model& m : models) same += base_of(m.file_path) == base;
    if (same >= 2 && wxMessageBox("Should all other models with the same name be removed before replacing this model?", "Message",
                                  wxYES_NO, this) == wxYES) {
        // Running downwards means an erasure does not move the models still to be examined.
        for (size_t h = models.size(); h-- > 0;) {
            if (h == i || base_of(models[h].file_path) != base) continue;
            // Model i slides down when an earlier one is erased: with i at 5 and h at 2, it is
            // found at 4 afterwards.
            if (h < i) --i;
            for (World_Model& m : models)
                if (m.move_together_with > static_cast<int32_t>(h)) --m.move_together_with;
                else if (m.move_together_with == static_cast<int32_t>(h)) m.move_together_with = -1;
            models.erase(models.begin() + static_cast<std::ptrdiff_t>(h));
        }
        // The removal stands even if the dialog below is cancelled, so the tree is renewed already
        // here.
        post_rebuild_tree("-1");
    }
    const bool step = is_step_model_file(path.utf8_string());
    // This reference may be taken only after the erasures above, which would have invalidated it.
    World_Model& m = models[i];
    // The placement is saved before loading, to be given to the new geometry further down.
    const V3d position = m.position, angles = m.angles;
    const auto rotation = m.rotation, inverse_rotation = m.inverse_rotation;
    Model_Open_Dialog options(this, m.units_inches, m.scale, m.recenter, false, false, true, true, step, wxID_ANY, "Open model",
                              wxDefaultPosition, wxSize(500, 400));
    if (options.ShowModal() != wxID_OK) return;
    // The options go into the model before it is copied, so the trial load works with the new
    // units, scale and centring.
    m.units_inches = options.file_in_inches;
    m.scale = options.scale;
    m.recenter = options.recalculate_center;
    // Loaded into a copy: a file that cannot be read leaves the model's geometry as it was.
    World_Model trial = m;
    if (!trial.load_model_file_onto_board(path.utf8_string(), options.mirror_x, options.mirror_y, options.mirror_z, options.force_watertight,
                               step, options.step_linear_deflection, options.step_angular_deflection, options.step_up_axis)) {
        event.SetValidationFailureMessage("The file could not be read, possibly not a valid STL file?\n\n" + path);
        event.Veto();
        post_rebuild_tree("-1");
        return;
    }
    m = trial;
    // Inserting parts can move the vector's storage, so from here on the models are reached by
    // index and m is no longer used.
    const std::vector<uint64_t> added = insert_loaded_model(i, options.split_parts, options.move_together, options.remove_flat);
    if (!added.empty()) {
        // The first part inherits the old placement, with angles and both matrices set together so
        // that they agree. Propagation then carries it to the models linked to that part.
        World_Model& first = models[added.front()];
        first.position = position;
        first.angles = angles;
        first.rotation = rotation;
        first.inverse_rotation = inverse_rotation;
        w.propagate_model_transform(first);
        // All parts move with the largest one, which comes first.
        size_t largest = added.front();
        for (uint64_t k : added)
            if (models[k].surface_area > models[largest].surface_area) largest = k;
        // With no surface area anywhere there is no largest part to choose, and the links stay as
        // they were inserted.
        if (models[largest].surface_area > 0) {
            // The swap exchanges contents while the indices stay put. For parts 4, 5, 6 with areas
            // 2, 9, 3, the part at 5 moves to 4, and 5 and 6 are linked to 4. On equal areas the
            // earlier part stays leader.
            if (largest != added.front()) std::swap(models[largest], models[added.front()]);
            models[added.front()].move_together_with = -1;
            for (size_t k = 1; k < added.size(); ++k) models[added[k]].move_together_with = static_cast<int32_t>(added.front());
        }
    }
    post_rebuild_tree("-1");
}
