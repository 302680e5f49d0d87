#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <memory>

#include "cube_overworld.h"
#include "floating_electrode_worker.h"
#include "walk_random.h"

namespace {

Layer layer(int32_t type, double eps, int32_t w, int32_t h, double t, std::vector<uint8_t> px = {}) {
    if (px.empty()) px.assign(static_cast<size_t>(w) * h, 0);
    // A source path keeps the raster through the re-stamp of the world build.
    return Layer(type, eps, w, h, t, px, "test-layer", false, DXF_settings(), Drill_settings());
}

std::vector<uint8_t> pixels(int32_t w, int32_t h, std::initializer_list<std::pair<int, int>> metal) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h, 0);
    for (auto [x, y] : metal) px[static_cast<size_t>(x + w * y)] = 1;
    return px;
}

std::unique_ptr<Cube_Overworld> built(const World& w) {
    auto cw = std::make_unique<Cube_Overworld>(w);
    cw->run();
    return cw;
}

TEST(CubeOverworld, WorldBoxRegionsOfTheWorkedExample) {
    World w(0.0, 4.0, 0.0, 2.0, 10, false);
    w.layers.push_back(layer(0, 4.2, 40, 20, 0.06));
    w.layers.back().layer_material = 2;
    w.layers.push_back(layer(1, 1.0, 40, 20, 0.0, pixels(40, 20, {{3, 3}})));
    w.layers.push_back(layer(0, 3.0, 40, 20, 0.04));
    auto cw = built(w);
    EXPECT_EQ(cw->world_min, V3d(-400, -400, -400));
    EXPECT_EQ(cw->world_max, V3d(400, 400, 400));
    EXPECT_DOUBLE_EQ(cw->stack_height, 0.1);
    ASSERT_EQ(cw->cubes.size(), 8u);
    const V3d lo[8] = {{0, 0, 0}, {0, 0, 0.06}, {-400, -400, -400}, {4, -400, -400}, {0, -400, 0.1}, {0, -400, -400}, {0, -400, 0}, {0, 2, 0}};
    const V3d hi[8] = {{4, 2, 0.06}, {4, 2, 0.1}, {0, 400, 400}, {400, 400, 400}, {4, 400, 400}, {4, 400, 0}, {4, 0, 0.1}, {4, 400, 0.1}};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(cw->cubes[i].index, i);
        EXPECT_NEAR(V3d::length(cw->cubes[i].box_min - lo[i]), 0, 1e-12) << i;
        EXPECT_NEAR(V3d::length(cw->cubes[i].box_max - hi[i]), 0, 1e-12) << i;
        EXPECT_EQ(cw->cubes[i].is_pcb, i == 0) << i;
    }
    // The electric layer is the shared face of both dielectric regions; metal reads its number.
    EXPECT_EQ(cw->cubes[0].max_planes[2].default_value, 1);
    EXPECT_EQ(cw->cubes[0].max_planes[2].get_value_at(V3d(0.35, 0.35, 0.06)), 2);
    EXPECT_EQ(cw->cubes[1].min_planes[2].get_value_at(V3d(0.35, 0.35, 0.06)), 2);
    EXPECT_LE(cw->cubes[1].min_planes[2].get_value_at(V3d(2.0, 1.0, 0.06)), 0);
    EXPECT_EQ(cw->cubes[0].min_planes[2].get_value_at(V3d(0.35, 0.35, 0.0)), 0);  // open
    EXPECT_EQ(cw->cubes[2].min_planes[0].get_value_at(V3d(-400, 0, 0)), 1);      // world boundary
    // Look-ups: a shared face belongs to the region above it; outside the world, none.
    EXPECT_EQ(cw->find_cube_containing(V3d(1, 1, 0.06))->index, 1);
    EXPECT_EQ(cw->find_cube_containing(V3d(1, 1, 0.03))->index, 0);
    EXPECT_EQ(cw->find_cube_containing(V3d(1, 1, 0.2))->index, 4);
    EXPECT_EQ(cw->find_cube_containing(V3d(-1, 1, 0.03))->index, 2);
    EXPECT_EQ(cw->find_cube_containing(V3d(1, 3, 0.03))->index, 7);
    EXPECT_EQ(cw->find_cube_containing(V3d(1, 1, 400)), nullptr);
    EXPECT_NEAR(cw->get_smallest_cube_size(), 0.04, 1e-12);
}

// Walk steps may cross a face only where both sides are one medium: same permittivity, no
// metal on the face, no via in the region beyond, and that region covering the whole face.
TEST(CubeOverworld, StepsCrossOnlyFacesBetweenOneMedium) {
    enum { x_lo, y_lo, z_lo, x_hi, y_hi, z_hi };
    {
        World w(0.0, 2.0, 0.0, 2.0, 10, false);
        w.layers.push_back(layer(0, 1.0, 20, 20, 0.1));
        w.layers.push_back(layer(0, 1.0, 20, 20, 0.1));
        w.layers.push_back(layer(1, 1.0, 20, 20, 0.0, pixels(20, 20, {{9, 9}})));
        w.layers.push_back(layer(0, 4.0, 20, 20, 0.1));
        auto cw = built(w);
        ASSERT_EQ(cw->cubes.size(), 9u);  // three layers, then left, right, top, bottom, front, back
        const auto& c = cw->cubes;
        EXPECT_EQ(c[0].through_face[z_lo], 6);   // the open bottom of the stack
        EXPECT_EQ(c[0].through_face[x_lo], 3);   // the outer region beside the board
        EXPECT_EQ(c[0].through_face[y_hi], 8);
        EXPECT_EQ(c[0].through_face[z_hi], 1);   // air on air
        EXPECT_EQ(c[1].through_face[z_lo], 0);
        EXPECT_EQ(c[1].through_face[z_hi], -1);  // metal on the face
        EXPECT_EQ(c[2].through_face[x_lo], -1);  // permittivity 4 beside air
        EXPECT_EQ(c[3].through_face[x_hi], -1);  // no single region covers the whole face
        EXPECT_EQ(c[5].through_face[x_lo], 3);   // above the board to the outer region beside it
        EXPECT_EQ(c[5].through_face[z_lo], -1);  // the top of the board
        EXPECT_EQ(c[7].through_face[y_hi], -1);  // the board's edge faces permittivity 4
    }
    {
        World w(0.0, 2.0, 0.0, 2.0, 10, false);
        w.layers.push_back(layer(0, 1.0, 20, 20, 0.1));
        w.layers.push_back(layer(0, 1.0, 20, 20, 0.1, pixels(20, 20, {{5, 5}})));  // a via
        auto cw = built(w);
        ASSERT_GE(cw->cubes.size(), 2u);
        EXPECT_GT(cw->cubes[1].via_plane.get_value_at(V3d(0.55, 0.55, 0.15)), 0);
        EXPECT_EQ(cw->cubes[0].through_face[z_hi], -1);
        EXPECT_EQ(cw->cubes[1].through_face[z_lo], -1);
        EXPECT_EQ(cw->cubes[0].through_face[x_hi], 3);  // its own via bounds the step by itself
    }
}

