// The converter program and the host's raster transfer, checked against shapes whose pixel
// counts follow from geometry, and against gerbv on real boards.
#include <gtest/gtest.h>
#include <lodepng.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "gerber.h"
#include "gerber_internal.h"
#include "import/drill_format.h"
#include "import/drill_rewrite.h"
#include "import/dpi_finder.h"
#include "child_process.h"
#include "import/gerber_raster.h"
#include "import/svg_parser.h"
#include <clocale>

namespace fs = std::filesystem;

namespace {

constexpr double kPi = 3.14159265358979323846;

class Converter : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/gerber_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        set_gerber_converter_path(GERBER_CONVERTER_PROGRAM);
        set_gerber_converter_timeout(60);
    }
    void TearDown() override {
        set_gerber_converter_path("");
        set_gerber_converter_timeout(300);
        fs::remove_all(dir_);
    }
    std::string write(const std::string& name, const std::string& text) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string dir_;
};

struct Stats {
    long count = 0;
    double cx = 0, cy = 0;  // centroid in pixel coordinates (column, row)
};

Stats stats(const Gerber_image& img) {
    Stats s;
    for (int r = 0; r < img.height; ++r)
        for (int c = 0; c < img.width; ++c)
            if (img.pixels[static_cast<size_t>(r) * img.width + c]) {
                ++s.count;
                s.cx += c + 0.5;
                s.cy += r + 0.5;
            }
    if (s.count) s.cx /= s.count, s.cy /= s.count;
    return s;
}

bool metal_at(const Gerber_image& img, double x, double y, double x_min, double y_max, double dpi) {
    const int c = static_cast<int>((x - x_min) * dpi), r = static_cast<int>((y_max - y) * dpi);
    return img.pixels.at(static_cast<size_t>(r) * img.width + c) != 0;
}

std::string gerber_head(bool mm) {
    return std::string("%FSLAX36Y36*%\n") + (mm ? "%MOMM*%\n" : "%MOIN*%\n");
}
// A coordinate in the 3.6 format of gerber_head, given in inches.
std::string co(double inches, bool mm) {
    return std::to_string(std::llround(inches * (mm ? 25.4 : 1.0) * 1e6));
}
std::string len(double inches, bool mm) {
    std::ostringstream o;
    o.precision(10);
    o << inches * (mm ? 25.4 : 1.0);
    return o.str();
}

TEST_F(Converter, RoundPadAndTraceMatchTheirAreasInBothUnits) {
    const double dpi = 1000, r = 0.05;
    for (bool mm : {false, true}) {
        SCOPED_TRACE(mm ? "mm" : "inch");
        const std::string pad = write("pad.gbr", gerber_head(mm) + "%ADD10C," + len(2 * r, mm) + "*%\nD10*\nX" + co(0.5, mm) +
                                                     "Y" + co(0.5, mm) + "D03*\nM02*\n");
        const Gerber_image img = get_gerber_raster(pad, 0.3, 0.7, 0.3, 0.7, dpi, Drill_settings{});
        ASSERT_TRUE(img.valid) << img.error;
        const Stats s = stats(img);
        EXPECT_NEAR(s.count, kPi * r * r * dpi * dpi, 2 * kPi * r * dpi);
        EXPECT_NEAR(s.cx, 200.0, 0.5);
        EXPECT_NEAR(s.cy, 200.0, 0.5);

        const double L = 0.6, w = 0.02;
        const std::string trace = write("trace.gbr", gerber_head(mm) + "%ADD11C," + len(w, mm) + "*%\nD11*\nX" + co(0.2, mm) +
                                                         "Y" + co(0.3, mm) + "D02*\nG01X" + co(0.2 + L * 0.6, mm) + "Y" +
                                                         co(0.3 + L * 0.8, mm) + "D01*\nM02*\n");
        const Gerber_image t = get_gerber_raster(trace, 0.0, 1.0, 0.0, 1.0, dpi, Drill_settings{});
        ASSERT_TRUE(t.valid) << t.error;
        const double area = (L * w + kPi * w * w / 4) * dpi * dpi;
        EXPECT_NEAR(stats(t).count, area, (2 * L + kPi * w) * dpi * 0.5);
    }
}

TEST_F(Converter, RegionWithHoleByCutInAndByClearPolarityIsExact) {
    // 1 x 1 in square with a 0.5 x 0.5 in hole, edges on pixel edges at 100 dpi.
    const std::string head = "%FSLAX24Y24*%\n%MOIN*%\n";
    const std::string cut_in = write("cutin.gbr", head +
        "G36*\nX10000Y10000D02*\nG01X20000Y10000D01*\nX20000Y20000D01*\nX10000Y20000D01*\nX10000Y10000D01*\n"
        "X12500Y12500D01*\nX12500Y17500D01*\nX17500Y17500D01*\nX17500Y12500D01*\nX12500Y12500D01*\nX10000Y10000D01*\nG37*\nM02*\n");
    const std::string clear = write("clear.gbr", head +
        "G36*\nX10000Y10000D02*\nG01X20000Y10000D01*\nX20000Y20000D01*\nX10000Y20000D01*\nX10000Y10000D01*\nG37*\n"
        "%LPC*%\nG36*\nX12500Y12500D02*\nX17500Y12500D01*\nX17500Y17500D01*\nX12500Y17500D01*\nX12500Y12500D01*\nG37*\nM02*\n");
    for (const std::string& f : {cut_in, clear}) {
        const Gerber_image img = get_gerber_raster(f, 0.5, 2.5, 0.5, 2.5, 100, Drill_settings{});
        ASSERT_TRUE(img.valid) << img.error;
        EXPECT_EQ(stats(img).count, 7500) << f;
    }
}

TEST_F(Converter, ArcRegionsAreDiscsInBothQuadrantModes) {
    const double r = 0.3, dpi = 500;
    // Four quarter arcs counter-clockwise around (1, 1), once multi-quadrant with signed
    // offsets, once single-quadrant with unsigned ones; then clockwise as one full circle.
    const std::string head = "%FSLAX24Y24*%\n%MOIN*%\n";
    const std::string g75 = write("g75.gbr", head +
        "G75*\nG36*\nX13000Y10000D02*\nG03X10000Y13000I-3000J0D01*\nX7000Y10000I0J-3000D01*\n"
        "X10000Y7000I3000J0D01*\nX13000Y10000I0J3000D01*\nG37*\nM02*\n");
    const std::string g74 = write("g74.gbr", head +
        "G74*\nG36*\nX13000Y10000D02*\nG03X10000Y13000I3000J0D01*\nX7000Y10000I0J3000D01*\n"
        "X10000Y7000I3000J0D01*\nX13000Y10000I0J3000D01*\nG37*\nM02*\n");
    const std::string full = write("full.gbr", head + "G75*\nG36*\nX13000Y10000D02*\nG02X13000Y10000I-3000J0D01*\nG37*\nM02*\n");
    for (const std::string& f : {g75, g74, full}) {
        const Gerber_image img = get_gerber_raster(f, 0.5, 1.5, 0.5, 1.5, dpi, Drill_settings{});
        ASSERT_TRUE(img.valid) << img.error;
        const Stats s = stats(img);
        EXPECT_NEAR(s.count, kPi * r * r * dpi * dpi, 2 * kPi * r * dpi * 0.5) << f;
        EXPECT_NEAR(s.cx, 250.0, 0.5) << f;
        EXPECT_NEAR(s.cy, 250.0, 0.5) << f;
    }
}

TEST_F(Converter, MacroWithVariablesArithmeticAndExposureOff) {
    // Flashed at (2, 2): a 0.4 x 0.2 rectangle (21) with a 0.1 hole (1, exposure off), a
    // 0.4 long, 0.1 wide vector line (20), a triangle (4) and a hexagon (5).
    const std::string f = write("macro.gbr",
        "%FSLAX24Y24*%\n%MOIN*%\n"
        "%AMPART*0 test macro*$3=$1x2+0.1*21,1,$1,$1x0.5,0,0,0*1,0,$2,0,0*20,1,0.1,0.5,0,$3,0,0*"
        "4,1,3,0,0.3,0.4,0.3,0,0.6,0,0.3,0*5,1,6,-0.6,0,(0.1+0.1),0*%\n"
        "%ADD20PART,0.4X0.1*%\nD20*\nX20000Y20000D03*\nM02*\n");
    const double dpi = 2000;
    const Gerber_image img = get_gerber_raster(f, 1.2, 3.2, 1.5, 2.8, dpi, Drill_settings{});
    ASSERT_TRUE(img.valid) << img.error;
    const double area = 0.4 * 0.2 - kPi * 0.05 * 0.05 + 0.4 * 0.1 + 0.5 * 0.4 * 0.3 + 1.5 * std::sqrt(3.0) * 0.01;
    const double perimeter = 1.2 + kPi * 0.1 + 1.0 + 1.2 + 0.6;
    EXPECT_NEAR(stats(img).count, area * dpi * dpi, perimeter * dpi * 0.25);
    EXPECT_FALSE(metal_at(img, 2.0, 2.0, 1.2, 2.8, dpi));   // the hole
    EXPECT_TRUE(metal_at(img, 2.1, 2.0, 1.2, 2.8, dpi));
    EXPECT_TRUE(metal_at(img, 2.85, 2.0, 1.2, 2.8, dpi));   // line end at 2.9
    EXPECT_FALSE(metal_at(img, 2.95, 2.0, 1.2, 2.8, dpi));
}

TEST_F(Converter, StepRepeatGivesSixCopiesAtThePitch) {
    const std::string f = write("sr.gbr", "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.1*%\n%SRX3Y2I0.5J0.4*%\nD10*\nX10000Y10000D03*\n%SR*%\nM02*\n");
    const double dpi = 400;
    const Gerber_image img = get_gerber_raster(f, 0.5, 2.5, 0.5, 2.0, dpi, Drill_settings{});
    ASSERT_TRUE(img.valid) << img.error;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 2; ++j) {
            EXPECT_TRUE(metal_at(img, 1.0 + 0.5 * i, 1.0 + 0.4 * j, 0.5, 2.0, dpi)) << i << "," << j;
            EXPECT_FALSE(metal_at(img, 1.25 + 0.5 * i, 1.0 + 0.4 * j, 0.5, 2.0, dpi));
        }
    EXPECT_FALSE(metal_at(img, 2.5 - 0.01, 1.0, 0.5, 2.0, dpi));
    EXPECT_NEAR(stats(img).count, 6 * kPi * 0.0025 * dpi * dpi, 6 * kPi * 0.1 * dpi * 0.5);
}

