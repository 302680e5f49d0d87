// GTK, GDK and GLib functions looked up in the running process, where wxGTK has loaded them, so
// that the build needs no GTK headers; null on another toolkit port.
#pragma once

#include <dlfcn.h>

template <typename F>
F gtk_symbol(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}
