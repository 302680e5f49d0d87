// The checks of a run share one flood, one map of minimum extents and one centre per electrode,
// find boxes and first pixels in one pass over the maps, skip the trace length search where a
// bound decides, and check small electrodes side by side. Each of these is held here against a
// plain version written from the routines' definitions: the flood of flood_expand, the plain
// ray count per pixel, the whole-layer distance transform, the longest-path search over the
// whole raster, and each check run on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "drc_container.h"
#include "drc_test_world.h"
#include "editing/distance_transform.h"
#include "editing/drc_checks.h"
#include "editing/drc_run.h"
#include "resistance_longest_path.h"

namespace {

// Three layers (electric, via drill 0.004 in, electric) with a pour of value 2 and clearings
// around `others` electrodes of rectangles, discs, diagonal traces and vias; the pour is left
// out with `pour` false.
Drc_Test_World random_board(int w, int h, int others, bool pour, uint32_t seed, double dpi) {
    Drc_Test_World t(w, h, {{1, 0.0}, {0, 0.004, true}, {1, 0.0}}, dpi);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> X(0, w - 1), Y(0, h - 1), S(1, 18), K(0, 3), Z(0, 2);
    if (pour) {
        t.rect(0, 2, 2, w - 2, h - 2, 2);
        t.rect(2, 5, 1, w - 1, h - 6, 2);
        for (int k = 0; k < 6; ++k) {
            const int x = X(rng) % (w - 4), y = Y(rng) % (h - 4);
            t.rect(1, x, y, x + 3, y + 3, 2);
        }
    }
    for (int n = 0; n < others; ++n) {
        const int32_t value = 3 + n % 6;
        const int cx = X(rng), cy = Y(rng), s = S(rng), kind = K(rng), z = kind == 3 ? 1 : Z(rng) / 2 * 2;
        const int gap = 3;  // the pour's clearing
        for (int y = std::max(0, cy - s - gap); y < std::min(h, cy + s + gap); ++y)
            for (int x = std::max(0, cx - s - gap); x < std::min(w, cx + s + gap); ++x) {
                const int dx = x - cx, dy = y - cy;
                const bool in = (kind == 0 && std::abs(dx) < s && std::abs(dy) < s) ||
                                (kind == 1 && dx * dx + dy * dy <= s * s) ||
                                (kind == 2 && std::abs(dx - dy) <= 1 && std::abs(dx) < s) ||
                                (kind == 3 && std::abs(dx) <= 1 && std::abs(dy) <= 1);
                if (in) {
                    t.set(z, x, y, value);
                    if (kind == 3) t.set(0, x, y, value), t.set(2, x, y, value);
                } else if (t.world->electrode_maps[static_cast<size_t>(z)]->values[static_cast<size_t>(x + w * y)] == 2) {
                    t.set(z, x, y, 0);
                }
            }
    }
    for (int32_t v = 2; v < 9; ++v) t.add_electrode(v - 2, "Electrode " + std::to_string(v - 2));
    return t;
}

std::vector<V3i> plain_flood(const Drc_Maps& maps, uint32_t value) {
    std::vector<V3i> order;
    V3i seed;
    if (!find_initial_flood_from(maps, value, seed)) return order;
    drc_flood(maps, seed, value, [&](const V3i& p) { order.push_back(p); });
    return order;
}

V3i plain_centre(const Drc_Maps& maps, uint32_t value, const std::vector<V3i>& order) {
    V3i centre = order.front();
    int32_t best = 0;
    for (const V3i& p : order) {
        const int32_t e = minimum_extent(maps, p, value);
        if (e > best) best = e, centre = p;
    }
    return centre;
}

std::vector<V3i> positions(const Rule_violations& v) {
    std::vector<V3i> p;
    for (const auto& r : v) p.push_back(r.position);
    return p;
}

struct Layout {
    int w, h, others;
    bool pour;
    uint32_t seed;
    double dpi;
};
const Layout kLayouts[] = {{150, 110, 14, true, 1, 1000.0}, {90, 160, 9, true, 2, 500.0},
                           {200, 70, 20, false, 3, 1000.0}, {120, 120, 6, true, 4, 2000.0}};

}  // namespace

TEST(DrcShared, FloodAndCentreMatchThePlainFloodAndRayCount) {
    for (const Layout& l : kLayouts) {
        auto t = random_board(l.w, l.h, l.others, l.pour, l.seed, l.dpi);
        const auto& maps = t.world->electrode_maps;
        std::vector<uint32_t> values;
        for (uint32_t v = 2; v < 9; ++v) values.push_back(v);
        const Drc_Value_Index index(maps, values);
        for (uint32_t v = 2; v < 9; ++v) {
            const auto order = plain_flood(maps, v);
            for (const Drc_Value_Index* with : {static_cast<const Drc_Value_Index*>(nullptr), &index}) {
                Drc_Electrode e(maps, v, with);
                V3i first, plain;
                ASSERT_EQ(e.first_pixel(first), find_initial_flood_from(maps, v, plain)) << v;
                if (order.empty()) {
                    EXPECT_TRUE(e.flood().empty());
                    continue;
                }
                EXPECT_EQ(first, plain);
                ASSERT_EQ(e.flood(), order) << "seed " << l.seed << " value " << v;
                const V3i c = plain_centre(maps, v, order);
                EXPECT_EQ(e.centre(), c) << "seed " << l.seed << " value " << v;
                // From another seed: the flood and so the first of equal extents change.
                std::vector<V3i> from_last;
                drc_flood(maps, order.back(), v, [&](const V3i& p) { from_last.push_back(p); });
                EXPECT_EQ(find_electrode_centre(maps, order.back()), plain_centre(maps, v, from_last));
            }
        }
    }
}

