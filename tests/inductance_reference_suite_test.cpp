// The inductance reference suite beside the project (shared/fixtures/inductance): Manhattan traces
// on one 1.4 mil copper sheet in free space, each a PBM raster with its ports and the partial self
// inductance (and, for pairs, the partial mutual) of a partial-element solver run on a mesh of the
// very raster, its centre line, or a closed form. Each case is a test of its own; the suite's
// README gives the tolerances: 1.5 % for every case and for the mutuals, a few tenths of a percent
// for the straight traces; traces one pixel wide, whose references come from meshes of 4 x 4 and
// 8 x 8 nodes per pixel, as well (their current spread over each corner pixel read the 1 px
// staircase and zig-zags at 150 dpi -1.6, -2.7 and -2.1 %). Cases whose rasters hold more
// copper than kMostCopper pixels run only with KORVEL_FULL_REFERENCE_SUITE=1 in the environment;
// every case of today's suite (up to 133 000 pixels, the largest a few seconds) runs always.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bin_test_world.h"
#include "inductance_run.h"
#include "inductance_simulation.h"

namespace {

namespace fs = std::filesystem;

constexpr int kMostCopper = 140000;

struct Reference_Case {
    std::string name, family, ref_kind, file;
    int dpi = 0, width = 0, height = 0, copper = 0, across = 0;
    int port[2][4]{};    // trace A: x, y, face dx, face dy of its first and second port
    int b_port[2][4]{};  // trace B (pairs)
    bool pair = false;
    double self = 0, mutual = 0;
};

std::string suite_dir() {
    for (const char* up : {"/../../shared/fixtures/inductance", "/../../../shared/fixtures/inductance"}) {
        const std::string d = std::string(KORVEL_TEST_DATA_DIR) + "/.." + up;
        if (fs::exists(d + "/cases.tsv")) return d;
    }
    return {};
}

std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> out;
    std::string cell;
    std::istringstream in(line);
    while (std::getline(in, cell, '\t')) out.push_back(cell);
    return out;
}

std::vector<Reference_Case> load_cases() {
    std::vector<Reference_Case> cases;
    const std::string dir = suite_dir();
    std::ifstream in(dir.empty() ? std::string() : dir + "/cases.tsv");
    std::string line;
    if (!std::getline(in, line)) return cases;
    const std::vector<std::string> header = split_tabs(line);
    auto column = [&](const char* name) {
        for (size_t i = 0; i < header.size(); ++i)
            if (header[i] == name) return i;
        return header.size();
    };
    while (std::getline(in, line)) {
        const std::vector<std::string> f = split_tabs(line);
        auto text = [&](const char* name) { return column(name) < f.size() ? f[column(name)] : std::string("-"); };
        auto number = [&](const char* name) { return std::atoi(text(name).c_str()); };
        Reference_Case c;
        c.name = text("case"), c.family = text("family"), c.ref_kind = text("ref_kind"), c.file = text("file");
        c.dpi = number("dpi"), c.width = number("raster_w"), c.height = number("raster_h"), c.copper = number("copper_px");
        c.across = number("width_px");
        const char* fields[4] = {"x", "y", "dx", "dy"};
        for (int p = 0; p < 2; ++p)
            for (int k = 0; k < 4; ++k) {
                const std::string n = k < 2 ? "port" + std::to_string(p + 1) + "_" + fields[k] : "face" + std::to_string(p + 1) + "_" + fields[k];
                c.port[p][k] = number(n.c_str());
                c.b_port[p][k] = number(("b_" + n).c_str());
            }
        c.pair = text("b_port1_x") != "-";
        c.self = std::atof(text("L_self_nH").c_str()) * 1e-9;
        c.mutual = text("M_nH") != "-" ? std::atof(text("M_nH").c_str()) * 1e-9 : 0.0;
        cases.push_back(c);
    }
    return cases;
}

