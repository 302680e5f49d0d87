// Draw rates of the walk's random source and jump samplers (items per second = draws per second).
#include <benchmark/benchmark.h>

#include "walk_random.h"

namespace {

Walk_Random_State bench_state() { return Walk_Random_State{0x9E3779B97F4A7C15ull, 0xD1B54A32D192ED03ull}; }

void BM_next_u64(benchmark::State& st) {
    Walk_Random_State s = bench_state();
    for (auto _ : st) benchmark::DoNotOptimize(s.next_u64());
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_next_u64);

void BM_next_uniform(benchmark::State& st) {
    Walk_Random_State s = bench_state();
    for (auto _ : st) benchmark::DoNotOptimize(s.next_uniform());
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_next_uniform);

void BM_sample_unit_sphere_point(benchmark::State& st) {
    Walk_Random_State s = bench_state();
    for (auto _ : st) benchmark::DoNotOptimize(sample_unit_sphere_point(s));
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_sample_unit_sphere_point);

void BM_sample_cube_surface_point(benchmark::State& st) {
    Walk_Random_State s = bench_state();
    for (auto _ : st) benchmark::DoNotOptimize(sample_cube_surface_point(s));
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_sample_cube_surface_point);
// All cores at once: the tables are shared read-only, so the rate should scale with threads.
BENCHMARK(BM_sample_cube_surface_point)->ThreadRange(1, 8)->UseRealTime();

void BM_far_field_return(benchmark::State& st) {
    Walk_Random_State s = bench_state();
    const V3d walker(3.0, -4.0, 12.0), centre(0.5, 0.5, 0.5);
    for (auto _ : st) benchmark::DoNotOptimize(far_field_return(s, walker, centre));
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_far_field_return);

}  // namespace

BENCHMARK_MAIN();
