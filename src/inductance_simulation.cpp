#include "inductance_simulation.h"

#include <iostream>

Inductance_Simulation::Inductance_Simulation() = default;

Inductance_Simulation::Inductance_Simulation(int electrode_) : electrode(electrode_) {}

Inductance_Simulation::Inductance_Simulation(const Inductance_Simulation& o) = default;

Inductance_Simulation::Inductance_Simulation(Inductance_Simulation&& o) noexcept
    : Threadable_Object(o),
      poses(std::move(o.poses)),
      electrode(o.electrode),
      free_trees(std::move(o.free_trees)),
      eddy_trees(std::move(o.eddy_trees)),
      world(o.world),
      total_inductances(std::move(o.total_inductances)),
      self_inductances_valid(o.self_inductances_valid),
      self_inductances(std::move(o.self_inductances)),
      Idir(std::move(o.Idir)),
      free_matrix(std::move(o.free_matrix)),
      eddy_matrix(std::move(o.eddy_matrix)),
      delay_matrices(std::move(o.delay_matrices)),
      delay_matrix_steps(std::move(o.delay_matrix_steps)),
      self_inductance_corrections(std::move(o.self_inductance_corrections)),
      external_self_inductance_corrections(std::move(o.external_self_inductance_corrections)),
      neighbour_corrections(std::move(o.neighbour_corrections)),
      isolation_per_bin(std::move(o.isolation_per_bin)),
      wire_self_inductances(std::move(o.wire_self_inductances)),
      final_extraction_done(o.final_extraction_done) {}

Inductance_Simulation& Inductance_Simulation::operator=(const Inductance_Simulation& o) = default;

Inductance_Simulation& Inductance_Simulation::operator=(Inductance_Simulation&& o) noexcept {
    if (this == &o) return *this;
    Threadable_Object::operator=(o);
    poses = std::move(o.poses);
    electrode = o.electrode;
    free_trees = std::move(o.free_trees);
    eddy_trees = std::move(o.eddy_trees);
    world = o.world;
    total_inductances = std::move(o.total_inductances);
    self_inductances_valid = o.self_inductances_valid;
    self_inductances = std::move(o.self_inductances);
    Idir = std::move(o.Idir);
    free_matrix = std::move(o.free_matrix);
    eddy_matrix = std::move(o.eddy_matrix);
    delay_matrices = std::move(o.delay_matrices);
    delay_matrix_steps = std::move(o.delay_matrix_steps);
    self_inductance_corrections = std::move(o.self_inductance_corrections);
    external_self_inductance_corrections = std::move(o.external_self_inductance_corrections);
    neighbour_corrections = std::move(o.neighbour_corrections);
    isolation_per_bin = std::move(o.isolation_per_bin);
    wire_self_inductances = std::move(o.wire_self_inductances);
    final_extraction_done = o.final_extraction_done;
    return *this;
}

Inductance_Simulation::~Inductance_Simulation() = default;

int Inductance_Simulation::run() {
    calculate_inductance(world);
    done = true;
    return -1;
}

int Inductance_Simulation::get_progress_max() { return 1000; }

void Inductance_Simulation::calculate_inductance(Cube_Overworld* w) {
    if (w == nullptr) {
        std::cout << "calculate_inductance: no world set, nothing computed" << std::endl;
        return;
    }
}