// A walker crossing a wall looks for its new region among the face's listed neighbours first.
// The regions tile the world without overlap (so a listed region containing a point is the
// one the full search finds), and every region just beyond a face, on a grid of points over
// it, is listed for that face.
// The first step from a horizontal start face, from the tables of the regions' z walls, is the
// smallest distance to the z walls of every region that holds the height strictly, to the last
// bit: at every wall, between walls, just beside them and beyond the world, on stacks with thick
// and zero-thickness layers (regions beside the board split z differently from those over it).
TEST(CubeOverworld, StartStepAtAHeightIsTheSmallestDistanceToTheWallsAroundIt) {
    World thin(0.0, 2.0, 0.0, 2.0, 10, false);
    thin.layers.push_back(layer(1, 1.0, 20, 20, 0.0, pixels(20, 20, {{3, 3}, {4, 3}})));
    thin.layers.push_back(layer(0, 4.3, 20, 20, 0.03));
    thin.layers.push_back(layer(1, 1.0, 20, 20, 0.0, pixels(20, 20, {{9, 9}})));
    thin.layers.push_back(layer(0, 3.0, 20, 20, 0.11));
    World thick = thin;
    thick.layers[2].thickness = 0.01;
    for (const World& w : {thin, thick}) {
        auto cw = built(w);
        std::vector<double> heights;
        for (const auto& c : cw->cubes)
            for (const double z : {c.box_min.z, c.box_max.z})
                for (const double h : {z, std::nextafter(z, -INFINITY), std::nextafter(z, INFINITY), z + 1e-4, z - 1e-4,
                                       z + 0.5 * (c.box_max.z - c.box_min.z)})
                    heights.push_back(h);
        heights.push_back(-1e6);
        heights.push_back(1e6);
        for (const double z : heights) {
            double L = 1e9;
            for (const auto& c : cw->cubes)
                if (c.box_min.z < z && z < c.box_max.z) L = std::min({L, z - c.box_min.z, c.box_max.z - z});
            ASSERT_EQ(cw->start_step_at_height(z), L) << "z " << z;
        }
    }
}

TEST(CubeOverworld, RegionsJustBeyondAFaceAreItsListedNeighbours) {
    World w(0.0, 2.0, 0.0, 2.0, 10, false);
    w.layers.push_back(layer(0, 1.0, 20, 20, 0.1));
    w.layers.push_back(layer(1, 1.0, 20, 20, 0.0, pixels(20, 20, {{9, 9}})));
    w.layers.push_back(layer(0, 4.0, 20, 20, 0.1));
    auto cw = built(w);
    const auto& c = cw->cubes;
    ASSERT_GE(c.size(), 8u);
    auto coord = [](const V3d& v, int a) { return a == 0 ? v.x : a == 1 ? v.y : v.z; };
    for (size_t i = 0; i < c.size(); ++i)
        for (size_t j = i + 1; j < c.size(); ++j) {
            bool apart = false;
            for (int a = 0; a < 3; ++a)
                apart = apart || coord(c[i].box_max, a) <= coord(c[j].box_min, a) ||
                        coord(c[j].box_max, a) <= coord(c[i].box_min, a);
            EXPECT_TRUE(apart) << "regions " << i << " and " << j << " overlap";
        }
    int checked = 0;
    for (size_t i = 0; i < c.size(); ++i)
        for (int f = 0; f < 6; ++f) {
            const int a = f % 3, u = (a + 1) % 3, v = (a + 2) % 3;
            const auto& list = c[i].face_neighbours[static_cast<size_t>(f)];
            const bool full = list.back() >= 0;
            for (int s = 1; s < 8; ++s)
                for (int t = 1; t < 8; ++t) {
                    double q[3];
                    // Grid points over the face, spread over its whole extent, then a step beyond it.
                    q[u] = coord(c[i].box_min, u) + (coord(c[i].box_max, u) - coord(c[i].box_min, u)) * s / 8.0;
                    q[v] = coord(c[i].box_min, v) + (coord(c[i].box_max, v) - coord(c[i].box_min, v)) * t / 8.0;
                    q[a] = f < 3 ? std::nextafter(coord(c[i].box_min, a), -INFINITY)
                                 : coord(c[i].box_max, a);  // half-open boxes: the high face belongs beyond
                    const Overworld_Cube* beyond = cw->find_cube_containing(V3d(q[0], q[1], q[2]));
                    if (!beyond || full) continue;
                    ++checked;
                    EXPECT_NE(std::find(list.begin(), list.end(), beyond->index), list.end())
                        << "region " << i << " face " << f << " misses region " << beyond->index;
                }
        }
    EXPECT_GT(checked, 400);
}

TEST(CubeOverworld, ElectrodesAreNumberedInScanOrderAndJoinedByVias) {
    // Two patches on the middle electric layer: the one whose first pixel comes first in row
    // order is electrode 0 (map number 2).
    World w(0.0, 1.0, 0.0, 1.0, 10, false);
    w.layers.push_back(layer(0, 1.0, 10, 10, 0.1));
    w.layers.push_back(layer(1, 1.0, 10, 10, 0.0, pixels(10, 10, {{7, 1}, {8, 1}, {1, 4}, {1, 5}})));
    w.layers.push_back(layer(0, 1.0, 10, 10, 0.1));
    auto cw = built(w);
    ASSERT_EQ(cw->solvers.size(), 2u);
    EXPECT_EQ(cw->solvers[0].electrode_index, 0);
    EXPECT_EQ(cw->solvers[0].name, "electrode 1");
    EXPECT_EQ(cw->solvers[1].name, "electrode 2");
    EXPECT_EQ(cw->solvers[0].electrode_count, 4);
    EXPECT_EQ(cw->electrode_maps[1]->values[7 + 10 * 1], 2);
    EXPECT_EQ(cw->electrode_maps[1]->values[1 + 10 * 5], 3);
    EXPECT_EQ(cw->solvers[1].gauss.get_area(), 2.0);  // counting mode: the pixel count

    // Two electric layers joined by a via pixel in the dielectric between them: one electrode.
    World v(0.0, 1.0, 0.0, 1.0, 10, false);
    v.layers.push_back(layer(1, 1.0, 10, 10, 0.0, pixels(10, 10, {{2, 2}, {3, 2}})));
    v.layers.push_back(layer(0, 1.0, 10, 10, 0.1, pixels(10, 10, {{3, 2}})));
    v.layers.back().via_drill_layer = true;
    v.layers.push_back(layer(1, 1.0, 10, 10, 0.0, pixels(10, 10, {{3, 2}, {3, 3}, {3, 4}})));
    auto joined = built(v);
    ASSERT_EQ(joined->solvers.size(), 1u);
    EXPECT_EQ(joined->solvers[0].gauss.get_area(), 6.0);
    v.layers[1].pixels.assign(100, 0);
    auto apart = built(v);
    EXPECT_EQ(apart->solvers.size(), 2u);
}

