/*
 * Places a solid, either a triangle mesh or a coil of wire, in the world and answers distance,
 * inside, ray and surface sampling queries about it. Mesh queries carry the world point or ray
 * into model space with the inverse rotation, mostly try the bounding box or a coarse grid first,
 * and then ask the octree; primitive queries go to the shape itself. The rotation matrices are
 * derived from the angles, so they must be rebuilt after the angles change and before the next
 * query. Geometry sits behind shared pointers that copies have in common, and one global mutex
 * guards replacing or reading some of them. The remaining methods hash the geometry, move the
 * model on a board, and produce drawing data and candidate resting planes.
 */
#include "model.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "debug_output.h"
#include "shape_primitives.h"
#include "triangle_kernels.h"
#include "walk_random.h"

// The function-local static is built on the first call, even when several threads arrive at once.
// One mutex serves all models and is not recursive, so code that holds it must not call a method
// that locks it again.
std::mutex& global_model_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Starts with empty arrays instead of null pointers, so a fresh model can be dereferenced and has
// zero elements.
Model::Model() {
    std::lock_guard<std::mutex> lock(global_model_mutex());
    position = V3d(0.0, 0.0, 0.0);
    angles = V3d(0.0, 0.0, 0.0);
    loaded_vertices = std::make_shared<std::vector<V3d>>();
    loaded_normals = std::make_shared<std::vector<V3d>>();
    vertices = std::make_shared<std::vector<V3d>>();
    face_normals = std::make_shared<std::vector<V3d>>();
    face_front_outside = std::make_shared<std::vector<bool>>();
    face_enclosed = std::make_shared<std::vector<bool>>();
    quick_grid_distance = std::make_shared<std::vector<float>>();
    quick_grid_faces = std::make_shared<std::vector<std::vector<uint64_t>>>();
    octree = std::make_shared<Octree>();
    face_areas = std::make_shared<std::vector<double>>();
}

// Copies share the geometry arrays and the octree; only make_geometry_unique separates them.
Model::Model(const Model& other) = default;

Model& Model::operator=(const Model& other) {
    if (this == &other) return *this;
    // Saved before the base assignment and put back after it, so this object keeps its own error
    // estimate whatever the base copies.
    const double kept_error = error_estimate.load(std::memory_order_relaxed);
    Threadable_Object::operator=(other);
    error_estimate.store(kept_error, std::memory_order_relaxed);
    position = other.position;
    angles = other.angles;
    rotation = other.rotation;
    inverse_rotation = other.inverse_rotation;
    file_path = other.file_path;
    name = other.name;
    // From here on pointers are assigned, not contents: afterwards both models see the same
    // arrays, and a write through one shows in the other until make_geometry_unique is called.
    loaded_vertices = other.loaded_vertices;
    loaded_normals = other.loaded_normals;
    vertices = other.vertices;
    face_normals = other.face_normals;
    face_front_outside = other.face_front_outside;
    face_enclosed = other.face_enclosed;
    box_min = other.box_min;
    box_max = other.box_max;
    units_inches = other.units_inches;
    quick_grid_distance = other.quick_grid_distance;
    quick_grid_faces = other.quick_grid_faces;
    octree = other.octree;
    surface_area = other.surface_area;
    face_areas = other.face_areas;
    scale = other.scale;
    recenter = other.recenter;
    is_closed = other.is_closed;
    is_primitive = other.is_primitive;
    primitive = other.primitive;
    force_watertight = other.force_watertight;
    face_gap = other.face_gap;
    prepared = other.prepared;
    material_index = other.material_index;
    same_permittivity_for_all_children = other.same_permittivity_for_all_children;
    cumulative_face_areas = other.cumulative_face_areas;
    is_visible = other.is_visible;
    is_physical = other.is_physical;
    plane_normals = other.plane_normals;
    plane_points = other.plane_points;
    return *this;
}

Model::~Model() {
    // The view copies these two arrays under the mutex; swap them out under it too.
    std::shared_ptr<std::vector<V3d>> old_vertices, old_normals;
    {
        // The old pointers outlive this block, so if this model was the last owner the arrays are
        // freed after the mutex is released, and a large free does not hold up other threads.
        std::lock_guard<std::mutex> lock(global_model_mutex());
        old_vertices = std::move(vertices);
        old_normals = std::move(face_normals);
    }
}

// DBL_MAX stands for no known gap, which also covers a model whose face_gap is still empty.
double Model::get_face_value(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= face_gap.size()) return DBL_MAX;
    return face_gap[static_cast<size_t>(index)];
}

