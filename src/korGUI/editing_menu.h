#pragma once
// The context-menu items that start a layout-editing tool: draw-on-layer and move-layer modes,
// the shrink/grow dialog, the sensor designer's delete and modify, resistance end points. The
// layer and electrode menu handlers offer every id here first.

class korGUIMainFrame;
class wxCommandEvent;

// Carries out the item; false when the id is not an editing item (the caller handles it then).
bool run_editing_menu_item(korGUIMainFrame& w, wxCommandEvent& event);