TEST_F(Converter, ExcellonHitsAndSlotInBothHeaderFormats) {
    // The same holes twice: INCH with leading zeros kept, METRIC with trailing zeros kept.
    const std::string inch = write("a.drl",
        "M48\nINCH,LZ\nT1C0.040\nT2C0.020\n%\nT1\nX010000Y010000\nX015000Y010000\nT2\nX010000Y015000G85X015000Y015000\nM30\n");
    const std::string metric = write("b.drl",
        "M48\nMETRIC,TZ\nT1C1.016\nT2C0.508\n%\nT1\nX25400Y25400\nX38100Y25400\nT2\nX25400Y38100G85X38100Y38100\nM30\n");
    const double dpi = 1000;
    for (const std::string& f : {inch, metric}) {
        SCOPED_TRACE(f);
        double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
        Drill_settings drill;
        ASSERT_TRUE(get_gerber_bounds(f, x0, x1, y0, y1, drill));
        EXPECT_TRUE(drill.drill_file_found);
        EXPECT_NEAR(x0, 0.98, 1e-6);
        EXPECT_NEAR(x1, 1.52, 1e-6);
        EXPECT_NEAR(y0, 0.98, 1e-6);
        EXPECT_NEAR(y1, 1.51, 1e-6);
        const Gerber_image img = get_gerber_raster(f, 0.8, 1.8, 0.8, 1.8, dpi, drill);
        ASSERT_TRUE(img.valid) << img.error;
        EXPECT_TRUE(metal_at(img, 1.0, 1.0, 0.8, 1.8, dpi));
        EXPECT_TRUE(metal_at(img, 1.5, 1.0, 0.8, 1.8, dpi));
        EXPECT_TRUE(metal_at(img, 1.25, 1.5, 0.8, 1.8, dpi));
        EXPECT_FALSE(metal_at(img, 1.25, 1.0, 0.8, 1.8, dpi));
        const double area = 2 * kPi * 0.02 * 0.02 + 0.5 * 0.02 + kPi * 0.01 * 0.01;
        EXPECT_NEAR(stats(img).count, area * dpi * dpi, (4 * kPi * 0.02 + 1.0 + kPi * 0.02) * dpi * 0.5);
    }
}

// What a file marks as no conductor (the board profile in a copper file, Altium's and Allegro's
// unplated tools) lays no metal; a file of nothing else is drawn as it stands (an outline asked
// for as a layer). Each case: the points the file draws, with whether each is metal.
TEST_F(Converter, ProfileAndUnplatedHolesLayNoMetal) {
    const std::string head = "%FSLAX24Y24*%\n%MOIN*%\n";
    const std::string profile = "%TA.AperFunction,Profile*%\n%ADD20C,0.020*%\n%TD*%\nD20*\nX2000Y2000D02*\n"
                                "X18000Y2000D01*\nX18000Y18000D01*\nX2000Y18000D01*\nX2000Y2000D01*\n";
    const std::string pad = "%ADD10C,0.100*%\nD10*\nX10000Y10000D03*\n";
    const struct {
        const char* name;
        std::string text;
        std::vector<std::pair<std::pair<double, double>, bool>> points;
    } cases[] = {
        {"copper.gbr", head + pad + profile + "M02*\n", {{{1.0, 1.0}, true}, {{1.0, 0.2}, false}, {{0.2, 1.0}, false}}},
        // X2 attributes in comments; the pad, defined after the attribute was deleted, is copper.
        {"comment-attributes.gbr",
         head + "G04 #@! TA.AperFunction,Profile*\n%ADD20C,0.020*%\nG04 #@! TD*\n" + pad +
             "D20*\nX2000Y2000D02*\nX18000Y2000D01*\nM02*\n",
         {{{1.0, 1.0}, true}, {{1.0, 0.2}, false}}},
        {"outline.gbr", head + profile + "M02*\n", {{{1.0, 0.2}, true}, {{0.2, 1.0}, true}, {{1.0, 1.0}, false}}},
        {"mixed.txt",
         "M48\n;TYPE=PLATED\nINCH,TZ\nT1C0.030\n;TYPE=NON_PLATED\nT2C0.120\n%\nT1\nX05000Y05000\nX15000Y05000\n"
         "T2\nX05000Y15000\nX15000Y15000\nM30\n",
         {{{0.5, 0.5}, true}, {{1.5, 0.5}, true}, {{0.5, 1.5}, false}, {{1.5, 1.5}, false}}},
        {"unplated.txt", "M48\n;TYPE=NON_PLATED\nINCH,TZ\nT1C0.120\n%\nT1\nX05000Y15000\nM30\n",
         {{{0.5, 1.5}, true}}},
        // KiCad's MixedPlating file: each tool's X2 attribute before it, in force until deleted.
        {"kicad-mixed.drl",
         "M48\n; #@! TF.FileFunction,MixedPlating,1,2\nINCH\n; #@! TA.AperFunction,Plated,PTH,ViaDrill\nT1C0.030\n"
         "; #@! TA.AperFunction,NonPlated,NPTH,ComponentDrill\nT2C0.120\nT3C0.100\n; #@! TD\nT4C0.040\n%\nT1\n"
         "X0.5Y0.5\nT2\nX0.5Y1.5\nT3\nX1.5Y1.5\nT4\nX1.5Y0.5\nM30\n",
         {{{0.5, 0.5}, true}, {{0.5, 1.5}, false}, {{1.5, 1.5}, false}, {{1.5, 0.5}, true}}},
        // Fritzing's tool ranges, stated before the header.
        {"fritzing.txt",
         "; NON-PLATED HOLES START AT T1\n; THROUGH (PLATED) HOLES START AT T100\nM48\nINCH\nT1C0.120\nT2C0.100\n"
         "T100C0.038\n%\nT1\nX005000Y015000\nT2\nX015000Y015000\nT100\nX005000Y005000\nM30\n",
         {{{0.5, 1.5}, false}, {{1.5, 1.5}, false}, {{0.5, 0.5}, true}}},
        // Allegro without a tool table: the Holesize comments say which sizes are unplated.
        {"allegro.drl",
         ";   Holesize 1. = 30.000000 Tolerance = +0.000000/-0.000000 PLATED MILS Quantity = 1\n"
         ";   Holesize 2. = 120.000000 Tolerance = +0.000000/-0.000000 NON_PLATED MILS Quantity = 1\n%\nG90\n"
         "X005000Y005000\nM00\nX005000Y015000\nM30\n",
         {{{0.5, 0.5}, true}, {{0.5, 1.5}, false}}},
    };
    const double dpi = 500;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Drill_settings drill;
        double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
        const std::string f = write(c.name, c.text);
        ASSERT_TRUE(get_gerber_bounds(f, x0, x1, y0, y1, drill));
        const Gerber_image img = get_gerber_raster(f, 0.0, 2.0, 0.0, 2.0, dpi, drill);
        ASSERT_TRUE(img.valid) << img.error;
        for (const auto& [at, metal] : c.points)
            EXPECT_EQ(metal_at(img, at.first, at.second, 0.0, 2.0, dpi), metal) << at.first << ", " << at.second;
    }
}

// Tools the record names unplated lay no metal whatever the file says of them (the board's
// washer pads found them); a list that names no tool is refused with the argument's name.
TEST_F(Converter, ToolsTheRecordNamesUnplatedLayNoMetal) {
    const std::string f = write("washers.drl", "M48\nINCH\nT1C0.030\nT2C0.036\nT12C0.040\n%\nT1\nX0.5Y0.5\nT2\nX1.5Y1.5\n"
                                               "T12\nX0.5Y1.5\nG00X1.2Y0.5\nM15\nG01X1.8Y0.5\nM16\nM30\n");
    const double dpi = 500;
    const std::vector<std::pair<std::vector<int32_t>, std::vector<bool>>> cases = {
        {{}, {true, true, true, true}}, {{2}, {true, false, true, true}}, {{12, 2}, {true, false, false, false}}};
    for (const auto& [tools, metal] : cases) {
        Drill_settings drill;
        drill.drill_file_found = true;
        drill.unplated_tools = tools;
        const Gerber_image img = get_gerber_raster(f, 0.0, 2.0, 0.0, 2.0, dpi, drill);
        ASSERT_TRUE(img.valid) << img.error;
        int k = 0;
        for (const auto& [x, y] : {std::pair{0.5, 0.5}, {1.5, 1.5}, {0.5, 1.5}, {1.5, 0.5}})
            EXPECT_EQ(metal_at(img, x, y, 0.0, 2.0, dpi), metal[static_cast<size_t>(k++)])
                << tools.size() << " tools: " << x << ", " << y;
    }
    for (const char* bad : {"", "2,", "x", "-1", "1000000", "2,,3"}) {
        const Converter_run run = run_gerber_converter({"-f", f, "-b", "true", "-drill_unplated", bad});
        EXPECT_EQ(run.exit_code, 2) << "'" << bad << "'";
        EXPECT_NE(run.err.find("bad -drill_unplated"), std::string::npos) << run.err;
    }
}

// Absolute mode (G90) and drill mode (G05) written after a hit's coordinates are no canned
// cycles: each line drills its hole where the host counts it.
TEST_F(Converter, ModeCodesAfterCoordinatesDrillTheirHoles) {
    const std::string f = write("modes.drl", "M48\nINCH\nT1C0.04\n%\nT1\nX1.0Y1.0G90\nG00X1.5Y1.0\nY1.5G05\nM30\n");
    const double dpi = 1000;
    Drill_settings drill;
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    std::string error;
    ASSERT_TRUE(get_gerber_bounds(f, x0, x1, y0, y1, drill, &error)) << error;
    const Gerber_image img = get_gerber_raster(f, 0.8, 1.8, 0.8, 1.8, dpi, drill);
    ASSERT_TRUE(img.valid) << img.error;
    EXPECT_TRUE(metal_at(img, 1.0, 1.0, 0.8, 1.8, dpi));
    EXPECT_TRUE(metal_at(img, 1.5, 1.5, 0.8, 1.8, dpi));
    EXPECT_FALSE(metal_at(img, 1.5, 1.0, 0.8, 1.8, dpi));  // G00 only moves
    EXPECT_NEAR(stats(img).count, 2 * kPi * 0.02 * 0.02 * dpi * dpi, 4 * kPi * 0.02 * dpi * 0.5);
}

