#include "korGUI/editing_menu.h"

#include <wx/event.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>

#include <cstdlib>
#include <vector>

#include "cube_overworld.h"
#include "floating_random_walk.h"
#include "korGUI/kor_gui_main_frame.h"
#include "korGL/korGL.h"
#include "korGUI/shrink_grow_dialog.h"

namespace {

// The text the menu carries (the property of the list or tree it was opened on), looked up on
// the event, then on the menu and its parents: a submenu's item names the submenu as sender.
bool menu_client_text(const wxCommandEvent& event, wxString& text) {
    if (auto* d = dynamic_cast<wxStringClientData*>(event.GetClientObject())) {
        text = d->GetData();
        return true;
    }
    for (auto* m = dynamic_cast<wxMenu*>(event.GetEventObject()); m != nullptr; m = m->GetParent())
        if (auto* d = dynamic_cast<wxStringClientData*>(m->GetClientObject())) {
            text = d->GetData();
            return true;
        }
    return false;
}

// A whole decimal integer, nothing before or after it.
bool parse_whole(const wxString& text, long& n) {
    if (text.empty()) return false;
    const wxScopedCharBuffer b = text.utf8_str();
    char* end = nullptr;
    n = std::strtol(b.data(), &end, 10);
    return end != b.data() && *end == '\0';
}

// The electrode index the menu was opened on (the last part of the property's name); -1 none.
long menu_electrode(const wxCommandEvent& event) {
    wxString text;
    long n = -1;
    if (!menu_client_text(event, text) || !parse_whole(text.AfterLast('.'), n)) return -1;
    return n;
}

std::vector<int> selected_electrodes(korGUIMainFrame& w) {
    std::vector<int> list;
    const long count = static_cast<long>(w.get_electrode_count());
    for (wxPGProperty* p : w.m_settings_prop_grid->GetSelectedProperties()) {
        long n = -1;
        if (parse_whole(p->GetBaseName(), n) && n >= 0 && n < count) list.push_back(static_cast<int>(n));
    }
    return list;
}

}  // namespace

bool run_editing_menu_item(korGUIMainFrame& w, wxCommandEvent& event) {
    const int id = event.GetId();
    switch (id) {
        case 2006:
            resize_electrode(w, selected_electrodes(w));
            return true;
        case 20061: {
            const long e = menu_electrode(event);
            if (e >= 0 && static_cast<size_t>(e) < w.get_electrode_names().size()) resize_electrode(w, {static_cast<int>(e)});
            return true;
        }
        case 20062: {
            w.enable_custom_component_electrodes();
            std::vector<int> list;
            const Cube_Overworld* world = w.get_overworld();
            for (size_t i = 0; world != nullptr && i < world->solvers.size(); ++i)
                if (world->solvers[i].enabled) list.push_back(static_cast<int>(i));
            resize_electrode(w, list);
            return true;
        }
        case 996:
        case 997: {
            wxString text;
            long ordinal = 0;
            if (menu_client_text(event, text) && parse_whole(text, ordinal) && ordinal >= 1) {
                if (id == 997) w.modify_sensor(static_cast<int>(ordinal));
                else w.delete_sensor(static_cast<int>(ordinal));
            }
            return true;
        }
        case 2008:
        case 2028: {
            wxString text;
            long layer = -1;
            if (!menu_client_text(event, text) || !parse_whole(text.BeforeFirst('.'), layer) || layer < 0) return true;
            try {
                if (id == 2008) w.set_draw_on_layer_mode(true, static_cast<int>(layer));
                else w.set_move_layer_mode(true, static_cast<int>(layer));
            } catch (const std::exception& error) {
                wxMessageBox("An exception occurred when generating the stack-up.\nThis is most likely due to Korvel running out "
                             "of memory,\nreducing the DPI or the dimension of the stackup should\nhelp you avoid this issue.",
                             "Message", wxOK, &w);
            }
            return true;
        }
        case 2017:
        case 2030: {
            const long e = menu_electrode(event);
            if (e < 0 || static_cast<size_t>(e) >= w.get_electrode_count()) return true;
            if (id == 2017) w.set_resistance_endpoint_mode(true, static_cast<int>(e));
            else w.set_io_endpoint_mode(true, static_cast<int>(e));
            return true;
        }
        case 3011:
        case 3012:
        case 3021:
        case 3022: {
            const long e = menu_electrode(event);
            if (e < 0 || static_cast<size_t>(e) >= w.get_electrode_count()) return true;
            auto* request = new wxCommandEvent(view_evt_endpoints_at_edges, 0);
            request->SetInt(id == 3011 ? 6 : id == 3012 ? 2 : id == 3021 ? 4 : 0);
            request->SetExtraLong(e);
            wxQueueEvent(&w, request);
            return true;
        }
        default: return false;
    }
}