// ---- rotation ---------------------------------------------------------------------------------

namespace {

constexpr double pi = 3.141592653589793;

// Matrices are stored column by column: elements 0 to 2 are the image of the x axis. The product
// is X times Y times Z, so a vector is turned about z first, then y, then x. rotation_to_angles
// relies on exactly this order.
Float_Matrix build_rotation(float sx, float cx, float sy, float cy, float sz, float cz) {
    return {cy * cz,           cz * sx * sy + sz * cx, sz * sx - cz * sy * cx,
            -sz * cy,          cz * cx - sz * sx * sy, cz * sx + sz * sy * cx,
            sy,                -sx * cy,               cx * cy};
}

// Cofactors divided by the determinant. The determinant must not be zero; for a matrix from
// build_rotation it is 1 up to rounding.
Float_Matrix inverse_of(const Float_Matrix& R) {
    const float det = R[0] * (R[4] * R[8] - R[7] * R[5]) - R[3] * (R[8] * R[1] - R[7] * R[2]) +
                      R[6] * (R[5] * R[1] - R[4] * R[2]);
    const float inv = 1.0f / det;
    Float_Matrix I;
    I[0] = (R[4] * R[8] - R[7] * R[5]) * inv;
    I[3] = (R[6] * R[5] - R[3] * R[8]) * inv;
    I[6] = (R[3] * R[7] - R[6] * R[4]) * inv;
    I[1] = (R[7] * R[2] - R[1] * R[8]) * inv;
    I[4] = (R[0] * R[8] - R[6] * R[2]) * inv;
    I[7] = (R[6] * R[1] - R[0] * R[7]) * inv;
    I[2] = (R[1] * R[5] - R[4] * R[2]) * inv;
    I[5] = (R[3] * R[2] - R[0] * R[5]) * inv;
    I[8] = (R[0] * R[4] - R[3] * R[1]) * inv;
    return I;
}

// Works in float, so double coordinates come back with about seven significant digits.
V3d multiply(const Float_Matrix& M, const V3d& v) {
    const float x = static_cast<float>(v.x), y = static_cast<float>(v.y), z = static_cast<float>(v.z);
    const float rx = x * M[0] + y * M[3] + z * M[6];
    const float ry = x * M[1] + y * M[4] + z * M[7];
    const float rz = x * M[2] + y * M[5] + z * M[8];
    return {rx, ry, rz};
}

// Gives A times B, so the result applies B first and then A.
Float_Matrix multiply(const Float_Matrix& A, const Float_Matrix& B) {
    Float_Matrix C{};
    for (int col = 0; col < 3; ++col)
        for (int row = 0; row < 3; ++row)
            C[3 * col + row] = A[row] * B[3 * col] + A[3 + row] * B[3 * col + 1] + A[6 + row] * B[3 * col + 2];
    return C;
}

}  // namespace

Float_Matrix rotation_from_radians(double x, double y, double z) {
    return build_rotation(static_cast<float>(std::sin(x)), static_cast<float>(std::cos(x)),
                          static_cast<float>(std::sin(y)), static_cast<float>(std::cos(y)),
                          static_cast<float>(std::sin(z)), static_cast<float>(std::cos(z)));
}

// Angles are in degrees and the trigonometry needs radians. Both matrices are renewed together,
// because to_world and to_model undo each other only while they match.
void Model::update_rotation_matrix() {
    rotation = rotation_from_radians(angles.x * pi / 180, angles.y * pi / 180, angles.z * pi / 180);
    inverse_rotation = inverse_of(rotation);
}

// Directions and normals go through rotate and rotate_inverse, which leave position out; points go
// through to_world and to_model, which include it.
V3d Model::rotate(const V3d& v) const { return multiply(rotation, v); }
V3d Model::rotate_inverse(const V3d& v) const { return multiply(inverse_rotation, v); }
V3d Model::to_world(const V3d& m) const { return multiply(rotation, m) + position; }
V3d Model::to_model(const V3d& p) const { return multiply(inverse_rotation, p - position); }

// Undoes build_rotation and returns degrees. Elements 7 and 8 are -sin x cos y and cos x cos y, so
// their length c is the size of cos y. As c is not negative, y comes out between -90 and 90
// degrees, and the angles may differ from those that built the matrix while describing the same
// turn.
V3d rotation_to_angles(const Float_Matrix& M) {
    const float c = std::sqrt(M[7] * M[7] + M[8] * M[8]);
    const float x = std::atan2(-M[7] / c, M[8] / c);
    const float y = std::atan2(M[6], c);
    const float z = std::atan2(-M[3] / c, M[0] / c);
    return {double(x) * 180 / pi, double(y) * 180 / pi, double(z) * 180 / pi};
}

