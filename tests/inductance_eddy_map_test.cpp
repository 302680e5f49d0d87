#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "debug_output.h"
#include "inductance_eddy_map.h"
#include "inductance_test_world.h"
#include "inductance_world.h"

namespace {

Eddy_Current_Map map_with(double cell, double root) {
    Eddy_Current_Map m;
    m.cell_size = cell;
    m.root_edge = root;
    m.root_center = V3d(0, 0, 0);
    return m;
}

}  // namespace

TEST(EddyCurrentMap, RootCubeFromTheResolution) {
    const struct {
        double ppi, cell, root;
    } cases[] = {{1000, 0.001, 1048.576}, {100, 0.01, 1310.72}, {0.001, 1000, 1000}, {0.0005, 2000, 2000}};
    for (const auto& c : cases) {
        Test_Inductance_World t(1, 1, c.ppi, 0, 0);
        Eddy_Current_Map m;
        testing::internal::CaptureStdout();
        generate_eddy_current_map(m, t.view(), {});
        testing::internal::GetCapturedStdout();
        EXPECT_DOUBLE_EQ(m.cell_size, c.cell);
        EXPECT_NEAR(m.root_edge, c.root, 1e-9 * c.root);
        EXPECT_EQ(m.root_center, V3d(-c.cell / 2, -c.cell / 2, -c.cell / 2));
    }
}

TEST(EddyCurrentMap, InsertionMarksFinestCells) {
    Eddy_Current_Map root_only = map_with(1.0, 1.0);
    root_only.insert_point(V3d(0.2, 0.1, 0.3));
    EXPECT_EQ(root_only.first_child.size(), 1u);
    EXPECT_EQ(root_only.coverage[0], 1.0f);
    EXPECT_EQ(root_only.surface_z[0], 0.3);

    Eddy_Current_Map m = map_with(1.0, 8.0);
    m.insert_point(V3d(0.5, 0.5, 0.5));
    EXPECT_EQ(m.first_child.size(), 1u + 3 * 8);
    const int32_t leaf = m.find_cell(V3d(0.5, 0.5, 0.5));
    EXPECT_EQ(m.level[static_cast<size_t>(leaf)], 3);
    EXPECT_EQ(m.coverage[static_cast<size_t>(leaf)], 1.0f);
    m.insert_point(V3d(0.6, 0.7, 0.9));  // same finest cell: no new cells, the new height
    EXPECT_EQ(m.first_child.size(), 1u + 3 * 8);
    EXPECT_EQ(m.surface_z[static_cast<size_t>(leaf)], 0.9);
    EXPECT_EQ(m.find_cell_at_level(V3d(0.5, 0.5, 0.5), 0), 0);
    EXPECT_EQ(m.find_cell_at_level(V3d(0.5, 0.5, 0.5), 9), leaf);
    EXPECT_EQ(m.level[static_cast<size_t>(m.find_cell_at_level(V3d(0.5, 0.5, 0.5), 2))], 2);
    // A point whose path ends early returns the leaf above the asked level.
    const int32_t early = m.find_cell_at_level(V3d(-3, -3, -3), 3);
    EXPECT_EQ(m.level[static_cast<size_t>(early)], 1);
    EXPECT_EQ(map_with(1, 8).find_cell_at_level(V3d(1, 1, 1), 5), 0);
}

TEST(EddyCurrentMap, ParentsAggregateCoverageAndHeight) {
    // Root of edge 2 with finest cells of edge 1: the root's eight children are the cells.
    const struct {
        int marked;
        float coverage;
    } cases[] = {{0, 0.0f}, {2, 0.5f}, {4, 1.0f}, {8, 1.0f}};
    for (const auto& c : cases) {
        Eddy_Current_Map m = map_with(1.0, 2.0);
        m.root_center = V3d(0, 0, 7);
        m.insert_point(V3d(-0.5, -0.5, 6.5));  // creates the children
        m.coverage[1] = 0.0f;
        for (int k = 0; k < c.marked; ++k) {
            m.coverage[static_cast<size_t>(1 + k)] = 1.0f;
            m.surface_z[static_cast<size_t>(1 + k)] = k % 2 ? 3.0 : 1.0;
        }
        m.fill_parents();
        EXPECT_EQ(m.coverage[0], c.coverage) << c.marked;
        EXPECT_EQ(m.surface_z[0], c.marked ? 2.0 : 7.0) << c.marked;
    }
}

