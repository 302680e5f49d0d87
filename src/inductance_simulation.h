// The inductance job of one electrode: turns the electrode's current bins into current
// elements, stores each bin's magnetic field in two octrees and derives per-bin results;
// follow-up jobs clear, cancel and integrate those fields into cached inductance matrices.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "inductance_cells.h"
#include "inductance_octree.h"
#include "inductance_world.h"
#include "threadable_object.h"
#include "v3d.h"

class Cube_Overworld;
struct Current_Setup;

// Why an electrode's current could not be set up from its IO ports: port `port` (placed at `at`)
// lies off the electrode's copper or on the copper of electrode `other`, the faces of its two
// ports meet (one end of a trace holds both), no copper joins them, or no port lies on it.
struct Current_Refusal {
    enum class Why { none, port_off_copper, port_on_other_copper, faces_meet, ports_not_joined, no_port };
    Why why = Why::none;
    size_t port = 0;
    Inductance_World::Port_Pixel at;
    int32_t other = 0;
};

// Where one current element of a bin was inserted (its snapped position).
struct Pose {
    uint64_t bin = 0;
    V3d position;
};

// One cached total: bin 0 is the total over all bins, bin i >= 1 the row sum of bin i.
struct precalculated_total_inductance {
    uint64_t bin = 0;
    bool eddy = false;  // computed from the eddy trees
    double value = 0.0;
};

// A short straight piece of a bin's current.
struct Current_Element {
    uint64_t bin = 0;
    V3d position;     // inches
    V3d current;      // unit direction times the share of the bin's unit current
    double length = 0.0;  // inches
    double width = 0.0;   // the bin's conductor width, inches (0 when unknown)
};

// The current elements of the electrode's bins: per pixel of a bin the share of the unit
// current that the cross-section gives it, one element per carrying sub-layer.
std::vector<Current_Element> generate_current_elements(const Inductance_World& world, int32_t electrode);
// The pixel cells of the electrode's current from which its partial self inductance is summed
// (Cell_Sums), sorted by bin: a lateral current one cell per pixel, as thick as its sheet. With
// `conserved`, whether the steady current holds the port current (to kConductorFlowTolerance)
// through every full row and column of the conductor, in the solved flow and, in one plane, in
// the cells themselves (true when no flow was solved).
std::vector<Current_Cell> generate_current_cells(const Inductance_World& world, int32_t electrode,
                                                 bool* conserved = nullptr);
// The images of the electrode's current in an ideal conducting plane at height Z.
std::vector<Current_Element> generate_mirror_elements(const Inductance_World& world, int32_t electrode,
                                                      double Z);

class Inductance_Simulation : public Threadable_Object {
public:
    Inductance_Simulation();
    explicit Inductance_Simulation(int electrode);
    Inductance_Simulation(const Inductance_Simulation& o);
    Inductance_Simulation(Inductance_Simulation&& o) noexcept;
    Inductance_Simulation& operator=(const Inductance_Simulation& o);
    Inductance_Simulation& operator=(Inductance_Simulation&& o) noexcept;
    ~Inductance_Simulation() override;

    int run() override;
    int get_progress_max() override;

    // Builds the trees, poses, Idir, isolation and per-bin inductance terms from the world's
    // current bins. Refuses (with a message, changing nothing) when no world is given. The eddy
    // trees are copies of the free trees; with `eddy_copies` false they are left as roots, for
    // hand_free_trees_to_eddy to fill.
    void calculate_inductance(Cube_Overworld* world, bool eddy_copies = true);
    // The same computation on inputs gathered from a world (or filled directly).
    void calculate_inductance(const Inductance_World& input, bool eddy_copies = true);
    // Only the partial inductance of the electrode's steady current, from its pixel cells:
    // current_cells, current_conserved and cell_self_inductance, without the field trees and
    // their per-bin terms (those keep their values). Refuses (with a message, changing nothing)
    // when no world is given.
    // `stop`, when given, is asked after every step of the steady-current solve and while the
    // cells are summed; true ends the job at once without a value (cell_self_inductance not a
    // number, no cells).
    void calculate_current_inductance(Cube_Overworld* world, const std::function<bool()>& stop = {});
    void calculate_current_inductance(const Inductance_World& input, const std::function<bool()>& stop = {});
    // For a job computed without eddy copies: computes the free matrix (its cache) from the free
    // trees, then moves each free tree into the eddy list, where the copy would have been, and
    // leaves a root in its place. The inductance run thus holds one list of trees at a time
    // instead of two. `progress_job` (may be null) gets one step per row of the matrix.
    void hand_free_trees_to_eddy(Threadable_Object* progress_job);
    // Drops the trees and poses, the bulk of a job's memory, keeping every cached result: the
    // job is then as after loading it from a project file.
    void release_trees();

