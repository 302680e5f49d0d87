// Lines meant for the developer (walk statistics, cache notes, circuit dumps) go to debug_out():
// printed in verbose mode only, discarded otherwise, so a user's console shows what the user can
// act on. Verbose mode: the environment variable KORVEL_VERBOSE set to anything but "" or "0",
// or `korvel --verbose`.
#pragma once

#include <ostream>

bool verbose_output();
void set_verbose_output(bool on);
// std::cout in verbose mode, else a stream that drops everything written to it.
std::ostream& debug_out();
