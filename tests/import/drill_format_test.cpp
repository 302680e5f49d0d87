// Drill number formats: line splitting, the 30 candidates, "nc_param.txt" and autodetection.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "../board_manifests.h"
#include "../persistence/temp_dir.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <regex>
#include <sstream>

#include "import/drill_format.h"
#include "import/excellon_program.h"
#include "persistence/input_limits.h"

namespace fs = std::filesystem;

extern char** environ;

namespace {

class Drill_dir : public ::testing::Test {
protected:
    std::string write(const std::string& name, const std::string& text) {
        write_file(dir_ + "/" + name, text);
        return dir_ + "/" + name;
    }
    Temp_Dir tmp_;
    const std::string dir_ = tmp_.path.string();
};

TEST(SplitXyLine, Cases) {
    struct Case {
        const char* line;
        bool ok;
        const char* x;
        const char* y;
    } cases[] = {
        {"X012500Y003000", true, "012500", "003000"}, {"x-1y-2", true, "-1", "-2"}, {"X12", true, "12", ""},
        {"XY5", true, "", "5"}, {"X1Y2Y3", true, "1", "23"}, {"", false, "", ""}, {"Y12X3", false, "", ""},
        {"X1.5Y2", false, "", ""}, {"X+1Y2", false, "", ""}, {"X1 Y2", false, "", ""},
        {"X1Y2\r", false, "", ""}, {"X1Y2T3", false, "", ""},
    };
    for (const Case& c : cases) {
        std::string x = "junk", y = "junk";
        EXPECT_EQ(split_xy_line(c.line, x, y), c.ok) << c.line;
        if (c.ok) {
            EXPECT_EQ(x, c.x) << c.line;
            EXPECT_EQ(y, c.y) << c.line;
        }
    }
}

TEST(DrillCandidates, OrderAndLabels) {
    const auto c = drill_candidate_formats();
    ASSERT_EQ(c.size(), 30u);
    EXPECT_EQ(drill_format_label(c[0]), "inches, lz: none, dec: 2");
    EXPECT_EQ(drill_format_label(c[7]), "inches, lz: LZ, dec: 4");
    EXPECT_EQ(drill_format_label(c[26]), "mm, lz: TZ, dec: 3");
    for (const auto& d : c) EXPECT_TRUE(d.use_format);
}

TEST_F(Drill_dir, WhatTheHeaderStatesWinsOverAutodetection) {
    // Holes at 1.0 and 2.0 in on a 3 x 3 in board, written in each header's own format.
    const double board[4] = {0, 3, 0, 3};
    const struct {
        const char* text;
        bool in_inches;
        int zeros;
        int decimals;
        bool impossible = false;  // states a format no number is read in: said, and detected instead
    } cases[] = {
        // ";FILE_FORMAT=4:4" with leading zeros kept: four integer digits, trailing zeros dropped.
        {"M48\n;FILE_FORMAT=4:4\nMETRIC,LZ\nT1C0.8\n%\nT1\nX00254Y00254\nX00508Y00508\nM30\n", false, 2, 4},
        {"M48\n;FILE_FORMAT=2:5\nINCH,TZ\nT1C0.02\n%\nT1\nX100000Y100000\nX200000Y200000\nM30\n", true, 1, 5},
        // Digits written out in the unit line.
        {"M48\nMETRIC,TZ,000.000\nT1C0.8\n%\nT1\nX25400Y25400\nX50800Y50800\nM30\n", false, 1, 3},
        // Unit and zeros alone: the digits that fit the board among that unit and zero mode.
        {"M48\nINCH,TZ\nT1C0.02\n%\nT1\nX10000Y10000\nX20000Y20000\nM30\n", true, 1, 4},
        {"M48\nINCH,LZ\nT1C0.02\n%\nT1\nX01Y01\nX02Y02\nM30\n", true, 2, 2},
        {"M48\n;FILE_FORMAT=99:99\nINCH,TZ\nT1C0.02\n%\nT1\nX10000Y10000\nX20000Y20000\nM30\n", true, 1, 4, true},
        {"M48\n;FILE_FORMAT=0:0\nINCH,LZ\nT1C0.02\n%\nT1\nX01Y01\nX02Y02\nM30\n", true, 2, 2, true},
        {"M48\nINCH,TZ,0000000000000000000.0000\nT1C0.02\n%\nT1\nX10000Y10000\nX20000Y20000\nM30\n", true, 1, 4, true},
    };
    for (const auto& c : cases) {
        const std::string path = write("h.drl", c.text);
        Drill_settings start;
        start.drill_file_found = true;
        for (const double* area : {board, static_cast<const double*>(nullptr)}) {
            testing::internal::CaptureStdout();
            const Drill_settings d = default_drill_format(path, start, area);
            const std::string said = testing::internal::GetCapturedStdout();
            EXPECT_EQ(said.find(path + ": the number format '") == 0 && said.find("' is impossible and ignored") != std::string::npos,
                      c.impossible) << said;
            EXPECT_TRUE(d.use_format) << c.text;
            EXPECT_EQ(d.in_inches, c.in_inches) << c.text;
            EXPECT_EQ(d.zero_suppression == 2, c.zeros == 2) << c.text;
            EXPECT_EQ(d.decimals, c.decimals) << c.text;
            double v = 0;
            std::string x, y;
            const std::string first = std::string(c.text).substr(std::string(c.text).find("\nX") + 1);
            ASSERT_TRUE(split_xy_line(first.substr(0, first.find('\n')), x, y));
            // Short digit strings are completed as the reader does before decoding.
            if (d.zero_suppression == 2) x.resize(std::max<size_t>(x.size(), static_cast<size_t>(d.decimals) + 1), '0');
            ASSERT_TRUE(parse_drill_coordinate(x, d, v)) << c.text;
            EXPECT_NEAR(v, 1.0, 1e-9) << c.text;
        }
    }
}

TEST_F(Drill_dir, MeasureAllFormatsAndPickTheBestFit) {
    // Holes 0.5 .. 1.5 in x and 0.3 .. 0.8 in y in inches, 2.4 format without zero suppression.
    const std::string path = write("a.drl", "M48\nINCH\nT1C0.03\n%\nT1\nX005000Y003000\nX015000Y008000\nX010000Y005000\nM30\n");
    std::vector<Drill_settings> c;
    std::vector<double> x0, x1, y0, y1;
    ASSERT_TRUE(measure_drill_formats(path, c, x0, x1, y0, y1));
    ASSERT_EQ(c.size(), 30u);
    // inches, none, 4 decimals is candidate 2.
    EXPECT_DOUBLE_EQ(x0[2], 0.5);
    EXPECT_DOUBLE_EQ(x1[2], 1.5);
    EXPECT_DOUBLE_EQ(y0[2], 0.3);
    EXPECT_DOUBLE_EQ(y1[2], 0.8);
    // mm, TZ, 3: "005000" = 005.000 mm.
    EXPECT_DOUBLE_EQ(x0[26], 5.0 / 25.4);
    // Board 0..2 x 0..1 in: 2 decimals (50 in) and 3 decimals (5 in) fall outside; 4 fits first.
    EXPECT_EQ(best_drill_candidate(c, x0, x1, y0, y1, 0, 2, 0, 1), 2);
    // Nothing fits a board away from the holes.
    EXPECT_EQ(best_drill_candidate(c, x0, x1, y0, y1, -2, -1, -2, -1), -1);
    const double area[4] = {0, 2, 0, 1};
    Drill_settings start;
    start.drill_file_found = true;
    const Drill_settings chosen = default_drill_format(path, start, area);
    EXPECT_TRUE(chosen.use_format);
    EXPECT_TRUE(chosen.in_inches);
    EXPECT_EQ(chosen.zero_suppression, 0);
    EXPECT_EQ(chosen.decimals, 4);
    // An unset expected extent: no autodetection.
    const double unset[4] = {std::numeric_limits<double>::max(), 2, 0, 1};
    EXPECT_FALSE(default_drill_format(path, start, unset).use_format);
}

TEST_F(Drill_dir, HolesOnOneLineOrUnreadableNeverWin) {
    const struct {
        const char* text;
    } files[] = {{"X1000Y2000\nX3000Y2000\n"}, {"X1.0Y2.0\nX3.0Y4.0\n"}, {"X+1000Y+2000\nX3000Y4000\n"}};
    for (const auto& f : files) {
        const std::string p = write("b.drl", f.text);
        std::vector<Drill_settings> c;
        std::vector<double> x0, x1, y0, y1;
        ASSERT_TRUE(measure_drill_formats(p, c, x0, x1, y0, y1));
        EXPECT_EQ(best_drill_candidate(c, x0, x1, y0, y1, -1e9, 1e9, -1e9, 1e9), -1) << f.text;
    }
    std::vector<Drill_settings> c;
    std::vector<double> x0, x1, y0, y1;
    EXPECT_FALSE(measure_drill_formats(dir_ + "/none.drl", c, x0, x1, y0, y1));
    EXPECT_FALSE(measure_drill_formats(write("empty.drl", ""), c, x0, x1, y0, y1));
    EXPECT_TRUE(c.empty());
    // A file larger than any drill program (sparse: nothing is written) is refused with its
    // size and the limit, before it is read; the format question then offers its fallback.
    const std::string huge = write("huge.drl", "M48\nINCH,TZ\n");
    std::filesystem::resize_file(huge, input_limits::drill_program_max_bytes + 1);
    std::string why;
    EXPECT_FALSE(measure_drill_formats(huge, c, x0, x1, y0, y1, &why));
    EXPECT_TRUE(c.empty());
    EXPECT_NE(why.find(huge + " has " + std::to_string(input_limits::drill_program_max_bytes + 1) + " bytes"),
              std::string::npos) << why;
    const double area[4] = {0, 1, 0, 1};
    testing::internal::CaptureStdout();
    EXPECT_FALSE(default_drill_format(huge, Drill_settings{}, area).use_format);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Drill format not measured: " + why), std::string::npos);
}

TEST_F(Drill_dir, ParameterFileSettlesTheFormat) {
    struct Case {
        const char* text;
        bool settled, inches;
        int zeros, decimals;
    } cases[] = {
        {"OUTPUT-UNITS METRIC\nSUPPRESS-LEAD-ZEROES YES\nDECIMAL-PLACES 3\n", true, false, 1, 3},
        {"OUTPUT-UNITS ENGLISH\r\nOUTPUT-UNITS METRIC\r\nSUPPRESS-TRAIL-ZEROES YES\r\nSUPPRESS-LEAD-ZEROES YES\r\n"
         "DECIMAL-PLACES 2 (max 5)\r\n", true, false, 1, 5},
        {"OUTPUT-UNITS ENGLISH\nSUPPRESS-TRAIL-ZEROES YES\nDECIMAL-PLACES 0\n", false, true, 2, 4},
    };
    for (const Case& c : cases) {
        const std::string drill = write("x.drl", "X1Y1\n");
        write("nc_param.txt", c.text);
        Drill_settings d;
        d.in_inches = !c.inches;
        const Nc_param_result r = read_nc_param(drill, d);
        EXPECT_TRUE(r.found);
        EXPECT_EQ(r.settled, c.settled) << c.text;
        EXPECT_EQ(d.use_format, c.settled);
        EXPECT_EQ(d.in_inches, c.inches) << c.text;
        EXPECT_EQ(d.zero_suppression, c.zeros) << c.text;
        EXPECT_EQ(d.decimals, c.decimals) << c.text;
    }
    // A path mixing separators takes the folder up to its last "/".
    Drill_settings d;
    EXPECT_TRUE(read_nc_param(dir_ + "/sub\\x.drl", d).found);
    EXPECT_FALSE(read_nc_param("x.drl", d).found);
}


// Drill programs of tools whose sets are not at hand, each hole decoded by hand from its digits
// in the format the program states.
TEST_F(Drill_dir, HitsAreReadAsTheConverterReadsThem) {
    const struct {
        const char* tool;
        const char* text;
        std::vector<Drill_hit> holes;
    } cases[] = {
        // Signed coordinates, 2:4 inches, leading zeros suppressed (the unit line's default).
        {"DipTrace", "M48\nINCH\nT01C0.0315\n%\nT01\nX+026814Y+011188\nX-001000Y+002000\nM30\n",
         {{2.6814, 1.1188}, {-0.1, 0.2}}},
        // Lines giving one coordinate keep the other: leading zeros kept, 2:5.
        {"CircuitMaker", "M48\n;FILE_FORMAT=2:5\nINCH,LZ\nT1F00S00C0.03150\n%\nT01\nX0125Y0105\nY0115\nX0135\nM30\n",
         {{1.25, 1.05}, {1.25, 1.15}, {1.35, 1.15}}},
        {"LibrePCB", "M48\nFMAT,2\nMETRIC,TZ\nT1C0.8\n%\nG90\nG05\nT1\nX12.7Y25.4\nX25.4Y-12.7\nT0\nM30\n",
         {{0.5, 1.0}, {1.0, -0.5}}},
        {"TARGET 3001!", "%\nM48\nM71\nT01C0.800\n%\nT01\nX10.160Y20.320\nX-5.08Y0.0\nM30\n", {{0.4, 0.8}, {-0.2, 0.0}}},
        // Absolute and drill mode after the coordinates are modes, not canned cycles; a routed
        // move drills no hole, a slot one at its centre; a repeat drills its count from the
        // slot's end.
        {"modes", "M48\nINCH\nT1C0.02\n%\nT1\nX2.0Y2.0G90\nG00X1.0Y1.0\nY2.5G05\nX0.5Y0.5G85X0.7Y0.5\nR02X0.1\nM30\n",
         {{2.0, 2.0}, {1.0, 2.5}, {0.6, 0.5}, {0.8, 0.5}, {0.9, 0.5}}},
        // KiCad 7's routed slots (2:4 inches, leading zeros suppressed): each plunge is a hole
        // at the slot's centre, in program order among the hits.
        {"KiCad 7", "M48\nINCH\nT1C0.0256\n%\nG90\nG05\nT1\nX1.0Y1.0\nG00X3.9911Y-3.5504\nM15\nG01X3.9656Y-3.5504\nM16\n"
                    "G05\nG00X3.872Y-3.5957\nM15\nG01X3.872Y-3.5839\nM16\nG05\nX2.0Y2.0\nM30\n",
         {{1.0, 1.0}, {3.97835, -3.5504}, {3.872, -3.5898}, {2.0, 2.0}}},
        // A program that never plunges routes along its G01 moves: the strokes that follow on
        // from one another are one route, a hole at the centre of its box; G00 begins another.
        {"unplunged", "M48\nINCH\nT1C0.02\n%\nT1\nG00X0.0Y0.0\nG01X1.0Y0.0\nX1.0Y0.5\nG00X2.0Y2.0\nG01X2.0Y3.0\nM30\n",
         {{0.5, 0.25}, {2.0, 2.5}}},
        // A routed half circle about the origin from (1, 0) through (0, 1): its box is
        // [-1, 1] x [0, 1]; the other arc sense from (0, -1) through (1, 0) to (0, 1).
        {"arcs", "M48\nINCH\nT1C0.02\n%\nT1\nG00X1.0Y0.0\nM15\nG03X-1.0Y0.0I-1.0J0.0\nM16\nG00X0.0Y-1.0\nM15\n"
                 "G03X0.0Y1.0I0.0J1.0\nM16\nM30\n",
         {{0.0, 0.5}, {0.5, 0.0}}},
        // Moves with the tool lifted (M16, M17) cut nothing: the next plunge is a route of its own.
        {"lifted", "M48\nINCH\nT1C0.02\n%\nT1\nG00X0.0Y0.0\nM15\nG01X1.0Y0.0\nM16\nG01X2.0Y0.0\nM15\nG01X3.0Y0.0\n"
                   "M17\nM30\n",
         {{0.5, 0.0}, {2.5, 0.0}}},
        // A slot starting where the last one ended is a hole of its own (the tool was lifted
        // between them), and so is the cut after a tool change with the tool still down.
        {"shared end", "M48\nINCH\nT1C0.02\nT2C0.03\n%\nT1\nG00X0.0Y0.0\nM15\nG01X1.0Y0.0\nM16\nG00X1.0Y0.0\nM15\n"
                       "G01X2.0Y0.0\nT2\nG01X2.0Y1.0\nM16\nM30\n",
         {{0.5, 0.0}, {1.5, 0.0}, {2.0, 0.5}}},
        // Altium's routed slots: 4:4 millimetres, leading zeros kept, a G01 giving one coordinate.
        {"Altium slots", "M48\n;FILE_FORMAT=4:4\nMETRIC,LZ\nT03F00S00C0.8000\n%\nG90\nG05\nT03\nG00X0089452Y0091588\n"
                         "M15\nG01Y0090388\nM16\nG00X0091852Y0088788\nM15\nG01X0092552\nM16\nM30\n",
         {{89.452 / 25.4, 90.988 / 25.4}, {92.202 / 25.4, 88.788 / 25.4}}},
        // An unplated tool's holes lay no metal but are holes all the same.
        {"Altium", "M48\n;TYPE=PLATED\nINCH,TZ\nT1C0.030\n;TYPE=NON_PLATED\nT2C0.120\n%\nT1\nX0.5Y0.5\nT2\nX1.5Y1.5\nM30\n",
         {{0.5, 0.5}, {1.5, 1.5}}},
    };
    for (const auto& c : cases) {
        const std::string f = write("hits.drl", c.text);
        std::string error;
        const std::vector<Drill_hit> hits = read_drill_hits(f, Drill_settings{}, &error);
        ASSERT_EQ(hits.size(), c.holes.size()) << c.tool << ": " << error;
        for (size_t i = 0; i < hits.size(); ++i) {
            EXPECT_NEAR(hits[i].x, c.holes[i].x, 1e-9) << c.tool << " hole " << i;
            EXPECT_NEAR(hits[i].y, c.holes[i].y, 1e-9) << c.tool << " hole " << i;
        }
    }
    // What the converter refuses gives no holes, and says why.
    std::string error;
    EXPECT_TRUE(read_drill_hits(write("circle.drl", "M48\nINCH\nT1C0.01\n%\nT1\nX1.0Y1.0G84X0.5\nM30\n"),
                                Drill_settings{}, &error)
                    .empty());
    EXPECT_NE(error.find("circle.drl:6: canned cycle G84 is not read"), std::string::npos) << error;
}

// A program may drill what the converter lets a file of its size make: a few hundred bytes of
// repeats asking for millions of holes are refused at the repeat that goes over, with the file,
// the line and the limit, before its holes are made.
TEST_F(Drill_dir, HolesBeyondWhatTheFileMayMakeAreRefusedWithFileLineAndLimit) {
    std::string text = "M48\nINCH,TZ\nT1C0.01\n%\nT1\nX0.0Y0.0\n";
    for (int k = 0; k < 9; ++k) text += "R999999X0.00001\n";
    text += "M30\n";
    const std::string f = write("repeats.drl", text);
    const std::uint64_t limit = input_limits::design_objects_for(text.size());
    std::string error;
    EXPECT_TRUE(read_drill_hits(f, Drill_settings{}, &error).empty());
    EXPECT_EQ(error, f + ":7: the repeat of 999999 holes would make 1000000 holes (limit " + std::to_string(limit) +
                         " for a file of " + std::to_string(text.size()) + " bytes)");
    // Within the allowance, the same repeats are read whole.
    const std::string fits = write("fits.drl", "M48\nINCH,TZ\nT1C0.01\n%\nT1\nX0.0Y0.0\nR99999X0.00001\nM30\n");
    EXPECT_EQ(read_drill_hits(fits, Drill_settings{}, &error).size(), 100000u) << error;
}

// The hit lines of a program counted without our reader: coordinate lines in drill mode and the
// counts of repeat lines, up to M30; a G85 slot line and each routed stretch (the cutting moves
// between a plunge or a G00 move and the next lift or move) are one hole each.
long count_hit_lines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    static const std::regex hit(R"(^([XY][+-]?[0-9.]+){1,2}(G0?5|G81|G90)?$)"), rout(R"(^G0?([0-3])([XY].*)?$)"),
        repeat(R"(^R([0-9]+).*)"), coordinates(R"(^([XY][+-]?[0-9.]+)+$)");
    long n = 0;
    bool drilling = true, cutting = false, lifted = false, stretch = false;
    for (std::string raw; std::getline(in, raw);) {
        std::string l;
        for (char c : raw.substr(0, raw.find(';')))
            if (!std::isspace(static_cast<unsigned char>(c))) l.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        std::smatch m;
        if (l == "M30") break;
        if (l == "G05" || l == "G5" || l == "G81" || (l.size() > 1 && l[0] == 'T' && std::isdigit(static_cast<unsigned char>(l[1])))) {
            // Drill mode, or a tool change: the next cut starts afresh.
            if (l[0] != 'T') drilling = true;
            stretch = false;
        } else if (l.find("G85") != std::string::npos) {
            ++n, stretch = false;
        } else if (l == "M15" || l == "M16" || l == "M17") {
            lifted = l != "M15", stretch = false;
        } else if (std::regex_match(l, m, rout)) {
            drilling = false, cutting = m[1] != "0";
            if (!cutting) stretch = false;
            else if (m[2].length() > 0 && !lifted && !stretch) ++n, stretch = true;
        } else if (!drilling && cutting && !lifted && std::regex_match(l, coordinates)) {
            if (!stretch) ++n, stretch = true;
        } else if (drilling && std::regex_match(l, m, repeat)) {
            n += std::stol(m[1]);
        } else if (drilling && std::regex_match(l, hit)) {
            ++n;
        }
    }
    return n;
}

