/*
 * Draws the circuit diagram's symbols, wires and capacitance annotations into ImGui draw lists, in
 * screen pixels with y growing downwards. A wire is first routed as an L between two node sides,
 * then draw_wire_path moves it off the wires drawn before it, squares it, hops it over crossings
 * and appends it to the shared list, so the order of drawing decides which wire gives way. A
 * capacitance link takes its path from a Coupling_Router built over the node boxes;
 * draw_coupling_curve draws it and hands back only a wished label place. place_annotation_labels
 * then settles these wishes against each other, and draw_annotation_labels must get its result
 * with the same label list. The define has to precede the first ImGui include, or the vector
 * operators used below do not exist.
 */
#define IMGUI_DEFINE_MATH_OPERATORS
#include "korGL/crosstalk_gui_drawing.h"

#include <imgui/imgui_internal.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <queue>
#include <utility>

// ---- symbols

ImVec2 rotate_quarter_turns(int rotation, ImVec2 c, ImVec2 p) {
    // Quarter turns only swap and negate the offset, so no rounding creeps in. With y downwards a
    // turn is clockwise on screen: for rotation 1 an offset of (6, 0) becomes (0, 6), so the right
    // terminal ends up below. Values other than 1, 2 and 3 leave the point where it is.
    const ImVec2 d(p.x - c.x, p.y - c.y);
    switch (rotation) {
        case 1: return ImVec2(c.x - d.y, c.y + d.x);
        case 2: return ImVec2(c.x - d.x, c.y - d.y);
        case 3: return ImVec2(c.x + d.y, c.y - d.x);
        default: return p;
    }
}

// Two strokes meeting in a tip, with the open end 3 pixels to the body's side of the terminal. At
// scale 5 and terminal (100, 50), pointing to minus x, the arms start at (103, 45) and (103, 55)
// and meet at (98, 50). The turn is about the terminal itself, so the caller passes a terminal
// that is already turned about the component's centre.
void draw_terminal_arrow(bool towards_minus_x, ImVec2 t, int scale, ImDrawList* list, ImU32 color, int rotation) {
    const float s = static_cast<float>(scale);
    const float e = towards_minus_x ? t.x + 3 : t.x - 3;
    const float tip = towards_minus_x ? e - s : e + s;
    const ImVec2 a = rotate_quarter_turns(rotation, t, ImVec2(e, t.y - s));
    const ImVec2 b = rotate_quarter_turns(rotation, t, ImVec2(tip, t.y));
    const ImVec2 c = rotate_quarter_turns(rotation, t, ImVec2(e, t.y + s));
    list->AddLine(a, b, color, 1);
    list->AddLine(b, c, color, 1);
}

namespace {

// Points of a pictogram in units of the scale (half steps in double precision), turned about
// the centre.
struct Pen {
    ImDrawList* list;
    ImVec2 c;
    ImU32 color;
    int s;
    int r;
    bool labels;
    ImVec2 at(double dx, double dy) const {
        return rotate_quarter_turns(r, c, ImVec2(static_cast<float>(c.x + dx * s), static_cast<float>(c.y + dy * s)));
    }
    // A point given in units plus fixed pixels.
    ImVec2 at_px(double dx, double dy, double px, double py) const {
        // The pixels are added before the turn, so a dash laid out in pixels turns with the rest
        // of the symbol.
        return rotate_quarter_turns(r, c, ImVec2(static_cast<float>(c.x + dx * s + px), static_cast<float>(c.y + dy * s + py)));
    }
    void line(double x0, double y0, double x1, double y1, float w) const { list->AddLine(at(x0, y0), at(x1, y1), color, w); }
    void bezier(ImVec2 p0, ImVec2 p1, ImVec2 p2, ImVec2 p3, float w, int segments) const {
        list->AddBezierCubic(at(p0.x, p0.y), at(p1.x, p1.y), at(p2.x, p2.y), at(p3.x, p3.y), color, w, segments);
    }
    void rect(double x0, double y0, double x1, double y1) const { list->AddRect(at(x0, y0), at(x1, y1), color, 3, 0, 1.5f); }
    void triangle(double x0, double y0, double x1, double y1, double x2, double y2) const {
        list->AddTriangleFilled(at(x0, y0), at(x1, y1), at(x2, y2), color);
    }
    void arrow(double dx, double dy, bool towards_minus_x) const {
        // at() turns the terminal's position about the centre and the same rotation then turns the
        // arrow about that terminal: place and direction are each turned once.
        if (labels) draw_terminal_arrow(towards_minus_x, at(dx, dy), s, list, color, r);
    }
    void outward_arrows() const {
        arrow(-6, 0, true);
        arrow(6, 0, false);
    }
    void leads_at(double inner) const {
        // The terminals of two-pin symbols lie 6 units from the centre; `inner` is where the body
        // begins, so it must match the body drawn with it.
        line(-inner, 0, -6, 0, 1.5f);
        line(inner, 0, 6, 0, 1.5f);
    }
    // Minus at (-4.5, -2) and plus at (4.5, -2), arms of half a unit.
    void polarity() const {
        line(-5.0, -2, -4.0, -2, 1);
        line(4.0, -2, 5.0, -2, 1);
        line(4.5, -2.5, 4.5, -1.5, 1);
    }
    // The centre is its own image under the turn, so it needs no at(). The radius of 3 units is
    // where leads_at(3) starts.
    void source_circle() const { list->AddCircle(c, 3.0f * s, color, 32, 1.5f); }
};

}  // namespace

