#include "import/drill_format.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

// A decimal 32-bit integer, leading white space and a sign allowed, reading up to the first
// non-digit; false when there is no number or it overflows.
bool read_int32(const std::string& text, long& value) {
    if (text.empty()) return false;
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(begin, &end, 10);
    if (end == begin || errno == ERANGE || v > INT_MAX || v < INT_MIN) return false;
    value = v;
    return true;
}

}  // namespace

bool parse_drill_coordinate(const std::string& text, const Drill_settings& drill, double& value) {
    if (text.empty()) return false;
    std::string digits = text;
    bool negative = false;
    if (digits[0] == '-') {
        negative = true;
        digits.erase(0, 1);
    }
    const long n = static_cast<long>(digits.size());
    const long d = drill.decimals;
    if (d >= n) return false;
    if (d < 0) return false;
    std::string integer_part, fraction_part;
    if (drill.zero_suppression == 2) {
        integer_part = digits.substr(0, static_cast<size_t>(d));
        fraction_part = digits.substr(static_cast<size_t>(d));
    } else if (drill.zero_suppression == 0 || drill.zero_suppression == 1) {
        integer_part = digits.substr(0, static_cast<size_t>(n - d));
        fraction_part = digits.substr(static_cast<size_t>(n - d));
    } else {
        return false;
    }
    long ip = 0, fp = 0;
    if (!read_int32(integer_part, ip) || !read_int32(fraction_part, fp)) return false;
    double v = static_cast<double>(ip);
    double scale = 1.0;
    for (size_t i = 0; i < fraction_part.size(); ++i) scale *= 10.0;
    v += static_cast<double>(fp) / scale;
    if (negative) v = -v;
    if (!drill.in_inches) v /= 25.4;
    value = v;
    return true;
}

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <sstream>
#include <tuple>
#include <unordered_map>

#include "input_file.h"
#include "import/excellon_program.h"
#include "persistence/input_limits.h"

bool split_xy_line(const std::string& line, std::string& x_text, std::string& y_text) {
    x_text.clear();
    y_text.clear();
    if (line.empty() || (line[0] != 'X' && line[0] != 'x')) return false;
    bool in_y = false;
    for (size_t i = 1; i < line.size(); ++i) {
        const char c = line[i];
        if ((c >= '0' && c <= '9') || c == '-') (in_y ? y_text : x_text).push_back(c);
        else if (c == 'Y' || c == 'y') in_y = true;
        else return false;
    }
    return true;
}

std::vector<Drill_settings> drill_candidate_formats() {
    std::vector<Drill_settings> out;
    for (bool inches : {true, false})
        for (int zeros = 0; zeros <= 2; ++zeros)
            for (int dec = 2; dec <= 6; ++dec) {
                Drill_settings d;
                d.use_format = true;
                d.in_inches = inches;
                d.zero_suppression = zeros;
                d.decimals = dec;
                out.push_back(d);
            }
    return out;
}

std::string drill_format_label(const Drill_settings& d) {
    const char* zeros = d.zero_suppression == 0 ? "none" : d.zero_suppression == 1 ? "LZ" : "TZ";
    return std::string(d.in_inches ? "inches" : "mm") + ", lz: " + zeros + ", dec: " + std::to_string(d.decimals);
}

namespace {

// "nc_param.txt" holds a handful of settings lines; a megabyte is no such file.
constexpr std::uint64_t kParameterFileMaxBytes = 1u << 20;

bool read_lines(const std::string& path, std::vector<std::string>& lines) {
    std::string text, error;
    if (!read_input_file(path, text, error, kParameterFileMaxBytes)) return false;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return true;
}

}  // namespace

bool measure_drill_formats(const std::string& path, std::vector<Drill_settings>& candidates,
                           std::vector<double>& x_mins, std::vector<double>& x_maxs, std::vector<double>& y_mins,
                           std::vector<double>& y_maxs, std::string* error) {
    std::string text, why;
    if (!read_input_file(path, text, why, input_limits::drill_program_max_bytes)) {
        if (error) *error = why;
        return false;
    }
    return measure_drill_format_text(text, candidates, x_mins, x_maxs, y_mins, y_maxs);
}

