// Gerber job files, read from a folder of their own as the job import reads them (the files a
// job names are looked for beside it and are absent here).
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "import/gbrjob.h"
#include "quiet.h"

namespace {
std::string input_path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silence_standard_streams();
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/korvel-gbrjob-fuzz-XXXXXX";
    if (!mkdtemp(dir.data())) dir = "/tmp";
    input_path = dir + "/board.gbrjob";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (std::FILE* f = std::fopen(input_path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    Gbrjob_reader reader(input_path);
    reader.read_gbrjob();
    return 0;
}