// Draws one symbol by its code; an unknown code draws nothing. Shapes are given unturned and Pen
// turns them, so a new symbol needs no rotation cases. Codes 2 and 4 draw 1 and 3 first and add a
// through line with arrows. Only codes 16 and 17 look different with pins_swapped.
void draw_component_symbol(ImDrawList* list, uint32_t code, ImVec2 center, ImU32 color, int scale, bool labels,
                           int rotation, bool pins_swapped) {
    if (list == nullptr) return;
    const Pen p{list, center, color, scale, rotation, labels};
    switch (code) {
        case 1:
            p.line(0, 0, 0, 4, 1.5f);
            p.line(-3, 4, 3, 4, 1.5f);
            if (labels) list->AddText(p.at(-3, 4), IM_COL32(128, 128, 128, 255), "GND");
            break;
        case 2:
            draw_component_symbol(list, 1, center, color, scale, labels, rotation, false);
            p.line(-6, 0, 6, 0, 1.5f);
            p.outward_arrows();
            break;
        case 3:
            p.line(0, 0, 0, -4, 1.5f);
            p.line(-2, -2, 0, -4, 1.5f);
            p.line(2, -2, 0, -4, 1.5f);
            p.polarity();
            break;
        case 4:
            draw_component_symbol(list, 3, center, color, scale, labels, rotation, false);
            p.line(-6, 0, 6, 0, 1.5f);
            p.outward_arrows();
            break;
        case 5:
        case 11:
        case 12:
            // The three codes share circle, leads, arrows and polarity marks; only the waveform
            // inside the circle differs.
            p.source_circle();
            if (code == 5) {
                p.line(-1.5, 1.5, -1.5, -1.5, 1);
                p.line(-1.5, -1.5, 0, -1.5, 1);
                p.line(0, -1.5, 0, 1.5, 1);
                p.line(0, 1.5, 1.5, 1.5, 1);
                p.line(1.5, 1.5, 1.5, -1.5, 1);
            } else if (code == 11) {
                p.bezier({-1.5f, 1.5f}, {-1.5f, -1.5f}, {1.5f, -1.5f}, {1.5f, 1.5f}, 1, 0);
                p.bezier({-1.5f, -1.5f}, {-1.5f, 1.5f}, {1.5f, 1.5f}, {1.5f, -1.5f}, 1, 0);
            } else {
                p.bezier({-2.5f, 0}, {0, 0}, {1, 5}, {0.5f, 0}, 1, 0);
                p.bezier({0.5f, 0}, {0.5f, 1}, {3, 0}, {3, 0}, 1, 0);
            }
            p.leads_at(3);
            p.outward_arrows();
            p.polarity();
            break;
        case 6:
            p.line(-1, -3, -1, 3, 1.5f);
            p.line(1, -3, 1, 3, 1.5f);
            p.leads_at(1);
            p.outward_arrows();
            break;
        case 7: {
            p.leads_at(4);
            // The first and last points are the inner ends of the leads at -4 and 4, so the zigzag
            // joins them without a gap.
            const ImVec2 zig[] = {p.at(-4, 0), p.at(-3, -3), p.at(-1, 3), p.at(1, -3), p.at(3, 3), p.at(4, 0)};
            list->AddPolyline(zig, 6, color, 0, 1.5f);
            p.outward_arrows();
            break;
        }
        case 8:
            p.leads_at(4);
            for (int k = 0; k < 4; ++k) {
                // Four humps of 2 units each: k = 0 spans -4 to -2 and k = 3 spans 2 to 4, which
                // closes the row against both leads.
                const float x0 = static_cast<float>(-4 + 2 * k), x1 = static_cast<float>(-2 + 2 * k);
                p.bezier({x0, 0}, {x0, -2}, {x1, -2}, {x1, 0}, 1.5f, 8);
            }
            // The halving is in whole numbers: scale 5 gives a radius of 2 pixels.
            list->AddCircle(p.at(3, 1), static_cast<float>(scale / 2), color, 16, 1.5f);
            p.outward_arrows();
            break;
        case 9: {
            p.rect(-6, -3, 6, 3);
            p.rect(-5, 3, 5, 4);
            p.rect(-5, -2, 1, 2);
            p.bezier({-4, 0}, {-4, -1.25f}, {-2, -1.25f}, {-2, 0}, 1.5f, 0);
            p.bezier({-2, 0}, {-2, 1.25f}, {0, 1.25f}, {0, 0}, 1.5f, 0);
            // Dotted cross-hair: 1-pixel dashes every 3 pixels, whatever the scale.
            for (int y = -2 * scale; y + 1 < 2 * scale; y += 3)
                list->AddLine(p.at_px(-2, 0, 0, y), p.at_px(-2, 0, 0, y + 1), color, 1);
            // The dashes stay within the inner rectangle, which spans -5 to 1 unit across; its
            // middle is the -2 on which the vertical dashes stand. At scale 4 the last dash starts
            // at x = 1 and ends at 2, short of the edge at 4.
            for (int x = -5 * scale; x + 1 < scale; x += 3)
                list->AddLine(p.at_px(0, 0, x, 0), p.at_px(0, 0, x + 1, 0), color, 1);
            for (double kx : {2.5, 4.5})
                for (double ky : {-1.5, 0.0, 1.5}) list->AddCircle(p.at(kx, ky), static_cast<float>(0.5 * scale), color, 16, 1);
            // These two arrows point at the body, unlike outward_arrows: the left one towards plus
            // x, the right one towards minus x, each one unit outside the rectangle's edge.
            p.arrow(-7, 0, false);
            p.arrow(7, 0, true);
            p.line(-8.5, 3, -6.5, 3, 1);
            p.line(-7.5, 2, -7.5, 4, 1);
            p.line(6.5, 3, 8.5, 3, 1);
            break;
        }
        case 10:
            p.line(-6, 0, 6, 0, 1.5f);
            p.triangle(-1.5, -2, -1.5, 2, 1.5, 0);
            p.line(1.5, -2, 1.5, 2, 1.5f);
            p.outward_arrows();
            break;
        case 14:
        case 15:
        case 16:
        case 17: {
            p.triangle(3, 0, -3, 4, -3, -4);
            // Height of the plus pin in units, the minus pin being its mirror image. Unswapped,
            // plus is at -3, above the axis before the symbol is turned.
            const double pos = pins_swapped ? 3 : -3, neg = -pos;
            if (code == 14) {
                p.line(3, 0, 6, 0, 1.5f);
                p.arrow(6, 0, false);
            } else if (code == 15) {
                p.line(-3, 0, -6, 0, 1.5f);
                p.arrow(-6, 0, true);
            } else if (code == 16) {
                p.arrow(6, pos, false);
                p.line(2.5, pos, 4.5, pos, 0.75f);
                p.line(3.5, pos - 1, 3.5, pos + 1, 0.75f);
                p.arrow(6, neg, false);
                p.line(2.5, neg, 4.5, neg, 0.75f);
            } else {
                p.arrow(-7, pos, true);
                p.line(-5.5, pos, -3.5, pos, 0.75f);
                p.line(-4.5, pos - 1, -4.5, pos + 1, 0.75f);
                p.arrow(-7, neg, true);
                p.line(-5.5, neg, -3.5, neg, 0.75f);
            }
            break;
        }
        default: break;
    }
}

// ---- wire routing

namespace {

// The sides are numbered 0 top, 1 left, 2 bottom and 3 right. route_wire's loops count through the
// same numbers, and Coupling_Router::path orders its side points alike, so renumbering one means
// renumbering the others.
ImVec2 attach_point(ImVec2 pos, ImVec2 size, int side) {
    const float half_w = static_cast<float>(static_cast<double>(size.x) / 2.0);
    const float half_h = static_cast<float>(static_cast<double>(size.y) / 2.0);
    switch (side) {
        case 0: return ImVec2(pos.x + half_w, pos.y);
        case 1: return ImVec2(pos.x, pos.y + half_h);
        case 2: return ImVec2(pos.x + half_w, pos.y + size.y);
        default: return ImVec2(pos.x + size.x, pos.y + half_h);
    }
}

// Length along the axes, each step cut to whole pixels, so routes that differ by a fraction of a
// pixel tie. (0, 0), (0, 10.7), (5.9, 10.7) costs 10 + 5 = 15. A path of fewer than two points
// costs 0.
long route_cost(const Wire_Path& path) {
    long cost = 0;
    for (size_t i = 1; i < path.size(); ++i)
        cost += std::labs(static_cast<int32_t>(path[i].x - path[i - 1].x)) + std::labs(static_cast<int32_t>(path[i].y - path[i - 1].y));
    return cost;
}

// Exact comparison of floats works because corners are made by copying coordinates, not by
// computing them. A segment of no length counts as both vertical and horizontal.
bool vertical(ImVec2 a, ImVec2 b) { return a.x == b.x; }
bool horizontal(ImVec2 a, ImVec2 b) { return a.y == b.y; }

// The ends may come in either order, and ranges that only touch count as overlapping: 0 to 10 and
// 10 to 20 give 10 <= 10.
bool ranges_overlap(double a0, double a1, double b0, double b1) {
    return std::max(std::min(a0, a1), std::min(b0, b1)) <= std::min(std::max(a0, a1), std::max(b0, b1));
}

}  // namespace

