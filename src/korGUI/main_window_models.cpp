// The model menu's commands on the edited stack-up's 3D models: import STL files, create a box
// or a bezel, rename, hide, remove and save a model as binary STL.
#include <wx/clntdata.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textdlg.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>

#include "stl_loader.h"
#include "debug_output.h"
#include "korGL/korGL.h"
#include "korGUI/gui_resources.h"
#include "korGUI/kor_gui_main_frame.h"
#include "korGUI/model_dialogs.h"
#include "korGUI/progress_dialog_with_thread.h"
#include "persistence/atomic_file.h"
#include "persistence/preferences.h"
#include "primitive_model.h"
#include "world.h"
#include "world_model.h"

namespace {
// What a newly imported model or box starts with: a typical housing plastic (ABS, PC).
constexpr double kTypicalHousingPermittivity = 3.0;
}  // namespace

namespace {

double stack_height(const World& w) {
    double h = 0;
    for (const Layer& l : w.layers) h += l.thickness;
    return h;
}

// Erases model k and lowers the links above it, so every link still names the same model.
void erase_model(std::vector<World_Model>& models, size_t k) {
    for (World_Model& m : models)
        if (m.move_together_with > static_cast<int32_t>(k)) --m.move_together_with;
        else if (m.move_together_with == static_cast<int32_t>(k)) m.move_together_with = -1;
    models.erase(models.begin() + static_cast<std::ptrdiff_t>(k));
}

void put_u32(std::ostream& out, uint32_t v) {
    const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    out.write(reinterpret_cast<const char*>(b), 4);
}
void put_float(std::ostream& out, double v) {
    const float f = static_cast<float>(v);
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    put_u32(out, bits);
}

}  // namespace

void korGUIMainFrame::prepare_model(Model& model) {
    run_job(model, "retstring", "Loading model",
            "Loading and analyzing model\nthis can take some time depending on the complexity of the model",
            wxPD_CAN_ABORT | wxPD_APP_MODAL | wxPD_AUTO_HIDE | wxPD_REMAINING_TIME);
}

std::vector<uint64_t> korGUIMainFrame::insert_loaded_model(size_t index, bool split, bool move_together,
                                                           bool remove_flat) {
    (void)move_together;  // the parts of one file are grouped whatever the choice
    std::vector<World_Model>& models = get_modified_stackup().world_models;
    std::vector<uint64_t> added;
    if (index >= models.size()) return added;
    const World_Model loaded = models[index];
    erase_model(models, index);
    std::vector<World_Model> parts;
    if (split) parts = World_Model::split_into_submodels(loaded);
    if (parts.empty()) parts.push_back(loaded);
    for (World_Model& part : parts) {
        // The split parts carry the geometry; the user's settings come from the loaded model.
        part.units_inches = loaded.units_inches;
        part.recenter = loaded.recenter;
        part.scale = loaded.scale;
        part.force_watertight = loaded.force_watertight;
        part.permittivity = loaded.permittivity;
    }
    size_t anchor = models.size();
    for (World_Model& part : parts) {
        if (remove_flat && normals_share_hemisphere(part)) continue;
        const size_t k = models.size();
        added.push_back(k);
        models.push_back(part);
        World_Model::make_submodel_name(models.back(), models);
        prepare_model(models.back());
        World_Model& m = models.back();
        if (added.size() == 1) {
            anchor = k;
        } else {
            const World_Model& a = models[anchor];
            m.move_together_with = static_cast<int32_t>(anchor);
            m.position = a.position;
            m.angles = a.angles;
            m.rotation = a.rotation;
            m.inverse_rotation = a.inverse_rotation;
        }
        if (!m.is_closed) m.is_dielectric = false;
    }
    if (added.size() > 1) models[anchor].file_path += " submodel 1";
    return added;
}

