// Manhattan traces (meanders, U, L, rectangular loops, combs) drawn on the one metal layer of
// make_trace_pair, and an independent value of their partial self inductance: straight bars
// along the centre line of each leg, each bar split into parallel filaments across its width
// and thickness, every pair of parallel filaments summed with the exact (Neumann) formula for
// parallel filaments of any lengths and offsets. Perpendicular legs do not couple. The corner
// square of a bend is shared by the two legs that meet there, each running to its centre, as
// partial-element tools mesh a bend.
// A second value holds what the straight filaments leave out, the crowding of the steady
// current into the inner corner of each bend and into a stub's root: the current solved on the
// trace's own pixels and summed over every pair of them (manhattan_crowded_self). The same current
// with the potential held over each end's face, solved directly (manhattan_held_current), is the
// one the extraction's cells must carry pixel by pixel.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bin_test_world.h"

// A trace of `across` pixels: the corner squares [x, x + across) x [y, y + across) of its path,
// from the square at its first port to the square at its last; consecutive squares share a row
// or a column. Stubs are side branches that carry no current (a comb's teeth): rectangles in
// pixels of the same layer.
// A port the user placed: its pixel, the side of it (of {+x, -x, +y, -y}) that opens to the
// outside, and the copper held at the port's potential, through whose outer edges the current
// enters or leaves.
struct Manhattan_Port {
    std::pair<int, int> pixel;
    int side = 0;
    std::vector<std::pair<int, int>> face;
};

struct Manhattan_Trace {
    std::string name;
    int across = 1;
    std::vector<std::pair<int, int>> squares;
    std::vector<Bin_Test_Rect> stubs;
    // The two ports, first and last; none: the middle pixel of the outer side of each end square,
    // its face that whole side.
    std::vector<Manhattan_Port> ports{};
};

// The copper, with a border of `margin` pixels, and a port on the middle pixel of the outer side of
// each end square.
inline std::unique_ptr<Cube_Overworld> make_manhattan_world(const Manhattan_Trace& t, double dpi, int margin) {
    int x1 = 0, y1 = 0;
    std::vector<Bin_Test_Rect> copper;
    for (size_t i = 0; i + 1 < t.squares.size(); ++i) {
        const auto [ax, ay] = t.squares[i];
        const auto [bx, by] = t.squares[i + 1];
        copper.push_back({1, margin + std::min(ax, bx), margin + std::min(ay, by), margin + std::max(ax, bx) + t.across,
                          margin + std::max(ay, by) + t.across});
    }
    for (Bin_Test_Rect s : t.stubs) {
        s.x0 += margin, s.x1 += margin, s.y0 += margin, s.y1 += margin;
        copper.push_back(s);
    }
    for (const Bin_Test_Rect& r : copper) x1 = std::max(x1, r.x1), y1 = std::max(y1, r.y1);
    auto cw = make_bin_world(x1 + margin, y1 + margin, dpi, {{0, 0.01, 1.0}, {1, 0.0, 1.0}, {0, 0.01, 1.0}}, copper);
    // The port pixel: the middle of the end square's side that faces away from its neighbour.
    auto port = [&](size_t end, size_t next) {
        const auto [x, y] = t.squares[end];
        const auto [nx, ny] = t.squares[next];
        const int mid = t.across / 2;
        int px = x + mid, py = y + mid;
        if (nx > x) px = x;
        if (nx < x) px = x + t.across - 1;
        if (ny > y) py = y;
        if (ny < y) py = y + t.across - 1;
        add_io_port(*cw, 1, margin + px, margin + py);
    };
    if (t.ports.empty()) {
        port(0, 1);
        port(t.squares.size() - 1, t.squares.size() - 2);
    }
    for (const Manhattan_Port& p : t.ports) add_io_port(*cw, 1, margin + p.pixel.first, margin + p.pixel.second);
    return cw;
}

