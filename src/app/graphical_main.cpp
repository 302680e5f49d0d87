// korvel-gui: the graphical mode, which korvel runs in its own place when no script is given.
#include "app/startup.h"
#include "korGUI/gui_startup.h"

int main(int argc, char** argv) {
    return korvel_main(argc, argv, &run_graphical_mode);
}
