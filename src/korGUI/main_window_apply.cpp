// "Apply Changes" (the edited stack-up becomes the simulation world) and "Undo" (the edited
// stack-up goes back to the applied one).
#include <wx/busyinfo.h>
#include <wx/msgdlg.h>
#include <wx/richmsgdlg.h>

#include <chrono>
#include <iostream>
#include <thread>

#include "cube_overworld.h"
#include "floating_random_walk.h"
#include "korGL/korGL.h"
#include "korGUI/kor_gui_main_frame.h"
#include "korGUI/layer_refresh.h"
#include "korGUI/progress_dialog_with_thread.h"
#include "korGUI/dialog_keys.h"
#include "persistence/preferences.h"
#include "world.h"

namespace {

// The refresh of a stack-up's layers as a job of the progress dialog: its progress is the share
// of the stored bytes read; the dialog's Cancel (the done flag) stops it before the next file.
class Layer_refresh_job : public Threadable_Object {
public:
    Layer_refresh_job(World& world, const std::function<void(const std::string&)>& unreadable)
        : world_(world), unreadable_(unreadable) {}
    int run() override {
        completed = refresh_layers_from_design_files(world_, unreadable_, [this](std::uint64_t d, std::uint64_t t) {
            raise_progress(t > 0 ? static_cast<int32_t>(static_cast<double>(d) / t * kSteps) : 0);
            return !done.load();
        });
        done = true;
        return -1;
    }
    int get_progress_max() override { return kSteps; }
    bool completed = false;

private:
    static constexpr int kSteps = 1000;
    World& world_;
    std::function<void(const std::string&)> unreadable_;
};

}  // namespace

namespace {

// A raster above this many pixels per layer is only built after the user agreed.
constexpr double raster_size_limit = 36000000.0;
// A probe closer than this to bare electrodes gets the air-gap advice (inches).
constexpr double probe_proximity = 0.04;
// The dielectric the advice adds: 0.2 mm of permittivity 4.8.
constexpr double air_gap_thickness = 0.00787402;
constexpr double air_gap_permittivity = 4.8;

// The view stops drawing while the world it reads is replaced and draws again on every way out.
class View_Pause {
public:
    explicit View_Pause(korGL* v) : view(v) {
        if (view == nullptr) return;
        view->pause_drawing = true;
        view->rotated_model = -1;
    }
    ~View_Pause() {
        if (view != nullptr) view->pause_drawing = false;
    }
    View_Pause(const View_Pause&) = delete;
    View_Pause& operator=(const View_Pause&) = delete;

private:
    korGL* view;
};

// Adds a dielectric of the air-gap thickness and an empty, hidden electric layer on top.
void add_air_gap_on_top(World& w) {
    w.add_layer_on_top();
    const size_t n = w.layers.size();
    if (n < 2) return;
    w.layers[n - 2].thickness = air_gap_thickness;
    w.layers[n - 2].permittivity = air_gap_permittivity;
    w.layers[n - 1].hidden = true;
}

}  // namespace

