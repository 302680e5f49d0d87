#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "finger_probe.h"
#include "multi_finger_probe.h"
#include "shape_primitives.h"
#include "walk_random.h"

namespace {
std::string value_of(const std::vector<std::pair<std::string, std::string>>& table, const std::string& name) {
    for (const auto& [n, v] : table)
        if (n == name) return v;
    return "missing";
}
}  // namespace

TEST(FingerProbe, AreaOfTheDefaultBodyAndOfTwoFingers) {
    Finger_Probe probe;
    EXPECT_NEAR(probe.get_surface_area(0.0), 1.125 * M_PI, 1e-12);
    probe.positions.push_back(V3d(3, 0, 0));
    EXPECT_NEAR(probe.get_surface_area(0.0), 2.25 * M_PI, 1e-12);
    // A cylinder of radius r and height h grown by d: side plus two discs.
    Finger_Probe one;
    const double d = 0.1, r = 0.35, h = 2.2;
    EXPECT_NEAR(one.get_surface_area(d), 2 * M_PI * r * h + 2 * M_PI * r * r, 1e-12);
}

TEST(FingerProbe, ParameterTableInMillimetresAndInches) {
    Finger_Probe probe;
    probe.positions[0] = V3d(1, 2, 0.5);
    probe.rotate_radius = 1;
    probe.rotate_angle = 90;
    const auto mm = probe.get_parameter_table(false);
    ASSERT_EQ(mm.size(), 8u);
    EXPECT_EQ(mm[0].first, "position.x");
    EXPECT_EQ(value_of(mm, "length"), "50.800000");
    EXPECT_EQ(value_of(mm, "diameter bottom"), "12.700000");
    EXPECT_EQ(value_of(mm, "diameter top"), "12.700000");
    EXPECT_EQ(value_of(mm, "glove thickness"), "0.000000");
    EXPECT_EQ(value_of(mm, "glove permittivity"), "3.000000");
    EXPECT_EQ(value_of(mm, "distance from top layer"), "12.700000");
    const auto in = probe.get_parameter_table(true);
    EXPECT_EQ(value_of(in, "length"), "2.000000");
    EXPECT_EQ(value_of(in, "position.y"), "3.000000");
    EXPECT_EQ(value_of(in, "position.x"), "1.000000");
}

TEST(FingerProbe, DirectionTowardsTheNearestSurface) {
    Finger_Probe probe;  // radius 0.25, from z 0 to 2
    struct Case {
        V3d point;
        V3d expected;
    };
    const Case cases[] = {
        {V3d(0, 0, -1), V3d(0, 0, 1)},                 // straight below the axis
        {V3d(5, 0, 3), V3d(0, 0, -1)},                 // above the top, far to the side
        {V3d(1, 0, 1), V3d(-1, 0, 0)},                 // beside the body
        {V3d(0.1, 0, 1), V3d(1, 0, 0)},                // inside, side nearest
        {V3d(0.0, 0.05, 0.02), V3d(0, 0, -1)},         // inside, bottom face nearest
        {V3d(0.05, 0, 1.99), V3d(0, 0, 1)},            // inside, top face nearest
        {V3d(1.25, 0, -1), V3d::normalized(V3d(-1, 0, 1))},  // below and beside: the rim
    };
    for (const Case& c : cases) {
        const V3d d = probe.distance_and_normal(c.point);
        EXPECT_NEAR(d.x, c.expected.x, 1e-12) << c.point.x << " " << c.point.y << " " << c.point.z;
        EXPECT_NEAR(d.y, c.expected.y, 1e-12);
        EXPECT_NEAR(d.z, c.expected.z, 1e-12);
    }
    EXPECT_EQ(Finger_Probe{}.distance_and_normal(V3d(0, 0, 0)).length() > 0, true);
    Finger_Probe none;
    none.positions.clear();
    EXPECT_EQ(none.distance_and_normal(V3d(1, 1, 1)), V3d(0, 0, 0));
}

