// The crosstalk window's request for an IBIS file ("Browse..."): queued (id 0, no payload) to the
// view's parent; the main window answers it with a file dialog (korGUIMainFrame::on_open_ibis_file),
// outside the frame that asked.
#pragma once

#include <wx/event.h>

wxDECLARE_EVENT(EVT_OPEN_IBIS_FILE, wxCommandEvent);
