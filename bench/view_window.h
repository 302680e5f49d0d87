// What the GUI benches share: the shader check, the event pump and a shown window holding one
// 3D view. Run them under a display, e.g. xvfb-run.
#pragma once

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/sizer.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "korGL/korGL.h"
#include "korGUI/gui_resources.h"
#include "korGUI/gui_startup.h"

namespace bench_view {

// The toolkit started on the display; false, with the reason on standard error, where it cannot be.
inline bool toolkit_started(int& argc, char** argv) {
    std::string error;
    if (init_graphical_toolkit(argc, argv, error)) return true;
    std::cerr << error << std::endl;
    return false;
}

inline void pump() {
    while (wxTheApp->Pending()) wxTheApp->Dispatch();
    wxTheApp->ProcessIdle();
}

// The shader files must be there, or every frame draws nothing and the frame times mean nothing.
// The build tree's resources folder unless KORVEL_RESOURCES_DIR names one.
inline bool shaders_found(const char* program) {
    if (const char* env = std::getenv("KORVEL_RESOURCES_DIR"); env == nullptr || *env == '\0')
        setenv("KORVEL_RESOURCES_DIR", KORVEL_BUILD_RESOURCES, 1);
    const std::string folder = resources_folder().utf8_string();
    for (const char* file : {"/vertex.h", "/fragment.h"}) {
        if (std::ifstream(folder + file).good()) continue;
        std::cerr << program << ": the shader file " << folder << file
                  << " cannot be read; build the korvel_resources target or set KORVEL_RESOURCES_DIR to the folder holding it"
                  << std::endl;
        return false;
    }
    std::printf("shader files from %s\n", folder.c_str());
    std::ifstream load("/proc/loadavg");
    std::string average;
    std::getline(load, average);
    std::printf("load average at the start: %s (the frame times assume an otherwise idle machine)\n", average.c_str());
    return true;
}

// A top-level window whose client area is one view, shown and on the screen once built (inside
// the caller's event loop); destroyed with the view's world let go.
struct View_Window {
    wxFrame* frame = nullptr;
    korGL* view = nullptr;

    View_Window(const char* title, int width, int height) {
        frame = new wxFrame(nullptr, wxID_ANY, title);
        view = new korGL(frame);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(view, 1, wxEXPAND);
        frame->SetSizer(sizer);
        frame->SetClientSize(width, height);
        frame->Show();
        for (int i = 0; i < 50 && !view->IsShownOnScreen(); ++i) pump();
    }
    ~View_Window() {
        view->set_world(nullptr);
        frame->Destroy();
        pump();
    }
    View_Window(const View_Window&) = delete;
    View_Window& operator=(const View_Window&) = delete;
};

}  // namespace bench_view