std::string fixture_root() { return board_manifests::gerber_fixtures(); }

// The drill programs the manifests of the real sets list: format "drill", or type "drill" where
// the manifest names no format and the file is an Excellon program (not a drill drawn as Gerber).
std::vector<std::string> fixture_drill_files() {
    std::vector<std::string> out;
    for (const char* group : {"boards", "more-boards"})
        for (const auto& set : fs::directory_iterator(fixture_root() + "/" + group)) {
            std::ifstream m(set.path() / "manifest.json");
            if (!m) continue;
            std::stringstream text;
            text << m.rdbuf();
            rapidjson::Document doc;
            doc.Parse(text.str().c_str());
            EXPECT_FALSE(doc.HasParseError()) << set.path();
            if (doc.HasParseError()) continue;
            for (const auto& layer : doc["layers"].GetArray()) {
                const std::string path = (set.path() / layer["name"].GetString()).string();
                if (layer.HasMember("format")) {
                    if (std::string(layer["format"].GetString()) == "drill") out.push_back(path);
                    continue;
                }
                if (!layer.HasMember("type") || std::string(layer["type"].GetString()) != "drill") continue;
                std::ifstream f(path, std::ios::binary);
                std::stringstream body;
                body << f.rdbuf();
                std::string program;
                if (excellon_program_of(body.str(), program)) out.push_back(path);
            }
        }
    return out;
}

