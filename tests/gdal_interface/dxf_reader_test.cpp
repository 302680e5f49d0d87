#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>

#include "debug_output.h"
#include "dxf_test_util.h"
#include "gdal_interface/dxf_reader.h"

using namespace dxf_test;

namespace {

std::vector<Raster_shape> shapes_of(const std::string& text, const std::vector<std::string>& layers = {"L"},
                                    double line_width = 0.0) {
    Dxf_document doc;
    std::string err;
    EXPECT_TRUE(parse_dxf_text(text, doc, &err)) << err;
    return get_dxf_geometry(doc, layers, false, 0, line_width);
}

void expect_points(const std::vector<V3d>& got, const std::vector<V3d>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].x, want[i].x, 1e-12) << i;
        EXPECT_NEAR(got[i].y, want[i].y, 1e-12) << i;
        EXPECT_NEAR(got[i].z, want[i].z, 1e-12) << i;
    }
}

TEST(DxfReader, LwpolylineWidthBecomesRectangle) {
    const auto s = shapes_of(drawing({{0, "LWPOLYLINE"}, {8, "L"}, {90, "2"}, {70, "0"}, {38, "5"}, {10, "0"},
                                      {20, "0"}, {40, "2"}, {41, "2"}, {10, "10"}, {20, "0"}}));
    ASSERT_EQ(s.size(), 1u);
    expect_points(s[0].points, {{0, 1, 0}, {0, -1, 0}, {10, -1, 0}, {10, 1, 0}});
}

TEST(DxfReader, LwpolylineWidthRules) {
    // Constant width carries over to every vertex; start and end widths give their mean for
    // their own vertex only; elevation is dropped.
    const auto c = shapes_of(drawing({{0, "LWPOLYLINE"}, {8, "L"}, {43, "0.5"}, {38, "7"}, {10, "0"}, {20, "0"},
                                      {10, "1"}, {20, "0"}, {10, "1"}, {20, "1"}}));
    ASSERT_EQ(c.size(), 2u);  // one rectangle per segment
    EXPECT_NEAR(std::fabs(c[1].points[0].x - c[1].points[1].x), 0.5, 1e-12);
    const auto m = shapes_of(drawing({{0, "LWPOLYLINE"}, {8, "L"}, {10, "0"}, {20, "0"}, {40, "1"}, {41, "3"},
                                      {10, "4"}, {20, "0"}, {10, "4"}, {20, "4"}}));
    ASSERT_EQ(m.size(), 2u);
    EXPECT_NEAR(m[0].points[0].y - m[0].points[1].y, 2.0, 1e-12);  // mean of 1 and 3
    EXPECT_NEAR(m[1].points[0].x - m[1].points[1].x, 0.0, 1e-12);  // width back to 0: flat A, A, B, B
    // Without widths the elevation does not reach z: one plain line.
    const auto e = shapes_of(drawing({{0, "LWPOLYLINE"}, {8, "L"}, {38, "5"}, {70, "1"}, {10, "0"}, {20, "0"},
                                      {10, "1"}, {20, "0"}, {10, "1"}, {20, "1"}}));
    ASSERT_EQ(e.size(), 1u);
    expect_points(e[0].points, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}});
}

TEST(DxfReader, BulgeArcFollowsItsCircle) {
    // Bulge 1 is a half circle of radius 1 around (1, 0); the default step is 4 degrees.
    const auto s = shapes_of(drawing({{0, "LWPOLYLINE"}, {8, "L"}, {10, "0"}, {20, "0"}, {42, "1"}, {10, "2"},
                                      {20, "0"}}));
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].points.size(), 46u);  // 45 steps of 4 degrees, both ends
    for (const V3d& p : s[0].points) EXPECT_NEAR(std::hypot(p.x - 1, p.y), 1.0, 1e-12);
    EXPECT_LT(s[0].points[20].y, 0);  // a positive bulge turns counter-clockwise from (0, 0): below
}

TEST(DxfReader, PolylineVertexWidths) {
    const auto s = shapes_of(drawing({{0, "POLYLINE"}, {8, "L"}, {66, "1"}, {70, "0"}, {0, "VERTEX"}, {8, "L"},
                                      {10, "0"}, {20, "0"}, {40, "2"}, {0, "VERTEX"}, {8, "L"}, {10, "10"},
                                      {20, "0"}, {40, "2"}, {0, "SEQEND"}}));
    ASSERT_EQ(s.size(), 1u);
    expect_points(s[0].points, {{0, 1, 0}, {0, -1, 0}, {10, -1, 0}, {10, 1, 0}});
}

TEST(DxfReader, SolidHatchTextAndLayers) {
    const std::string text = drawing({
        {0, "SOLID"}, {8, "L"}, {10, "0"}, {20, "0"}, {11, "1"}, {21, "0"}, {12, "0"}, {22, "1"}, {13, "1"}, {23, "1"},
        {0, "HATCH"}, {8, "L"}, {10, "0"}, {20, "0"}, {30, "0"}, {2, "SOLID"}, {70, "1"}, {71, "0"}, {91, "2"},
        {92, "7"}, {72, "0"}, {73, "1"}, {93, "4"}, {10, "2"}, {20, "2"}, {10, "3"}, {20, "2"}, {10, "3"}, {20, "3"},
        {10, "2"}, {20, "3"}, {97, "0"},
        {92, "1"}, {93, "4"}, {72, "1"}, {10, "0"}, {20, "0"}, {11, "5"}, {21, "0"}, {72, "1"}, {10, "5"}, {20, "0"},
        {11, "5"}, {21, "5"}, {72, "1"}, {10, "5"}, {20, "5"}, {11, "0"}, {21, "5"}, {72, "1"}, {10, "0"}, {20, "5"},
        {11, "0"}, {21, "0"}, {97, "0"}, {75, "0"}, {76, "1"}, {98, "1"}, {10, "9"}, {20, "9"},
        {0, "TEXT"}, {8, "T"}, {10, "3"}, {20, "4"}, {30, "0"}, {40, "1"}, {1, "hello"},
    });
    const auto s = shapes_of(text);
    ASSERT_EQ(s.size(), 3u);
    expect_points(s[0].points, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}});
    // The hatch: the larger ring (the edge path) first, then the hole.
    expect_points(s[1].points, {{0, 0, 0}, {5, 0, 0}, {5, 5, 0}, {0, 5, 0}, {0, 0, 0}});
    expect_points(s[2].points, {{2, 2, 0}, {3, 2, 0}, {3, 3, 0}, {2, 3, 0}, {2, 2, 0}});
    const auto t = shapes_of(text, {"T"});
    ASSERT_EQ(t.size(), 1u);
    expect_points(t[0].points, {{3, 4, 0}});
    Temp_dir dir;
    std::vector<std::string> names{"stale"};
    ASSERT_TRUE(get_dxf_layer_names(dir.file("a.dxf", text), names));
    EXPECT_EQ(names, (std::vector<std::string>{"L", "T"}));
}

