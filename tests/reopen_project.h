// Saving a stack-up as a project and loading it back, for tests of what readers and edits bring
// into a project; and random values, mostly valid and often damaged, to bring in.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cube_overworld.h"
#include "persistence/root_archive.h"

inline std::string archive_bytes(const Cube_Overworld& w) {
    std::ostringstream os;
    {
        Output_Archive ar(os);
        put(ar, w);
    }
    return os.str();
}

// Saves the stack-up as a project at `path` and loads it back: why that fails or where the two
// archives part, or empty when the project comes back as it was saved.
inline std::string reopen_difference(const World& stackup, const std::string& path) {
    const Cube_Overworld world(stackup);
    std::string reason, error, saved_bytes, loaded_bytes;
    testing::internal::CaptureStdout();
    bool saved = false;
    std::unique_ptr<Cube_Overworld> back;
    try {
        saved = save_project_file(world, path, reason);
        if (saved) back = load_project_file(path, error, false);
        if (back) saved_bytes = archive_bytes(world), loaded_bytes = archive_bytes(*back);
    } catch (const std::exception& e) {
        error = e.what();
    }
    testing::internal::GetCapturedStdout();
    if (!saved) return "not saved: " + reason;
    if (!back) return "not loaded: " + error;
    if (saved_bytes != loaded_bytes) return "loaded back different";
    return {};
}

// A number as a file or a user may give it: mostly one of `valid`, often one of `damaged`, else
// anything from 1e-12 to 1e12 of either sign.
inline std::string drawn_number(std::mt19937& rng, const std::vector<std::string>& valid, const std::vector<std::string>& damaged) {
    std::uniform_int_distribution<int> pick(0, 9);
    const int k = pick(rng);
    if (k < 5) return valid[std::uniform_int_distribution<size_t>(0, valid.size() - 1)(rng)];
    if (k < 8) return damaged[std::uniform_int_distribution<size_t>(0, damaged.size() - 1)(rng)];
    const double v = std::pow(10.0, std::uniform_real_distribution<double>(-12, 12)(rng)) * (pick(rng) == 0 ? -1 : 1);
    std::ostringstream s;
    s.precision(17);
    s << v;
    return s.str();
}

// The same as a number.
inline double drawn(std::mt19937& rng, const std::vector<std::string>& valid, const std::vector<std::string>& damaged) {
    return std::strtod(drawn_number(rng, valid, damaged).c_str(), nullptr);
}