bool measure_drill_format_text(const std::string& text, std::vector<Drill_settings>& candidates,
                               std::vector<double>& x_mins, std::vector<double>& x_maxs, std::vector<double>& y_mins,
                               std::vector<double>& y_maxs) {
    if (text.empty()) return false;
    // One pass over the lines, each coordinate read in every candidate at once: nothing but
    // the text itself is held, however many lines it has.
    const std::vector<Drill_settings> formats = drill_candidate_formats();
    const double big = std::numeric_limits<double>::max();
    std::vector<double> x0(formats.size(), big), x1(formats.size(), -big), y0(formats.size(), big),
        y1(formats.size(), -big);
    std::string line, x, y;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        line.assign(text, start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!split_xy_line(line, x, y)) continue;
        double v = 0.0;
        for (size_t i = 0; i < formats.size(); ++i) {
            if (parse_drill_coordinate(x, formats[i], v)) x0[i] = std::min(x0[i], v), x1[i] = std::max(x1[i], v);
            if (parse_drill_coordinate(y, formats[i], v)) y0[i] = std::min(y0[i], v), y1[i] = std::max(y1[i], v);
        }
    }
    candidates.insert(candidates.end(), formats.begin(), formats.end());
    x_mins.insert(x_mins.end(), x0.begin(), x0.end());
    x_maxs.insert(x_maxs.end(), x1.begin(), x1.end());
    y_mins.insert(y_mins.end(), y0.begin(), y0.end());
    y_maxs.insert(y_maxs.end(), y1.begin(), y1.end());
    return true;
}

namespace {

// The holes of a program, as the converter drills them, up to what the converter lets a
// program of its size make; a repeat is counted before its holes are made.
class Hit_sink : public Excellon_sink {
public:
    Hit_sink(std::vector<Drill_hit>& hits, const std::string& name, std::uint64_t bytes)
        : hits_(hits), name_(name), bytes_(bytes),
          max_(std::min<std::uint64_t>(kMaxHits, input_limits::design_objects_for(bytes))) {}
    void hole(Excellon_point at, Excellon_tool, int line, bool repeated) override {
        if (!repeated) repeat(1, line);
        hits_.push_back({at.x, at.y});
        chain_ = false;
    }
    // A slot is a hole at the centre of the capsule the converter draws for it; a route (the
    // strokes between a plunge or move and the next lift: KiCad's "G00 ... M15 G01 ... M16" slot
    // is one stroke) at the centre of its box.
    void slot(Excellon_point a, Excellon_point b, Excellon_tool, int line) override {
        repeat(1, line);
        hits_.push_back({(a.x + b.x) / 2, (a.y + b.y) / 2});
        chain_ = false;
    }
    void lift(int) override { chain_ = false; }
    void route(Excellon_point a, Excellon_point b, Excellon_tool, int line) override {
        stroke({std::min(a.x, b.x), std::min(a.y, b.y)}, {std::max(a.x, b.x), std::max(a.y, b.y)}, line);
    }
    void arc(Excellon_point c, double r, double a0, double sweep, Excellon_tool, int line) override {
        const Excellon_point a{c.x + r * std::cos(a0), c.y + r * std::sin(a0)};
        const Excellon_point b{c.x + r * std::cos(a0 + sweep), c.y + r * std::sin(a0 + sweep)};
        // The arc's box: its ends and the quadrant points it passes.
        Excellon_point lo{std::min(a.x, b.x), std::min(a.y, b.y)}, hi{std::max(a.x, b.x), std::max(a.y, b.y)};
        const double quarter = std::acos(0.0);
        const double s0 = std::min(a0, a0 + sweep), s1 = std::max(a0, a0 + sweep);
        for (double q = std::ceil(s0 / quarter) * quarter; q <= s1; q += quarter) {
            const double px = c.x + r * std::cos(q), py = c.y + r * std::sin(q);
            lo = {std::min(lo.x, px), std::min(lo.y, py)}, hi = {std::max(hi.x, px), std::max(hi.y, py)};
        }
        stroke(lo, hi, line);
    }
    void repeat(long count, int line) override {
        const std::uint64_t total = hits_.size() + static_cast<std::uint64_t>(std::max(count, 0L));
        if (total <= max_) return;
        throw Excellon_error(name_ + ":" + std::to_string(line) + ": " +
                             (count == 1 ? std::string("the hole") : "the repeat of " + std::to_string(count) + " holes") +
                             " would make " + std::to_string(total) + " holes (limit " + std::to_string(max_) +
                             (max_ < kMaxHits ? " for a file of " + std::to_string(bytes_) + " bytes" : std::string()) + ")");
    }

private:
    // A stroke whose box is lo..hi: it goes on the route of the last stroke when the tool stayed
    // down since, else it begins a route of its own, one hole more.
    void stroke(Excellon_point lo, Excellon_point hi, int line) {
        if (!chain_) {
            repeat(1, line);
            hits_.push_back({});
            lo_ = lo, hi_ = hi, chain_ = true;
        }
        lo_ = {std::min(lo_.x, lo.x), std::min(lo_.y, lo.y)}, hi_ = {std::max(hi_.x, hi.x), std::max(hi_.y, hi.y)};
        hits_.back() = {(lo_.x + hi_.x) / 2, (lo_.y + hi_.y) / 2};
    }
    bool chain_ = false;
    Excellon_point lo_, hi_;
    // The converter refuses a layer of more objects than this, whatever its size.
    static constexpr std::uint64_t kMaxHits = 20'000'000;
    std::vector<Drill_hit>& hits_;
    const std::string& name_;
    std::uint64_t bytes_, max_;
};

}  // namespace