TEST(DrcShared, KeepOutAndWidthMatchTheirPlainDefinitions) {
    for (const Layout& l : kLayouts) {
        auto t = random_board(l.w, l.h, l.others, l.pour, l.seed, l.dpi);
        const Cube_Overworld& world = *t.world;
        const auto& maps = world.electrode_maps;
        const double same = 4.5 / l.dpi, diff = 6.0 / l.dpi, width = 2.0 / l.dpi;
        for (uint32_t v = 2; v < 9; ++v) {
            const auto order = plain_flood(maps, v);
            if (order.empty()) continue;
            // Keep-out: a whole-layer transform per layer, a mark per pixel and layer in reach.
            std::vector<std::vector<double>> d(maps.size());
            for (size_t j = 0; j < maps.size(); ++j) {
                std::vector<uint32_t> labels(maps[j]->values.size());
                for (size_t i = 0; i < labels.size(); ++i)
                    labels[i] = maps[j]->values[i] > 0 ? static_cast<uint32_t>(maps[j]->values[i]) : 0;
                distance_transform(labels, static_cast<uint64_t>(l.w), static_cast<uint64_t>(l.h), d[j], true, v);
            }
            std::vector<std::vector<char>> marks(maps.size(), std::vector<char>(static_cast<size_t>(l.w * l.h), 0));
            for (const V3i& p : order)
                for (size_t j = 0; j < maps.size(); ++j) {
                    const double dz = std::fabs(world.stackup.get_top_layer_position(p.z) -
                                                world.stackup.get_top_layer_position(static_cast<int32_t>(j)));
                    const double limit = static_cast<int32_t>(j) == p.z ? same : diff;
                    if (dz > limit) continue;
                    const size_t i = static_cast<size_t>(p.x + l.w * p.y);
                    if (d[j][i] < (limit - dz) * l.dpi) marks[j][i] = 1;
                }
            std::vector<V3i> expected;
            for (size_t j = 0; j < maps.size(); ++j)
                for (int y = 0; y < l.h; ++y)
                    for (int x = 0; x < l.w; ++x)
                        if (marks[j][static_cast<size_t>(x + l.w * y)]) expected.emplace_back(x, y, static_cast<int32_t>(j));
            EXPECT_EQ(positions(keep_out(world, v, same, diff)), expected) << "seed " << l.seed << " value " << v;

            // Trace width: outside the pad circle, the plain ray count per pixel, in flood order.
            const V3i c = plain_centre(maps, v, order);
            auto e = directional_extents(maps, c, v);
            std::sort(e.begin(), e.end());
            const double pad = 1.1 * static_cast<double>(e[6]);
            std::vector<V3i> wide;
            for (const V3i& p : order) {
                const double dx = p.x - c.x, dy = p.y - c.y;
                if (dx * dx + dy * dy > pad * pad && minimum_extent(maps, p, v) / l.dpi > width) wide.push_back(p);
            }
            EXPECT_EQ(positions(check_max_trace_width(world, v, width)), wide) << "seed " << l.seed << " value " << v;
        }
    }
}