TEST(CubeOverworld, DxfLineLayersNameTheirElectrodes) {
    World w(0.0, 1.0, 0.0, 1.0, 10, false);
    w.layers.push_back(layer(1, 1.0, 10, 10, 0.0, pixels(10, 10, {{1, 1}, {5, 1}})));
    w.layers.back().dxf_settings.is_dxf = true;
    w.layers.back().dxf_settings.selected_layers = {"X_lines"};
    w.layers.push_back(layer(0, 1.0, 10, 10, 0.1));
    w.layers.push_back(layer(1, 1.0, 10, 10, 0.0, pixels(10, 10, {{8, 8}})));
    w.layers.back().dxf_settings.is_dxf = true;
    w.layers.back().dxf_settings.selected_layers = {"Y_lines"};
    auto cw = built(w);
    ASSERT_EQ(cw->solvers.size(), 3u);
    EXPECT_EQ(cw->solvers[0].name, "X_0");
    EXPECT_EQ(cw->solvers[1].name, "X_1");
    EXPECT_EQ(cw->solvers[2].name, "Y_0");
}

TEST(CubeOverworld, NeighbourPixelsPreferTheNearestLayerAndTheNeighbourOverTheCentre) {
    World w(0.0, 1.0, 0.0, 1.0, 10, false);
    w.layers.push_back(layer(0, 1.0, 10, 10, 0.25));
    w.layers.push_back(layer(1, 1.0, 10, 10, 0.0, pixels(10, 10, {{4, 4}})));
    w.layers.push_back(layer(0, 1.0, 10, 10, 0.5));
    w.layers.push_back(layer(1, 1.0, 10, 10, 0.0, pixels(10, 10, {{4, 4}, {5, 4}})));
    w.layers.push_back(layer(0, 1.0, 10, 10, 0.25));
    auto cw = built(w);
    int32_t l = -7, px = -7;
    ASSERT_TRUE(cw->get_neighbour_pixels(V3d(0.45, 0.45, 0.625), l, px));
    EXPECT_EQ(l, 3);
    EXPECT_EQ(px, 5 + 10 * 4);  // the right neighbour before the centre
    ASSERT_TRUE(cw->get_neighbour_pixels(V3d(0.45, 0.45, 0.5), l, px));
    EXPECT_EQ(l, 1);  // equally near: the lower layer
    EXPECT_FALSE(cw->get_neighbour_pixels(V3d(0.05, 0.95, 0.5), l, px));
}

TEST(CubeOverworld, CopiesShareMapsAndRunTheirOwnAnalyser) {
    World w(0.0, 1.0, 0.0, 1.0, 10, false);
    w.layers.push_back(layer(0, 1.0, 10, 10, 0.1));
    w.layers.push_back(layer(1, 1.0, 10, 10, 0.0, pixels(10, 10, {{2, 2}})));
    w.layers.push_back(layer(0, 1.0, 10, 10, 0.1));
    auto cw = built(w);
    for (int round = 0; round < 20; ++round) {
        Cube_Overworld copy(*cw);
        ASSERT_EQ(copy.electrode_maps.size(), cw->electrode_maps.size());
        EXPECT_EQ(copy.electrode_maps[1].get(), cw->electrode_maps[1].get());
        EXPECT_EQ(copy.solvers[0].world, &copy);
        EXPECT_NE(copy.crosstalk_analyzer.worker.get_id(), cw->crosstalk_analyzer.worker.get_id());
        copy.restart_crosstalk_analyzer();
        copy.rebuild_world(false);
        EXPECT_NE(copy.electrode_maps[1].get(), cw->electrode_maps[1].get());
        EXPECT_EQ(cw->electrode_maps[1]->values[2 + 10 * 2], 2);
    }
}

TEST(CubeOverworld, RebuildKeepsStoredAreasOnlyWhenAsked) {
    World w(0.0, 1.0, 0.0, 1.0, 10, false);
    w.layers.push_back(layer(0, 1.0, 10, 10, 0.1));
    w.layers.push_back(layer(1, 1.0, 10, 10, 0.0, pixels(10, 10, {{2, 2}, {3, 2}})));
    w.layers.push_back(layer(0, 1.0, 10, 10, 0.1));
    auto cw = built(w);
    cw->solvers[0].gauss.total_area = 0.37;
    cw->cubes.clear();
    cw->rebuild_world(true);
    EXPECT_EQ(cw->solvers[0].gauss.get_area(), 0.37);
    cw->cubes.clear();
    cw->rebuild_world(false);
    EXPECT_EQ(cw->solvers[0].gauss.get_area(), 2.0);
    EXPECT_EQ(cw->cubes.size(), 8u);
    // A solver with results over an unchanged layout keeps its area; a changed one does not.
    cw->solvers[0].gauss.total_area = 0.37;
    cw->solvers[0].walk_count = 1000;
    cw->cubes.clear();
    cw->rebuild_world(false);
    EXPECT_EQ(cw->solvers[0].gauss.get_area(), 0.37);
    cw->stackup.layers[1].pixels[4 + 10 * 2] = 1;
    cw->cubes.clear();
    cw->rebuild_world(false);
    EXPECT_EQ(cw->solvers[0].gauss.get_area(), 3.0);
}

TEST(GaussianSurface, IsolatedPixelGetsAClosedBox) {
    const double dpi = 10;
    World w(0.0, 1.0, 0.0, 1.0, dpi, false);
    w.layers.push_back(layer(0, 2.0, 10, 10, 0.5));
    w.layers.push_back(layer(1, 1.0, 10, 10, 0.0, pixels(10, 10, {{4, 6}})));
    w.layers.push_back(layer(0, 3.0, 10, 10, 0.5));
    std::vector<Electrode_Map_Ptr> maps;
    for (int i = 0; i < 3; ++i) {
        auto m = std::make_shared<electrode_map>();
        m->width = m->height = 10;
        m->values.assign(100, 0);
        maps.push_back(m);
    }
    for (const bool capped : {true, false}) {
        w.limit_gauss_offset_to_pixel = capped;
        for (auto& m : maps) std::fill(m->values.begin(), m->values.end(), 0);
        Gauss g;
        build_gauss_surface(g, maps, w, V3i(4, 6, 1), 5, true, nullptr);
        const double px = 0.1, off = capped ? 1 / dpi : 0.25;
        size_t patches = 0;
        for (const auto& c : g.collections) patches += c.points.size();
        EXPECT_EQ(patches, 16u);
        EXPECT_NEAR(g.get_area(), 2 * (2 * px * 2 * px) + 2 * (2 * px + 2 * px) * (2 * off), 1e-12);
        EXPECT_EQ(maps[1]->values[4 + 10 * 6], 5);
        // Top patches face permittivity 3, bottom patches 2, sides half each.
        ASSERT_EQ(g.permittivity_classes.size(), 2u);
        EXPECT_EQ(g.permittivity_classes[0], 3.0);
        const double side = 2 * (2 * px + 2 * px) * (2 * off);
        EXPECT_NEAR(g.area_per_permittivity[0], 4 * px * px + side / 2, 1e-12);
        // Every drawn start point lies on the box.
        Walk_Random_State st{1, 2};
        for (uint64_t n = 0; n < 200; ++n) {
            Gauss_Patch_Point q;
            ASSERT_TRUE(sample_gauss_surface_point(g, st, n, q));
            const double x = q.position.x, y = q.position.y, z = q.position.z;
            EXPECT_TRUE(x >= 0.35 - 1e-12 && x <= 0.55 + 1e-12 && y >= 0.55 - 1e-12 && y <= 0.75 + 1e-12);
            EXPECT_TRUE(z >= 0.5 - off - 1e-12 && z <= 0.5 + off + 1e-12);
        }
    }
    EXPECT_EQ(gauss_sequence_fraction(0), 0.0);
    EXPECT_EQ(gauss_sequence_fraction(2), 0.5);
    EXPECT_EQ(gauss_sequence_fraction(4), 0.25);
    EXPECT_EQ(gauss_sequence_fraction(6), 0.75);
    // The 31 low bits of n >> 1 weigh 1/2, 1/4, ...; any higher bit adds 2^-32 once.
    EXPECT_EQ(gauss_sequence_fraction(uint64_t{0x7FFFFFFF} << 1), 1.0 - 0x1p-31);
    EXPECT_EQ(gauss_sequence_fraction(uint64_t{1} << 31), 0x1p-31);
    EXPECT_EQ(gauss_sequence_fraction(uint64_t{1} << 32), 0x1p-32);
    EXPECT_EQ(gauss_sequence_fraction((uint64_t{0x5} << 40) | 0x6), 0.75 + 0x1p-32);
    EXPECT_EQ(gauss_sequence_fraction(~uint64_t{0}), 1.0 - 0x1p-32);
    Gauss empty;
    Walk_Random_State st{1, 2};
    Gauss_Patch_Point q;
    EXPECT_FALSE(sample_gauss_surface_point(empty, st, 0, q, false));
}