// Goes along y first, then along x. There are three points even when the ends share a coordinate,
// so one segment may have no length.
Wire_Path make_l_route(ImVec2 start, ImVec2 end) { return {start, ImVec2(start.x, end.y), end}; }

// Tries each allowed pair of sides, at most 16, and keeps the cheapest L; a negative side leaves
// that end free. Boxes of 40 by 20 at (0, 0) and (100, 0) with both ends free are joined from
// right (40, 10) to left (100, 10) at cost 60, while top to top would cost 100. A side above 3
// matches nothing and gives an empty path.
Wire_Path route_wire(ImVec2 start, ImVec2 end, int start_side, int end_side, ImVec2 start_size, ImVec2 end_size,
                     const std::vector<Wire_Path>&) {
    Wire_Path best;
    long best_cost = 0;
    for (int a = 0; a < 4; ++a) {
        if (start_side >= 0 && a != start_side) continue;
        for (int b = 0; b < 4; ++b) {
            if (end_side >= 0 && b != end_side) continue;
            Wire_Path candidate = make_l_route(attach_point(start, start_size, a), attach_point(end, end_size, b));
            const long cost = route_cost(candidate);
            // The strict comparison keeps the first pair found on a tie, so equally long routes do
            // not flicker between sides from frame to frame.
            if (best.empty() || cost < best_cost) best = std::move(candidate), best_cost = cost;
        }
    }
    return best;
}

Wire_Path route_wire_to_node(ImVec2 start, ImVec2 end, int start_side, ImVec2 start_size, ImVec2 end_size,
                             const std::vector<Wire_Path>& obstacles) {
    return route_wire(start, end, start_side, -1, start_size, end_size, obstacles);
}

// Puts a small bracket of four points between path[a] and path[a + 1] at fraction t of that
// segment, and returns how many points were added. From (0, 0) to (100, 0) with t = 0.5 the new
// points are (47, 0), (47, -3), (53, -3), (53, 0). The points after a move up by four, so indices
// and iterators the caller holds past a are stale.
int insert_crossing_hop(Wire_Path& path, size_t a, double t) {
    const ImVec2 A = path[a], B = path[a + 1];
    const double px = A.x + t * (static_cast<double>(B.x) - A.x), py = A.y + t * (static_cast<double>(B.y) - A.y);
    const double dx = static_cast<double>(A.x) - B.x, dy = static_cast<double>(A.y) - B.y;
    auto pt = [](double x, double y) { return ImVec2(static_cast<float>(x), static_cast<float>(y)); };
    Wire_Path hop;
    bool forward;
    // A mostly horizontal segment is bridged upwards, otherwise the bridge goes to the left; an
    // exact diagonal takes the second form.
    if (dx * dx > dy * dy) {
        hop = {pt(px - 3, py), pt(px - 3, py - 3), pt(px + 3, py - 3), pt(px + 3, py)};
        forward = B.x > A.x;
    } else {
        hop = {pt(px, py - 3), pt(px - 3, py - 3), pt(px - 3, py + 3), pt(px, py + 3)};
        forward = B.y > A.y;
    }
    // The brackets are written for a segment running towards larger coordinates. Without the
    // reversal a segment running the other way would double back over its own hop.
    if (!forward) std::reverse(hop.begin(), hop.end());
    path.insert(path.begin() + static_cast<std::ptrdiff_t>(a) + 1, hop.begin(), hop.end());
    return 4;
}

// Works in four steps on the caller's path, in place: move aside, square, hop, draw. Returns
// whether the mouse is within d pixels of it. drawn_paths should hold only this frame's wires: a
// copy left from an earlier frame would push the wire off its own old place.
bool draw_wire_path(ImDrawList* list, Wire_Path& path, ImU32 color, std::vector<Wire_Path>& drawn_paths,
                    const std::vector<Wire_Path>&, int d) {
    if (path.empty()) return false;
    // The unmoved shape is kept because the squaring step has to know which segments were straight
    // before the move. Both lists must keep the same length and indices for that.
    Wire_Path reference = path;
    // Separation from the paths drawn before: overlapping parallel runs move aside.
    for (const Wire_Path& q : drawn_paths) {
        if (q.size() < 2 || path.size() < 2) continue;
        for (size_t k = 0; k + 1 < q.size(); ++k) {
            const ImVec2 q0 = q[k], q1 = q[k + 1];
            for (size_t j = 0; j + 1 < path.size(); ++j) {
                ImVec2& r0 = path[j];
                ImVec2& r1 = path[j + 1];
                if (vertical(q0, q1) && vertical(r0, r1) && ranges_overlap(r0.y, r1.y, q0.y, q1.y) &&
                    std::fabs(static_cast<double>(r0.x) - q0.x) < 2.0 * d) {
                    // Both ends move together, so the run stays vertical. With d = 3 and an
                    // earlier wire at x = 100, a run at 101 goes to 106 and one at 99 goes to 94;
                    // an exact overlap goes to the right.
                    const float x = r0.x < q0.x ? q0.x - 2.0f * d : q0.x + 2.0f * d;
                    r0.x = r1.x = x;
                }
                if (horizontal(q0, q1) && horizontal(r0, r1) && ranges_overlap(r0.x, r1.x, q0.x, q1.x) &&
                    std::fabs(static_cast<double>(r0.y) - q0.y) < 3.0) {
                    // The horizontal spacing is a fixed 3 pixels and does not follow d: beside an
                    // earlier run at y = 50, one at 49 moves to 47.
                    const float y = r0.y < q0.y ? q0.y - 3.0f : q0.y + 3.0f;
                    r0.y = r1.y = y;
                }
            }
        }
    }
    // Squaring again: a moved segment drags its neighbours back to right angles.
    for (size_t i = 1; i < reference.size();) {
        // A formerly vertical segment whose ends now differ in x: a neighbouring run moved the
        // point they share. The horizontal case further down is the same with the axes exchanged.
        if (reference[i - 1].x == reference[i].x && path[i - 1].x != path[i].x) {
            if (i == 1) {
                // There is no segment before the first, so the start point simply follows its
                // neighbour.
                path[0].x = path[1].x;
                i = 2;
            } else if (reference[i - 2].x == reference[i - 1].x) {
                // The segment before runs in the same direction, so sliding the shared point would
                // tilt that one instead. A corner is inserted and the wire makes a jog: (6, 10) to
                // (0, 20) becomes (6, 10), (6, 20), (0, 20). The reference gets a matching point
                // to keep the indices aligned, and i steps over both new segments.
                path.insert(path.begin() + static_cast<std::ptrdiff_t>(i), ImVec2(path[i - 1].x, path[i].y));
                reference.insert(reference.begin() + static_cast<std::ptrdiff_t>(i), ImVec2(reference[i - 1].x, reference[i].y));
                i += 2;
            } else {
                // The segment before is not vertical, so the shared point can slide along x
                // without breaking that segment's right angle.
                path[i - 1].x = path[i].x;
                i += 1;
            }
        } else if (reference[i - 1].y == reference[i].y && path[i - 1].y != path[i].y) {
            if (i == 1) {
                path[0].y = path[1].y;
                i = 2;
            } else if (reference[i - 2].y == reference[i - 1].y) {
                path.insert(path.begin() + static_cast<std::ptrdiff_t>(i), ImVec2(path[i].x, path[i - 1].y));
                reference.insert(reference.begin() + static_cast<std::ptrdiff_t>(i), ImVec2(reference[i].x, reference[i - 1].y));
                i += 2;
            } else {
                path[i - 1].y = path[i].y;
                i += 1;
            }
        } else {
            i += 1;
        }
    }
    // Hops over the earlier wires' crossings.
    for (const Wire_Path& q : drawn_paths) {
        if (q.size() < 2) continue;
        for (size_t k = 0; k + 1 < q.size(); ++k) {
            const double ax = q[k].x, ay = q[k].y, bx = q[k + 1].x, by = q[k + 1].y;
            for (size_t j = 0; j + 1 < path.size();) {
                // Read afresh on each pass, because a hop inserted for an earlier segment has
                // changed the path.
                const double cx = path[j].x, cy = path[j].y, ex = path[j + 1].x, ey = path[j + 1].y;
                // q(u) = a + u (b - a), path(v) = c + v (e - c).
                const double den = (bx - ax) * (ey - cy) - (by - ay) * (ex - cx);
                // For parallel segments den is 0, the quotients become infinite or NaN and fail
                // the range test below, so no hop is made and no separate check is needed.
                const double u = ((cx - ax) * (ey - cy) - (cy - ay) * (ex - cx)) / den;
                const double v = ((cx - ax) * (by - ay) - (cy - ay) * (bx - ax)) / den;
                // The ranges include the start and leave out the end, so a crossing exactly on a
                // corner is counted for one of the two segments meeting there, not for both.
                if (u >= 0 && u < 1 && v >= 0 && v < 1) {
                    insert_crossing_hop(path, j, v);
                    // The hop's four points sit at j + 1 to j + 4 and the old end of the segment
                    // is now at j + 5. Going on from there avoids hopping over the same crossing
                    // again; two straight segments cross only once, so the remainder needs no test
                    // against this one.
                    j += 5;
                } else {
                    j += 1;
                }
            }
        }
    }
    // Stored after moving and hopping, so later wires keep off the shape as drawn.
    drawn_paths.push_back(path);
    bool hovered = false;
    for (size_t i = 1; i < path.size(); ++i) {
        const ImVec2 a = path[i - 1], b = path[i];
        const ImVec2 lo(std::min(a.x, b.x) - d, std::min(a.y, b.y) - d), hi(std::max(a.x, b.x) + d, std::max(a.y, b.y) + d);
        // The false turns off clipping to the current window's clip rectangle. The loop goes on
        // after a hit, since the remaining segments still have to be drawn.
        if (ImGui::IsMouseHoveringRect(lo, hi, false)) hovered = true;
        list->AddLine(a, b, color, 1);
    }
    list->AddCircleFilled(path.front(), static_cast<float>(d), color);
    list->AddCircleFilled(path.back(), static_cast<float>(d), color);
    return hovered;
}