// A meander of `legs` legs `leg` pixels long (over the corner squares) running along y, `pitch`
// pixels apart (centre to centre), fed at the free ends of the first and last leg.
inline Manhattan_Trace meander(int legs, int leg, int pitch, int across) {
    Manhattan_Trace t{"meander " + std::to_string(legs), across, {}, {}};
    const int bottom = leg - across;
    for (int i = 0; i < legs; ++i) {
        const int x = i * pitch;
        const bool down = i % 2 == 0;
        t.squares.emplace_back(x, down ? 0 : bottom);
        t.squares.emplace_back(x, down ? bottom : 0);
    }
    return t;
}

// An L: an arm along x `along_x` pixels long, then one along y `along_y` long (over the corner).
inline Manhattan_Trace l_trace(int along_x, int along_y, int across) {
    return {"L", across, {{0, 0}, {along_x - across, 0}, {along_x - across, along_y - across}}, {}};
}

// A rectangular loop `side_x` by `side_y` pixels (outer edges) with a cut of `gap` pixels in the
// middle of its top side, fed at the two sides of the cut.
inline Manhattan_Trace rectangular_loop(int side_x, int side_y, int gap, int across) {
    const int right = side_x - across, bottom = side_y - across;
    const int left_end = (side_x - gap) / 2 - across, right_end = left_end + across + gap;
    return {"loop", across, {{left_end, 0}, {0, 0}, {0, bottom}, {right, bottom}, {right, 0}, {right_end, 0}}, {}};
}

// A comb: a spine along x `spine` pixels long fed at its ends, with `teeth` teeth `tooth` pixels
// long hanging from it, spaced evenly; the teeth carry no current.
inline Manhattan_Trace comb(int spine, int teeth, int tooth, int across) {
    Manhattan_Trace t{"comb", across, {{0, 0}, {spine - across, 0}}, {}};
    for (int k = 1; k <= teeth; ++k) {
        const int x = k * spine / (teeth + 1) - across / 2;
        t.stubs.push_back({1, x, across, x + across, across + tooth});
    }
    return t;
}

