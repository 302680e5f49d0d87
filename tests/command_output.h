// What a program run through the shell prints on standard output, for tests that read their
// files back with outside tools.
#pragma once

#include <cstdio>
#include <string>

// The output, and in `ok` whether the command ended with status 0.
inline std::string output_of(const std::string& command, bool& ok) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) {
        ok = false;
        return out;
    }
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ok = ::pclose(p) == 0;
    return out;
}
