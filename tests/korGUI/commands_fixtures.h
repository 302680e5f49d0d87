// Projects for the command tests, written by korvel's own programs into the test's private data
// folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace gui_test {

// The example project (two buttons and a ground pour on a two-layer board under an overlay) as
// `name` in a "projects" folder; empty when it could not be written.
inline std::string make_example_project(const std::string& name) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(std::getenv("XDG_DATA_HOME")) / "projects";
    fs::create_directories(folder);
    const std::string path = (folder / name).string();
    const std::string command = std::string(KORVEL_BINARY_DIR) + "/korvel_make_example " + path + " > /dev/null";
    return std::system(command.c_str()) == 0 ? path : std::string();
}

// The example project after a short script-mode simulation of both buttons: it carries results.
inline std::string make_simulated_example(const std::string& name) {
    namespace fs = std::filesystem;
    const std::string plain = make_example_project("plain_" + name);
    if (plain.empty()) return "";
    const fs::path folder = fs::path(plain).parent_path();
    std::ofstream(folder / "run.txt") << "load " << fs::path(plain).filename().string()
                                      << "\nset_all_electrodes_disabled\nset_electrode_enabled BTN1 1\n"
                                         "set_electrode_enabled BTN2 1\nset_max_simulation_iterations 3000\n"
                                         "start_simulation\nsave "
                                      << name << "\n";
    const std::string run = "cd " + folder.string() + " && " + KORVEL_BINARY_DIR + "/korvel run.txt > run.out 2>&1";
    if (std::system(run.c_str()) != 0) return "";
    return (folder / name).string();
}

inline std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace gui_test
