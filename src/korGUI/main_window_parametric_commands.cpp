// Commands of the stored stack-ups and of the parameter sweep: the tree's "Configure parameters"
// and "Add current stackup to parametric queue" buttons and the menu of a stored stack-up.
#include <memory>
#include <vector>

#include "korGUI/kor_gui_main_frame.h"
#include "korGUI/parameter_edit_dialog.h"
#include "world.h"

void korGUIMainFrame::on_configure_parameters(wxCommandEvent&) {
    parameter_edit_dialog dialog(*this, this, -1, "Edit parameters", wxDefaultPosition, wxSize(500, 400));
    if (dialog.ShowModal() != wxID_OK) return;
    const std::vector<Parameter> edited = dialog.parameters;
    get_modified_stackup().parametric.set_parameters(edited);
    build_project_tree();
    set_stackup_changed(true);
}

void korGUIMainFrame::on_add_stackup_to_parametric_queue(wxCommandEvent&) {
    World& edited = get_modified_stackup();
    const uint64_t n = edited.parametric.get_number_of_simulations();
    edited.parametric.store_stackup(edited, static_cast<int32_t>(n));
    build_project_tree();
}

void korGUIMainFrame::show_parametric_stackup(uint64_t index, bool apply) {
    World& edited = get_modified_stackup();
    Parametric_Sim_Container& container = edited.parametric;
    if (index >= container.stackups.size()) return;
    // The edits of the variant loaded now go back into its slot first.
    container.store_stackup(edited, container.selected_stackup);
    std::vector<std::unique_ptr<World>> list = std::move(container.stackups);
    container.stackups.clear();
    load_parametric_stackup(index, std::move(list));
    wxCommandEvent keep_view;
    keep_view.SetString("keep_view");
    if (apply) on_apply_changes(keep_view);
}

void korGUIMainFrame::on_parametric_menu(wxCommandEvent& event) {
    long index = -1;
    auto* menu = dynamic_cast<wxMenu*>(event.GetEventObject());
    if (auto* data = menu != nullptr ? dynamic_cast<wxStringClientData*>(menu->GetClientObject()) : nullptr)
        data->GetData().ToLong(&index);
    Parametric_Sim_Container& container = get_modified_stackup().parametric;
    if (index >= 0) {
        switch (event.GetId()) {
            case 2010: show_parametric_stackup(static_cast<uint64_t>(index), false); break;
            case 2009: container.remove_stackup(static_cast<int32_t>(index)); break;
            case 2011: container.move_stackup(static_cast<int32_t>(index), -1); break;
            case 2012: container.move_stackup(static_cast<int32_t>(index), +1); break;
            default: break;
        }
    }
    // After the menu has gone: the tree is rebuilt from the changed list.
    post_rebuild_tree("-1");
}