// Turn by an angle in radians about an axis through the origin, in the same column order as
// build_rotation. The axis must have unit length, or the result also stretches.
Float_Matrix axis_angle_matrix(const V3d& axis, double angle) {
    const double c = std::cos(angle), s = std::sin(angle), t = 1 - c;
    const double x = axis.x, y = axis.y, z = axis.z;
    return {float(x * x * t + c),     float(x * y * t + z * s), float(x * z * t - y * s),
            float(x * y * t - z * s), float(y * y * t + c),     float(y * z * t + x * s),
            float(x * z * t + y * s), float(y * z * t - x * s), float(z * z * t + c)};
}

// ---- geometry hash and separation ------------------------------------------------------------

namespace {

// The multiplications carry low bits upwards and the shifts bring high bits back down. Zero maps
// to zero.
uint64_t mix(uint64_t x) {
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}
// Depends on order, because the running hash is shifted before it is added: swapping two elements
// changes the result. The added constant lets even a zero value change the hash.
uint64_t combine(uint64_t h, uint64_t m) { return h ^ (m + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)); }
// Hashes the exact bit pattern, so 0.0 and -0.0 count as different although they compare equal.
uint64_t bits_of(double d) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}
uint64_t hash_points(uint64_t h, const std::shared_ptr<std::vector<V3d>>& a) {
    // Since mix(0) is 0, a null pointer and an empty array hash alike.
    if (!a) return combine(h, 0);
    h = combine(h, mix(a->size()));
    for (const V3d& v : *a) {
        h = combine(h, mix(bits_of(v.x)));
        h = combine(h, mix(bits_of(v.y)));
        h = combine(h, mix(bits_of(v.z)));
    }
    return h;
}
uint64_t hash_flags(uint64_t h, const std::shared_ptr<std::vector<bool>>& a) {
    if (!a) return combine(h, 0);
    h = combine(h, mix(a->size()));
    // Packs 64 flags into each word. For 70 flags, one full word is mixed inside the loop and a
    // last one with 6 flags after it; the size mixed in beforehand tells trailing false flags from
    // absent ones.
    uint64_t chunk = 0;
    for (size_t i = 0; i < a->size(); ++i) {
        if ((*a)[i]) chunk |= 1ULL << (i % 64);
        if (i % 64 == 63) {
            h = combine(h, mix(chunk));
            chunk = 0;
        }
    }
    if (a->size() % 64 != 0) h = combine(h, mix(chunk));
    return h;
}

}  // namespace

// Covers geometry only: position, angles and material do not enter, so a model that is merely
// moved keeps its hash. The order of the fields is part of the value, and changing it changes
// every hash.
uint64_t Model::geometry_hash() const {
    uint64_t h = 0x55555555ULL;
    h = hash_points(h, loaded_vertices);
    h = hash_points(h, loaded_normals);
    h = hash_points(h, vertices);
    h = hash_points(h, face_normals);
    h = hash_flags(h, face_front_outside);
    h = hash_flags(h, face_enclosed);
    if (!quick_grid_distance) {
        h = combine(h, 0);
    } else {
        const auto& q = *quick_grid_distance;
        h = combine(h, mix(q.size()));
        for (size_t i = 0; i < q.size(); i += 2) {
            // Two floats are packed into one 64-bit word. With an odd count the upper half of the
            // last word stays 0.
            uint32_t lo, hi = 0;
            std::memcpy(&lo, &q[i], 4);
            if (i + 1 < q.size()) std::memcpy(&hi, &q[i + 1], 4);
            h = combine(h, mix(uint64_t(lo) | (uint64_t(hi) << 32)));
        }
    }
    if (!quick_grid_faces) {
        h = combine(h, 0);
    } else {
        h = combine(h, mix(quick_grid_faces->size()));
        for (const auto& cell : *quick_grid_faces) {
            h = combine(h, mix(cell.size()));
            for (uint64_t e : cell) h = combine(h, mix(e));
        }
    }
    if (!octree) {
        h = combine(h, 0);
    } else {
        // The mixed 1 marks that a tree is present. Only its corner and side stand for it; its
        // nodes are not hashed.
        h = combine(h, mix(1));
        h = combine(h, mix(bits_of(octree->min_corner.x)));
        h = combine(h, mix(bits_of(octree->min_corner.y)));
        h = combine(h, mix(bits_of(octree->min_corner.z)));
        const double s = octree->side;
        // Just the whole part of the side counts, so 12.7 enters as 12. The range test comes first
        // because converting a negative, NaN or too large double to uint64_t is undefined; such
        // sides enter as 0.
        h = combine(h, mix(s > 0 && s < 1.8e19 ? static_cast<uint64_t>(s) : 0));
    }
    return h;
}

