// The main window's two design-rule buttons. Both work on the world of the last "Apply Changes",
// not on the edited stack-up.
#include <algorithm>

#include "cube_overworld.h"
#include "editing/drc_run.h"
#include "korGUI/drc_dialogs.h"
#include "korGUI/kor_gui_main_frame.h"
#include "korGL/korGL.h"

void korGUIMainFrame::on_edit_design_rules(wxCommandEvent&) {
    Cube_Overworld* world = get_overworld();
    if (!world) return;
    // The rule set is in no file and no stack-up edit: editing it marks nothing changed.
    const World& board = world->stackup;
    edit_design_rules(this, world->design_rules,
                      std::max(board.x_max - board.x_min, board.y_max - board.y_min));
}

void korGUIMainFrame::run_design_rule_checks(wxCommandEvent&) {
    Cube_Overworld* world = get_overworld();
    if (!world) return;
    // The view's overlay draws these sets; it makes its textures at its next frame.
    if (view != nullptr) drc_sets = view->drc_overlay.sets;
    if (!drc_sets) drc_sets = std::make_shared<Drc_Violation_Sets>();
    ::run_design_rule_checks(this, *world, *drc_sets, drc_dialog_instance);
    if (view != nullptr) view->Refresh(false);
}