TEST(ResultSums, FoldsAreRunningMeansAndVariancesOfBatchMeans) {
    Floating_Random_Walk s;
    s.electrode_index = 0;
    s.fold_interval = 4;
    s.resize_results(3);
    Walk_Accumulator acc(3, 0);
    bool set = false;
    // Batches of four walks ending on the own electrode with weights -w, and on "lost" with +w.
    const double batch_means[3] = {-1.0, -2.0, -4.5};
    for (double m : batch_means)
        for (int k = 0; k < 4; ++k) s.accumulate_walk(acc, 2, m, false, {}, true, set, true);
    EXPECT_EQ(s.batch_count, 3u);
    EXPECT_NEAR(s.sums[2], -2.5, 1e-12);
    const double var_sum = (1.5 * 1.5 + 0.5 * 0.5 + 2.0 * 2.0);  // squared deviations from -2.5
    EXPECT_NEAR(s.sums_of_squares[2], var_sum, 1e-12);
    // Capacitances need an area: a surface of 2 square inches.
    s.gauss.total_area = 2.0;
    EXPECT_NEAR(s.get_capacitance(2, false), 2.0 * 2.5 * capacitance_factor, 1e-25);
    EXPECT_NEAR(s.get_capacitance_error(2, false), std::sqrt(var_sum / 2 / 3) * 2.0 * capacitance_factor, 1e-25);
    EXPECT_EQ(s.get_capacitance(1, false), 0.0);
    EXPECT_EQ(s.get_capacitance(7, false), 0.0);
    // No batch: no error, never a NaN.
    Floating_Random_Walk fresh;
    fresh.resize_results(3);
    EXPECT_EQ(fresh.get_capacitance_error(2, false), 0.0);
    EXPECT_EQ(fresh.get_combined_capacitance_error(2, false), 0.0);
    // One batch: the value stands, its error is unknown (never 0, which would claim it exact).
    Floating_Random_Walk once;
    once.electrode_index = 0;
    once.fold_interval = 4;
    once.resize_results(3);
    for (int k = 0; k < 4; ++k) once.accumulate_walk(acc, 2, -1.0, false, {}, true, set, true);
    ASSERT_EQ(once.batch_count, 1u);
    once.gauss.total_area = 2.0;
    EXPECT_NEAR(once.get_capacitance(2, false), 2.0 * capacitance_factor, 1e-25);
    EXPECT_TRUE(std::isnan(once.get_capacitance_error(2, false)));
    EXPECT_TRUE(std::isnan(once.get_combined_capacitance_error(2, false)));
}

TEST(ResultSums, DropletSetsAlternatePerFold) {
    Floating_Random_Walk s;
    s.fold_interval = 1;
    s.droplet_sets = true;
    s.resize_results(3);
    Walk_Accumulator acc(3, 0);
    bool set = false;
    for (int k = 0; k < 5; ++k) s.accumulate_walk(acc, 2, -1.0, false, {}, true, set, true);
    EXPECT_EQ(s.batch_count, 3u);
    EXPECT_EQ(s.batch_count_2, 2u);
}

// A 10 x 10 pixel plate between two layers of air, on a 20 x 20 board of 1 in.
World square_plate_in_air() {
    World w(0.0, 1.0, 0.0, 1.0, 20, false);
    w.layers.push_back(layer(0, 1.0, 20, 20, 0.1));
    std::vector<uint8_t> px(400, 0);
    for (int y = 5; y < 15; ++y)
        for (int x = 5; x < 15; ++x) px[x + 20 * y] = 1;
    w.layers.push_back(layer(1, 1.0, 20, 20, 0.0, px));
    w.layers.push_back(layer(0, 1.0, 20, 20, 0.1));
    return w;
}

TEST(FloatingRandomWalk, OneThreadIsDeterministicAndStopRulesHold) {
    const World w = square_plate_in_air();
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    double first = 0.0;
    for (int run = 0; run < 2; ++run) {
        auto cw = built(w);
        cw->limit_shared_over_electrodes = false;
        cw->max_simulation_iterations = 3000;
        cw->min_relative_error = 0.0;
        auto& s = cw->solvers[0];
        s.enabled = true;
        s.run();
        EXPECT_TRUE(s.done);
        EXPECT_GE(static_cast<uint64_t>(s.walk_count), 3000u);
        if (run == 0) first = s.sums[2];
        else EXPECT_EQ(s.sums[2], first);
    }
    omp_set_num_threads(threads);
    // More than 10000 walks and an error below the absolute target: nothing more is walked.
    auto cw = built(w);
    cw->limit_shared_over_electrodes = false;
    cw->max_simulation_iterations = 20000;
    auto& s = cw->solvers[0];
    s.enabled = true;
    s.run();
    const uint64_t walked = s.walk_count;
    ASSERT_GT(walked, 10000u);
    cw->max_simulation_iterations = 40000;
    cw->min_error = 2 * s.get_capacitance_error(2, false);
    s.done = false;
    s.run();
    EXPECT_EQ(static_cast<uint64_t>(s.walk_count), walked);
}