// The pads a layer flashes, where drill holes belong: each copy of a step and repeat, a
// rectangle's own half sizes; strokes and clear flashes are no pads.
TEST_F(Converter, PadsAreTheDarkFlashesOfPlainApertures) {
    const std::string f = write("pads.gbr", "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.1*%\n%ADD11R,0.2X0.06*%\nD10*\n"
                                            "%SRX2Y1I1J0*%\nX5000Y5000D03*\n%SR*%\nD11*\nX20000Y10000D03*\n"
                                            "D10*\nX0Y0D02*\nX10000Y0D01*\n%LPC*%\nX30000Y30000D03*\nM02*\n");
    std::vector<Pad_flash> pads;
    std::string error;
    ASSERT_TRUE(get_gerber_pads(f, pads, &error)) << error;
    ASSERT_EQ(pads.size(), 3u);
    const double expect[3][4] = {{0.5, 0.5, 0.05, 0.05}, {1.5, 0.5, 0.05, 0.05}, {2.0, 1.0, 0.1, 0.03}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(pads[i].x, expect[i][0], 1e-9) << i;
        EXPECT_NEAR(pads[i].y, expect[i][1], 1e-9) << i;
        EXPECT_NEAR(pads[i].half_w, expect[i][2], 1e-3) << i;  // a circle's polygon reaches its radius
        EXPECT_NEAR(pads[i].half_h, expect[i][3], 1e-3) << i;
    }
}

TEST_F(Converter, RoutedFilesGiveSlotsOfTheToolWidth) {
    // Tool 0.02 in, 2:4 inches; each route's area follows from its length: a stroke of length L
    // covers L x w plus one disc of the tool at its two ends together.
    const double w = 0.02, dpi = 1000, cap = kPi * w * w / 4;
    const std::string head = "M48\nINCH,TZ\nT1C0.02\n%\nT1\n";
    const struct {
        const char* name;
        std::string body;
        double area;
    } cases[] = {
        // Lowered by M15, lifted by M16: the move after M16 cuts nothing.
        {"lowered.rou", "G00X1000Y1000\nM15\nG01X5000Y1000\nM16\nG00X1000Y5000\nG01X5000Y5000\nM17\nG05\nM30\n", 0.4 * w + cap},
        // A program that never lowers the tool routes along G01.
        {"unsaid.rou", "G00X1000Y1000\nG01X5000Y1000\nM30\n", 0.4 * w + cap},
        // Half a circle of radius 0.3 in by its centre (I, J), counter-clockwise.
        {"arc_ij.rou", "G00X2000Y5000\nM15\nG03X8000Y5000I3000J0\nM16\nM30\n", kPi * 0.3 * w + cap},
        // A quarter circle of radius 0.3 in by its radius, clockwise.
        {"arc_a.rou", "G00X2000Y5000\nM15\nG02X5000Y8000A3000\nM16\nM30\n", kPi / 2 * 0.3 * w + cap},
    };
    for (const auto& c : cases) {
        const std::string f = write(c.name, head + c.body);
        const Gerber_image img = get_gerber_raster(f, 0, 1, 0, 1, dpi, Drill_settings{});
        ASSERT_TRUE(img.valid) << c.name << ": " << img.error;
        // Edge pixels are half in, half out: the tolerance is half the outline in pixels.
        EXPECT_NEAR(stats(img).count, c.area * dpi * dpi, (2 * c.area / w + kPi * w) * dpi * 0.5 + 2) << c.name;
    }
    // Clockwise from (0.2, 0.5) to (0.5, 0.8) with radius 0.3 is the short arc about (0.5, 0.5):
    // its middle lies at 135 degrees about that centre, not on the chord.
    const Gerber_image a = get_gerber_raster(write("q.rou", head + cases[3].body), 0, 1, 0, 1, dpi, Drill_settings{});
    const double m = 0.3 * std::sqrt(0.5);
    EXPECT_TRUE(metal_at(a, 0.5 - m, 0.5 + m, 0, 1, dpi));
    EXPECT_FALSE(metal_at(a, 0.35, 0.65, 0, 1, dpi));  // the chord's middle
}

// A whole board chosen at once: the drill format is chosen against the extent of the batch's
// copper (or, where the file's header fixes it, taken from there), and the holes then land on
// the copper's pads.
TEST(DrillFormatOfABatch, HoleCentresFallOnTheBatchCopper) {
    const fs::path root = std::getenv("KORVEL_FIXTURES") ? fs::path(std::getenv("KORVEL_FIXTURES")) / "gerber"
                                                         : fs::path(GERBER_FIXTURE_DIR);
    const struct {
        const char* dir;
        std::vector<const char*> copper;
        const char* drill;
    } boards[] = {
        {"boards/freeduino", {"freeduino.cmp", "freeduino.sol"}, "freeduino.drd"},
        {"more-boards/amp24-pads", {"Top.pho", "Layer2.pho", "Layer3.pho", "Bottom.pho"}, "Drill.drl"},
        // Sets whose holes gerbv misplaces (INCH,LZ numbers shortened by their trailing zeros;
        // no format but the 2.5 of nc_param.txt), so that gerbv is no reference for them.
        {"more-boards/padsvx23-gr0101", {"052350-9R.f1", "052350-9R.f4"}, "052350-9R.drl"},
        {"more-boards/allegro-dlpc4100", {"L01_top.gbr", "L20_bot.gbr"}, "ncdrill.drl"},
    };
    int checked = 0;
    for (const auto& b : boards) {
        SCOPED_TRACE(b.dir);
        const fs::path dir = root / b.dir;
        if (!fs::exists(dir / b.drill)) continue;
        ++checked;
        std::vector<gerber::Image> copper;
        gerber::Bounds box;
        for (const char* c : b.copper) {
            copper.push_back(gerber::parse_file((dir / c).string(), Drill_settings{}));
            gerber::merge(box, gerber::image_bounds(copper.back()));
        }
        const double area[4] = {box.x_min, box.x_max, box.y_min, box.y_max};
        Drill_settings start;
        start.drill_file_found = true;
        const Drill_settings d = default_drill_format((dir / b.drill).string(), start, area);
        ASSERT_TRUE(d.use_format);
        const gerber::Image holes = gerber::parse_file((dir / b.drill).string(), d);
        const double dpi = 400;
        const int w = static_cast<int>(std::ceil((box.x_max - box.x_min) * dpi)),
                  h = static_cast<int>(std::ceil((box.y_max - box.y_min) * dpi));
        std::vector<std::vector<uint8_t>> rasters;
        for (const auto& img : copper)
            rasters.push_back(gerber::rasterize(img, box.x_min, box.y_min, box.x_min + w / dpi, box.y_min + h / dpi, w, h));
        long total = 0, on = 0;
        for (const gerber::Object& o : holes.objects)
            for (const gerber::Item& it : o.items) {
                if (!it.circle) continue;
                ++total;
                const long c = static_cast<long>((it.cx - box.x_min) * dpi);
                const long r = static_cast<long>((box.y_min + h / dpi - it.cy) * dpi);
                if (c < 0 || r < 0 || c >= w || r >= h) continue;
                for (const auto& px : rasters)
                    if (px[static_cast<size_t>(r * w + c)]) {
                        ++on;
                        break;
                    }
            }
        ASSERT_GT(total, 100);
        EXPECT_GE(on, 0.95 * total) << on << " of " << total << " hole centres on copper";
    }
    if (checked == 0) GTEST_SKIP() << "no fixture board under " << root;
}

TEST(DrillCoordinate, DecodesTheDocumentedCases) {
    struct Case {
        const char* text;
        bool inches;
        int zeros, decimals;
        bool ok;
        double value;
    } cases[] = {
        {"012500", true, 0, 4, true, 1.25},  {"012500", true, 1, 4, true, 1.25}, {"012500", true, 2, 4, true, 125.0},
        {"-012500", true, 1, 4, true, -1.25}, {"012500", false, 1, 3, true, 12.5 / 25.4}, {"0125", true, 1, 4, false, 0},
        {"012500", true, 1, 0, false, 0},    {"", true, 1, 4, false, 0},         {"012500", true, 3, 4, false, 0},
        {"99999999999", true, 1, 0, false, 0},
    };
    for (const Case& c : cases) {
        Drill_settings d;
        d.in_inches = c.inches;
        d.zero_suppression = c.zeros;
        d.decimals = c.decimals;
        double v = -7;
        EXPECT_EQ(parse_drill_coordinate(c.text, d, v), c.ok) << c.text << " " << c.zeros << " " << c.decimals;
        if (c.ok) {
            EXPECT_NEAR(v, c.value, 1e-12) << c.text;
        }
    }
}

TEST_F(Converter, DrillArgumentsDecodeLikeTheHostForAllThirtyFormats) {
    const std::string f = write("fmt.drl", "M48\nT1C0.0\n%\nT1\nX0125000Y0030000\nX0250000Y0060000\nM30\n");
    int n = 0;
    for (bool inches : {true, false})
        for (int zeros : {0, 1, 2})
            for (int dec = 2; dec <= 6; ++dec) {
                Drill_settings d;
                d.drill_file_found = true;
                d.use_format = true;
                d.in_inches = inches;
                d.zero_suppression = zeros;
                d.decimals = dec;
                double ex0, ey0, ex1, ey1;
                ASSERT_TRUE(parse_drill_coordinate("0125000", d, ex0));
                ASSERT_TRUE(parse_drill_coordinate("0030000", d, ey0));
                ASSERT_TRUE(parse_drill_coordinate("0250000", d, ex1));
                ASSERT_TRUE(parse_drill_coordinate("0060000", d, ey1));
                double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
                ASSERT_TRUE(get_gerber_bounds(f, x0, x1, y0, y1, d));
                EXPECT_NEAR(x0, ex0, 1e-9 * std::max(1.0, ex0));
                EXPECT_NEAR(x1, ex1, 1e-9 * std::max(1.0, ex1));
                EXPECT_NEAR(y0, ey0, 1e-9 * std::max(1.0, ey0));
                EXPECT_NEAR(y1, ey1, 1e-9 * std::max(1.0, ey1));
                ++n;
            }
    EXPECT_EQ(n, 30);
}

TEST_F(Converter, ExtentsIncludeApertureSizes) {
    const std::string f = write("ext.gbr", "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.1*%\n%ADD11R,0.2X0.4*%\nD10*\nX5000Y5000D03*\n"
                                           "D11*\nX20000Y10000D03*\nM02*\n");
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    Drill_settings d;
    ASSERT_TRUE(get_gerber_bounds(f, x0, x1, y0, y1, d));
    EXPECT_NEAR(x0, 0.45, 1e-9);
    EXPECT_NEAR(x1, 2.1, 1e-9);
    EXPECT_NEAR(y0, 0.45, 1e-9);
    EXPECT_NEAR(y1, 1.2, 1e-9);
    EXPECT_FALSE(d.drill_file_found);
}

