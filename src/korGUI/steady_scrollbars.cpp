#include "korGUI/steady_scrollbars.h"

#include "korGUI/gtk_symbols.h"

bool use_steady_scrollbars(wxWindow& scrolled) {
    using Get_Type = unsigned long (*)();
    using Is_A = int (*)(void*, unsigned long);
    using Set_Overlay = void (*)(void*, int);
    static const auto scrolled_window_type = gtk_symbol<Get_Type>("gtk_scrolled_window_get_type");
    static const auto is_a = gtk_symbol<Is_A>("g_type_check_instance_is_a");
    static const auto set_overlay = gtk_symbol<Set_Overlay>("gtk_scrolled_window_set_overlay_scrolling");
    void* widget = scrolled.GetHandle();
    if (scrolled_window_type == nullptr || is_a == nullptr || set_overlay == nullptr || widget == nullptr ||
        !is_a(widget, scrolled_window_type()))
        return false;
    set_overlay(widget, 0);
    return true;
}
