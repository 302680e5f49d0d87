// STL files, binary and text, read from a file as the model loader reads them.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include "quiet.h"
#include "stl_loader.h"

namespace {
std::string input_path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silence_standard_streams();
    const char* tmp = std::getenv("TMPDIR");
    input_path = std::string(tmp && *tmp ? tmp : "/tmp") + "/korvel-stl-fuzz-" + std::to_string(getpid()) + ".stl";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (std::FILE* f = std::fopen(input_path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    try {
        const Stl_Mesh mesh = read_stl_file(input_path);
    } catch (const std::exception&) {
    }
    return 0;
}
