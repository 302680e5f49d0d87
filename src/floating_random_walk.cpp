#include "floating_random_walk.h"
#include "debug_output.h"

#include <omp.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <optional>

#include "cube_overworld.h"
#include "walk_air_jump.h"
#include "walk_random.h"

namespace {

std::mutex& message_lock() {
    static std::mutex m;
    return m;
}

int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
int64_t system_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Walk numbers a walker thread takes at a time (even: see walker_body).
constexpr uint64_t walk_block = Floating_Random_Walk::start_rotation_group;
// Pairs of pilot walks from each candidate start surface (enough for a start plan). A pair's
// contributions are heavy-tailed (most pairs add nothing, a few much): on a board of equal
// buttons the costs they give scatter by a third, so a grown surface is taken only where it
// costs clearly less (surface_pilot_margin; the two plates' grown surfaces, whose pilots read
// them cheaper at times, cost more: their walks are many times longer); on a touch button it
// costs a sixth.
constexpr uint64_t surface_pilot_pairs = 1200;
constexpr double surface_pilot_margin = 0.75;
// The fewest pairs a pilot of a run too short for whole pilots may make.
constexpr uint64_t surface_short_pilot_pairs = 600;
// Where the cheapest grown surface's cost of an error over the standard one's lies within this
// fraction of the margin, one pilot does not tell on which side it lies: both pilot again.
constexpr double surface_second_pilot_band = 0.1;
// The walks on the standard surface that tell how many the run needs; how many times the pilot's
// steps the rest of the run must need at least for a candidate to join the pilot (each
// candidate's steps per pair from surface_cost_probe_pairs pairs first), and how many times the
// pilot's walks for the surface grown on all sides.
constexpr uint64_t surface_probe_walks = 8192;
// Of those, the walks after which the start plan follows their strata (the plan's least pairs).
constexpr uint64_t surface_plan_walks = 2048;
constexpr double surface_pilot_share = 40.0;
constexpr double surface_pilot_walk_share = 100.0;
constexpr uint64_t surface_cost_probe_pairs = 16;
// A probe goes on until its mean pair cost's standard error is at most this part of it.
constexpr double surface_cost_probe_error = 0.2;
// Electrodes alike one another (Electrode_Kind) that must have piloted before the next one takes
// what their pilots show without piloting itself: one pilot's costs scatter by a third between
// equal buttons (pooling two narrows that by a root of two), and a wrong choice costs every
// later electrode of the kind.
constexpr int32_t surface_memory_settled = 2;
// A walk's fixed part (start point, first step, end code and capture) in steps: walk_bench's
// fit of a walk's time over its steps gives 60-110 ns against 25-45 ns per step.
constexpr double walk_fixed_steps = 3.0;
// Pilot walks of fewer pairs than this run on the calling thread alone.
constexpr uint64_t pilot_parallel_pairs = 128;
// Pilot walks are numbered from here, far beyond any run's walks.
constexpr uint64_t pilot_walk_base = uint64_t{1} << 62;

// Batches a set needs before an error target may stop the run.
constexpr uint64_t min_batches_for_target = 16;

inline uint64_t mix64(uint64_t z) {
    z ^= z >> 30;
    z *= 0xBF58476D1CE4E5B9ull;
    z ^= z >> 27;
    z *= 0x94D049BB133111EBull;
    z ^= z >> 31;
    return z;
}

// The walks still to make, on top of `walks`, for an error that falls as one over the root of
// the walks to go from `error` to `target` (negative when it is below already).
double walks_still_needed(double walks, double error, double target) {
    return walks * ((error / target) * (error / target) - 1.0);
}

// Walker threads run below normal priority so that the desktop stays responsive.
void lower_thread_priority() {
    const pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (current == -1 && errno != 0) return;
    if (current >= 5) return;
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), std::min(current + 5, 19)) != 0) {
        const int err = errno;
        std::lock_guard<std::mutex> g(message_lock());
        debug_out() << "MSG:" << std::strerror(err) << std::endl;
    }
}

}  // namespace

void seed_walk_state(Walk_Random_State& st, uint64_t walk_number, int32_t electrode_index, uint64_t walks_at_start,
                     uint64_t stream_offset) {
    constexpr uint64_t g = 0x9E3779B97F4A7C15ull;
    const int32_t e1 = static_cast<int32_t>(static_cast<uint32_t>(electrode_index) + 1u);
    const uint64_t e = static_cast<uint64_t>(static_cast<int64_t>(e1));
    st.s0 = mix64(e * (walk_number + 1234) + g);
    st.s1 = mix64(walk_number * 555998ull + walks_at_start + g);
    if (stream_offset != 0) {
        st.s0 ^= mix64(stream_offset * g + 0x632BE59BD9B4E019ull);
        st.s1 ^= mix64(stream_offset + st.s0);
        if ((st.s0 | st.s1) == 0) st.s1 = g;
    }
    st.next_u64();
    st.next_u64();
}

// ---------------------------------------------------------------------------------------------
// Record

Walk_Accumulator::Walk_Accumulator(size_t entries, size_t slots)
    : main_sums(entries, 0.0), touched_sums(entries, 0.0), position_sums(slots, Line_Doubles(entries, 0.0)),
      untouched_sums(entries, 0.0) {}

void Walk_Accumulator::clear() {
    count = 0;
    std::fill(main_sums.begin(), main_sums.end(), 0.0);
    std::fill(touched_sums.begin(), touched_sums.end(), 0.0);
    std::fill(untouched_sums.begin(), untouched_sums.end(), 0.0);
    for (auto& v : position_sums) std::fill(v.begin(), v.end(), 0.0);
}

void Walk_Accumulator::add(const Walk_Accumulator& o) {
    count += o.count;
    auto sum = [](Line_Doubles& a, const Line_Doubles& b) {
        for (size_t j = 0; j < a.size() && j < b.size(); ++j) a[j] += b[j];
    };
    sum(main_sums, o.main_sums);
    sum(touched_sums, o.touched_sums);
    sum(untouched_sums, o.untouched_sums);
    for (size_t k = 0; k < position_sums.size() && k < o.position_sums.size(); ++k) sum(position_sums[k], o.position_sums[k]);
}

void Walk_Diagnostics::print(const std::string& electrode_name) const {
    static const char* texts[count_kinds] = {"D E hit = ", "A E hit = ", "B E hit = ", "invalid cube", "Issue in "};
    for (int k = 0; k < count_kinds; ++k) {
        const uint64_t n = counts[k].load(std::memory_order_relaxed);
        if (n == 0) continue;
        if (k <= B_E_hit) debug_out() << texts[k] << n << std::endl;
        else if (k == invalid_cube) debug_out() << texts[k] << " (" << n << " walks)" << std::endl;
        else debug_out() << texts[k] << electrode_name << " (" << n << " walks)" << std::endl;
    }
}

Floating_Random_Walk::Floating_Random_Walk() = default;

Floating_Random_Walk::Floating_Random_Walk(Cube_Overworld* w, int32_t number, double small, const Finger_Probe& fp,
                                           const Multi_Finger_Probe& ap, const Model_Finger_Probe& mp, bool drops) {
    setup(w, number, small, fp, mp, ap, drops);
}

Floating_Random_Walk::Floating_Random_Walk(const Floating_Random_Walk& o) = default;
Floating_Random_Walk& Floating_Random_Walk::operator=(const Floating_Random_Walk& o) = default;

Floating_Random_Walk::Floating_Random_Walk(Floating_Random_Walk&& o) noexcept
    : Threadable_Object(o), world(o.world), electrode_index(o.electrode_index), gauss(std::move(o.gauss)),
      small_length(o.small_length), sums(std::move(o.sums)), sums_2(std::move(o.sums_2)),
      sums_of_squares(std::move(o.sums_of_squares)), sums_of_squares_2(std::move(o.sums_of_squares_2)),
      walk_count(o.walk_count), batch_count(o.batch_count), batch_count_2(o.batch_count_2),
      droplet_sets(o.droplet_sets), fold_interval(o.fold_interval), electrode_count(o.electrode_count),
      enabled(o.enabled), floating(o.floating), capacitor_link(o.capacitor_link), name(std::move(o.name)),
      finger_probe(std::move(o.finger_probe)), model_probe(o.model_probe), position_sums(std::move(o.position_sums)),
      position_sums_2(std::move(o.position_sums_2)), position_sums_of_squares(std::move(o.position_sums_of_squares)),
      position_sums_of_squares_2(std::move(o.position_sums_of_squares_2)), touched_sums(std::move(o.touched_sums)),
      touched_sums_2(std::move(o.touched_sums_2)), touched_sums_of_squares(std::move(o.touched_sums_of_squares)),
      touched_sums_of_squares_2(std::move(o.touched_sums_of_squares_2)), cube_step(o.cube_step),
      driven_shield(o.driven_shield), shrink_grow(std::move(o.shrink_grow)), is_probe_solver(o.is_probe_solver), is_model_electrode(o.is_model_electrode),
      model_surface_offset(o.model_surface_offset), probe_surface_offset(o.probe_surface_offset),
      resistance(o.resistance), resistance_end_points_1(std::move(o.resistance_end_points_1)),
      resistance_end_points_2(std::move(o.resistance_end_points_2)), flag_1(o.flag_1), restamp(o.restamp),
      name_fixed(o.name_fixed), flag_4(o.flag_4), position_to_position_results(std::move(o.position_to_position_results)),
      inductance(std::move(o.inductance)), inductance_enabled(o.inductance_enabled), velocity_factor(o.velocity_factor),
      wire_path_widths(std::move(o.wire_path_widths)), wire_path_end_ids(std::move(o.wire_path_end_ids)),
      wire_path_end_word(o.wire_path_end_word),
      wire_path_aux(std::move(o.wire_path_aux)), io_endpoints(std::move(o.io_endpoints)), io_pads(std::move(o.io_pads)),
      wire_path_flag(o.wire_path_flag), idir_bins(std::move(o.idir_bins)), wire_path_points(std::move(o.wire_path_points)),
      io_pad_radii(std::move(o.io_pad_radii)), first_batch_self_capacitance(o.first_batch_self_capacitance),
      first_batch_self_capacitance_2(o.first_batch_self_capacitance_2), coupling_sum_moments(o.coupling_sum_moments),
      touched_coupling_sum_moments(o.touched_coupling_sum_moments),
      position_coupling_sum_moments(std::move(o.position_coupling_sum_moments)),
      coupling_sum_moments_known(o.coupling_sum_moments_known),
      touch_change_moments(std::move(o.touch_change_moments)),
      position_change_moments(std::move(o.position_change_moments)), touch_change_moments_known(o.touch_change_moments_known),
      last_stop(o.last_stop), crosstalk_position(o.crosstalk_position),
      crosstalk_floating(o.crosstalk_floating), crosstalk_voltage(o.crosstalk_voltage),
      crosstalk_factor(o.crosstalk_factor), crosstalk_option(o.crosstalk_option),
      crosstalk_resistance_mohm(o.crosstalk_resistance_mohm), crosstalk_mode(o.crosstalk_mode),
      stream_offset(o.stream_offset), weighted_starts(o.weighted_starts), air_jump(o.air_jump), slab_steps(o.slab_steps),
      clock_check_ns(o.clock_check_ns), start_tally(o.start_tally),
      gauss_dilation(o.gauss_dilation), surface_choice(o.surface_choice), share_surface_choice(o.share_surface_choice),
      pilot_tally(o.pilot_tally),
      current_io_bins(std::move(o.current_io_bins)), io_average_positions(std::move(o.io_average_positions)),
      time_per_bin(o.time_per_bin), last_normal_bin(o.last_normal_bin), bin_tables(std::move(o.bin_tables)) {}

Floating_Random_Walk& Floating_Random_Walk::operator=(Floating_Random_Walk&& o) noexcept {
    if (this != &o) {
        this->~Floating_Random_Walk();
        new (this) Floating_Random_Walk(std::move(o));
    }
    return *this;
}

Floating_Random_Walk::~Floating_Random_Walk() = default;

bool Floating_Random_Walk::area_probe_enabled() const {
    return world != nullptr && world->stackup.area_probe.enabled;
}

void Floating_Random_Walk::setup(Cube_Overworld* w, int32_t number, double small, const Finger_Probe& fp,
                                 const Model_Finger_Probe& mp, const Multi_Finger_Probe& ap, bool drops) {
    world = w;
    for (auto* v : {&sums, &sums_2, &sums_of_squares, &sums_of_squares_2, &touched_sums, &touched_sums_2,
                    &touched_sums_of_squares, &touched_sums_of_squares_2})
        v->clear();
    size_t slots = 2;
    if (w && w->stackup.area_probe.enabled)
        slots = 2 * static_cast<size_t>(std::max(0, w->stackup.area_probe.samples_x)) *
                static_cast<size_t>(std::max(0, w->stackup.area_probe.samples_y));
    (void)ap;
    for (auto* v : {&position_sums, &position_sums_2, &position_sums_of_squares, &position_sums_of_squares_2})
        v->assign(slots, {});
    electrode_index = number - 2;
    name = "electrode " + std::to_string(number - 1);
    small_length = small;
    walk_count = 0;
    batch_count = batch_count_2 = 0;
    enabled = false;
    floating = false;
    droplet_sets = drops;
    fold_interval = 256;
    finger_probe = fp;
    model_probe = mp;
    is_probe_solver = false;
    cube_step = true;
    model_surface_offset = 0.002;
}

void Floating_Random_Walk::resize_results(int32_t n) {
    const size_t m = static_cast<size_t>(std::max(0, n));
    for (auto* v : {&sums, &sums_2, &sums_of_squares, &sums_of_squares_2, &touched_sums, &touched_sums_2,
                    &touched_sums_of_squares, &touched_sums_of_squares_2})
        v->assign(m, 0.0);
    size_t slots = 2;
    if (area_probe_enabled())
        slots = 2 * static_cast<size_t>(std::max(0, world->stackup.area_probe.samples_x)) *
                static_cast<size_t>(std::max(0, world->stackup.area_probe.samples_y));
    for (auto* v : {&position_sums, &position_sums_2, &position_sums_of_squares, &position_sums_of_squares_2}) {
        if (m == 0) v->clear();
        else v->assign(slots, std::vector<double>(m, 0.0));
    }
    coupling_sum_moments = {};
    touched_coupling_sum_moments = {};
    for (auto& v : position_coupling_sum_moments) v.assign(m == 0 ? 0 : slots, Coupling_Sum_Moments{});
    coupling_sum_moments_known = true;
    for (auto& t : touch_change_moments) t = Touch_Change_Moments{std::vector<double>(m, 0.0)};
    for (auto& v : position_change_moments)
        v.assign(m == 0 ? 0 : slots, Touch_Change_Moments{std::vector<double>(m, 0.0)});
    touch_change_moments_known = true;
    {
        std::lock_guard<std::mutex> g(start_tally_lock_.m);
        start_tally = {};
    }
    start_plan_board_.publish(Gauss_Start_Plan{});
}

