// The failure of a console run after which no electrode has any result.
#pragma once

#include <stdexcept>

// Every electrode of the run was refused (a time limit of zero) or made no walk; the message
// says which.
class Nothing_Simulated : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
