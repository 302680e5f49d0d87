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

// Verbose mode for one scope, restored on leaving it: for code (and tests) that must see the
// developer lines of one call without switching them on for the whole program.
class Verbose_Output_Scope {
public:
    explicit Verbose_Output_Scope(bool on = true) : previous_(verbose_output()) { set_verbose_output(on); }
    ~Verbose_Output_Scope() { set_verbose_output(previous_); }
    Verbose_Output_Scope(const Verbose_Output_Scope&) = delete;
    Verbose_Output_Scope& operator=(const Verbose_Output_Scope&) = delete;

private:
    bool previous_;
};
