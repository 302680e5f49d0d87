// Program start-up: banner, default world, preferences, process priority, then script mode
// (any argument that is not a .korx project) or the graphical mode.
#pragma once

#include <string>

// The mode an argument list asks for.
struct Startup_Mode {
    bool graphical = true;
    std::string project_path;  // graphical mode: the project to open (may be empty)
    std::string script_path;   // script mode: the script file
};
Startup_Mode choose_startup_mode(int argc, const char* const* argv);

// Lowers (false) or raises (true) the priority of every thread of the process. A refusal is
// printed as "MSG: " and the system's text; start-up goes on.
void set_process_priority(bool high);

class Cube_Overworld;

// The graphical mode, given by the program that links the GUI: it takes over the world and
// opens the main window (with the project when the path is not empty); returns the exit status.
using Graphical_Mode_Entry = int (*)(Cube_Overworld* world, const std::string& project_path, int argc,
                                     const char* const* argv);

// The graphical mode from script mode's program: replaces the process with korvel-gui from the
// folder of the running program, with the same arguments. Returns only when that fails, with
// exit status 2 after saying why on standard error.
int run_graphical_program(int argc, char** argv);

// Runs the whole program; returns the exit status. Without a graphical entry the graphical
// mode is refused with exit status 2.
int korvel_main(int argc, const char* const* argv, Graphical_Mode_Entry graphical = nullptr);
