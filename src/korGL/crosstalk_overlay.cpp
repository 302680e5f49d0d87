// Hooks the crosstalk analyser window into the view's overlay: the window reads the world through
// the view's manager every frame and reaches the clipboard and the file chooser through wx.
#include <wx/clipbrd.h>
#include <wx/dataobj.h>

#include "cube_overworld.h"
#include "korGL/crosstalk_gui.h"
#include "overworld_manager.h"
#include "korGL/korGL.h"
#include "korGL/view_overlays.h"
#include "korGUI/ibis_file_request.h"

namespace {

bool put_on_clipboard(const std::string& text) {
    if (!wxTheClipboard->Open()) return false;
    wxTheClipboard->SetData(new wxTextDataObject(wxString::FromUTF8(text)));
    wxTheClipboard->Close();
    wxTheClipboard->Flush();  // kept after exit where a clipboard manager runs
    return true;
}

// The passive components of the view's world: what the main window's list shows.
std::vector<Custom_Component> passive_components(korGL& v) {
    std::vector<Custom_Component> out;
    const Cube_Overworld* world = v.world != nullptr ? v.world->get_overworld() : nullptr;
    if (world == nullptr) return out;
    for (const Custom_Component& c : world->custom_components.items)
        if (is_passive_component(c)) out.push_back(c);
    return out;
}

void draw_crosstalk(korGL& v) {
    Crosstalk_View view;
    view.manager = v.world;
    view.crosstalk_switch = v.crosstalk_covers_view();
    // The view is a pane of the main window, not a notebook page: the window shows whenever the
    // view itself is on screen.
    view.view_page_active = v.IsShownOnScreen();
    view.width = static_cast<float>(v.get_view_width());
    view.height = static_cast<float>(v.get_view_height());
    view.put_on_clipboard = put_on_clipboard;
    view.request_ibis_file = [&v] {
        // Queued, not answered inside the frame: a modal dialog would run a nested loop within
        // the paint. The main window shows the dialog.
        if (wxWindow* parent = v.GetParent()) wxQueueEvent(parent->GetEventHandler(), new wxCommandEvent(EVT_OPEN_IBIS_FILE, 0));
    };
    view.focus_camera_back = [&v] { v.focus_camera_on(-1); };
    view.circuit_edited = [&v] {
        if (wxWindow* parent = v.GetParent()) wxQueueEvent(parent->GetEventHandler(), new wxCommandEvent(EVT_CROSSTALK_CIRCUIT_EDITED, 0));
    };
    const std::vector<Custom_Component> before = passive_components(v);
    draw_crosstalk_analyzer(view);
    // The diagram and the main window's passive list show the same components.
    if (passive_components(v) != before)
        if (wxWindow* parent = v.GetParent())
            wxQueueEvent(parent->GetEventHandler(), new wxCommandEvent(EVT_PASSIVE_COMPONENTS_CHANGED, 0));
}

}  // namespace

void register_crosstalk_overlay() { korGL::register_overlay_window("Crosstalk Analyzer", 50, draw_crosstalk); }
