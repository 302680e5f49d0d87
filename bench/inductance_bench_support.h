// What the inductance benches share: silence for the extraction's developer lines and the count
// of a world's copper pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <sstream>

#include "cube_overworld.h"

// The developer lines of the extraction go nowhere while one of these is in scope.
struct Quiet {
    std::ostringstream sink;
    std::streambuf* old;
    Quiet() : old(std::cout.rdbuf(sink.rdbuf())) {}
    ~Quiet() { std::cout.rdbuf(old); }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;
};

// The pixels of the world's electrode maps that hold an electrode's copper.
inline size_t copper_pixels(const Cube_Overworld& cw) {
    size_t n = 0;
    for (const auto& m : cw.electrode_maps)
        if (m)
            for (int32_t v : m->values) n += v > 1 ? 1 : 0;
    return n;
}