// A candidate replaces the best so far only if it is worse in neither length nor bends, and on a
// full tie the later one wins. The order therefore matters: after one of length 100 with bend
// score 2, one of 90 with score 4 is passed over. The list must not be empty, as an element is
// returned by reference to its index.
Wire_Path choose_wire_route(const std::vector<Wire_Path>& candidates) {
    auto sign = [](float v) { return (v > 0 || std::isnan(v)) ? 1 : v == 0 ? 0 : -1; };
    unsigned best_length = UINT_MAX, best_bends = UINT_MAX;
    size_t best = 0;
    for (size_t c = 0; c < candidates.size(); ++c) {
        const Wire_Path& p = candidates[c];
        unsigned length = 0, bends = 0;
        int last_sx = 0, last_sy = 0;
        for (size_t i = 1; i < p.size(); ++i) {
            const float dx = p[i].x - p[i - 1].x, dy = p[i].y - p[i - 1].y;
            const int sx = sign(dx), sy = sign(dy);
            const long lx = std::labs(static_cast<long>(dx));
            // The horizontal part counts, and the vertical one only where the horizontal is under
            // a pixel. That is the full length for axis-parallel segments, while a slanted one
            // counts with its x part alone.
            length += static_cast<unsigned>(lx != 0 ? lx : std::labs(static_cast<long>(dy)));
            // Squared change of the direction signs: a right-angle turn adds 1 + 1 = 2, a reversal
            // adds 4, going straight on adds 0. The first segment has no predecessor and is
            // skipped.
            if (i > 1) bends += static_cast<unsigned>((sx - last_sx) * (sx - last_sx) + (sy - last_sy) * (sy - last_sy));
            last_sx = sx, last_sy = sy;
        }
        if (length <= best_length && bends <= best_bends) best_length = length, best_bends = bends, best = c;
    }
    return candidates[best];
}

// Returns the fraction along p1-p2 at which the segments cross, or -1; `at` is written only on a
// crossing. Parallel segments and mere touching at an end count as no crossing. (0, 0)-(10, 0)
// against (4, -5)-(4, 5): den is 100, t is 0.4, u is 0.5 and the point is (4, 0).
double segment_crossing(ImVec2 p1, ImVec2 p2, ImVec2 p3, ImVec2 p4, ImVec2& at) {
    const double d1x = p2.x - p1.x, d1y = p2.y - p1.y, d2x = p4.x - p3.x, d2y = p4.y - p3.y;
    const double den = d1x * d2y - d1y * d2x;
    if (den == 0) return -1;
    const double t = ((p3.x - p1.x) * d2y - (p3.y - p1.y) * d2x) / den;
    const double u = ((p3.x - p1.x) * d1y - (p3.y - p1.y) * d1x) / den;
    // Written as a negated whole so that NaN coordinates also end in -1.
    if (!(t > 0 && t < 1 && u > 0 && u < 1)) return -1;
    at = ImVec2(static_cast<float>(p1.x + t * d1x), static_cast<float>(p1.y + t * d1y));
    return t;
}

// ---- capacitance annotations and icons

namespace {

const ImU32 annotation_red = IM_COL32(200, 0, 0, 155);
// A link that no route keeps off the other nodes: fainter, and beneath them.
const ImU32 annotation_dimmed = IM_COL32(200, 0, 0, 70);

// The plate around a label's text, pixels on each side.
constexpr float annotation_label_margin = 2;

void label_box(ImDrawList* list, ImVec2 a, const std::string& text) {
    const ImVec2 t = ImGui::CalcTextSize(text.c_str());
    const ImVec2 m(annotation_label_margin, annotation_label_margin);
    // `a` is the text's corner and the plate reaches beyond it by the margin. Plate, frame and
    // text must be added in this order, since later items in a draw list cover earlier ones.
    list->AddRectFilled(a - m, a + t + m, IM_COL32(200, 200, 200, 155), 2);
    list->AddRect(a - m, a + t + m, IM_COL32(25, 25, 25, 155), 2, 0, 1);
    list->AddText(a, IM_COL32(25, 25, 25, 222), text.c_str());
}

// Where a label of size t wanted at `at` is drawn: beside the two nodes rather than over their
// fields, and wholly inside the view (a curve between nodes at the canvas's left edge bulges out
// of it).
ImVec2 placed_label(ImVec2 at, ImVec2 t, ImVec2 a, ImVec2 a_size, ImVec2 b, ImVec2 b_size) {
    auto covers = [&](ImVec2 p, ImVec2 s) {
        return at.x - 2 < p.x + s.x && at.x + t.x + 2 > p.x && at.y - 2 < p.y + s.y && at.y + t.y + 2 > p.y;
    };
    if (covers(a, a_size) || covers(b, b_size) || at.x < ImGui::GetMainViewport()->Pos.x + 2)
        at.x = std::max(a.x + a_size.x, b.x + b_size.x) + 6;
    const ImGuiViewport* v = ImGui::GetMainViewport();
    // The lower bound is applied last, so a label wider than the view keeps its left edge visible
    // and loses its right end.
    at.x = std::max(v->Pos.x + 2, std::min(at.x, v->Pos.x + v->Size.x - t.x - 2));
    at.y = std::max(v->Pos.y + 2, std::min(at.y, v->Pos.y + v->Size.y - t.y - 2));
    return at;
}

}  // namespace