// Replaces the shared pointers with deep copies, so that edits no longer reach models copied from
// this one or to it. Only the pointers assigned here stop being shared. The mutex keeps the
// drawing getters from reading an array pointer while it is replaced.
void Model::make_geometry_unique() {
    auto copy_of = [](const auto& p) {
        using T = typename std::decay_t<decltype(p)>::element_type;
        // A null pointer becomes an empty object, so none of the pointers set below is null
        // afterwards.
        return p ? std::make_shared<T>(*p) : std::make_shared<T>();
    };
    std::lock_guard<std::mutex> lock(global_model_mutex());
    loaded_vertices = copy_of(loaded_vertices);
    loaded_normals = copy_of(loaded_normals);
    vertices = copy_of(vertices);
    face_normals = copy_of(face_normals);
    quick_grid_distance = copy_of(quick_grid_distance);
    quick_grid_faces = copy_of(quick_grid_faces);
    octree = copy_of(octree);
    face_areas = copy_of(face_areas);
}

void Model::fill_octree_parallel(Octree& tree, Model& model) { tree.classify_empty_leaves(model); }

// ---- geometry queries ---------------------------------------------------------------------------

double Model::surface_distance(const V3d& point, bool& outside) const {
    // A primitive is shifted by position but not turned by the angles. It reports outside as
    // false, so capped_surface_distance judges a hit on it by distance alone.
    if (is_primitive) {
        outside = false;
        return primitive.surface_distance(point - position);
    }
    if (!octree || !vertices) {
        // Reporting outside together with the largest distance keeps a model without geometry from
        // ever counting as a hit.
        outside = true;
        return DBL_MAX;
    }
    return octree->distance(to_model(point), *vertices, outside);
}

// The hit flag is both input and output: once set, later calls return limit at once, so one flag
// can be carried through several models. With limit 5 and threshold 0.1, a distance of 3 returns
// 3, 8 returns 5, and 0.05 with outside false sets hit and returns 5.
double Model::capped_surface_distance(const V3d& point, bool& hit, double threshold, double limit) const {
    if (hit) return limit;
    bool outside = false;
    double d = surface_distance(point, outside);
    if (threshold > d && !outside) {
        hit = true;
        d = limit;
    }
    return limit <= d ? limit : d;
}

double Model::bounding_box_distance(const V3d& point) const {
    if (is_primitive) return primitive.bounding_distance(point - position);
    const V3d m = to_model(point);
    // The largest signed distance to the six box planes, negative inside the box. Beyond an edge
    // or corner it is a lower bound: 3 past one side and 4 past another gives 4, while the true
    // distance is 5.
    return std::max({box_min.x - m.x, box_min.y - m.y, box_min.z - m.z, m.x - box_max.x, m.y - box_max.y,
                     m.z - box_max.z});
}

Surface_Normal Model::surface_normal_at(const V3d& point, uint32_t& face) const {
    if (is_primitive) {
        const Spring_Distance s = primitive.surface_normal(point - position);
        return {s.direction, s.distance};
    }
    // A zero normal with distance DBL_MAX means no face was found, so callers must check the
    // distance first. On this path, and for a primitive, face is left as the caller set it.
    if (!octree || !vertices || !face_normals || octree->empty()) return {V3d(0, 0, 0), DBL_MAX};
    double d;
    const V3d n = octree->nearest_face(to_model(point), *vertices, *face_normals, face, d);
    if (d >= DBL_MAX) return {V3d(0, 0, 0), DBL_MAX};
    return {rotate(n), d};
}

// The grow argument matters only for a primitive; a mesh returns its stored area unchanged.
double Model::get_surface_area(double grow) const {
    return is_primitive ? primitive.get_grown_surface_area(grow) : surface_area;
}

