#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "bin_builder.h"
#include "bin_test_world.h"
#include "debug_output.h"

namespace {

const std::vector<Bin_Test_Layer> kOneMetal = {{0, 0.01, 1.0}, {1, 0.0, 1.0}, {0, 0.01, 1.0}};
// Two metal layers joined through the middle dielectric (the via layer, index 2).
const std::vector<Bin_Test_Layer> kTwoMetals = {
    {0, 0.01, 1.0}, {1, 0.0, 1.0}, {0, 0.005, 1.0}, {1, 0.0, 1.0}, {0, 0.01, 1.0}};

// Builds with the developer lines on: the checks below read the stage reports.
std::string build(Cube_Overworld& cw) {
    Verbose_Output_Scope verbose;
    testing::internal::CaptureStdout();
    try {
        cw.build_idir_bins([](int) {});
    } catch (...) {
        testing::internal::GetCapturedStdout();
        throw;
    }
    return testing::internal::GetCapturedStdout();
}

// The text of one verification block, from its heading to its closing line.
std::string section(const std::string& out, const std::string& label, size_t from = 0) {
    const std::string head = "=== TOPOLOGY VERIFICATION [" + label + "] ===";
    const size_t a = out.find(head, from);
    if (a == std::string::npos) return {};
    const size_t b = out.find("=====\n", a + head.size());
    return out.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

uint16_t bin_at(const Cube_Overworld& cw, int layer, int x, int y) {
    const auto& t = cw.electrode_bin_tables[static_cast<size_t>(layer)];
    return static_cast<uint16_t>(t[static_cast<size_t>(y) * cw.electrode_maps[layer]->width + x]);
}

// Pixels per bin id of the solver's electrode.
std::map<uint16_t, std::vector<V3i>> pixels_by_bin(const Cube_Overworld& cw, const Floating_Random_Walk& s) {
    std::map<uint16_t, std::vector<V3i>> out;
    const int32_t v = s.electrode_index + 2;
    for (size_t z = 0; z < cw.electrode_maps.size(); ++z) {
        const auto& m = *cw.electrode_maps[z];
        for (int y = 0; y < m.height; ++y)
            for (int x = 0; x < m.width; ++x)
                if (m.values[static_cast<size_t>(y) * m.width + x] == v)
                    out[bin_at(cw, static_cast<int>(z), x, y)].emplace_back(x, y, static_cast<int32_t>(z));
    }
    return out;
}

// The chain properties every build must give: every bin has pixels and at least one junction,
// bins that share a junction are neighbours, every IO pair is joined, and the verifications
// [A] and [B] report no violation.
void expect_chains(const Cube_Overworld& cw, const Floating_Random_Walk& s, const std::string& out) {
    const auto& t = s.wire_path_end_ids;
    ASSERT_GE(t.size(), 2u);
    ASSERT_EQ(static_cast<int64_t>(t.size()), s.last_normal_bin + 1);
    const auto px = pixels_by_bin(cw, s);
    for (size_t b = 1; b < t.size(); ++b) {
        EXPECT_TRUE(t[b].first != -1 || t[b].second != -1) << "bin " << b << " has no junction";
        EXPECT_TRUE(px.count(static_cast<uint16_t>(b))) << "bin " << b << " has no pixel";
    }
    for (const char* label : {"A", "B"}) {
        size_t from = 0;
        while (true) {
            const size_t at = out.find(std::string("[") + label + "] ===", from);
            if (at == std::string::npos) break;
            const std::string text = section(out, label, at - 40 > at ? 0 : at - 40);
            EXPECT_EQ(text.find("FAIL"), std::string::npos) << text;
            EXPECT_EQ(text.find("DISCONNECTED"), std::string::npos) << text;
            EXPECT_EQ(text.find("VIOLATIONS"), std::string::npos) << text;
            from = at + 1;
        }
    }
    EXPECT_EQ(out.find("ABORTING"), std::string::npos);
}

// A straight piece of copper and the axis its current runs along.
struct Segment {
    int x0, y0, x1, y1;  // [x0, x1) x [y0, y1)
    V3d axis;
    bool holds(const V3i& p) const { return p.x >= x0 && p.x < x1 && p.y >= y0 && p.y < y1; }
};

// Every bin whose pixels all lie in one segment runs along that segment's axis (|cos| >= 0.95);
// bins that reach into a corner or fork square, where the copper turns, are not judged.
int expect_directions(const Cube_Overworld& cw, const Floating_Random_Walk& s, const std::vector<Segment>& segments) {
    int judged = 0;
    for (const auto& [b, list] : pixels_by_bin(cw, s)) {
        if (b == 0) continue;
        EXPECT_LT(b, s.inductance.Idir.size());
        if (b >= s.inductance.Idir.size()) continue;
        const V3d d = s.inductance.Idir[b];
        EXPECT_NEAR(d.length(), 1.0, 1e-9) << "bin " << b;
        for (const Segment& seg : segments) {
            if (!std::all_of(list.begin(), list.end(), [&](const V3i& p) { return seg.holds(p); })) continue;
            ++judged;
            EXPECT_GE(std::fabs(V3d::dot(d, seg.axis)), 0.95)
                << "bin " << b << " Idir " << d.x << "," << d.y << "," << d.z;
        }
    }
    return judged;
}

// Every IO port feeds a bin at an open end of the chain (one side without a junction).
void expect_ports_in_end_bins(const Floating_Random_Walk& s) {
    for (int64_t io : s.current_io_bins) {
        ASSERT_GT(io, 0);
        ASSERT_LT(static_cast<size_t>(io), s.wire_path_end_ids.size());
        const auto e = s.wire_path_end_ids[static_cast<size_t>(io)];
        EXPECT_TRUE(e.first == -1 || e.second == -1) << "port bin " << io << " (" << e.first << ", " << e.second << ")";
    }
}

}  // namespace

TEST(BinBuilder, StraightStripFormsAChainAcrossItsWholeLength) {
    auto cw = make_bin_world(120, 20, 100, kOneMetal, {{1, 5, 8, 115, 13}});
    ASSERT_EQ(cw->solvers.size(), 1u);
    add_io_port(*cw, 1, 5, 10);
    add_io_port(*cw, 1, 114, 10);
    const std::string out = build(*cw);
    const Floating_Random_Walk& s = cw->solvers[0];
    expect_chains(*cw, s, out);
    EXPECT_EQ(static_cast<size_t>(expect_directions(*cw, s, {{5, 8, 115, 13, V3d(1, 0, 0)}})),
              s.wire_path_end_ids.size() - 1);
    const size_t n = s.wire_path_end_ids.size() - 1;
    EXPECT_GE(n, 5u);
    // A 5-pixel strip: every bin is 5 pixels wide.
    ASSERT_EQ(s.wire_path_widths.size(), n + 1);
    for (size_t b = 1; b <= n; ++b) EXPECT_NEAR(s.wire_path_widths[b], 5 / 100.0, 1e-12) << "bin " << b;
    // Positions on the centre line (row 10, mid-height of the zero-thickness metal layer).
    ASSERT_EQ(s.wire_path_points.size(), n + 1);
    for (size_t b = 1; b <= n; ++b) {
        EXPECT_NEAR(s.wire_path_points[b].y, 10 / 100.0, 1 / 100.0) << "bin " << b;
        EXPECT_DOUBLE_EQ(s.wire_path_points[b].z, 0.01);
    }
    // Every pixel of the strip is in a bin; the ports sit in the end bins of the chain.
    for (int y = 8; y < 13; ++y)
        for (int x = 5; x < 115; ++x) EXPECT_NE(bin_at(*cw, 1, x, y), 0) << x << "," << y;
    ASSERT_EQ(s.current_io_bins.size(), 2u);
    for (int64_t io : s.current_io_bins) {
        ASSERT_GT(io, 0);
        const auto e = s.wire_path_end_ids[static_cast<size_t>(io)];
        EXPECT_TRUE(e.first == -1 || e.second == -1) << "port bin " << io << " is not an end bin";
    }
    EXPECT_EQ(s.current_io_bins[0], bin_at(*cw, 1, 5, 10));
    EXPECT_EQ(s.current_io_bins[1], bin_at(*cw, 1, 114, 10));
    EXPECT_NE(s.current_io_bins[0], s.current_io_bins[1]);
    // Codes: the strip's pixels carry an x direction.
    const auto& codes = cw->inductance_byte_tables[1];
    for (int x = 10; x < 110; ++x) {
        const uint8_t c = codes[static_cast<size_t>(10) * 120 + x];
        EXPECT_TRUE(c == 1 || c == 3) << x << ": " << int(c);
    }
}

TEST(BinBuilder, TForkKeepsChainsOnEveryBranch) {
    // A bar along x with a stem going down from its middle; ports at the three ends.
    auto cw = make_bin_world(120, 80, 100, kOneMetal, {{1, 5, 8, 115, 13}, {1, 58, 13, 63, 75}});
    add_io_port(*cw, 1, 5, 10);
    add_io_port(*cw, 1, 114, 10);
    add_io_port(*cw, 1, 60, 74);
    const std::string out = build(*cw);
    const Floating_Random_Walk& s = cw->solvers[0];
    expect_chains(*cw, s, out);
    EXPECT_GE(expect_directions(*cw, s,
                                {{5, 8, 58, 13, V3d(1, 0, 0)}, {63, 8, 115, 13, V3d(1, 0, 0)},
                                 {58, 13, 63, 75, V3d(0, 1, 0)}}),
              6);
    // Every end carries a port bin of its own.
    std::set<int64_t> ports(s.current_io_bins.begin(), s.current_io_bins.end());
    EXPECT_EQ(ports.size(), 3u);
    EXPECT_FALSE(ports.count(0));
    expect_ports_in_end_bins(s);
}

TEST(BinBuilder, ViaJoinsTwoLayersWithVerticalBins) {
    auto cw = make_bin_world(120, 20, 100, kTwoMetals,
                             {{1, 5, 8, 60, 13}, {2, 55, 8, 60, 13}, {3, 55, 8, 115, 13}});
    ASSERT_EQ(cw->solvers.size(), 1u);
    add_io_port(*cw, 1, 5, 10);
    add_io_port(*cw, 3, 114, 10);
    const std::string out = build(*cw);
    const Floating_Random_Walk& s = cw->solvers[0];
    expect_chains(*cw, s, out);
    const auto px = pixels_by_bin(*cw, s);
    bool via_bin = false;
    for (const auto& [b, list] : px) {
        bool on_via = false;
        for (const V3i& p : list) on_via = on_via || p.z == 2;
        if (!on_via || b == 0) continue;
        via_bin = true;
        EXPECT_EQ(std::fabs(s.inductance.Idir[b].z), 1.0) << "via bin " << b;
    }
    EXPECT_TRUE(via_bin);
    expect_ports_in_end_bins(s);
}

TEST(BinBuilder, ABoardAroundAConductorChangesNoneOfItsBins) {
    // Copper over two metals joined by a via, built alone in a raster it nearly fills and again
    // at an offset in a larger board with other nets' copper above it, below it and beside it in
    // its own rows: its bins, directions, junctions, widths and port bins are the same.
    const std::vector<Bin_Test_Rect> shape = {{1, 0, 0, 60, 5}, {2, 55, 0, 60, 5}, {3, 55, 0, 60, 47}};
    auto built = [&](int ox, int oy, int width, int height, std::vector<Bin_Test_Rect> others) {
        for (const Bin_Test_Rect& r : shape) others.push_back({r.layer, r.x0 + ox, r.y0 + oy, r.x1 + ox, r.y1 + oy});
        auto cw = make_bin_world(width, height, 100, kTwoMetals, others);
        add_io_port(*cw, 1, ox, oy + 2);
        add_io_port(*cw, 3, ox + 57, oy + 46);
        for (auto& s : cw->solvers) s.enabled = !s.io_endpoints.empty();
        return std::make_pair(std::move(cw), build(*cw));
    };
    const auto [alone, alone_out] = built(3, 3, 66, 53, {});
    const int ox = 40, oy = 45;
    const auto [board, board_out] = built(ox, oy, 160, 150, {{1, 0, 2, 160, 30}, {3, 110, 50, 140, 95}, {2, 120, 60, 130, 70},
                                                {1, 5, 110, 150, 140}, {3, 2, 120, 30, 148}});
    auto solver_of = [](const Cube_Overworld& cw) -> const Floating_Random_Walk& {
        for (const auto& s : cw.solvers)
            if (s.enabled) return s;
        throw std::runtime_error("no solver with ports");
    };
    const Floating_Random_Walk& a = solver_of(*alone);
    const Floating_Random_Walk& b = solver_of(*board);
    ASSERT_GT(board->solvers.size(), 1u);
    expect_chains(*board, b, board_out);
    std::map<uint16_t, std::vector<V3i>> shifted;
    for (const auto& [bin, list] : pixels_by_bin(*alone, a))
        for (const V3i& p : list) shifted[bin].emplace_back(p.x - 3 + ox, p.y - 3 + oy, p.z);
    EXPECT_GT(shifted.size(), 4u);
    EXPECT_FALSE(shifted.count(0));
    EXPECT_EQ(pixels_by_bin(*board, b), shifted);
    EXPECT_EQ(b.inductance.Idir, a.inductance.Idir);
    EXPECT_EQ(b.wire_path_end_ids, a.wire_path_end_ids);
    EXPECT_EQ(b.wire_path_widths, a.wire_path_widths);
    EXPECT_EQ(b.current_io_bins, a.current_io_bins);
    EXPECT_EQ(b.time_per_bin, a.time_per_bin);
}

TEST(BinBuilder, SerpentineFollowsEveryLeg) {
    // Three legs along x joined by two short risers.
    auto cw = make_bin_world(120, 60, 100, kOneMetal,
                             {{1, 5, 5, 115, 10}, {1, 110, 10, 115, 25}, {1, 5, 25, 115, 30},
                              {1, 5, 30, 10, 45}, {1, 5, 45, 115, 50}});
    add_io_port(*cw, 1, 5, 7);
    add_io_port(*cw, 1, 114, 47);
    const std::string out = build(*cw);
    const Floating_Random_Walk& s = cw->solvers[0];
    expect_chains(*cw, s, out);
    EXPECT_GE(expect_directions(*cw, s,
                                {{10, 5, 110, 10, V3d(1, 0, 0)}, {110, 10, 115, 25, V3d(0, 1, 0)},
                                 {10, 25, 110, 30, V3d(1, 0, 0)}, {5, 30, 10, 45, V3d(0, 1, 0)},
                                 {10, 45, 110, 50, V3d(1, 0, 0)}, {0, 0, 110, 10, V3d(1, 0, 0)},
                                 {10, 45, 120, 60, V3d(1, 0, 0)}}),
              15);
    expect_ports_in_end_bins(s);
}

TEST(BinBuilder, TwoNetsInOneWorldEachNumberTheirOwnBins) {
    // An L-shaped net with a port at each end beside a straight net with its two ports.
    auto cw = make_bin_world(120, 60, 100, kOneMetal,
                             {{1, 5, 5, 100, 10}, {1, 95, 10, 100, 50}, {1, 5, 30, 80, 35}});
    ASSERT_EQ(cw->solvers.size(), 2u);
    add_io_port(*cw, 1, 5, 7);
    add_io_port(*cw, 1, 97, 49);
    add_io_port(*cw, 1, 5, 32);
    add_io_port(*cw, 1, 79, 32);
    std::vector<int> reported;
    std::string out;
    {
        Verbose_Output_Scope verbose;
        testing::internal::CaptureStdout();
        cw->build_idir_bins([&](int p) { reported.push_back(p); });
        out = testing::internal::GetCapturedStdout();
    }
    EXPECT_EQ(reported, (std::vector<int>{500, 1000}));
    for (const Floating_Random_Walk& s : cw->solvers) {
        SCOPED_TRACE(s.name);
        expect_chains(*cw, s, out);
        ASSERT_EQ(s.current_io_bins.size(), 2u);
        EXPECT_NE(s.current_io_bins[0], s.current_io_bins[1]);
        expect_ports_in_end_bins(s);
        // Each net's ids start at 1 and run without gaps.
        const auto px = pixels_by_bin(*cw, s);
        EXPECT_FALSE(px.count(0));
        EXPECT_EQ(px.begin()->first, 1);
        EXPECT_EQ(px.rbegin()->first, s.wire_path_end_ids.size() - 1);
    }
    EXPECT_GE(expect_directions(*cw, cw->solvers[0], {{10, 5, 95, 10, V3d(1, 0, 0)}, {95, 10, 100, 50, V3d(0, 1, 0)}}), 4);
    EXPECT_GE(expect_directions(*cw, cw->solvers[1], {{5, 30, 80, 35, V3d(1, 0, 0)}}), 4);
}

namespace {

// A serpentine of five legs 8 pixels wide.
std::unique_ptr<Cube_Overworld> large_serpentine() {
    std::vector<Bin_Test_Rect> copper;
    for (int leg = 0; leg < 5; ++leg) {
        const int y = 20 + leg * 50;
        copper.push_back({1, 20, y, 280, y + 8});
        if (leg < 4) {
            const int x = leg % 2 == 0 ? 272 : 20;
            copper.push_back({1, x, y + 8, x + 8, y + 50});
        }
    }
    auto cw = make_bin_world(300, 300, 200, kOneMetal, copper);
    add_io_port(*cw, 1, 20, 23);
    add_io_port(*cw, 1, 279, 223);
    return cw;
}

}  // namespace

TEST(BinBuilder, OneBuildPerWorldAndTheSameBinsWhateverTheThreadCount) {
    const int threads = omp_get_max_threads();
    auto first = large_serpentine();
    omp_set_num_threads(1);
    const std::string out1 = build(*first);
    omp_set_num_threads(std::max(4, threads));
    // Something else runs in the process before the second build.
    auto other = make_bin_world(120, 20, 100, kOneMetal, {{1, 5, 8, 115, 13}});
    add_io_port(*other, 1, 5, 10);
    build(*other);
    auto second = large_serpentine();
    const std::string out2 = build(*second);
    omp_set_num_threads(threads);
    EXPECT_EQ(out1, out2);
    EXPECT_EQ(first->electrode_bin_tables, second->electrode_bin_tables);
    EXPECT_EQ(first->inductance_byte_tables, second->inductance_byte_tables);
    const Floating_Random_Walk &a = first->solvers[0], &b = second->solvers[0];
    EXPECT_EQ(a.wire_path_end_ids, b.wire_path_end_ids);
    EXPECT_EQ(a.wire_path_widths, b.wire_path_widths);
    EXPECT_EQ(a.inductance.Idir, b.inductance.Idir);
    expect_chains(*first, a, out1);

    // A second call on a built world prints nothing, not even in verbose mode, and reports no
    // progress.
    int calls = 0;
    Verbose_Output_Scope verbose;
    testing::internal::CaptureStdout();
    first->build_idir_bins([&](int) { ++calls; });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(calls, 0);
}

TEST(BinBuilder, ElectrodeWithoutCopperAtItsPortIsSkipped) {
    auto cw = make_bin_world(60, 20, 100, kOneMetal, {{1, 5, 8, 55, 13}});
    IO_Endpoint far;  // a port on layer 7, which the stack-up does not have
    far.position = V3d(0, 0, 7);
    cw->solvers[0].io_endpoints.push_back(far);
    std::vector<int> progress;
    testing::internal::CaptureStdout();
    cw->build_idir_bins([&](int p) { progress.push_back(p); });
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("electrode skipped"), std::string::npos);
    EXPECT_EQ(progress, std::vector<int>{1000});
    EXPECT_TRUE(cw->solvers[0].wire_path_end_ids.empty());
}

