// Mouse buttons for the view's overlay windows, fed to Dear ImGui one change per frame.
//
// A touchpad tap delivers its press and its release before the next frame is drawn. Reading the
// button state at frame time would see neither, and setting both in one frame lets ImGui see no
// click either: the overlay buttons ignored quick taps. The toolkit's events are kept in order
// here instead; each frame applies at most one change per button, so a press and its release
// always fall in two frames.
#pragma once

#include <deque>

struct ImGuiIO;

class Overlay_Mouse_Queue {
public:
    // A button (0 left, 1 right, 2 middle) went down or up at (x, y) in view pixels.
    void push(int button, bool down, int x, int y);
    // Applies the changes due this frame to io (buttons and position) and returns whether more
    // wait, so the caller draws another frame for them. With none queued the buttons keep their
    // state unless `buttons_up_now` says the toolkit saw every button released (a release
    // delivered to another window).
    bool apply(ImGuiIO& io, bool buttons_up_now);
    bool pending() const { return !events.empty(); }
    bool down(int button) const { return button >= 0 && button < 3 && state[button]; }

private:
    struct Event {
        int button;
        bool down;
        int x, y;
    };
    std::deque<Event> events;
    bool state[3] = {false, false, false};
};
