// The capacitance solver of one conductor: walks start on its Gaussian surface, jump through
// the layered dielectric in empty cubes and spheres until a conductor absorbs them, and fold
// their weights into running means from which the self and coupling capacitances (untouched,
// touched and per area-probe position) and their standard errors are read.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "finger_gap.h"
#include "finger_probe.h"
#include "generate_gauss_surface.h"
#include "inductance_simulation.h"
#include "model_finger_probe.h"
#include "multi_finger_probe.h"
#include "resistance.h"
#include "shrink_grow.h"
#include "threadable_object.h"
#include "v3d.h"

class Cube_Overworld;
struct Walk_Random_State;
// Seeds a walk's random state from its walk number, electrode and the walks before the run; a
// non-zero stream offset gives every walk an independent stream (0 keeps the reproducible
// default).
void seed_walk_state(Walk_Random_State& state, uint64_t walk_number, int32_t electrode_index, uint64_t walks_at_start,
                     uint64_t stream_offset = 0);
class Overworld_Cube;
class Floating_Random_Walk;
struct Walk_Random_State;

// Farads per inch: the permittivity of vacuum times 0.0254 m per inch.
inline constexpr double capacitance_factor = 2.2489637056704e-13;

// A value that can be copied with its holder but is read and written atomically.
template <class T>
struct Relaxed_Atomic {
    std::atomic<T> value{};
    Relaxed_Atomic() = default;
    Relaxed_Atomic(T v) : value(v) {}
    Relaxed_Atomic(const Relaxed_Atomic& o) : value(o.value.load(std::memory_order_relaxed)) {}
    Relaxed_Atomic& operator=(const Relaxed_Atomic& o) { value.store(o.value.load(std::memory_order_relaxed), std::memory_order_relaxed); return *this; }
    Relaxed_Atomic& operator=(T v) { value.store(v, std::memory_order_relaxed); return *this; }
    operator T() const { return value.load(std::memory_order_relaxed); }
    T fetch_add(T d) { return value.fetch_add(d, std::memory_order_relaxed); }
};

// A lock that a copy of its holder does not share.
struct Fresh_Mutex {
    std::mutex m;
    Fresh_Mutex() = default;
    Fresh_Mutex(const Fresh_Mutex&) {}
    Fresh_Mutex& operator=(const Fresh_Mutex&) { return *this; }
};

struct Position_to_position_results {
    uint64_t count = 0;
    std::vector<std::vector<double>> rows;
    std::vector<double> values;
    std::vector<std::vector<double>> squares;
    std::vector<std::vector<std::vector<uint64_t>>> counters;  // kept as the file holds them
};

struct IO_Endpoint {
    V3d position;  // x, y in inches, z the layer index
    int64_t pixel_x = 0;
    int64_t pixel_y = 0;
};

struct IO_Endpoint_Pad {
    std::vector<V3i> pixels;
    std::vector<V3i> outline;
};

// Per-bin tables that the bin builder prepares for the inductance job: entry s + 2 of each
// list belongs to solver s and holds one element per bin of that solver.
struct Bin_Tables {
    uint64_t count = 0;
    std::vector<std::vector<double>> first;
    std::vector<std::vector<double>> second;
    std::vector<std::vector<std::vector<double>>> third;
};

struct Wire_Segment {
    double length = 0.0;
    double width = 0.0;
};

// Allocates whole cache lines: what a thread writes on every walk then shares no line with
// anything another thread reads. A plain heap block of the first walker thread lies between the
// blocks of the start surface and the world's tables, which every walk reads: its writes took
// those lines away from all the other threads once per walk.
inline constexpr size_t cache_line_bytes = 64;
template <class T>
struct Cache_Line_Allocator {
    using value_type = T;
    Cache_Line_Allocator() = default;
    template <class U>
    Cache_Line_Allocator(const Cache_Line_Allocator<U>&) noexcept {}
    T* allocate(size_t n) {
        const size_t bytes = (n * sizeof(T) + cache_line_bytes - 1) / cache_line_bytes * cache_line_bytes;
        return static_cast<T*>(::operator new(bytes, std::align_val_t{cache_line_bytes}));
    }
    void deallocate(T* p, size_t) noexcept { ::operator delete(p, std::align_val_t{cache_line_bytes}); }
    template <class U>
    bool operator==(const Cache_Line_Allocator<U>&) const noexcept { return true; }
};
using Line_Doubles = std::vector<double, Cache_Line_Allocator<double>>;

// One walker thread's weights since its last fold (each in lines of its own: written per walk).
struct Walk_Accumulator {
    int32_t count = 0;
    Line_Doubles main_sums;
    Line_Doubles touched_sums;
    std::vector<Line_Doubles> position_sums;
    Line_Doubles untouched_sums;

    Walk_Accumulator(size_t entries, size_t position_slots);
    void clear();
    // Adds another accumulator's walks (of the same shape) to these.
    void add(const Walk_Accumulator& other);
};

// The walks the walker threads of one run still hold when they leave (fewer than a batch each),
// per set (dry, with droplets), gathered for the end of the run.
struct Run_Leftovers {
    std::mutex lock;
    std::array<std::vector<Walk_Accumulator>, 2> sets;
};

// Walks gathered per sub-position of their end point before they are folded: one row per
// sub-position, one value per end code.
struct Sub_Position_Accumulator {
    int32_t count = 0;
    std::vector<std::vector<double>> rows;
};

// Counts of the walk diagnostics of one run; each message is printed once at the end.
struct Walk_Diagnostics {
    enum Kind { D_E_hit, A_E_hit, B_E_hit, invalid_cube, issue_in_electrode, count_kinds };
    std::array<std::atomic<uint64_t>, count_kinds> counts{};
    void add(Kind k) { counts[k].fetch_add(1, std::memory_order_relaxed); }
    void print(const std::string& electrode_name) const;
};

