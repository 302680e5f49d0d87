// The crosstalk window's request for an IBIS file ("Browse..."): queued (id 0, no payload) to the
// view's parent; the main window answers it with a file dialog (korGUIMainFrame::on_open_ibis_file),
// outside the frame that asked.
#pragma once

#include <wx/event.h>

wxDECLARE_EVENT(EVT_OPEN_IBIS_FILE, wxCommandEvent);

// The crosstalk window changed the passive components (added, removed, renamed or edited one on
// its diagram): queued (id 0) to the view's parent, which lists them anew.
wxDECLARE_EVENT(EVT_PASSIVE_COMPONENTS_CHANGED, wxCommandEvent);

// The crosstalk window changed what the project stores of its circuit (components, wires,
// values, terminations): queued (id 0) to the view's parent, which marks the project changed.
wxDECLARE_EVENT(EVT_CROSSTALK_CIRCUIT_EDITED, wxCommandEvent);