// The share of a run done is the nearest of its ends. Toward an error target the walks needed
// follow from the error's fall as one over the root of the walks: twice the error needs four
// times the walks.
TEST(WalkProgress, TheNearestEndDecides) {
    struct Case {
        const char* what;
        Walk_Progress p;
        double share;
    };
    auto walks = [](uint64_t made, uint64_t at_start, uint64_t max) {
        Walk_Progress p;
        p.walks = made;
        p.walks_at_start = at_start;
        p.max_walks = max;
        return p;
    };
    auto with_error = [](Walk_Progress p, double e, double t, double rel_e, double rel_t) {
        p.error_known = true;
        p.error = e;
        p.target = t;
        p.relative_error = rel_e;
        p.relative_target = rel_t;
        return p;
    };
    Walk_Progress timed = walks(123, 0, 1000000);
    timed.time_limited = true;
    timed.elapsed_ms = 1500;
    timed.time_limit_ms = 6000;
    Walk_Progress unknown = with_error(walks(10000, 0, 1000000), 4e-15, 1e-15, 2.0, 1.0);
    unknown.error_known = false;
    const Case cases[] = {
        {"walk budget", walks(30000, 0, 100000), 0.3},
        {"budget of a run that goes on", walks(75000, 50000, 150000), 0.25},
        {"time-limited: the time decides", timed, 0.25},
        {"relative target: 2 % toward 1 % needs 4x the walks", with_error(walks(10000, 0, 1000000), 0, 0, 2.0, 1.0), 0.25},
        {"absolute target: 4x the error needs 16x", with_error(walks(1000, 0, 1000000), 4e-15, 1e-15, 0, 0), 1.0 / 16},
        {"the nearer of two targets", with_error(walks(1000, 0, 1000000), 4e-15, 1e-15, 2.0, 1.0), 0.25},
        {"target met", with_error(walks(1000, 0, 1000000), 0, 0, 0.9, 1.0), 1.0},
        {"target of a run that goes on: 80000 needed, 10000 of 70000 made",
         with_error(walks(20000, 10000, 1000000), 0, 0, 2.0, 1.0), 1.0 / 7},
        {"budget nearer than the target", with_error(walks(50000, 0, 100000), 0, 0, 10.0, 1.0), 0.5},
        {"error not known yet", unknown, 0.01},
        {"no error measured", with_error(walks(10000, 0, 1000000), std::nan(""), 1e-15, 0, 0), 0.01},
        {"nothing to do", walks(5000, 5000, 5000), 0.0},
    };
    for (const Case& c : cases) EXPECT_NEAR(walk_progress_share(c.p), c.share, 1e-12) << c.what;
}

// A walk stopped by its error target ends with a full bar, rising all the way, where a bar of
// walks made of the budget stayed almost empty.
TEST(WalkProgress, ARunEndedByItsTargetFillsTheBar) {
    const World w = square_plate_in_air();
    auto cw = built(w);
    cw->limit_shared_over_electrodes = false;
    cw->max_simulation_iterations = 4000000000ull;
    cw->min_relative_error = 0.25;  // about a second on two threads (the walks jump through its air)
    auto& s = cw->solvers[0];
    s.enabled = true;
    const int threads = omp_get_max_threads();
    omp_set_num_threads(2);
    std::vector<int> seen;
    run_job_on_console_thread(s, [&seen](Threadable_Object& job, int) { seen.push_back(job.progress); });
    omp_set_num_threads(threads);
    ASSERT_LT(static_cast<uint64_t>(s.walk_count), cw->max_simulation_iterations) << "the target did not end the run";
    ASSERT_GE(seen.size(), 30u) << "the run was too short to watch";
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_GE(seen.back(), s.get_progress_max() * 99 / 100);
    // Half way through the watch the bar is neither empty nor full.
    const int middle = seen[seen.size() / 2];
    EXPECT_GT(middle, s.get_progress_max() / 10);
    EXPECT_LT(middle, s.get_progress_max());
}

TEST(FloatingElectrodeWorker, BuildsSurfacesOfFloatingElectrodesOnly) {
    World w(0.0, 1.0, 0.0, 1.0, 10, false);
    w.layers.push_back(layer(0, 1.0, 10, 10, 0.1));
    w.layers.push_back(layer(1, 1.0, 10, 10, 0.0, pixels(10, 10, {{1, 1}, {5, 5}, {8, 8}})));
    w.layers.push_back(layer(0, 1.0, 10, 10, 0.1));
    auto cw = built(w);
    ASSERT_EQ(cw->solvers.size(), 3u);
    cw->solvers[0].floating = cw->solvers[2].floating = true;
    Floating_Electrode_Worker none(cw.get(), {{"a", false}, {"b", false}, {"c", false}});
    EXPECT_EQ(none.get_progress_max(), 0);
    Floating_Electrode_Worker job(cw.get(), {{"a", true}, {"b", false}, {"c", true}});
    EXPECT_EQ(job.get_progress_max(), 2);
    EXPECT_EQ(job.run(), -1);
    EXPECT_TRUE(job.done);
    EXPECT_TRUE(cw->solvers[0].gauss.has_patches());
    EXPECT_FALSE(cw->solvers[1].gauss.has_patches());
    EXPECT_TRUE(cw->solvers[2].gauss.has_patches());
    EXPECT_EQ(job.progress, 1);
    EXPECT_EQ(cw->electrode_maps[1]->values[8 + 10 * 8], 4);  // renumbered by its own flood fill
    EXPECT_FALSE(cw->solvers[0].enabled);
    EXPECT_TRUE(cw->solvers[0].restamp);
}

TEST(TouchGeometry, CoverageBodiesAndDisks) {
    EXPECT_NEAR(circle_diameter_for_coverage(1, 1), std::sqrt(2.0), 1e-5);
    EXPECT_NEAR(circle_diameter_for_coverage(3.14159265358979 / 4, 1), 2.0, 1e-5);
    EXPECT_NEAR(circle_diameter_for_coverage(0.5, 1), 2.50663, 1e-4);
    bool in = false;
    EXPECT_NEAR(round_body_distance(0, 0, -0.1, 0, 0, 0, 1, 0.5, 0.5, in), 0.1, 1e-12);
    EXPECT_NEAR(round_body_distance(0.7, 0, 1.1, 0, 0, 0, 1, 0.5, 0.5, in), std::sqrt(0.05), 1e-12);
    EXPECT_FALSE(in);
    EXPECT_NEAR(frustum_probe_distance(V3d(0, 0, 1), V3d(0, 0, 0), 2, 1, 0.5, in), 0.7276, 1e-4);
    EXPECT_TRUE(in);
    EXPECT_NEAR(frustum_probe_distance(V3d(2, 0, 1), V3d(0, 0, 0), 2, 1, 0.5, in), 1.2127, 1e-4);
    EXPECT_NEAR(frustum_probe_distance(V3d(2, 0, 3), V3d(0, 0, 0), 2, 1, 0.5, in), 1.8028, 1e-4);
    EXPECT_NEAR(box_probe_distance(V3d(0, 0, 3), V3d(0, 0, 0), 2, 1, 1, 0, 0, in), 1.0, 1e-12);
    EXPECT_FALSE(in);
    EXPECT_NEAR(box_probe_distance(V3d(0, 0, 1), V3d(0, 0, 0), 2, 1, 1, 0, 0, in), 0.5, 1e-12);
    EXPECT_TRUE(in);
    Overworld_Cube c;
    c.box_min = V3d(0, 0, 0);
    c.box_max = V3d(1, 1, 0.1);
    c.touch_disks_on_grid = false;
    const V3d none = c.nearest_touch_node(V3d(0.3, 0.3, 0.05), {0, 0});
    EXPECT_EQ(none.x, 3.4028234663852886e38);
    c.touch_disk_centres = {{0.2f, 0.2f}, {0.8f, 0.8f}};
    c.touch_disk_radius = 0.15;
    EXPECT_TRUE(c.is_within_touch_disk(V3d(0.75, 0.7, 0), {0, 0}));
    Walk_Random_State st{3, 4};
    for (int k = 0; k < 100; ++k) {
        const V3d q = c.sample_touch_disk_point(V3d(0.8, 0.8, 0.05), st);
        const bool in_box = q.x >= 0 && q.x <= 1 && q.y >= 0 && q.y <= 1 && q.z >= 0 && q.z <= 0.1;
        const bool on_side = std::abs(std::hypot(q.x - 0.8, q.y - 0.8) - 0.15) < 1e-9;
        EXPECT_TRUE(in_box || on_side);
    }
}

