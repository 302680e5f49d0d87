// Readers that take a path, not bytes: each input is written to a file of the harness's own
// (one per process, so forked fuzzing jobs do not share it) in $TMPDIR or /tmp.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// A private folder for a harness whose reader looks beside its file; "" when none can be made.
inline std::string fuzz_private_folder(const std::string& name) {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/korvel-" + name + "-fuzz-XXXXXX";
    return mkdtemp(dir.data()) ? dir : std::string();
}

// "$TMPDIR/korvel-<name>-fuzz-<pid><extension>".
inline std::string fuzz_input_path(const std::string& name, const std::string& extension) {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/korvel-" + name + "-fuzz-" + std::to_string(getpid()) + extension;
}

inline void write_fuzz_input(const std::string& path, const uint8_t* data, size_t size) {
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
}
