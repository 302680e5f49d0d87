// One floating random walk: from next to the master conductor's surface through the layered
// dielectric, in empty cubes and spheres, until a conductor absorbs it.
#include <algorithm>
#include "target_clones.h"
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// GCC on x86-64 compiles the short step loop once per instruction set (see plain_free_steps);
// the sanitizer builds keep one plain compilation.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(KORVEL_NO_TARGET_CLONES)
#define KORVEL_STEP_LOOP_LEVELS 1
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define KORVEL_RUNNING_ON_VALGRIND RUNNING_ON_VALGRIND
#else
#define KORVEL_RUNNING_ON_VALGRIND 0
#endif
#else
#define KORVEL_STEP_LOOP_LEVELS 0
#endif

#include "cube_overworld.h"
#include "dielectric_wall_step.h"
#include "finger_gap.h"
#include "floating_random_walk.h"
#include "shape_primitives.h"
#include "walk_air_jump.h"
#include "walk_random.h"
#include "walk_box_start.h"
#include "walk_slab_step.h"
#include "walk_step_box.h"
#include "walk_step_stats.h"

namespace {

constexpr double tiny_tolerance = 2.220446049250313e-14;

// The capture distance as a fraction of the step that sets it: the first step, each free step
// (the distance never shrinks over free steps) and the radius of an interface step. A walk within
// it of a face plane is absorbed there or moved onto it, so the shell acts like metal grown by
// its thickness (most of all next to an edge, where the field is strongest) and moves walkers
// onto the walls they cross; because the distance keeps the largest step, a long excursion
// brings a shell of a hundredth of its size back to the conductor. At 1/100 the plate in air
// read +0.24 +- 0.07 % high (10 and 20 dpi); with a tenfold shell the error grew to -1.2 %. At
// 1/1000 it reads +0.00 +- 0.05 % (10 to 50 dpi), for about 8 % more walk time.
constexpr double capture_fraction = 0.001;

// First-step extrapolation: the full step is taken by one pair in `richardson_pair_period`, the
// half step by the others; the factors are the extrapolation weights -1/3 and 4/3 divided by
// those probabilities (1/9 and 8/9), the split that gives the least variance for them.
constexpr uint64_t richardson_pair_period = 9;
constexpr double richardson_full_factor = -3.0;
constexpr double richardson_half_factor = 1.5;

inline uint64_t mix_state_word(uint64_t z) {
    z ^= z >> 30;
    z *= 0xBF58476D1CE4E5B9ull;
    z ^= z >> 27;
    z *= 0x94D049BB133111EBull;
    z ^= z >> 31;
    return z;
}

inline double axis_of(const V3d& v, int a) { return a == 0 ? v.x : a == 1 ? v.y : v.z; }
inline V3d unit_axis(int a, double s) {
    return a == 0 ? V3d(s, 0, 0) : a == 1 ? V3d(0, s, 0) : V3d(0, 0, s);
}

// Second-smallest distinct non-negative distance from p to the six walls of a box: the smallest
// distance beyond the smallest non-negative one. Both are minima of exact differences, so the
// order of comparison does not matter: they are taken two at a time by selects, without the
// chain of branches that would mispredict on most calls.
[[gnu::always_inline]] inline double second_wall_distance(const Overworld_Cube& R, const V3d& p) {
#if defined(__SSE2__)
    const __m128d pxy = _mm_set_pd(p.y, p.x);
    const __m128d low = _mm_sub_pd(pxy, _mm_set_pd(R.box_min.y, R.box_min.x));   // x, y low walls
    const __m128d high = _mm_sub_pd(_mm_set_pd(R.box_max.y, R.box_max.x), pxy);  // x, y high walls
    const __m128d z = _mm_sub_pd(_mm_set_pd(R.box_max.z, p.z), _mm_set_pd(p.z, R.box_min.z));  // z low, high
    const __m128d inf = _mm_set1_pd(INFINITY);
    auto only = [&](__m128d take, __m128d v) { return _mm_or_pd(_mm_and_pd(take, v), _mm_andnot_pd(take, inf)); };
    auto smallest = [](__m128d u, __m128d v, __m128d w) {
        const __m128d m = _mm_min_pd(_mm_min_pd(u, v), w);
        return _mm_min_pd(m, _mm_unpackhi_pd(m, m));  // both lanes' minimum in the low lane
    };
    const __m128d zero = _mm_setzero_pd();
    const __m128d a = smallest(only(_mm_cmpge_pd(low, zero), low), only(_mm_cmpge_pd(high, zero), high),
                               only(_mm_cmpge_pd(z, zero), z));
    const __m128d a2 = _mm_unpacklo_pd(a, a);
    const __m128d b = smallest(only(_mm_cmpgt_pd(low, a2), low), only(_mm_cmpgt_pd(high, a2), high),
                               only(_mm_cmpgt_pd(z, a2), z));
    return _mm_cvtsd_f64(b);
#else
    const double d[6] = {p.x - R.box_min.x, p.y - R.box_min.y, p.z - R.box_min.z,
                         R.box_max.x - p.x, R.box_max.y - p.y, R.box_max.z - p.z};
    double a = INFINITY, b = INFINITY;
    for (double v : d) a = (v >= 0.0 && v < a) ? v : a;
    for (double v : d) b = (v > a && v < b) ? v : b;
    return b;
#endif
}

// Distance from p to the nearest wall of Q other than its face f (x, y, z low, then high): the
// room a crossing's ball has on Q's side of the wall it crosses, whichever side of that wall p
// rounds to (second_wall_distance skips the wall only where p lies on Q's side of it or on it).
inline double room_beside_wall(const Overworld_Cube& Q, const V3d& p, int f) {
    const double d[6] = {p.x - Q.box_min.x, p.y - Q.box_min.y, p.z - Q.box_min.z,
                         Q.box_max.x - p.x, Q.box_max.y - p.y, Q.box_max.z - p.z};
    double m = INFINITY;
    for (int i = 0; i < 6; ++i) m = i == f ? m : std::min(m, d[i]);
    return m;
}

// The region just beyond R's lower (down) or upper z wall, at height `wall`, over p: mostly one of
// the regions the world lists behind that face, which regions never overlap, so the one that
// holds the point is the one a search of all would find; a search where none does.
inline const Overworld_Cube* region_beyond_z_wall(const Cube_Overworld& W, const Overworld_Cube& R, const V3d& p,
                                                  bool down, double wall) {
    const V3d q(p.x, p.y, down ? std::nextafter(wall, -INFINITY) : wall);
    for (const int32_t j : R.face_neighbours[down ? 2 : 5])
        if (j >= 0 && W.cubes[static_cast<size_t>(j)].contains(q)) return &W.cubes[static_cast<size_t>(j)];
    return W.find_cube_containing(q);
}

// Whether the ball of radius r around p, which lies within R across x and y but reaches over one
// of R's z walls, lies in R and the one region beyond that wall, with no metal in it: neither
// side's plane on the wall nor that region's vias carry metal within r of p. Gives the beyond
// region's permittivity and the wall's height.
bool ball_spans_one_wall(const Cube_Overworld& W, const Overworld_Cube& R, const V3d& p, double r,
                         double& beyond_permittivity, double& wall, bool disc) {
    if (!(p.x - r > R.box_min.x && p.x + r < R.box_max.x && p.y - r > R.box_min.y && p.y + r < R.box_max.y))
        return false;
    const bool down = p.z - r <= R.box_min.z, up = p.z + r >= R.box_max.z;
    if (down == up) return false;
    wall = down ? R.box_min.z : R.box_max.z;
    const Overworld_Cube* B = region_beyond_z_wall(W, R, p, down, wall);
    if (!B || B == &R) return false;
    if (!(p.x - r > B->box_min.x && p.x + r < B->box_max.x && p.y - r > B->box_min.y && p.y + r < B->box_max.y &&
          (down ? p.z - r > B->box_min.z : p.z + r < B->box_max.z)))
        return false;
    // A plane without cells is either open (0) or the world's boundary, which absorbs. With
    // `disc` the metal on the wall must lie beyond the disc the ball cuts from it (radius
    // sqrt(r^2 - dz^2)); without it beyond r (the test of the standard surfaces' starts).
    const double dz = disc ? std::abs(p.z - wall) : 0.0;
    auto clear = [&](const Plane_Map& m) {
        if (!m.has_cells()) return m.default_value == 0;
        const double d = m.signed_distance(p);
        return disc ? d * d + dz * dz > r * r : d > r;
    };
    beyond_permittivity = B->permittivity;
    return clear(down ? R.min_planes[2] : R.max_planes[2]) && clear(down ? B->max_planes[2] : B->min_planes[2]) &&
           B->via_plane.signed_distance(p) > r;
}

// Whether q lies outside the half-open box [lo, hi). A comparison with a coordinate that is not
// a number fails, so such a point lies outside. One expression without branches: the answer
// changes at random from step to step.
inline bool outside_half_open(const V3d& q, const V3d& lo, const V3d& hi) {
#if defined(__SSE2__)
    // The same six comparisons, two lanes at a time (x and y, then z twice): a third of the
    // instructions of one compare and one flag each, on the step's way to its branch.
    const __m128d qxy = _mm_set_pd(q.y, q.x), qz = _mm_set1_pd(q.z);
    const __m128d below = _mm_or_pd(_mm_cmpnle_pd(_mm_set_pd(lo.y, lo.x), qxy), _mm_cmpnle_pd(_mm_set1_pd(lo.z), qz));
    const __m128d above = _mm_or_pd(_mm_cmpnlt_pd(qxy, _mm_set_pd(hi.y, hi.x)), _mm_cmpnlt_pd(qz, _mm_set1_pd(hi.z)));
    return _mm_movemask_pd(_mm_or_pd(below, above)) != 0;
#else
    return !(lo.x <= q.x) | !(q.x < hi.x) | !(lo.y <= q.y) | !(q.y < hi.y) | !(lo.z <= q.z) | !(q.z < hi.z);
#endif
}

// Whether every point of the closed box [lo, hi], and every point a rounding error away from
// it, lies so far inside the sphere of squared radius r2 around `centre` that the squared
// distance computed for it cannot exceed r2: then no walker in the box needs the test. False for
// boxes reaching to infinity. Asked at every entry into the short loop and every crossing.
[[gnu::always_inline]] inline bool well_inside_sphere(const V3d& lo, const V3d& hi, const V3d& centre, double r2) {
    const double dz = std::max(std::abs(lo.z - centre.z), std::abs(hi.z - centre.z));
#if defined(__SSE2__)
    // x and y in the two lanes: the same operations (max_pd(b, a) is std::max(a, b)), summed in
    // the same order.
    const __m128d cxy = _mm_set_pd(centre.y, centre.x);
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(INT64_MAX));
    const __m128d dlo = _mm_and_pd(_mm_sub_pd(_mm_set_pd(lo.y, lo.x), cxy), magnitude);
    const __m128d dhi = _mm_and_pd(_mm_sub_pd(_mm_set_pd(hi.y, hi.x), cxy), magnitude);
    const __m128d dxy = _mm_max_pd(dhi, dlo);
    const __m128d sq = _mm_mul_pd(dxy, dxy);
    const double xy = _mm_cvtsd_f64(_mm_add_sd(sq, _mm_unpackhi_pd(sq, sq)));
    return xy + dz * dz < r2 * (1.0 - 1e-9);
#else
    const double dx = std::max(std::abs(lo.x - centre.x), std::abs(hi.x - centre.x));
    const double dy = std::max(std::abs(lo.y - centre.y), std::abs(hi.y - centre.y));
    return dx * dx + dy * dy + dz * dz < r2 * (1.0 - 1e-9);
#endif
}

// -v where `neg` is set (its signs flipped, as negation does), v otherwise; without a branch.
inline V3d negated_if(const V3d& v, bool neg) {
    const uint64_t m = static_cast<uint64_t>(neg) << 63;
    return {std::bit_cast<double>(std::bit_cast<uint64_t>(v.x) ^ m), std::bit_cast<double>(std::bit_cast<uint64_t>(v.y) ^ m),
            std::bit_cast<double>(std::bit_cast<uint64_t>(v.z) ^ m)};
}

// Distance from p to the nearest body of the finger probe (over all its positions); inside is
// set when p lies inside one of them.
double finger_body_distance(const Finger_Probe& fp, const V3d& p, bool& inside) {
    double best = INFINITY;
    inside = false;
    for (const V3d& pos : fp.positions) {
        const V3d base = shifted_probe_position(fp, pos);
        bool in = false;
        double d;
        if (fp.touch_probe_type == 1)
            d = box_probe_distance(p, base, fp.length, fp.x_width, fp.y_width, fp.x_offset_top, fp.y_offset_top, in);
        else
            d = frustum_probe_distance(p, base, fp.length, fp.diameter_bottom / 2.0, fp.diameter_top / 2.0, in);
        inside = inside || in;
        best = std::min(best, d);
    }
    return best;
}