void korGUIMainFrame::on_model_menu(wxCommandEvent& event) {
    struct Resume {
        korGL* view;
        ~Resume() {
            if (view != nullptr) view->pause_drawing = false;
        }
    } resume{view};
    if (view != nullptr) view->pause_drawing = true;
    set_stackup_changed(true);
    long index = -1;
    auto* menu = dynamic_cast<wxMenu*>(event.GetEventObject());
    if (auto* data = menu != nullptr ? dynamic_cast<wxStringClientData*>(menu->GetClientObject()) : nullptr)
        data->GetData().ToLong(&index);
    World& w = get_modified_stackup();
    std::vector<World_Model>& models = w.world_models;
    const bool valid = index >= 0 && index < static_cast<long>(models.size());
    const size_t r = valid ? static_cast<size_t>(index) : 0;

    // 2053 + k on a model's menu: model k becomes the parent. Checked first, since 2054 for k = 1
    // is also "Create Bezel", which only the branch's menu offers.
    const int id = event.GetId();
    if (valid && id >= model_parent_base_id && id < model_parent_base_id + static_cast<int>(models.size())) {
        models[r].move_together_with = id - model_parent_base_id;
        post_rebuild_tree("-1");
        return;
    }

    switch (id) {
        case 2049:  // Rename
            if (valid) {
                wxTextEntryDialog dialog(this, "New name of the model", "Rename", wxString::FromUTF8(models[r].name.c_str()));
                if (dialog.ShowModal() == wxID_OK) models[r].name = dialog.GetValue().utf8_string();
            }
            break;
        case 2050:  // Hide or show
            if (valid) {
                models[r].is_visible = !models[r].is_visible;
                models[r].is_physical = !models[r].is_physical;
            }
            break;
        case 2009:  // Remove this model and those grouped under it, highest index first
            if (valid) {
                std::vector<size_t> doomed{r};
                for (size_t i = 0; i < models.size(); ++i)
                    if (models[i].move_together_with == static_cast<int32_t>(r)) doomed.push_back(i);
                std::sort(doomed.begin(), doomed.end());
                for (size_t k = doomed.size(); k-- > 0;) erase_model(models, doomed[k]);
            }
            break;
        case 2018: {  // Import
            wxFileDialog dialog(this, "Choose an STL or STEP file to open, ctrl click to choose multiple models",
                                wxEmptyString, wxEmptyString,
                                model_file_wildcard,
                                wxFD_OPEN | wxFD_MULTIPLE);
            if (dialog.ShowModal() != wxID_OK) break;
            wxArrayString paths;
            dialog.GetPaths(paths);
            if (paths.empty()) dialog.wxFileDialogBase::GetPaths(paths);  // a path set without the native chooser
            std::vector<bool> is_step;
            bool any_step = false;
            for (const wxString& path : paths) {
                is_step.push_back(is_step_model_file(path.utf8_string()));
                any_step |= is_step.back();
            }
            Model_Open_Dialog options(this, false, 1.0, false, paths.size() > 1, paths.size() > 1, true, true, any_step,
                                      wxID_ANY, "Open model", wxDefaultPosition, wxSize(500, 400));
            if (options.ShowModal() != wxID_OK) break;
            const size_t first = models.size();
            for (size_t k = 0; k < paths.size(); ++k) {
                const wxString& path = paths[k];
                if (path.empty()) continue;
                models.emplace_back();
                World_Model& m = models.back();
                // A housing part is plastic far more often than air: its typical permittivity.
                m.permittivity = kTypicalHousingPermittivity;
                m.units_inches = options.file_in_inches;
                m.scale = options.scale;
                m.recenter = options.recalculate_center;
                if (!m.load_model_file_onto_board(path.utf8_string(), options.mirror_x, options.mirror_y, options.mirror_z,
                                       options.force_watertight, is_step[k], options.step_linear_deflection,
                                       options.step_angular_deflection, options.step_up_axis)) {
                    models.pop_back();
                    wxMessageBox("The file could not be read, possibly not a valid STL file?", "Message",
                                 wxOK | wxCENTRE, this);
                    continue;
                }
                m.clamp_to_bounds(w.x_min, w.x_max, w.y_min, w.y_max);
                m.place_lowest_vertex_at(stack_height(w));
                const size_t i = models.size() - 1;
                if (!insert_loaded_model(i, options.split_parts, options.move_together, options.remove_flat).empty()) {
                    models[i].place_first_vertex_at(0.0, w.x_min, w.y_min);
                    models[i].place_lowest_vertex_at(stack_height(w));
                    w.propagate_model_transform(models[i]);
                }
            }
            for (World_Model& m : models) w.propagate_model_transform(m);
            // The largest imported model leads the others.
            size_t lead = models.size();
            for (size_t i = first; i < models.size(); ++i)
                if (models[i].surface_area > 0 && (lead == models.size() || models[i].surface_area > models[lead].surface_area))
                    lead = i;
            if (lead == models.size()) break;
            if (lead != first) std::swap(models[lead], models[first]);
            models[first].move_together_with = -1;
            for (size_t i = first + 1; i < models.size(); ++i) models[i].move_together_with = static_cast<int32_t>(first);
            w.propagate_model_transform(models[first]);
            break;
        }
        case 2025: {  // Box
            ensure_preferences_loaded();
            Create_Box_Dialog dialog(this, is_inches);
            if (dialog.ShowModal() != wxID_OK) break;
            const double x = dialog.size_x, y = dialog.size_y, z = dialog.size_z;
            models.emplace_back();
            World_Model& m = models.back();
            m.permittivity = kTypicalHousingPermittivity;
            m.units_inches = dialog.file_in_inches;
            m.scale = 1.0;
            // Not centred: its corner is its origin, as in a model file drawn from the board's
            // corner, so at X 0 / Y 0 it covers the board's first x by y like an imported model.
            m.recenter = false;
            const V3d c[8] = {{0, 0, 0}, {x, 0, 0}, {x, y, 0}, {0, y, 0}, {0, 0, z}, {x, 0, z}, {x, y, z}, {0, y, z}};
            // Twelve triangles, outward normals: top, bottom, +x, -x, +y, -y.
            const int corners[12][3] = {{4, 5, 6}, {4, 6, 7}, {0, 3, 2}, {0, 2, 1}, {1, 2, 6}, {1, 6, 5},
                                        {0, 4, 7}, {0, 7, 3}, {3, 7, 6}, {3, 6, 2}, {0, 1, 5}, {0, 5, 4}};
            const V3d normals[6] = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
            auto vertices = std::make_shared<std::vector<V3d>>();
            auto face_normals = std::make_shared<std::vector<V3d>>();
            for (int t = 0; t < 12; ++t) {
                for (int k = 0; k < 3; ++k) vertices->push_back(c[corners[t][k]]);
                face_normals->push_back(normals[t / 2]);
            }
            turn_over_y(*vertices, *face_normals);  // drawn on the board as a model file is read
            {
                std::lock_guard<std::mutex> lock(global_model_mutex());
                m.loaded_vertices = vertices;
                m.loaded_normals = face_normals;
            }
            prepare_model(models.back());
            models.back().clamp_to_bounds(w.x_min, w.x_max, w.y_min, w.y_max);
            models.back().place_lowest_vertex_at(stack_height(w));
            models.back().file_path = wxString::Format("Box x:%.3g y:%.3g z:%.3g", x, y, z).utf8_string();
            break;
        }
        case 2054: {  // Bezel: the smallest free number among the bezels
            int n = 1;
            for (bool taken = true; taken; ++n) {
                taken = false;
                for (const World_Model& m : models) taken |= m.is_bezel && m.name == "Bezel " + std::to_string(n);
                if (!taken) break;
            }
            models.emplace_back();
            World_Model& m = models.back();
            m.name = "Bezel " + std::to_string(n);
            m.is_bezel = true;
            m.is_dielectric = true;
            m.build_bezel(w, false);
            prepare_model(models.back());
            break;
        }
        case 2024: {  // Spring: metallic, at the board's corner, stepped along x clear of the others
            models.emplace_back();
            World_Model& m = models.back();
            m.is_primitive = true;
            m.primitive = Primitive_Model();
            m.is_dielectric = false;
            place_without_overlap(m.primitive, w.x_min, w.y_min, m, models);
            // Standing between its layers (the whole stack by default), not through the board.
            fit_spring_to_layers(m.primitive, w, m);
            break;
        }
        case 2045:  // Save model to file
            if (valid) {
                wxFileDialog dialog(this, "Save File As", wxEmptyString, wxEmptyString, "Binary STL file (*.stl)|*.stl",
                                    wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
                if (dialog.ShowModal() != wxID_OK) break;
                const wxString path = file_dialog_path(dialog);
                if (path.empty()) break;
                std::cout << "Saving stl to " << path.utf8_string() << std::endl;
                const World_Model& m = models[r];
                // Written in the board's frame, as it was read: imported again it stands where it stood.
                std::vector<V3d> v, nv;
                {
                    std::lock_guard<std::mutex> lock(global_model_mutex());
                    if (m.loaded_vertices) v = *m.loaded_vertices;
                    if (m.loaded_normals) nv = *m.loaded_normals;
                }
                turn_over_y(v, nv);
                const size_t triangles = v.size() / 3;
                const auto write = [&](std::ostream& out) {
                    const char header[80] = {};
                    out.write(header, 80);
                    put_u32(out, static_cast<uint32_t>(triangles));
                    for (size_t t = 0; t < triangles; ++t) {
                        // A model with fewer normals than triangles gets them from its corners.
                        const V3d n = t < nv.size() ? nv[t] : triangle_normal(v[3 * t], v[3 * t + 1], v[3 * t + 2]);
                        put_float(out, n.x);
                        put_float(out, n.y);
                        put_float(out, n.z);
                        for (int k = 0; k < 3; ++k) {
                            put_float(out, v[3 * t + k].x);
                            put_float(out, v[3 * t + k].y);
                            put_float(out, v[3 * t + k].z);
                        }
                        out.write("\0\0", 2);
                    }
                };
                std::string reason;
                if (!write_file_atomically(path.utf8_string(), write, reason))
                    wxMessageBox(write_failure_message(path, reason), "Message", wxOK, this);
            }
            break;
        case 2040:  // Remove identical models: a later copy of an earlier mesh goes
            for (size_t i = 0; i < models.size(); ++i) {
                for (size_t j = i + 1; j < models.size();) {
                    const auto& a = models[i].vertices;
                    const auto& b = models[j].vertices;
                    const size_t na = a ? a->size() : 0, nb = b ? b->size() : 0;
                    if (na != nb) {
                        ++j;
                        continue;
                    }
                    debug_out() << "Match triangle size " << models[i].name << " " << models[j].name << std::endl;
                    bool same = true;
                    for (size_t k = 0; k < na && same; ++k)
                        same = std::find((*b).begin(), (*b).end(), (*a)[k]) != (*b).end();
                    if (!same) {
                        ++j;
                        continue;
                    }
                    // Models grouped under the erased copy follow the kept one.
                    for (World_Model& m : models)
                        if (m.move_together_with == static_cast<int32_t>(j)) m.move_together_with = static_cast<int32_t>(i);
                    erase_model(models, j);
                }
            }
            break;
        case 2022:  // on the top of the stack-up
            if (valid) models[r].place_lowest_vertex_at(w.get_stack_height());
            break;
        case 2043:  // first corner on the board's corner
            if (valid) models[r].place_first_vertex_at(0.0, w.x_min, w.y_min);
            break;
        case 2044:
            if (valid && view != nullptr) view->rotated_model = static_cast<int>(r);
            break;
        case 2051:
            if (valid) models[r].move_together_with = -1;
            break;
        case 2052:  // the model heads its group
            if (valid && models[r].move_together_with >= 0) {
                const int32_t p = models[r].move_together_with;
                for (World_Model& m : models)
                    if (m.move_together_with == p) m.move_together_with = static_cast<int32_t>(r);
                if (p < static_cast<int32_t>(models.size())) models[static_cast<size_t>(p)].move_together_with = static_cast<int32_t>(r);
                models[r].move_together_with = -1;
            }
            break;
        default:
            break;
    }
    post_rebuild_tree("-1");
}
