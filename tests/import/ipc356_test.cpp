// IPC-356 netlists: records, units and the naming of electrodes under their test points.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../board_manifests.h"
#include "cube_overworld.h"
#include "import/design_files.h"
#include "import/drill_format.h"
#include "import/gerber_raster.h"
#include "import/ipc356.h"
#include "import/wizard_data.h"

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
                             "P  UNITS CUST 0 \n" +  // trailing blanks are padding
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
    EXPECT_TRUE(p.inch_units);  // the padded "UNITS CUST 0" that followed
    // Access 0: two entries, codes 100 and -1; blank net name becomes one space; the width of
    // the X field (with its spaces) is the width of the Y field. Inches again.
    EXPECT_EQ(p.net_names[2], " ");
    EXPECT_EQ(p.layer_codes[2], 100);
    EXPECT_EQ(p.layer_codes[3], -1);
    EXPECT_DOUBLE_EQ(p.x_coords[2], 0.1);
    EXPECT_DOUBLE_EQ(p.y_coords[2], 0.2);
    // Conductor on L02: code 1, two vertices; width and lone tokens skipped.
    EXPECT_EQ(p.net_names[4], "SIG");
    EXPECT_EQ(p.layer_codes[4], 1);
    EXPECT_DOUBLE_EQ(p.x_coords[5], 0.03);
    EXPECT_TRUE(p.problems.empty());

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

// The same two points (25.4 mm = 1 in, and 12.7 mm = 0.5 in) written in millimetres or inches,
// with the units line bare or padded to 80 columns as exporters write it.
TEST(Ipc356, UnitsLinesPaddedOrNot) {
    const std::string metric_points = test_point("327", "A", "A01", "X+025400Y+012700") + "\n" +
                                      "378B               L01 X12700Y25400\n";
    const std::string inch_points = test_point("327", "A", "A01", "X+010000Y+005000") + "\n" +
                                    "378B               L01 X5000Y10000\n";
    const std::string pad(60, ' ');
    const std::pair<std::string, std::string> files[] = {
        {"P  UNITS CUST 1\n", metric_points},       {"P  UNITS CUST 1" + pad + "\n", metric_points},
        {"P  UNITS CUST 1 \t \r\n", metric_points}, {"P  UNITS SI" + pad + "\n", metric_points},
        {"P  UNITS SI\n", metric_points},           {"P  UNITS CUST 0" + pad + "\n", inch_points},
        {"P  UNITS CUST\n", inch_points},           {"", inch_points},
    };
    for (const auto& [units, points] : files) {
        const std::string path = temp_file("P  JOB   test\n" + units + points + "999\n");
        IPC_356_parser p;
        ASSERT_TRUE(p.parse_file(path)) << units;
        std::remove(path.c_str());
        ASSERT_EQ(p.x_coords.size(), 2u) << units;
        EXPECT_NEAR(p.x_coords[0], 1.0, 1e-12) << units;
        EXPECT_NEAR(p.y_coords[0], 0.5, 1e-12) << units;
        EXPECT_NEAR(p.x_coords[1], 0.5, 1e-12) << units;
        EXPECT_NEAR(p.y_coords[1], 1.0, 1e-12) << units;
    }
}

// Nets longer than the 14-character field are written as a key plus an NNAME line.
TEST(Ipc356, LongNetNamesFromAliasLines) {
    const std::string path = temp_file(
        "P  JOB   test\n"
        "P  UNITS CUST 0                                                                 \n"
        "P  NNAME1     /touch/slider/ELECTRODE_SEGMENT_3                                 \n"
        "P  NNAMEm0000 Net-(C12-Pad1) with blanks\n"
        "P  NNAME m0001 ANOTHER_VERY_LONG_NET_NAME\n"
        "C  NNAMEm0002 UNNAMED_2_CN2P_I277_N1\n"
        "C  a comment that names no net\n" +
        test_point("327", "NNAME1", "A01", "X+010000Y+005000") + "\n" +
        test_point("327", "m0000", "A01", "X+020000Y+005000") + "\n" +
        test_point("327", "m0001", "A01", "X+030000Y+005000") + "\n" +
        test_point("327", "m0002", "A01", "X+035000Y+005000") + "\n" +
        test_point("327", "SHORT", "A01", "X+040000Y+005000") + "\n" + "999\n");
    IPC_356_parser p;
    ASSERT_TRUE(p.parse_file(path));
    std::remove(path.c_str());
    EXPECT_EQ(p.net_names, (std::vector<std::string>{"/touch/slider/ELECTRODE_SEGMENT_3", "Net-(C12-Pad1) with blanks",
                                                     "ANOTHER_VERY_LONG_NET_NAME", "UNNAMED_2_CN2P_I277_N1", "SHORT"}));
}