void Start_Plan_Board::publish(const Gauss_Start_Plan& plan) {
    const uint64_t v = version_.load(std::memory_order_relaxed);
    version_.store(v + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    for (size_t k = 0; k < gauss_strata; ++k) {
        values_[k].store(plan.cumulative[k], std::memory_order_relaxed);
        values_[gauss_strata + k].store(plan.factor[k], std::memory_order_relaxed);
    }
    active_.store(plan.active, std::memory_order_relaxed);
    version_.store(v + 2, std::memory_order_release);
}

bool Start_Plan_Board::read(Gauss_Start_Plan& plan, uint64_t& seen) const {
    for (;;) {
        const uint64_t v = version_.load(std::memory_order_acquire);
        if (v == seen) return false;
        if (v & 1) continue;  // being written
        Gauss_Start_Plan p;
        for (size_t k = 0; k < gauss_strata; ++k) {
            p.cumulative[k] = values_[k].load(std::memory_order_relaxed);
            p.factor[k] = values_[gauss_strata + k].load(std::memory_order_relaxed);
        }
        p.active = active_.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (version_.load(std::memory_order_relaxed) != v) continue;
        plan = p;
        seen = v;
        return true;
    }
}

Gauss_Start_Plan Floating_Random_Walk::current_start_plan() const {
    if (!weighted_starts || is_probe_solver || is_model_electrode) return {};
    Start_Strata_Tally t;
    {
        std::lock_guard<std::mutex> g(start_tally_lock_.m);
        t = start_tally;
    }
    t.add(pilot_tally);
    return plan_gauss_starts(gauss, t.pairs, t.squares);
}

void Floating_Random_Walk::add_to_start_tally(Start_Strata_Tally& local) {
    std::lock_guard<std::mutex> g(start_tally_lock_.m);
    start_tally.add(local);
    local = {};
}

void Floating_Random_Walk::forget_walks() {
    walk_count = 0;
    batch_count = batch_count_2 = 0;
    first_batch_self_capacitance = first_batch_self_capacitance_2 = 0.0;
    resize_results(static_cast<int32_t>(sums.size()));
}

void Floating_Random_Walk::clear_statistics() {
    forget_walks();
    resistance.computed = false;
}

// ---------------------------------------------------------------------------------------------
// Running the job

int Floating_Random_Walk::run() {
    const int64_t run_start = steady_ns();
    run_timing = {};
    if (!is_probe_solver && !is_model_electrode && !gauss.has_patches() && world != nullptr) {
        const int32_t value = electrode_index + 2;
        // Surfaces built ahead read the maps as they are, stamped already.
        if (restamp && !prepared_fits()) {
            // The electrode's number stands where the last build of its surface put it: in that
            // build's box (every map where none is known).
            std::lock_guard<std::mutex> g(gauss_build_lock());
            const bool boxed = gauss.has_pixel_box();
            for (size_t layer = 0; layer < world->electrode_maps.size(); ++layer) {
                const auto& m = world->electrode_maps[layer];
                const auto z = static_cast<int32_t>(layer);
                if (!m || (boxed && (z < gauss.pixel_min.z || z > gauss.pixel_max.z))) continue;
                const int32_t x0 = boxed ? std::max(0, gauss.pixel_min.x) : 0, y0 = boxed ? std::max(0, gauss.pixel_min.y) : 0;
                const int32_t x1 = boxed ? std::min(m->width - 1, gauss.pixel_max.x) : m->width - 1;
                const int32_t y1 = boxed ? std::min(m->height - 1, gauss.pixel_max.y) : m->height - 1;
                for (int32_t y = y0; y <= y1; ++y)
                    for (int32_t x = x0; x <= x1; ++x) {
                        const size_t i = static_cast<size_t>(x) + static_cast<size_t>(m->width) * static_cast<size_t>(y);
                        if (i < m->values.size() && m->values[i] == value) m->values[i] = 0;
                    }
            }
        }
        const auto* bins = world->electrode_bin_tables.empty() ? nullptr : &world->electrode_bin_tables;
        if (!take_prepared_standard()) build_start_surface(value, bins);
        // A run under a time limit keeps the standard surface: the pilot's time would come on top.
        choose_surface = gauss_dilation == gauss_dilation_chosen && walk_count == 0 &&
                         !(world->limit_seconds_per_electrode || world->limit_minutes_per_electrode ||
                           world->limit_shared_over_electrodes);
        surface_bins = bins;
    }
    if (enabled && choose_surface && walk_count == 0) {
        // The standard surface's first walks tell how long the run will be; only a long run
        // pays for the pilot walks that compare the grown surfaces with it.
        choose_surface = false;
        run_start_sys = system_ns();
        // Where electrodes alike this one piloted already, their pilots decide, and the run
        // starts on that surface at once.
        if (!take_settled_surface(surface_bins)) {
            if (gauss.start_hint_stamp != world->z_tables_stamp) attach_start_hints(gauss, *world, own_entry());
            first_pairs_.assign(surface_probe_walks / 2, {});
            // The start plan takes the first walks' strata once, at a walk count that every thread
            // count shares, and holds through the rest of them.
            walk_loop(surface_plan_walks);
            if (!done && last_stop.cause == Walk_Stop_Cause::walk_budget && walk_count >= surface_plan_walks) {
                keep_seed_base = true;
                walk_loop(surface_probe_walks);
            }
            continues_run = true;
            if (!done && last_stop.cause == Walk_Stop_Cause::walk_budget && walk_count >= surface_probe_walks) {
                // A target met by these walks ends the run here, as a check at this count would.
                if (!stop_at_target()) {
                    choose_start_surface(surface_bins);
                    keep_seed_base = walk_count > 0;
                }
            }
            first_pairs_ = {};
        }
        print_start_surface();
    }
    // Before the walks and after the surface's choice: each start then finds its region and
    // first step stored with its patch.
    if (world != nullptr && gauss.start_hint_stamp != world->z_tables_stamp) attach_start_hints(gauss, *world, own_entry());
    // The last walks of the run: one thread builds the next electrode's start surfaces meanwhile.
    prepare_next_ = true;
    if (enabled && !done) walk_loop();
    prepare_next_ = false;
    prepared_ = {};
    next_in_run = -1;  // a request for this run alone
    continues_run = keep_seed_base = false;
    done = true;
    run_timing.run_ns = steady_ns() - run_start;
    return -1;
}


double start_surface_cost(const Gauss& g, const Start_Surface_Pilot& t, bool touched, double fixed_steps) {
    double area = 0.0, pairs = 0.0;
    for (size_t k = 0; k < gauss_strata; ++k) area += g.strata[k].area, pairs += t.pairs[k];
    if (!(area > 0.0) || pairs < 2) return INFINITY;
    // The shares the start plan would give each stratum (by area while it is inactive).
    const Gauss_Start_Plan plan = plan_gauss_starts(g, t.pairs, t.squares);
    std::array<double, gauss_strata> share{};
    for (size_t k = 0; k < gauss_strata; ++k)
        share[k] = plan.active ? plan.cumulative[k] - (k > 0 ? plan.cumulative[k - 1] : 0.0) : g.strata[k].area / area;
    auto relative_variance = [&](const std::array<double, gauss_strata>& sums,
                                 const std::array<double, gauss_strata>& squares) -> double {
        double all_sum = 0.0, all_squares = 0.0;
        for (size_t k = 0; k < gauss_strata; ++k) all_sum += sums[k], all_squares += squares[k];
        double mean = 0.0, second = 0.0;
        for (size_t k = 0; k < gauss_strata; ++k) {
            const double a = g.strata[k].area / area;
            if (!(a > 0.0)) continue;
            // A stratum with few pairs leans on the moments of all, as the plan does.
            constexpr double prior = 16.0;
            const double n = t.pairs[k] + prior;
            mean += a * (sums[k] + prior * all_sum / pairs) / n;
            if (!(share[k] > 0.0)) return INFINITY;
            second += a * a * (squares[k] + prior * all_squares / pairs) / n / share[k];
        }
        // The own entry of the sums holds the self capacitance with its sign reversed.
        return mean != 0.0 ? second / (mean * mean) - 1.0 : INFINITY;
    };
    double v = relative_variance(t.sums, t.squares);
    if (touched) v = std::max(v, relative_variance(t.touched_sums, t.touched_squares));
    double cost = 0.0;
    for (size_t k = 0; k < gauss_strata; ++k)
        if (share[k] > 0.0) cost += share[k] * (2 * fixed_steps + (t.pairs[k] > 0 ? t.steps[k] / t.pairs[k] : 0.0));
    return std::isfinite(v) && v > 0.0 ? v * cost : INFINITY;
}

Walk_Context Floating_Random_Walk::make_walk_context(Walk_Diagnostics& diagnostics) const {
    const Cube_Overworld& W = *world;
    Walk_Context ctx;
    ctx.world = world;
    W.get_bounding_sphere(ctx.sphere_centre, ctx.sphere_radius);
    W.get_bounding_sphere(ctx.board_sphere_centre, ctx.board_sphere_radius, false);
    ctx.pixel_size = W.stackup.dpi > 0 ? 1.0 / W.stackup.dpi : 0.0;
    ctx.smallest_cube = W.get_smallest_cube_size();
    ctx.stack_height = W.stack_height;
    ctx.models = W.stackup.use_3D_models && !W.stackup.world_models.empty();
    ctx.area_probe = W.stackup.area_probe.enabled;
    ctx.droplets = W.stackup.droplet_layer.enabled && W.water_droplets.count() > 0;
    ctx.droplet_grounding = W.stackup.droplet_layer.droplet_conductivity_gnd;
    ctx.position_slots = ctx.area_probe ? position_sums.size() : 0;
    ctx.air_floor = air_jump ? open_air_floor(W) : INFINITY;
    ctx.air_ceiling = air_jump ? open_air_ceiling(W) : -INFINITY;
    ctx.slab_steps = slab_steps;
    ctx.diagnostics = &diagnostics;
    prepare_finger_gap(ctx, finger_probe);
    ctx.start_plan_owner = this;
    return ctx;
}

Start_Surface_Pilot tally_pilot_pairs(const std::vector<Pilot_Pair>& pairs) {
    Start_Surface_Pilot t;
    for (const Pilot_Pair& r : pairs) {
        if (r.stratum < 0 || r.stratum >= static_cast<int32_t>(gauss_strata)) continue;
        const auto k = static_cast<size_t>(r.stratum);
        t.pairs[k] += 1;
        t.sums[k] += r.own;
        t.squares[k] += r.own * r.own;
        t.touched_sums[k] += r.touched_own;
        t.touched_squares[k] += r.touched_own * r.touched_own;
        t.steps[k] += static_cast<double>(r.steps);
    }
    return t;
}

Pair_Cost pilot_pair_cost(const std::vector<Pilot_Pair>& pairs, double fixed_steps) {
    Pair_Cost c;
    double n = 0.0, sum = 0.0, squares = 0.0;
    for (const Pilot_Pair& r : pairs) {
        if (r.stratum < 0) continue;
        const double x = 2 * fixed_steps + static_cast<double>(r.steps);
        n += 1, sum += x, squares += x * x;
    }
    if (n > 0) c.mean = sum / n;
    if (n > 1) c.error = std::sqrt(std::max(0.0, squares - sum * c.mean) / (n - 1) / n);
    return c;
}

void Floating_Random_Walk::pilot_walks(uint64_t pairs, std::vector<Pilot_Pair>& pilot, uint64_t first_pair) const {
    Walk_Diagnostics diagnostics;  // the pilot's messages are not the run's
    const Walk_Context shared_ctx = make_walk_context(diagnostics);
    const Cube_Overworld& W = *world;
    first_pair += pilot.size();
    // Each pair keeps its place, so that the tally (and the choice) does not depend on the threads.
    // A few pairs (a cost probe) walk on this thread alone: they take a fraction of a millisecond,
    // while a parallel region lasts until its last thread has come, which on a busy machine takes
    // the scheduler's tick or more for threads below normal priority.
    pilot.resize(pilot.size() + pairs);
    Pilot_Pair* const out = pilot.data() + (pilot.size() - pairs);
    // Only a parallel region counts as one (run_timing): the cost probes are the run's serial part.
    const bool parallel = pairs >= pilot_parallel_pairs;
    const int64_t region_start = steady_ns();
    int32_t region_threads = 1;
#pragma omp parallel if (parallel)
    {
        const int64_t thread_start = steady_ns();
#pragma omp single nowait
        region_threads = omp_get_num_threads();
        // Each thread reads its own copy of the context (see walker_body), and runs the two walks
        // of a pair one after the other.
        Walk_Context own_ctx = shared_ctx;
        own_ctx.pairs_in_order = true;
        const Walk_Context& ctx = own_ctx;
        Walk_State st;
        st.touched_positions.assign(ctx.position_slots, false);
        Walk_Random_State rng;
        int64_t thread_walks = 0;
        // One pair at a time: a pair is long beside taking the next number, and blocks of 16
        // left all but one thread waiting for the last block.
#pragma omp for schedule(dynamic, 1)
        for (int64_t i = 0; i < static_cast<int64_t>(pairs); ++i) {
            // Summed here and stored once: neighbouring pairs, in one cache line, are other threads'.
            Pilot_Pair r;
            for (uint64_t side = 0; side < 2; ++side) {
                const uint64_t w = pilot_walk_base + 2 * (first_pair + static_cast<uint64_t>(i)) + side;
                seed_walk_state(rng, w & ~uint64_t{1}, electrode_index, 0, stream_offset);
                st.end_code = -1;
                st.first_projection = st.first_length = 0.0;
                st.start_permittivity = -1.0;
                st.touched = 0;
                st.no_position_touched = 1;
                st.interrupted = false;
                st.steps = 0;
                st.start_stratum = -1;
                st.start_factor = 1.0;
                st.box_across = -1;
                std::fill(st.touched_positions.begin(), st.touched_positions.end(), false);
                ++thread_walks;
                walk_once(st, rng, ctx, false, true, -1.0, w, thread_walks);
                for (int hops = 0; hops < 100000 && !st.interrupted; ++hops) {
                    const int32_t k = st.end_code;
                    if (k < 2 || static_cast<size_t>(k - 2) >= W.solvers.size() || k - 2 == electrode_index ||
                        !W.solvers[static_cast<size_t>(k - 2)].floating)
                        break;
                    W.solvers[static_cast<size_t>(k - 2)].walk_once(st, rng, ctx, false, true, st.start_permittivity, w,
                                                                    thread_walks);
                }
                if (side == 0) r.stratum = st.start_stratum;
                r.steps += st.steps;
                const double weight = walk_entry_weight(st, own_entry(), own_entry());
                if (weight != 0.0 && std::isfinite(weight)) {
                    r.own += weight;
                    if (!st.touched) r.touched_own += weight;
                }
            }
            out[i] = r;
        }
        if (parallel) run_timing.busy_ns.fetch_add(steady_ns() - thread_start);
    }
    if (parallel) run_timing.add_region(steady_ns() - region_start, region_threads);
}

void Floating_Random_Walk::build_start_surface(int32_t value, const std::vector<Zeroed_Raster<int16_t>>* bins) {
    surface_choice = {};
    pilot_tally = {};
    if (gauss_dilation == 0) {
        build_gauss_surface(gauss, world->electrode_maps, world->stackup, gauss.seed, value, true, bins);
        return;
    }
    if (gauss_dilation != gauss_dilation_chosen) {
        surface_choice.growth =
            build_dilated_gauss_surface(gauss, world->electrode_maps, world->stackup, gauss.seed, value, gauss_dilation, bins);
        return;
    }
    build_gauss_surface(gauss, world->electrode_maps, world->stackup, gauss.seed, value, true, bins);
}

bool Floating_Random_Walk::prepared_fits() const {
    return world != nullptr && !prepared_.candidates.empty() && prepared_.stamp != 0 &&
           prepared_.stamp == world->z_tables_stamp && prepared_.seed == gauss.seed && prepared_.dilation == gauss_dilation;
}

bool Floating_Random_Walk::take_prepared_standard() {
    if (!prepared_fits()) return false;
    surface_choice = {};
    pilot_tally = {};
    gauss = prepared_.candidates.front();
    run_timing.surfaces_built_ahead = true;
    return true;
}

void Floating_Random_Walk::prepare_start_surfaces() {
    prepared_ = {};
    // A floating electrode's surface is read by the walks that reach it; a surface held already
    // is not built again by the run.
    if (world == nullptr || is_probe_solver || is_model_electrode || floating || gauss.has_patches() ||
        !restamp || (gauss_dilation != 0 && gauss_dilation != gauss_dilation_chosen))
        return;
    const auto* bins = world->electrode_bin_tables.empty() ? nullptr : &world->electrode_bin_tables;
    try {
        Gauss standard = gauss;
        if (!build_gauss_surface_from_stamp(standard, world->electrode_maps, world->stackup, gauss.seed,
                                            electrode_index + 2, bins))
            return;
        Prepared_Surfaces p;
        if (gauss_dilation == gauss_dilation_chosen)
            start_surface_candidates(bins, p.candidates, p.kinds, &standard);
        else
            p.candidates = {std::move(standard)}, p.kinds = {0};
        for (Gauss& g : p.candidates) attach_start_hints(g, *world, own_entry());
        p.stamp = world->z_tables_stamp;
        p.seed = gauss.seed;
        p.dilation = gauss_dilation;
        prepared_ = std::move(p);
    } catch (...) {
        // The run builds its surfaces itself and meets the fault there, on its own thread.
        prepared_ = {};
    }
}

void Floating_Random_Walk::print_start_surface() const {
    const Start_Surface_Choice& c = surface_choice;
    std::cout << "Start surface: " << name << ": ";
    if (gauss.toward_metal)
        std::cout << "toward the metal across";
    else if (gauss.dilation > 0)
        std::cout << "grown by " << gauss.dilation << " px" << (gauss.to_layers ? " to the layers" : "");
    else
        std::cout << "standard";
    if (c.standard_cost > 0.0) {
        std::cout << "; cost of an error: standard " << c.standard_cost;
        if (c.grown_cost > 0.0) std::cout << ", grown " << c.grown_cost;
        if (c.layers_cost > 0.0) std::cout << ", to the layers " << c.layers_cost;
        if (c.toward_cost > 0.0) std::cout << ", toward the metal " << c.toward_cost;
        std::cout << " (" << (c.shared ? "pilots of electrodes alike, " : "own pilot, ") << c.pooled << " piloted"
                  << (c.second_pilot ? ", piloted twice" : "") << ")";
    } else {
        std::cout << " (no pilot: the run is short)";
    }
    std::cout << std::endl;
}

double Floating_Random_Walk::error_of(const std::vector<double>& q, uint64_t n, int32_t i) const {
    if (i < 0 || static_cast<size_t>(i) >= q.size()) return 0.0;
    if (n == 0) return 0.0;  // nothing measured
    // One batch has no scatter: its error is unknown, never zero.
    if (n < 2) return std::numeric_limits<double>::quiet_NaN();
    const double v = q[static_cast<size_t>(i)] / static_cast<double>(n - 1) / static_cast<double>(n);
    return v > 0.0 ? std::sqrt(v) * get_scaling_area() * capacitance_factor : 0.0;
}

namespace {

// A solver's run time in milliseconds from the world's run limit in seconds; shared over the
// enabled solvers in the total-time mode. 0 only for a zero limit.
uint64_t time_limit_ms(uint64_t limit_seconds, bool shared, uint64_t enabled_solvers) {
    if (limit_seconds == 0) return 0;
    const uint64_t ms = limit_seconds > std::numeric_limits<uint64_t>::max() / 1000 ? std::numeric_limits<uint64_t>::max() : limit_seconds * 1000;
    if (!shared) return ms;
    // Shared in whole seconds, a board with more electrodes than seconds would give every one
    // of them nothing; each gets its share in milliseconds and never less than a second.
    return std::max<uint64_t>(1000, ms / std::max<uint64_t>(enabled_solvers, 1));
}

struct Reported_Self {
    double value = 0.0, error = 0.0;
    bool known = false;
};

// The own self capacitance of one set (untouched or touched) and its error as the result table
// reports them. Read under the set's fold lock.
Reported_Self reported_self(const Floating_Random_Walk& s, bool touched, bool second) {
    Reported_Self r;
    const int32_t n = s.own_entry();
    const size_t columns = (second ? s.sums_2 : s.sums).size();
    const uint64_t batches = second ? s.batch_count_2 : s.batch_count;
    if (n < 0 || static_cast<size_t>(n) >= columns || batches < 2) return r;
    const Self_Estimate e = s.get_self_capacitance(touched ? Sum_Family::touched : Sum_Family::untouched, second);
    r.value = e.value;
    r.error = e.error;
    r.known = std::isfinite(r.error) && r.error > 0.0 && r.value > 0.0;
    return r;
}

}  // namespace

bool Floating_Random_Walk::worst_self_error(double& error, double& relative) const {
    // Every self capacitance the result table shows for this electrode must meet the target:
    // untouched and, with a finger, touched; with droplets both the dry and the wet set. The
    // worst of them decides.
    error = relative = 0.0;
    bool known = true;
    for (const bool second : {false, true}) {
        if (second && !droplet_sets) break;
        std::lock_guard<std::mutex> g(fold_locks_[second ? 1 : 0].m);
        for (const bool touched : {false, true}) {
            if (touched && !finger_probe.enabled && !model_probe.use_model) break;
            const Reported_Self r = reported_self(*this, touched, second);
            if (!r.known) {
                known = false;
                continue;
            }
            error = std::max(error, r.error);
            relative = std::max(relative, r.error / r.value * 100.0);
        }
    }
    return known;
}

bool Floating_Random_Walk::first_walks_error(double& error, double& relative) const {
    error = relative = 0.0;
    const size_t per_batch = static_cast<size_t>(std::max(1, fold_interval / 2));
    const size_t batches = first_pairs_.size() / per_batch;
    if (batches < 2) return false;
    const bool touch = finger_probe.enabled || model_probe.use_model;
    for (const size_t family : {size_t{0}, size_t{1}}) {
        if (family == 1 && !touch) break;
        double sum = 0.0, squares = 0.0;
        for (size_t b = 0; b < batches; ++b) {
            double batch = 0.0;
            for (size_t i = b * per_batch; i < (b + 1) * per_batch; ++i) batch += first_pairs_[i][family];
            batch /= static_cast<double>(per_batch);
            sum += batch;
            squares += batch * batch;
        }
        const double n = static_cast<double>(batches), mean = sum / n;
        const double variance = std::max(0.0, (squares - n * mean * mean) / (n - 1));
        if (!(mean != 0.0)) return false;
        const double fraction = std::sqrt(variance / n) / std::abs(mean);
        std::lock_guard<std::mutex> g(fold_locks_[0].m);
        const Reported_Self r = reported_self(*this, family == 1, false);
        error = std::max(error, fraction * std::abs(r.value));
        relative = std::max(relative, 100.0 * fraction);
    }
    return relative > 0.0;
}

bool Floating_Random_Walk::folded_target_met(double& error, double& relative) const {
    const Cube_Overworld& W = *world;
    uint64_t batches = batch_count;
    if (droplet_sets) batches = std::min(batches, batch_count_2);
    if (!worst_self_error(error, relative) || batches < min_batches_for_target) return false;
    return (W.min_error > 0 && W.min_error > error) || (W.min_relative_error > 0 && W.min_relative_error > relative);
}

bool Floating_Random_Walk::stop_at_target() {
    const Cube_Overworld& W = *world;
    double u = 0.0, rel = 0.0;
    if (!folded_target_met(u, rel)) return false;
    const bool relative = W.min_relative_error > 0 && W.min_relative_error > rel;
    error_estimate = rel;
    last_stop = {relative ? Walk_Stop_Cause::relative_target : Walk_Stop_Cause::absolute_target, u, rel, true,
                 relative ? W.min_relative_error : W.min_error, walk_count, 0};
    done = true;
    std::cout << std::endl << "Simulation time: " << name << ": " << (system_ns() - run_start_sys) / 1000000 << "ms"
              << std::endl;
    return true;
}

namespace {

bool within(int64_t a, int64_t b, int64_t tolerance) { return std::abs(a - b) <= tolerance; }

void add_pilot_pairs(Start_Surface_Pilot& into, const Start_Surface_Pilot& p) {
    for (size_t k = 0; k < gauss_strata; ++k) {
        into.pairs[k] += p.pairs[k];
        into.sums[k] += p.sums[k];
        into.squares[k] += p.squares[k];
        into.touched_sums[k] += p.touched_sums[k];
        into.touched_squares[k] += p.touched_squares[k];
        into.steps[k] += p.steps[k];
    }
}

const Start_Surface_Pilot* pooled_pilot(const Start_Surface_Memory::Entry& e, int32_t kind) {
    for (const auto& c : e.candidates)
        if (c.kind == kind) return &c.pilot;
    return nullptr;
}

}  // namespace

bool electrodes_alike(const Electrode_Kind& a, const Electrode_Kind& b, bool growth_too) {
    if (a.map < 0 || a.map != b.map || a.settings != b.settings || (growth_too && a.growth != b.growth) || a.place != b.place ||
        a.reach != b.reach || a.cover != b.cover)
        return false;
    const int64_t pixels = std::max(a.pixels, b.pixels);
    if (!within(a.pixels, b.pixels, std::max<int64_t>(1, pixels / 50))) return false;
    if (!within(a.foreign_inside, b.foreign_inside, std::max<int64_t>(1, pixels / 50))) return false;
    for (size_t k = 0; k < 2; ++k)
        if (!within(a.extent[k], b.extent[k], 1)) return false;
    for (size_t k = 0; k < 4; ++k)
        if (!within(a.room[k], b.room[k], 1)) return false;
    return true;
}

Start_Surface_Memory::Entry Start_Surface_Memory::recall(const Electrode_Kind& kind, uint64_t world_stamp,
                                                        bool growth_too) {
    std::lock_guard<std::mutex> g(lock.m);
    if (stamp != world_stamp) return {};
    for (const Entry& e : entries)
        if (electrodes_alike(e.kind, kind, growth_too)) return e;
    return {};
}

bool Start_Surface_Memory::any_with(int32_t electrodes, uint64_t world_stamp) {
    std::lock_guard<std::mutex> g(lock.m);
    if (stamp != world_stamp) return false;
    for (const Entry& e : entries)
        if (e.electrodes >= electrodes) return true;
    return false;
}

Start_Surface_Memory::Entry Start_Surface_Memory::remember(const Electrode_Kind& kind, uint64_t world_stamp,
                                                          const std::vector<Candidate>& pilots, bool new_electrode) {
    std::lock_guard<std::mutex> g(lock.m);
    if (stamp != world_stamp) entries.clear(), stamp = world_stamp;
    Entry* entry = nullptr;
    for (Entry& e : entries)
        if (electrodes_alike(e.kind, kind)) entry = &e;
    if (entry == nullptr) {
        entries.push_back({kind, 0, {}});
        entry = &entries.back();
    }
    entry->electrodes += new_electrode ? 1 : 0;
    for (const Candidate& p : pilots) {
        Candidate* c = nullptr;
        for (Candidate& q : entry->candidates)
            if (q.kind == p.kind) c = &q;
        if (c == nullptr) {
            entry->candidates.push_back({p.kind, {}});
            c = &entry->candidates.back();
        }
        add_pilot_pairs(c->pilot, p.pilot);
    }
    return *entry;
}

Electrode_Kind Floating_Random_Walk::electrode_kind(const std::array<int32_t, 3>& growth) const {
    Electrode_Kind kind;
    if (world == nullptr) return kind;
    const Cube_Overworld& W = *world;
    const int32_t value = electrode_index + 2;
    // Surface builds of other electrodes write their numbers into the maps read here.
    std::lock_guard<std::mutex> g(gauss_build_lock());
    // The pixels connected to the seed on its layer's map: all of the conductor's, or it lies on
    // more than one map (joined by vias) and is compared with none.
    const int32_t map = gauss.seed.z;
    if (map < 0 || static_cast<size_t>(map) >= W.electrode_maps.size() || !W.electrode_maps[static_cast<size_t>(map)])
        return kind;
    const electrode_map& seed_map = *W.electrode_maps[static_cast<size_t>(map)];
    const int32_t mw = seed_map.width, mh = seed_map.height;
    auto at = [&](int32_t x, int32_t y) {
        return seed_map.values[static_cast<size_t>(x) + static_cast<size_t>(mw) * static_cast<size_t>(y)];
    };
    if (gauss.seed.x < 0 || gauss.seed.y < 0 || gauss.seed.x >= mw || gauss.seed.y >= mh ||
        seed_map.values.size() < static_cast<size_t>(mw) * static_cast<size_t>(mh) || at(gauss.seed.x, gauss.seed.y) != value)
        return kind;
    int32_t x0 = gauss.seed.x, y0 = gauss.seed.y, x1 = x0, y1 = y0;
    int64_t pixels = 0;
    {
        // Every pixel of the conductor on this map lies in the box its surface's build found: the
        // marks cover that window, not the board.
        const bool boxed = gauss.has_pixel_box() && gauss.pixel_min.z <= map && map <= gauss.pixel_max.z;
        const int32_t bx0 = boxed ? std::max(0, gauss.pixel_min.x) : 0, by0 = boxed ? std::max(0, gauss.pixel_min.y) : 0;
        const int32_t bx1 = boxed ? std::min(mw - 1, gauss.pixel_max.x) : mw - 1;
        const int32_t by1 = boxed ? std::min(mh - 1, gauss.pixel_max.y) : mh - 1;
        const int32_t bw = bx1 - bx0 + 1;
        std::vector<uint8_t> seen(static_cast<size_t>(bw) * static_cast<size_t>(by1 - by0 + 1), 0);
        auto mark = [&](int32_t x, int32_t y) -> uint8_t* {
            return &seen[static_cast<size_t>(x - bx0) + static_cast<size_t>(bw) * static_cast<size_t>(y - by0)];
        };
        std::vector<std::array<int32_t, 2>> queue{{x0, y0}};
        *mark(x0, y0) = 1;
        while (!queue.empty()) {
            const auto [x, y] = queue.back();
            queue.pop_back();
            ++pixels;
            x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
            for (int32_t dy = -1; dy <= 1; ++dy)
                for (int32_t dx = -1; dx <= 1; ++dx) {
                    const int32_t qx = x + dx, qy = y + dy;
                    if (qx < bx0 || qy < by0 || qx > bx1 || qy > by1) continue;
                    const size_t i = static_cast<size_t>(qx) + static_cast<size_t>(mw) * static_cast<size_t>(qy);
                    if (*mark(qx, qy) || seed_map.values[i] != value) continue;
                    *mark(qx, qy) = 1;
                    queue.push_back({qx, qy});
                }
        }
    }
    if (gauss.pixel_count != 0 && static_cast<uint64_t>(pixels) != gauss.pixel_count) return kind;
    const electrode_map& own = *W.electrode_maps[static_cast<size_t>(map)];
    const int32_t reach =
        std::clamp(static_cast<int32_t>(std::ceil(W.stack_height * std::max(W.stackup.dpi, 0.0))), 4, 512);
    kind.reach = reach;
    kind.pixels = pixels;
    const int32_t ew = x1 - x0 + 1, eh = y1 - y0 + 1;
    kind.extent = {std::min(ew, eh), std::max(ew, eh)};
    // The room beyond each side: to the nearest other metal in the strip beyond it (a pixel off a
    // corner counts for the side it lies further beyond) or to the board's edge.
    std::array<int32_t, 4> room{std::min(reach + 1, x0 + 1), std::min(reach + 1, own.width - x1),
                                std::min(reach + 1, y0 + 1), std::min(reach + 1, own.height - y1)};
    const int32_t gx0 = std::max(0, x0 - reach), gx1 = std::min(own.width - 1, x1 + reach);
    const int32_t gy0 = std::max(0, y0 - reach), gy1 = std::min(own.height - 1, y1 + reach);
    for (int32_t y = gy0; y <= gy1; ++y)
        for (int32_t x = gx0; x <= gx1; ++x) {
            const int32_t v = own.values[static_cast<size_t>(x) + static_cast<size_t>(own.width) * static_cast<size_t>(y)];
            if (v <= 0 || v == value) continue;
            const int32_t dx = x < x0 ? x0 - x : x > x1 ? x - x1 : 0, dy = y < y0 ? y0 - y : y > y1 ? y - y1 : 0;
            if (dx == 0 && dy == 0) {
                ++kind.foreign_inside;
                continue;
            }
            const size_t side = dx >= dy ? (x < x0 ? 0 : 1) : (y < y0 ? 2 : 3);
            room[side] = std::min(room[side], std::max(dx, dy));
        }
    std::sort(room.begin(), room.end());
    kind.room = room;
    const int64_t box = static_cast<int64_t>(gx1 - gx0 + 1) * (gy1 - gy0 + 1);
    for (size_t m = 0; m < W.electrode_maps.size(); ++m) {
        const auto& em = W.electrode_maps[m];
        if (static_cast<int32_t>(m) == map || !em || em->width != own.width || em->height != own.height) continue;
        int64_t metal = 0;
        for (int32_t y = gy0; y <= gy1; ++y)
            for (int32_t x = gx0; x <= gx1; ++x)
                metal += em->values[static_cast<size_t>(x) + static_cast<size_t>(em->width) * static_cast<size_t>(y)] > 0;
        if (metal > 0) kind.cover.push_back({static_cast<int32_t>(m), static_cast<int32_t>(std::lround(16.0 * metal / box))});
    }
    const bool touched = finger_probe.enabled && !finger_probe.positions.empty();
    kind.settings = (weighted_starts ? 1u : 0u) | (air_jump ? 2u : 0u) | (slab_steps ? 4u : 0u) | (cube_step ? 8u : 0u) |
                    (droplet_sets ? 16u : 0u) | (touched ? 32u : 0u) | (floating ? 64u : 0u);
    if (touched) kind.place = {x0, y0};
    kind.growth = growth;
    kind.map = map;
    return kind;
}

int32_t Floating_Random_Walk::alike_electrodes(const Electrode_Kind& kind) const {
    int32_t n = 0;
    for (const Floating_Random_Walk& s : world->solvers) {
        if (s.is_probe_solver || s.is_model_electrode || (&s != this && s.walk_count > 0)) continue;
        if (&s == this) {
            ++n;
            continue;
        }
        // Alike electrodes' pixels lie within 2 % of each other: the count rules out most before
        // their kinds are worked out.
        const uint64_t a = s.gauss.pixel_count, b = gauss.pixel_count, larger = std::max(a, b);
        if (a == 0 || (a > b ? a - b : b - a) > std::max<uint64_t>(1, larger / 50)) continue;
        if (electrodes_alike(s.electrode_kind(kind.growth), kind, false)) ++n;
    }
    return n;
}

void Floating_Random_Walk::start_surface_candidates(const std::vector<Zeroed_Raster<int16_t>>* bins,
                                                    std::vector<Gauss>& candidates, std::vector<int32_t>& kinds,
                                                    const Gauss* standard) const {
    if (standard == nullptr && prepared_fits() && prepared_.dilation == gauss_dilation_chosen) {
        candidates = prepared_.candidates;
        kinds = prepared_.kinds;
        return;
    }
    const Gauss& base = standard != nullptr ? *standard : gauss;
    const int32_t value = electrode_index + 2;
    // The standard surface, the one grown on all sides from the geometry, the one grown to half
    // the layers and the one moved toward the metal across. Where the gaps in the plane are narrow
    // (strips side by side) only the third moves the faces above and below the metal far out, and
    // the first steps of its tall side faces grow with their distance from the metal's plane;
    // where the layers are thick (a button on its laminate) its walks are long and the one grown
    // on all sides pays better. A large plate over another (a plate capacitor, a plane over its
    // ground) sends most of its flux across the gap, where the last one meets it half-way, while
    // walks from far out on its other side (open air) wander long for little flux.
    candidates = {base};
    kinds = {0};
    for (const int32_t kind : {gauss_dilation_from_geometry, gauss_dilation_to_layers, gauss_dilation_toward_metal}) {
        Gauss grown = base;
        if (build_dilated_gauss_surface(grown, world->electrode_maps, world->stackup, base.seed, value, kind, bins,
                                        nullptr, false) <= 0 &&
            !grown.toward_metal)
            continue;
        // The same surface twice (the layers bound the growth on all sides) is piloted once.
        if (candidates.size() > 1 && grown.total_area == candidates.back().total_area) continue;
        candidates.push_back(std::move(grown));
        kinds.push_back(kind);
    }
}

namespace {

// The slot of a candidate kind in Electrode_Kind::growth and among the costs of Start_Surface_Choice.
size_t kind_slot(int32_t kind) {
    return kind == gauss_dilation_to_layers ? 1 : kind == gauss_dilation_toward_metal ? 2 : 0;
}

std::array<int32_t, 3> candidate_growths(const std::vector<Gauss>& candidates, const std::vector<int32_t>& kinds) {
    std::array<int32_t, 3> g{};
    // The surface toward the metal does not grow in the plane: 1 says that it was built.
    for (size_t i = 1; i < candidates.size(); ++i)
        g[kind_slot(kinds[i])] = kinds[i] == gauss_dilation_toward_metal ? 1 : candidates[i].dilation;
    return g;
}

double& kind_cost(Start_Surface_Choice& c, int32_t kind) {
    if (kind == 0) return c.standard_cost;
    const size_t slot = kind_slot(kind);
    return slot == 1 ? c.layers_cost : slot == 2 ? c.toward_cost : c.grown_cost;
}

}  // namespace

void Floating_Random_Walk::take_start_surface(std::vector<Gauss>& candidates, const std::vector<int32_t>& kinds,
                                              size_t best, const Start_Surface_Pilot* plan_pairs) {
    if (best != 0) {
        // The walks so far started on the standard surface: they are forgotten, and the run starts
        // afresh on the grown one.
        surface_choice.pilot_walks += walk_count;
        gauss = std::move(candidates[best]);
        surface_choice.growth = gauss.dilation;
        surface_choice.to_layers = kinds[best] == gauss_dilation_to_layers;
        surface_choice.toward_metal = kinds[best] == gauss_dilation_toward_metal;
        forget_walks();
    }
    // The pilots' pairs on the surface taken: the start plan knows them from the first walk. A
    // run that goes on with its first walks has their tally already.
    if (plan_pairs != nullptr && walk_count == 0) {
        pilot_tally.pairs = plan_pairs->pairs;
        pilot_tally.squares = plan_pairs->squares;
    }
}

namespace {

// The candidate the pooled pilots of `e` favour (0: the standard surface) and every candidate's
// cost of an error under them (infinite where they hold none), into `choice`.
size_t pooled_choice(const std::vector<Gauss>& candidates, const std::vector<int32_t>& kinds,
                     const Start_Surface_Memory::Entry& e, bool touched, Start_Surface_Choice& choice) {
    size_t best = 0;
    double best_cost = INFINITY;
    double standard = INFINITY;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const Start_Surface_Pilot* p = pooled_pilot(e, kinds[i]);
        const double cost = p != nullptr ? start_surface_cost(candidates[i], *p, touched, walk_fixed_steps) : INFINITY;
        kind_cost(choice, kinds[i]) = std::isfinite(cost) ? cost : 0.0;
        if (i == 0) standard = cost;
        if (cost < best_cost) best = i, best_cost = cost;
    }
    choice.pooled = e.electrodes;
    if (best == 0 || !(best_cost < surface_pilot_margin * standard)) return 0;
    return best;
}

}  // namespace

