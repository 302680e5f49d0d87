// IPC-356 netlists, read from a file as the electrode naming reads them.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "import/ipc356.h"
#include "quiet.h"

namespace {
std::string input_path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silence_standard_streams();
    const char* tmp = std::getenv("TMPDIR");
    input_path = std::string(tmp && *tmp ? tmp : "/tmp") + "/korvel-ipc356-fuzz-" + std::to_string(getpid()) + ".ipc";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (std::FILE* f = std::fopen(input_path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    IPC_356_parser parser;
    parser.parse_file(input_path);
    return 0;
}