// Picks a triangle with probability proportional to its area, then a uniform point in it, moved
// out along the normal by offset. The random argument picks the triangle, while state supplies the
// place within it; a primitive uses state alone.
void Model::sample_surface_point(double offset, V3d& point, V3d& normal, double& offset_out,
                                 Walk_Random_State& state, uint64_t random) const {
    if (is_primitive) {
        primitive.sample_surface_point(offset, point, normal, offset_out, state);
        point = point + position;
        return;
    }
    offset_out = offset;
    // Turns bits 1 to 32 of random into a fraction from 0 up to but not including 1, with bit 1
    // worth one half; bit 0 is not used. A random value of 6 has bits 1 and 2 set and gives 0.5 +
    // 0.25 = 0.75.
    double f = 0.0;
    for (int i = 0; i < 32; ++i)
        if ((random >> (i + 1)) & 1) f += std::ldexp(1.0, -(i + 1));
    const double target = f * surface_area;
    const size_t T = triangle_count();
    const size_t areas = face_areas ? std::min(T, face_areas->size()) : 0;
    size_t k;
    // The running sums are used only when there is one for each area; otherwise the loop below
    // finds the same triangle by subtraction. With areas 2, 3 and 4 and target 6, the sums 2, 5, 9
    // give index 2, and the loop goes 6, 4, 1 and also stops at 2.
    if (cumulative_face_areas.size() == areas && areas > 0) {
        // First triangle whose running sum reaches the target.
        k = static_cast<size_t>(std::lower_bound(cumulative_face_areas.begin(), cumulative_face_areas.end(), target) -
                                cumulative_face_areas.begin());
    } else {
        double rest = target;
        for (k = 0; k < areas && rest > (*face_areas)[k]; ++k) rest -= (*face_areas)[k];
    }
    // Reached when there are no areas, or when rounding puts the target above the last sum. The
    // point and normal are then left as the caller passed them, though offset_out is already set.
    if (k >= areas || !face_normals || k >= face_normals->size()) {
        debug_out() << "Should not get here in Model" << std::endl;
        return;
    }
    const V3d n = (*face_normals)[k];
    const V3d& p0 = (*vertices)[3 * k];
    const V3d& p1 = (*vertices)[3 * k + 1];
    const V3d& p2 = (*vertices)[3 * k + 2];
    double u = state.next_uniform();
    double v = state.next_uniform();
    // Two uniform numbers fill a square, and the half beyond the diagonal is folded back onto the
    // triangle, which keeps the density even: 0.7 and 0.6 become 0.3 and 0.4.
    if (u + v >= 1) {
        u = 1 - u;
        v = 1 - v;
    }
    // All three corners move by the same vector, so the sample lies in a plane parallel to the
    // face.
    const V3d s0 = p0 + n * offset, s1 = p1 + n * offset, s2 = p2 + n * offset;
    const V3d P = s0 + (s1 - s0) * u + (s2 - s0) * v;
    point = to_world(P);
    normal = rotate(n);
}

double Model::look_up_in_quick_grid(const V3d& point) const {
    const V3d m = to_model(point);
    const V3d e = box_max - box_min;
    // The grid has 16 cells along each axis and spans the box grown by a sixteenth of its extent
    // on each side. For a box from 0 to 16 it runs from -1 to 17, and a coordinate of 8 falls in
    // cell 9 * 16 / 18 = 8.
    const V3d lo = box_min - e * 0.0625, hi = box_max + e * 0.0625;
    const int i = static_cast<int>((m.x - lo.x) * 16 / (hi.x - lo.x));
    const int j = static_cast<int>((m.y - lo.y) * 16 / (hi.y - lo.y));
    const int k = static_cast<int>((m.z - lo.z) * 16 / (hi.z - lo.z));
    if (i < 0 || i > 15 || j < 0 || j > 15 || k < 0 || k > 15) return bounding_box_distance(point);
    // x runs fastest, then y, then z: cell (1, 2, 3) is 1 + 32 + 768 = 801. Whatever fills the two
    // grid arrays must use the same order.
    const size_t c = static_cast<size_t>(i + 16 * j + 256 * k);
    const float stored = quick_grid_distance->at(c);
    // A positive entry is the answer for the whole cell. Any other value means the distance must
    // be computed from the faces listed for the cell.
    if (stored > 0) return stored;
    double best = DBL_MAX;
    // Squared distances are enough for the comparison, so one square root at the end suffices.
    for (uint64_t t : quick_grid_faces->at(c)) {
        const double d2 = point_triangle_distance_squared(m, vertices->at(3 * t), vertices->at(3 * t + 1),
                                                          vertices->at(3 * t + 2));
        if (d2 < best) best = d2;
    }
    if (best >= DBL_MAX) {
        debug_out() << "Issue in look_up_in_quick_grid" << std::endl;
        return stored;
    }
    return std::sqrt(best);
}

