#include "korGUI/layer_refresh.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <cstdio>
#include <iostream>
#include <optional>
#include <vector>

#include "debug_output.h"
#include "user_notice.h"
#include "gdal_interface/layer_export.h"
#include "import/design_files.h"
#include "layer.h"
#include "world.h"
#include "temporary_file.h"
#include "persistence/input_limits.h"
#include "import/gerber_raster.h"

namespace {

// The raster of a design file from its copy stored in the project. The path it was read from
// is not read again: what it names now may be another file, or one the user never chose.
bool rasterize_stored_copy(const std::vector<char>& bytes, const std::string& path, const World& world, Layer& layer,
                           Drill_settings& drill, std::vector<uint8_t>& raster, int32_t& width, int32_t& height,
                           std::string& reason, Pixel_box& drawn) {
    if (bytes.empty()) {
        reason = "the project holds no copy of it";
        return false;
    }
    std::string error;
    const Temporary_file temp(bytes, error);
    if (temp.path.empty()) {
        reason = error;
        return false;
    }
    // What is said of the copy is said of the layer's file.
    const Shown_as shown(temp.path, path + " (layer \"" + layer.name + "\")");
    const bool ok = rasterize_design_file(temp.path, world, raster, width, height, layer.dxf_settings, drill,
                                          layer.x_offset, layer.y_offset, layer.mirror_x, layer.mirror_y,
                                          layer.mirror_extent_x_min, layer.mirror_extent_x_max,
                                          layer.mirror_extent_y_min, layer.mirror_extent_y_max, &reason, &drawn);
    if (!ok && reason.empty()) reason = "not a readable design file";
    reason = with_shown_names(reason);
    return ok;
}

bool has_design_file(const Layer& layer) {
    if (!layer.source_path.empty()) return true;
    for (const std::string& p : layer.additional_filenames)
        if (!p.empty()) return true;
    return false;
}

// The union of the layer's file rasters with its flags applied, in place of its raster. False,
// with the layer unchanged, when none of its files loaded (or it has none).
struct Refresh_work {
    std::uint64_t total_bytes = 0;  // of every stored copy the refresh reads
    std::uint64_t done_bytes = 0;
    const Refresh_step* step = nullptr;
    bool stopped = false;
};

bool rasterize_layer_files(const World& world, Layer& layer, const Unreadable_File& unreadable,
                           Refresh_work* work = nullptr) {
    std::vector<uint8_t> merged;
    int32_t width = 0, height = 0;
    bool loaded = false;
    Pixel_box drawing = Pixel_box::none();
    const size_t files = 1 + layer.additional_filenames.size();
    for (size_t k = 0; k < files; ++k) {
        const std::string path = k == 0 ? layer.source_path : layer.additional_filenames[k - 1];
        if (path.empty()) continue;
        static const std::vector<char> none;
        const std::vector<char>& bytes =
            k == 0 ? layer.source_bytes : (k - 1 < layer.additional_files.size() ? layer.additional_files[k - 1] : none);
        std::vector<uint8_t> raster;
        int32_t w = 0, h = 0;
        std::string reason;
        Drill_settings& drill = k == 0 ? layer.drill_settings : layer.additional_drill(k - 1);
        std::optional<Converter_work_share> share;
        if (work) {
            if (work->step && !(*work->step)(work->done_bytes, work->total_bytes)) {
                work->stopped = true;
                return false;
            }
            // Each file may ask for its share of what the whole project may: its own bytes' worth
            // and its part of the fixed allowance, so that many copies of one file cost what
            // their bytes are worth together.
            const double part = work->total_bytes > 0 ? static_cast<double>(bytes.size()) / work->total_bytes : 1.0;
            share.emplace(bytes.size() * input_limits::design_objects_per_byte +
                              static_cast<std::uint64_t>(part * input_limits::design_free_objects),
                          bytes.size() * input_limits::design_points_per_byte +
                              static_cast<std::uint64_t>(part * input_limits::design_free_points));
            work->done_bytes += bytes.size();
        }
        Pixel_box drawn;
        if (!rasterize_stored_copy(bytes, path, world, layer, drill, raster, w, h, reason, drawn)) {
            if (unreadable) unreadable(path, reason);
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
        drawing = drawing.joined(drawn);
    }
    if (!loaded) return false;
    layer.set_pixels(merged, width, height, "");
    apply_layer_flags(layer, drawing);
    return true;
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

// A layer without design files made again: its raster the board's size, empty, or metal all
// over when the layer is inverted (no file draws a smaller box: the board window is its
// drawing); 1 x 1 and empty for a layer without strokes either, which holds nothing.
void remake_drawn_layer(const World& world, Layer& layer) {
    const int32_t width = static_cast<int32_t>((world.x_max - world.x_min) * world.dpi);
    const int32_t height = static_cast<int32_t>((world.y_max - world.y_min) * world.dpi);
    if (layer.editor.applied_count > 0 && width > 0 && height > 0) {
        layer.set_pixels(std::vector<uint8_t>(static_cast<size_t>(width) * static_cast<size_t>(height), 0), width, height, "");
        apply_layer_flags(layer, Pixel_box::whole());
    } else {
        layer.set_pixels(std::vector<uint8_t>(1, 0), 1, 1, "");
    }
}

// The editor's base made from the layer's raster as just read, and the strokes in force replayed
// on it into the raster: the world is built from the rasters (World::restamp_layers draws the
// strokes again only on a layer without design files), so a layer's strokes left only in the
// editor would be missing from every simulation until the layer was next opened in it.
void replay_strokes(const World& world, Layer& layer) {
    layer.editor.set_bitmap(make_editor_bitmap(world, layer));
    if (layer.editor.applied_count > 0) layer.editor.working.write_to_layer(layer);
}

}  // namespace

void apply_layer_flags(Layer& layer, const Pixel_box& drawn) {
    // The box is in the raster's frame as the files were drawn, before the mirrors turn it.
    if (layer.inverted) layer.invert_within(drawn);
    if (layer.mirror_x) layer.mirror_y_pixels();
    if (layer.mirror_y) layer.mirror_x_pixels();
}

std::string unreadable_design_file_text(const std::string& path) {
    // The layers are rasterised from the copies the project stores, never from the paths: a file
    // put back where it was is not read, choosing it again is what helps.
    return "Could not open " + path +
           ", in the case of changed width/height or dpi, the layer's last raster will be used, stretched to fit the "
           "new dimensions. The project holds no readable copy of the file: for the most accurate results, choose the "
           "file again in the layer's row of the stackup property editor.";
}

std::string unreadable_design_files_text(const std::vector<std::string>& paths) {
    if (paths.size() == 1) return unreadable_design_file_text(paths.front());
    constexpr size_t named = 10;
    std::string text = "Could not open " + std::to_string(paths.size()) + " design files:\n";
    for (size_t k = 0; k < paths.size() && k < named; ++k) text += paths[k] + "\n";
    if (paths.size() > named) text += "\u2026 and " + std::to_string(paths.size() - named) + " more\n";
    return text +
           "In the case of changed width/height or dpi, the layers' last rasters will be used, stretched to fit the new "
           "dimensions. The project holds no readable copy of these files: for the most accurate results, choose each "
           "file again in its layer's row of the stackup property editor.";
}

void refresh_layers_from_design_files(World& world, const std::function<void(const std::string& path)>& unreadable) {
    refresh_layers_from_design_files(world, unreadable, nullptr);
}

bool refresh_layers_from_design_files(World& world, const std::function<void(const std::string& path)>& unreadable,
                                      const Refresh_step& step) {
    Refresh_work work;
    for (const Layer& layer : world.layers) {
        if (!layer.source_path.empty()) work.total_bytes += layer.source_bytes.size();
        for (size_t k = 0; k < layer.additional_filenames.size(); ++k)
            if (!layer.additional_filenames[k].empty() && k < layer.additional_files.size())
                work.total_bytes += layer.additional_files[k].size();
    }
    if (step) work.step = &step;
    // Layers as they were, for a refresh that is stopped: it changes nothing.
    std::vector<Layer> before;
    if (step) before = world.layers;
    world.layers_need_rasterizing = false;
    const int32_t board_width = static_cast<int32_t>((world.x_max - world.x_min) * world.dpi);
    const int32_t board_height = static_cast<int32_t>((world.y_max - world.y_min) * world.dpi);
    for (Layer& layer : world.layers) {
        bool failed = false;
        const bool loaded = rasterize_layer_files(world, layer, [&](const std::string& path, const std::string& reason) {
            std::cout << "Could not read " << path << ": " << reason << std::endl;
            failed = true;
            world.layers_need_rasterizing = true;
            if (unreadable) unreadable(path);
        }, &work);
        if (work.stopped) {
            world.layers = std::move(before);
            world.layers_need_rasterizing = true;
            return false;
        }
        if (loaded) {
            // The files' union is in place.
        } else if (failed && board_width > 0 && board_height > 0) {
            // Its files are gone: the raster it had, stretched over the new board.
            layer.set_pixels(stretch(layer.pixels, layer.width, layer.height, board_width, board_height), board_width,
                             board_height, "");
        } else {
            remake_drawn_layer(world, layer);
        }
        replay_strokes(world, layer);
    }
    if (step) step(work.total_bytes, work.total_bytes);
    return true;
}

bool refresh_layer_from_design_files(const World& world, Layer& layer, const Unreadable_File& unreadable) {
    if (!has_design_file(layer)) remake_drawn_layer(world, layer);
    else if (!rasterize_layer_files(world, layer, unreadable)) return false;
    replay_strokes(world, layer);
    return true;
}

bool has_design_files(const World& world) {
    return std::any_of(world.layers.begin(), world.layers.end(), [](const Layer& l) { return has_design_file(l); });
}

bool fit_reads_design_files(const World& world, const Layer& layer) {
    const double wd = std::trunc((world.x_max - world.x_min) * world.dpi);
    const double hd = std::trunc((world.y_max - world.y_min) * world.dpi);
    const bool far_off = std::abs(layer.width - wd) > 1 || std::abs(layer.height - hd) > 1;
    return far_off && has_design_file(layer);
}

std::string fit_layer_to_board(const World& world, Layer& layer) {
    int32_t wd = static_cast<int32_t>(std::trunc((world.x_max - world.x_min) * world.dpi));
    int32_t hd = static_cast<int32_t>(std::trunc((world.y_max - world.y_min) * world.dpi));
    if (wd < 0 || hd < 0) throw std::length_error("layer raster size");
    std::string message;
    const bool far_off = std::abs(static_cast<int64_t>(layer.width) - wd) > 1 ||
                         std::abs(static_cast<int64_t>(layer.height) - hd) > 1;
    if (far_off) {
        debug_out() << layer.width << " " << wd << "\n" << layer.height << " " << hd << std::endl;
        if (!has_design_file(layer)) {
            user_notice("Layer \"" + layer.name + "\" (" + std::to_string(layer.width) + " x " + std::to_string(layer.height) +
                        " pixels) has no design file to rasterise again: its content is kept, cropped or padded at the "
                        "top left to the board's " + std::to_string(wd) + " x " + std::to_string(hd) + " pixels.");
        } else {
            std::string failures;
            const bool loaded = refresh_layer_from_design_files(world, layer, [&](const std::string& path, const std::string& reason) {
                failures += "Could not read " + path + " (" + reason + ").\n";
            });
            if (!failures.empty()) {
                message = failures + (loaded ? "The layer was rasterised again from its other design files."
                                             : "The layer keeps its content, cropped or padded at the top left to the "
                                               "board's " + std::to_string(wd) + " x " + std::to_string(hd) +
                                                   " pixels. To rasterise it again from its design file, choose "
                                                   "the file again in the layer's row of the stackup property "
                                                   "editor.");
                std::cout << message << std::endl;
            }
        }
    }
    // A raster one pixel off in a direction keeps that size.
    if (std::abs(static_cast<int64_t>(layer.width) - wd) == 1) wd = layer.width;
    if (std::abs(static_cast<int64_t>(layer.height) - hd) == 1) hd = layer.height;
    const uint64_t cells = static_cast<uint64_t>(wd) * static_cast<uint64_t>(hd);
    if (layer.width == wd && layer.height == hd && layer.pixels.size() == cells) return message;
    if (!far_off)
        user_notice("Layer \"" + layer.name + "\" did not hold its " + std::to_string(wd) + " x " + std::to_string(hd) +
                    " pixels: its content is kept, cropped or padded at the top left.");
    std::vector<uint8_t> fitted(cells, 0);
    for (int32_t r = 0; r < hd && r < layer.height; ++r)
        for (int32_t c = 0; c < wd && c < layer.width; ++c) {
            const uint64_t from = static_cast<uint64_t>(r) * static_cast<uint64_t>(layer.width) + static_cast<uint64_t>(c);
            if (from < layer.pixels.size()) fitted[static_cast<size_t>(r) * static_cast<size_t>(wd) + c] = layer.pixels[from];
        }
    layer.width = wd;
    layer.height = hd;
    layer.pixels = std::move(fitted);
    return message;
}
