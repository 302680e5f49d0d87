/*
 * Writes a layer as a PNG, Gerber or DXF file, and paints label and value arrays as PNG pictures.
 * For Gerber, the design files, the editor's polygons and the board window are first gathered in
 * one structure, which then becomes the temporary files and arguments of a separate converter
 * program. DXF has two ways out: one works from the pixels and keeps the source shapes that agree
 * with them, the other combines the source's outlines with the editor's polygons. Those polygons
 * are in board coordinates and are moved to the design file's frame before they meet its outlines.
 */
#include "gdal_interface/layer_export.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <fcntl.h>
#include <stb/stb_image_write.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "gdal_interface/dxf_reader.h"
#include "gdal_interface/dxf_writer.h"
#include "gdal_interface/polygon_raster.h"
#include "import/gerber_raster.h"
#include "layer.h"
#include "persistence/atomic_file.h"
#include "temporary_file.h"
#include "world.h"

// A Gerber file that defines an aperture but draws nothing. It serves as the converter's main
// input when the layer has no Gerber source, so that the metal comes from the polygon list alone.
const char* const kStubGerber = "%MOIN*%\n%FSLAX34Y34*%\n%IPPOS*%\n%ADD10R,0.0591X0.0433*%\nM02*\n";

namespace {

Export_result failure(const std::string& m) { return {false, m, {}}; }

std::string format_g(double v) {
    // "%g" with the C locale's decimal point whatever the process locale says.
    char buf[64];
    // "%g" keeps six significant digits, so 1.23456789 becomes 1.23457. That is the precision of
    // the polygon list; the window's bounds go through exact_number instead.
    std::snprintf(buf, sizeof buf, "%g", v);
    for (char* p = buf; *p; ++p)
        if (*p == ',') *p = '.';
    return buf;
}

// The shortest text that reads back as the same double.
std::string exact_number(double v) {
    // to_chars ignores the locale and writes no terminating zero, so the end of the text has to
    // come from `r.ptr`.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Board point -> the design file's frame: the layer offset added, and a mirrored layer
// reflected the way its design file is rasterised (DXF sources about the board, others about
// the recorded reference extents).
V3d to_design_frame(const Layer& layer, const World* world, const V3d& p) {
    V3d q = p;
    // Without a board there is nothing to reflect about, so only the offset is applied, even to a
    // mirrored layer.
    if (!world) return {p.x + layer.x_offset, p.y + layer.y_offset, p.z};
    const bool dxf = layer.dxf_settings.is_dxf;
    if (layer.mirror_y) {
        const double a = dxf ? world->x_min : layer.mirror_extent_x_min, b = dxf ? world->x_max : layer.mirror_extent_x_max;
        // The two kinds differ in order. For DXF the point is reflected and then shifted; for
        // others it is shifted and then reflected, which turns the offset's sign. With extents 0
        // to 10, x = 2 and offset 1, DXF gives 10 - 2 + 1 = 9 and the others 10 - (2 + 1) = 7.
        q.x = a + b - p.x + (dxf ? layer.x_offset : -layer.x_offset);
    } else {
        q.x = p.x + layer.x_offset;
    }
    if (layer.mirror_x) {
        const double a = dxf ? world->y_min : layer.mirror_extent_y_min, b = dxf ? world->y_max : layer.mirror_extent_y_max;
        q.y = a + b - p.y + (dxf ? layer.y_offset : -layer.y_offset);
    } else {
        q.y = p.y + layer.y_offset;
    }
    return q;
}

// Fills `rings` with the editor's polygons in the design file's frame, and `polarity` with a
// parallel flag for each: true adds metal, false removes it. Their order is the order of the edits
// and has to be kept, since a later polygon overrides an earlier one.
void editor_polygons(const Layer& layer, const World* world, std::vector<std::vector<V3d>>& rings,
                     std::vector<bool>& polarity) {
    Editor editor = layer.editor;  // vectorising replays the editor; the layer stays untouched
    editor.vectorize_edits(rings, polarity);
    // For a layer with no offset and no mirroring the mapping would return each point unchanged,
    // so the pass is skipped.
    if (layer.x_offset != 0 || layer.y_offset != 0 || layer.mirror_x || layer.mirror_y)
        for (auto& r : rings)
            for (V3d& p : r) p = to_design_frame(layer, world, p);
}

}  // namespace

Export_result save_layer_as_png(const Layer& layer, const std::string& path) {
    // The product is formed in 64 bits, as two int sides can overflow an int. The test that
    // follows makes sure the loop below stays inside both buffers.
    const int64_t count = static_cast<int64_t>(layer.width) * layer.height;
    if (layer.width <= 0 || layer.height <= 0 || count != static_cast<int64_t>(layer.pixels.size()))
        return failure("Cannot save " + path + ": the layer's raster does not match its size " +
                       std::to_string(layer.width) + " x " + std::to_string(layer.height));
    // The writer takes the row length in bytes, three times the width, as an int.
    if (layer.width > INT_MAX / 3) return failure("Cannot save " + path + ": the layer is too wide for a PNG image");
    std::vector<unsigned char> rgb(static_cast<size_t>(count) * 3);
    for (size_t i = 0; i < layer.pixels.size(); ++i) {
        // Negating and cutting to a byte turns 0 into 0 and 1 into 255, so an empty pixel is black
        // and a set one white.
        const unsigned char v = static_cast<unsigned char>(-static_cast<int>(layer.pixels[i]));
        rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = v;
    }
    std::cout << "Saving to: " << path << " with a png of size " << layer.width << ":" << layer.height << std::endl;
    // Written as every other file is: whole, or not at all.
    std::string reason;
    // The PNG encoder hands over its output through `put`, which gets the stream back as a plain
    // pointer. The function passed to write_file_atomically returns nothing, so a failure has to
    // leave it as an exception.
    const auto write = [&](std::ostream& out) {
        const auto put = [](void* stream, void* data, int size) {
            static_cast<std::ostream*>(stream)->write(static_cast<const char*>(data), size);
        };
        if (stbi_write_png_to_func(put, &out, layer.width, layer.height, 3, rgb.data(), layer.width * 3) == 0)
            throw std::runtime_error("the PNG could not be made");
    };
    if (!write_file_atomically(path, write, reason)) return failure("Cannot save " + path + ": " + reason);
    return {};
}

// Builds the text the converter reads as its polygon list, one number to a line. A dark triangle
// starts with BEGIN_POLY and DARK, has six number lines, x before y, and ends with END_POLY. A
// polygon without a polarity entry counts as CLEAR.
std::string polygon_list_text(const std::vector<std::vector<V3d>>& polygons, const std::vector<bool>& dark) {
    std::string s;
    for (size_t i = 0; i < polygons.size(); ++i) {
        s += "BEGIN_POLY\n";
        s += i < dark.size() && dark[i] ? "DARK\n" : "CLEAR\n";
        for (const V3d& p : polygons[i]) s += format_g(p.x) + "\n" + format_g(p.y) + "\n";
        s += "END_POLY\n";
    }
    return s;
}

// Gathers what the converter has to be told, without running it. The result holds a main input
// file, the further files, and polygons with a parallel list of polarities. Polygons from a DXF
// source stand before the edits, so that the edits act on them.
Gerber_export_input gerber_export_input(const Layer& layer, const World* world) {
    Gerber_export_input in;
    std::vector<std::vector<V3d>> edits;
    std::vector<bool> polarity;
    editor_polygons(layer, world, edits, polarity);
    // A board without width or height gives no window, and then no invert either.
    if (world && world->x_max > world->x_min && world->y_max > world->y_min) {
        // The window the layer's files are rasterised over: the board's corners in their frame.
        const V3d a = to_design_frame(layer, world, {world->x_min, world->y_min, 0});
        const V3d b = to_design_frame(layer, world, {world->x_max, world->y_max, 0});
        in.window_known = true;
        // Mirroring swaps the corners, so the lower bound can come from either of them.
        in.x_min = std::min(a.x, b.x), in.x_max = std::max(a.x, b.x);
        in.y_min = std::min(a.y, b.y), in.y_max = std::max(a.y, b.y);
    }
    // The invert flips the metal within that window; without one the file's own drawing is
    // written.
    in.invert = layer.inverted && in.window_known;
    // The files the raster joins, in their order: the design file, then each further file it
    // names whose copy the project holds, read in its own number format.
    std::vector<Gerber_design_copy> files;
    // When the design file's copy is empty, the first further file moves to the front and becomes
    // the main input below, with its own path and number format.
    if (!layer.source_bytes.empty()) files.push_back({layer.source_path, layer.source_bytes, layer.drill_settings});
    // The names and the copies are parallel lists that may differ in length, so the shorter one
    // ends the loop.
    for (size_t k = 0; k < layer.additional_filenames.size() && k < layer.additional_files.size(); ++k) {
        if (layer.additional_filenames[k].empty() || layer.additional_files[k].empty()) continue;
        files.push_back({layer.additional_filenames[k], layer.additional_files[k],
                         k < layer.additional_drill_settings.size() ? layer.additional_drill_settings[k] : layer.drill_settings});
    }
    const DXF_settings& d = layer.dxf_settings;
    // The converter is not given DXF files. Their outlines are read here and passed as polygons,
    // with the stub as its main input.
    if (d.is_dxf) {
        for (const Gerber_design_copy& file : files) {
            std::string error;
            Temporary_file src(file.bytes, error);
            if (src.path.empty()) continue;
            for (auto& ring : get_dxf_polys(src.path, d.selected_layers, static_cast<double>(d.scale), d.units_inches)) {
                for (V3d& p : ring) p.z = 0;
                in.polygons.push_back(std::move(ring));
                // Under an invert the metal is what surrounds the drawing, so its outlines go in
                // as clear areas.
                in.dark.push_back(!in.invert);
            }
        }
        in.input_bytes.assign(kStubGerber, kStubGerber + std::strlen(kStubGerber));
    } else if (files.empty()) {
        in.input_bytes.assign(kStubGerber, kStubGerber + std::strlen(kStubGerber));
    } else {
        // The first file is copied out before the others are moved; the move starts at the second
        // and leaves the first intact.
        in.input_bytes = files.front().bytes;
        in.input_drill = files.front().drill;
        in.input_path = files.front().path;
        in.further.assign(std::make_move_iterator(files.begin() + 1), std::make_move_iterator(files.end()));
    }
    // The edits go last and keep their own polarity, even under an invert, as they were made on
    // the layer as the user sees it.
    in.polygons.insert(in.polygons.end(), edits.begin(), edits.end());
    in.dark.insert(in.dark.end(), polarity.begin(), polarity.end());
    return in;
}

std::string default_gerber_converter_path() { return gerber_converter_path(); }

// Writes the gathered input into a temporary folder, builds the argument list, and runs the
// converter from inside write_file_atomically. The target is thus replaced only when the converter
// has ended well and its output has been copied in full.
Export_result export_layer_as_gerber(const Layer& layer, const std::string& path, const std::string& converter,
                                     const World* world) {
    std::cout << "Exporting Gerber to " << path << std::endl;
    const Gerber_export_input in = gerber_export_input(layer, world);
    // The converter's two inputs and its output live in a folder of their own, removed with them
    // when the export ends; one left by a killed export is removed by the next.
    const Temporary_folder folder;
    if (folder.path.empty()) return failure("Cannot export " + path + ": " + folder.error);
    std::string error;
    const std::string input = write_temporary_file_in(folder.path, {in.input_bytes.data(), in.input_bytes.size()}, error);
    if (input.empty()) return failure("Cannot export " + path + ": " + error);
    const std::string text = polygon_list_text(in.polygons, in.dark);
    const std::string list = write_temporary_file_in(folder.path, text, error);
    if (list.empty()) return failure("Cannot export " + path + ": " + error);
    // What the converter says of its inputs is said of the layer: the copies' names mean nothing
    // to the user.
    const std::string layer_name = "the layer \"" + layer.name + "\"";
    // Pairs each temporary path with the name the user knows, for rewriting the converter's
    // messages. Further files add their own pair below.
    std::vector<std::pair<std::string, std::string>> meanings = {
        {input, in.input_path.empty() ? layer_name : in.input_path}, {list, "the layer's edits"}};
    const std::string out_path = folder.path + "/export.gbr";
    std::vector<std::string> arguments = {"-f", input, "-export_to", out_path, "-polygon_list_file", list};
    const std::vector<std::string> drill = drill_format_arguments(in.input_drill);
    arguments.insert(arguments.end(), drill.begin(), drill.end());
    for (size_t k = 0; k < in.further.size(); ++k) {
        const std::string copy = write_temporary_file_in(folder.path, {in.further[k].bytes.data(), in.further[k].bytes.size()}, error);
        if (copy.empty()) return failure("Cannot export " + path + ": " + error);
        // Further files count from 1: the second file of the layer is "-f1", the main one plain
        // "-f".
        const std::string n = std::to_string(k + 1);
        arguments.insert(arguments.end(), {"-f" + n, copy});
        // "-drill_unit" becomes "-drill_unit1": the file's own format.
        std::vector<std::string> format = drill_format_arguments(in.further[k].drill);
        // The list holds flag and value in turn, so the loop steps by two and only the flag gets
        // the number.
        for (size_t a = 0; a < format.size(); a += 2) arguments.insert(arguments.end(), {format[a] + n, format[a + 1]});
        meanings.emplace_back(copy, in.further[k].path);
    }
    auto of_the_layer = [&](std::string line) {
        // The search resumes behind the inserted text. If it started at the same place, a meaning
        // that contained the path it replaces would be found again without end.
        for (const auto& [copy, meaning] : meanings)
            for (size_t at = line.find(copy); at != std::string::npos; at = line.find(copy, at + meaning.size()))
                line.replace(at, copy.size(), meaning);
        return line;
    };
    // The converter writes into the private folder, and its finished file replaces the target as
    // every other export's does: the target is checked first (a pipe, a socket or another user's
    // planted link refused, a link followed), its permissions kept, and nothing is ever written
    // beside it but the writer's own unnamed file, so that a kill, a full disk or a second export
    // of the same target at the same moment leaves the old file or a complete new one.
    std::error_code ec;
    const std::string program = std::filesystem::absolute(converter, ec).string();
    // The bounds are passed as the shortest text that reads back as the same double. Rounding to
    // six digits, as in the polygon list, could shift the edge of the raster.
    if (in.window_known)
        arguments.insert(arguments.end(), {"-xmin", exact_number(in.x_min), "-ymin", exact_number(in.y_min), "-xmax",
                                           exact_number(in.x_max), "-ymax", exact_number(in.y_max)});
    if (in.invert) arguments.insert(arguments.end(), {"-invert", "true"});
    const auto convert = [&](std::ostream& out) {
        // Under the import's address-space limit and time-out; what it says on standard error is
        // the reason a failure gives.
        const Converter_run run = run_converter_program(program, arguments);
        if (!run.started)
            throw std::runtime_error("the Gerber converter " + converter + " could not be started" +
                                     (run.start_error.empty() ? std::string() : " (" + run.start_error + ")"));
        // A time-out counts as a failure whatever the exit code says, and the first error line
        // becomes the reason, with the temporary paths replaced.
        if (run.timed_out || run.exit_code != 0) throw std::runtime_error(of_the_layer(run.first_error_line()));
        std::ifstream written(out_path, std::ios::binary);
        // An empty file is caught before the copy. Besides being no result, it would make the
        // stream insertion below set the fail bit on `out`, since nothing was inserted.
        if (!written || written.peek() == std::ifstream::traits_type::eof())
            throw std::runtime_error("the Gerber converter wrote no file");
        out << written.rdbuf();
        if (written.bad()) throw std::runtime_error("the Gerber converter's file could not be read");
    };
    std::string reason;
    if (!write_file_atomically(path, convert, reason)) return failure("Cannot export " + path + ": " + reason);
    return {};
}

// Exports the layer's pixels as DXF. Source shapes that still agree with the pixels are kept
// exactly, and the remainder is traced, so the result includes edits made after the drawing was
// loaded.
Export_result export_layer_as_dxf(const Layer& layer, const std::string& path, const World& world) {
    std::string error;
    Temporary_file src(layer.source_bytes, error);
    if (src.path.empty()) return failure("Cannot export " + path + ": " + error);
    const int64_t count = static_cast<int64_t>(layer.width) * layer.height;
    if (layer.width <= 0 || layer.height <= 0 || count != static_cast<int64_t>(layer.pixels.size()))
        return failure("Cannot export " + path + ": the layer's raster does not match its size");
    // save_dxf changes the mask it is given, so it gets one built for this call. Any pixel that is
    // not zero counts as metal.
    std::vector<bool> mask(layer.pixels.size());
    for (size_t i = 0; i < mask.size(); ++i) mask[i] = layer.pixels[i] != 0;
    const DXF_settings& d = layer.dxf_settings;
    std::string why;
    Export_result result;
    // save_dxf can return false without a reason, as when its raster size differs from the
    // layer's. The fallback text covers that case.
    if (!save_dxf(path, src.path, world.dpi, d.selected_layers, mask, layer.width, layer.height, world.x_min,
                  world.x_max, world.y_min, world.y_max, 0, 0, d.units_inches, static_cast<double>(d.scale),
                  d.zero_width_line_width, &why, &result.notes))
        return failure(why.empty() ? "Cannot export " + path + ": the DXF file could not be written" : why);
    return result;
}

// Exports outlines, not pixels: the source's own polygons with the editor's polygons applied to
// them one after another. The raster is not consulted, so the edges stay free of pixel steps.
Export_result export_layer_polygons_as_dxf(const Layer& layer, const std::string& path, const World* world) {
    std::cout << "Exporting DXF to " << path << std::endl;
    std::string error;
    Temporary_file src(layer.source_bytes, error);
    if (src.path.empty()) return failure("Cannot export " + path + ": " + error);
    const DXF_settings& d = layer.dxf_settings;
    Polygon_list list;
    if (d.is_dxf) {
        list = get_dxf_polys(src.path, d.selected_layers, static_cast<double>(d.scale), d.units_inches);
    } else if (!layer.source_bytes.empty()) {
        // Gerber, drill and SVG sources: their outlines from the converter.
        std::string why;
        list = get_gerber_as_polys(src.path, layer.drill_settings, d, &why);
        // An empty list is an error only when a reason comes with it. A source that simply draws
        // nothing goes on to the edits.
        if (list.empty() && !why.empty()) return failure("Cannot export " + path + ": the source could not be read: " + why);
    }
    std::vector<std::vector<V3d>> edits;
    std::vector<bool> polarity;
    editor_polygons(layer, world, edits, polarity);
    // Order decides the result. For dark A, clear B, dark C, the area B is cut from the source and
    // from A, while C, added later, stays whole even where it overlaps B.
    for (size_t i = 0; i < edits.size(); ++i) {
        if (polarity[i]) list.push_back(edits[i]);
        else list = subtract_polygons(list, {edits[i]});
    }
    std::string why;
    if (!store_polys_as_dxf(path, {list}, {"export_from_Korvel"}, &why)) return failure(why);
    return {};
}

// Converts a hue, where 0 to 1 is one full turn, with saturation and value from 0 to 1, to bytes.
// The turn has six sectors, and within each a single channel moves between its low and high level.
// For hue 0.5 with both others 1, `a` is 3 and `f` is 0, so sector 3 gives 0, 255, 255.
void hsv_to_rgb(float hue, float saturation, float value, uint8_t& red, uint8_t& green, uint8_t& blue) {
    const float a = 6 * hue;
    const int i = static_cast<int>(a);
    const float f = a - static_cast<float>(i);
    const float p = value * (1 - saturation), q = value * (1 - f * saturation), t = value * (1 - (1 - f) * saturation);
    float r = value, g = t, b = p;
    // A full turn comes back to the start: hue 1 gives i = 6 and sector 0, the same red as hue 0.
    const int sector = i % 6;
    switch (sector < 0 ? 0 : sector) {  // a negative remainder takes sector 0
        case 1: r = q; g = value; b = p; break;
        case 2: r = p; g = value; b = t; break;
        case 3: r = p; g = q; b = value; break;
        case 4: r = t; g = p; b = value; break;
        case 5: r = value; g = p; b = q; break;
        default: break;
    }
    red = static_cast<uint8_t>(static_cast<int>(255 * r));
    green = static_cast<uint8_t>(static_cast<int>(255 * g));
    blue = static_cast<uint8_t>(static_cast<int>(255 * b));
}

// Sets one pixel of a three-byte-per-pixel image and ignores positions outside it, so callers such
// as draw_image_line need no clipping of their own.
void set_image_pixel(std::vector<uint8_t>& rgb, int x, int y, int width, int height, uint8_t red, uint8_t green,
                     uint8_t blue) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    const size_t i = 3 * (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x));
    // Protects against a buffer shorter than the stated width and height.
    if (i + 2 >= rgb.size()) return;
    rgb[i] = red;
    rgb[i + 1] = green;
    rgb[i + 2] = blue;
}

