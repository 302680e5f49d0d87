/*
 * Writes and reads the layers of a stack-up together with what hangs on them: import settings, the
 * editor with its strokes and bitmaps, points and sensor parameters. Each record is a plain
 * sequence of values whose order and version gates must agree between save and load. Layers with
 * equal pixel keys share their bulk data through two file-wide caches, so clear_layer_cache has to
 * run between unrelated archives. While reading, sizes and counts are compared with each other and
 * with the board size gathered by note_board_raster, and a mismatch throws cereal::Exception.
 */
#include "persistence/layer_archive.h"
#include "debug_output.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "persistence/input_limits.h"
#include "persistence/project_limits.h"
#include "persistence/xml_values.h"

#include <iostream>
#include <string>
#include <unordered_map>
#include <unordered_set>

// While this is true, clear_layer_cache does nothing, so the keys, the cached data and the board
// size carry over to the next archive.
bool keep_layer_cache = false;

namespace {

// The cache of the archive being written holds only the keys already written; the cache of
// the archive being read holds the data each key stands for, to give to later layers.
struct Layer_Data {
    // Full copies rather than references to the first layer, since the layer list may move its
    // elements while it grows.
    std::vector<std::uint8_t> pixels;
    std::vector<char> source_bytes;
};
// Keys are enough for writing, because a repeat is stored as its key and two empty lists.
std::unordered_set<std::uint64_t> written_layer_keys;
std::unordered_map<std::uint64_t, Layer_Data> read_layer_data;

// The largest board raster (columns and rows at the board's resolution) of the stack-ups read so
// far from this file; unknown until a stack-up's extent was read. Both stack-ups of a project
// count: the edited one may hold rasters of the other's resolution until they are rebuilt.
bool board_raster_known = false;
// Each value is the largest seen on its own, so columns and rows may come from different
// stack-ups.
double board_columns = 0.0, board_rows = 0.0;
double board_width = 0.0, board_height = 0.0;  // inches

// Place (1 from the bottom) of the layer the list reader is reading; 0 outside a list.
std::size_t reading_layer_position = 0;

// Records whose fields are written and read alike have one field list for both directions:
// `io` is write_field or read_field, and the record is const when writing.
constexpr auto write_field = [](Output_Archive& a, const auto& v) { put(a, v); };
constexpr auto read_field = [](Input_Archive& a, auto& v) { get(a, v); };

// The gates add up: a record of version 5 is read up to invert_polygons_in_polygons, and the
// fields after it keep what the settings held.
template <class Archive, class Settings, class Io>
void dxf_fields(Archive& ar, Settings& s, std::uint32_t version, Io io) {
    io(ar, s.is_dxf);
    io(ar, s.units_inches);
    io(ar, s.scale);
    io(ar, s.selected_layers);
    if (version >= 2) io(ar, s.zero_width_line_width);
    if (version >= 3) io(ar, s.negative_layers);
    if (version >= 4) io(ar, s.connect_lines);
    if (version >= 5) io(ar, s.invert_polygons_in_polygons);
    if (version >= 6) io(ar, s.laser_router_width);
    if (version >= 7) {
        io(ar, s.remove_duplicates);
        io(ar, s.rotate_90);
    }
    if (version >= 8) io(ar, s.background_as_fill);
}

// Used for a layer's own drill settings and for those of its further files; on reading, the caller
// checks the values once all of them are in.
template <class Archive, class Settings, class Io>
void drill_fields(Archive& ar, Settings& s, std::uint32_t version, Io io) {
    io(ar, s.drill_file_found);
    io(ar, s.use_format);
    io(ar, s.in_inches);
    io(ar, s.zero_suppression);
    io(ar, s.decimals);
    io(ar, s.size_signature);
    if (version >= 2) io(ar, s.confirmed);
    if (version >= 3) {
        io(ar, s.x_shift);
        io(ar, s.y_shift);
    }
    if (version >= 4) io(ar, s.unplated_tools);
}

// The box is a nested record with its own version, so reading a stroke of version 3 also runs the
// size check made in the box's load.
template <class Archive, class S, class Io>
void stroke_fields(Archive& ar, S& s, std::uint32_t version, Io io) {
    io(ar, s.points);
    io(ar, s.kind);
    io(ar, s.add_material);
    if (version >= 2) io(ar, s.tool_size);
    if (version >= 3) io(ar, s.box);
}

// The preview mask precedes its width and height in the record, so its size can be checked only
// after the whole box was read.
template <class Archive, class Box, class Io>
void box_fields(Archive& ar, Box& b, std::uint32_t version, Io io) {
    io(ar, b.handle);
    io(ar, b.cursor);
    io(ar, b.drag_start_cursor);
    io(ar, b.button_down);
    io(ar, b.drag_start_half_size);
    io(ar, b.drag_start_angle);
    io(ar, b.drag_start_center);
    io(ar, b.center);
    io(ar, b.half_size);
    io(ar, b.angle);
    io(ar, b.polygons);
    io(ar, b.preview);
    io(ar, b.preview_width);
    io(ar, b.preview_height);
    io(ar, b.clearance);
    if (version >= 2) io(ar, b.sensor_parameters);
}

// count == width * height with both not negative, without overflow.
bool size_matches(std::int64_t width, std::int64_t height, std::size_t count) {
    // Negative values must go before the casts, which would turn -1 into a huge positive number.
    // The product is taken in 128 bits because 2^32 x 2^32 would wrap to 0 in 64 bits and match an
    // empty raster.
    if (width < 0 || height < 0) return false;
    return static_cast<unsigned __int128>(width) * static_cast<unsigned __int128>(height) == count;
}

[[noreturn]] void throw_size_mismatch(const char* what, std::int64_t width, std::int64_t height, std::size_t count) {
    throw cereal::Exception(std::string(what) + " of " + std::to_string(width) + " x " + std::to_string(height) +
                            " pixels holds " + std::to_string(count) + " bits");
}

// An electric layer without a design file is either a placeholder that the stack-up views
// hide or one the user added; the file keeps only the second kind as a flag.
bool stored_as_user_added(const Layer& layer) {
    // The counterpart is in load, which hides a type 1 layer without a path when this flag is
    // false. A layer with a path also stores false but stays visible, because load looks at the
    // path too.
    return layer.type == 1 && layer.source_path.empty() && !layer.hidden;
}

}  // namespace

