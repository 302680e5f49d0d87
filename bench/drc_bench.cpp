// Times one design-rule run on a board of 4 layers of 3000 x 3000 px at 1000 dpi with 50
// buttons (electric layer 0), a via under each (via drill layer 1) and a trace per button to the
// board edge (electric layer 2), plus the pictures the view builds for every set and layer (the
// findings' texels cut to their box and the highlight cells' texels). Usage: drc_bench [electrodes (default 50)] [pour]: "pour" adds a ground pour on
// layers 0 and 2 (every pixel 0.25 mm or more from the other copper, as a CAD tool pours it), the
// electrode a board imported from its Gerber files brings first. Besides the counts it prints a
// digest of every set bit of every set and of the result rows, so two builds can be compared
// finding for finding, and the process's CPU seconds beside the wall time. DRC_BENCH_ANGLES=1
// switches the corner rule on too; DRC_BENCH_EACH=<button> times each check of one electrode,
// DRC_BENCH_PATH=<button> the trace length check's longest-path search against the resistance one;
// DRC_BENCH_FORMER_PICTURES=1 also builds the pictures as the view did before (a bit at a time
// through each mask) and prints both times and both pictures' digests.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cube_overworld.h"
#include "editing/drc_highlight.h"
#include "editing/drc_run.h"
#include "resistance_longest_path.h"
#include "process_cpu_time.h"