// Six fixed decimals, so 1.5e-12 farads reads "1.500000 pF" and anything under half a millionth of
// a picofarad shows as zero.
std::string capacitance_label(double farads) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%f", farads / 1e-12);
    return std::string(buffer) + " pF";
}

// The area draw_ground_capacitance fills below a node: its widest bar reaches 16 pixels to each
// side and its lowest lies at ground_mark_depth. A change to the drawing has to be repeated here.
Screen_Box ground_mark_box(ImVec2 pos, ImVec2 size) {
    const ImVec2 b(pos.x + size.x * 0.5f, pos.y + size.y);
    return Screen_Box{ImVec2(b.x - 16, b.y), ImVec2(b.x + 16, b.y + ground_mark_depth)};
}

// The capacitance to ground is what remains of the diagonal entry after the row's other entries
// are taken off: a row of 5, 2, 1 with k = 0 leaves 2. An index outside the matrix draws nothing
// and returns an empty label, which the label functions pass over. The mark is drawn at once, the
// label is only wished for.
Annotation_Label draw_ground_capacitance(ImVec2 pos, ImVec2 size, const std::vector<std::vector<double>>& m, uint32_t k,
                                         ImDrawList* under_nodes) {
    if (k >= m.size() || k >= m[k].size()) return {};
    double value = m[k][k];
    for (size_t j = 0; j < m.size(); ++j)
        if (j != k && j < m[k].size()) value -= m[k][j];
    ImDrawList* list = under_nodes != nullptr ? under_nodes : ImGui::GetForegroundDrawList();
    const ImU32 color = under_nodes != nullptr ? annotation_dimmed : annotation_red;
    const ImVec2 b(pos.x + size.x * 0.5f, pos.y + size.y);
    list->AddLine(b, ImVec2(b.x, b.y + 16), color, 1);
    list->AddLine(ImVec2(b.x, b.y + 16), ImVec2(b.x, b.y + 32), color, 1);
    list->AddLine(ImVec2(b.x - 16, b.y + 32), ImVec2(b.x + 16, b.y + 32), color, 1);
    list->AddLine(ImVec2(b.x - 10, b.y + 36), ImVec2(b.x + 10, b.y + 36), color, 1);
    list->AddLine(ImVec2(b.x - 4, b.y + ground_mark_depth), ImVec2(b.x + 4, b.y + ground_mark_depth), color, 1);
    // The text is wanted 8 pixels to the right of the stem. The anchor is the stem's middle, where
    // a tie line ends if the label has to move.
    return Annotation_Label{capacitance_label(value), ImVec2(b.x + 8, b.y + 8), ImVec2(b.x, b.y + 16)};
}

namespace {

// A link keeps this many pixels off the nodes it passes; its grid's cells are this wide.
constexpr float link_clearance = 4;
constexpr float link_cell = 6;
// A channel of 20 pixels loses 4 on each side to the clearance and keeps 12, two cells' width, so
// a whole row of 6-pixel cells fits however the grid happens to fall.
static_assert(Coupling_Router::channel >= 2 * (link_clearance + link_cell), "a channel holds a whole row of open cells");
// The grid reaches this far beyond the boxes, so a link may go round the outermost ones.
constexpr float link_reach = 48;

}  // namespace

// A negative `grow` shrinks the box, and a box shrunk to nothing is met by no segment. Running
// along the border does not count as meeting.
bool Coupling_Router::segment_meets(ImVec2 p, ImVec2 q, const Screen_Box& box, float grow) {
    // Liang-Barsky: the part of the segment inside the open box, if any.
    const float x0 = box.min.x - grow, x1 = box.max.x + grow, y0 = box.min.y - grow, y1 = box.max.y + grow;
    if (!(x0 < x1 && y0 < y1)) return false;
    double t0 = 0, t1 = 1;
    const double dx = q.x - p.x, dy = q.y - p.y;
    // One pair per edge: left, right, top, bottom. A negative first value means the segment enters
    // across that edge and raises t0, a positive one means it leaves and lowers t1. From (0, 5) to
    // (10, 5) against x from 4 to 6, t0 becomes 0.4 and t1 becomes 0.6, so the box is met.
    const double edges[4][2] = {{-dx, p.x - x0}, {dx, x1 - p.x}, {-dy, p.y - y0}, {dy, y1 - p.y}};
    for (const auto& [den, num] : edges) {
        if (den == 0) {
            if (num <= 0) return false;  // parallel to this edge, on or outside it
            continue;
        }
        const double t = num / den;
        if (den < 0) t0 = std::max(t0, t);
        else t1 = std::min(t1, t);
        if (t0 >= t1) return false;
    }
    return true;
}

// Lays a grid over the boxes and notes for each cell how many boxes come near it and which the
// first two are. Two are enough, because a link may ignore only its own two nodes: a third box in
// a cell blocks it whatever its index. The boxes are fixed from here on; moved nodes need a new
// router.
Coupling_Router::Coupling_Router(std::vector<Screen_Box> boxes) : boxes_(std::move(boxes)) {
    if (boxes_.empty()) return;
    ImVec2 lo = boxes_.front().min, hi = boxes_.front().max;
    for (const Screen_Box& b : boxes_) {
        lo = ImVec2(std::min(lo.x, b.min.x), std::min(lo.y, b.min.y));
        hi = ImVec2(std::max(hi.x, b.max.x), std::max(hi.y, b.max.y));
    }
    origin_ = lo - ImVec2(link_reach, link_reach);
    // A layout 100 pixels wide gives (100 + 96) / 6, rounded up to 33, plus one spare column for
    // points lying on the far border.
    columns_ = static_cast<int>(std::ceil((hi.x - lo.x + 2 * link_reach) / link_cell)) + 1;
    rows_ = static_cast<int>(std::ceil((hi.y - lo.y + 2 * link_reach) / link_cell)) + 1;
    const size_t cells = static_cast<size_t>(columns_) * static_cast<size_t>(rows_);
    count_.assign(cells, 0);
    first_.assign(cells, -1);
    second_.assign(cells, -1);
    for (size_t k = 0; k < boxes_.size(); ++k) {
        // Every cell whose square meets the box grown by the clearance.
        const Screen_Box& b = boxes_[k];
        const int c0 = std::max(0, static_cast<int>(std::floor((b.min.x - link_clearance - origin_.x) / link_cell)));
        const int c1 = std::min(columns_ - 1, static_cast<int>(std::floor((b.max.x + link_clearance - origin_.x) / link_cell)));
        const int r0 = std::max(0, static_cast<int>(std::floor((b.min.y - link_clearance - origin_.y) / link_cell)));
        const int r1 = std::min(rows_ - 1, static_cast<int>(std::floor((b.max.y + link_clearance - origin_.y) / link_cell)));
        for (int r = r0; r <= r1; ++r)
            for (int c = c0; c <= c1; ++c) {
                const size_t i = static_cast<size_t>(r) * static_cast<size_t>(columns_) + static_cast<size_t>(c);
                if (count_[i] == 0) first_[i] = static_cast<int32_t>(k);
                else if (count_[i] == 1) second_[i] = static_cast<int32_t>(k);
                // Stops at the type's largest value; wrapping round to 0 would make the most
                // crowded cell look free.
                if (count_[i] < UINT16_MAX) ++count_[i];
            }
    }
}

