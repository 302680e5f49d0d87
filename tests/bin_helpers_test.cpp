// The bin builder's helpers that nothing in the build calls: the single-sweep nudgers, the
// raster images, and the solver services that dump and size the bin lists.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include "bin_builder.h"
#include "bin_test_world.h"
#include "debug_output.h"

namespace {

// Layer 1 is the metal and layers 0 and 2 are dielectric, which is why the tests below write their
// bins to bins[1].
const std::vector<Bin_Test_Layer> kOneMetal = {{0, 0.01, 1.0}, {1, 0.0, 1.0}, {0, 0.01, 1.0}};

// Holds verbose output on while f runs and returns what it printed to stdout. Results other than
// text come back through variables that f captures by reference.
template <class F>
std::string captured(F f) {
    Verbose_Output_Scope verbose;
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

// A strip 60 pixels long and `rows` wide cut at the given columns into bins 1, 2, ...
struct Strip {
    std::unique_ptr<Cube_Overworld> cw;
    Bin_Rasters bins;
    Strip(int rows, std::vector<int> cuts) {
        // The rectangle's ends are exclusive: copper covers columns 2 to 61 and rows 2 to 1 +
        // rows, inside a raster 64 wide. The margin of 2 is added again wherever a strip column
        // becomes a raster index.
        cw = make_bin_world(64, 10, 100, kOneMetal, {{1, 2, 2, 62, 2 + rows}});
        // One zeroed raster per layer, as long as that layer's electrode map, so y * 64 + x
        // addresses the same pixel in both.
        for (const auto& m : cw->electrode_maps) bins.emplace_back(m->values.size());
        // Cuts count from the strip's left edge, and n cuts give n - 1 bins. With {0, 10, 50, 60},
        // bin 2 takes strip columns 10 to 49, which are raster columns 12 to 51.
        for (size_t k = 0; k + 1 < cuts.size(); ++k)
            for (int y = 2; y < 2 + rows; ++y)
                for (int x = 2 + cuts[k]; x < 2 + cuts[k + 1]; ++x)
                    bins[1][static_cast<size_t>(y) * 64 + x] = static_cast<uint16_t>(k + 1);
    }
    // Reads the strip's first row only, so it shows where a boundary lies there and not whether
    // the boundary is straight across the strip.
    uint16_t at(int column) const { return bins[1][static_cast<size_t>(2) * 64 + 2 + column]; }
};

}  // namespace

TEST(BinHelpers, SliceNudgerDealsEvenShares) {
    Strip s(2, {0, 10, 50, 60});
    // The row number is the bin id, row 0 stands for no bin, and -1 marks an open end. Bins that
    // name the same junction are neighbours, so this is the chain 1-2-3.
    Junction_Table table = {{-1, -1}, {1, -1}, {1, 2}, {2, -1}};
    int32_t r = 0;
    const std::string out = captured([&] { r = nudge_boundaries_by_slices(s.bins, table, *s.cw, 2, 3); });
    // The bins start 10, 40 and 10 columns long; 60 slices over 3 bins give the target of 20, so
    // the bin count stays at 3.
    EXPECT_EQ(r, 3);
    EXPECT_NE(out.find("Nudger: Target Length = 20 slices/bin (Min 2).\nNudged boundaries. Inserted 0 bins.\n"),
              std::string::npos) << out;
    // Columns 19/20 and 39/40 lie on either side of the two new boundaries, which moved from 10 to
    // 20 and from 50 to 40.
    EXPECT_EQ(s.at(19), 1);
    EXPECT_EQ(s.at(20), 2);
    EXPECT_EQ(s.at(39), 2);
    EXPECT_EQ(s.at(40), 3);

    Strip g(2, {0, 10, 50, 60});
    const std::string gout = captured([&] { r = nudge_boundaries_generalized_slices(g.bins, table, *g.cw, 2, 3); });
    EXPECT_EQ(gout, "Nudged boundaries (Generalized Slice Mode). Inserted 0 bins.\n");
    // Compares whole rasters, so both nudgers must agree on every pixel, not just on the sampled
    // columns.
    EXPECT_EQ(g.bins, s.bins);
}

TEST(BinHelpers, PixelNudgerInsertsABinIntoALongChain) {
    Strip s(5, {0, 10, 60});  // 300 pixels in two bins: 150 per bin
    Junction_Table table = {{-1, -1}, {1, -1}, {1, -1}};
    int32_t r = 0;
    const std::string out = captured([&] { r = nudge_boundaries_by_pixels(s.bins, table, *s.cw, 2, 2); });
    EXPECT_EQ(out, "Nudged boundaries. Inserted 1 new bins.\n");
    EXPECT_EQ(r, 3);
    // The new bin goes into the middle of the chain: the old end bin becomes 3, and a fresh
    // junction 2 links it to the new bin 2.
    EXPECT_EQ(table, (Junction_Table{{-1, -1}, {1, -1}, {1, 2}, {2, -1}}));
    // Three bins now share 300 pixels, 100 each; at 5 rows that is 20 columns, so the boundaries
    // fall at 20 and 40.
    EXPECT_EQ(s.at(19), 1);
    EXPECT_EQ(s.at(20), 2);
    EXPECT_EQ(s.at(40), 3);
    EXPECT_EQ(s.at(59), 3);
}

TEST(BinHelpers, CentroidPathCarriesOverBinsWithoutPixels) {
    const std::map<int32_t, std::vector<V3i>> px = {{1, {V3i(0, 0, 0), V3i(2, 0, 0)}}, {3, {V3i(4, 4, 1)}}};
    // Bin 2 has no pixels. At the head of the chain there is no earlier centroid to carry, so it
    // gives the origin; later it repeats bin 1's centroid, (0 + 2) / 2 = 1 in x.
    EXPECT_EQ(chain_centroid_path({2, 1, 2, 3}, px),
              (std::vector<V3d>{V3d(0, 0, 0), V3d(1, 0, 0), V3d(1, 0, 0), V3d(4, 4, 1)}));
}

TEST(BinHelpers, RasterImages) {
    // The process id in the name keeps test processes running at the same time out of each other's
    // directory.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("korvel_im_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "im");
    const std::filesystem::path before = std::filesystem::current_path();
    // The images are written to the relative path im/, so the working directory must be the
    // temporary one during the calls. It is restored before the directory is removed.
    std::filesystem::current_path(dir);
    const std::string out = captured([] {
        save_walk_time_images({{}, {300.7, -1.0, 0.0, 2.0}}, 2, 2, "walk");
        save_bin_id_images({{1, 257, 0, 3}}, 2, 2, "bins");
        save_idir_code_images({{1, 12, 49, 2}}, 2, 2, "codes", false);
    });
    std::filesystem::current_path(before);
    EXPECT_EQ(out, "Saving to: im/1walk.png\nSaving to: im/1bins.png\nSaving to: im/1codes.png\n");
    auto pixels = [&](const std::string& name) {
        int w = 0, h = 0, n = 0;
        // Asking for 3 channels gives three values per pixel whatever the file stores. A failed
        // load leaves the vector empty, so the comparison fails instead of reading a null pointer.
        unsigned char* data = stbi_load((dir / "im" / name).string().c_str(), &w, &h, &n, 3);
        std::vector<int> v;
        if (data) v.assign(data, data + 3 * w * h);
        stbi_image_free(data);
        return v;
    };
    // Walk times are cut to whole numbers and wrap at 256: 300.7 becomes 300 - 256 = 44. The
    // negative time, a pixel not reached, is white.
    EXPECT_EQ(pixels("1walk.png"), (std::vector<int>{44, 44, 44, 255, 255, 255, 0, 0, 0, 2, 2, 2}));
    // Ids also keep just their low byte, so bins 257 and 1 get the same grey.
    EXPECT_EQ(pixels("1bins.png"), (std::vector<int>{1, 1, 1, 1, 1, 1, 0, 0, 0, 3, 3, 3}));
    // A forward step gives 255 in its axis's channel and a backward step 127. Code 49 is 1 + 48,
    // forward in x and down in z; code 2 is a sign bit without its step and stays black.
    EXPECT_EQ(pixels("1codes.png"), (std::vector<int>{255, 0, 0, 0, 127, 0, 255, 0, 127, 0, 0, 0}));
    std::filesystem::remove_all(dir);
}

TEST(BinHelpers, SolverServicesDumpAndSizeTheBinLists) {
    // Row 6 is left empty between the rectangles, so they form two separate nets with a solver
    // each.
    auto cw = make_bin_world(40, 10, 100, kOneMetal, {{1, 2, 2, 38, 6}, {1, 2, 7, 20, 9}});
    ASSERT_EQ(cw->solvers.size(), 2u);
    add_io_port(*cw, 1, 2, 3);
    add_io_port(*cw, 1, 37, 3);
    add_io_port(*cw, 1, 2, 8);
    add_io_port(*cw, 1, 19, 8);
    captured([&] { cw->build_idir_bins({}); });
    Floating_Random_Walk& s = cw->solvers[0];
    const std::string out = captured([&] { s.dump_idir_bins(); });
    ASSERT_EQ(s.idir_bins.size(), 2u);
    EXPECT_EQ(static_cast<int64_t>(s.idir_bins[0]), s.current_io_bins[0]);
    EXPECT_EQ(static_cast<int64_t>(s.idir_bins[1]), s.current_io_bins[1]);
    // rfind with position 0 matches only at the start, so this checks the first line of the dump.
    EXPECT_EQ(out.rfind("l 1 x 2 y 3 i 0 idirbin " + std::to_string(s.idir_bins[0]) + "\n", 0), 0u) << out;

    // Every enabled solver holds one table record per bin, sized for both solvers' bins.
    for (const Floating_Random_Walk& t : cw->solvers) {
        ASSERT_EQ(t.bin_tables.size(), t.wire_path_end_ids.size());
        for (const Bin_Tables& rec : t.bin_tables) {
            // The slots are indexed by electrode value, which is the solver index plus 2. Two
            // solvers therefore need 4 slots, with solver 0 in slot 2 and solver 1 in slot 3.
            ASSERT_EQ(rec.first.size(), 4u);
            ASSERT_EQ(rec.third.size(), 4u);
            EXPECT_EQ(rec.first[0], std::vector<double>{0.0});
            EXPECT_EQ(rec.first[2].size(), cw->solvers[0].wire_path_end_ids.size());
            EXPECT_EQ(rec.second[3].size(), cw->solvers[1].wire_path_end_ids.size());
            EXPECT_EQ(rec.third[3].back(), std::vector<double>(20, 0.0));
        }
    }
}

TEST(BinHelpers, IoRepairToolSplitsPortsOnSeparateCopper) {
    // Two islands of bin 3 (columns 2..9 and 20..27 of row 2) and a third port on void.
    auto cw = make_bin_world(40, 6, 100, kOneMetal, {{1, 2, 2, 10, 3}, {1, 20, 2, 28, 3}});
    Bin_Rasters bins;
    for (const auto& m : cw->electrode_maps) bins.emplace_back(m->values.size());
    for (int x : {2, 3, 4, 5, 6, 7, 8, 9, 20, 21, 22, 23, 24, 25, 26, 27}) bins[1][2 * 40 + x] = 3;
    bins[1][4 * 40 + 30] = 5;  // copper of bin 5 two pixels from the third port
    std::vector<std::vector<V3i>> anchors = {{V3i(3, 2, 1)}, {V3i(25, 2, 1)}, {V3i(30, 2, 1)}};
    // Ports 0 and 1 claim the same bin from different islands, and port 2 claims bin 7, which no
    // pixel holds.
    std::vector<int64_t> claims = {3, 3, 7};
    const std::string out = captured([&] { io_repair_tool(bins, *cw, anchors, claims); });
    EXPECT_NE(out.find("IO 2 (Target Bin 7): Anchor @ (30, 2, 1) --> Grid Value: 0 [DELETED/VOID]"), std::string::npos) << out;
    EXPECT_NE(out.find("   -> Snapped to Bin 5 at radius 2px."), std::string::npos) << out;
    EXPECT_NE(out.find("[CHECK] Bin 3 shared by IOs: 0 1 -> Verifying connectivity..."), std::string::npos) << out;
    EXPECT_NE(out.find("   -> [SPLIT] IO 1 is disconnected. Assigning New Bin 6"), std::string::npos) << out;
    EXPECT_NE(out.find("!!! IO Issues Detected and Fixed. Exiting for verification. !!!"), std::string::npos);
    // Port 0 keeps bin 3, port 1 gets 6, one past the largest id in use, and port 2 takes the bin
    // it snapped to. The claims are updated in place.
    EXPECT_EQ(claims, (std::vector<int64_t>{3, 6, 5}));
    EXPECT_EQ(bins[1][2 * 40 + 9], 3);
    for (int x = 20; x < 28; ++x) EXPECT_EQ(bins[1][2 * 40 + x], 6) << x;
}

TEST(BinHelpers, AnchorsFromPadsAndFromTheRingSearch) {
    auto cw = make_bin_world(80, 60, 100, kOneMetal, {{1, 10, 10, 30, 30}, {1, 0, 0, 1, 1}});
    Bin_Rasters bins;
    for (const auto& m : cw->electrode_maps) bins.emplace_back(m->values.size());
    const auto& m = *cw->electrode_maps[1];
    // The square's solver is found through the value of a pixel inside it, so the test does not
    // depend on the order in which the two nets are numbered.
    Floating_Random_Walk* square = nullptr;
    for (auto& s : cw->solvers)
        if (m.values[static_cast<size_t>(20) * 80 + 20] == s.electrode_index + 2) square = &s;
    ASSERT_NE(square, nullptr);
    const int32_t v = square->electrode_index + 2;
    for (size_t i = 0; i < bins[1].size(); ++i)
        if (m.values[i] == v) bins[1][i] = 1;
    // Port 0: a raw sample in the middle of the square (copper on its own layer only).
    IO_Endpoint e;
    e.pixel_x = 20;
    e.pixel_y = 20;
    e.position = V3d(0, 0, 1);
    square->io_endpoints = {e};
    // Port 1: a pad of 3000 valid pixels (whatever they hold).
    IO_Endpoint_Pad pad;
    for (int k = 0; k < 3000; ++k) pad.pixels.emplace_back(k % 80, (k / 80) % 60, 1);
    // Pads are matched to ports by position. The empty first pad makes port 0 fall back to its
    // sample point.
    square->io_pads = {IO_Endpoint_Pad{}, pad};
    std::vector<std::vector<V3i>> anchors;
    const std::string out = captured([&] { anchors = find_io_anchors(bins, *cw, v, {0, 0}, *square); });
    ASSERT_EQ(anchors.size(), 2u);
    EXPECT_EQ(anchors[0].size(), 81u);
    // The anchor list stops at 2001 voxels although the pad has 3000, and the printed pad size is
    // still the full 3000.
    EXPECT_EQ(anchors[1].size(), 2001u);
    EXPECT_NE(out.find("IO 0: Using raw sample coordinate (20,20)."), std::string::npos) << out;
    EXPECT_NE(out.find("pad_points.size() 3000\nIO 1: Using explicit pad geometry (2001 voxels)."), std::string::npos);
    // Without ports the search prints its frame only.
    const std::string none = captured([&] { anchors = find_io_anchors(bins, *cw, v, {}, *square); });
    EXPECT_TRUE(anchors.empty());
    EXPECT_EQ(none, "\n--- ANCHOR SEARCH (GEOMETRY AWARE) ---\ncurrent_io_bins.size() 0\n"
                    "src/cube_overworld_inductance 4382\n--------------------------------------\n\n");
    // The source report names what each source reads.
    square->current_io_bins = {1, 65548};
    const std::string report = captured([&] { report_io_sources(bins, *cw, *square); });
    EXPECT_NE(report.find("IO 0:\n  [Mapping] Claims Bin ID: 1\n  [Sample ] (20,20,1) -> Grid ID: 1\n  [Pad Pts] Checking 0 voxels...\n      -> ALL POINTS ARE VOID (0)!"),
              std::string::npos) << report;
    // 65548 does not fit in 16 bits; the report must show it whole, not wrapped to 12.
    EXPECT_NE(report.find("  [Mapping] Claims Bin ID: 65548"), std::string::npos);
    // The pad's 3000 pixels fill rows 0 to 36 and half of row 37, which covers the whole 20 by 20
    // square, so all 400 of its pixels are counted.
    EXPECT_NE(report.find("      -> Bin 1: 400 voxels"), std::string::npos) << report;
}