bool Floating_Random_Walk::take_settled_surface(const std::vector<Zeroed_Raster<int16_t>>* bins) {
    if (!share_surface_choice || !gauss.has_patches() || (finger_probe.enabled && finger_probe.glove_thickness > 0))
        return false;
    // The grown surfaces are built only for an electrode whose kind may have settled: where it
    // has not, the choice after the first walks builds them.
    if (!world->surface_memory.any_with(surface_memory_settled, world->z_tables_stamp)) return false;
    Electrode_Kind kind = electrode_kind({});
    if (world->surface_memory.recall(kind, world->z_tables_stamp, false).electrodes < surface_memory_settled)
        return false;
    std::vector<Gauss> candidates;
    std::vector<int32_t> kinds;
    start_surface_candidates(bins, candidates, kinds);
    if (candidates.size() == 1) return false;
    kind.growth = candidate_growths(candidates, kinds);
    const Start_Surface_Memory::Entry e = world->surface_memory.recall(kind, world->z_tables_stamp);
    if (e.electrodes < surface_memory_settled) return false;
    const bool touched = finger_probe.enabled && !finger_probe.positions.empty();
    const size_t best = pooled_choice(candidates, kinds, e, touched, surface_choice);
    surface_choice.shared = true;
    take_start_surface(candidates, kinds, best, pooled_pilot(e, kinds[best]));
    return true;
}