TEST(EddyCurrentMap, GeneratedFromTheWorldRasters) {
    // 10 x 10 pixels at 100 ppi; electrode 3 in the bottom face, 4 in the map, 5 in the top
    // face of a cube from z = 0 to 0.05.
    Test_Inductance_World t(10, 10, 100, 0.0, 0.05);
    t.fill(0, 1, 1, 2, 2, 3, 0, 0);
    t.fill(1, 4, 4, 5, 5, 4, 0, 0);
    t.fill(2, 7, 7, 8, 8, 5, 0, 0);
    Inductance_World w = t.view();
    w.enabled_electrodes = {3, 5};
    std::vector<int> calls;
    Eddy_Current_Map m;
    Verbose_Output_Scope verbose;
    testing::internal::CaptureStdout();
    generate_eddy_current_map(m, w, [&](int per_mille) { calls.push_back(per_mille); });
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("Starting to generate inductance eddy current map\n", 0), 0u);
    EXPECT_NE(out.find("pre fill dir\nInductance eddy current map generated, size "), std::string::npos);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), 0);
    auto covered = [&](double x, double y, double z) {
        const int32_t c = m.find_cell(V3d(x, y, z));
        return m.coverage[static_cast<size_t>(c)] == 1.0f && m.level[static_cast<size_t>(c)] == 17;
    };
    EXPECT_TRUE(covered(0.01, 0.01, 0.0));
    EXPECT_TRUE(covered(0.07, 0.07, 0.05));
    EXPECT_FALSE(covered(0.04, 0.04, 0.02));  // electrode 4 is filtered out
    w.enabled_electrodes.clear();
    Eddy_Current_Map all;
    testing::internal::CaptureStdout();
    generate_eddy_current_map(all, w, {});
    testing::internal::GetCapturedStdout();
    // The electrode map is filled through the cube's height, one pixel per step.
    for (double z : {0.0, 0.01, 0.02, 0.03, 0.04, 0.05}) {
        const int32_t c = all.find_cell(V3d(0.04, 0.04, z));
        EXPECT_EQ(all.coverage[static_cast<size_t>(c)], 1.0f) << z;
    }

    std::vector<int32_t> short_cells(5, 3);
    w.rasters[0].cells = short_cells;
    Eddy_Current_Map broken;
    testing::internal::CaptureStdout();
    EXPECT_THROW(generate_eddy_current_map(broken, w, {}), std::out_of_range);
    testing::internal::GetCapturedStdout();
}

TEST(EddyCurrentMap, ConcurrentInsertionBuildsTheSameMap) {
    Eddy_Current_Map serial = map_with(0.01, 10.24);
    Eddy_Current_Map parallel = serial;
    std::vector<V3d> points;
    for (int i = 0; i < 400; ++i) points.emplace_back(0.013 * i, 0.007 * (i % 37), 0.01 * (i % 5));
    for (const V3d& p : points) serial.insert_point(p);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (size_t i = static_cast<size_t>(t); i < points.size(); i += 4) parallel.insert_point(points[i]);
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(parallel.first_child.size(), serial.first_child.size());
    for (const V3d& p : points) {
        EXPECT_EQ(parallel.coverage[static_cast<size_t>(parallel.find_cell(p))], 1.0f);
        EXPECT_EQ(parallel.level[static_cast<size_t>(parallel.find_cell(p))],
                  serial.level[static_cast<size_t>(serial.find_cell(p))]);
    }
}