// ---- the cache ----

void clear_layer_cache() {
    if (keep_layer_cache) return;
    debug_out() << "clear_layer_cache" << std::endl;
    // A key left over from an earlier archive would make save write empty lists for data that the
    // new archive does not hold.
    written_layer_keys.clear();
    read_layer_data.clear();
    board_raster_known = false;
    board_columns = board_rows = board_width = board_height = 0.0;
}

// Has to run before the layers are read for their rasters to be measured against the board. A 4
// inch width at 600 dpi gives 2400 columns; a second stack-up of 4 inches at 300 dpi gives 1200
// and leaves the 2400 standing.
void note_board_raster(double width, double height, double dpi) {
    board_raster_known = true;
    board_width = std::max(board_width, std::fabs(width));
    board_height = std::max(board_height, std::fabs(height));
    board_columns = std::max(board_columns, std::fabs(width * dpi));
    board_rows = std::max(board_rows, std::fabs(height * dpi));
}

// Counts entries of both caches, not bytes.
std::size_t layer_cache_size() { return written_layer_keys.size() + read_layer_data.size(); }

// ---- Layer ----

void save(Output_Archive& ar, const Layer& layer, std::uint32_t version) {
    put(ar, layer.type);
    put(ar, layer.width);
    put(ar, layer.height);
    put(ar, layer.thickness);
    put(ar, layer.permittivity);
    put(ar, layer.source_path);
    if (version >= 18) {
        const std::uint64_t key = layer.hash_pixels();
        put(ar, key);
        // A repeat still writes two list counts, both 0, where the source bytes and the pixels
        // would stand, so the record has the same shape either way. The reader fills the layer
        // from the data it kept under the key.
        if (written_layer_keys.count(key)) {
            put_count(ar, 0);
            put_count(ar, 0);
        } else {
            put(ar, layer.source_bytes);
            put(ar, layer.pixels);
            written_layer_keys.insert(key);
        }
    } else {
        // Records of version 0 hold the raster alone, without the bytes of the design file.
        if (version >= 1) put(ar, layer.source_bytes);
        put(ar, layer.pixels);
    }
    put(ar, layer.mirror_x);
    put(ar, layer.mirror_y);
    if (version >= 2) put(ar, layer.inverted);
    // From here to version 8 each return ends the record of one version: version 6, for example,
    // stops after the drill settings. A field inserted above one of these returns would shift
    // everything that older readers expect.
    if (version <= 2) return;
    put(ar, layer.via_drill_layer);
    if (version == 3) return;
    put(ar, layer.dxf_settings);
    if (version == 4) return;
    put(ar, layer.editor);
    if (version == 5) return;
    put(ar, layer.drill_settings);
    if (version == 6) return;
    put(ar, layer.name);
    if (version == 7) return;
    put(ar, stored_as_user_added(layer));
    if (version == 8) return;
    put(ar, layer.per_layer_sheet_resistance);
    // The empty list keeps the place of the old one, which load still reads and drops for version
    // 11 and later.
    if (version >= 11) put_count(ar, 0);  // a list of floats no longer used
    if (version >= 12) {
        // The silkscreen's pixels come before its size, unlike the main raster, whose width and
        // height open the record.
        put(ar, layer.silkscreen);
        put(ar, layer.silkscreen_width);
        put(ar, layer.silkscreen_height);
    }
    if (version >= 13) {
        put(ar, layer.silkscreen_colour[0]);
        put(ar, layer.silkscreen_colour[1]);
        put(ar, layer.silkscreen_colour[2]);
    }
    if (version >= 14) {
        put(ar, layer.x_offset);
        put(ar, layer.y_offset);
    }
    if (version >= 15) put(ar, layer.layer_material);
    if (version >= 16) {
        // Load refuses the record if these two lists differ in length.
        put(ar, layer.additional_filenames);
        put(ar, layer.additional_files);
    }
    if (version >= 17) {
        put(ar, layer.mirror_extent_x_min);
        put(ar, layer.mirror_extent_x_max);
        put(ar, layer.mirror_extent_y_min);
        put(ar, layer.mirror_extent_y_max);
    }
    if (version >= 19) {
        // Load demands exactly one format per further file name, so the list is sized by the names
        // and first filled with the layer's own settings. With three names and one stored format,
        // the first file gets that format and the other two get the layer's; formats beyond the
        // names are left out.
        std::vector<Drill_settings> formats(layer.additional_filenames.size(), layer.drill_settings);
        for (size_t k = 0; k < formats.size() && k < layer.additional_drill_settings.size(); ++k)
            formats[k] = layer.additional_drill_settings[k];
        put(ar, formats);
    }
}

