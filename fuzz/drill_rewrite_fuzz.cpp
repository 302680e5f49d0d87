// The rewriting of drill programs without a header: detection and the rewritten text, whose
// size must follow the input's.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "import/drill_rewrite.h"
#include "quiet.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silence_standard_streams();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (is_excellon_drill_text(text) || !is_headerless_drill_text(text)) return 0;
    const std::string out = rewrite_headerless_drill_text(text);
    // One header, a selection of at most a few bytes more per line: never a product of counts.
    if (out.size() > 3 * size + 64) std::abort();
    return 0;
}