TEST(DrillHits, EveryFixtureDrillFileGivesItsOwnHitLines) {
    if (!fs::exists(fixture_root())) GTEST_SKIP() << "no board fixtures at " << fixture_root();
    int files = 0;
    for (const std::string& path : fixture_drill_files()) {
        std::string error;
        const long got = static_cast<long>(read_drill_hits(path, Drill_settings{}, &error).size());
        EXPECT_EQ(got, count_hit_lines(path)) << path << " " << error;
        EXPECT_TRUE(error.empty()) << path << ": " << error;
        ++files;
    }
    EXPECT_GE(files, 19);
}


// gerbv's reading of a drill program, from its RS-274X export (inches, 3:6): each flash a hole,
// each drawn line (a G85 slot) a hole at its middle. False when gerbv fails or writes another
// unit or format.
bool gerbv_holes(const std::string& path, std::vector<Drill_hit>& holes) {
    const Temp_Dir tmp;
    const std::string out = (tmp.path / "export.gbr").string();
    std::vector<std::string> args{"gerbv", "-x", "rs274x", "-o", out, path};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    std::ifstream in(out, std::ios::binary);
    static const std::regex move(R"(^G01X(-?[0-9]+)Y(-?[0-9]+)D0([123])\*$)");
    bool inches = false, format = false;
    Drill_hit from;
    for (std::string l; std::getline(in, l);) {
        inches = inches || l == "%MOIN*%";
        format = format || l == "%FSLAX36Y36*%";
        std::smatch m;
        if (!std::regex_match(l, m, move)) continue;
        const Drill_hit at{std::stod(m[1]) / 1e6, std::stod(m[2]) / 1e6};
        if (m[3] == "3") holes.push_back(at);
        else if (m[3] == "1") holes.push_back({(from.x + at.x) / 2, (from.y + at.y) / 2});
        from = at;
    }
    return inches && format;
}