// A test point that gives no entry is reported with its line number and text.
TEST(Ipc356, UnreadableTestPointsAreReported) {
    const std::string bad_number = test_point("327", "A", "A01", "X+99999999999Y+000100");
    const std::string no_y = test_point("327", "B", "A01", "X+000100");
    const std::string no_access = test_point("317", "C", "   ", "X+000100Y+000200");
    const std::string path = temp_file("P  UNITS CUST 0\n" + test_point("327", "OK", "A01", "X+000100Y+000200") +
                                       "\n" + bad_number + "\n\n" + no_y + "\n" + no_access + "\n");
    IPC_356_parser p;
    ASSERT_TRUE(p.parse_file(path));
    std::remove(path.c_str());
    EXPECT_EQ(p.net_names, std::vector<std::string>{"OK"});
    ASSERT_EQ(p.problems.size(), 3u);
    EXPECT_EQ(p.problems[0].rfind("line 3: ", 0), 0u) << p.problems[0];
    EXPECT_NE(p.problems[0].find(bad_number), std::string::npos);
    EXPECT_EQ(p.problems[1].rfind("line 5: ", 0), 0u) << p.problems[1];
    EXPECT_EQ(p.problems[2].rfind("line 6: ", 0), 0u) << p.problems[2];
    EXPECT_NE(p.problems[2].find("access"), std::string::npos);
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
    add("C", 0.8, 0.5, 100);  // through hole, its code not mapped: named on the top
    add("D", 0.8, 0.5, -1);
    add("E", 1.5, 0.5, 0);    // off the board
    const std::vector<int64_t> layers{3}, codes{0};
    Ipc_356_naming naming;
    const auto result = p.match_electrodes(w, layers, codes, &naming);
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[0], 1);
    EXPECT_EQ(result[1], 2);
    EXPECT_EQ(w.solvers[0].name, "B");
    EXPECT_EQ(naming.points, 4);
    EXPECT_EQ(naming.naming_nothing, 1);  // E
    EXPECT_NE(naming.note("n.ipc").find("1 of 4 points"), std::string::npos);
    EXPECT_EQ(p.count_named_electrodes(w, {3, 3}, {0, 100}), 2);
    EXPECT_EQ(w.solvers[1].name, "C");
}

// A through-hole point (access A00) names the electrode under it on the top and on the bottom
// copper, as Proteus (every point A00) and Allegro (A00 beside A01/A02) write them; points on no
// electrode are counted.
TEST(Ipc356, ThroughHolePointsNameTopAndBottom) {
    // Board 0..1 x 0..1 in. Top copper (stack-up layer 3): electrode 0 on the left half; bottom
    // (layer 1): electrode 1 on the right half, electrode 2 on the left.
    Cube_Overworld w;
    w.stackup.x_min = 0, w.stackup.x_max = 1, w.stackup.y_min = 0, w.stackup.y_max = 1;
    auto plane_of = [&](int layer, auto value) {
        auto map = std::make_shared<electrode_map>();
        map->width = map->height = 10;
        map->layer_index = layer;
        map->values.resize(100);
        for (int r = 0; r < 10; ++r)
            for (int c = 0; c < 10; ++c) map->values[static_cast<size_t>(c + 10 * r)] = value(c);
        w.electrode_maps.push_back(map);
        return Plane_Map(V3d(0, 0, 1), map, 1.0, 1.0, 0);
    };
    Overworld_Cube top, bottom;
    top.min_planes = {Plane_Map(), Plane_Map(), plane_of(3, [](int c) { return c < 5 ? 2 : 0; })};
    bottom.min_planes = {Plane_Map(), Plane_Map(), plane_of(1, [](int c) { return c < 5 ? 4 : 3; })};
    w.cubes = {top, bottom};
    const struct {
        const char* tool;
        std::string text;
        std::vector<std::string> names;  // per electrode
        int64_t points, naming_nothing;
    } cases[] = {
        {"Proteus",
         "P  UNITS CUST 0\n" + test_point("327", "VIN", "A00", "X+002000Y+005000") + "\n" +
             test_point("327", "OUT", "A00", "X+008000Y+005000") + "\n" +
             test_point("327", "NC", "A00", "X+020000Y+005000") + "\n999\n",
         {"VIN", "OUT", "VIN"}, 3, 1},
        {"Allegro",
         "P  UNITS CUST 0\n" + test_point("327", "GND", "A01", "X+002000Y+005000") + "\n" +
             test_point("327", "SENSE", "A02", "X+008000Y+005000") + "\n" +
             test_point("317", "VIA1", "A00", "X+003000Y+005000") + "\n999\n",
         {"VIA1", "SENSE", "VIA1"}, 3, 0},
    };
    for (const auto& c : cases) {
        w.solvers.clear();
        w.solvers.resize(3);
        const std::string path = temp_file(c.text);
        IPC_356_parser p;
        ASSERT_TRUE(p.parse_file(path)) << c.tool;
        std::remove(path.c_str());
        // The dialog's rows, top first: IPC layer 1 is stack-up layer 3, IPC layer 2 layer 1.
        const Ipc_356_naming naming = p.name_electrodes(w, {3, 1}, {0, 1});
        for (size_t e = 0; e < c.names.size(); ++e) EXPECT_EQ(w.solvers[e].name, c.names[e]) << c.tool << " electrode " << e;
        EXPECT_EQ(naming.points, c.points) << c.tool;
        EXPECT_EQ(naming.naming_nothing, c.naming_nothing) << c.tool;
    }
}

}  // namespace

