#include "korGUI/popup_dismissal.h"

#include <wx/toplevel.h>
#include <wx/utils.h>

#include "korGUI/gtk_symbols.h"

namespace {

struct Gdk_Rectangle {
    int x, y, width, height;
};

struct Entry_Points {
    using Callback = void (*)();
    unsigned long (*connect)(void*, const char*, Callback, void*, void*, int) = nullptr;  // g_signal_connect_data
    void (*disconnect)(void*, unsigned long) = nullptr;                                   // g_signal_handler_disconnect
    int (*root_coords)(const void*, double*, double*) = nullptr;                          // gdk_event_get_root_coords
    int (*button)(const void*, unsigned*) = nullptr;                                      // gdk_event_get_button
    void* (*widget_toplevel)(void*) = nullptr;                                            // gtk_widget_get_toplevel
    void* (*widget_window)(void*) = nullptr;                                              // gtk_widget_get_window
    void (*frame_extents)(void*, Gdk_Rectangle*) = nullptr;                               // gdk_window_get_frame_extents

    bool complete() const { return connect && disconnect && root_coords && button && widget_toplevel && widget_window && frame_extents; }
};

const Entry_Points& gtk() {
    static const Entry_Points points = [] {
        Entry_Points p;
        p.connect = gtk_symbol<decltype(p.connect)>("g_signal_connect_data");
        p.disconnect = gtk_symbol<decltype(p.disconnect)>("g_signal_handler_disconnect");
        p.root_coords = gtk_symbol<decltype(p.root_coords)>("gdk_event_get_root_coords");
        p.button = gtk_symbol<decltype(p.button)>("gdk_event_get_button");
        p.widget_toplevel = gtk_symbol<decltype(p.widget_toplevel)>("gtk_widget_get_toplevel");
        p.widget_window = gtk_symbol<decltype(p.widget_window)>("gtk_widget_get_window");
        p.frame_extents = gtk_symbol<decltype(p.frame_extents)>("gdk_window_get_frame_extents");
        return p;
    }();
    return points;
}

}  // namespace

Popup_Dismissal_Watch::Popup_Dismissal_Watch(wxMenu& menu) {
#ifdef __WXGTK__
    widget = menu.m_menu;
#endif
    const Entry_Points& g = gtk();
    if (widget == nullptr || !g.complete()) return;
    handler_id = g.connect(widget, "button-press-event", reinterpret_cast<Entry_Points::Callback>(&on_press), this, nullptr, 0);
}

Popup_Dismissal_Watch::~Popup_Dismissal_Watch() {
    if (handler_id != 0) gtk().disconnect(widget, handler_id);
}

int Popup_Dismissal_Watch::on_press(void* widget, void* event, void* self) {
    const Entry_Points& g = gtk();
    auto* watch = static_cast<Popup_Dismissal_Watch*>(self);
    double x = 0, y = 0;
    unsigned button = 0;
    if (!g.root_coords(event, &x, &y) || !g.button(event, &button) || button != 1) return 0;
    const wxPoint at(static_cast<int>(x), static_cast<int>(y));
    Gdk_Rectangle menu{0, 0, 0, 0};
    if (void* window = g.widget_window(g.widget_toplevel(widget))) g.frame_extents(window, &menu);
    const bool inside = at.x >= menu.x && at.y >= menu.y && at.x < menu.x + menu.width && at.y < menu.y + menu.height;
    if (!inside) watch->press = at;
    return 0;  // the menu goes on to close as it does
}

void replay_left_click(wxWindow& top_level, const wxPoint& at) {
    wxWindow* target = wxFindWindowAtPoint(at);
    if (target == nullptr || wxGetTopLevelParent(target) != &top_level || !target->IsEnabled()) return;
    for (const wxEventType type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP}) {
        wxMouseEvent click(type);
        click.SetPosition(target->ScreenToClient(at));
        click.SetEventObject(target);
        click.m_leftDown = type == wxEVT_LEFT_DOWN;
        target->ProcessWindowEvent(click);
    }
}
