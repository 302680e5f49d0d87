/*
 * Brings up wxWidgets by hand instead of through its usual main macro, so the caller decides when
 * the window is made and when the event loop runs. The order is fixed: display check, application
 * object, toolkit start, main window, loop, cleanup. The numeric locale is set only after the
 * toolkit has started, because GTK's start adopts the user's locale.
 */
#include "korGUI/gui_startup.h"

#include <wx/app.h>
#include <wx/artprov.h>
#include <wx/log.h>

#include <clocale>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <vector>

#include "cube_overworld.h"
#include "korGUI/gui_resources.h"
#include "korGUI/kor_gui_main_frame.h"

namespace {

class Korvel_App : public wxApp {
public:
    bool OnInit() override { return true; }  // the window is created by the start-up code
};

bool has_display() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

}  // namespace

bool init_graphical_toolkit(int& argc, char** argv, std::string& error) {
    if (!has_display()) {
        error = "korvel: no display to open (DISPLAY is not set). The graphical mode needs an X11 display;\n"
                "run a script without one: korvel <script.txt>";
        return false;
    }
    // The final 0 keeps a value the user has already set; it must come before wxEntryStart, which
    // opens the display.
    setenv("GDK_BACKEND", "x11", 0);
    // Set first so that the toolkit uses this object; wxEntryCleanup deletes it.
    wxApp::SetInstance(new Korvel_App());
    if (!wxEntryStart(argc, argv)) {
        error = std::string("korvel: cannot open the display \"") + std::getenv("DISPLAY") +
                "\". The graphical mode needs an X11 display; run a script without one: korvel <script.txt>";
        return false;
    }
    // Numbers in files and "%g" fields are written the C way whatever the user's language.
    std::setlocale(LC_NUMERIC, "C");
    // SetActiveTarget hands back the former target, which the caller must free.
    delete wxLog::SetActiveTarget(new wxLogStderr());
    if (!wxTheApp->CallOnInit()) {
        error = "korvel: the application could not be initialised";
        return false;
    }
    return true;
}

void cleanup_graphical_toolkit() { wxEntryCleanup(); }

korGUIMainFrame* create_main_window(Cube_Overworld* world, const wxString& project_path) {
    // Done before the frame exists, since its constructor already reads the preferences and recent
    // files.
    make_data_folder_private();
    auto* frame = new korGUIMainFrame(nullptr, world, project_path);
    frame->SetIcon(wxArtProvider::GetIcon(wxART_EXECUTABLE_FILE, wxART_FRAME_ICON));
    frame->Show(true);
    return frame;
}

int run_graphical_mode(Cube_Overworld* world, const std::string& project_path, int argc, const char* const* argv) {
    std::vector<char*> arguments;
    // The toolkit may remove arguments it recognises, so it gets its own pointer array and count;
    // the strings are shared, not copied.
    for (int i = 0; i < argc; ++i) arguments.push_back(const_cast<char*>(argv[i]));
    arguments.push_back(nullptr);
    int count = argc;
    std::string error;
    if (!init_graphical_toolkit(count, arguments.data(), error)) {
        std::cerr << error << std::endl;
        // No frame has taken the world over yet, so it is freed here.
        delete world;
        return 1;
    }
    create_main_window(world, wxString::FromUTF8(project_path));
    // Blocks until the loop ends; the toolkit must not be cleaned up earlier.
    const int status = wxTheApp->OnRun();
    cleanup_graphical_toolkit();
    return status;
}
