#include "korGUI/editing_menu.h"

#include <wx/event.h>

#include "korGUI/kor_gui_main_frame.h"

bool run_editing_menu_item(korGUIMainFrame&, wxCommandEvent&) { return false; }