TEST(DxfReader, NestedInsertsScaleAndRotate) {
    // Block A: a line on layer 0 from (1, 0) to (2, 0), base point (1, 0). Block B places A at
    // (0, 0) scaled by 2. The drawing places B at (10, 10) turned by 90 degrees on layer "X".
    const Pairs blocks = {
        {0, "BLOCK"}, {8, "0"}, {2, "A"}, {70, "0"}, {10, "1"}, {20, "0"}, {30, "0"},
        {0, "LINE"}, {8, "0"}, {10, "1"}, {20, "0"}, {11, "2"}, {21, "0"}, {0, "ENDBLK"},
        {0, "BLOCK"}, {8, "0"}, {2, "B"}, {70, "0"}, {10, "0"}, {20, "0"}, {30, "0"},
        {0, "INSERT"}, {8, "0"}, {2, "A"}, {10, "0"}, {20, "0"}, {41, "2"}, {42, "2"}, {0, "ENDBLK"},
    };
    const auto s = shapes_of(drawing({{0, "INSERT"}, {8, "X"}, {2, "B"}, {10, "10"}, {20, "10"}, {50, "90"}}, {},
                                     blocks),
                             {"X"});
    ASSERT_EQ(s.size(), 1u);
    expect_points(s[0].points, {{10, 10, 0}, {10, 12, 0}});
}

TEST(DxfReader, InsertNestingStopsAtNineLevels) {
    // Block Bk inserts B(k-1); B0 holds a line. Inserting B8 (nine levels) draws it, B9 does not.
    Pairs blocks = {{0, "BLOCK"}, {2, "B0"}, {10, "0"}, {20, "0"}, {0, "LINE"}, {8, "0"}, {10, "0"}, {20, "0"},
                    {11, "1"}, {21, "0"}, {0, "ENDBLK"}};
    for (int k = 1; k <= 12; ++k) {
        Pairs b = {{0, "BLOCK"}, {2, "B" + std::to_string(k)}, {10, "0"}, {20, "0"}, {0, "INSERT"}, {8, "0"},
                   {2, "B" + std::to_string(k - 1)}, {10, "0"}, {20, "0"}, {0, "ENDBLK"}};
        blocks.insert(blocks.end(), b.begin(), b.end());
    }
    EXPECT_EQ(shapes_of(drawing({{0, "INSERT"}, {8, "L"}, {2, "B8"}}, {}, blocks)).size(), 1u);
    EXPECT_EQ(shapes_of(drawing({{0, "INSERT"}, {8, "L"}, {2, "B12"}}, {}, blocks)).size(), 0u);
    // A block that inserts itself ends at the same limit.
    Pairs self = {{0, "BLOCK"}, {2, "S"}, {10, "0"}, {20, "0"}, {0, "INSERT"}, {8, "0"}, {2, "S"}, {0, "ENDBLK"}};
    EXPECT_EQ(shapes_of(drawing({{0, "INSERT"}, {8, "L"}, {2, "S"}}, {}, self)).size(), 0u);
}

TEST(DxfReader, BlocksThatCannotBeDrawnAreLeftOutWithAWarningOrRefused) {
    const Pairs line = {{0, "LINE"}, {8, "0"}, {10, "0"}, {20, "0"}, {11, "1"}, {21, "0"}};
    auto block = [&](const std::string& name, const Pairs& body) {
        Pairs b = {{0, "BLOCK"}, {2, name}, {10, "0"}, {20, "0"}};
        b.insert(b.end(), body.begin(), body.end());
        b.push_back({0, "ENDBLK"});
        return b;
    };
    Pairs blocks = block("P", line);
    for (const Pairs& b : {block("S", {line[0], line[1], line[2], line[3], line[4], line[5], {0, "INSERT"}, {8, "0"}, {2, "S"}}),
                           block("T", {{0, "INSERT"}, {8, "0"}, {2, "U"}}), block("U", {line[0], line[1], line[2], line[3],
                                                                                        line[4], line[5], {0, "INSERT"},
                                                                                        {8, "0"}, {2, "T"}})})
        blocks.insert(blocks.end(), b.begin(), b.end());
    for (int k = 1; k <= 12; ++k) {
        const Pairs b = block("N" + std::to_string(k), {{0, "INSERT"}, {8, "0"}, {2, k == 1 ? "P" : "N" + std::to_string(k - 1)}});
        blocks.insert(blocks.end(), b.begin(), b.end());
    }
    struct Case {
        Pairs entities;
        size_t lines;         // lines drawn
        const char* warning;  // "" when none
    } cases[] = {
        {{{0, "INSERT"}, {8, "L"}, {2, "P"}}, 1, ""},
        {{{0, "INSERT"}, {8, "L"}, {2, "NOPE"}, {0, "LINE"}, {8, "L"}, {10, "0"}, {20, "0"}, {11, "1"}, {21, "1"}}, 1,
         "DXF INSERT of undefined block \"NOPE\" left out"},
        {{{0, "INSERT"}, {8, "L"}, {2, "S"}}, 1, "DXF block \"S\" inserts itself: that insert is left out"},
        {{{0, "INSERT"}, {8, "L"}, {2, "T"}}, 1, "DXF block \"T\" inserts itself through block \"U\""},
        // Ten levels: N9's insert of N8 ... reach P at depth 10, one beyond the limit.
        {{{0, "INSERT"}, {8, "L"}, {2, "N9"}}, 0, "DXF block \"P\" nested deeper than 9 levels left out"},
        {{{0, "INSERT"}, {8, "L"}, {2, "N8"}}, 1, ""},
        {{{0, "INSERT"}, {8, "L"}, {2, "P"}, {70, "-3"}, {71, "2"}, {44, "1"}, {45, "1"}}, 2,
         "DXF INSERT of block \"P\": column count -3 is not a count; drawn as one column"},
    };
    for (const Case& c : cases) {
        Dxf_document doc;
        std::string err;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(parse_dxf_text(drawing(c.entities, {}, blocks), doc, &err)) << err;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(get_dxf_geometry(doc, {"L"}, false, 0).size(), c.lines) << c.warning;
        if (*c.warning == 0) {
            EXPECT_TRUE(doc.warnings.empty()) << doc.warnings.front();
        } else {
            ASSERT_EQ(doc.warnings.size(), 1u) << c.warning;
            EXPECT_EQ(doc.warnings[0].rfind(c.warning, 0), 0u) << doc.warnings[0];
            EXPECT_EQ(out, doc.warnings[0] + "\n");
        }
    }
    // A billion columns are counted at their number, not cut to a few thousand: refused.
    Dxf_document doc;
    std::string err;
    EXPECT_FALSE(parse_dxf_text(drawing({{0, "INSERT"}, {8, "L"}, {2, "P"}, {70, "1000000000"}}, {}, blocks), doc, &err));
    EXPECT_EQ(err, "DXF drawing would expand to 1000000000 entities (limit 5000000)");
}

