/*
 * Turns a world into a list of sweepable values and writes the values of one simulation back into
 * a world. The parameter name links both directions: collect_sweepable_parameters composes it from
 * fixed words and indexes, and apply_parameters_to_world takes it apart again, so a changed name
 * has to change on both sides. refresh_parameter_list merges a newly collected list into an
 * existing one and keeps the enabled sweeps that still exist. Shrink and grow values are not
 * written to the world but returned as requests. The remaining functions present the values for
 * labels and result columns, in inches or millimetres.
 */
#include "parametric_parameters.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <optional>

#include "world.h"

namespace {

// Start and end both take the current value, so a parameter whose range was not edited stays
// constant over the sweep and gets no column from build_parametric_result_columns.
Parameter make(const std::string& name, const std::string& label, double value, bool is_length,
               const std::string& category, double min = -1e7, double max = 1e7) {
    Parameter p;
    p.name = name;
    p.label = label;
    p.start = value;
    p.end = value;
    p.min = min;
    p.max = max;
    p.is_length = is_length;
    p.enabled = false;
    p.category = category;
    return p;
}

// Reads an optional sign and decimal digits after leading blanks; `end` receives the position
// after the number. Fails when no digit follows.
std::optional<long long> read_integer(const std::string& s, size_t from, size_t* end = nullptr) {
    size_t i = from;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    bool negative = false;
    // Either sign is consumed here; a sign with no digit behind it then fails the check below.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    // The cast is needed because std::isdigit is undefined for negative values, which bytes above
    // 127 have where char is signed.
    if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
    long long v = 0;
    // The limit is tested before multiplying, so v stays near 10^12 at most and cannot overflow
    // long long.
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
        if (v > 100000000000LL) return std::nullopt;  // far beyond any index
        v = v * 10 + (s[i] - '0');
    }
    // Written on success only, so a caller has to test the result before using the position.
    if (end) *end = i;
    return negative ? -v : v;
}

}  // namespace