TEST(WirePath, SegmentsTakeTheirLengthsFromPathNeighbours) {
    Floating_Random_Walk s;
    s.wire_path_points = {V3d(0, 0, 0), V3d(1, 0, 0), V3d(3, 0, 0), V3d(9, 9, 9)};
    s.wire_path_end_ids = {{0, 1}, {1, 2}, {2, 3}};
    s.wire_path_widths = {0.1, 0.2};
    const auto seg = s.build_wire_segments();
    ASSERT_EQ(seg.size(), 4u);
    EXPECT_DOUBLE_EQ(seg[0].length, 1.0);
    EXPECT_DOUBLE_EQ(seg[1].length, 1.5);  // half the distance between its two neighbours
    EXPECT_DOUBLE_EQ(seg[2].length, 2.0);
    EXPECT_DOUBLE_EQ(seg[3].length, 0.0);  // no end ids
    EXPECT_DOUBLE_EQ(seg[2].width, 0.2);   // borrowed from a neighbour
    EXPECT_DOUBLE_EQ(seg[3].width, 0.0);
}

TEST(CubeOverworld, RayMarchStopsOnMetalAndRegionsSwapPermittivities) {
    World w(0.0, 1.0, 0.0, 1.0, 10, false);
    w.layers.push_back(layer(0, 2.0, 10, 10, 0.1));
    w.layers.push_back(layer(1, 1.0, 10, 10, 0.0, pixels(10, 10, {{5, 5}})));
    w.layers.push_back(layer(0, 3.0, 10, 10, 0.2));
    auto cw = built(w);
    V3d p(0.55, 0.55, 0.25);
    const double t = cw->march_ray(p, V3d(0, 0, -1), 10.0);
    EXPECT_NEAR(t, 0.15, 1e-6);  // down to the electrode at z = 0.1
    V3d q(0.15, 0.15, 0.25);
    EXPECT_GE(cw->march_ray(q, V3d(0, 0, -1), 0.5), 0.5);  // no metal below: the limit ends it
    cw->swap_cube_permittivities();
    EXPECT_EQ(cw->cubes[0].permittivity, 1.0);
    EXPECT_EQ(cw->cubes[0].permittivity_scale, 2.0);
}

TEST(CubeOverworld, RegionWalkEndsOnTheRegionBoundary) {
    Overworld_Cube c;
    c.box_min = V3d(0, 0, 0);
    c.box_max = V3d(1, 1, 1);
    Finger_Probe fp;
    Walk_Random_State st{5, 6};
    for (int k = 0; k < 50; ++k) {
        V3d p(0.5, 0.5, 0.5);
        bool hit = false;
        const V3d q = c.walk_in_region(p, {0, 0}, st, 0.001, fp, hit, false);
        const double faces = std::min({q.x, q.y, q.z, 1 - q.x, 1 - q.y, 1 - q.z});
        EXPECT_GE(faces, 0.0);
        EXPECT_LT(faces, 0.01 + 1e-12);
        EXPECT_FALSE(hit);
    }
}

TEST(FloatingRandomWalk, DelayMatrixAndSubPositionSums) {
    Floating_Random_Walk s;
    s.wire_path_points = {V3d(0, 0, 0), V3d(0, 0, 0), V3d(3, 0, 0), V3d(3, 4, 0)};
    s.velocity_factor = 0.5;
    const auto M = s.build_delay_matrix();
    const double c = 11802852677.165356;
    ASSERT_EQ(M.size(), 4u);
    EXPECT_EQ(M[0][2], 0.0);
    EXPECT_NEAR(M[1][3], 5.0 / c / 0.5, 1e-20);
    EXPECT_NEAR(M[2][2], (3.0 + 4.0) / 2 / c / 0.5, 1e-20);
    EXPECT_NEAR(M[3][3], 4.0 / c / 0.5, 1e-20);

    s.fold_interval = 2;
    Sub_Position_Accumulator acc;
    acc.rows.assign(2, std::vector<double>(3, 0.0));
    s.accumulate_sub_position(acc, 1, 2, 4.0);
    s.accumulate_sub_position(acc, 1, 9, 2.0);  // a column beyond the row: its first element
    s.accumulate_sub_position(acc, 5, 0, 1.0);  // a row beyond the record: dropped
    ASSERT_EQ(s.position_to_position_results.size(), 1u);
    const auto& r = s.position_to_position_results[0];
    EXPECT_EQ(r.count, 1u);
    EXPECT_DOUBLE_EQ(r.rows[1][2], 2.0);
    EXPECT_DOUBLE_EQ(r.rows[1][0], 1.0);
    s.accumulate_sub_position(acc, 1, 2, 8.0);
    s.flush_sub_positions(acc);
    EXPECT_EQ(r.count, 2u);
    EXPECT_DOUBLE_EQ(r.rows[1][2], 5.0);
}

TEST(WirePath, EndpointsSpreadAlongTheConductorWithPadsAtTheEnds) {
    // An L-shaped strip three pixels wide on one electric layer.
    World w(0.0, 4.0, 0.0, 4.0, 10, false);
    std::vector<uint8_t> px(40 * 40, 0);
    for (int y = 5; y < 8; ++y)
        for (int x = 5; x < 35; ++x) px[x + 40 * y] = 1;
    for (int y = 5; y < 35; ++y)
        for (int x = 32; x < 35; ++x) px[x + 40 * y] = 1;
    w.layers.push_back(layer(0, 1.0, 40, 40, 0.1));
    w.layers.push_back(layer(1, 1.0, 40, 40, 0.0, px));
    w.layers.push_back(layer(0, 1.0, 40, 40, 0.1));
    auto cw = built(w);
    ASSERT_EQ(cw->solvers.size(), 1u);
    auto& s = cw->solvers[0];
    s.io_endpoints.resize(3);
    s.build_wire_path(-1);
    ASSERT_EQ(s.io_pads.size(), 3u);
    auto end_of = [&](size_t k) { return V3i(int32_t(s.io_endpoints[k].pixel_x), int32_t(s.io_endpoints[k].pixel_y), 1); };
    const V3i a = end_of(0), b = end_of(2), m = end_of(1);
    // The two outer endpoints sit at the far ends of the L, the middle one near its corner.
    EXPECT_LE(std::min(std::abs(a.x - 5) + std::abs(a.y - 6), std::abs(b.x - 5) + std::abs(b.y - 6)), 2);
    EXPECT_LE(std::min(std::abs(a.x - 33) + std::abs(a.y - 34), std::abs(b.x - 33) + std::abs(b.y - 34)), 2);
    EXPECT_LE(std::abs(m.x - 33) + std::abs(m.y - 6), 6);
    EXPECT_FALSE(s.io_pads[0].pixels.empty());
    EXPECT_TRUE(s.io_pads[1].pixels.empty());
    for (const V3i& p : s.io_pads[0].pixels) EXPECT_EQ(cw->electrode_maps[1]->values[p.x + 40 * p.y], 2);
    EXPECT_EQ(s.io_pad_radii, std::vector<float>(3, 5.0f));
    EXPECT_NEAR(s.io_endpoints[1].position.x, m.x * 4.0 / 40, 1e-12);
}

