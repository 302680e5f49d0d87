// Exact cases of the bin builder's stages on hand-made rasters.
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <random>

#include <string>
#include <vector>

#include "bin_builder.h"
#include "bin_builder_common.h"
#include "bin_test_world.h"
#include "debug_output.h"

namespace {

const std::vector<Bin_Test_Layer> kOneMetal = {{0, 0.01, 1.0}, {1, 0.0, 1.0}, {0, 0.01, 1.0}};

template <class F>
std::string captured(F f) {
    Verbose_Output_Scope verbose;
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

// Per-layer bin rasters of the world's size, all 0.
Bin_Rasters empty_bins(const Cube_Overworld& cw) {
    Bin_Rasters b;
    for (const auto& m : cw.electrode_maps) b.emplace_back(m->values.size());
    return b;
}

// Three metals between dielectrics, the middle ones holding vias.
const std::vector<Bin_Test_Layer> kThreeMetals = {{0, 0.01, 1.0}, {1, 0.0, 1.0}, {0, 0.005, 1.0}, {1, 0.0, 1.0},
                                                  {0, 0.005, 1.0}, {1, 0.0, 1.0}, {0, 0.01, 1.0}};

// A world of the three metals' stack, width and height drawn from [least, most], holding `count`
// random rectangles of at most `tallest` rows, each on the layer `layer` draws.
template <class Layer>
std::unique_ptr<Cube_Overworld> random_rectangles(std::mt19937& rng, std::pair<int, int> width, std::pair<int, int> height,
                                                  int count, int tallest, Layer layer) {
    const int W = std::uniform_int_distribution<int>(width.first, width.second)(rng);
    const int H = std::uniform_int_distribution<int>(height.first, height.second)(rng);
    std::vector<Bin_Test_Rect> copper;
    for (int k = 0; k < count; ++k) {
        const int x0 = std::uniform_int_distribution<int>(0, W - 2)(rng), y0 = std::uniform_int_distribution<int>(0, H - 2)(rng);
        const int x1 = std::uniform_int_distribution<int>(x0 + 1, W)(rng);
        const int y1 = std::uniform_int_distribution<int>(y0 + 1, std::min(H, y0 + tallest))(rng);
        copper.push_back({layer(rng), x0, y0, x1, y1});
    }
    return make_bin_world(W, H, 100, kThreeMetals, copper);
}

// The welds of force_bitmap_continuity found the plain way: every pixel of net v against its 26
// neighbours for the contacts, closeness by looking at every bin as the step between the two,
// a junction's position from a look at every row of the table. `kinds` counts the welds that
// open a junction, fill an open side, join two junctions, and the pairs found close.
Junction_Table welded_by_search(const Bin_Rasters& bins, Junction_Table table, const Cube_Overworld& cw, int32_t v,
                                std::array<int, 4>& kinds) {
    const int W = cw.electrode_maps[0]->width, H = cw.electrode_maps[0]->height;
    const int L = static_cast<int>(cw.electrode_maps.size());
    auto net = [&](int x, int y, int z) {
        return z >= 0 && z < L && x >= 0 && y >= 0 && x < W && y < H &&
               cw.electrode_maps[z]->values[static_cast<size_t>(y) * W + x] == v;
    };
    auto bin = [&](int x, int y, int z) { return static_cast<int32_t>(bins[z][static_cast<size_t>(y) * W + x]); };
    int32_t most = 0;
    for (const auto& layer : bins)
        for (const uint16_t b : layer) most = std::max<int32_t>(most, b);
    if (static_cast<size_t>(most) >= table.size()) table.resize(static_cast<size_t>(most) + 1, {-1, -1});
    std::map<int32_t, std::pair<V3d, int64_t>> sums;
    std::map<std::pair<int32_t, int32_t>, std::pair<V3d, int32_t>> contacts;
    for (int z = 0; z < L; ++z)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                if (!net(x, y, z) || bin(x, y, z) == 0) continue;
                const int32_t A = bin(x, y, z);
                sums[A].first += V3d(x, y, z);
                sums[A].second += 1;
                for (int dz = -1; dz <= 1; ++dz)
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx) {
                            if (!net(x + dx, y + dy, z + dz)) continue;
                            const int32_t B = bin(x + dx, y + dy, z + dz);
                            if (B == 0 || B == A) continue;
                            auto& c = contacts[{std::min(A, B), std::max(A, B)}];
                            c.first += V3d((2 * x + dx) / 2.0, (2 * y + dy) / 2.0, (2.0 * z + dz) / 2.0);
                            c.second += 1;
                        }
            }
    const Junction_Table first = table;
    std::set<std::pair<int32_t, int32_t>> welded;
    auto neighbours = [&](int32_t a, int32_t b) {
        if (welded.count({std::min(a, b), std::max(a, b)}) != 0) return true;
        for (const int32_t j : {first[a].first, first[a].second})
            if (j != -1 && (first[b].first == j || first[b].second == j)) return true;
        return false;
    };
    int32_t largest = 0;
    for (size_t r = 1; r < table.size(); ++r) largest = std::max({largest, table[r].first, table[r].second});
    auto position = [&](int32_t j) {
        V3d sum;
        int count = 0;
        for (size_t r = 1; r < table.size(); ++r)
            if ((table[r].first == j || table[r].second == j) && sums.count(static_cast<int32_t>(r)) != 0) {
                const auto& s = sums[static_cast<int32_t>(r)];
                sum += s.first * (1.0 / static_cast<double>(s.second));
                ++count;
            }
        return count == 0 ? V3d() : sum * (1.0 / count);
    };
    for (const auto& [pair, contact] : contacts) {
        const auto [A, B] = pair;
        bool close = neighbours(A, B);
        for (int32_t c = 1; c < static_cast<int32_t>(first.size()) && !close; ++c)
            close = c != A && c != B && neighbours(A, c) && neighbours(c, B);
        if (close) {
            ++kinds[3];
            continue;
        }
        const V3d C = contact.first * (1.0 / contact.second);
        auto side = [&](int32_t b) -> int32_t& {
            auto& e = table[static_cast<size_t>(b)];
            if (e.first == -1) return e.first;
            if (e.second == -1) return e.second;
            return (position(e.first) - C).length() < (position(e.second) - C).length() ? e.first : e.second;
        };
        int32_t& sa = side(A);
        int32_t& sb = side(B);
        const int32_t a = sa, b = sb;
        if (a == -1 && b == -1) {
            sa = sb = ++largest;
            ++kinds[0];
        } else if (a == -1 || b == -1) {
            (a == -1 ? sa : sb) = a == -1 ? b : a;
            ++kinds[1];
        } else if (a != b) {
            for (auto& e : table) {
                if (e.first == b) e.first = a;
                if (e.second == b) e.second = a;
            }
            ++kinds[2];
        }
        welded.insert(pair);
    }
    return table;
}

}  // namespace

