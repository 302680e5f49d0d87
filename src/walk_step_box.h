// The step box of the walk's free steps (random_walk_step.cpp): the largest cube around the
// walker in its region, reaching through an open face into the same medium beyond it.
#pragma once

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "cube_overworld.h"
#include "v3d.h"

// The step box of a walker in region R at distances wd (x, y, z low, then high) from its walls:
// half side L and whether the box reaches through the nearest face into the region beyond it.
//
// The nearest face (the lowest index among equals) is found by a tournament of selects: the
// comparisons are random, and a chain of branches would mispredict on most steps. The nearest
// distance but one comes from a network of minima and maxima. Beyond the nearest face may lie
// the same medium: the step box may then reach into that region, bounded by this region's
// other faces and the far wall of that region (which covers the whole face, so its other walls
// lie beyond this region's), so that a walker does not creep up to a face that is no boundary
// at all. A closed face gives wide = -inf, which leaves L as it is. The distance to the far
// wall of each face (p - far below, far - p above, as the negated difference, which rounds
// alike) is picked by the tournament's own comparisons: the whole box is a chain of a few
// minima and selects, which every step waits for.
struct Step_Box {
    double L;
    bool through;
};

#if defined(__SSE2__)
// The same operations as the portable form below, on the low lanes of SSE registers: written
// plainly, the compiler turns some of the selects into branches. min_sd(b, a) is std::min(a, b)
// and max_sd(b, a) std::max(a, b), NaNs and signed zeros included.
[[gnu::always_inline]] inline Step_Box step_box(const double (&wd)[6], const V3d& p, const Overworld_Cube& R) {
    const __m128d w0 = _mm_set_sd(wd[0]), w1 = _mm_set_sd(wd[1]), w2 = _mm_set_sd(wd[2]), w3 = _mm_set_sd(wd[3]),
                  w4 = _mm_set_sd(wd[4]), w5 = _mm_set_sd(wd[5]);
    auto pick = [](__m128d take, __m128d a, __m128d b) { return _mm_or_pd(_mm_and_pd(take, b), _mm_andnot_pd(take, a)); };
    const __m128d t01 = _mm_cmplt_sd(w1, w0), t23 = _mm_cmplt_sd(w3, w2), t45 = _mm_cmplt_sd(w5, w4);
    const __m128d lo01 = _mm_min_sd(w1, w0), lo23 = _mm_min_sd(w3, w2), lo45 = _mm_min_sd(w5, w4);
    const __m128d hi01 = _mm_max_sd(w1, w0), hi23 = _mm_max_sd(w3, w2), hi45 = _mm_max_sd(w5, w4);
    const __m128d t0123 = _mm_cmplt_sd(lo23, lo01);
    const __m128d lo0123 = _mm_min_sd(lo23, lo01);
    const __m128d second0123 = _mm_min_sd(_mm_min_sd(hi23, hi01), _mm_max_sd(lo23, lo01));
    const __m128d t_all = _mm_cmplt_sd(lo45, lo0123);
    const __m128d L = _mm_min_sd(lo45, lo0123);
    const __m128d second = _mm_min_sd(_mm_min_sd(hi45, second0123), _mm_max_sd(lo45, lo0123));
    const auto& far = R.through_far;
    const __m128d px = _mm_set_sd(p.x), py = _mm_set_sd(p.y), pz = _mm_set_sd(p.z);
    const __m128d sign = _mm_set_sd(-0.0);
    const __m128d beyond0 = _mm_sub_sd(px, _mm_load_sd(&far[0])), beyond1 = _mm_sub_sd(py, _mm_load_sd(&far[1])),
                  beyond2 = _mm_sub_sd(pz, _mm_load_sd(&far[2]));
    const __m128d beyond3 = _mm_xor_pd(_mm_sub_sd(px, _mm_load_sd(&far[3])), sign),
                  beyond4 = _mm_xor_pd(_mm_sub_sd(py, _mm_load_sd(&far[4])), sign),
                  beyond5 = _mm_xor_pd(_mm_sub_sd(pz, _mm_load_sd(&far[5])), sign);
    const __m128d beyond01 = pick(t01, beyond0, beyond1), beyond23 = pick(t23, beyond2, beyond3),
                  beyond45 = pick(t45, beyond4, beyond5);
    const __m128d beyond = pick(t_all, pick(t0123, beyond01, beyond23), beyond45);
    const __m128d wide = _mm_min_sd(beyond, second);
    Step_Box b;
    b.through = _mm_comigt_sd(wide, L) != 0;
    b.L = _mm_cvtsd_f64(_mm_max_sd(wide, L));
    return b;
}
#else
[[gnu::always_inline]] inline Step_Box step_box(const double (&wd)[6], const V3d& p, const Overworld_Cube& R) {
    const bool t01 = wd[1] < wd[0], t23 = wd[3] < wd[2], t45 = wd[5] < wd[4];
    const double lo01 = std::min(wd[0], wd[1]), lo23 = std::min(wd[2], wd[3]), lo45 = std::min(wd[4], wd[5]);
    const double hi01 = std::max(wd[0], wd[1]), hi23 = std::max(wd[2], wd[3]), hi45 = std::max(wd[4], wd[5]);
    const bool t0123 = lo23 < lo01;
    const double lo0123 = std::min(lo01, lo23), second0123 = std::min(std::max(lo01, lo23), std::min(hi01, hi23));
    const bool t_all = lo45 < lo0123;
    const double L = std::min(lo0123, lo45);
    const double second = std::min(std::max(lo0123, lo45), std::min(second0123, hi45));
    const auto& far = R.through_far;
    const double beyond0 = p.x - far[0], beyond1 = p.y - far[1], beyond2 = p.z - far[2];
    const double beyond3 = -(p.x - far[3]), beyond4 = -(p.y - far[4]), beyond5 = -(p.z - far[5]);
    const double beyond01 = t01 ? beyond1 : beyond0, beyond23 = t23 ? beyond3 : beyond2,
                 beyond45 = t45 ? beyond5 : beyond4;
    const double beyond = t_all ? beyond45 : (t0123 ? beyond23 : beyond01);
    const double wide = std::min(second, beyond);
    return {std::max(L, wide), wide > L};
}
#endif

// step_box where the nearest wall is the z wall at distance dz (the lower one where near_low; the
// lower among equals), every x and y wall lying farther (`across`, their least distance): the
// second distance is the other z wall's or `across`, and the far wall beyond is that z face's. In
// thin layers most passes are so (a flat box step asks only `through`; a capture or crossing next
// to a z wall needs L): a few minima in place of the whole tournament.
[[gnu::always_inline]] inline Step_Box z_wall_step_box(const double (&wd)[6], const V3d& p, const Overworld_Cube& R,
                                                      bool near_low, double dz, double across) {
    const double second = std::min(near_low ? wd[5] : wd[2], across);
    const double beyond = near_low ? p.z - R.through_far[2] : -(p.z - R.through_far[5]);
    const double wide = std::min(second, beyond);
    return {std::max(dz, wide), wide > dz};
}
