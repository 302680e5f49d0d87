// The lists of the main window, each rebuilt from scratch from the world: the project tree,
// the simulation queue, the driven-shield list, the passive-component lists and the results.
#include <wx/dcclient.h>
#include <wx/filename.h>
#include <wx/headerctrl.h>
#include <wx/numformatter.h>
#include <wx/propgrid/advprops.h>
#include <wx/propgrid/props.h>
#include <wx/wupdlock.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "cube_overworld.h"
#include "korGUI/file_row_property.h"
#include "floating_random_walk.h"
#include "korGL/korGL.h"
#include "korGUI/button_property.h"
#include "korGUI/gui_resources.h"
#include "korGUI/kor_gui_main_frame.h"
#include "korGUI/main_window_commands.h"
#include "korGUI/show_hide_dialog.h"
#include "persistence/preferences.h"
#include "world.h"

namespace {

// Clears the main window's grids and lists, fills them again from the stackup, the electrode
// queries and the device profile, and sets the controls beside them. build_project_tree leaves the
// settings categories to build_settings_category; build_simulation_queue_list also fills the
// passive-component lists; build_driven_shield_list ends in show_results, which fills the result
// table and the touch-position grid and sizes the columns last. Property names carry indices, so
// rows, selection and collapsed state are found again by name after a rebuild. build_passive_lists
// creates the controls that build_passive_component_grid fills and passive_button edits, so it has
// to run first.
wxString utf8(const std::string& s) { return wxString::FromUTF8(s.c_str()); }

// Read from is_inches at the moment of the call, so after a change of unit the old labels stay
// until they are built again.
wxString unit_suffix() { return is_inches ? " (in)" : " (mm)"; }
// Converts a length held in inches to the unit on display: 0.1 stays 0.1 in inches and becomes
// 2.54 in millimetres. A typed value has to be divided by the same factor before it is stored.
double unit_factor() { return is_inches ? 1.0 : 25.4; }

// The settings categories in the order they were switched on, for the life of the process.
struct Settings_Category_Order {
    // Holds a number at most once, since update_settings_category_order searches before it
    // appends.
    std::vector<int> numbers;
    // The category appended most recently, or 0, which is no category's number. build_project_tree
    // selects this one, and the next update that finds it still on resets it, so the selection
    // moves there for one rebuild.
    int enabled_last = 0;
};
Settings_Category_Order settings_category_order;

// Brings one category in line with its condition: appended when newly on, erased when off,
// otherwise kept in place. A category switched off and on again therefore moves to the end. With 2
// and 5 on, turning 1 on gives 2, 5, 1 and makes enabled_last 1.
void update_settings_category_order(int number, bool enabled) {
    auto& order = settings_category_order;
    const auto it = std::find(order.numbers.begin(), order.numbers.end(), number);
    if (it != order.numbers.end()) {
        if (enabled) {
            // On since an earlier rebuild: the mark is dropped, or later rebuilds would keep
            // pulling the user's selection back to this category.
            if (order.enabled_last == number) order.enabled_last = 0;
        } else {
            order.numbers.erase(it);
        }
    } else if (enabled) {
        order.numbers.push_back(number);
        order.enabled_last = number;
    }
}

// The label carries the unit and the value is scaled to match, while the name stays free of units,
// so a lookup by name works in both unit systems.
wxFloatProperty* length_entry(const wxString& label, const wxString& name, double inches) {
    return new wxFloatProperty(label + unit_suffix(), name, inches * unit_factor());
}

// A number to two significant digits in plain notation, without trailing zeros: 0.083, 0.0069,
// 12, 1.5 -- what a user compares at a glance.
wxString two_significant(double v) {
    // Zero, infinity and NaN have no usable logarithm, and converting it to int below would be
    // undefined, so they are printed as they are.
    if (v == 0 || !std::isfinite(v)) return wxString::Format("%g", v);
    // The floor of the logarithm is the place of the first digit. For 0.0834 it is -2, giving 1 +
    // 2 = 3 decimals and 0.083; for 12.3 it is 1, giving 0 decimals and 12. From 100 on the count
    // would be negative and is held at 0, so 1234 keeps its four digits.
    const int decimals = std::max(0, 1 - static_cast<int>(std::floor(std::log10(std::fabs(v)))));
    wxString text = wxString::Format("%.*f", decimals, v);
    // Zeros may go only after a point: 120 is printed without one, and stripping its zero would
    // turn it into 12.
    if (text.Contains(".")) {
        while (text.EndsWith("0")) text.RemoveLast();
        // 1.96 is first printed as 2.0; with the zero gone a bare point is left and has to go too.
        if (text.EndsWith(".")) text.RemoveLast();
    }
    return text;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Project tree: the settings categories

wxPGProperty* korGUIMainFrame::build_settings_category(int number, wxPGProperty* settings) {
    // Handles the numbers 1 to 6 and returns null for another one. Categories 1 to 5 are inserted
    // at position 0 under the settings heading, so the one built last stands first; 6 is passed on
    // to build_model_category. Which entries exist depends on the world at the time of the call,
    // so a change that adds or removes entries, such as a new droplet shape, shows after the next
    // rebuild.
    World& w = get_modified_stackup();
    wxPropertyGrid* grid = m_stackup_prop_grid;
    const bool has_models = !w.world_models.empty();
    auto help = [](wxPGProperty* p, const char* text) {
        p->SetHelpString(U8(text));
        return p;
    };
    switch (number) {
        case 1: {
            wxPGProperty* c = grid->Insert(settings, 0, new wxPropertyCategory("Water droplet simulation settings", "droplet"));
            const Droplet_layer& d = w.droplet_layer;
            grid->AppendIn(c, new wxBoolProperty("At top of surface", "droplets_at_top_of_layout", w.droplets_at_top_of_layout));
            grid->AppendIn(c, length_entry("Droplet height", "droplet_height", get_droplet_height()));
            // The shape decides which size entries exist: 0 gives one diameter, 1 gives an x and a
            // y size. The names of the other shape are then absent from the grid, so a lookup by
            // name can find nothing.
            if (d.droplet_shape == 0) grid->AppendIn(c, length_entry("Droplet diameter", "droplet_diameter", get_droplet_diameter()));
            if (d.droplet_shape == 1) {
                grid->AppendIn(c, length_entry("Droplet x size", "droplet_x_size", d.droplet_x_size));
                grid->AppendIn(c, length_entry("Droplet y size", "droplet_y_size", d.droplet_y_size));
            }
            // The button and the coverage entry exclude each other: a percentage takes the place
            // of positions set by hand.
            if (!get_droplet_coverage_mode())
                grid->AppendIn(c, new ButtonProperty(grid, this, &korGUIMainFrame::on_edit_droplet_positions,
                                                     "Edit droplet positions"));
            if (get_droplet_coverage_mode())
                grid->AppendIn(c, new wxFloatProperty("Droplet coverage (%)", "droplet_coverage", get_droplet_coverage()));
            // The value <composed> makes wxPropertyGrid build the parent's text from its
            // children's values, so the closed line still sums them up.
            wxPGProperty* advanced = grid->AppendIn(c, new wxStringProperty("Advanced settings", "water_advanced", "<composed>"));
            grid->AppendIn(advanced, help(new wxFloatProperty("Droplet conductivity (%)", "droplet_conductivity", get_droplet_conductivity()),
                                          "Adjusts the droplet's electrical conductivity.\nHigher values cause the droplet to shield its interior from the electric field, similar to a metal."));
            grid->AppendIn(advanced, new wxFloatProperty("Droplet permittivity", "droplet_permittivity", get_droplet_permittivity()));
            // Offered while there are models to stop on. Without one the setting keeps its stored
            // value but has no entry.
            if (has_models)
                grid->AppendIn(advanced, help(new wxBoolProperty("Stop droplets on 3D models", "stop_droplets_at_3D_models", d.stop_droplets_at_3D_models),
                                              "When enabled, droplets will stop on the surface of 3D models.\nOtherwise, they will pass through them and stop on the layer stackup below."));
            grid->AppendIn(advanced, help(new wxFloatProperty("Grounding strength (%)", "droplet_conductivity_gnd", get_droplet_grounding()),
                                          "Sets the effectiveness of the droplet's path to ground.\nAt 0%, the droplet is electrically isolated. At 100%, it is perfectly grounded, acting as a sink for electric field lines."));
            wxPGChoices shapes;
            shapes.Add("Cylindrical", 0);
            shapes.Add("Rectangular", 1);
            grid->AppendIn(advanced, new wxEnumProperty("Droplet shape", "droplet_shape", shapes, d.droplet_shape == 1 ? 1 : 0));
            // Closed while conductivity, permittivity and grounding are 50, 80 and 0 and the shape
            // is not rectangular; one differing value leaves the group open, so the user sees it.
            // The switch for stopping on models has no part in this test.
            if (get_droplet_conductivity() == 50 && get_droplet_permittivity() == 80 && get_droplet_grounding() == 0 &&
                d.droplet_shape != 1)
                advanced->SetExpanded(false);
            return c;
        }
        case 2: {
            wxPGProperty* c = grid->Insert(settings, 0, new wxPropertyCategory("Touch probe settings", "touch"));
            const Finger_Probe& f = w.finger_probe;
            const Model_Finger_Probe& m = w.model_finger_probe;
            // A model probe has its own position. Otherwise the first finger's is taken, and with
            // no finger at all a default-built V3d, since front() on an empty vector is undefined.
            const V3d position = m.use_model ? m.position : (f.positions.empty() ? V3d() : f.positions.front());
            // One x and y cannot describe several fingers, so these two entries need exactly one
            // element in positions, also when a model is used. The distance below is shown in
            // either case.
            if (f.positions.size() == 1) {
                grid->AppendIn(c, length_entry("X position", "touch_x_position", position.x));
                grid->AppendIn(c, length_entry("Y position", "touch_y_position", position.y));
            }
            grid->AppendIn(c, length_entry("Distance from top layer", "touch_distance_from_top_layer", position.z));
            // The sizes follow the finger's type: 0 gives two diameters, 1 gives widths and top
            // offsets. The custom model is tested on its own further down, so the two blocks do
            // not exclude each other here.
            if (f.enabled) {
                grid->AppendIn(c, length_entry("Length", "touch_length", f.length));
                if (f.touch_probe_type == 0) {
                    grid->AppendIn(c, length_entry("Diameter bottom", "touch_diameter_bottom", f.diameter_bottom));
                    grid->AppendIn(c, length_entry("Diameter top", "touch_diameter_top", f.diameter_top));
                }
                if (f.touch_probe_type == 1) {
                    grid->AppendIn(c, length_entry("X width", "touch_parallelepiped_x_width", f.x_width));
                    grid->AppendIn(c, length_entry("Y width", "touch_parallelepiped_y_width", f.y_width));
                    grid->AppendIn(c, length_entry("X offset top", "touch_parallelepiped_x_offset_top", f.x_offset_top));
                    grid->AppendIn(c, length_entry("Y offset top", "touch_parallelepiped_y_offset_top", f.y_offset_top));
                }
            }
            if (m.use_model) {
                grid->AppendIn(c, new wxFloatProperty("Roll (deg)", "model_touch_roll", m.angles.x));
                grid->AppendIn(c, new wxFloatProperty("Pitch (deg)", "model_touch_pitch", m.angles.y));
                grid->AppendIn(c, new wxFloatProperty("Yaw (deg)", "model_touch_yaw", m.angles.z));
                grid->AppendIn(c, new RotateManuallyButtonProperty(grid, this, &korGUIMainFrame::on_rotate_manually,
                                                                   "Rotate Manually", "Rotate manually",
                                                                   "rotate_manually_for_finger_model", -1));
                // The whole path: a typed path is taken as it is, not joined to the old file's folder.
                grid->AppendIn(c, new wxFileProperty("Model file", "touch_change_model", utf8(m.file_path)))
                    ->SetAttribute(wxPG_FILE_SHOW_FULL_PATH, true);
            }
            // Building the view writes to the world here: the flag is cleared when there is no
            // model to stop on or when the probe itself is a model. A caller must not treat this
            // method as read-only.
            if (!has_models || m.use_model) w.stop_finger_on_3D_models = false;
            wxPGProperty* advanced = grid->AppendIn(c, new wxStringProperty("Advanced settings", "touch_advanced", "<composed>"));
            if (f.enabled) {
                wxPGChoices types;
                types.Add("Round cylinder", 0);
                types.Add("Parallelepiped", 1);
                grid->AppendIn(advanced, new wxEnumProperty("Touch probe type", "touch_probe_type", types, f.touch_probe_type));
                grid->AppendIn(advanced, new wxIntProperty("Number of fingers", "number_of_fingers", static_cast<long>(f.positions.size())));
                // The check box has no flag of its own: a glove thickness other than 0 counts as a
                // glove, and the three glove entries below exist just then.
                grid->AppendIn(advanced, new wxBoolProperty("Use glove", "use_glove", f.glove_thickness != 0));
                if (f.glove_thickness != 0) {
                    grid->AppendIn(advanced, new wxFloatProperty("Glove thickness", "glove_thickness", f.glove_thickness * unit_factor()));
                    grid->AppendIn(advanced, new wxFloatProperty("Glove permittivity", "glove_permittivity", f.glove_permittivity));
                    grid->AppendIn(advanced, new wxBoolProperty("Only below finger", "glove_beneath_finger", f.glove_beneath_finger));
                }
            }
            // The stored flag has the opposite sense, so it is inverted for display and an edit
            // has to be inverted back.
            grid->AppendIn(advanced, new wxBoolProperty("Connected to GND", "fixed_pot", !w.probe_not_fixed_potential));
            grid->AppendIn(advanced, new wxBoolProperty("Use custom 3D model", "touch_use_model", m.use_model));
            grid->AppendIn(advanced, new wxFloatProperty("Touch probe rotate radius", "rotate_radius", f.rotate_radius * unit_factor()));
            grid->AppendIn(advanced, new wxFloatProperty("Touch probe rotate angle", "rotate_angle", f.rotate_angle));
            // Closed with the built-in finger enabled, no glove, a probe tied to ground and a
            // rotate radius of 0. The probe type, the number of fingers and the rotate angle do
            // not keep the group open.
            if (f.enabled && f.glove_thickness == 0 && !w.probe_not_fixed_potential && f.rotate_radius == 0)
                advanced->SetExpanded(false);
            return c;
        }
        case 3: {
            wxPGProperty* c = grid->Insert(settings, 0, new wxPropertyCategory("Area touch probe settings", "multitouch"));
            const Multi_Finger_Probe& a = w.area_probe;
            grid->AppendIn(c, length_entry("X position", "touch_x_position", a.position.x));
            grid->AppendIn(c, length_entry("Y position", "touch_y_position", a.position.y));
            grid->AppendIn(c, length_entry("Distance from top layer", "touch_distance_from_top_layer", a.position.z));
            grid->AppendIn(c, length_entry("Length", "touch_length", a.length));
            grid->AppendIn(c, length_entry("Diameter bottom", "touch_diameter_bottom", a.diameter_bottom));
            grid->AppendIn(c, length_entry("Diameter top", "touch_diameter_top", a.diameter_top));
            // The entry needs models whose surface can be followed and a probe that is not itself
            // a model. Otherwise the else branch clears stop_finger_on_3D_models, so this category
            // can write to the world as the touch probe's does.
            if (has_models && !w.model_finger_probe.use_model)
                grid->AppendIn(c, help(new wxBoolProperty("Align to Surface Normal", "touch_align_to_surface_normal", a.align_to_surface_normal),
                                       "The finger will not always go from top to bottom, but rather follow the surface"));
            else
                w.stop_finger_on_3D_models = false;
            grid->AppendIn(c, length_entry("Touch surface size X", "touch_size_x", a.size_x));
            grid->AppendIn(c, length_entry("Touch surface size Y", "touch_size_y", a.size_y));
            // The sample counts hang below the density. With a density above 0 they are folded
            // away; at 0 they stay open.
            wxPGProperty* density = grid->AppendIn(c, new wxFloatProperty("Touches/cm^2", "touch_density", a.touch_density));
            grid->AppendIn(density, new wxIntProperty("# samples X", "touch_fingers_x", a.samples_x));
            grid->AppendIn(density, new wxIntProperty("# samples Y", "touch_fingers_y", a.samples_y));
            if (a.touch_density > 0) density->SetExpanded(false);
            return c;
        }
        case 4: {
            wxPGProperty* c = grid->Insert(settings, 0, new wxPropertyCategory("Resistance settings", "resistance settings"));
            // One value for the whole stackup is shown here with its quick list. Otherwise
            // build_project_tree puts a resistance entry on the layers that have content.
            if (w.uniform_sheet_resistance) {
                grid->AppendIn(c, new wxFloatProperty(U8("Sheet resistance (Ω/sq)"), "sheet_resistance", w.sheet_resistance));
                wxPGChoices quick;
                const char* items[] = {"Select material", "1 Oz copper, 0.5mΩ/sq", "0.5 Oz copper, 1mΩ/sq", "ITO, 15Ω/sq",
                                       "ITO, 50Ω/sq", "ITO, 100Ω/sq", "ITO, 150Ω/sq"};
                // A choice's value is its position in items, so reordering the texts changes what
                // a number means. The bound 7 is the length of the array and has to follow it.
                for (int i = 0; i < 7; ++i) quick.Add(U8(items[i]), i);
                // A shortcut rather than a stored setting: a rebuild puts it back to item 0,
                // "Select material".
                grid->AppendIn(c, new wxEnumProperty("Quick select", "sheet_resistance_quick", quick, 0));
            }
            grid->AppendIn(c, new wxBoolProperty("Per layer resistance", "select_resistance_per_layer", !w.uniform_sheet_resistance));
            return c;
        }
        case 5: {
            wxPGProperty* c = grid->Insert(settings, 0, new wxPropertyCategory("Parametric simulation settings", "parametric"));
            const Parametric_Sim_Container& p = w.parametric;
            // The runs are either generated from parameters, with one line for each, or collected
            // by hand with the button in the other branch.
            if (p.use_parameters) {
                grid->AppendIn(c, new ButtonProperty(grid, this, &korGUIMainFrame::on_configure_parameters,
                                                     "Configure parameters"));
                // Labels count from 1 and names from 0: the first run reads "#1" and has the name
                // "parametric_simulation 0".
                for (uint64_t k = 0; k < p.get_number_of_simulations(); ++k)
                    // Names are unique in the whole tree ("0" is a layer): the run's number follows a key.
                    grid->AppendIn(c, new wxStringProperty(wxString::Format("Click to view simulation #%llu", static_cast<unsigned long long>(k + 1)),
                                                           wxString::Format("parametric_simulation %llu", static_cast<unsigned long long>(k)), wxEmptyString));
            } else {
                grid->AppendIn(c, new ButtonProperty(grid, this, &korGUIMainFrame::on_add_stackup_to_parametric_queue,
                                                     "Add current stackup to parametric queue"));
            }
            // Named apart from the layer groups, which carry bare indices.
            for (size_t k = 0; k < p.stackups.size(); ++k)
                grid->AppendIn(c, new wxStringProperty(wxString::Format("Simulation #%zu", k) +
                                                           (static_cast<int32_t>(k) == p.current_simulation ? " - Editing" : ""),
                                                       wxString::Format("parametric_stackup %zu", k), wxEmptyString));
            return c;
        }
        case 6:
            return build_model_category(settings);
        default:
            return nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// Project tree: the stack-up, top layer first

void korGUIMainFrame::build_project_tree() {
    // Saves the scroll position and the closed entries, clears the grid, adds the layers and then
    // the settings categories, sets the controls beside the tree and puts the saved state back. It
    // does more than read the world: layer names are made unique, the pending model selection is
    // used up, and building a probe category can clear a flag.
    World& w = get_modified_stackup();
    ensure_preferences_loaded();
    wxPropertyGrid* grid = m_stackup_prop_grid;
    const wxPoint scroll = grid->GetViewStart();
    // Keyed by name, because Clear destroys the properties and pointers to them would dangle.
    std::map<wxString, bool> collapsed;
    for (wxPropertyGridIterator it = grid->GetIterator(wxPG_ITERATE_ALL); !it.AtEnd(); ++it) {
        wxPGProperty* p = *it;
        if (p->GetChildCount() > 0) collapsed[p->GetName()] = !p->IsExpanded();
    }
    // Counts the single finger and a custom model but not the area probe, which has a category of
    // its own. probe_on below includes it and steers the heading and the touch probe check box.
    const bool probe_enabled = w.finger_probe.enabled || w.model_finger_probe.use_model;
    // Indexed by category number, so the order must match the cases in build_settings_category.
    // Entry 0 is a filler that puts number 1 at index 1.
    const bool conditions[] = {false, get_water_droplets_enabled(), probe_enabled, w.area_probe.enabled,
                               w.resistance_enabled, w.is_parametric_enabled(), w.use_3D_models};
    // Has to run before the categories are built, as they follow this order. When several turn on
    // at once they line up by number, and the highest becomes enabled_last.
    for (int n = 1; n <= 6; ++n) update_settings_category_order(n, conditions[n]);
    grid->SetExtraStyle(grid->GetExtraStyle() | wxPG_EX_HELP_AS_TOOLTIPS);
    grid->Clear();
    const bool probe_on = w.finger_probe.enabled || w.area_probe.enabled || w.model_finger_probe.use_model;
    wxPGProperty* stackup = grid->Append(
        new wxPropertyCategory(probe_on ? "Stackup (touch probe facing layer on top)" : "Stackup", "Stackup"));
    wxPGProperty* settings = grid->Append(new wxPropertyCategory("Settings", "Settings"));
    const size_t n = w.layers.size();
    // The walk goes up from layer 0 and inserts at position 0, so the last layer ends at the top
    // of the list while its name stays its index in w.layers.
    for (size_t i = 0; i < n; ++i) {
        Layer& layer = w.layers[i];
        const bool dielectric = layer.type == 0;
        if (!dielectric) {
            // The faces of a thick electric layer lie beside its body and are shown through it.
            const bool top_ok = i + 1 == n || insulating(w.layers[i + 1]);
            // The edge of the stackup counts as insulated: with i == 0 the first test ends the
            // expression before layers[i - 1] would be read out of range. The test above does the
            // same at the upper end.
            const bool bottom_ok = i == 0 || insulating(w.layers[i - 1]);
            // The hidden flag leaves out an electric-type layer only; dielectric-type layers skip
            // the whole test and are listed even when hidden.
            if (!(top_ok && bottom_ok) || layer.hidden) continue;
        }
        // Called before the label is built, so that the label shows the name as it stands
        // afterwards.
        w.make_unique_layer_name(i);
        wxString suffix;
        // A layer mirrored on both axes and inverted reads "(mirror x y)(inverted)"; a plain one
        // gets no suffix.
        if (layer.mirror_x || layer.mirror_y)
            suffix << "(mirror" << (layer.mirror_x ? " x" : "") << (layer.mirror_y ? " y" : "") << ")";
        if (layer.inverted) suffix << "(inverted)";
        const wxString label = dielectric
                                   ? utf8(layer.name) + ", " + (insulating(layer) ? "dielectric" : "electric") + ":" + suffix
                                   : utf8(layer.name) + ", electric:" + suffix;
        // The name is the bare index. Other entries that need a number put a key in front of it,
        // so a lookup by index finds the layer.
        auto* entry = new File_Row_Property(label, wxString::Format("%zu", i), utf8(layer.source_path));
        // Shows the file name without its folder, unlike the model file of the touch probe.
        entry->SetAttribute(wxPG_FILE_SHOW_FULL_PATH, false);
        grid->Insert(stackup, 0, entry);
        if (layer.dxf_settings.is_dxf) {
            wxString names;
            for (const std::string& d : layer.dxf_settings.selected_layers) names << utf8(d) << " ";
            wxPGProperty* dxf = grid->AppendIn(entry, new wxStringProperty("DXF layers", wxString::Format("DXF layers%zu", i), names));
            // For reading only: the selected DXF layers cannot be changed in this row.
            dxf->Enable(false);
        }
        // The name carries the layer and the position in additional_filenames, so the file can be
        // found from the property alone; the text shows just its name and extension.
        for (size_t k = 0; k < layer.additional_filenames.size(); ++k) {
            const wxFileName file(utf8(layer.additional_filenames[k]));
            grid->AppendIn(entry, new wxStringProperty("Additional file: ", wxString::Format("additional_filenames %zu %zu", i, k),
                                                       file.GetName() + "." + file.GetExt()));
        }
        // Layers share the short names of their entries. wxPropertyGrid puts the parent's name in
        // front, as in "3.thickness", so they stay distinct.
        auto* thickness = new wxFloatProperty("Thickness" + unit_suffix(), "thickness", layer.thickness * unit_factor());
        grid->AppendIn(entry, thickness);
        if (dielectric) {
            auto* permittivity = new wxFloatProperty("Permittivity", "permittivity", layer.permittivity);
            permittivity->SetHelpString(
                "Typical permittivity values:\nAir:\t\t1.0\nFR-4 PCB:\t4.8\nPlexiglass:\t3.4\nGlass:\t\t4-14.0");
            grid->AppendIn(entry, permittivity);
            // The numbers have to agree with the values of layer_material, which is cast to int
            // for the selection below.
            wxPGChoices materials;
            materials.Add("Undefined", 0);
            materials.Add("Air", 1);
            materials.Add("PCB", 2);
            materials.Add("Plastic", 3);
            materials.Add("Glass", 4);
            // A project from before materials followed typed values may pair "Air" with 4.8:
            // a permittivity that is not the material's own shows as "Undefined".
            const bool material_holds =
                material_permittivity(layer.layer_material, layer.permittivity) == layer.permittivity;
            grid->AppendIn(entry, new wxEnumProperty("Layer material (sets permittivity)", "layer_material", materials,
                                                     material_holds ? static_cast<int>(layer.layer_material) : 0));
        } else {
            thickness->SetHelpString(
                "Thickness 0 is usually good if the copper thickness is < 10% of the insulating layer");
        }
        // Counterpart of the single entry in the resistance category: it appears when the stackup
        // has no uniform value and this layer has content.
        if (!w.uniform_sheet_resistance && layer.has_content())
            grid->AppendIn(entry, new wxFloatProperty(U8("Sheet resistance (Ω/sq)"), "per_layer_sheet_resistance",
                                                      layer.per_layer_sheet_resistance));
        if (!layer.silkscreen.empty()) {
            const auto& c = layer.silkscreen_colour;
            grid->AppendIn(entry, new wxColourProperty("Silkscreen color", "silcscreen_colour", wxColour(c[0], c[1], c[2], 255)));
            entry->SetExpanded(true);
        }
        // Both offsets appear as soon as one differs from 0, so the other can be set beside it.
        if (layer.x_offset != 0 || layer.y_offset != 0) {
            grid->AppendIn(entry, new wxFloatProperty("x offset" + unit_suffix(), "x_offset", layer.x_offset * unit_factor()));
            grid->AppendIn(entry, new wxFloatProperty("y offset" + unit_suffix(), "y_offset", layer.y_offset * unit_factor()));
        }
        // An electric-type layer without thickness or file starts closed. The saved state applied
        // near the end can close entries but does not open this one again.
        if (!dielectric && layer.thickness == 0 && layer.source_path.empty() && layer.additional_filenames.empty())
            entry->SetExpanded(false);
        // The attribute reaches the properties that exist at this moment, so it is set again after
        // later additions.
        grid->SetPropertyAttributeAll(wxPG_BOOL_USE_CHECKBOX, true);
    }
    // A category inserts itself above the earlier ones, so walking the list in order of switching
    // on puts the newest at the top.
    for (const int number : settings_category_order.numbers) {
        if (!conditions[number]) continue;
        wxPGProperty* category = build_settings_category(number, settings);
        grid->SetPropertyAttributeAll(wxPG_BOOL_USE_CHECKBOX, true);
        if (category != nullptr && number == settings_category_order.enabled_last) {
            // The false keeps the keyboard focus where it is instead of moving it into the tree.
            grid->SelectProperty(category, false);
            grid->EnsureVisible(category);
        }
    }
    grid->SetPropertyAttributeAll("Precision", 5);
    // A model picked elsewhere (the view's cross section, the model order buttons) is selected.
    if (w.world_model_to_select > 0 && w.use_3D_models) select_world_model_entry(static_cast<size_t>(w.world_model_to_select - 1));
    // The request counts from 1, so 1 selects model 0 and values up to 0 ask for nothing. It is
    // used up here; left standing, it would move the selection again at the next rebuild.
    w.world_model_to_select = -1;

    // Controls beside the tree.
    m_fit_layout_check->SetValue(w.fit_layout_to_design);
    m_3d_models_check->SetValue(w.use_3D_models);  // a reopened project shows what it uses
    m_touch_probe_check->SetValue(probe_on);
    m_area_touch_check->SetValue(w.area_probe.enabled);
    // With no probe on, the area touch box and its label are greyed out.
    m_area_touch_check->Enable(m_touch_probe_check->GetValue());
    m_area_touch_label->Enable(m_touch_probe_check->GetValue());
    m_water_droplets_check->SetValue(get_water_droplets_enabled());
    m_parametric_check->SetValue(w.is_parametric_enabled());
    m_resistance_check->SetValue(w.resistance_enabled);
    m_inductance_check->SetValue(w.inductance_enabled);
    const double f = unit_factor();
    // ChangeValue, unlike SetValue, sends no text event, so filling the fields is not taken for
    // typing. The limits are stored in inches: an x_max of 2 reads 50.8 in millimetres.
    m_x_min_field->ChangeValue(wxString::Format("%g", w.x_min * f));
    m_x_max_field->ChangeValue(wxString::Format("%g", w.x_max * f));
    m_y_min_field->ChangeValue(wxString::Format("%g", w.y_min * f));
    m_y_max_field->ChangeValue(wxString::Format("%g", w.y_max * f));
    m_dpi_field->ChangeValue(wxString::Format("%g", w.dpi));
    // With the layout fitted to the design the limits can be read but not typed over.
    for (wxTextCtrl* t : {m_x_min_field, m_x_max_field, m_y_min_field, m_y_max_field})
        t->SetEditable(!w.fit_layout_to_design);
    m_statusbar->SetStatusText(is_inches ? "Units in [inches]" : "Units in [mm]", 0);
    // The menu must list inches at position 0 and millimetres at position 1.
    m_units_menu->FindItemByPosition(0)->Check(is_inches);
    m_units_menu->FindItemByPosition(1)->Check(!is_inches);
    // A label whose unit changed is laid out again at once: its old width would cut the new text.
    bool relabelled = false;
    for (auto [label, name] : {std::pair{m_x_min_label, "Xmin:"}, std::pair{m_x_max_label, "Xmax:"},
                               std::pair{m_y_min_label, "Ymin:"}, std::pair{m_y_max_label, "Ymax:"}}) {
        const wxString text = name + unit_suffix();
        // Skipping equal texts leaves relabelled false when the unit has not changed and saves the
        // layout of the page below.
        if (label->GetLabel() == text) continue;
        label->SetLabel(text);
        relabelled = true;
    }
    // The labels sit in the page's sizers, not in one of their own parent (the box): the page
    // lays their column out again.
    if (relabelled) m_project_editor_page->Layout();
    if (show_hide_dialog != nullptr) show_hide_dialog->rebuild_layer_list();

    // Runs after the entries got their default state, so what was closed before wins over a
    // default of open. Entries that are new or have no children any more are left alone.
    for (wxPropertyGridIterator it = grid->GetIterator(wxPG_ITERATE_ALL); !it.AtEnd(); ++it) {
        wxPGProperty* p = *it;
        const auto found = collapsed.find(p->GetName());
        if (found != collapsed.end() && found->second && p->GetChildCount() > 0) p->SetExpanded(false);
    }
    grid->RefreshGrid();
    // Put back once the rows stand again, since an emptied grid has nothing to scroll to.
    grid->Scroll(scroll.x, scroll.y);
    m_undo_button->Enable(stackup_changed);
}

// ---------------------------------------------------------------------------------------------
// Electrode lists

void korGUIMainFrame::build_simulation_queue_list() {
    // Shows the stop target, one check box per electrode and the run limit, and fills the
    // passive-component lists on the way. If both stop targets are above 0 the relative one wins;
    // with neither the field is empty.
    const double relative = get_min_relative_error(), absolute = get_min_error();
    // Item 5 of the choice stands for the relative error, the items before it for capacitance
    // units. The choice moves only when it disagrees with the kind of target, so a unit the user
    // picked stays; coming back from relative, item 2 is taken.
    if (relative > 0 && m_stop_error_unit_choice->GetSelection() != 5) m_stop_error_unit_choice->SetSelection(5);
    else if (absolute > 0 && m_stop_error_unit_choice->GetSelection() == 5) m_stop_error_unit_choice->SetSelection(2);
    // The field shows the target the run will use (also after a load or "Apply Changes").
    const wxString target = relative > 0   ? wxString::Format("%g", relative)
                            : absolute > 0 ? wxString::Format("%g", absolute * std::pow(10.0, 3 * std::max(0, m_stop_error_unit_choice->GetSelection()) + 6))
                                           : wxString();
    // An absolute target is multiplied by 10 to the power 3 * item + 6: 1e-15 at item 2 is scaled
    // by 1e12 and reads 0.001. Writing only on a difference leaves the field and its cursor alone
    // when the text already fits.
    if (m_stop_error_field->GetValue() != target) m_stop_error_field->ChangeValue(target);

    wxPropertyGrid* grid = m_settings_prop_grid;
    grid->Clear();
    // A category's label runs across both columns: the question reads whole at any panel width,
    // where the narrow value column cut it short.
    wxPGProperty* heading = grid->Append(new wxPropertyCategory("Queue this electrode for simulation?", "queue_heading"));
    const auto electrodes = enable_custom_component_electrodes();
    const bool hide_default = m_hide_default_names_check->GetValue();
    for (size_t i = 0; i < electrodes.size(); ++i) {
        const auto& [name, queued] = electrodes[i];
        // A queued electrode stays visible even with default names hidden, so the list does not
        // conceal what will run. Rows left out leave gaps in the numbering, because the name is
        // the index in electrodes.
        if (hide_default && !queued && is_default_electrode_name(name)) continue;
        grid->AppendIn(heading, new wxBoolProperty(utf8(name), wxString::Format("%d", static_cast<int>(i)), queued));
        // Needs the row just appended: it finds the row by name and adds the floating mark and
        // colour.
        refresh_electrode_row(i);
    }
    grid->SetPropertyAttributeAll(wxPG_BOOL_USE_CHECKBOX, true);
    // Column 0 holds the labels, so an electrode's name can be edited in place.
    grid->MakeColumnEditable(0, true);

    wxString limit;
    // The limit is a time with a flag for its meaning, or else a count of iterations. The choice
    // items are 0 seconds per electrode, 1 minutes per electrode, 2 iterations and 3 minutes in
    // total.
    if (is_limit_seconds_per_electrode()) {
        limit = wxString::Format("%llu", static_cast<unsigned long long>(get_simulation_limit()));
        m_max_run_unit_choice->SetSelection(0);
    } else if (is_limit_minutes_per_electrode() || is_limit_minutes_total()) {
        // Whole minutes, rounded down but not below 1: 150 seconds read 2, and 30 seconds read 1
        // rather than 0.
        limit = wxString::Format("%llu", static_cast<unsigned long long>(std::max<uint64_t>(1, get_simulation_limit() / 60)));
        m_max_run_unit_choice->SetSelection(is_limit_minutes_total() ? 3 : 1);
    } else {
        limit = wxString::Format("%llu", static_cast<unsigned long long>(get_max_simulation_iterations()));
        m_max_run_unit_choice->SetSelection(2);
    }
    m_max_run_field->ChangeValue(limit);
    build_passive_component_grid();
    m_run_panel->Layout();
}

// Brings one row in line with the electrode's name and floating state without a rebuild. The label
// is composed from the stored name and not from the old label, so repeated calls do not pile up
// the "[Floating]" mark.
void korGUIMainFrame::refresh_electrode_row(uint64_t index) {
    wxPropertyGrid* grid = m_settings_prop_grid;
    // The filled queue grid has exactly one entry at the root, its heading. Another count means
    // there is no row to refresh.
    if (grid->GetRoot()->GetChildCount() != 1) return;
    // Looks for the row below the heading first and then by the bare index it was created with.
    wxPGProperty* row = grid->GetPropertyByName(wxString::Format("queue_heading.%llu", static_cast<unsigned long long>(index)));
    if (row == nullptr) row = grid->GetPropertyByName(wxString::Format("%llu", static_cast<unsigned long long>(index)));
    // A missing row is a normal case, as the filter for default names may have left it out. The
    // second test keeps an index past the last electrode from reaching the calls below.
    if (row == nullptr || index >= get_electrode_count()) return;
    wxString label = utf8(get_electrode_name(index));
    if (is_electrode_floating(index)) {
        label = "[Floating]" + label;
        row->SetTextColour(*wxLIGHT_GREY, wxPG_RECURSE);
    } else {
        row->SetTextColour(*wxBLACK, wxPG_RECURSE);
    }
    row->SetLabel(label);
    // Only the row is drawn again: refreshing the property would make the selected row's editor
    // anew, which lays out the whole main window once more.
    grid->DrawItem(row);
}

void korGUIMainFrame::build_driven_shield_list() {
    // Fills the shield check boxes, then the device-profile controls, and ends with the results,
    // so the table follows the profile just shown. Unlike in the queue list, a default-named
    // electrode is hidden here even if its flag is set.
    wxPropertyGrid* grid = m_driven_shield_prop_grid;
    grid->Clear();
    wxPGProperty* heading = grid->Append(new wxPropertyCategory(wxEmptyString, "shield_heading"));
    grid->SetPropertyCell(heading, 1, "Check to configure electrode as driven shield");
    const auto flags = get_driven_shield_flags();
    const bool hide_default = m_results_hide_default_names_check->GetValue();
    for (size_t i = 0; i < flags.size(); ++i) {
        if (hide_default && is_default_electrode_name(flags[i].first)) continue;
        grid->AppendIn(heading, new wxBoolProperty(utf8(flags[i].first), wxString::Format("%d", static_cast<int>(i)),
                                                   flags[i].second));
    }
    grid->SetPropertyAttributeAll(wxPG_BOOL_USE_CHECKBOX, true);
    grid->MakeColumnEditable(0, true);

    const Device_Profile& profile = get_device_profile();
    // GetSelection gives -1 with nothing selected, which counts as item 0. Items are steps of a
    // thousand: item 0 gives a factor of 1e6 and item 2 gives 1e12, so a maximum of 3e-11 reads
    // 30.
    const int unit = std::max(0, m_capacitance_unit_choice->GetSelection());
    const double factor = std::pow(10.0, 3 * unit + 6);
    const wxString unit_text = m_capacitance_unit_choice->GetString(static_cast<unsigned>(unit));
    m_max_capacitance_unit_label->SetLabel(unit_text);
    m_min_delta_unit_label->SetLabel(unit_text);
    m_max_capacitance_field->ChangeValue(wxString::Format("%g", profile.max_capacitance * factor));
    m_min_delta_field->ChangeValue(wxString::Format("%g", profile.min_detectable_capacitance * factor));
    // Two flags packed into one item number: 0 neither, 1 self, 2 mutual, 3 both. The choice must
    // keep its items in this order.
    m_apply_limits_choice->SetSelection((profile.apply_limits_to_self_capacitance ? 1 : 0) +
                                        (profile.apply_limits_to_mutual_capacitance ? 2 : 0));
    m_show_delta_check->SetValue(profile.display_delta_capacitance_on_touch);
    // Stored as a fraction and shown in percent: 0.95 reads 95.
    m_driven_shield_efficiency_field->ChangeValue(wxString::Format("%g", profile.driven_shield_efficiency * 100));
    // The stored value serves as the item number, so the choice has to list its items in the order
    // of those values. The same holds for the filter level and the gain below.
    m_driven_shield_type_choice->SetSelection(static_cast<int>(profile.driven_shield_type));
    m_enable_driven_shield_check->SetValue(profile.driven_shield_active);
    m_uncertainty_percent_check->SetValue(profile.uncertainty_display_percent);
    m_device_identifier_label->SetFont(wxFont(18, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL));
    m_device_identifier_label->SetLabel(utf8(profile.device_profile_identifier_string));
    m_device_identifier_label->Wrap(300);
    // The profile's own documentation address; a profile that never had one carries the stand-in
    // default, for which the configured user guide is shown, and without that no link at all.
    wxString documentation = utf8(profile.device_profile_url_string);
    if (profile.device_profile_url_string == default_device_profile_url)
        documentation = setting_address("KORVEL_DOCUMENTATION_URL");
    const bool has_documentation = is_openable_address(documentation);
    m_device_documentation_link->SetLabel(has_documentation ? documentation : wxString());
    m_device_documentation_link->SetURL(has_documentation ? documentation : wxString());
    m_device_documentation_link->Show(has_documentation);
    m_display_counts_check->SetValue(profile.VUVO_display_counts);
    m_filter_level_choice->SetSelection(static_cast<int>(profile.VUVO_filter_level));
    m_gain_choice->SetSelection(static_cast<int>(profile.VUVO_gain));
    show_device_profile_page(profile.device_profile_active);
    show_results();
}

// ---------------------------------------------------------------------------------------------
// Passive components

void korGUIMainFrame::build_passive_lists() {
    // Meant to run once: a second call would append three more lists to passive_lists, whose index
    // is taken as the page number, 0 resistors, 1 capacitors, 2 inductors. The lists have neither
    // columns nor rows until build_passive_component_grid adds them.
    const char* add_labels[] = {"Add Resistor", "Add Capacitor", "Add Inductor"};
    const char* remove_labels[] = {"Remove selected Resistor(s)", "Remove selected Capacitor(s)",
                                   "Remove selected Inductor(s)"};
    wxPanel* pages[] = {m_resistors_page, m_capacitors_page, m_inductors_page};
    for (int k = 0; k < 3; ++k) {
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        auto* list = new wxDataViewListCtrl(pages[k], wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                            wxDV_MULTIPLE | wxDV_ROW_LINES | wxDV_VARIABLE_LINE_HEIGHT);
        passive_lists.push_back(list);
        sizer->Add(list, 1, wxEXPAND | wxALL, 5);
        auto* buttons = new wxBoxSizer(wxHORIZONTAL);
        auto* add = new wxButton(pages[k], wxID_ANY, add_labels[k]);
        auto* remove = new wxButton(pages[k], wxID_ANY, remove_labels[k]);
        buttons->Add(add, 0, wxALL, 5);
        buttons->Add(remove, 0, wxALL, 5);
        // k is captured by value; a reference would dangle, since the loop has long ended when the
        // button is pressed.
        add->Bind(wxEVT_BUTTON, [this, k](wxCommandEvent&) { passive_button(k, true); });
        remove->Bind(wxEVT_BUTTON, [this, k](wxCommandEvent&) { passive_button(k, false); });
        sizer->Add(buttons, 0, wxEXPAND, 5);
        pages[k]->SetSizer(sizer);
        pages[k]->Layout();
        sizer->Fit(pages[k]);
    }
    // The same additions can be requested by event, without the page's button. The numbers are the
    // page numbers used above.
    Bind(add_resistor_event, [this](wxCommandEvent&) { passive_button(0, true); });
    Bind(add_capacitor_event, [this](wxCommandEvent&) { passive_button(1, true); });
    Bind(add_inductor_event, [this](wxCommandEvent&) { passive_button(2, true); });
}

// ---------------------------------------------------------------------------------------------
// Results

wxString korGUIMainFrame::format_capacitance(double value) const {
    // The number of decimals is read from the spin control at each call, so cells filled earlier
    // keep their text until they are filled again. With 3 decimals 1234.5 ends in .5 and not .500,
    // and gets the locale's thousands separator.
    return wxNumberFormatter::ToString(value, m_decimals_spin->GetValue(),
                                       wxNumberFormatter::Style_WithThousandsSep | wxNumberFormatter::Style_NoTrailingZeroes);
}

wxString korGUIMainFrame::format_uncertainty(double value) const {
    // Written as a negated test so that NaN lands here as well; value <= 0 would be false for it.
    if (!(value > 0)) return "Inf";
    return format_capacitance(value);
}

// Joins a value and its error for one cell. The error is a percentage or a capacitance depending
// on the profile, so the factor applies to it only in the second case: with a value of 2e-12 and a
// factor of 1e12, an error of 1e-13 gives ±0.1, while an error of 5 in percent display gives ±5%.
wxString korGUIMainFrame::format_value_with_error(double farads, double error, double factor) {
    const wxString value = format_capacitance(farads * factor);
    // Tested before the zero case, so a zero whose error is NaN still says "unknown".
    if (std::isnan(error)) return value + "  " + U8("±") + "unknown";
    if (farads == 0) return value;  // a zero carries no error (the result table clears it)
    if (get_device_profile().uncertainty_display_percent) return value + "  " + U8("±") + format_uncertainty(error) + "%";
    return value + "  " + U8("±") + format_uncertainty(error * factor);
}

// Puts the red of a row into words for its tooltip, with up to one sentence for each of three
// flags. An empty result means that nothing in the row needs explaining. The limits come from the
// current device profile and are given in the unit of the table.
wxString korGUIMainFrame::red_cell_notes(const Simulation_result& r, bool coupling, bool touch_shown, double factor,
                                         const wxString& unit) {
    const Device_Profile& profile = get_device_profile();
    // The count display passes no unit name; the number then stands alone, without a trailing
    // blank.
    auto amount = [&](double farads) { return format_capacitance(farads * factor) + (unit.empty() ? "" : " " + unit); };
    const wxString max_text = "the device profile's maximum capacitance, " + amount(profile.max_capacitance);
    const wxString min_text = "the device profile's minimum detectable delta, " + amount(profile.min_detectable_capacitance);
    const wxString touch_name = profile.display_delta_capacitance_on_touch ? "the change on touch" : "the value with touch";
    wxArrayString notes;
    if (r.exceeds_max) notes.Add("Capacitance in red: above " + max_text + ".");
    if (r.out_of_range && touch_shown) {
        const double v = r.capacitance_touched;
        // One flag covers two causes, so the cause is worked out again here: above the maximum, or
        // else too small a change. For a coupling the text speaks of a fall, for an electrode's
        // own value of a minimum.
        if (v > profile.max_capacitance)
            notes.Add("Touch value in red: above " + max_text + ".");
        else if (coupling)
            notes.Add("Touch value in red: " + touch_name + " of this coupling is not a fall of at least " + min_text + ".");
        else
            notes.Add("Touch value in red: " + touch_name + " is below " + min_text + ".");
    }
    if (r.uncertainty_too_large) {
        // A touched result is described by its touched value and error, so value, error and
        // wording must be picked by the same test.
        const double u = r.touched ? r.uncertainty_touched : r.uncertainty;
        const double v = r.touched ? r.capacitance_touched : r.capacitance;
        const wxString what = r.touched ? touch_name : wxString("the capacitance");
        // Catches zero, negative, NaN and infinite errors before the arithmetic below.
        if (!(u > 0) || !std::isfinite(u)) {
            notes.Add("Uncertainty in red: the uncertainty of " + what +
                      " is not known yet (too few walks to measure a spread). Run the simulation longer.");
        } else {
            // Both in the unit shown, whether the table gives the spread in percent or not.
            const double spread = profile.uncertainty_display_percent ? std::fabs(v) * u / 100 : u;
            auto value = [&](double farads) { return two_significant(farads * factor) + (unit.empty() ? "" : " " + unit); };
            // The ratio picks the wording. A value of 2 pF with an error of 250 percent has a
            // spread of 5 pF, and the text says 2.5 times. A value of 0 makes the ratio infinite,
            // and the text then names the value without a ratio.
            const double times = v != 0 ? spread / std::fabs(v) : std::numeric_limits<double>::infinity();
            const wxString compared = !std::isfinite(times) ? wxString(" where ") + what + " is "
                                      : times < 1.05       ? wxString(" is as large as ") + what + " "
                                                           : " is " + two_significant(times) + " times " + what + " ";
            notes.Add("Uncertainty in red: the uncertainty " + value(spread) + compared + value(v) +
                      ", so it cannot be told from noise. Run the simulation longer or lower the stop error.");
        }
    }
    // The zero character switches escaping off, so the sentences are joined unchanged, one to a
    // line.
    return wxJoin(notes, '\n', '\0');
}

// display picks the quantity: 1 and 2 the resistance in larger units, 3 to 5 the time constant r *
// c, 6 to 8 the frequency 1 / (2 pi r c), 9 the propagation time, and other numbers the resistance
// in Ω or mΩ. Inputs are in ohms, farads and seconds. For 1000 Ω and 1e-10 F the time constant is
// 1e-7 s, shown as 100 ns under 5, and 7 gives 1.59155 MHz.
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
        default:
            // A trace of a few milliohms reads in mΩ, not as a row of zeros.
            if (r != 0 && std::fabs(r) < 1) return wxString::Format("%g", r * 1000) + U8(" mΩ");
            return wxString::Format("%g", r) + U8(" Ω");
    }
}

// Sets the option controls, then rebuilds the table: the titles fix the column numbers, the rows
// are filled, the old selection is put back, and after that come the touch grid, the plots, the
// sorting and the column widths.
void korGUIMainFrame::show_results() {
    const int selected = m_side_notebook->GetSelection();
    // With another notebook page in front the whole update is skipped, so new results show once
    // this is called with the results page open.
    if (selected < 0 || m_side_notebook->GetPage(static_cast<size_t>(selected)) != m_simulation_results_page) return;
    const Device_Profile& profile = get_device_profile();
    const World& active = get_active_stackup();

    // Option controls.
    const bool vuvo = profile.device_specific_options == "VUVO";
    for (wxWindow* c : std::initializer_list<wxWindow*>{m_display_counts_label, m_display_counts_check, m_filter_level_label,
                                                         m_filter_level_choice, m_gain_label, m_gain_choice,
                                                         m_driven_shield_type_label, m_driven_shield_type_choice})
        c->Show(vuvo);
    // The panel is split or joined only on a change of state, so repeated calls leave the sash
    // where it is.
    if (profile.driven_shield_active) {
        if (!m_results_splitter->IsSplit()) m_results_splitter->SplitHorizontally(m_results_panel, m_driven_shield_panel);
        m_driven_shield_panel->Show();
    } else if (m_results_splitter->IsSplit()) {
        m_results_splitter->Unsplit(m_driven_shield_panel);
    }
    const auto& solvers = get_overworld()->solvers;
    // The first solver answers for the whole set; with no solver there are no droplet results.
    const bool droplets = !solvers.empty() && solvers.front().droplet_sets;
    if (!droplets) {
        m_droplet_results_radio->SetSelection(0);
        m_droplet_results_radio->Hide();
        // A mode left at 1 or 2 would still pick the droplet lists further down while the control
        // to leave it is hidden.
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
    // A probe that is not tied to ground needs its connection, and for "through rud" its
    // capacitance to ground, from the user.
    const bool probe_shown = active.probe_not_fixed_potential &&
                             (active.finger_probe.enabled || active.model_finger_probe.use_model);
    m_probe_configuration_label->Show(probe_shown);
    m_probe_configuration_choice->Show(probe_shown);
    if (probe_shown) {
        const double c = active.probe_ground_capacitance;
        // One number holds three connections: infinite is item 0, grounded; at or below the tiny
        // threshold is item 1, floating; what lies between is item 2, with a capacitance from the
        // user. The field shows the value times 1e12, so 1e-10 reads 100.
        const bool grounded = std::isinf(c) && c > 0;
        const bool floating = !grounded && c <= 1.1754943508222875e-38;
        m_probe_configuration_choice->SetSelection(grounded ? 0 : floating ? 1 : 2);
        // A field already shown keeps what the user is typing.
        if (!grounded && (floating || !m_probe_capacitance_field->IsShown()))
            m_probe_capacitance_field->ChangeValue(wxString::Format("%g", c * 1e12));
        m_probe_capacitance_label->Show(!grounded);
        m_probe_capacitance_field->Show(!grounded);
    } else {
        m_probe_capacitance_label->Hide();
        m_probe_capacitance_field->Hide();
    }
    m_results_panel->Layout();

    // Columns.
    const bool touch_on = active.finger_probe.enabled || active.model_finger_probe.use_model || active.area_probe.enabled;
    const int u = std::max(0, m_capacitance_unit_choice->GetSelection());
    const double factor = profile.VUVO_display_counts ? 1.0 : std::pow(10.0, 3 * u + 6);
    wxPropertyGridManager* manager = m_results_prop_grid_manager;
    // Kept as a name, since Clear destroys the selected property along with the pointer to it.
    wxString key_selected;
    if (manager->GetPageCount() > 0 && manager->GetGrid()->GetSelection() != nullptr)
        key_selected = manager->GetGrid()->GetSelection()->GetName();
    // The header follows the table's sideways scrolling step by step, and a rebuild would reset
    // the table's offset behind its back (titles over the wrong columns): the new table starts at
    // its left edge, reached the way a scroll does, with the names in sight.
    if (manager->GetGrid()->GetViewStart().x != 0) manager->GetGrid()->Scroll(0, -1);
    // A shown grid draws every cell as it is set: a board's table (a row per coupling) took
    // seconds so. It is drawn once, whole, when the rebuild ends.
    wxWindowUpdateLocker frozen(manager->GetGrid());
    manager->Clear();
    manager->GetGrid()->SetExtraStyle(manager->GetGrid()->GetExtraStyle() | wxPG_EX_HELP_AS_TOOLTIPS);
    wxPropertyGridPage* page = manager->AddPage("Simulation Results");
    std::vector<wxString> titles = {"Electrode name", profile.VUVO_display_counts ? "Signal value" : "Capacitance"};
    // Column numbers depend on which optional columns are on, and -1 marks an absent one. With
    // touch and resistance both on they are 2 and 3 and the uncertainty is 4; with resistance
    // alone it is 2 and the uncertainty 3. fill relies on these numbers matching titles.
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
    // Mode 0 keeps the results without droplets, mode 1 takes those with droplets, and mode 2 the
    // difference of the two.
    Result_table list = without;
    if (results_mode == 1) list = get_results(true);
    if (results_mode == 2) list = make_result_difference(get_results(true), without);
    // With nothing to show, the plots and values are still updated with the empty list before the
    // early return. Two columns are enough for the message, and the steps for rows, sorting and
    // widths are skipped.
    if (list.empty()) {
        refresh_result_plots();
        update_result_values(true, list);
        manager->SetColumnCount(2);
        page->Append(new wxPropertyCategory("Click Run Simulation under Simulation options to generate results"));
        manager->Refresh();
        return;
    }
    manager->GetGrid()->SetColumnCount(static_cast<int>(titles.size()));
    manager->SetColumnCount(static_cast<int>(titles.size()));
    manager->ShowHeader(true);
    for (size_t c = 0; c < titles.size(); ++c) manager->SetColumnTitle(static_cast<int>(c), titles[c]);
    // Kept for fit_results_columns, which measures these texts and uses them as keys for the
    // widths the user chose.
    results_column_titles = titles;
    const bool hide_default = m_results_hide_default_names_check->GetValue();
    const size_t electrode_count = get_electrode_count();
    bool any_floating = false;
    // With at least one floating electrode the rows are split under two headings, even if the
    // filter hides that electrode. The headings are created on first use, so neither stands there
    // empty.
    for (size_t i = 0; i < electrode_count; ++i) any_floating |= is_electrode_floating(i);
    wxPGProperty* floating_category = nullptr;
    wxPGProperty* normal_category = nullptr;
    const wxString unit_name =
        profile.VUVO_display_counts ? wxString() : m_capacitance_unit_choice->GetString(static_cast<unsigned>(u)).BeforeFirst(' ');
    // The reason's first words fit a cell ("Conductor too small"); the results note has it whole.
    auto short_failure = [](const std::string& why) {
        // Cuts the reason before its first bracket. Without one, find gives npos and substr keeps
        // the whole text.
        const size_t cut = why.find(" (");
        return why.empty() ? wxString("not extracted") : U8(why.substr(0, cut).c_str());
    };
    // Writes the cells of one row, electrode or coupling. The row must already be in the page,
    // since the cells are set through the grid. resistance_cell asks for the resistance,
    // empty_resistance for a blank in its place; the electrode call sets the first and the
    // coupling call the second.
    auto fill = [&](wxPGProperty* p, const Simulation_result& r, bool coupling, bool resistance_cell,
                    bool empty_resistance) {
        wxPropertyGrid* grid = manager->GetGrid();
        const wxColour red(*wxRED), black(*wxBLACK);
        // Column 1 is the row's own value.
        const wxString value = format_capacitance(r.capacitance * factor);
        // Also set as the property's own value, because fit_results_columns measures column 1
        // through GetValueAsString.
        p->SetValue(wxVariant(value));
        grid->SetPropertyCell(p, 1, value, wxNullBitmap, r.exceeds_max ? red : black);
        if (touch_column >= 0)
            // The touched value (with the delta display, the change on touch) with its own error.
            grid->SetPropertyCell(p, touch_column, format_value_with_error(r.capacitance_touched, r.uncertainty_touched, factor),
                                  wxNullBitmap, r.out_of_range ? red : black);
        // A value from a single batch has no measured spread yet: the cell says so, not "±Inf".
        // A value of 0 (a coupling no walk reached) has no error to give, in either display:
        // its cell is empty (a coupling's whatever the number of batches).
        const wxString unc = r.capacitance == 0 && (coupling || !std::isnan(r.uncertainty)) ? wxString()
                             : std::isnan(r.uncertainty) ? wxString("unknown: run more walks")
                             : profile.uncertainty_display_percent ? U8("±") + format_uncertainty(r.uncertainty) + "%"
                                                                   : U8("±") + format_uncertainty(r.uncertainty * factor);
        if (unc.empty()) {
            // An empty text given to SetPropertyCell would leave the text a coupling row copied
            // from its electrode row (the row's own error): the cell is replaced whole.
            wxPGCell empty = grid->GetPropertyDefaultCell();
            empty.SetText(wxEmptyString);
            p->SetCell(uncertainty_column, empty);
        } else {
            grid->SetPropertyCell(p, uncertainty_column, unc, wxNullBitmap, r.uncertainty_too_large ? red : black);
        }
        // The red says why when the pointer rests on the row.
        p->SetHelpString(red_cell_notes(r, coupling, touch_column >= 0, factor, unit_name));
        // A resistance that was not extracted is no number: the cell says so (the results note
        // says why) instead of showing 0 ohms.
        if (resistance_column >= 0 && resistance_cell)
            grid->SetPropertyCell(p, resistance_column,
                                  r.resistance_valid ? resistance_text(r.resistance, r.capacitance, r.propagation_time,
                                                                       m_series_r_display_choice->GetSelection())
                                                     : short_failure(r.resistance_failure),
                                  wxNullBitmap, r.resistance_valid ? black : red);
        // A coupling row starts as a copy of its electrode row's cells; an empty text given to
        // SetPropertyCell leaves the copied one, so the cell is replaced whole (with the grid's
        // colours: a bare cell has none and is painted black).
        if (resistance_column >= 0 && empty_resistance) {
            wxPGCell empty = grid->GetPropertyDefaultCell();
            empty.SetText(wxEmptyString);
            p->SetCell(resistance_column, empty);
        }
    };
    if (resistance_on && !resistance_display_chosen) {
        // Until the user picks a display, resistances show in the unit that suits the largest.
        double largest = 0;
        for (const Simulation_result& r : list)
            if (r.resistance_valid) largest = std::max(largest, std::fabs(r.resistance));
        // A largest resistance of 2500 picks item 1, which resistance_text prints as 2.5 kΩ. This
        // has to come before the rows, since fill reads the choice. With no valid resistance above
        // 0 the choice stays as it is.
        if (largest > 0) m_series_r_display_choice->SetSelection(largest < 1e3 ? 0 : largest < 1e6 ? 1 : 2);
    }
    for (const Simulation_result& r : list) {
        if (hide_default && is_default_electrode_name(r.name)) continue;
        // The electrode's index is the row's name, through which the saved selection and
        // show_touch_position_results find it again.
        auto* row = new wxStringProperty(utf8(r.name) + " self", wxString::Format("%lld", static_cast<long long>(r.index)));
        // Guards the floating query: a row whose index is negative or past the last electrode is
        // not asked about and goes with the others.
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
        // Comes after the row is in the page and before its couplings are appended, as those start
        // from a copy of its cells.
        fill(row, r, false, true, false);
        for (const Simulation_result& c : r.children) {
            if (hide_default && is_default_electrode_name(c.name)) continue;
            auto* sub = new wxStringProperty("Coupling w/ " + utf8(c.name),
                                             wxString::Format("%llu", static_cast<unsigned long long>(c.index)));
            page->AppendIn(row, sub);
            fill(sub, c, true, false, true);  // a coupling has no resistance of its own
        }
        // Set once the couplings are in place, so the recursion reaches them too.
        row->SetFlagRecursively(wxPG_PROP_READONLY, true);
        row->SetExpanded(false);
    }
    if (floating_category != nullptr) floating_category->SetExpanded(false);
    // The old row may be gone, for instance through the filter; the lookup then gives null and
    // nothing is selected.
    if (!key_selected.empty())
        if (wxPGProperty* p = page->GetPropertyByName(key_selected)) manager->SelectProperty(p, false);
    show_inductance_results();
    // Needs the selection restored just above, as it shows the positions of the selected rows.
    show_touch_position_results();
    refresh_result_plots();
    update_result_values(true, list);
    reset_results_sort_order();
    sort_results_by_name();
    // Follows the filling of the rows, because the widths are measured from their texts.
    fit_results_columns();
    manager->Refresh();
}

// Measures titles and cells, lets widths dragged by the user override the result, spreads spare
// room or turns on sideways scrolling, and then places the splitters. It needs
// results_column_titles to match the grid's columns.
void korGUIMainFrame::fit_results_columns() {
    wxPropertyGrid* grid = m_results_prop_grid_manager->GetGrid();
    // The smaller of the two counts keeps both the grid's columns and the titles within range, as
    // the message-only table has two columns and leaves the earlier titles in place.
    const size_t n = std::min<size_t>(grid->GetColumnCount(), results_column_titles.size());
    if (n < 2 || grid->GetRoot()->GetChildCount() == 0) {
        // -1 switches the virtual width off, so the table follows the width of its window.
        grid->SetVirtualWidth(-1);
        return;
    }
    // Serves to measure text; nothing is drawn with it.
    wxClientDC dc(grid);
    auto text_width = [&dc](const wxString& text, const wxFont& font) {
        dc.SetFont(font);
        wxCoord w = 0, h = 0;
        dc.GetTextExtent(text, &w, &h);
        return static_cast<int>(w);
    };
    const wxFont font = grid->GetFont(), bold = font.Bold();
    // Room beside a cell's text: the grid's text inset on both sides and a little air.
    const int padding = grid->GetFontHeight() + 8;
    std::vector<int> need(n, 0);
    for (size_t c = 0; c < n; ++c) need[c] = text_width(results_column_titles[c], bold) + padding;
    // The walk includes the couplings of closed rows, so opening a row shows texts the columns
    // were already measured for.
    for (wxPropertyGridIterator it = grid->GetIterator(wxPG_ITERATE_ALL); !it.AtEnd(); ++it) {
        wxPGProperty* p = *it;
        if (p->IsCategory()) continue;  // a category's title spans the whole row
        int depth = 0;
        // Counts the ancestors below the root, headings included: an electrode row placed directly
        // in the page has 0, its coupling 1, and a coupling whose electrode stands under a heading
        // 2.
        for (wxPGProperty* a = p->GetParent(); a != nullptr && !a->IsRoot(); a = a->GetParent()) ++depth;
        // The label column also holds the margin with the expander and one indent per level.
        const int indent = grid->GetMarginWidth() + depth * grid->GetFontHeight();
        need[0] = std::max(need[0], indent + text_width(p->GetLabel(), font) + padding);
        for (size_t c = 1; c < n; ++c) {
            // Column 1 is the property's value; the further columns are cells written by fill.
            const wxString text = c == 1 ? p->GetValueAsString() : p->GetCell(static_cast<unsigned>(c)).GetText();
            need[c] = std::max(need[c], text_width(text, font) + padding);
        }
    }
    // A width the user dragged stands; the other columns keep theirs.
    for (size_t c = 0; c < n; ++c) {
        // Widths are kept by title, so a chosen width stays with its column when optional columns
        // come or go. It is held at the padding or more, so a column cannot vanish.
        const auto chosen = results_column_widths.find(results_column_titles[c]);
        if (chosen != results_column_widths.end()) need[c] = std::max(chosen->second, padding);
    }
    int total = 0;
    for (int w : need) total += w;
    const int room = grid->GetClientSize().x;
    if (total < room) {
        // Spare room goes to the columns the user did not size, in proportion to their widths:
        // a wide pane keeps the table's proportions instead of giving the names all of it.
        int free_total = 0;
        for (size_t c = 0; c < n; ++c)
            if (results_column_widths.count(results_column_titles[c]) == 0) free_total += need[c];
        const int spare = room - total;
        int given = 0;
        // n stands for no free column; if the user sized them all, the names column takes the
        // spare room.
        size_t last_free = n;
        for (size_t c = 0; c < n; ++c) {
            if (results_column_widths.count(results_column_titles[c]) != 0 || free_total == 0) continue;
            // A free column gets its part of the spare room, rounded down. Widths 100 and 200 in a
            // room of 400 leave 100 to share: 33 and 66 are given, and the missing 1 goes to the
            // last free column, which makes 133 and 267. The product is taken as long long, since
            // it could overflow an int.
            const int share = static_cast<int>(static_cast<long long>(spare) * need[c] / free_total);
            need[c] += share;
            given += share;
            last_free = c;
        }
        need[last_free < n ? last_free : 0] += spare - given;  // what the rounding left
        total = room;
        grid->SetVirtualWidth(-1);
    } else {
        // The table is at least as wide as its window: it gets its full width and is scrolled
        // sideways where needed.
        grid->SetVirtualWidth(total);
    }
    // Through the manager, so that its header follows the columns.
    widen_results_header();
    // Splitter c is the right edge of column c, measured from the left: widths of 100, 80 and 60
    // give splitters at 100 and 180. The last column has none, hence the bound c + 1 < n.
    int x = 0;
    for (size_t c = 0; c + 1 < n; ++c) {
        x += need[c];
        m_results_prop_grid_manager->SetSplitterPosition(x, static_cast<int>(c));
    }
}

// The header repaints from a column's left edge to its own right edge: a rectangle of negative
// width for a column that starts beyond that edge, which GTK refuses with a message on the
// standard error. The header is kept as wide as the table and two panes more (the part beyond
// the pane is clipped away), so that every column starts inside it, also while one is dragged
// wider. The manager gives it the pane's width again at each of its layouts.
wxWindow* korGUIMainFrame::results_header() {
    // The header is recognised by its type among the manager's children. The caller has to accept
    // null, as widen_results_header does.
    for (wxWindow* child : m_results_prop_grid_manager->GetChildren())
        if (dynamic_cast<wxHeaderCtrl*>(child) != nullptr) return child;
    return nullptr;
}

void korGUIMainFrame::widen_results_header() {
    wxWindow* header = results_header();
    if (header == nullptr) return;
    wxPropertyGrid* grid = m_results_prop_grid_manager->GetGrid();
    const int pane = grid->GetClientSize().x;
    // With a pane of 600, a table of 900 and a margin of 20 the width is 900 + 1200 + 20 = 2120.
    // The larger of table and pane is the base, so a narrow table still fills the pane.
    const int room = std::max(grid->GetVirtualSize().x, pane) + 2 * pane + grid->GetMarginWidth();
    // The header grows here and does not shrink; one that is wide enough is left alone.
    if (header->GetSize().x < room) header->SetSize(wxSize(room, header->GetSize().y));
}

// Sums the capacitance per touch position over the selected result rows, writes it to the grid
// below the table and hands the same numbers to the view's touch map. Without a usable selection
// it empties the grid and asks for one.
void korGUIMainFrame::show_touch_position_results() {
    // One selected row: the electrode it belongs to and the child to look for. target is the
    // child's index plus 2, so an index of -2 becomes 0, and comparisons must add the same 2.
    struct Entry {
        long electrode;
        long target;
        bool electrode_row;
    };
    std::vector<Entry> entries;
    wxPropertyGrid* grid = m_results_prop_grid_manager->GetGrid();
    for (wxPGProperty* row : grid->GetSelectedProperties()) {
        long key = 0;
        // Headings, and rows whose name does not read as a whole number, are passed over.
        if (row->IsCategory() || !row->GetName().ToLong(&key)) continue;
        wxPGProperty* parent = row->GetParent();
        const bool coupling = parent != nullptr && parent->GetParent() != nullptr && !parent->IsCategory();
        if (coupling) {
            long electrode = 0;
            if (!parent->GetName().ToLong(&electrode)) continue;
            entries.push_back({electrode, key + 2, false});
        } else {
            // An electrode's own row looks for the child that has the electrode's own index;
            // without such a child the entry is dropped below.
            entries.push_back({key, key + 2, true});
        }
    }
    if (entries.empty()) {
        resize_grid(m_touch_results_grid, 0, 0);
        m_touch_results_label->SetLabel("Select an electrode to view the  capacitance for each touch position below");
        return;
    }
    const Device_Profile& profile = get_device_profile();
    const int u = std::max(0, m_capacitance_unit_choice->GetSelection());
    const double factor = profile.VUVO_display_counts ? 1.0 : std::pow(10.0, 3 * u + 6);
    Result_table dry_list = get_results(false);
    const Result_table wet_list = get_results(true);
    // In mode 2 the difference takes the place of the dry list, so the code below can sum it like
    // a plain one.
    if (results_mode == 2) dry_list = make_result_difference(wet_list, dry_list);
    std::vector<double> dry, wet;
    wxString caption;
    double max_uncertainty = 0;
    bool first_found = false, mutual = false;
    for (size_t e = 0; e < entries.size(); ++e) {
        long r = -1, c = -1;
        // Found by index, since a position in the list need not equal the electrode's index. An
        // entry without a match is skipped and adds nothing to the sums or the caption.
        for (size_t i = 0; i < dry_list.size(); ++i)
            if (dry_list[i].index == entries[e].electrode) r = static_cast<long>(i);
        if (r < 0) continue;
        const Simulation_result& result = dry_list[static_cast<size_t>(r)];
        for (size_t j = 0; j < result.children.size(); ++j)
            if (result.children[j].index + 2 == entries[e].target) c = static_cast<long>(j);
        if (c < 0) continue;
        const Simulation_result& coupling = result.children[static_cast<size_t>(c)];
        // The first entry decides whether the map counts as mutual: it must come from a coupling
        // row and lead to another electrode, with an index other than -2.
        if (e == 0) {
            first_found = true;
            mutual = coupling.index != result.index && coupling.index != -2 && !entries[e].electrode_row;
        }
        if (!caption.empty()) caption += " + ";
        caption += utf8(result.name) + " coupling to " + utf8(coupling.name);
        // std::max keeps the old maximum when v is NaN, because the comparison is false, so an
        // unknown error does not reach the caption.
        for (double v : coupling.uncertainty_per_position) max_uncertainty = std::max(max_uncertainty, v);
        // The selected rows add up position by position. New places start at 0, and the double
        // bound in the loops below keeps lists of different length from being read past their end.
        dry.resize(result.capacitance_per_position.size(), 0.0);
        wet.resize(result.capacitance_per_position.size(), 0.0);
        const std::vector<double>& add_dry = entries[e].electrode_row ? result.capacitance_per_position
                                                                      : coupling.capacitance_per_position;
        for (size_t k = 0; k < dry.size() && k < add_dry.size(); ++k) dry[k] += add_dry[k];
        // The same electrode and coupling in the with-droplets list, found by index as above.
        const Simulation_result* wr = nullptr;
        for (const Simulation_result& x : wet_list)
            if (x.index == entries[e].electrode) wr = &x;
        if (wr != nullptr) {
            // An electrode row adds its own totals. A coupling starts from null and stays out of
            // the wet sum if the wet list has no such child.
            const std::vector<double>* add_wet = &wr->capacitance_per_position;
            if (!entries[e].electrode_row) {
                add_wet = nullptr;
                for (const Simulation_result& x : wr->children)
                    if (x.index + 2 == entries[e].target) add_wet = &x.capacitance_per_position;
            }
            if (add_wet != nullptr)
                for (size_t k = 0; k < wet.size() && k < add_wet->size(); ++k) wet[k] += (*add_wet)[k];
        }
    }
    caption += " for each touch position, maximum uncertainty over the whole grid: ";
    caption += profile.uncertainty_display_percent ? wxString::Format("%g", max_uncertainty) + "(%)"
                                                   : wxString::Format("%g", max_uncertainty * factor);
    m_touch_results_label->SetLabel(caption);
    // The limits start reversed, so the first number replaces both.
    double lo = std::numeric_limits<double>::max(), hi = -std::numeric_limits<double>::max();
    for (double v : dry) lo = std::min(lo, v), hi = std::max(hi, v);
    // With droplets the range covers the dry and the wet sums, so switching between modes 0 and 1
    // keeps the same scale. In mode 2 the difference sets the range alone.
    const bool droplets = get_water_droplets_enabled() && results_mode != 2;
    if (droplets)
        for (double v : wet) lo = std::min(lo, v), hi = std::max(hi, v);
    // The wet sums are shown in mode 1 while droplets are enabled; otherwise dry is, which in mode
    // 2 holds the difference.
    std::vector<double> values = droplets && results_mode == 1 ? wet : dry;
    for (double& v : values) v *= factor;
    const Multi_Finger_Probe& probe = get_active_stackup().area_probe;
    const int nx = std::max(0, probe.samples_x), ny = std::max(0, probe.samples_y);
    resize_grid(m_touch_results_grid, nx, ny);
    for (int iy = 0; iy < ny; ++iy)
        for (int ix = 0; ix < nx; ++ix) {
            // Positions lie row by row with x running fastest: with nx = 4, ix = 1 and iy = 2 the
            // index is 1 + 2 * 4 = 9. Cells beyond the last value are left empty.
            const size_t k = static_cast<size_t>(ix) + static_cast<size_t>(iy) * static_cast<size_t>(nx);
            m_touch_results_grid->SetCellValue(iy, ix, k < values.size() ? wxString::Format("%g", values[k]) : wxString());
        }
    // The map keeps its old content when the first selected row found no match. values and range
    // are handed over already multiplied by factor.
    if (view != nullptr && first_found) {
        view->touch_map.mutual = mutual;
        view->touch_map.values = values;
        view->touch_map.profile = profile;
        view->touch_map.unit_factor = factor;
        view->touch_map.range = {lo * factor, hi * factor};
        view->touch_map.has_second_range = false;
        view->Refresh(true);
    }
}

// Fills two parallel lists, the texts of a choice and the electrode index behind each. Both start
// with the entries -2 and -1, which are no electrodes. With solver 0 carrying a default name and
// solver 1 a name of its own, indices becomes -2, -1, 1, 0. Without a world both lists come back
// empty.
void collect_electrode_choices(std::vector<std::string>& texts, std::vector<int32_t>& indices,
                               const Cube_Overworld* world) {
    texts.clear();
    indices.clear();
    if (world == nullptr) return;
    texts.push_back("Click to select");
    indices.push_back(-2);
    texts.push_back("GND at infinity");
    indices.push_back(-1);
    // The first pass takes the electrodes with names of their own, the second those with default
    // names, so the named ones stand first.
    for (int pass = 0; pass < 2; ++pass)
        for (size_t i = 0; i < world->solvers.size(); ++i)
            if (is_default_electrode_name(world->solvers[i].name) == (pass == 1)) {
                texts.push_back(world->solvers[i].name);
                indices.push_back(static_cast<int32_t>(i));
            }
}

namespace {
// Grouped by page: resistors, capacitors, inductors. The position inside a group is the stored
// value_unit and also the exponent step in passive_unit_factor, so the texts cannot be reordered
// on their own.
const std::vector<std::vector<const char*>> kPassiveUnits = {
    {"Ω", "kΩ (10³ Ω)", "MΩ (10⁶ Ω)"},
    {"uF (10⁻⁶ F)", "nF (10⁻⁹ F)", "pF (10⁻¹² F)", "fF (10⁻¹⁵ F)", "aF (10⁻¹⁸ F)"},
    {"uH (10⁻⁶ H)", "nH (10⁻⁹ H)", "pH (10⁻¹² H)", "fH (10⁻¹⁵ H)", "aH (10⁻¹⁸ H)"}};
// Leads from a component's type to its page: type 0 is a capacitor on page 1, type 1 a resistor on
// page 0, type 2 an inductor on page 2. passive_button spells out the reverse and has to agree.
const int kPageOfKind[] = {1, 0, 2};
// Indexed by page and not by type.
const char kPageLetter[] = {'R', 'C', 'L'};

// The factor from ohms, farads or henries to the unit on display. Resistor units grow, so unit 1
// gives 1e-3 and 4700 Ω becomes 4.7 kΩ; the others shrink from micro, so unit 2 gives 1e12 and
// 1e-10 F becomes 100 pF.
double passive_unit_factor(int page, int64_t unit) {
    if (page == 0) return std::pow(10.0, -3.0 * static_cast<double>(unit));
    return std::pow(10.0, 3.0 * static_cast<double>(unit) + 6.0);
}
}  // namespace

// Shows or hides the passive panel and fills the three lists from custom_components. Within a page
// the rows keep the order of items, which passive_button needs to lead a selected row back to its
// component. An overworld has to exist when this is called.
void korGUIMainFrame::build_passive_component_grid() {
    Custom_Components& components = get_overworld()->custom_components;
    if (components.enabled) {
        if (!m_options_splitter->IsSplit()) m_options_splitter->SplitHorizontally(m_run_panel, m_passive_panel);
    } else if (m_options_splitter->IsSplit()) {
        m_options_splitter->Unsplit(m_passive_panel);
    }
    m_enable_passive_check->SetValue(components.enabled);
    std::vector<std::string> texts;
    std::vector<int32_t> indices;
    collect_electrode_choices(texts, indices, get_overworld());
    wxArrayString choices;
    for (const auto& t : texts) choices.Add(utf8(t));
    // Bounded by the lists that exist, so nothing is filled before build_passive_lists has run.
    for (int page = 0; page < 3 && page < static_cast<int>(passive_lists.size()); ++page) {
        wxDataViewListCtrl* list = passive_lists[static_cast<size_t>(page)];
        list->DeleteAllItems();
        // The columns are made anew and not just emptied, because the From and To renderers hold
        // the electrode names as fixed choices.
        list->ClearColumns();
        list->AppendTextColumn("Name", wxDATAVIEW_CELL_EDITABLE);
        // The cell holds a position in choices and not an electrode index; choice_position below
        // converts between them.
        list->AppendColumn(new wxDataViewColumn("From", new wxDataViewChoiceByIndexRenderer(choices, wxDATAVIEW_CELL_INERT), 1));
        list->AppendColumn(new wxDataViewColumn("To", new wxDataViewChoiceByIndexRenderer(choices, wxDATAVIEW_CELL_INERT), 2));
        list->AppendTextColumn("Value", wxDATAVIEW_CELL_EDITABLE);
        wxArrayString units;
        for (const char* u : kPassiveUnits[static_cast<size_t>(page)]) units.Add(U8(u));
        list->AppendColumn(new wxDataViewColumn("Unit", new wxDataViewChoiceByIndexRenderer(units, wxDATAVIEW_CELL_EDITABLE), 4));
    }
    // Counts the components of every kind, skipped ones too: an unnamed capacitor in second place
    // of items reads "C2" even if it is the first capacitor.
    int position = 0;
    for (const Custom_Component& c : components.items) {
        ++position;
        // kPageOfKind has three entries; a larger type would read past its end.
        if (c.type > 2) continue;
        const int page = kPageOfKind[c.type];
        if (page >= static_cast<int>(passive_lists.size())) continue;
        const std::string& own = passive_component_name(c);
        const wxString name = own.empty() ? wxString::Format("%c%d", kPageLetter[page], position) : utf8(own);
        // Named electrodes come first in the choices, so an electrode's place there can differ
        // from its index and has to be searched.
        auto choice_position = [&](int32_t index) -> long {
            for (size_t i = 0; i < indices.size(); ++i)
                if (indices[i] == index) return static_cast<long>(i);
            return static_cast<long>(index) + 2;
        };
        wxVector<wxVariant> row;
        row.push_back(wxVariant(name));
        row.push_back(wxVariant(choice_position(c.from)));
        row.push_back(wxVariant(choice_position(c.to)));
        // Shown in the component's own unit with two decimals: 1e-10 F with unit 2 reads 100.00.
        row.push_back(wxVariant(wxString::Format("%.2f", c.value * passive_unit_factor(page, c.value_unit))));
        row.push_back(wxVariant(static_cast<long>(c.value_unit)));
        passive_lists[static_cast<size_t>(page)]->AppendItem(row);
    }
}

// Adds a component of the page's kind or removes the rows selected there. Either way the lists are
// rebuilt, a rebuild of the results is queued and the crosstalk analyzer is started again.
void korGUIMainFrame::passive_button(int page, bool add) {
    if (get_overworld() == nullptr) return;
    Custom_Components& components = get_overworld()->custom_components;
    // A component joining or leaving a floating electrode changes what the results mean.
    const std::vector<uint64_t> floating_before = get_overworld()->get_component_floating_electrodes();
    if (add) {
        const uint16_t kind = page == 0 ? 1 : page == 1 ? 0 : 2;
        // Value and unit are chosen together so that a new component reads 100 in its list: 100 Ω,
        // 1e-10 F as 100 pF, 1e-7 H as 100 nH.
        const double value = page == 0 ? 100.0 : page == 1 ? 1e-10 : 1e-7;
        const int64_t unit = page == 0 ? 0 : page == 1 ? 2 : 1;
        // The smallest free name "R1", "R2", ... among the components, shown alike in this list
        // and in the crosstalk diagram.
        Custom_Component c(kind, value, "", -2, -1);
        set_component_name(c, first_free_component_name(components, std::string(1, kPageLetter[page])));
        c.value_unit = unit;
        components.items.push_back(c);
    } else if (page < static_cast<int>(passive_lists.size())) {
        wxDataViewListCtrl* list = passive_lists[static_cast<size_t>(page)];
        std::vector<size_t> rows;
        // The row numbers are collected before anything is erased, since the list is rebuilt from
        // items afterwards.
        for (int r = 0; r < list->GetItemCount(); ++r)
            if (list->IsRowSelected(r)) rows.push_back(static_cast<size_t>(r));
        const int kind = page == 0 ? 1 : page == 1 ? 0 : 2;
        std::vector<size_t> erase;
        // Counts the components of this kind in the order of items, which is the row number in the
        // list. With a resistor, a capacitor and a resistor in items, row 1 of the resistor page
        // is items[2].
        size_t n = 0;
        for (size_t i = 0; i < components.items.size(); ++i)
            if (components.items[i].type == kind) {
                if (std::find(rows.begin(), rows.end(), n) != rows.end()) erase.push_back(i);
                ++n;
            }
        // Goes from the back, so that an erasure does not shift the positions still to come. The
        // k-- in the condition lets the unsigned counter stop after 0.
        for (size_t k = erase.size(); k-- > 0;)
            components.items.erase(components.items.begin() + static_cast<std::ptrdiff_t>(erase[k]));
    }
    unsaved_changes = true;
    // Compared with the list taken before the change; if the same electrodes float, the results
    // are kept without asking.
    if (get_overworld()->get_component_floating_electrodes() != floating_before) confirm_clear_results();
    build_passive_component_grid();
    // wxQueueEvent takes ownership of the event and returns at once; it is handled later from the
    // event loop, after this handler is done.
    wxQueueEvent(this, new wxCommandEvent(rebuild_results_event, 0));
    get_overworld()->restart_crosstalk_analyzer();
}