TEST(BinStages, DirectionCodes) {
    const struct {
        int dx, dy, dz;
        unsigned code;
    } cases[] = {{1, 0, 0, 1}, {0, -1, 0, 12}, {1, -1, 0, 13}, {0, 0, 1, 16}, {0, 0, -1, 48}, {-1, 1, 0, 7}, {5, 0, -2, 49}};
    for (const auto& c : cases) EXPECT_EQ(encode_current_direction(c.dx, c.dy, c.dz), c.code);
    uint8_t r = 0, g = 0, b = 0;
    direction_code_to_rgb(49, r, g, b);
    EXPECT_EQ(std::vector<int>({r, g, b}), std::vector<int>({255, 0, 127}));
    direction_code_to_rgb(2, r, g, b);  // a sign bit without its step bit
    EXPECT_EQ(std::vector<int>({r, g, b}), std::vector<int>({0, 0, 0}));
    EXPECT_DOUBLE_EQ(pixel_distance(V3i(0, 0, 0), V3i(3, 4, 0)), 5.0);
}

// The code chosen from the walk-time gradient of a plane T = 1 + a x + b y on a metal layer.
TEST(BinStages, CodesFollowTheWalkTimeGradient) {
    auto cw = make_bin_world(12, 12, 100, kOneMetal, {{1, 0, 0, 12, 12}});
    const struct {
        double a, b;
        uint8_t code;
    } cases[] = {{1, 0, 1}, {0, -1, 12}, {1, -1, 13}, {1, 0.3, 1}, {1, 0.5, 5}, {-1, 0.5, 7}, {0, 0, 0}};
    for (const auto& c : cases) {
        Walk_Time_Map T(3);
        T[1] = Walk_Times(144, 0.0);
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 12; ++x) T[1].set(static_cast<size_t>(y) * 12 + x, 100 + c.a * x + c.b * y);
        Direction_Rasters codes;
        assign_current_directions(2, *cw, 12, 12, T, codes);
        ASSERT_EQ(codes.size(), 3u);
        EXPECT_EQ(codes[1][5 * 12 + 5], c.code) << c.a << "," << c.b;
    }
}

TEST(BinStages, ViaColumnsTakeVerticalCodes) {
    // Metal on layers 1 and 3 joined through the via layer 2 at one pixel column.
    const std::vector<Bin_Test_Layer> stack = {{0, 0.01, 1}, {1, 0, 1}, {0, 0.005, 1}, {1, 0, 1}, {0, 0.01, 1}};
    auto cw = make_bin_world(8, 8, 100, stack, {{1, 0, 0, 8, 8}, {2, 3, 3, 5, 5}, {3, 0, 0, 8, 8}});
    Walk_Time_Map T(5);
    for (int z : {1, 2, 3}) T[z] = Walk_Times(64, 1.0 + z);
    Direction_Rasters codes;
    assign_current_directions(2, *cw, 8, 8, T, codes);
    EXPECT_EQ(codes[2][3 * 8 + 3], 16);  // rising walk time: up
    for (int z : {1, 2, 3}) T[z] = Walk_Times(64, 10.0 - z);
    codes.clear();
    assign_current_directions(2, *cw, 8, 8, T, codes);
    EXPECT_EQ(codes[2][3 * 8 + 3], 48);  // down
}

