// Writing to and reading from archives held in strings.
#pragma once

#include <sstream>
#include <string>

#include "persistence/archive.h"

template <class F>
std::string write_with(F&& f) {
    std::ostringstream os;
    {
        Output_Archive ar(os);
        f(ar);
    }
    return os.str();
}

template <class F>
void read_with(const std::string& bytes, F&& f) {
    std::istringstream is(bytes);
    Project_Input_Archive ar(is);
    f(ar);
}