// The copper of a packed PBM (P4) raster, plain or gzipped: per pixel, rows from the file's first.
bool read_pbm(const std::string& path, int& width, int& height, std::vector<uint8_t>& copper) {
    gzFile f = gzopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    std::string bytes;
    char buffer[65536];
    for (int n; (n = gzread(f, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<size_t>(n));
    gzclose(f);
    std::istringstream head(bytes);
    std::string magic;
    head >> magic >> width >> height;
    if (magic != "P4" || width <= 0 || height <= 0) return false;
    const size_t start = static_cast<size_t>(head.tellg()) + 1, row = static_cast<size_t>((width + 7) / 8);
    if (bytes.size() < start + row * static_cast<size_t>(height)) return false;
    copper.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            copper[static_cast<size_t>(y) * width + x] = (static_cast<uint8_t>(bytes[start + y * row + (x >> 3)]) >> (7 - (x & 7))) & 1;
    return true;
}

class InductanceReferenceSuite : public testing::TestWithParam<Reference_Case> {};

// A case prints as its name.
void PrintTo(const Reference_Case& c, std::ostream* out) { *out << c.name; }

}  // namespace

// Every case the suite holds (up to kMostCopper copper pixels) against its reference value.
TEST_P(InductanceReferenceSuite, MatchesItsReference) {
    const Reference_Case& c = GetParam();
    if (c.name.empty()) GTEST_SKIP() << "the inductance reference suite (shared/fixtures/inductance) is absent";
    const char* full = std::getenv("KORVEL_FULL_REFERENCE_SUITE");
    if (c.copper > kMostCopper && (full == nullptr || std::string(full) != "1"))
        GTEST_SKIP() << c.name << ": " << c.copper << " copper pixels; set KORVEL_FULL_REFERENCE_SUITE=1 to run it";
    int width = 0, height = 0;
    std::vector<uint8_t> copper;
    ASSERT_TRUE(read_pbm(suite_dir() + "/" + c.file, width, height, copper)) << c.file;
    ASSERT_EQ(width, c.width);
    ASSERT_EQ(height, c.height);
    int count = 0;
    for (uint8_t v : copper) count += v;
    ASSERT_EQ(count, c.copper) << c.file;
    // The copper as runs along each row, on the metal layer between two layers of free space.
    std::vector<Bin_Test_Rect> runs;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width;) {
            if (copper[static_cast<size_t>(y) * width + x] == 0) {
                ++x;
                continue;
            }
            const int x0 = x;
            while (x < width && copper[static_cast<size_t>(y) * width + x] != 0) ++x;
            runs.push_back({1, x0, y, x, y + 1});
        }
    std::unique_ptr<Cube_Overworld> cw;
    testing::internal::CaptureStdout();
    cw = make_bin_world(width, height, c.dpi, {{0, 0.01, 1.0}, {1, 0.0, 1.0}, {0, 0.01, 1.0}}, runs);
    for (int p = 0; p < 2; ++p) add_io_port(*cw, 1, c.port[p][0], c.port[p][1]);
    for (int p = 0; c.pair && p < 2; ++p) add_io_port(*cw, 1, c.b_port[p][0], c.b_port[p][1]);
    const Inductance_Run_Outcome o = run_inductance_extraction(*cw);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(o.status, Inductance_Run_Status::completed) << o.message;
    ASSERT_EQ(cw->solvers.size(), c.pair ? 2u : 1u);
    // Trace A: the solver that holds the first port.
    size_t a = 0;
    for (size_t k = 0; k < cw->solvers.size(); ++k)
        for (const IO_Endpoint& e : cw->solvers[k].io_endpoints)
            if (e.pixel_x == c.port[0][0] && e.pixel_y == c.port[0][1]) a = k;
    const double self = partial_self_inductance(cw->solvers[a].inductance);
    const double tolerance = c.family.rfind("straight", 0) == 0 ? 0.005 : 0.015;
    RecordProperty("deviation_percent", testing::PrintToString(100 * (self / c.self - 1)));
    EXPECT_NEAR(self, c.self, tolerance * c.self) << c.name << " (" << c.ref_kind << "): " << self * 1e9 << " nH for "
                                                  << c.self * 1e9 << " nH, " << 100 * (self / c.self - 1) << " %";
    if (c.pair) {
        const double m = std::fabs(partial_mutual_inductance(cw->solvers[0], cw->solvers[1]));
        EXPECT_NEAR(m, c.mutual, 0.015 * c.mutual) << c.name << ": mutual " << m * 1e9 << " nH for " << c.mutual * 1e9 << " nH, "
                                                   << 100 * (m / c.mutual - 1) << " %";
    }
}

namespace {

std::vector<Reference_Case> cases_or_absent() {
    std::vector<Reference_Case> cases = load_cases();
    if (cases.empty()) cases.emplace_back();
    return cases;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Cases, InductanceReferenceSuite, testing::ValuesIn(cases_or_absent()),
                         [](const testing::TestParamInfo<Reference_Case>& info) {
                             return info.param.name.empty() ? std::string("absent") : info.param.name;
                         });
