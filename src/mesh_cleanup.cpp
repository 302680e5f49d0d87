// Preparation of a loaded mesh: units and scale, closure test and hole filling, welding and
// deduplication, orientation, octree, face gaps and face flags.
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <tuple>
#include <unordered_set>

#include "debug_output.h"
#include "model.h"
#include "model_index_estimate.h"
#include "triangle_kernels.h"

namespace {

// Geometry being prepared, kept out of the model until it is complete so that the view's
// drawing copy never sees half-filled arrays.
struct Mesh {
    std::vector<V3d> vertices;
    std::vector<V3d> normals;
};

bool same_point(const V3d& a, const V3d& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

struct Link_Edge {
    V3d from, to;
};

// Whether the triangles around P close into one fan: their edges opposite P, chained end to
// end, come back to the start and use every edge.
bool vertex_link_closed(const std::vector<V3d>& V, const std::vector<uint32_t>& bucket, const V3d& P,
                        std::vector<Link_Edge>& edges) {
    edges.clear();
    for (uint32_t j : bucket) {
        if (!same_point(V[j], P)) continue;
        const size_t t = j / 3;
        const V3d &c0 = V[3 * t], &c1 = V[3 * t + 1], &c2 = V[3 * t + 2];
        if (same_point(c0, P)) edges.push_back({c1, c2});
        else if (same_point(c1, P)) edges.push_back({c2, c0});
        else edges.push_back({c0, c1});
    }
    const size_t n = edges.size();
    if (n < 2) return false;
    std::vector<char> from_used(n, 0), to_used(n, 0);
    size_t current_edge = 0;
    V3d current = edges[0].to;
    to_used[0] = 1;
    bool came_back = false;
    for (;;) {
        size_t found = n;
        for (size_t e = 0; e < n && found == n; ++e) {
            if (e == current_edge) continue;
            if (!from_used[e] && same_point(edges[e].from, current)) {
                from_used[e] = 1;
                current = edges[e].to;
                to_used[e] = 1;
                found = e;
            } else if (!to_used[e] && same_point(edges[e].to, current)) {
                to_used[e] = 1;
                current = edges[e].from;
                from_used[e] = 1;
                found = e;
            }
        }
        if (found < n) {
            if (found == 0) came_back = true;
            current_edge = found;
            continue;
        }
        if (current_edge == 0 && !from_used[0]) {
            from_used[0] = 1;
            current = edges[0].from;
            continue;
        }
        break;
    }
    if (!came_back) return false;
    for (size_t e = 0; e < n; ++e)
        if (!from_used[e]) return false;
    return true;
}

bool check_closed_mesh(Mesh& mesh, bool force_watertight) {
    std::vector<V3d>& V = mesh.vertices;
    const auto buckets = build_vertex_buckets(V);
    bool all_closed = true;
    std::mutex boundary_lock;
    std::vector<V3d> boundary_points;
    std::vector<std::vector<V3d>> boundary_links;
    const auto count = static_cast<int64_t>(V.size());
#pragma omp parallel default(none) shared(V, buckets, all_closed, boundary_lock, boundary_points, boundary_links, \
                                              count, force_watertight)
    {
        std::vector<Link_Edge> edges;
        bool local_closed = true;
#pragma omp for schedule(static)
        for (int64_t i = 0; i < count; ++i) {
            if (!local_closed && !force_watertight) continue;
            const V3d P = V[static_cast<size_t>(i)];
            if (vertex_link_closed(V, buckets[static_cast<size_t>(vertex_bucket(P))], P, edges)) continue;
            local_closed = false;
            if (force_watertight) {
                std::vector<V3d> links;
                for (const Link_Edge& e : edges) {
                    links.push_back(e.from);
                    links.push_back(e.to);
                }
                std::lock_guard<std::mutex> guard(boundary_lock);
                boundary_points.push_back(P);
                boundary_links.push_back(std::move(links));
            }
        }
        if (!local_closed) {
#pragma omp atomic write
            all_closed = false;
        }
    }

    bool result = all_closed;
    if (force_watertight && !boundary_points.empty()) {
        std::vector<V3d> points;
        std::vector<std::vector<V3d>> links;
        for (size_t i = 0; i < boundary_points.size(); ++i) {
            bool repeated = false;
            for (const V3d& q : points)
                if (same_point(q, boundary_points[i])) {
                    repeated = true;
                    break;
                }
            if (repeated) continue;
            points.push_back(boundary_points[i]);
            links.push_back(boundary_links[i]);
        }
        std::vector<char> in_loop(points.size(), 0);
        for (size_t i = 0; i < points.size(); ++i) {
            if (in_loop[i]) continue;
            std::vector<size_t> loop{i};
            in_loop[i] = 1;
            for (;;) {
                size_t next = points.size();
                for (size_t j = 0; j < points.size() && next == points.size(); ++j) {
                    if (in_loop[j] || links[j].empty()) continue;
                    for (const V3d& l : links[j])
                        if (same_point(l, points[loop.back()])) {
                            next = j;
                            break;
                        }
                }
                if (next == points.size()) break;
                loop.push_back(next);
                in_loop[next] = 1;
            }
            if (loop.size() < 3) continue;
            V3d c(0, 0, 0);
            for (size_t k : loop) c = c + points[k];
            c = c * (1.0 / static_cast<double>(loop.size()));
            for (size_t m = 0; m < loop.size(); ++m) {
                const V3d& a = points[loop[m]];
                const V3d& b = points[loop[(m + 1) % loop.size()]];
                V.push_back(a);
                V.push_back(b);
                V.push_back(c);
                mesh.normals.push_back(V3d::normalized(V3d::cross(a - c, b - c)));
            }
        }
        result = true;
    }
    if (V.empty()) return false;
    if (result) {
        const V3d P0 = V[0];
        double volume = 0.0, area = 0.0;
        for (size_t t = 0; t + 2 < V.size(); t += 3) {
            const V3d &a = V[t], &b = V[t + 1], &c = V[t + 2];
            volume += V3d::dot(a - P0, V3d::cross(b - P0, c - P0)) / 6;
            area += V3d::length(V3d::cross(b - a, c - a)) * 0.5;
        }
        if (std::fabs(volume) / (area * 0.5) < 0.001) result = false;
    }
    return result;
}

struct Cell_Key {
    int64_t x, y, z;
    bool operator==(const Cell_Key&) const = default;
};
struct Cell_Key_Hash {
    size_t operator()(const Cell_Key& k) const {
        return static_cast<size_t>((static_cast<uint64_t>(k.x) * 73856093ULL) ^
                                   (static_cast<uint64_t>(k.y) * 19349663ULL) ^
                                   (static_cast<uint64_t>(k.z) * 83492791ULL));
    }
};

void deduplicate_mesh(Mesh& mesh, const V3d& box_min, const V3d& box_max) {
    std::vector<V3d>& V = mesh.vertices;
    if (V.empty()) return;
    debug_out() << "\n--- TOPOLOGICAL DEDUPLICATION ---\n";
    const V3d e = box_max - box_min;
    const double q = std::max(1e-6, 1e-5 * std::max({e.x, e.y, e.z}));
    const double r = 1.0 / q;

    std::unordered_map<Cell_Key, int64_t, Cell_Key_Hash> cells;
    std::vector<V3d> welded;
    std::vector<int64_t> number(V.size());
    for (size_t i = 0; i < V.size(); ++i) {
        const Cell_Key key{std::llround(V[i].x * r), std::llround(V[i].y * r), std::llround(V[i].z * r)};
        auto [it, added] = cells.try_emplace(key, static_cast<int64_t>(welded.size()));
        if (added) welded.push_back(V[i]);
        number[i] = it->second;
    }

    const size_t before = V.size() / 3;
    size_t degenerate = 0;
    std::vector<V3d> kept_vertices;
    std::vector<V3d> kept_normals;
    if (V.size() >= 3) {
        std::unordered_set<Cell_Key, Cell_Key_Hash> seen;
        for (size_t t = 0; t < before; ++t) {
            const int64_t a = number[3 * t], b = number[3 * t + 1], c = number[3 * t + 2];
            if (a == b || b == c || a == c) {
                ++degenerate;
                continue;
            }
            int64_t s[3] = {a, b, c};
            std::sort(s, s + 3);
            if (!seen.insert(Cell_Key{s[0], s[1], s[2]}).second) continue;
            kept_vertices.push_back(welded[static_cast<size_t>(a)]);
            kept_vertices.push_back(welded[static_cast<size_t>(b)]);
            kept_vertices.push_back(welded[static_cast<size_t>(c)]);
            kept_normals.push_back(t < mesh.normals.size() ? mesh.normals[t] : V3d(0, 0, 0));
        }
    }
    const size_t kept = kept_normals.size();
    debug_out() << "Original faces  : " << before << "\n";
    debug_out() << "Degenerate faces: " << degenerate << "\n";
    debug_out() << "Duplicate faces : " << (before - degenerate - kept) << "\n";
    debug_out() << "Clean faces     : " << kept << "\n";
    debug_out() << "---------------------------------\n" << std::endl;
    V = std::move(kept_vertices);
    mesh.normals = std::move(kept_normals);
}

uint64_t splitmix64(uint64_t k) {
    uint64_t z = k + 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

struct Flag_Random {
    uint64_t s0, s1;
    uint64_t next() {
        uint64_t x = s0;
        const uint64_t y = s1;
        s0 = y;
        x ^= x << 23;
        s1 = x ^ y ^ (x >> 18) ^ (y >> 5);
        return s1 + y;
    }
    double draw() {
        const double u = static_cast<double>(static_cast<int64_t>(next())) * 0x1p-64 + 0.5;
        return 2 * u - 1;
    }
    V3d direction() {
        double a, b, s;
        do {
            a = draw();
            b = draw();
            s = a * a + b * b;
        } while (s >= 1);
        const double k = std::sqrt(1 - s);
        return {2 * a * k, 2 * b * k, 1 - 2 * s};
    }
};

}  // namespace

std::vector<std::vector<uint32_t>> build_vertex_buckets(const std::vector<V3d>& vertices) {
    std::vector<std::vector<uint32_t>> buckets(1024);
    for (size_t i = 0; i < vertices.size(); ++i)
        buckets[static_cast<size_t>(vertex_bucket(vertices[i]))].push_back(static_cast<uint32_t>(i));
    return buckets;
}

bool Model::check_closed() {
    if (is_primitive) return true;
    Mesh mesh{*vertices, *face_normals};
    const bool closed = check_closed_mesh(mesh, force_watertight);
    std::lock_guard<std::mutex> lock(global_model_mutex());
    vertices = std::make_shared<std::vector<V3d>>(std::move(mesh.vertices));
    face_normals = std::make_shared<std::vector<V3d>>(std::move(mesh.normals));
    return closed;
}

void Model::deduplicate_topology() {
    if (!vertices || vertices->empty()) return;
    Mesh mesh{*vertices, *face_normals};
    deduplicate_mesh(mesh, box_min, box_max);
    std::lock_guard<std::mutex> lock(global_model_mutex());
    vertices = std::make_shared<std::vector<V3d>>(std::move(mesh.vertices));
    face_normals = std::make_shared<std::vector<V3d>>(std::move(mesh.normals));
}

double Model::compute_surface_area() {
    if (is_primitive) return primitive.get_surface_area();
    surface_area = 0.0;
    const size_t F = triangle_count();
    if (!face_areas) face_areas = std::make_shared<std::vector<double>>();
    face_areas->resize(F);
    for (size_t i = 0; i < F; ++i) {
        const V3d &a = (*vertices)[3 * i], &b = (*vertices)[3 * i + 1], &c = (*vertices)[3 * i + 2];
        const double area = V3d::length(V3d::cross(b - a, c - a)) * 0.5;
        (*face_areas)[i] = area;
        surface_area += area;
    }
    return surface_area;
}

void Model::clean_up_mesh() {
    const std::vector<V3d> none;
    const std::vector<V3d>& LV = loaded_vertices ? *loaded_vertices : none;
    const std::vector<V3d>& LN = loaded_normals ? *loaded_normals : none;
    Mesh mesh;
    mesh.vertices.assign(LV.size(), V3d(0, 0, 0));
    mesh.normals.assign(LN.size(), V3d(0, 0, 0));
    const double M = DBL_MAX;
    box_min = V3d(M, M, M);
    box_max = V3d(-M, -M, -M);
    for (size_t n = 0; n < LV.size(); ++n) {
        V3d p = LV[n];
        if (!units_inches) p = p * 0.03937007874015748;
        p = p * scale;
        box_min = V3d(std::min(box_min.x, p.x), std::min(box_min.y, p.y), std::min(box_min.z, p.z));
        box_max = V3d(std::max(box_max.x, p.x), std::max(box_max.y, p.y), std::max(box_max.z, p.z));
        mesh.vertices[n] = p;
        if (n / 3 < LN.size()) mesh.normals[n / 3] = V3d::normalized(LN[n / 3]);
    }
    if (recenter && !mesh.vertices.empty()) {
        const V3d h = (box_max - box_min) * 0.5;
        const V3d c = box_min + h;
        for (V3d& v : mesh.vertices) v = v - c;
        box_max = h;
        box_min = -h;
    }
    is_closed = is_primitive ? true : check_closed_mesh(mesh, force_watertight);
    if (!mesh.vertices.empty()) deduplicate_mesh(mesh, box_min, box_max);
    const size_t F = mesh.vertices.size() / 3;
    mesh.normals.resize(F);
    for (size_t i = 0; i < F; ++i) {
        V3d& a = mesh.vertices[3 * i];
        V3d& b = mesh.vertices[3 * i + 1];
        V3d& c = mesh.vertices[3 * i + 2];
        V3d n = V3d::normalized(V3d::cross(a - c, b - c));
        if (V3d::dot(n, mesh.normals[i]) < 0) {
            n = -n;
            std::swap(a, c);
        }
        mesh.normals[i] = n;
    }
    {
        std::lock_guard<std::mutex> lock(global_model_mutex());
        vertices = std::make_shared<std::vector<V3d>>(std::move(mesh.vertices));
        face_normals = std::make_shared<std::vector<V3d>>(std::move(mesh.normals));
    }
    compute_surface_area();
    update_rotation_matrix();
    // Rebuilt on every preparation: a table from an earlier run would describe other geometry.
    cumulative_face_areas.clear();
    if (vertices->size() >= 3) {
        cumulative_face_areas.resize(F);
        double sum = 0.0;
        for (size_t i = 0; i < F; ++i) {
            sum += (*face_areas)[i];
            cumulative_face_areas[i] = sum;
        }
    }
}

void Model::orient_outward() {
    if (!vertices || vertices->size() <= 2) return;
    const std::vector<V3d>& V = *vertices;
    const V3d p = V[0];
    double volume = 0.0;
    for (size_t t = 0; t + 2 < V.size(); t += 3)
        volume += V3d::dot(V[t] - p, V3d::cross(V[t + 1] - p, V[t + 2] - p)) / 6;
    if (!(volume < -1e-9)) return;
    std::lock_guard<std::mutex> lock(global_model_mutex());
    for (size_t k = 0; k < face_normals->size() && 3 * k + 2 < vertices->size(); ++k) {
        (*face_normals)[k] = -(*face_normals)[k];
        std::swap((*vertices)[3 * k], (*vertices)[3 * k + 2]);
    }
}

void Model::compute_face_gaps() {
    const size_t F = face_normals ? face_normals->size() : 0;
    face_gap.resize(F, DBL_MAX);
    if (F == 0 || !octree || !vertices || vertices->size() < 3 * F) return;
    std::vector<V3d> directions;
    for (int z = -1; z <= 1; ++z)
        for (int y = -1; y <= 1; ++y)
            for (int x = -1; x <= 1; ++x)
                if (x != 0 || y != 0 || z != 0) directions.push_back(V3d::normalized(V3d(x, y, z)));
    const std::vector<V3d>& V = *vertices;
    const std::vector<V3d>& N = *face_normals;
    const Octree& tree = *octree;
    // A face's gap is the nearest face turned against it (further than 0.02) that a ray from its
    // corners or its centre meets first, along 26 directions. A ray from a corner does not depend
    // on the face: a corner shared by several faces (six on a closed mesh) is cast from once and
    // each face judges the hits by its own normal, which saves two thirds of the rays.
    auto judge = [&](size_t face, const Ray_Hit& hit, double& best) {
        if (hit.triangle < 0 || static_cast<size_t>(hit.triangle) == face || !(hit.distance > 0.02)) return;
        if (V3d::dot(N[static_cast<size_t>(hit.triangle)], N[face]) > 0) return;
        if (hit.distance < best) best = hit.distance;
    };
    auto same_place = [&](uint32_t a, uint32_t b) { return V[a].x == V[b].x && V[a].y == V[b].y && V[a].z == V[b].z; };
    std::vector<uint32_t> corners(3 * F);
    for (size_t c = 0; c < corners.size(); ++c) corners[c] = static_cast<uint32_t>(c);
    std::sort(corners.begin(), corners.end(), [&](uint32_t a, uint32_t b) {
        return std::tie(V[a].x, V[a].y, V[a].z) < std::tie(V[b].x, V[b].y, V[b].z);
    });
    std::vector<size_t> places;  // where each run of corners at one place starts in `corners`
    for (size_t k = 0; k < corners.size(); ++k)
        if (k == 0 || !same_place(corners[k - 1], corners[k])) places.push_back(k);
    places.push_back(corners.size());

    const int start = progress.load();
    const int span = get_progress_max() - start;
    const auto centres = static_cast<int64_t>(F), runs = static_cast<int64_t>(places.size() - 1);
    const auto count = centres + runs;
    std::atomic<int64_t> counter{0};
    std::vector<double> corner_best(3 * F, DBL_MAX);
#pragma omp parallel for schedule(dynamic, 256) default(none) \
    shared(V, tree, directions, corners, places, corner_best, judge, counter, centres, count, start, span)
    for (int64_t job = 0; job < count; ++job) {
        if (job % 1024 == 0) {
            const int64_t c = counter.fetch_add(1024) + 1024;
            progress.store(static_cast<int32_t>(static_cast<float>(c) / static_cast<float>(count) *
                                                    static_cast<float>(span) + static_cast<float>(start)));
        }
        if (job < centres) {
            const size_t i = static_cast<size_t>(job);
            const V3d m = (V[3 * i] + V[3 * i + 1] + V[3 * i + 2]) * 0.3333333333333333;
            double best = DBL_MAX;
            for (const V3d& d : directions) judge(i, tree.cast_ray(m + d * 1e-7, d, V), best);
            face_gap[i] = best;
            continue;
        }
        const size_t r = static_cast<size_t>(job - centres);
        const V3d& s = V[corners[places[r]]];
        for (const V3d& d : directions) {
            const Ray_Hit hit = tree.cast_ray(s + d * 1e-7, d, V);
            for (size_t k = places[r]; k < places[r + 1]; ++k) judge(corners[k] / 3, hit, corner_best[corners[k]]);
        }
    }
    for (size_t i = 0; i < F; ++i)
        face_gap[i] = std::min({face_gap[i], corner_best[3 * i], corner_best[3 * i + 1], corner_best[3 * i + 2]});
}

void Model::build_face_flags() {
    if (!vertices || vertices->empty()) return;
    const size_t T = triangle_count();
    std::vector<unsigned char> front_outside(T, 0), enclosed(T, 0);
    const std::vector<V3d>& V = *vertices;
    const auto count = static_cast<int64_t>(T);
#pragma omp parallel default(none) shared(V, front_outside, enclosed, count)
    {
        const auto thread = static_cast<uint64_t>(omp_get_thread_num());
        Flag_Random random{splitmix64(thread + 12345), splitmix64(thread + 54321)};
        random.next();
        random.next();
#pragma omp for schedule(dynamic, 256)
        for (int64_t f = 0; f < count; ++f) {
            const size_t i = static_cast<size_t>(f);
            const V3d &A = V[3 * i], &B = V[3 * i + 1], &C = V[3 * i + 2];
            const V3d m = (A + B + C) * 0.3333333333333333;
            const V3d cr = V3d::cross(B - A, C - A);
            const V3d n = V3d::normalized(cr);
            const V3d plus = m + n * 1e-7, minus = m - n * 1e-7;
            const bool plus_in_front = V3d::dot(plus - A, cr) > 0;
            const V3d P1 = (plus_in_front ? plus : minus) + random.direction() * 1e-8;
            const bool inside1 = is_point_inside_local(P1, static_cast<int32_t>(f));
            const V3d P2 = (plus_in_front ? minus : plus) + random.direction() * 1e-8;
            const bool inside2 = is_point_inside_local(P2, static_cast<int32_t>(f));
            front_outside[i] = !inside1;
            enclosed[i] = inside1 && inside2;
        }
    }
    auto outside_flags = std::make_shared<std::vector<bool>>(T);
    auto enclosed_flags = std::make_shared<std::vector<bool>>(T);
    for (size_t i = 0; i < T; ++i) {
        (*outside_flags)[i] = front_outside[i] != 0;
        (*enclosed_flags)[i] = enclosed[i] != 0;
    }
    face_front_outside = std::move(outside_flags);
    face_enclosed = std::move(enclosed_flags);
}

int Model::run() {
    progress = 0;
    clean_up_mesh();
    orient_outward();
    check_model_index_size(*vertices, file_path.empty() ? "the model \"" + name + "\"" : file_path);
    auto tree = std::make_shared<Octree>();
    tree->build(*vertices, this);
    octree = tree;
    tree->classify_empty_leaves(*this);
    compute_face_gaps();
    build_face_flags();
    prepared = true;
    done = true;
    return -1;
}

int32_t Model::build_quick_grid() {
    const V3d e = box_max - box_min;
    const V3d g0 = box_min - e * (1.0 / 16);
    const V3d size = (box_max + e * (1.0 / 16)) - g0;
    const double w = std::max({size.x / 16, size.y / 16, size.z / 16});
    const double h = std::sqrt(2.0) * w;
    quick_grid_distance->assign(4096, 0.0f);
    quick_grid_faces->resize(4096);
    const std::vector<V3d> none;
    const std::vector<V3d>& V = vertices ? *vertices : none;
    const size_t T = V.size() / 3;
    auto& distances = *quick_grid_distance;
    auto& faces = *quick_grid_faces;
#pragma omp parallel for schedule(static) default(none) shared(V, T, distances, faces, g0, size, h)
    for (int i = 0; i < 16; ++i) {
        for (int j = 0; j < 16 && !done; ++j)
            for (int k = 0; k < 16 && !done; ++k) {
                const V3d c(g0.x + (k + 0.5) * size.x / 16, g0.y + (j + 0.5) * size.y / 16,
                            g0.z + (i + 0.5) * size.z / 16);
                const size_t n = static_cast<size_t>(256 * i + 16 * j + k);
                double best = DBL_MAX;
                for (size_t t = 0; t < T; ++t)
                    best = std::min(best, point_triangle_distance_squared(c, V[3 * t], V[3 * t + 1], V[3 * t + 2]));
                const double r = std::sqrt(best);
                if (r - h / 2 >= h / 2) {
                    distances[n] = static_cast<float>(r - h / 2);
                } else {
                    std::vector<uint64_t> list;
                    for (size_t t = 0; t < T; ++t) {
                        const V3d &a = V[3 * t], &b = V[3 * t + 1], &cc = V[3 * t + 2];
                        const V3d lo(std::min({a.x, b.x, cc.x}), std::min({a.y, b.y, cc.y}), std::min({a.z, b.z, cc.z}));
                        const V3d hi(std::max({a.x, b.x, cc.x}), std::max({a.y, b.y, cc.y}), std::max({a.z, b.z, cc.z}));
                        const V3d q(std::clamp(c.x, lo.x, hi.x), std::clamp(c.y, lo.y, hi.y), std::clamp(c.z, lo.z, hi.z));
                        if (V3d::dot(q - c, q - c) > h * h) continue;
                        if (point_triangle_distance_squared(c, a, b, cc) < h * h) list.push_back(t);
                    }
                    faces[n] = std::move(list);
                    distances[n] = 0.0f;
                }
                progress.fetch_add(1);
            }
    }
    if (done) {
        std::lock_guard<std::mutex> lock(global_model_mutex());
        loaded_vertices->clear();
        loaded_normals->clear();
        vertices->clear();
        face_normals->clear();
        face_enclosed->clear();
        quick_grid_distance->clear();
        quick_grid_faces->clear();
        face_areas->clear();
        file_path.clear();
    }
    return 0;
}

size_t merge_coplanar_pairs(std::vector<V3d>& vertices, std::vector<V3d>& normals) {
    auto collinear = [](const V3d& q, const V3d& a, const V3d& b) { return is_degenerate_triangle(q, a, b); };
    for (size_t i = 0; i < normals.size(); ++i) {
        bool restart = true;
        while (restart) {
            restart = false;
            for (size_t j = i + 1; j < normals.size(); ++j) {
                if (!(normals[j] == normals[i])) continue;
                int shared_i[3] = {-1, -1, -1};
                bool j_shared[3] = {false, false, false};
                int matches = 0;
                for (int a = 0; a < 3; ++a)
                    for (int b = 0; b < 3; ++b)
                        if (vertices[3 * i + a] == vertices[3 * j + b]) {
                            shared_i[a] = b;
                            j_shared[b] = true;
                            ++matches;
                            break;
                        }
                if (matches != 2) continue;
                V3d s[2], ui, uj;
                int ns = 0;
                for (int a = 0; a < 3; ++a) {
                    if (shared_i[a] >= 0) s[ns++] = vertices[3 * i + a];
                    else ui = vertices[3 * i + a];
                }
                for (int b = 0; b < 3; ++b)
                    if (!j_shared[b]) uj = vertices[3 * j + b];
                bool merged = false;
                if (collinear(s[0], ui, uj)) {
                    vertices[3 * i] = s[1];
                    vertices[3 * i + 1] = ui;
                    vertices[3 * i + 2] = uj;
                    merged = true;
                } else if (collinear(s[1], ui, uj)) {
                    vertices[3 * i] = s[0];
                    vertices[3 * i + 1] = ui;
                    vertices[3 * i + 2] = uj;
                    merged = true;
                }
                if (merged) {
                    vertices.erase(vertices.begin() + static_cast<std::ptrdiff_t>(3 * j),
                                   vertices.begin() + static_cast<std::ptrdiff_t>(3 * j + 3));
                    normals.erase(normals.begin() + static_cast<std::ptrdiff_t>(j));
                    restart = true;
                    break;
                }
            }
        }
    }
    return normals.size();
}