// A model of closed boxes, each from z0 to z1 over x, y in [x0, x1] x [y0, y1] (given in that
// order), loaded from an STL file.
World_Model boxes_model(const std::vector<std::array<double, 6>>& boxes) {
    const std::string path = ::testing::TempDir() + "korvel_box_model.stl";
    {
        std::ofstream f(path);
        f << "solid box\n";
        for (const auto& [x0, x1, y0, y1, z0, z1] : boxes) {
            const double v[8][3] = {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0},
                                    {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}};
            const int t[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                                  {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
            for (const auto& tri : t) {
                f << " facet normal 0 0 0\n  outer loop\n";
                for (int k : tri) f << "   vertex " << v[k][0] << " " << v[k][1] << " " << v[k][2] << "\n";
                f << "  endloop\n endfacet\n";
            }
        }
        f << "endsolid box\n";
    }
    World_Model m;
    m.units_inches = true;
    EXPECT_TRUE(m.load_model_file(path, false, false, false, false, false, 0.1, 0.5, "Z"));
    m.run();
    return m;
}

World_Model box_model(double x0, double x1, double y0, double y1, double z0, double z1) {
    return boxes_model({{x0, x1, y0, y1, z0, z1}});
}

TEST(ModelHeightMaps, GridFollowsTheBoardAndModelsAboveIt) {
    World w(0.0, 1.0, 0.0, 0.5, 10, false);
    w.layers.push_back(layer(0, 1.0, 10, 5, 0.06));
    w.use_3D_models = true;
    auto empty = built(w);
    ASSERT_EQ(empty->model_height_above.size(), 7u);  // 0.5 in at 2 mm: 6.35 rounded up
    ASSERT_EQ(empty->model_height_above[0].size(), 13u);
    EXPECT_EQ(empty->get_model_height_above(V3d(0.5, 0.25, 0)), 0.0);
    EXPECT_EQ(empty->height_map_max, V3d(1.0, 0.5, 0));
    V3d centre;
    double radius = 0;
    empty->get_bounding_sphere(centre, radius);
    EXPECT_NEAR(V3d::length(centre - V3d(0.5, 0.25, 0.03)), 0.0, 1e-12);
    EXPECT_NEAR(radius, 0.5 * std::sqrt(1.0 + 0.25 + 0.0036), 1e-12);

    // A plate over the whole board from z = 0.2 to 0.3: the models reach 0.24 above the stack.
    World_Model plate = box_model(-0.5, 1.5, -0.5, 1.0, 0.2, 0.3);
    plate.is_dielectric = true;
    plate.permittivity = 3.0;
    w.world_models.push_back(plate);
    auto cw = built(w);
    EXPECT_NEAR(cw->interpolate_model_height_above(V3d(0.5, 0.25, 0)), 0.3, 2e-3);
    EXPECT_NEAR(cw->get_model_height_above(V3d(0.5, 0.25, 0)), 0.24, 2e-3);
    EXPECT_EQ(cw->get_model_height_below(V3d(0.5, 0.25, 0)), 0.0);
    EXPECT_EQ(cw->get_model_height_above(V3d(50, 0.25, 0)), 0.0);

    // The plate reaches beyond the board: the far-field sphere holds it whole, so that no return
    // or escape step from outside the sphere crosses it. (No model probe is in use.)
    ASSERT_FALSE(cw->stackup.model_finger_probe.use_model);
    cw->get_bounding_sphere(centre, radius);
    for (double x : {-0.5, 1.5})
        for (double y : {-0.5, 1.0})
            for (double z : {0.2, 0.3}) {
                const V3d corner(x, w.y_max - y, z);
                EXPECT_LE(V3d::length(corner - centre), radius + 1e-9) << x << " " << y << " " << z;
            }
}

// A finger stands at all its positions at once: the far-field sphere holds every body, or a
// return from outside it could jump over a finger that stands away from the first position (a
// finger at three places along a slider, and one turned about its positions).
TEST(BoundingSphere, HoldsTheFingerAtEveryPosition) {
    for (const double turn : {0.0, 0.3}) {
        World w(0.0, 2.0, 0.0, 1.0, 10, false);
        w.layers.push_back(layer(0, 1.0, 20, 10, 0.06));
        w.finger_probe.enabled = true;
        w.finger_probe.positions = {V3d(1.0, 0.5, 0.02), V3d(0.2, 0.1, 0.02), V3d(1.9, 0.9, 0.02)};
        w.finger_probe.diameter_bottom = w.finger_probe.diameter_top = 0.5f;
        w.finger_probe.length = 2.0f;
        w.finger_probe.rotate_radius = static_cast<float>(turn);
        w.finger_probe.rotate_angle = 30.0f;
        auto cw = built(w);
        const Finger_Probe& fp = cw->stackup.finger_probe;
        V3d centre;
        double radius = 0;
        cw->get_bounding_sphere(centre, radius);
        const double T = cw->stack_height, r = fp.diameter_top / 2.0;
        for (const V3d& pos : fp.positions) {
            const V3d P = shifted_probe_position(fp, pos) + V3d(0, 0, T);
            for (int k = 0; k < 16; ++k) {
                const double a = k * 0.39269908169872414;
                for (const double z : {0.0, static_cast<double>(fp.length)}) {
                    const V3d rim = P + V3d(r * std::cos(a), r * std::sin(a), z);
                    EXPECT_LE(V3d::length(rim - centre), radius * (1 + 1e-12))
                        << "turn " << turn << ", position " << pos.x << " " << pos.y;
                }
            }
        }
    }
}

// The gap-fill map marks the top-of-stack pixels under a model that rises above the board, at
// the height of the gap, wherever the board's origin lies: a housing whose 0.5 in plate, centred
// on board point (x_min + 0.5, y_max - 0.5), lies 0.3 in up and whose post stands on the board
// 1 in away, over a 2 x 2 in board at 10 dpi. Pixel (i, j) samples its corner at board
// x = x_min + i / 10, y = y_max - j / 10 (row 0 on the top edge, like the rasters); the pixels
// under the post lie inside the model and stay 0.
TEST(ModelHeightMaps, GapFillMapLiesUnderTheModelOnABoardAwayFromTheOrigin) {
    for (const double origin : {0.0, 5.0}) {
        World w(origin, origin + 2.0, origin, origin + 2.0, 10, false);
        w.layers.push_back(layer(0, 1.0, 20, 20, 0.06));
        w.use_3D_models = true;
        w.world_models_fill_gaps = true;
        World_Model box = boxes_model({{-0.25, 0.25, -0.25, 0.25, 0.3, 0.5}, {0.97, 1.13, -0.12, 0.12, 0.0, 0.5}});
        box.position = V3d(origin + 0.5, origin + 1.5, 0);
        box.update_rotation_matrix();
        w.world_models.push_back(box);
        auto cw = built(w);
        ASSERT_EQ(cw->fill_gaps_map.size(), 20u) << origin;
        int marked = 0;
        for (int j = 0; j < 20; ++j)
            for (int i = 0; i < 20; ++i) {
                const double x = i / 10.0, y_from_top = j / 10.0;  // from the board's corner
                const bool under = x > 0.25 && x < 0.75 && y_from_top > 0.25 && y_from_top < 0.75;
                const double g = cw->fill_gaps_map[static_cast<size_t>(j)][static_cast<size_t>(i)];
                if (under) EXPECT_NEAR(g, 0.3 - 0.06, 1e-6) << origin << ": " << i << ", " << j;
                else EXPECT_EQ(g, 0.0) << origin << ": " << i << ", " << j;
                marked += g > 0;
            }
        EXPECT_EQ(marked, 25) << origin;
        // The height maps agree: the box's top over its middle, nothing beside it (world
        // coordinates: x from the board's left edge, y down from its top edge).
        EXPECT_NEAR(cw->get_model_height_above(V3d(0.5, 0.5, 0)), 0.5 - 0.06, 2e-3) << origin;
        EXPECT_EQ(cw->get_model_height_above(V3d(1.5, 1.5, 0)), 0.0) << origin;
    }
}

}  // namespace