// Features that are switched off in the world add no entries, so the list changes with those
// flags. Where a feature has several items, the item's position in its vector becomes the index in
// the name, which ties a sweep to that position and not to the item itself.
void collect_sweepable_parameters(const World& w, double pixel_size, const std::vector<Sweep_Electrode>& electrodes,
                                  std::vector<Parameter>& list) {
    list.clear();
    const std::string touch = "Touch probe";
    const Finger_Probe& f = w.finger_probe;
    if (f.enabled) {
        // The first position has no number in its name and the others append theirs without a
        // blank: three positions give names ending in "position", "position1" and "position2".
        // at(0) throws for an enabled probe without positions, so the plain [0] below is reached
        // only when there is one.
        list.push_back(make("Touch probe X position", "X position", f.positions.at(0).x, true, touch));
        for (size_t k = 1; k < f.positions.size(); ++k)
            list.push_back(make("Touch probe X position" + std::to_string(k), "X position " + std::to_string(k),
                                f.positions[k].x, true, touch));
        list.push_back(make("Touch probe Y position", "Y position", f.positions.at(0).y, true, touch));
        for (size_t k = 1; k < f.positions.size(); ++k)
            list.push_back(make("Touch probe Y position" + std::to_string(k), "Y position " + std::to_string(k),
                                f.positions[k].y, true, touch));
        list.push_back(make("Touch probe distance from top layer", "distance from top layer", f.positions[0].z, true, touch));
        list.push_back(make("Touch probe length", "length", f.length, true, touch));
        list.push_back(make("Touch probe diameter bottom", "diameter bottom", f.diameter_bottom, true, touch));
        list.push_back(make("Touch probe diameter top", "diameter top", f.diameter_top, true, touch));
        list.push_back(make("Touch probe rotate radius", "rotation radius around position", f.rotate_radius, true, touch));
        list.push_back(make("Touch probe rotate angle", "rotation angle", f.rotate_angle, false, touch));
        // The glove can be swept only if the world already has one; at thickness 0 both entries
        // are absent, and a refresh with such a list drops them.
        if (f.glove_thickness > 0.0) {
            list.push_back(make("Touch probe glove thickness", "glove thickness", f.glove_thickness, true, touch, 0, 1e7));
            list.push_back(make("Touch probe glove permittivity", "glove permittivity", f.glove_permittivity, false, touch, 1, 100));
        }
    }
    const Model_Finger_Probe& mp = w.model_finger_probe;
    if (mp.use_model) {
        list.push_back(make("Model touch probe X position", "X position", mp.position.x, true, touch));
        list.push_back(make("Model touch probe Y position", "Y position", mp.position.y, true, touch));
        list.push_back(make("Model touch probe distance from top layer", "distance from top layer", mp.position.z, true, touch));
        // Roll, pitch and yaw live in z, y and x of the angles; apply_parameters_to_world uses the
        // same assignment when writing them back.
        list.push_back(make("Model touch probe roll", "roll", mp.angles.z, false, touch));
        list.push_back(make("Model touch probe pitch", "pitch", mp.angles.y, false, touch));
        list.push_back(make("Model touch probe yaw", "yaw", mp.angles.x, false, touch));
    }
    if (w.use_3D_models) {
        for (size_t m = 0; m < w.world_models.size(); ++m) {
            const World_Model& model = w.world_models[m];
            // The index makes the key and the model's name only the label, so two models with the
            // same name stay separate parameters.
            const std::string idx = std::to_string(m);
            list.push_back(make("models X position " + idx, "X position " + model.name, model.position.x, true, "Models"));
            list.push_back(make("models Y position " + idx, "Y position " + model.name, model.position.y, true, "Models"));
            list.push_back(make("models Z position " + idx, "Z position " + model.name, model.position.z, true, "Models"));
        }
    }
    const Multi_Finger_Probe& a = w.area_probe;
    if (a.enabled) {
        const std::string area = "Area touch probe";
        list.push_back(make("Area touch probe X position", "X position", a.position.x, true, area));
        list.push_back(make("Area touch probe Y position", "Y position", a.position.y, true, area));
        list.push_back(make("Area touch probe distance from top layer", "distance from top layer", a.position.z, true, area));
        list.push_back(make("Area touch probe length", "length", a.length, true, area));
        list.push_back(make("Area touch probe diameter bottom", "diameter bottom", a.diameter_bottom, true, area));
        list.push_back(make("Area touch probe diameter top", "diameter top", a.diameter_top, true, area));
        list.push_back(make("Area touch probe touch surface size X", "touch surface size X", a.size_x, true, area));
        list.push_back(make(std::string("Area") + " touch probe touch surface size Y", "touch surface size Y", a.size_y, true, area));
        // Sample counts travel as doubles like every other value; apply_area cuts them to whole
        // numbers.
        list.push_back(make("Area touch probe touch # samples X", "# samples X", a.samples_x, false, area));
        list.push_back(make("Area touch probe touch # samples Y", "# samples Y", a.samples_y, false, area));
    }
    const Droplet_layer& d = w.droplet_layer;
    if (d.enabled) {
        const std::string water = "Water droplets";
        list.push_back(make("Water droplets thickness", "Thickness", d.droplet_height, true, water));
        list.push_back(make("Water droplets diameter", "Diameter", d.droplet_diameter, true, water));
        for (size_t k = 0; k < d.positions.size(); ++k) {
            const std::string idx = std::to_string(k);
            list.push_back(make("Water droplets position " + idx + " X", "Droplet " + idx + " position X", d.positions[k].x, true, water));
            list.push_back(make("Water droplets position " + idx + " Y", "Droplet " + idx + " position Y", d.positions[k].y, true, water));
        }
    }
    for (size_t l = 0; l < w.layers.size(); ++l) {
        const Layer& layer = w.layers[l];
        // Skipped layers still count in the index: types 0, 1, 0 give "Layer 0" and "Layer 2",
        // which is what indexing w.layers needs later.
        if (layer.type != 0) continue;
        const std::string name = "Layer " + std::to_string(l);
        // Only the label follows the layer's own name. The key keeps the number, so renaming a
        // layer does not detach its sweep.
        const std::string display = layer.name.empty() ? name : layer.name;
        list.push_back(make(name + " thickness", display + " thickness", layer.thickness, true, "Stackup", 0.001, 1e7));
        list.push_back(make(name + " permittivity", display + " permittivity", layer.permittivity, false, "Stackup", 1, 10000));
    }
    if (w.resistance_enabled) {
        // Either the one uniform value or the per-layer values are listed, not both. The per-layer
        // list takes in layers of every type, unlike the thickness list above.
        if (w.uniform_sheet_resistance) {
            list.push_back(make("Sheet resistance", "Sheet resistance", w.sheet_resistance, false, "Resistance", 0, 1e9));
        } else {
            for (size_t l = 0; l < w.layers.size(); ++l) {
                const std::string name = "Sheet resistance layer " + std::to_string(l);
                list.push_back(make(name, w.layers[l].name.empty() ? name : w.layers[l].name,
                                    w.layers[l].per_layer_sheet_resistance, false, "Resistance", 0, 1e9));
            }
        }
    }
    const std::string sg = "Shrink/Grow electrodes";
    // The entries for all electrodes come before those of single electrodes. Values are applied in
    // list order, so a single electrode's enabled value overrides the one for all.
    list.push_back(make("Shrink/Grow-shrinkgrow all", "All enabled electrodes Shrink/Grow factor", 0, true, sg, -1e7, 1e7));
    list.push_back(make("Shrink/Grow-ignore all", "All enabled electrodes ignore thinner than", 0, true, sg, 0, 1e7));
    list.push_back(make("Shrink/Grow-ignore-thicker all", "All enabled electrodes ignore thicker than", 0, true, sg, 0, 1e7));
    for (size_t e = 0; e < electrodes.size(); ++e) {
        const Sweep_Electrode& el = electrodes[e];
        const std::string idx = std::to_string(e);
        // The electrode's settings are in pixels, and pixel_size turns them into lengths: an
        // amount of 3 at a pixel size of 0.001 is listed as 0.003.
        list.push_back(make("Shrink/Grow-shrinkgrow " + idx, el.name + " Shrink/Grow factor", el.shrink_grow_amount * pixel_size,
                            true, sg, -1e7, 1e7));
        list.push_back(make("Shrink/Grow-ignore " + idx, el.name + " ignore thinner than", el.ignore_thinner * pixel_size, true,
                            sg, 0, 1e7));
        list.push_back(make("Shrink/Grow-ignore-thicker " + idx, el.name + " ignore thicker than", el.ignore_thicker * pixel_size,
                            true, sg, 0, 1e7));
    }
}

