#include "app/startup.h"

int main(int argc, char** argv) {
    return korvel_main(argc, argv);
}
