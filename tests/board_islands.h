// Counting a board's electrodes by hand, apart from the simulation world: the copper islands of
// each layer's file as the converter draws it (a negative file inverted), joined through the
// plated holes of the drill files' hit lists. Shared by the tests that build stack-ups from the
// real board sets, with the proposed answers and as the files are.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "cube_overworld.h"
#include "import/design_files.h"
#include "import/excellon_program.h"
#include "import/gerber_raster.h"
#include "input_file.h"
#include "world.h"

namespace board_islands {

struct Union_find {
    std::vector<int32_t> parent;
    int32_t add() {
        parent.push_back(static_cast<int32_t>(parent.size()));
        return parent.back();
    }
    int32_t find(int32_t a) {
        while (parent[static_cast<size_t>(a)] != a) a = parent[static_cast<size_t>(a)] = parent[static_cast<size_t>(parent[static_cast<size_t>(a)])];
        return a;
    }
    void join(int32_t a, int32_t b) { parent[static_cast<size_t>(find(a))] = find(b); }
};

// The places a drill file drills plated metal: its plated hits and the ends of its plated slots
// and routes (inches, the record's shift applied); a Gerber drill's flashes.
struct Place {
    double x = 0, y = 0, diameter = 0;
};
class Plated_places : public Excellon_sink {
public:
    std::vector<Place> at;
    void hole(Excellon_point p, Excellon_tool t, int, bool) override { add(p, t); }
    void slot(Excellon_point a, Excellon_point b, Excellon_tool t, int) override { add(a, t), add(b, t); }
    void route(Excellon_point a, Excellon_point b, Excellon_tool t, int) override { add(a, t), add(b, t); }

private:
    void add(Excellon_point p, const Excellon_tool& t) {
        if (t.plated) at.push_back({p.x, p.y, t.diameter});
    }
};

inline std::vector<Place> plated_places(const std::string& path, const Drill_settings& drill) {
    std::string text, why, program;
    read_input_file(path, text, why);
    std::vector<Place> out;
    if (excellon_program_of(text, program)) {
        Plated_places sink;
        Drill_settings format = drill;
        if (!format.use_format) format = stated_drill_format(path, drill);
        read_excellon_program(program, path, format, sink);
        out = sink.at;
    } else {
        std::vector<Pad_flash> pads;
        get_gerber_pads(path, pads);
        for (const Pad_flash& p : pads) out.push_back({p.x, p.y, 2 * std::min(p.half_w, p.half_h)});
    }
    for (Place& h : out) h.x += drill.x_shift, h.y += drill.y_shift;
    return out;
}

inline bool says_negative(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);)
        if (line.find("TF.FilePolarity,Negative") != std::string::npos) return true;
    return false;
}