TEST_F(Converter, RasterReplyIsLfOnlyWithTheFirstRowAtYMax) {
    // A pad in the upper left quarter of a 4 x 2 window.
    const std::string f = write("q.gbr", "%FSLAX24Y24*%\n%MOIN*%\n%ADD10R,0.5X0.5*%\nD10*\nX2500Y7500D03*\nM02*\n");
    const Converter_run run = run_gerber_converter({"-f", f, "-xmin", "0", "-ymin", "0", "-xmax", "2", "-ymax", "1",
                                                    "-width", "4", "-height", "2", "-binary", "true"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "w 4\nh 2\nImage begin\n1000\n0000\nImage done\n");
    const Converter_run ext = run_gerber_converter({"-f", f, "-b", "true"});
    EXPECT_EQ(ext.out, "-xmin 0 -ymin 0.5 -xmax 0.5 -ymax 1 -drill_file_found 0\n");
}

// A file the readers refuse: at which line, and the reason's text.
struct Refused_file {
    const char* name;
    std::string text;
    int line;
    const char* reason;
};

TEST_F(Converter, BadInputGivesFileLineAndReasonAndNoOutput) {
    const std::string head = "%FSLAX24Y24*%\n%MOIN*%\n";
    const Refused_file cases[] = {
        {"truncated.gbr", head + "%ADD10C,0.1*%\nD10*\nX100", 5, "without terminating"},
        {"garbage.gbr", "this is not a gerber file\n", 1, "without terminating"},
        {"binary.gbr", std::string("\x89PNG\0\x01\x02", 7), 1, "binary data"},
        {"undef_ap.gbr", head + "%ADD10C,0.1*%\nD11*\nX0Y0D03*\nM02*\n", 4, "undefined aperture D11"},
        {"undef_macro.gbr", head + "%ADD10FOO,1*%\nM02*\n", 3, "undefined macro FOO"},
        {"open_region.gbr", head + "G36*\nX0Y0D02*\nX1000Y0D01*\nX1000Y1000D01*\nM02*\n", 3, "region not closed"},
        {"sr_limit.gbr", head + "%SRX10000Y10000I0.1J0.1*%\nM02*\n", 3, "beyond limit"},
        {"bad_macro.gbr", head + "%AMX*1,1,$1x(2,0,0*%\n%ADD10X,1*%\nM02*\n", 4, "bad macro expression"},
        {"undef_tool.drl", "M48\nINCH,TZ\nT1C0.01\n%\nT5\nX1000Y1000\nM30\n", 6, "undefined tool T5"},
        {"bad.drl", "M48\nINCH,TZ\nT1C0.01\n%\nT1\nX10Z2\nM30\n", 6, "unrecognised drill command"},
        // A pattern drawn once where the program repeats it would lose holes unseen.
        {"pattern.drl", "M48\nINCH,TZ\nT1C0.01\n%\nT1\nM25\nX1000Y1000\nM01\nM02X2000Y0\nM08\nM30\n", 6,
         "pattern repeats (M25/M01/M02) are not read"},
        {"canned.rou", "M48\nINCH,TZ\nT1C0.01\n%\nT1\nG00X1000Y1000\nM15\nG32X1000Y1000A500\nM30\n", 8,
         "routed file: not a drill file (G32)"},
        {"incremental.drl", "M48\nINCH,TZ\nICI\nT1C0.01\n%\nT1\nX1000Y1000\nM30\n", 3, "incremental coordinates"},
        // Canned cycles after their coordinates, and canned text, are named, not drawn as one hole.
        {"circle.drl", "M48\nINCH\nT1C0.01\n%\nT1\nX1.0Y1.0G84X0.5\nM30\n", 6, "canned cycle G84 is not read"},
        {"slot87.drl", "M48\nINCH\nT1C0.01\n%\nT1\nX1.0Y1.0G87X3.0Y1.0\nM30\n", 6, "canned cycle G87 is not read"},
        {"circle32.drl", "M48\nINCH\nT1C0.01\n%\nT1\nX1.0Y1.0G32X1.0Y1.0A0.5\nM30\n", 6,
         "canned cycle G32 is not read"},
        {"text97.drl", "M48\nINCH\nT1C0.01\n%\nT1\nX1.0Y1.0\nM97,REV A\nM30\n", 7, "canned text (M97) is not read"},
        {"text98.drl", "M48\nINCH\nT1C0.01\n%\nT1\nM98,LOT 7\nX1.0Y1.0\nM30\n", 6, "canned text (M98) is not read"},
        {"macro_inf.gbr", head + "%AMX*1,1,1/0,0,0*%\n%ADD10X*%\nD10*\nX0Y0D03*\nM02*\n", 4, "'1/0' is not finite"},
        {"macro_nan.gbr", head + "%AMX*$1=0/0*1,1,$1,0,0*%\n%ADD10X*%\nM02*\n", 4, "is not finite"},
        // Start 0.5 inch from the centre, end 1.5 inch from it: no circle joins them.
        {"arc_radii.gbr", head + "%ADD10C,0.01*%\nD10*\nG75*\nX0Y0D02*\nG03X20000Y0I5000J0D01*\nM02*\n", 7,
         "arc start and end radii differ: 0.5 and 1.5"},
        {"arc_region.gbr", head + "G75*\nG36*\nX0Y0D02*\nG03X20000Y0I5000J0D01*\nG01X0Y0D01*\nG37*\nM02*\n", 6,
         "radii differ"},
        {"huge_circle.gbr", head + "%ADD10C,2000000000*%\nM02*\n", 3,
         "aperture D10 reaches 1e+09 inch from the origin, beyond any board (limit 100000 inch)"},
        {"huge_variable.gbr", head + "%AMBIG*$2=$1x2*1,1,$2,0,0*%\n%ADD10BIG,1" + std::string(95, '0') + "*%\nM02*\n", 4,
         "macro BIG as D10 reaches 1e+95 inch from the origin"},
        {"far_flash.gbr", "%FSLAX66Y66*%\n%MOIN*%\n%ADD10C,0.1*%\nD10*\nX5000000000000Y0D03*\nM02*\n", 5,
         "the shape reaches 5e+06 inch from the origin"},
        {"far_copies.gbr", head + "%ADD10C,0.1*%\n%SRX2Y1I500000J0*%\nD10*\nX0Y0D03*\n%SR*%\nM02*\n", 7,
         "step and repeat of 2 x 1 copies reaches 500000 inch"},
        // 20 000 primitives flashed once in a 100 x 100 step and repeat: counted, not built.
        {"macro_in_array.gbr", head + "%AMMANY*" + [] {
             std::string body;
             for (int k = 0; k < 20000; ++k) body += "1,1,0.001," + std::to_string(k % 100) + "," + std::to_string(k / 100) + "*";
             return body;
         }() + "%\n%ADD10MANY*%\n%SRX100Y100I1J1*%\nD10*\nX0Y0D03*\n%SR*%\nM02*\n", 8,
         "macro MANY flashed 10000 times would make 200000000 primitives (limit "},
        // Input echoed in a reason is cut: a megabyte-long number, a 200 kB macro expression.
        {"long_number.gbr", head + "%ADD10C,0.1*%\nD10*\nX" + std::string(1 << 20, '7') + "Y0D03*\nM02*\n", 5,
         "bad coordinate 7777777777777777777777777777777777777777\u2026"},
        {"long_expression.gbr", head + "%AMX*1,1," + [] {
             std::string e = "1";
             for (int k = 0; k < 100000; ++k) e += "+1";
             return e;
         }() + "x,0,0*%\n%ADD10X*%\nM02*\n", 4, "bad macro expression '1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+\u2026'"},
        {"long_word.drl", "M48\nINCH,TZ\nT1C0.01\n%\nT1\nX1Q" + std::string(300000, 'Q') + "\nM30\n", 6,
         "unrecognised drill command 'X1QQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQ\u2026'"},
        {"rect.svg", "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\">\n<rect width=\"10\" height=\"5\"/>\n</svg>\n",
         3, "unsupported SVG: <rect>"},
        {"relative.svg", "<svg>\n<path style=\"fill:#000000;\" d=\"M 0 0 l 10 0 L 10 10 Z\"/>\n</svg>\n", 2,
         "unsupported SVG: path command 'l'"},
        {"nan.svg", "<svg>\n<!-- a comment\nover two lines -->\n<path style=\"fill:#000000;\" d=\"M 0 0 L nan 0 L 1 1 Z\"/>\n</svg>\n",
         4, "'nan' is not a finite number"},
        {"inf.svg", "<svg>\n<path style=\"fill:#000000;\" transform=\"matrix(1,0,0,1,inf,0)\" d=\"M 0 0 L 1 0 L 1 1 Z\"/>\n</svg>\n",
         2, "'inf' is not a finite number"},
    };
    for (const Refused_file& c : cases) {
        const std::string f = fs::absolute(write(c.name, c.text)).string();
        const Converter_run run = run_gerber_converter({"-f", f, "-b", "true"});
        EXPECT_NE(run.exit_code, 0) << c.name;
        EXPECT_EQ(run.out, "") << c.name;
        const std::string expect = f + ":" + std::to_string(c.line) + ": ";
        EXPECT_EQ(run.err.rfind(expect, 0), 0u) << c.name << ": " << run.err;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << c.name << ": " << run.err.substr(0, 300);
        EXPECT_LT(run.err.find('\n'), expect.size() + 200) << c.name;  // a short line, whatever the input
        const Gerber_image img = get_gerber_raster(f, 0, 1, 0, 1, 10, Drill_settings{});
        EXPECT_FALSE(img.valid) << c.name;
        EXPECT_EQ(img.error, run.err.substr(0, run.err.find('\n'))) << c.name;
        double x0 = 5, x1 = 5, y0 = 5, y1 = 5;
        Drill_settings d;
        EXPECT_FALSE(get_gerber_bounds(f, x0, x1, y0, y1, d)) << c.name;
        EXPECT_EQ(x0, 5);
    }
    // Without a format or unit statement the file is read with the defaults, and says which.
    const std::string bare = write("bare.gbr", "%ADD10C,0.1*%\nD10*\nX10000Y10000D03*\nM02*\n");
    const Converter_run warned = run_gerber_converter({"-f", bare, "-b", "true"});
    EXPECT_EQ(warned.exit_code, 0) << warned.err;
    EXPECT_NE(warned.err.find(bare + ":3: warning: no format statement"), std::string::npos) << warned.err;
    EXPECT_NE(warned.err.find("2 integer and 4 decimal digits"), std::string::npos) << warned.err;
    EXPECT_NE(warned.err.find("read as inches"), std::string::npos) << warned.err;
    EXPECT_EQ(warned.out.rfind("-xmin 0.95", 0), 0u) << warned.out;  // X10000 as 2.4 inches: 1.0, less the radius
    // An impossible format statement is said and the conventional digits of the unit are used:
    // X10000 in inches with leading zeros left out is 1.0 (2:4), the hole 0.01 wide.
    const std::string impossible =
        write("impossible.drl", "M48\n;FILE_FORMAT=99:99\nINCH,TZ\nT1C0.01\n%\nT1\nX10000Y20000\nM30\n");
    const Converter_run told = run_gerber_converter({"-f", impossible, "-b", "true"});
    EXPECT_EQ(told.exit_code, 0) << told.err;
    EXPECT_NE(told.err.find(impossible + ":2: warning: the number format ';FILE_FORMAT=99:99' is impossible and ignored"),
              std::string::npos) << told.err;
    EXPECT_EQ(told.out.rfind("-xmin 0.995 -ymin 1.995 -xmax 1.005 -ymax 2.005", 0), 0u) << told.out;
    // A drawing in the outline subset is read by the converter too: a 2 x 1 inch rectangle.
    const std::string svg = write("ok.svg", "<?xml version=\"1.0\"?>\n<svg>\n<path style=\"fill:#000000;stroke:none;\" "
                                            "d=\"M 0 0 L 144 0 L 144 72 L 0 72 Z\"/>\n</svg>\n");
    const Gerber_image rect = get_gerber_raster(svg, 0, 3, 0, 2, 10, Drill_settings{});
    ASSERT_TRUE(rect.valid) << rect.error;
    EXPECT_EQ(stats(rect).count, 200);
    // A raster beyond the converter's size limit.
    const std::string ok = write("ok.gbr", head + "%ADD10C,0.1*%\nD10*\nX0Y0D03*\nM02*\n");
    const Converter_run big = run_gerber_converter({"-f", ok, "-xmin", "0", "-ymin", "0", "-xmax", "1", "-ymax", "1",
                                                    "-width", "100000", "-height", "100000", "-binary", "true"});
    EXPECT_NE(big.exit_code, 0);
    EXPECT_EQ(big.out, "");
    EXPECT_NE(big.err.find("beyond the limit"), std::string::npos) << big.err;
}

// An empty silkscreen or an unused copper side: settings and definitions, nothing drawn. It is
// a valid layer that is all empty and has no extents (a 0 x 0 box at the origin would widen
// the board).
TEST_F(Converter, FileThatDrawsNothingIsAnEmptyLayerWithoutExtents) {
    for (const std::string& text : {std::string("%FSLAX24Y24*%\n%MOIN*%\nG04 only a comment*\n%ADD10C,0.1*%\nM02*\n"),
                                    std::string("%FSLAX24Y24*%\n%MOMM*%\n%LPC*%\n%ADD10C,1*%\nD10*\nX0Y0D03*\nM02*\n")}) {
        const std::string f = write("empty.gbr", text);
        const Converter_run run = run_gerber_converter({"-f", f, "-b", "true"});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, "-empty 1 -drill_file_found 0\n");
        double x0 = 5, x1 = 5, y0 = 5, y1 = 5;
        Drill_settings d;
        bool empty = false;
        std::string error;
        EXPECT_FALSE(get_gerber_bounds(f, x0, x1, y0, y1, d, &error, &empty));
        EXPECT_TRUE(empty);
        EXPECT_EQ(error, "the file draws nothing");
        EXPECT_EQ(x0, 5);
        const Gerber_image img = get_gerber_raster(f, 0, 1, 0, 1, 20, Drill_settings{});
        ASSERT_TRUE(img.valid) << img.error;
        EXPECT_EQ(stats(img).count, 0);
    }
}

