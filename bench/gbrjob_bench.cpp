// Reading a Gerber job of many layers: every listed file is matched to its layer, the folder's
// files to the listed ones, and drill spans to the layers they cross. Time per job against the
// number of layers (it must grow in proportion, not as its square).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "import/gbrjob.h"

namespace {

// A job of `layers` layers, copper and dielectric in turn, one listed file per copper layer
// (present in the folder), a plated drill through the whole board and an unlisted one.
std::string write_job(const std::string& folder, int layers) {
    std::string stack = "{\"MaterialStackup\":[", files = "],\"FilesAttributes\":[";
    int copper = 0;
    for (int i = 0; i < layers; ++i) {
        const bool is_copper = i % 2 == 0;
        stack += std::string(i ? "," : "") + "{\"Type\":\"" + (is_copper ? "Copper" : "Dielectric") + "\"}";
        if (!is_copper) continue;
        ++copper;
        const std::string name = "layer" + std::to_string(copper) + ".gbr";
        std::ofstream(folder + "/" + name) << "G04*\n";
        files += std::string(copper > 1 ? "," : "") + "{\"Path\":\"" + name + "\",\"FileFunction\":\"Copper,L" +
                 std::to_string(copper) + ",Inr\"}";
    }
    std::ofstream(folder + "/through.drl") << "M48\n";
    std::ofstream(folder + "/unlisted-PTH.drl") << "M48\n";
    files += ",{\"Path\":\"through.drl\",\"FileFunction\":\"Plated,1," + std::to_string(copper) + ",PTH\"}]}";
    const std::string job = folder + "/board.gbrjob";
    std::ofstream(job) << stack << files;
    return job;
}

void BM_read_gbrjob(benchmark::State& state) {
    char tmpl[] = "/tmp/korvel_gbrjob_bench_XXXXXX";
    if (!mkdtemp(tmpl)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string job = write_job(tmpl, static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(Gbrjob_reader(job).read_gbrjob());
    std::filesystem::remove_all(tmpl);
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_read_gbrjob)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