// Everything a walk reads besides its own solver; fixed for one run.
// The start the first walk of a pair worked out, for the second: walks 2k and 2k+1 start from
// the same state (seeded alike) and are the same up to the sign of their first step. A walker
// thread that runs the two one after the other (Walk_Context::pairs_in_order) keeps it here, and
// the second walk takes it when it names the same solver, pair, starting state and sets. Its
// region points into the world of the context's run.
struct Pair_Start {
    const void* solver = nullptr;
    uint64_t pair = ~uint64_t{0};
    uint64_t seed_s0 = 0, seed_s1 = 0;  // the state both walks start from
    bool droplets_on = false, probe_present = false;
    // The start: direction drawn first, point, normal, first step, region, permittivity, stratum
    // and factor, and the state the start's draws leave.
    V3d d, p, n;
    double L = 0.0;
    const Overworld_Cube* region = nullptr;
    double permittivity = 0.0;
    int32_t stratum = -1;
    double factor = 1.0;
    uint64_t after_s0 = 0, after_s1 = 0;
    // What the first step's ball test found (the same for both signs): the finger's bound at the
    // start, whether the empty ball holds, the region beyond the wall it spans and the wall's
    // height, and the cosine-weighted direction where the ball holds.
    double start_gap = 0.0;
    bool ball = false;
    double beyond_permittivity = 0.0, wall = 0.0;
    V3d cosine_direction;
    double box_reach = 0.0;  // the start's box half width (walk_box_start.h)
    double start_weight = 1.0;  // the side start's height weight (side_start_height)
};

struct Walk_Context {
    const Cube_Overworld* world = nullptr;
    V3d sphere_centre;
    double sphere_radius = 0.0;
    // The same sphere without the touch probes, for walks that no longer see them (a walk
    // marked by a finger that only marks); a radius of 0 means the sphere above.
    V3d board_sphere_centre;
    double board_sphere_radius = 0.0;
    double pixel_size = 0.0;
    double smallest_cube = 0.0;
    double stack_height = 0.0;
    bool models = false;          // world models take part
    bool droplets = false;        // the world holds water droplets
    double droplet_grounding = 0.0;
    bool area_probe = false;      // the area probe is enabled
    size_t position_slots = 0;    // touched-position bits per walk
    // The plane above which the world is open air alone (open_air_floor, walk_air_jump.h): walks
    // that see nothing but regions and vias jump from above it onto it. +inf: no jump.
    double air_floor = INFINITY;
    double air_ceiling = -INFINITY;  // the same below the board (open_air_ceiling); -inf: none
    // Flat box steps in thin layers (walk_slab_step.h); false: cube steps there, as before.
    bool slab_steps = true;
    // The wall crossings of walks with a finger that only marks them are taken by the short step
    // loop's caller; false hands them all to the general loop, which takes them the same way bit
    // for bit (the tests compare the two).
    bool finger_crossings_in_loop = true;
    Walk_Diagnostics* diagnostics = nullptr;
    // The finger's bound, worked out once for the solver whose finger probe this names
    // (prepare_finger_gap); a walk of another solver builds its own.
    const Finger_Probe* finger_gap_probe = nullptr;
    Finger_Gap finger_gap;
    std::shared_ptr<const std::vector<double>> finger_region_floors;  // what finger_gap's floors point into
    // How the walks of the solver named here share out over its Gaussian surface's strata (each
    // walker thread keeps its own copy, read from the solver between blocks of walks); the walks
    // of other solvers start by area.
    const Floating_Random_Walk* start_plan_owner = nullptr;
    Gauss_Start_Plan start_plan;
    // The caller runs the two walks of every pair one after the other on this context, with
    // nothing changed between them (the walker threads do): the second takes the first's start.
    // Last, behind what every step reads.
    bool pairs_in_order = false;
    mutable Pair_Start pair_start;
};

// Works out the finger's bound of `fp`'s solver for the walks of a run with this context.
void prepare_finger_gap(Walk_Context& ctx, const Finger_Probe& fp);

// Per-walk state, kept across the continuation through floating conductors.
struct Walk_State {
    int32_t end_code = -1;
    double first_projection = 0.0;
    double first_length = 0.0;
    double start_permittivity = -1.0;
    uint8_t touched = 0;
    uint8_t no_position_touched = 1;
    bool interrupted = false;  // the job was stopped in the middle of this walk
    uint64_t steps = 0;        // walk steps taken, summed over the continuations
    V3d end_position;          // where the last walk of the chain stopped
    // The stratum of the Gaussian surface the chain started on (-1: none) and the factor the
    // start plan gives its weight.
    int32_t start_stratum = -1;
    double start_factor = 1.0;
    // A start in the box toward the metal across (walk_box_start.h): the end code of that metal
    // (-1: an ordinary start), the uniform field's flux eps / g in closed form (the own entry
    // takes minus it, the metal across plus it), and, where a walk went on from a side of the
    // box, its weight and the linear potential of the own conductor where it set out (the end
    // counts against it). Then first_length is 0.
    int32_t box_across = -1;
    double box_flux = 0.0, box_side_weight = 0.0, box_own_potential = 0.0;
    std::vector<bool> touched_positions;
};
// The walk's weight in entry `entry` of the sums, with `own` the walker's own entry: the first
// step's weight where the walk ended on `entry`, and for a box start its closed-form flux and the
// side walk's end against the linear potential.
inline double walk_entry_weight(const Walk_State& st, int32_t entry, int32_t own) {
    if (st.box_across < 0) {
        if (st.end_code != entry || !(st.first_length > 0.0)) return 0.0;
        return 3.0 * st.start_permittivity * st.first_projection / (st.first_length * st.first_length);
    }
    const double ended = st.end_code == entry ? 1.0 : 0.0;
    if (entry == own) return -st.box_flux + st.box_side_weight * (ended - st.box_own_potential);
    if (entry == st.box_across) return st.box_flux + st.box_side_weight * (ended - (1.0 - st.box_own_potential));
    return st.box_side_weight * ended;
}