// Real drill programs that gerbv cannot serve as a reference for, with what it does with them.
const char* gerbv_misreads(const std::string& path) {
    static const std::map<std::string, const char*> known = {
        {"PC2230_6-1-4.drl", "no tool table (sizes only in ;Holesize comments): gerbv drills nothing"},
        {"ArduinoFOC.TXT", "gerbv ignores its ;FILE_FORMAT=4:4 and reads the coordinates as 3:3"},
        {"PCB-RoundHoles.TXT", "gerbv ignores its ;FILE_FORMAT=4:4 and reads the coordinates as 3:3"},
        {"PCB-SlotHoles.TXT", "gerbv ignores its ;FILE_FORMAT=4:4 and does not read routes (M15/M16)"},
        {"Watchy-PTH.drl", "gerbv does not read routes (M15/M16): its four slots are left out"},
        {"pic18f14k50.txt", "gerbv reads INCH,LZ numbers shortened by their trailing zeros (X03185) right-aligned: "
                            "0.3185 in for 3.185 in"},
        {"ATmega328Playground.TXT", "gerbv ignores its ;FILE_FORMAT=2:5 (X1099 is 10.99 in, on the 2:5 copper; gerbv "
                                    "puts it at 0.011 in)"},
        {"rabbit watch(DRILL).drl", "gerbv refuses FMAT,1 (\"unsupported format 1\")"},
        {"panel.TXT", "gerbv ignores its ;FILE_FORMAT=2:5 and reads the coordinates as 2:4"},
        {"T20_DevBoard-RoundHoles.TXT", "gerbv ignores its ;FILE_FORMAT=2:5 and reads the coordinates as 2:4"},
        {"T20_DevBoard-SlotHoles.TXT", "its slots are routed (M15/M16), which gerbv does not read"},
        {"UD3.1.TXT", "gerbv ignores its ;FILE_FORMAT=4:4 and reads the coordinates as 3:3"},
        {"FreeJoy Controller Lite-Plated.TXT", "gerbv ignores its ;FILE_FORMAT=4:3 and reads the coordinates as 3:3"},
        {"FreeJoy Controller Lite-NonPlated.TXT", "gerbv ignores its ;FILE_FORMAT=4:3 and reads the coordinates as 3:3"},
        {"ESP32-PoE_Rev_L-PTH.drl", "gerbv does not read routes (M15/M16): its six slots are left out"},
        {"052350-9R.drl", "gerbv reads INCH,LZ numbers shortened by their trailing zeros (Y04461) right-aligned: "
                          "0.4461 in for 4.461 in"},
        {"ncdrill.drl", "no tool table and no format (2.5 in its nc_param.txt): gerbv reads the coordinates as 2:4"},
    };
    const auto it = known.find(fs::path(path).filename().string());
    return it == known.end() ? nullptr : it->second;
}