std::vector<Drill_hit> read_drill_hits(const std::string& path, const Drill_settings& format, std::string* error) {
    std::vector<Drill_hit> hits;
    std::string text, program, why;
    if (!read_input_file(path, text, why, input_limits::drill_program_max_bytes)) {
        if (error) *error = why;
        return hits;
    }
    if (!excellon_program_of(text, program)) {
        if (error) *error = "not a drill program";
        return hits;
    }
    Hit_sink sink(hits, path, text.size());
    try {
        read_excellon_program(program, path, format, sink);
    } catch (const Excellon_error& e) {
        hits.clear();
        if (error) *error = e.what();
    }
    return hits;
}

namespace {

// Each plated tool's places: hits, and both ends of slots and routes.
class Tool_places : public Excellon_sink {
public:
    std::map<int, std::vector<Excellon_point>> at;
    void hole(Excellon_point p, Excellon_tool t, int, bool) override { add(p, t); }
    void slot(Excellon_point a, Excellon_point b, Excellon_tool t, int) override { add(a, t), add(b, t); }
    void route(Excellon_point a, Excellon_point b, Excellon_tool t, int) override { add(a, t), add(b, t); }
    void arc(Excellon_point c, double r, double a0, double sweep, Excellon_tool t, int) override {
        add({c.x + r * std::cos(a0), c.y + r * std::sin(a0)}, t);
        add({c.x + r * std::cos(a0 + sweep), c.y + r * std::sin(a0 + sweep)}, t);
    }

private:
    void add(Excellon_point p, const Excellon_tool& t) {
        if (t.plated) at[t.number].push_back(p);
    }
};

}  // namespace

namespace {

int hits_on_metal(const std::vector<Drill_hit>& hits, const Copper_raster& copper, double dx, double dy) {
    int on = 0;
    for (const Drill_hit& h : hits) {
        const double c = std::floor((h.x + dx - copper.x_min) * copper.dpi);
        const double r = std::floor((copper.y_max - (h.y + dy)) * copper.dpi);
        if (!(c >= 0 && r >= 0 && c < copper.width && r < copper.height)) continue;
        const size_t i = static_cast<size_t>(r) * static_cast<size_t>(copper.width) + static_cast<size_t>(c);
        if (i < copper.metal.size() && copper.metal[i]) ++on;
    }
    return on;
}

Drill_hit centre_on_metal(const std::vector<Drill_hit>& hits, const Copper_raster& copper) {
    if (hits.empty() || copper.metal.empty()) return {};
    double x0 = hits[0].x, x1 = x0, y0 = hits[0].y, y1 = y0;
    for (const Drill_hit& h : hits) x0 = std::min(x0, h.x), x1 = std::max(x1, h.x), y0 = std::min(y0, h.y), y1 = std::max(y1, h.y);
    // The copper's own extent: its metal pixels, not the window it was drawn in.
    int c0 = copper.width, c1 = -1, r0 = copper.height, r1 = -1;
    for (int r = 0; r < copper.height; ++r)
        for (int c = 0; c < copper.width; ++c)
            if (copper.metal[static_cast<size_t>(r) * static_cast<size_t>(copper.width) + static_cast<size_t>(c)])
                c0 = std::min(c0, c), c1 = std::max(c1, c), r0 = std::min(r0, r), r1 = std::max(r1, r);
    if (c1 < 0) return {};
    const double cx = copper.x_min + (c0 + c1 + 1) / 2.0 / copper.dpi;
    const double cy = copper.y_max - (r0 + r1 + 1) / 2.0 / copper.dpi;
    return {cx - (x0 + x1) / 2, cy - (y0 + y1) / 2};
}

// Pads by the cells of a square grid their boxes (or, for `centres`, their centres) touch.
class Pad_index {
public:
    Pad_index(const std::vector<Pad_flash>& pads, double cell, bool centres) : pads_(pads), cell_(cell) {
        for (size_t i = 0; i < pads.size(); ++i) {
            const Pad_flash& p = pads[i];
            const double hw = centres ? 0.0 : p.half_w, hh = centres ? 0.0 : p.half_h;
            const long c0 = cell_of(p.x - hw), c1 = cell_of(p.x + hw), r0 = cell_of(p.y - hh), r1 = cell_of(p.y + hh);
            // A pad larger than the grid (a flashed plane) is looked at for every hit.
            if (c1 - c0 > 64 || r1 - r0 > 64 || !std::isfinite(p.x) || !std::isfinite(p.y)) {
                large_.push_back(i);
                continue;
            }
            for (long c = c0; c <= c1; ++c)
                for (long r = r0; r <= r1; ++r) cells_[key(c, r)].push_back(i);
        }
    }
    // Calls f(pad) for every pad that may hold the point (x, y) within `reach`.
    template <class F>
    void near(double x, double y, double reach, F f) const {
        for (size_t i : large_) f(pads_[i]);
        const long c0 = cell_of(x - reach), c1 = cell_of(x + reach), r0 = cell_of(y - reach), r1 = cell_of(y + reach);
        for (long c = c0; c <= c1; ++c)
            for (long r = r0; r <= r1; ++r)
                if (const auto it = cells_.find(key(c, r)); it != cells_.end())
                    for (size_t i : it->second) f(pads_[i]);
    }

private:
    long cell_of(double v) const {
        const double c = std::floor(v / cell_);
        return static_cast<long>(std::clamp(c, -1e9, 1e9));
    }
    static std::uint64_t key(long c, long r) {
        return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(c)) << 32) | static_cast<std::uint32_t>(r);
    }
    const std::vector<Pad_flash>& pads_;
    double cell_;
    std::unordered_map<std::uint64_t, std::vector<size_t>> cells_;
    std::vector<size_t> large_;
};