// Signed solid angle that an axis-aligned rectangle of the Gaussian surface subtends at `p`,
// positive where its outward normal points away from p: summed over a closed surface it is 4 pi
// at every point inside and 0 outside (Gauss's law for a point charge).
double patch_solid_angle(const Gauss_Patch_Collection& c, const Gauss_Patch_Point& q, const V3d& p) {
    const V3d n = gauss_direction_normal(q.direction);
    // In-plane axes in the order the patch stores its sizes (du, dv).
    V3d a, b;
    if (q.direction >= 5) { a = V3d(1, 0, 0); b = V3d(0, 1, 0); }
    else if (q.direction >= 3) { a = V3d(1, 0, 0); b = V3d(0, 0, 1); }
    else { a = V3d(0, 1, 0); b = V3d(0, 0, 1); }
    const V3d r = q.position - p;
    const double d = r.x * n.x + r.y * n.y + r.z * n.z;
    const double u0 = r.x * a.x + r.y * a.y + r.z * a.z, v0 = r.x * b.x + r.y * b.y + r.z * b.z;
    const double ad = std::abs(d);
    auto F = [ad](double u, double v) { return std::atan2(u * v, ad * std::sqrt(u * u + v * v + ad * ad)); };
    if (d == 0.0) return 0.0;
    const double s = F(u0 + c.du, v0 + c.dv) - F(u0, v0 + c.dv) - F(u0 + c.du, v0) + F(u0, v0);
    return d > 0 ? s : -s;
}

TEST(GaussianSurface, EnclosesEveryPixelShapeExactlyOnce) {
    // The flux estimate is the integral of the normal field over the surface: a patch counted
    // twice or a gap biases every capacitance. A point charge anywhere in the metal must see the
    // full solid angle 4 pi, and a point outside the enclosure none.
    struct Shape {
        const char* name;
        int n;
        std::vector<std::pair<int, int>> metal;
    };
    std::vector<Shape> shapes;
    shapes.push_back({"square", 12, {}});
    for (int y = 3; y < 8; ++y)
        for (int x = 3; x < 8; ++x) shapes.back().metal.push_back({x, y});
    // A rasterised disc (staircase with concave steps facing all four diagonals).
    shapes.push_back({"disc", 16, {}});
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            if ((x - 7.5) * (x - 7.5) + (y - 7.5) * (y - 7.5) < 5.2 * 5.2) shapes.back().metal.push_back({x, y});
    // Concave corners of each orientation, a one-pixel bar and a notch.
    shapes.push_back({"plus", 12, {{5, 3}, {5, 4}, {3, 5}, {4, 5}, {5, 5}, {6, 5}, {7, 5}, {5, 6}, {5, 7}, {6, 7}}});
    shapes.push_back({"ring", 12, {}});
    for (int y = 3; y < 9; ++y)
        for (int x = 3; x < 9; ++x)
            if (x == 3 || x == 8 || y == 3 || y == 8) shapes.back().metal.push_back({x, y});
    const double dpi = 10;
    for (const auto& sh : shapes) {
        SCOPED_TRACE(sh.name);
        World w(0.0, sh.n / dpi, 0.0, sh.n / dpi, dpi, false);
        std::vector<uint8_t> px(static_cast<size_t>(sh.n) * sh.n, 0);
        for (auto [x, y] : sh.metal) px[static_cast<size_t>(x + sh.n * y)] = 1;
        w.layers.push_back(layer(0, 1.0, sh.n, sh.n, 0.5));
        w.layers.push_back(layer(1, 1.0, sh.n, sh.n, 0.0, px));
        w.layers.push_back(layer(0, 1.0, sh.n, sh.n, 0.5));
        std::vector<Electrode_Map_Ptr> maps;
        for (int i = 0; i < 3; ++i) {
            auto m = std::make_shared<electrode_map>();
            m->width = m->height = sh.n;
            m->values.assign(static_cast<size_t>(sh.n) * sh.n, 0);
            maps.push_back(m);
        }
        Gauss g;
        build_gauss_surface(g, maps, w, V3i(sh.metal[0].first, sh.metal[0].second, 1), 1, true, nullptr);
        auto solid_angle = [&](const V3d& p) {
            double s = 0;
            for (const auto& c : g.collections)
                for (const auto& q : c.points) s += patch_solid_angle(c, q, p);
            return s;
        };
        const double pi4 = 4 * std::acos(-1.0), z = 0.5;
        for (auto [x, y] : sh.metal)
            for (auto [fx, fy] : {std::pair{0.3, 0.4}, std::pair{0.9, 0.1}, std::pair{0.05, 0.95}}) {
                const V3d p((x + fx) / dpi, (y + fy) / dpi, z);
                ASSERT_NEAR(solid_angle(p), pi4, 1e-9) << "pixel " << x << "," << y;
            }
        // Points far outside.
        EXPECT_NEAR(solid_angle(V3d(0.01, 0.01, z)), 0.0, 1e-9);
        EXPECT_NEAR(solid_angle(V3d(0.5 * sh.n / dpi, 0.5 * sh.n / dpi, z + 0.3)), 0.0, 1e-9);
    }
}