// Entries are matched by name. Survivors keep their places and new ones go to the end: a list of A
// (enabled), B, C refreshed with A, C, D becomes A as it was, C from the fresh list, and D.
void refresh_parameter_list(std::vector<Parameter>& list, const std::vector<Parameter>& fresh) {
    std::erase_if(list, [&](const Parameter& p) {
        for (const auto& f : fresh)
            if (f.name == p.name) return false;
        return true;
    });
    for (const auto& f : fresh) {
        Parameter* existing = nullptr;
        for (auto& p : list)
            if (p.name == f.name) {
                existing = &p;
                break;
            }
        // An enabled entry is kept whole, with its range, limits and label, even if the world's
        // value has changed since. A disabled one takes everything from the fresh entry, start and
        // end included.
        if (existing == nullptr) list.push_back(f);
        else if (!existing->enabled) *existing = f;
    }
}

namespace {

// `rest` is the parameter name after "Touch", with its leading blank, which is why the strings
// compared here begin with one.
bool apply_touch(Finger_Probe& f, const std::string& rest, double v) {
    const float vf = static_cast<float>(v);
    if (rest == " probe X position") { f.positions.at(0).x = v; return true; }
    if (rest == " probe Y position") { f.positions.at(0).y = v; return true; }
    if (rest == " probe distance from top layer") { f.positions.at(0).z = v; return true; }
    if (rest == " probe length") { f.length = vf; return true; }
    if (rest == " probe diameter bottom") { f.diameter_bottom = vf; return true; }
    if (rest == " probe diameter top") { f.diameter_top = vf; return true; }
    if (rest == " probe rotate radius") { f.rotate_radius = v; return true; }
    if (rest == " probe rotate angle") { f.rotate_angle = v; return true; }
    if (rest == " probe glove thickness") { f.glove_thickness = v; return true; }
    if (rest == " probe glove permittivity") { f.glove_permittivity = v; return true; }
    // Further positions carry their index: " probe X position<k>", every k the probe has.
    for (const char axis : {'X', 'Y'}) {
        const std::string prefix = std::string(" probe ") + axis + " position";
        // The names without a number were handled above, so something must follow the prefix here.
        if (rest.size() <= prefix.size() || rest.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string digits = rest.substr(prefix.size());
        // Nine digits at most fit in 32 bits, so std::stoul cannot throw for a number out of
        // range.
        if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) return false;
        const size_t k = std::stoul(digits);
        // Turning k back into text refuses other spellings such as "01", and 0 is refused because
        // the first position goes by its name without a number. An index the probe does not have
        // changes nothing.
        if (k >= 1 && k < f.positions.size() && std::to_string(k) == digits) {
            (axis == 'X' ? f.positions[k].x : f.positions[k].y) = v;
        }
        return true;
    }
    return false;
}

// Sample counts are truncated, not rounded: a sweep from 1 to 4 over three simulations gives 1,
// 2.5 and 4, stored as 1, 2 and 4.
void apply_area(Multi_Finger_Probe& a, const std::string& rest, double v) {
    const float vf = static_cast<float>(v);
    if (rest == " touch probe X position") a.position.x = v;
    else if (rest == " touch probe Y position") a.position.y = v;
    else if (rest == " touch probe distance from top layer") a.position.z = v;
    else if (rest == " touch probe length") a.length = vf;
    else if (rest == " touch probe diameter bottom") a.diameter_bottom = vf;
    else if (rest == " touch probe diameter top") a.diameter_top = vf;
    else if (rest == " touch probe touch surface size X") a.size_x = vf;
    else if (rest == " touch probe touch surface size Y") a.size_y = vf;
    else if (rest == " touch probe touch # samples X") a.samples_x = static_cast<int32_t>(std::trunc(v));
    else if (rest == " touch probe touch # samples Y") a.samples_y = static_cast<int32_t>(std::trunc(v));
}

}  // namespace