TEST(DrcShared, TraceLengthBoundNeverChangesTheVerdict) {
    // The check measures with find_longest_path_via on bytes of the electrode's box; over the
    // whole raster the bit masks give the same pixels and length.
    // Limits from well below to well above each electrode's longest path, through the length
    // itself: below the bound the search decides, above it the bound does; the verdict must be
    // the search's over the whole raster either way. A serpentine makes the path far longer than
    // the box.
    std::vector<Drc_Test_World> boards;
    for (const Layout& l : kLayouts) boards.push_back(random_board(l.w, l.h, l.others, l.pour, l.seed, l.dpi));
    {
        Drc_Test_World s(80, 60, {{1, 0.0}, {1, 0.0}});
        for (int k = 0; k < 14; ++k) {
            s.rect(k % 2, 2, 2 + 4 * k, 78, 4 + 4 * k, 2);
            s.rect(k % 2, k % 2 ? 2 : 76, 2 + 4 * k, k % 2 ? 4 : 78, 8 + 4 * k, 2);
            s.rect(1 - k % 2, k % 2 ? 2 : 76, 5 + 4 * k, k % 2 ? 4 : 78, 7 + 4 * k, 2);
        }
        s.add_electrode(0, "Serpentine");
        boards.push_back(std::move(s));
    }
    for (const auto& t : boards) {
        const Cube_Overworld& world = *t.world;
        const auto& maps = world.electrode_maps;
        const double dpi = world.stackup.dpi;
        for (uint32_t v = 2; v < 9; ++v) {
            V3i s;
            if (!find_initial_flood_from(maps, v, s)) continue;
            Conductor_Masks masks(maps.size(), std::vector<bool>(static_cast<size_t>(t.width * t.height), false));
            size_t count = 0;
            for (size_t z = 0; z < maps.size(); ++z)
                for (size_t i = 0; i < masks[z].size(); ++i)
                    if (maps[z]->values[i] == static_cast<int32_t>(v)) masks[z][i] = true, ++count;
            V3i a, b;
            double length = 0.0;
            find_longest_path_via(masks, t.width, t.height, s, a, b, length);
            Path_Pixels bytes(maps.size());
            for (size_t z = 0; z < maps.size(); ++z)
                if (std::find(masks[z].begin(), masks[z].end(), true) != masks[z].end())
                    bytes[z].assign(masks[z].begin(), masks[z].end());
            V3i a2, b2;
            double length2 = -1.0;
            find_longest_path_via(bytes, t.width, t.height, s, a2, b2, length2);
            EXPECT_EQ(a2, a);
            EXPECT_EQ(b2, b);
            EXPECT_EQ(length2, length) << "value " << v;
            for (const double f : {0.0, 0.5, 0.999, 1.0, 1.001, 1.5, 2.0, 2.9, 3.0, 4.0, 10.0}) {
                const double limit = length / dpi * f;
                const auto found = check_max_trace_length(world, v, limit);
                EXPECT_EQ(found.size(), length / dpi > limit ? count : 0u)
                    << "value " << v << " length " << length << " factor " << f;
            }
        }
    }
}

TEST(DrcShared, RunMatchesEachCheckOnItsOwn) {
    // Many small electrodes, checked side by side, every rule on, with limits that make each
    // rule find something somewhere; then with an electrode missing from the maps after each,
    // so that every electrode is checked alone (flood and extents taken at once).
    for (const bool alone : {false, true})
    for (const Layout& l : kLayouts) {
        auto t = random_board(l.w, l.h, l.others, l.pour, l.seed, l.dpi);
        for (int32_t v = 9; v < 40; ++v) {  // more small electrodes, on every layer
            const int x = (v * 37) % (l.w - 6), y = (v * 53) % (l.h - 6);
            t.rect(v % 3, x, y, x + 3 + v % 4, y + 2 + v % 3, v);
            t.add_electrode(v - 2, "Small " + std::to_string(v));
        }
        if (alone) {
            std::vector<Floating_Random_Walk> solvers;
            for (auto& s : t.world->solvers) {
                solvers.push_back(s);
                solvers.push_back(s);
                solvers.back().electrode_index = 1000;  // no pixel of value 1002
                solvers.back().name = "Missing";
            }
            t.world->solvers = std::move(solvers);
        }
        Drc_Container& r = t.world->design_rules;
        r.angle = true;
        r.keep_out_min_same = 4.0 / l.dpi;
        r.keep_out_min_diff = 5.0 / l.dpi;
        r.sensor_max_size_val = 6.0 / l.dpi;
        r.sensor_min_size_val = 2.0 / l.dpi;
        r.max_trace_width_val = 2.0 / l.dpi;
        r.max_trace_length_val = 40.0 / l.dpi;
        r.max_number_of_via_val = 1;
        const Cube_Overworld& world = *t.world;
        Drc_Violation_Sets sets;
        Drc_Results results;
        perform_design_rule_checks(world, sets, results);
        ASSERT_EQ(sets.size(), world.solvers.size() * drc_rule_keys.size());
        size_t failing = 0;
        for (size_t e = 0; e < world.solvers.size(); ++e) {
            const auto v = static_cast<uint32_t>(world.solvers[e].electrode_index + 2);
            const Rule_violations alone[] = {
                keep_out(world, v, r.keep_out_min_same, r.keep_out_min_diff),
                run_check_angles(world, v, r.angle_deg),
                check_sensor_max_size(world, v, r.sensor_max_size_val),
                check_sensor_min_size(world, v, r.sensor_min_size_val),
                check_max_trace_width(world, v, r.max_trace_width_val),
                check_max_trace_length(world, v, r.max_trace_length_val),
                check_max_number_of_via(world, v, r.max_number_of_via_val)};
            for (size_t k = 0; k < drc_rule_keys.size(); ++k) {
                const bool size_rule = k == 2 || k == 3;
                Drc_Masks expected = violations_to_masks(world, alone[k], size_rule);
                for (auto& m : expected)
                    if (std::find(m.begin(), m.end(), true) == m.end()) m.clear();
                EXPECT_EQ(sets.masks(e * drc_rule_keys.size() + k), expected)
                    << "seed " << l.seed << " electrode " << e << " rule " << drc_rule_keys[k];
                failing += !alone[k].empty();
            }
        }
        size_t rows = 0;
        for (const auto& e : results.electrodes) rows += e.rules.size();
        EXPECT_EQ(rows, failing);
        EXPECT_GT(failing, 20u);
    }
}