TEST(DxfReader, HostileCountsStayBounded) {
    // A hatch announcing two billion vertices, and blocks that multiply themselves ten-thousand
    // fold on every level: read in bounded time and memory.
    const auto h = shapes_of(drawing({{0, "HATCH"}, {8, "L"}, {91, "1"}, {92, "2"}, {72, "0"}, {73, "1"},
                                      {93, "2000000000"}, {10, "0"}, {20, "0"}, {10, "1"}, {20, "0"}, {10, "1"},
                                      {20, "1"}, {97, "0"}}));
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].points.size(), 4u);
    Pairs blocks = {{0, "BLOCK"}, {2, "B0"}, {0, "LINE"}, {8, "0"}, {10, "0"}, {20, "0"}, {11, "1"}, {21, "0"},
                    {0, "ENDBLK"}};
    for (int k = 1; k <= 4; ++k) {
        Pairs b = {{0, "BLOCK"}, {2, "B" + std::to_string(k)}, {0, "INSERT"}, {8, "0"},
                   {2, "B" + std::to_string(k - 1)}, {70, "100"}, {71, "100"}, {44, "1"}, {45, "1"}, {0, "ENDBLK"}};
        blocks.insert(blocks.end(), b.begin(), b.end());
    }
    // (100 x 100)^4 lines are counted, not built, and the drawing is refused with the count.
    Dxf_document doc;
    doc.max_features = 20000;
    std::string err;
    EXPECT_FALSE(parse_dxf_text(drawing({{0, "INSERT"}, {8, "L"}, {2, "B4"}}, {}, blocks), doc, &err));
    EXPECT_EQ(err, "DXF drawing would expand to 10000000000000000 entities (limit 20000)");
    EXPECT_TRUE(doc.features.empty());
    // Exactly at the limit it is read whole: two arrays of 50 x 50 lines.
    Pairs halves = blocks;
    const Pairs half = {{0, "BLOCK"}, {2, "H"}, {0, "INSERT"}, {8, "0"}, {2, "B0"}, {70, "50"}, {71, "50"},
                        {44, "1"}, {45, "1"}, {0, "ENDBLK"}};
    halves.insert(halves.end(), half.begin(), half.end());
    doc.max_features = 5000;
    ASSERT_TRUE(parse_dxf_text(drawing({{0, "INSERT"}, {8, "L"}, {2, "H"}, {0, "INSERT"}, {8, "L"}, {2, "H"}}, {},
                                       halves),
                               doc, &err))
        << err;
    EXPECT_EQ(doc.features.size(), 5000u);
    // Nesting ten-thousand-fold arrays nine deep saturates the count instead of wrapping it.
    Pairs deep = blocks;
    for (int k = 5; k <= 8; ++k) {
        Pairs b = {{0, "BLOCK"}, {2, "B" + std::to_string(k)}, {0, "INSERT"}, {8, "0"},
                   {2, "B" + std::to_string(k - 1)}, {70, "10000"}, {71, "10000"}, {0, "ENDBLK"}};
        deep.insert(deep.end(), b.begin(), b.end());
    }
    EXPECT_FALSE(parse_dxf_text(drawing({{0, "INSERT"}, {8, "L"}, {2, "B8"}}, {}, deep), doc, &err));
    EXPECT_NE(err.find("would expand to more than"), std::string::npos) << err;
}

// An expansion is charged what it makes: the points of every copy, not only the count of
// entities. A few hundred bytes asking for five million circles are refused before any is made.
TEST(DxfReader, ExpansionsAreChargedTheirPoints) {
    const Pairs circle_block = {{0, "BLOCK"}, {2, "C"}, {10, "0"}, {20, "0"}, {0, "CIRCLE"}, {8, "0"},
                                {10, "0"}, {20, "0"}, {40, "1"}, {0, "ENDBLK"}};
    auto array = [](int cols, int rows) {
        return Pairs{{0, "INSERT"}, {8, "L"}, {2, "C"}, {70, std::to_string(cols)}, {71, std::to_string(rows)},
                     {44, "3"}, {45, "3"}};
    };
    Dxf_document one;
    std::string err;
    ASSERT_TRUE(parse_dxf_text(drawing(array(1, 1), {}, circle_block), one, &err)) << err;
    ASSERT_EQ(one.features.size(), 1u);
    const uint64_t per_circle = one.features[0].geometry.points.size() +
                                (one.features[0].geometry.rings.empty() ? 0 : one.features[0].geometry.rings[0].size());
    ASSERT_GT(per_circle, 10u);

    // The default budget: 5 000 000 entities pass the entity count, their points do not.
    const std::string hostile = drawing(array(2000, 2500), {}, circle_block);
    EXPECT_LT(hostile.size(), 400u);
    Dxf_document doc;
    EXPECT_FALSE(parse_dxf_text(hostile, doc, &err));
    EXPECT_EQ(err, "DXF drawing would expand to " + std::to_string(5000000 * per_circle) +
                       " points through block references (limit " + std::to_string(doc.max_points) + ")");
    EXPECT_TRUE(doc.features.empty());

    // At the point budget the array is read whole; one copy more is refused.
    struct Case {
        int cols;
        bool reads;
    };
    for (const Case& c : {Case{100, true}, Case{101, false}}) {
        Dxf_document d;
        d.max_points = 100 * per_circle;
        EXPECT_EQ(parse_dxf_text(drawing(array(c.cols, 1), {}, circle_block), d, &err), c.reads) << c.cols;
        EXPECT_EQ(d.features.size(), c.reads ? 100u : 0u);
    }
    // Entities of the drawing itself are charged as they are made.
    Pairs circles;
    for (int k = 0; k < 3; ++k)
        circles.insert(circles.end(), {{0, "CIRCLE"}, {8, "L"}, {10, std::to_string(3 * k)}, {20, "0"}, {40, "1"}});
    Dxf_document d;
    d.max_points = 2 * per_circle;
    EXPECT_FALSE(parse_dxf_text(drawing(circles), d, &err));
    EXPECT_EQ(err, "DXF drawing would make more than " + std::to_string(d.max_points) +
                       " points (limit on the points of a drawing)");
    EXPECT_TRUE(d.features.empty());
}