namespace {
// FNV-1a over 64-bit words.
struct Digest {
    uint64_t h = 1469598103934665603ull;
    void add(uint64_t v) {
        for (int b = 0; b < 8; ++b) {
            h ^= (v >> (8 * b)) & 0xffu;
            h *= 1099511628211ull;
        }
    }
};

// The view's pictures of one layer as it built them before (a bit at a time): the box of the set
// bits, the texels in it, and the highlight cells lit by each set bit through lookups per column
// and row.
Drc_Layer_Pictures former_pictures(const std::vector<bool>& mask, int32_t w, int32_t h, double board_w, double board_h,
                                   double dpi) {
    Drc_Layer_Pictures p;
    if (w < 1 || h < 1 || mask.size() != static_cast<size_t>(w) * static_cast<size_t>(h)) return p;
    int32_t x0 = w, x1 = -1, y0 = h, y1 = -1;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (mask[static_cast<size_t>(x) + static_cast<size_t>(w) * y]) {
                x0 = std::min(x0, x), x1 = std::max(x1, x);
                y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
    if (x1 < 0) return p;
    p.found = true;
    p.x0 = x0, p.x1 = x1, p.y0 = y0, p.y1 = y1;
    const int32_t bw = x1 - x0 + 1, bh = y1 - y0 + 1;
    p.violation_texels.assign(static_cast<size_t>(bw) * bh * 4, 0);
    for (int32_t y = 0; y < bh; ++y)
        for (int32_t x = 0; x < bw; ++x)
            if (mask[static_cast<size_t>(x + x0) + static_cast<size_t>(w) * (y + y0)])
                std::copy(drc_marked_texel, drc_marked_texel + 4, p.violation_texels.begin() + (static_cast<size_t>(y) * bw + x) * 4);
    const int32_t columns = std::max(0, static_cast<int32_t>(board_w * 12.7));
    const int32_t rows = std::max(0, static_cast<int32_t>(board_h * 12.7));
    std::vector<bool> cells(static_cast<size_t>(columns) * static_cast<size_t>(rows), false);
    const auto r = static_cast<int64_t>(1.25 * dpi / 12.7);
    auto reaching = [&](int32_t count, int32_t extent) {
        std::vector<int32_t> centre(static_cast<size_t>(count));
        for (int32_t j = 0; j < count; ++j) centre[static_cast<size_t>(j)] = static_cast<int32_t>((j + 0.5) * dpi / 12.7);
        std::vector<int32_t> first(static_cast<size_t>(extent)), last(static_cast<size_t>(extent));
        int32_t lo = 0, hi = 0;
        for (int32_t x = 0; x < extent; ++x) {
            while (lo < count && centre[static_cast<size_t>(lo)] < x - r) ++lo;
            while (hi < count && centre[static_cast<size_t>(hi)] <= x + r) ++hi;
            first[static_cast<size_t>(x)] = lo;
            last[static_cast<size_t>(x)] = std::max(lo, hi);
        }
        return std::make_pair(first, last);
    };
    if (!cells.empty()) {
        const auto [col_first, col_last] = reaching(columns, w);
        const auto [row_first, row_last] = reaching(rows, h);
        for (int32_t y = 0; y < h; ++y) {
            const auto row = mask.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(y) * static_cast<size_t>(w));
            for (auto it = std::find(row, row + w, true); it != row + w; it = std::find(it + 1, row + w, true)) {
                const auto x = static_cast<size_t>(it - row);
                for (int32_t k = row_first[static_cast<size_t>(y)]; k < row_last[static_cast<size_t>(y)]; ++k)
                    for (int32_t j = col_first[x]; j < col_last[x]; ++j)
                        cells[static_cast<size_t>(j) + static_cast<size_t>(columns) * static_cast<size_t>(k)] = true;
            }
        }
    }
    p.columns = columns, p.rows = rows;
    if (columns < 1 || rows < 1) return p;
    p.highlight_texels.assign(cells.size() * 4, 0);
    for (size_t c = 0; c < cells.size(); ++c)
        if (cells[c]) std::copy(drc_marked_texel, drc_marked_texel + 4, p.highlight_texels.begin() + static_cast<std::ptrdiff_t>(c * 4));
    return p;
}

void add_pictures(Digest& d, const Drc_Layer_Pictures& p) {
    d.add(p.found);
    if (!p.found) return;
    for (int32_t v : {p.x0, p.y0, p.x1, p.y1, p.columns, p.rows}) d.add(static_cast<uint64_t>(static_cast<uint32_t>(v)));
    // Texels eight at a time (their count is a multiple of 4 bytes, padded with zeros).
    for (const auto* t : {&p.violation_texels, &p.highlight_texels}) {
        d.add(t->size());
        for (size_t i = 0; i < t->size(); i += 8) {
            uint64_t v = 0;
            for (size_t b = 0; b < 8 && i + b < t->size(); ++b) v |= static_cast<uint64_t>((*t)[i + b]) << (8 * b);
            d.add(v);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int electrodes = argc > 1 ? std::atoi(argv[1]) : 50;
    const int W = 3000, H = 3000;
    const double dpi = 1000.0;
    auto world = std::make_unique<Cube_Overworld>();
    World s(0.0, W / dpi, 0.0, H / dpi, dpi, false);
    const int types[4] = {1, 0, 1, 0};
    const double thickness[4] = {0.0, 0.02, 0.0, 0.004};
    for (int i = 0; i < 4; ++i) {
        s.layers.push_back(Layer(types[i], 3.0, W, H, thickness[i], std::vector<uint8_t>(static_cast<size_t>(W) * H, 0),
                                 "", i == 1, DXF_settings(), Drill_settings()));
        auto m = std::make_shared<electrode_map>();
        m->width = W;
        m->height = H;
        m->layer_index = i;
        m->values.assign(static_cast<size_t>(W) * H, 0);
        world->electrode_maps.push_back(m);
    }
    world->stackup = s;
    auto rect = [&](int layer, int x0, int y0, int x1, int y1, int32_t v) {
        for (int y = std::max(y0, 0); y < std::min(y1, H); ++y)
            for (int x = std::max(x0, 0); x < std::min(x1, W); ++x)
                world->electrode_maps[static_cast<size_t>(layer)]->values[static_cast<size_t>(y) * W + x] = v;
    };
    for (int e = 0; e < electrodes; ++e) {
        const int col = e / 5 % 10, row = e % 5;
        const int cx = 150 + 280 * col, cy = 300 + 560 * row;
        const int32_t v = e + 2;
        rect(0, cx - 100, cy - 100, cx + 100, cy + 100, v);           // 5 mm button
        rect(1, cx - 5, cy - 5, cx + 5, cy + 5, v);                   // via
        rect(2, cx - 4, cy - 4, cx + 12 * row + 4, cy + 4, v);        // stub to the trace
        rect(2, cx + 12 * row - 4, 0, cx + 12 * row + 4, cy + 4, v);  // trace to the board edge
        Floating_Random_Walk solver;
        solver.electrode_index = e;
        solver.name = "Button " + std::to_string(e);
        solver.enabled = true;
        world->solvers.push_back(std::move(solver));
    }

    if (argc > 2 && std::string(argv[2]) == "pour") {
        const int32_t pour = electrodes + 2;
        const int gap = static_cast<int>(0.25 / 25.4 * dpi) + 1;
        for (int layer : {0, 2}) {
            auto& v = world->electrode_maps[static_cast<size_t>(layer)]->values;
            std::vector<uint8_t> near(v.size(), 0);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    if (v[static_cast<size_t>(y) * W + x] > 0)
                        for (int dy = -gap; dy <= gap; ++dy)
                            for (int dx = -gap; dx <= gap; dx += (std::abs(dy) == gap ? 1 : 2 * gap))
                                if (x + dx >= 0 && x + dx < W && y + dy >= 0 && y + dy < H)
                                    near[static_cast<size_t>(y + dy) * W + x + dx] = 1;
            // The ring marks above outline each piece of copper; fill the rows between them.
            for (int y = 0; y < H; ++y) {
                bool inside = false;
                for (int x = 0; x < W; ++x) {
                    const size_t i = static_cast<size_t>(y) * W + x;
                    if (v[i] > 0) inside = true;
                    if (near[i] || v[i] > 0 || inside) {
                        if (v[i] <= 0 && x + 1 < W && v[i + 1] <= 0 && !near[i + 1]) inside = false;
                        continue;
                    }
                    if (x > 20 && x < W - 20 && y > 20 && y < H - 20) v[i] = pour;
                }
            }
        }
        Floating_Random_Walk solver;
        solver.electrode_index = electrodes;
        solver.name = "GND pour";
        solver.enabled = true;
        world->solvers.push_back(std::move(solver));
    }

    // DRC_BENCH_ANGLES=1 switches the corner rule on as well (it is off in a new project).
    if (std::getenv("DRC_BENCH_ANGLES")) world->design_rules.angle = true;
    std::ostringstream sink;
    if (std::getenv("DRC_BENCH_EACH")) {
        auto* saved = std::cout.rdbuf(sink.rdbuf());
        const Drc_Container& r = world->design_rules;
        auto time = [&](const char* name, auto&& f) {
            const auto a = std::chrono::steady_clock::now();
            const size_t n = f().size();
            std::fprintf(stderr, "%-22s %8.3f s  %zu\n", name,
                         std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count(), n);
        };
        const uint32_t e = static_cast<uint32_t>(std::atoi(std::getenv("DRC_BENCH_EACH")) + 2);
        time("keep_out", [&] { return keep_out(*world, e, r.keep_out_min_same, r.keep_out_min_diff); });
        time("check_angles", [&] { return run_check_angles(*world, e, r.angle_deg); });
        time("sensor_max_size", [&] { return check_sensor_max_size(*world, e, r.sensor_max_size_val); });
        time("sensor_min_size", [&] { return check_sensor_min_size(*world, e, r.sensor_min_size_val); });
        time("max_trace_width", [&] { return check_max_trace_width(*world, e, r.max_trace_width_val); });
        time("max_trace_length", [&] { return check_max_trace_length(*world, e, r.max_trace_length_val); });
        time("max_number_of_via", [&] { return check_max_number_of_via(*world, e, r.max_number_of_via_val); });
        std::cout.rdbuf(saved);
    }
    if (std::getenv("DRC_BENCH_PATH")) {
        // The trace length check's longest-path search on one electrode's pixels, from bit masks
        // (as the resistance extraction holds them) and from bytes (as the check builds them);
        // the search runs when the breadth-first bound does not settle the limit, e.g. a pour
        // under a short limit.
        const auto v = static_cast<int32_t>(std::atoi(std::getenv("DRC_BENCH_PATH")) + 2);
        Conductor_Masks bits(4, std::vector<bool>(static_cast<size_t>(W) * H, false));
        Path_Pixels bytes(4);
        V3i start;
        bool found = false;
        for (size_t z = 0; z < 4; ++z)
            for (size_t i = 0; i < bits[z].size(); ++i)
                if (world->electrode_maps[z]->values[i] == v) {
                    if (!found) start = V3i(static_cast<int32_t>(i % W), static_cast<int32_t>(i / W), static_cast<int32_t>(z));
                    found = true;
                    bits[z][i] = true;
                    if (bytes[z].empty()) bytes[z].assign(bits[z].size(), 0);
                    bytes[z][i] = 1;
                }
        V3i a, b;
        double length = 0.0;
        auto t = std::chrono::steady_clock::now();
        find_longest_path_via(bits, W, H, start, a, b, length);
        std::fprintf(stderr, "longest path, bits    %8.3f s  length %.3f\n",
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count(), length);
        t = std::chrono::steady_clock::now();
        find_longest_path_via(bytes, W, H, start, a, b, length);
        std::fprintf(stderr, "longest path, bytes   %8.3f s  length %.3f\n",
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count(), length);
    }
    Drc_Violation_Sets sets;
    Drc_Results results;
    auto* old = std::cout.rdbuf(sink.rdbuf());
    const double c0 = process_cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    perform_design_rule_checks(*world, sets, results);
    const auto t1 = std::chrono::steady_clock::now();
    const double c1 = process_cpu_seconds();
    // The view's pictures of every set and layer, as the overlay builds them (the digest covers
    // their boxes and texels; the lit cells count the marked highlight texels).
    // Only the builds are timed, not the digest.
    auto build_pictures = [&](auto&& make, Digest& d, double& seconds) {
        size_t marked = 0;
        seconds = 0.0;
        for (size_t i = 0; i < sets.size(); ++i)
            for (size_t l = 0; l < sets.masks(i).size(); ++l) {
                if (sets.masks(i)[l].empty()) continue;
                const auto a = std::chrono::steady_clock::now();
                const Drc_Layer_Pictures p = make(sets.masks(i)[l], W, H, W / dpi, H / dpi, dpi);
                seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
                add_pictures(d, p);
                for (size_t c = 0; c < p.highlight_texels.size(); c += 4) marked += p.highlight_texels[c] != 0;
            }
        return marked;
    };
    size_t masks_found = 0;
    for (size_t i = 0; i < sets.size(); ++i)
        for (const auto& m : sets.masks(i)) masks_found += !m.empty();
    Digest pictures_digest;
    double pictures_seconds = 0.0;
    const size_t lit = build_pictures(drc_layer_pictures, pictures_digest, pictures_seconds);
    std::cout.rdbuf(old);
    size_t failing = 0;
    for (const auto& e : results.electrodes) failing += e.rules.size();
    Digest digest;
    size_t bits = 0;
    for (size_t i = 0; i < sets.size(); ++i) {
        digest.add(0xfeed0000u + i);
        for (size_t l = 0; l < sets.masks(i).size(); ++l) {
            const auto& m = sets.masks(i)[l];
            for (size_t k = 0; k < m.size(); ++k)
                if (m[k]) {
                    digest.add(l << 40 | k);
                    ++bits;
                }
        }
    }
    for (const auto& e : results.electrodes) {
        digest.add(e.number);
        for (const auto& r : e.rules) {
            for (char c : r.rule_key) digest.add(static_cast<unsigned char>(c));
            digest.add(static_cast<uint64_t>(r.handle));
        }
    }
    std::printf("electrodes %d, sets %zu, failing rules %zu, lit cells %zu\n", electrodes, sets.size(), failing, lit);
    std::printf("findings %zu, digest %016llx\n", bits, static_cast<unsigned long long>(digest.h));
    std::printf("checks %.2f s (%.2f CPU s), pictures of %zu masks %.3f s (digest %016llx)\n",
                std::chrono::duration<double>(t1 - t0).count(), c1 - c0, masks_found, pictures_seconds,
                static_cast<unsigned long long>(pictures_digest.h));
    if (std::getenv("DRC_BENCH_FORMER_PICTURES")) {
        Digest former, again;
        double former_seconds = 0.0, again_seconds = 0.0;
        const size_t former_lit = build_pictures(former_pictures, former, former_seconds);
        build_pictures(drc_layer_pictures, again, again_seconds);
        std::printf("pictures as before %.3f s (digest %016llx, lit cells %zu), now %.3f s (digest %016llx): %s\n",
                    former_seconds, static_cast<unsigned long long>(former.h), former_lit, again_seconds,
                    static_cast<unsigned long long>(again.h),
                    former.h == again.h && former_lit == lit ? "the same" : "DIFFERENT");
    }
    return 0;
}