namespace {

// Builds the layer's name for error messages, such as "layer 3 from the bottom (top.gbr)". The
// path must have been read already for the file name to appear, and the place is given only while
// the list reader is running.
std::string layer_label(const Layer& layer) {
    std::string label = "layer";
    if (reading_layer_position > 0) label += " " + std::to_string(reading_layer_position) + " from the bottom";
    if (!layer.source_path.empty()) {
        const std::string::size_type slash = layer.source_path.find_last_of('/');
        label += " (" + (slash == std::string::npos ? layer.source_path : layer.source_path.substr(slash + 1)) + ")";
    }
    return label;
}

// A raster far beyond the board's extent at its resolution is damage, not a design: the board
// sizes every map the simulation builds from the layers.
void check_raster_on_board(const std::string& what, const Layer& layer, std::int64_t width, std::int64_t height,
                           double board_columns_here, double board_rows_here) {
    // Until a stack-up's extent is known there is nothing to compare with, so any size passes
    // here.
    if (!board_raster_known || project_limits::raster_fits_board(width, height, board_columns_here, board_rows_here))
        return;
    throw cereal::Exception("Damaged data: " + layer_label(layer) + ": " + what + " of " + std::to_string(width) +
                            " x " + std::to_string(height) + " pixels on a board of " +
                            std::to_string(static_cast<std::int64_t>(std::ceil(board_columns_here))) + " x " +
                            std::to_string(static_cast<std::int64_t>(std::ceil(board_rows_here))) + " pixels");
}

// A raster must fill its stored size exactly: everything built from the layer is sized by width
// and height, so a damaged size would otherwise allocate (and save back) a raster of its own.
// Checked on the stored count, before the raster is read.
void check_raster_count(const Layer& layer, std::uint64_t count) {
    // The product relies on check_layer_head having accepted the width and height first; load
    // calls it before any raster is touched.
    const std::uint64_t needed = static_cast<std::uint64_t>(layer.width) * static_cast<std::uint64_t>(layer.height);
    if (count == needed) {
        // The count agrees with the layer's own size at this point, which does not yet say that
        // the size suits the board.
        check_raster_on_board("a raster", layer, layer.width, layer.height, board_columns, board_rows);
        return;
    }
    throw cereal::Exception("Damaged data: " + layer_label(layer) + ": raster holds " + std::to_string(count) +
                            " bytes, " + std::to_string(layer.width) + " x " + std::to_string(layer.height) + " needs " +
                            std::to_string(needed));
}

// Takes the count off the archive by itself, so that a wrong one throws before the vector is
// filled.
void get_raster(Input_Archive& ar, Layer& layer, std::vector<std::uint8_t>& pixels) {
    const std::uint64_t count = get_count(ar);
    check_raster_count(layer, count);
    archive_detail::read_block_vector(ar, pixels, count);
}

// Handles three layouts. From version 18 a key comes first and repeated data is taken from the
// cache; versions 10 to 17 store the source bytes and raster in full; versions below 10 do the
// same, without source bytes in version 0, and have their pixels reduced to 0 or 1, so a stored
// 255 becomes 1.
void load_layer_data(Input_Archive& ar, Layer& layer, std::uint32_t version) {
    if (version >= 18) {
        std::uint64_t key = 0;
        get(ar, key);
        const auto found = read_layer_data.find(key);
        if (found != read_layer_data.end()) {
            // A repeat: the vectors stored here are empty in files of this program.
            std::vector<char> dropped_bytes;
            // The two stored lists are read even though their content is dropped, because the
            // archive must stand at the next field afterwards.
            std::vector<std::uint8_t> dropped_pixels;
            get(ar, dropped_bytes);
            const std::uint64_t dropped = get_count(ar);
            // An empty raster is the normal case for a repeat; one that does hold data must still
            // fill the layer's size.
            if (dropped != 0) check_raster_count(layer, dropped);
            archive_detail::read_block_vector(ar, dropped_pixels, dropped);
            // The cached raster came from another layer, so its size is compared with this
            // layer's. If 20000 bytes were cached and this layer says 100 x 100, it needs 10000
            // and the record is refused.
            check_raster_count(layer, found->second.pixels.size());
            layer.source_bytes = found->second.source_bytes;
            layer.pixels = found->second.pixels;
            return;
        }
        get(ar, layer.source_bytes);
        get_raster(ar, layer, layer.pixels);
        debug_out() << "Loaded material size " << layer.pixels.size() << std::endl;
        // Stored only after the raster passed its checks; the copies leave the layer's own vectors
        // in place.
        read_layer_data.emplace(key, Layer_Data{layer.pixels, layer.source_bytes});
        return;
    }
    if (version >= 10) {
        get(ar, layer.source_bytes);
        get_raster(ar, layer, layer.pixels);
        return;
    }
    // Version 0 goes straight from the head to the raster.
    if (version >= 1) get(ar, layer.source_bytes);
    get_raster(ar, layer, layer.pixels);
    // Raster of the files before the current layout: any non-zero byte is metal.
    for (std::uint8_t& p : layer.pixels) p = p != 0 ? 1 : 0;
}

// A list of the layer's further design files (names, contents or formats), its count checked
// before anything of it is read.
template <class T>
void get_further_files_list(Input_Archive& ar, const Layer& layer, std::vector<T>& list) {
    // Serves names, contents and drill formats alike; the limit of 64 applies to each list
    // separately.
    const std::uint64_t count = get_count(ar);
    if (count > input_limits::layer_max_further_files)
        throw cereal::Exception("Damaged data: " + layer_label(layer) + " names " + std::to_string(count) +
                                " further design files (limit on the further design files of a layer: " +
                                std::to_string(input_limits::layer_max_further_files) + ")");
    // Old entries are removed first so that each element is read into a fresh one and keeps
    // nothing of a previous layer.
    list.clear();
    for (std::uint64_t i = 0; i < count; ++i) {
        list.emplace_back();
        get(ar, list.back());
    }
}

// The values everything else is sized and stepped by, checked before any of it is read.
void check_layer_head(const Layer& layer) {
    // The refusal text is empty when the values are acceptable; otherwise it becomes the message.
    if (const std::string why = project_limits::layer_head_refusal(layer); !why.empty())
        throw cereal::Exception("Damaged data: " + why);
}

}  // namespace

