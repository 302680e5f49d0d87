// The electrode menu of the electrode list, the project tree and the view: naming (rename, batch
// rename, names from an IPC-356 netlist), floating and queued flags, hiding unqueued rows, and the
// view's manual model rotation and cross section. These act on the current world's electrodes
// directly; the editing items (shrink/grow, sensors, end points) go to the layout editor first.
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/propgrid/propgrid.h>
#include <wx/sizer.h>
#include <wx/textdlg.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>

#include "cube_overworld.h"
#include "floating_random_walk.h"
#include "import/ipc356.h"
#include "korGL/korGL.h"
#include "korGUI/editing_menu.h"
#include "korGUI/gui_resources.h"
#include "korGUI/electrode_grouping.h"
#include "korGUI/kor_gui_main_frame.h"
#include "korGUI/main_window_layer_menu.h"
#include "korGUI/view_model_pick.h"
#include "world.h"

namespace {

bool whole_integer(const wxString& text, long& n) {
    if (text.empty()) return false;
    const wxScopedCharBuffer b = text.utf8_str();
    char* end = nullptr;
    errno = 0;
    n = std::strtol(b.data(), &end, 10);
    return end != b.data() && *end == '\0' && errno == 0;
}

// The electrode index a list row names: its own name without the heading's prefix.
bool row_index(const wxString& name, long& n) { return whole_integer(name.AfterLast('.'), n); }

// Layers of an IPC-356 netlist mapped to stack-up layers, one choice row per netlist layer.
class IPC_356_dialog : public wxDialog {
public:
    IPC_356_dialog(wxWindow* parent, const wxArrayString& labels)
        : wxDialog(parent, wxID_ANY, "Name  electrodes from IPC-356 file", wxDefaultPosition, wxSize(-1, 400),
                   wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
        auto* top = new wxBoxSizer(wxVERTICAL);
        grid = new wxPropertyGrid(this, wxID_ANY, wxDefaultPosition, wxSize(420, 300));
        wxArrayInt values;
        for (size_t k = 0; k < labels.size(); ++k) values.push_back(static_cast<int>(k));
        for (size_t k = 0; k < labels.size(); ++k)
            grid->Append(new wxEnumProperty(wxString::Format("IPC layer %zu", k + 1), wxString::Format("%zu", k), labels,
                                            values, static_cast<int>(k)));
        top->Add(grid, 1, wxEXPAND | wxALL, 5);
        top->Add(CreateButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 5);
        SetSizer(top);
    }
    wxPropertyGrid* grid = nullptr;
};

}  // namespace

