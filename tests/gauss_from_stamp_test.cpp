// The standard start surface built from the maps' stamp without writing them (what one walker
// thread builds for the next electrode while the others walk): patch for patch the surface of
// the writing build, the maps untouched, and no surface where the stamp is not the conductor's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capacitance_test_world.h"
#include "cube_overworld.h"
#include "floating_random_walk.h"
#include "generate_gauss_surface.h"

namespace {

using capacitance_test::mm;

std::vector<std::vector<int32_t>> map_values(const Cube_Overworld& cw) {
    std::vector<std::vector<int32_t>> out;
    for (const auto& m : cw.electrode_maps) out.push_back(m ? m->values : std::vector<int32_t>{});
    return out;
}

void expect_same_surface(const Gauss& a, const Gauss& b) {
    ASSERT_EQ(a.collections.size(), b.collections.size());
    for (size_t i = 0; i < a.collections.size(); ++i) {
        const auto &ca = a.collections[i], &cb = b.collections[i];
        EXPECT_EQ(ca.du, cb.du);
        EXPECT_EQ(ca.dv, cb.dv);
        EXPECT_EQ(ca.area, cb.area);
        ASSERT_EQ(ca.points.size(), cb.points.size());
        for (size_t k = 0; k < ca.points.size(); ++k) {
            EXPECT_EQ(ca.points[k].position, cb.points[k].position);
            EXPECT_EQ(ca.points[k].direction, cb.points[k].direction);
        }
    }
    EXPECT_EQ(a.total_area, b.total_area);
    EXPECT_EQ(a.pixel_count, b.pixel_count);
    EXPECT_EQ(a.pixel_min, b.pixel_min);
    EXPECT_EQ(a.pixel_max, b.pixel_max);
    EXPECT_EQ(a.area_per_permittivity, b.area_per_permittivity);
    EXPECT_EQ(a.permittivity_classes, b.permittivity_classes);
    for (size_t k = 0; k < gauss_strata; ++k) EXPECT_EQ(a.strata[k].area, b.strata[k].area);
}

}  // namespace

// Every conductor of the two plates, the slider (sheet strips and 35 um strips in a thick layer,
// with their ground plane) and the button on laminate: built from the stamp the world build left,
// then by the run's own writing build.
TEST(GaussianSurfaceFromStamp, IsTheWritingBuildAndLeavesTheMapsAlone) {
    struct Row {
        const char* name;
        World world;
    };
    const std::vector<Row> rows = {{"two plates", capacitance_test::plates_world(40)},
                                   {"slider, sheet strips", capacitance_test::slider_world(127, 0.0)},
                                   {"slider, thick strips", capacitance_test::slider_world(127, 0.035 * mm)},
                                   {"button on laminate", capacitance_test::button_on_laminate_world()}};
    for (const Row& row : rows) {
        Cube_Overworld cw(row.world);
        cw.run();
        for (auto& s : cw.solvers) s.enabled = false;
        for (auto& s : cw.solvers) {
            SCOPED_TRACE(std::string(row.name) + ", " + s.name);
            const auto* bins = cw.electrode_bin_tables.empty() ? nullptr : &cw.electrode_bin_tables;
            const auto before = map_values(cw);
            Gauss from_stamp = s.gauss;
            ASSERT_TRUE(build_gauss_surface_from_stamp(from_stamp, cw.electrode_maps, cw.stackup, s.gauss.seed,
                                                       s.electrode_index + 2, bins));
            EXPECT_EQ(map_values(cw), before);
            s.gauss_dilation = 0;
            capacitance_test::simulate(cw, s, 64);
            ASSERT_TRUE(s.gauss.has_patches());
            expect_same_surface(from_stamp, s.gauss);
            EXPECT_EQ(map_values(cw), before);  // the writing build stamps the same numbers
            s.enabled = false;
        }
    }
}

// A pixel of the conductor without its number, or its number on a pixel that is not the
// conductor's within its box: no surface, and the one held stays as it was.
TEST(GaussianSurfaceFromStamp, RefusesAStampThatIsNotTheConductors) {
    for (const bool missing : {true, false}) {
        SCOPED_TRACE(missing ? "a pixel unstamped" : "a stale mark");
        Cube_Overworld cw(capacitance_test::plates_world(40));
        cw.run();
        Floating_Random_Walk& s = cw.solvers.at(1);  // the top plate, layer 3
        const int32_t value = s.electrode_index + 2;
        auto& m = *cw.electrode_maps.at(3);
        // A corner pixel of the plate, or the free pixel beside it within the box's row.
        const V3i at = missing ? s.gauss.pixel_min : V3i(s.gauss.pixel_min.x, s.gauss.pixel_min.y, 3);
        const size_t i = static_cast<size_t>(at.x) + static_cast<size_t>(m.width) * static_cast<size_t>(at.y);
        ASSERT_EQ(m.values.at(i), value);
        if (missing) {
            m.values[i] = 0;
        } else {
            // Outside the plate, inside the box of a build that held one more column.
            s.gauss.pixel_min.x -= 1;
            const size_t j = i - 1;
            ASSERT_EQ(m.values.at(j), 0);
            m.values[j] = value;
        }
        const Gauss held = s.gauss;
        Gauss g = s.gauss;
        EXPECT_FALSE(build_gauss_surface_from_stamp(g, cw.electrode_maps, cw.stackup, s.gauss.seed, value, nullptr));
        EXPECT_EQ(g.collections.size(), held.collections.size());
        EXPECT_EQ(g.pixel_min, held.pixel_min);
        EXPECT_EQ(g.pixel_count, held.pixel_count);
    }
}
