#include "inductance_run.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <iostream>
#include <memory>

#include "bin_builder.h"
#include "cube_overworld.h"
#include "cube_overworld_inductance.h"
#include "inductance_eddy_map.h"
#include "inductance_followup.h"
#include "inductance_raster.h"
#include "inductance_simulation.h"
#include "overworld_manager.h"
#include "v3d.h"

namespace {

// What a run changes in the world, to put back when it does not complete.
struct World_Snapshot {
    struct Solver_Part {
        Inductance_Simulation inductance;
        std::vector<int64_t> current_io_bins;
        std::vector<V3d> io_average_positions;
        double time_per_bin = 0.0;
        int64_t last_normal_bin = 0;
        std::vector<Bin_Tables> bin_tables;
        std::vector<double> wire_path_widths;
        std::vector<std::pair<int32_t, int32_t>> wire_path_end_ids;
        std::vector<V3d> wire_path_points;
    };
    decltype(Cube_Overworld::inductance_byte_tables) codes;
    decltype(Cube_Overworld::electrode_bin_tables) bins;
    std::vector<Solver_Part> solvers;

    explicit World_Snapshot(const Cube_Overworld& w) : codes(w.inductance_byte_tables), bins(w.electrode_bin_tables) {
        for (const Floating_Random_Walk& s : w.solvers)
            solvers.push_back({s.inductance, s.current_io_bins, s.io_average_positions, s.time_per_bin,
                               s.last_normal_bin, s.bin_tables, s.wire_path_widths, s.wire_path_end_ids,
                               s.wire_path_points});
    }
    void restore(Cube_Overworld& w) {
        w.inductance_byte_tables = codes;
        w.electrode_bin_tables = bins;
        for (size_t k = 0; k < w.solvers.size() && k < solvers.size(); ++k) {
            Floating_Random_Walk& s = w.solvers[k];
            const Solver_Part& o = solvers[k];
            s.inductance = o.inductance;
            s.current_io_bins = o.current_io_bins;
            s.io_average_positions = o.io_average_positions;
            s.time_per_bin = o.time_per_bin;
            s.last_normal_bin = o.last_normal_bin;
            s.bin_tables = o.bin_tables;
            s.wire_path_widths = o.wire_path_widths;
            s.wire_path_end_ids = o.wire_path_end_ids;
            s.wire_path_points = o.wire_path_points;
        }
    }
};

// A job's results from an earlier run would be returned from its caches.
void clear_results(Inductance_Simulation& job) {
    job.poses.clear();
    job.total_inductances.clear();
    job.self_inductances_valid = false;
    job.self_inductances.clear();
    job.free_matrix.clear();
    job.eddy_matrix.clear();
    job.delay_matrices.clear();
    job.delay_matrix_steps.clear();
    job.neighbour_corrections.clear();
    job.final_extraction_done = false;
    job.cell_self_inductance = std::numeric_limits<double>::quiet_NaN();
    job.current_conserved = true;
}

// Where a port or pixel lies, as the user finds it: its pixel and layer.
std::string place_of(const Cube_Overworld& w, const Inductance_World::Port_Pixel& p) {
    const std::string layer = p.table < w.stackup.layers.size() && !w.stackup.layers[p.table].name.empty()
                                  ? w.stackup.layers[p.table].name
                                  : "layer " + std::to_string(p.table + 1);
    return "pixel (" + std::to_string(p.x) + ", " + std::to_string(p.y) + ") of " + layer;
}

std::string port_name(size_t k) {
    static const char* const names[] = {"first", "second", "third", "fourth"};
    return k < 4 ? std::string(names[k]) + " IO port" : "IO port " + std::to_string(k + 1);
}

// Why the electrode's current could not be set up, and what to do.
std::string refusal_note(const Cube_Overworld& w, const Floating_Random_Walk& s, const Current_Refusal& r,
                         const std::string& how) {
    const std::string name = s.name;
    switch (r.why) {
        case Current_Refusal::Why::port_off_copper:
            return "The " + port_name(r.port) + " of " + name + ", at " + place_of(w, r.at) + ", lies off its copper (none within " +
                   std::to_string(kPortSnapPixels) + " pixels): place it on the electrode's copper" + how + " to extract its inductance.";
        case Current_Refusal::Why::port_on_other_copper: {
            std::string other = "another electrode";
            for (const Floating_Random_Walk& o : w.solvers)
                if (o.electrode_index + 2 == r.other) other = o.name;
            return "The " + port_name(r.port) + " of " + name + ", at " + place_of(w, r.at) + ", lies on the copper of " + other +
                   ": place it on the electrode's own copper" + how + " to extract its inductance.";
        }
        case Current_Refusal::Why::faces_meet:
            return "The IO ports of " + name + " lie on one face of its copper, with no path between them: place them at the two ends of the path to measure" +
                   how + " to extract its inductance.";
        case Current_Refusal::Why::ports_not_joined:
            return "No copper of " + name + " joins its IO ports: place them on one piece of its copper" + how + " to extract its inductance.";
        case Current_Refusal::Why::no_port:
        case Current_Refusal::Why::none:
            break;
    }
    return "No IO port of " + name + " lies on its copper: place one" + how + " to extract its inductance.";
}

std::string not_converged_note(const std::string& name) {
    return "The inductance of " + name +
           " did not converge: its steady current could not be made to hold from port to port, so no value is given.";
}

}  // namespace