// Per stratum of the Gaussian surface: the walk pairs started there and the sum of the squares
// of their contributions to the own entry of the untouched sums (weights before the start
// plan's factor). With a finger, the untouched value is the smaller one and its relative error
// the one a target waits for; weighing in the touched sums' spread (over their value squared)
// made no fewer walks on the button under a finger and moved walks to the finger's side.
struct Start_Strata_Tally {
    std::array<double, gauss_strata> pairs{}, squares{};
    void add(const Start_Strata_Tally& o) {
        for (size_t k = 0; k < gauss_strata; ++k) pairs[k] += o.pairs[k], squares[k] += o.squares[k];
    }
};

// What the pilot walks from one start surface showed, per stratum of that surface (walks by
// area): the pairs, the sums and the squares of their contributions to the own entry of the
// untouched and the touched sums, and the steps of both walks.
struct Start_Surface_Pilot {
    std::array<double, gauss_strata> pairs{}, sums{}, squares{}, touched_sums{}, touched_squares{}, steps{};
};
// One pilot pair as walked: the stratum its first walk started in (-1: none), its contributions
// to the own entry (untouched, touched) and the steps of both walks.
struct Pilot_Pair {
    int32_t stratum = -1;
    double own = 0.0, touched_own = 0.0;
    uint64_t steps = 0;
};
// The tally of pilot pairs, in their order.
Start_Surface_Pilot tally_pilot_pairs(const std::vector<Pilot_Pair>& pairs);
// What a pair from a surface costs in steps (its steps and each walk's fixed part in steps,
// `fixed_steps`), as the mean over `pairs` and that mean's standard error (infinite for fewer
// than two pairs).
struct Pair_Cost {
    double mean = INFINITY, error = INFINITY;
};
Pair_Cost pilot_pair_cost(const std::vector<Pilot_Pair>& pairs, double fixed_steps);
// The time an error costs from surface `g`, up to one factor: the relative variance of a pair
// under the start plan its pilot gives (the larger of the untouched and, with `touched`, the
// touched self value's), times the cost of a pair in steps (its steps and each walk's fixed part
// in steps, `fixed_steps`). Infinite where the pilot measured nothing.
double start_surface_cost(const Gauss& g, const Start_Surface_Pilot& pilot, bool touched, double fixed_steps);
// The start surface a solver chose (gauss_dilation_chosen): the growth taken (0: the standard
// surface), the costs of an error (start_surface_cost) from the standard surface, from the one
// grown on all sides, from the one grown to the layers (gauss_dilation_to_layers) and from the one
// moved toward the metal across (gauss_dilation_toward_metal), 0 where no pilot ran; `to_layers`
// and `toward_metal` when one of the last two was taken.
// `pooled`: the electrodes whose pilots the costs come from (their pilots' pairs summed; 1: this
// electrode's own pilot alone); `shared`: this electrode made no pilot of its own and took what
// the pilots of electrodes alike it (Electrode_Kind) showed.
struct Start_Surface_Choice {
    int32_t growth = 0;
    bool to_layers = false, toward_metal = false;
    double standard_cost = 0.0, grown_cost = 0.0, layers_cost = 0.0, toward_cost = 0.0;
    uint64_t pilot_walks = 0;  // walks the pilot made (they count in no sum)
    bool shared = false;
    int32_t pooled = 0;
    bool second_pilot = false;  // the costs lay close: both pilots ran twice
};

// Where the wall time of an electrode's last run went (steady clock, ns; not saved): the whole
// run, its parallel regions (the walks and the pilots) and what the threads spent in them, summed
// over the threads. The run less its regions ran on one thread (the start surfaces, the cost
// probes, the folds at the end); the regions' time times their threads less the busy time is
// what threads waited there (for a region's start, for its last thread).
struct Run_Timing {
    int64_t run_ns = 0, region_ns = 0;
    Relaxed_Atomic<int64_t> busy_ns{0};
    int32_t threads = 0;  // the most threads a region of the run had
    int32_t regions = 0;
    // The run started from start surfaces built ahead, during the walks of the electrode before it.
    bool surfaces_built_ahead = false;
    void add_region(int64_t ns, int32_t region_threads) {
        region_ns += ns;
        ++regions;
        threads = std::max(threads, region_threads);
    }
};

// What makes two electrodes of one world alike for the cost of their walks from each start
// surface: the map (layer) that holds them, their pixels and bounding box, the room around them
// in their plane (to other metal or the board's edge beyond each side of the box, up to `reach`,
// the stack's height: further metal changes little of a walk's spread), how much metal the other
// maps hold around them, how far each grown surface could grow, and the walk settings that change
// a walk's cost. Turned by quarter turns and mirrored, an electrode stays alike (the sides'
// figures are sorted). Under a finger an electrode is alike only to itself: the finger's place
// over it changes its walks most. `map` -1: not comparable (no pixels, more than one map).
struct Electrode_Kind {
    int32_t map = -1;
    int64_t pixels = 0;
    std::array<int32_t, 2> extent{};  // the bounding box's sides, the shorter first
    std::array<int32_t, 4> room{};    // beyond each side of the box, ascending; reach + 1: none within reach
    int32_t reach = 0;
    int64_t foreign_inside = 0;                 // other metal's pixels inside the bounding box
    std::vector<std::array<int32_t, 2>> cover;  // per other map with metal near: map, sixteenths of the grown box
    std::array<int32_t, 3> growth{};            // from the geometry, to the layers (0: not built), toward the metal (1: built)
    uint32_t settings = 0;
    std::array<int32_t, 2> place{-1, -1};  // under a finger: the box's corner
};
// Alike: the same map, settings, growths, cover and place; pixels within 2 % and the box and the
// room within a pixel (rasters of one shape at other offsets differ by an edge's pixels).
bool electrodes_alike(const Electrode_Kind& a, const Electrode_Kind& b, bool growth_too = true);