// A raster run asked for its extents too writes first the very line a bounds run writes, then
// the same raster as without it; the line stays when the raster then fails.
TEST_F(Converter, RasterRunWithBoundsWritesTheBoundsLineFirst) {
    const std::string drill_format[] = {"-drill_unit", "mm", "-drill_LZ_TZ", "TZ", "-drill_decimals", "3"};
    struct Case {
        const char* name;
        std::string text;
        bool with_format;
    };
    const Case cases[] = {
        {"pad.gbr", "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.1*%\nD10*\nX3000Y4000D03*\nM02*\n", false},
        {"empty.gbr", "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.1*%\nM02*\n", false},
        {"holes.drl", "M48\nINCH,LZ\nT1C0.05\n%\nT1\nX002000Y003000\nX007000Y006000\nM30\n", false},
        {"holes_mm.drl", "M48\nINCH,LZ\nT1C0.05\n%\nT1\nX002000Y003000\nX007000Y006000\nM30\n", true},
    };
    for (const Case& c : cases) {
        const std::string f = write(c.name, c.text);
        std::vector<std::string> format;
        if (c.with_format) format.assign(std::begin(drill_format), std::end(drill_format));
        auto args = [&](std::vector<std::string> a) {
            a.insert(a.end(), format.begin(), format.end());
            return a;
        };
        const std::vector<std::string> raster{"-f", f, "-xmin", "0", "-ymin", "0", "-xmax", "1", "-ymax", "1",
                                              "-width", "50", "-height", "40", "-binary", "true"};
        const Converter_run bounds = run_gerber_converter(args({"-f", f, "-b", "true"}));
        const Converter_run alone = run_gerber_converter(args(raster));
        std::vector<std::string> both_args = args(raster);
        both_args.insert(both_args.end(), {"-with_bounds", "true"});
        const Converter_run both = run_gerber_converter(both_args);
        ASSERT_EQ(bounds.exit_code, 0) << c.name << ": " << bounds.err;
        ASSERT_EQ(alone.exit_code, 0) << c.name << ": " << alone.err;
        ASSERT_EQ(both.exit_code, 0) << c.name << ": " << both.err;
        EXPECT_EQ(both.out, bounds.out + alone.out) << c.name;
        EXPECT_EQ(both.err, alone.err) << c.name;
    }
    // Rasters that fail once the file is read: the extents came first.
    const std::string f = fs::absolute(write("pad.gbr", cases[0].text)).string();
    const Converter_run bounds = run_gerber_converter({"-f", f, "-b", "true"});
    EXPECT_EQ(bounds.out, "-xmin 0.25 -ymin 0.35 -xmax 0.35 -ymax 0.45 -drill_file_found 0\n");
    struct Failing {
        const char* width;
        std::uint64_t memory;
        std::string says;
    };
    const Failing failing[] = {
        {"40000", 256u << 20, f + ":0: out of memory (address-space limit 256 MiB)"},  // 1.6 GB of raster
        {"100000", std::uint64_t{4} << 30, f + ":0: raster of 100000 x 100000 pixels is beyond the limit"},
        {"0", std::uint64_t{4} << 30, "gerber_converter: empty raster window"},
    };
    for (const Failing& c : failing) {
        set_gerber_converter_memory_limit(c.memory);
        const std::string height = c.width == std::string("0") ? "1" : c.width;
        const Converter_run run = run_gerber_converter({"-f", f, "-xmin", "0", "-ymin", "0", "-xmax", "1", "-ymax", "1",
                                                        "-width", c.width, "-height", height, "-binary", "true",
                                                        "-with_bounds", "true"});
        set_gerber_converter_memory_limit(std::uint64_t{4} << 30);
        EXPECT_NE(run.exit_code, 0) << c.says;
        EXPECT_EQ(run.first_error_line(), c.says);
        EXPECT_EQ(run.out, bounds.out) << c.says;
    }
}

// The converter runs in its own folder: a design path relative to ours reaches it absolute.
TEST_F(Converter, RelativeDesignPathIsMeasured) {
    write("rel.gbr", "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.1*%\nD10*\nX10000Y10000D03*\nM02*\n");
    const fs::path before = fs::current_path();
    fs::current_path(dir_);
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    Drill_settings d;
    std::string error;
    const bool ok = get_gerber_bounds("rel.gbr", x0, x1, y0, y1, d, &error);
    fs::current_path(before);
    ASSERT_TRUE(ok) << error;
    EXPECT_NEAR(x0, 0.95, 1e-9);
    EXPECT_NEAR(x1, 1.05, 1e-9);
}

// Under its address-space limit the converter says which limit it met, naming the file; a
// converter that dies of a signal is reported with the signal and the limit.
TEST_F(Converter, MemoryLimitAndCrashAreNamed) {
    const std::string f = fs::absolute(write("pad.gbr", "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.1*%\nD10*\nX0Y0D03*\nM02*\n")).string();
    set_gerber_converter_memory_limit(256u << 20);
    // 40 000 x 40 000 bytes of raster need 1.6 GB.
    const Converter_run run = run_gerber_converter({"-f", f, "-xmin", "0", "-ymin", "0", "-xmax", "1", "-ymax", "1",
                                                    "-width", "40000", "-height", "40000", "-binary", "true"});
    set_gerber_converter_memory_limit(std::uint64_t{4} << 30);
    EXPECT_NE(run.exit_code, 0);
    EXPECT_EQ(run.first_error_line(), f + ":0: out of memory (address-space limit 256 MiB)");

    const std::string crash = write("crash.sh", "#!/bin/sh\nkill -SEGV $$\n");
    chmod(crash.c_str(), 0755);
    set_gerber_converter_path(crash);
    const Gerber_image img = get_gerber_raster(f, 0, 1, 0, 1, 10, Drill_settings{});
    EXPECT_FALSE(img.valid);
    EXPECT_EQ(img.error, "the Gerber converter failed, crashed (signal 11, Segmentation fault); it runs under an "
                         "address-space limit of 4 GiB, which a file that needs more memory meets");
}

