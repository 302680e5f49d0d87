// Gerber job files, read from a folder of their own as the job import reads them (the files a
// job names are looked for beside it and are absent here).
#include <cstddef>
#include <cstdint>
#include <string>

#include "import/gbrjob.h"
#include "input_file.h"
#include "quiet.h"

namespace {
std::string input_path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silence_standard_streams();
    const std::string dir = fuzz_private_folder("gbrjob");
    input_path = (dir.empty() ? fuzz_input_path("gbrjob", "") : dir) + "/board.gbrjob";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    write_fuzz_input(input_path, data, size);
    Gbrjob_reader reader(input_path);
    reader.read_gbrjob();
    return 0;
}
