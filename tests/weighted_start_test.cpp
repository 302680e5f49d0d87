// Weighted starts: the first step's direction drawn by the cosine law around the normal, and the
// Gaussian surface's strata (one per outward normal) shared out by a start plan whose weight
// factors keep every walk's mean. Checked against what the draws must give whatever the plan:
// the surface's own areas and centroid, the cosine law's moments, and walks counted to a target.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "capacitance_test_world.h"
#include "cube_overworld.h"
#include "walk_random.h"

namespace {

using capacitance_test::mm;

Walk_Random_State test_state(uint64_t k) {
    Walk_Random_State r;
    r.s0 = 0x9E3779B97F4A7C15ull * (k + 1);
    r.s1 = 0xD1B54A32D192ED03ull ^ (k * 0x94D049BB133111EBull) ^ 1u;
    return r;
}

}  // namespace

TEST(WeightedStarts, CosineDirectionsFollowTheCosineLawAroundTheNormal) {
    const V3d tilted = V3d::normalized(V3d(0.3, -0.5, 0.8));
    for (const V3d& n : {V3d(1, 0, 0), V3d(-1, 0, 0), V3d(0, 1, 0), V3d(0, -1, 0), V3d(0, 0, 1), V3d(0, 0, -1), tilted}) {
        constexpr int N = 200000;
        Walk_Random_State r = test_state(7);
        double c1 = 0.0, c2 = 0.0;
        V3d tangential;
        for (int k = 0; k < N; ++k) {
            const V3d u = cosine_weighted_direction(sample_unit_sphere_point(r), n);
            ASSERT_NEAR(V3d::length(u), 1.0, 1e-12);
            const double c = V3d::dot(u, n);
            ASSERT_GE(c, 0.0);
            c1 += c / N;
            c2 += c * c / N;
            tangential += (u - n * c) * (1.0 / N);
        }
        // Cosine law: E[cos] = 2/3 (sd 0.236), E[cos^2] = 1/2 (sd 0.289); tangential mean 0 (sd 0.5).
        const double tol = 5 / std::sqrt(double(N));
        EXPECT_NEAR(c1, 2.0 / 3.0, 0.236 * tol) << n.x << " " << n.y << " " << n.z;
        EXPECT_NEAR(c2, 0.5, 0.289 * tol);
        EXPECT_LT(V3d::length(tangential), 0.5 * tol);
    }
}

TEST(WeightedStarts, PlannedDrawsKeepTheSurfacesAreaAndCentroidAndFollowThePlan) {
    capacitance_test::Plate_Walks plate = capacitance_test::plate_walks(4.8);
    const Gauss& g = plate.solver().gauss;
    ASSERT_TRUE(g.strata_ready());
    // The surface's own area and centroid per normal, from its patches.
    std::array<double, gauss_strata> area{};
    V3d centroid;
    double total = 0.0;
    for (const auto& c : g.collections)
        for (const auto& p : c.points) {
            const double a = c.du * c.dv;
            area[p.direction - 1] += a;
            const V3d half = p.direction >= 5 ? V3d(c.du, c.dv, 0) : p.direction >= 3 ? V3d(c.du, 0, c.dv) : V3d(0, c.du, c.dv);
            centroid += (p.position + half * 0.5) * a;
            total += a;
        }
    centroid = centroid * (1.0 / total);
    for (size_t k = 0; k < gauss_strata; ++k) EXPECT_NEAR(g.strata[k].area, area[k], 1e-12 * total);

    // Few pairs plan nothing; a tally that finds the bottom face quiet and the sides loud
    // moves walks from one to the other, yet keeps a part of every stratum's area share (so
    // that no weight factor grows large).
    std::array<double, gauss_strata> pairs{}, squares{};
    pairs.fill(40);
    EXPECT_FALSE(plan_gauss_starts(g, pairs, squares).active);
    for (size_t k = 0; k < gauss_strata; ++k) {
        pairs[k] = 1000;
        squares[k] = 1000 * (k == 4 ? 0.01 : k < 4 ? 100.0 : 1.0);
    }
    const Gauss_Start_Plan plan = plan_gauss_starts(g, pairs, squares);
    ASSERT_TRUE(plan.active);
    EXPECT_DOUBLE_EQ(plan.cumulative.back(), 1.0);
    for (size_t k = 0; k < gauss_strata; ++k) {
        const double share = plan.cumulative[k] - (k ? plan.cumulative[k - 1] : 0.0);
        EXPECT_GE(share, 0.25 * area[k] / total);
        EXPECT_NEAR(share * plan.factor[k], area[k] / total, 1e-12);
    }

    // Whatever the plan, the factors make the draws an unbiased sample of the surface by area.
    for (const Gauss_Start_Plan& p : {Gauss_Start_Plan{}, plan}) {
        constexpr int N = 200000;
        std::array<double, gauss_strata> drawn{}, weighted{};
        V3d mean;
        for (int k = 0; k < N; ++k) {
            Walk_Random_State r = test_state(static_cast<uint64_t>(k));
            Gauss_Patch_Point gp;
            int32_t stratum = -1;
            double factor = 0.0;
            ASSERT_TRUE(sample_planned_gauss_surface_point(g, r, 2 * static_cast<uint64_t>(k), p, gp, stratum, factor));
            ASSERT_EQ(gp.direction, stratum + 1);
            drawn[static_cast<size_t>(stratum)] += 1.0 / N;
            weighted[static_cast<size_t>(stratum)] += factor / N;
            mean += gp.position * (factor / N);
        }
        for (size_t k = 0; k < gauss_strata; ++k) {
            const double share = p.active ? plan.cumulative[k] - (k ? plan.cumulative[k - 1] : 0.0) : area[k] / total;
            // The sequence spreads the draws over the shares: nearly exact counts.
            EXPECT_NEAR(drawn[k], share, 1e-3) << "stratum " << k;
            EXPECT_NEAR(weighted[k], area[k] / total, 1e-3 * (p.active ? plan.factor[k] : 1.0)) << "stratum " << k;
        }
        // A 1 in plate: the centroid to a few thousandths of an inch (sd of a coordinate ~0.3 in).
        EXPECT_LT(V3d::length(mean - centroid), 5 * 0.4 * 3 / std::sqrt(double(N))) << p.active;
    }
}