TEST(ReaderBudget, EveryHoleRouteAndContourPointIsChargedWhereItIsRead) {
    // Small limits, and files that pass them only part of the way: the refusal must come at the
    // line whose shape goes over, not after the whole file has been built. A circle of 5000 inch
    // needs more than 20 000 chords for a twentieth of a mil of chord error (pi / acos(1 - 1e-8)
    // = 22 214), so it is drawn with the most segments a circle gets, 20 000.
    gerber::Limits limits;
    limits.max_primitives = 1000;
    limits.max_points = 100000;
    const std::string drill_head = "M48\nINCH,TZ\nT1C0.01\n%\nT1\n";  // 5 lines
    auto repeat = [](const std::string& line, int n) {
        std::string s;
        for (int k = 0; k < n; ++k) s += line;
        return s;
    };
    const Refused_file cases[] = {
        // A routed full circle is a ring of two 20 000-point contours: the third goes over.
        {"rings.rou", drill_head + "G00X0Y0\nM15\n" + repeat("G02X0.0Y0.0I5000.0J0.0\n", 5) + "M30\n", 10,
         "the routed arc would make 120000 outline points (limit 100000)"},
        // One hit, then a repeat of 5000: refused as a count, before any copy is made.
        {"repeat.drl", drill_head + "X0.0Y0.0\nR5000X0.0001\nM30\n", 7,
         "the repeat of 5000 holes would make 5001 primitives (limit 1000)"},
        // A slot is two end discs and the rectangle between them: the 334th makes 1002.
        {"slots.drl", drill_head + repeat("X0.0Y0.0G85X0.1Y0.0\n", 400) + "M30\n", 5 + 334,
         "the slot would make 1002 primitives (limit 1000)"},
        {"routes.rou", drill_head + "G00X0Y0\nM15\n" + repeat("G01X0.1Y0.0\nG01X0.0Y0.0\n", 200) + "M30\n", 7 + 334,
         "the route would make 1002 primitives (limit 1000)"},
        // A region's contours: each full arc adds 20 000 points to its start point; the fifth
        // arc goes over while the region is still open.
        {"region.gbr", "%FSLAX66Y66*%\n%MOIN*%\nG75*\nG36*\n" + repeat("X0Y0D02*\nG03X0Y0I5000000000J0D01*\n", 6) +
                           "G37*\nM02*\n", 14, "the region would make 100005 outline points (limit 100000)"},
        // Macro primitives of a few bytes that draw many rings, made when an aperture is
        // defined: a moire of 1000 rings (two circles each) and thermals of quarter rings.
        {"moire.gbr", "%FSLAX24Y24*%\n%MOIN*%\n%AMM*6,0,0,10000,0.5,0.5,1000,0,0,0*%\n%ADD10M*%\nM02*\n", 4,
         "the moire primitive would make 120000 outline points (limit 100000)"},
        {"thermal.gbr", "%FSLAX24Y24*%\n%MOIN*%\n%AMT*" + repeat("7,0,0,10000,9000,1,0*", 10) + "%\n%ADD10T*%\nM02*\n", 4,
         "the thermal primitive would make "},
    };
    for (const Refused_file& c : cases) {
        try {
            gerber::parse_text(c.text, c.name, Drill_settings{}, limits);
            ADD_FAILURE() << c.name << " was read";
        } catch (const gerber::Parse_error& e) {
            const std::string what = e.what(), expected = std::string(c.name) + ":" + std::to_string(c.line) + ": " + c.reason;
            EXPECT_EQ(what.substr(0, expected.size()), expected);
        }
    }
    // Under the limits the same kinds of shapes are read whole: two rings, 900 holes.
    const gerber::Image rings = gerber::parse_text(
        drill_head + "G00X0Y0\nM15\n" + repeat("G02X0.0Y0.0I5000.0J0.0\n", 2) + "M30\n", "two.rou", Drill_settings{}, limits);
    EXPECT_EQ(rings.objects.size(), 2u);
    const gerber::Image holes =
        gerber::parse_text(drill_head + "X0.0Y0.0\nR899X0.0001\nM30\n", "holes.drl", Drill_settings{}, limits);
    EXPECT_EQ(holes.objects.size(), 900u);
}

// What a file may make follows its size: a few hundred bytes asking for millions of pads, holes
// or contour points by step and repeat, repeat codes or routed rings are refused at the line
// that asks, with the limit and the file's size; a panel that steps a real board is read.
TEST(ReaderBudget, WhatAFileMayMakeFollowsItsSize) {
    const std::string gerber_head = "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.005*%\nD10*\n";  // 4 lines
    const std::string drill_head = "M48\nINCH,TZ\nT1C0.01\n%\nT1\n";                   // 5 lines
    auto repeat = [](const std::string& line, int n) {
        std::string s;
        for (int k = 0; k < n; ++k) s += line;
        return s;
    };
    struct Case {
        const char* name;
        std::string text;
        int line;
        const char* reason;
    };
    const Case cases[] = {
        {"pads.gbr", gerber_head + "%SRX1000Y1000I0.01J0.01*%\nX0Y0D03*\n%SR*%\nM02*\n", 7,
         "step and repeat would make 1000000 objects (limit "},
        {"repeat.drl", drill_head + "X0.0Y0.0\nR999999X0.0001\n" + repeat("R999999Y0.0001\n", 8) + "M30\n", 7,
         "the repeat of 999999 holes would make 1000000 objects (limit "},
        {"rings.rou", drill_head + "G00X0Y0\nM15\n" + repeat("G02X0.0Y0.0I5000.0J0.0\n", 5000) + "M30\n", 0,
         "the routed arc would make "},
    };
    for (const Case& c : cases) {
        const std::string bytes = " for a file of " + std::to_string(c.text.size()) + " bytes)";
        try {
            gerber::parse_text(c.text, c.name, Drill_settings{});
            ADD_FAILURE() << c.name << " was read";
        } catch (const gerber::Parse_error& e) {
            const std::string what = e.what();
            if (c.line > 0) EXPECT_EQ(what.rfind(std::string(c.name) + ":" + std::to_string(c.line) + ": ", 0), 0u) << what;
            EXPECT_NE(what.find(c.reason), std::string::npos) << what;
            EXPECT_NE(what.find(bytes), std::string::npos) << what;
        }
    }
    // A board of 2000 pads (about 30 kB) stepped 10 x 10 into a panel: 200 000 objects, read.
    std::string board = gerber_head + "%SRX10Y10I2J2*%\n";
    for (int k = 0; k < 2000; ++k) board += "X" + std::to_string(k % 50 * 300) + "Y" + std::to_string(k / 50 * 300) + "D03*\n";
    board += "%SR*%\nM02*\n";
    EXPECT_EQ(gerber::parse_text(board, "panel.gbr", Drill_settings{}).objects.size(), 200000u);
}

TEST(Rasterize, AbuttingSquareFlashesGiveASolidStrip) {
    // A row and a column of 0.6 mil squares flashed edge to edge (a bitmap logo's pixels), drawn
    // at several window origins and resolutions. All lengths are whole micro-inches and every
    // pixel centre is too, so the union of the squares is decided exactly in integers: a centre
    // on an inner shared edge lies inside the union and must be metal. Centres on the strip's
    // outer border are left out of the comparison (either side of a half-open test is right).
    const long pitch = 600, n = 40, x0 = 10000, y0 = 10000;  // micro-inches; first square's centre
    std::string text = "%FSLAX36Y36*%\n%MOIN*%\n%ADD10R,0.000600X0.000600*%\nD10*\n";
    for (long k = 0; k < n; ++k) text += "X" + std::to_string(x0 + k * pitch) + "Y" + std::to_string(y0) + "D03*\n";
    for (long k = 1; k < n; ++k) text += "X" + std::to_string(x0) + "Y" + std::to_string(y0 + k * pitch) + "D03*\n";
    text += "M02*\n";
    const gerber::Image image = gerber::parse_gerber(text, "logo.gbr");
    // Union: the row [x0-300, x0+600n-300) x [y0-300, y0+300) and the column likewise in y.
    auto inside = [&](long x, long y, bool& on_border) {
        const long lo = -pitch / 2, hi = pitch * n - pitch / 2;
        const bool in_row = x - x0 >= lo && x - x0 <= hi && y - y0 >= lo && y - y0 <= pitch / 2;
        const bool in_col = y - y0 >= lo && y - y0 <= hi && x - x0 >= lo && x - x0 <= pitch / 2;
        const bool strict_row = x - x0 > lo && x - x0 < hi && y - y0 > lo && y - y0 < pitch / 2;
        const bool strict_col = y - y0 > lo && y - y0 < hi && x - x0 > lo && x - x0 < pitch / 2;
        on_border = (in_row || in_col) && !(strict_row || strict_col);
        return strict_row || strict_col;
    };
    long inner_edge_centres = 0;
    for (long dpi : {1000L, 2000L, 4000L, 5000L}) {
        const long half = 500000 / dpi;  // half a pixel in micro-inches
        for (long origin : {9000L, 9100L, 9200L, 9300L, 9400L, 9537L}) {
            SCOPED_TRACE("dpi " + std::to_string(dpi) + ", origin " + std::to_string(origin));
            const long cols = (x0 + pitch * n - origin) / (2 * half) + 2;
            const long x_min = origin, y_min = origin, x_max = origin + cols * 2 * half, y_max = x_max;
            const auto px = gerber::rasterize(image, x_min * 1e-6, y_min * 1e-6, x_max * 1e-6, y_max * 1e-6,
                                              static_cast<int>(cols), static_cast<int>(cols));
            long wrong = 0;
            for (long r = 0; r < cols; ++r)
                for (long c = 0; c < cols; ++c) {
                    const long x = x_min + (2 * c + 1) * half, y = y_max - (2 * r + 1) * half;
                    bool border = false;
                    const bool in = inside(x, y, border);
                    if (border) continue;
                    if (in && ((x - x0 + pitch / 2) % pitch == 0 || (y - y0 + pitch / 2) % pitch == 0)) ++inner_edge_centres;
                    if ((px[static_cast<size_t>(r * cols + c)] != 0) != in) ++wrong;
                }
            EXPECT_EQ(wrong, 0);
        }
    }
    // The table must put pixel centres on shared edges, or it checks nothing about slits.
    EXPECT_GT(inner_edge_centres, 100);
}

TEST(RasterStrips, PlansFollowTheSplitRules) {
    auto widths = [](const std::vector<Raster_strip>& s) {
        std::vector<int> w;
        for (const auto& x : s) w.push_back(x.width);
        return w;
    };
    EXPECT_EQ(widths(plan_raster_strips(0, 1, 0, 1, 32766, 10)), (std::vector<int>{32766}));
    EXPECT_EQ(widths(plan_raster_strips(0, 1, 0, 1, 32767, 10)), (std::vector<int>{32766, 1}));
    const auto s = plan_raster_strips(0, 10, 0, 1, 70000, 7000);
    ASSERT_EQ(widths(s), (std::vector<int>{32766, 32766, 4468}));
    EXPECT_NEAR(s[0].x_hi, 4.680857, 1e-6);
    EXPECT_NEAR(s[1].x_hi, 9.361714, 1e-6);
    EXPECT_EQ(s[2].x_hi, 10.0);
    EXPECT_EQ(s[1].col_offset, 32766);
    EXPECT_EQ(s[2].col_offset, 65532);
    const auto s2 = plan_raster_strips(2, 12, 0, 1, 70000, 7000);
    EXPECT_NEAR(s2[0].x_hi, 6.680857, 1e-6);
    EXPECT_NEAR(s2[1].x_hi, 11.361714, 1e-6);
    const auto both = plan_raster_strips(0, 1, 0, 1, 40000, 40000);
    ASSERT_EQ(widths(both), (std::vector<int>{32766, 7234}));
    EXPECT_EQ(both[0].height, 40000);
    // Split along y: the band at y_min is requested first and goes to the bottom of the image.
    const auto ys = plan_raster_strips(0, 1, 0, 4, 10, 40000);
    ASSERT_EQ(ys.size(), 2u);
    EXPECT_EQ(ys[0].y_lo, 0.0);
    EXPECT_EQ(ys[0].height, 32766);
    EXPECT_EQ(ys[0].row_offset, 40000 - 32766);
    EXPECT_EQ(ys[1].row_offset, 0);
    EXPECT_EQ(ys[1].y_hi, 4.0);
}