TEST(FingerProbe, SteepTaperGivesAUnitSideDirection) {
    Finger_Probe probe;
    probe.diameter_bottom = 0.2f;
    probe.diameter_top = 10.0f;  // taper far steeper than the length
    probe.length = 1.0f;
    const V3d d = probe.distance_and_normal(V3d(6, 0, 0.5));
    EXPECT_TRUE(std::isfinite(d.x) && std::isfinite(d.z));
    EXPECT_NEAR(d.length(), 1.0, 1e-12);
    Finger_Probe bad;
    bad.diameter_bottom = -1.0f;
    EXPECT_THROW(bad.validate(), std::invalid_argument);
    EXPECT_NO_THROW(Finger_Probe{}.validate());
}

TEST(FingerProbe, SamplesLieOnTheGrownBodyWithOutwardNormals) {
    Finger_Probe probe;
    probe.diameter_top = 0.8f;
    probe.positions = {V3d(0, 0, 1), V3d(3, 0, 1)};
    Walk_Random_State state{0x1234567, 0x89abcdef};
    const double d = 0.05;
    int discs = 0, sides = 0;
    for (int k = 0; k < 2000; ++k) {
        V3d p, n;
        double out = -1;
        probe.sample_step_point(d, p, n, out, state);
        EXPECT_EQ(out, d);
        EXPECT_NEAR(n.length(), 1.0, 1e-9);
        const double cx = p.x > 1.5 ? 3.0 : 0.0;
        const double r = std::hypot(p.x - cx, p.y);
        const double rb = 0.25 + d, rt = probe.diameter_top / 2.0 + d;
        if (std::fabs(p.z - (1 - d)) < 1e-12) {
            ++discs;
            EXPECT_LE(r, rb + 1e-12);
            EXPECT_EQ(n, V3d(0, 0, -1));
        } else if (std::fabs(p.z - (3 + d)) < 1e-12) {
            ++discs;
            EXPECT_LE(r, rt + 1e-12);
        } else {
            ++sides;
            // The grown side runs from 1 - d to 3 + d.
            const double m = p.z - (1 - d);
            EXPECT_NEAR(r, rb + (rt - rb) * m / (2.0 + 2 * d), 1e-9);
            EXPECT_GT(n.x * (p.x - cx) + n.y * p.y, 0.0);  // outward
        }
    }
    EXPECT_GT(discs, 100);
    EXPECT_GT(sides, 1000);
}

TEST(FingerProbe, SidePointsSpreadOverTheWholeGrownHeightByArea) {
    // The walks' flux integral needs start points uniform in area: on a tapered side the
    // share below height m of the grown side (radius rb + k m, k the taper) is
    // (2 rb + k m) m / ((rb + rt) H). Twenty bands of equal height, the top one included.
    for (const double top_diameter : {0.5, 1.5}) {
        Finger_Probe probe;
        probe.diameter_top = static_cast<float>(top_diameter);
        probe.glove_thickness = 0.02;
        probe.positions = {V3d(0, 0, 1)};
        const double d = 0.05, g = 0.02;
        const double rb = 0.25 + g + d, rt = top_diameter / 2 + g + d, H = 2 + 2 * g + 2 * d, k = (rt - rb) / H;
        auto share_below = [&](double m) { return (2 * rb + k * m) * m / ((rb + rt) * H); };
        constexpr int bands = 20;
        int counts[bands] = {}, sides = 0;
        Walk_Random_State state{0x5eed, 0xface};
        for (int i = 0; i < 200000; ++i) {
            V3d p, n;
            double out;
            probe.sample_step_point(d, p, n, out, state);
            const double m = p.z - (1 - g - d);
            if (std::fabs(m) < 1e-12 || std::fabs(m - H) < 1e-12) continue;  // end discs
            ASSERT_GT(m, 0.0);
            ASSERT_LT(m, H);
            EXPECT_NEAR(std::hypot(p.x, p.y), rb + k * m, 1e-9);
            ++counts[std::min(bands - 1, static_cast<int>(m / H * bands))];
            ++sides;
        }
        for (int b = 0; b < bands; ++b) {
            const double expected = sides * (share_below((b + 1) * H / bands) - share_below(b * H / bands));
            EXPECT_NEAR(counts[b], expected, 5 * std::sqrt(expected)) << "band " << b << ", top diameter " << top_diameter;
        }
    }
}

