// The start region and first step each surface patch keeps (attach_start_hints) against the
// searches they stand for, and the walks they start against walks from the same surface with
// the hints taken away.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "capacitance_test_world.h"
#include "cube_overworld.h"
#include "floating_random_walk.h"
#include "generate_gauss_surface.h"
#include "walk_random.h"

namespace {
using namespace capacitance_test;

struct Surface_Case {
    std::string name;
    World world;
    size_t solver;
    int32_t dilation;  // the start surface asked for
};

std::vector<Surface_Case> surface_cases() {
    return {
        {"button", button_world(60, 2 * mm, 0.0), 1, 0},
        {"button grown from the geometry", button_world(60, 2 * mm, 0.0), 1, gauss_dilation_from_geometry},
        {"button grown to the layers", button_world(60, 2 * mm, 0.0), 1, gauss_dilation_to_layers},
        {"slider, sheet strips", slider_world(127, 0.0), 2, 0},
        {"slider, thick strips", slider_world(127, 0.035 * mm), 2, 0},
        {"slider grown from the geometry", slider_world(127, 0.0), 2, gauss_dilation_from_geometry},
        {"two plates", plates_world(40), 0, 0},
        {"two plates grown", plates_world(40), 0, gauss_dilation_from_geometry},
        {"two plates toward the metal across", plates_world(40), 1, gauss_dilation_toward_metal},
    };
}

std::unique_ptr<Cube_Overworld> prepared(const Surface_Case& c) {
    auto cw = std::make_unique<Cube_Overworld>(c.world);
    cw->run();
    for (auto& s : cw->solvers) s.enabled = false;
    Floating_Random_Walk& s = cw->solvers.at(c.solver);
    s.gauss_dilation = c.dilation;
    simulate(*cw, s, 64);
    return cw;
}

// Points of a patch: its corners (the last double short of the far edges included), its middle
// and the points beside its edges a start's offset reaches.
std::vector<V3d> points_of_patch(const Gauss_Patch_Collection& c, const Gauss_Patch_Point& q) {
    std::vector<V3d> out;
    const double us[] = {0.0, 0.5 * c.du, std::nextafter(c.du, 0.0)}, vs[] = {0.0, 0.5 * c.dv, std::nextafter(c.dv, 0.0)};
    const bool z_face = q.direction == 5 || q.direction == 6, y_face = q.direction == 3 || q.direction == 4;
    for (const double a : us)
        for (const double b : vs)
            out.push_back(q.position + (z_face ? V3d(a, b, 0) : y_face ? V3d(a, 0, b) : V3d(0, a, b)));
    return out;
}

// Every patch's region is the search's answer at its middle and wherever in the patch it holds the
// point, and a top or bottom face's step is the wall search's answer at its height, to the bit.
TEST(WalkStartHints, StoredRegionAndStepAreTheSearchesAnswers) {
    for (const Surface_Case& sc : surface_cases()) {
        SCOPED_TRACE(sc.name);
        auto cw = prepared(sc);
        const Gauss& g = cw->solvers.at(sc.solver).gauss;
        ASSERT_TRUE(g.has_patches());
        if (sc.dilation == gauss_dilation_to_layers) {
            EXPECT_TRUE(g.to_layers);
        }
        if (sc.dilation == gauss_dilation_toward_metal) {
            EXPECT_TRUE(g.toward_metal);
        }
        ASSERT_EQ(g.start_hint_stamp, cw->z_tables_stamp);
        ASSERT_NE(g.start_hint_stamp, 0u);
        size_t points = 0, z_faces = 0, crossing = 0;
        for (const auto& c : g.collections)
            for (const auto& q : c.points) {
                const std::vector<V3d> pts = points_of_patch(c, q);
                const Overworld_Cube* mid = cw->find_cube_containing(pts[4]);
                ASSERT_EQ(q.region, mid ? static_cast<int32_t>(mid - cw->cubes.data()) : -1);
                for (const V3d& p : pts) {
                    const Overworld_Cube* R = cw->find_cube_containing(p);
                    const bool holds = q.region >= 0 && cw->cubes[static_cast<size_t>(q.region)].contains(p);
                    if (holds) {
                        ASSERT_EQ(R, &cw->cubes[static_cast<size_t>(q.region)]);
                    }
                    crossing += !holds;
                    ++points;
                }
                if (q.direction == 5 || q.direction == 6) {
                    ++z_faces;
                    // A start's offset adds zero to the height of a top or bottom face.
                    for (const V3d& p : pts) ASSERT_EQ(q.start_step, cw->start_step_at_height(p.z));
                } else {
                    ASSERT_LT(q.start_step, 0.0);
                }
            }
        EXPECT_GT(z_faces, 0u);
        // Nearly every start finds its region stored; the rest search.
        EXPECT_LT(crossing, points / 4) << crossing << " of " << points << " points search";
    }
}

// Walks from a surface with its hints and from the same surface without them (the regions and
// steps cleared, the stamp stale) end alike in every number.
TEST(WalkStartHints, WalksAreTheSameWithAndWithoutTheHints) {
    for (const Surface_Case& sc : surface_cases()) {
        SCOPED_TRACE(sc.name);
        auto cw = prepared(sc);
        Floating_Random_Walk& s = cw->solvers.at(sc.solver);
        const Gauss hinted = s.gauss;
        Gauss bare = hinted;
        for (auto& c : bare.collections)
            for (auto& q : c.points) q.region = -1, q.start_step = -1.0;
        bare.start_hint_stamp = 0;
        // Hints from other tables than the world's: the steps must not be taken.
        Gauss stale = hinted;
        stale.start_hint_stamp = cw->z_tables_stamp + 1;
        for (auto& c : stale.collections)
            for (auto& q : c.points) q.start_step = q.start_step >= 0 ? 2 * q.start_step + 1.0 : q.start_step;
        // The draw by area and the plan's draw by strata (the solver's own context).
        const Walk_Context by_area = walk_context(*cw);
        Walk_Context planned = by_area;
        planned.start_plan_owner = &s;
        auto walks = [&](const Gauss& g) {
            s.gauss = g;
            std::vector<double> out;
            for (uint64_t k = 0; k < 1200; ++k) {
                Walk_State st;
                Walk_Random_State rng;
                seed_walk_state(rng, k & ~uint64_t{1}, s.electrode_index, 0);
                s.walk_once(st, rng, k < 600 ? by_area : planned, false, false, -1.0, k, static_cast<int64_t>(k) + 1);
                out.insert(out.end(), {static_cast<double>(st.end_code), st.first_projection, st.first_length,
                                       static_cast<double>(st.steps), st.end_position.x, st.end_position.y,
                                       st.end_position.z});
            }
            return out;
        };
        const std::vector<double> a = walks(hinted), b = walks(bare), c = walks(stale);
        s.gauss = hinted;
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i) {
            ASSERT_EQ(std::memcmp(&a[i], &b[i], sizeof(double)), 0) << "walk " << i / 7 << " item " << i % 7;
            ASSERT_EQ(std::memcmp(&a[i], &c[i], sizeof(double)), 0) << "walk " << i / 7 << " item " << i % 7;
        }
    }
}

