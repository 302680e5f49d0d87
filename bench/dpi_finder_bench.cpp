// The resolution finder on real outlines: time of find_min_feature for a board's copper layer
// (outlines from the built converter). Usage: dpi_finder_bench FILE [CONVERTER]
#include <chrono>
#include <cstdio>
#include <string>

#include "import/dpi_finder.h"
#include "import/gerber_raster.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s GERBER_FILE [CONVERTER]\n", argv[0]);
        return 2;
    }
    if (argc > 2) set_gerber_converter_path(argv[2]);
    const auto t0 = std::chrono::steady_clock::now();
    std::string error;
    const Polygon_list rings = get_gerber_as_polys(argv[1], Drill_settings{}, DXF_settings{}, &error);
    const auto t1 = std::chrono::steady_clock::now();
    if (rings.empty()) {
        std::fprintf(stderr, "no outlines: %s\n", error.c_str());
        return 1;
    }
    size_t points = 0;
    for (const auto& r : rings) points += r.size();
    const double dpi = find_min_feature(rings);
    const auto t2 = std::chrono::steady_clock::now();
    std::printf("%zu rings, %zu points; outlines %.2f s, search %.2f s; proposed %.1f dpi (gap %.5f in)\n",
                rings.size(), points, std::chrono::duration<double>(t1 - t0).count(),
                std::chrono::duration<double>(t2 - t1).count(), dpi, 2.9698484809835 / dpi);
    return 0;
}