// Every real drill program gerbv reads is read here with the same holes in the same places: the
// hits, and each G85 slot at the middle of the line gerbv draws for it.
TEST(DrillHits, HolesLieWhereGerbvDrillsThem) {
    if (!fs::exists(fixture_root())) GTEST_SKIP() << "no board fixtures at " << fixture_root();
    std::vector<Drill_hit> probe;
    if (!gerbv_holes(fixture_root() + "/features/drill/slot.drl", probe)) GTEST_SKIP() << "gerbv does not run";
    int files = 0, slots = 0;
    for (const std::string& path : fixture_drill_files()) {
        std::ifstream f(path, std::ios::binary);
        std::stringstream body;
        body << f.rdbuf();
        std::string program;
        if (!excellon_program_of(body.str(), program)) continue;  // a drill drawn as Gerber
        if (const char* why = gerbv_misreads(path)) {
            std::cout << fs::path(path).filename().string() << ": not compared, " << why << "\n";
            continue;
        }
        std::vector<Drill_hit> theirs, ours = read_drill_hits(path, Drill_settings{});
        ASSERT_TRUE(gerbv_holes(path, theirs)) << path;
        ASSERT_EQ(ours.size(), theirs.size()) << path;
        auto by_place = [](const Drill_hit& a, const Drill_hit& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; };
        std::sort(ours.begin(), ours.end(), by_place);
        std::sort(theirs.begin(), theirs.end(), by_place);
        // gerbv writes 6 decimals of an inch; a millimetre program's holes also pass its
        // conversion, within a micro-inch.
        double worst = 0.0;
        for (size_t i = 0; i < ours.size(); ++i)
            worst = std::max({worst, std::abs(ours[i].x - theirs[i].x), std::abs(ours[i].y - theirs[i].y)});
        EXPECT_LE(worst, 2e-6) << path;
        slots += body.str().find("G85") != std::string::npos;
        ++files;
    }
    std::cout << files << " drill programs compared with gerbv, " << slots << " of them with G85 slots\n";
    EXPECT_GE(files, 20);
    EXPECT_GE(slots, 1);  // EasyEDA's G85 slots among them
}