TEST(FingerProbe, ParallelepipedSamplesLieOnItsFaces) {
    Finger_Probe probe;
    probe.touch_probe_type = 1;
    probe.x_width = 0.4;
    probe.y_width = 0.6;
    probe.positions[0] = V3d(1, 1, 0);
    Walk_Random_State state{42, 4242};
    for (int k = 0; k < 500; ++k) {
        V3d p, n;
        double out;
        probe.sample_step_point(0.0, p, n, out, state);
        const bool on_x = std::fabs(std::fabs(p.x - 1) - 0.2) < 1e-12;
        const bool on_y = std::fabs(std::fabs(p.y - 1) - 0.3) < 1e-12;
        const bool on_z = std::fabs(p.z) < 1e-12 || std::fabs(p.z - 2) < 1e-12;
        EXPECT_TRUE(on_x || on_y || on_z);
        EXPECT_GT(V3d::dot(n, p - V3d(1, 1, 1)), 0.0);
    }
}

TEST(MultiFingerProbe, SampleCountsFromTheTouchDensity) {
    Multi_Finger_Probe probe;
    probe.set_sample_counts_from_area();
    EXPECT_EQ(probe.samples_x, 20);
    EXPECT_EQ(probe.samples_y, 20);
    probe.touch_density = 0;
    probe.samples_x = 7;
    probe.set_sample_counts_from_area();
    EXPECT_EQ(probe.samples_x, 7);
    probe.touch_density = 25;
    probe.size_x = 0.001f;
    probe.set_sample_counts_from_area();
    EXPECT_EQ(probe.samples_x, 1);
    // 25 fingers per cm² over 1 m x 0.5 m would be 500 x 250: the grid keeps its 2:1 shape
    // within the largest a project may hold.
    probe.size_x = 100 / 2.54f;
    probe.size_y = 50 / 2.54f;
    probe.set_sample_counts_from_area();
    EXPECT_LE(int64_t{probe.samples_x} * probe.samples_y, Multi_Finger_Probe::max_grid_positions);
    EXPECT_GE(int64_t{probe.samples_x} * probe.samples_y, Multi_Finger_Probe::max_grid_positions * 98 / 100);
    EXPECT_NEAR(double(probe.samples_x) / probe.samples_y, 2.0, 0.05);
}

namespace {
struct Flat_Board : Probe_Surface {
    double stack_height() const override { return 0.1; }
    double model_height(double x, double, bool top) const override {
        // A cover sloping up along x on top, nothing below.
        return top ? 0.2 + x * std::tan(80 * M_PI / 180) * 0.001 : 0.0;
    }
};
struct Tilted : Probe_Surface {
    double stack_height() const override { return 0.1; }
    double model_height(double x, double, bool top) const override { return top ? 1.0 + x * std::tan(80 * M_PI / 180) : 0.0; }
};
}  // namespace

