#include "persistence/probe_archive.h"

#include <stdexcept>

namespace {
[[noreturn]] void unfinished() { throw cereal::Exception("record storage not finished yet"); }
}  // namespace

void save(Output_Archive&, const Finger_Probe&, std::uint32_t) { unfinished(); }
void load(Input_Archive&, Finger_Probe&, std::uint32_t) { unfinished(); }
void save(Output_Archive&, const Multi_Finger_Probe&, std::uint32_t) { unfinished(); }
void load(Input_Archive&, Multi_Finger_Probe&, std::uint32_t) { unfinished(); }
void save(Output_Archive&, const Model_Finger_Probe&, std::uint32_t) { unfinished(); }
void load(Input_Archive&, Model_Finger_Probe&, std::uint32_t) { unfinished(); }