TEST(BinStages, ConductorWidth) {
    const struct {
        int w, h, x0, y0, x1, y1;
        double width;
    } cases[] = {{20, 20, 3, 3, 15, 8, 5.828}, {20, 20, 3, 3, 15, 6, 3.828}, {20, 20, 3, 3, 15, 5, 1.0},
                 {20, 20, 3, 3, 15, 4, 1.0},   {9, 16, 0, 0, 9, 16, 9.828}};
    for (const auto& c : cases) {
        auto cw = make_bin_world(c.w, c.h, 100, kOneMetal, {{1, c.x0, c.y0, c.x1, c.y1}});
        EXPECT_NEAR(measure_conductor_width(*cw, 2), c.width, 1e-9) << c.y1 - c.y0 << " rows";
    }
}

TEST(BinStages, ConductorRowsSpanEveryPixelOfTheConductorAndNoRowWithout) {
    // Random rectangles on three metals of random rasters; each net's span on each layer against
    // its first and last rows found by looking at every pixel, and its pixel list against every
    // pixel that holds it (of the whole raster and of its first rows). Outside a build of the
    // net, and for another net, a scan covers the whole raster.
    std::mt19937 rng(90);
    for (int round = 0; round < 6; ++round) {
        auto cw = random_rectangles(rng, {20, 90}, {20, 90}, 8, 12,
                                    [](std::mt19937& r) { return 1 + 2 * std::uniform_int_distribution<int>(0, 2)(r); });
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(cw->solvers.size()) + " nets");
        for (const auto& s : cw->solvers) {
            const int32_t v = s.electrode_index + 2;
            const bins_detail::Conductor_Rows rows(*cw, v);
            for (size_t z = 0; z < cw->electrode_maps.size(); ++z) {
                if (!cw->electrode_maps[z]) continue;
                const auto& m = *cw->electrode_maps[z];
                int64_t first = -1, last = -1;
                for (int64_t i = 0; i < static_cast<int64_t>(m.width) * m.height; ++i)
                    if (m.values[static_cast<size_t>(i)] == v) {
                        if (first < 0) first = i / m.width;
                        last = i / m.width;
                    }
                const auto span = bins_detail::Conductor_Rows::of(*cw, z, v, m.width, m.height);
                EXPECT_EQ(span.begin, first < 0 ? 0 : first * m.width) << "layer " << z << " net " << v;
                EXPECT_EQ(span.end, first < 0 ? 0 : (last + 1) * m.width) << "layer " << z << " net " << v;
                const auto other = bins_detail::Conductor_Rows::of(*cw, z, v + 1, m.width, m.height);
                EXPECT_EQ(other.begin, 0);
                EXPECT_EQ(other.end, static_cast<int64_t>(m.width) * m.height);
                for (const int32_t net : {v, v + 1})
                    for (const int rows_asked : {m.height, m.height / 2}) {
                        std::vector<int64_t> every;
                        for (int64_t i = 0; i < static_cast<int64_t>(m.width) * rows_asked; ++i)
                            if (m.values[static_cast<size_t>(i)] == net) every.push_back(i);
                        const auto listed = bins_detail::Conductor_Rows::pixels(*cw, z, net, m.width, rows_asked);
                        EXPECT_EQ(std::vector<int64_t>(listed.begin(), listed.end()), every)
                            << "layer " << z << " net " << net << ", " << rows_asked << " rows";
                    }
            }
        }
        const auto& m = *cw->electrode_maps[1];
        const auto whole = bins_detail::Conductor_Rows::of(*cw, 1, 2, m.width, m.height);
        EXPECT_EQ(whole.begin, 0);
        EXPECT_EQ(whole.end, static_cast<int64_t>(m.width) * m.height);
    }
}

TEST(BinStages, ConductorRowsReopenedOrNestedAreThoseOfAScan) {
    // Each net's rows kept from its scope and opened again after it ended, and a scope of the net
    // opened within another (of it, and of another net): the spans and pixels a whole-raster scan
    // of each layer finds.
    std::mt19937 rng(9045);
    for (int round = 0; round < 4; ++round) {
        auto cw = random_rectangles(rng, {20, 90}, {20, 90}, 8, 12,
                                    [](std::mt19937& r) { return 1 + 2 * std::uniform_int_distribution<int>(0, 2)(r); });
        std::vector<bins_detail::Conductor_Rows::Found> kept;
        for (const auto& s : cw->solvers) kept.push_back(bins_detail::Conductor_Rows(*cw, s.electrode_index + 2).found());
        auto matches_a_scan = [&](int32_t v) {
            for (size_t z = 0; z < cw->electrode_maps.size(); ++z) {
                const auto& m = *cw->electrode_maps[z];
                std::vector<int64_t> every;
                for (int64_t i = 0; i < static_cast<int64_t>(m.width) * m.height; ++i)
                    if (m.values[static_cast<size_t>(i)] == v) every.push_back(i);
                const auto listed = bins_detail::Conductor_Rows::pixels(*cw, z, v, m.width, m.height);
                EXPECT_EQ(std::vector<int64_t>(listed.begin(), listed.end()), every) << "layer " << z << " net " << v;
                const auto span = bins_detail::Conductor_Rows::of(*cw, z, v, m.width, m.height);
                EXPECT_EQ(span.begin, every.empty() ? 0 : every.front() / m.width * m.width) << "layer " << z << " net " << v;
                EXPECT_EQ(span.end, every.empty() ? 0 : (every.back() / m.width + 1) * m.width) << "layer " << z << " net " << v;
            }
        };
        for (size_t k = 0; k < kept.size(); ++k) {
            const int32_t v = cw->solvers[k].electrode_index + 2;
            const bins_detail::Conductor_Rows reopened(kept[k]);
            matches_a_scan(v);
            {
                const bins_detail::Conductor_Rows nested(*cw, v);
                matches_a_scan(v);
            }
            const int32_t other = cw->solvers[(k + 1) % kept.size()].electrode_index + 2;
            const bins_detail::Conductor_Rows of_other(*cw, other);
            matches_a_scan(other);
        }
    }
}

