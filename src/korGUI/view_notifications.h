// Notifications the view sends to the main window (command events with id 0); the view
// (korGL.cpp) defines them.
#pragma once

#include <wx/event.h>

// The colour-table entry under the mouse (electrode index + 2) in the event's integer.
wxDECLARE_EVENT(view_evt_hover, wxCommandEvent);
// A right click; the integer is the picked value: electrode index + 2, a designer sensor number
// with bit 0x800000 set, or below 2 for nothing.
wxDECLARE_EVENT(view_evt_right_click, wxCommandEvent);
// A web address to open, in the event's string (the event owns its text).
wxDECLARE_EVENT(view_evt_open_web_page, wxCommandEvent);
// The coordinates under the mouse as text, in the event's string.
wxDECLARE_EVENT(view_evt_mouse_position, wxCommandEvent);
