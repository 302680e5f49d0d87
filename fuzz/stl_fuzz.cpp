// STL files, binary and text, read from a file as the model loader reads them.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "input_file.h"
#include "quiet.h"
#include "stl_loader.h"

namespace {
std::string input_path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silence_standard_streams();
    input_path = fuzz_input_path("stl", ".stl");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    write_fuzz_input(input_path, data, size);
    try {
        const Stl_Mesh mesh = read_stl_file(input_path);
    } catch (const std::exception&) {
    }
    return 0;
}