TEST(BinStages, WalkTimesOfABuildHoldItsRowsAndMatchTheWholeRasters) {
    // Random rectangles on three metals joined through the via layers between them; each net's
    // times from its first pixel, prepared, walked and smoothed within a build of the net (its
    // rows held) and outside one (the whole rasters): the same at every pixel of every layer, the
    // rows outside reading as not reached.
    std::mt19937 rng(9004);
    for (int round = 0; round < 4; ++round) {
        auto cw = random_rectangles(rng, {20, 70}, {30, 90}, 10, 15,
                                    [](std::mt19937& r) { return std::uniform_int_distribution<int>(1, 5)(r); });
        const int W = cw->electrode_maps[0]->width, H = cw->electrode_maps[0]->height;
        SCOPED_TRACE("round " + std::to_string(round));
        for (const auto& s : cw->solvers) {
            const int32_t v = s.electrode_index + 2;
            std::vector<V3i> seed;
            for (size_t z = 0; z < cw->electrode_maps.size() && seed.empty(); ++z) {
                const auto& values = cw->electrode_maps[z]->values;
                const auto at = std::find(values.begin(), values.end(), v);
                if (at != values.end())
                    seed.emplace_back(static_cast<int32_t>((at - values.begin()) % W), static_cast<int32_t>((at - values.begin()) / W), static_cast<int32_t>(z));
            }
            if (seed.empty()) continue;
            auto times = [&](bool in_build) {
                std::optional<bins_detail::Conductor_Rows> rows;
                if (in_build) rows.emplace(*cw, v);
                Walk_Time_Map T;
                uint64_t xs = 0, ys = 0;
                std::vector<double> heights, eps;
                prepare_walk_time_map(T, xs, ys, heights, eps, *cw, v);
                propagate_walk_times(v, *cw, xs, ys, heights, eps, false, seed, T);
                captured([&] { smooth_walk_time_map(T, *cw, v); });
                return T;
            };
            const Walk_Time_Map held = times(true), whole = times(false);
            ASSERT_EQ(held.size(), whole.size());
            size_t reached = 0;
            for (size_t z = 0; z < held.size(); ++z) {
                ASSERT_EQ(held[z].size(), whole[z].size());
                EXPECT_EQ(whole[z].begin_index(), 0u);
                EXPECT_EQ(whole[z].end_index(), whole[z].size());
                const auto span = [&] {
                    const bins_detail::Conductor_Rows rows(*cw, v);
                    return bins_detail::Conductor_Rows::of(*cw, z, v, W, H);
                }();
                EXPECT_EQ(held[z].begin_index(), static_cast<size_t>(span.begin));
                EXPECT_EQ(held[z].end_index(), static_cast<size_t>(span.end));
                for (size_t i = 0; i < whole[z].size(); ++i) {
                    EXPECT_EQ(held[z][i], whole[z][i]) << "net " << v << " layer " << z << " pixel " << i;
                    if (whole[z][i] >= 0) ++reached;
                }
            }
            EXPECT_GT(reached, 0u) << "net " << v;
        }
    }
}

TEST(BinStages, RegionsOfHeldRowsAreThoseOfTheWholeRasters) {
    // Random bands of ids on three layers, in a band of rows; the regions labelled from the
    // rasters held over those rows only against those labelled from the whole rasters.
    std::mt19937 rng(1790);
    for (int round = 0; round < 20; ++round) {
        const int W = std::uniform_int_distribution<int>(5, 40)(rng), H = std::uniform_int_distribution<int>(5, 40)(rng);
        const int y0 = std::uniform_int_distribution<int>(0, H - 1)(rng), y1 = std::uniform_int_distribution<int>(y0 + 1, H)(rng);
        const size_t n = static_cast<size_t>(W) * H;
        Bin_Rasters whole(3, Bin_Raster(n));
        std::vector<Held_Bins> held;
        for (auto& layer : whole) {
            held.emplace_back(static_cast<size_t>(y0) * W, static_cast<size_t>(y1) * W, n, uint16_t{0});
            for (int y = y0; y < y1; ++y)
                for (int x = 0; x < W; ++x)
                    if (std::uniform_int_distribution<int>(0, 3)(rng) > 0) {
                        const size_t i = static_cast<size_t>(y) * W + x;
                        layer[i] = static_cast<uint16_t>(1 + x / std::max(1, W / 4));
                        held.back().set(i, layer[i]);
                    }
        }
        V3i start(0, y0, 1);
        for (int x = 0; x < W && whole[1][static_cast<size_t>(y0) * W + x] == 0; ++x) start.x = x + 1;
        if (start.x == W) continue;
        Bin_Rasters from_whole, from_held;
        label_bin_regions(whole, static_cast<uint64_t>(W), start, from_whole);
        label_bin_regions(held, static_cast<uint64_t>(W), start, from_held);
        EXPECT_EQ(from_held, from_whole) << "round " << round;
    }
}

