// IPC-356 netlists, read from a file as the electrode naming reads them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "import/ipc356.h"
#include "input_file.h"
#include "quiet.h"

namespace {
std::string input_path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silence_standard_streams();
    input_path = fuzz_input_path("ipc356", ".ipc");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    write_fuzz_input(input_path, data, size);
    IPC_356_parser parser;
    parser.parse_file(input_path);
    return 0;
}