// What the pilots of a world's electrodes showed, per kind of electrode: each candidate surface's
// pilot pairs summed over the electrodes of the kind that piloted it. Any Gaussian surface gives
// an unbiased value, so a surface taken on another electrode's pilot can cost time, never
// correctness. Forgotten with the world's regions (Cube_Overworld::z_tables_stamp). Read and
// written under its lock, outside the walks.
struct Start_Surface_Memory {
    struct Candidate {
        int32_t kind = 0;  // 0 standard, gauss_dilation_from_geometry, gauss_dilation_to_layers, gauss_dilation_toward_metal
        Start_Surface_Pilot pilot;
    };
    struct Entry {
        Electrode_Kind kind;
        int32_t electrodes = 0;  // that piloted
        std::vector<Candidate> candidates;
    };
    uint64_t stamp = 0;
    std::vector<Entry> entries;
    Fresh_Mutex lock;
    // A copy of the entry alike `kind` (electrodes 0 where none), for the regions of `stamp`;
    // without `growth_too` the growths are not compared (a kind found before the grown surfaces
    // are built).
    Entry recall(const Electrode_Kind& kind, uint64_t world_stamp, bool growth_too = true);
    // Whether any kind has entries of at least `electrodes` electrodes, for the regions of `stamp`.
    bool any_with(int32_t electrodes, uint64_t world_stamp);
    // Adds one electrode's pilots (candidate kind and pilot) to its kind's entry; returns the
    // entry as it is then. A second pilot of an electrode adds its pairs without counting the
    // electrode again (`new_electrode` false).
    Entry remember(const Electrode_Kind& kind, uint64_t world_stamp, const std::vector<Candidate>& pilots,
                   bool new_electrode = true);
};

// The start plan that the stop check writes and the walker threads read while they walk: every
// part is an atomic, and a reader takes a copy whose version did not change while it read. A copy
// of its holder starts with no plan.
class Start_Plan_Board {
public:
    Start_Plan_Board() = default;
    Start_Plan_Board(const Start_Plan_Board&) {}
    Start_Plan_Board& operator=(const Start_Plan_Board&) { return *this; }
    void publish(const Gauss_Start_Plan& plan);
    // Copies the plan into `plan` when its version differs from `seen`; true when it did.
    bool read(Gauss_Start_Plan& plan, uint64_t& seen) const;

private:
    std::atomic<uint64_t> version_{0};
    std::array<std::atomic<double>, 2 * gauss_strata> values_{};
    std::atomic<bool> active_{false};
};

// Moments of the sum of one batch's couplings (every entry but the own one). That sum measures
// the self capacitance a second time, from the same walks as the direct value: the two are
// strongly correlated, and only their covariance tells what combining them gains.
struct Coupling_Sum_Moments {
    double squares = 0.0;  // running sum of squared deviations of the batch sums (Welford)
    double cross = 0.0;    // running sum of products of the deviations of the own entry and the sum
};

// Co-moments of the untouched and the touched batch means of one set. Both come from the same
// walks, so the change on touch (touched minus untouched) is measured far better than either
// value alone: its spread is theirs less twice their covariance, kept here (Welford).
struct Touch_Change_Moments {
    std::vector<double> columns;  // per entry: deviations of the untouched times the touched batch mean
    double sums = 0.0;            // the same for the coupling sums (every entry but the own one)
    double own_touched_sum_untouched = 0.0;  // the own entry touched times the coupling sum untouched
    double own_untouched_sum_touched = 0.0;  // the own entry untouched times the coupling sum touched
};
// The same for one area-probe position slot, the touched sums being that slot's.
using Position_Change_Moments = std::vector<Touch_Change_Moments>;

// A self capacitance and its standard error, farads.
struct Self_Estimate {
    double value = 0.0, error = 0.0;
};

// Which family of sums a self capacitance is read from.
enum class Sum_Family { untouched, touched, position };

// The minimum-variance combination of two correlated measurements d and t of one value, with
// variances vd, vt and covariance c, the weight of d kept within [0, 1]; the direct measurement
// alone when the two are the same measurement (or the moments say nothing).
Self_Estimate combine_correlated(double d, double t, double vd, double vt, double c);
// The weight of d in that combination (1: the direct measurement alone).
double correlated_weight(double vd, double vt, double c);

// Why the last walk run of a solver ended, and the error it had then (the worst self
// capacitance the stop rule judges: untouched and touched, every set).
enum class Walk_Stop_Cause { none, relative_target, absolute_target, walk_budget, time_limit, interrupted };
struct Walk_Stop {
    Walk_Stop_Cause cause = Walk_Stop_Cause::none;
    double error = 0.0;           // farads
    double relative_error = 0.0;  // percent
    bool error_known = false;
    double target = 0.0;           // the target that ended it: farads or percent
    uint64_t walks = 0;            // walks made by the solver when it ended
    uint64_t time_limit_ms = 0;    // the run's time limit when that ended it
};
// One line that says why the walks of `name` ended: "BTN1: stopped at 0.998 %, the target 1 %";
// empty when no run ended (cause none).
std::string describe_walk_stop(const std::string& name, const Walk_Stop& stop);

// Stop-check schedule of one walk region: the walk count at which the next check is due (the
// check sets it from the walks its error target still needs), and the last check's time.
struct alignas(cache_line_bytes) Stop_Schedule {
    std::atomic<uint64_t> next_walks{0};
    std::atomic<int64_t> last_ns{0};
    std::atomic<bool> busy{false};
    // A check found an error target met: each walker leaves at the end of its block.
    std::atomic<bool> target_met{false};
    uint64_t min_step = 0;      // walks between two checks at least
    int64_t clock_start_ns = 0;  // where the run's time limit counts from (system clock)
};