// Tests one straight piece against each box. path() uses it through clear() to accept the smooth
// curve, and around() to shorten a route found on the grid.
bool Coupling_Router::clear_for(ImVec2 p, ImVec2 q, size_t a, size_t b) const {
    for (size_t k = 0; k < boxes_.size(); ++k) {
        // Its own nodes it may touch, leaving or entering by their sides; the others it keeps
        // off by most of the clearance the grid keeps.
        const float grow = k == a || k == b ? -0.5f : link_clearance - 1;
        if (segment_meets(p, q, boxes_[k], grow)) return false;
    }
    return true;
}

bool Coupling_Router::clear(const std::vector<ImVec2>& path, size_t a, size_t b) const {
    for (size_t k = 1; k < path.size(); ++k)
        if (!clear_for(path[k - 1], path[k], a, b)) return false;
    return true;
}

// Finds a way round the other nodes: an A* search over the grid from the four side points of a to
// those of b, then a pass that pulls the staircase straight. The ends are the exact side points,
// not cell centres. Empty when a node is walled in or no way exists. Both indices must be valid,
// as path() has checked.
std::vector<ImVec2> Coupling_Router::around(const std::array<ImVec2, 4>& from, const std::array<ImVec2, 4>& to, size_t a,
                                            size_t b) const {
    if (columns_ <= 0 || rows_ <= 0) return {};
    const auto cell_of = [&](ImVec2 p) {
        const int c = std::clamp(static_cast<int>(std::floor((p.x - origin_.x) / link_cell)), 0, columns_ - 1);
        const int r = std::clamp(static_cast<int>(std::floor((p.y - origin_.y) / link_cell)), 0, rows_ - 1);
        return static_cast<int32_t>(r * columns_ + c);
    };
    // Undoes cell_of's numbering, row times columns plus column: with 34 columns, index 70 is
    // column 2 in row 2, whose centre lies 15 pixels right of and below the origin.
    const auto centre = [&](int32_t i) {
        return ImVec2(origin_.x + (static_cast<float>(i % columns_) + 0.5f) * link_cell,
                      origin_.y + (static_cast<float>(i / columns_) + 0.5f) * link_cell);
    };
    const auto inside = [](ImVec2 p, const Screen_Box& box) {
        return p.x > box.min.x && p.x < box.max.x && p.y > box.min.y && p.y < box.max.y;
    };
    std::array<int32_t, 4> starts{}, goals{};
    for (size_t k = 0; k < 4; ++k) starts[k] = cell_of(from[k]), goals[k] = cell_of(to[k]);
    // Gives the position in the list, or 4 when the cell is not in it. So "< 4" asks for
    // membership, and the same number later picks the matching side point.
    const auto among = [](const std::array<int32_t, 4>& cells, int32_t i) {
        return static_cast<int>(std::find(cells.begin(), cells.end(), i) - cells.begin());
    };
    // A cell is open when it meets no other box and its centre is not inside the link's own two;
    // the cells of the sides' points are always open.
    const auto open = [&](int32_t i) {
        if (among(starts, i) < 4 || among(goals, i) < 4) return true;
        const size_t u = static_cast<size_t>(i);
        // Only two boxes are remembered per cell, so with more than two at least one is foreign.
        // At two or fewer, first_ and second_ name them completely, and -1 stands for no box.
        if (count_[u] > 2) return false;
        const auto own = [&](int32_t k) { return k < 0 || static_cast<size_t>(k) == a || static_cast<size_t>(k) == b; };
        if (!own(first_[u]) || !own(second_[u])) return false;
        const ImVec2 c = centre(i);
        // Cells that merely touch the link's own nodes stay open, so a route may run close along
        // the node it leaves; only cells centred inside one are closed.
        return !inside(c, boxes_[a]) && !inside(c, boxes_[b]);
    };
    // A node walled in by neighbours closer than the clearance has no open cell beside its sides'
    // cells: then no search (it would look at every cell it can reach before giving up).
    const auto leads_out = [&](const std::array<int32_t, 4>& ends) {
        for (const int32_t i : ends) {
            const int c = i % columns_, r = i / columns_;
            // The column and row tests come before the index arithmetic: in column 0, i - 1 would
            // be the last cell of the row above.
            if ((c > 0 && open(i - 1)) || (c + 1 < columns_ && open(i + 1)) || (r > 0 && open(i - columns_)) ||
                (r + 1 < rows_ && open(i + columns_)))
                return true;
        }
        return false;
    };
    if (!leads_out(starts) || !leads_out(goals)) return {};
    // A* over the cells from every side of a to any side of b, four neighbours, unit steps.
    const size_t cells = count_.size();
    // INT32_MAX marks a cell not reached yet. In `came`, -1 also marks the starts, which is what
    // ends the walk back.
    std::vector<int32_t> came(cells, -1), cost(cells, INT32_MAX);
    using Entry = std::pair<int32_t, int32_t>;  // estimated length, cell
    // std::greater puts the smallest estimate on top; the cell number only settles ties, which
    // keeps routes the same from frame to frame.
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
    // Steps to the nearest goal if nothing were in the way. With four neighbours and unit steps
    // the true way cannot be shorter, so the first goal taken from the queue is reached by a
    // shortest route.
    const auto estimate = [&](int32_t i) {
        int32_t e = INT32_MAX;
        for (const int32_t g : goals)
            e = std::min(e, std::abs(i % columns_ - g % columns_) + std::abs(i / columns_ - g / columns_));
        return e;
    };
    for (const int32_t s : starts) {
        cost[static_cast<size_t>(s)] = 0;
        queue.emplace(estimate(s), s);
    }
    int32_t reached = -1;
    while (!queue.empty()) {
        const auto [f, i] = queue.top();
        queue.pop();
        const int32_t g = cost[static_cast<size_t>(i)];
        // A cell reached more cheaply is queued again rather than updated in place. Pushed at 7
        // steps and later at 5, its first entry still stands for 7, which exceeds the recorded 5,
        // and is dropped.
        if (f - estimate(i) > g) continue;  // a stale entry
        if (among(goals, i) < 4) {
            reached = i;
            break;
        }
        const int c = i % columns_, r = i / columns_;
        const int32_t next[4] = {c > 0 ? i - 1 : -1, c + 1 < columns_ ? i + 1 : -1, r > 0 ? i - columns_ : -1,
                                 r + 1 < rows_ ? i + columns_ : -1};
        for (const int32_t n : next) {
            // The cost is compared first because it is a single lookup, while open() searches the
            // ends and checks boxes.
            if (n < 0 || cost[static_cast<size_t>(n)] <= g + 1 || !open(n)) continue;
            cost[static_cast<size_t>(n)] = g + 1;
            came[static_cast<size_t>(n)] = i;
            queue.emplace(g + 1 + estimate(n), n);
        }
    }
    if (reached < 0) return {};
    // The route is collected backwards, beginning with the side point itself instead of the centre
    // of its cell.
    std::vector<ImVec2> cells_path{to[static_cast<size_t>(among(goals, reached))]};
    int32_t i = came[static_cast<size_t>(reached)];
    int32_t first = reached;
    // Adds the centre of each cell between the ends; the start cell is left out, since its side
    // point is added after the loop. If a start is also a goal the loop does not run, `first`
    // stays at that cell and the route is just the two side points.
    for (; i >= 0; i = came[static_cast<size_t>(i)]) {
        first = i;
        if (came[static_cast<size_t>(i)] >= 0) cells_path.push_back(centre(i));
    }
    cells_path.push_back(from[static_cast<size_t>(among(starts, first))]);
    std::reverse(cells_path.begin(), cells_path.end());
    // Pulled straight: from each corner on to the furthest point it sees.
    std::vector<ImVec2> out{cells_path.front()};
    size_t at = 0;
    while (at + 1 < cells_path.size()) {
        // The next point is taken even when no farther one is visible, so each round advances and
        // the loop ends. The search runs from the far end, so the first visible point is the
        // furthest.
        size_t far = at + 1;
        for (size_t k = cells_path.size() - 1; k > at + 1; --k)
            if (clear_for(cells_path[at], cells_path[k], a, b)) {
                far = k;
                break;
            }
        out.push_back(cells_path[far]);
        at = far;
    }
    return out;
}