void Floating_Random_Walk::choose_start_surface(const std::vector<Zeroed_Raster<int16_t>>* bins) {
    // Walks of a finger with a glove count apart with and without it; they keep the standard
    // surface, as do surfaces that cannot grow.
    if (!gauss.has_patches() || (finger_probe.enabled && finger_probe.glove_thickness > 0)) return;
    const Cube_Overworld& W = *world;
    // The walks the run still needs on the standard surface: to the nearer error target (the
    // error falls as one over the root of the walks), within the walk budget or the time left.
    double error = 0.0, relative = 0.0;
    const bool known = first_pairs_.empty() ? worst_self_error(error, relative) : first_walks_error(error, relative);
    const double made = static_cast<double>(walk_count);
    double still = INFINITY;
    if (known && W.min_relative_error > 0 && relative > 0) still = std::min(still, made * std::pow(relative / W.min_relative_error, 2) - made);
    if (known && W.min_error > 0 && error > 0) still = std::min(still, made * std::pow(error / W.min_error, 2) - made);
    const bool time_limited = W.limit_seconds_per_electrode || W.limit_minutes_per_electrode || W.limit_shared_over_electrodes;
    if (!time_limited) still = std::min(still, static_cast<double>(W.max_simulation_iterations) - made);
    std::vector<Gauss> candidates;
    std::vector<int32_t> kinds;
    start_surface_candidates(bins, candidates, kinds);
    if (candidates.size() == 1) return;
    const bool touched = finger_probe.enabled && !finger_probe.positions.empty();
    // The kind is worked out only where the memory is asked: where some electrode piloted, or
    // to add this one's pilots; once (a flood of the conductor), the candidates stay as they are.
    std::optional<Electrode_Kind> kind_found;
    auto kind = [&]() -> const Electrode_Kind& {
        if (!kind_found) kind_found = electrode_kind(candidate_growths(candidates, kinds));
        return *kind_found;
    };
    // What the pilots of electrodes alike this one showed (no electrodes where none piloted).
    auto remembered = [&]() {
        if (!share_surface_choice || !world->surface_memory.any_with(1, world->z_tables_stamp))
            return Start_Surface_Memory::Entry{};
        return world->surface_memory.recall(kind(), world->z_tables_stamp);
    };
    // A run too short for a pilot of its own takes what they showed.
    auto take_remembered = [&](const Start_Surface_Memory::Entry& e) {
        if (e.electrodes == 0) return;
        size_t best = pooled_choice(candidates, kinds, e, touched, surface_choice);
        surface_choice.shared = true;
        // A switch forgets the walks made: it pays where the rest of the run on the standard
        // surface costs more than the whole run on the other, (made + still) * ratio < still.
        if (best != 0) {
            const double ratio = kind_cost(surface_choice, kinds[best]) / surface_choice.standard_cost;
            if (std::isfinite(still) && !((made + still) * ratio < still)) best = 0;
        }
        take_start_surface(candidates, kinds, best, pooled_pilot(e, kinds[best]));
    };
    // The surface grown on all sides is piloted beside the standard one where the rest of the run
    // is a hundred times their pilot's walks, and so is the one toward the metal across (built for
    // a plate many gaps wide alone, where it is the likeliest to pay; in the queue below, behind
    // the pilot of the one grown on all sides, whose walks on such a plate cost four times the
    // standard's, it found no room on one stream in three). Beyond that, and for the surface grown
    // to the layers, a candidate joins the pilot where the pilot's steps stay within a fortieth of
    // the rest of the run's: a grown surface's walks may be many times longer than the standard one's (the two
    // plates: 15 times), so each candidate's steps per pair come from a few pairs first, and the
    // cheapest join first. A pilot costs at least its walks at the standard surface's length (a
    // grown surface's walks are seldom shorter): a run too short for that makes no probe either.
    // A kind's pilots serve every electrode alike it: where none of them piloted yet, a pilot is
    // judged by the walks that the electrodes of the kind yet to walk still need, shared by the
    // electrodes that pilot for them (surface_memory_settled), not by this run's walks alone: the
    // first button of a board had been left on the standard surface for a run a little too short.
    double still_served = still;
    if (share_surface_choice && std::isfinite(still)) {
        const Electrode_Kind k = kind();
        if (world->surface_memory.recall(k, world->z_tables_stamp, false).electrodes == 0)
            still_served = still * std::max(1.0, static_cast<double>(alike_electrodes(k)) / surface_memory_settled);
    }
    const double two_pilots = 2.0 * 2.0 * static_cast<double>(surface_pilot_pairs);
    auto by_walks = [&](size_t i) {
        return (kinds[i] == gauss_dilation_from_geometry || kinds[i] == gauss_dilation_toward_metal) &&
               still_served >= surface_pilot_walk_share * two_pilots;
    };
    bool any_by_walks = false;
    for (size_t i = 1; i < candidates.size(); ++i) any_by_walks = any_by_walks || by_walks(i);
    // A run too short for whole pilots takes what the pilots of electrodes alike it showed; where
    // there are none, it pilots on as many pairs as a fortieth of its rest pays for at the standard
    // surface's length, if that is enough for a start plan (the two plates to 1 % at 100 dpi, and
    // now and then at 200 dpi, are a little short of whole pilots, and take an eighth of the
    // standard surface's walks on the one toward the metal across).
    uint64_t pilot_pairs_made = surface_pilot_pairs;
    if (!(any_by_walks || still_served >= surface_pilot_share * two_pilots)) {
        pilot_pairs_made = static_cast<uint64_t>(std::max(0.0, still_served) / (surface_pilot_share * 4.0)) /
                           surface_cost_probe_pairs * surface_cost_probe_pairs;
        const Start_Surface_Memory::Entry e = remembered();
        if (e.electrodes > 0 || pilot_pairs_made < surface_short_pilot_pairs) {
            take_remembered(e);
            return;
        }
    }
    // Each candidate's pilot pairs as walked: its cost probe first, whose pairs are the first of
    // its pilot (a pilot walked in parts is the one walked at once), so the probe of a candidate
    // that is piloted costs nothing.
    std::vector<std::vector<Pilot_Pair>> walked(candidates.size());
    // The standard surface's pairs cost what its first walks' pairs cost (4 096 of them, under the
    // run's own start plan): the other candidates' probes start by area, as their pilots do.
    double first_steps = 0.0;
    for (const auto& p : first_pairs_) first_steps += p[2];
    const double standard_pair = 2 * walk_fixed_steps + first_steps / static_cast<double>(first_pairs_.size());
    auto walk_pairs = [&](size_t i, uint64_t pairs) {
        std::swap(gauss, candidates[i]);
        pilot_walks(pairs, walked[i]);
        std::swap(gauss, candidates[i]);
    };
    auto cost_of_pair = [&](size_t i) {
        return i == 0 ? Pair_Cost{standard_pair, 0.0} : pilot_pair_cost(walked[i], walk_fixed_steps);
    };
    for (size_t i = 1; i < candidates.size(); ++i) walk_pairs(i, surface_cost_probe_pairs);
    // A pair's steps are heavy-tailed: on the two plates a pair takes 24 steps on the mean, but
    // half the probes of 16 pairs read under 7, one in ten over 50; one long walk read as the
    // whole cost had left the surface toward the metal across out of the pilot. So a probe goes
    // on, doubling its pairs, until its mean's standard error is a small part of it, while the
    // probes stay within the pilot's share of the rest of the run. A candidate whose pilot pairs
    // still to walk, with the standard one's pilot, would exceed that share even at its mean less
    // two errors drops out; one piloted in any case (by the walks still to make) probes on
    // without counting.
    std::vector<bool> dropped(candidates.size(), false);
    const auto pilot_pairs = static_cast<double>(pilot_pairs_made);
    auto settled = [&](size_t i) {
        const Pair_Cost c = cost_of_pair(i);
        return i == 0 || walked[i].size() >= pilot_pairs_made || c.error <= surface_cost_probe_error * c.mean;
    };
    for (;;) {
        const double share = still_served / 2 * cost_of_pair(0).mean / surface_pilot_share;
        double spent = 0.0, next = 0.0;
        std::vector<size_t> unsettled;
        for (size_t i = 0; i < candidates.size(); ++i) {
            if (dropped[i]) continue;
            const Pair_Cost c = cost_of_pair(i);
            const auto n = static_cast<double>(walked[i].size());
            if (i != 0 && !by_walks(i) &&
                (pilot_pairs - n) * (c.mean - 2 * c.error) + pilot_pairs * cost_of_pair(0).mean > share) {
                dropped[i] = true;
                continue;
            }
            if (!by_walks(i)) spent += n * c.mean;
            if (settled(i)) continue;
            unsettled.push_back(i);
            if (!by_walks(i)) next += std::min(n, pilot_pairs - n) * c.mean;
        }
        if (unsettled.empty() || !(spent + next <= share)) break;
        for (const size_t i : unsettled) {
            const uint64_t n = walked[i].size();
            walk_pairs(i, std::min(n, pilot_pairs_made - n));
        }
    }
    std::vector<double> per_pair;
    uint64_t probe_walks = 0;
    for (size_t i = 0; i < candidates.size(); ++i) {
        per_pair.push_back(cost_of_pair(i).mean);
        probe_walks += 2 * walked[i].size();
    }
    const double rest = still_served / 2 * per_pair[0];
    std::vector<size_t> chosen{0};
    std::vector<size_t> others;
    for (size_t i = 1; i < candidates.size(); ++i)
        if (by_walks(i) || !dropped[i]) (by_walks(i) ? chosen : others).push_back(i);
    std::sort(others.begin(), others.end(), [&](size_t a, size_t b) { return per_pair[a] < per_pair[b]; });
    // What the pilots still cost: a probe's pairs are walked already.
    auto to_walk = [&](size_t i) { return (pilot_pairs - static_cast<double>(walked[i].size())) * per_pair[i]; };
    double pilot_cost = 0.0;
    for (const size_t i : chosen) pilot_cost += to_walk(i);
    for (const size_t i : others) {
        const double with = pilot_cost + to_walk(i);
        if (!(rest >= surface_pilot_share * with)) break;
        chosen.push_back(i);
        pilot_cost = with;
    }
    surface_choice.pilot_walks = probe_walks;
    if (chosen.size() == 1) {
        take_remembered(remembered());
        return;
    }
    std::sort(chosen.begin(), chosen.end());
    std::vector<Start_Surface_Memory::Candidate> pilots;
    for (const size_t i : chosen) {
        const uint64_t n = walked[i].size();
        probe_walks += 2 * (pilot_pairs_made - n);
        walk_pairs(i, pilot_pairs_made - n);
        pilots.push_back({kinds[i], tally_pilot_pairs(walked[i])});
    }
    surface_choice.pilot_walks = probe_walks;
    // The pilots of the electrodes alike this one that piloted before it count with its own.
    Start_Surface_Memory::Entry e;
    if (share_surface_choice) {
        e = world->surface_memory.remember(kind(), world->z_tables_stamp, pilots);
    } else {
        e.electrodes = 1;
        e.candidates = pilots;
    }
    size_t best = pooled_choice(candidates, kinds, e, touched, surface_choice);
    // Where the cheapest grown surface's cost over the standard one's lies within 10 % of the
    // margin, one pilot's pairs do not tell on which side (a pair's contributions are heavy-tailed:
    // the first button of a board sat there): both pilot again on other pairs, where that still
    // pays, and the pooled pairs decide.
    auto cost_of = [&](size_t i) { return kind_cost(surface_choice, kinds[i]); };
    size_t rival = 0;
    for (const size_t i : chosen)
        if (i != 0 && cost_of(i) > 0.0 && (rival == 0 || cost_of(i) < cost_of(rival))) rival = i;
    if (rival != 0 && cost_of(0) > 0.0 &&
        std::abs(cost_of(rival) / cost_of(0) / surface_pilot_margin - 1.0) <= surface_second_pilot_band &&
        rest >= surface_pilot_share * static_cast<double>(pilot_pairs_made) * (per_pair[0] + per_pair[rival])) {
        std::vector<Start_Surface_Memory::Candidate> again;
        for (const size_t i : {size_t{0}, rival}) {
            std::vector<Pilot_Pair> pairs;
            std::swap(gauss, candidates[i]);
            pilot_walks(pilot_pairs_made, pairs, pilot_pairs_made);
            std::swap(gauss, candidates[i]);
            again.push_back({kinds[i], tally_pilot_pairs(pairs)});
        }
        surface_choice.pilot_walks += 2 * 2 * pilot_pairs_made;
        surface_choice.second_pilot = true;
        if (share_surface_choice) {
            e = world->surface_memory.remember(kind(), world->z_tables_stamp, again, false);
        } else {
            for (const auto& a : again)
                for (auto& c : e.candidates)
                    if (c.kind == a.kind) add_pilot_pairs(c.pilot, a.pilot);
        }
        best = pooled_choice(candidates, kinds, e, touched, surface_choice);
    }
    take_start_surface(candidates, kinds, best, pooled_pilot(e, kinds[best]));
}