// Reads over whatever the layer held, so unless set below, a field that the record's version lacks
// keeps its old value. An exception can leave the layer partly read.
void load(Input_Archive& ar, Layer& layer, std::uint32_t version) {
    get(ar, layer.type);
    get(ar, layer.width);
    get(ar, layer.height);
    get(ar, layer.thickness);
    get(ar, layer.permittivity);
    get(ar, layer.source_path);
    // Must come before load_layer_data, which computes the expected raster size from the width and
    // height just read.
    check_layer_head(layer);
    load_layer_data(ar, layer, version);
    get(ar, layer.mirror_x);
    get(ar, layer.mirror_y);
    if (version >= 2) get(ar, layer.inverted);

    bool old_layout = version <= 4;  // no editor stored: the layer gets a new one
    // Records up to version 2 do not store the via flag, so it follows from the type: type 1 gets
    // false and a thickness of 0, any other type gets true.
    if (version <= 2) {
        if (layer.type == 1) {
            layer.thickness = 0.0;
            layer.via_drill_layer = false;
        } else {
            layer.via_drill_layer = true;
        }
    } else {
        get(ar, layer.via_drill_layer);
        // A type 1 layer of zero thickness is never a via layer, even if the record says so.
        if (layer.type == 1 && layer.thickness == 0.0) layer.via_drill_layer = false;
        if (version >= 4) get(ar, layer.dxf_settings);
        if (version >= 5) get(ar, layer.editor);
        if (version >= 6) get(ar, layer.drill_settings);
        if (version >= 7) get(ar, layer.name);
    }
    // The list reader reuses existing layers, so without this an old record would keep the editor
    // of the layer that stood in its place.
    if (old_layout) layer.editor = Editor();

    bool user_added = false;
    if (version >= 8) get(ar, user_added);
    // The version test matters because older records have no flag: user_added is then false merely
    // by default, and every type 1 layer without a path would be hidden.
    layer.hidden = layer.type == 1 && layer.source_path.empty() && !user_added && version >= 8;
    // Nothing further is stored below version 9, so reading ends here with a sheet resistance of
    // 1.
    if (version < 9) {
        layer.per_layer_sheet_resistance = 1.0;
        return;
    }
    get(ar, layer.per_layer_sheet_resistance);
    if (version >= 11) {
        // Read only to move past it; the values are not kept.
        std::vector<float> unused;
        get(ar, unused);
    }
    if (version >= 12) {
        get(ar, layer.silkscreen);
        get(ar, layer.silkscreen_width);
        get(ar, layer.silkscreen_height);
        // The size follows the pixels in the record, so this check can only run once all three
        // were read.
        if (!size_matches(layer.silkscreen_width, layer.silkscreen_height, layer.silkscreen.size()))
            throw_size_mismatch("Silkscreen", layer.silkscreen_width, layer.silkscreen_height, layer.silkscreen.size());
        // Silkscreens are drawn at 600 pixels per inch whatever the board's resolution.
        check_raster_on_board("a silkscreen", layer, layer.silkscreen_width, layer.silkscreen_height,
                              board_width * 600.0, board_height * 600.0);
    }
    if (version >= 13) {
        get(ar, layer.silkscreen_colour[0]);
        get(ar, layer.silkscreen_colour[1]);
        get(ar, layer.silkscreen_colour[2]);
    }
    if (version >= 14) {
        get(ar, layer.x_offset);
        get(ar, layer.y_offset);
    }
    if (version >= 15) get(ar, layer.layer_material);
    if (version >= 16) {
        get_further_files_list(ar, layer, layer.additional_filenames);
        get_further_files_list(ar, layer, layer.additional_files);
        // Names and contents belong together by position, so lists of different length cannot be
        // matched up.
        if (layer.additional_filenames.size() != layer.additional_files.size())
            throw cereal::Exception("Layer \"" + layer.name + "\" holds " +
                                    std::to_string(layer.additional_filenames.size()) + " further file names but " +
                                    std::to_string(layer.additional_files.size()) + " file contents");
    }
    if (version >= 17) {
        get(ar, layer.mirror_extent_x_min);
        get(ar, layer.mirror_extent_x_max);
        get(ar, layer.mirror_extent_y_min);
        get(ar, layer.mirror_extent_y_max);
    }
    // Done for versions 9 to 18 as well, which store no such formats: a reused layer would
    // otherwise keep those of its predecessor. A later save then fills in the layer's own drill
    // settings for each further file.
    layer.additional_drill_settings.clear();
    if (version >= 19) {
        get_further_files_list(ar, layer, layer.additional_drill_settings);
        // One format per name, the same rule that save keeps when it builds the list.
        if (layer.additional_drill_settings.size() != layer.additional_filenames.size())
            throw cereal::Exception("Layer \"" + layer.name + "\" holds " +
                                    std::to_string(layer.additional_filenames.size()) + " further file names but " +
                                    std::to_string(layer.additional_drill_settings.size()) + " drill formats");
    }
}