// Prefers a smooth curve between the two closest suitable sides and falls back to around() only
// when that curve comes too near a node. Empty for a bad index, for a node with itself and for
// nodes too close together. The canvas corners only set the scale for how far along its sides a
// link starts.
std::vector<ImVec2> Coupling_Router::path(size_t ia, size_t ib, ImVec2 canvas_min, ImVec2 canvas_max) const {
    if (ia >= boxes_.size() || ib >= boxes_.size() || ia == ib) return {};
    const ImVec2 a = boxes_[ia].min, a_size = boxes_[ia].max - boxes_[ia].min;
    const ImVec2 b = boxes_[ib].min, b_size = boxes_[ib].max - boxes_[ib].min;
    const float dist = std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y));
    const double extent = std::max(static_cast<double>(canvas_max.x - canvas_min.x), static_cast<double>(canvas_max.y - canvas_min.y));
    // The farther apart, the further along its sides a link leaves a node; never past a corner.
    const double d = std::min(1.0, dist / extent);
    auto sides = [d](ImVec2 p, ImVec2 s) {
        const float fx = static_cast<float>(s.x * d), fy = static_cast<float>(s.y * d);
        // The order is top, left, bottom, right; control() below depends on it through best_a and
        // best_b.
        return std::array<ImVec2, 4>{ImVec2(p.x + fx, p.y), ImVec2(p.x, p.y + fy), ImVec2(p.x + fx, p.y + s.y),
                                     ImVec2(p.x + s.x, p.y + fy)};
    };
    const auto pa = sides(a, a_size), pb = sides(b, b_size);
    int best_a = -1, best_b = -1;
    float best = 0;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            const ImVec2 v = pa[i] - pb[j];
            const float len = std::sqrt(v.x * v.x + v.y * v.y);
            // Takes the shortest pair that is still longer than a's height. With a node 20 high, a
            // pair 15 apart is ignored and one 25 apart is taken, so the link stays long enough to
            // be seen.
            if ((best_a < 0 || len < best) && len > a_size.y) best = len, best_a = i, best_b = j;
        }
    // Nodes too close for any pair: no link.
    if (best_a < 0) return {};
    const ImVec2 P = pa[best_a], Q = pb[best_b];
    const ImVec2 M((P.x + Q.x) / 2, (P.y + Q.y) / 2);
    // Puts the control point straight out from its side, so the curve leaves the node at a right
    // angle even when the other node lies behind it. For the top side at y = 100, a midpoint at
    // 140 is mirrored to 60, and one at 70 is used as it is: both lie above the node.
    auto control = [&M](ImVec2 e, int side) {
        switch (side) {
            case 0: return ImVec2(e.x, e.y < M.y ? 2 * e.y - M.y : M.y);
            case 2: return ImVec2(e.x, e.y > M.y ? 2 * e.y - M.y : M.y);
            case 1: return ImVec2(e.x < M.x ? 2 * e.x - M.x : M.x, e.y);
            default: return ImVec2(e.x > M.x ? 2 * e.x - M.x : M.x, e.y);
        }
    };
    const ImVec2 c1 = control(P, best_a), c2 = control(Q, best_b);
    constexpr int pieces = 24;
    std::vector<ImVec2> curve;
    for (int k = 0; k <= pieces; ++k) {
        const float t = static_cast<float>(k) / pieces, u = 1 - t;
        // The cubic Bezier's weights. They are exactly 1 and 0 at both ends, so the polyline
        // starts on P and ends on Q. Sampled points are needed because clear() tests straight
        // pieces.
        curve.push_back(P * (u * u * u) + c1 * (3 * u * u * t) + c2 * (3 * u * t * t) + Q * (t * t * t));
    }
    if (clear(curve, ia, ib)) return curve;
    std::vector<ImVec2> routed = around(pa, pb, ia, ib);
    // Walled in: the curve as it bows.
    return routed.empty() ? curve : routed;
}

// Draws the link at once but returns its label undrawn, so that the labels of a frame can be
// placed together. A link with capacitance 0 is drawn without a label, and a bad index or a path
// under two points draws nothing.
Annotation_Label draw_coupling_curve(const std::vector<ImVec2>& path, const std::vector<Screen_Box>& nodes, size_t a,
                                     size_t b, double capacitance, ImDrawList* under_nodes) {
    if (path.size() < 2 || a >= nodes.size() || b >= nodes.size()) return {};
    if (under_nodes != nullptr) under_nodes->AddPolyline(path.data(), static_cast<int>(path.size()), annotation_dimmed, 0, 1);
    else ImGui::GetForegroundDrawList()->AddPolyline(path.data(), static_cast<int>(path.size()), annotation_red, 0, 1);
    if (capacitance == 0) return {};
    const std::string text = capacitance_label(capacitance);
    const ImVec2 t = ImGui::CalcTextSize(text.c_str());
    // The label names the point of the link nearest its middle where its plate, centred there,
    // stands inside the view and off every node: a link round the nodes often runs where no
    // label fits (a gap, the view's edge), and a label set far from its link would be tied to it
    // by a line across them. Points every few pixels along the link.
    double length = 0;
    for (size_t k = 1; k < path.size(); ++k) length += std::hypot(path[k].x - path[k - 1].x, path[k].y - path[k - 1].y);
    const ImGuiViewport* v = ImGui::GetMainViewport();
    const float m = annotation_label_margin + 1;
    const auto fits = [&](ImVec2 at) {
        // The margin is that of place_annotation_labels, so both judge a label's room by the same
        // size.
        if (at.x - m < v->Pos.x || at.y - m < v->Pos.y || at.x + t.x + m > v->Pos.x + v->Size.x ||
            at.y + t.y + m > v->Pos.y + v->Size.y)
            return false;
        for (const Screen_Box& n : nodes)
            if (at.x - m < n.max.x && at.x + t.x + m > n.min.x && at.y - m < n.max.y && at.y + t.y + m > n.min.y) return false;
        return true;
    };
    // Two candidates are followed: the point nearest the middle, as a fallback, and the nearest
    // one whose label fits. The distances start at -1 for "none yet".
    ImVec2 middle = path.front(), chosen = path.front();
    double nearest = -1, nearest_free = -1, walked = 0;
    const auto consider = [&](ImVec2 at, double along) {
        const double off = std::abs(along - length / 2);
        if (nearest < 0 || off < nearest) nearest = off, middle = at;
        // fits() comes last because it looks at each node; it runs only for points nearer than the
        // best one so far.
        if ((nearest_free < 0 || off < nearest_free) && fits(at - t * 0.5f)) nearest_free = off, chosen = at;
    };
    for (size_t k = 1; k < path.size(); ++k) {
        const ImVec2 p = path[k - 1], q = path[k];
        const double piece = std::hypot(q.x - p.x, q.y - p.y);
        // At least one step, so a piece of no length does not divide by zero. A piece of 10 pixels
        // gives 3 steps at 0, 3.3 and 6.7; its end is the next piece's start, and the last end is
        // considered after the loop.
        const int steps = std::max(1, static_cast<int>(std::ceil(piece / 4)));
        for (int s = 0; s < steps; ++s) consider(p + (q - p) * (static_cast<float>(s) / steps), walked + piece * s / steps);
        walked += piece;
    }
    consider(path.back(), length);
    if (nearest_free >= 0) return Annotation_Label{text, chosen - t * 0.5f, chosen};
    const Screen_Box &na = nodes[a], &nb = nodes[b];
    // No point has room: the label is set beside the two nodes, and the anchor stays on the link
    // so that a tie still shows where it belongs.
    return Annotation_Label{text, placed_label(middle - t * 0.5f, t, na.min, na.max - na.min, nb.min, nb.max - nb.min), middle};
}