// A hole belongs on its pad's centre; drill and artwork agree to well within this.
constexpr double kPadCentreTolerance = 0.002;

// Hits within the tolerance of a pad centre under the shift, the pads they take (one hit per
// pad: a pattern read in a format that shrinks it would put every hit on one pad), and the mean
// offset from those hits to their pads.
struct Centre_match {
    int count = 0, pads = 0;
    double mean_dx = 0.0, mean_dy = 0.0;
};
Centre_match match_pad_centres(const std::vector<Drill_hit>& hits, const std::vector<Pad_flash>& pads,
                               const Pad_index& centres, double dx, double dy) {
    Centre_match m;
    double sx = 0.0, sy = 0.0;
    const double t2 = kPadCentreTolerance * kPadCentreTolerance;
    std::vector<char> taken(pads.size(), 0);
    for (const Drill_hit& h : hits) {
        const double x = h.x + dx, y = h.y + dy;
        double best = t2, bx = 0.0, by = 0.0;
        const Pad_flash* found = nullptr;
        centres.near(x, y, kPadCentreTolerance, [&](const Pad_flash& p) {
            const double d2 = (p.x - x) * (p.x - x) + (p.y - y) * (p.y - y);
            if (d2 <= best) best = d2, bx = p.x - x, by = p.y - y, found = &p;
        });
        if (!found) continue;
        ++m.count, sx += bx, sy += by;
        char& t = taken[static_cast<size_t>(found - pads.data())];
        m.pads += !t;
        t = 1;
    }
    if (m.count > 0) m.mean_dx = sx / m.count, m.mean_dy = sy / m.count;
    return m;
}

// The pads once each: the top and the bottom copper flash a through-hole pad at one place.
std::vector<Pad_flash> distinct_pads(std::vector<Pad_flash> pads) {
    auto cell = [](const Pad_flash& p) { return std::pair{std::llround(p.x / 1e-4), std::llround(p.y / 1e-4)}; };
    std::sort(pads.begin(), pads.end(), [&](const Pad_flash& a, const Pad_flash& b) { return cell(a) < cell(b); });
    pads.erase(std::unique(pads.begin(), pads.end(), [&](const Pad_flash& a, const Pad_flash& b) { return cell(a) == cell(b); }),
               pads.end());
    return pads;
}

// Whether (x, y) lies within the tolerance of a pad centre.
bool near_pad_centre(const Pad_index& centres, double x, double y) {
    const double t2 = kPadCentreTolerance * kPadCentreTolerance;
    bool found = false;
    centres.near(x, y, kPadCentreTolerance, [&](const Pad_flash& p) {
        found = found || (p.x - x) * (p.x - x) + (p.y - y) * (p.y - y) <= t2;
    });
    return found;
}