// Gives load an object to fill; its size, thickness, type and path are all overwritten, while
// fields that an old record lacks keep what the constructor set.
Layer new_layer_for_reading() {
    return Layer(0, 1.0, 0, 0, 0.0, {}, std::string(), true, DXF_settings{}, Drill_settings{});
}

void put(Output_Archive& ar, const std::vector<Layer>& layers) {
    put_count(ar, layers.size());
    for (const Layer& layer : layers) put(ar, layer);
}

// Reads into the layers already present and changes only the length of the list. With 5 layers
// held and 3 stored, two are erased and three are read over; with 7 stored, five are read over and
// two are appended.
void get(Input_Archive& ar, std::vector<Layer>& layers) {
    const std::uint64_t count = get_count(ar);
    if (count < layers.size()) layers.erase(layers.begin() + static_cast<std::ptrdiff_t>(count), layers.end());
    const std::size_t kept = layers.size();
    // The destructor also runs when a layer throws, so the place does not linger and turn up in a
    // later message about a layer read outside a list.
    struct Position_Reset {
        ~Position_Reset() { reading_layer_position = 0; }
    } reset;
    for (std::size_t i = 0; i < kept; ++i) {
        reading_layer_position = i + 1;
        get(ar, layers[i]);
    }
    for (std::uint64_t i = kept; i < count; ++i) {
        // Layers are added one by one as they are read, so a large stored count does not by itself
        // claim memory for that many layers.
        layers.push_back(new_layer_for_reading());
        reading_layer_position = static_cast<std::size_t>(i) + 1;
        get(ar, layers.back());
    }
}