namespace {

struct Target_Case {
    const char* name;
    World world;
    size_t electrode;
    double target_percent;
    double reference_pf;
};

struct Target_Run {
    uint64_t walks = 0;
    Self_Estimate self;
};

Target_Run walk_to_target(const Target_Case& c, bool weighted, uint64_t stream) {
    omp_set_num_threads(1);
    auto cw = std::make_unique<Cube_Overworld>(c.world);
    cw->run();
    cw->limit_seconds_per_electrode = cw->limit_minutes_per_electrode = cw->limit_shared_over_electrodes = false;
    cw->max_simulation_iterations = 100000000;
    cw->min_error = 0.0;
    cw->min_relative_error = c.target_percent;
    auto& s = cw->solvers.at(c.electrode);
    s.weighted_starts = weighted;
    s.stream_offset = stream;
    s.enabled = true;
    s.done = false;
    s.run();
    return {s.walk_count, s.get_self_capacitance(Sum_Family::untouched, false)};
}

}  // namespace

// On one thread a run stopped by its target repeats exactly, so walk counts compare without
// timing. The two kinds of start measure one value; the references are the method of moments
// values the physics tests use (the button: 2.980 pF; the plates at 20 dpi: the zero-thickness
// plates' 19.15 pF), within three of the reported errors. The walks are summed over three
// streams: on the button one stream's ratio ranges from 0.42 to 0.53 (0.46 over four streams
// with cube steps and with flat box steps in the laminate alike).
TEST(WeightedStarts, ReachTheTargetWithFewerWalksThanStartsByArea) {
    World button = capacitance_test::button_world(200, 2 * mm, 0.0);
    button.finger_probe.enabled = false;
    button.probe_not_fixed_potential = false;
    const World plates = capacitance_test::plates_world(20);
    for (const Target_Case& c : {Target_Case{"button 200 dpi", button, 1, 2.0, 2.980},
                                 Target_Case{"plates 20 dpi", plates, 0, 1.0, 19.15}}) {
        uint64_t area_walks = 0, weighted_walks = 0;
        for (const uint64_t stream : {5u, 105u, 205u}) {
            const Target_Run area = walk_to_target(c, false, stream), weighted = walk_to_target(c, true, stream);
            std::printf("%s, stream %llu: %llu walks by area, %llu weighted; %.4f +- %.4f and %.4f +- %.4f pF\n", c.name,
                        static_cast<unsigned long long>(stream), static_cast<unsigned long long>(area.walks),
                        static_cast<unsigned long long>(weighted.walks), area.self.value * 1e12, area.self.error * 1e12,
                        weighted.self.value * 1e12, weighted.self.error * 1e12);
            area_walks += area.walks;
            weighted_walks += weighted.walks;
            for (const Target_Run& r : {area, weighted})
                EXPECT_NEAR(r.self.value * 1e12, c.reference_pf, 3 * r.self.error * 1e12 + 0.005 * c.reference_pf)
                    << c.name << ", stream " << stream;
        }
        EXPECT_LT(weighted_walks, area_walks / 2) << c.name;
    }
}