// The shift that puts most hits on pad centres, and how many pads they then take. A shift that
// puts a sample hit (the anchor) on some pad is a candidate; it is looked at further only when
// it also puts a second sample on a pad, found by looking near that sample, so that each pad
// costs a look or two rather than one per sample. The candidates are scored by the samples they
// put on pads, and the best are tried on all hits. A few anchor pairs are taken in turn, in case
// one of them is a hole without a pad; the work is bounded by those pairs times the pads.
Drill_hit centre_on_pads(const std::vector<Drill_hit>& hits, const std::vector<Pad_flash>& pads,
                         const Pad_index& centres, int* taken = nullptr) {
    if (taken) *taken = 0;
    if (hits.empty() || pads.empty()) return {};
    const size_t samples = std::min<size_t>(hits.size(), 32);
    std::vector<Drill_hit> sample(samples);
    for (size_t k = 0; k < samples; ++k) sample[k] = hits[k * hits.size() / samples];
    struct Candidate {
        size_t score;
        double dx, dy;
    };
    constexpr size_t kTried = 16;
    std::vector<Candidate> best_shifts;  // the highest scores, one per shift
    auto offer = [&](size_t score, double dx, double dy) {
        for (Candidate& c : best_shifts)
            if (std::fabs(c.dx - dx) <= kPadCentreTolerance && std::fabs(c.dy - dy) <= kPadCentreTolerance) {
                if (score > c.score) c = {score, dx, dy};
                return;
            }
        if (best_shifts.size() < kTried) {
            best_shifts.push_back({score, dx, dy});
            return;
        }
        auto worst = std::min_element(best_shifts.begin(), best_shifts.end(),
                                      [](const Candidate& a, const Candidate& b) { return a.score < b.score; });
        if (score > worst->score) *worst = {score, dx, dy};
    };
    const size_t pairs = samples < 2 ? 1 : std::min<size_t>(samples / 2, 4);
    for (size_t pair = 0; pair < pairs; ++pair) {
        const Drill_hit& anchor = sample[2 * pair];
        for (const Pad_flash& p : pads) {
            const double dx = p.x - anchor.x, dy = p.y - anchor.y;
            if (!std::isfinite(dx) || !std::isfinite(dy)) continue;
            if (samples >= 2 && !near_pad_centre(centres, sample[2 * pair + 1].x + dx, sample[2 * pair + 1].y + dy))
                continue;
            size_t score = 0;
            for (const Drill_hit& h : sample) score += near_pad_centre(centres, h.x + dx, h.y + dy);
            offer(score, dx, dy);
        }
        // A pair on pads found the pattern: most samples land.
        size_t top = 0;
        for (const Candidate& c : best_shifts) top = std::max(top, c.score);
        if (2 * top >= samples) break;
    }
    if (best_shifts.empty()) return {};
    std::sort(best_shifts.begin(), best_shifts.end(), [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
    Drill_hit best;
    int best_pads = -1;
    for (const Candidate& c : best_shifts) {
        double dx = c.dx, dy = c.dy;
        // Refine by the matched hits' mean offset from their pads.
        for (int pass = 0; pass < 2; ++pass) {
            const Centre_match m = match_pad_centres(hits, pads, centres, dx, dy);
            if (m.count == 0) break;
            dx += m.mean_dx, dy += m.mean_dy;
        }
        const int n = match_pad_centres(hits, pads, centres, dx, dy).pads;
        if (n > best_pads) best_pads = n, best = {dx, dy};
    }
    if (taken) *taken = std::max(best_pads, 0);
    return best;
}

}  // namespace

namespace {

// Hits inside a pad's box under the shift, the pads indexed by their boxes.
int hits_on_pads(const std::vector<Drill_hit>& hits, const Pad_index& boxes, double dx, double dy) {
    int on = 0;
    for (const Drill_hit& h : hits) {
        const double x = h.x + dx, y = h.y + dy;
        bool inside = false;
        boxes.near(x, y, 0.0, [&](const Pad_flash& p) {
            inside = inside || (std::fabs(x - p.x) <= p.half_w && std::fabs(y - p.y) <= p.half_h);
        });
        on += inside;
    }
    return on;
}

constexpr double kBoxCell = 0.1;

}  // namespace

std::vector<int32_t> tools_on_washer_pads(const std::string& path, const Drill_settings& drill,
                                          const std::vector<Pad_flash>& pads) {
    std::vector<int32_t> out;
    std::vector<Pad_flash> washers;
    for (const Pad_flash& p : pads)
        if (p.washer) washers.push_back(p);
    if (washers.empty()) return out;
    std::string text, program, why;
    if (!read_input_file(path, text, why, input_limits::drill_program_max_bytes) || !excellon_program_of(text, program))
        return out;
    Tool_places places;
    Drill_settings plated = drill;
    plated.unplated_tools.clear();  // the tools are judged afresh
    try {
        read_excellon_program(program, path, plated, places);
    } catch (const Excellon_error&) {
        return out;
    }
    // A washer is often a mere mark (Pulsonix flashes a 0.00001 in disc at the hole): a hole's
    // centre within the rounding of a 2:3 coordinate of it still sits on it.
    constexpr double slack = 0.0005 + 1e-9;
    // Each washer once (a job's top and bottom copper flash the same one), indexed by its box in
    // cells of the typical washer's size: a hole then looks at the few washers about it, however
    // finely a panel steps them.
    auto box_order = [](const Pad_flash& a, const Pad_flash& b) {
        return std::tie(a.x, a.y, a.half_w, a.half_h) < std::tie(b.x, b.y, b.half_w, b.half_h);
    };
    std::sort(washers.begin(), washers.end(), box_order);
    washers.erase(std::unique(washers.begin(), washers.end(),
                              [&](const Pad_flash& a, const Pad_flash& b) { return !box_order(a, b) && !box_order(b, a); }),
                  washers.end());
    std::vector<double> sizes;
    sizes.reserve(washers.size());
    for (const Pad_flash& w : washers) sizes.push_back(2 * (std::max(w.half_w, w.half_h) + slack));
    std::nth_element(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(sizes.size() / 2), sizes.end());
    const double median = sizes[sizes.size() / 2];
    const Pad_index boxes(washers, std::isfinite(median) ? median : kBoxCell, false);
    auto on_washer = [&](Excellon_point p) {
        p.x += drill.x_shift, p.y += drill.y_shift;
        bool on = false;
        boxes.near(p.x, p.y, slack, [&](const Pad_flash& w) {
            on = on || (std::abs(p.x - w.x) <= w.half_w + slack && std::abs(p.y - w.y) <= w.half_h + slack);
        });
        return on;
    };
    for (const auto& [tool, at] : places.at)
        if (!at.empty() && std::all_of(at.begin(), at.end(), on_washer)) out.push_back(tool);
    return out;
}

int hits_on_copper(const std::vector<Drill_hit>& hits, const Copper_raster& copper, double dx, double dy) {
    if (copper.pads.empty()) return hits_on_metal(hits, copper, dx, dy);
    return hits_on_pads(hits, Pad_index(copper.pads, kBoxCell, false), dx, dy);
}

int pads_taken(const std::vector<Drill_hit>& hits, const Copper_raster& copper, double dx, double dy) {
    if (copper.pads.empty()) return hits_on_metal(hits, copper, dx, dy);
    const std::vector<Pad_flash> pads = distinct_pads(copper.pads);
    const Pad_index boxes(pads, kBoxCell, false);
    std::vector<char> taken(pads.size(), 0);
    int count = 0;
    for (const Drill_hit& h : hits) {
        const double x = h.x + dx, y = h.y + dy;
        // The hit takes the pad holding it whose centre is nearest.
        const Pad_flash* found = nullptr;
        double best = 0.0;
        boxes.near(x, y, 0.0, [&](const Pad_flash& p) {
            if (std::fabs(x - p.x) > p.half_w || std::fabs(y - p.y) > p.half_h) return;
            const double d2 = (p.x - x) * (p.x - x) + (p.y - y) * (p.y - y);
            if (!found || d2 < best) found = &p, best = d2;
        });
        if (!found) continue;
        char& t = taken[static_cast<size_t>(found - pads.data())];
        count += !t;
        t = 1;
    }
    return count;
}

const char* landing_place(const Copper_raster& copper) { return copper.pads.empty() ? "copper" : "pads"; }

Drill_fit centre_drill_on_copper(const std::string& path, const Drill_settings& base, const Copper_raster& copper) {
    Drill_fit best;
    best.format = base;
    bool first = true;
    // With pads, a format wins by the pads its holes take one each, so that a format that shrinks
    // the pattern onto a few pads does not; the count shown is then the holes on pads.
    int best_score = -1;
    // The pads once each, and their index, for every format.
    const std::vector<Pad_flash> pads = distinct_pads(copper.pads);
    const Pad_index centres(pads, 4 * kPadCentreTolerance, true);
    const Pad_index boxes(copper.pads, kBoxCell, false);
    auto consider = [&](Drill_settings f) {
        const std::vector<Drill_hit> hits = read_drill_hits(path, f);
        int score = 0;
        const Drill_hit s = copper.pads.empty() ? centre_on_metal(hits, copper) : centre_on_pads(hits, pads, centres, &score);
        const int on = copper.pads.empty() ? hits_on_metal(hits, copper, s.x, s.y) : hits_on_pads(hits, boxes, s.x, s.y);
        if (copper.pads.empty()) score = on;
        if (first || score > best_score) {
            f.x_shift = s.x, f.y_shift = s.y;
            best.format = f, best.on_copper = on, best.hits = static_cast<int>(hits.size());
            best_score = score;
        }
        first = false;
    };
    consider(base);
    for (const Drill_settings& c : drill_candidate_formats()) {
        Drill_settings f = base;
        f.use_format = true, f.in_inches = c.in_inches, f.zero_suppression = c.zero_suppression, f.decimals = c.decimals;
        consider(f);
    }
    return best;
}

Drill_settings Drill_header_format::settings() const {
    Drill_settings d;
    d.use_format = true;
    d.in_inches = in_inches;
    d.zero_suppression = zero_suppression;
    const int ints = digits_stated ? int_digits : in_inches ? 2 : 3;
    const int decs = digits_stated ? dec_digits : in_inches ? 4 : 3;
    d.decimals = zero_suppression == 2 ? ints : decs;
    return d;
}

bool read_drill_format_line(const std::string& l, const std::string& comment, Drill_header_format& f) {
    // ";FILE_FORMAT=4:4" (Altium) gives the integer and decimal digits.
    std::string c;
    for (char ch : comment)
        if (ch != ' ' && ch != '\t' && ch != '\r') c.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(ch))));
    if (c.rfind("FILE_FORMAT=", 0) == 0) {
        int a = 0, b = 0;
        char colon = 0;
        std::istringstream in(c.substr(12));
        if (in >> a >> colon >> b && colon == ':' && a >= 0 && b >= 0 && a + b >= 1 && a + b <= 18) {
            f.int_digits = a, f.dec_digits = b, f.digits_stated = true;
        } else if (f.impossible.empty()) {
            f.impossible = ";" + input_excerpt(c);
        }
        return false;
    }
    if (l.rfind("INCH", 0) == 0 || l.rfind("METRIC", 0) == 0 || l == "MM" || l == "M71" || l == "M72") {
        f.unit_stated = true;
        f.in_inches = !(l.rfind("METRIC", 0) == 0 || l == "MM" || l == "M71");
        // ",LZ": leading zeros are written, so trailing ones are left out; ",TZ" the reverse.
        if (l.find(",LZ") != std::string::npos) f.zero_suppression = 2, f.zeros_stated = true;
        else if (l.find(",TZ") != std::string::npos) f.zero_suppression = 1, f.zeros_stated = true;
        // "METRIC,LZ,000.000": the digits written out.
        const size_t comma = l.rfind(',');
        const size_t point = l.find('.', comma == std::string::npos ? 0 : comma);
        if (comma != std::string::npos && point != std::string::npos && l.find_first_not_of("0.", comma + 1) == std::string::npos) {
            const size_t ints = point - comma - 1, decs = l.size() - point - 1;
            if (ints + decs <= 18) {
                f.int_digits = static_cast<int>(ints);
                f.dec_digits = static_cast<int>(decs);
                f.digits_stated = f.int_digits + f.dec_digits >= 1;
            } else if (f.impossible.empty()) {
                f.impossible = input_excerpt(l);
            }
        }
        return true;
    }
    return false;
}