// A square spiral of `turns` turns, wound inwards clockwise from its outer corner: the outer side
// `side` pixels, `pitch` pixels from one turn to the next (centre to centre), fed at the outer
// end and at the inner end.
inline Manhattan_Trace square_spiral(int turns, int side, int pitch, int across) {
    Manhattan_Trace t{"spiral " + std::to_string(turns), across, {{0, 0}}, {}};
    static constexpr int kSteps[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    for (int i = 0; i < 4 * turns; ++i) {
        const int leg = side - across - (i == 0 ? 0 : pitch * ((i - 1) / 2));
        const auto [x, y] = t.squares.back();
        t.squares.emplace_back(x + kSteps[i % 4][0] * leg, y + kSteps[i % 4][1] * leg);
    }
    return t;
}

namespace manhattan_reference {

// (mu0 / 4 pi) times Neumann's integral of two parallel filaments along one axis, from a1 to a2
// and from b1 to b2, a distance d apart (metres, henries). For d = 0 (filaments on one line)
// the terms in ln d cancel between the four ends and are left out.
inline double parallel_filaments(double a1, double a2, double b1, double b2, double d) {
    auto F = [d](double u) {
        u = std::fabs(u);
        if (d == 0) return u == 0 ? 0.0 : u * std::log(2 * u) - u;
        return u * std::asinh(u / d) - std::sqrt(u * u + d * d);
    };
    return 1e-7 * (F(b2 - a1) + F(b1 - a2) - F(b1 - a1) - F(b2 - a2));
}

struct Leg {
    int axis;          // 0 along x, 1 along y
    double from, to;   // along the axis, metres (to > from: the current runs from `from` to `to`)
    double offset;     // the centre line's position across, metres
};

}  // namespace manhattan_reference

// A straight bar of uniform current along axis `axis` (0 x, 1 y, 2 z) from `from` to `to`
// (metres; the current runs that way), its cross-section centred on (`u`, `v`) in the two other
// axes (in the order x, y, z without the bar's own) and `su` by `sv` in size.
struct Current_Bar {
    int axis;
    double from, to, u, v, su, sv;
};

// The partial self inductance (henries) of a path of straight bars: the sum over every pair of
// parallel bars (perpendicular bars do not couple) of their partial mutual inductance, signed by
// their senses, each bar split into 16 x 16 filaments over its cross-section and every pair of
// filaments summed with Neumann's formula for parallel filaments (a filament's own term takes the
// geometric mean distance of its rectangle to itself, 0.2235 times the sum of its sides): the
// closed-form sum of bar self and mutual partial inductances of partial-element tools.
inline double current_bars_self(const std::vector<Current_Bar>& bars) {
    using manhattan_reference::parallel_filaments;
    constexpr int n = 16;
    double total = 0;
    for (const Current_Bar& p : bars)
        for (const Current_Bar& q : bars) {
            if (p.axis != q.axis) continue;
            const double sign = ((p.to - p.from) > 0) == ((q.to - q.from) > 0) ? 1 : -1;
            const double p1 = std::min(p.from, p.to), p2 = std::max(p.from, p.to);
            const double q1 = std::min(q.from, q.to), q2 = std::max(q.from, q.to);
            const bool same = &p == &q;
            const double fu = p.su / n, fv = p.sv / n, own = 0.2235 * (fu + fv);
            double sum = 0;
            for (int i = 0; i < n; ++i)
                for (int k = 0; k < n; ++k)
                    for (int j = 0; j < n; ++j)
                        for (int m = 0; m < n; ++m) {
                            const double du = p.u - q.u + (i + 0.5) * p.su / n - (j + 0.5) * q.su / n;
                            const double dv = p.v - q.v + (k + 0.5) * p.sv / n - (m + 0.5) * q.sv / n;
                            const double d = same && i == j && k == m ? own : std::hypot(du - (p.su - q.su) / 2, dv - (p.sv - q.sv) / 2);
                            sum += parallel_filaments(p1, p2, q1, q2, d);
                        }
            total += sign * sum / (n * n * n * n);
        }
    return total;
}

// The partial self inductance (henries) of the trace's current, `thickness` metres thick, drawn
// at `dpi` pixels per inch: the legs from end face to the centre of the first bend, from bend
// centre to bend centre, and from the last bend centre to the other end face. Each leg is split
// into 24 x 3 filaments over its width and thickness; a filament's own term takes the
// geometric mean distance of its rectangle to itself, 0.2235 times the sum of its sides.
inline double manhattan_reference_self(const Manhattan_Trace& t, double dpi, double thickness) {
    using namespace manhattan_reference;
    const double px = 0.0254 / dpi, w = t.across * px;
    std::vector<Leg> legs;
    const size_t n = t.squares.size();
    for (size_t i = 0; i + 1 < n; ++i) {
        const auto [ax, ay] = t.squares[i];
        const auto [bx, by] = t.squares[i + 1];
        const int axis = ay == by ? 0 : 1;
        double a = (axis == 0 ? ax : ay) * px + w / 2, b = (axis == 0 ? bx : by) * px + w / 2;
        const double sense = b > a ? 1 : -1;
        if (i == 0) a -= sense * w / 2;
        if (i + 2 == n) b += sense * w / 2;
        legs.push_back({axis, a, b, (axis == 0 ? ay : ax) * px + w / 2});
    }
    constexpr int nw = 24, nt = 3;
    const double fw = w / nw, ft = thickness / nt, own = 0.2235 * (fw + ft);
    double total = 0;
    for (const Leg& p : legs)
        for (const Leg& q : legs) {
            if (p.axis != q.axis) continue;
            const double sign = ((p.to - p.from) > 0) == ((q.to - q.from) > 0) ? 1 : -1;
            const double p1 = std::min(p.from, p.to), p2 = std::max(p.from, p.to);
            const double q1 = std::min(q.from, q.to), q2 = std::max(q.from, q.to);
            const bool same = &p == &q;
            double sum = 0;
            for (int i = 0; i < nw; ++i)
                for (int k = 0; k < nt; ++k)
                    for (int j = 0; j < nw; ++j)
                        for (int m = 0; m < nt; ++m) {
                            const double dy = p.offset - q.offset + (i - j) * fw, dz = (k - m) * ft;
                            double d = std::hypot(dy, dz);
                            if (same && i == j && k == m) d = own;
                            sum += parallel_filaments(p1, p2, q1, q2, d);
                        }
            total += sign * sum / (nw * nt * nw * nt);
        }
    return total;
}

// A current given per pixel by the currents through its sides, each along the positive axis (x
// along a row, y down the rows): through its low and its high side.
struct Side_Currents {
    std::vector<double> x_low, x_high, y_low, y_high;
    // The pixel's mean current along an axis.
    double mean_x(size_t k) const { return (x_low[k] + x_high[k]) / 2; }
    double mean_y(size_t k) const { return (y_low[k] + y_high[k]) / 2; }
};

// The partial self inductance (henries) of a current given per pixel (`at`, the currents through
// its sides in `c`) on a raster of `dpi` pixels per inch, `thickness` metres thick. Across a pixel
// the current density varies linearly from the current through one side to that through the
// opposite side (the rooftop basis of partial-element solvers), taken as two half-pixel filaments
// along the pixel's centre line with the mean of the current over their half. Every pair of
// filaments is summed with Neumann's formula for parallel filaments; a filament's own line takes
// the geometric mean distance of the pixel's cross-section, 0.2235 times its sides, and two side
// by side that of their two cross-sections.
inline double manhattan_pixel_pair_self(const std::vector<std::pair<int, int>>& at, const Side_Currents& c, double dpi,
                                        double thickness) {
    using manhattan_reference::parallel_filaments;
    const size_t n = at.size();
    const double p = 0.0254 / dpi, own = 0.2235 * (p + thickness);
    // The geometric mean distance of two pixels' cross-sections (a pixel wide, `thickness` high)
    // side by side, their centres k pixels apart: the mean of the logarithm of the distance over
    // both rectangles (midpoint rule, 24 x 8 points in each), k = 1 .. 16; farther, the distance.
    std::vector<double> gmd(17, 0.0);
    for (int k = 1; k <= 16; ++k) {
        constexpr int nw = 24, nt = 8;
        double sum = 0;
        for (int a = 0; a < nw; ++a)
            for (int b = 0; b < nw; ++b) {
                const double dy = k * p + (b - a) * p / nw;
                for (int e = 0; e < nt; ++e)
                    for (int g = 0; g < nt; ++g) sum += std::log(std::hypot(dy, (g - e) * thickness / nt));
            }
        gmd[static_cast<size_t>(k)] = std::exp(sum / (nw * nw * nt * nt));
    }
    auto side_by_side = [&](double d) {
        const long k = std::lround(d / p);
        return k <= 16 ? gmd[static_cast<size_t>(k)] : d;
    };
    // Per axis the half-pixel filaments: from, to along the axis, the offset across it, the current.
    struct Half {
        double from, to, offset, current;
    };
    std::vector<Half> halves[2];
    for (size_t k = 0; k < n; ++k) {
        const double x = at[k].first * p, y = at[k].second * p;
        const double xl = c.x_low[k], xh = c.x_high[k], yl = c.y_low[k], yh = c.y_high[k];
        if (xl != 0 || xh != 0) {
            halves[0].push_back({x, x + p / 2, y, (3 * xl + xh) / 4});
            halves[0].push_back({x + p / 2, x + p, y, (xl + 3 * xh) / 4});
        }
        if (yl != 0 || yh != 0) {
            halves[1].push_back({y, y + p / 2, x, (3 * yl + yh) / 4});
            halves[1].push_back({y + p / 2, y + p, x, (yl + 3 * yh) / 4});
        }
    }
    double sum = 0;
    for (const std::vector<Half>& list : halves)
        for (const Half& a : list)
            for (const Half& b : list) {
                const double d = a.offset == b.offset ? own : side_by_side(std::fabs(a.offset - b.offset));
                sum += a.current * b.current * parallel_filaments(a.from, a.to, b.from, b.to, d);
            }
    return sum;
}

namespace manhattan_reference {

// The trace's copper pixels (without the world's margin): their positions, and per pixel of the
// w x h raster its number (-1: no copper).
struct Pixels {
    int w = 0, h = 0;
    std::vector<int> index;
    std::vector<std::pair<int, int>> at;
    int cell(int x, int y) const { return x < 0 || y < 0 || x >= w || y >= h ? -1 : index[static_cast<size_t>(y * w + x)]; }
};

inline Pixels pixels_of(const Manhattan_Trace& t) {
    Pixels p;
    std::vector<Bin_Test_Rect> copper;
    for (size_t i = 0; i + 1 < t.squares.size(); ++i) {
        const auto [ax, ay] = t.squares[i];
        const auto [bx, by] = t.squares[i + 1];
        copper.push_back({1, std::min(ax, bx), std::min(ay, by), std::max(ax, bx) + t.across, std::max(ay, by) + t.across});
    }
    copper.insert(copper.end(), t.stubs.begin(), t.stubs.end());
    for (const Bin_Test_Rect& r : copper) p.w = std::max(p.w, r.x1), p.h = std::max(p.h, r.y1);
    p.index.assign(static_cast<size_t>(p.w * p.h), -1);
    for (const Bin_Test_Rect& r : copper)
        for (int y = r.y0; y < r.y1; ++y)
            for (int x = r.x0; x < r.x1; ++x)
                if (p.index[static_cast<size_t>(y * p.w + x)] < 0)
                    p.index[static_cast<size_t>(y * p.w + x)] = static_cast<int>(p.at.size()), p.at.emplace_back(x, y);
    return p;
}

constexpr int kSides[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};

// The side (of kSides) through which the end square `end` faces away from its neighbour `next`,
// and its pixels on that side.
inline int end_side(const Manhattan_Trace& t, size_t end, size_t next) {
    const auto [x, y] = t.squares[end];
    const auto [nx, ny] = t.squares[next];
    return nx > x ? 1 : nx < x ? 0 : ny > y ? 3 : 2;
}
inline std::vector<std::pair<int, int>> end_face(const Manhattan_Trace& t, size_t end, size_t next) {
    const auto [x, y] = t.squares[end];
    const auto [nx, ny] = t.squares[next];
    std::vector<std::pair<int, int>> face;
    for (int k = 0; k < t.across; ++k)
        face.emplace_back(nx != x ? (nx > x ? x : x + t.across - 1) : x + k, ny != y ? (ny > y ? y : y + t.across - 1) : y + k);
    return face;
}

}  // namespace manhattan_reference

// The steady current of the trace on its own pixels, for the unit current, with the potential held
// over the outer side of each end square (0 at the first, 1 at the last): Laplace's equation on
// the pixel graph solved directly (banded Cholesky factorisation, the pixels numbered along the
// raster's longer side), each pixel's current along an axis the mean of its two faces' (a face to
// the outside carries nothing, an end's face what its pixel passes on).
struct Raster_Current {
    manhattan_reference::Pixels pixels;
    std::vector<double> ix, iy;
    Side_Currents sides;
};

// The steady current on any pixels, with the potential held over the faces of the two ports (0 at
// the first, 1 at the second), solved as above.
inline Raster_Current held_current(manhattan_reference::Pixels pixels, const std::vector<Manhattan_Port>& ports) {
    using namespace manhattan_reference;
    Raster_Current c{std::move(pixels), {}, {}, {}};
    const Pixels& P = c.pixels;
    const size_t n = P.at.size();
    std::vector<double> held(n, -1.0);
    std::vector<int> feed(n, -1);
    for (size_t p = 0; p < 2; ++p)
        for (const auto& [x, y] : ports[p].face)
            if (const int k = P.cell(x, y); k >= 0) held[static_cast<size_t>(k)] = static_cast<double>(p), feed[static_cast<size_t>(k)] = ports[p].side;
    // The free pixels, numbered along the longer side so that neighbours lie within a band.
    const bool by_column = P.w >= P.h;
    std::vector<int> number(n, -1);
    std::vector<size_t> order;
    for (int a = 0; a < (by_column ? P.w : P.h); ++a)
        for (int b = 0; b < (by_column ? P.h : P.w); ++b) {
            const int k = by_column ? P.cell(a, b) : P.cell(b, a);
            if (k >= 0 && held[static_cast<size_t>(k)] < 0) number[static_cast<size_t>(k)] = static_cast<int>(order.size()), order.push_back(static_cast<size_t>(k));
        }
    const size_t m = order.size();
    size_t band = 0;
    for (size_t r = 0; r < m; ++r)
        for (const auto& s : kSides)
            if (const int k = P.cell(P.at[order[r]].first + s[0], P.at[order[r]].second + s[1]); k >= 0 && number[static_cast<size_t>(k)] >= 0)
                band = std::max(band, r - std::min(r, static_cast<size_t>(number[static_cast<size_t>(k)])));
    // Row r of the lower band holds columns r - band .. r.
    const size_t bw = band + 1;
    std::vector<double> L(m * bw, 0.0), rhs(m, 0.0);
    auto at = [&](size_t r, size_t col) -> double& { return L[r * bw + (col + band - r)]; };
    for (size_t r = 0; r < m; ++r)
        for (const auto& s : kSides) {
            const int k = P.cell(P.at[order[r]].first + s[0], P.at[order[r]].second + s[1]);
            if (k < 0) continue;
            at(r, r) += 1;
            if (held[static_cast<size_t>(k)] >= 0) rhs[r] += held[static_cast<size_t>(k)];
            else if (static_cast<size_t>(number[static_cast<size_t>(k)]) < r) at(r, static_cast<size_t>(number[static_cast<size_t>(k)])) -= 1;
        }
    for (size_t r = 0; r < m; ++r)
        for (size_t col = r - std::min(r, band); col <= r; ++col) {
            double v = at(r, col);
            for (size_t q = std::max(r - std::min(r, band), col - std::min(col, band)); q < col; ++q) v -= at(r, q) * at(col, q);
            at(r, col) = col == r ? std::sqrt(v) : v / at(col, col);
        }
    std::vector<double> u(rhs);
    for (size_t r = 0; r < m; ++r) {
        for (size_t q = r - std::min(r, band); q < r; ++q) u[r] -= at(r, q) * u[q];
        u[r] /= at(r, r);
    }
    for (size_t r = m; r-- > 0;) {
        u[r] /= at(r, r);
        for (size_t q = r - std::min(r, band); q < r; ++q) u[q] -= at(r, q) * u[r];
    }
    std::vector<double> phi(n);
    for (size_t k = 0; k < n; ++k) phi[k] = held[k] >= 0 ? held[k] : u[static_cast<size_t>(number[k])];
    // Per pixel the current out of each side; an end's face feeds what its pixel passes on.
    std::vector<std::array<double, 4>> f(n);
    double total = 0;
    for (size_t k = 0; k < n; ++k) {
        double passed = 0;
        for (int s = 0; s < 4; ++s) {
            const int q = P.cell(P.at[k].first + kSides[s][0], P.at[k].second + kSides[s][1]);
            f[k][static_cast<size_t>(s)] = q >= 0 ? phi[k] - phi[static_cast<size_t>(q)] : 0.0;
            passed += f[k][static_cast<size_t>(s)];
        }
        if (feed[k] >= 0) f[k][static_cast<size_t>(feed[k])] = -passed;
        if (held[k] == 1) total += passed;
    }
    c.ix.resize(n), c.iy.resize(n);
    c.sides = {std::vector<double>(n), std::vector<double>(n), std::vector<double>(n), std::vector<double>(n)};
    for (size_t k = 0; k < n; ++k) {
        c.sides.x_low[k] = -f[k][1] / total, c.sides.x_high[k] = f[k][0] / total;
        c.sides.y_low[k] = -f[k][3] / total, c.sides.y_high[k] = f[k][2] / total;
        c.ix[k] = c.sides.mean_x(k);
        c.iy[k] = c.sides.mean_y(k);
    }
    return c;
}

inline Raster_Current manhattan_held_current(const Manhattan_Trace& t) {
    using namespace manhattan_reference;
    std::vector<Manhattan_Port> ports = t.ports;
    if (ports.empty()) {
        const size_t last = t.squares.size() - 1;
        ports.push_back({{}, end_side(t, 0, 1), end_face(t, 0, 1)});
        ports.push_back({{}, end_side(t, last, last - 1), end_face(t, last, last - 1)});
    }
    return held_current(pixels_of(t), ports);
}

// The partial self inductance (henries) of the trace's steady current, which crowds into the
// inner corner of every bend and reaches a little into a stub: the current found on the trace's
// own pixels (`dpi`, `thickness` metres thick) from Laplace's equation, fed across the whole outer
// side of each end square, and summed over every pair of pixels by manhattan_pixel_pair_self (the
// current varying linearly across each pixel from side to side).
inline double manhattan_crowded_self(const Manhattan_Trace& t, double dpi, double thickness) {
    using namespace manhattan_reference;
    const Pixels P = pixels_of(t);
    const int w = P.w, h = P.h;
    const std::vector<std::pair<int, int>>& at = P.at;
    const size_t n = at.size();
    auto cell = [&](int x, int y) { return P.cell(x, y); };
    // The feed of each end: the pixels of the end square's side facing away from its neighbour,
    // linked (half a pixel away) to the potential 0 at the first end and 1 at the last.
    std::vector<double> feed(n, 0.0), fed(n, 0.0);
    std::vector<int> feed_side(n, -1);  // the side (of kSides) the feed lies on
    auto feed_end = [&](size_t end, size_t next, double potential) {
        for (const auto& [px, py] : end_face(t, end, next)) {
            const size_t i = static_cast<size_t>(cell(px, py));
            feed[i] = 2, fed[i] = potential;
            feed_side[i] = end_side(t, end, next);
        }
    };
    feed_end(0, 1, 0.0);
    feed_end(t.squares.size() - 1, t.squares.size() - 2, 1.0);
    std::vector<double> phi(n, 0.5);
    const double omega = 2 / (1 + M_PI / static_cast<double>(std::max(w, h) * 2));
    for (int sweep = 0; sweep < 200000; ++sweep) {
        double change = 0;
        for (size_t i = 0; i < n; ++i) {
            double sum = feed[i] * fed[i], weight = feed[i];
            for (const auto& s : kSides)
                if (const int k = cell(at[i].first + s[0], at[i].second + s[1]); k >= 0) sum += phi[static_cast<size_t>(k)], weight += 1;
            const double next = phi[i] + omega * (sum / weight - phi[i]);
            change = std::max(change, std::fabs(next - phi[i]));
            phi[i] = next;
        }
        if (change < 1e-13) break;
    }
    double total = 0;
    for (size_t i = 0; i < n; ++i)
        if (fed[i] == 1.0) total += feed[i] * (1.0 - phi[i]);
    // A pixel's current along each axis: the mean of its two faces' (a fed face carries its feed,
    // a face to the outside nothing).
    Side_Currents sides{std::vector<double>(n), std::vector<double>(n), std::vector<double>(n), std::vector<double>(n)};
    for (size_t i = 0; i < n; ++i) {
        double f[4];
        for (int s = 0; s < 4; ++s) {
            const int k = cell(at[i].first + kSides[s][0], at[i].second + kSides[s][1]);
            f[s] = k >= 0 ? phi[static_cast<size_t>(k)] - phi[i] : 0.0;
        }
        if (feed_side[i] >= 0) f[feed_side[i]] = feed[i] * (fed[i] - phi[i]);
        sides.x_low[i] = -f[1] / total, sides.x_high[i] = f[0] / total;
        sides.y_low[i] = -f[3] / total, sides.y_high[i] = f[2] / total;
    }
    return manhattan_pixel_pair_self(at, sides, dpi, thickness);
}
