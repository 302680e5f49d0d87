// SVG subset reader: the documented cases, checked point by point.
#include <gtest/gtest.h>

#include "import/svg_parser.h"

namespace {

std::string path_line(const std::string& style, const std::string& d, const std::string& extra = "") {
    return "<path style=\"" + style + "\"" + extra + " d=\"" + d + "\"/>\n";
}

void expect_ring(const std::vector<V3d>& ring, const std::vector<std::pair<double, double>>& want) {
    ASSERT_EQ(ring.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_NEAR(ring[i].x, want[i].first, 1e-12) << i;
        EXPECT_NEAR(ring[i].y, want[i].second, 1e-12) << i;
        EXPECT_EQ(ring[i].z, 0.0);
    }
}

std::string parse_output(const std::string& text, Polygon_list& out) {
    testing::internal::CaptureStdout();
    out = parse_svg(text);
    return testing::internal::GetCapturedStdout();
}

TEST(SvgParser, FilledPathsAreInchRingsWithNonNegativeArea) {
    Polygon_list out;
    EXPECT_EQ(parse_output("", out), "");
    EXPECT_TRUE(out.empty());
    parse_output("<svg>\n<rect/>\n</svg>", out);
    EXPECT_TRUE(out.empty());

    parse_output(path_line("fill:#000", "M 0 0 L 72 0 L 72 72 Z"), out);
    ASSERT_EQ(out.size(), 1u);
    expect_ring(out[0], {{0, 0}, {1, 0}, {1, 1}, {0, 0}});
    // Clockwise data is reversed.
    parse_output(path_line("fill:#000", "M 0 0 L 0 72 L 72 72 Z"), out);
    ASSERT_EQ(out.size(), 1u);
    expect_ring(out[0], {{0, 0}, {1, 1}, {0, 1}, {0, 0}});
    // A leading lone "M" leaves an empty ring, which is dropped; no trailing newline needed.
    parse_output("<path style=\"fill:#000\" d=\"M 1 1 M 0 0 L 72 0 L 72 72 Z\"/>", out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].size(), 4u);
}

TEST(SvgParser, StrokedSegmentsBecomePointedRings) {
    Polygon_list out;
    parse_output(path_line("stroke-width:7.2;", "M 0 0 L 72 0"), out);
    ASSERT_EQ(out.size(), 1u);
    expect_ring(out[0], {{-0.05, 0}, {0, -0.05}, {1, -0.05}, {1.05, 0}, {1, 0.05}, {0, 0.05}});

    // Three segments give two stroked rings (the "Z" adds no segment) plus the copied point.
    parse_output(path_line("stroke-width:7.2;", "M 0 0 L 72 0 L 72 72 Z"), out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].size(), 6u);
    ASSERT_EQ(out[1].size(), 7u);
    EXPECT_EQ(out[1].back().x, out[1].front().x);
    EXPECT_EQ(out[1].back().y, out[1].front().y);

    // A stroked cubic: 20 rings.
    parse_output(path_line("stroke-width:1;", "M 0 0 C 10 20 30 20 40 0"), out);
    EXPECT_EQ(out.size(), 20u);
}

TEST(SvgParser, TransformsScaleCoordinatesAndWidths) {
    Polygon_list out;
    EXPECT_EQ(parse_output(path_line("stroke-width:7.2;", "M 0 0 L 36 0", " transform=\"matrix(2,0,0,2,0,0)\""), out),
              "");
    ASSERT_EQ(out.size(), 1u);
    expect_ring(out[0], {{-0.1, 0}, {0, -0.1}, {1, -0.1}, {1.1, 0}, {1, 0.1}, {0, 0.1}});

    const std::string msg =
        parse_output(path_line("stroke-width:7.2;", "M 0 0 L 36 0", " transform=\"matrix(2,0,0,1,0,0)\""), out);
    EXPECT_EQ(msg, "strange scale in svg: scale_x: 2 scale_y: 1\n");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NEAR(out[0][1].y, -0.1, 1e-12);  // width factor 2

    // Translation, filled.
    parse_output(path_line("fill:#000", "M 0 0 L 72 0 L 72 72 Z", " transform=\"matrix(1,0,0,1,72,-72)\""), out);
    ASSERT_EQ(out.size(), 1u);
    expect_ring(out[0], {{1, -1}, {2, -1}, {2, 0}, {1, -1}});
}

TEST(SvgParser, MessagesForWhatItDoesNotRead) {
    Polygon_list out;
    // Six tokens of relative commands and their operands, each reported, no ring.
    const std::string m = parse_output(path_line("fill:#000", "m 0 0 l 72 0"), out);
    EXPECT_EQ(m,
              "Unknown identifier in svg parser \"m\"\nUnknown identifier in svg parser \"0\"\n"
              "Unknown identifier in svg parser \"0\"\nUnknown identifier in svg parser \"l\"\n"
              "Unknown identifier in svg parser \"7\"\nUnknown identifier in svg parser \"0\"\n");
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(parse_output(path_line("stroke-width:0.5", "M 0 0 L 72 0"), out),
              "Error in svg, no end to stroke-width\n");
    EXPECT_TRUE(out.empty());
    // Commands before "M" and operands running past the data are skipped, not a crash.
    parse_output(path_line("fill:#000", "L 72 0 C 1 2") + path_line("fill:#000", "M 0 0 L 72"), out);
    EXPECT_TRUE(out.empty());
}

TEST(SvgParser, CutOutRemovesEarlierAreaOnly) {
    // A 2 x 2 in square, a 1 x 1 in cut-out inside it, then a square drawn later over the hole.
    const std::string text = path_line("fill:#000", "M 0 0 L 144 0 L 144 144 L 0 144 Z") +
                             path_line("fill:#000;fill-opacity:0;", "M 36 36 L 108 36 L 108 108 L 36 108 Z") +
                             path_line("fill:#000", "M 54 54 L 90 54 L 90 90 L 54 90 Z");
    Polygon_list out;
    parse_output(text, out);
    // Pixel centres at 100 dpi, each ring under the even-odd rule, rings united.
    long metal = 0;
    for (int r = 0; r < 200; ++r)
        for (int c = 0; c < 200; ++c) {
            const double x = (c + 0.5) / 100, y = (r + 0.5) / 100;
            bool any = false;
            for (const auto& ring : out) {
                bool in = false;
                for (size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++)
                    if ((ring[i].y > y) != (ring[j].y > y) &&
                        x < (ring[j].x - ring[i].x) * (y - ring[i].y) / (ring[j].y - ring[i].y) + ring[i].x)
                        in = !in;
                any = any || in;
            }
            metal += any;
        }
    // 4 in² - 1 in² + 0.25 in² at 100 dpi.
    EXPECT_EQ(metal, 40000 - 10000 + 2500);
}

TEST(SvgParser, NumbersReadInTheCLocale) {
    double v = 0;
    EXPECT_TRUE(read_leading_double(" 0.5px", v));
    EXPECT_EQ(v, 0.5);
    EXPECT_FALSE(read_leading_double("px", v));
}

}  // namespace
