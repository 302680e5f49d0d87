// Cost of the model queries the random walk asks at every step, and of preparing a model.
#include <benchmark/benchmark.h>

#include <cmath>
#include <iostream>
#include <random>
#include <sstream>

#include "model.h"
#include "octree.h"
#include "../tests/mesh_shapes.h"

namespace {

std::vector<V3d> sphere(int rings, int segments) { return ellipsoid(V3d(1, 0.7, 1), V3d(0, 0, 0), rings, segments); }

// The function-local static is built by the first caller and shared by all later benchmarks; C++
// makes other threads wait for that initialisation, and each benchmark calls this before its timed
// loop, so preparation is not counted in the query times.
const Model& prepared_sphere() {
    static const Model model = [] {
        Model m;
        m.units_inches = true;
        *m.loaded_vertices = sphere(24, 48);
        for (size_t t = 0; t < m.loaded_vertices->size(); t += 3) {
            const auto& v = *m.loaded_vertices;
            m.loaded_normals->push_back(V3d::cross(v[t + 1] - v[t], v[t + 2] - v[t]));
        }
        // Text written to std::cout during run() is captured here. The old buffer must be put back
        // before quiet is destroyed, or std::cout would keep a dangling pointer.
        std::ostringstream quiet;
        auto* old = std::cout.rdbuf(quiet.rdbuf());
        m.run();
        std::cout.rdbuf(old);
        return m;
    }();
    return model;
}

// The fixed seed gives every benchmark and thread the same points, so timings are compared on
// equal input.
std::vector<V3d> random_points(size_t n, double spread) {
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> u(-spread, spread);
    std::vector<V3d> p(n);
    for (V3d& q : p) q = V3d(u(rng), u(rng), u(rng));
    return p;
}

void BM_SurfaceDistance(benchmark::State& state) {
    const Model& m = prepared_sphere();
    // The count must stay a power of two: i & 4095 wraps 4096 back to 0 without a division.
    const auto points = random_points(4096, 1.3);
    size_t i = 0;
    for (auto _ : state) {
        bool outside;
        benchmark::DoNotOptimize(m.surface_distance(points[i++ & 4095], outside));
    }
}
// Runs with 1, 2, 4 and 8 threads; each has its own points and index, and only the const model is
// shared.
BENCHMARK(BM_SurfaceDistance)->ThreadRange(1, 8);

void BM_SurfaceNormal(benchmark::State& state) {
    const Model& m = prepared_sphere();
    const auto points = random_points(4096, 1.3);
    size_t i = 0;
    for (auto _ : state) {
        uint32_t face;
        benchmark::DoNotOptimize(m.surface_normal_at(points[i++ & 4095], face));
    }
}
BENCHMARK(BM_SurfaceNormal);

void BM_IsPointInside(benchmark::State& state) {
    const Model& m = prepared_sphere();
    const auto points = random_points(4096, 1.3);
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(m.is_point_inside(points[i++ & 4095]));
}
BENCHMARK(BM_IsPointInside)->ThreadRange(1, 8);

void BM_PrepareSphere(benchmark::State& state) {
    const std::vector<V3d> v = sphere(static_cast<int>(state.range(0)), 2 * static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // A fresh model each pass, so its construction and the vertex copy are timed along with
        // run().
        Model m;
        m.units_inches = true;
        *m.loaded_vertices = v;
        // One zero normal per triangle keeps the two lists in step without timing cross products.
        m.loaded_normals->assign(v.size() / 3, V3d(0, 0, 0));
        std::ostringstream quiet;
        auto* old = std::cout.rdbuf(quiet.rdbuf());
        m.run();
        std::cout.rdbuf(old);
    }
    state.counters["triangles"] = static_cast<double>(v.size() / 3);
}
BENCHMARK(BM_PrepareSphere)->Arg(12)->Arg(24)->Arg(51)->Unit(benchmark::kMillisecond)->Iterations(1);

// The octree alone: the tree over the triangles and the inside/outside marks of its empty leaves.
void BM_BuildOctree(benchmark::State& state) {
    Model m;
    m.units_inches = true;
    *m.vertices = sphere(static_cast<int>(state.range(0)), 2 * static_cast<int>(state.range(0)));
    Octree::Statistics stats;
    for (auto _ : state) {
        Octree tree;
        tree.build(*m.vertices, nullptr);
        tree.classify_empty_leaves(m);
        // Cleared each pass so that the leaf counter describes one tree; the counting walk is
        // timed too.
        stats = {};
        tree.count_nodes(tree.root_code(), stats);
    }
    state.counters["triangles"] = static_cast<double>(m.vertices->size() / 3);
    state.counters["leaves"] = static_cast<double>(stats.leaves);
}
BENCHMARK(BM_BuildOctree)->Arg(12)->Arg(51)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
