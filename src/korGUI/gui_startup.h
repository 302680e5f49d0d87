// Start-up of the graphical mode: the toolkit, the application object and the main window.
#pragma once

#include <string>

class Cube_Overworld;
class korGUIMainFrame;
class wxString;

// Initialises the toolkit on an X11 display (GTK on X11 unless GDK_BACKEND says otherwise).
// False with a message when there is no display to open.
bool init_graphical_toolkit(int& argc, char** argv, std::string& error);
void cleanup_graphical_toolkit();

// Creates the main window on the world (taking it over), gives it its icon and shows it. The
// project, when given, and the start-up hook run from the event loop afterwards.
korGUIMainFrame* create_main_window(Cube_Overworld* world, const wxString& project_path);

// The graphical mode of korvel: toolkit, main window, event loop; returns the exit status.
int run_graphical_mode(Cube_Overworld* world, const std::string& project_path, int argc, const char* const* argv);