// ---- import settings ----

void save(Output_Archive& ar, const DXF_settings& s, std::uint32_t version) { dxf_fields(ar, s, version, write_field); }
void load(Input_Archive& ar, DXF_settings& s, std::uint32_t version) { dxf_fields(ar, s, version, read_field); }

void save(Output_Archive& ar, const Drill_settings& s, std::uint32_t version) {
    drill_fields(ar, s, version, write_field);
}
void load(Input_Archive& ar, Drill_settings& s, std::uint32_t version) {
    drill_fields(ar, s, version, read_field);
    // This runs for every drill record, so the formats of further files are checked just like the
    // layer's own.
    if (const std::string why = project_limits::drill_refusal(s); !why.empty())
        throw cereal::Exception("Damaged data: " + why);
}

// ---- editor ----

void save(Output_Archive& ar, const Editor& e, std::uint32_t version) {
    put(ar, e.applied_count);
    put(ar, e.strokes);
    put(ar, e.never_opened);
    if (version >= 2) put(ar, e.serial);
    if (version >= 3) {
        // Present from version 3 on; load leaves both members as they were for older records.
        put(ar, e.working);
        put(ar, e.base);
    }
}

void load(Input_Archive& ar, Editor& e, std::uint32_t version) {
    get(ar, e.applied_count);
    get(ar, e.strokes);
    get(ar, e.never_opened);
    if (version >= 2) {
        get(ar, e.serial);
        // A stored serial is reported to the counter, while a record of version 1, which has none,
        // takes its serial from next_editor_serial.
        raise_editor_serial_above(e.serial);
    } else {
        e.serial = next_editor_serial();
    }
    if (version >= 3) {
        get(ar, e.working);
        get(ar, e.base);
    }
}