TEST(BinStages, JunctionsOfAStraightChain) {
    // Four bins of 5 columns each along a strip: 1-2-3-4.
    auto cw = make_bin_world(24, 6, 100, kOneMetal, {{1, 2, 2, 22, 4}});
    Bin_Rasters bins = empty_bins(*cw);
    for (int y = 2; y < 4; ++y)
        for (int x = 2; x < 22; ++x) bins[1][static_cast<size_t>(y) * 24 + x] = static_cast<uint16_t>(1 + (x - 2) / 5);
    Junction_Table table;
    build_junction_table(bins, table, *cw, 2, 4);
    EXPECT_EQ(table, (Junction_Table{{-1, -1}, {1, -1}, {1, 2}, {2, 3}, {3, -1}}));
    // Bins that share a junction id are neighbours: the chain's two ends are 3 hops apart.
    const std::string out = captured([&] { verify_topology(bins, table, *cw, 2, {1, 4}, "t"); });
    EXPECT_NE(out.find("IO 0(1) -> IO 1(4): 3 Hops, 15px Dist. [OK]"), std::string::npos) << out;
}

TEST(BinStages, CompactionOfPresentIds) {
    auto cw = make_bin_world(12, 4, 100, kOneMetal, {{1, 0, 1, 12, 2}});
    Bin_Rasters bins = empty_bins(*cw);
    for (int x = 0; x < 12; ++x) bins[1][12 + x] = x < 4 ? 3 : (x < 8 ? 7 : 8);
    Junction_Table table(9, {-1, -1});
    table[3] = {1, -1};
    table[7] = {1, 2};
    table[8] = {2, -1};
    int32_t result = 0;
    const std::string out = captured([&] { result = compact_bin_ids(bins, table, *cw, 2, 7); });
    EXPECT_EQ(result, 2);
    EXPECT_EQ(out, "ID Compaction: 3 active bins.\nBoundary moved: 7 -> 2\n");
    EXPECT_EQ(table, (Junction_Table{{-1, -1}, {1, -1}, {1, 2}, {2, -1}}));
    EXPECT_EQ(bins[1][12], 1);
    EXPECT_EQ(bins[1][12 + 5], 2);
    EXPECT_EQ(bins[1][12 + 11], 3);
    // Healing: a vanished id between two bins merges its two junctions.
    Junction_Table heal = {{-1, -1}, {-1, 12}, {12, 14}, {14, -1}};
    Bin_Rasters two = empty_bins(*cw);
    for (int x = 0; x < 12; ++x) two[1][12 + x] = x < 6 ? 1 : 3;
    std::vector<int64_t> io = {3, 2, 0};
    captured([&] { result = cleanup_and_heal_bins(two, heal, *cw, 2, 3, io); });
    EXPECT_EQ(result, 2);
    EXPECT_EQ(heal, (Junction_Table{{-1, -1}, {-1, 12}, {12, -1}}));
    EXPECT_EQ(io, (std::vector<int64_t>{2, 0, 0}));
}

TEST(BinStages, GhostBinStopsTheBuildWithAnError) {
    Bin_Rasters bins = {{0, 1, 1, 0}};
    EXPECT_NO_THROW(captured([&] { verify_bin_presence(bins, {{-1, -1}, {1, -1}, {-1, -1}}, "t"); }));
    std::string out;
    Verbose_Output_Scope verbose;
    testing::internal::CaptureStdout();
    EXPECT_THROW(verify_bin_presence(bins, {{-1, -1}, {1, -1}, {3, -1}}, "5613"), Bin_Build_Error);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("CRITICAL FAILURE: Bin 2 is defined in topology but has 0 pixels!\n   -> Topology: [3, -1]"),
              std::string::npos);
    EXPECT_NE(out.find("!!! ABORTING: Found 1 ghost segments (0 size) !!!"), std::string::npos);
}

TEST(BinStages, SharedRasterScansVisitEveryIdInRasterOrder) {
    // Rasters of every length up to 80 (whole blocks of empty pixels and a tail), empty to dense;
    // the ids the scan visits against every nonzero pixel in turn, and the presence check's ghost
    // where its one pixel is the last of a block.
    std::mt19937 rng(4090);
    for (size_t n = 0; n <= 80; ++n)
        for (const double density : {0.0, 0.02, 0.3, 1.0}) {
            Bin_Raster layer(n);
            for (uint16_t& b : layer)
                if (std::uniform_real_distribution<double>(0, 1)(rng) < density)
                    b = static_cast<uint16_t>(std::uniform_int_distribution<int>(1, 65535)(rng));
            std::vector<uint16_t> every, visited;
            for (uint16_t b : layer)
                if (b != 0) every.push_back(b);
            bins_detail::for_each_bin_id(layer, [&](uint16_t b) { visited.push_back(b); });
            EXPECT_EQ(visited, every) << n << " pixels, density " << density;
        }
    Bin_Rasters bins = {Bin_Raster(40)};
    bins[0][31] = 2;
    EXPECT_NO_THROW(captured([&] { verify_bin_presence(bins, {{-1, -1}, {-1, -1}, {1, -1}}, "t"); }));
    bins[0][31] = 0;
    EXPECT_THROW(verify_bin_presence(bins, {{-1, -1}, {-1, -1}, {1, -1}}, "t"), Bin_Build_Error);
}