// What a file makes is bounded by its size: a few hundred bytes of array insert make at most the
// fixed allowance plus a share per byte, while drawings whose entities are written out (and
// real arrays within the allowance) read whole.
TEST(DxfReader, ExpansionsAreBoundedByTheFileSize) {
    const Pairs line_block = {{0, "BLOCK"}, {2, "B"}, {10, "0"}, {20, "0"}, {0, "LINE"}, {8, "0"}, {10, "0"},
                              {20, "0"}, {11, "1"}, {21, "0"}, {0, "ENDBLK"}};
    const Pairs circle_block = {{0, "BLOCK"}, {2, "B"}, {10, "0"}, {20, "0"}, {0, "CIRCLE"}, {8, "0"},
                                {10, "0"}, {20, "0"}, {40, "1"}, {0, "ENDBLK"}};
    auto array = [](int cols, int rows) {
        return Pairs{{0, "INSERT"}, {8, "L"}, {2, "B"}, {70, std::to_string(cols)}, {71, std::to_string(rows)},
                     {44, "3"}, {45, "3"}};
    };
    struct Case {
        const Pairs* block;
        int cols, rows;
        const char* refusal;  // start of the reason, or null when the drawing reads
    };
    const Case cases[] = {
        {&line_block, 70, 70, nullptr},  // 4 900 lines
        {&line_block, 100, 100, "DXF drawing of "},  // 10 000 lines from 200 bytes
        {&line_block, 2236, 2236, "DXF drawing of "},  // 5 million lines
        {&circle_block, 50, 50, nullptr},  // 2 500 circles, under a quarter of a million points
        {&circle_block, 60, 50, "DXF drawing of "},  // 3 000 circles, over it
    };
    for (const Case& c : cases) {
        const std::string text = drawing(array(c.cols, c.rows), {}, *c.block);
        Dxf_document doc;
        std::string err;
        const bool read = parse_dxf_text(text, doc, &err);
        if (!c.refusal) {
            EXPECT_TRUE(read) << err;
            EXPECT_EQ(doc.features.size(), static_cast<size_t>(c.cols) * c.rows);
            continue;
        }
        EXPECT_FALSE(read) << c.cols;
        EXPECT_EQ(err.rfind(c.refusal, 0), 0u) << err;
        EXPECT_NE(err.find(std::to_string(text.size()) + " bytes"), std::string::npos) << err;
        EXPECT_NE(err.find("for a file of its size"), std::string::npos) << err;
        EXPECT_TRUE(doc.features.empty());
    }
    // The same lines written out one by one are read whole: each pays for itself.
    Pairs lines;
    for (int k = 0; k < 30000; ++k)
        lines.insert(lines.end(), {{0, "LINE"}, {8, "L"}, {10, std::to_string(k)}, {20, "0"}, {11, std::to_string(k)},
                                   {21, "1"}});
    Dxf_document doc;
    std::string err;
    ASSERT_TRUE(parse_dxf_text(drawing(lines), doc, &err)) << err;
    EXPECT_EQ(doc.features.size(), 30000u);
}

// Many distinct warnings cost one look-up each, and only the first hundred are listed; the rest
// are counted on the last line.
TEST(DxfReader, WarningsAreListedOnceAndCapped) {
    Pairs inserts;
    for (int k = 0; k < 5000; ++k)
        for (int twice = 0; twice < 2; ++twice) inserts.insert(inserts.end(), {{0, "INSERT"}, {8, "L"}, {2, "NOPE" + std::to_string(k)}});
    Dxf_document doc;
    std::string err;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(parse_dxf_text(drawing(inserts), doc, &err)) << err;
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(doc.warnings.size(), 101u);
    EXPECT_EQ(doc.warnings[0], "DXF INSERT of undefined block \"NOPE0\" left out");
    EXPECT_EQ(doc.warnings[99], "DXF INSERT of undefined block \"NOPE99\" left out");
    EXPECT_EQ(doc.warnings[100], "\u2026 and 4900 more warnings");
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 101);
}

// A file far beyond any drawing is refused with its size, one of many lines with its count of
// lines, before either is split into lines.
TEST(DxfReader, FilesBeyondTheBoundsAreRefused) {
    const Temp_dir dir;
    const std::string big = dir.file("big.dxf", "");
    std::filesystem::resize_file(big, dxf_max_bytes + 1);  // sparse: takes no disk
    Dxf_document doc;
    std::string err;
    EXPECT_FALSE(read_dxf_document(big, doc, &err));
    EXPECT_EQ(err, big + " has " + std::to_string(dxf_max_bytes + 1) + " bytes (limit on the size of an input file: " +
                       std::to_string(dxf_max_bytes) + " bytes)");
    const std::string lines = dir.file("lines.dxf", "0\nSECTION\n" + std::string(dxf_max_lines, '\n'));
    EXPECT_FALSE(read_dxf_document(lines, doc, &err));
    EXPECT_EQ(err, lines + ": the file has " + std::to_string(dxf_max_lines + 2) +
                       " lines (limit on the lines of a DXF file: " + std::to_string(dxf_max_lines) + ")");
    EXPECT_TRUE(doc.features.empty());
}

TEST(DxfReader, NonFiniteNumbersAndNegativeRadiiNameTheirLine) {
    // Line numbers count from the file's first line: drawing() writes 16 lines before the
    // first entity, whose k-th group value then sits on line 18 + 2k.
    struct Case {
        Pairs entity;
        int line;
        const char* reason;
    } cases[] = {
        {{{0, "LINE"}, {8, "L"}, {10, "nan"}, {20, "0"}, {11, "1"}, {21, "1"}}, 22, "group 10 holds nan"},
        {{{0, "LINE"}, {8, "L"}, {10, "0"}, {20, "0"}, {11, "1"}, {21, "-inf"}}, 28, "group 21 holds -inf"},
        {{{0, "CIRCLE"}, {8, "L"}, {10, "0"}, {20, "0"}, {40, "1e400"}}, 26, "not a finite number"},
        {{{0, "CIRCLE"}, {8, "L"}, {10, "0"}, {20, "0"}, {40, "-2"}}, 26, "CIRCLE with negative radius -2"},
        {{{0, "ARC"}, {8, "L"}, {10, "0"}, {20, "0"}, {40, "-1"}, {50, "0"}, {51, "90"}}, 26, "ARC with negative radius"},
        {{{0, "LWPOLYLINE"}, {8, "L"}, {10, "0"}, {20, "0"}, {10, "INF"}, {20, "1"}}, 26, "not a finite number"},
    };
    for (const Case& c : cases) {
        Dxf_document doc;
        std::string err;
        EXPECT_FALSE(parse_dxf_text(drawing(c.entity), doc, &err)) << c.reason;
        EXPECT_EQ(err.rfind("line " + std::to_string(c.line) + ": ", 0), 0u) << err;
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    }
    // An underflow is zero, not a fault.
    Dxf_document doc;
    EXPECT_TRUE(parse_dxf_text(drawing({{0, "LINE"}, {8, "L"}, {10, "1e-400"}, {20, "0"}, {11, "1"}, {21, "1"}}), doc));
}