namespace {

// The test points of the real sets' netlists, counted from their lines: one entry per 317, 327
// and 367 record (a through-hole point's twin entry of no layer aside).
long test_point_records(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    long n = 0;
    for (std::string l; std::getline(in, l);)
        n += l.rfind("317", 0) == 0 || l.rfind("327", 0) == 0 || l.rfind("367", 0) == 0;
    return n;
}

// Netlists of sets whose films are all mirrored in X while the netlist is not (Proteus's
// single-sided bottom board: its CADCAM bounds say -1.3 to 59.8 mm, its films lie at -55 mm).
bool mirrored_against_its_films(const std::string& path) {
    return std::filesystem::path(path).filename() == "B_A_ - CADCAM Netlist.IPC";
}

// Every IPC-356 netlist a real set's manifest lists is read whole, in its own units: its test
// points are the records of its lines, and nearly all of them lie on the set's copper, drawn from
// its Gerber files (a netlist read in the wrong unit or origin lands off the board).
TEST(Ipc356, RealNetlistsTestPointsLieOnTheirBoardsCopper) {
    namespace fs = std::filesystem;
    const std::string converter = std::string(KORVEL_BINARY_DIR) + "/gerber_converter";
    if (!fs::exists(converter)) GTEST_SKIP() << "no converter at " << converter;
    set_gerber_converter_path(converter);
    int netlists = 0;
    for (const char* group : {"/boards", "/more-boards"}) {
        std::error_code ec;
        for (const auto& set : fs::directory_iterator(board_manifests::gerber_fixtures() + group, ec)) {
            std::ifstream m(set.path() / "manifest.json", std::ios::binary);
            if (!m) continue;
            std::stringstream text;
            text << m.rdbuf();
            rapidjson::Document doc;
            doc.Parse(text.str().c_str());
            if (doc.HasParseError() || !doc.HasMember("layers")) continue;
            std::vector<std::string> netlist_files;
            for (const auto& l : doc["layers"].GetArray())
                if (board_manifests::text_of(l, "note").rfind("IPC-D-356", 0) == 0)
                    netlist_files.push_back((set.path() / board_manifests::text_of(l, "name")).string());
            if (netlist_files.empty()) continue;
            Wizard_Data board;
            bool any = false;
            for (const auto& l : doc["layers"].GetArray()) {
                const std::string path = (set.path() / board_manifests::text_of(l, "name")).string();
                if (board_manifests::text_of(l, "type") != "copper") continue;
                Wizard_Layer w;
                w.path = path;
                if (!get_gerber_bounds(path, w.x_min, w.x_max, w.y_min, w.y_max, w.drill_settings)) continue;
                if (!any) board.x_min = w.x_min, board.x_max = w.x_max, board.y_min = w.y_min, board.y_max = w.y_max;
                board.x_min = std::min(board.x_min, w.x_min), board.x_max = std::max(board.x_max, w.x_max);
                board.y_min = std::min(board.y_min, w.y_min), board.y_max = std::max(board.y_max, w.y_max);
                any = true;
                board.layers.push_back(w);
            }
            const Copper_raster copper = board_copper(&board, nullptr);
            ASSERT_FALSE(copper.empty()) << set.path();
            for (const std::string& path : netlist_files) {
                IPC_356_parser p;
                ASSERT_TRUE(p.parse_file(path)) << path << ": " << p.failure_text();
                EXPECT_TRUE(p.problems.empty()) << path << ": " << p.problems.front();
                std::vector<Drill_hit> points;
                for (size_t i = 0; i < p.x_coords.size(); ++i)
                    if (p.layer_codes[i] != -1)
                        points.push_back({mirrored_against_its_films(path) ? -p.x_coords[i] : p.x_coords[i], p.y_coords[i]});
                EXPECT_EQ(static_cast<long>(points.size()), test_point_records(path)) << path;
                const int on = hits_on_copper(points, copper);
                EXPECT_GE(on, 0.95 * static_cast<double>(points.size())) << path << ": " << on << " of " << points.size();
                ++netlists;
            }
        }
    }
    set_gerber_converter_path("");
    if (netlists == 0) GTEST_SKIP() << "no real netlists under " << board_manifests::gerber_fixtures();
}

}  // namespace