// Copper islands (four neighbours in a layer) of the given rasters, joined through the plated
// holes of `holes` (the via layers' raster); a barrel on no copper is an electrode of its own.
inline size_t electrodes_by_hand(const World& w, const std::vector<std::vector<uint8_t>>& copper,
                          const std::vector<uint8_t>& holes) {
    const int32_t W = w.layers.empty() ? 0 : w.layers.front().width, H = w.layers.empty() ? 0 : w.layers.front().height;
    Union_find sets;
    std::vector<std::vector<int32_t>> label(copper.size());
    for (size_t k = 0; k < copper.size(); ++k) {
        label[k].assign(copper[k].size(), -1);
        for (int32_t r = 0; r < H; ++r)
            for (int32_t c = 0; c < W; ++c) {
                const size_t i = static_cast<size_t>(r) * static_cast<size_t>(W) + static_cast<size_t>(c);
                if (!copper[k][i]) continue;
                const int32_t left = c > 0 ? label[k][i - 1] : -1, up = r > 0 ? label[k][i - static_cast<size_t>(W)] : -1;
                if (left < 0 && up < 0) label[k][i] = sets.add();
                else if (left >= 0 && up >= 0) label[k][i] = left, sets.join(left, up);
                else label[k][i] = std::max(left, up);
            }
    }
    // The holes as the via layer draws them: each pixel of a barrel joins the barrel's other
    // pixels beside it and the copper on it or beside it in every layer (the barrel's metal
    // meets the copper's edge there).
    std::vector<int32_t> barrel(holes.size(), -1);
    for (int32_t r = 0; r < H; ++r)
        for (int32_t c = 0; c < W; ++c) {
            const size_t i = static_cast<size_t>(r) * static_cast<size_t>(W) + static_cast<size_t>(c);
            if (i >= holes.size() || !holes[i]) continue;
            barrel[i] = sets.add();
            if (c > 0 && barrel[i - 1] >= 0) sets.join(barrel[i], barrel[i - 1]);
            if (r > 0 && barrel[i - static_cast<size_t>(W)] >= 0) sets.join(barrel[i], barrel[i - static_cast<size_t>(W)]);
            for (size_t k = 0; k < copper.size(); ++k)
                for (const auto& [dc, dr] : {std::pair{0, 0}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
                    const int32_t cc = c + dc, rr = r + dr;
                    if (cc < 0 || rr < 0 || cc >= W || rr >= H) continue;
                    const int32_t at = label[k][static_cast<size_t>(rr) * static_cast<size_t>(W) + static_cast<size_t>(cc)];
                    if (at >= 0) sets.join(barrel[i], at);
                }
        }
    size_t roots = 0;
    for (size_t i = 0; i < sets.parent.size(); ++i) roots += sets.find(static_cast<int32_t>(i)) == static_cast<int32_t>(i);
    return roots;
}

struct Built {
    size_t program = 0, by_hand = 0;
    long copper_differ = 0;
    int holes_off = 0, holes_missing = 0;
};

// The stack-up `w` checked against its files: each electric layer equals its file drawn here,
// every plated hole lies on the board and is drawn, and the electrodes the world finds against
// those counted by hand.
inline Built check_world(const World& w, const std::string& what) {
    Built out;
    // The copper of each file drawn here, a file that says it is negative inverted.
    std::vector<std::vector<uint8_t>> copper;
    std::vector<Place> places;
    std::vector<uint8_t> holes;
    for (const Layer& l : w.layers) {
        if (l.source_path.empty()) continue;
        if (l.type == 1) {
            const Gerber_image g = get_gerber_raster(l.source_path, w.x_min, w.x_max, w.y_min, w.y_max, w.dpi, l.drill_settings);
            EXPECT_TRUE(g.valid) << what << ": " << l.source_path;
            std::vector<uint8_t> mine(g.pixels.size());
            const bool negative = says_negative(l.source_path);
            for (size_t i = 0; i < mine.size(); ++i) mine[i] = (g.pixels[i] != 0) != negative;
            long differ = mine.size() == l.pixels.size() ? 0 : static_cast<long>(mine.size());
            for (size_t i = 0; i < mine.size() && i < l.pixels.size(); ++i) differ += mine[i] != (l.pixels[i] != 0);
            out.copper_differ += differ;
            copper.push_back(std::move(mine));
        } else if (l.via_drill_layer && places.empty()) {
            holes = l.pixels;
            // Every via layer holds the same holes: the first one's files give them.
            for (size_t k = 0; k <= l.additional_filenames.size(); ++k) {
                const std::string& p = k == 0 ? l.source_path : l.additional_filenames[k - 1];
                const Drill_settings& d = k == 0 ? l.drill_settings : l.additional_drill_settings[k - 1];
                for (const Place& h : plated_places(p, d)) places.push_back(h);
            }
        }
    }
    for (const Place& h : places)
        out.holes_off += !(h.x >= w.x_min && h.x <= w.x_max && h.y >= w.y_min && h.y <= w.y_max);
    out.by_hand = electrodes_by_hand(w, copper, holes);
    // The via layer draws every plated place of the hit lists, and nothing else.
    out.holes_missing = 0;
    for (const Place& h : places) {
        const double c = std::floor((h.x - w.x_min) * w.dpi), r = std::floor((w.y_max - h.y) * w.dpi);
        if (!(c >= 0 && r >= 0 && c < w.layers.front().width && r < w.layers.front().height)) continue;
        const size_t i = static_cast<size_t>(r) * static_cast<size_t>(w.layers.front().width) + static_cast<size_t>(c);
        bool near = false;
        for (int dr = -1; dr <= 1; ++dr)
            for (int dc = -1; dc <= 1; ++dc) {
                const long j = static_cast<long>(i) + dr * w.layers.front().width + dc;
                near = near || (j >= 0 && static_cast<size_t>(j) < holes.size() && holes[static_cast<size_t>(j)]);
            }
        out.holes_missing += !near;
    }
    // The simulation world's electrode set-up (run() goes on to build the walk's world).
    Cube_Overworld world(w);
    world.setup_electrodes_and_solvers();
    out.program = world.solvers.size();
    return out;
}

}  // namespace board_islands
