// The longest-path search against a plain Dijkstra over the same metric (side step 1, diagonal
// sqrt 2, the same position on the layer below or above 0), on sampled shapes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <queue>
#include <random>
#include <string>

#include "resistance_distance.h"
#include "resistance_longest_path.h"
#include "resistance_test_grid.h"

namespace {

struct Shape {
    std::string name;
    int32_t width = 0, height = 0;
    Conductor_Masks masks;
};

// Shortest distances from `start` in doubles, every pixel settled once from a priority queue.
std::vector<std::vector<double>> dijkstra(const Shape& s, const V3i& start) {
    const double inf = std::numeric_limits<double>::infinity();
    const size_t plane = static_cast<size_t>(s.width) * static_cast<size_t>(s.height);
    std::vector<std::vector<double>> d(s.masks.size(), std::vector<double>(plane, inf));
    using Item = std::pair<double, V3i>;
    auto later = [](const Item& a, const Item& b) { return a.first > b.first; };
    std::priority_queue<Item, std::vector<Item>, decltype(later)> queue(later);
    d[start.z][start.x + s.width * start.y] = 0.0;
    queue.push({0.0, start});
    auto open = [&](int32_t x, int32_t y, int32_t z) {
        return x >= 0 && y >= 0 && z >= 0 && x < s.width && y < s.height && z < static_cast<int32_t>(s.masks.size()) &&
               s.masks[z][x + s.width * y];
    };
    while (!queue.empty()) {
        const auto [dp, p] = queue.top();
        queue.pop();
        if (dp > d[p.z][p.x + s.width * p.y]) continue;
        auto relax = [&](int32_t x, int32_t y, int32_t z, double w) {
            if (!open(x, y, z)) return;
            double& dq = d[z][x + s.width * y];
            if (dp + w < dq) {
                dq = dp + w;
                queue.push({dq, V3i(x, y, z)});
            }
        };
        for (int32_t dy = -1; dy <= 1; ++dy)
            for (int32_t dx = -1; dx <= 1; ++dx)
                if (dx || dy) relax(p.x + dx, p.y + dy, p.z, std::sqrt(double(dx * dx + dy * dy)));
        relax(p.x, p.y, p.z - 1, 0.0);
        relax(p.x, p.y, p.z + 1, 0.0);
    }
    return d;
}

double largest_finite(const std::vector<std::vector<double>>& d) {
    double m = 0.0;
    for (const auto& l : d)
        for (const double v : l)
            if (std::isfinite(v)) m = std::max(m, v);
    return m;
}

// The largest label the search ever set, and where: what the length used to be.
double largest_label_ever(const Shape& s, const V3i& start, V3i& where) {
    const size_t plane = static_cast<size_t>(s.width) * static_cast<size_t>(s.height);
    Distance_Field field(s.masks.size(), std::vector<float>(plane, unmet_distance));
    field[start.z][pixel_index(start.x, start.y, s.width)] = 0.0f;
    std::deque<V3i> queue{start};
    double largest = 0.0;
    where = start;
    ten_neighbour_search(
        s.masks, field, s.width, s.height, queue, false,
        [](float d, int32_t dx, int32_t dy, int32_t, int32_t) { return d + std::sqrt(float(dx * dx + dy * dy)); },
        [&](const V3i& q, float t) {
            if (t > largest) largest = t, where = q;
        });
    return largest;
}

double tolerance(double length) { return 1e-4 * length + 1e-6; }  // float sums of up to a few thousand steps

void disc(std::vector<bool>& m, int32_t w, int32_t h, double cx, double cy, double r, bool value) {
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) m[x + w * y] = value;
}

// One layer of a sampled kind: a blob of discs, a serpentine, or a pour with round holes.
std::vector<bool> sample_layer(std::mt19937& rng, int32_t w, int32_t h, int kind) {
    std::vector<bool> m(static_cast<size_t>(w) * h, false);
    auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
    if (kind == 0) {
        double cx = uni(0, w), cy = uni(0, h);
        for (int k = 0; k < 6; ++k) {
            disc(m, w, h, cx, cy, uni(1.0, std::max(2.0, std::min(w, h) / 4.0)), true);
            cx = std::clamp(cx + uni(-w / 3.0, w / 3.0), 0.0, w - 1.0);
            cy = std::clamp(cy + uni(-h / 3.0, h / 3.0), 0.0, h - 1.0);
        }
    } else if (kind == 1) {
        const int32_t pitch = 2 + static_cast<int32_t>(rng() % 4), track = 1 + static_cast<int32_t>(rng() % (pitch - 1));
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const int32_t row = y / pitch, in = y % pitch;
                const bool edge = (row % 2 == 0) ? x >= w - track : x < track;
                if (in < track || edge) m[x + w * y] = true;
            }
    } else {
        for (int32_t y = 1; y + 1 < h; ++y)
            for (int32_t x = 1; x + 1 < w; ++x) m[x + w * y] = true;
        const int holes = 1 + static_cast<int>(rng() % 8);
        for (int k = 0; k < holes; ++k)
            disc(m, w, h, uni(0, w), uni(0, h), uni(0.8, std::max(1.5, std::min(w, h) / 5.0)), false);
    }
    return m;
}

std::vector<Shape> sampled_shapes() {
    std::vector<Shape> shapes;
    const int32_t sizes[][2] = {{6, 5}, {13, 9}, {24, 24}, {40, 17}, {61, 45}};
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        std::mt19937 rng(seed * 7919u);
        const auto& size = sizes[seed % 5];
        Shape s;
        s.width = size[0], s.height = size[1];
        const size_t layers = 1 + rng() % 4;
        std::string kinds;
        for (size_t z = 0; z < layers; ++z) {
            const int kind = static_cast<int>(rng() % 3);
            kinds += "bsp"[kind];
            s.masks.push_back(sample_layer(rng, s.width, s.height, kind));
        }
        if (layers > 2 && seed % 3 == 0) s.masks[1].assign(1, false);  // a layer without pixels
        s.name = "seed " + std::to_string(seed) + " " + std::to_string(s.width) + "x" + std::to_string(s.height) +
                 " layers " + kinds;
        shapes.push_back(std::move(s));
    }
    return shapes;
}