// finger_body_distance, through the bound's precomputed body where it has one. Out of line: the
// general pass is large enough as it is.
[[gnu::noinline]] double finger_distance(const Finger_Probe& fp, const Finger_Gap& gap_of, const V3d& p, bool& inside) {
    return gap_of.bounds() ? gap_of.body_distance(p, inside) : finger_body_distance(fp, p, inside);
}

// Whether `gap`, a lower bound of a distance computed in floating point, safely exceeds `limit`:
// a relative margin far above the rounding of either.
inline bool gap_exceeds(double gap, double limit) { return gap > limit * (1.0 + 1e-9) + 1e-12; }

// Distance to the outer glove surface: the body grown by the glove thickness. inside is set
// when p lies within that grown body (in the glove, or in the finger it covers).
double glove_distance(const Finger_Probe& fp, const V3d& p, bool& inside) {
    const double g = fp.glove_thickness;
    const double gs = fp.glove_beneath_finger ? 0.0 : g;
    double best = INFINITY;
    inside = false;
    for (const V3d& pos : fp.positions) {
        V3d base = shifted_probe_position(fp, pos);
        base.z -= g;
        bool in = false;
        double d;
        if (fp.touch_probe_type == 1)
            d = box_probe_distance(p, base, fp.length + 2 * g, fp.x_width + 2 * gs, fp.y_width + 2 * gs,
                                   fp.x_offset_top, fp.y_offset_top, in);
        else
            d = frustum_probe_distance(p, base, fp.length + 2 * g, fp.diameter_bottom / 2.0 + gs,
                                       fp.diameter_top / 2.0 + gs, in);
        inside = inside || in;
        best = std::min(best, d);
    }
    return best;
}

double glove_distance(const Finger_Probe& fp, const V3d& p) {
    bool inside = false;
    return glove_distance(fp, p, inside);
}

bool inside_glove(const Finger_Probe& fp, const V3d& p) {
    bool inside = false;
    glove_distance(fp, p, inside);
    return inside;
}

// Clearance of a round finger standing at P (grown by the glove thickness) for a cube step from
// p: a cube of half side up to it holds no part of the body. The cube lies wholly below or above
// the body, or its square lies beyond the body's widest circle across x or y.
[[gnu::always_inline]] inline double round_body_clearance(const Finger_Probe& fp, const V3d& P, const V3d& p) {
    const double g = fp.glove_thickness;
    const double dz = p.z - P.z;
    const double below_or_above = std::max(-(dz + g), dz - fp.length - g);
    const double beside = std::max(std::abs(p.x - P.x), std::abs(p.y - P.y)) -
                          std::max(fp.diameter_top, fp.diameter_bottom) / 2.0 - g;
    return std::max(below_or_above, beside);
}

// The half side of a cube step around p that no finger body can meet; where the step is longer
// the walk takes a sphere step, which the body distance bounds.
double finger_clearance(const Finger_Probe& fp, const V3d& p) {
    double clearance = INFINITY;
    for (const V3d& pos : fp.positions) {
        const V3d P = shifted_probe_position(fp, pos);
        double v;
        if (fp.touch_probe_type == 1) {
            bool in = false;
            v = box_probe_distance(p, P, fp.length, fp.x_width, fp.y_width, fp.x_offset_top, fp.y_offset_top, in);
        } else {
            v = round_body_clearance(fp, P, p);
        }
        clearance = std::min(clearance, v);
    }
    return clearance;
}

double area_probe_clearance(const Multi_Finger_Probe& ap, const V3d& p) {
    const double dz = p.z - ap.position.z;
    if (dz < 0) return -dz;
    if (dz > ap.length) return dz - ap.length;
    return std::max(std::abs(p.x - ap.position.x) - ap.size_x / 2.0, std::abs(p.y - ap.position.y) - ap.size_y / 2.0) -
           std::max(ap.diameter_bottom, ap.diameter_top);
}

// A walk inside a droplet that touches the probe is connected to it.
void mark_droplet_contact(const Floating_Random_Walk& solver, const Cube_Overworld& W, const V3d& p, uint8_t& touched,
                          std::vector<bool>& bits, uint8_t& no_position) {
    const Water_Droplets& d = W.water_droplets;
    for (size_t i = 0; i < d.count(); ++i) {
        const double dx = p.x - d.x_centres[i], dy = p.y - d.y_centres[i];
        const bool in = d.shape == 1 ? (std::abs(dx) < d.x_size / 2 && std::abs(dy) < d.y_size / 2)
                                     : (d.radius > std::hypot(dx, dy));
        if (!in) continue;
        const auto& list = i < d.touching_positions.size() ? d.touching_positions[i] : std::vector<uint64_t>();
        if (solver.finger_probe.enabled && !list.empty()) touched = 1;
        if (W.stackup.area_probe.enabled) {
            no_position = 0;
            for (uint64_t k : list)
                if (k < bits.size()) bits[k] = true;
        }
        if (solver.model_probe.use_model && !list.empty()) touched = 1;
        return;
    }
}


// The nearest face of the step box (the lowest index among equals): x, y, z low, then high.
inline int nearest_face(const double (&wd)[6]) {
    const double lo01 = std::min(wd[0], wd[1]), lo23 = std::min(wd[2], wd[3]), lo45 = std::min(wd[4], wd[5]);
    const int f01 = wd[1] < wd[0] ? 1 : 0, f23 = wd[3] < wd[2] ? 3 : 2, f45 = wd[5] < wd[4] ? 5 : 4;
    const int f0123 = lo23 < lo01 ? f23 : f01;
    return lo45 < std::min(lo01, lo23) ? f45 : f0123;
}


// How a crossing in the short loop went (see free_steps_body).
enum class Crossing { crossed, lost, handed_back };

// Where a run of plain steps stands: the walker, its region, the capture distance and the
// step count.
struct Step_Run {
    V3d p;
    const Overworld_Cube* R;
    double c;
    uint64_t step;
    // Set when the walker came within the finger's capture distance: the walk is marked there
    // and goes on without the finger, from the same pass (see walk_once).
    bool met_finger = false;
    // The end code of a capture on a face that holds an electrode there (0: none): the walk
    // ends at that pass, as the general loop would end it.
    int32_t end = 0;
    // Walks without the finger: the planes beyond which lies open air alone (walk_air_jump.h).
    // A step through a face that takes the walker there ends the run (open_air), and the walk
    // jumps from there.
    double open_above = INFINITY, open_below = -INFINITY;
    bool open_air = false;
    // Flat box steps in thin layers (walk_slab_step.h); false takes cube steps there, as before.
    bool slab = false;
    // Walks with flat box steps also cross walls in the loop (see free_steps_body); the world's
    // smallest cube floors the crossing's ball as in walk_once.
    double smallest = 0.0;
    // With the finger: the wall of a crossing the loop left for its caller to take
    // (plain_free_steps), -1 for none.
    int cross = -1;
};

// What the touch tests of a crossing's segments ask (walk_once's touch_test): the walk's solver
// and context, and how far beyond a segment the test looks (the solver's small length and a
// tolerance, walk_once's touch_reach), by which the finger's bound must clear a segment for the
// test to be skipped.
struct Finger_Touch {
    const Floating_Random_Walk* solver = nullptr;
    const Walk_Context* ctx = nullptr;
    double reach = 0.0;
};

// The first of the walls at distances wd (x, y, z low, then high) that lies within c, -1 where
// none does. One mask and a count of its trailing zeros: which wall captures is a coin toss, and a
// loop of tests mispredicted its exit at the end of most walks.
[[gnu::always_inline]] inline int first_wall_within(const double (&wd)[6], double c) {
#if defined(__SSE2__)
    // The same compares two walls at a time, their bits in the same order.
    const __m128d cc = _mm_set1_pd(c);
    const unsigned m = static_cast<unsigned>(_mm_movemask_pd(_mm_cmple_pd(_mm_loadu_pd(wd), cc))) |
                       static_cast<unsigned>(_mm_movemask_pd(_mm_cmple_pd(_mm_loadu_pd(wd + 2), cc))) << 2 |
                       static_cast<unsigned>(_mm_movemask_pd(_mm_cmple_pd(_mm_loadu_pd(wd + 4), cc))) << 4;
#else
    const unsigned m = static_cast<unsigned>(wd[0] <= c) | static_cast<unsigned>(wd[1] <= c) << 1 |
                       static_cast<unsigned>(wd[2] <= c) << 2 | static_cast<unsigned>(wd[3] <= c) << 3 |
                       static_cast<unsigned>(wd[4] <= c) << 4 | static_cast<unsigned>(wd[5] <= c) << 5;
#endif
    return m != 0 ? std::countr_zero(m) : -1;
}

// The face plane of wall f of R (x, y, z low, then high).
[[gnu::always_inline]] inline const Plane_Map& wall_plane(const Overworld_Cube& R, int f) {
    const Plane_Map* planes = f < 3 ? R.min_planes.data() : R.max_planes.data();
    return planes[f < 3 ? f : f - 3];
}

// The end code of a capture on the walls of R: the value of the face plane under p of the first
// wall within c, in the general loop's order (x, y, z low, then high); 0 where no wall is within c.
[[gnu::always_inline]] inline int32_t wall_capture_code(const Overworld_Cube& R, const double (&wd)[6], double c,
                                                        const V3d& p) {
    const int f = first_wall_within(wd, c);
    return f >= 0 ? wall_plane(R, f).get_value_at(p) : 0;
}

// The region beyond wall f of R that holds q0, among the face's listed neighbours; null where
// none does (walk_once then searches the world for it).
[[gnu::always_inline]] inline const Overworld_Cube* listed_neighbour_holding(const Cube_Overworld& W,
                                                                             const Overworld_Cube& R, int f,
                                                                             const V3d& q0) {
    for (const int32_t j : R.face_neighbours[static_cast<size_t>(f)])
        if (j >= 0 && W.cubes[static_cast<size_t>(j)].contains(q0)) return &W.cubes[static_cast<size_t>(j)];
    return nullptr;
}

// The distance from a point of wall f of R to the metal of that wall, given R's face there
// (`near_face`) and its distance on it (`near`), read on the opposite face of the region R2 beyond
// too where that holds another raster.
[[gnu::always_inline]] inline double wall_metal_distance(const Plane_Map& near_face, const Overworld_Cube& R2, int f,
                                                         const V3d& on_wall, double near) {
    const Plane_Map& far_face = wall_plane(R2, f < 3 ? f + 3 : f - 3);
    double d = near;
    // Mostly both regions hold the same raster, which answers alike.
    if (far_face.raster != near_face.raster || far_face.extent_u != near_face.extent_u ||
        far_face.extent_v != near_face.extent_v)
        d = std::min(d, far_face.signed_distance(on_wall));
    return d;
}

[[gnu::always_inline]] inline double wall_metal_distance(const Overworld_Cube& R, const Overworld_Cube& R2, int f,
                                                         const V3d& on_wall) {
    const Plane_Map& near_face = wall_plane(R, f);
    return wall_metal_distance(near_face, R2, f, on_wall, near_face.signed_distance(on_wall));
}

// The side a crossing lands on (beyond with probability eps_there / (eps_here + eps_there)) and
// the direction u into its half space, of normal n out of the walker's region: coin tosses, taken
// by selects and sign flips, not branches. n comes back pointing into the chosen side.
struct Crossing_Side {
    V3d u, n;
    bool there;
};
[[gnu::always_inline]] inline Crossing_Side draw_crossing_side(Walk_Random_State& g, V3d n, double eps_here,
                                                               double eps_there) {
    V3d u = sample_unit_sphere_point(g);
    const double U = g.next_uniform();
    const bool there = eps_there / (eps_here + eps_there) > U;
    const double un = V3d::dot(u, n);
    u = negated_if(u, there ? un < 0 : un > 0);
    n = negated_if(n, there);
    return {u, n, there};
}

// Where a crossing of the short loops lands: the point, the region whose box the side's draw
// chose, how far the last draw reached, and whether the draws gave up (the landing then lies in
// a region yet to be found).
struct Crossing_Landing {
    V3d q;
    const Overworld_Cube* chosen;
    double r, reach;
    bool gave_up;
};

