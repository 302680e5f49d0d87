// Real boards: every Gerber and drill file of the fixture collection converts, and its metal
// pixel count at 1000 dpi agrees with gerbv's rendering of the same file.
#include <gtest/gtest.h>
#include <lodepng.h>
#include <rapidjson/document.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <cmath>
#include <cstdlib>
#include <future>
#include <algorithm>
#include <fstream>
#include <iostream>
#include <random>

#include "gerber.h"
#include "import/drill_format.h"
#include "import/layer_type_guess.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// ../shared/fixtures/gerber beside the source tree; KORVEL_FIXTURES names another fixtures folder.
fs::path fixtures() {
    if (const char* env = std::getenv("KORVEL_FIXTURES")) return fs::path(env) / "gerber";
    return GERBER_FIXTURE_DIR;
}

// Everything in a board folder except its licence, notes, manifest, viewer project and drawings
// of other formats (DXF, SVG) is a Gerber or drill file.
bool is_design_file(const fs::path& p) {
    const std::string name = p.filename().string();
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    const std::string stem = p.stem().string();
    return name.rfind("LICENSE", 0) != 0 && stem != "README" && stem != "SOURCE" && ext != ".json" && ext != ".md" &&
           ext != ".gvp" && ext != ".dxf" && ext != ".svg";
}

bool run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", 1, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", 1, 0);
    pid_t pid;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Count {
    long metal = 0;
    long edge = 0;  // metal pixels with a clear 4-neighbour
};

Count count_pixels(const std::vector<unsigned char>& px, int w, int h, unsigned char threshold) {
    Count n;
    auto on = [&](size_t i) { return px[i] >= threshold; };
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            const size_t i = static_cast<size_t>(r) * w + c;
            if (!on(i)) continue;
            ++n.metal;
            if (r == 0 || c == 0 || r == h - 1 || c == w - 1 || !on(i - 1) || !on(i + 1) || !on(i - w) || !on(i + w)) ++n.edge;
        }
    return n;
}

// gerbv's metal pixels at 1000 dpi (white on black, anti-aliased edges split at half); metal -1
// when it fails.
Count gerbv_count(const fs::path& file, const std::string& png) {
    Count failed{-1, 0};
    if (!run({"gerbv", "-x", "png", "-D", "1000", "-b", "#000000", "-f", "#FFFFFFFF", "-o", png, file.string()})) return failed;
    std::vector<unsigned char> pixels;
    unsigned w = 0, h = 0;
    if (lodepng::decode(pixels, w, h, png, LCT_GREY, 8) != 0) return failed;
    return count_pixels(pixels, static_cast<int>(w), static_cast<int>(h), 128);
}

// Our metal pixels at 1000 dpi on gerbv's pixel grid: its export is the layer's box grown by
// 5 % (rounded up to whole pixels) around the box's centre. Thin axis-parallel lines take 7 or 8
// pixel rows depending on the grid's phase, so the grids must agree to compare counts.
Count our_count(const fs::path& file) {
    gerber::Image img = gerber::parse_file(file.string(), Drill_settings{});
    // gerbv draws what the file draws, the profile and unplated holes included.
    for (gerber::Object& o : img.objects) o.conductor = true;
    const gerber::Bounds b = gerber::image_bounds(img);
    if (b.empty) return {};
    const double dpi = 1000;
    const int w = static_cast<int>(std::ceil((b.x_max - b.x_min) * dpi * 1.05));
    const int h = static_cast<int>(std::ceil((b.y_max - b.y_min) * dpi * 1.05));
    const double x0 = (b.x_min + b.x_max) / 2 - w / dpi / 2, y0 = (b.y_min + b.y_max) / 2 - h / dpi / 2;
    return count_pixels(gerber::rasterize(img, x0, y0, x0 + w / dpi, y0 + h / dpi, w, h), w, h, 1);
}