Drill_header_format read_drill_header_format(const std::string& text) {
    Drill_header_format f;
    std::istringstream in(text);
    bool header = false;
    for (std::string raw; std::getline(in, raw);) {
        const size_t semi = raw.find(';');
        std::string l;
        for (char ch : semi == std::string::npos ? raw : raw.substr(0, semi))
            if (!std::isspace(static_cast<unsigned char>(ch))) l.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(ch))));
        read_drill_format_line(l, semi == std::string::npos ? std::string() : raw.substr(semi + 1), f);
        if (l == "M48") header = true;
        else if ((header && (l == "%" || l == "M95")) || (!l.empty() && (l[0] == 'X' || l[0] == 'Y'))) break;
    }
    return f;
}

Nc_param_result read_nc_param(const std::string& drill_path, Drill_settings& drill) {
    Nc_param_result result;
    size_t slash = drill_path.rfind('/');
    if (slash == std::string::npos) slash = drill_path.rfind('\\');
    if (slash == std::string::npos) return result;
    std::vector<std::string> lines;
    if (!read_lines(drill_path.substr(0, slash + 1) + "nc_param.txt", lines)) return result;
    result.found = true;
    bool metric = false, english = false, trailing = false, leading = false;
    int decimals = 0;
    auto has = [](const std::string& l, const char* s) { return l.find(s) != std::string::npos; };
    for (const std::string& l : lines) {
        if (has(l, "OUTPUT-UNITS")) {
            metric = metric || has(l, "METRIC");
            english = english || has(l, "ENGLISH");
        }
        if (has(l, "SUPPRESS-TRAIL-ZEROES") && has(l, "YES")) trailing = true;
        if (has(l, "SUPPRESS-LEAD-ZEROES") && has(l, "YES")) leading = true;
        if (has(l, "DECIMAL-PLACES")) {
            int best = 0;
            for (char c : l)
                if (c >= '1' && c <= '9') best = std::max(best, c - '0');
            if (best > 0) decimals = best;
        }
    }
    if (english) drill.in_inches = true;
    if (metric) drill.in_inches = false;
    drill.zero_suppression = leading ? 1 : trailing ? 2 : 0;
    if (decimals > 0) {
        drill.use_format = true;
        drill.decimals = decimals;
        result.settled = true;
    }
    return result;
}

