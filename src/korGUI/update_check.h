// The once-per-start check for a newer version (filled in below).
#pragma once

#include <wx/string.h>

class wxWindow;

class Check_For_Updates {
public:
    explicit Check_For_Updates(wxWindow* parent) : parent(parent) {}
    void start(bool quiet) { (void)quiet; }
    void abort() {}

private:
    wxWindow* parent;
};