TEST(BinStages, RegionFillWithEqualValuesEnds) {
    Bin_Rasters r = {{1, 1, 2, 2}};
    flood_replace_bin(r, 4, V3i(0, 0, 0), 1, 1);
    EXPECT_EQ(r[0], (Bin_Raster{1, 1, 2, 2}));
    flood_replace_bin(r, 4, V3i(0, 0, 0), 1, 5);
    EXPECT_EQ(r[0], (Bin_Raster{5, 5, 2, 2}));
}

TEST(BinStages, RegionsPastTheLastBinIdThrow) {
    // A checkerboard of two bands: every pixel a region of its own, 256 x 257 of them, one more
    // than 16-bit ids can number. An error, not ids that wrap around to those of other regions.
    constexpr int kSide = 256;
    for (const int rows : {kSide - 1, kSide + 1}) {
        Bin_Rasters bands(1, Bin_Raster(static_cast<size_t>(kSide) * rows));
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < kSide; ++x) bands[0][static_cast<size_t>(y) * kSide + x] = static_cast<uint16_t>(1 + (x + y) % 2);
        Bin_Rasters regions;
        if (rows < kSide) {
            // Below the limit every pixel is labelled and no id names pixels of both bands.
            label_bin_regions(bands, kSide, V3i(0, 0, 0), regions);
            std::vector<uint16_t> band_of(65536, 0);
            size_t mixed = 0;
            for (size_t i = 0; i < bands[0].size(); ++i) {
                uint16_t& b = band_of[regions[0][i]];
                if (regions[0][i] == 0 || (b != 0 && b != bands[0][i])) ++mixed;
                b = bands[0][i];
            }
            EXPECT_EQ(mixed, 0u);
        } else {
            EXPECT_THROW(label_bin_regions(bands, kSide, V3i(0, 0, 0), regions), Bin_Build_Error);
        }
    }
}

TEST(BinStages, NameGroups) {
    auto cw = make_bin_world(30, 10, 100, kOneMetal, {{1, 1, 1, 3, 3}, {1, 5, 1, 7, 3}, {1, 9, 1, 11, 3}, {1, 13, 1, 15, 3},
                                                      {1, 17, 1, 19, 3}, {1, 21, 1, 23, 3}, {1, 25, 1, 27, 3}});
    ASSERT_EQ(cw->solvers.size(), 7u);
    const std::vector<std::string> names = {"GND", "electrode 3", " electrode  12 ", "VCC", "GND", "electrode 3a", "GND "};
    for (size_t i = 0; i < names.size(); ++i) cw->solvers[i].name = names[i];
    const std::vector<Electrode_Name_Group> g = group_electrodes_by_name(*cw);
    ASSERT_EQ(g.size(), 4u);
    EXPECT_EQ(g[0].name, "GND");
    EXPECT_EQ(g[0].electrodes, (std::vector<uint64_t>{0, 4}));
    EXPECT_EQ(g[1].name, "VCC");
    EXPECT_EQ(g[2].name, "electrode 3a");
    EXPECT_EQ(g[3].name, "GND ");
    EXPECT_EQ(g[3].electrodes, (std::vector<uint64_t>{6}));
}

// On layers of a million pixels the nudging tallies on a thread team; it moves the same pixels
// and prints the same lengths as the single-threaded form.
TEST(BinStages, GreedyNudgingOnATeamMatchesTheSerialForm) {
    auto cw = make_bin_world(1024, 1024, 1000, kOneMetal, {{1, 100, 500, 900, 508}});
    Bin_Rasters bins = empty_bins(*cw);
    // Bins 1..5 of uneven lengths along the strip.
    const int cuts[] = {100, 180, 400, 460, 700, 900};
    for (int k = 0; k < 5; ++k)
        for (int y = 500; y < 508; ++y)
            for (int x = cuts[k]; x < cuts[k + 1]; ++x) bins[1][static_cast<size_t>(y) * 1024 + x] = static_cast<uint16_t>(k + 1);
    const Junction_Table table = {{-1, -1}, {1, -1}, {1, 2}, {2, 3}, {3, 4}, {4, -1}};
    Bin_Rasters serial = bins;
    const int threads = omp_get_max_threads();
    omp_set_num_threads(4);
    const std::string team_out = captured([&] { nudge_interfaces_greedy(bins, table, *cw, 2, 5, 6); });
    omp_set_num_threads(threads);
    const std::string serial_out = captured([&] { nudge_interfaces_greedy_serial(serial, table, *cw, 2, 5, 6); });
    EXPECT_EQ(team_out, serial_out);
    EXPECT_EQ(bins, serial);
    EXPECT_NE(team_out.find("BEFORE NUDGE lengths:\n  Chain 0: ["), std::string::npos) << team_out;
    EXPECT_NE(team_out.find("Nudged 5 layers"), std::string::npos) << team_out;
}

