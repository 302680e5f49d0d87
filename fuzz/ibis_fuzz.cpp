// IBIS models, read from a file as the crosstalk window's IBIS configuration reads them.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ibis/ibis_reader.h"
#include "quiet.h"

namespace {
std::string input_path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silence_standard_streams();
    const char* tmp = std::getenv("TMPDIR");
    input_path = std::string(tmp && *tmp ? tmp : "/tmp") + "/korvel-ibis-fuzz-" + std::to_string(getpid()) + ".ibs";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (std::FILE* f = std::fopen(input_path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    IBIS_Parser parser;
    std::string error;
    load_ibis_file(input_path, parser, error);
    return 0;
}