    // An ideal conducting plane at height Z below the conductor, by the method of images.
    void apply_perfect_conductor_mirror(Cube_Overworld& world, double Z);
    void apply_perfect_conductor_mirror(const Inductance_World& input, double Z);

    // Zeroes the field of the eddy trees at every pose (inside the conductor).
    void clear_poses_inside_conductor();
    // Zeroes the field below height h in both tree lists.
    void clear_below_plane(double h);

    // Inductance matrices and their caches. `progress_job` (may be null) gets one progress
    // step per computed row.
    std::vector<std::vector<double>> get_inductance_matrix(bool eddy, Threadable_Object* progress_job);
    std::vector<std::vector<std::vector<double>>> get_inductance_matrix_binned_by_dist(
        double dt, Threadable_Object* progress_job);
    // Computes at once whatever the final extraction's caches lack of the free matrix, the
    // eddy matrix and the delay-binned matrix of step dt (the last two from one walk over
    // each pair of eddy trees); the three getters then return the caches.
    void fill_pair_caches(double dt, Threadable_Object* progress_job);
    std::vector<double> get_self_inductances(bool eddy);
    double get_total_inductance(Inductance_Simulation& other, bool eddy);
    double get_bin_mutual_inductance(uint8_t i, const Inductance_Simulation& other, uint8_t j,
                                     bool eddy) const;

    // The project file stores electrode, the caches, Idir and the per-bin vectors; poses,
    // the trees, world and neighbour_corrections are rebuilt by calculate_inductance.
    std::vector<Pose> poses;
    int32_t electrode = 0;  // the electrode's number in the rasters (solver index + 2)
    std::vector<Bin_Octree> free_trees;  // per bin: the field of its unit current in free space
    std::vector<Bin_Octree> eddy_trees;  // the same, later reduced inside conductors and by eddies
    Cube_Overworld* world = nullptr;     // not owned
    std::vector<precalculated_total_inductance> total_inductances;
    bool self_inductances_valid = false;
    std::vector<double> self_inductances;
    std::vector<V3d> Idir;  // per bin: unit vector of the summed element currents
    std::vector<std::vector<double>> free_matrix;
    std::vector<std::vector<double>> eddy_matrix;
    std::vector<std::vector<std::vector<std::vector<double>>>> delay_matrices;
    std::vector<double> delay_matrix_steps;
    std::vector<double> self_inductance_corrections;           // henries, either sign
    std::vector<double> external_self_inductance_corrections;  // henries, either sign
    std::map<std::pair<uint64_t, uint64_t>, double> neighbour_corrections;
    std::vector<double> isolation_per_bin;
    std::vector<double> wire_self_inductances;  // henries
    bool final_extraction_done = false;
    // The partial self inductance of the electrode's current (henries): the sum over all pairs
    // of its pixel cells for a current uniform over each pixel's cross-section. Not a number
    // until calculate_inductance has run; not stored in the project file.
    double cell_self_inductance = std::numeric_limits<double>::quiet_NaN();
    // The pixel cells of the current behind it, each with the share of the unit current it
    // carries, for the partial mutual inductance with another electrode's current. Empty until
    // calculate_inductance has run; not stored in the project file.
    std::vector<Current_Cell> current_cells;
    // False when the steady current behind the cells did not hold the port current from port to
    // port: the job's inductances are then not converged and no value is given for them. Not
    // stored in the project file.
    bool current_conserved = true;
    // Why there is no current (Why::none: there is one); the job is then not conserved either. Not
    // stored in the project file.
    Current_Refusal current_refusal;
    // With one IO port on the copper the current ran from it to the far end of the copper, this
    // pixel. Not stored in the project file.
    std::optional<Inductance_World::Port_Pixel> far_end;
    // The most memory (bytes) the walk trees of one block of trees take in the pair walks of the
    // matrices; 0: an eighth of what the trees hold, at least 32 MB. Not stored.
    size_t walk_block_bytes = 0;

private:
    // Takes over the setup's outcome (conserved, refusal, far end) and hands back its cells.
    std::vector<Current_Cell> take_current_setup(Current_Setup&& setup);
    // Whether two bins that meet get a correction: each unordered pair once, both of known length.
    bool neighbour_correction_wanted(uint64_t i, uint64_t a, const std::vector<double>& lengths) const;
    // Stores a correction under both orders of the pair.
    void set_neighbour_correction(uint64_t i, uint64_t a, double value);
};