double partial_self_inductance(Inductance_Simulation& job) {
    if (!job.current_conserved) return std::numeric_limits<double>::quiet_NaN();
    if (!std::isnan(job.cell_self_inductance)) return job.cell_self_inductance;
    const std::vector<std::vector<double>> m = job.get_inductance_matrix(false, nullptr);
    double total = 0.0;
    // Row and column 0 stand for no bin.
    for (size_t i = 1; i < m.size(); ++i)
        for (size_t j = 1; j < m[i].size(); ++j) total += m[i][j];
    for (size_t i = 1; i < job.self_inductance_corrections.size() && i < m.size(); ++i)
        total += job.self_inductance_corrections[i];
    for (const auto& [pair, value] : job.neighbour_corrections) total += value;
    return total;
}

double partial_mutual_inductance(const Floating_Random_Walk& first, const Floating_Random_Walk& second) {
    // The sum runs over the first electrode's cells with the second's; the two orders differ
    // in the last digits, so the lower electrode always goes first and the mutual inductance of
    // two electrodes is one value whichever is asked about.
    const bool swap = second.electrode_index < first.electrode_index;
    const Inductance_Simulation& ja = (swap ? second : first).inductance;
    const Inductance_Simulation& jb = (swap ? first : second).inductance;
    if (!ja.current_conserved || !jb.current_conserved) return std::numeric_limits<double>::quiet_NaN();
    if (ja.current_cells.empty() || jb.current_cells.empty()) return 0.0;
    // The cells' in-plane edge is the pixel.
    return cell_mutual_inductance(ja.current_cells, jb.current_cells, ja.current_cells.front().size.x);
}

struct Inductance_Run_Undo::Snapshot : World_Snapshot {
    using World_Snapshot::World_Snapshot;
};

Inductance_Run_Undo::Inductance_Run_Undo() = default;
Inductance_Run_Undo::~Inductance_Run_Undo() = default;

void Inductance_Run_Undo::restore(Cube_Overworld& world) {
    if (snapshot == nullptr) return;
    snapshot->restore(world);
    snapshot.reset();
}

namespace {

// The builder's and the map's per-mille callbacks may come from several threads, not in order:
// the counter keeps the largest.
void raise_to(std::atomic<int32_t>& counter, int value) {
    int32_t old = counter.load(std::memory_order_relaxed);
    while (old < value && !counter.compare_exchange_weak(old, value, std::memory_order_relaxed)) {
    }
}

// A stage of the live progress for as long as it is in scope: declared after the job whose
// counter it follows, it ends before that job is gone.
class Live_Stage {
public:
    Live_Stage(Inductance_Run_Progress& live, const std::string& stage, double weight,
               const std::atomic<int32_t>* counter, double count)
        : live_(live) {
        live_.begin(stage, weight, counter, count);
    }
    ~Live_Stage() { live_.end(); }
    Live_Stage(const Live_Stage&) = delete;
    Live_Stage& operator=(const Live_Stage&) = delete;

private:
    Inductance_Run_Progress& live_;
};

}  // namespace

double Inductance_Run_Progress::fraction() const {
    std::lock_guard<std::mutex> lock(mutex_);
    double share = 0.0;
    if (counter_ != nullptr && count_ > 0)
        share = std::clamp(static_cast<double>(counter_->load(std::memory_order_relaxed)) / count_, 0.0, 1.0);
    return total_ > 0 ? std::clamp((done_ + weight_ * share) / total_, 0.0, 1.0) : 0.0;
}

std::string Inductance_Run_Progress::stage() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stage_;
}

void Inductance_Run_Progress::start(double total) {
    std::lock_guard<std::mutex> lock(mutex_);
    total_ = total;
    done_ = weight_ = count_ = 0.0;
    counter_ = nullptr;
    stage_.clear();
}

