// The water droplets the view shows: the user's placed droplets, or in coverage mode an animated
// rain in which droplets appear at shuffled grid points with some jitter and fade out within two
// seconds, new ones keeping the count at the coverage target. No GL here: the view's droplet pass
// draws the list and the prism vertices made below.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "droplets.h"
#include "primitive_model.h"  // Float3

struct Rain_Droplet {
    float x = 0, y = 0;     // board coordinates
    float radius = 0;
    int64_t created = 0;    // system clock, nanoseconds
    float lifetime = 0;     // milliseconds
};

// Candidate centres of coverage mode: a square grid of the spacing at which one droplet per cell
// covers the coverage fraction, both ends included, i in the outer loop. Empty below a diameter
// of 0.5 mm, for a spacing that is not a positive finite number, or for more than kMaxGridPoints.
std::vector<std::pair<double, double>> make_droplet_grid(const Droplet_layer& droplets, double x_min, double x_max,
                                                         double y_min, double y_max);
constexpr size_t kMaxGridPoints = 4'000'000;

// The number of droplets coverage mode keeps alive is this target + 1. The target is
// trunc(X * Y * coverage / (pi r^2)) in single precision, at most kMaxRainDroplets; -1 (no rain
// at all) for a radius that is not positive or a count that is not finite.
int64_t rain_target_count(double board_x, double board_y, double coverage, double radius);
constexpr int64_t kMaxRainDroplets = 2000;

class Droplet_Rain {
public:
    // Seeds the generator from the clock (a one-time mix); tests pass fixed words.
    Droplet_Rain();
    Droplet_Rain(uint64_t s0, uint64_t s1);

    // One frame of coverage mode at `now` (nanoseconds): drops expired droplets and adds new
    // ones until the list holds target + 1.
    void step_coverage(const Droplet_layer& layer, double x_min, double x_max, double y_min, double y_max,
                       int64_t now);
    // Explicit mode: the list becomes the placed droplets, created now.
    void set_explicit(const Droplet_layer& layer, int64_t now);

    // Uniform in [0, 1): the generator's output as a signed number times 2^-64, plus 0.5.
    double uniform();
    uint64_t next();

    std::vector<Rain_Droplet> droplets;
    std::vector<int64_t> grid_order;  // shuffled grid indices
    uint64_t taken = 0;               // droplets taken from the grid so far

private:
    uint64_t s0_, s1_;
};

// The point at fraction u (0..1) of a droplet's outline: the circle of radius r, or for the
// rectangular shape (1) the rectangle of sizes sx, sy walked counter-clockwise from its lower
// right corner.
std::array<double, 2> droplet_ring_point(int32_t shape, double cx, double cy, double r, double sx, double sy, double u);

// Segments per droplet: 64, or 8 when more than 200 droplets are drawn.
int droplet_segments(size_t droplet_count);
// The visible alpha of a droplet at its age (ms): 0.35 fading linearly to 0 over its lifetime.
float droplet_alpha(const Rain_Droplet& d, int64_t now);
// The alpha factor of segment k of n: 0.5 + 0.25 (1 + cos(2 pi k / n)), full towards +x.
float droplet_segment_shade(int k, int n);

// The 12 vertices (four triangles: two sides, bottom and top) of segment k of n of a droplet
// centred at (cx, cy) in display coordinates, standing from the bottom heights b0, b1 (at the
// segment's ring points) and bc (centre) up by h.
std::array<Float3, 12> droplet_segment_vertices(int32_t shape, double cx, double cy, double r, double sx, double sy,
                                                int k, int n, double b0, double b1, double bc, double h);