void Floating_Random_Walk::walk_loop(uint64_t walk_cap) {
    if (!enabled && !floating) return;
    if (world == nullptr) return;
    if (walk_count == 0) resize_results(electrode_count);
    const Cube_Overworld& W = *world;
    // A cap (the first walks of a run that chooses its start surface) ends the loop there in any
    // mode; a loop that ends at its cap says nothing, the run goes on.
    const bool world_time_limited = W.limit_seconds_per_electrode || W.limit_minutes_per_electrode ||
                                    W.limit_shared_over_electrodes;
    const bool cap_binds = walk_cap > 0 && (world_time_limited || walk_cap < W.max_simulation_iterations);
    const bool time_limited = world_time_limited && !cap_binds;
    const uint64_t max_walks = cap_binds ? walk_cap : W.max_simulation_iterations;
    uint64_t enabled_solvers = 0;
    for (const auto& s : W.solvers) enabled_solvers += s.enabled ? 1 : 0;
    const uint64_t time_limit = time_limit_ms(W.simulation_limit, W.limit_shared_over_electrodes, enabled_solvers);
    if (time_limited && time_limit == 0) {
        std::cout << "Simulation of " << name << " refused: the time limit is 0 seconds" << std::endl;
        return;
    }
    const double abs_target = W.min_error;
    const double rel_target = W.min_relative_error;
    if (walk_count > 10000) {
        double s;
        {
            std::lock_guard<std::mutex> g(fold_locks_[droplet_sets ? 1 : 0].m);
            // The error the stop check judged: a run its absolute target ended stays ended.
            s = get_self_capacitance(Sum_Family::untouched, droplet_sets).error;
        }
        if (abs_target > s) {
            last_stop = {Walk_Stop_Cause::absolute_target, s, 0.0, true, abs_target, walk_count, 0};
            return;
        }
    }
    if (walk_count >= max_walks && !time_limited) {
        last_stop = {Walk_Stop_Cause::walk_budget, 0.0, error_estimate, error_estimate > 0.0, 0.0, walk_count, 0};
        return;
    }
    last_stop = Walk_Stop{};

    Walk_Diagnostics diagnostics;
    Walk_Context ctx = make_walk_context(diagnostics);
    // The walker threads take the plan from the board (the tally may hold earlier runs' pairs).
    start_plan_board_.publish(current_start_plan());

    const uint64_t walks_at_start = walk_count;
    // The walks seed from the count where the run began: a run that went on past its first walks
    // (choose_surface) walks as one loop would.
    if (!keep_seed_base) seed_base = walks_at_start;
    keep_seed_base = false;
    const int64_t region_start_sys = system_ns();
    Stop_Schedule schedule;
    schedule.clock_start_ns = region_start_sys;
    // A check reads every column of the sums under the fold locks: a few per batch of all the
    // threads at the least, so that the check does not cost what the walks do.
    schedule.min_step = std::max<uint64_t>(4 * walk_block, static_cast<uint64_t>(std::max(1, fold_interval)) *
                                                               static_cast<uint64_t>(omp_get_max_threads()) / 4);
    schedule.next_walks = walks_at_start + schedule.min_step;
    schedule.last_ns = steady_ns();
    // The last walks of a run: the first thread to come builds the next electrode's start surfaces
    // (reading the world as the walks do) and then walks too. On one thread it builds them first,
    // and the walks are the same.
    Floating_Random_Walk* next = nullptr;
    if (prepare_next_ && next_in_run >= 0 && static_cast<size_t>(next_in_run) < world->solvers.size() &&
        &world->solvers[static_cast<size_t>(next_in_run)] != this)
        next = &world->solvers[static_cast<size_t>(next_in_run)];
    for (;;) {
        Run_Leftovers leftovers;
        const int64_t region_start = steady_ns();
        int32_t region_threads = 1;
#pragma omp parallel
        {
            const int64_t thread_start = steady_ns();
#pragma omp single nowait
            {
                region_threads = omp_get_num_threads();
                if (next != nullptr) next->prepare_start_surfaces();
            }
            walker_body(ctx, walks_at_start, max_walks, time_limited, time_limit, abs_target, rel_target, schedule,
                        leftovers);
            run_timing.busy_ns.fetch_add(steady_ns() - thread_start);
        }
        run_timing.add_region(steady_ns() - region_start, region_threads);
        fold_leftovers(leftovers);
        // The walks the other threads made after the check that met a target, and what every
        // thread left over, go into the sums after that check, and an error read from more
        // batches may read higher: what the run reports is judged again, and walked on to where
        // it meets the target too. On one thread nothing comes in after the check.
        if (!schedule.target_met.exchange(false)) break;
        double u = 0.0, rel = 0.0;
        if (folded_target_met(u, rel)) {
            error_estimate = rel;
            last_stop.error = u;
            last_stop.relative_error = rel;
            done = true;
            break;
        }
        last_stop.cause = Walk_Stop_Cause::none;
        if (done) break;  // a stop request came meanwhile
        next = nullptr;   // built in the first region
    }
    last_stop.walks = walk_count;
    if (last_stop.cause == Walk_Stop_Cause::none)
        last_stop.cause = walk_count >= max_walks ? Walk_Stop_Cause::walk_budget : Walk_Stop_Cause::interrupted;
    diagnostics.print(name);
    if (cap_binds && walk_count >= max_walks && last_stop.cause == Walk_Stop_Cause::walk_budget) return;
    std::cout << std::endl;
    // A run that chose its start surface counts from its first walks.
    const int64_t shown_start = continues_run ? run_start_sys : region_start_sys;
    continues_run = false;
    std::cout << "Simulation time: " << name << ": " << (system_ns() - shown_start) / 1000000 << "ms" << std::endl;
}

