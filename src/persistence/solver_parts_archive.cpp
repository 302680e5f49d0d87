#include "persistence/solver_parts_archive.h"

void save(Output_Archive& ar, const Inductance_Simulation& s, std::uint32_t version) {
    if (version == 0) return;
    put_all(ar, s.electrode, s.total_inductances, s.self_inductances_valid, s.self_inductances);
    if (version <= 2) return;
    put_all(ar, s.free_matrix, s.eddy_matrix);
    if (version == 3) return;
    put(ar, s.final_extraction_done);
    if (version == 4) return;
    put_all(ar, s.delay_matrices, s.delay_matrix_steps);
    if (version == 5) return;
    put(ar, s.Idir);
    if (version == 6) return;
    put_all(ar, s.self_inductance_corrections, s.external_self_inductance_corrections);
    if (version == 7) return;
    put_all(ar, s.isolation_per_bin, s.wire_self_inductances);
}

void load(Input_Archive& ar, Inductance_Simulation& s, std::uint32_t version) {
    if (version == 0) return;
    get_all(ar, s.electrode, s.total_inductances, s.self_inductances_valid, s.self_inductances);
    if (version <= 2) return;
    get_all(ar, s.free_matrix, s.eddy_matrix);
    if (version == 3) return;
    get(ar, s.final_extraction_done);
    if (version == 4) return;
    get_all(ar, s.delay_matrices, s.delay_matrix_steps);
    if (version == 5) return;
    get(ar, s.Idir);
    if (version == 6) return;
    get_all(ar, s.self_inductance_corrections, s.external_self_inductance_corrections);
    if (version == 7) return;
    get_all(ar, s.isolation_per_bin, s.wire_self_inductances);
}

void save(Output_Archive& ar, const precalculated_total_inductance& p, std::uint32_t version) {
    if (version >= 1) put_all(ar, p.eddy, p.value);
    if (version >= 2) put(ar, p.bin);
}
void load(Input_Archive& ar, precalculated_total_inductance& p, std::uint32_t version) {
    if (version >= 1) get_all(ar, p.eddy, p.value);
    if (version >= 2) get(ar, p.bin);
}

void save(Output_Archive& ar, const Resistance& r, std::uint32_t version) {
    if (version >= 1) put_all(ar, r.first_estimate, r.second_estimate, r.added_resistance, r.computed);
    if (version >= 2) put(ar, r.resistance_error);
}
void load(Input_Archive& ar, Resistance& r, std::uint32_t version) {
    if (version >= 1) get_all(ar, r.first_estimate, r.second_estimate, r.added_resistance, r.computed);
    if (version >= 2) get(ar, r.resistance_error);
}
