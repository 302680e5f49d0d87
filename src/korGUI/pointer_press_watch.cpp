#include "korGUI/pointer_press_watch.h"

#include "korGUI/gtk_symbols.h"

namespace {

// The C entry points of GLib and GTK 3 that the watch calls (all there since GTK 3.14). A press
// gesture in the capture phase of the top-level window sees every press before the widget under
// the pointer does, also when that widget is insensitive.
struct Gtk_Entry_Points {
    using Callback = void (*)();
    void* (*multi_press_new)(void*) = nullptr;                                            // gtk_gesture_multi_press_new
    void (*set_phase)(void*, int) = nullptr;                                              // gtk_event_controller_set_propagation_phase
    unsigned long (*connect)(void*, const char*, Callback, void*, void*, int) = nullptr;  // g_signal_connect_data
    void (*unref)(void*) = nullptr;                                                       // g_object_unref
    void* (*widget_window)(void*) = nullptr;                                              // gtk_widget_get_window
    void (*window_origin)(void*, int*, int*) = nullptr;                                   // gdk_window_get_origin

    bool complete() const { return multi_press_new && set_phase && connect && unref && widget_window && window_origin; }
};

const Gtk_Entry_Points& gtk() {
    static const Gtk_Entry_Points points = [] {
        Gtk_Entry_Points p;
        p.multi_press_new = gtk_symbol<decltype(p.multi_press_new)>("gtk_gesture_multi_press_new");
        p.set_phase = gtk_symbol<decltype(p.set_phase)>("gtk_event_controller_set_propagation_phase");
        p.connect = gtk_symbol<decltype(p.connect)>("g_signal_connect_data");
        p.unref = gtk_symbol<decltype(p.unref)>("g_object_unref");
        p.widget_window = gtk_symbol<decltype(p.widget_window)>("gtk_widget_get_window");
        p.window_origin = gtk_symbol<decltype(p.window_origin)>("gdk_window_get_origin");
        return p;
    }();
    return points;
}

constexpr int gtk_phase_capture = 1;  // GTK_PHASE_CAPTURE

}  // namespace

Pointer_Press_Watch::Pointer_Press_Watch(wxWindow& top_level, std::function<void(const wxPoint&)> handler)
    : on_press(std::move(handler)) {
    const Gtk_Entry_Points& g = gtk();
    widget = top_level.GetHandle();
    if (!g.complete() || widget == nullptr) return;
    gesture = g.multi_press_new(widget);  // the primary button only, the gesture's default
    if (gesture == nullptr) return;
    g.set_phase(gesture, gtk_phase_capture);
    handler_id = g.connect(gesture, "pressed", reinterpret_cast<Gtk_Entry_Points::Callback>(&on_pressed), this, nullptr, 0);
}

Pointer_Press_Watch::~Pointer_Press_Watch() {
    // The gesture goes with its signal handler; the widget keeps no reference of its own.
    if (gesture != nullptr) gtk().unref(gesture);
}

void Pointer_Press_Watch::on_pressed(void*, int, double x, double y, void* self) {
    auto* watch = static_cast<Pointer_Press_Watch*>(self);
    const Gtk_Entry_Points& g = gtk();
    void* window = g.widget_window(watch->widget);
    if (window == nullptr || !watch->on_press) return;
    // The gesture reports the press in the top-level window's own coordinates.
    int ox = 0, oy = 0;
    g.window_origin(window, &ox, &oy);
    watch->on_press(wxPoint(ox + static_cast<int>(x), oy + static_cast<int>(y)));
}