// Draws a line with whole-number steps, both ends included. `error` tracks the distance from the
// ideal line, with `dy` held negative. From (0,0) to (2,1) it starts at 1 and the pixels are
// (0,0), (1,1) and (2,1).
void draw_image_line(std::vector<uint8_t>& rgb, int x0, int y0, int x1, int y1, int width, int height, uint8_t red,
                     uint8_t green, uint8_t blue) {
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int error = dx + dy;
    while (true) {
        set_image_pixel(rgb, x0, y0, width, height, red, green, blue);
        if (x0 == x1 && y0 == y1) break;
        // Both tests use the value from before either step, which lets x and y advance together on
        // a diagonal.
        const int e = 2 * error;
        if (e >= dy) {
            error += dy;
            x0 += sx;
        }
        if (e <= dx) {
            error += dx;
            y0 += sy;
        }
    }
}

// Gives each label a fixed colour, so the same label looks alike in each picture. The
// multiplication, which wraps at 32 bits, spreads neighbouring labels apart. Halving and adding 30
// keeps the channels within 30 to 157: clear of the black used for label 0 and darker than the
// white dots. Label 1 becomes 118, 90, 57.
void label_color(uint16_t label, uint8_t& red, uint8_t& green, uint8_t& blue) {
    if (label == 0) {
        red = green = blue = 0;
        return;
    }
    const uint32_t h = static_cast<uint32_t>(label) * 0x9e3779b1u;
    red = static_cast<uint8_t>((h % 256) / 2 + 30);
    green = static_cast<uint8_t>(((h / 256) % 256) / 2 + 30);
    blue = static_cast<uint8_t>(((h / 65536) % 256) / 2 + 30);
}