// The landing of a crossing from `on_wall` (normal n out of R) into R or R2 by their
// permittivities, in a ball of radius Lr bounded by the wall's metal: walk_once's draws, drawn
// again in the chosen region's box (ten times as far after a hundred tries) until it holds the
// point, given up after two hundred.
[[gnu::always_inline]] inline Crossing_Landing draw_crossing_landing(Walk_Random_State& g, V3d n, const V3d& on_wall,
                                                                     const Overworld_Cube* R,
                                                                     const Overworld_Cube* R2, double Lr,
                                                                     double wall_metal, double smallest) {
    const Crossing_Side side = draw_crossing_side(g, n, R->permittivity, R2->permittivity);
    const V3d u = side.u;
    const Overworld_Cube* chosen = side.there ? R2 : R;
    const V3d clo = chosen->box_min, chi = chosen->box_max;
    double r = std::min({static_cast<double>(INFINITY), Lr, wall_metal});
    r = std::max(0.01 * smallest, r);
    V3d q = on_wall + u * r;
    bool gave_up = false;
    double reach = r;
    int k = 1;
    while (outside_half_open(q, clo, chi)) {
        ++k;
        if (k > 200) {
            gave_up = true;
            break;
        }
        const V3d uu = sample_unit_sphere_point(g);
        if (k > 100) reach = 10 * r;
        q = on_wall + uu * reach;
    }
    return {q, chosen, r, reach, gave_up};
}

// A crossing of wall f of R by a walk with the finger (one that only marks, not yet marked) and
// flat box steps, on which the walker lies within the capture distance and which holds no
// electrode under it: the crossing of the loop without the finger (cross_wall in
// free_steps_body; the two share their neighbour search, wall distance and landing, inlined, but
// not one body: a function of both cost that loop's crossings 2 M instructions of 340 M on the
// button) and the finger's part of walk_once's crossing.
// Handed back with nothing changed where the region beyond is not one of the face's listed
// neighbours (walk_once searches the world for it); lost where the walker's landing lies in
// no region after the draws gave up (walk_once ends the walk there).
// Where the finger is, walk_once also tests the three segments of a crossing for a touch (to
// the wall, on beyond it, to the landing) and bounds the ball by the finger's distance on the
// wall. Its touch tests are skipped where the finger's bound at the walker clears a segment:
// the region's floor, which lies below that bound, decides first, the bound itself where the
// floor does not; elsewhere the segment test runs here as there. A crossing one of whose
// segments touches the finger, or whose point on the wall lies within the finger's capture
// distance, marks the walk in walk_once and goes on without the finger: it is handed back with
// nothing changed (the random state of the draws put back), for walk_once to take from its
// start. On the button under the finger that is one crossing in a thousand.
// Takes walker p in region R with capture distance c and random state g: on a crossing they are
// the walker's after it; otherwise as they were. `region_floor` is the finger's floor over R.
[[gnu::always_inline]] inline Crossing finger_crossing(V3d& p, const Overworld_Cube*& R, double& c,
                                                      Walk_Random_State& g, const Step_Run& run,
                                                      const Finger_Touch& touch, const Cube_Overworld& W, int f,
                                                      const double (&wd_now)[6], double region_floor,
                                                      const Finger_Gap& gap_of) {
    auto here = [](const V3d& q) { return V3d(q.x, q.y, q.z); };
    const bool wall_max = f >= 3;
    const int wall_axis = wall_max ? f - 3 : f;
    V3d n = unit_axis(wall_axis, wall_max ? 1 : -1);
    const double b = wall_max ? wd_now[wall_axis + 3] : wd_now[wall_axis];
    // The finger's bound at the walker, or the region's floor below it until the bound is asked.
    double gap = region_floor;
    bool exact_gap = false;
    // walk_once's touch test of the segment from a along v, whose bound there is the walker's
    // less b (`beyond`) or not, and which reaches `span`: false where it would mark the walk.
    auto untouched = [&](bool beyond, double span, const V3d& a, const V3d& v) {
        const double limit = span + touch.reach;
        if (gap_exceeds(beyond ? gap - b : gap, limit)) return true;
        if (!exact_gap) {
            gap = gap_of(here(p));
            exact_gap = true;
            if (gap_exceeds(beyond ? gap - b : gap, limit)) return true;
        }
        uint8_t touched = 0, no_position = 0;
        std::vector<bool> positions;
        segment_touch_test(*touch.solver, *touch.ctx, touched, positions, a, v, no_position);
        return touched == 0;
    };
    V3d q = p;
    q += n * b;
    // The first two: from p to the wall, and as far again beyond it.
    if (!untouched(false, b, p, n * b) || !untouched(true, b, q, n * b)) return Crossing::handed_back;
    const double bb = std::isfinite(b) ? b : 0.0;
    const V3d q0 = q + n * std::max(0.01 * run.smallest, 1.1 * bb);
    const Overworld_Cube* R2 = listed_neighbour_holding(W, *R, f, q0);
    if (!R2) return Crossing::handed_back;
    const V3d on_wall = q;
    double Lr = std::min({R->via_plane.signed_distance(on_wall), R2->via_plane.signed_distance(on_wall),
                          room_beside_wall(*R, on_wall, f) * slab_crossing_reach,
                          room_beside_wall(*R2, on_wall, f < 3 ? f + 3 : f - 3) * slab_crossing_reach});
    // The wall point lies in R's closed box, over which the floor holds: beyond it the distance
    // exceeds both the ball and the capture distance and changes nothing.
    if (!(std::max(Lr, c) < region_floor)) {
        bool inside = false;
        const double bd = gap_of.body_distance(here(on_wall), inside);
        if (bd < std::min(c, gap_of.capture) || inside) return Crossing::handed_back;
        Lr = std::min(Lr, bd);
    }
    const double wall_metal = wall_metal_distance(*R, *R2, f, on_wall);
    const Walk_Random_State before = g;
    const Crossing_Landing land = draw_crossing_landing(g, n, on_wall, R, R2, Lr, wall_metal, run.smallest);
    // The third: from the wall to the landing, at most `reach` long.
    if (!untouched(true, land.reach, on_wall, land.q - on_wall)) {
        g = before;
        return Crossing::handed_back;
    }
    KORVEL_COUNT(crossings);
    p = land.q;
    c = capture_fraction * land.r;
    if (land.gave_up) {
        const Overworld_Cube* Rn = W.find_cube_containing(here(p));
        if (!Rn) return Crossing::lost;
        R = Rn;
    } else {
        R = land.chosen;
    }
    return Crossing::crossed;
}

// The short loop's state (free_steps_body): the walker, its region and what the loop keeps of
// it, and the random state; `pass` takes one pass. Held in one object whose members the pass and
// the crossing use, not in the loop's locals captured by its lambdas: the same steps ran 7-12 %
// faster so (walk_bench, the button and the four-layer board).
template <bool with_finger>
struct Short_Loop {
    Step_Run& run;
    const Cube_Overworld& W;
    const V3d& centre;
    const double far_limit;
    const Finger_Gap& gap_of;
    V3d p;
    const Overworld_Cube* R;
    double c;
    uint64_t step;
    Walk_Random_State g;
    V3d lo, hi;
    // In a region that lies wholly inside the far-field sphere the walker cannot be beyond it.
    bool near_centre;
    // The bound's floor over the walker's region (Finger_Gap::region_floor): a step that reaches
    // less far needs nothing of the finger.
    double region_floor;
    bool in_world = true;
    const double open_above, open_below;
    bool open_air = false;

    [[gnu::always_inline]] Short_Loop(Step_Run& run_, const Walk_Random_State& rng, const Cube_Overworld& W_,
                                      const V3d& centre_, double far_limit_, const Finger_Gap& gap_of_)
        : run(run_), W(W_), centre(centre_), far_limit(far_limit_), gap_of(gap_of_), p(run_.p), R(run_.R), c(run_.c),
          step(run_.step), g(rng), lo(R->box_min), hi(R->box_max),
          near_centre(well_inside_sphere(lo, hi, centre, far_limit)), region_floor(with_finger ? floor_of(R) : 0.0),
          open_above(run_.open_above), open_below(run_.open_below) {}

    // Writes the walk's state back to its run and random state.
    [[gnu::always_inline]] bool store(Walk_Random_State& rng) const {
        run.p = p;
        run.R = R;
        run.c = c;
        run.step = step;
        run.open_air = open_air;
        rng = g;
        return in_world;
    }

    // The walk context holds the floors for its world's regions.
    [[gnu::always_inline]] double floor_of(const Overworld_Cube* Q) const {
        return gap_of.region_count == W.cubes.size() ? gap_of.region_floors[static_cast<size_t>(Q - W.cubes.data())]
                                                       : gap_of.region_floor(Q->box_min, Q->box_max);
    }

    // The walker's position is handed to out-of-line queries only as a copy (`here`): once its
    // address escapes, the compiler keeps it in memory for the whole loop.
    static V3d here(const V3d& q) { return V3d(q.x, q.y, q.z); }

    // A crossing of wall f of R, on which the walker lies within the capture distance and which
    // holds no electrode under it, for walks without the finger and with flat box steps: the
    // same draws and arithmetic as walk_once's crossing for such walks (no probe, model or
    // droplet has a say, the ball reaches slab_crossing_reach of the way). In thin layers a third
    // of the passes are crossings, and each left this loop for the general one, which worked
    // the step box, the via distance and the capture out again before it crossed, and came back.
    // Handed back with nothing changed where the region beyond is not one of the face's listed
    // neighbours (walk_once searches the world for it); lost where the walker's landing lies in
    // no region after the draws gave up (walk_once ends the walk there). The finger's loop takes
    // the same crossing through finger_crossing.
    // `code` is the end code the capture read under the walker on that wall's face `near_face`: a
    // z wall's point under the walker has its x and y, and so its code, which gives the wall's
    // metal distance without reading the cell again.
    [[gnu::always_inline]] Crossing cross_wall(int f, const double (&wd_now)[6], int32_t code,
                                               const Plane_Map& near_face) {
        const bool wall_max = f >= 3;
        const int wall_axis = wall_max ? f - 3 : f;
        V3d n = unit_axis(wall_axis, wall_max ? 1 : -1);
        const double b = wall_max ? wd_now[wall_axis + 3] : wd_now[wall_axis];
        V3d q = p;
        q += n * b;
        const double bb = std::isfinite(b) ? b : 0.0;
        const V3d q0 = q + n * std::max(0.01 * run.smallest, 1.1 * bb);
        const Overworld_Cube* R2 = listed_neighbour_holding(W, *R, f, q0);
        if (!R2) return Crossing::handed_back;
        KORVEL_COUNT(crossings);
        const V3d on_wall = q;
        const double Lr = std::min({R->via_plane.signed_distance(on_wall), R2->via_plane.signed_distance(on_wall),
                                    room_beside_wall(*R, on_wall, f) * slab_crossing_reach,
                                    room_beside_wall(*R2, on_wall, f < 3 ? f + 3 : f - 3) * slab_crossing_reach});
        const double near = wall_axis == 2 ? near_face.signed_distance(on_wall, code) : near_face.signed_distance(on_wall);
        const Crossing_Landing land = draw_crossing_landing(g, n, on_wall, R, R2, Lr,
                                                            wall_metal_distance(near_face, *R2, f, on_wall, near), run.smallest);
        c = capture_fraction * land.r;
        p = land.q;
        if (land.gave_up) {
            const Overworld_Cube* Rn = W.find_cube_containing(here(p));
            if (!Rn) return Crossing::lost;
            R = Rn;
        } else {
            R = land.chosen;
        }
        lo = R->box_min;
        hi = R->box_max;
        near_centre = well_inside_sphere(lo, hi, centre, far_limit);
        open_air = p.z > open_above || p.z < open_below;
        return Crossing::crossed;
    }