// The walks to make before the next stop check: what the error target predicts the run still
// needs (an error falls as one over the root of the walks folded), at least `min_step`, and at
// most a twentieth of the walks made, so that a run stops within a few percent of the walks
// its target needs even where the prediction (from a noisy error) is too long.
uint64_t walks_to_next_check(uint64_t walks, uint64_t folded, double error, double target, uint64_t min_step);

class Floating_Random_Walk : public Threadable_Object {
public:
    Floating_Random_Walk();
    Floating_Random_Walk(Cube_Overworld* world, int32_t number, double small_length,
                         const Finger_Probe& finger_probe, const Multi_Finger_Probe& area_probe,
                         const Model_Finger_Probe& model_probe, bool droplet_sets);
    Floating_Random_Walk(const Floating_Random_Walk& other);
    Floating_Random_Walk(Floating_Random_Walk&& other) noexcept;
    Floating_Random_Walk& operator=(const Floating_Random_Walk& other);
    Floating_Random_Walk& operator=(Floating_Random_Walk&& other) noexcept;
    ~Floating_Random_Walk() override;

    void setup(Cube_Overworld* world, int32_t number, double small_length, const Finger_Probe& finger_probe,
               const Model_Finger_Probe& model_probe, const Multi_Finger_Probe& area_probe, bool droplet_sets);

    int run() override;
    int get_progress_max() override { return 50000; }

    // Walks until a target, the budget, the time limit or a stop request ends the run, or, with a
    // cap, until the solver's walks reach it.
    void walk_loop(uint64_t walk_cap = 0);
    void resize_results(int32_t n);
    // Forgets every walk: the next run starts the statistics afresh.
    void clear_statistics();
    void set_electrode_count(int32_t n) { electrode_count = n; }

    // One walk from this solver's master conductor.
    void walk_once(Walk_State& state, Walk_Random_State& rng, const Walk_Context& ctx, bool droplets_on,
                   bool probe_present, double previous_permittivity, uint64_t walk_number,
                   int64_t thread_walk_counter) const;

    // Result sums.
    bool accumulate_walk(Walk_Accumulator& acc, int32_t end_code, double weight, bool touched,
                         const std::vector<bool>& touched_positions, bool no_position_touched,
                         bool& set_selector, bool probe_present);
    void fold(Walk_Accumulator& acc, bool& set_selector);
    double get_capacitance(int32_t i, bool with_droplets) const;
    double get_capacitance_touched(int32_t i, bool with_droplets) const;
    double get_capacitance_error(int32_t i, bool with_droplets) const;
    double get_capacitance_touched_error(int32_t i, bool with_droplets) const;
    std::vector<double> get_capacitance_per_position(int32_t i, bool with_droplets) const;
    std::vector<double> get_capacitance_error_per_position(int32_t i, bool with_droplets) const;
    double get_combined_capacitance_error(int32_t i, bool with_droplets) const;
    // The self capacitance of one set and family (the position slot for the position family)
    // from both of its measurements, the direct value and the sum of the couplings, combined
    // with their covariance; the direct value alone where that is not known.
    // `direct_weight`, when given, receives the weight of the direct value in the combination.
    Self_Estimate get_self_capacitance(Sum_Family family, bool with_droplets, size_t slot = 0,
                                       double* direct_weight = nullptr) const;
    // The standard error of the change on touch of column i (touched minus untouched), from the
    // spread of the per-batch changes; for the position family, with the area probe at `slot`.
    double get_capacitance_change_error(int32_t i, bool with_droplets, Sum_Family family = Sum_Family::touched,
                                        size_t slot = 0) const;
    std::vector<double> get_capacitance_change_error_per_position(int32_t i, bool with_droplets) const;
    // The change on touch of the self capacitance, touched (or at position `slot`) minus
    // untouched as get_self_capacitance gives them, with the error of that difference.
    Self_Estimate get_self_capacitance_change(bool with_droplets, Sum_Family family = Sum_Family::touched,
                                              size_t slot = 0) const;
    static double get_zero_result() { return 0.0; }
    double get_scaling_area() const;
    // Adds a walk's weight to row `row`, column `column` of the accumulator (a column outside
    // the row goes to its first element; a row outside the accumulator drops the walk, reported
    // once) and folds it into `position_to_position_results` every fold interval walks.
    void accumulate_sub_position(Sub_Position_Accumulator& acc, size_t row, size_t column, double weight);
    void flush_sub_positions(Sub_Position_Accumulator& acc);
    int32_t own_entry() const { return electrode_index + 2; }
    // The turn of the start sequence for the walks of one group (start_rotation_group numbers).
    double start_rotation(uint64_t walk_number) const;
    static constexpr uint64_t start_rotation_group = 64;
    // The start plan from the start tally so far (inactive without weighted starts, or before
    // enough pairs are known).
    Gauss_Start_Plan current_start_plan() const;

    // Other services of the record.
    std::vector<std::vector<double>> get_inductance_along_conductor();
    std::vector<std::vector<std::vector<double>>> get_inductance_matrix_binned_by_dist(double distance);
    double calculate_resistance();
    std::vector<std::vector<double>> build_delay_matrix() const;
    std::vector<bool> mark_exposed_path_points() const;
    void rebuild_wire_path() { build_wire_path(-1); }
    std::vector<Wire_Segment> build_wire_segments() const;
    void build_wire_path(int32_t index);
    IO_Endpoint_Pad build_io_pad(const V3i& seed, float radius_mm) const;
    // Records the world's bin id under every IO endpoint in `idir_bins` and prints it with the
    // ids of the row and column around it.
    void dump_idir_bins();
    // Sizes a bin-table record for the given solver list.
    static void copy_bin_lists(Bin_Tables& record, const std::vector<Floating_Random_Walk>& solvers);
    V3i find_farthest_core_pixel(const V3i& start, const std::vector<std::vector<int32_t>>& core,
                                 int32_t threshold) const;