TEST(DxfReader, OneParsePerFileContent) {
    Temp_dir dir;
    const std::string p = dir.file("a.dxf", drawing({{0, "LINE"}, {8, "L"}, {10, "0"}, {20, "0"}, {11, "1"}, {21, "1"}}));
    const auto first = load_dxf_document(p);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(load_dxf_document(p), first);
    // New content under the same name and size is read anew.
    dir.file("a.dxf", drawing({{0, "LINE"}, {8, "M"}, {10, "0"}, {20, "0"}, {11, "1"}, {21, "1"}}));
    const auto second = load_dxf_document(p);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->features.at(0).layer, "M");
    // A refused drawing names the file and the line; the entry points refuse it too.
    const std::string bad = dir.file("bad.dxf", drawing({{0, "CIRCLE"}, {8, "L"}, {40, "nan"}}));
    std::vector<std::string> names;
    EXPECT_FALSE(get_dxf_layer_names(bad, names));
    EXPECT_EQ(dxf_read_error(bad), bad + ": line 22: group 40 holds nan, not a finite number");
}

TEST(DxfReader, UnitTable) {
    struct Case {
        Pairs header;
        bool ok, inches;
        double scale;
    };
    const double milli = static_cast<double>(0.001f);
    const std::vector<Case> cases = {
        {{{9, "$INSUNITS"}, {70, "1"}}, true, true, 1.0},
        {{{9, "$INSUNITS"}, {70, "2"}}, true, true, 12.0},
        {{{9, "$INSUNITS"}, {70, "4"}}, true, false, 1.0},
        {{{9, "$INSUNITS"}, {70, "5"}}, true, false, 10.0},
        {{{9, "$INSUNITS"}, {70, "6"}}, true, false, 1000.0},
        {{{9, "$INSUNITS"}, {70, "9"}}, true, true, milli},
        {{{9, "$INSUNITS"}, {70, "13"}}, true, false, milli},
        {{{9, "$INSUNITS"}, {70, "0"}}, false, true, 1.0},  // unitless: unit untouched, scale 1
        {{{9, "$INSUNITS"}, {70, "0"}, {9, "$MEASUREMENT"}, {70, "1"}}, true, false, 1.0},  // ... unless $MEASUREMENT says
        {{{9, "$INSUNITS"}, {70, "3"}, {9, "$MEASUREMENT"}, {70, "1"}}, true, false, 1.0},
        {{{9, "$MEASUREMENT"}, {70, "1"}}, true, false, 1.0},
        {{{9, "$MEASUREMENT"}, {70, "0"}}, true, true, 1.0},
        {{}, false, true, 7.0},
    };
    Temp_dir dir;
    for (const Case& c : cases) {
        const std::string p = dir.file("u.dxf", drawing({}, c.header));
        bool inches = true;
        double scale = 7.0;
        EXPECT_EQ(read_dxf_units(p, inches, scale), c.ok) << pairs_text(c.header);
        EXPECT_EQ(inches, c.inches) << pairs_text(c.header);
        EXPECT_EQ(scale, c.scale) << pairs_text(c.header);
        // A unit taken from $MEASUREMENT alone is a guess the user confirms.
        bool guessed = true;
        read_dxf_units(p, inches, scale, &guessed);
        bool measured = false;
        for (const auto& [code, value] : c.header) measured = measured || value == "$MEASUREMENT";
        EXPECT_EQ(guessed, measured) << pairs_text(c.header);
    }
}

TEST(DxfReader, BoundsPolysAndRefusals) {
    Temp_dir dir;
    const std::string p = dir.file("b.dxf", drawing({{0, "LINE"}, {8, "L"}, {10, "1"}, {20, "2"}, {11, "11"},
                                                     {21, "22"}, {0, "POINT"}, {8, "P"}, {10, "1"}, {20, "1"}}));
    double b[6] = {0, 0, 0, 0, 0, 0};
    ASSERT_TRUE(get_dxf_bounds(p, {"L"}, b[0], b[1], b[2], b[3], b[4], b[5], false, 10));
    EXPECT_DOUBLE_EQ(b[0], 1 * 10 * kDxfMmToInch);
    EXPECT_DOUBLE_EQ(b[3], 22 * 10 * kDxfMmToInch);
    EXPECT_FALSE(get_dxf_bounds(p, {"P"}, b[0], b[1], b[2], b[3], b[4], b[5], true, 1));  // one point
    EXPECT_FALSE(get_dxf_bounds(p, {"none"}, b[0], b[1], b[2], b[3], b[4], b[5], true, 1));
    const Polygon_list polys = get_dxf_polys(p, {"L"}, 2.0, true);
    ASSERT_EQ(polys.size(), 1u);
    EXPECT_EQ(polys[0][1].x, 22.0);

    // Not a DXF, a binary DXF and a missing file are refused; the names come back empty.
    std::vector<std::string> names{"x"};
    EXPECT_FALSE(get_dxf_layer_names(dir.file("g.gbr", "%MOIN*%\nM02*\n"), names));
    EXPECT_TRUE(names.empty());
    EXPECT_FALSE(get_dxf_layer_names(dir.file("bin.dxf", std::string("AutoCAD Binary DXF\r\n\x1a\0", 22)), names));
    EXPECT_FALSE(get_dxf_layer_names(dir.path("missing.dxf"), names));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(get_dxf_polys(dir.path("missing.dxf"), {"L"}, 1, true).empty());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "(2) Could not open filename_in in save_dxf\n");
    // A drawing with no layer values gives the one name "0".
    ASSERT_TRUE(get_dxf_layer_names(dir.file("e.dxf", drawing({})), names));
    EXPECT_EQ(names, std::vector<std::string>{"0"});
}