// The holes of a program by their tools' plating, as the reader gives them.
class Plating_sink : public Excellon_sink {
public:
    long plated = 0, unplated = 0;
    void hole(Excellon_point, Excellon_tool t, int, bool) override { ++(t.plated ? plated : unplated); }
};

// The unplated hits of a program counted from its lines alone: every hit of a file whose X2
// function is NonPlated; else a tool is unplated when it is defined under ";TYPE=NON_PLATED" or an X2 "TA.AperFunction,NonPlated" comment (until ";TYPE=PLATED",
// a plated attribute or "TD"), its Allegro ";T11 Holesize 11. = ... NON_PLATED MILS" comment says
// so, or it lies in Fritzing's stated range of non-plated tools.
long unplated_hit_lines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    static const std::regex hit(R"(^([XY][+-]?[0-9.]+){1,2}(G0?5|G81|G90)?$)"), tool(R"(^T0*([0-9]+)(C.*|F.*)?$)"),
        range(R"(.*(NON-PLATED|PLATED\)) HOLES START AT T([0-9]+).*)"),
        holesize(R"(^ *(T0*([0-9]+) +)?Holesize +([0-9]+).*PLATED.*)");
    std::map<int, bool> unplated;
    std::map<int, bool> ranges;
    bool section = false, file_unplated = false;  // the file's X2 function says NonPlated
    int state = 0;  // X2 attribute: 0 none, 1 plated, 2 unplated
    int current = -1, selected = -1;
    std::vector<bool> in_order;  // the Holesize tools' plating, in the order they are named
    long n = 0;
    for (std::string raw; std::getline(in, raw);) {
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        const size_t semi = raw.find(';');
        if (semi != std::string::npos) {
            const std::string c = raw.substr(semi + 1);
            std::smatch m;
            file_unplated = file_unplated || c.find("TF.FileFunction,NonPlated") != std::string::npos;
            if (c.find("TYPE=NON_PLATED") != std::string::npos) section = true;
            else if (c.find("TYPE=PLATED") != std::string::npos) section = false;
            if (c.find("TA.AperFunction,NonPlated") != std::string::npos) state = 2;
            else if (c.find("TA.AperFunction,Plated") != std::string::npos) state = 1;
            else if (c.find("#@! TD") != std::string::npos) state = 0;
            if (std::regex_match(c, m, range)) ranges[std::stoi(m[2])] = m[1] == "NON-PLATED";
            if (std::regex_match(c, m, holesize)) {
                unplated[std::stoi(m[2].length() ? m[2] : m[3])] = c.find("NON_PLATED") != std::string::npos;
                in_order.push_back(c.find("NON_PLATED") != std::string::npos);
            }
        }
        const std::string l = raw.substr(0, semi);
        std::smatch m;
        if (l == "M30") break;
        // A program without tool codes drills its Holesize tools in order: the first from the
        // header's end, the next after each M00.
        if (l == "%" && selected < 0) selected = 0;
        else if (l == "M00") ++selected;
        if (std::regex_match(l, m, tool)) {
            current = std::stoi(m[1]);
            // A tool named again with its size in the body (PADS) keeps its definition's plating.
            if (m[2].str().find('C') != std::string::npos && !unplated.count(current))
                unplated[current] = state ? state == 2 : section;
        } else if (std::regex_match(l, hit)) {
            bool u = file_unplated || (current < 0 ? selected >= 0 && selected < static_cast<int>(in_order.size()) &&
                                                         in_order[static_cast<size_t>(selected)]
                                                   : unplated.count(current) && unplated[current]);
            if (auto r = ranges.upper_bound(current); !u && r != ranges.begin()) u = std::prev(r)->second;
            n += u;
        }
    }
    return n;
}