void Inductance_Run_Progress::plan(double total) {
    std::lock_guard<std::mutex> lock(mutex_);
    total_ = total;
}

void Inductance_Run_Progress::begin(const std::string& stage, double weight, const std::atomic<int32_t>* counter,
                                    double count) {
    std::lock_guard<std::mutex> lock(mutex_);
    stage_ = stage;
    weight_ = weight;
    counter_ = counter;
    count_ = count;
}

void Inductance_Run_Progress::end() {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ += weight_;
    weight_ = 0.0;
    counter_ = nullptr;
    count_ = 0.0;
    stage_.clear();
}

Inductance_Run_Outcome run_inductance_extraction(Cube_Overworld& world, const Inductance_Run_Hooks& hooks,
                                                 double delay_step, Inductance_Run_Undo* undo) {
    Inductance_Run_Outcome outcome;
    if (!world.stackup.inductance_enabled) {
        outcome.status = Inductance_Run_Status::not_enabled;
        outcome.message = "The stack-up does not ask for inductances";
        return outcome;
    }
    auto report = [&](const std::string& stage, int value, int maximum) {
        if (hooks.progress) hooks.progress(stage, value, maximum);
    };
    auto stop = [&]() { return hooks.cancelled && hooks.cancelled(); };
    // The live share of the run: stages weighed by their usual share of the time (the per-mille
    // callbacks of the builder and the map land in their own counters).
    Inductance_Run_Progress ignored;
    Inductance_Run_Progress& live = hooks.live != nullptr ? *hooks.live : ignored;
    constexpr double kBinsWeight = 10, kMapWeight = 2;
    constexpr double kJobWeight = 25, kClearWeight = 1, kEddyWeight = 45, kFinalWeight = 29;
    // Without the field trees an electrode is its steady-current solve and its cell sums.
    const double electrode_weight =
        hooks.field_trees ? kJobWeight + kClearWeight + kEddyWeight + kFinalWeight : kJobWeight;
    const double map_weight = hooks.field_trees ? kMapWeight : 0.0;
    auto electrodes_to_run = [&](bool bins_built) {
        double n = 0;
        for (const Floating_Random_Walk& s : world.solvers)
            if (s.enabled && s.inductance_enabled && (!bins_built || !s.wire_path_end_ids.empty())) n += 1;
        return n;
    };
    live.start(kBinsWeight + map_weight + electrode_weight * electrodes_to_run(false));
    std::atomic<int32_t> per_mille{0};
    auto snapshot = std::make_unique<Inductance_Run_Undo::Snapshot>(world);
    auto abandon = [&](Inductance_Run_Status status, const std::string& message) {
        snapshot->restore(world);
        outcome.status = status;
        outcome.message = message;
        outcome.results.clear();
        return outcome;
    };
    try {
        if (stop()) return abandon(Inductance_Run_Status::cancelled, "Cancelled");
        bool built = false;
        {
            const Live_Stage counted(live, "Building current bins", kBinsWeight, &per_mille, 1000);
            built = world.build_idir_bins(
                [&](int p) {
                    raise_to(per_mille, p);
                    report("Building current bins", p, 1000);
                },
                hooks.cancelled);
        }
        if (!built) return abandon(Inductance_Run_Status::cancelled, "Cancelled");
        live.plan(kBinsWeight + map_weight + electrode_weight * electrodes_to_run(true));
        if (stop()) return abandon(Inductance_Run_Status::cancelled, "Cancelled");
        Eddy_Current_Map eddy_map;
        per_mille = 0;
        if (hooks.field_trees) {
            const Live_Stage counted(live, "Eddy-current map", kMapWeight, &per_mille, 1000);
            generate_eddy_current_map(eddy_map, world, [&](int p) {
                raise_to(per_mille, p);
                report("Eddy-current map", p, 1000);
            });
        }
        // The job's value and what the user must know of it: none where its ports allow no current,
        // the far end its one port was measured to. False where there is no value.
        auto take_result = [&](Inductance_Simulation& job, const Floating_Random_Walk& s, const std::string& how) {
            if (job.current_refusal.why != Current_Refusal::Why::none) {
                outcome.notes.push_back(refusal_note(world, s, job.current_refusal, how));
                return false;
            }
            outcome.results.push_back({s.electrode_index, s.name, partial_self_inductance(job), job.current_conserved});
            if (!job.current_conserved) outcome.notes.push_back(not_converged_note(s.name));
            if (job.far_end)
                outcome.notes.push_back("The inductance of " + s.name + " was measured from its IO port to the far end of its copper, " +
                                        place_of(world, *job.far_end) + ": place a second IO port" + how +
                                        " to measure it between two points.");
            return true;
        };
        for (Floating_Random_Walk& s : world.solvers) {
            if (!s.enabled || !s.inductance_enabled) continue;
            const std::string how = std::string(" with \"") + io_endpoints_menu_label +
                                    "\" in its menu (right-click it in the view or in the electrode list)";
            if (s.wire_path_end_ids.empty()) {
                // The builder found none of the electrode's copper where its current starts.
                outcome.notes.push_back(s.io_endpoints.empty()
                                            ? s.name + " has no IO port: choose one" + how + " to extract its inductance."
                                            : no_copper_at_port_line(s.name) + ". Place its first IO port on the electrode's copper" +
                                                  how + " to extract its inductance.");
                continue;
            }
            Inductance_Simulation& job = s.inductance;
            clear_results(job);
            job.electrode = s.electrode_index + 2;
            job.world = &world;
            const std::string stage = "Inductance of " + s.name;
            if (stop()) return abandon(Inductance_Run_Status::cancelled, "Cancelled");
            if (!hooks.field_trees) {
                report(stage, 0, 1);
                {
                    job.progress = 0;
                    const Live_Stage counted(live, stage, kJobWeight, &job.progress, job.get_progress_max());
                    job.calculate_current_inductance(&world, hooks.cancelled);
                    job.done = true;
                }
                // A Cancel seen in the sums leaves no value of this electrode or any other.
                if (stop()) return abandon(Inductance_Run_Status::cancelled, "Cancelled");
                report(stage, 1, 1);
                take_result(job, s, how);
                continue;
            }
            report(stage, 0, 4);
            {
                // The job counts the elements it has started, in thousandths of all.
                job.progress = 0;
                const Live_Stage counted(live, stage, kJobWeight, &job.progress, job.get_progress_max());
                // One list of trees at a time: the free trees give their matrix before they
                // become the eddy trees, instead of being copied into them.
                job.calculate_inductance(&world, false);
                job.done = true;
            }
            // The final extraction counts the rows of its three tables of bin pairs; the first,
            // the free matrix, is computed here.
            Inductance_Final_Extraction extraction(&job, delay_step);
            const double bins = static_cast<double>(std::max(job.free_trees.size(), job.eddy_trees.size()));
            if (stop()) return abandon(Inductance_Run_Status::cancelled, "Cancelled");
            {
                const Live_Stage counted(live, stage, kFinalWeight / 3, &extraction.progress, bins);
                job.hand_free_trees_to_eddy(&extraction);
            }
            if (stop()) return abandon(Inductance_Run_Status::cancelled, "Cancelled");
            report(stage, 1, 4);
            {
                Inductance_Clear_Poses_Inside_Conductor clear(&job);
                const Live_Stage counted(live, stage, kClearWeight, nullptr, 0);
                clear.run();
            }
            if (stop()) return abandon(Inductance_Run_Status::cancelled, "Cancelled");
            report(stage, 2, 4);
            // The eddy pass counts the bins' trees it has taken on.
            {
                Inductance_Eddy_Current_Contributions eddy(&job, &eddy_map);
                const Live_Stage counted(live, stage, kEddyWeight, &eddy.progress, bins);
                eddy.run();
            }
            if (stop()) return abandon(Inductance_Run_Status::cancelled, "Cancelled");
            report(stage, 3, 4);
            {
                // The two tables of eddy-tree pairs are left (none is cached after the results
                // were cleared).
                extraction.progress = 0;
                const Live_Stage counted(live, stage, kFinalWeight * 2 / 3, &extraction.progress, 2 * bins);
                extraction.run();
            }
            report(stage, 4, 4);
            take_result(job, s, how);
            // Every result is in the job's caches and cells now: its trees go before the next
            // electrode's are built, so that a run holds one electrode's trees at a time.
            job.release_trees();
        }
    } catch (const Bin_Build_Error& e) {
        return abandon(Inductance_Run_Status::failed, std::string("The current bins could not be built: ") + e.what());
    } catch (const std::exception& e) {
        return abandon(Inductance_Run_Status::failed, std::string("The inductance extraction failed: ") + e.what());
    }
    outcome.status = Inductance_Run_Status::completed;
    if (undo != nullptr) undo->snapshot = std::move(snapshot);
    return outcome;
}

Inductance_Run_Outcome Overworld_manager::run_inductance(const Inductance_Run_Hooks& hooks, Inductance_Run_Undo* undo) {
    if (overworld == nullptr) {
        Inductance_Run_Outcome none;
        none.status = Inductance_Run_Status::failed;
        none.message = "No simulation world";
        return none;
    }
    return run_inductance_extraction(*overworld, hooks, 1e-10, undo);
}