TEST(BinStages, FarEndsOfAStrip) {
    auto cw = make_bin_world(14, 4, 100, kOneMetal, {{1, 0, 1, 12, 2}});
    std::vector<V3i> a, b;
    int32_t ok = 0;
    captured([&] { ok = find_far_ends(2, *cw, a, b); });
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(a, std::vector<V3i>{V3i(0, 1, 1)});
    EXPECT_EQ(b, std::vector<V3i>{V3i(11, 1, 1)});
    std::vector<V3i> none_a, none_b;
    const std::string out = captured([&] { ok = find_far_ends(7, *cw, none_a, none_b); });
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(out, "walk dist found failed\n");
}

TEST(BinStages, SmoothingKeepsSourcesAndStopsOnItsTolerance) {
    auto cw = make_bin_world(8, 3, 100, kOneMetal, {{1, 0, 1, 8, 2}});
    Walk_Time_Map T(3);
    T[1] = Walk_Times(24, -1.0);
    std::string out = captured([&] { smooth_walk_time_map(T, *cw, 2); });
    EXPECT_EQ(out.rfind("Converged at iter 200 with max pixel shift: ", 0), 0u) << out;
    // A ramp from a source at 0: the source stays, the free pixels relax toward it.
    for (int x = 0; x < 8; ++x) T[1].set(8 + x, x);
    captured([&] { smooth_walk_time_map(T, *cw, 2); });
    EXPECT_EQ(T[1][8], 0.0);
    for (int x = 1; x < 8; ++x) EXPECT_LT(T[1][8 + x], 0.05) << x;
    EXPECT_TRUE(T[0].empty());
}

TEST(BinStages, WidthPassRefusesABinWithoutDirection) {
    auto cw = make_bin_world(10, 4, 100, kOneMetal, {{1, 1, 1, 9, 3}});
    Bin_Rasters bins(3);
    bins[1] = Bin_Raster(40);
    for (int x = 1; x < 9; ++x) bins[1][10 + x] = bins[1][20 + x] = 1;
    Direction_Rasters codes(3, Zeroed_Raster<uint8_t>(40));
    Floating_Random_Walk& s = cw->solvers[0];
    s.inductance.Idir = {V3d(), V3d(1, 0, 0)};
    int32_t counter = 0;
    captured([&] { measure_bin_widths(bins, codes, *cw, s, counter); });
    EXPECT_EQ(s.wire_path_widths, (std::vector<double>{0.0, 0.02}));
    s.inductance.Idir = {V3d()};
    Verbose_Output_Scope verbose;
    testing::internal::CaptureStdout();
    EXPECT_THROW(measure_bin_widths(bins, codes, *cw, s, counter), Bin_Build_Error);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[CRITICAL FAILURE] Bin ID 1 exceeds rw.inductance.Idir size (1)! @ Z=1 I=11"), std::string::npos);
}

TEST(BinStages, SnapPointToElectrodePixel) {
    // A board from x = 1 inch: the point's column counts from the board's left edge.
    World w(1.0, 1.1, 0.0, 0.1, 100, false);
    std::vector<uint8_t> px(100, 0);
    px[5 * 10 + 4] = 1;  // pixel (4, 5)
    w.layers.push_back(Layer(0, 1.0, 10, 10, 0.01, std::vector<uint8_t>(100, 0), "d", false, DXF_settings(), Drill_settings()));
    w.layers.push_back(Layer(1, 1.0, 10, 10, 0.0, px, "m", false, DXF_settings(), Drill_settings()));
    Cube_Overworld cw(w);
    captured([&] { cw.run(); });
    ASSERT_EQ(cw.solvers.size(), 1u);
    V3i found;
    // Column trunc(10 * 0.035 / 0.1) = 3, row trunc((0.1 - 0.045) * 10 / 0.1) = 5: the right
    // neighbour (4, 5) is the electrode's.
    EXPECT_EQ(snap_point_to_electrode_pixel(V3d(1.035, 0.045, 1), found, cw, 10, 10, 2), 1);
    EXPECT_EQ(found, V3i(4, 5, 1));
    EXPECT_EQ(snap_point_to_electrode_pixel(V3d(1.015, 0.045, 1), found, cw, 10, 10, 2), 0);
    EXPECT_EQ(snap_point_to_electrode_pixel(V3d(1.035, 0.045, 2), found, cw, 10, 10, 2), 0);
}