// Allegro gives a plated and an unplated tool one size (40 mil PTH T06 and T07, 40 mil NPTH T12
// of a 20-layer board, trimmed to tools T06 to T13): each hole keeps its own tool's plating,
// whether the program selects its tools by code or, written without tool codes, by M00 in the
// order of its Holesize comments. The counts are the comments' own Quantity fields.
TEST(DrillHits, AllegroToolsOfOneSizeKeepTheirOwnPlating) {
    class Sizes : public Plating_sink {
    public:
        long plated_40 = 0, unplated_40 = 0;
        void hole(Excellon_point at, Excellon_tool t, int line, bool repeat) override {
            Plating_sink::hole(at, t, line, repeat);
            if (std::fabs(t.diameter - 0.040) < 1e-9) ++(t.plated ? plated_40 : unplated_40);
        }
    };
    for (const char* name : {"allegro-same-size-plated-and-unplated.drl", "allegro-same-size-no-tool-codes.drl"}) {
        const std::string path = std::string(KORVEL_TEST_DATA_DIR) + "/drill/" + name;
        std::ifstream f(path, std::ios::binary);
        ASSERT_TRUE(f) << path;
        std::stringstream body;
        body << f.rdbuf();
        std::string program;
        ASSERT_TRUE(excellon_program_of(body.str(), program)) << name;
        Sizes sink;
        ASSERT_NO_THROW(read_excellon_program(program, path, Drill_settings{}, sink)) << name;
        EXPECT_EQ(sink.plated, 4 + 37 + 15 + 4 + 4) << name;
        EXPECT_EQ(sink.unplated, 2 + 2 + 5) << name;
        EXPECT_EQ(sink.plated_40, 4 + 37) << name;
        EXPECT_EQ(sink.unplated_40, 2) << name;
        EXPECT_EQ(sink.unplated, unplated_hit_lines(path)) << name;
    }
}