void korGUIMainFrame::advise_air_gap(bool keep_view) {
    World& w = get_modified_stackup();
    bool top = false, bottom = false;
    const Finger_Probe& finger = w.finger_probe;
    if (finger.enabled && !finger.positions.empty() && finger.positions.front().z < probe_proximity) {
        if (w.area_probe.enabled) {
            top = bottom = true;
        } else if (finger.touch_from_bottom) {
            bottom = true;
        } else {
            top = true;
        }
    } else if (w.area_probe.enabled && w.area_probe.position.z < probe_proximity) {
        top = bottom = true;
    }
    if (w.layers.empty() || !w.world_models.empty() || keep_view) return;
    // Bare electrodes: an electric outer layer with a layout. A dielectric outside (an overlay,
    // a solder mask) already keeps the probe off the copper.
    auto bare = [](const Layer& l) { return l.type == 1 && !l.hidden && l.has_content(); };
    const bool top_bare = bare(w.layers.back());
    const bool bottom_bare = bare(w.layers.front());
    const wxString advice =
        "It is recommended to add either an air-gap or a thin layer of dielectrics to ensure accurate simulations.\n\n";
    if (top && top_bare) {
        wxMessageDialog dialog(this,
                               "The touch probe is very close to the board, and the board has bare electrodes on the "
                               "top layer.\n\n" +
                                   advice +
                                   "Do you want to add a 0.2mm thick top layer of dielectrics, permittivity 4.8? (you "
                                   "can change or remove this layer later)",
                               "Add dielectric over top layer?", wxYES_NO | wxNO_DEFAULT);
        if (dialog.ShowModal() == wxID_YES) add_air_gap_on_top(w);
    }
    if (bottom && bottom_bare) {
        wxMessageDialog dialog(this,
                               "The touch probe is very close to the board, and the board has bare electrodes on the "
                               "bottom layer.\n\n" +
                                   advice,
                               "Add dielectric under bottom layer?", wxYES_NO | wxNO_DEFAULT);
        if (dialog.ShowModal() == wxID_YES) {
            add_air_gap_on_top(w);
            // The two new layers go under the old bottom: hidden electric, dielectric, old bottom.
            Layer electric = std::move(w.layers.back());
            w.layers.pop_back();
            Layer dielectric = std::move(w.layers.back());
            w.layers.pop_back();
            w.layers.insert(w.layers.begin(), std::move(dielectric));
            w.layers.insert(w.layers.begin(), std::move(electric));
        }
    }
}

