// The Gerber/Excellon converter's reader: RS-274X, Excellon and SVG outline text through the
// converter's own dispatch, then measured and drawn into a small window as the converter does.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "gerber.h"
#include "quiet.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silence_standard_streams();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // The converter's limits scaled down: a harness has 2 GB and seconds per input, and what is
    // checked is the reading, not how far the limits reach.
    gerber::Limits limits;
    limits.max_objects = 100000;
    limits.max_step_repeat = 10000;
    limits.max_items_per_object = 100000;
    try {
        const gerber::Image image = gerber::parse_text(text, "fuzz.gbr", Drill_settings{}, limits);
        const gerber::Bounds b = gerber::image_bounds(image);
        if (!b.empty) {
            const double pad = 0.01;
            gerber::rasterize(image, b.x_min - pad, b.y_min - pad, b.x_max + pad, b.y_max + pad, 64, 64);
        }
    } catch (const gerber::Parse_error&) {
    }
    return 0;
}