TEST(DxfReader, GeometryWalkRules) {
    Dxf_geometry mp;
    mp.kind = Dxf_geometry::Kind::other;
    mp.name = "MULTIPOLYGON";
    testing::internal::CaptureStdout();
    EXPECT_TRUE(get_geo(&mp, 0).empty());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Geometry not parsed: MULTIPOLYGON\n");
    {
        Verbose_Output_Scope verbose;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(get_geo(&mp, 10).empty());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Max recursion in get_geo dxf\n");
    }
    Dxf_geometry line;
    line.kind = Dxf_geometry::Kind::line_string;
    line.points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
    EXPECT_EQ(get_geo(&line, 0, 0.0).size(), 1u);
    EXPECT_EQ(get_geo(&line, 0, 0.5).size(), 2u);
    Dxf_geometry gc;
    gc.kind = Dxf_geometry::Kind::collection;
    gc.members = {line, line};
    EXPECT_EQ(get_geo(&gc, 0).size(), 2u);
    line.points = {{3, 3, 2}, {3, 3, 2}};  // a polyline vertex's width in z
    const auto one = get_geo(&line, 0);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].points.size(), 1u);
}

TEST(DxfReader, ConnectLines) {
    const std::string text = drawing({{0, "LINE"}, {8, "L"}, {10, "0"}, {20, "0"}, {11, "1"}, {21, "0"},
                                      {0, "LINE"}, {8, "L"}, {10, "1"}, {20, "0"}, {11, "1"}, {21, "1"},
                                      {0, "LINE"}, {8, "L"}, {10, "0"}, {20, "0"}, {11, "1"}, {21, "1"},
                                      {0, "LINE"}, {8, "L"}, {10, "5"}, {20, "5"}, {11, "6"}, {21, "5"},
                                      {0, "LINE"}, {8, "L"}, {10, "6.02"}, {20, "5"}, {11, "7"}, {21, "5"}});
    Dxf_document doc;
    ASSERT_TRUE(parse_dxf_text(text, doc));
    const auto s = get_dxf_geometry(doc, {"L"}, true, 0.01);
    ASSERT_EQ(s.size(), 3u);
    expect_points(s[0].points, {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 0}, {0, 0, 0}});
    EXPECT_EQ(get_dxf_geometry(doc, {"L"}, true, 0.0).size(), 5u);
}

// Joining looks only near each end: the segments of a ring, shuffled and half of them turned
// round, join into the one ring they make.
TEST(DxfReader, ConnectLinesJoinsAShuffledChainOfManySegments) {
    const int n = 20000;
    std::vector<int> order(n);
    for (int k = 0; k < n; ++k) order[k] = k;
    std::mt19937 rng(7);
    std::shuffle(order.begin(), order.end(), rng);
    Pairs lines;
    auto corner = [&](int k) { return V3d{std::cos(2 * M_PI * k / n), std::sin(2 * M_PI * k / n), 0}; };
    char a[64], b[64], c[64], d[64];
    for (int k : order) {
        V3d p = corner(k), q = corner(k + 1);
        if (k % 2) std::swap(p, q);
        std::snprintf(a, sizeof a, "%.17g", p.x), std::snprintf(b, sizeof b, "%.17g", p.y);
        std::snprintf(c, sizeof c, "%.17g", q.x), std::snprintf(d, sizeof d, "%.17g", q.y);
        lines.insert(lines.end(), {{0, "LINE"}, {8, "L"}, {10, a}, {20, b}, {11, c}, {21, d}});
    }
    Dxf_document doc;
    ASSERT_TRUE(parse_dxf_text(drawing(lines), doc));
    const auto joined = get_dxf_geometry(doc, {"L"}, true, 1e-6);
    ASSERT_EQ(joined.size(), 1u);
    ASSERT_EQ(joined[0].points.size(), 2u * n);
    for (size_t k = 1; k < joined[0].points.size(); ++k) {
        const V3d& p = joined[0].points[k - 1];
        const V3d& q = joined[0].points[k];
        EXPECT_LT(std::hypot(p.x - q.x, p.y - q.y), 2 * M_PI / n * 1.01) << k;
    }
}

namespace {

// Joining open paths by its definition, looking at every later path for each join: the path
// takes on the later path with the nearest end within reach (ties: the earliest path, then the
// end pairs last-first, first-last, last-last, first-first) until there is none.
std::vector<Raster_shape> join_by_definition(std::vector<Raster_shape> shapes, double reach) {
    std::vector<Raster_shape> closed, open;
    for (Raster_shape& s : shapes)
        (s.points.empty() || s.points.front() == s.points.back() ? closed : open).push_back(std::move(s));
    auto distance = [](const V3d& a, const V3d& b) {
        return std::max({std::fabs(a.x - b.x), std::fabs(a.y - b.y), std::fabs(a.z - b.z)});
    };
    std::vector<char> absorbed(open.size(), 0);
    for (size_t i = 0; i < open.size(); ++i) {
        if (absorbed[i]) continue;
        for (;;) {
            std::vector<V3d>& pi = open[i].points;
            double best = 0;
            size_t best_j = 0;
            int kind = -1;
            for (size_t j = i + 1; j < open.size(); ++j) {
                if (absorbed[j]) continue;
                const std::vector<V3d>& pj = open[j].points;
                const std::pair<double, int> pairs[4] = {{distance(pi.back(), pj.front()), 0}, {distance(pi.front(), pj.back()), 1},
                                                         {distance(pi.back(), pj.back()), 2}, {distance(pi.front(), pj.front()), 3}};
                for (const auto& [d, k] : pairs)
                    if (d < reach && (kind < 0 || std::tie(d, j, k) < std::tie(best, best_j, kind))) best = d, best_j = j, kind = k;
            }
            if (kind < 0) break;
            std::vector<V3d> pj = std::move(open[best_j].points);
            if (kind == 2 || kind == 3) std::reverse(pj.begin(), pj.end());
            if (kind == 0 || kind == 2) pi.insert(pi.end(), pj.begin(), pj.end());
            else pi.insert(pi.begin(), pj.begin(), pj.end());
            absorbed[best_j] = 1;
        }
    }
    for (size_t j = 0; j < open.size(); ++j)
        if (!absorbed[j]) closed.push_back(std::move(open[j]));
    return closed;
}

}  // namespace