    // The members are grouped by cache line: what the walker threads and the stop check write
    // while the others walk (the progress and error of the job before these, the walk count, the
    // batch counts, the moments and the start tally folded per batch, the stop, the locks) each
    // start a line of their own, and so does what follows them, which every walk reads.
    alignas(cache_line_bytes) Cube_Overworld* world = nullptr;
    int32_t electrode_index = 0;
    Gauss gauss;
    double small_length = 0.0;
    std::vector<double> sums;                 // first set: running means of batch means
    std::vector<double> sums_2;               // second set (with droplets)
    std::vector<double> sums_of_squares;      // running sums of squared deviations
    std::vector<double> sums_of_squares_2;
    // Every walker takes its walk number here: a cache line of its own keeps the other members,
    // which the walks read, from being invalidated on each walk.
    alignas(cache_line_bytes) Relaxed_Atomic<uint64_t> walk_count{0};
    alignas(cache_line_bytes) uint64_t batch_count = 0;
    uint64_t batch_count_2 = 0;
    alignas(cache_line_bytes) bool droplet_sets = false;
    int32_t fold_interval = 256;
    int32_t electrode_count = 0;
    bool enabled = false;
    bool floating = false;
    bool capacitor_link = false;
    std::string name;
    Finger_Probe finger_probe;
    Model_Finger_Probe model_probe;
    std::vector<std::vector<double>> position_sums;
    std::vector<std::vector<double>> position_sums_2;
    std::vector<std::vector<double>> position_sums_of_squares;
    std::vector<std::vector<double>> position_sums_of_squares_2;
    std::vector<double> touched_sums;
    std::vector<double> touched_sums_2;
    std::vector<double> touched_sums_of_squares;
    std::vector<double> touched_sums_of_squares_2;
    bool cube_step = true;
    bool driven_shield = false;
    ShrinkGrow shrink_grow;
    bool is_probe_solver = false;
    bool is_model_electrode = false;
    double model_surface_offset = 0.0;
    double probe_surface_offset = 0.0;
    Resistance resistance;
    std::vector<V3d> resistance_end_points_1;
    std::vector<V3d> resistance_end_points_2;
    bool flag_1 = false;
    bool restamp = true;
    bool name_fixed = false;
    bool flag_4 = false;
    std::vector<Position_to_position_results> position_to_position_results;
    Inductance_Simulation inductance;
    bool inductance_enabled = true;
    double velocity_factor = 0.0;
    std::vector<double> wire_path_widths;
    std::vector<std::pair<int32_t, int32_t>> wire_path_end_ids;
    uint64_t wire_path_end_word = 0;  // stored with the end ids; kept and copied
    std::vector<double> wire_path_aux;
    std::vector<IO_Endpoint> io_endpoints;
    std::vector<IO_Endpoint_Pad> io_pads;
    bool wire_path_flag = false;
    std::vector<uint64_t> idir_bins;
    std::vector<V3d> wire_path_points;
    std::vector<float> io_pad_radii;  // millimetres
    alignas(cache_line_bytes) double first_batch_self_capacitance = 0.0;
    double first_batch_self_capacitance_2 = 0.0;
    // Per set (dry, with droplets): the moments of the coupling sums, untouched, touched and per
    // position slot. Not known for sums read from a file that lacks them (nor for any sums that
    // continue them): the self capacitance is then the direct value alone.
    std::array<Coupling_Sum_Moments, 2> coupling_sum_moments{};
    std::array<Coupling_Sum_Moments, 2> touched_coupling_sum_moments{};
    std::array<std::vector<Coupling_Sum_Moments>, 2> position_coupling_sum_moments;
    bool coupling_sum_moments_known = true;
    // Per set: the co-moments of the untouched and touched sums. Unknown for sums read from a file
    // that lacks them (nor for any that continue them): a change's error is then bounded by the
    // sum of the two errors.
    std::array<Touch_Change_Moments, 2> touch_change_moments;
    std::array<Position_Change_Moments, 2> position_change_moments;  // per set, one per position slot
    bool touch_change_moments_known = true;
    // How the last run ended (not saved).
    Walk_Stop last_stop;
    alignas(cache_line_bytes) V3i crosstalk_position{-1, -1, -1};
    int32_t crosstalk_floating = 0;
    float crosstalk_voltage = 3.3f;
    float crosstalk_factor = 1.0f;
    int32_t crosstalk_option = 2;
    float crosstalk_resistance_mohm = 50.0f;
    int32_t crosstalk_mode = 1;
    // Repeated runs of the same case with different offsets draw independent random streams
    // (error-bar checks); 0, the default, keeps a run reproducible. Not saved.
    uint64_t stream_offset = 0;
    // Walks start where they tell most: the first step's direction in proportion to its weight,
    // and the strata of the Gaussian surface shared out by what their walks were seen to spread
    // (the tally below). False starts by area with uniform directions, as before; a study
    // setting of benches and tests, not saved.
    bool weighted_starts = true;
    // Walks that see nothing but regions and vias cross the open air above the board in one
    // jump onto its top plane (walk_air_jump.h). False walks it in cube steps, as before; a study
    // setting of benches and tests, not saved.
    bool air_jump = true;
    // Walks in a thin layer between z walls (a cover, a laminate) step in flat boxes that reach
    // its faces in about two steps instead of a series of shrinking cubes (walk_slab_step.h).
    // False takes cube steps there, as before, bit for bit; a study setting, not saved.
    bool slab_steps = true;
    // The longest time between two stop checks (time limits, progress display); the error
    // targets are judged at walk counts only. Tests shorten it to move the clock's checks to
    // other walks; not saved.
    int64_t clock_check_ns = 50'000'000;
    alignas(cache_line_bytes) Start_Strata_Tally start_tally;  // forgotten with the sums
    // Gaussian surface moved out by this many pixels on all sides (gauss_dilation_from_geometry:
    // set by the geometry); 0 builds the standard surface; gauss_dilation_chosen, the default,
    // takes the one of the two that reaches an error in less time, by pilot walks from both. A
    // study setting of benches and tests, not saved.
    alignas(cache_line_bytes) int32_t gauss_dilation = gauss_dilation_chosen;
    Start_Surface_Choice surface_choice;  // what the last build chose
    mutable Run_Timing run_timing;        // of the last run
    // The index in the world's solvers of the electrode its caller runs after this one (-1: none
    // known): one walker thread builds its start surfaces while the others take this run's last
    // walks, and its run then starts from them. Set by the caller before a run, which forgets it
    // at its end; not saved.
    int32_t next_in_run = -1;
    // Whether start surfaces built ahead wait for this electrode's next run; dropping them makes
    // that run build its own.
    bool holds_surfaces_built_ahead() const { return !prepared_.candidates.empty(); }
    void forget_surfaces_built_ahead() { prepared_ = {}; }
    // A choosing run (gauss_dilation_chosen) takes what the pilots of electrodes alike it in the
    // same world showed (Start_Surface_Memory): once enough of them piloted, without a pilot or
    // first walks of its own. False pilots every electrode on its own, as before; a study setting
    // of benches and tests, not saved.
    bool share_surface_choice = true;
    // This electrode's kind in its world (its pixels stamped into the maps), with the growths
    // `growth` of its grown surfaces (from the geometry, to the layers; 0 where not built; toward
    // the metal: 1 where built).
    Electrode_Kind electrode_kind(const std::array<int32_t, 3>& growth) const;
    // The pilot's pairs on the chosen surface: the start plan knows them from the first walk (they
    // are independent of the walks that count, so they change no mean). Forgotten with a rebuild.
    Start_Strata_Tally pilot_tally;
    // Written by the bin builder, not saved: per IO port the bin it feeds (0 none) and its
    // average position (column, row, layer); the travel time per initial bin (seconds); the
    // bin count; one table record per bin.
    std::vector<int64_t> current_io_bins;
    std::vector<V3d> io_average_positions;
    double time_per_bin = 0.0;
    int64_t last_normal_bin = 0;
    std::vector<Bin_Tables> bin_tables;

private:
    void walker_body(const Walk_Context& ctx, uint64_t walks_at_start, uint64_t max_walks, bool time_limited,
                     uint64_t time_limit, double abs_target, double rel_target, Stop_Schedule& schedule,
                     Run_Leftovers& leftovers);
    void fold_leftovers(Run_Leftovers& leftovers);
    void stop_check(uint64_t walks_at_start, uint64_t max_walks, bool time_limited, uint64_t time_limit,
                    double abs_target, double rel_target, bool walks_due, Stop_Schedule& schedule);
    const std::vector<double>& set_sums(bool second) const { return second ? sums_2 : sums; }
    const std::vector<double>& set_squares(bool second) const { return second ? sums_of_squares_2 : sums_of_squares; }
    // The touched family's means, squares and co-moments with the untouched sums (null where
    // the slot has none).
    struct Change_Parts {
        const std::vector<double>* means = nullptr;
        const std::vector<double>* squares = nullptr;
        const Touch_Change_Moments* moments = nullptr;
    };
    Change_Parts change_parts(bool second, Sum_Family family, size_t slot) const;
    uint64_t set_batches(bool second) const { return second ? batch_count_2 : batch_count; }
    double error_of(const std::vector<double>& q, uint64_t n, int32_t i) const;
    bool area_probe_enabled() const;

