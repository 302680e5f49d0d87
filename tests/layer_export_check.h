// A layer's exported Gerber file against the layer's raster: read back by our import and drawn by
// gerbv on the layer's own pixel grid (the board window at the world's resolution), each must
// agree with the raster but on outlines (gerbv_drawing.h).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gerbv_drawing.h"
#include "import/design_files.h"
#include "layer.h"
#include "world.h"

// An old negative image (%IPNEG*%): metal over the window but for a pad, a trace and a region,
// and a clear pad inside the region that lays metal back.
inline const char* const kNegativeImage =
    "%FSLAX24Y24*%\n%MOIN*%\n%IPNEG*%\n%ADD10C,0.2*%\n%ADD11C,0.04*%\nD10*\nX5000Y5000D03*\nD11*\nX2000Y2000D02*\n"
    "X9000Y3000D01*\nG36*\nX10000Y6000D02*\nX14000Y6000D01*\nX14000Y9000D01*\nX10000Y9000D01*\nX10000Y6000D01*\nG37*\n"
    "%LPC*%\nD10*\nX12000Y7500D03*\nM02*\n";

inline long metal_pixels(const std::vector<uint8_t>& p) {
    return std::count_if(p.begin(), p.end(), [](uint8_t v) { return v != 0; });
}

// `edges` marks further pixels where the two may differ; `png` is gerbv's scratch file.
inline void expect_export_is_the_raster(const std::string& path, const World& world, const Layer& layer,
                                        const std::vector<uint8_t>& edges, const std::string& png) {
    const int width = layer.width, height = layer.height;
    ASSERT_EQ(layer.pixels.size(), static_cast<size_t>(width) * static_cast<size_t>(height));
    std::vector<uint8_t> ours;
    int32_t w = 0, h = 0;
    Drill_settings drill;
    std::string why;
    ASSERT_TRUE(rasterize_design_file(path, world, ours, w, h, DXF_settings{}, drill, 0, 0, false, false, 0, 0, 0, 0, &why))
        << why;
    ASSERT_EQ(w, width);
    ASSERT_EQ(h, height);
    EXPECT_EQ(gerbv::differences_off_outlines(layer.pixels, ours, width, height, &edges), 0)
        << metal_pixels(ours) << " metal pixels read back, the raster holds " << metal_pixels(layer.pixels);
    const std::vector<uint8_t> theirs = gerbv::drawing(path, {world.x_min, world.y_min, width, height}, png, world.dpi);
    ASSERT_EQ(theirs.size(), layer.pixels.size()) << "gerbv could not draw " << path;
    EXPECT_EQ(gerbv::differences_off_outlines(layer.pixels, theirs, width, height, &edges), 0)
        << metal_pixels(theirs) << " metal pixels drawn by gerbv, the raster holds " << metal_pixels(layer.pixels);
}
