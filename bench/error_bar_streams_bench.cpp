// The error-bar table's cases (tests/error_bar_cases.h) on many independent random streams, with
// flat box steps and far-reaching crossings and without them (the cube steps, walks as before),
// on the same streams. Per reported value (cell) and kind of step:
//   - the mean over the streams and its standard error;
//   - the spread of the streams against the root mean square of their reported errors;
//   - the mean of ((value - mean) / reported error)^2, what the table's chi-square sums (1 for
//     honest errors, a little more since each error is itself read from a few hundred batches);
//   - the table's own check, on consecutive groups of table_streams streams: the mean chi-square
//     per degree of freedom and how many groups fall above and below the table's band;
// and per cell the change of the mean between the two kinds of step on paired streams (the same
// stream numbers: the walks share their starts until a flat box or a crossing draws otherwise),
// in standard errors of the paired difference.
//
//   error_bar_streams_bench [--cases a,b,...] [--streams N] [--first S] [--threads T]
//                           [--steps both|box|cube] [--target PERCENT] [--raw FILE] [--read FILE,...]
//
// --target stops each stream at that relative error (budget 100 times the case's walks), as the
// table's stopped runs do, instead of walking the case's fixed count.
// --raw appends every stream's readings to FILE (case, steps, stream, cell, name, value, error,
// walks); --read summarises such files instead of walking (several runs of the program, on other
// stream numbers, merge that way). Each stream walks on one thread, so that it repeats itself
// exactly; the streams share T threads (pin the program with taskset).
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "../tests/error_bar_cases.h"

namespace {

using namespace error_bar_cases;

struct Row {
    std::string case_name, steps, cell;
    uint64_t stream = 0;
    size_t index = 0;
    double value = 0, error = 0;
    uint64_t walks = 0;
    int surface = 0;  // the start surface's growth (the chosen cases), -1 grown to the layers
};

// The table's two-sided band of the chi-square law on k degrees of freedom (Wilson-Hilferty).
std::pair<double, double> table_band(double k) {
    const double z = table_band_z, a = 2.0 / (9.0 * k);
    return {k * std::pow(1 - a - z * std::sqrt(a), 3), k * std::pow(1 - a + z * std::sqrt(a), 3)};
}

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::stringstream in(s);
    for (std::string part; std::getline(in, part, sep);)
        if (!part.empty()) out.push_back(part);
    return out;
}

class Null_Buffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
};

struct Cell_Stats {
    size_t n = 0;
    double mean = 0, se = 0, spread = 0, rms_error = 0, mean_z2 = 0, kurtosis = 0;
    double group_chi2 = 0;  // mean chi-square of the groups, per degree of freedom
    int groups = 0, above = 0, below = 0;
};

Cell_Stats cell_stats(const std::vector<const Row*>& rows) {
    Cell_Stats s;
    s.n = rows.size();
    if (s.n < 2) return s;
    for (const Row* r : rows) s.mean += r->value / static_cast<double>(s.n);
    double ss = 0, e2 = 0, z2 = 0, z4 = 0;
    for (const Row* r : rows) {
        const double d = r->value - s.mean;
        ss += d * d;
        e2 += r->error * r->error;
        z2 += d * d / (r->error * r->error);
        z4 += std::pow(d, 4);
    }
    const double n = static_cast<double>(s.n);
    s.spread = std::sqrt(ss / (n - 1));
    s.se = s.spread / std::sqrt(n);
    s.rms_error = std::sqrt(e2 / n);
    s.mean_z2 = z2 / (n - 1);
    s.kurtosis = z4 / n / std::pow(ss / n, 2) - 3.0;
    constexpr size_t K = table_streams;
    const auto [low, high] = table_band(K - 1);
    double chi_sum = 0;
    for (size_t g = 0; g + K <= s.n; g += K) {
        double m = 0, chi = 0;
        for (size_t i = g; i < g + K; ++i) m += rows[i]->value / K;
        for (size_t i = g; i < g + K; ++i) chi += std::pow((rows[i]->value - m) / rows[i]->error, 2);
        chi_sum += chi;
        ++s.groups;
        s.above += chi > high;
        s.below += chi < low;
    }
    if (s.groups > 0) s.group_chi2 = chi_sum / s.groups / (K - 1);
    return s;
}

