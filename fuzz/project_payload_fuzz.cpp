// Project files below their compression: the header and the archive of the whole world, as the
// loader reads them after decompressing, and the world built from them.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "persistence/root_archive.h"
#include "quiet.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silence_standard_streams();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error_text;
    try {
        auto world = load_project_from_payload(data, size, error_text);
    } catch (const std::exception&) {
        // A refused file is the expected outcome; only crashes, hangs and huge allocations count.
    }
    return 0;
}