int best_drill_candidate(const std::vector<Drill_settings>& candidates, const std::vector<double>& x_mins,
                         const std::vector<double>& x_maxs, const std::vector<double>& y_mins,
                         const std::vector<double>& y_maxs, double x_min, double x_max, double y_min, double y_max) {
    int best = -1;
    double best_area = 0.0;
    for (size_t i = 0; i < candidates.size() && i < x_mins.size(); ++i) {
        if (!(x_min < x_mins[i] && x_maxs[i] < x_max && y_min < y_mins[i] && y_maxs[i] < y_max)) continue;
        const double area = (x_maxs[i] - x_mins[i]) * (y_maxs[i] - y_mins[i]);
        if (std::isfinite(area) && area > best_area) {
            best_area = area;
            best = static_cast<int>(i);
        }
    }
    return best;
}

Drill_settings default_drill_format(const std::string& path, const Drill_settings& drill, const double* area,
                                    bool* settled_by_param) {
    Drill_settings start = drill;
    start.use_format = false;
    if (settled_by_param) *settled_by_param = false;
    std::string text, unread;
    // A file that cannot be read states no format and is not measured; a drill program beyond
    // any real one is said so.
    if (!read_input_file(path, text, unread, input_limits::drill_program_max_bytes)) {
        text.clear();
        std::cout << "Drill format not measured: " << unread << std::endl;
    }
    const Drill_header_format header = read_drill_header_format(text);
    if (!header.impossible.empty())
        std::cout << path << ": the number format '" << header.impossible
                  << "' is impossible and ignored: the detected format is used" << std::endl;
    auto with_format = [&](const Drill_settings& f) {
        Drill_settings chosen = start;
        chosen.drill_file_found = true;
        chosen.use_format = true;
        chosen.in_inches = f.in_inches;
        chosen.zero_suppression = f.zero_suppression;
        chosen.decimals = f.decimals;
        return chosen;
    };
    // What the file states of itself wins over any guess.
    if (header.unit_stated && header.digits_stated) return with_format(header.settings());
    const bool settled = !header.unit_stated && read_nc_param(path, start).settled;
    if (settled_by_param) *settled_by_param = settled;
    if (settled) return start;
    const Drill_settings fallback = header.unit_stated && header.zeros_stated ? with_format(header.settings()) : start;
    if (!area) return fallback;
    const double big = std::numeric_limits<double>::max();
    if (area[0] == big || area[1] == -big || area[2] == big || area[3] == -big) return fallback;
    std::vector<Drill_settings> c;
    std::vector<double> x0, x1, y0, y1;
    if (!measure_drill_format_text(text, c, x0, x1, y0, y1)) return fallback;
    // Formats that contradict the header's unit or zeros are out of the running.
    const double far = std::numeric_limits<double>::max();
    for (size_t i = 0; i < c.size(); ++i) {
        const bool zeros_differ = header.zeros_stated && (c[i].zero_suppression == 2) != (header.zero_suppression == 2);
        if ((header.unit_stated && c[i].in_inches != header.in_inches) || zeros_differ) x0[i] = far, x1[i] = -far;
    }
    const int best = best_drill_candidate(c, x0, x1, y0, y1, area[0], area[1], area[2], area[3]);
    if (best < 0) return fallback;
    return with_format(c[static_cast<size_t>(best)]);
}
