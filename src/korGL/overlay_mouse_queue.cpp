#include "korGL/overlay_mouse_queue.h"

#include <imgui/imgui.h>

void Overlay_Mouse_Queue::push(int button, bool down, int x, int y) {
    if (button < 0 || button >= 3) return;
    // A long stall (a modal dialog, a dropped release) must not grow the queue without end.
    if (events.size() >= 64) events.pop_front();
    events.push_back({button, down, x, y});
}

bool Overlay_Mouse_Queue::apply(ImGuiIO& io, bool buttons_up_now) {
    bool changed[3] = {false, false, false};
    while (!events.empty()) {
        const Event e = events.front();
        if (changed[e.button]) break;  // its next change belongs to the next frame
        events.pop_front();
        if (state[e.button] == e.down) continue;  // a repeat changes nothing
        state[e.button] = e.down;
        changed[e.button] = true;
        io.MousePos = ImVec2(static_cast<float>(e.x), static_cast<float>(e.y));
    }
    // A press applied this frame stays for it even when the toolkit already reports the button
    // up: the release, still on its way, comes in a later frame.
    if (events.empty() && buttons_up_now)
        for (int b = 0; b < 3; ++b)
            if (!changed[b]) state[b] = false;
    for (int b = 0; b < 3; ++b) io.MouseDown[b] = state[b];
    return !events.empty();
}
