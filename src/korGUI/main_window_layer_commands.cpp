// The buttons of the "Stackup editor": add a layer above or below, delete, and move the selected
// layer (or 3D model) up and down. They edit the edited stack-up only; "Apply Changes" takes the
// edit to the simulation.
#include <wx/msgdlg.h>

#include <cstdlib>
#include <utility>

#include "korGUI/gui_resources.h"
#include "korGUI/kor_gui_main_frame.h"
#include "korGUI/main_window_commands.h"
#include "world.h"

namespace {

// Hidden electric layers do not count here, so a hidden one next to the insertion point does not
// block a new electric layer.
bool shown_electric(const Layer& l) { return l.type != 0 && !l.hidden; }

// Tree entries of layers are looked up by their index written as decimal text, and an index
// without an entry leaves the selection as it is.
void select_tree_entry(korGUIMainFrame& w, int index) {
    wxPGProperty* p = w.m_stackup_prop_grid->GetPropertyByName(wxString::Format("%d", index));
    if (p != nullptr) w.m_stackup_prop_grid->SelectProperty(p, true);
}

// The 3D model named by the selected tree entry ("world_model_no <k>" or one of its rows), -1 none.
int selected_model_index(korGUIMainFrame& w) {
    wxPGProperty* p = w.m_stackup_prop_grid->GetSelection();
    if (p == nullptr) return -1;
    const wxString full = p->GetName();
    // The grid joins the names of nested properties with dots, so the last match is cut at the
    // next dot: a name ending in "world_model_no 3.row" gives "world_model_no 3", then "3". Text
    // that is not a whole number, or is negative, counts as no model.
    const size_t at = full.rfind("world_model_no ");
    if (at == wxString::npos) return -1;
    const wxString part = full.Mid(at).BeforeFirst('.');
    const wxString number = part.AfterFirst(' ');
    long k = 0;
    if (number.empty() || !number.ToLong(&k) || k < 0) return -1;
    return static_cast<int>(k);
}

// Works in two stages: it shows a popup menu whose handler does the adding, then rebuilds the tree
// and selects the layer left in `layer_to_select`. That member is reset to -1 first, so a value
// from an earlier call cannot be taken for this one's.
void add_layer_command(korGUIMainFrame& w, bool above) {
    korGUIMainFrame::layer_to_select = -1;
    w.set_stackup_changed(true);
    World& world = w.get_modified_stackup();
    const int n = world.get_number_of_layers();
    int s = w.get_selected_layer_index();
    // Without a valid selection, adding above starts from the highest index and adding below from
    // index 0.
    if (s < 0 || s >= n) s = above ? std::max(0, n - 1) : 0;
    // An empty stack-up has no layer to index below, so it skips the menu. The apply event is
    // queued, not handled here, and therefore runs after this function has returned.
    if (n == 0) {
        world.add_layer_on_top();
        w.build_project_tree();
        wxQueueEvent(&w, new wxCommandEvent(apply_changes_event, 0));
        world.stackup_changed = w.stackup_changed;
        return;
    }
    wxMenu menu;
    const int dielectric_id = above ? 9990 : 9992, electric_id = above ? 9991 : 9993;
    menu.Append(dielectric_id, "Add dielectric layer");
    menu.Append(electric_id, "Add electric layer");
    // The menu carries the reference layer's index as text and owns this client data; the item ids
    // tell above from below.
    menu.SetClientObject(new wxStringClientData(wxString::Format("%d", s)));
    menu.Bind(wxEVT_MENU, &korGUIMainFrame::on_add_layer_menu_item, &w);
    const int neighbour = above ? s + 1 : s - 1;
    // An electric layer is offered only if the selected layer insulates and the layer beyond the
    // insertion point is missing or not a shown electric one. With 3 layers and index 2 selected,
    // adding above looks at index 3, which does not exist, so only the selected layer decides.
    const bool neighbour_ok = neighbour < 0 || neighbour >= n || !shown_electric(world.layers[static_cast<size_t>(neighbour)]);
    menu.Enable(electric_id, insulating(world.layers[static_cast<size_t>(s)]) && neighbour_ok);
    w.popup_menu(menu);
    w.build_project_tree();
    if (korGUIMainFrame::layer_to_select >= 0) select_tree_entry(w, korGUIMainFrame::layer_to_select);
    w.get_modified_stackup().stackup_changed = w.stackup_changed;
}

// A positive `d` moves towards higher indices. A selected 3D model that has a neighbour on that
// side is swapped with it; otherwise the selected layer is moved.
void move_command(korGUIMainFrame& w, int d) {
    World& world = w.get_modified_stackup();
    const int k = selected_model_index(w);
    if (k >= 0) {
        auto& models = world.world_models;
        const int count = static_cast<int>(models.size());
        const int other = d > 0 ? k + 1 : k - 1;
        if (k < count && other >= 0 && other < count) {
            // Links follow the models they point at.
            for (auto& m : models) {
                // The `else` matters: for a swap of 1 and 2, a link to 1 becomes 2 and must not be
                // turned back into 1 by the second test.
                if (m.move_together_with == k) m.move_together_with = other;
                else if (m.move_together_with == other) m.move_together_with = k;
            }
            std::swap(models[static_cast<size_t>(k)], models[static_cast<size_t>(other)]);
            w.set_stackup_changed(true);
            // This number is one-based: a model moved to index 2 is stored as 3.
            world.world_model_to_select = other + 1;
            w.build_project_tree();
            return;
        }
    }
    const int i = w.get_selected_layer_index();
    // `move_layer` returns the index to select afterwards; with no layer selected nothing is moved
    // and entry 0 is selected.
    const int j = i < 0 ? 0 : world.move_layer(i, d);
    w.set_stackup_changed(true);
    w.build_project_tree();
    select_tree_entry(w, j);
    world.stackup_changed = w.stackup_changed;
}

}  // namespace