    // One pass: a free step (true: the loop goes on), or nothing where the pass is not one the
    // short loop takes (false, the pass not begun), or a step after which the run ends (false).
    [[gnu::always_inline]] bool pass() {
        // Nothing is drawn ahead of the step: the loop retires about four instructions a cycle,
        // so a draw wasted on the passes that do not take it (a box point on a cube step, a cube
        // jump on a box step, captures and crossings) costs more than the wait it would hide.
        // The walls' distances as values: the array the other passes read (a crossing reads it by
        // the wall's index, which keeps it in memory) is stored only past the box step.
        const V3d below = p - lo, above = hi - p;
        // The nearer z wall (the lower among equals) and the nearest x or y wall.
        const double wall_dz = std::min(below.z, above.z);
        const bool wall_low = below.z <= above.z;
        const double across = std::min(std::min(below.x, above.x), std::min(below.y, above.y));
        // The step box, next to a z wall (nearly every pass in thin layers) without the whole
        // tournament. A flat box step (below) asks only whether it reaches through the nearer z
        // wall: without the finger the box is worked out after it, for the other passes.
        auto box_of = [&](const double (&wd)[6]) __attribute__((always_inline)) {
            return wall_dz < across ? z_wall_step_box(wd, p, *R, wall_low, wall_dz, across) : step_box(wd, p, *R);
        };
        Step_Box b{};
        if constexpr (with_finger) b = box_of({below.x, below.y, below.z, above.x, above.y, above.z});
        double L = b.L;
        // In a thin layer whose nearer z wall is far nearer than its other walls: a flat box step
        // (walk_slab_step.h) where the box lies in the region, clear of vias and the finger.
        //
        // Below a single round finger's end plane every part of the finger lies above the walker:
        // a box that reaches no higher than that plane is clear of it wherever it stands, and the
        // plane itself is one more face a box may rest on. A box whose upper face is the end plane
        // (the walker nearer it than the region's z walls) is left through that face where a
        // walk reaches the plane first; a landing on the end disc is the walk meeting the finger,
        // which marks it there. Otherwise the finger's floor over the region decides. The layers'
        // regions span the board and their floor under the finger is its height over them, which
        // kept the walks under a finger in cube steps across the whole layer, and in the thin air
        // under the finger's end the cube steps, bounded by both, only crept up to either.
        if (run.slab) {
            double dz = wall_dz;
            bool near_low = wall_low;
            bool under_finger = false, on_finger_end = false;
            if (with_finger && gap_of.single && p.z < gap_of.only.z) {
                under_finger = true;
                const double below_end = gap_of.only.z - p.z;
                if (below_end < dz) {
                    dz = below_end;
                    near_low = false;
                    on_finger_end = true;
                }
            }
            const double half_width = slab_box_aspect * dz;
            if (half_width < across && dz > c &&
                !(with_finger ? b.through
                              : z_wall_step_box({below.x, below.y, below.z, above.x, above.y, above.z}, p, *R,
                                                near_low, dz, across)
                                    .through) &&
                (!with_finger || under_finger || slab_box_reach * dz < region_floor) &&
                (near_centre || V3d::dot(p - centre, p - centre) <= far_limit)) {
                const double a =
                    R->via_uniform_distance >= 0.0 ? R->via_uniform_distance : R->via_plane.signed_distance(here(p));
                const double via_room = a - 1.4142135623730951 * half_width;
                if (via_room > 0.0) {
                    const V3d v = sample_slab_box_point(g);
                    p = slab_step_end(p, v, dz, near_low, lo.z, on_finger_end ? gap_of.only.z : hi.z);
                    if (on_finger_end && v.z == 1.0) {
                        const double dx = p.x - gap_of.only.x, dy = p.y - gap_of.only.y;
                        run.met_finger = dx * dx + dy * dy < gap_of.bottom_radius * gap_of.bottom_radius;
                    }
                    c = std::max(c, capture_fraction * std::min(via_room, dz));
                    KORVEL_COUNT(slab_steps);
                    ++step;
                    return !(with_finger && run.met_finger);
                }
            }
        }
        const double wd[6] = {below.x, below.y, below.z, above.x, above.y, above.z};
        // The rest of the step, given the finger's cube clearance and its distance; false where
        // the walk leaves the loop.
        auto finish = [&](double clearance, double finger_L) __attribute__((always_inline)) -> bool {
            const double a =
                R->via_uniform_distance >= 0.0 ? R->via_uniform_distance : R->via_plane.signed_distance(here(p));
            if (0 <= a && a < L) {
                if (a <= c) return false;
                L = a;
            } else if (c >= L) {
                const int f = first_wall_within(wd, c);
                const Plane_Map* face = f >= 0 ? &wall_plane(*R, f) : nullptr;
                const int32_t code = face ? face->get_value_at(here(p)) : 0;
                if (run.slab && code < 1 && f >= 0) {
                    // The finger's loop leaves its crossings to its caller: taken in the loop, the
                    // crossing's state crowded the step's registers (its steps 9 % slower).
                    if constexpr (with_finger) {
                        run.cross = f;
                        return false;
                    }
                    switch (cross_wall(f, wd, code, *face)) {
                        case Crossing::crossed: KORVEL_COUNT(loop_crossings); return true;
                        case Crossing::lost: run.end = 1; return false;
                        case Crossing::handed_back: KORVEL_COUNT(crossings_handed_back); break;
                    }
                }
                run.end = code;
                return false;
            }
            L = std::min(L, finger_L);
            if (!near_centre) {
                const V3d off = p - centre;
                if (V3d::dot(off, off) > far_limit) return false;
            }
            if (with_finger && clearance < L) {
                p += sample_unit_sphere_point(g) * L;
            } else {
                p += sample_cube_surface_point(g) * L;
            }
            c = std::max(c, capture_fraction * std::min(a - L, L));
            if (b.through & outside_half_open(p, lo, hi)) {
                const int32_t t = R->through_face[static_cast<size_t>(nearest_face(wd))];
                const Overworld_Cube* Rn = t >= 0 && W.cubes[static_cast<size_t>(t)].contains(p)
                                               ? &W.cubes[static_cast<size_t>(t)]
                                               : W.find_cube_containing(here(p));
                if (!Rn) {
                    in_world = false;
                    return false;
                }
                R = Rn;
                lo = R->box_min;
                hi = R->box_max;
                near_centre = well_inside_sphere(lo, hi, centre, far_limit);
                if (with_finger) region_floor = floor_of(R);
                if (!with_finger) open_air = p.z > open_above || p.z < open_below;
            }
            return true;
        };
        if constexpr (!with_finger) {
            b = box_of(wd);
            L = b.L;
        }
        double clearance = INFINITY, finger_L = INFINITY;
        if (with_finger && !(std::max(L, c) < region_floor)) {
            bool inside = false;
            const double bd = gap_of.body_distance(p, inside, clearance);
            if (bd < std::min(c, gap_of.capture) || inside) {
                run.met_finger = true;
                return false;
            }
            // It bounds the step, but it is no wall: the walls' capture test leaves it out.
            finger_L = bd;
        }
#if defined(KORVEL_STEP_STATS)
        const Overworld_Cube* counted = R;
#endif
        if (!finish(clearance, finger_L)) return false;
        KORVEL_COUNT_STEP(*counted, wd, L);
        ++step;
        return with_finger || !open_air;
    
    }
};

// Free cube steps in a world of regions and vias alone (no models, probes, droplets or sphere
// steps), with the draws and arithmetic of the general loop in walk_once, but in a loop small
// enough to keep its state in registers: the general loop, which handles every case, spills
// most of it. Returns before the first pass that is not such a step (a capture, the far field,
// the step count at `stop_step`) with that pass not begun, so that the general loop takes it
// from its start; false when a step through an open face left every region. A capture on a face
// that holds an electrode under the walker ends the walk here instead (run.end): the general
// loop would do nothing else at that pass, and its step box, worked out again, is a long chain.
//
// With `finger` (a round finger that only marks walks: no glove, not the master, and a walk not
// yet marked), the loop also takes the steps near it: unless the walker's region lies so far
// from the finger that the step cannot reach it (Finger_Gap::region_floor), the body's exact
// distance bounds the step, and where a cube of the step's size could reach into the body, the
// step is a sphere step. Such a step cannot meet the body (the sphere lies within its distance,
// the cube beside it), so the walk needs no contact test along it: a walker that comes within
// the capture distance of the body is handed back to the general loop, which marks it. A marked
// walk no longer sees the finger and runs without it. Compiled apart for walks with and without
// the finger (`with_finger`): without it the loop needs fewer registers and keeps its state out
// of memory.
//
// Next to the finger the exact distance is worked out on every step rather than behind a test of
// the cheap bound: under the finger's flat end the walker's steps alternate between the two
// outcomes of such a test, and the mispredicted branch cost more than the distance, which needs
// no root there (Finger_Gap::body_distance). Beyond the bound the distance exceeds the step and
// changes nothing, so the steps are the same as with the test, bit for bit.
//
// The loop issues several instructions per cycle, so their count sets its speed: see
// plain_free_steps for the compilations it runs in.
template <bool with_finger>
[[gnu::always_inline]] inline bool free_steps_body(Step_Run& run, Walk_Random_State& rng, const Cube_Overworld& W,
                                                   const V3d& centre, double far_limit, uint64_t stop_step,
                                                   const Finger_Gap& gap_of) {
    Short_Loop<with_finger> s(run, rng, W, centre, far_limit, gap_of);
    while (s.step != stop_step && s.pass()) {
    }
    return s.store(rng);
}

// The short loop in one compilation per instruction set, chosen once at start-up: processors with
// AVX-512 run one that keeps the whole state in its 32 vector registers without spills, those
// with AVX2 one with three-operand forms, which drop most register copies (the build machines
// have AVX2 alone, and ran the SSE2 one before it existed); the plain SSE2 one runs elsewhere. All compute the same scalar IEEE operations in the same order (no
// contraction into FMA), so every walk is the same bit for bit. Chosen by hand rather than by
// the compiler's resolver: under valgrind (the instruction counts of docs/SOLVER_PERFORMANCE.md)
// the processor reports AVX2, but valgrind cannot run every AVX2 instruction the compiler emits,
// so there the SSE2 one runs.
using Free_Steps = bool (*)(Step_Run&, Walk_Random_State&, const Cube_Overworld&, const V3d&, double, uint64_t,
                            const Finger_Gap&);

template <bool with_finger>
[[gnu::noinline]] bool free_steps_sse2(Step_Run& run, Walk_Random_State& rng, const Cube_Overworld& W,
                                       const V3d& centre, double far_limit, uint64_t stop_step,
                                       const Finger_Gap& gap_of) {
    return free_steps_body<with_finger>(run, rng, W, centre, far_limit, stop_step, gap_of);
}

#if KORVEL_STEP_LOOP_LEVELS
template <bool with_finger>
[[gnu::noinline, gnu::target("arch=x86-64-v3")]] bool free_steps_avx2(Step_Run& run, Walk_Random_State& rng,
                                                                      const Cube_Overworld& W, const V3d& centre,
                                                                      double far_limit, uint64_t stop_step,
                                                                      const Finger_Gap& gap_of) {
    return free_steps_body<with_finger>(run, rng, W, centre, far_limit, stop_step, gap_of);
}

template <bool with_finger>
[[gnu::noinline, gnu::target("arch=x86-64-v4")]] bool free_steps_avx512(Step_Run& run, Walk_Random_State& rng,
                                                                        const Cube_Overworld& W, const V3d& centre,
                                                                        double far_limit, uint64_t stop_step,
                                                                        const Finger_Gap& gap_of) {
    return free_steps_body<with_finger>(run, rng, W, centre, far_limit, stop_step, gap_of);
}
#endif

template <bool with_finger>
Free_Steps choose_free_steps() {
#if KORVEL_STEP_LOOP_LEVELS
    __builtin_cpu_init();
    if (!KORVEL_RUNNING_ON_VALGRIND) {
        if (__builtin_cpu_supports("x86-64-v4")) return &free_steps_avx512<with_finger>;
        if (__builtin_cpu_supports("x86-64-v3")) return &free_steps_avx2<with_finger>;
    }
#endif
    return &free_steps_sse2<with_finger>;
}

// A crossing the finger's loop left (run.cross), taken here with the loop's state and the
// loop run again after it; handed back to walk_once where finger_crossing hands it back.
[[gnu::noinline]] Crossing finger_loop_crossing(Step_Run& run, Walk_Random_State& rng, const Cube_Overworld& W,
                                                const Finger_Gap& gap_of, const Finger_Touch& touch) {
    const int f = run.cross;
    run.cross = -1;
    const Overworld_Cube* R = run.R;
    const V3d p0 = run.p, lo = R->box_min, hi = R->box_max;
    const double wd[6] = {p0.x - lo.x, p0.y - lo.y, p0.z - lo.z, hi.x - p0.x, hi.y - p0.y, hi.z - p0.z};
    const double region_floor = gap_of.region_count == W.cubes.size()
                                    ? gap_of.region_floors[static_cast<size_t>(R - W.cubes.data())]
                                    : gap_of.region_floor(R->box_min, R->box_max);
    const Crossing x = finger_crossing(run.p, run.R, run.c, rng, run, touch, W, f, wd, region_floor, gap_of);
    if (x == Crossing::crossed) ++run.step;
    return x;
}

template <bool with_finger>
bool plain_free_steps(Step_Run& run, Walk_Random_State& rng, const Cube_Overworld& W, const V3d& centre,
                      double far_limit, uint64_t stop_step, const Finger_Gap& gap_of,
                      const Finger_Touch& touch = Finger_Touch()) {
    static const Free_Steps chosen = choose_free_steps<with_finger>();
    KORVEL_COUNT(loop_entries);
    for (;;) {
        const bool in_world = chosen(run, rng, W, centre, far_limit, stop_step, gap_of);
        if constexpr (with_finger) {
            if (in_world && run.cross >= 0 && !touch.ctx->finger_crossings_in_loop) {
                run.cross = -1;
            } else if (in_world && run.cross >= 0) {
                const Crossing x = finger_loop_crossing(run, rng, W, gap_of, touch);
                if (x == Crossing::crossed) {
                    KORVEL_COUNT(loop_crossings);
                    if (run.step != stop_step) continue;
                } else if (x == Crossing::lost) {
                    run.end = 1;
                } else {
                    KORVEL_COUNT(crossings_handed_back);
                }
            }
        }
        if (run.end >= 1) KORVEL_COUNT(loop_captures);
        return in_world;
    }
}
}  // namespace