// The piece a stratum's draw lands on is found from a guide table; it must be the one a search of
// the running sums gives (std::upper_bound) for every area, the sums themselves and their
// neighbouring doubles included, on surfaces of many pieces of unequal sizes (the plate's own and
// made-up ones with empty and tiny pieces, whose sums repeat).
TEST(WeightedStarts, GuidedPieceSearchFindsThePieceTheSumsGive) {
    capacitance_test::Plate_Walks plate = capacitance_test::plate_walks(4.8);
    std::vector<Gauss> surfaces{plate.solver().gauss};
    for (uint64_t seed : {1u, 2u, 3u}) {
        Walk_Random_State r = test_state(seed);
        Gauss g;
        const size_t n = 5 + static_cast<size_t>(r.next_u64() % 300);
        for (size_t i = 0; i < n; ++i) {
            Gauss_Patch_Collection c;
            const uint64_t kind = r.next_u64() % 4;
            c.du = kind == 0 ? 1e-9 : 0.01 + r.next_uniform();
            c.dv = 0.02 + r.next_uniform();
            const size_t points = kind == 1 ? 0 : 1 + static_cast<size_t>(r.next_u64() % 7);
            for (size_t k = 0; k < points; ++k) {
                Gauss_Patch_Point p;
                p.direction = static_cast<uint8_t>(1 + r.next_u64() % 6);
                c.points.push_back(p);
            }
            c.area = static_cast<double>(c.points.size()) * c.du * c.dv;
            g.collections.push_back(c);
        }
        g.update_cumulative_area();
        surfaces.push_back(g);
    }
    size_t guided = 0, inside_slices = 0;
    for (const Gauss& g : surfaces)
        for (const Gauss_Stratum& S : g.strata) {
            if (S.cumulative_area.empty()) continue;
            guided += !S.guide.empty();
            const auto& sums = S.cumulative_area;
            auto expected = [&](double f) {
                return static_cast<size_t>(std::upper_bound(sums.begin(), sums.end(), f) - sums.begin());
            };
            std::vector<double> fs{0.0, -0.0, S.area, std::nextafter(S.area, INFINITY), -1.0};
            for (double s : sums) fs.insert(fs.end(), {s, std::nextafter(s, 0.0), std::nextafter(s, INFINITY)});
            // The guide's slice bounds, where a slice marked as inside one piece meets the next.
            for (size_t b = 0; b <= S.guide.size(); ++b) {
                const double e = S.area * (static_cast<double>(b) / static_cast<double>(S.guide.size()));
                fs.insert(fs.end(), {e, std::nextafter(e, 0.0), std::nextafter(e, INFINITY)});
            }
            for (const uint32_t e : S.guide) inside_slices += (e & Gauss_Stratum::guide_inside) != 0;
            fs.push_back(std::numeric_limits<double>::quiet_NaN());
            Walk_Random_State r = test_state(99);
            for (int k = 0; k < 2000; ++k) fs.push_back(r.next_uniform() * S.area);
            for (double f : fs) ASSERT_EQ(S.piece_holding(f), expected(f)) << f << " of " << S.area;
        }
    EXPECT_GE(guided, 6u);  // the guide is used, not only the search
    EXPECT_GT(inside_slices, 1000u);  // and its slices inside one piece answer alone
}

// The drawn stratum: a draw that falls in a stratum without area takes the nearest one below it
// that has area, as a search down the strata does.
TEST(WeightedStarts, DrawnStratumIsTheNearestBelowWithArea) {
    for (unsigned mask = 0; mask < 64; ++mask) {
        Gauss g;
        for (size_t k = 0; k < gauss_strata; ++k)
            if (mask >> k & 1u) {
                Gauss_Patch_Collection c;
                c.du = c.dv = 0.5;
                Gauss_Patch_Point p;
                p.direction = static_cast<uint8_t>(k + 1);
                c.points.push_back(p);
                c.area = 0.25;
                g.collections.push_back(c);
            }
        g.update_cumulative_area();
        for (size_t k = 0; k < gauss_strata; ++k) {
            size_t j = k;
            while (j > 0 && !(mask >> j & 1u)) --j;
            EXPECT_EQ(g.drawn_stratum[k], j) << mask << " " << k;
        }
    }
}

// The direction codes' normals: the six outward axes, and +x for code 0 and any code above 6.
TEST(WeightedStarts, DirectionCodesGiveTheirAxes) {
    const V3d axes[7] = {V3d(1, 0, 0), V3d(-1, 0, 0), V3d(1, 0, 0), V3d(0, -1, 0), V3d(0, 1, 0), V3d(0, 0, -1), V3d(0, 0, 1)};
    for (int code = 0; code < 256; ++code) {
        const V3d n = gauss_direction_normal(static_cast<uint8_t>(code));
        const V3d& want = axes[code <= 6 ? code : 0];
        EXPECT_TRUE(n.x == want.x && n.y == want.y && n.z == want.z) << code;
    }
}