TEST(RasterReply, ReadsTheDocumentedForms) {
    int w = 0, h = 0;
    std::vector<uint8_t> v;
    ASSERT_TRUE(parse_raster_reply("w 3\nh 2\nImage begin\n010\n110\nImage done\n", w, h, v));
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(v, (std::vector<uint8_t>{0, 255, 0, 255, 255, 0}));
    EXPECT_FALSE(parse_raster_reply("w x\nh 2\nImage begin\n010\n110\nImage done\n", w, h, v));
    EXPECT_FALSE(parse_raster_reply("w 3\nh 2\nImage begin\n010\n11\nImage done\n", w, h, v));  // short
    EXPECT_FALSE(parse_raster_reply("w 3\nh 2\r\nImage begin\r\n010\r\n110\r\nImage done\r\n", w, h, v));
}

// A stand-in converter: a shell script in the test's folder.
class Fake_converter : public Converter {
protected:
    void SetUp() override {
        Converter::SetUp();
        design_ = write("x.gbr", "%FSLAX24Y24*%\n");  // korvel refuses a design file that is not there
    }
    std::string design_;
    std::string fake(const std::string& body) {
        const std::string path = write("fake_converter", "#!/bin/sh\n" + body);
        chmod(path.c_str(), 0755);
        set_gerber_converter_path(path);
        return path;
    }
};

TEST_F(Fake_converter, ArgumentsArriveWholeAndStripsPasteInPlace) {
    // Records its arguments, answers each strip with ones when it is 32766 wide, else zeros.
    fake("for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"" + dir_ + "/args\"; done\n"
         "W=0; H=0; while [ $# -gt 0 ]; do case $1 in -width) W=$2;; -height) H=$2;; esac; shift; done\n"
         "v=0; [ $W -eq 32766 ] && v=1\n"
         "printf 'w %s\\nh %s\\nImage begin\\n' $W $H\n"
         "r=0; while [ $r -lt $H ]; do awk -v n=$W -v v=$v 'BEGIN{s=\"\"; for(i=0;i<n;i++) s=s v; print s}'; r=$((r+1)); done\n"
         "printf 'Image done\\n'\n");
    const std::string design = write("a \"quoted\" name;$(x).gbr", "%FSLAX24Y24*%\n");
    Drill_settings d;
    d.drill_file_found = true;
    d.use_format = true;
    d.in_inches = false;
    d.zero_suppression = 1;
    d.decimals = 3;
    const Gerber_image img = get_gerber_raster(design, 0, 40000, 0, 1, 1, d);
    ASSERT_TRUE(img.valid) << img.error;
    ASSERT_EQ(img.width, 40000);
    ASSERT_EQ(img.height, 1);
    EXPECT_EQ(img.pixels[0], 255);
    EXPECT_EQ(img.pixels[32765], 255);
    EXPECT_EQ(img.pixels[32766], 0);
    EXPECT_EQ(img.pixels[39999], 0);
    std::ifstream in(dir_ + "/args");
    std::vector<std::string> args;
    for (std::string l; std::getline(in, l);) args.push_back(l);
    const std::vector<std::string> first{"-f", design, "-xmin", "0.000000", "-ymin", "0.000000", "-xmax", "32766.000000",
                                         "-ymax", "1.000000", "-width", "32766", "-height", "1", "-binary", "true",
                                         "-drill_unit", "mm", "-drill_LZ_TZ", "LZ", "-drill_decimals", "3"};
    ASSERT_EQ(args.size(), 2 * first.size());
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + static_cast<long>(first.size())), first);
    EXPECT_EQ(args[first.size() + 3], "32766.000000");
    EXPECT_EQ(args[first.size() + 7], "40000.000000");
}

TEST_F(Fake_converter, ShortOrFailedRepliesMakeTheImageInvalid) {
    fake("printf 'w 2\\nh 2\\nImage begin\\n11\\n1\\nImage done\\n'\n");
    EXPECT_FALSE(get_gerber_raster(design_, 0, 2, 0, 2, 1, Drill_settings{}).valid);
    fake("printf 'w 1\\nh 1\\nImage begin\\n1\\nImage done\\n'\nexit 3\n");
    const Gerber_image img = get_gerber_raster(design_, 0, 1, 0, 1, 1, Drill_settings{});
    EXPECT_FALSE(img.valid);
    EXPECT_NE(img.error.find("exit code 3"), std::string::npos) << img.error;
    set_gerber_converter_path(dir_ + "/missing_converter");
    EXPECT_FALSE(get_gerber_raster(design_, 0, 1, 0, 1, 1, Drill_settings{}).valid);
}

TEST_F(Fake_converter, HangingConverterIsStoppedAtTheTimeOut) {
    for (const std::string& body : {std::string("exec sleep 30\n"), std::string("trap '' TERM\nwhile :; do sleep 0.05; done\n")}) {
        fake("echo $$ > \"" + dir_ + "/pid\"\n" + body);
        set_gerber_converter_timeout(0.5);
        const auto t0 = std::chrono::steady_clock::now();
        const Gerber_image img = get_gerber_raster(design_, 0, 1, 0, 1, 10, Drill_settings{});
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_FALSE(img.valid);
        EXPECT_NE(img.error.find("did not finish in time"), std::string::npos) << img.error;
        EXPECT_LT(took, 5.0);
        std::ifstream in(dir_ + "/pid");
        pid_t pid = 0;
        in >> pid;
        ASSERT_GT(pid, 0);
        EXPECT_EQ(::kill(pid, 0), -1) << "converter " << pid << " still exists";
    }
}

}  // namespace

namespace {

TEST_F(Converter, HeaderlessDrillProgramIsRewrittenAndMeasured) {
    const std::string f = write("headerless.drl",
        ";Holesize 1. = 35.000000 Tolerance = +0.000000/-0.000000 PLATED MILS Quantity = 2\r\n"
        ";Holesize 2. = 125.000000 Tolerance = +0.000000/-0.000000 NON_PLATED MILS Quantity = 1\r\n"
        "%\r\nG90\r\nX001000Y002000\r\nX003000Y002000\r\nM00\r\nX005000Y005000\r\nM30\r\n");
    EXPECT_FALSE(is_excellon_drill_file(f));
    EXPECT_TRUE(is_headerless_drill_file(f));
    EXPECT_EQ(rewrite_headerless_drill(f),
              ";Holesize 1. = 35.000000 Tolerance = +0.000000/-0.000000 PLATED MILS Quantity = 2\n"
              ";Holesize 2. = 125.000000 Tolerance = +0.000000/-0.000000 NON_PLATED MILS Quantity = 1\n"
              "M48\nINCH\nT10C0.035000\nT11C0.125000\n%\nT10\nG90\nX001000Y002000\nX003000Y002000\nT11\n"
              "X005000Y005000\nM30\n");
    // The reader's temporary files go to $TMPDIR: a folder of this test's own, so that the files
    // of tests running beside it do not count.
    const std::string tmp = dir_ + "/tmp";
    fs::create_directory(tmp);
    struct Tmpdir_Guard {
        const char* old = std::getenv("TMPDIR");
        std::string saved = old ? old : "";
        ~Tmpdir_Guard() {
            if (old) setenv("TMPDIR", saved.c_str(), 1);
            else unsetenv("TMPDIR");
        }
    } restore_tmpdir;
    setenv("TMPDIR", tmp.c_str(), 1);
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    Drill_settings d;
    ASSERT_TRUE(get_gerber_bounds(f, x0, x1, y0, y1, d));
    EXPECT_TRUE(d.drill_file_found);
    EXPECT_NEAR(x0, 0.1 - 0.0175, 1e-9);
    EXPECT_NEAR(x1, 0.5 + 0.0625, 1e-9);
    EXPECT_NEAR(y0, 0.2 - 0.0175, 1e-9);
    EXPECT_NEAR(y1, 0.5 + 0.0625, 1e-9);
    const Gerber_image img = get_gerber_raster(f, 0, 1, 0, 1, 200, d);
    ASSERT_TRUE(img.valid) << img.error;
    // The plated holes are drawn, the unplated one (Holesize 2.) is no conductor.
    EXPECT_TRUE(metal_at(img, 0.1, 0.2, 0, 1, 200));
    EXPECT_TRUE(metal_at(img, 0.3, 0.2, 0, 1, 200));
    EXPECT_FALSE(metal_at(img, 0.5, 0.5, 0, 1, 200));
    EXPECT_FALSE(metal_at(img, 0.3, 0.5, 0, 1, 200));
    for (const auto& e : fs::directory_iterator(tmp)) ADD_FAILURE() << "left behind: " << e.path();
    // Drill markers: M48 and M30 without a "%" line is no Excellon file.
    EXPECT_FALSE(is_excellon_drill_file(write("nopct.drl", "M48\nT1C0.8\nX1000Y2000\nM30\n")));
    EXPECT_TRUE(is_excellon_drill_file(write("full.drl", "M48\nT1C0.8\n%\nX1000Y2000\nM30\n")));
}

}  // namespace