// The radius of the largest ball around p that lies in R, or in R and the one region beyond one of
// R's z walls, with no metal in it (the ball ball_spans_one_wall accepts); 0 where p lies on a
// wall. The metal on a wall is cleared by the disc the ball cuts from it, not the whole radius:
// a start half a pixel beside a sheet's edge, a pixel above its plane, is 1.1 pixels from it.
double largest_start_ball(const Cube_Overworld& W, const Overworld_Cube& R, const V3d& p) {
    const double xy = std::min({p.x - R.box_min.x, R.box_max.x - p.x, p.y - R.box_min.y, R.box_max.y - p.y});
    const double below = p.z - R.box_min.z, above = R.box_max.z - p.z;
    const double via = R.via_plane.signed_distance(p);
    double best = std::min({xy, below, above, via});
    if (!(best > 0.0)) return 0.0;
    // Reaching over the nearer z wall: the ball stays short of the far one.
    const bool down = below <= above;
    const double dz = down ? below : above, far = down ? above : below;
    const double wall = down ? R.box_min.z : R.box_max.z;
    const Overworld_Cube* B = region_beyond_z_wall(W, R, p, down, wall);
    if (!B || B == &R) return best;
    const double bxy = std::min({p.x - B->box_min.x, B->box_max.x - p.x, p.y - B->box_min.y, B->box_max.y - p.y});
    const double bfar = down ? p.z - B->box_min.z : B->box_max.z - p.z;
    double r = std::min({xy, far, via, bxy, bfar, B->via_plane.signed_distance(p)});
    for (const Plane_Map* m : {down ? &R.min_planes[2] : &R.max_planes[2], down ? &B->max_planes[2] : &B->min_planes[2]}) {
        if (!m->has_cells()) {
            if (m->default_value != 0) return best;  // the world's boundary absorbs
            continue;
        }
        const double d = m->signed_distance(p);
        r = std::min(r, std::sqrt(d * d + dz * dz));
    }
    return r > dz ? std::max(best, r) : best;
}

double finger_body_gap(const Finger_Probe& fp, const V3d& p) { return Finger_Gap(fp, capture_fraction, true)(p); }

double finger_walk_distance(const Finger_Probe& fp, const V3d& p, bool& inside) {
    return finger_distance(fp, Finger_Gap(fp, capture_fraction, true), p, inside);
}

void prepare_finger_gap(Walk_Context& ctx, const Finger_Probe& fp) {
    Finger_Gap& g = ctx.finger_gap;
    g = Finger_Gap(fp, capture_fraction, fp.enabled && !fp.positions.empty());
    if (g.bounds() && ctx.world) {
        auto floors = std::make_shared<std::vector<double>>();
        floors->reserve(ctx.world->cubes.size());
        for (const Overworld_Cube& Q : ctx.world->cubes) floors->push_back(g.region_floor(Q.box_min, Q.box_max));
        g.region_floors = floors->data();
        g.region_count = floors->size();
        ctx.finger_region_floors = std::move(floors);
    }
    ctx.finger_gap_probe = &fp;
}

V3d shifted_probe_position(const Finger_Probe& fp, const V3d& pos) {
    if (fp.rotate_radius > 0) {
        const double a = fp.rotate_angle * (3.14159265358979323846 / 180.0);
        return V3d(pos.x + fp.rotate_radius * std::cos(a), pos.y + fp.rotate_radius * std::sin(a), pos.z);
    }
    return pos;
}

double frustum_probe_distance(const V3d& p, const V3d& base, double H, double rb, double rt, bool& inside) {
    inside = false;
    const double c = p.z - base.z;
    // A plain root: hypot's care for overflow costs a sixth of a finger walk's time, and
    // board coordinates never come near the range where it matters.
    const double dx = p.x - base.x, dy = p.y - base.y;
    const double rho = std::sqrt(dx * dx + dy * dy);
    if (c < 0) return rho < rb ? -c : frustum_rim_distance(rho, c, rb, rt, H, true);
    if (c > H) return rho < rt ? c - H : frustum_rim_distance(rho, c, rb, rt, H, false);
    const double s = (c * (rt - rb) - rho * H + rb * H) / std::sqrt((rt - rb) * (rt - rb) + H * H);
    if (s > 0) {
        inside = true;
        return std::min({H - c, c, s});
    }
    return std::abs(s);
}

double box_probe_distance(const V3d& p, const V3d& base, double H, double width, double depth, double ox, double oy,
                          bool& inside) {
    inside = false;
    const double a = p.x - base.x, b = p.y - base.y, c = p.z - base.z;
    const double hx = width / 2, hy = depth / 2;
    auto excess = [&](double u, double v) {
        const double ex = std::max(0.0, std::abs(a - u) - hx), ey = std::max(0.0, std::abs(b - v) - hy);
        return std::max(ex, ey);
    };
    if (c <= 0) { const double e = excess(0, 0); return std::sqrt(e * e + c * c); }
    if (c >= H) { const double e = excess(ox, oy); return std::sqrt(e * e + (c - H) * (c - H)); }
    const double nx = std::sqrt(ox * ox + H * H), ny = std::sqrt(oy * oy + H * H);
    const double dxmin = ((a + hx) * H - ox * c) / nx, dxmax = (ox * c - (a - hx) * H) / nx;
    const double dymin = ((b + hy) * H - oy * c) / ny, dymax = (oy * c - (b - hy) * H) / ny;
    const double s = std::min({std::abs(dxmin), std::abs(dxmax), std::abs(dymin), std::abs(dymax)});
    if (dxmin > 0 && dxmax > 0 && dymin > 0 && dymax > 0) {
        inside = true;
        return std::min({H - c, c, s});
    }
    return s;
}

bool segment_meets_finger_body(const V3d& s, const V3d& v, const V3d& P, double rb, double rt, double L) {
    bool inside = false;
    frustum_probe_distance(s, P, L, rb, rt, inside);
    if (inside) return true;
    frustum_probe_distance(s + v, P, L, rb, rt, inside);
    if (inside) return true;
    // The lateral surface of a tapered body is part of a double cone that reaches far beyond
    // the body: only crossings at the body's own height count.
    const Ray_Hits h = intersect_ray_with_cone(s, v, P, V3d(0, 0, 1), rb, rt, L);
    for (size_t i = 0; i < h.size(); ++i) {
        const double t = h[i];
        if (t < -tiny_tolerance || t > 1.0 + tiny_tolerance) continue;
        const double z = s.z + t * v.z;
        if (z >= P.z - tiny_tolerance && z <= P.z + L + tiny_tolerance) return true;
    }
    // The two end discs.
    if (v.z != 0.0) {
        for (const auto& [zc, r] : {std::pair{P.z, rb}, std::pair{P.z + L, rt}}) {
            const double t = (zc - s.z) / v.z;
            if (t < 0.0 || t > 1.0) continue;
            const double x = s.x + t * v.x - P.x, y = s.y + t * v.y - P.y;
            if (x * x + y * y <= r * r) return true;
        }
    }
    return false;
}

void segment_touch_test(const Floating_Random_Walk& solver, const Walk_Context& ctx, uint8_t& touched,
                        std::vector<bool>& bits, const V3d& start, const V3d& vec, uint8_t& no_position) {
    const bool area = ctx.area_probe;
    const Finger_Probe& fp = solver.finger_probe;
    if (!area && !fp.enabled) return;
    const double T = ctx.stack_height;
    const double eps = solver.small_length + tiny_tolerance;
    V3d p0 = start, p1 = start + vec;
    V3d s, v;
    bool test = false;
    if (p0.z >= T / 2 && p1.z >= T / 2) {
        p0.z += eps;
        p1.z += eps;
        const V3d lo = p0.z <= p1.z ? p0 : p1, hi = p0.z <= p1.z ? p1 : p0;
        double top = T;
        if (ctx.models) top = std::max(T, ctx.world->interpolate_model_height_above(p0));
        if (lo.z >= top) { s = lo; v = hi - lo; test = true; }
        else if (hi.z < top) test = false;
        else { s = hi; v = V3d(0, 0, eps); test = true; }
    } else {
        p0.z -= eps;
        p1.z -= eps;
        const V3d hi = p0.z >= p1.z ? p0 : p1, lo = p0.z >= p1.z ? p1 : p0;
        double bottom = 0.0;
        if (ctx.models) bottom = std::min(0.0, ctx.world->interpolate_model_height_below(p0));
        if (hi.z <= bottom) { s = hi; v = lo - hi; test = true; }
        else if (lo.z > bottom) test = false;
        else { s = lo; v = V3d(0, 0, -eps); test = true; }
    }
    if (!test) return;
    if (area) {
        V3d step = v;
        ctx.world->stackup.area_probe.segment_hit(s, step, bits, no_position, T);
    }
    if (fp.enabled && !(v.x == 0 && v.y == 0 && v.z == 0)) {
        const V3d e = s + v;
        const double zlo = std::min(s.z, e.z), zhi = std::max(s.z, e.z);
        const double xlo = std::min(s.x, e.x), xhi = std::max(s.x, e.x);
        const double ylo = std::min(s.y, e.y), yhi = std::max(s.y, e.y);
        const double reach = std::max(fp.diameter_bottom, fp.diameter_top) / 2.0;
        for (const V3d& P : fp.positions) {
            if (zlo > P.z + fp.length || !(zhi > P.z)) continue;
            // A segment whose box misses the body's box cannot meet the body.
            if (xlo > P.x + reach || xhi < P.x - reach || ylo > P.y + reach || yhi < P.y - reach) continue;
            if (segment_meets_finger_body(s, v, P, fp.diameter_bottom / 2.0, fp.diameter_top / 2.0, fp.length)) {
                touched = 1;
                break;
            }
        }
    }
}

double Floating_Random_Walk::start_rotation(uint64_t walk_number) const {
    // The walk numbers' sequence spreads the starts evenly over the surface, within every group of
    // them and over the whole run: a run's batches then balance each other, its value scatters
    // less than the scatter of its batch means says, and its error reads too large where the value
    // depends much on where a walk starts (a surface grown far from the conductor: 40 streams of the
    // button under a finger scattered by 0.65 of their errors; on the standard surface they scatter
    // as their errors, which is why it keeps the plain sequence). Each aligned group of walk numbers
    // (a walker thread's block) takes its own random turn of the sequence: the starts stay spread
    // within a group, and groups are independent, as the error assumes.
    uint64_t z = (walk_number / start_rotation_group) * 0x9E3779B97F4A7C15ull + stream_offset * 0xD1B54A32D192ED03ull +
                 static_cast<uint64_t>(static_cast<int64_t>(electrode_index)) * 0x94D049BB133111EBull;
    z = mix_state_word(z + 0x632BE59BD9B4E019ull);
    return static_cast<double>(z >> 11) * 0x1p-53;
}

const Plane_Map& face_plane_for_normal(const Overworld_Cube& R, const V3d& n) {
    const int a = n.x != 0 ? 0 : n.y != 0 ? 1 : 2;
    const bool min_side = n.x + n.y + n.z < 0;
    return min_side ? R.min_planes[a] : R.max_planes[a];
}

