// Readers that take a path, not bytes: each input is written to a file of the harness's own
// (one per process, so forked fuzzing jobs do not share it) in $TMPDIR or /tmp, removed with
// everything in it when the process exits.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

// Removed when the process exits normally (libFuzzer ends its runs and jobs with exit()).
inline void remove_at_exit(const std::string& path) {
    static std::vector<std::string> paths;
    static std::once_flag registered;
    std::call_once(registered, [] {
        std::atexit([] {
            for (const std::string& p : paths) {
                std::error_code ec;
                std::filesystem::remove_all(p, ec);
            }
        });
    });
    paths.push_back(path);
}

// A private folder for a harness whose reader looks beside its file; "" when none can be made.
inline std::string fuzz_private_folder(const std::string& name) {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/korvel-" + name + "-fuzz-XXXXXX";
    if (!mkdtemp(dir.data())) return std::string();
    remove_at_exit(dir);
    return dir;
}

// "$TMPDIR/korvel-<name>-fuzz-<pid><extension>".
inline std::string fuzz_input_path(const std::string& name, const std::string& extension) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string path =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/korvel-" + name + "-fuzz-" + std::to_string(getpid()) + extension;
    remove_at_exit(path);
    return path;
}

inline void write_fuzz_input(const std::string& path, const uint8_t* data, size_t size) {
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
}