TEST(MultiFingerProbe, DefaultGridWithAWorld) {
    Multi_Finger_Probe probe;
    probe.enabled = true;
    probe.position = V3d(1, 1, 0.05);
    Flat_Board board;
    probe.update_positions(&board);
    EXPECT_EQ(probe.positions.size(), 882u);
    EXPECT_EQ(probe.normals.size(), 882u);
    EXPECT_EQ(probe.cell_counts, V3i(32, 32, 32));
    EXPECT_EQ(probe.near_cells.size(), 32768u);
    EXPECT_EQ(probe.offset_x.size(), 1849u);
    EXPECT_EQ(probe.offset_x[0], 0);
    EXPECT_EQ(probe.offset_y[0], 0);
    EXPECT_EQ(probe.cached_samples[0], 21);
    // Bottom tips stand below the stack, pointing down.
    EXPECT_NEAR(probe.positions[441].z, -0.05, 1e-12);
    EXPECT_LE(probe.normals[441].z, -0.5);
    // A slope of 80 degrees gives a finger tilted by no more than about 63 degrees.
    Multi_Finger_Probe tilted = probe;
    Tilted slope;
    tilted.update_positions(&slope);
    EXPECT_GE(tilted.normals[0].z, std::cos(63.5 * M_PI / 180));
}

TEST(MultiFingerProbe, WithoutAWorldEveryFingerIsVertical) {
    Multi_Finger_Probe probe;
    probe.samples_x = 3;
    probe.samples_y = 2;
    probe.update_positions(nullptr);
    EXPECT_TRUE(probe.positions.empty());  // disabled: nothing changes
    probe.enabled = true;
    probe.position = V3d(0, 0, 0.3);
    probe.update_positions(nullptr);
    ASSERT_EQ(probe.positions.size(), 12u);
    for (size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(probe.positions[i].z, 0.3);
        EXPECT_EQ(probe.normals[i], V3d(0, 0, 1));
    }
}

// The cell lists skip cells far from a finger without reading them; they must still hold every
// cell that a reading of all cells files as near (within a cell size of the finger's surface)
// or inside, for tilted fingers and cones alike (narrowing, widening, and one whose apex lies just
// beyond its tip, so that the far nappe reaches into the grid). The neighbour ordering holds each
// offset pair once, by distance from the centre.
TEST(MultiFingerProbe, CellListsMatchAReadingOfEveryCell) {
    const Tilted slope;
    for (const float top_diameter : {0.5f, 0.3f, 0.8f, 0.02f}) {
        Multi_Finger_Probe probe;
        probe.enabled = true;
        probe.samples_x = 5;
        probe.samples_y = 4;
        probe.diameter_top = top_diameter;
        probe.position = V3d(0.2, -0.1, 0.05);
        probe.update_positions(&slope);
        const V3i n = probe.cell_counts;
        ASSERT_EQ(probe.near_cells.size(), static_cast<size_t>(n.x) * n.y * n.z);
        const V3d e = probe.box_max - probe.box_min;
        const double c = probe.cell_size, inside = -c * std::sqrt(3.0) / 2;
        size_t near_entries = 0, inside_entries = 0;
        for (int32_t k = 0; k < n.z; ++k)
            for (int32_t j = 0; j < n.y; ++j)
                for (int32_t i = 0; i < n.x; ++i) {
                    const size_t index = (static_cast<size_t>(n.y) * k + j) * n.x + i;
                    const V3d centre = probe.box_min + V3d((i + 0.5) * e.x / n.x, (j + 0.5) * e.y / n.y,
                                                           (k + 0.5) * e.z / n.z);
                    std::vector<uint64_t> near, in;
                    for (uint64_t p = 0; p < probe.positions.size(); ++p) {
                        const double s = signed_distance_to_cone(centre, probe.positions[p], probe.normals[p],
                                                                 probe.diameter_bottom / 2.0,
                                                                 probe.diameter_top / 2.0, probe.length);
                        if (s < inside) in.push_back(p);
                        else if (s <= c) near.push_back(p);
                    }
                    ASSERT_EQ(probe.near_cells[index], near) << i << " " << j << " " << k;
                    ASSERT_EQ(probe.inside_cells[index], in) << i << " " << j << " " << k;
                    near_entries += near.size();
                    inside_entries += in.size();
                }
        EXPECT_GT(near_entries, 0u);
        EXPECT_GT(inside_entries, 0u);

        ASSERT_EQ(probe.offset_x.size(), 11u * 9u);
        std::vector<std::pair<int32_t, int32_t>> pairs;
        double previous = -1;
        for (size_t q = 0; q < probe.offset_x.size(); ++q) {
            const double a = double(probe.offset_x[q]) / 5 * probe.size_x;
            const double b = double(probe.offset_y[q]) / 4 * probe.size_y;
            EXPECT_GE(a * a + b * b, previous) << q;
            previous = a * a + b * b;
            pairs.emplace_back(probe.offset_x[q], probe.offset_y[q]);
        }
        std::sort(pairs.begin(), pairs.end());
        EXPECT_EQ(std::unique(pairs.begin(), pairs.end()), pairs.end());
        EXPECT_EQ(pairs.front(), std::make_pair(-5, -4));
        EXPECT_EQ(pairs.back(), std::make_pair(5, 4));
    }
}

