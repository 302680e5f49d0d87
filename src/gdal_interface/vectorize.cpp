#include "gdal_interface/vectorize.h"

#include "debug_output.h"

#include <cstdint>
#include <deque>
#include <iostream>
#include <unordered_map>

namespace {

// Lattice directions; the lattice vertex (X, L) is the top-left corner of pixel (X, L).
enum Dir : uint8_t { kRight = 0, kDown = 1, kLeft = 2, kUp = 3 };
constexpr int kDx[4] = {1, 0, -1, 0};
constexpr int kDl[4] = {0, 1, 0, -1};

struct Node {
    int32_t x, l;
    int32_t next;
};

bool between(const Node& a, const Node& b, const Node& c) {
    if (a.x == b.x && b.x == c.x) return (a.l < b.l && b.l < c.l) || (a.l > b.l && b.l > c.l);
    if (a.l == b.l && b.l == c.l) return (a.x < b.x && b.x < c.x) || (a.x > b.x && b.x > c.x);
    return false;
}

// Drops repeated vertices and vertices lying strictly inside a straight run; both leave the
// crossings of every scan line as they were.
std::vector<V3d> simplify(const std::vector<Node>& pts) {
    std::vector<Node> out;
    for (const Node& p : pts) {
        if (!out.empty() && out.back().x == p.x && out.back().l == p.l) continue;
        while (out.size() >= 2 && between(out[out.size() - 2], out.back(), p)) out.pop_back();
        out.push_back(p);
    }
    bool changed = true;
    while (changed && out.size() >= 3) {
        changed = false;
        if (out.back().x == out.front().x && out.back().l == out.front().l) {
            out.pop_back();
            changed = true;
            continue;
        }
        if (between(out[out.size() - 2], out.back(), out.front())) {
            out.pop_back();
            changed = true;
        } else if (between(out.back(), out.front(), out[1])) {
            out.erase(out.begin());
            changed = true;
        }
    }
    std::vector<V3d> ring;
    ring.reserve(out.size());
    for (const Node& n : out) ring.push_back({static_cast<double>(n.x), static_cast<double>(n.l - 1), 0.0});
    return ring;
}

}  // namespace

