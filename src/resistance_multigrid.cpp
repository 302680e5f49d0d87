// A one-way coarse-to-fine cascade: only the geometry is restricted to coarser grids; each
// level is solved and its potential injected as the start of the next finer level.

#include "debug_output.h"
#include "resistance.h"

namespace {

// One grid of the cascade. levels[0] has the caller's size and a higher index is coarser; a and b
// are the terminal points in this level's own pixel coordinates.
struct Level {
    Conductor_Masks masks;
    Potential_Grid potentials;
    int32_t width, height;
    V3i a, b;
};

// Halves x and y as the mask restriction does, so a terminal lands on the coarse pixel that covers
// it; the layer stays.
V3i coarse_point(V3i p, int32_t w, int32_t h) {
    return {std::min(p.x / 2, w - 1), std::min(p.y / 2, h - 1), p.z};
}

}  // namespace

void Resistance::solve_potential_on_level(const Conductor_Masks& masks, Potential_Grid& potentials,
                                          const Layer_Weights& weights, int32_t width, int32_t height, V3i a, V3i b,
                                          const Pixel_List& low_list, const Pixel_List& high_list) {
    solve_potential_iterative(masks, potentials, weights, width, height, a, b, false, false, low_list, high_list, -1);
}

void Resistance::solve_potential_multigrid(const Conductor_Masks& masks, Potential_Grid& potentials,
                                           const Layer_Weights& weights, int32_t width, int32_t height, V3i a,
                                           V3i b) {
    // A layer without conductor may arrive with fewer bits: read every layer as a full raster.
    const size_t plane = static_cast<size_t>(width) * static_cast<size_t>(std::max(height, 0));
    // Works on copies, so the caller's masks keep their sizes and bits.
    Level first{masks, potentials, width, height, a, b};
    for (auto& m : first.masks) m.resize(plane, false);
    std::vector<Level> levels;
    levels.push_back(std::move(first));
    for (;;) {
        const Level& fine = levels.back();
        // A side of 2 or more never drops below 2 (2 / 2 + 1 = 2), so this ends the loop only for
        // a raster that arrives with a side under 2.
        if (fine.width / 2 < 1 || fine.height / 2 < 1) {
            debug_out() << "Size below 1\n\n\n";
            break;
        }
        // The extra column and row make room for odd sides: width 5 gives 3, and x = 4 maps to 2.
        // For width 4 the last coarse column stays empty.
        const int32_t cw = fine.width / 2 + 1, ch = fine.height / 2 + 1;
        Conductor_Masks coarse(fine.masks.size(), std::vector<bool>(size_t(cw) * ch, false));
        int64_t count = 0;
        for (size_t z = 0; z < fine.masks.size(); ++z)
            for (int32_t y = 0; y < fine.height; ++y)
                for (int32_t x = 0; x < fine.width; ++x)
                    if (fine.masks[z][pixel_index(x, y, fine.width)]) {
                        // One set pixel is enough to set the coarse one, so thin traces survive; a
                        // gap one pixel wide may close.
                        coarse[z][pixel_index(x / 2, y / 2, cw)] = true;
                        ++count;
                    }
        // The count is that of the fine level. At 64 conductor pixels or fewer the coarse masks
        // just built are dropped and the fine level becomes the coarsest.
        if (count <= 64) break;
        Level next{std::move(coarse), Potential_Grid(fine.masks.size(), std::vector<float>(size_t(cw) * ch, 1.0f)),
                   cw, ch, coarse_point(fine.a, cw, ch), coarse_point(fine.b, cw, ch)};
        // This may move the vector's storage and end the life of `fine`, which is taken anew at
        // the top of the loop.
        levels.push_back(std::move(next));
    }
    debug_out() << "Levels: " << levels.size() << std::endl;
    for (size_t k = levels.size(); k-- > 0;) {
        Level& level = levels[k];
        debug_out() << "Level: " << k << " x: " << level.width << " y: " << level.height << std::endl;
        // With both lists empty, the terminals of a level are given by its points a and b alone.
        solve_potential_on_level(level.masks, level.potentials, weights, level.width, level.height, level.a,
                                 level.b, {}, {});
        if (k == 0) break;
        Level& finer = levels[k - 1];
        for (size_t z = 0; z < finer.masks.size(); ++z) {
            // A layer of the caller without a full potential array takes no part.
            if (finer.potentials[z].size() < size_t(finer.width) * size_t(finer.height)) continue;
            // Each conductor pixel takes the value of the coarse pixel covering it: (6, 3) and (7,
            // 2) both read (3, 1). That pixel is conductor too, because the restriction set it.
            for (int32_t y = 0; y < finer.height; ++y)
                for (int32_t x = 0; x < finer.width; ++x)
                    if (finer.masks[z][pixel_index(x, y, finer.width)])
                        finer.potentials[z][pixel_index(x, y, finer.width)] =
                            level.potentials[z][pixel_index(x / 2, y / 2, level.width)];
        }
    }
    potentials = std::move(levels[0].potentials);
}
