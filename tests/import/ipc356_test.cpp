// IPC-356 netlists: records, units and the naming of electrodes under their test points.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "cube_overworld.h"
#include "import/ipc356.h"

namespace {

// Columns: 1-3 record, 4-17 net name, 20-38 designator and hole, 39.. access and coordinates.
std::string test_point(const std::string& code, const std::string& net, const std::string& access,
                       const std::string& xy) {
    std::string l = code + net;
    l.resize(38, ' ');
    return l + access + xy;
}

std::string temp_file(const std::string& text) {
    char t[] = "/tmp/ipc356_XXXXXX";
    const int fd = mkstemp(t);
    close(fd);
    std::ofstream(t, std::ios::binary) << text;
    return t;
}

TEST(Ipc356, RecordsAndUnits) {
    const std::string text = "C comment\r\n" + test_point("317", "GND", "A01", "X+012345Y+023456") + "\r\n" +
                             "P  UNITS CUST 1\n" + test_point("327", "VCC", "A02", "X+025400Y-025400") + "\n" +
                             "P  UNITS CUST 0 \n" +  // a trailing blank is not recognised
                             test_point("367", "", "A00", "X 1000 Y 2000") + "\n" +
                             "378SIG            L02 X0100Y0200 X0300Y0400 W0050 X9\n" +
                             "378SHORT\n" + "999\n";
    const std::string path = temp_file(text);
    IPC_356_parser p;
    ASSERT_TRUE(p.parse_file(path));
    std::remove(path.c_str());
    ASSERT_EQ(p.net_names.size(), 6u);
    // 0.0001 in units.
    EXPECT_EQ(p.net_names[0], "GND");
    EXPECT_DOUBLE_EQ(p.x_coords[0], 1.2345);
    EXPECT_DOUBLE_EQ(p.y_coords[0], 2.3456);
    EXPECT_EQ(p.layer_codes[0], 0);
    // 0.001 mm units after "UNITS CUST 1": 25400 is one inch.
    EXPECT_DOUBLE_EQ(p.x_coords[1], 1.0);
    EXPECT_DOUBLE_EQ(p.y_coords[1], -1.0);
    EXPECT_EQ(p.layer_codes[1], 1);
    EXPECT_FALSE(p.inch_units);
    // Access 0: two entries, codes 100 and -1; blank net name becomes one space; the width of
    // the X field (with its spaces) is the width of the Y field.
    EXPECT_EQ(p.net_names[2], " ");
    EXPECT_EQ(p.layer_codes[2], 100);
    EXPECT_EQ(p.layer_codes[3], -1);
    EXPECT_DOUBLE_EQ(p.x_coords[2], 1000 * 0.001 / 25.4);
    EXPECT_DOUBLE_EQ(p.y_coords[2], 2000 * 0.001 / 25.4);
    // Conductor on L02: code 1, two vertices; width and lone tokens skipped.
    EXPECT_EQ(p.net_names[4], "SIG");
    EXPECT_EQ(p.layer_codes[4], 1);
    EXPECT_DOUBLE_EQ(p.x_coords[5], 300 * 0.001 / 25.4);

    IPC_356_parser only389;
    const std::string p389 = temp_file("389BOARD_EDGE\n");
    EXPECT_TRUE(only389.parse_file(p389));
    EXPECT_TRUE(only389.net_names.empty());
    std::remove(p389.c_str());
    IPC_356_parser none;
    EXPECT_FALSE(none.parse_file("/nonexistent/x.ipc"));
    const std::string junk = temp_file("hello\nworld\n");
    EXPECT_FALSE(none.parse_file(junk));
    std::remove(junk.c_str());
}

TEST(Ipc356, TokenSplitting) {
    bool hx, hy;
    int32_t x = 0, y = 0;
    split_xy_token("X+012345Y-023456", hx, x, hy, y);
    EXPECT_TRUE(hx && hy);
    EXPECT_EQ(x, 12345);
    EXPECT_EQ(y, -23456);
    split_xy_token("W0050", hx, x, hy, y);
    EXPECT_FALSE(hx || hy);
    split_xy_token("X99999999999Y1", hx, x, hy, y);
    EXPECT_FALSE(hx);
    EXPECT_TRUE(hy);
}

TEST(Ipc356, NamesTheElectrodeUnderEachPointLastOneWins) {
    // Board 0..1 x 0..1 in; a 10 x 10 map on stack-up layer 3: left half electrode 0 (value 2),
    // right half electrode 1 (value 3).
    Cube_Overworld w;
    w.stackup.x_min = 0, w.stackup.x_max = 1, w.stackup.y_min = 0, w.stackup.y_max = 1;
    auto map = std::make_shared<electrode_map>();
    map->width = map->height = 10;
    map->layer_index = 3;
    map->values.resize(100);
    for (int r = 0; r < 10; ++r)
        for (int c = 0; c < 10; ++c) map->values[static_cast<size_t>(c + 10 * r)] = c < 5 ? 2 : 3;
    w.electrode_maps.push_back(map);
    Overworld_Cube cube;
    cube.min_planes = {Plane_Map(), Plane_Map(), Plane_Map(V3d(0, 0, 1), map, 1.0, 1.0, 0)};
    w.cubes.push_back(cube);
    w.solvers.resize(2);
    IPC_356_parser p;
    auto add = [&](const char* net, double x, double y, int32_t code) {
        p.net_names.push_back(net), p.x_coords.push_back(x), p.y_coords.push_back(y), p.layer_codes.push_back(code);
    };
    add("A", 0.2, 0.5, 0);
    add("B", 0.3, 0.5, 0);    // same electrode, later: wins
    add("C", 0.8, 0.5, 100);  // code not mapped
    add("D", 0.8, 0.5, -1);
    add("E", 1.5, 0.5, 0);    // off the board
    const std::vector<int64_t> layers{3}, codes{0};
    const auto result = p.match_electrodes(w, layers, codes);
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[0], 1);
    EXPECT_EQ(result[1], -1);
    EXPECT_EQ(w.solvers[0].name, "B");
    EXPECT_EQ(p.count_named_electrodes(w, {3, 3}, {0, 100}), 2);
    EXPECT_EQ(w.solvers[1].name, "C");
}

}  // namespace