// A board whose manifest lists its files: the file is listed as a Gerber or drill file (the
// set's ordering notes beside them are none). Without a manifest every design file counts.
bool listed_in_manifest(const fs::path& file) {
    std::ifstream in(file.parent_path() / "manifest.json", std::ios::binary);
    if (!in) return true;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    rapidjson::Document doc;
    doc.Parse(text.c_str());
    if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("layers") || !doc["layers"].IsArray()) return true;
    for (const auto& l : doc["layers"].GetArray()) {
        if (!l.IsObject() || !l.HasMember("name") || !l["name"].IsString()) continue;
        if (file.filename().string() != l["name"].GetString()) continue;
        const std::string format = l.HasMember("format") && l["format"].IsString() ? l["format"].GetString() : "";
        return format == "gerber" || format == "drill";
    }
    // A file the manifest does not list (a licence under another name, the tool's logs) is none.
    return false;
}

// Files gerbv cannot serve as a reference for, each with what gerbv does with it. Their holes
// are checked against the files' own hit lines by the drill tests instead.
const char* gerbv_cannot_judge(const std::string& case_name) {
    static const std::map<std::string, const char*> known = {
        {"more-boards/allegro166-paracluster/DRAWING.art",
         "its legend is drawn with zero-size macro primitives, which gerbv draws as hairlines"},
        {"more-boards/allegro166-paracluster/PC2230_6-1-4.drl",
         "it has no tool table (sizes only in ;Holesize comments), so gerbv draws no holes"},
        {"more-boards/allegro-dlpc4100/Assy1.gbr", "a 35 x 23 in sheet: gerbv writes no PNG that wide at 1000 dpi"},
        {"more-boards/allegro-dlpc4100/Assy2.gbr", "a 35 x 23 in sheet: gerbv writes no PNG that wide at 1000 dpi"},
        {"more-boards/allegro-dlpc4100/Fab.gbr", "a 35 x 23 in sheet: gerbv writes no PNG that wide at 1000 dpi"},
        {"more-boards/allegro-dlpc4100/Drill.gbr",
         "its drill symbols are macros of 0.00001 in lines, which gerbv draws as hairlines a pixel wide"},
        {"more-boards/allegro-dlpc4100/ncdrill.drl",
         "no tool table and no format (2.5 in its nc_param.txt): gerbv reads the coordinates as 2:4, ten times too far out"},
        {"more-boards/altium18-simplefoc/ArduinoFOC.TXT",
         "gerbv ignores its ;FILE_FORMAT=4:4 and reads the coordinates as 3:3"},
        {"more-boards/altium24-dopflow/PCB-RoundHoles.TXT",
         "gerbv ignores its ;FILE_FORMAT=4:4 and reads the coordinates as 3:3"},
        {"more-boards/altium24-dopflow/PCB-SlotHoles.TXT", "its slots are routed (M15/M16), which gerbv does not draw"},
    };
    const auto it = known.find(case_name);
    return it == known.end() ? nullptr : it->second;
}

// One case per file, "collection/board/file"; a single empty case stands for an absent collection.
std::vector<std::string> board_files() {
    std::vector<std::string> files;
    std::error_code ec;
    for (const char* collection : {"boards", "more-boards"}) {
        const fs::path boards = fixtures() / collection;
        if (fs::is_directory(boards, ec))
            for (const auto& b : fs::directory_iterator(boards, ec))
                if (b.is_directory())
                    for (const auto& e : fs::directory_iterator(b.path(), ec))
                        if (e.is_regular_file() && is_design_file(e.path()) && listed_in_manifest(e.path()))
                            files.push_back(std::string(collection) + "/" + b.path().filename().string() + "/" +
                                            e.path().filename().string());
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) files.push_back("");
    return files;
}