// Scales like look_up_in_quick_grid but clamps, so a point beyond the bounds lands in a border
// cell. The cells of the two agree only if lo and hi are the grown bounds used there.
V3i quick_grid_cell(const V3d& lo, const V3d& hi, const V3d& m) {
    auto axis = [](double v, double l, double h) { return std::clamp(static_cast<int>((v - l) * 16 / (h - l)), 0, 15); };
    return {axis(m.x, lo.x, hi.x), axis(m.y, lo.y, hi.y), axis(m.z, lo.z, hi.z)};
}

double Model::face_gap_at(const V3d& point) const {
    if (is_primitive) {
        // The gap between neighbouring turns of the wire.
        return primitive.distance_per_revolution - primitive.wire_diameter;
    }
    if (!octree) return DBL_MAX;
    const int64_t t = octree->face_at(to_model(point));
    // A negative index means the octree has no face for this point.
    if (t < 0) return DBL_MAX;
    return get_face_value(static_cast<int>(t));
}

// When this returns false, face names no triangle and must not be used as an index.
bool Model::first_hit_face(const V3d& origin, const V3d& direction, uint32_t& face) const {
    face = static_cast<uint32_t>(-1);
    if (!octree || !vertices) return false;
    const V3d o = to_model(origin);
    const V3d d = rotate_inverse(direction);
    // The cheap box test spares the octree walk. A negative exit means the box lies wholly behind
    // the origin; a negative entry alone means the ray starts inside it and must still be
    // followed.
    const auto [t_enter, t_exit] = intersect_ray_with_box(o, d, box_min, box_max);
    if (t_exit < t_enter || t_exit < 0) return false;
    const int64_t t = octree->first_hit(o, d, *vertices);
    face = static_cast<uint32_t>(t);
    return t >= 0;
}

// ---- inside tests and rays -------------------------------------------------------------------

namespace {
// The three shifts differ, so a point lined up with mesh edges or vertices along an axis or a
// diagonal is moved out of line before rays are cast.
const V3d inside_offset(1.37e-5, 2.19e-5, 3.11e-5);
}

// With mode -1 the point is in world space, and the fast test is chosen only if both flag arrays
// have one entry for each triangle. With another mode, a mesh takes the point as already in model
// space and without the small shift. The fast path does not use ignored_triangle.
bool Model::is_point_inside(const V3d& point, int32_t mode, int32_t ignored_triangle) const {
    if (mode == -1) {
        const size_t T = triangle_count();
        if (T >= 1 && face_front_outside && face_enclosed && face_front_outside->size() == T &&
            face_enclosed->size() == T)
            return is_point_inside_fast(point);
        if (is_primitive) return primitive.is_inside(point - position);
        return is_point_inside_local(to_model(point) + inside_offset, ignored_triangle);
    }
    if (is_primitive) return primitive.is_inside(point - position);
    return is_point_inside_local(point, ignored_triangle);
}

bool Model::is_point_inside_fast(const V3d& point) const {
    if (is_primitive) return primitive.is_inside(point - position);
    const V3d q = to_model(point);
    // A point outside the box cannot be inside the mesh, so the octree is asked only about points
    // within it.
    if (q.x < box_min.x || q.y < box_min.y || q.z < box_min.z || q.x > box_max.x || q.y > box_max.y ||
        q.z > box_max.z)
        return false;
    if (!octree || !vertices) return false;
    return octree->fast_inside(q, *vertices);
}

bool Model::is_point_inside_local(const V3d& q, int32_t ignored_triangle) const {
    if (is_primitive) return primitive.is_inside(q);
    if (!octree || !vertices) return false;
    return octree->six_ray_inside(q, *vertices, ignored_triangle);
}

double Model::ray_last_hit_distance(const V3d& start, const V3d& direction) const {
    const V3d o = to_model(start);
    const V3d d = rotate_inverse(direction);
    const auto [t_enter, t_exit] = intersect_ray_with_box(o, d, box_min, box_max);
    // A result of -1 means no hit. Distances found in model space hold in the world too, because a
    // rotation keeps lengths.
    if (t_enter > t_exit || t_exit < 0) return -1.0;
    if (!octree || !vertices) {
        debug_out() << "Octree == NULL" << std::endl;
        return -1.0;
    }
    return octree->checked_last_hit_distance(o, d, *vertices);
}