// The joins of the grid against the definition, point for point, on random drawings: short
// lines and polylines spread over a board, ends crowding a few pixels (hundreds of ends in one
// pixel, some meeting exactly, some not), stars of lines meeting at one point, chains.
TEST(DxfReader, ConnectLinesJoinsAsTheDefinitionSays) {
    struct Case {
        const char* name;
        int paths;
        double spread;   // ends fall in a square of this side
        double snap;     // ends are rounded to this grid (0: not), so that some meet exactly
        int max_points;  // points per path, 2 or more
    };
    const Case cases[] = {
        {"lines over a board", 3000, 10.0, 0.0, 2},
        {"polylines over a board", 2000, 4.0, 0.0, 6},
        {"lines on a grid", 3000, 3.0, 0.01, 2},
        {"ends crowding a few pixels", 1500, 0.03, 0.0, 3},
        {"stars and near misses", 1500, 0.03, 0.01, 2},
    };
    const double reach = 0.01;
    for (const Case& c : cases) {
        for (unsigned seed = 1; seed <= 4; ++seed) {
            SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
            std::mt19937 rng(seed);
            std::uniform_real_distribution<double> at(0.0, c.spread);
            std::uniform_int_distribution<int> count(2, c.max_points);
            auto point = [&] {
                double x = at(rng), y = at(rng);
                if (c.snap > 0) x = std::round(x / c.snap) * c.snap, y = std::round(y / c.snap) * c.snap;
                return V3d{x, y, 0};
            };
            Dxf_document doc;
            std::vector<Raster_shape> shapes;
            for (int k = 0; k < c.paths; ++k) {
                Dxf_feature f;
                f.layer = "L";
                f.geometry.kind = Dxf_geometry::Kind::line_string;
                const int n = count(rng);
                for (int q = 0; q < n; ++q) f.geometry.points.push_back(point());
                doc.features.push_back(f);
                shapes.push_back(Raster_shape{false, f.geometry.points});
            }
            // The shapes the walk makes of the features are the reference's input.
            const std::vector<Raster_shape> walked = get_dxf_geometry(doc, {"L"}, false, reach);
            ASSERT_EQ(walked.size(), shapes.size());
            const std::vector<Raster_shape> expected = join_by_definition(walked, reach);
            const std::vector<Raster_shape> joined = get_dxf_geometry(doc, {"L"}, true, reach);
            ASSERT_EQ(joined.size(), expected.size());
            for (size_t k = 0; k < joined.size(); ++k) ASSERT_EQ(joined[k].points, expected[k].points) << "path " << k;
            EXPECT_LT(joined.size(), shapes.size());
        }
    }
}

// Arc angles are angles: an end angle many turns on draws the circle once, as a sweep of a whole
// turn does.
TEST(DxfReader, ArcOfManyTurnsIsDrawnOnce) {
    auto arc = [](const char* end) {
        return drawing({{0, "ARC"}, {8, "L"}, {10, "5"}, {20, "5"}, {40, "2"}, {50, "30"}, {51, end}});
    };
    const auto once = shapes_of(arc("390"));
    const auto many = shapes_of(arc("910205"));
    ASSERT_EQ(once.size(), 1u);
    ASSERT_EQ(many.size(), 1u);
    EXPECT_EQ(many[0].points, once[0].points);
    EXPECT_LT(many[0].points.size(), 100u);
}

// Ellipse parameters are angles: an end parameter many turns on draws the ellipse once.
TEST(DxfReader, EllipseOfManyTurnsIsDrawnOnce) {
    auto ellipse = [](const char* end) {
        return drawing({{0, "ELLIPSE"}, {8, "L"}, {10, "2"}, {20, "6"}, {11, "1.5"}, {21, "0.5"}, {40, "0.5"},
                        {41, "0"}, {42, end}});
    };
    const auto once = shapes_of(ellipse("6.283185307179586"));
    const auto many = shapes_of(ellipse("3268"));
    ASSERT_EQ(once.size(), 1u);
    ASSERT_EQ(many.size(), 1u);
    EXPECT_EQ(many[0].points.size(), once[0].points.size());
}

// Our shapes against GDAL's reader of the same drawing at the same arc step: the rasters agree
// up to one pixel along curves.
TEST(DxfReader, AgreesWithGdalReader) {
    const Pairs blocks = {{0, "BLOCK"}, {8, "0"}, {2, "C"}, {10, "0"}, {20, "0"}, {30, "0"},
                          {0, "CIRCLE"}, {8, "0"}, {10, "0"}, {20, "0"}, {40, "0.5"},
                          {0, "SOLID"}, {8, "0"}, {10, "1"}, {20, "0"}, {11, "2"}, {21, "0"}, {12, "1"}, {22, "0.5"}, {13, "1"}, {23, "0.5"},
                          {0, "ENDBLK"}};
    const Pairs entities = {
        {0, "CIRCLE"}, {8, "L"}, {10, "2"}, {20, "2"}, {40, "1.3"},
        {0, "ARC"}, {8, "L"}, {10, "6"}, {20, "2"}, {40, "1.5"}, {50, "30"}, {51, "250"},
        {0, "ELLIPSE"}, {8, "L"}, {10, "2"}, {20, "6"}, {11, "1.5"}, {21, "0.5"}, {40, "0.5"}, {41, "0"},
        {42, "6.283185307179586"},
        {0, "SPLINE"}, {8, "L"}, {70, "8"}, {71, "3"}, {72, "8"}, {73, "4"}, {40, "0"}, {40, "0"}, {40, "0"}, {40, "0"},
        {40, "1"}, {40, "1"}, {40, "1"}, {40, "1"}, {10, "5"}, {20, "5"}, {10, "6"}, {20, "8"}, {10, "7"}, {20, "4"},
        {10, "8"}, {20, "7"},
        {0, "LWPOLYLINE"}, {8, "L"}, {90, "4"}, {70, "1"}, {10, "0.5"}, {20, "9"}, {42, "0.6"}, {10, "3"}, {20, "9"},
        {10, "3"}, {20, "10"}, {42, "-0.4"}, {10, "0.5"}, {20, "10"},
        {0, "SOLID"}, {8, "L"}, {10, "5"}, {20, "9"}, {11, "7"}, {21, "9"}, {12, "5"}, {22, "10"}, {13, "7"}, {23, "10.5"},
        {0, "HATCH"}, {8, "L"}, {10, "0"}, {20, "0"}, {30, "0"}, {2, "SOLID"}, {70, "1"}, {71, "0"}, {91, "2"},
        {92, "1"}, {93, "1"}, {72, "2"}, {10, "9.5"}, {20, "2"}, {40, "1.2"}, {50, "0"}, {51, "360"}, {73, "1"},
        {97, "0"},
        {92, "7"}, {72, "0"}, {73, "1"}, {93, "4"}, {10, "9.2"}, {20, "1.7"}, {10, "9.8"}, {20, "1.7"}, {10, "9.8"},
        {20, "2.3"}, {10, "9.2"}, {20, "2.3"}, {97, "0"}, {75, "0"}, {76, "1"}, {98, "0"},
        {0, "INSERT"}, {8, "L"}, {2, "C"}, {10, "9"}, {20, "7"}, {41, "1.5"}, {42, "1.5"}, {50, "30"},
    };
    Temp_dir dir;
    const std::string p = dir.file("g.dxf", drawing(entities, {}, blocks));
    CPLSetConfigOption("OGR_ARC_STEPSIZE", "4");
    std::vector<Raster_shape> theirs;
    std::string kinds;
    ASSERT_TRUE(gdal_shapes(p, {"L"}, theirs, &kinds));
    Dxf_document doc;
    ASSERT_TRUE(read_dxf_document(p, doc));
    const auto ours = get_dxf_geometry(doc, {"L"}, false, 0);
    const double ppu = 40;
    const int w = 12 * 40, h = 12 * 40;
    const auto a = shapes_raster(ours, 0, 12, 0, 12, ppu), b = shapes_raster(theirs, 0, 12, 0, 12, ppu);
    int set = 0;
    for (int v : b) set += v != 0;
    EXPECT_GT(set, 20000) << kinds;
    EXPECT_EQ(differences_off_outline(a, b, w, h), 0) << kinds;
}


