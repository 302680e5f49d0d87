#include <gtest/gtest.h>

#include <random>

#include "debug_output.h"
#include "gdal_interface/vectorize.h"

namespace {

std::vector<bool> parse(const std::vector<std::string>& rows) {
    std::vector<bool> m;
    for (const auto& r : rows)
        for (char c : r) m.push_back(c == '#');
    return m;
}

// Maps the rings as the layer DXF export does (pixel units to a window of width x height
// pixels at `dpi`) and rasterises them back.
std::vector<bool> round_trip(const Polygon_list& rings, int w, int h, double dpi, double x0 = 0.37, double y0 = -1.3) {
    const double x1 = x0 + w / dpi, y1 = y0 + h / dpi;
    Polygon_list mapped;
    for (const auto& r : rings) {
        std::vector<V3d> m;
        for (const V3d& p : r)
            m.push_back({p.x / w * (x1 - x0) + x0, (h - p.y - 2) / h * (y1 - y0) + y0, 0});
        mapped.push_back(m);
    }
    std::vector<int> raster;
    int rw = 0, rh = 0;
    EXPECT_TRUE(rasterize_polys(mapped, dpi, raster, rw, rh, x0, x1, y0, y1, false));
    EXPECT_EQ(rw, w);
    EXPECT_EQ(rh, h);
    std::vector<bool> back;
    for (int v : raster) back.push_back(v != 0);
    return back;
}

TEST(VectorizeLayer, SmallShapes) {
    EXPECT_TRUE(vectorize_layer(parse({"...", "..."}), 3, 2).empty());
    const Polygon_list one = vectorize_layer(parse({"#."}), 2, 1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0], (std::vector<V3d>{{0, -1, 0}, {0, 0, 0}, {1, 0, 0}, {1, -1, 0}}));
    const Polygon_list block = vectorize_layer(parse({"###", "###", "###"}), 3, 3);
    ASSERT_EQ(block.size(), 1u);
    EXPECT_EQ(block[0], (std::vector<V3d>{{0, -1, 0}, {0, 2, 0}, {3, 2, 0}, {3, -1, 0}}));
    // Two groups, in the order of their first pixels; pixels touching at a corner are one group.
    EXPECT_EQ(vectorize_layer(parse({"##..#", "##..#"}), 5, 2).size(), 2u);
    EXPECT_EQ(vectorize_layer(parse({"#..", ".#.", "..#"}), 3, 3).size(), 1u);
    {
        Verbose_Output_Scope verbose;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(vectorize_layer(std::vector<bool>(8, true), 3, 3).empty());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Mismatching size in vectorize_layer\n");
    }
}

TEST(VectorizeLayer, HandMadeMasksComeBackExactly) {
    const std::vector<std::vector<std::string>> masks = {
        {"###", "#.#", "###"},                                  // hole behind a one-pixel wall
        {"#######", "#######", "###.###", "#######", "#######"},  // hole deep inside
        {"############", "############", "############", "###..####..#", "###..####..#", "############"},
        {"#.#", "###"},                                         // U shape
        {"##..", "##..", "..##", "..##"},                       // blocks joined at a corner
        {".#.", "#.#", ".#."},                                  // ring of corner joints around a hole
        {"#####", "#...#", "#.#.#", "#...#", "#####"},          // island inside a hole
        {"#"},
    };
    for (const auto& m : masks) {
        const int w = static_cast<int>(m[0].size()), h = static_cast<int>(m.size());
        const std::vector<bool> mask = parse(m);
        const Polygon_list rings = vectorize_layer(mask, w, h);
        EXPECT_EQ(round_trip(rings, w, h, 100), mask) << m[0] << "/" << m.size();
    }
    // The island inside the hole is a group of its own.
    EXPECT_EQ(vectorize_layer(parse({"#####", "#...#", "#.#.#", "#...#", "#####"}), 5, 5).size(), 2u);
}

TEST(VectorizeLayer, RandomMasksComeBackExactly) {
    std::mt19937 rng(20);
    for (int t = 0; t < 60; ++t) {
        const int w = 5 + static_cast<int>(rng() % 40), h = 5 + static_cast<int>(rng() % 40);
        const double fill = 0.3 + 0.4 * (rng() % 100) / 100.0;
        std::bernoulli_distribution bit(fill);
        std::vector<bool> mask(static_cast<size_t>(w * h));
        for (size_t i = 0; i < mask.size(); ++i) mask[i] = bit(rng);
        const Polygon_list rings = vectorize_layer(mask, w, h);
        const double dpi = t % 2 ? 100 : 128;
        EXPECT_EQ(round_trip(rings, w, h, dpi), mask) << t;
    }
}

}  // namespace