TEST(MultiFingerProbe, StepsMarkTheFingersTheyEnter) {
    Multi_Finger_Probe probe;
    probe.enabled = true;
    probe.samples_x = 4;
    probe.samples_y = 4;
    probe.two_sided = false;
    probe.position = V3d(0, 0, 0.0);
    probe.update_positions(nullptr);
    const size_t n = probe.positions.size();
    // A step straight down the axis of finger 5 (top side) from above its tip.
    const V3d tip = probe.positions[5];
    std::vector<bool> hits(n, false);
    uint8_t flag = 1;
    V3d step(0, 0, -0.5);
    probe.segment_hit(tip + V3d(0, 0, 1.0), step, hits, flag, 0.0);
    EXPECT_TRUE(hits[5]);
    EXPECT_EQ(flag, 0);
    // Brute force: a step is marked exactly when it crosses a finger body.
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> u(-1.2, 1.2), z(-2.5, 2.5);
    int marked = 0;
    for (int k = 0; k < 300; ++k) {
        const V3d start(u(rng), u(rng), z(rng));
        V3d s(0.05 * u(rng), 0.05 * u(rng), 0.05 * u(rng));
        std::vector<bool> h(n, false);
        uint8_t f = 1;
        probe.segment_hit(start, s, h, f, 0.0);
        for (size_t p = 0; p < n; ++p) {
            // The finger body: radius 0.25 around the axis, from the tip up 2.
            bool crosses = false;
            for (int i = 0; i <= 400 && !crosses; ++i) {
                const V3d q = start + s * (i / 400.0);
                const V3d rel = q - probe.positions[p];
                crosses = rel.z >= 0 && rel.z <= 2 && std::hypot(rel.x, rel.y) < 0.2499;
            }
            if (crosses) {
                EXPECT_TRUE(h[p]) << k << " " << p;
            }
            marked += h[p];
        }
        EXPECT_EQ(f == 0, std::find(h.begin(), h.end(), true) != h.end());
    }
    EXPECT_GT(marked, 10);
    // A step wholly outside the box marks nothing.
    std::vector<bool> none(n, false);
    uint8_t f = 1;
    V3d far_step(0.1, 0, 0);
    probe.segment_hit(V3d(50, 50, 50), far_step, none, f, 0.0);
    EXPECT_EQ(f, 1);
}

TEST(FingerProbe, ParameterTableGivesBackTheMillimetresTyped) {
    // Lengths are kept as floats in inches; typed in millimetres they must read as typed.
    for (const double typed : {40.0, 12.7, 0.3, 15.0, 8.25}) {
        Finger_Probe probe;
        probe.length = static_cast<float>(typed / 25.4);
        probe.diameter_bottom = static_cast<float>(typed / 25.4);
        char expected[64];
        std::snprintf(expected, sizeof expected, "%f", typed);
        const auto mm = probe.get_parameter_table(false);
        EXPECT_EQ(value_of(mm, "length"), expected) << typed;
        EXPECT_EQ(value_of(mm, "diameter bottom"), expected) << typed;
    }
}