// Allegro's route files set the feed rate on a line of its own ("F1"): it moves nothing. Its
// slots are cut by tools the file gives no size (the widths stand only on the drill chart), so
// the file is refused naming the tool; with the sizes stated the same lines give their slots.
TEST_F(Drill_dir, RouteFeedRateLinesMoveNothing) {
    const std::string route = std::string(KORVEL_TEST_DATA_DIR) + "/drill/allegro-slots.route";
    std::string error;
    EXPECT_TRUE(read_drill_hits(route, Drill_settings{}, &error).empty());
    EXPECT_EQ(error, route + ":15: undefined tool T2");
    std::ifstream in(route, std::ios::binary);
    std::stringstream body;
    body << in.rdbuf();
    const std::string sized = write("sized.route", "M48\nINCH,TZ\nT2C0.0315\nT3C0.0236\n" + body.str());
    error.clear();
    const std::vector<Drill_hit> slots = read_drill_hits(sized, Drill_settings{}, &error);
    EXPECT_TRUE(error.empty()) << error;
    EXPECT_EQ(static_cast<long>(slots.size()), count_hit_lines(sized));
    EXPECT_EQ(slots.size(), 2u);
}

// Every drill program of the real sets is read with its own per-tool plating: the reader's
// unplated holes are the ones the file's lines make unplated, and a file whose name or X2
// function says unplated (KiCad's NPTH files) has no plated hole.
TEST(DrillHits, EveryFixtureDrillFileKeepsItsOwnPerToolPlating) {
    if (!fs::exists(fixture_root())) GTEST_SKIP() << "no board fixtures at " << fixture_root();
    int files = 0, with_unplated = 0;
    for (const std::string& path : fixture_drill_files()) {
        std::ifstream f(path, std::ios::binary);
        std::stringstream body;
        body << f.rdbuf();
        std::string program;
        if (!excellon_program_of(body.str(), program)) continue;
        Plating_sink sink;
        ASSERT_NO_THROW(read_excellon_program(program, path, Drill_settings{}, sink)) << path;
        EXPECT_EQ(sink.unplated, unplated_hit_lines(path)) << path;
        if (body.str().find("FileFunction,NonPlated") != std::string::npos) {
            EXPECT_EQ(sink.plated, 0) << path;
        }
        with_unplated += sink.unplated > 0;
        ++files;
    }
    EXPECT_GE(files, 16);  // the Excellon programs; Gerber drills aside
    EXPECT_GE(with_unplated, 4);
}

}  // namespace