void korGUIMainFrame::on_electrode_menu(wxCommandEvent& event) {
    if (run_editing_menu_item(*this, event)) return;
    const int id = event.GetId();
    auto* menu = dynamic_cast<wxMenu*>(event.GetEventObject());
    const std::string clicked = menu_client_text(menu);
    wxPropertyGrid* list = m_settings_prop_grid;
    const size_t count = get_electrode_count();
    long electrode = -1;
    const bool has_electrode = !clicked.empty() && row_index(wxString::FromUTF8(clicked.c_str()), electrode);
    auto selected_indices = [&]() {
        std::vector<long> out;
        for (wxPGProperty* p : list->GetSelectedProperties()) {
            long i = 0;
            if (row_index(p->GetName(), i)) out.push_back(i);
        }
        return out;
    };
    auto colours = [this]() {
        if (view == nullptr) return;
        view->update_electrode_colors();
        view->Refresh(false);
    };

    switch (id) {
        case 2004: {
            const std::vector<std::string> names = get_electrode_names();
            if (!has_electrode || electrode < 0 || static_cast<size_t>(electrode) >= names.size()) return;
            const size_t e = static_cast<size_t>(electrode);
            wxTextEntryDialog ask(this, "", "Rename", wxString::FromUTF8(names[e].c_str()), wxOK | wxCANCEL | wxCENTRE);
            if (ask.ShowModal() != wxID_OK) return;
            const std::string name = ask.GetValue().utf8_string();
            const std::string old = get_electrode_name(e);
            const bool others = is_electrode_name_duplicate(old);
            set_electrode_name(e, name);
            if (others) {
                wxMessageDialog question(this, "There are other nets with the old name.\nDo you want to rename them as well?",
                                         "Rename other nets with old name?", wxYES_NO | wxICON_WARNING);
                if (question.ShowModal() == wxID_YES) rename_electrodes_named(old, name);
            }
            get_overworld()->remove_flagged_custom_components();
            clear_cached_results();
            build_simulation_queue_list();
            build_driven_shield_list();
            unsaved_changes = true;
            wxQueueEvent(this, new wxCommandEvent(rebuild_results_event, 0));
            return;
        }
        case 2015: {
            const std::vector<long> chosen = selected_indices();
            wxTextEntryDialog ask(this,
                                  "Choose a prefix\nThe electrodes will be named as [prefix][number] with the numbers "
                                  "incrementing\nThe electrodes are numbered in the order selected",
                                  "Batch rename", "", wxOK | wxCANCEL | wxCENTRE);
            if (ask.ShowModal() != wxID_OK) return;
            const std::string prefix = ask.GetValue().utf8_string();
            long long number = batch_rename_start(get_electrode_names(), prefix);
            for (long i : chosen) {
                if (i < 0 || static_cast<size_t>(i) >= count) continue;
                set_electrode_name(static_cast<size_t>(i), prefix + std::to_string(number++));
            }
            unsaved_changes = true;
            clear_cached_results();
            build_simulation_queue_list();
            build_driven_shield_list();
            wxQueueEvent(this, new wxCommandEvent(rebuild_results_event, 0));
            return;
        }
        case 2016: {
            std::vector<long> chosen = selected_indices();
            if (chosen.empty()) {
                if (!has_electrode) return;
                chosen.push_back(electrode);
            }
            toggle_floating_electrodes(chosen);
            return;
        }
        case 2021:
        case 2019: {
            for (size_t i = 0; i < count; ++i) {
                Floating_Random_Walk* s = get_electrode_solver(i);
                if (id == 2021) {
                    if (!is_default_electrode_name(s->name)) continue;
                    s->floating = !s->floating;
                } else {
                    s->floating = false;
                }
                if (view != nullptr) {
                    view->set_electrode_dimmed(static_cast<int>(i), s->floating);
                    view->set_electrode_greyed(static_cast<int>(i), false);
                }
            }
            unsaved_changes = true;
            confirm_clear_results();
            clear_cached_results();
            if (id == 2021) build_simulation_queue_list();
            else for (size_t i = 0; i < count; ++i) refresh_electrode_row(i);
            colours();
            wxQueueEvent(this, new wxCommandEvent(rebuild_results_event, 0));
            return;
        }
        case 2020:
            for (size_t i = 0; i < count; ++i) {
                get_electrode_solver(i)->enabled = false;
                if (view != nullptr) {
                    view->set_electrode_enabled(static_cast<int>(i), false);
                    view->set_electrode_greyed(static_cast<int>(i), false);
                }
            }
            unsaved_changes = true;
            clear_cached_results();
            build_simulation_queue_list();
            colours();
            return;
        case 2046:
        case 2047:
            for (wxPropertyGridIterator it = list->GetIterator(wxPG_ITERATE_NORMAL); !it.AtEnd(); ++it) {
                wxPGProperty* p = *it;
                if (p->GetValue().GetType() != "bool") continue;
                list->HideProperty(p, id == 2046 && !p->GetValue().GetBool());
                list->Refresh();
            }
            return;
        case 2023: {
            wxFileDialog open(this, "Choose an IPC-356 file to open", "", "", "IPC file|*.ipc", wxFD_OPEN);
            if (open.ShowModal() != wxID_OK) return;
            IPC_356_parser parser;
            if (!parser.parse_file(file_dialog_path(open).utf8_string())) {
                wxMessageDialog box(this, parser.failure_text(), "Message", wxOK);
                box.ShowModal();
                return;
            }
            const World& active = get_active_stackup();
            std::vector<int64_t> layer_of_row;
            wxArrayString labels;
            for (int32_t k = active.get_number_of_layers() - 1; k >= 0; --k) {
                const Layer& l = active.layers[static_cast<size_t>(k)];
                if (l.via_drill_layer || l.hidden || l.source_path.empty()) continue;
                const size_t slash = l.source_path.find_last_of("/\\");
                const std::string file = slash == std::string::npos ? l.source_path : l.source_path.substr(slash + 1);
                layer_of_row.push_back(k);
                labels.push_back(wxString::Format("Layer %d : ", k) + wxString::FromUTF8(file.c_str()));
            }
            IPC_356_dialog dialog(this, labels);
            if (dialog.ShowModal() != wxID_OK) return;
            std::vector<int64_t> mapping, codes;
            for (size_t row = 0; row < layer_of_row.size(); ++row) {
                wxPGProperty* p = dialog.grid->GetPropertyByName(wxString::Format("%zu", row));
                const long choice = p != nullptr ? p->GetValue().GetLong() : static_cast<long>(row);
                mapping.push_back(choice >= 0 && static_cast<size_t>(choice) < layer_of_row.size()
                                      ? layer_of_row[static_cast<size_t>(choice)]
                                      : -1);
                codes.push_back(static_cast<int64_t>(row));
            }
            const std::string note =
                parser.name_electrodes(*get_overworld(), mapping, codes).note(file_dialog_path(open).utf8_string());
            if (!note.empty()) {
                wxMessageDialog box(this, wxString::FromUTF8(note), "Test points naming nothing", wxOK);
                box.ShowModal();
            }
            unsaved_changes = true;
            wxQueueEvent(this, new wxCommandEvent(rebuild_queue_list_event, 0));
            wxQueueEvent(this, new wxCommandEvent(rebuild_results_event, 0));
            return;
        }
        case 2039: {  // the model the view's right click found under the mouse
            const int picked = model_pick_result().nearest_model;
            if (view != nullptr && picked >= 0 && static_cast<size_t>(picked) < get_modified_stackup().world_models.size())
                view->rotated_model = picked;
            return;
        }
        case 2048:
            if (view != nullptr) view->show_cross_section = true;
            return;
        default:
            return;
    }
}


void korGUIMainFrame::toggle_floating_electrodes(const std::vector<long>& electrodes) {
    const size_t count = get_electrode_count();
    for (long i : electrodes) {
        if (i < 0 || static_cast<size_t>(i) >= count) continue;
        Floating_Random_Walk* s = get_electrode_solver(static_cast<size_t>(i));
        s->floating = !s->floating;
        refresh_electrode_row(static_cast<uint64_t>(i));
        if (view != nullptr) {
            view->set_electrode_dimmed(static_cast<int>(i), s->floating);
            view->set_electrode_greyed(static_cast<int>(i), false);
        }
    }
    unsaved_changes = true;
    confirm_clear_results();
    clear_cached_results();
    if (view != nullptr) {
        view->update_electrode_colors();
        view->Refresh(false);
    }
    wxQueueEvent(this, new wxCommandEvent(rebuild_results_event, 0));
}