// Places the labels one after another, each at the free spot nearest its wish, so earlier labels
// have the better choice. The result has one entry per label, in the same order. Empty labels pass
// their wish through to keep the indices matching and take up no room.
std::vector<ImVec2> place_annotation_labels(const std::vector<Annotation_Label>& labels, const std::vector<Screen_Box>& keep_clear,
                                            ImVec2 view_min, ImVec2 view_max) {
    // Offsets from a label's wanted place, nearest first: a grid of 8 pixels across, 6 down,
    // reaching a third of a large view each way.
    static const std::vector<ImVec2> offsets = [] {
        std::vector<ImVec2> o;
        for (int y = -40; y <= 40; ++y)
            for (int x = -40; x <= 40; ++x) o.emplace_back(static_cast<float>(8 * x), static_cast<float>(6 * y));
        // Built once: 81 by 81 offsets reaching 320 pixels across and 240 down. (0, 0) comes
        // first, so a label whose wished place is free does not move. The stable sort settles
        // equal distances by the order of creation, upper before lower and left before right, so
        // labels do not jump between equal places.
        std::stable_sort(o.begin(), o.end(), [](ImVec2 p, ImVec2 q) { return p.x * p.x + p.y * p.y < q.x * q.x + q.y * q.y; });
        return o;
    }();
    // A label's box is its text with the 2-pixel plate around it, and a pixel more between boxes.
    const float margin = annotation_label_margin + 1;
    auto meets = [margin](ImVec2 at, ImVec2 t, const Screen_Box& box) {
        return at.x - margin < box.max.x && at.x + t.x + margin > box.min.x && at.y - margin < box.max.y &&
               at.y + t.y + margin > box.min.y;
    };
    std::vector<Screen_Box> taken = keep_clear;
    std::vector<ImVec2> out;
    for (const Annotation_Label& label : labels) {
        if (label.text.empty()) {
            out.push_back(label.wanted);
            continue;
        }
        const ImVec2 t = ImGui::CalcTextSize(label.text.c_str());
        auto inside = [&](ImVec2 at) {
            return at.x - margin >= view_min.x && at.y - margin >= view_min.y && at.x + t.x + margin <= view_max.x &&
                   at.y + t.y + margin <= view_max.y;
        };
        ImVec2 chosen = label.wanted;
        bool found = false;
        for (const ImVec2& o : offsets) {
            const ImVec2 at = label.wanted + o;
            if (!inside(at)) continue;
            bool free = true;
            for (const Screen_Box& box : taken)
                if (meets(at, t, box)) {
                    free = false;
                    break;
                }
            if (free) {
                chosen = at, found = true;
                break;
            }
        }
        // No free place near: where it wanted, kept in the view.
        if (!found) {
            chosen.x = std::max(view_min.x + margin, std::min(chosen.x, view_max.x - t.x - margin));
            chosen.y = std::max(view_min.y + margin, std::min(chosen.y, view_max.y - t.y - margin));
        }
        out.push_back(chosen);
        // Recorded even for a label that found no free place, so the ones after it still try to
        // avoid it.
        taken.push_back(Screen_Box{chosen - ImVec2(annotation_label_margin, annotation_label_margin),
                                   chosen + t + ImVec2(annotation_label_margin, annotation_label_margin)});
    }
    return out;
}

// Expects `at` from place_annotation_labels for the same labels; surplus entries of the longer
// list are ignored. `ties` lets the connecting lines go into another list than the labels, which
// stay in the foreground.
void draw_annotation_labels(const std::vector<Annotation_Label>& labels, const std::vector<ImVec2>& at, ImDrawList* ties) {
    ImDrawList* list = ImGui::GetForegroundDrawList();
    if (ties == nullptr) ties = list;
    for (size_t i = 0; i < labels.size() && i < at.size(); ++i) {
        if (labels[i].text.empty()) continue;
        const ImVec2 t = ImGui::CalcTextSize(labels[i].text.c_str());
        // A label moved off its curve or mark is tied to it by a line to its plate's nearest point.
        if (at[i].x != labels[i].wanted.x || at[i].y != labels[i].wanted.y) {
            const ImVec2 lo = at[i] - ImVec2(annotation_label_margin, annotation_label_margin);
            const ImVec2 hi = at[i] + t + ImVec2(annotation_label_margin, annotation_label_margin);
            const ImVec2 a = labels[i].anchor;
            // Clamping the anchor to the plate gives the plate's nearest point. An anchor under
            // the plate is its own nearest point, so the line then has no length.
            const ImVec2 near(std::clamp(a.x, lo.x, hi.x), std::clamp(a.y, lo.y, hi.y));
            ties->AddLine(a, near, annotation_red, 1);
        }
        label_box(list, at[i], labels[i].text);
    }
}

void draw_gear_icon(ImVec2 c, float r, ImU32 color) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddCircle(c, 0.55f * r, color, 0, 2);
    for (int i = 0; i < 8; ++i) {
        // Eight teeth, an eighth of a full turn (45 degrees) apart, each running from the outer
        // ring at 0.75 r out to r.
        const float a = static_cast<float>(i) * 0.7853981f;
        const ImVec2 u(std::cos(a), std::sin(a));
        list->AddLine(c + u * r, c + u * (0.75f * r), color, 2);
    }
    list->AddCircle(c, 0.75f * r, color, 0, 1.5f);
}

void draw_rotate_icon(ImVec2 c, float r, ImU32 color) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    // The arc begins at the right, at angle 0, and runs clockwise on screen through 1.4 half
    // turns, 252 degrees. The arrowhead is placed on that starting point.
    list->PathArcTo(c, r, 0, 3.14159f * 1.4f, 16);
    list->AddPolyline(list->_Path.Data, list->_Path.Size, color, 0, 1.5f);
    // AddPolyline only reads the points. Left in place, they would become the beginning of the
    // next path built on this window's list.
    list->PathClear();
    list->AddTriangleFilled(ImVec2(c.x + r - 3.5f, c.y - 2), ImVec2(c.x + r + 3.5f, c.y - 2), ImVec2(c.x + r, c.y + 3.5f), color);
}
