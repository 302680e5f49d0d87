// Runs the korvel program as a separate process, as a user would.
#pragma once

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "../../fuzz/sample_world.h"
#include "persistence/root_archive.h"

struct Korvel_Run {
    int status = -1;
    std::string out;
};

// Runs korvel on `script` with its data folder in `data_home`; `shell_setup` runs in the shell
// first (a resource limit, say).
inline Korvel_Run run_korvel(const std::string& data_home, const std::string& script,
                             const std::string& shell_setup = "") {
    const std::string command = shell_setup + "XDG_DATA_HOME='" + data_home + "' OMP_NUM_THREADS=1 '" KORVEL_BINARY_DIR
                                "/korvel' '" + script + "' 2>&1";
    Korvel_Run r;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

inline int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Saves the small sample project (one electrode with results) to `path`, quietly.
inline bool save_sample_project(const std::string& path, std::string& reason) {
    testing::internal::CaptureStdout();
    auto world = fuzz_sample_world();
    const bool saved = save_project_file(*world, path, reason);
    testing::internal::GetCapturedStdout();
    return saved;
}