void korGUIMainFrame::on_add_layer_above(wxCommandEvent&) { add_layer_command(*this, true); }

void korGUIMainFrame::on_add_layer_below(wxCommandEvent&) { add_layer_command(*this, false); }

void korGUIMainFrame::on_delete_layer(wxCommandEvent&) {
    World& world = get_modified_stackup();
    int i = get_selected_layer_index();
    if (i < 0 || i >= world.get_number_of_layers()) return;
    int insulators = 0;
    for (const Layer& l : world.layers) insulators += insulating(l) ? 1 : 0;
    // Deleting the last insulating layer takes the whole stack-up with it, so it needs a Yes; on
    // No the layers stay as they are.
    if (insulators == 1 && insulating(world.layers[static_cast<size_t>(i)])) {
        wxMessageDialog ask(this, "This is the only dielectric present, deleting this layer will delete all layers.\nContinue?",
                            "Delete whole stackup?", wxYES_NO | wxICON_WARNING);
        if (ask.ShowModal() == wxID_YES) world.clear_layers();
    } else {
        // Read before the deletion, since afterwards the index may name another layer; it chooses
        // the failure text.
        const bool electric = world.layers[static_cast<size_t>(i)].type != 0;
        if (!world.delete_layer(i)) {
            wxString text;
            if (electric) {
                wxString address = setting_address("KORVEL_SUPPORT_EMAIL");
                if (address.empty()) address = "the support address";
                text = "Could not delete layer, try deleting a neighbouring layer first\nThis behaviour is unexpected. "
                       "Please send us an email at " +
                       address + " so that we can fix it in the next release.";
            } else {
                text = "No two electric layers can touch without a dielectric inbetween.\nTo delete this layer, first "
                       "delete one of the electric layers touching this layer";
            }
            wxMessageDialog failed(this, text, "Could not delete layer", wxOK | wxICON_WARNING);
            failed.ShowModal();
        }
    }
    build_project_tree();
    set_stackup_changed(true);
    // After a deletion the same index names the layer that followed the deleted one; if there is
    // none, no entry is found and nothing is selected.
    select_tree_entry(*this, i);
}

void korGUIMainFrame::on_move_layer_up(wxCommandEvent&) { move_command(*this, 1); }

void korGUIMainFrame::on_move_layer_down(wxCommandEvent&) { move_command(*this, -1); }
