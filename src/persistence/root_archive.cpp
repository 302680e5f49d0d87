#include "persistence/world_archive.h"

// The simulation world's record comes with the world itself; until then a sweep with stored
// simulation worlds cannot be written or read.
void save_stored_simulation(Output_Archive&, const Cube_Overworld&) {
    throw cereal::Exception("Stored simulation worlds cannot be written by this build");
}
std::shared_ptr<Cube_Overworld> load_stored_simulation(Input_Archive&) {
    throw cereal::Exception("Stored simulation worlds cannot be read by this build");
}