namespace {
// ---- Outlines (-svg) and the resolution finder ----

// Switches the process (and the converter it starts) to a decimal-comma locale for one scope.
class Decimal_comma_locale {
public:
    Decimal_comma_locale() {
        const char* old = std::setlocale(LC_ALL, nullptr);
        saved_ = old ? old : "C";
        ok_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
        if (ok_) ::setenv("LC_ALL", "de_DE.UTF-8", 1);
    }
    ~Decimal_comma_locale() {
        std::setlocale(LC_ALL, saved_.c_str());
        ::unsetenv("LC_ALL");
    }
    bool ok() const { return ok_; }

private:
    std::string saved_;
    bool ok_ = false;
};

const std::string kTwoPads =
    "%FSLAX24Y24*%\n%MOIN*%\n%ADD10R,0.1X0.1*%\nD10*\nX500Y500D03*\nX1600Y500D03*\nM02*\n";

TEST_F(Converter, OutlinesOfTwoPadsGiveTheGapDpiAlsoUnderADecimalComma) {
    const std::string pads = write("pads.gbr", kTwoPads);
    const Polygon_list rings = get_gerber_as_polys(pads, Drill_settings{}, DXF_settings{});
    ASSERT_EQ(rings.size(), 2u);
    // Facing sides at x = 0.1 and x = 0.11: 2.1 * sqrt(2) / 0.01.
    EXPECT_NEAR(find_min_feature(rings), 296.98484809835, 1e-6);

    Decimal_comma_locale de;
    if (!de.ok()) GTEST_SKIP() << "no de_DE.UTF-8 locale installed";
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.1f", 0.5);
    ASSERT_STREQ(buf, "0,5");  // the locale really writes a comma
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    Drill_settings drill;
    ASSERT_TRUE(get_gerber_bounds(pads, x0, x1, y0, y1, drill));
    EXPECT_NEAR(x0, 0.0, 1e-9);
    EXPECT_NEAR(x1, 0.21, 1e-9);
    EXPECT_NEAR(y1, 0.1, 1e-9);
    EXPECT_NEAR(find_min_feature(get_gerber_as_polys(pads, Drill_settings{}, DXF_settings{})), 296.98484809835, 1e-6);
    const Gerber_image img = get_gerber_raster(pads, 0.0, 0.21, 0.0, 0.1, 100, Drill_settings{});
    ASSERT_TRUE(img.valid) << img.error;
    EXPECT_EQ(stats(img).count, 200);
}

TEST_F(Converter, OutlinesKeepHolesClearObjectsAndCircles) {
    // The 1 x 1 in square with its cut-in hole: the outline must cut the hole out again.
    const std::string head = "%FSLAX24Y24*%\n%MOIN*%\n";
    const std::string cut_in = write("cutin.gbr", head +
        "G36*\nX10000Y10000D02*\nG01X20000Y10000D01*\nX20000Y20000D01*\nX10000Y20000D01*\nX10000Y10000D01*\n"
        "X12500Y12500D01*\nX12500Y17500D01*\nX17500Y17500D01*\nX17500Y12500D01*\nX12500Y12500D01*\nX10000Y10000D01*\nG37*\nM02*\n");
    const std::string clear = write("clear.gbr", head +
        "G36*\nX10000Y10000D02*\nG01X20000Y10000D01*\nX20000Y20000D01*\nX10000Y20000D01*\nX10000Y10000D01*\nG37*\n"
        "%LPC*%\nG36*\nX12500Y12500D02*\nX17500Y12500D01*\nX17500Y17500D01*\nX12500Y17500D01*\nX12500Y12500D01*\nG37*\nM02*\n");
    for (const std::string& f : {cut_in, clear}) {
        const Polygon_list rings = get_gerber_as_polys(f, Drill_settings{}, DXF_settings{});
        std::vector<int> raster;
        int w = 0, h = 0;
        ASSERT_TRUE(rasterize_polys(rings, 100, raster, w, h, 0.5, 2.5, 0.5, 2.5, false)) << f;
        EXPECT_EQ(std::count_if(raster.begin(), raster.end(), [](int v) { return v != 0; }), 7500) << f;
    }
    // A round pad's outline: area within the curve approximation of pi r^2.
    const std::string pad = write("pad.gbr", head + "%ADD10C,0.2*%\nD10*\nX10000Y10000D03*\nM02*\n");
    const Polygon_list disc = get_gerber_as_polys(pad, Drill_settings{}, DXF_settings{});
    ASSERT_EQ(disc.size(), 1u);
    double area = 0;
    for (size_t i = 0; i < disc[0].size(); ++i) {
        const V3d& a = disc[0][i];
        const V3d& b = disc[0][(i + 1) % disc[0].size()];
        area += a.x * b.y - b.x * a.y;
    }
    EXPECT_NEAR(std::fabs(area) / 2, kPi * 0.01, kPi * 0.01 * 1e-3);
    // Bad input: no outline, and the reason comes back.
    std::string error;
    EXPECT_TRUE(get_gerber_as_polys(write("bad.gbr", "%FSLAX24Y24*%\nD77*\n"), Drill_settings{}, DXF_settings{}, &error).empty());
    EXPECT_NE(error.find("bad.gbr:"), std::string::npos) << error;
}

// ---- Export (-export_to): the image with DARK/CLEAR polygons laid over it ----

std::string poly_block(bool dark, const std::vector<std::pair<double, double>>& pts) {
    std::string s = std::string("BEGIN_POLY\n") + (dark ? "DARK\n" : "CLEAR\n");
    for (auto [x, y] : pts) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%g\n%g\n", x, y);
        s += buf;
    }
    return s + "END_POLY\n";
}

TEST_F(Converter, ConverterEndsWithItsParentAndRemovesWhatItWasWriting) {
    // This test process adopts what its child leaves behind, so it can see how it ended.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // A stand-in for korvel starts the real converter on an export whose target is a FIFO: its
    // open waits for our reader, and its output (far more than a pipe holds) stops it halfway.
    std::string input = "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.01*%\nD10*\n";
    for (int k = 0; k < 20000; ++k) input += "X" + std::to_string(k % 100 * 100) + "Y" + std::to_string(k / 100 * 100) + "D03*\n";
    const std::string design = write("many.gbr", input + "M02*\n");
    const std::string list = write("list.txt", "");
    const std::string target = dir_ + "/out.gbr.partial";
    ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t korvel = fork();
    ASSERT_GE(korvel, 0);
    if (korvel == 0) {
        std::string error;
        const pid_t c = start_child({GERBER_CONVERTER_PROGRAM, "-f", design, "-export_to", target, "-polygon_list_file", list},
                                    Child_options{}, error);
        [[maybe_unused]] const ssize_t n = ::write(report[1], &c, sizeof c);
        ::pause();
        _exit(0);
    }
    pid_t converter = -1;
    ASSERT_EQ(::read(report[0], &converter, sizeof converter), static_cast<ssize_t>(sizeof converter));
    ASSERT_GT(converter, 0);
    const int fifo = ::open(target.c_str(), O_RDONLY);  // returns once the converter writes
    ASSERT_GE(fifo, 0);
    char some[16];
    ASSERT_GT(::read(fifo, some, sizeof some), 0);
    ::kill(korvel, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(korvel, &status, 0), korvel);
    // Killed with its parent (nothing else ends it: its output is never read to the end). The
    // wait is bounded only so that a converter left running fails the test instead of hanging it.
    pid_t ended = 0;
    for (int k = 0; k < 6000 && (ended = waitpid(converter, &status, WNOHANG)) == 0; ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (ended != converter) {
        ::kill(converter, SIGKILL);
        waitpid(converter, &status, 0);
        ADD_FAILURE() << "the converter outlived its parent";
    }
    ::close(fifo);
    ::close(report[0]), ::close(report[1]);
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    EXPECT_TRUE(WIFEXITED(status) || WIFSIGNALED(status));
    EXPECT_FALSE(fs::exists(fs::symlink_status(target))) << "the half-written output is left behind";
}

TEST_F(Converter, ExportDrawsTheInputWithThePolygonsPixelForPixel) {
    // Pads, a trace, a region with a hole, a clear object and a macro with an exposure-off
    // primitive (which clears only inside its own flash).
    const std::string input = write("in.gbr",
        "%FSLAX36Y36*%\n%MOIN*%\n%ADD10C,0.0537*%\n%ADD11R,0.0733X0.0411*%\n%ADD12C,0.0123*%\n"
        "%AMTH*1,1,0.2,0,0*1,0,0.1,0,0*21,1,0.02,0.25,0,0,45*%\n%ADD13TH*%\n"
        "D10*\nX103000Y207000D03*\nD11*\nX311000Y95000D03*\nD12*\nX50000Y50000D02*\nG01X430000Y390000D01*\n"
        "G36*\nX600000Y100000D02*\nX900000Y100000D01*\nX900000Y400000D01*\nX600000Y400000D01*\nX600000Y100000D01*\n"
        "X700000Y200000D01*\nX700000Y300000D01*\nX800000Y300000D01*\nX800000Y200000D01*\nX700000Y200000D01*\nX600000Y100000D01*\nG37*\n"
        "%LPC*%\nD10*\nX810000Y150000D03*\n%LPD*%\nD13*\nX250000Y600000D03*\nM02*\n");
    // Polygons on pixel edges of the 200 dpi raster below (0.005 in pitch).
    const std::string list = write("list.txt",
        poly_block(true, {{0.05, 0.75}, {0.4, 0.75}, {0.4, 0.9}, {0.05, 0.9}}) +
        poly_block(false, {{0.62, 0.12}, {0.88, 0.12}, {0.88, 0.16}, {0.62, 0.16}}) +
        poly_block(true, {{0.7, 0.6}, {0.95, 0.6}, {0.825, 0.85}}) +
        poly_block(false, {{0.2, 0.55}, {0.3, 0.55}, {0.3, 0.65}, {0.2, 0.65}}));
    const std::string out = dir_ + "/out file.gbr";
    const Converter_run run = run_gerber_converter({"-f", input, "-export_to", out, "-polygon_list_file", list});
    ASSERT_EQ(run.exit_code, 0) << run.err;

    const double x0 = 0.0, x1 = 1.0, y0 = 0.0, y1 = 1.0, dpi = 200;
    const Gerber_image want = get_gerber_raster(input, x0, x1, y0, y1, dpi, Drill_settings{});
    const Gerber_image got = get_gerber_raster(out, x0, x1, y0, y1, dpi, Drill_settings{});
    ASSERT_TRUE(want.valid && got.valid) << want.error << got.error;
    std::vector<uint8_t> expected = want.pixels;
    // Lay each polygon over the input's raster: a pixel takes the polygon's polarity when its
    // centre lies inside (even-odd crossing test).
    const auto polys = gerber::parse_polygon_list(
        [&] { std::ifstream f(list); std::stringstream s; s << f.rdbuf(); return s.str(); }(), "list");
    for (const auto& p : polys) {
        for (int r = 0; r < want.height; ++r)
            for (int c = 0; c < want.width; ++c) {
                const double x = x0 + (c + 0.5) / dpi, y = y1 - (r + 0.5) / dpi;
                bool in = false;
                for (size_t i = 0, j = p.points.size() - 1; i < p.points.size(); j = i++) {
                    const auto& a = p.points[i];
                    const auto& b = p.points[j];
                    if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) in = !in;
                }
                if (in) expected[static_cast<size_t>(r) * want.width + c] = p.dark ? 255 : 0;
            }
    }
    ASSERT_EQ(got.pixels.size(), expected.size());
    long differ = 0;
    for (size_t i = 0; i < expected.size(); ++i) differ += (expected[i] != 0) != (got.pixels[i] != 0);
    EXPECT_EQ(differ, 0);
    EXPECT_GT(stats(got).count, 5000);  // not an empty picture

    // A list that is not one: nothing written, the reason with file and line.
    const std::string bad = write("bad.txt", "BEGIN_POLY\nDARK\n0.5\nzero\nEND_POLY\n");
    const std::string out2 = dir_ + "/out2.gbr";
    const Converter_run r2 = run_gerber_converter({"-f", input, "-export_to", out2, "-polygon_list_file", bad});
    EXPECT_EQ(r2.exit_code, 1);
    EXPECT_EQ(r2.err.rfind(bad + ":4: ", 0), 0u) << r2.err;
    EXPECT_FALSE(fs::exists(out2));
}

}  // namespace
