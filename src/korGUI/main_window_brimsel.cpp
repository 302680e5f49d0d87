// The main window's Brimsel container: one new-configuration panel, made with the window and
// kept hidden (no command shows it).
#include <wx/propgrid/propgrid.h>
#include <wx/propgrid/props.h>
#include <wx/sizer.h>

#include "korGUI/brimsel_panels.h"
#include "korGUI/file_row_property.h"
#include "korGUI/kor_gui_main_frame.h"

void korGUIMainFrame::create_brimsel_panel() {
    auto* panel = new Brimsel_New_Config_Implementation(m_brimsel_host_panel, wxID_ANY, wxDefaultPosition,
                                                        wxDefaultSize, wxTAB_TRAVERSAL, wxEmptyString);
    panel->main_window = this;
    m_brimsel_host_sizer->Add(panel, 1, wxEXPAND, 0);
    panel->notebook->Bind(wxEVT_AUINOTEBOOK_PAGE_CLOSE, &Brimsel_New_Config_Implementation::on_page_close, panel);
    panel->Bind(configuration_changed_event, &Brimsel_New_Config_Implementation::on_configuration_changed, panel);
    panel->Bind(wxEVT_ERASE_BACKGROUND, &Brimsel_New_Config_Implementation::on_erase_background, panel);
    brimsel_new_config = panel;
}

void korGUIMainFrame::reset_brimsel_ibis_grid() {
    if (!brimsel_new_config) return;
    wxPropertyGrid* grid = brimsel_new_config->property_grid;
    grid->Clear();
    grid->Append(new File_Row_Property("Output", "Output", "Click to select IBIS file"));
}
