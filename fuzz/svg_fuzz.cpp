// SVG design files: the subset check that guards them, and the outline parser.
#include <cstddef>
#include <cstdint>
#include <string>

#include "import/svg_parser.h"
#include "quiet.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silence_standard_streams();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    int line = 0;
    looks_like_svg(text);
    if (check_svg_subset(text, line).empty()) get_polygon_list_bounds(parse_svg(text));
    return 0;
}
