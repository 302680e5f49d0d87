// "New Project": the new-project wizard's stack-up becomes the edited stack-up of an untitled
// project and is applied as a new layout.
#include "korGUI/kor_gui_main_frame.h"
#include "korGUI/new_project_wizard.h"

#include "cube_overworld.h"
#include "korGL/crosstalk_gui.h"

void discard_crosstalk_circuit(Cube_Overworld* world) {
    if (world != nullptr) world->custom_components = Custom_Components();
    crosstalk_gui::canvas_state() = crosstalk_gui::Canvas_State();
}

void korGUIMainFrame::on_new_project(wxCommandEvent& event) {
    if (!leave_edit_modes_asking("creating a new project")) return;
    if ((unsaved_changes || stackup_changed) && !ask_save_changes()) return;
    // What the wizard's imports report belongs to the new project.
    const uint64_t first_notice_of_new = notices_reported;
    std::optional<World> world = run_new_project_wizard(this);
    if (!world) return;  // cancelled: project, flags and title stay
    drop_user_notices(first_notice_of_new);
    unsaved_changes = false;
    set_stackup_changed(false);
    project_path.clear();
    opened_project_path.clear();
    SetTitle(get_window_title());
    get_modified_stackup() = std::move(*world);
    discard_crosstalk_circuit(get_overworld());
    // Set without restyling the button: lets "Apply Changes" go ahead without its no-change question.
    stackup_changed = true;
    event.SetString("new_stackup");
    on_apply_changes(event);
}