// Quiet mode shows a user only what the user can act on; the stage reports come with verbose
// mode, and skipping the checks that only report leaves the bins exactly as a verbose build
// makes them.
TEST(BinBuilder, QuietBuildPrintsOnlyWhatAUserCanActOn) {
    struct Case {
        const char* what;
        std::function<std::unique_ptr<Cube_Overworld>()> make;
        const char* quiet_line;  // the one line quiet mode prints, or nothing
        std::vector<std::string> verbose_lines;
    };
    const std::vector<Case> cases = {
        {"strip",
         [] {
             auto cw = make_bin_world(120, 20, 100, kOneMetal, {{1, 5, 8, 115, 13}});
             add_io_port(*cw, 1, 5, 10);
             add_io_port(*cw, 1, 114, 10);
             return cw;
         },
         nullptr,
         {"TIME PER BIN ", "=== TOPOLOGY VERIFICATION [A] ===", "=== FINAL TOPOLOGY DUMP ===", "Nudged "}},
        {"via",
         [] {
             auto cw = make_bin_world(120, 20, 100, kTwoMetals,
                                      {{1, 5, 8, 60, 13}, {2, 55, 8, 60, 13}, {3, 55, 8, 115, 13}});
             add_io_port(*cw, 1, 5, 10);
             add_io_port(*cw, 3, 114, 10);
             return cw;
         },
         nullptr,
         {"--- ANCHOR SEARCH (GEOMETRY AWARE) ---", "[PASS] All defined segments have physical pixels.",
          "[DEBUG] Finished Loop Successfully."}},
        {"port off the copper",
         [] {
             auto cw = make_bin_world(60, 20, 100, kOneMetal, {{1, 5, 8, 55, 13}});
             IO_Endpoint far;
             far.position = V3d(0, 0, 7);
             cw->solvers[0].io_endpoints.push_back(far);
             return cw;
         },
         " around its first IO port: electrode skipped\n",
         {"electrode_maps.size() 3"}},
    };
    auto run = [](Cube_Overworld& cw, bool verbose) {
        Verbose_Output_Scope mode(verbose);
        testing::internal::CaptureStdout();
        cw.build_idir_bins({});
        return testing::internal::GetCapturedStdout();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto quiet_world = c.make();
        auto verbose_world = c.make();
        const std::string quiet = run(*quiet_world, false);
        const std::string verbose = run(*verbose_world, true);
        const std::string user_line =
            c.quiet_line ? "No copper of " + quiet_world->solvers[0].name + c.quiet_line : std::string();
        EXPECT_EQ(quiet, user_line);
        EXPECT_NE(verbose.find(user_line), std::string::npos);
        for (const std::string& line : c.verbose_lines) EXPECT_NE(verbose.find(line), std::string::npos) << line;

        EXPECT_EQ(quiet_world->electrode_bin_tables, verbose_world->electrode_bin_tables);
        EXPECT_EQ(quiet_world->inductance_byte_tables, verbose_world->inductance_byte_tables);
        ASSERT_EQ(quiet_world->solvers.size(), verbose_world->solvers.size());
        for (size_t k = 0; k < quiet_world->solvers.size(); ++k) {
            const Floating_Random_Walk &q = quiet_world->solvers[k], &v = verbose_world->solvers[k];
            EXPECT_EQ(q.current_io_bins, v.current_io_bins);
            EXPECT_EQ(q.wire_path_end_ids, v.wire_path_end_ids);
            EXPECT_EQ(q.inductance.Idir, v.inductance.Idir);
            EXPECT_EQ(q.wire_path_widths, v.wire_path_widths);
            EXPECT_EQ(q.wire_path_points, v.wire_path_points);
        }
    }
}
