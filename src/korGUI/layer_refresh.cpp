#include "korGUI/layer_refresh.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <vector>

#include "gdal_interface/layer_export.h"
#include "import/design_files.h"
#include "layer.h"
#include "world.h"

namespace {

// The raster of a design file, from its stored copy when that rasterises, else from its path.
bool rasterize_stored_or_on_disk(const std::string& path, const std::vector<char>& bytes, const World& world,
                                 Layer& layer, std::vector<uint8_t>& raster, int32_t& width, int32_t& height) {
    auto rasterize = [&](const std::string& file) {
        return rasterize_design_file(file, world, raster, width, height, layer.dxf_settings, layer.drill_settings,
                                     layer.x_offset, layer.y_offset, layer.mirror_x, layer.mirror_y,
                                     layer.mirror_extent_x_min, layer.mirror_extent_x_max, layer.mirror_extent_y_min,
                                     layer.mirror_extent_y_max);
    };
    std::string error;
    const std::string temp = write_temporary_file(bytes, error);
    if (!temp.empty()) {
        bool ok = false;
        try {
            ok = rasterize(temp);
        } catch (...) {
            std::remove(temp.c_str());
            throw;
        }
        std::remove(temp.c_str());
        if (ok) return true;
    }
    return rasterize(path);
}

// The raster resampled to new_width x new_height, nearest pixel.
std::vector<uint8_t> stretch(const std::vector<uint8_t>& pixels, int32_t width, int32_t height, int32_t new_width,
                             int32_t new_height) {
    std::vector<uint8_t> out(static_cast<size_t>(new_width) * static_cast<size_t>(new_height), 0);
    if (width <= 0 || height <= 0 || pixels.size() < static_cast<size_t>(width) * static_cast<size_t>(height)) return out;
    for (int32_t y = 0; y < new_height; ++y) {
        const int64_t sy = std::min<int64_t>(height - 1, (static_cast<int64_t>(y) * height) / new_height);
        for (int32_t x = 0; x < new_width; ++x) {
            const int64_t sx = std::min<int64_t>(width - 1, (static_cast<int64_t>(x) * width) / new_width);
            out[static_cast<size_t>(x) + static_cast<size_t>(new_width) * static_cast<size_t>(y)] =
                pixels[static_cast<size_t>(sx + static_cast<int64_t>(width) * sy)];
        }
    }
    return out;
}

}  // namespace

std::string unreadable_design_file_text(const std::string& path) {
    return "Could not open " + path +
           ", in the case of changed width/height or dpi, the old file will be used, stretched to fit the new "
           "dimensions. For the most accurate results, please make sure that the file can be found, or update the "
           "file-name in the stackup property editor.";
}

void refresh_layers_from_design_files(World& world, const std::function<void(const std::string& path)>& unreadable) {
    world.layers_need_rasterizing = false;
    const int32_t board_width = static_cast<int32_t>((world.x_max - world.x_min) * world.dpi);
    const int32_t board_height = static_cast<int32_t>((world.y_max - world.y_min) * world.dpi);
    for (Layer& layer : world.layers) {
        std::vector<uint8_t> merged;
        int32_t width = 0, height = 0;
        bool loaded = false, failed = false;
        const size_t files = 1 + layer.additional_filenames.size();
        for (size_t k = 0; k < files; ++k) {
            const std::string path = k == 0 ? layer.source_path : layer.additional_filenames[k - 1];
            if (path.empty()) continue;
            static const std::vector<char> none;
            const std::vector<char>& bytes =
                k == 0 ? layer.source_bytes : (k - 1 < layer.additional_files.size() ? layer.additional_files[k - 1] : none);
            std::vector<uint8_t> raster;
            int32_t w = 0, h = 0;
            if (!rasterize_stored_or_on_disk(path, bytes, world, layer, raster, w, h)) {
                failed = true;
                world.layers_need_rasterizing = true;
                if (unreadable) unreadable(path);
                continue;
            }
            if (merged.size() < raster.size()) {
                merged = raster;
            } else {
                for (size_t i = 0; i < raster.size(); ++i)
                    if (raster[i] != 0) merged[i] = 1;
            }
            width = w;
            height = h;
            loaded = true;
        }
        if (loaded) {
            layer.set_pixels(merged, width, height, "");
            if (layer.mirror_x) layer.mirror_y_pixels();
            if (layer.mirror_y) layer.mirror_x_pixels();
            if (layer.inverted) layer.invert();
        } else if (failed && board_width > 0 && board_height > 0) {
            // Its files are gone: the raster it had, stretched over the new board.
            layer.set_pixels(stretch(layer.pixels, layer.width, layer.height, board_width, board_height), board_width,
                             board_height, "");
        } else if (layer.editor.applied_count > 0 && board_width > 0 && board_height > 0) {
            layer.set_pixels(std::vector<uint8_t>(static_cast<size_t>(board_width) * static_cast<size_t>(board_height), 0),
                             board_width, board_height, "");
        } else {
            layer.set_pixels(std::vector<uint8_t>(1, 0), 1, 1, "");
        }
        layer.editor.set_bitmap(make_editor_bitmap(world, layer));
    }
}