// What an honest error reads for mean z^2: each run's error is itself read from its B batch means
// (fold_interval walks each, one walker thread), so value / error is a Student t on B - 1 degrees of
// freedom, whose mean square is (B - 1) / (B - 3).
double expected_z2(const std::vector<const Row*>& rows) {
    double sum = 0;
    for (const Row* r : rows) {
        const double b = std::floor(static_cast<double>(r->walks) / 256.0);
        sum += b > 3 ? (b - 1) / (b - 3) : 1.0;
    }
    return rows.empty() ? 1.0 : sum / static_cast<double>(rows.size());
}

void summarise(const std::vector<Row>& rows) {
    // case -> steps -> cell index -> rows (ordered by stream)
    std::map<std::string, std::map<std::string, std::map<size_t, std::vector<const Row*>>>> by;
    std::vector<std::string> case_order;
    for (const Row& r : rows) {
        if (!by.count(r.case_name)) case_order.push_back(r.case_name);
        by[r.case_name][r.steps][r.index].push_back(&r);
    }
    for (auto& [cn, modes] : by)
        for (auto& [m, cells] : modes)
            for (auto& [i, list] : cells)
                std::sort(list.begin(), list.end(), [](const Row* a, const Row* b) { return a->stream < b->stream; });

    struct Pool {
        double z2 = 0, chi = 0, expected = 0;
        int cells = 0, groups = 0, above = 0, below = 0;
    };
    std::map<std::string, Pool> pools;
    std::printf("\ncase | cell | steps | streams | mean pF | +- | spread / rms error | mean z^2 | kurtosis | "
                "groups: chi2 per degree of freedom, above, below | box - cube (paired) pF, in errors\n");
    for (const std::string& cn : case_order) {
        auto& modes = by[cn];
        std::map<size_t, std::string> names;
        for (auto& [m, cells] : modes)
            for (auto& [i, list] : cells) names[i] = list.front()->cell;
        for (const auto& [i, name] : names) {
            std::map<std::string, Cell_Stats> st;
            for (auto& [m, cells] : modes)
                if (cells.count(i)) st[m] = cell_stats(cells[i]);
            // Values too small to measure in the table's streams (it skips them) are left out of the pools;
            // a value is measured by its size, whichever its sign (most changes on touch are negative).
            for (auto& [m, s] : st) {
                const bool measured = std::abs(s.mean) >= 10 * s.rms_error / std::sqrt(double(table_streams));
                std::printf("%s | %s | %s | %zu | %.6g | %.2g | %.4f | %.4f | %.2f | %.3f, %d, %d of %d%s", cn.c_str(),
                            name.c_str(), m.c_str(), s.n, s.mean * 1e12, s.se * 1e12, s.spread / s.rms_error,
                            s.mean_z2, s.kurtosis, s.group_chi2, s.above, s.below, s.groups,
                            measured ? "" : " (unmeasured)");
                if (measured)
                    for (const std::string& key : {"all " + m, cn + " " + m}) {
                    Pool& p = pools[key];
                    p.z2 += s.mean_z2;
                    p.chi += s.group_chi2 * s.groups;
                    ++p.cells;
                    p.groups += s.groups;
                    p.above += s.above;
                    p.below += s.below;
                    p.expected += expected_z2(modes[m][i]);
                }
                if (m == "box" && modes.count("cube") && modes["cube"].count(i)) {
                    // Paired by stream number.
                    std::map<uint64_t, double> cube;
                    for (const Row* r : modes["cube"][i]) cube[r->stream] = r->value;
                    std::vector<double> d;
                    for (const Row* r : modes["box"][i])
                        if (cube.count(r->stream)) d.push_back(r->value - cube[r->stream]);
                    if (d.size() > 1) {
                        double md = 0, sd = 0;
                        for (double x : d) md += x / static_cast<double>(d.size());
                        for (double x : d) sd += (x - md) * (x - md);
                        const double se = std::sqrt(sd / static_cast<double>(d.size() - 1) / static_cast<double>(d.size()));
                        std::printf(" | %+.3g (%+.4f %%), %+.2f", md * 1e12,
                                    st.count("cube") ? 100 * md / std::abs(st["cube"].mean) : 0.0, md / se);
                    }
                }
                std::printf("\n");
            }
        }
    }
    std::printf("\ncase and steps | measured cells | mean z^2 | expected | groups of %d | mean chi2 (%d for exact "
                "errors) | above / below the table's band (expected)\n",
                table_streams, table_streams - 1);
    for (const auto& [m, p] : pools)
        std::printf("%s | %d | %.4f | %.4f | %d | %.2f | %d / %d (%.1f)\n", m.c_str(), p.cells, p.z2 / p.cells,
                    p.expected / p.cells, p.groups, p.groups ? (table_streams - 1) * p.chi / p.groups : 0.0, p.above, p.below,
                    0.005 / table_cells * p.groups);
}