// Polyface meshes, dimensions drawn by their blocks and entities seen from below (extrusion
// 0, 0, -1) come out as GDAL's own reader gives them.
TEST(DxfReader, MeshesDimensionsAndMirroredExtrusionsAgreeWithGdalReader) {
    const Pairs blocks = {{0, "BLOCK"}, {8, "0"}, {2, "*D1"}, {70, "1"}, {10, "0"}, {20, "0"}, {30, "0"},
                          {0, "LINE"}, {8, "0"}, {10, "5"}, {20, "1"}, {11, "8"}, {21, "1"},
                          {0, "SOLID"}, {8, "0"}, {10, "5"}, {20, "0.5"}, {11, "8"}, {21, "0.5"}, {12, "5"}, {22, "1.5"},
                          {13, "8"}, {23, "1.5"},
                          {0, "ENDBLK"},
                          {0, "BLOCK"}, {8, "0"}, {2, "T"}, {10, "0"}, {20, "0"}, {30, "0"},
                          {0, "SOLID"}, {8, "0"}, {10, "0"}, {20, "0"}, {11, "1"}, {21, "0"}, {12, "0"}, {22, "0.4"},
                          {13, "1"}, {23, "0.4"},
                          {0, "ENDBLK"}};
    auto vertex = [](const std::string& x, const std::string& y, const std::string& flags) {
        return Pairs{{0, "VERTEX"}, {8, "L"}, {10, x}, {20, y}, {30, "0"}, {70, flags}};
    };
    Pairs entities = {{0, "POLYLINE"}, {8, "L"}, {66, "1"}, {10, "0"}, {20, "0"}, {30, "0"}, {70, "64"}, {71, "5"}, {72, "2"}};
    for (const Pairs& v : {vertex("1", "3", "192"), vertex("3", "3", "192"), vertex("3", "5", "192"),
                           vertex("1", "5", "192"), vertex("2", "6", "192")})
        entities.insert(entities.end(), v.begin(), v.end());
    Pairs face1 = vertex("0", "0", "128");
    face1.insert(face1.end(), {{71, "1"}, {72, "2"}, {73, "3"}, {74, "-4"}});
    Pairs face2 = vertex("0", "0", "128");
    face2.insert(face2.end(), {{71, "-3"}, {72, "5"}, {73, "4"}});
    entities.insert(entities.end(), face1.begin(), face1.end());
    entities.insert(entities.end(), face2.begin(), face2.end());
    const Pairs rest = {
        {0, "SEQEND"}, {8, "L"},
        {0, "DIMENSION"}, {8, "L"}, {2, "*D1"}, {10, "5"}, {20, "1"}, {30, "0"}, {70, "0"}, {13, "5"}, {23, "1"},
        {14, "8"}, {24, "1"},
        // Seen from below: x runs the other way.
        {0, "ARC"}, {8, "L"}, {10, "-9"}, {20, "9"}, {40, "1.2"}, {50, "20"}, {51, "160"}, {210, "0"}, {220, "0"},
        {230, "-1"},
        {0, "CIRCLE"}, {8, "L"}, {10, "-6"}, {20, "9"}, {40, "0.8"}, {210, "0"}, {220, "0"}, {230, "-1"},
        {0, "ELLIPSE"}, {8, "L"}, {10, "3"}, {20, "10.5"}, {11, "1.2"}, {21, "0.3"}, {40, "0.5"}, {41, "0"},
        {42, "2.2"}, {210, "0"}, {220, "0"}, {230, "-1"},
        {0, "LWPOLYLINE"}, {8, "L"}, {90, "3"}, {70, "1"}, {10, "-11"}, {20, "5"}, {42, "0.5"}, {10, "-9"}, {20, "5"},
        {10, "-9.5"}, {20, "6.5"}, {210, "0"}, {220, "0"}, {230, "-1"},
        {0, "SOLID"}, {8, "L"}, {10, "-8"}, {20, "3"}, {11, "-6"}, {21, "3"}, {12, "-7.5"}, {22, "4.5"},
        {13, "-7"}, {23, "4.5"}, {210, "0"}, {220, "0"}, {230, "-1"},
        {0, "INSERT"}, {8, "L"}, {2, "T"}, {10, "-9"}, {20, "2"}, {41, "1.5"}, {42, "1.5"}, {50, "30"},
        {210, "0"}, {220, "0"}, {230, "-1"},
    };
    entities.insert(entities.end(), rest.begin(), rest.end());
    Temp_dir dir;
    const std::string p = dir.file("m.dxf", drawing(entities, {}, blocks));
    CPLSetConfigOption("OGR_ARC_STEPSIZE", "4");
    std::vector<Raster_shape> theirs;
    std::string kinds;
    ASSERT_TRUE(gdal_shapes(p, {"L"}, theirs, &kinds));
    Dxf_document doc;
    ASSERT_TRUE(read_dxf_document(p, doc));
    const auto ours = get_dxf_geometry(doc, {"L"}, false, 0);
    const double ppu = 40;
    const int w = 12 * 40, h = 12 * 40;
    const auto a = shapes_raster(ours, 0, 12, 0, 12, ppu), b = shapes_raster(theirs, 0, 12, 0, 12, ppu);
    int set = 0, ours_set = 0;
    for (int v : b) set += v != 0;
    for (int v : a) ours_set += v != 0;
    EXPECT_GT(set, 10000) << kinds;
    EXPECT_EQ(differences_off_outline(a, b, w, h), 0) << kinds << " ours " << ours_set << " theirs " << set;

    // A dimension whose block is missing draws nothing and says so.
    const std::string q = dir.file("d.dxf", drawing({{0, "DIMENSION"}, {8, "L"}, {2, "*D9"}, {10, "5"}, {20, "1"}}, {}, {}));
    Dxf_document lone;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(read_dxf_document(q, lone));
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(lone.features.empty());
    EXPECT_NE(said.find("DIMENSION without its block skipped: *D9"), std::string::npos) << said;
}

}  // namespace