    void add_to_start_tally(Start_Strata_Tally& local);
    // The context the walks of a run read (the start plan left inactive).
    Walk_Context make_walk_context(Walk_Diagnostics& diagnostics) const;
    // Builds the start surface as gauss_dilation asks (the standard one where the solver chooses).
    void build_start_surface(int32_t value, const std::vector<Zeroed_Raster<int16_t>>* bins);
    // After the first walks from the standard surface: where the rest of the run is long, pilot
    // walks from the standard and the grown surface, and the run starts afresh on the grown one
    // where its walks reach an error in less time.
    void choose_start_surface(const std::vector<Zeroed_Raster<int16_t>>* bins);
    // Before any walk of a choosing run: where enough electrodes alike this one piloted, takes the
    // surface their pilots favour, with their pairs for its start plan; false otherwise.
    bool take_settled_surface(const std::vector<Zeroed_Raster<int16_t>>* bins);
    // The standard surface (`standard`, or the one held now) and the grown ones that differ from
    // it, with their kinds: the ones built ahead (prepared_) where they are this world's.
    void start_surface_candidates(const std::vector<Zeroed_Raster<int16_t>>* bins, std::vector<Gauss>& candidates,
                                  std::vector<int32_t>& kinds, const Gauss* standard = nullptr) const;
    // The start surfaces of this electrode's next run, built ahead by another electrode's walker
    // thread (prepare_start_surfaces) from the stamp of the world's regions `stamp`: the standard
    // surface first, then the grown candidates of a choosing run.
    struct Prepared_Surfaces {
        uint64_t stamp = 0;
        V3i seed;
        int32_t dilation = 0;  // the gauss_dilation they were built for
        std::vector<Gauss> candidates;
        std::vector<int32_t> kinds;
    };
    Prepared_Surfaces prepared_;
    // Builds this electrode's start surfaces ahead without writing the maps, while another
    // electrode walks; nothing where they cannot be built so (its number not stamped, a floating
    // or probe electrode, a surface held already).
    void prepare_start_surfaces();
    // Takes the prepared standard surface for this run; false where none fits the world as it is.
    bool take_prepared_standard();
    bool prepared_fits() const;
    bool prepare_next_ = false;  // the next walk loop builds next_in_run's surfaces ahead
    // Takes candidate `best` (0: keeps the standard surface) for the run, with `plan_pairs` for its
    // start plan; the walks made so far are forgotten where the surface changes.
    void take_start_surface(std::vector<Gauss>& candidates, const std::vector<int32_t>& kinds, size_t best,
                            const Start_Surface_Pilot* plan_pairs);
    // Says on the console which start surface the run took and what the pilots showed.
    void print_start_surface() const;
    // Ends the run when the walks made meet an error target (as the stop check judges it).
    bool stop_at_target();
    // Whether the sums as folded meet an error target, with enough batches in every set; the
    // worst self capacitance error (farads, percent) as the result table shows it.
    bool folded_target_met(double& error, double& relative) const;
    // The worst self capacitance error the stop rule judges (farads, percent); false while unknown.
    bool worst_self_error(double& error, double& relative) const;
    // Forgets every walk (the sums and counts), keeping the rest of the record.
    void forget_walks();
    bool choose_surface = false;  // the surface just built is the standard one of a choosing run
    int64_t run_start_sys = 0;    // when a run that chooses its start surface began (system clock, ns)
    bool continues_run = false;   // the next loop goes on with such a run
    uint64_t seed_base = 0;       // the walk count the walks of this run seed from
    bool keep_seed_base = false;  // the next loop goes on with the run's seed base
    const std::vector<Zeroed_Raster<int16_t>>* surface_bins = nullptr;
    // `pairs` pairs of walks by area from the surface held now, outside the sums, appended to
    // `out`; their pilot pair numbers follow those in `out` (so a pilot walked in parts is the
    // one walked at once), from `first_pair` on (a second pilot of a surface walks other pairs).
    void pilot_walks(uint64_t pairs, std::vector<Pilot_Pair>& out, uint64_t first_pair = 0) const;
    // The first walks of a choosing run, by pair number: each pair's contribution to the own
    // entry (untouched, touched) and its steps; their start plan changes only at walk counts that every thread
    // count shares. The choice reads their error from batches of consecutive pairs, which the
    // threads' share of the walks does not change, where the sums' batches are each thread's own
    // walks.
    std::vector<std::array<double, 3>> first_pairs_;
    // The error of the self capacitance (farads, percent) from first_pairs_, the worse of the
    // untouched and the touched one; false while unknown.
    bool first_walks_error(double& error, double& relative) const;
    // How many electrodes of the world alike `kind` (growths aside) have not walked yet, this one
    // included.
    int32_t alike_electrodes(const Electrode_Kind& kind) const;

