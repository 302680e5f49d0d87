/*
 * Generates the triangle mesh of a bezel, cuts a loaded mesh into its connected parts and answers
 * small questions about normals. The meshes share one layout: three consecutive vertices form a
 * triangle, and normal number t belongs to the vertices from 3t on. New lists are built in local
 * storage and then moved into the model, both under one hold of the global model mutex. Parts from
 * a split all start with the source's file path, so they need the naming step to be told apart.
 */
#include "world_model.h"

#include <array>
#include <cmath>
#include <deque>
#include <limits>
#include <mutex>
#include <string>

#include "debug_output.h"
#include "world.h"

World_Model::World_Model() = default;

// The direction follows the right-hand rule: (0,0,0), (1,0,0), (0,1,0) gives (0,0,1), and swapping
// two corners flips it. A degenerate triangle gets its tiny or zero cross product back, which
// avoids a division by zero.
V3d triangle_normal(const V3d& a, const V3d& b, const V3d& c) {
    const V3d n = V3d::cross(b - a, c - a);
    const double length = n.length();
    return length > 1e-6 ? n * (1.0 / length) : n;
}

namespace {

// One rectangle of the bezel at height z, in model coordinates.
struct Ring {
    double x_low, x_high, y_low, y_high, z;
    // Counter-clockwise seen from above, from the low corner. The joining of rings relies on equal
    // indices meaning the same corner in both.
    std::array<V3d, 4> corners() const {
        return {V3d{x_low, y_low, z}, V3d{x_high, y_low, z}, V3d{x_high, y_high, z}, V3d{x_low, y_high, z}};
    }
    // Moves all four sides outwards by d, or inwards when d is negative, so the centre stays put.
    Ring grown(double d, double at_z) const { return {x_low - d, x_high + d, y_low - d, y_high + d, at_z}; }
};

double squared_distance(const V3d& a, const V3d& b) {
    const V3d d = a - b;
    return V3d::dot(d, d);
}

}  // namespace