void save(Output_Archive& ar, const Stroke& s, std::uint32_t version) { stroke_fields(ar, s, version, write_field); }
void load(Input_Archive& ar, Stroke& s, std::uint32_t version) { stroke_fields(ar, s, version, read_field); }

void save(Output_Archive& ar, const Bitmap& b, std::uint32_t) {
    put(ar, b.x_min);
    put(ar, b.x_max);
    put(ar, b.y_min);
    put(ar, b.y_max);
    // Width and height are stored as signed 64-bit values, and load has to read them with the same
    // type.
    put(ar, static_cast<std::int64_t>(b.width));
    put(ar, static_cast<std::int64_t>(b.height));
    put(ar, b.bits);
}

void load(Input_Archive& ar, Bitmap& b, std::uint32_t) {
    // Signed locals let size_matches see a negative stored size as negative; in the unsigned
    // members it would look like a very large one.
    std::int64_t width = 0, height = 0;
    get(ar, b.x_min);
    get(ar, b.x_max);
    get(ar, b.y_min);
    get(ar, b.y_max);
    get(ar, width);
    get(ar, height);
    get(ar, b.bits);
    // The editor indexes the bits by row and column within width and height.
    if (!size_matches(width, height, b.bits.size())) throw_size_mismatch("Editor bitmap", width, height, b.bits.size());
    // Assigned only after the check, so the casts meet no negative value.
    b.width = static_cast<std::uint64_t>(width);
    b.height = static_cast<std::uint64_t>(height);
}