bool read_rows(const std::string& path, std::vector<Row>& rows) {
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "error_bar_streams_bench: cannot read %s\n", path.c_str());
        return false;
    }
    std::string line;
    size_t number = 0;
    while (std::getline(in, line)) {
        ++number;
        const auto f = split(line, '\t');
        if (f.size() != 9) {
            std::fprintf(stderr, "error_bar_streams_bench: %s line %zu: expected 9 tab-separated fields\n",
                         path.c_str(), number);
            return false;
        }
        Row r;
        r.case_name = f[0];
        r.steps = f[1];
        r.stream = std::stoull(f[2]);
        r.index = std::stoul(f[3]);
        r.cell = f[4];
        r.value = std::stod(f[5]);
        r.error = std::stod(f[6]);
        r.walks = std::stoull(f[7]);
        r.surface = std::stoi(f[8]);
        rows.push_back(r);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> wanted, reads;
    int streams = 200, threads = 5;
    uint64_t first = 2000000;
    double target_percent = 0.0;
    std::string steps = "both", raw;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "error_bar_streams_bench: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--cases") wanted = split(next(), ',');
        else if (a == "--streams") streams = std::stoi(next());
        else if (a == "--first") first = std::stoull(next());
        else if (a == "--threads") threads = std::stoi(next());
        else if (a == "--steps") steps = next();
        else if (a == "--target") target_percent = std::stod(next());
        else if (a == "--raw") raw = next();
        else if (a == "--read") reads = split(next(), ',');
        else {
            std::fprintf(stderr, "error_bar_streams_bench: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    std::vector<Row> rows;
    if (!reads.empty()) {
        for (const auto& p : reads)
            if (!read_rows(p, rows)) return 1;
        summarise(rows);
        return 0;
    }
    if (steps != "both" && steps != "box" && steps != "cube") {
        std::fprintf(stderr, "error_bar_streams_bench: --steps takes both, box or cube\n");
        return 2;
    }
    // The solver's own lines ("Simulation time: ...") would bury the table.
    Null_Buffer null;
    std::streambuf* const kept = std::cout.rdbuf(&null);
    FILE* raw_file = raw.empty() ? nullptr : std::fopen(raw.c_str(), "a");
    if (!raw.empty() && !raw_file) {
        std::fprintf(stderr, "error_bar_streams_bench: cannot write %s\n", raw.c_str());
        return 1;
    }
    std::vector<std::string> modes;
    if (steps != "cube") modes.push_back("box");
    if (steps != "box") modes.push_back("cube");
    for (const Case& c : all_cases()) {
        if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), c.name) == wanted.end()) continue;
        for (const std::string& m : modes) {
            std::vector<uint64_t> walks;
            std::vector<int> surface(static_cast<size_t>(streams), 0);
            const double t0 = omp_get_wtime();
            const uint64_t budget = target_percent > 0.0 ? 100 * c.walks : c.walks;
            const auto runs = run_streams(c, streams, first, budget, target_percent, &walks, m == "box", threads,
                                          [&](int k, const Floating_Random_Walk& s) {
                                              surface[static_cast<size_t>(k)] =
                                                  s.surface_choice.to_layers ? -1 : s.surface_choice.growth;
                                          });
            std::fprintf(stderr, "%s, %s steps: %d streams in %.1f s\n", c.name, m.c_str(), streams,
                         omp_get_wtime() - t0);
            for (int k = 0; k < streams; ++k)
                for (size_t v = 0; v < runs[static_cast<size_t>(k)].size(); ++v) {
                    const Reading& r = runs[static_cast<size_t>(k)][v];
                    rows.push_back({c.name, m, r.name, first + static_cast<uint64_t>(k), v, r.value, r.error,
                                    walks[static_cast<size_t>(k)], surface[static_cast<size_t>(k)]});
                    if (raw_file)
                        std::fprintf(raw_file, "%s\t%s\t%" PRIu64 "\t%zu\t%s\t%.17g\t%.17g\t%" PRIu64 "\t%d\n", c.name,
                                     m.c_str(), first + static_cast<uint64_t>(k), v, r.name.c_str(), r.value, r.error,
                                     walks[static_cast<size_t>(k)], surface[static_cast<size_t>(k)]);
                }
            if (raw_file) std::fflush(raw_file);
        }
    }
    if (raw_file) std::fclose(raw_file);
    std::cout.rdbuf(kept);
    summarise(rows);
    return 0;
}
