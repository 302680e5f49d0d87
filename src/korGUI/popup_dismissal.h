// The left press that closed a popup menu from outside it.
//
// GTK closes a popup menu on a press outside it and gives that press to no window: a click on
// the row whose menu is open only closed the menu, and the user had to click again. The watch
// sees the presses the menu receives (during the popup every press goes to the menu) and keeps
// the last one outside the menu's own window, for the caller to hand on once the menu is gone.
// The few GLib, GDK and GTK functions are looked up in the running process, as wxGTK has loaded
// them; on another toolkit port the watch sees nothing.
#pragma once

#include <wx/menu.h>

#include <optional>

class Popup_Dismissal_Watch {
public:
    explicit Popup_Dismissal_Watch(wxMenu& menu);
    ~Popup_Dismissal_Watch();
    Popup_Dismissal_Watch(const Popup_Dismissal_Watch&) = delete;
    Popup_Dismissal_Watch& operator=(const Popup_Dismissal_Watch&) = delete;

    // The screen point of the last left press outside the menu, when the menu saw one.
    std::optional<wxPoint> outside_press() const { return press; }

private:
    static int on_press(void* widget, void* event, void* self);
    void* widget = nullptr;
    unsigned long handler_id = 0;
    std::optional<wxPoint> press;
};

// Hands a left click on to the window of `top_level` under `at` (a list row, its check box, the
// view), as the press and release it would have had.
void replay_left_click(wxWindow& top_level, const wxPoint& at);