double Model::ray_first_hit_distance(const V3d& start, const V3d& direction) const {
    const V3d o = to_model(start);
    const V3d d = rotate_inverse(direction);
    const auto [t_enter, t_exit] = intersect_ray_with_box(o, d, box_min, box_max);
    if (t_enter > t_exit || t_exit < 0) return -1.0;
    // Two results need telling apart here: -1 for a ray that misses the box, and DBL_MAX when
    // there is no geometry to test.
    if (!octree || !vertices) return DBL_MAX;
    return octree->cast_ray(o, d, *vertices).distance;
}

// ---- editing and drawing -------------------------------------------------------------------------

void Model::rotate_around_axis(const V3d& vector, bool axis_mode, double angle) {
    // Refreshes the matrix first, so that R_old matches the current angles even if they were
    // changed without an update.
    update_rotation_matrix();
    const Float_Matrix R_old = rotation;
    // In axis mode the turn is multiplied on the left, so it acts after the old rotation, about a
    // world axis. Otherwise it is multiplied on the right and acts first, about the model's own
    // axes, with vector holding three angles in radians.
    const Float_Matrix N = axis_mode ? multiply(axis_angle_matrix(vector, -angle), R_old)
                                     : multiply(R_old, rotation_from_radians(vector.x, vector.y, vector.z));
    angles = rotation_to_angles(N);
    update_rotation_matrix();
    // Moves position so that the centre of the box stays where it was on the board. The y term has
    // the opposite sign because board y is position.y minus the turned y.
    const V3d k = (box_min + box_max) * 0.5;
    const V3d a = multiply(R_old, k), b = multiply(rotation, k);
    position = position + V3d(a.x - b.x, b.y - a.y, a.z - b.z);
}

void Model::place_first_vertex_at(double, double a, double b) {
    if (!vertices || vertices->empty()) return;
    const V3d r = rotate((*vertices)[0]);
    // Solves for the position that puts the turned first vertex at board point (a, b). With a
    // turned y of 2 and b of 10, position.y becomes 12, and 12 - 2 is 10 again.
    position.x = a - r.x;
    position.y = b + r.y;
}

void Model::clamp_to_bounds(double x_min, double x_max, double y_min, double y_max) {
    // The model's y runs against the board's (a point stands at board y = position.y - y), so
    // its extent on the board is [position.x + lo.x, position.x + hi.x] by
    // [position.y - hi.y, position.y - lo.y], over the eight turned corners of its box. Each side
    // moves only as far as it must to come inside; the low sides go last, so a model larger than
    // the board starts at the board's corner.
    V3d lo(DBL_MAX, DBL_MAX, DBL_MAX), hi(-DBL_MAX, -DBL_MAX, -DBL_MAX);
    // The three bits of c choose the high or low side on x, y and z; c = 5 takes high x, low y and
    // high z. All eight corners are needed because any of them can be extreme after a turn.
    for (int c = 0; c < 8; ++c) {
        const V3d r = rotate(V3d((c & 1) ? box_max.x : box_min.x, (c & 2) ? box_max.y : box_min.y,
                                 (c & 4) ? box_max.z : box_min.z));
        lo = V3d(std::min(lo.x, r.x), std::min(lo.y, r.y), std::min(lo.z, r.z));
        hi = V3d(std::max(hi.x, r.x), std::max(hi.y, r.y), std::max(hi.z, r.z));
    }
    if (position.x + hi.x > x_max) position.x = x_max - hi.x;
    if (position.x + lo.x < x_min) position.x = x_min - lo.x;
    if (position.y - lo.y > y_max) position.y = y_max + lo.y;
    if (position.y - hi.y < y_min) position.y = y_min + hi.y;
}

// Turns each vertex, since the lowest one depends on the rotation. If the lowest turned z is -3
// and height is 0, position.z becomes 3.
void Model::place_lowest_vertex_at(double height) {
    if (!vertices || vertices->empty()) return;
    double d = DBL_MAX;
    for (const V3d& v : *vertices) d = std::min(d, rotate(v).z);
    position.z = height - d;
}

// The vertices are turned but not shifted by position, so the caller has to add the placement. An
// empty result means the mesh is not prepared or has no vertices.
std::vector<Float3> Model::get_rotated_vertices() const {
    if (is_primitive) return build_spring_mesh(primitive);
    std::vector<Float3> out;
    if (!prepared) return out;
    // Held for the whole loop, so that make_geometry_unique or the destructor cannot swap the
    // array while it is read.
    std::lock_guard<std::mutex> lock(global_model_mutex());
    if (!vertices) return out;
    out.reserve(vertices->size());
    for (const V3d& v : *vertices) {
        const V3d r = rotate(v);
        out.push_back({float(r.x), float(r.y), float(r.z)});
    }
    return out;
}