// Changes w in place and returns the shrink and grow requests, which are empty when stored
// stack-ups are run. Enabled parameters are worked through in list order, so a later one wins
// where two write the same target. A name that matches no branch is passed over silently.
Shrink_grow_request_list apply_parameters_to_world(const Parametric_Sim_Container& c, uint64_t i, World& w,
                                                   const std::vector<bool>& electrode_enabled) {
    Shrink_grow_request_list requests;
    if (!c.use_parameters) {
        // The variant replaces the whole world by copy, so the container keeps its own. An index
        // past the end or an empty slot leaves w as it came.
        if (i < c.stackups.size() && c.stackups[i]) w = *c.stackups[i];
        return requests;
    }
    for (const Parameter& p : c.parameters) {
        if (!p.enabled) continue;
        const double v = c.parameter_value(p, i);
        // The split is at the first blank, which stays at the front of `rest`: "Layer 2 thickness"
        // becomes "Layer" and " 2 thickness".
        const size_t blank = p.name.find(' ');
        const std::string head = blank == std::string::npos ? p.name : p.name.substr(0, blank);
        const std::string rest = blank == std::string::npos ? std::string() : p.name.substr(blank);

        if (head == "Layer") {
            // `after` marks the end of the number: " 2 thickness" reads as 2 with after = 2,
            // leaving " thickness". The index is checked against this world, so a parameter for a
            // layer it lacks is skipped.
            size_t after = 0;
            const auto l = read_integer(rest, 0, &after);
            if (!l || *l < 0 || *l >= w.get_number_of_layers()) continue;
            const std::string what = rest.substr(after);
            if (what == " thickness") w.layers[*l].thickness = v;
            else if (what == " permittivity") w.layers[*l].permittivity = v;
        } else if (head == "Touch") {
            apply_touch(w.finger_probe, rest, v);
        } else if (head == "Model") {
            // The rotation matrix is derived from the angles, so each angle written is followed by
            // an update; without it the probe would keep its former orientation.
            Model_Finger_Probe& m = w.model_finger_probe;
            if (rest == " touch probe X position") m.position.x = v;
            else if (rest == " touch probe Y position") m.position.y = v;
            else if (rest == " touch probe distance from top layer") m.position.z = v;
            else if (rest == " touch probe roll") { m.angles.z = v; m.update_rotation_matrix(); }
            else if (rest == " touch probe pitch") { m.angles.y = v; m.update_rotation_matrix(); }
            else if (rest == " touch probe yaw") { m.angles.x = v; m.update_rotation_matrix(); }
        } else if (head == "models") {
            // Whole names are compared instead of parsing the index, so a parameter for a model
            // that does not exist matches nothing.
            for (size_t m = 0; m < w.world_models.size(); ++m) {
                const std::string idx = std::to_string(m);
                if (p.name == "models X position " + idx) w.world_models[m].position.x = v;
                else if (p.name == "models Y position " + idx) w.world_models[m].position.y = v;
                else if (p.name == "models Z position " + idx) w.world_models[m].position.z = v;
            }
        } else if (head == "Area") {
            apply_area(w.area_probe, rest, v);
        } else if (p.category == "Water droplets") {
            Droplet_layer& d = w.droplet_layer;
            if (p.name == "Water droplets thickness") d.droplet_height = v;
            else if (p.name == "Water droplets diameter") d.droplet_diameter = v;
            // The index sits in the middle of these names, before the axis, so they too are
            // compared whole.
            for (size_t k = 0; k < d.positions.size(); ++k) {
                const std::string idx = std::to_string(k);
                if (p.name == "Water droplets position " + idx + " X") d.positions[k].x = v;
                else if (p.name == "Water droplets position " + idx + " Y") d.positions[k].y = v;
            }
        } else if (p.category == "Resistance") {
            if (p.name == "Sheet resistance") {
                w.sheet_resistance = v;
            } else if (p.name.size() > 23) {
                // "Sheet resistance layer " is 23 characters long, so the number starts at offset
                // 23: "Sheet resistance layer 4" has 24 characters and yields 4.
                const auto l = read_integer(p.name, 23);
                if (l && *l >= 0 && *l < w.get_number_of_layers()) w.layers[*l].per_layer_sheet_resistance = v;
            }
        } else if (p.category == "Shrink/Grow electrodes") {
            std::vector<int64_t> concerned;
            // " 3" gives electrode 3, while " all" holds no number and falls to the next branch. A
            // number of -1 matches neither and is skipped.
            const auto e = read_integer(rest, 0);
            if (e && *e != -1) {
                concerned.push_back(*e);
            } else if (rest == " all") {
                // "all" reaches only the enabled electrodes, whereas an electrode given by its
                // number is taken without looking at that flag.
                for (size_t k = 0; k < electrode_enabled.size(); ++k)
                    if (electrode_enabled[k]) concerned.push_back(static_cast<int64_t>(k));
            } else {
                continue;
            }
            for (int64_t el : concerned) {
                // Numbers come from the parameter name, so one left from a layout with more
                // electrodes may lie outside the range.
                if (el < 0 || static_cast<size_t>(el) >= electrode_enabled.size()) continue;
                // Each electrode has one slot shared by the four parallel vectors, so its amount
                // and both ignore limits meet at the same index. They must grow together; a kind
                // that is not swept stays at 0.
                size_t slot = 0;
                while (slot < requests.electrodes.size() && requests.electrodes[slot] != el) ++slot;
                if (slot == requests.electrodes.size()) {
                    requests.electrodes.push_back(el);
                    requests.amounts.push_back(0.0);
                    requests.ignore_thinner.push_back(0.0);
                    requests.ignore_thicker.push_back(0.0);
                }
                // With "all" at 0.002 and electrode 3 at 0.005 later in the list, slot 3 ends at
                // 0.005 and the others keep 0.002. The values stay in internal length units, not
                // pixels.
                if (head == "Shrink/Grow-shrinkgrow") requests.amounts[slot] = v;
                else if (head == "Shrink/Grow-ignore") requests.ignore_thinner[slot] = v;
                else if (head == "Shrink/Grow-ignore-thicker") requests.ignore_thicker[slot] = v;
            }
        }
    }
    return requests;
}