void korGUIMainFrame::on_apply_changes(wxCommandEvent& event) {
    const wxString marker = event.GetString();
    const bool keep_view = marker == "keep_view";
    const bool new_stackup = marker == "new_stackup";

    if (!stackup_changed && !keep_view) {
        wxRichMessageDialog dialog(this, "No changes have been registered. Any simulation results will be lost.\nProceed?",
                                   "Apply changes with no changes", wxYES_NO);
        escape_answers(dialog, wxID_NO);
        if (dialog.ShowModal() != wxID_YES) return;
    }

    World& edited = get_modified_stackup();
    if (edited.layers_need_rasterizing) {
        ensure_preferences_loaded();
        const double pixels =
            (edited.y_max - edited.y_min) * (edited.x_max - edited.x_min) * edited.dpi * edited.dpi;
        if (show_dpi_warning && pixels > raster_size_limit) {
            wxRichMessageDialog dialog(
                this,
                "The resolution/DPI combined with the width and height of the layers is very large.\nThis will result "
                "in long load times and large memory usage. It is recommended that you either reduce the width/height "
                "or DPI.\nYou can always change the DPI or physical dimensions at any later time.\n\nDo you want to "
                "continue?",
                "Large DPI/height/width", wxYES_NO | wxCENTRE);
            dialog.ShowCheckBox("Don't show this dialog again", false);
            escape_answers(dialog, wxID_NO);
            const int answer = dialog.ShowModal();
            if (dialog.IsCheckBoxChecked()) {
                show_dpi_warning = false;
                save_preferences_file();
            }
            if (answer != wxID_YES) return;
        }
    }

    // Commands that rebuild the world on their own ("keep_view": a parametric set of a run, an
    // import) asked before they began; a sweep must not stop at every set to offer a save.
    // Applying keeps every edit in the new world (and the project unsaved); what it drops are
    // the simulation results, so only unsaved results are worth the question.
    bool has_results = get_active_stackup().parametric.get_simulation_count() > 0;
    for (const Floating_Random_Walk& s : get_overworld()->solvers) has_results |= s.walk_count > 0;
    if (unsaved_changes && has_results && !keep_view &&
        !ask_save_changes("Applying the changes discards the simulation results of the current stack-up."))
        return;

    std::cout << "Clearing cached results" << std::endl;
    clear_cached_results();
    View_Pause pause(view);

    edited.limit_gauss_offset_to_pixel = true;
    edited.area_probe.two_sided = true;
    advise_air_gap(keep_view);

    if (edited.layers_need_rasterizing) {
        try {
            // The design files go through the Gerber converter, a child process per file and
            // strip: off this thread, so the window repaints. The user hears of unreadable
            // files once it is over.
            std::vector<std::string> unreadable;
            auto note = [&unreadable](const std::string& path) { unreadable.push_back(path); };
            if (has_design_files(edited)) {
                // The bar follows the stored bytes read; Cancel stops before the next file and
                // leaves the stack-up as it was, not applied.
                Layer_refresh_job job(edited, note);
                Progress_Dialog_With_Thread progress(&job, "Please wait", "Please wait", "Extracting data from Gerber",
                                                     job.get_progress_max(), this,
                                                     wxPD_APP_MODAL | wxPD_CAN_ABORT | wxPD_AUTO_HIDE);
                progress.ShowModal();
                if (progress.job_exception) std::rethrow_exception(progress.job_exception);
                if (progress.start_failed) refresh_layers_from_design_files(edited, note);
                else if (!job.completed) return;
            } else {
                refresh_layers_from_design_files(edited, note);
            }
            if (!unreadable.empty()) {
                wxMessageDialog box(this, U8(unreadable_design_files_text(unreadable).c_str()), "Unable to open file", wxOK);
                box.ShowModal();
            }
        } catch (const std::exception& e) {
            std::cerr << "Layer refresh: " << e.what() << std::endl;
            wxMessageBox(U8("An exception occurred when generating the stack-up.\nThis is most likely due to Korvel running "
                            "out of memory,\nreducing the DPI or the dimension of the stackup should\nhelp you avoid this "
                            "issue."),
                         "Message", wxOK, this);
        }
    }

    try {
        rebuild_active_stackup(
            [this](Cube_Overworld& fresh) {
                if (!run_job(fresh, "overworld", "Rebuilding stackup", "Rebuilding stackup and extracting electrodes",
                             wxPD_APP_MODAL | wxPD_AUTO_HIDE))
                    throw std::runtime_error("the job could not be started");
            },
            new_stackup ? nullptr : this);
    } catch (const std::exception& e) {
        wxMessageBox(U8("An exception occurred when generating the stack-up.\nThis is most likely due to Korvel running "
                        "out of memory,\nreducing the DPI or the dimension of the stackup should\nhelp you avoid this "
                        "issue.\n") +
                         U8(e.what()),
                     "Message", wxOK, this);
        build_project_tree();
        return;
    }

    // The applied stack-up is what a save stores: until then the project differs from its file.
    unsaved_changes = true;
    if (keep_view) {
        refresh_all_views_keep_camera();
    } else {
        refresh_all_views();
    }
    m_side_notebook->SetSelection(0);

    // The area probe follows the new world; its selected touch stays under the same offset.
    World& active = get_active_stackup();
    Multi_Finger_Probe& area = active.area_probe;
    if (area.enabled) {
        uint64_t index = area.sample_index_under_offset();
        if (index >= area.positions.size()) index = area.positions.empty() ? 0 : area.positions.size() - 1;
        area.selected_position = index;
    }
    if (view != nullptr) view->Refresh(false);
}

void korGUIMainFrame::on_undo(wxCommandEvent&) {
    set_stackup_changed(false);
    View_Pause pause(view);
    World& edited = get_modified_stackup();
    // The stored runs and stack-ups of a sweep belong to the edited stack-up and stay with it.
    auto simulations = std::move(edited.parametric.simulations);
    auto stackups = std::move(edited.parametric.stackups);
    edited = get_active_stackup();
    edited.parametric.simulations = std::move(simulations);
    edited.parametric.stackups = std::move(stackups);
    edited.parametric.current_simulation = -1;
    build_project_tree();
    m_side_notebook->SetSelection(0);
}
