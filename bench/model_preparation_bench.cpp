// Time and peak memory of preparing one mesh model (clean-up, spatial index, face flags):
// closed spheres as real parts look, and soups of random triangles that cross each other
// everywhere, as a damaged or hostile STL can be. Each case runs in its own child process so
// that its peak resident memory is its own.
//
//   model_preparation_bench                     the default table of cases
//   model_preparation_bench sphere|stl|random N one case ("stl": the sphere through a binary STL file)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "model.h"
#include "model_index_estimate.h"
#include "../tests/mesh_shapes.h"

namespace {

// A closed ellipsoid of about `triangles` triangles.
std::vector<V3d> sphere(size_t triangles) {
    const int rings = std::max(3, static_cast<int>(std::sqrt(static_cast<double>(triangles) / 4)));
    return ellipsoid(V3d(10, 7, 10), V3d(0, 0, 0), rings, 2 * rings);
}

// Triangles with corners drawn uniformly in a 20 mm cube: no two share a corner, most cross.
std::vector<V3d> random_soup(size_t triangles) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(-10, 10);
    std::vector<V3d> v(3 * triangles);
    for (V3d& p : v) p = V3d(u(rng), u(rng), u(rng));
    return v;
}

// The sphere as a binary STL file (float corners, as every STL holds them), for the whole path
// a user's file takes: reading, merging corners, preparation.
std::string sphere_stl(size_t triangles) {
    const std::vector<V3d> v = sphere(triangles);
    const std::string path = "/tmp/korvel_model_bench_" + std::to_string(getpid()) + ".stl";
    FILE* f = std::fopen(path.c_str(), "wb");
    char header[80] = {};
    std::fwrite(header, 1, sizeof header, f);
    const auto n = static_cast<uint32_t>(v.size() / 3);
    std::fwrite(&n, 4, 1, f);
    for (size_t t = 0; t + 2 < v.size(); t += 3) {
        const V3d normal = V3d::normalized(V3d::cross(v[t + 1] - v[t], v[t + 2] - v[t]));
        float record[12] = {float(normal.x), float(normal.y), float(normal.z)};
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) record[3 + 3 * c + k] = float(k == 0 ? v[t + c].x : k == 1 ? v[t + c].y : v[t + c].z);
        std::fwrite(record, 4, 12, f);
        const uint16_t attributes = 0;
        std::fwrite(&attributes, 2, 1, f);
    }
    std::fclose(f);
    return path;
}

void run_case(const std::string& kind, size_t count) {
    Model m;
    if (kind == "stl") {
        const std::string path = sphere_stl(count);
        const auto read_start = std::chrono::steady_clock::now();
        const bool read = m.load_model_file(path, false, false, false, false, false, 0.1, 0.5, "Z");
        std::remove(path.c_str());
        std::printf("stl     file read in %.2f s%s\n",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - read_start).count(),
                    read ? "" : " (not read)");
    } else {
        *m.loaded_vertices = kind == "sphere" ? sphere(count) : random_soup(count);
        const auto& v = *m.loaded_vertices;
        for (size_t t = 0; t + 2 < v.size(); t += 3) m.loaded_normals->push_back(V3d::cross(v[t + 1] - v[t], v[t + 2] - v[t]));
    }
    const auto& v = *m.loaded_vertices;
    const size_t triangles = v.size() / 3;
    const auto estimate_start = std::chrono::steady_clock::now();
    const Model_Index_Estimate estimate = estimate_model_index(v, 16, getenv("STOP") ? 1.0 * (1 << 30) : 0.0);
    const double estimate_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - estimate_start).count();
    std::printf("%-7s %8zu triangles  estimate: %.0f codes, %.0f leaf entries, %.0f MB, in %.2f s\n", kind.c_str(),
                v.size() / 3, estimate.node_codes, estimate.leaf_entries, estimate.bytes() / (1 << 20),
                estimate_seconds);
    std::fflush(stdout);
    if (getenv("ESTIMATE_ONLY")) return;
    std::ostringstream quiet;
    auto* old = std::cout.rdbuf(quiet.rdbuf());
    const auto start = std::chrono::steady_clock::now();
    std::string outcome = "prepared";
    try {
        m.run();
    } catch (const std::exception& e) {
        outcome = std::string("refused: ") + e.what();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout.rdbuf(old);
    const size_t codes = m.octree ? m.octree->nodes.size() : 0, lists = m.octree ? m.octree->leaf_lists.size() : 0;
    std::printf("%-7s %8zu triangles  %8.2f s  built: %zu codes, %zu leaf-list entries  %s\n", kind.c_str(),
                triangles, seconds, codes, lists, outcome.c_str());
    std::fflush(stdout);
}

void run_in_child(const std::string& kind, size_t count) {
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        run_case(kind, count);
        std::_Exit(0);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    std::printf("        peak resident memory %.0f MB%s\n", usage.ru_maxrss / 1024.0,
                WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : "  (child failed)");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3) {
        run_in_child(argv[1], std::strtoull(argv[2], nullptr, 10));
        return 0;
    }
    for (size_t n : {20000, 200000, 1000000}) run_in_child("sphere", n);
    for (size_t n : {20000, 80000, 200000}) run_in_child("stl", n);
    for (size_t n : {100, 1000, 10000, 200000}) run_in_child("random", n);
    return 0;
}
