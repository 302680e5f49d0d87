// The "Parametric plots" window in the view's overlay frame: its lasting state (chosen X column)
// lives here, its context is filled from the view's members every frame.
#include "korGL/parametric_plot_hook.h"

#include <wx/clipbrd.h>
#include <wx/dataobj.h>

#include "korGL/area_probe.h"
#include "korGL/korGL.h"
#include "korGL/view_overlays.h"
#include "persistence/preferences.h"

namespace {

Parametric_Plot_State plot_state;

void draw_plot(korGL& view) {
    if (!view.parametric_plot_visible || view.parametric_plot_names.empty() || !view.results_page_shown) return;
    Parametric_Table table;
    table.names = view.parametric_plot_names;
    table.columns = view.parametric_plot_columns;
    table.result_columns = view.parametric_plot_result_columns;
    Parametric_Plot_Context c;
    c.visible = view.parametric_plot_visible;
    c.results_page_shown = view.results_page_shown;
    c.table = &table;
    c.touch_gesture = view.touch_path_gesture;
    c.touch_path_length = view.touch_path.size();
    c.hovered_path_point = &hovered_path_point;
    c.decimal_comma = use_comma_decimal_separator;
    c.copy_to_clipboard = [](const std::string& text) {
        if (wxTheClipboard->Open()) {
            wxTheClipboard->SetData(new wxTextDataObject(wxString::FromUTF8(text.c_str())));
            wxTheClipboard->Close();
        }
    };
    draw_parametric_plot(plot_state, c);
}

}  // namespace

void register_parametric_plot_overlay() { korGL::register_overlay_window("Parametric plots", 70, draw_plot); }
