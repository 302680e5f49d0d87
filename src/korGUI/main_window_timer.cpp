// The main window's periodic timer.
#include "korGUI/kor_gui_main_frame.h"

void korGUIMainFrame::start_main_timer() {
    main_timer.SetOwner(this);
    main_timer.Start(100, wxTIMER_CONTINUOUS);
}
