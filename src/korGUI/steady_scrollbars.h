// Scrollbars that stay shown instead of GTK's overlay indicators.
//
// An overlay indicator fades in and out whenever the pointer moves over a scrolled window, and
// every step of the fade repaints the window's whole height. A long list of check boxes (the
// electrode list of a board with a hundred electrodes) takes longer to paint than a step lasts,
// so the fades keep the event loop painting, and a click's change, which the list hands over
// through the queued events, waits until the fading ends. The GTK function is looked up in the
// running process, as wxGTK has loaded it; on another toolkit port nothing changes.
#pragma once

#include <wx/window.h>

// Gives the scrolled window its steady scrollbars; false when it has no GTK scrolled window.
bool use_steady_scrollbars(wxWindow& scrolled);