void save(Output_Archive& ar, const Resize_Box& b, std::uint32_t version) { box_fields(ar, b, version, write_field); }

void load(Input_Archive& ar, Resize_Box& b, std::uint32_t version) {
    // The mask and both its dimensions are in place only after this call, hence the check below
    // it.
    box_fields(ar, b, version, read_field);
    if (!size_matches(b.preview_width, b.preview_height, b.preview.size()))
        throw_size_mismatch("Pattern mask", b.preview_width, b.preview_height, b.preview.size());
}

void save(Output_Archive& ar, const Point& p, std::uint32_t version) {
    // Version 2 stores the coordinates in the members' own type; older records hold floats, so
    // precision beyond a float is lost when writing them.
    if (version >= 2) {
        put(ar, p.x);
        put(ar, p.y);
        put(ar, p.z);
    } else {
        put(ar, static_cast<float>(p.x));
        put(ar, static_cast<float>(p.y));
        put(ar, static_cast<float>(p.z));
    }
}

void load(Input_Archive& ar, Point& p, std::uint32_t version) {
    if (version >= 2) {
        get(ar, p.x);
        get(ar, p.y);
        get(ar, p.z);
        return;
    }
    // The locals must be floats because that is what the old record holds; reading straight into
    // the members would take bytes by their type instead.
    float x = 0, y = 0, z = 0;
    get(ar, x);
    get(ar, y);
    get(ar, z);
    p = Point{x, y, z};
}

namespace {

// A record of version 1 holds the first 23 fields; version 2 adds the 13 mutual button and slider
// fields.
template <class Archive, class Params, class Io>
void sensor_fields(Archive& ar, Params& p, std::uint32_t version, Io io) {
    io(ar, p.is_sensor);
    io(ar, p.sensor_type);
    io(ar, p.round_sensor_r);
    io(ar, p.square_sensor_h);
    io(ar, p.square_sensor_w);
    io(ar, p.square_sensor_r);
    io(ar, p.slider_h);
    io(ar, p.slider_w);
    io(ar, p.slider_air_gap);
    io(ar, p.slider_angle);
    io(ar, p.slider_segments);
    io(ar, p.slider_height_elements);
    io(ar, p.radial_slider_r);
    io(ar, p.radial_slider_air_gap);
    io(ar, p.radial_slider_segments);
    io(ar, p.hatch_trace_w);
    io(ar, p.hatch_fill);
    io(ar, p.hatch_air_gap);
    io(ar, p.hatch_h);
    io(ar, p.hatch_w);
    io(ar, p.joystick_touchpad_type1_segments);
    io(ar, p.joystick_touchpad_type2_center_diagonal);
    io(ar, p.joystick_touchpad_type2_segments);
    // Ends an old record on writing and reading alike, leaving the mutual fields as they were when
    // reading. Fields of a later version belong after the last one below, behind a gate of their
    // own.
    if (version < 2) return;
    io(ar, p.mutual_button_rx_width);
    io(ar, p.mutual_button_rx_height);
    io(ar, p.mutual_button_tx_width);
    io(ar, p.mutual_button_x_wall);
    io(ar, p.mutual_button_y_wall);
    io(ar, p.mutual_button_y_trace);
    io(ar, p.mutual_button_airgap);
    io(ar, p.mutual_button_no_prongs);
    io(ar, p.mutual_rud_slider_rx_width);
    io(ar, p.mutual_rud_slider_tx_width);
    io(ar, p.mutual_rud_slider_sensor_length);
    io(ar, p.mutual_rud_slider_airgap);
    io(ar, p.mutual_rud_slider_no_electrodes);
}

}  // namespace

void save(Output_Archive& ar, const SensorDesignerParameters& p, std::uint32_t version) {
    sensor_fields(ar, p, version, write_field);
}

void load(Input_Archive& ar, SensorDesignerParameters& p, std::uint32_t version) {
    sensor_fields(ar, p, version, read_field);
}