// The second walk of a pair run right after its first takes the first's start (Pair_Start):
// every walk, the random state it leaves and its start's stratum and factor are the same bit for
// bit as when each walk works its start out itself, by area and by the plan. The kept start is
// taken (a start changed between the two walks shows in the second), and only by the pair's own
// second walk: one from another stream, or of another pair, works its own out.
TEST(PairStart, SecondWalkTakesTheFirstsStartAndEndsAlike) {
    for (const Surface_Case& sc : surface_cases()) {
        SCOPED_TRACE(sc.name);
        auto cw = prepared(sc);
        Floating_Random_Walk& s = cw->solvers.at(sc.solver);
        const Walk_Context by_area = walk_context(*cw);
        Walk_Context planned = by_area;
        planned.start_plan_owner = &s;
        planned.start_plan = s.current_start_plan();
        struct Walk_Record {
            std::vector<uint64_t> words;
            double first_length = 0.0, box_flux = 0.0;
        };
        auto walk = [&](const Walk_Context& ctx, uint64_t k, uint64_t stream) {
            Walk_State st;
            Walk_Random_State rng;
            seed_walk_state(rng, k & ~uint64_t{1}, s.electrode_index, 0, stream);
            s.walk_once(st, rng, ctx, false, (k >> 1) % 3 != 0, -1.0, k, static_cast<int64_t>(k) + 1);
            Walk_Record r;
            r.first_length = st.first_length;
            r.box_flux = st.box_flux;
            for (const double v : {st.first_projection, st.first_length, st.start_permittivity, st.start_factor,
                                   st.end_position.x, st.end_position.y, st.end_position.z, st.box_flux,
                                   st.box_side_weight, st.box_own_potential})
                r.words.push_back(std::bit_cast<uint64_t>(v));
            r.words.insert(r.words.end(), {static_cast<uint64_t>(st.end_code), st.steps, rng.s0, rng.s1,
                                           static_cast<uint64_t>(st.start_stratum), static_cast<uint64_t>(st.box_across)});
            return r;
        };
        for (const Walk_Context* base : {&by_area, static_cast<const Walk_Context*>(&planned)}) {
            Walk_Context alone = *base, paired = *base;
            alone.pairs_in_order = false;
            paired.pairs_in_order = true;
            for (uint64_t k = 0; k < 1200; ++k)
                ASSERT_EQ(walk(paired, k, 0).words, walk(alone, k, 0).words) << "walk " << k;
            // The kept start is taken: a first step changed between the walks shows, and so does the
            // permittivity in the closed-form flux of a start in the box toward the metal across.
            for (uint64_t k = 0; k < 40; k += 2) {
                walk(paired, k, 0);
                paired.pair_start.L *= 2.0;
                paired.pair_start.permittivity *= 2.0;
                const Walk_Record kept = walk(paired, k + 1, 0), own = walk(alone, k + 1, 0);
                EXPECT_TRUE(kept.first_length != own.first_length || kept.box_flux != own.box_flux) << "walk " << k + 1;
            }
            // Another stream's second walk, and a second walk after another pair's first, work
            // their own starts out.
            for (uint64_t k = 0; k < 200; k += 2) {
                walk(paired, k, 0);
                ASSERT_EQ(walk(paired, k + 1, 7).words, walk(alone, k + 1, 7).words) << "walk " << k + 1;
                walk(paired, k + 2, 0);
                ASSERT_EQ(walk(paired, k + 1, 0).words, walk(alone, k + 1, 0).words) << "walk " << k + 1;
            }
        }
    }
}

}  // namespace