// Picks a fully saturated colour from the index, with black for negative ones. The hash is cut to
// 0 to 255 and divided by 43 into sectors 0 to 5, and the remainder times 6 is the ramp within the
// sector, at most 252. Index 0 hashes to 183: sector 4, ramp 66, colour 66, 0, 255.
void index_hue_color(int index, uint8_t& red, uint8_t& green, uint8_t& blue) {
    if (index < 0) {
        red = green = blue = 0;
        return;
    }
    const uint32_t f = (static_cast<uint32_t>(index + 999) * 0x9e3779b1u) % 256;
    const uint32_t s = f / 43, r = 6 * (f % 43);
    const uint8_t R = static_cast<uint8_t>(r), C = static_cast<uint8_t>(255 - r);
    switch (s) {
        case 0: red = 255; green = R; blue = 0; break;
        case 1: red = C; green = 255; blue = 0; break;
        case 2: red = 0; green = 255; blue = R; break;
        case 3: red = 0; green = C; blue = 255; break;
        case 4: red = R; green = 0; blue = 255; break;
        default: red = 255; green = 0; blue = C; break;
    }
}

// Paints values as a heat map, from red for the largest through green to blue for the smallest.
// With `value_in_blue` the blue channel carries the low byte of the value instead, so it can be
// read back from the picture.
bool save_value_image_as_png(const std::vector<uint16_t>& values, int width, int height, const std::string& path,
                             bool value_in_blue) {
    if (values.empty() || width <= 0 || height <= 0 ||
        static_cast<int64_t>(width) * height != static_cast<int64_t>(values.size()))
        return false;
    // Starting at 1 avoids a division by zero when all values are 0.
    uint16_t m = 1;
    for (uint16_t v : values) m = std::max(m, v);
    std::vector<uint8_t> rgb(values.size() * 3, 0);
    for (size_t i = 0; i < values.size(); ++i) {
        const uint16_t v = values[i];
        if (v == 0 && !value_in_blue) continue;
        uint8_t r = 0, g = 0, b = 0;
        if (v != 0) {
            // The largest value gives 0, which is red, and the result stays below 3.96, so small
            // values end at blue and do not run on round to red. With a maximum of 4, the value 2
            // gives 1.98: sector 1, colour 5, 255, 0.
            const float f = (1.0f - static_cast<float>(v) / static_cast<float>(m)) * 0.66f * 6.0f;
            const int s = static_cast<int>(f);
            const float t = f - static_cast<float>(s);
            const uint8_t up = static_cast<uint8_t>(static_cast<int>(255 * t));
            const uint8_t down = static_cast<uint8_t>(static_cast<int>(255 * (1 - t)));
            switch (s) {
                case 0: r = 255; g = up; b = 0; break;
                case 1: r = down; g = 255; b = 0; break;
                case 2: r = 0; g = 255; b = up; break;
                case 3: r = 0; g = down; b = 255; break;
                case 4: r = up; g = 0; b = 255; break;
                case 5: r = 255; g = 0; b = down; break;
                default: break;
            }
        }
        // Only the low byte fits: 300 is stored as 44.
        if (value_in_blue) b = static_cast<uint8_t>(v & 0xff);
        rgb[3 * i] = r;
        rgb[3 * i + 1] = g;
        rgb[3 * i + 2] = b;
    }
    return stbi_write_png(path.c_str(), width, height, 3, rgb.data(), width * 3) != 0;
}