double displayed_parameter_value(const Parametric_Sim_Container& c, const Parameter& p, uint64_t i, bool inches) {
    const double v = c.parameter_value(p, i);
    // Lengths are held in inches, so 0.1 shows as 2.54 in millimetres; angles, permittivities and
    // counts pass unchanged.
    return p.is_length && !inches ? v * 25.4 : v;
}

std::string get_simulation_label(const Parametric_Sim_Container& c, uint64_t i, bool inches) {
    std::string label;
    for (const auto& p : c.parameters) {
        if (!p.enabled) continue;
        // Large enough for any double: "%f" writes up to 309 digits before the point, plus the
        // sign, the point and six decimals.
        char buf[512];
        std::snprintf(buf, sizeof buf, "%f", displayed_parameter_value(c, p, i, inches));
        label += p.name + ":\t" + buf + "\n";
    }
    return label;
}

// Gives the same selection, order and units as get_simulation_label, but as numbers, so the two
// can be matched line by line.
std::vector<std::pair<std::string, double>> list_parameter_values(const Parametric_Sim_Container& c, uint64_t i,
                                                                  bool inches) {
    std::vector<std::pair<std::string, double>> values;
    for (const auto& p : c.parameters)
        if (p.enabled) values.emplace_back(p.name, displayed_parameter_value(c, p, i, inches));
    return values;
}

// Appends to both lists without clearing them, one name per column, so they stay aligned if they
// were aligned on entry. Each column holds one value per simulation.
void build_parametric_result_columns(const Parametric_Sim_Container& c, bool inches, std::vector<std::string>& names,
                                     std::vector<std::vector<double>>& columns) {
    const uint64_t n = c.get_number_of_simulations();
    for (const auto& p : c.parameters) {
        // The range is compared in internal units, so the choice of inches or millimetres does not
        // change which columns appear. Writing the test as a negation also skips a range that is
        // not a number.
        if (!(std::fabs(p.start - p.end) > 1.1920928955078125e-6)) continue;
        std::vector<double> values;
        for (uint64_t j = 0; j < n; ++j) values.push_back(displayed_parameter_value(c, p, j, inches));
        names.push_back(p.name);
        columns.push_back(values);
        // Each value column is followed by an error column of zeros with the same length, so the
        // columns come in pairs.
        names.push_back(p.name + " error");
        columns.push_back(std::vector<double>(n, 0.0));
    }
}