// Our metal pixel count of the file against gerbv's; `exact` >= 0 is the count geometry gives.
void expect_agrees_with_gerbv(const fs::path& file, long exact = -1) {
    char tmpl[] = "/tmp/gerbv_cmp_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string tmp = tmpl;
    auto reference = std::async(std::launch::async, gerbv_count, file, tmp + "/ref.png");
    Count ours;
    try {
        ours = our_count(file);
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    const Count theirs = reference.get();
    const long ref = theirs.metal;
    fs::remove_all(tmp);
    ASSERT_GE(ref, 0) << "gerbv could not render " << file;
    // gerbv renders without anti-aliasing and rounds edges inwards (four 15 mil holes at
    // 1000 dpi come out 640 pixels for the 706.9 of their area), so beyond 0.5 % the counts may
    // differ by up to half a pixel per edge pixel. Each flash is rounded inwards on its own, so
    // gerbv leaves slits between abutting flashes (a bitmap logo of tiny squares) that our
    // drawing fills: those edges are gerbv's, and either drawing's edges bound the difference.
    const long edge = std::max(ours.edge, theirs.edge);
    EXPECT_NEAR(static_cast<double>(ours.metal), static_cast<double>(ref), 0.005 * ref + 0.5 * edge)
        << file << ": ours " << ours.metal << " (" << ours.edge << " on edges), gerbv " << ref << " (" << theirs.edge
        << " on edges)";
    if (exact >= 0) {
        EXPECT_EQ(ours.metal, exact) << file;
    }
    ::testing::Test::RecordProperty("ours", std::to_string(ours.metal));
    ::testing::Test::RecordProperty("gerbv", std::to_string(ref));
}

bool have_gerbv() { return run({"gerbv", "--version"}); }

class Board : public ::testing::TestWithParam<std::string> {};

TEST_P(Board, MetalPixelsAgreeWithGerbv) {
    if (GetParam().empty()) GTEST_SKIP() << "fixture folder " << fixtures() / "boards" << " is absent";
    if (!have_gerbv()) GTEST_SKIP() << "gerbv is not installed (scripts/setup.sh installs it)";
    if (const char* why = gerbv_cannot_judge(GetParam())) GTEST_SKIP() << "gerbv is no reference here: " << why;
    expect_agrees_with_gerbv(fixtures() / GetParam());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Board, ::testing::ValuesIn(board_files()), [](const auto& info) {
    std::string n = info.param.empty() ? std::string("absent") : info.param;
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
});


// Constructs of old and uncommon writers, drawn at 1000 dpi on gerbv's grid (the box grown by 5 %
// around its centre: a 0.2 in box gives 210 x 210 pixels, the squares' edges on pixel edges).
struct Construct {
    const char* name;
    const char* text;
    long exact;  // metal pixels by geometry
};

const Construct kConstructs[] = {
    // Each D02 in a region starts a contour that is filled on its own: the inner square adds
    // nothing, the 0.2 in square stays whole.
    {"nested_contours", "%FSLAX24Y24*%\n%MOIN*%\nG01*\nG36*\nX0Y0D02*\nX2000Y0D01*\nX2000Y2000D01*\nX0Y2000D01*\nX0Y0D01*\n"
                        "X500Y500D02*\nX1500Y500D01*\nX1500Y1500D01*\nX500Y1500D01*\nX500Y500D01*\nG37*\nM02*\n",
     40000},
    // One contour going in and out keeps its hole.
    {"cut_in", "%FSLAX24Y24*%\n%MOIN*%\nG01*\nG36*\nX0Y0D02*\nX2000Y0D01*\nX2000Y2000D01*\nX0Y2000D01*\nX0Y0D01*\n"
               "X500Y500D01*\nX500Y1500D01*\nX1500Y1500D01*\nX1500Y500D01*\nX500Y500D01*\nX0Y0D01*\nG37*\nM02*\n",
     30000},
    // Old deprecated parameters (input code, image name) are read; a negative image is metal
    // where it draws clear: the dark square clears, the clear square inside it is metal again.
    {"negative_image", "G04 plane*\n%ICAS*%\n%INPLANE*%\n%IPNEG*%\n%FSLAX24Y24*%\n%MOIN*%\nG01*\nG36*\nX0Y0D02*\nX2000Y0D01*\n"
                       "X2000Y2000D01*\nX0Y2000D01*\nX0Y0D01*\nG37*\n%LPC*%\nG36*\nX500Y500D02*\nX1500Y500D01*\n"
                       "X1500Y1500D01*\nX500Y1500D01*\nX500Y500D01*\nG37*\nM02*\n",
     210 * 210 - 40000 + 10000},
};

void PrintTo(const Construct& c, std::ostream* os) { *os << c.name; }

class Construct_case : public ::testing::TestWithParam<Construct> {};

TEST_P(Construct_case, MetalPixelsAgreeWithGeometryAndGerbv) {
    if (!have_gerbv()) GTEST_SKIP() << "gerbv is not installed (scripts/setup.sh installs it)";
    char tmpl[] = "/tmp/gerbv_construct_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path file = fs::path(tmpl) / (std::string(GetParam().name) + ".gbr");
    std::ofstream(file, std::ios::binary) << GetParam().text;
    expect_agrees_with_gerbv(file, GetParam().exact);
    fs::remove_all(tmpl);
}

INSTANTIATE_TEST_SUITE_P(Gerber, Construct_case, ::testing::ValuesIn(kConstructs),
                         [](const auto& info) { return std::string(info.param.name); });

// The flash positions of gerbv's RS-274X export of a drill file (its 3.6 inch format, modal
// coordinates); empty when gerbv fails.
std::vector<gerber::Pt> gerbv_hits(const fs::path& file, const std::string& out) {
    std::vector<gerber::Pt> hits;
    if (!run({"gerbv", "-x", "rs274x", "-o", out, file.string()})) return hits;
    std::ifstream in(out);
    double x = 0, y = 0;
    for (std::string l; std::getline(in, l);) {
        if (l.find("D03") == std::string::npos) continue;
        const size_t px = l.find('X'), py = l.find('Y');
        if (px != std::string::npos) x = std::atof(l.c_str() + px + 1) / 1e6;
        if (py != std::string::npos) y = std::atof(l.c_str() + py + 1) / 1e6;
        hits.push_back({x, y});
    }
    return hits;
}

struct Hit {
    double x, y, d;  // inches
};

struct Drill_construct {
    const char* name;
    const char* text;
    std::vector<Hit> hits;  // computed by hand from the file
    size_t gerbv_reads;     // the first hits that gerbv reads the same way
};

const Drill_construct kDrills[] = {
    // Altium: ";FILE_FORMAT=4:4" with leading zeros kept and trailing ones dropped; 0.931 in is
    // 23.6474 mm, 1 in 25.4 mm written "00254". (gerbv reads the shortened numbers as if the
    // leading zeros were dropped, so it agrees on the full-length first hole only.)
    {"altium_4_4", "M48\n;FILE_FORMAT=4:4\nMETRIC,LZ\nT1C0.800\n%\nT1\nX00236474Y00159766\nX00254Y00127\nX00508Y00254\nM30\n",
     {{0.931, 0.629, 0.8 / 25.4}, {1.0, 0.5, 0.8 / 25.4}, {2.0, 1.0, 0.8 / 25.4}}, 1},
    // Allegro: no tool table, the sizes in comments (8 and 40 mil), and "R02X..." repeating the
    // last hit twice at 0.3 in steps.
    {"allegro_repeat",
     ";LEADER: 12\n;HEADER:\n;CODE  : ASCII\n;DESTINATION: NC drill or route\n"
     ";T01 Holesize 1. = 8.000000 Tolerance = +0.000000/-0.000000 PLATED MILS Quantity = 4\n"
     ";T02 Holesize 2. = 40.000000 Tolerance = +0.000000/-0.000000 NON_PLATED MILS Quantity = 1\n"
     "%\nG90\nT01\nX001000Y002000\nR02X003000\nX001000Y003000\nT02\nX005000Y005000\nM30\n",
     {{0.1, 0.2, 0.008}, {0.4, 0.2, 0.008}, {0.7, 0.2, 0.008}, {0.1, 0.3, 0.008}, {0.5, 0.5, 0.040}}, 5},
    // Allegro with TOOL-SELECT NO: no tool code at all, the sizes only in the comments, the
    // change to the next size an "M00" stop. The hits as korvel's import reads them.
    {"allegro_no_tool_codes",
     ";LEADER: 12\n;HEADER:\n;CODE  : ASCII\n;DESTINATION: NC drill or route\n"
     ";Holesize 1. = 8.000000 Tolerance = +0.000000/-0.000000 PLATED MILS Quantity = 2\n"
     ";Holesize 2. = 40.000000 Tolerance = +0.000000/-0.000000 NON_PLATED MILS Quantity = 1\n"
     "%\nG90\nX001000Y002000\nX003000Y002000\nM00\nX005000Y005000\nM30\n",
     {{0.1, 0.2, 0.008}, {0.3, 0.2, 0.008}, {0.5, 0.5, 0.040}}, 0},  // gerbv drills nothing without a tool
};

void PrintTo(const Drill_construct& c, std::ostream* os) { *os << c.name; }

class Drill_case : public ::testing::TestWithParam<Drill_construct> {};

TEST_P(Drill_case, HitsAreWhereTheFileSaysAndWhereGerbvReadsThem) {
    const Drill_construct& c = GetParam();
    // As the converter reads a file: by what its text is.
    const gerber::Image img = gerber::parse_text(c.text, c.name, Drill_settings{});
    ASSERT_EQ(img.objects.size(), c.hits.size());
    for (size_t i = 0; i < c.hits.size(); ++i) {
        ASSERT_EQ(img.objects[i].items.size(), 1u);
        const gerber::Item& it = img.objects[i].items[0];
        ASSERT_TRUE(it.circle) << i;
        EXPECT_NEAR(it.cx, c.hits[i].x, 1e-9) << i;
        EXPECT_NEAR(it.cy, c.hits[i].y, 1e-9) << i;
        EXPECT_NEAR(2 * it.r, c.hits[i].d, 1e-9) << i;
    }
    if (!have_gerbv()) GTEST_SKIP() << "gerbv is not installed (scripts/setup.sh installs it)";
    char tmpl[] = "/tmp/gerbv_drill_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path file = fs::path(tmpl) / (std::string(c.name) + ".drl");
    std::ofstream(file, std::ios::binary) << c.text;
    const std::vector<gerber::Pt> theirs = gerbv_hits(file, std::string(tmpl) + "/out.gbr");
    fs::remove_all(tmpl);
    ASSERT_GE(theirs.size(), c.gerbv_reads);
    for (size_t i = 0; i < c.gerbv_reads; ++i) {
        EXPECT_NEAR(theirs[i].x, c.hits[i].x, 1e-6) << i;
        EXPECT_NEAR(theirs[i].y, c.hits[i].y, 1e-6) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Excellon, Drill_case, ::testing::ValuesIn(kDrills),
                         [](const auto& info) { return std::string(info.param.name); });

// The drill dialects as a table: the header forms writers use to state sizes and plating,
// crossed with the forms their bodies select tools and cut slots in, in each unit and zero
// form. Each case's holes are known by construction; the converter's drawing, the import's hit
// count and plating guess must give them, and gerbv must read the same flashes.
struct Dialect_tool {
    int number;
    double diameter;  // inches
    bool plated;
};

struct Dialect_units {
    const char* name;
    const char* line;  // the unit line of the header
    bool metric, decimal;
    int zeros;  // 0 full length, 1 leading zeros kept (trailing dropped), 2 trailing kept
};

const Dialect_units kUnits[] = {
    {"inch_lz", "INCH,LZ", false, false, 1},      {"inch_tz", "INCH,TZ", false, false, 2},
    {"metric_lz", "METRIC,LZ", true, false, 1},   {"metric_tz", "METRIC,TZ", true, false, 2},
    {"inch_decimal", "INCH", false, true, 0},
};

// The tools of a header form (two plated, one not) and the header itself.
struct Dialect_header {
    const char* name;
    std::vector<Dialect_tool> tools;
};

const Dialect_header kHeaders[] = {
    {"none", {{1, 0.0118, true}, {2, 0.012, true}, {3, 0.125, true}}},
    {"m48", {{1, 0.0118, true}, {2, 0.012, true}, {3, 0.125, true}}},
    {"m48_file_format", {{1, 0.0118, true}, {2, 0.012, true}, {3, 0.125, true}}},
    {"type_sections", {{1, 0.0118, true}, {2, 0.012, true}, {3, 0.125, false}}},
    {"x2_per_tool", {{1, 0.0118, true}, {2, 0.012, true}, {3, 0.125, false}}},
    {"x2_block", {{1, 0.0118, true}, {2, 0.012, true}, {3, 0.125, false}}},
    {"fritzing_ranges", {{100, 0.0118, true}, {101, 0.012, true}, {1, 0.125, false}}},
};

const char* const kBodies[] = {"bare", "restated", "feed_speed", "routed", "g85"};

struct Dialect_case {
    std::string name, text;
    std::vector<Hit> holes;      // drilled hits, in order
    std::vector<bool> plated;    // per hole
    std::vector<Hit> slot_ends;  // G85 slots and routes: both ends (x, y, diameter)
    bool slots_plated = true;
    bool routed = false;
    // gerbv takes a program without "M48" for no drill file, and reads the numbers of a
    // ";FILE_FORMAT" program with trailing zeros dropped as if the leading ones were.
    bool gerbv_judges = true;
};

void PrintTo(const Dialect_case& c, std::ostream* os) { *os << c.name; }

std::vector<Dialect_case> dialect_cases() {
    std::vector<Dialect_case> out;
    for (const Dialect_header& h : kHeaders)
        for (const Dialect_units& u : kUnits)
            for (const char* body : kBodies) {
                const std::string header = h.name, form = body;
                // Without a header a tool is known only by the size its first selection gives,
                // in the default inch format.
                if (header == "none" && (!u.decimal || form == "bare" || form == "feed_speed")) continue;
                Dialect_case c;
                c.name = header + "__" + form + "__" + u.name;
                const bool file_format = header == "m48_file_format" || header == "type_sections";
                c.gerbv_judges = header != "none" && !(file_format && u.zeros == 1);
                const double unit = u.metric ? 25.4 : 1.0;
                auto number = [&](double inches) {
                    const double v = inches * unit;
                    char buf[32];
                    if (u.decimal) {
                        std::snprintf(buf, sizeof buf, "%.4f", v);
                        return std::string(buf);
                    }
                    // 2:4 inch, 3:3 metric, as ;FILE_FORMAT states and gerbv reads by default.
                    const int i = u.metric ? 3 : 2, d = u.metric ? 3 : 4;
                    std::snprintf(buf, sizeof buf, "%0*lld", i + d, std::llround(v * std::pow(10.0, d)));
                    std::string digits = buf;
                    if (u.zeros == 1)
                        while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
                    if (u.zeros == 2)
                        while (digits.size() > 1 && digits.front() == '0') digits.erase(0, 1);
                    return digits;
                };
                auto size = [&](double inches) {
                    char buf[32];
                    std::snprintf(buf, sizeof buf, "%.4f", inches * unit);
                    std::string s = buf;
                    return form == "restated" && s[0] == '0' ? s.substr(1) : s;  // PADS: "C.01181"
                };
                auto xy = [&](double x, double y) { return "X" + number(x) + "Y" + number(y); };
                std::string t;
                if (header != "none") {
                    if (header == "fritzing_ranges")
                        t += "; NON-PLATED HOLES START AT T1\n; THROUGH (PLATED) HOLES START AT T100\n";
                    t += "M48\n";
                    if (file_format)
                        t += std::string(";FILE_FORMAT=") + (u.metric ? "3:3" : "2:4") + "\n";
                    t += std::string(u.line) + "\n";
                    for (size_t k = 0; k < h.tools.size(); ++k) {
                        const Dialect_tool& tool = h.tools[k];
                        if (header == "type_sections" && (k == 0 || tool.plated != h.tools[k - 1].plated))
                            t += tool.plated ? ";TYPE=PLATED\n" : ";TYPE=NON_PLATED\n";
                        const char* x2 = tool.plated ? "; #@! TA.AperFunction,Plated,PTH,ViaDrill\n"
                                                     : "; #@! TA.AperFunction,NonPlated,NPTH,ComponentDrill\n";
                        if (header == "x2_per_tool") t += x2;
                        if (header == "x2_block" && (k == 0 || tool.plated != h.tools[k - 1].plated))
                            t += std::string(k == 0 ? "" : "; #@! TD\n") + x2;
                        char d[32];
                        std::snprintf(d, sizeof d, "%.4f", tool.diameter * unit);
                        t += "T" + std::to_string(tool.number) + (header == "type_sections" ? "F00S00C" : "C") + d + "\n";
                    }
                    t += "%\nG90\nG05\n";
                }
                auto select = [&](const Dialect_tool& tool) {
                    const std::string n = "T" + std::to_string(tool.number);
                    if (form == "restated" || header == "none") return n + "C" + size(tool.diameter) + "F095S3\n";
                    if (form == "feed_speed") return n + "F095S3\n";
                    return n + "\n";
                };
                auto hole = [&](const Dialect_tool& tool, double x, double y) {
                    t += xy(x, y) + "\n";
                    c.holes.push_back({x, y, tool.diameter});
                    c.plated.push_back(tool.plated);
                };
                const Dialect_tool &a = h.tools[0], &b = h.tools[1], &np = h.tools[2];
                t += select(a);
                hole(a, 0.1, 0.1), hole(a, 0.25, 0.1), hole(a, 1.25, 0.75);
                t += select(np);
                hole(np, 1.5, 1.0);
                t += select(b);
                hole(b, 0.5, 1.125);
                if (form == "g85") {
                    t += xy(0.75, 0.5) + "G85" + xy(1.0, 0.5) + "\n";
                    c.slot_ends = {{0.75, 0.5, b.diameter}, {1.0, 0.5, b.diameter}};
                    c.slots_plated = b.plated;
                }
                if (form == "routed") {
                    t += "G00" + xy(0.75, 0.5) + "\nM15\nG01" + xy(1.0, 0.5) + "\nM16\nG05\n";
                    c.slot_ends = {{0.75, 0.5, b.diameter}, {1.0, 0.5, b.diameter}};
                    c.slots_plated = b.plated;
                    c.routed = true;
                }
                // A tool selected again, restated as the first selection was.
                t += select(a);
                hole(a, 0.625, 0.25);
                t += "M30\n";
                c.text = t;
                out.push_back(c);
            }
    return out;
}

// gerbv's RS-274X export of a drill file: its flashes and its strokes (both ends), with the
// diameter of the aperture each uses.
struct Gerbv_reading {
    std::vector<Hit> flashes, stroke_ends;
};

Gerbv_reading gerbv_reading(const fs::path& file, const std::string& out) {
    Gerbv_reading r;
    if (!run({"gerbv", "-x", "rs274x", "-o", out, file.string()})) return r;
    std::ifstream in(out);
    std::map<int, double> apertures;
    double x = 0, y = 0, d = 0;
    for (std::string l; std::getline(in, l);) {
        if (l.rfind("%ADD", 0) == 0) {
            apertures[std::atoi(l.c_str() + 4)] = std::atof(l.c_str() + l.find(',') + 1);
            continue;
        }
        if (const size_t g = l.find("G54D"); g != std::string::npos) d = apertures[std::atoi(l.c_str() + g + 4)];
        const double x0 = x, y0 = y;
        const size_t px = l.find('X'), py = l.find('Y');
        if (px != std::string::npos) x = std::atof(l.c_str() + px + 1) / 1e6;
        if (py != std::string::npos) y = std::atof(l.c_str() + py + 1) / 1e6;
        if (l.find("D03") != std::string::npos) r.flashes.push_back({x, y, d});
        if (l.find("D01") != std::string::npos) r.stroke_ends.push_back({x0, y0, d}), r.stroke_ends.push_back({x, y, d});
    }
    return r;
}

class Drill_dialect : public ::testing::TestWithParam<Dialect_case> {};

TEST_P(Drill_dialect, EveryReadingGivesTheHolesAndPlatingTheFileStates) {
    const Dialect_case& c = GetParam();
    char tmpl[] = "/tmp/drill_dialect_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path file = fs::path(tmpl) / (c.name + ".drl");
    std::ofstream(file, std::ios::binary) << c.text;
    SCOPED_TRACE(c.text);
    // The converter's drawing: each hole a disc at its place, an unplated tool's no conductor;
    // each slot one object, in program order.
    const gerber::Image img = gerber::parse_file(file.string(), Drill_settings{});
    ASSERT_EQ(img.objects.size(), c.holes.size() + (c.slot_ends.empty() ? 0 : 1));
    size_t k = 0;
    for (const gerber::Object& o : img.objects) {
        ASSERT_FALSE(o.items.empty());
        if (o.items.size() != 1 || !o.items[0].circle) {
            EXPECT_EQ(o.conductor, c.slots_plated) << "slot";
            continue;
        }
        ASSERT_LT(k, c.holes.size());
        EXPECT_NEAR(o.items[0].cx, c.holes[k].x, 1e-6) << k;
        EXPECT_NEAR(o.items[0].cy, c.holes[k].y, 1e-6) << k;
        EXPECT_NEAR(2 * o.items[0].r, c.holes[k].d, 1e-6) << k;
        EXPECT_EQ(o.conductor, c.plated[k]) << k;
        ++k;
    }
    EXPECT_EQ(k, c.holes.size());
    // The import counts the same holes (a slot one each) and reads the file's plating as the
    // drill questions state it.
    EXPECT_EQ(read_drill_hits(file.string(), Drill_settings{}).size(), c.holes.size() + (c.slot_ends.empty() ? 0 : 1));
    const bool any_unplated = std::count(c.plated.begin(), c.plated.end(), false) > 0;
    const Layer_guess g = guess_layer(file.string());
    EXPECT_EQ(g.type, DRILL);
    EXPECT_EQ(g.plating, any_unplated ? Plating::plated : Plating::unknown);
    if (have_gerbv() && c.gerbv_judges) {
        const Gerbv_reading theirs = gerbv_reading(file, std::string(tmpl) + "/out.gbr");
        ASSERT_EQ(theirs.flashes.size(), c.holes.size());
        for (size_t i = 0; i < c.holes.size(); ++i) {
            EXPECT_NEAR(theirs.flashes[i].x, c.holes[i].x, 1e-6) << i;
            EXPECT_NEAR(theirs.flashes[i].y, c.holes[i].y, 1e-6) << i;
            EXPECT_NEAR(theirs.flashes[i].d, c.holes[i].d, 1e-4) << i;  // gerbv writes 4 decimals
        }
        // gerbv draws a G85 slot as a stroke; routes it does not draw.
        if (!c.routed) {
            ASSERT_EQ(theirs.stroke_ends.size(), c.slot_ends.size());
            for (size_t i = 0; i < c.slot_ends.size(); ++i) {
                EXPECT_NEAR(theirs.stroke_ends[i].x, c.slot_ends[i].x, 1e-6) << i;
                EXPECT_NEAR(theirs.stroke_ends[i].y, c.slot_ends[i].y, 1e-6) << i;
            }
        }
    }
    fs::remove_all(tmpl);
}

INSTANTIATE_TEST_SUITE_P(Excellon, Drill_dialect, ::testing::ValuesIn(dialect_cases()),
                         [](const auto& info) { return info.param.name; });

// Every fixture file cut short or with a few bytes changed is either read (and draws) or refused
// with "<file>:<line>: <reason>" for a line the text has; nothing else may come out of the
// reader (under the sanitizer build this also checks each path for memory errors).
TEST(DamagedFixtures, CutOrAlteredFilesAreReadOrRefusedNamingFileAndLine) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const char* sub : {"features", "boards"})
        if (fs::is_directory(fixtures() / sub, ec))
            for (const auto& e : fs::recursive_directory_iterator(fixtures() / sub, ec))
                if (e.is_regular_file() && is_design_file(e.path())) files.push_back(e.path());
    if (files.empty()) GTEST_SKIP() << "fixture folder " << fixtures() << " is absent";
    std::sort(files.begin(), files.end());
    std::mt19937 rng(30);
    int refused = 0, read = 0;
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text.size() < 8) continue;
        std::vector<std::string> variants;
        for (size_t cut : {text.size() / 3, text.size() * 2 / 3, text.size() - 1}) variants.push_back(text.substr(0, cut));
        for (int k = 0; k < 3; ++k) {
            std::string t = text;
            for (int j = 0; j < 4; ++j) t[rng() % t.size()] = static_cast<char>(1 + rng() % 255);
            variants.push_back(t);
        }
        for (const std::string& t : variants) {
            const std::string name = file.filename().string();
            try {
                const gerber::Image img = gerber::looks_like_excellon(t)
                                              ? gerber::parse_excellon(t, name, Drill_settings{})
                                              : gerber::parse_gerber(t, name);
                const gerber::Bounds b = gerber::image_bounds(img);
                if (!b.empty) gerber::rasterize(img, b.x_min, b.y_min, b.x_max, b.y_max, 64, 64);
                ++read;
            } catch (const gerber::Parse_error& e) {
                const std::string what = e.what();
                ASSERT_EQ(what.rfind(name + ":", 0), 0u) << what;
                const long line = std::atol(what.c_str() + name.size() + 1);
                EXPECT_GE(line, 1) << what;
                EXPECT_LE(line, std::count(t.begin(), t.end(), '\n') + 1) << what;
                ++refused;
            }
        }
    }
    RecordProperty("read", read);
    RecordProperty("refused", refused);
    EXPECT_GT(refused, 0);
}

}  // namespace