// Pictures how one owner's labels connect. A label's centre is the mean position of its pixels,
// and a node's position is the mean of the centres of the labels linked to it. Each label is then
// joined to its nodes by a line in the node's colour.
bool save_label_connection_image_as_png(const std::vector<uint16_t>& labels, const std::vector<int>& owners, int owner,
                                        const std::map<uint16_t, std::pair<int, int>>& links, int width, int height,
                                        const std::string& path) {
    if (labels.empty() || width <= 0 || height <= 0 ||
        static_cast<int64_t>(width) * height != static_cast<int64_t>(labels.size()) || owners.size() < labels.size())
        return false;
    struct Sum {
        float x = 0, y = 0, n = 0;
    };
    std::map<uint16_t, Sum> label_sums;
    for (size_t i = 0; i < labels.size(); ++i) {
        if (labels[i] == 0 || owners[i] != owner) continue;
        Sum& s = label_sums[labels[i]];
        // The arrays hold one row after another: with width 10, element 23 is column 3 of row 2.
        s.x += static_cast<float>(i % static_cast<size_t>(width));
        s.y += static_cast<float>(i / static_cast<size_t>(width));
        s.n += 1;
    }
    auto centre = [](const Sum& s, float& x, float& y) {
        x = s.n > 0 ? s.x / s.n : 0.0f;
        y = s.n > 0 ? s.y / s.n : 0.0f;
    };
    std::map<int, Sum> node_sums;
    for (const auto& [label, pair] : links) {
        const auto it = label_sums.find(label);
        float x = 0, y = 0;
        if (it != label_sums.end()) centre(it->second, x, y);
        // A link end of -1 stands for no node. Each linked label counts once whatever its size:
        // centres at (2,4) and (6,4) put their node at (4,4).
        for (int c : {pair.first, pair.second}) {
            if (c == -1) continue;
            Sum& s = node_sums[c];
            s.x += x, s.y += y, s.n += 1;
        }
    }
    // What is painted later covers what is there, so the order is labels, then lines, then the
    // white node dots.
    std::vector<uint8_t> rgb(labels.size() * 3, 0);
    for (size_t i = 0; i < labels.size(); ++i) {
        if (labels[i] == 0 || owners[i] != owner) continue;
        label_color(labels[i], rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
    }
    for (const auto& [label, pair] : links) {
        const auto it = label_sums.find(label);
        float x = 0, y = 0;
        if (it != label_sums.end()) centre(it->second, x, y);
        for (int c : {pair.first, pair.second}) {
            if (c == -1) continue;
            float nx = 0, ny = 0;
            // The entry is already there, since the loop above visited the same links with the
            // same test for -1. A node's position needs all its links, which is why the lines wait
            // for a second pass.
            centre(node_sums[c], nx, ny);
            uint8_t r = 0, g = 0, b = 0;
            index_hue_color(c, r, g, b);
            draw_image_line(rgb, static_cast<int>(x), static_cast<int>(y), static_cast<int>(nx), static_cast<int>(ny),
                            width, height, r, g, b);
        }
    }
    for (const auto& [c, s] : node_sums) {
        float x = 0, y = 0;
        centre(s, x, y);
        set_image_pixel(rgb, static_cast<int>(x), static_cast<int>(y), width, height, 255, 255, 255);
    }
    return stbi_write_png(path.c_str(), width, height, 3, rgb.data(), width * 3) != 0;
}
