// DXF drawings: the reader (entities, blocks, expansion budget) and the geometry walk every
// entry point builds on, over every layer the drawing names, with lines joined and not, read
// under a watch as the window reads it, and the loose segments joined as the fill joins them.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "gdal_interface/dxf_reader.h"
#include "gdal_interface/polygon_raster.h"
#include "quiet.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silence_standard_streams();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Dxf_document doc;
    doc.max_features = 100000;  // the budgets scaled to a harness's memory
    doc.max_points = 2000000;
    // Watched as the window watches a chosen drawing; now and then stopped before it starts.
    std::atomic<bool> stop{size % 7 == 3};
    Dxf_read_watch watch;
    watch.cancel = &stop;
    if (!parse_dxf_text(text, doc, nullptr, &watch)) return 0;
    std::unordered_set<std::string> seen;
    std::vector<std::string> layers;
    for (const Dxf_feature& f : doc.features)
        if (seen.insert(f.layer).second) layers.push_back(f.layer);
    const auto shapes = get_dxf_geometry(doc, layers, false, 0.0, 0.0);
    get_polys_bounds(shapes);
    get_dxf_geometry(doc, layers, true, 0.01, 0.1);
    // Loose segments are joined into chains before a drawing without line widths is filled.
    std::vector<Raster_shape> loose = shapes;
    std::vector<std::vector<int>> owners(loose.size());
    for (size_t i = 0; i < owners.size(); ++i) owners[i] = {static_cast<int>(i)};
    join_loose_segments(loose, &owners);
    return 0;
}