std::string describe_walk_stop(const std::string& name, const Walk_Stop& stop) {
    auto g = [](double v) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.3g", v);
        return std::string(buf);
    };
    const std::string error = stop.error_known ? " (error " + g(stop.relative_error) + " %)" : std::string();
    switch (stop.cause) {
    case Walk_Stop_Cause::relative_target:
        return name + ": stopped at " + g(stop.relative_error) + " %, the target " + g(stop.target) + " %";
    case Walk_Stop_Cause::absolute_target:
        return name + ": stopped at " + g(stop.error) + " F, the target " + g(stop.target) + " F";
    case Walk_Stop_Cause::walk_budget:
        return name + ": stopped at the walk budget, " + std::to_string(stop.walks) + " walks" + error;
    case Walk_Stop_Cause::time_limit:
        return name + ": stopped at the time limit of " + g(static_cast<double>(stop.time_limit_ms) / 1000.0) +
               " s, after " + std::to_string(stop.walks) + " walks" + error;
    case Walk_Stop_Cause::interrupted:
        return name + ": stopped on request after " + std::to_string(stop.walks) + " walks" + error;
    case Walk_Stop_Cause::none:
        break;
    }
    return {};
}

double walk_progress_share(const Walk_Progress& p) {
    double share = 0.0;
    if (p.time_limited) {
        if (p.time_limit_ms > 0) share = p.elapsed_ms / p.time_limit_ms;
    } else if (p.max_walks > p.walks_at_start) {
        share = static_cast<double>(p.walks - std::min(p.walks, p.walks_at_start)) /
                static_cast<double>(p.max_walks - p.walks_at_start);
    }
    if (p.error_known && p.walks > p.walks_at_start) {
        const double made = static_cast<double>(p.walks - p.walks_at_start);
        for (const auto& [e, t] : {std::pair{p.error, p.target}, std::pair{p.relative_error, p.relative_target}}) {
            if (!(t > 0.0) || !(e > 0.0) || !std::isfinite(e)) continue;
            const double still = walks_still_needed(static_cast<double>(p.walks), e, t);
            share = std::max(share, still > 0.0 ? made / (made + still) : 1.0);
        }
    }
    return std::clamp(share, 0.0, 1.0);
}

void Floating_Random_Walk::stop_check(uint64_t walks_at_start, uint64_t max_walks, bool time_limited,
                                      uint64_t time_limit, double abs_target, double rel_target, bool walks_due,
                                      Stop_Schedule& schedule) {
    bool limit = false;
    uint64_t ms = 0;
    if (time_limited) {
        ms = static_cast<uint64_t>(std::max<int64_t>(0, (system_ns() - schedule.clock_start_ns) / 1000000));
        limit = ms >= time_limit;
    }
    // A walk budget is not a reason to stop the walkers: each leaves once the budget is given
    // out, after the walks of its block (the count includes walks given out, not yet made).
    std::array<uint64_t, 2> set_batch_counts{};
    for (const bool second : {false, true}) {
        if (second && !droplet_sets) break;
        std::lock_guard<std::mutex> g(fold_locks_[second ? 1 : 0].m);
        set_batch_counts[second ? 1 : 0] = set_batches(second);
    }
    double u = 0.0, rel = 0.0;
    const bool known = worst_self_error(u, rel);
    if (known) {
        error_estimate = rel;
        last_stop.error = u;
        last_stop.relative_error = rel;
        last_stop.error_known = true;
    }
    Walk_Progress p;
    p.walks = walk_count;
    p.walks_at_start = walks_at_start;
    p.max_walks = max_walks;
    p.time_limited = time_limited;
    p.elapsed_ms = static_cast<double>(ms);
    p.time_limit_ms = static_cast<double>(time_limit);
    p.error_known = known;
    p.error = u;
    p.relative_error = rel;
    p.target = abs_target;
    p.relative_target = rel_target;
    // The bar never goes back (an error estimate may rise again for a while) and stays below
    // full while the job runs, so that the dialog keeps showing the error.
    const int32_t range = get_progress_max();
    const auto value = static_cast<int32_t>(walk_progress_share(p) * (range - 1));
    if (value > progress.load(std::memory_order_relaxed)) progress = value;
    // An error read from few batches is itself uncertain: a target applies once every set it
    // is read from holds enough of them.
    const uint64_t batches = droplet_sets ? std::min(set_batch_counts[0], set_batch_counts[1]) : set_batch_counts[0];
    const bool settled = known && batches >= min_batches_for_target;
    if (limit) {
        if (last_stop.cause == Walk_Stop_Cause::none) {
            last_stop.cause = Walk_Stop_Cause::time_limit;
            last_stop.time_limit_ms = time_limit;
        }
        done = true;
        return;
    }
    // The error targets are judged at the walk counts the schedule sets, never on the clock: a
    // run on one thread that its target ends is then as reproducible as one its budget ends.
    if (!walks_due) return;
    // The strata's shares follow what their walks spread so far; like the targets, at walk counts
    // only, so that a run on one thread repeats exactly. The first walks of a choosing run take
    // their plan only where their loops start: which walk took which plan would otherwise depend
    // on the threads, and the choice reads those walks.
    if (first_pairs_.empty()) start_plan_board_.publish(current_start_plan());
    if (settled && ((abs_target > 0 && abs_target > u) || (rel_target > 0 && rel_target > rel))) {
        if (last_stop.cause == Walk_Stop_Cause::none) {
            const bool relative = rel_target > 0 && rel_target > rel;
            last_stop.cause = relative ? Walk_Stop_Cause::relative_target : Walk_Stop_Cause::absolute_target;
            last_stop.target = relative ? rel_target : abs_target;
        }
        schedule.target_met.store(true, std::memory_order_relaxed);
    }
    // The next check: where the nearer target is predicted to be met.
    const uint64_t walks = walk_count;
    const uint64_t folded = (set_batch_counts[0] + set_batch_counts[1]) * static_cast<uint64_t>(std::max(1, fold_interval));
    uint64_t step = std::numeric_limits<uint64_t>::max();
    // Until the error can be read (a self capacitance of 0 may never give one), look again after
    // a twentieth more walks; until enough batches are in, after a few batches.
    if (!known) step = std::max(schedule.min_step, (walks - std::min(walks, walks_at_start)) / 20);
    else if (!settled) step = schedule.min_step;
    if (abs_target > 0) step = std::min(step, walks_to_next_check(walks, folded, u, abs_target, schedule.min_step));
    if (rel_target > 0) step = std::min(step, walks_to_next_check(walks, folded, rel, rel_target, schedule.min_step));
    schedule.next_walks.store(walks + std::min(step, std::numeric_limits<uint64_t>::max() - walks),
                              std::memory_order_relaxed);
}

uint64_t walks_to_next_check(uint64_t walks, uint64_t folded, double error, double target, uint64_t min_step) {
    const uint64_t longest = std::max(min_step, walks / 20);
    if (!(target > 0.0) || !(error > 0.0) || !std::isfinite(error) || folded == 0) return longest;
    const double still = walks_still_needed(static_cast<double>(folded), error, target);
    if (!(still > static_cast<double>(min_step))) return min_step;
    return still < static_cast<double>(longest) ? static_cast<uint64_t>(still) : longest;
}