std::vector<V3i> pixels_of(const Shape& s) {
    std::vector<V3i> out;
    for (size_t z = 0; z < s.masks.size(); ++z)
        for (size_t i = 0; i < s.masks[z].size(); ++i)
            if (s.masks[z][i]) out.emplace_back(int32_t(i % s.width), int32_t(i / s.width), int32_t(z));
    return out;
}

Path_Pixels bytes_of(const Shape& s) {
    Path_Pixels bytes(s.masks.size());
    for (size_t z = 0; z < s.masks.size(); ++z)
        if (s.masks[z].size() == static_cast<size_t>(s.width) * s.height) bytes[z].assign(s.masks[z].begin(), s.masks[z].end());
    return bytes;
}

// Fifteen pixels of a random blob (found by a random search over sampled layers): from the first
// pixel the label search once set a label of 3 + 2 sqrt 2 = 5.828 that later fell, while the
// farthest pixel lies at 4 + sqrt 2 = 5.414.
const Shape kFallingLabel{"falling label", 6, 6, draw_masks({{
    "....##",
    "...###",
    "....##",
    "....##",
    "...###",
    "...###",
}})};

}  // namespace

TEST(LongestPathDijkstra, FarPixelAndLengthAreTheSettledLargestDistance) {
    int checked = 0, fell = 0;
    for (const Shape& s : sampled_shapes()) {
        const std::vector<V3i> pixels = pixels_of(s);
        if (pixels.empty()) continue;
        std::mt19937 rng(static_cast<uint32_t>(pixels.size()));
        const Path_Pixels bytes = bytes_of(s);
        for (const V3i& start : {pixels.front(), pixels[rng() % pixels.size()], pixels.back()}) {
            V3i far;
            double largest = -1.0;
            find_longest_path(s.masks, s.width, s.height, start, far, largest);
            const auto d = dijkstra(s, start);
            const double truth = largest_finite(d);
            EXPECT_NEAR(largest, truth, tolerance(truth)) << s.name;
            V3i first;
            if (largest_label_ever(s, start, first) > truth + tolerance(truth)) ++fell;
            ASSERT_TRUE(far.z >= 0 && far.z < int32_t(s.masks.size()) && far.x >= 0 && far.x < s.width) << s.name;
            EXPECT_NEAR(d[far.z][far.x + s.width * far.y], truth, tolerance(truth)) << s.name;

            V3i a, b;
            double length = -1.0;
            find_longest_path_via(s.masks, s.width, s.height, start, a, b, length);
            EXPECT_EQ(a, far) << s.name;
            const auto from_a = dijkstra(s, a);
            const double longest = largest_finite(from_a);
            EXPECT_NEAR(length, longest, tolerance(longest)) << s.name;
            EXPECT_NEAR(from_a[b.z][b.x + s.width * b.y], longest, tolerance(longest)) << s.name;

            // Bytes and bits are one search.
            V3i a2, b2;
            double length2 = -1.0;
            find_longest_path_via(bytes, s.width, s.height, start, a2, b2, length2);
            EXPECT_EQ(a2, a) << s.name;
            EXPECT_EQ(b2, b) << s.name;
            EXPECT_EQ(length2, length) << s.name;
            ++checked;
        }
    }
    EXPECT_GT(checked, 150);
    EXPECT_GT(fell, 10);  // the sample holds shapes where the largest label ever set was too large
}

TEST(LongestPathDijkstra, WhereTheLargestLabelWasRightTheFarPixelStaysTheSame) {
    // Ties go to the pixel whose distance was set first: where the largest label ever set was
    // also a settled distance, that is the pixel the label search reported.
    int same = 0;
    for (const Shape& s : sampled_shapes()) {
        const std::vector<V3i> pixels = pixels_of(s);
        if (pixels.empty()) continue;
        for (const V3i& start : {pixels.front(), pixels[pixels.size() / 2]}) {
            V3i first;
            const double ever = largest_label_ever(s, start, first);
            V3i far;
            double largest = -1.0;
            find_longest_path(s.masks, s.width, s.height, start, far, largest);
            const double settled = dijkstra(s, start)[first.z][first.x + s.width * first.y];
            if (std::abs(settled - ever) <= tolerance(ever) && std::abs(largest - ever) <= tolerance(ever)) {
                EXPECT_EQ(far, first) << s.name;
                ++same;
            }
        }
    }
    EXPECT_GT(same, 40);
}

TEST(LongestPathDijkstra, LabelThatLaterFellIsNotTheLength) {
    const Shape& s = kFallingLabel;
    const V3i start = pixels_of(s).front();
    V3i first;
    const double ever = largest_label_ever(s, start, first);
    const auto d = dijkstra(s, start);
    const double truth = largest_finite(d);
    // The fixture shows the fault: the largest label ever set exceeds every settled distance.
    ASSERT_GT(ever, truth + 0.1);
    V3i far;
    double largest = -1.0;
    find_longest_path(s.masks, s.width, s.height, start, far, largest);
    EXPECT_NEAR(largest, truth, tolerance(truth));
    EXPECT_NEAR(d[far.z][far.x + s.width * far.y], truth, tolerance(truth));
    EXPECT_LT(d[first.z][first.x + s.width * first.y], truth - 0.1);  // the old far pixel is nearer
}