    alignas(cache_line_bytes) mutable std::array<Fresh_Mutex, 2> fold_locks_;
    mutable Fresh_Mutex start_tally_lock_;
    // Read by every walker at each block of walks; the locks before it are taken at every fold.
    alignas(cache_line_bytes) Start_Plan_Board start_plan_board_;
    mutable Fresh_Mutex sub_position_lock_;
    Relaxed_Atomic<bool> sub_position_mismatch_reported_{false};
};

// What the progress display of a walk run reads: how far the run is toward the first of its
// ends, 0 to 1. The budget: walks made of those allowed, or in a time-limited run the time
// used. The error target: the error falls as one over the root of the walks, so an error e
// against a target t needs (e/t)² times the walks made so far; a run stopped by its target
// would otherwise show an almost empty bar to the end.
struct Walk_Progress {
    uint64_t walks = 0, walks_at_start = 0, max_walks = 0;
    bool time_limited = false;
    double elapsed_ms = 0.0, time_limit_ms = 0.0;
    bool error_known = false;
    double error = 0.0, relative_error = 0.0;    // farads, percent
    double target = 0.0, relative_target = 0.0;  // 0: no such target
};
double walk_progress_share(const Walk_Progress& p);

// Base centre shifted by the probe's rotate radius in the direction of its rotate angle.
V3d shifted_probe_position(const Finger_Probe& probe, const V3d& position);
// Distance to a vertical frustum standing on `base`; inside is set for points inside it.
double frustum_probe_distance(const V3d& point, const V3d& base, double length, double r_bottom, double r_top,
                              bool& inside);
double box_probe_distance(const V3d& point, const V3d& base, double length, double width, double depth,
                          double top_offset_x, double top_offset_y, bool& inside);
// A lower bound, cheap to compute, of the distance from p to the round finger's bodies (at its
// positions as given) and of the distance the walk computes for them; 0 (no bound) for other
// probe shapes and rotated probes. The walk skips the finger's exact distance and touch test
// where this bound already exceeds the step.
double finger_body_gap(const Finger_Probe& fp, const V3d& p);
// The distance to the finger's bodies as the walk computes it (the same value as the smallest
// frustum_probe_distance or box_probe_distance over its shifted positions); inside is set
// within a body.
double finger_walk_distance(const Finger_Probe& fp, const V3d& p, bool& inside);
// Records the contacts of one walk segment with the touch probes.
// True when the segment s .. s + v meets the finite finger body (a frustum standing on P).
bool segment_meets_finger_body(const V3d& s, const V3d& v, const V3d& P, double r_bottom, double r_top, double length);
void segment_touch_test(const Floating_Random_Walk& solver, const Walk_Context& ctx, uint8_t& touched,
                        std::vector<bool>& touched_positions, const V3d& start, const V3d& vector,
                        uint8_t& no_position_touched);
const class Plane_Map& face_plane_for_normal(const Overworld_Cube& region, const V3d& normal);
// The radius of the largest ball around p that lies in `region`, or in it and the one region
// beyond one of its z walls, with no metal in it (0 where p lies on a wall; the ball of that radius
// may touch metal or the walls, the walk takes 0.95 of it): the first step from a surface grown to
// the layers.
double largest_start_ball(const Cube_Overworld& world, const Overworld_Cube& region, const V3d& p);
// Every pixel on the straight pixel line from p to each point lies in the mask.
bool pixel_sees_all(const V3i& p, const std::vector<V3i>& points, const std::vector<bool>& mask, int32_t width);
// Sorts by the angle around the points' centroid.
void sort_by_polar_angle(std::vector<V3i>& points);
