// What block references cost the DXF reader per entity and per point they make: an array of a
// one-line block and an array of a one-circle block, parsed whole at a few sizes. The reader's
// budget per byte of a file follows from these costs (time per made entity and point).
// Usage: dxf_expansion_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <string>

#include "gdal_interface/dxf_reader.h"

namespace {

std::string array_drawing(const std::string& entity, int cols, int rows) {
    return "0\nSECTION\n2\nBLOCKS\n0\nBLOCK\n2\nB\n10\n0\n20\n0\n" + entity +
           "0\nENDBLK\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n0\nINSERT\n8\nL\n2\nB\n70\n" + std::to_string(cols) +
           "\n71\n" + std::to_string(rows) + "\n44\n3\n45\n3\n0\nENDSEC\n0\nEOF\n";
}

void parse(benchmark::State& state, const std::string& entity) {
    const int n = static_cast<int>(state.range(0));
    const std::string text = array_drawing(entity, n, n);
    size_t made = 0, points = 0;
    for (auto _ : state) {
        Dxf_document doc;
        std::string err;
        if (!parse_dxf_text(text, doc, &err)) state.SkipWithError(err.c_str());
        made = doc.features.size();
        points = 0;
        for (const auto& f : doc.features) {
            points += f.geometry.points.size();
            for (const auto& r : f.geometry.rings) points += r.size();
        }
    }
    state.counters["bytes"] = static_cast<double>(text.size());
    state.counters["entities"] = static_cast<double>(made);
    state.counters["points"] = static_cast<double>(points);
    state.counters["s_per_entity"] = benchmark::Counter(static_cast<double>(made) * state.iterations(),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Lines(benchmark::State& s) { parse(s, "0\nLINE\n8\n0\n10\n0\n20\n0\n11\n1\n21\n0\n"); }
void Circles(benchmark::State& s) { parse(s, "0\nCIRCLE\n8\n0\n10\n0\n20\n0\n40\n1\n"); }

BENCHMARK(Lines)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK(Circles)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