std::vector<Float2> Model::get_face_shading(float, float angle) const {
    if (is_primitive) return build_spring_shades(primitive);
    std::vector<Float2> out;
    if (!prepared) return out;
    const float c = std::cos(angle), s = std::sin(angle);
    // Turning the light by -angle about z gives the same dot products as turning every normal by
    // angle, and costs one rotation. At angle 0 the light runs along (-1, -2, -3).
    const V3d L = V3d::normalized(V3d(-c - 2 * s, s - 2 * c, -3.0f));
    std::lock_guard<std::mutex> lock(global_model_mutex());
    if (!face_normals) return out;
    out.reserve(face_normals->size() * 3);
    for (const V3d& n : *face_normals) {
        // The absolute value lights both sides of a face equally, and the cap removes rounding
        // above 1. At angle 0 a normal along z gives 3 / sqrt(14), about 0.80.
        const float v = static_cast<float>(std::min(std::fabs(V3d::dot(L, n)), 1.0));
        // Repeated three times, so there is one entry for each vertex of the triangle.
        for (int k = 0; k < 3; ++k) out.push_back({v, v});
    }
    return out;
}

// Groups triangles by the direction of their normals, totals the area of each group, and keeps up
// to count of the largest as planes in model space.
void Model::find_alignment_planes(uint64_t count) {
    constexpr int grid = 1024;
    std::vector<std::vector<V3d>> cell_normals(grid * grid), cell_points(grid * grid);
    std::vector<double> cell_area(grid * grid, 0.0);
    const size_t T = triangle_count();
    for (size_t t = 0; t < T; ++t) {
        const V3d& p0 = (*vertices)[3 * t];
        V3d n = V3d::cross((*vertices)[3 * t + 1] - p0, (*vertices)[3 * t + 2] - p0);
        const double a = n.length();
        // Flipping downward normals lets faces that point in opposite directions share a cell.
        if (n.z < 0) n = -n;
        n = V3d::normalized(n);
        // Maps -1 to 1 onto the cells: -1 gives 0, 0 gives 512, and 1 gives 1024, which the clamp
        // brings back to 1023.
        const int c = std::clamp(static_cast<int>(n.x * grid * 0.5 + 512), 0, grid - 1);
        const int r = std::clamp(static_cast<int>(n.y * grid * 0.5 + 512), 0, grid - 1);
        const size_t cell = static_cast<size_t>(r) * grid + static_cast<size_t>(c);
        cell_normals[cell].push_back(n);
        cell_points[cell].push_back(p0);
        // The cross product's length is twice the triangle's area, hence the half.
        cell_area[cell] += a * 0.5;
    }
    std::vector<int64_t> slot_cell(count, -1);
    std::vector<double> slot_area(count, 0.0);
    size_t replace = 0;
    // Keeps the largest cells in one pass. With count 2 and areas 5, 3, 4, the slots fill with 5
    // and 3, and then 4 replaces 3. Empty cells never enter because the comparison is strict, and
    // testing count stops slot_area from being read when it has no elements.
    for (size_t cell = 0; cell < cell_area.size() && count > 0; ++cell) {
        if (!(cell_area[cell] > slot_area[replace])) continue;
        slot_cell[replace] = static_cast<int64_t>(cell);
        slot_area[replace] = cell_area[cell];
        // The next slot to replace: the first empty one, else the one with the smallest area.
        size_t next = replace;
        for (size_t s = 0; s < count; ++s) {
            if (slot_cell[s] < 0) {
                next = s;
                break;
            }
            if (slot_area[s] < slot_area[next]) next = s;
        }
        replace = next;
    }
    std::vector<V3d> normals, points;
    for (size_t s = 0; s < count; ++s) {
        // Slots stay unfilled when there are fewer occupied cells than count, so the result can be
        // shorter. It follows slot order and is not sorted by area.
        if (slot_cell[s] < 0) continue;
        const auto cell = static_cast<size_t>(slot_cell[s]);
        V3d mean(0, 0, 0);
        for (const V3d& p : cell_points[cell]) mean = mean + p;
        normals.push_back(cell_normals[cell].front());
        points.push_back(mean * (1.0 / static_cast<double>(cell_points[cell].size())));
    }
    plane_normals = std::move(normals);
    plane_points = std::move(points);
}