Polygon_list vectorize_layer(const std::vector<bool>& mask, int width, int height) {
    if (static_cast<int64_t>(width) * static_cast<int64_t>(height) != static_cast<int64_t>(mask.size())) {
        debug_out() << "Mismatching size in vectorize_layer" << std::endl;
        return {};
    }
    if (width <= 0 || height <= 0) return {};
    const int64_t W = width, H = height;
    auto set = [&](int64_t c, int64_t r) { return c >= 0 && r >= 0 && c < W && r < H && mask[static_cast<size_t>(r * W + c)]; };

    // 8-connected groups, numbered in the row-major order of their first pixel.
    std::vector<int32_t> group(static_cast<size_t>(W * H), -1);
    int32_t groups = 0;
    std::deque<std::pair<int64_t, int64_t>> queue;
    for (int64_t r = 0; r < H; ++r)
        for (int64_t c = 0; c < W; ++c) {
            if (!set(c, r) || group[static_cast<size_t>(r * W + c)] >= 0) continue;
            const int32_t g = groups++;
            group[static_cast<size_t>(r * W + c)] = g;
            queue.emplace_back(c, r);
            while (!queue.empty()) {
                const auto [qc, qr] = queue.front();
                queue.pop_front();
                for (int64_t dr = -1; dr <= 1; ++dr)
                    for (int64_t dc = -1; dc <= 1; ++dc) {
                        const int64_t nc = qc + dc, nr = qr + dr;
                        if (!set(nc, nr) || group[static_cast<size_t>(nr * W + nc)] >= 0) continue;
                        group[static_cast<size_t>(nr * W + nc)] = g;
                        queue.emplace_back(nc, nr);
                    }
            }
        }
    if (groups == 0) return {};

    // Outline edges with the set pixel on their left, as out-bits per lattice vertex.
    const int64_t VW = W + 1;
    std::vector<uint8_t> out_edges(static_cast<size_t>((W + 1) * (H + 1)), 0);
    auto vid = [&](int64_t x, int64_t l) { return static_cast<size_t>(l * VW + x); };
    for (int64_t r = 0; r < H; ++r)
        for (int64_t x = 0; x <= W; ++x) {
            const bool left = set(x - 1, r), right = set(x, r);
            if (left && !right) out_edges[vid(x, r + 1)] |= 1u << kUp;
            if (!left && right) out_edges[vid(x, r)] |= 1u << kDown;
        }
    for (int64_t l = 0; l <= H; ++l)
        for (int64_t c = 0; c < W; ++c) {
            const bool above = set(c, l - 1), below = set(c, l);
            if (above && !below) out_edges[vid(c, l)] |= 1u << kRight;
            if (!above && below) out_edges[vid(c + 1, l)] |= 1u << kLeft;
        }
    // The set pixel on the left of an edge leaving (x, l) in direction d.
    auto edge_pixel = [&](int64_t x, int64_t l, int d) -> std::pair<int64_t, int64_t> {
        switch (d) {
            case kRight: return {x, l - 1};
            case kDown: return {x, l};
            case kLeft: return {x - 1, l};
            default: return {x - 1, l - 1};
        }
    };

    // Cycles per group, in the row-major order of their first vertex: a group's first cycle
    // runs through its top-left corner and is its outer outline.
    std::vector<std::vector<std::vector<Node>>> cycles(static_cast<size_t>(groups));
    for (int64_t l = 0; l <= H; ++l)
        for (int64_t x = 0; x <= W; ++x) {
            while (out_edges[vid(x, l)] != 0) {
                int d = 0;
                while (!(out_edges[vid(x, l)] & (1u << d))) ++d;
                const auto [pc, pr] = edge_pixel(x, l, d);
                const int32_t g = group[static_cast<size_t>(pr * W + pc)];
                std::vector<Node> cyc;
                int64_t cx = x, cl = l;
                while (true) {
                    cyc.push_back({static_cast<int32_t>(cx), static_cast<int32_t>(cl), -1});
                    out_edges[vid(cx, cl)] &= static_cast<uint8_t>(~(1u << d));
                    cx += kDx[d];
                    cl += kDl[d];
                    if (cx == x && cl == l) break;
                    const uint8_t e = out_edges[vid(cx, cl)];
                    // Turn left first: at a corner joint the outline goes on around the same pixel.
                    const int order[4] = {(d + 3) % 4, d, (d + 1) % 4, (d + 2) % 4};
                    int nd = -1;
                    for (int o : order)
                        if (e & (1u << o)) {
                            nd = o;
                            break;
                        }
                    if (nd < 0) break;  // cannot happen: every vertex has as many edges in as out
                    d = nd;
                }
                cycles[static_cast<size_t>(g)].push_back(std::move(cyc));
            }
        }

    Polygon_list result;
    for (auto& group_cycles : cycles) {
        if (group_cycles.empty()) {
            result.emplace_back();
            continue;
        }
        // The ring as a linked list; holes are spliced in at a vertex of the same lattice row.
        std::vector<Node> nodes;
        std::unordered_map<int32_t, int32_t> row_node;
        auto add_cycle_nodes = [&](const std::vector<Node>& cyc, size_t start) -> std::pair<int32_t, int32_t> {
            const int32_t first = static_cast<int32_t>(nodes.size());
            for (size_t k = 0; k < cyc.size(); ++k) {
                const Node& v = cyc[(start + k) % cyc.size()];
                nodes.push_back({v.x, v.l, static_cast<int32_t>(nodes.size() + 1)});
                row_node.emplace(v.l, static_cast<int32_t>(nodes.size() - 1));
            }
            return {first, static_cast<int32_t>(nodes.size() - 1)};
        };
        const auto [head, tail] = add_cycle_nodes(group_cycles[0], 0);
        nodes[static_cast<size_t>(tail)].next = head;
        std::vector<size_t> pending;
        for (size_t k = 1; k < group_cycles.size(); ++k) pending.push_back(k);
        Polygon_list extra;
        while (!pending.empty()) {
            std::vector<size_t> left_over;
            for (size_t k : pending) {
                const std::vector<Node>& cyc = group_cycles[k];
                size_t at = cyc.size();
                int32_t p = -1;
                for (size_t j = 0; j < cyc.size(); ++j) {
                    auto it = row_node.find(cyc[j].l);
                    if (it != row_node.end()) {
                        at = j;
                        p = it->second;
                        break;
                    }
                }
                if (p < 0) {
                    left_over.push_back(k);
                    continue;
                }
                // p -> q ... (around the hole) ... -> q -> p' -> p's old successor
                const Node pn = nodes[static_cast<size_t>(p)];
                const int32_t old_next = pn.next;
                const auto [h0, h1] = add_cycle_nodes(cyc, at);
                const Node& q = nodes[static_cast<size_t>(h0)];
                nodes.push_back({q.x, q.l, static_cast<int32_t>(nodes.size() + 1)});
                nodes.push_back({pn.x, pn.l, old_next});
                (void)h1;
                nodes[static_cast<size_t>(p)].next = h0;
            }
            if (left_over.size() == pending.size()) {
                // Not reachable along a row (does not happen for one group); keep the outlines
                // as rings of their own rather than lose them.
                for (size_t k : left_over) {
                    std::vector<Node> c = group_cycles[k];
                    extra.push_back(simplify(c));
                }
                break;
            }
            pending = std::move(left_over);
        }
        std::vector<Node> walk;
        walk.reserve(nodes.size());
        int32_t n = head;
        do {
            walk.push_back(nodes[static_cast<size_t>(n)]);
            n = nodes[static_cast<size_t>(n)].next;
        } while (n != head && walk.size() <= nodes.size());
        result.push_back(simplify(walk));
        result.insert(result.end(), extra.begin(), extra.end());
    }
    return result;
}
