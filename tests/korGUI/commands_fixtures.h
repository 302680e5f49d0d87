// Projects for the command tests, written by korvel's own programs into the test's private data
// folder.
#pragma once

#include <cstdio>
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

// A drawing of tens of megabytes at `path`: `squares` closed 1 mm squares on "TOP", every 50th a
// circle on "NOTES" instead. Closed outlines, so that a preview has no loose lines to join.
inline std::string write_large_dxf(const std::string& path, int squares) {
    std::string text = "0\nSECTION\n2\nHEADER\n9\n$INSUNITS\n70\n4\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n";
    text.reserve(static_cast<size_t>(squares) * 130);
    char buf[256];
    for (int i = 0; i < squares; ++i) {
        const double x = (i % 1000) * 1.5, y = (i / 1000) * 1.5;
        if (i % 50 == 0)
            std::snprintf(buf, sizeof buf, "0\nCIRCLE\n8\nNOTES\n10\n%.3f\n20\n%.3f\n40\n0.5\n", x, y);
        else
            std::snprintf(buf, sizeof buf,
                          "0\nLWPOLYLINE\n8\nTOP\n90\n4\n70\n1\n10\n%.3f\n20\n%.3f\n10\n%.3f\n20\n%.3f\n10\n"
                          "%.3f\n20\n%.3f\n10\n%.3f\n20\n%.3f\n",
                          x, y, x + 1, y, x + 1, y + 1, x, y + 1);
        text += buf;
    }
    text += "0\nENDSEC\n0\nEOF\n";
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

inline std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace gui_test