// Describes the frame's cross-section as a series of rectangles, from the bottom of the opening up
// its wall, over the top and down the outside, then joins neighbours with bands of triangles. The
// mesh is centred on x = y = 0 and position moves it onto the board; the height above the board is
// already in the vertices. A model that is no bezel is left untouched.
void World_Model::build_bezel(World& world, bool measure_from_board_corner) {
    (void)measure_from_board_corner;  // every caller asks for the aperture centre in board coordinates
    if (!is_bezel) return;
    units_inches = true;
    angles = {0.0, 0.0, 0.0};
    const double W = world.x_max - world.x_min;
    const double H = world.y_max - world.y_min;
    const V3d board_centre{(world.x_min + world.x_max) * 0.5, (world.y_min + world.y_max) * 0.5, 0.0};
    // The first call sets the defaults: an opening as large as the board, resting on top of the
    // stack-up.
    if (!bezel_initialized) {
        centered_aperture = true;
        bezel_width_x = bezel_width_y = 1.0;
        aperture_size_x = W;
        aperture_size_y = H;
        bezel_thickness = 0.2;
        aperture_thickness = 0.1;
        bevel_angle = 45.0;
        vertical_offset = world.get_stack_height();
        position.x = board_centre.x;
        position.y = board_centre.y;
        bezel_initialized = true;
        board_width_seen = W;
        board_height_seen = H;
    } else {
        // The opening grows or shrinks by the board's change and so keeps its margin: a board
        // going from 5 to 6 wide turns an opening of 4 into 5. A stored size of 0 means no board
        // has been seen yet, so there is nothing to compare with.
        if (board_width_seen > 0 && board_height_seen > 0 &&
            (std::fabs(W - board_width_seen) > 1e-5 || std::fabs(H - board_height_seen) > 1e-5)) {
            aperture_size_x += W - board_width_seen;
            aperture_size_y += H - board_height_seen;
        }
        board_width_seen = W;
        board_height_seen = H;
        if (centered_aperture) {
            position.x = board_centre.x;
            position.y = board_centre.y;
        } else {
            debug_out() << "src/world_model 336\n";
        }
    }

    constexpr double kDegree = 3.141592653589793 / 180.0;
    const double u = vertical_offset;
    const double s = std::max(bezel_thickness - aperture_thickness, 0.0);
    double e = 0.017455064928217585;  // tan 1 degree
    // Limits the angle to 1 to 89 degrees, which keeps the divisor below away from zero and the
    // tangent finite. The negated test also sends a NaN angle to 89.
    if (!(bevel_angle < 89.0))
        e = std::tan(89.0 * kDegree);
    else if (bevel_angle > 1.0)
        e = std::tan(bevel_angle * kDegree);
    // Horizontal run of the bevel, capped by the frame's widths. With the defaults the rise is 0.2
    // - 0.1 = 0.1 and tan 45 is 1, so the run is 0.1; at 1 degree it would be about 5.7 and the
    // width of 1 caps it.
    const double F = std::min({bezel_width_x, s / e, bezel_width_y});
    const double b = extend_below > 0 ? u - extend_below : u;
    const Ring aperture{-aperture_size_x / 2, aperture_size_x / 2, -aperture_size_y / 2, aperture_size_y / 2, u};
    const Ring outer{aperture.x_low - bezel_width_x, aperture.x_high + bezel_width_x, aperture.y_low - bezel_width_y,
                     aperture.y_high + bezel_width_y, u};
    auto at = [](Ring r, double z) {
        r.z = z;
        return r;
    };

    // The order matters: going from the inside over the top to the outside is what makes the
    // normals in join point out of the material.
    std::vector<Ring> rings;
    if (extend_below > 0) rings.push_back(at(aperture, b));
    rings.push_back(at(aperture, u));
    const double top = u + bezel_thickness;
    if (!rounded_edges) {
        rings.push_back(at(aperture, u + aperture_thickness));
        rings.push_back(aperture.grown(F, top));
        rings.push_back(at(outer, top));
    } else {
        const double r = std::min({bezel_thickness, 0.3 * bezel_width_x, 0.3 * bezel_width_y});
        constexpr double kHalfPi = 3.141592653589793 / 2;
        // A quarter arc in eight steps that leaves the opening's wall vertically and arrives
        // level: growth 0 at the first ring, F at the last.
        for (int i = 0; i <= 8; ++i) {
            const double phi = i * 0.125 * kHalfPi;
            rings.push_back(aperture.grown((1 - std::cos(phi)) * F, aperture_thickness + u + std::sin(phi) * s));
        }
        const Ring shrunk = outer.grown(-r, top);
        rings.push_back(shrunk);
        // Rounds the outer edge from the top face down to the vertical side. It starts at 1
        // because j = 0 would repeat the shrunk ring; j = 8 lands on the outer rectangle, r below
        // the top.
        for (int j = 1; j <= 8; ++j) {
            const double theta = (1 - j * 0.125) * kHalfPi;
            rings.push_back(shrunk.grown(r * std::cos(theta), top - r + r * std::sin(theta)));
        }
    }
    rings.push_back(at(outer, b));

    auto vertices = std::make_shared<std::vector<V3d>>();
    auto normals = std::make_shared<std::vector<V3d>>();
    auto join = [&](const std::array<V3d, 4>& A, const std::array<V3d, 4>& B) {
        for (int j = 0; j < 4; ++j) {
            const int k = (j + 1) % 4;
            // Matching sides are parallel, so the four corners lie in one plane and one normal
            // serves both triangles. Swapping A and B would turn the face inside out.
            const V3d n = triangle_normal(B[j], B[k], A[k]);
            vertices->insert(vertices->end(), {B[j], B[k], A[k], B[j], A[k], A[j]});
            normals->insert(normals->end(), {n, n});
        }
    };
    for (size_t i = 0; i + 1 < rings.size(); ++i) {
        const auto A = rings[i].corners(), B = rings[i + 1].corners();
        // Skips bands between rings that coincide, such as the whole bevel when the aperture is as
        // thick as the bezel. One corner is enough to compare, since opposite sides move by equal
        // amounts.
        if (!(squared_distance(A[0], B[0]) < 1e-10)) join(A, B);
    }
    const auto first = rings.front().corners(), last = rings.back().corners();
    // Closes the underside. The last ring comes first here because the path continues round from
    // it to the start.
    if (!(squared_distance(first[0], last[0]) < 1e-10)) join(last, first);

    std::lock_guard<std::mutex> lock(global_model_mutex());
    loaded_vertices = std::move(vertices);
    loaded_normals = std::move(normals);
}

