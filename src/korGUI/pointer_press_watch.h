// Left-button presses over a top-level window, also over its insensitive controls.
//
// GTK hands a press over a disabled control to no handler at all, so wxWidgets never reports it;
// but the top-level window sees every event first, in GTK's capture phase, before the
// insensitive control swallows it: a press gesture of the top-level window in that phase reports
// it. The few GTK and GLib functions this needs are looked up in the running process, where wxGTK
// has loaded them, so the build needs no GTK headers; where they are missing (another toolkit
// port) the watch does nothing.
#pragma once

#include <wx/window.h>

#include <functional>

class Pointer_Press_Watch {
public:
    // `on_press` runs on the GUI thread, inside GTK's event dispatch, with the press's screen
    // position (the press goes on to the control under it; an insensitive one drops it). Run
    // anything that may open a dialog later (CallAfter), not inside the call.
    Pointer_Press_Watch(wxWindow& top_level, std::function<void(const wxPoint&)> on_press);
    ~Pointer_Press_Watch();
    Pointer_Press_Watch(const Pointer_Press_Watch&) = delete;
    Pointer_Press_Watch& operator=(const Pointer_Press_Watch&) = delete;

    // False when the toolkit offers no capture phase; presses are then not reported.
    bool active() const { return handler_id != 0; }

private:
    static void on_pressed(void* gesture, int presses, double x, double y, void* self);
    void* widget = nullptr;
    void* gesture = nullptr;
    unsigned long handler_id = 0;
    std::function<void(const wxPoint&)> on_press;
};
