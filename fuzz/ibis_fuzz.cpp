// IBIS models, read from a file as the crosstalk window's IBIS configuration reads them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ibis/ibis_reader.h"
#include "input_file.h"
#include "quiet.h"

namespace {
std::string input_path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silence_standard_streams();
    input_path = fuzz_input_path("ibis", ".ibs");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    write_fuzz_input(input_path, data, size);
    IBIS_Parser parser;
    std::string error;
    load_ibis_file(input_path, parser, error);
    return 0;
}
