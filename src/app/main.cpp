#include "app/startup.h"

int main(int argc, char** argv) {
    // The graphical mode is a program of its own: a script never loads the toolkit.
    if (choose_startup_mode(argc, argv).graphical) return run_graphical_program(argc, argv);
    return korvel_main(argc, argv);
}