void Floating_Random_Walk::walker_body(const Walk_Context& shared_ctx, uint64_t walks_at_start, uint64_t max_walks,
                                       bool time_limited, uint64_t time_limit, double abs_target, double rel_target,
                                       Stop_Schedule& schedule, Run_Leftovers& leftovers) {
    // The walks read the context on every step: each thread reads its own copy, on its own
    // stack, and counts its diagnostics there too. The shared copy lives on the first thread's
    // stack next to that thread's hot data, and a count written by one walker would otherwise
    // take the line away from all the others.
    Walk_Diagnostics own_diagnostics;
    Walk_Context ctx = shared_ctx;
    ctx.diagnostics = &own_diagnostics;
    // The two walks of a pair run one after the other here, in one block.
    ctx.pairs_in_order = true;
    ctx.pair_start = Pair_Start{};
    lower_thread_priority();
    const size_t entries = sums.size();
    // One accumulator per set (dry, with droplets): a walk's set follows its number.
    Walk_Accumulator dry_acc(entries, ctx.area_probe ? position_sums.size() : 0);
    Walk_Accumulator wet_acc(entries, ctx.area_probe ? position_sums.size() : 0);
    int64_t thread_walks = 0;
    Walk_State state;
    state.touched_positions.assign(ctx.position_slots, false);
    Walk_Random_State rng;
    uint64_t plan_seen = 0;
    start_plan_board_.read(ctx.start_plan, plan_seen);
    // The pair's contribution to the own entry of the untouched sums, summed over its two walks,
    // for the start tally.
    Start_Strata_Tally tally;
    double pair_contribution = 0.0;
    const bool record_first_pairs = !first_pairs_.empty();
    std::array<double, 3> first_pair{};
    const Cube_Overworld& W = *ctx.world;
    const bool toggle_probe = finger_probe.enabled && finger_probe.glove_thickness > 0 && !is_probe_solver;
    const double progress_span = max_walks > walks_at_start ? static_cast<double>(max_walks - walks_at_start) : 0.0;
    const double full_bar = get_progress_max() - 1;  // full only once the job has ended

    // Walk numbers are taken from the shared count in blocks, so that the count's cache line is
    // touched once per block instead of once per walk. Blocks are even and start on even numbers:
    // the two walks of a pair (2k, 2k+1) run one after the other in the same batch.
    uint64_t next_walk = 0, block_end = 0;
    while (!done) {
        if (next_walk == block_end) {
            // A target met ends the walks where each thread's block ends: the block's walks are
            // made whole, none is cut off and dropped.
            if (schedule.target_met.load(std::memory_order_relaxed)) break;
            // The stop check follows the walks: it is due when the walk count reaches the point
            // the last check set, or, for the time limit and the progress display, when a
            // while has passed. Whichever thread finds it due first runs it; the others walk on.
            const uint64_t walks_now = walk_count;
            const int64_t now = steady_ns();
            const bool walks_due = walks_now >= schedule.next_walks.load(std::memory_order_relaxed);
            if ((walks_due || now - schedule.last_ns.load(std::memory_order_relaxed) > clock_check_ns) &&
                !schedule.busy.exchange(true, std::memory_order_acquire)) {
                schedule.last_ns.store(now, std::memory_order_relaxed);
                stop_check(walks_at_start, max_walks, time_limited, time_limit, abs_target, rel_target, walks_due,
                           schedule);
                schedule.busy.store(false, std::memory_order_release);
                if (done || schedule.target_met.load(std::memory_order_relaxed)) break;
            }
            const uint64_t first = walk_count.fetch_add(walk_block);
            uint64_t end = first + walk_block;
            // In iteration mode the walk budget is exact, so that a run is reproducible.
            if (!time_limited && end > max_walks) {
                const uint64_t unused = end - std::max(first, max_walks);
                walk_count.fetch_add(static_cast<uint64_t>(0) - unused);
                end = std::max(first, max_walks);
                // The budget is given out: this thread is done. The others finish the walks of
                // their blocks (stopping them all here left up to a block per thread unwalked,
                // yet counted).
                if (first >= max_walks) break;
            }
            next_walk = first;
            block_end = end;
            // A block starts on a pair: both of its walks read the same plan (and no pair's start
            // is kept from the last block).
            start_plan_board_.read(ctx.start_plan, plan_seen);
            ctx.pair_start = Pair_Start{};
            // Between the stop checks the bar follows the walk budget (a short run may end before
            // its first check). Progress shares its cache line with what every walk reads (done,
            // the start surface), so it is written in steps of 1/200 of the whole, and only
            // upwards: the stop check may have set it higher from the error target.
            if (!time_limited && progress_span > 0) {
                const auto value = static_cast<int32_t>(
                    std::min(full_bar, static_cast<double>(std::min(end, max_walks) - walks_at_start) / progress_span * full_bar));
                const int32_t shown = progress.load(std::memory_order_relaxed);
                if (value - shown >= 250 || (end >= max_walks && value > shown)) progress = value;
            }
        }
        const uint64_t w = next_walk++;
        // Both walks of a pair start from the same state: they share their start point.
        seed_walk_state(rng, w & ~static_cast<uint64_t>(1), electrode_index, seed_base, stream_offset);
        // Both walks of a pair (2k and 2k+1 step inwards and outwards from one start point)
        // belong to the same set and see the same probe, so that their first-step weights cancel
        // in every set. The pair number's bits, reversed, place the start on the surface; the
        // parity of its even bits (sets) and of its odd bits (probe) splits every stretch of the
        // surface evenly, where a plain bit would give each set half of the surface.
        const uint64_t pair = w >> 1;
        const bool droplets_on = droplet_sets && (std::popcount(pair & 0x5555555555555555ull) & 1) == 0;
        const bool probe_present = !toggle_probe || (std::popcount(pair & 0xAAAAAAAAAAAAAAAAull) & 1) == 0;
        state.end_code = -1;
        state.first_projection = 0.0;
        state.first_length = 0.0;
        state.start_permittivity = -1.0;
        state.touched = 0;
        state.no_position_touched = 1;
        state.interrupted = false;
        state.start_stratum = -1;
        state.start_factor = 1.0;
        state.box_across = -1;
        if (!state.touched_positions.empty()) std::fill(state.touched_positions.begin(), state.touched_positions.end(), false);
        ++thread_walks;
        const uint64_t steps_before = state.steps;

        const Floating_Random_Walk* target =
            (electrode_index >= 0 && static_cast<size_t>(electrode_index) < W.solvers.size()) ? &W.solvers[electrode_index] : this;
        target->walk_once(state, rng, ctx, droplets_on, probe_present, state.start_permittivity, w, thread_walks);
        double weight = 0.0;
        if (state.first_length > 0.0)
            weight = 3.0 * state.start_permittivity * state.first_projection / (state.first_length * state.first_length);
        // Walks ending on a floating conductor go on from its surface.
        for (int hops = 0; hops < 100000 && !state.interrupted; ++hops) {
            const int32_t k = state.end_code;
            if (k < 2 || static_cast<size_t>(k - 2) >= W.solvers.size() || k - 2 == electrode_index ||
                !W.solvers[k - 2].floating)
                break;
            W.solvers[k - 2].walk_once(state, rng, ctx, droplets_on, probe_present, state.start_permittivity, w,
                                       thread_walks);
        }
        if ((w & 1) == 0) pair_contribution = 0.0, first_pair = {};
        if (record_first_pairs) first_pair[2] += static_cast<double>(state.steps - steps_before);
        // A box start's closed-form flux goes to the own entry and the metal across; its side walk
        // (or, without one, nothing) to the entry it ended on, as a ball start's walk.
        const bool box = state.box_across >= 0;
        if (box) weight = state.box_side_weight;
        const double own_weight = box ? walk_entry_weight(state, own_entry(), own_entry())
                                      : state.end_code == own_entry() ? weight : 0.0;
        if (!state.interrupted && std::isfinite(weight)) {
            // With a glove, walks with the probe present count in the touched sums only.
            if (!toggle_probe || !probe_present) pair_contribution += own_weight;
            if (record_first_pairs) {
                first_pair[0] += own_weight * state.start_factor;
                if (state.touched == 0) first_pair[1] += own_weight * state.start_factor;
            }
            if ((w & 1) != 0 && state.start_stratum >= 0 && state.start_stratum < static_cast<int32_t>(gauss_strata)) {
                tally.pairs[static_cast<size_t>(state.start_stratum)] += 1.0;
                tally.squares[static_cast<size_t>(state.start_stratum)] += pair_contribution * pair_contribution;
            }
            bool set_selector = droplets_on;
            if (box) {
                Walk_Accumulator& acc = droplets_on ? wet_acc : dry_acc;
                const auto own = static_cast<size_t>(own_entry()), across = static_cast<size_t>(state.box_across);
                if (own < acc.main_sums.size() && across < acc.main_sums.size()) {
                    acc.main_sums[own] += (-state.box_flux - weight * state.box_own_potential) * state.start_factor;
                    acc.main_sums[across] += (state.box_flux - weight * (1.0 - state.box_own_potential)) * state.start_factor;
                }
            }
            if (accumulate_walk(droplets_on ? wet_acc : dry_acc, state.end_code, weight * state.start_factor,
                                state.touched != 0, state.touched_positions, state.no_position_touched != 0,
                                set_selector, probe_present))
                add_to_start_tally(tally);
        }
        if (record_first_pairs && (w & 1) != 0 && (w >> 1) < first_pairs_.size()) first_pairs_[w >> 1] = first_pair;
    }
    add_to_start_tally(tally);
    {
        std::lock_guard<std::mutex> g(leftovers.lock);
        if (dry_acc.count > 0) leftovers.sets[0].push_back(std::move(dry_acc));
        if (wet_acc.count > 0) leftovers.sets[1].push_back(std::move(wet_acc));
    }
    if (shared_ctx.diagnostics)
        for (int k = 0; k < Walk_Diagnostics::count_kinds; ++k)
            if (const uint64_t n = own_diagnostics.counts[k].load(std::memory_order_relaxed))
                shared_ctx.diagnostics->counts[k].fetch_add(n, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------------
// Result sums

bool Floating_Random_Walk::accumulate_walk(Walk_Accumulator& acc, int32_t end_code, double w, bool touched,
                                           const std::vector<bool>& bits, bool no_position, bool& set_selector,
                                           bool probe_present) {
    const size_t entries = acc.main_sums.size();
    const size_t m = end_code < 0 ? 0 : static_cast<size_t>(end_code);
    if (m >= entries) return false;
    const size_t t = touched ? 0 : m;
    acc.count += 1;
    if (finger_probe.enabled && finger_probe.glove_thickness > 0) {
        if (probe_present) {
            acc.touched_sums[t] += w;
            acc.count -= 1;
        } else {
            acc.main_sums[m] += w;
        }
    } else if (finger_probe.enabled) {
        acc.main_sums[m] += w;
        acc.touched_sums[t] += w;
    } else {
        acc.main_sums[m] += w;
        if (model_probe.use_model) acc.touched_sums[t] += w;
    }
    if (!acc.position_sums.empty() && area_probe_enabled()) {
        if (no_position) {
            acc.untouched_sums[m] += w;
        } else {
            for (size_t k = 0; k < acc.position_sums.size(); ++k) {
                if (k < bits.size() && bits[k]) acc.position_sums[k][0] += w;
                else acc.position_sums[k][m] += w;
            }
        }
    }
    if (acc.count >= fold_interval) {
        fold(acc, set_selector);
        return true;
    }
    return false;
}

void Floating_Random_Walk::fold(Walk_Accumulator& acc, bool& set_selector) {
    if (acc.count < 1) return;
    const bool second = set_selector;
    {
        std::lock_guard<std::mutex> g(fold_locks_[second ? 1 : 0].m);
        auto& S = second ? sums_2 : sums;
        auto& Q = second ? sums_of_squares_2 : sums_of_squares;
        auto& TS = second ? touched_sums_2 : touched_sums;
        auto& TQ = second ? touched_sums_of_squares_2 : touched_sums_of_squares;
        auto& PS = second ? position_sums_2 : position_sums;
        auto& PQ = second ? position_sums_of_squares_2 : position_sums_of_squares;
        uint64_t& N = second ? batch_count_2 : batch_count;
        N += 1;
        const double b = static_cast<double>(N);
        const double c = acc.count;
        const size_t n = std::min(S.size(), acc.main_sums.size());
        const bool touched_family = finger_probe.enabled || model_probe.use_model;
        const bool positions = area_probe_enabled() && !acc.position_sums.empty();
        auto welford = [&](double& s, double& q, double x) {
            const double d = x - s;
            s += d / b;
            q += d * d * (b - 1) / b;
        };
        // The coupling sum of the batch against the running mean of the coupling sums (the sum
        // of the couplings' running means), before these means take the batch in.
        const size_t own = static_cast<size_t>(std::max(0, own_entry()));
        auto coupling_sum = [&](const auto& v, size_t size, auto value) {
            double t = 0.0;
            for (size_t j = 0; j < size; ++j)
                if (j != own) t += value(v, j);
            return t;
        };
        auto plain = [](const auto& v, size_t j) { return v[j]; };
        auto moments = [&](Coupling_Sum_Moments& M, const std::vector<double>& running, size_t size, double x_own,
                           double t) {
            if (b <= 1 || own >= size) return;
            const double dx = x_own - running[own], dt = t - coupling_sum(running, size, plain);
            M.squares += dt * dt * (b - 1) / b;
            M.cross += dx * dt * (b - 1) / b;
        };
        // The untouched and touched batch means against their running means, before the batch
        // goes in: their products are the co-moments of the change on touch.
        Touch_Change_Moments& K = touch_change_moments[second ? 1 : 0];
        const bool change = touched_family && b > 1 && n <= TS.size() && n <= acc.touched_sums.size();
        if (change) {
            if (K.columns.size() < n) K.columns.resize(n, 0.0);
            const double g = (b - 1) / b;
            for (size_t j = 0; j < n; ++j)
                K.columns[j] += (acc.main_sums[j] / c - S[j]) * (acc.touched_sums[j] / c - TS[j]) * g;
            if (own < n) {
                const double du = acc.main_sums[own] / c - S[own], dt = acc.touched_sums[own] / c - TS[own];
                const double su = coupling_sum(acc.main_sums, n, plain) / c - coupling_sum(S, n, plain);
                const double st = coupling_sum(acc.touched_sums, n, plain) / c - coupling_sum(TS, n, plain);
                K.sums += su * st * g;
                K.own_touched_sum_untouched += dt * su * g;
                K.own_untouched_sum_touched += du * st * g;
            }
        }
        // The same for every area-probe position slot against the untouched sums.
        if (positions && b > 1) {
            Position_Change_Moments& PK = position_change_moments[second ? 1 : 0];
            if (PK.size() != PS.size()) PK.assign(PS.size(), Touch_Change_Moments{});
            const double g = (b - 1) / b;
            for (size_t k = 0; k < PS.size() && k < acc.position_sums.size(); ++k) {
                if (PS[k].size() < n) continue;
                Touch_Change_Moments& M = PK[k];
                if (M.columns.size() < n) M.columns.resize(n, 0.0);
                auto at = [&](size_t j) { return (acc.position_sums[k][j] + acc.untouched_sums[j]) / c; };
                double sp = 0.0;
                for (size_t j = 0; j < n; ++j) {
                    M.columns[j] += (acc.main_sums[j] / c - S[j]) * (at(j) - PS[k][j]) * g;
                    if (j != own) sp += at(j);
                }
                if (own < n) {
                    const double du = acc.main_sums[own] / c - S[own], dp = at(own) - PS[k][own];
                    const double su = coupling_sum(acc.main_sums, n, plain) / c - coupling_sum(S, n, plain);
                    sp -= coupling_sum(PS[k], n, plain);
                    M.sums += su * sp * g;
                    M.own_touched_sum_untouched += dp * su * g;
                    M.own_untouched_sum_touched += du * sp * g;
                }
            }
        }
        if (own < n) {
            const double scale = 1.0 / c;
            moments(coupling_sum_moments[second ? 1 : 0], S, n, acc.main_sums[own] * scale,
                    coupling_sum(acc.main_sums, n, plain) * scale);
            if (touched_family && n <= TS.size() && n <= acc.touched_sums.size())
                moments(touched_coupling_sum_moments[second ? 1 : 0], TS, n, acc.touched_sums[own] * scale,
                        coupling_sum(acc.touched_sums, n, plain) * scale);
            auto& PM = position_coupling_sum_moments[second ? 1 : 0];
            if (positions) {
                if (PM.size() != PS.size()) PM.assign(PS.size(), Coupling_Sum_Moments{});
                for (size_t k = 0; k < PS.size() && k < acc.position_sums.size(); ++k) {
                    if (PS[k].size() < n) continue;
                    auto with_untouched = [&](const auto& v, size_t j) { return v[j] + acc.untouched_sums[j]; };
                    moments(PM[k], PS[k], n, with_untouched(acc.position_sums[k], own) * scale,
                            coupling_sum(acc.position_sums[k], n, with_untouched) * scale);
                }
            }
        }
        for (size_t j = 0; j < n; ++j) {
            if (b > 1) {
                welford(S[j], Q[j], acc.main_sums[j] / c);
                if (touched_family && j < TS.size()) welford(TS[j], TQ[j], acc.touched_sums[j] / c);
            } else {
                S[j] = acc.main_sums[j] / c;
                if (j < TS.size()) TS[j] = acc.touched_sums[j] / c;
            }
            if (positions)
                for (size_t k = 0; k < PS.size() && k < acc.position_sums.size(); ++k) {
                    if (j >= PS[k].size() || j >= PQ[k].size()) continue;
                    const double x = (acc.position_sums[k][j] + acc.untouched_sums[j]) / c;
                    if (b > 1) welford(PS[k][j], PQ[k][j], x);
                    else PS[k][j] = x;
                }
        }
        if (b == 1) (second ? first_batch_self_capacitance_2 : first_batch_self_capacitance) = get_capacitance(own_entry(), second);
    }
    acc.clear();
    if (droplet_sets) set_selector = !set_selector;
}

// Each walker thread leaves with fewer walks than a batch. A run shorter than the threads' batches
// (a few hundred walks on eight threads) would otherwise end with no batch at all: walks made,
// no value. The leftovers are pooled, in the order the threads left, into batches of at least a
// quarter of the fold interval while the set has fewer than two batches (so that a short run
// also gives a spread), else of the whole interval; what remains is folded only into a set of
// fewer than two batches (a value, and then a spread, before anything else). A batch of other size than the rest keeps the mean of batch means unbiased
// and its standard error honest (it is unbiased for batches of any, independent, variances); a
// small batch among many full ones would only add noise, which is why the rest is dropped then.
void Floating_Random_Walk::fold_leftovers(Run_Leftovers& leftovers) {
    for (const bool second : {false, true}) {
        std::vector<Walk_Accumulator>& list = leftovers.sets[second ? 1 : 0];
        if (list.empty()) continue;
        uint64_t batches;
        {
            std::lock_guard<std::mutex> g(fold_locks_[second ? 1 : 0].m);
            batches = set_batches(second);
        }
        const int32_t interval = std::max<int32_t>(1, fold_interval);
        const int32_t target = batches < 2 ? std::max<int32_t>(1, interval / 4) : interval;
        Walk_Accumulator pool = std::move(list.front());
        bool selector = second;
        for (size_t k = 1; k <= list.size(); ++k) {
            if (pool.count >= target) fold(pool, selector);  // clears the pool
            selector = second;
            if (k < list.size()) pool.add(list[k]);
        }
        if (pool.count == 0) continue;
        bool spread_unknown;
        {
            std::lock_guard<std::mutex> g(fold_locks_[second ? 1 : 0].m);
            spread_unknown = set_batches(second) < 2;
        }
        if (spread_unknown) fold(pool, selector);
    }
}

void Floating_Random_Walk::accumulate_sub_position(Sub_Position_Accumulator& acc, size_t row, size_t column,
                                                   double weight) {
    auto report_once = [&](const std::string& what) {
        if (sub_position_mismatch_reported_.value.exchange(true)) return;
        std::lock_guard<std::mutex> g(message_lock());
        debug_out() << what << std::endl;
    };
    if (row >= acc.rows.size()) {
        report_once("electrode_hit " + std::to_string(row) + " outside the " + std::to_string(acc.rows.size()) +
                    " sub-position rows; the walk is dropped");
        return;
    }
    auto& r = acc.rows[row];
    if (r.empty()) return;
    acc.count += 1;
    if (column < r.size()) r[column] += weight;
    else r[0] += weight;
    if (acc.count >= fold_interval) flush_sub_positions(acc);
}

void Floating_Random_Walk::flush_sub_positions(Sub_Position_Accumulator& acc) {
    if (acc.count < 1) return;
    {
        std::lock_guard<std::mutex> g(sub_position_lock_.m);
        if (position_to_position_results.empty()) position_to_position_results.emplace_back();
        Position_to_position_results& res = position_to_position_results.front();
        if (res.count == 0) {
            res.rows.assign(acc.rows.size(), {});
            res.squares.assign(acc.rows.size(), {});
            for (size_t i = 0; i < acc.rows.size(); ++i) {
                res.rows[i].assign(acc.rows[i].size(), 0.0);
                res.squares[i].assign(acc.rows[i].size(), 0.0);
            }
        }
        bool same = res.rows.size() == acc.rows.size();
        for (size_t i = 0; same && i < acc.rows.size(); ++i) same = res.rows[i].size() == acc.rows[i].size();
        if (!same) {
            if (!sub_position_mismatch_reported_.value.exchange(true)) {
                std::lock_guard<std::mutex> m(message_lock());
                debug_out() << "sub-position results of " << name << " do not match the walk's rows; batch dropped" << std::endl;
            }
        } else {
            res.count += 1;
            const double b = static_cast<double>(res.count), c = acc.count;
            for (size_t i = 0; i < acc.rows.size(); ++i)
                for (size_t j = 0; j < acc.rows[i].size(); ++j) {
                    const double x = acc.rows[i][j] / c, d = x - res.rows[i][j];
                    res.rows[i][j] += d / b;
                    res.squares[i][j] += d * d * (b - 1) / b;
                }
        }
    }
    acc.count = 0;
    for (auto& r : acc.rows) std::fill(r.begin(), r.end(), 0.0);
}

double Floating_Random_Walk::get_scaling_area() const {
    if (is_probe_solver) {
        if (finger_probe.enabled) return finger_probe.get_surface_area(probe_surface_offset);
        if (model_probe.use_model) return model_probe.get_surface_area(probe_surface_offset);
        return 0.0;
    }
    if (is_model_electrode) {
        double a = 0.0;
        if (world)
            for (const auto& m : world->stackup.world_models)
                if (!m.is_dielectric && m.electrode_index == electrode_index) a = m.get_surface_area(model_surface_offset);
        return a;
    }
    return gauss.get_area();
}

namespace {
double signed_result(double v, bool own) {
    if (own) v = -v;
    return v > 0.0 ? v : 0.0;  // NaN compares false and gives 0
}
}  // namespace

double Floating_Random_Walk::get_capacitance(int32_t i, bool with_droplets) const {
    const auto& S = set_sums(with_droplets);
    if (i < 0 || static_cast<size_t>(i) >= S.size()) return 0.0;
    return signed_result(get_scaling_area() * S[static_cast<size_t>(i)] * capacitance_factor, i == own_entry());
}

double Floating_Random_Walk::get_capacitance_touched(int32_t i, bool with_droplets) const {
    const auto& S = with_droplets ? touched_sums_2 : touched_sums;
    if (i < 0 || static_cast<size_t>(i) >= S.size()) return 0.0;
    return signed_result(get_scaling_area() * S[static_cast<size_t>(i)] * capacitance_factor, i == own_entry());
}

double Floating_Random_Walk::get_capacitance_error(int32_t i, bool with_droplets) const {
    if (i < 0 || static_cast<size_t>(i) >= set_sums(with_droplets).size()) return 0.0;
    const auto& Q = i == 0 ? (with_droplets ? touched_sums_of_squares_2 : touched_sums_of_squares)
                           : set_squares(with_droplets);
    return error_of(Q, set_batches(with_droplets), i);
}

double Floating_Random_Walk::get_capacitance_touched_error(int32_t i, bool with_droplets) const {
    const auto& Q = with_droplets ? touched_sums_of_squares_2 : touched_sums_of_squares;
    return error_of(Q, set_batches(with_droplets), i);
}

std::vector<double> Floating_Random_Walk::get_capacitance_per_position(int32_t i, bool with_droplets) const {
    const auto& P = with_droplets ? position_sums_2 : position_sums;
    std::vector<double> out(P.size(), 0.0);
    const auto& T = with_droplets ? touched_sums_2 : touched_sums;
    if (i < 0 || static_cast<size_t>(i) >= T.size()) return out;
    const double f = get_scaling_area() * capacitance_factor;
    for (size_t k = 0; k < P.size(); ++k)
        if (static_cast<size_t>(i) < P[k].size()) out[k] = signed_result(f * P[k][static_cast<size_t>(i)], i == own_entry());
    return out;
}

std::vector<double> Floating_Random_Walk::get_capacitance_error_per_position(int32_t i, bool with_droplets) const {
    const auto& Q = with_droplets ? position_sums_of_squares_2 : position_sums_of_squares;
    std::vector<double> out(Q.size(), 0.0);
    if (i < 0 || static_cast<size_t>(i) >= set_sums(with_droplets).size()) return out;
    for (size_t k = 0; k < Q.size(); ++k) out[k] = error_of(Q[k], set_batches(with_droplets), i);
    return out;
}

double correlated_weight(double vd, double vt, double c) {
    // The difference of the two has variance vd + vt - 2c: none means that they are one
    // measurement, and combining gains nothing.
    const double spread = vd + vt - 2 * c;
    if (!(vd > 0.0) || !(vt > 0.0) || !std::isfinite(spread) || !(spread > 1e-9 * (vd + vt))) return 1.0;
    return std::clamp((vt - c) / spread, 0.0, 1.0);
}

Self_Estimate combine_correlated(double d, double t, double vd, double vt, double c) {
    const double w = correlated_weight(vd, vt, c);
    if (w == 1.0) return {d, std::sqrt(std::max(vd, 0.0))};
    const double v = w * w * vd + (1 - w) * (1 - w) * vt + 2 * w * (1 - w) * c;
    return {w * d + (1 - w) * t, std::sqrt(std::max(v, 0.0))};
}

Self_Estimate Floating_Random_Walk::get_self_capacitance(Sum_Family family, bool second, size_t slot,
                                                         double* direct_weight) const {
    if (direct_weight) *direct_weight = 1.0;
    const int32_t own = own_entry();
    const uint64_t N = set_batches(second);
    const int set = second ? 1 : 0;
    const std::vector<double>* S = nullptr;
    const std::vector<double>* Q = nullptr;
    const Coupling_Sum_Moments* M = nullptr;
    Self_Estimate direct;
    switch (family) {
    case Sum_Family::untouched:
        S = &set_sums(second);
        Q = &set_squares(second);
        M = &coupling_sum_moments[set];
        direct = {get_capacitance(own, second), error_of(*Q, N, own)};
        break;
    case Sum_Family::touched:
        S = second ? &touched_sums_2 : &touched_sums;
        Q = second ? &touched_sums_of_squares_2 : &touched_sums_of_squares;
        M = &touched_coupling_sum_moments[set];
        direct = {get_capacitance_touched(own, second), error_of(*Q, N, own)};
        break;
    case Sum_Family::position: {
        const auto& P = second ? position_sums_2 : position_sums;
        const auto& PQ = second ? position_sums_of_squares_2 : position_sums_of_squares;
        if (slot >= P.size() || slot >= PQ.size()) return {};
        S = &P[slot];
        Q = &PQ[slot];
        const auto& PM = position_coupling_sum_moments[set];
        M = slot < PM.size() ? &PM[slot] : nullptr;
        const double f = get_scaling_area() * capacitance_factor;
        direct = {own >= 0 && static_cast<size_t>(own) < S->size() ? signed_result(f * (*S)[own], true) : 0.0,
                  error_of(*Q, N, own)};
        break;
    }
    }
    // Few batches tell little about the covariance; sums read without their moments know none.
    if (M == nullptr || !coupling_sum_moments_known || N < 16 || own < 0 || static_cast<size_t>(own) >= S->size() ||
        static_cast<size_t>(own) >= Q->size())
        return direct;
    const double f = get_scaling_area() * capacitance_factor;
    const double per_batch = 1.0 / static_cast<double>(N - 1) / static_cast<double>(N) * f * f;
    double t = 0.0;
    for (size_t j = 0; j < S->size(); ++j)
        if (static_cast<int32_t>(j) != own) t += (*S)[j];
    // The direct value is the own entry's mean negated: so is its covariance with the sum.
    const Self_Estimate r = combine_correlated(-(*S)[own] * f, t * f, (*Q)[own] * per_batch, M->squares * per_batch,
                                               -M->cross * per_batch);
    if (direct_weight) *direct_weight = correlated_weight((*Q)[own] * per_batch, M->squares * per_batch, -M->cross * per_batch);
    return {r.value > 0.0 ? r.value : 0.0, r.error};
}

Floating_Random_Walk::Change_Parts Floating_Random_Walk::change_parts(bool second, Sum_Family family, size_t slot) const {
    const int set = second ? 1 : 0;
    if (family == Sum_Family::position) {
        const auto& P = second ? position_sums_2 : position_sums;
        const auto& PQ = second ? position_sums_of_squares_2 : position_sums_of_squares;
        const auto& PK = position_change_moments[set];
        if (slot >= P.size() || slot >= PQ.size()) return {};
        return {&P[slot], &PQ[slot], slot < PK.size() ? &PK[slot] : nullptr};
    }
    return {second ? &touched_sums_2 : &touched_sums, second ? &touched_sums_of_squares_2 : &touched_sums_of_squares,
            &touch_change_moments[set]};
}

double Floating_Random_Walk::get_capacitance_change_error(int32_t i, bool with_droplets, Sum_Family family,
                                                          size_t slot) const {
    const auto& Q = set_squares(with_droplets);
    const Change_Parts t = change_parts(with_droplets, family, slot);
    const uint64_t N = set_batches(with_droplets);
    if (t.squares == nullptr || i < 0 || static_cast<size_t>(i) >= Q.size() || static_cast<size_t>(i) >= t.squares->size())
        return 0.0;
    const double eu = error_of(Q, N, i), et = error_of(*t.squares, N, i);
    if (N < 2 || !touch_change_moments_known || t.moments == nullptr || static_cast<size_t>(i) >= t.moments->columns.size())
        return eu + et;  // at most
    const double f = get_scaling_area() * capacitance_factor;
    const double v = (Q[i] + (*t.squares)[i] - 2 * t.moments->columns[i]) / static_cast<double>(N - 1) / static_cast<double>(N);
    return v > 0.0 ? std::sqrt(v) * f : 0.0;
}

std::vector<double> Floating_Random_Walk::get_capacitance_change_error_per_position(int32_t i, bool with_droplets) const {
    const size_t slots = (with_droplets ? position_sums_of_squares_2 : position_sums_of_squares).size();
    std::vector<double> out(slots, 0.0);
    for (size_t k = 0; k < slots; ++k) out[k] = get_capacitance_change_error(i, with_droplets, Sum_Family::position, k);
    return out;
}

Self_Estimate Floating_Random_Walk::get_self_capacitance_change(bool second, Sum_Family family, size_t slot) const {
    double wu = 1.0, wt = 1.0;
    const Self_Estimate u = get_self_capacitance(Sum_Family::untouched, second, 0, &wu);
    const Self_Estimate t = get_self_capacitance(family, second, slot, &wt);
    const int32_t own = own_entry();
    const uint64_t N = set_batches(second);
    const auto& S = set_sums(second);
    const auto& Q = set_squares(second);
    const Change_Parts T = change_parts(second, family, slot);
    const size_t o = static_cast<size_t>(std::max(0, own));
    const bool known = touch_change_moments_known && N >= 2 && own >= 0 && T.moments != nullptr && o < S.size() &&
                       o < Q.size() && o < T.squares->size() && o < T.moments->columns.size();
    if (!known) return {t.value - u.value, N < 2 ? std::numeric_limits<double>::quiet_NaN() : u.error + t.error};
    // The change is a combination of four means from the same walks: the own entry d and the
    // coupling sum s, untouched and touched. Its variance is a'Va over their covariances V,
    // with a the weights of the two self values (the direct value is the own entry negated).
    const int set = second ? 1 : 0;
    const Coupling_Sum_Moments& M = coupling_sum_moments[set];
    Coupling_Sum_Moments TM;
    if (family == Sum_Family::position) {
        const auto& PM = position_coupling_sum_moments[set];
        if (slot < PM.size()) TM = PM[slot];
    } else {
        TM = touched_coupling_sum_moments[set];
    }
    const Touch_Change_Moments& K = *T.moments;
    const double V[4][4] = {
        {Q[o], -M.cross, K.columns[o], -K.own_untouched_sum_touched},
        {-M.cross, M.squares, -K.own_touched_sum_untouched, K.sums},
        {K.columns[o], -K.own_touched_sum_untouched, (*T.squares)[o], -TM.cross},
        {-K.own_untouched_sum_touched, K.sums, -TM.cross, TM.squares},
    };
    const double a[4] = {-wu, -(1 - wu), wt, 1 - wt};
    double v = 0.0;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (a[r] != 0.0 && a[c] != 0.0) v += a[r] * V[r][c] * a[c];
    const double f = get_scaling_area() * capacitance_factor;
    v *= f * f / static_cast<double>(N - 1) / static_cast<double>(N);
    if (v > 0.0) return {t.value - u.value, std::sqrt(v)};
    // Moments of one set of batches give no negative variance; where they are not (a change
    // that moved yet shows none), the change is never shown surer than its two totals allow.
    const double change = t.value - u.value;
    return {change, change == 0.0 ? 0.0 : u.error + t.error};
}

double Floating_Random_Walk::get_combined_capacitance_error(int32_t i, bool with_droplets) const {
    const auto& Q = set_squares(with_droplets);
    const uint64_t N = set_batches(with_droplets);
    if (i < 0 || static_cast<size_t>(i) >= Q.size() || N == 0) return 0.0;
    if (N < 2) return std::numeric_limits<double>::quiet_NaN();  // one batch: unknown
    // The own entry and the sum of the couplings come from the same walks.
    if (i == own_entry()) return get_self_capacitance(Sum_Family::untouched, with_droplets).error;
    const double si = error_of(Q, N, i);
    double so = 0.0;
    for (size_t j = 0; j < Q.size(); ++j)
        if (static_cast<int32_t>(j) != i) so += error_of(Q, N, static_cast<int32_t>(j));
    if (si == 0.0 && so == 0.0) return std::numeric_limits<double>::infinity();
    if (si == 0.0) return so;
    if (so == 0.0) return si;
    return std::sqrt(1.0 / (1.0 / (si * si) + 1.0 / (so * so)));
}

// ---------------------------------------------------------------------------------------------
// Services of the record

std::vector<std::vector<double>> Floating_Random_Walk::get_inductance_along_conductor() {
    debug_out() << "get_inductance_along_conductor" << std::endl;
    auto m = inductance.get_inductance_matrix(false, nullptr);
    debug_out() << "/get_inductance_along_conductor" << std::endl;
    return m;
}

std::vector<std::vector<std::vector<double>>> Floating_Random_Walk::get_inductance_matrix_binned_by_dist(double distance) {
    return inductance.get_inductance_matrix_binned_by_dist(distance, nullptr);
}

double Floating_Random_Walk::calculate_resistance() {
    if (world == nullptr) return 0.0;
    return resistance.calculate_resistance(world, static_cast<uint64_t>(std::max(0, electrode_index)), false, true);
}

std::vector<std::vector<double>> Floating_Random_Walk::build_delay_matrix() const {
    const size_t n = wire_path_points.size();
    std::vector<std::vector<double>> M(n, std::vector<double>(n, 0.0));
    const auto& P = wire_path_points;
    for (size_t i = 1; i < n; ++i) {
        for (size_t k = 1; k < n; ++k) M[i][k] = V3d::length(P[i] - P[k]);
        double own;
        if (i == 1) own = n == 2 ? 0.0 : V3d::length(P[1] - P[2]);
        else if (i + 1 < n) own = (V3d::length(P[i] - P[i - 1]) + V3d::length(P[i] - P[i + 1])) / 2;
        else own = V3d::length(P[n - 1] - P[n - 2]);
        M[i][i] = own;
    }
    for (size_t i = 1; i < n; ++i)
        for (size_t k = 1; k < n; ++k) M[i][k] = M[i][k] / 11802852677.165356 / velocity_factor;
    return M;
}