// Flood-fills from each triangle not yet taken to all that share a corner with it. Parts come out
// in the order of their lowest triangle index, and an empty mesh gives an empty list. Placement,
// scale and path are copied; material and electrode settings keep their defaults.
std::vector<World_Model> World_Model::split_into_submodels(const Model& model) {
    std::vector<World_Model> parts;
    if (!model.loaded_vertices || model.loaded_vertices->empty()) return parts;
    const std::vector<V3d>& v = *model.loaded_vertices;
    const size_t triangles = v.size() / 3;
    if (triangles == 0) return parts;

    constexpr int kCells = 16;
    V3d lo = v[0], hi = v[0];
    for (const V3d& p : v) {
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    // A flat axis puts everything in cell 0, and the upper bound is clamped into the last cell:
    // over 0 to 8, the value 3 falls in cell 6, while 8 would give 16 and becomes 15.
    auto axis_cell = [](double value, double low, double high) {
        if (!(high - low > 0)) return 0;
        const double c = (value - low) * kCells / (high - low);
        return c >= kCells - 1 ? kCells - 1 : (c > 0 ? static_cast<int>(c) : 0);
    };
    auto cell_of = [&](const V3d& p) {
        return (axis_cell(p.x, lo.x, hi.x) * kCells + axis_cell(p.y, lo.y, hi.y)) * kCells + axis_cell(p.z, lo.z, hi.z);
    };
    // Equal corners fall into the same cell, so looking for neighbours means searching one cell
    // instead of the whole mesh. The entries are vertex indices; dividing by 3 gives the triangle.
    std::vector<std::vector<size_t>> cells(kCells * kCells * kCells);
    for (size_t i = 0; i < triangles * 3; ++i) cells[static_cast<size_t>(cell_of(v[i]))].push_back(i);

    const std::vector<V3d>* normals = model.loaded_normals.get();
    std::vector<bool> assigned(triangles, false);
    for (size_t seed = 0; seed < triangles; ++seed) {
        if (assigned[seed]) continue;
        std::vector<size_t> part;
        std::deque<size_t> queue{seed};
        while (!queue.empty()) {
            const size_t t = queue.front();
            queue.pop_front();
            // A triangle can be queued several times before its turn, through different corners or
            // neighbours.
            if (assigned[t]) continue;
            assigned[t] = true;
            part.push_back(t);
            for (size_t c = 0; c < 3; ++c) {
                const V3d& corner = v[t * 3 + c];
                for (size_t vi : cells[static_cast<size_t>(cell_of(corner))])
                    if (vi / 3 < triangles && v[vi] == corner && !assigned[vi / 3]) queue.push_back(vi / 3);
            }
        }
        World_Model m;
        m.position = model.position;
        m.angles = model.angles;
        m.rotation = model.rotation;
        m.scale = model.scale;
        m.force_watertight = model.force_watertight;
        m.file_path = model.file_path;
        auto part_vertices = std::make_shared<std::vector<V3d>>();
        auto part_normals = std::make_shared<std::vector<V3d>>();
        for (size_t t : part) {
            part_vertices->insert(part_vertices->end(), {v[t * 3], v[t * 3 + 1], v[t * 3 + 2]});
            // Pads absent normals with a default vector, so the list still holds one entry per
            // triangle.
            part_normals->push_back(normals && t < normals->size() ? (*normals)[t] : V3d{});
        }
        {
            std::lock_guard<std::mutex> lock(global_model_mutex());
            m.loaded_vertices = std::move(part_vertices);
            m.loaded_normals = std::move(part_normals);
        }
        parts.push_back(std::move(m));
    }
    return parts;
}

// Cuts an existing suffix off first, so "P submodel 3" is tried again as "P", then "P submodel 2"
// and so on until one is free. The model is recognised in the list by address, so pass the element
// itself: a copy would find its own name taken.
void World_Model::make_submodel_name(World_Model& model, const std::vector<World_Model>& list) {
    static const std::string kMarker = " submodel ";
    const std::string base = model.file_path.substr(0, model.file_path.find(kMarker));
    for (uint64_t n = 1;; ++n) {
        const std::string candidate = n == 1 ? base : base + kMarker + std::to_string(n);
        bool taken = false;
        for (const World_Model& other : list) taken = taken || (&other != &model && other.file_path == candidate);
        if (!taken) {
            model.file_path = candidate;
            return;
        }
    }
}

// Tests one axis only, so false doesn't prove that no such half space exists: ten normals at 0
// degrees and one at 120 fail, though an axis at 60 would fit them. An empty list, or normals that
// cancel out as on a box, give false; a normal at right angles to the axis still passes.
bool normals_share_hemisphere(const Model& model) {
    if (!model.loaded_normals) return false;
    V3d sum;
    for (const V3d& n : *model.loaded_normals) sum += n;
    if (sum == V3d{}) return false;
    const V3d axis = sum.normalized();
    for (const V3d& n : *model.loaded_normals)
        if (V3d::dot(n, axis) < 0) return false;
    return true;
}
