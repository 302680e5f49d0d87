// The project tree's keys of the touch probe's own 3D model: using the model instead of the
// finger, its angles, and the file it is read from.
#include <wx/propgrid/propgrid.h>
#include <wx/propgrid/props.h>

#include <wx/progdlg.h>

#include <exception>
#include <mutex>

#include "stl_loader.h"
#include "korGUI/kor_gui_main_frame.h"
#include "korGUI/model_dialogs.h"
#include "world.h"

namespace {

double as_degrees(const wxVariant& v) {
    if (v.GetType() == "double") return v.GetDouble();
    if (v.GetType() == "long") return static_cast<double>(v.GetLong());
    double d = 0;
    v.GetString().ToCDouble(&d);
    return d;
}

}  // namespace

bool korGUIMainFrame::on_probe_model_tree_changing(wxPropertyGridEvent& event) {
    const wxString key = event.GetProperty()->GetBaseName();
    World& w = get_modified_stackup();
    Model_Finger_Probe& model = w.model_finger_probe;
    const wxVariant value = event.GetValue();

    if (key == "touch_use_model") {
        const bool use = value.GetBool();
        w.finger_probe.enabled = !use;
        model.use_model = use;
        // The model takes the first finger's place, and a finger comes back where the model stood.
        if (use) {
            if (!w.finger_probe.positions.empty()) model.position = w.finger_probe.positions.front();
        } else {
            w.finger_probe.positions = {model.position};
        }
        post_rebuild_tree("-1");
        return true;
    }
    if (key == "model_touch_roll" || key == "model_touch_pitch" || key == "model_touch_yaw") {
        const double v = as_degrees(value);
        (key == "model_touch_roll" ? model.angles.x : key == "model_touch_pitch" ? model.angles.y : model.angles.z) = v;
        model.update_rotation_matrix();
        return true;
    }
    if (key == "touch_change_model") {
        replace_probe_model_file(event, value.GetString());
        return true;
    }
    return false;
}

void korGUIMainFrame::replace_probe_model_file(wxPropertyGridEvent& event, const wxString& path) {
    Model_Finger_Probe& model = get_modified_stackup().model_finger_probe;
    const bool step = is_step_model_file(path.utf8_string());
    Model_Open_Dialog options(this, model.units_inches, model.scale, model.recenter, false, false, true, true, step,
                              wxID_ANY, "Open model", wxDefaultPosition, wxSize(500, 400));
    if (options.ShowModal() != wxID_OK) {
        // Nothing was loaded: the grid goes on showing the file the probe really has.
        event.SetValidationFailureBehavior(0);
        event.Veto();
        return;
    }
    // Read and prepared on a copy: a file that cannot be read leaves the probe's model, its
    // placement and its settings as they were. Its own arrays, so that preparing it never writes
    // into geometry the applied stack-up still shares.
    Model_Finger_Probe trial = model;
    trial.units_inches = options.file_in_inches;
    trial.scale = options.scale;
    trial.recenter = options.recalculate_center;
    if (!trial.load_model_file_onto_board(path.utf8_string(), options.mirror_x, options.mirror_y, options.mirror_z,
                               options.force_watertight, step, options.step_linear_deflection,
                               options.step_angular_deflection, options.step_up_axis)) {
        event.SetValidationFailureMessage("The file could not be read, possibly not a valid STL file?\n\n" + path);
        event.Veto();
        return;
    }
    trial.make_geometry_unique();
    bool finished = true;
    try {
        run_job(trial, "retstring", "Loading model",
                "Loading and analyzing model\nthis can take some time depending on the complexity of the model",
                wxPD_CAN_ABORT | wxPD_APP_MODAL | wxPD_AUTO_HIDE | wxPD_REMAINING_TIME, &finished);
    } catch (const std::exception& e) {
        event.SetValidationFailureMessage("The file could not be read, possibly not a valid STL file?\n\n" + path +
                                          "\n" + wxString::FromUTF8(e.what()));
        event.Veto();
        return;
    }
    // Cancelled while it was analysed: the half-prepared model is not used.
    if (!finished) {
        event.SetValidationFailureBehavior(0);
        event.Veto();
        return;
    }
    std::lock_guard<std::mutex> lock(global_model_mutex());
    model = trial;
}