void Floating_Random_Walk::walk_once(Walk_State& st, Walk_Random_State& rng, const Walk_Context& ctx,
                                     bool droplets_on, bool probe_present, double previous_permittivity,
                                     uint64_t walk_number, int64_t thread_walk_counter) const {
    const Cube_Overworld& W = *ctx.world;
    const double smallest = ctx.smallest_cube;
    const Finger_Probe& fp = finger_probe;
    const bool finger = fp.enabled && !fp.positions.empty();
    const bool glove = finger && fp.glove_thickness > 0;
    // The test only ever sets marks: once the finger mark is set, only the area probe's
    // position marks are left to find.
    const bool touch_tests = probe_present && (ctx.area_probe || fp.enabled);
    // A lower bound of the finger's distance (0 where none is known) that exceeds the length of
    // a segment (at most `span`) and the test's shift of its ends leaves only the area probe to
    // test. Walks of the solver the context was made for take its bound; others (the
    // continuation on a floating conductor) build their own.
    // Raw storage, not std::optional: the compiler cleared the optional's whole payload on every
    // walk (a string store of its size), though nearly every walk takes the context's bound.
    static_assert(std::is_trivially_destructible_v<Finger_Gap>);
    alignas(Finger_Gap) unsigned char own_gap[sizeof(Finger_Gap)];
    const Finger_Gap& finger_gap_of =
        ctx.finger_gap_probe == &fp ? ctx.finger_gap : *::new (own_gap) Finger_Gap(fp, capture_fraction, finger);
    auto body_distance = [&](const V3d& q, bool& inside) { return finger_distance(fp, finger_gap_of, q, inside); };
    const double touch_reach = small_length + tiny_tolerance;
    auto touch_test = [&](const V3d& a, const V3d& v, double finger_gap_at_a = 0.0, double span = 0.0) {
        if (!touch_tests || !(ctx.area_probe || !st.touched)) return;
        if (!ctx.area_probe && gap_exceeds(finger_gap_at_a, span + touch_reach)) return;
        segment_touch_test(*this, ctx, st.touched, st.touched_positions, a, v, st.no_position_touched);
    };

    // The second walk of a pair takes the start its first worked out (Pair_Start) where the
    // caller runs them in order: the draws, searches and tests of a start are half a short walk.
    Pair_Start& kept = ctx.pair_start;
    const bool keeps_pairs = ctx.pairs_in_order && previous_permittivity <= 0 && !is_probe_solver && !is_model_electrode;
    const bool reuse = keeps_pairs && (walk_number & 1) != 0 && kept.solver == this && kept.pair == walk_number >> 1 &&
                       kept.seed_s0 == rng.s0 && kept.seed_s1 == rng.s1 && kept.droplets_on == droplets_on &&
                       kept.probe_present == probe_present;
    V3d d, p, n;
    double L = 0.0;
    bool gauss_start = false;
    const Overworld_Cube* R = nullptr;
    double eps = 0.0;
    const auto& models = W.stackup.world_models;
    // The first step's ball test, which does not depend on the step's sign.
    double start_gap = 0.0, beyond_eps = 0.0, wall = 0.0;
    bool ball_start = false;
    V3d cosine_dir;
    double box_reach = 0.0, start_weight = 1.0;
    int32_t box_map = -1;  // the start patch's (Gauss_Patch_Point::box_map)
    if (reuse) {
        d = kept.d, p = kept.p, n = kept.n, L = kept.L, R = kept.region, eps = kept.permittivity;
        gauss_start = true;
        st.start_stratum = kept.stratum;
        st.start_factor = kept.factor;
        rng.s0 = kept.after_s0;
        rng.s1 = kept.after_s1;
        start_gap = kept.start_gap, ball_start = kept.ball, beyond_eps = kept.beyond_permittivity, wall = kept.wall;
        cosine_dir = kept.cosine_direction;
        box_reach = kept.box_reach;
        start_weight = kept.start_weight;
    } else {
        const Walk_Random_State entry = rng;
        d = sample_unit_sphere_point(rng);
        int32_t start_region = -1;  // a patch's region to try before the search

        // Start point, normal and first step size by the kind of master.
        if (is_probe_solver && finger) {
            const double top = ctx.stack_height;
            const double h = fp.positions[0].z - top;
            double L0 = 2 * probe_surface_offset;
            if (h > 1.1920928955078125e-6) {
                L0 = std::min(h, L0);
            } else {
                const auto& layers = W.stackup.layers;
                if (!layers.empty()) {
                    double t = layers.back().thickness;
                    if (t == 0 && layers.size() >= 2) t = layers[layers.size() - 2].thickness;
                    L0 = std::min(t, L0);
                }
            }
            fp.sample_step_point(L0 / 2, p, n, L, rng);
        } else if (is_probe_solver && model_probe.use_model) {
            model_probe.sample_surface_point(probe_surface_offset, p, n, L, rng, walk_number);
            L /= 2;
        } else if (is_model_electrode) {
            bool any = false;
            for (const auto& m : W.stackup.world_models)
                if (!m.is_dielectric && m.electrode_index == electrode_index) {
                    m.sample_surface_point(10 * model_surface_offset, p, n, L, rng, walk_number);
                    any = true;
                }
            if (!any) return;
        } else {
            if (!gauss.has_patches() && ctx.diagnostics) ctx.diagnostics->add(Walk_Diagnostics::issue_in_electrode);
            Gauss_Patch_Point gp;
            if (previous_permittivity <= 0 && weighted_starts && ctx.start_plan_owner == this) {
                if (!sample_planned_gauss_surface_point(gauss, rng, walk_number, ctx.start_plan, gp, st.start_stratum,
                                                        st.start_factor, gauss.dilation > 0 ? start_rotation(walk_number) : 0.0))
                    return;
            } else if (!sample_gauss_surface_point(gauss, rng, walk_number, gp, false)) {
                return;
            }
            if (previous_permittivity > 0 && !gauss.permittivity_classes.empty()) {
                // A restart on a floating conductor: a permittivity class by permittivity times area,
                // then a point that lies in a region of exactly that permittivity.
                double total = 0.0;
                for (size_t k = 0; k < gauss.permittivity_classes.size(); ++k)
                    total += gauss.permittivity_classes[k] * gauss.area_per_permittivity[k];
                double f = rng.next_uniform() * total;
                size_t k = 0;
                for (; k + 1 < gauss.permittivity_classes.size(); ++k) {
                    const double a = gauss.permittivity_classes[k] * gauss.area_per_permittivity[k];
                    if (f < a) break;
                    f -= a;
                }
                const double want = gauss.permittivity_classes[k];
                for (int tries = 0; tries < 128; ++tries) {
                    const Overworld_Cube* R0 = W.find_cube_containing(gp.position);
                    if (!R0) {
                        if (ctx.diagnostics) ctx.diagnostics->add(Walk_Diagnostics::invalid_cube);
                        return;
                    }
                    if (R0->permittivity == want) break;
                    if (!resample_gauss_surface_point(gauss, rng, gp)) return;
                }
            }
            p = gp.position;
            n = gauss_direction_normal(gp.direction);
            // A side start of a surface toward the metal across: its height by the side density
            // (the drawn height is uniform over the side's span), not on a floating restart, which
            // starts by area and carries no first-step weight.
            if (n.z == 0 && gauss.side_focus_width > 0.0 && previous_permittivity <= 0 && gauss.side_z_hi > gauss.side_z_lo)
                p.z = side_start_height(gauss, std::clamp((p.z - gauss.side_z_lo) / (gauss.side_z_hi - gauss.side_z_lo), 0.0, 1.0),
                                        start_weight);
            gauss_start = true;
            start_region = gp.region;
            box_map = gp.box_map;
            // The point's own first step (attach_start_hints) while the world holds the tables it
            // came from: the search's answer at the patch's height, without the search.
            const bool hinted = gauss.start_hint_stamp != 0 && gauss.start_hint_stamp == W.z_tables_stamp &&
                                W.z_tables_regions == W.cubes.size();
            if (n.z != 0) {
                L = hinted && gp.start_step >= 0 ? gp.start_step : W.start_step_at_height(p.z);
            } else {
                // A side face lies half a pixel from the metal, or further on a grown surface.
                L = gauss.side_step > 0 ? gauss.side_step : ctx.pixel_size / 2;
            }
        }

        // A start on a patch takes the patch's region when it holds the start (regions never
        // overlap, so it is the one the search would find), else the search's.
        R = static_cast<uint32_t>(start_region) < W.cubes.size() &&
                                          W.cubes[static_cast<size_t>(start_region)].contains(p)
                                      ? &W.cubes[static_cast<size_t>(start_region)]
                                      : W.find_cube_containing(p);
        if (!R) {
            if (ctx.diagnostics) ctx.diagnostics->add(Walk_Diagnostics::invalid_cube);
            return;
        }
        if (box_map >= 0) {
            const Gauss_Box_Map& m = gauss.box_maps[static_cast<size_t>(box_map)];
            if (R == &W.cubes[static_cast<size_t>(m.region)]) box_reach = m.reach_at(p);
        }
        if (gauss_start && gauss.to_layers && previous_permittivity <= 0 && !ctx.models && !glove &&
            !(droplets_on && ctx.droplets)) {
            // From a surface grown to the layers the first step takes the largest empty ball around
            // the start: the spread of a pair falls with its length. The fixed step of its tall side
            // faces is their distance from the metal in the plane; above or below the metal's plane
            // the ball reaches further. (On the other surfaces it gained a few percent of variance
            // for the cost of the search.)
            double r = largest_start_ball(W, *R, p);
            if (probe_present && finger) r = std::min(r, finger_gap_of(p) * (1.0 - 1e-6));
            L = std::max(L, r);
        }
        if (ctx.models)
            for (const auto& m : models)
                if (m.is_dielectric) {
                    bool flag = false;
                    L = std::min(L, std::max(model_surface_offset, m.surface_distance(p, flag)));
                }
        L = std::min(L, R->via_plane.signed_distance(p));
        L = std::max(L, 0.01 * smallest);
        eps = R->permittivity;
        if (ctx.models && eps == 1.0)
            for (const auto& m : models)
                if (m.is_dielectric && (m.is_point_inside(p) || m.is_point_inside(p - d * L))) eps = std::max(eps, m.permittivity);
        // A start in a droplet or in the glove sits in that material: the walk's weight carries it.
        if (droplets_on && ctx.droplets && W.water_droplets.is_inside(p, W)) eps = W.water_droplets.permittivity;
        if (glove && probe_present && inside_glove(fp, p)) eps = fp.glove_permittivity;
        if (previous_permittivity <= 0) {
            double ball = 0.95 * L;
            // Bodies that bound steps must lie beyond the ball too.
            bool clear_of_probes = !model_probe.use_model;
            start_gap = finger_gap_of(p);
            if (clear_of_probes && probe_present && finger && !gap_exceeds(start_gap, ball)) {
                bool inside = false;
                const double to_finger = body_distance(p, inside);
                // A finger within the ball (a side face's start next to the metal's plane, under
                // a finger less than the face's first step above it) leaves a smaller ball, clear
                // of its touch reach, from whose centre the first step is as exact: the step along
                // the normal it replaces spread far more (the button's side faces: pairs of rms 95
                // against 72). Below half the ball the step along the normal spreads less.
                const double clear = to_finger - touch_reach;
                if (!inside && !glove && clear < ball && clear > 0.5 * ball) {
                    L = clear / 0.95;
                    ball = 0.95 * L;
                }
                clear_of_probes = to_finger > ball && !inside;
                if (glove) clear_of_probes = clear_of_probes && glove_distance(fp, p) > ball;
            }
            const bool plain_start = clear_of_probes && !ctx.models && !(droplets_on && ctx.droplets) && !is_model_electrode;
            ball_start = plain_start &&
                         ((p.x - ball > R->box_min.x && p.x + ball < R->box_max.x && p.y - ball > R->box_min.y &&
                           p.y + ball < R->box_max.y && p.z - ball > R->box_min.z && p.z + ball < R->box_max.z) ||
                          ball_spans_one_wall(W, *R, p, ball, beyond_eps, wall, gauss_start && gauss.to_layers));
            if (ball_start && weighted_starts) cosine_dir = cosine_weighted_direction(d, n);
        }
        if (keeps_pairs && (walk_number & 1) == 0) {
            kept.solver = this, kept.pair = walk_number >> 1, kept.seed_s0 = entry.s0, kept.seed_s1 = entry.s1;
            kept.droplets_on = droplets_on, kept.probe_present = probe_present;
            kept.d = d, kept.p = p, kept.n = n, kept.L = L, kept.region = R, kept.permittivity = eps;
            kept.stratum = st.start_stratum, kept.factor = st.start_factor;
            kept.after_s0 = rng.s0, kept.after_s1 = rng.s1;
            kept.start_gap = start_gap, kept.ball = ball_start, kept.beyond_permittivity = beyond_eps, kept.wall = wall;
            kept.cosine_direction = cosine_dir;
            kept.box_reach = box_reach;
            kept.start_weight = start_weight;
        }
    }
    st.start_permittivity = eps;
    // A start toward the metal across, in a box wide enough, between the conductor and that metal
    // in one dielectric: the uniform field in closed form and a rare walk from the box's side
    // (walk_box_start.h). Only plain walks: nothing but regions and their metal in the box.
    const double box_gap = R->box_max.z - R->box_min.z;
    const bool box_start = box_reach >= box_start_min_half_width * box_gap && previous_permittivity <= 0 &&
                           gauss_start && gauss.toward_metal && !finger && !fp.enabled && !ctx.models &&
                           !model_probe.use_model && !(droplets_on && ctx.droplets) && !ctx.area_probe &&
                           !is_probe_solver && !is_model_electrode && n.z != 0 && eps == R->permittivity;
    if (previous_permittivity <= 0) {
        // Walks 2k and 2k+1 share their start point (their states are seeded alike up to here)
        // and take opposite first steps: a pair whose walks both end on the same conductor adds
        // nothing, so the variance follows the difference of the two end points, not the large
        // weight 1/L itself. The walker threads keep a pair in one batch.
        (void)thread_walk_counter;
        const double ball = 0.95 * L;
        const bool sign = (walk_number & 1) != 0;
        V3d dir;
        V3d step;
        if (box_start) {
        } else if (ball_start) {
            // The ball of radius L around the start is empty: the normal field at its centre is
            // exactly 3/L times the mean of potential x (u.n) over its surface (with the
            // potential continued across a wall into another dielectric, continue_across_wall). The
            // pair steps along d and -d. The finger's own walks take it too: it has no truncation
            // error next to the finger's rims, and on the touch button its couplings spread 40 %
            // less than with the steps along the normal (2.9 times fewer walks for one error).
            L = ball;
            if (weighted_starts) {
                // The direction in proportion to |u.n| (the weight's own factor): every walk then
                // carries the same weight 3/(2L), signed by its side, and the pair spreads less.
                dir = sign ? -cosine_dir : cosine_dir;
                st.first_projection = (sign ? -0.5 : 0.5) * L;
            } else {
                dir = sign ? -d : d;
                st.first_projection = V3d::dot(dir, n) * L;
            }
            step = dir * L;
            if (beyond_eps > 0 && beyond_eps != R->permittivity && eps == R->permittivity && (p.z + step.z - wall) * (p.z - wall) < 0) {
                V3d q = p + step;
                st.first_projection *= continue_across_wall(q, wall, R->permittivity / beyond_eps, rng.next_uniform());
                step = q - p;
            }
        } else {
            // Next to other regions the step stays on the normal, where the pair's weight is a
            // central difference of the potential over 2L. Its error grows with L^2 (edges make
            // the third derivative large; it biased capacitances upwards by 1-3 %). One pair in
            // nine takes the full step and eight take half of it, with weights that make the
            // mean the Richardson extrapolation (4 D(L/2) - D(L)) / 3, free of the L^2 term.
            const bool full_step = rng.next_u64() % richardson_pair_period == 0;
            dir = sign ? n : -n;
            L = full_step ? ball : ball / 2;
            const double factor = full_step ? richardson_full_factor : richardson_half_factor;
            st.first_projection = factor * V3d::dot(dir, n) * L / 3;
            step = dir * L;
        }
        st.first_projection *= start_weight;
        // Both kinds of step reach less than the ball's radius, the one along the normal through
        // a wall as well.
        if (!box_start) {
            touch_test(p, step, start_gap, ball);
            p += step;
        }
        // From here on the two walks of a pair draw independent numbers.
        if (sign) {
            rng.s0 = mix_state_word(rng.s0 ^ 0xD1B54A32D192ED03ull);
            rng.s1 = mix_state_word(rng.s1 + walk_number) | 1u;
        }
        if (box_start) {
            const double z_own = n.z > 0 ? R->box_min.z : R->box_max.z;
            const double t0 = std::abs(p.z - z_own);
            st.box_across = face_plane_for_normal(*R, n).get_value_at(p);
            st.box_flux = eps / box_gap;
            const Box_Side_Draw side = draw_box_side(box_reach, box_gap, t0, rng);
            st.first_length = 0.0;
            st.first_projection = 0.0;
            if (!side.walks) {
                st.box_side_weight = 0.0;
                st.end_code = own_entry();
                st.end_position = p;
                return;
            }
            st.box_side_weight = eps * side.weight;
            st.box_own_potential = 1.0 - side.t / box_gap;
            const double along = side.u - box_reach;
            const double z = n.z > 0 ? z_own + side.t : z_own - side.t;
            const double x = side.face < 2 ? (side.face == 0 ? box_reach : -box_reach) : along;
            const double y = side.face < 2 ? along : (side.face == 2 ? box_reach : -box_reach);
            p = V3d(p.x + x, p.y + y, std::clamp(z, R->box_min.z, std::nextafter(R->box_max.z, R->box_min.z)));
            // The capture distance of a ball start from half the gap.
            L = 0.95 * box_gap / 2;
        }
    }
    if (!box_start) st.first_length = L;
    // The first step mostly stays in the start region; regions never overlap, so a region that
    // holds p is the one the search would find.
    if (!R->contains(p)) R = W.find_cube_containing(p);
    if (!R) {
        if (ctx.diagnostics) ctx.diagnostics->add(Walk_Diagnostics::invalid_cube);
        return;
    }
    V3d lo = R->box_min, hi = R->box_max;
    double c = capture_fraction * L;
    int32_t end = 0;
    uint64_t step = 1;
    const Multi_Finger_Probe& ap = W.stackup.area_probe;
    const bool model_probe_on = model_probe.use_model;
    // Nothing but regions and vias bounds the steps: free steps take the short loop. So do the
    // steps of walks with a finger that only marks them (no glove, not the master, no area
    // probe): with the finger while the walk is not marked (a round finger that is not rotated),
    // without it once it is, since the rest of such a walk counts as if there were no finger.
    const bool plain = cube_step && !ctx.models && !model_probe_on && !(droplets_on && ctx.droplets) &&
                       !(probe_present && (finger || fp.enabled || ctx.area_probe));
    const bool marks_only = cube_step && !ctx.models && !model_probe_on && !(droplets_on && ctx.droplets) &&
                            probe_present && finger && !glove && !is_probe_solver && !ctx.area_probe;
    const bool plain_with_finger = marks_only && finger_gap_of.bounds();
    // The ball of a crossing reaches this share of the way to the next wall on either side: the
    // weighted hemispheres are exact for any ball that holds the one plane wall and nothing else
    // (walk_slab_step.h), so walks among regions and vias alone take nearly the whole way; 1/2
    // otherwise, as before.
    const double crossing_reach = ctx.slab_steps && (plain || marks_only) ? slab_crossing_reach : 0.5;
    const double far_limit = 4 * ctx.sphere_radius * ctx.sphere_radius;
    // A marked walk of a finger that only marks may return from the far field onto the sphere
    // around the board alone: the finger no longer counts for it.
    const bool board_sphere = marks_only && ctx.board_sphere_radius > 0;
    const V3d board_centre = board_sphere ? ctx.board_sphere_centre : ctx.sphere_centre;
    const double board_far_limit =
        board_sphere ? 4 * ctx.board_sphere_radius * ctx.board_sphere_radius : far_limit;
    const bool draw_ahead = !plain && !plain_with_finger && cube_step && !ctx.models && !ctx.area_probe;

    // A stop request is looked at every 10 000 steps (the step count grows by one per pass).
    uint64_t next_stop_look = 10000;
    for (;;) {
        if (step == next_stop_look) {
            next_stop_look += 10000;
            if (done) {
                st.interrupted = true;
                break;
            }
        }
        const bool without_finger = plain || (marks_only && st.touched);
        // Above the board's top plane (below its bottom one) nothing but air: one jump onto the
        // plane (walk_air_jump.h). A walk that lands on a face goes on with that face's pass in
        // the general loop below.
        bool jumped = false;
        if (without_finger && (p.z > ctx.air_floor || p.z < ctx.air_ceiling)) {
            if (!jump_to_air_floor(rng, W, p, R, p.z > ctx.air_floor ? ctx.air_floor : ctx.air_ceiling,
                                   st.touched ? board_centre : ctx.sphere_centre,
                                   st.touched ? board_far_limit : far_limit)) {
                if (ctx.diagnostics) ctx.diagnostics->add(Walk_Diagnostics::D_E_hit);
                end = 1;
                break;
            }
            lo = R->box_min;
            hi = R->box_max;
            ++step;
            if (step == next_stop_look) continue;
            jumped = true;
        }
        if (!jumped && (without_finger || plain_with_finger)) {
            Step_Run run{p, R, c, step};
            run.slab = ctx.slab_steps;
            run.smallest = smallest;
            if (without_finger) run.open_above = ctx.air_floor, run.open_below = ctx.air_ceiling;
            const bool in_world =
                without_finger ? plain_free_steps<false>(run, rng, W, st.touched ? board_centre : ctx.sphere_centre,
                                                         st.touched ? board_far_limit : far_limit, next_stop_look,
                                                         finger_gap_of)
                               : plain_free_steps<true>(run, rng, W, ctx.sphere_centre, far_limit, next_stop_look,
                                                        finger_gap_of, Finger_Touch{this, &ctx, touch_reach});
            p = run.p;
            R = run.R;
            c = run.c;
            step = run.step;
            lo = R->box_min;
            hi = R->box_max;
            if (!in_world) {
                if (ctx.diagnostics) ctx.diagnostics->add(Walk_Diagnostics::D_E_hit);
                end = 1;
                break;
            }
            if (run.end >= 1) {
                end = run.end;
                break;
            }
            // The pass that met the finger marks the walk and, with nothing else in reach, is
            // a free step without the finger: the short loop without it takes that pass.
            if (run.met_finger) {
                st.touched = 1;
                continue;
            }
            if (step == next_stop_look || run.open_air) continue;
        }
        // A cube jump drawn ahead, on a copy of the random state that the step keeps only if it
        // takes that jump: its table read overlaps the step box. Plain walks, and those of a finger that only
        // marks, come here for the other passes (captures, crossings, the far field), which
        // would waste it; with models every free step is a sphere step, and near the area probe
        // many are (measured: more time, not less).
        Walk_Random_State cube_drawn = rng;
        V3d cube_jump;
        if (draw_ahead) cube_jump = sample_cube_surface_point(cube_drawn);
        const double wd[6] = {p.x - lo.x, p.y - lo.y, p.z - lo.z, hi.x - p.x, hi.y - p.y, hi.z - p.z};
        double finger_gap = 0.0;  // a lower bound of the distance to the finger, where known
        double finger_L = INFINITY;  // the finger's distance where it bounds a free step
        const Step_Box box = step_box(wd, p, *R);
        L = box.L;
        const bool through = box.through;
        if (ctx.models)
            for (const auto& m : models) {
                // The box distance bounds the surface distance from below: a model whose box
                // lies beyond the step needs no octree query.
                if (m.bounding_box_distance(p) >= L) continue;
                bool flag = false;
                const double s = m.surface_distance(p, flag);
                if (s < L) L = (flag && s <= c) ? c + 1e-8 : s;
            }
        // The finger probe bounds every step wherever the walker is: a step over it would
        // jump across the gap under the finger and miss the contact. Where the finger absorbs
        // (with a glove, or as the master) a contact ends the walk; otherwise it only marks the
        // walk as touched, and the walk goes on as if the finger were not there.
        if (probe_present && finger) {
            const bool absorbing = glove || is_probe_solver;
            if (absorbing && st.touched) { end = 0; break; }
            if (!st.touched) {
                // Far from the finger the distance changes nothing: it exceeds both the step and
                // the capture distance.
                finger_gap = finger_gap_of(p);
                if (!gap_exceeds(finger_gap, std::max(L, c))) {
                    bool inside = false;
                    const double bd = body_distance(p, inside);
                    // The finger captures within its own distance (Finger_Gap::capture); beyond
                    // it, it bounds a free step, but the walls' capture test below leaves it out.
                    if (bd < std::min(c, finger_gap_of.capture) || inside) st.touched = 1;
                    else finger_L = bd;
                    if (absorbing && st.touched) { end = 0; break; }
                }
            }
            if (glove) L = std::min(L, glove_distance(fp, p));
        }
        if (model_probe_on) {
            bool hit = st.touched != 0;
            L = model_probe.capped_surface_distance(p, hit, c, L);
            if (hit) st.touched = 1;
            if (is_probe_solver && st.touched) { end = 0; break; }
        }
        double drop_d = INFINITY;
        V3d drop_n;
        if (droplets_on && ctx.droplets) {
            drop_n = W.water_droplets.direction_to_surface(p, drop_d, W);
            L = std::min(L, drop_d);
        }
        const double known_empty = std::min(L, finger_L);  // the sphere around p that holds nothing but vias
        const double a = R->via_uniform_distance >= 0.0 ? R->via_uniform_distance : R->via_plane.signed_distance(p);
        bool capture = false;
        if (0 <= a && a < L) {
            if (a <= c) {
                const int32_t v = R->via_plane.nearest_positive_value(p, false);
                if (v >= 1) end = v;
                L = a;
                capture = true;
            } else {
                L = a;
            }
        } else if (c >= L) {
            capture = true;
        }

        if (capture) {
            // Something lies within the capture distance.
            int wall_axis = -1;
            bool wall_max = false;
            bool boundary = false;
            bool model_boundary = false, glove_boundary = false, droplet_boundary = false;
            if (droplets_on && ctx.droplets && drop_d <= c) {
                n = drop_n;
                droplet_boundary = true;
                boundary = true;
            }
            double face_bound = INFINITY;
            // A via that holds an electrode absorbs first; otherwise the nearest face plane decides.
            const bool via_hit = end >= 1;
            if (const int f = first_wall_within(wd, c); f >= 0) {
                wall_max = f >= 3;
                wall_axis = wall_max ? f - 3 : f;
                n = unit_axis(wall_axis, wall_max ? 1 : -1);
                if (!via_hit) end = wall_plane(*R, f).get_value_at(p);
            }
            if (wall_axis >= 0) {
                boundary = true;
                droplet_boundary = false;
            }
            if (ctx.models)
                for (const auto& m : models) {
                    if (m.bounding_box_distance(p) > c) continue;
                    bool flag = false;
                    const double s = m.surface_distance(p, flag);
                    if (s > c || flag) continue;
                    if (!m.is_dielectric) end = m.electrode_index + 2;
                    uint32_t face = 0;
                    const Surface_Normal sn = m.surface_normal_at(p, face);
                    n = sn.direction;
                    face_bound = std::min(face_bound, m.get_face_value(static_cast<int>(face)));
                    model_boundary = true;
                    boundary = true;
                }
            if (probe_present && glove) {
                const double gd = glove_distance(fp, p);
                if (gd <= c && gd <= L + 1.1920928955078125e-7) {
                    // Towards the surface, so that the step below lands on it.
                    L = gd;
                    n = fp.distance_and_normal(p);
                    glove_boundary = true;
                    boundary = true;
                }
            }
            if (end >= 1) break;
            end = 0;
            if (!boundary) {
                // Next to a via that holds no electrode value: step on as in free space, but
                // never beyond the sphere known to be empty.
                L = std::max(a, 0.01 * smallest);
                if (known_empty > 0) L = std::min(L, known_empty);
                const V3d v = sample_unit_sphere_point(rng);
                touch_test(p, v * L);
                p += v * L;
                const Overworld_Cube* Rn = W.find_cube_containing(p);
                if (!Rn) { end = 1; break; }
                R = Rn; lo = R->box_min; hi = R->box_max;
                ++step;
                continue;
            }
            // Crossing a dielectric boundary.
            const double b = wall_axis >= 0 ? (wall_max ? wd[wall_axis + 3] : wd[wall_axis]) : drop_d;
            if (wall_axis >= 0 && !model_boundary && !glove_boundary) L = b;
            if (droplet_boundary && !model_boundary && !glove_boundary) L = drop_d;
            const bool wall_crossing = wall_axis >= 0 && !model_boundary && !glove_boundary;
            if (wall_crossing) KORVEL_COUNT(crossings);
            // The finger's bound at p (0 when not known) holds, less L, at the point beyond.
            touch_test(p, n * L, finger_gap, L);
            p += n * L;
            touch_test(p, n * L, finger_gap - L, L);
            const double bb = std::isfinite(b) ? b : 0.0;
            const V3d q0 = p + n * std::max(0.01 * smallest, 1.1 * bb);
            // Just beyond a wall: nearly always in a region touching that face.
            const Overworld_Cube* R2 = nullptr;
            if (wall_axis >= 0)
                for (const int32_t j : R->face_neighbours[static_cast<size_t>(wall_axis + (wall_max ? 3 : 0))])
                    if (j >= 0 && W.cubes[static_cast<size_t>(j)].contains(q0)) {
                        R2 = &W.cubes[static_cast<size_t>(j)];
                        break;
                    }
            if (!R2) R2 = W.find_cube_containing(q0);
            if (!R2) {
                if (ctx.diagnostics) ctx.diagnostics->add(Walk_Diagnostics::A_E_hit);
                end = 1;
                break;
            }
            double eps_here = R->permittivity, eps_there = R2->permittivity;
            double Lr;
            if (wall_crossing && crossing_reach != 0.5) {
                const int f = wall_axis + (wall_max ? 3 : 0);
                Lr = std::min({R->via_plane.signed_distance(p), R2->via_plane.signed_distance(p),
                               room_beside_wall(*R, p, f) * crossing_reach,
                               room_beside_wall(*R2, p, f < 3 ? f + 3 : f - 3) * crossing_reach});
            } else if (wall_crossing) {
                Lr = std::min({R->via_plane.signed_distance(p), R2->via_plane.signed_distance(p),
                               second_wall_distance(*R, p) / 2, second_wall_distance(*R2, p) / 2});
            } else {
                const double w2[6] = {p.x - lo.x, p.y - lo.y, p.z - lo.z, hi.x - p.x, hi.y - p.y, hi.z - p.z};
                const double wm = std::min({w2[0], w2[1], w2[2], w2[3], w2[4], w2[5]});
                Lr = wm;
                if (glove_boundary) Lr = wm < 1.1920928955078125e-7 ? second_wall_distance(*R, p) / 2 : wm;
            }
            if (model_boundary) Lr = std::min(Lr, face_bound);
            if (probe_present && finger) {
                if (glove && !glove_boundary) Lr = std::min(Lr, glove_distance(fp, p));
                // Where the bound clears both the step and the capture distance, the distance
                // changes neither.
                if (!st.touched && !gap_exceeds(finger_gap_of(p), std::max(Lr, c))) {
                    bool inside = false;
                    const double bd = body_distance(p, inside);
                    if (bd < std::min(c, finger_gap_of.capture) || inside) {
                        st.touched = 1;
                        if (glove || is_probe_solver) { end = 0; break; }
                    } else {
                        Lr = std::min(Lr, bd);
                    }
                }
            }
            if (model_probe_on) {
                bool hit = st.touched != 0;
                Lr = model_probe.capped_surface_distance(p, hit, c, Lr);
                if (hit) st.touched = 1;
            }
            if (ctx.models)
                for (const auto& m : models) {
                    bool flag = false;
                    Lr = std::min(Lr, std::max(model_surface_offset, m.surface_distance(p, flag)));
                }
            if (probe_present && glove) {
                // Either side that lies in the glove takes its permittivity: at the glove surface
                // the side the walker came from or the one beyond it, and both sides of a region
                // wall that runs through the glove.
                if (inside_glove(fp, p - n * Lr)) eps_here = fp.glove_permittivity;
                if (inside_glove(fp, p + n * Lr)) eps_there = fp.glove_permittivity;
            }
            if (ctx.models) {
                for (const auto& m : models)
                    if (m.is_dielectric) {
                        if (eps_here == 1.0 && m.is_point_inside(p - n * Lr)) eps_here = m.permittivity;
                        if (eps_there == 1.0 && m.is_point_inside(p + n * Lr)) eps_there = m.permittivity;
                    }
            }
            double drop_r = INFINITY;
            if (droplets_on && ctx.droplets) {
                const Water_Droplets& D = W.water_droplets;
                const bool in_minus = D.is_inside(p - n * 1e-4, W), in_plus = D.is_inside(p + n * 1e-4, W);
                if (in_plus) eps_there = D.permittivity;
                if (in_minus) eps_here = D.permittivity;
                if (in_plus != in_minus) {
                    drop_r = D.distance_to_surface(p, W);
                    droplet_boundary = !wall_crossing;
                } else {
                    drop_r = D.distance_to_nearest(p, W);
                }
                if (in_plus || in_minus) {
                    if (D.conductivity * 100 > static_cast<double>((walk_number * 23) % 100))
                        mark_droplet_contact(*this, W, p, st.touched, st.touched_positions, st.no_position_touched);
                    if (ctx.droplet_grounding * 100 > static_cast<double>((walk_number * 73) % 100)) {
                        if (ctx.diagnostics) ctx.diagnostics->add(Walk_Diagnostics::B_E_hit);
                        end = 1;
                        break;
                    }
                }
            }
            // Metal on the wall bounds the ball on both sides alike. Each region reads the wall
            // through its own face raster, and the two need not agree: beside the board the
            // region below a ground plane holds its raster, which answers one cell for points past
            // its edge, while the region beside the board holds none. Bounded by the chosen side
            // alone, the step went farther into one region than into the other, a drift across
            // the wall on every crossing there (a finger over a 40 mm plane read the plane's
            // coupling to it 0.5 % high at 50 dpi and 1.4 % at 100 dpi, where the cell is
            // smaller than the other side's radius).
            double wall_metal = INFINITY;
            if (wall_crossing) {
                // The wall's face on this side and its opposite beyond, by index (n is still the
                // wall's normal here): which wall a walker crosses is a coin toss.
                const int f = wall_axis + (wall_max ? 3 : 0);
                wall_metal = wall_metal_distance(*R, *R2, f, p);
            }
            const Crossing_Side side = draw_crossing_side(rng, n, eps_here, eps_there);
            V3d u = side.u;
            n = side.n;
            const bool there = side.there;
            const Overworld_Cube* chosen = there && wall_crossing ? R2 : R;
            const V3d clo = chosen->box_min, chi = chosen->box_max;  // R's box is lo, hi
            double r = std::min({drop_r, Lr, wall_metal});
            r = std::max(0.01 * smallest, r);
            V3d q = p + u * r;
            c = capture_fraction * r;
            bool gave_up = false;
            double reach = r;  // how far q may lie from p
            if (wall_crossing) {
                int k = 1;
                while (outside_half_open(q, clo, chi)) {
                    ++k;
                    if (k > 200) { gave_up = true; break; }
                    const V3d uu = sample_unit_sphere_point(rng);
                    if (k > 100) reach = 10 * r;
                    q = p + uu * reach;
                }
            }
            touch_test(p, q - p, finger_gap - L, reach);
            p = q;
            bool relocated = gave_up || !wall_crossing;
            if (droplet_boundary && W.water_droplets.is_inside(p, W)) {
                const V3d q2 = W.water_droplets.random_point_near_surface(p, rng, W, c);
                touch_test(p, q2 - p);
                p = q2;
                relocated = true;
            }
            if (relocated) {
                const Overworld_Cube* Rn = W.find_cube_containing(p);
                if (!Rn) { end = 1; break; }
                R = Rn;
            } else {
                R = chosen;
            }
            lo = R->box_min;
            hi = R->box_max;
        } else {
            // Free step: nothing within the capture distance.
            L = std::min(L, finger_L);
            const bool beyond_finger = board_sphere && st.touched;
            const V3d& centre = beyond_finger ? board_centre : ctx.sphere_centre;
            const V3d off = p - centre;
            if (cube_step && V3d::dot(off, off) > (beyond_finger ? board_far_limit : far_limit)) {
                const V3d q = far_field_return(rng, p, centre);
                if (q.x == centre.x && q.y == centre.y && q.z == centre.z) {
                    if (ctx.diagnostics) ctx.diagnostics->add(Walk_Diagnostics::D_E_hit);
                    end = 1;
                    break;
                }
                // No contact test along the jump: q is where the walker's path first meets the
                // sphere of half its distance, which holds every probe, so the path ran wholly
                // outside it. The straight chord from p to q is no path; it crosses that sphere
                // for a third of the returns and, through a long finger, marked walks that never
                // came near it (the finger's own walks then ended on it: its self capacitance
                // read 0.7 % low, the plane's walks read their coupling to it as much high).
                p = q;
                const Overworld_Cube* Rn = W.find_cube_containing(p);
                if (!Rn) {
                    if (ctx.diagnostics) ctx.diagnostics->add(Walk_Diagnostics::D_E_hit);
                    end = 1;
                    break;
                }
                R = Rn;
                lo = R->box_min;
                hi = R->box_max;
            } else {
                bool sphere = !cube_step || ctx.models;
                if (!sphere && probe_present) {
                    // A marked walk that goes on sees no finger (one that absorbs has ended).
                    if (finger && !st.touched && finger_clearance(fp, p) < L) sphere = true;
                    else if (ctx.area_probe && area_probe_clearance(ap, p) < L) sphere = true;
                    else if (model_probe_on && model_probe.bounding_box_distance(p) < L) sphere = true;
                }
                V3d v;
                if (sphere) {
                    v = sample_unit_sphere_point(rng);
                } else if (!draw_ahead) {
                    v = sample_cube_surface_point(rng);
                } else {
                    rng = cube_drawn;
                    v = cube_jump;
                }
                // The step reaches at most sqrt(3) L from p (a cube corner), and the touch test
                // moves its ends by at most the probe offset: a finger farther than that cannot
                // be met (the area probe is tested all the same).
                if (touch_tests && (ctx.area_probe || !gap_exceeds(finger_gap, 1.7320508075688774 * L + touch_reach)))
                    touch_test(p, v * L);
                p += v * L;
                c = std::max(c, capture_fraction * std::min(a - L, L));
                // One branch, taken on few steps, instead of one on `through` (random) and one
                // per bound.
                if (through & outside_half_open(p, lo, hi)) {
                    // A step through an open face: nearly always into the region beyond it
                    // (regions never overlap, so the one that contains p is the answer).
                    const int32_t t = R->through_face[static_cast<size_t>(nearest_face(wd))];
                    const Overworld_Cube* Rn = t >= 0 && W.cubes[static_cast<size_t>(t)].contains(p)
                                                   ? &W.cubes[static_cast<size_t>(t)]
                                                   : W.find_cube_containing(p);
                    if (!Rn) {
                        if (ctx.diagnostics) ctx.diagnostics->add(Walk_Diagnostics::D_E_hit);
                        end = 1;
                        break;
                    }
                    R = Rn;
                    lo = R->box_min;
                    hi = R->box_max;
                }
            }
        }
        if (end >= 1) break;
        ++step;
    }
    st.steps += step;
    st.end_code = end;
    st.end_position = p;
}