TEST(BinStages, BranchBinIsDissolvedIntoItsNeighbours) {
    // A T: bar bins 1 (left) and 3 (right), stem bin 4, all touching bin 2 at the fork.
    auto cw = make_bin_world(30, 20, 100, kOneMetal, {{1, 0, 0, 30, 4}, {1, 13, 4, 17, 20}});
    Bin_Rasters bins = empty_bins(*cw);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x) {
            if (cw->electrode_maps[1]->values[static_cast<size_t>(y) * 30 + x] != 2) continue;
            uint16_t b = 4;
            if (y < 4) b = x < 12 ? 1 : (x < 18 ? 2 : 3);
            bins[1][static_cast<size_t>(y) * 30 + x] = b;
        }
    Junction_Table table = {{-1, -1}, {1, -1}, {1, 2}, {2, -1}, {1, -1}};
    const int32_t next = dissolve_branch_bins(bins, table, *cw, 2, 4, 3);
    EXPECT_EQ(next, 4);
    // The three neighbours share the fresh junction 3 on the side that faced bin 2.
    EXPECT_EQ(table, (Junction_Table{{-1, -1}, {1, 3}, {-1, -1}, {2, 3}, {1, 3}}));
    for (uint16_t b : bins[1]) EXPECT_NE(b, 2);
    EXPECT_EQ(bins[1][2 * 30 + 11], 1);
    EXPECT_EQ(bins[1][2 * 30 + 18], 3);
}

TEST(BinStages, SplitPastTheLastBinIdThrows) {
    // Bin 2 is 60 pixels long and 3 wide between bins 1 and 3: it is cut in two.
    auto cw = make_bin_world(80, 6, 100, kOneMetal, {{1, 5, 1, 75, 4}});
    Bin_Rasters bins = empty_bins(*cw);
    for (int y = 1; y < 4; ++y)
        for (int x = 5; x < 75; ++x) bins[1][static_cast<size_t>(y) * 80 + x] = x < 10 ? 1 : (x < 70 ? 2 : 3);
    Junction_Table table = {{-1, -1}, {1, -1}, {1, 2}, {2, -1}};
    Bin_Rasters cut = bins;
    Junction_Table cut_table = table;
    EXPECT_EQ(split_long_bins(cut, cut_table, *cw, 3, 2), 4);
    EXPECT_EQ(cut_table[2], std::make_pair(1, 3));
    EXPECT_EQ(cut_table[4], std::make_pair(3, 2));
    EXPECT_EQ(cut[1][2 * 80 + 68], 4);  // the half nearer bin 3 takes the new id
    EXPECT_EQ(cut[1][2 * 80 + 11], 2);
    // With every 16-bit id in use the cut has no id left: an error, not a wrapped id.
    table.resize(65536, {-1, -1});
    EXPECT_THROW(split_long_bins(bins, table, *cw, 3, 2), Bin_Build_Error);
}

TEST(BinStages, WeldsMatchASearchOverTheWholeTable) {
    // Random rectangles on three metals and the via layers between them, each net cut into
    // patches of random bins; the junction table random, a share of its sides open and a hub
    // junction named by many bins, as the branches of a comb or of many stubs name the trunk's.
    // The welds against those found by a plain search (every bin as the step between two, every
    // row of the table for a junction's position); the welds of every kind occur.
    std::mt19937 rng(4090);
    std::array<int, 4> kinds{};
    for (int round = 0; round < 12; ++round) {
        auto cw = random_rectangles(rng, {20, 60}, {20, 60}, 12, 14,
                                    [](std::mt19937& r) { return std::uniform_int_distribution<int>(1, 5)(r); });
        const int W = cw->electrode_maps[0]->width;
        for (const auto& s : cw->solvers) {
            const int32_t v = s.electrode_index + 2;
            const int patch = std::uniform_int_distribution<int>(2, 6)(rng);
            const int count = std::uniform_int_distribution<int>(4, 60)(rng);
            std::vector<uint16_t> of_patch(4096);
            for (auto& b : of_patch) b = static_cast<uint16_t>(std::uniform_int_distribution<int>(1, count)(rng));
            Bin_Rasters bins = empty_bins(*cw);
            for (size_t z = 0; z < bins.size(); ++z)
                for (size_t i = 0; i < bins[z].size(); ++i)
                    if (cw->electrode_maps[z]->values[i] == v)
                        bins[z][i] = of_patch[(static_cast<int>(i) % W / patch * 7 + static_cast<int>(i) / W / patch * 131 + static_cast<int>(z) * 29) % 4096];
            const int junctions = std::max(2, count / 3);
            const double open = std::uniform_real_distribution<double>(0.1, 0.6)(rng);
            const double hub = std::uniform_real_distribution<double>(0.0, 0.5)(rng);
            // Sometimes shorter than the bins, to be lengthened with open rows.
            Junction_Table table(static_cast<size_t>(std::bernoulli_distribution(0.3)(rng) ? count / 2 : count) + 1, {-1, -1});
            // Row 0 names no bin but its junctions are renamed with the others.
            for (size_t r = 0; r < table.size(); ++r) {
                auto pick = [&] {
                    if (std::bernoulli_distribution(open)(rng)) return -1;
                    if (std::bernoulli_distribution(hub)(rng)) return 0;
                    return std::uniform_int_distribution<int>(1, junctions)(rng);
                };
                table[r] = {pick(), pick()};
            }
            const Junction_Table expected = welded_by_search(bins, table, *cw, v, kinds);
            captured([&] { force_bitmap_continuity(bins, table, *cw, v); });
            EXPECT_EQ(table, expected) << "round " << round << " net " << v;
        }
    }
    for (int k = 0; k < 4; ++k) EXPECT_GT(kinds[k], 0) << "kind " << k;
}
