/*
 * Measures and rasterizes design files (DXF drawings, Gerber and drill files, and images) and
 * settles which number format a drill file uses. Bounds and rasters take the same route: a DXF
 * goes to its own reader, the rest to the Gerber reader, and an unconfirmed drill file passes
 * through run_drill_format_dialog before its record is marked confirmed. That question goes to an
 * installed dialog or, without one, to a default choice that is checked against the board's
 * copper. Finished rasters are kept in one process-wide cache, keyed by file content, settings,
 * window and resolution. The drill record is passed by reference throughout, so answers and size
 * signatures reach the caller.
 */
#include "import/design_files.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "debug_output.h"
#include "gdal_interface/dxf_raster.h"
#include "gdal_interface/dxf_reader.h"
#include "import/drill_format.h"
#include "import/gerber_raster.h"
#include "import/wizard_data.h"
#include "world.h"
#include "input_file.h"
#include "persistence/project_limits.h"
#include "temporary_file.h"

namespace {

// The hook is a local static, built on first use, so it can be set during start-up whatever the
// order of initialization. It stays empty until set_drill_format_dialog fills it, and
// run_drill_format_dialog takes emptiness to mean that there is no one to ask.
Drill_format_dialog& dialog_hook() {
    static Drill_format_dialog hook;
    return hook;
}

}  // namespace

// The record's format as the converter will read the file: with `use_format` clear it follows
// what the file states, else the common 2:4 inches.
Drill_settings stated_drill_format(const std::string& path, const Drill_settings& drill) {
    std::string text, why;
    read_input_file(path, text, why);
    const Drill_header_format f = read_drill_header_format(text);
    Drill_settings s = f.settings();
    // The shift and the unplated tools are the caller's choices and not part of the number format,
    // so they are carried over. The rest of the returned record comes from the header's settings,
    // not from the caller's.
    s.x_shift = drill.x_shift, s.y_shift = drill.y_shift;
    s.unplated_tools = drill.unplated_tools;
    return s;
}

// The copper of the board the drill belongs to: the wizard's layers (silkscreens aside), or
// the world's electric layers; drawn coarsely, enough to tell a pad from the bare board.
Copper_raster board_copper(const Wizard_Data* wizard, const World* world) {
    Copper_raster copper;
    if (wizard) {
        const double w = wizard->x_max - wizard->x_min, h = wizard->y_max - wizard->y_min;
        // Written as a negated comparison so that a NaN extent is turned away along with an empty
        // or reversed one, before the area is used as a divisor.
        if (!(w > 0) || !(h > 0)) return copper;
        // Keeps the mask near four million pixels at most. A 10 by 10 inch board still gets 200
        // dpi, while a 20 by 20 inch one gets sqrt(4e6 / 400) = 100 dpi, which is 2000 by 2000
        // pixels.
        copper.dpi = std::min(200.0, std::sqrt(4e6 / (w * h)));
        copper.x_min = wizard->x_min, copper.y_max = wizard->y_max;
        for (const Wizard_Layer& l : wizard->layers) {
            if (l.silkscreen || l.dxf_settings.is_dxf || l.drill_settings.drill_file_found) continue;
            const Gerber_image g = get_gerber_raster(l.path, wizard->x_min, wizard->x_max, wizard->y_min, wizard->y_max,
                                                     copper.dpi, l.drill_settings);
            if (!g.valid) continue;
            // The first valid layer fixes the size of the mask. A later raster of another size is
            // skipped, because the same index would no longer mean the same spot on the board.
            if (copper.metal.empty()) copper.metal.assign(g.pixels.size(), 0), copper.width = g.width, copper.height = g.height;
            if (g.pixels.size() != copper.metal.size()) continue;
            for (size_t i = 0; i < g.pixels.size(); ++i) copper.metal[i] |= g.pixels[i] != 0;
            get_gerber_pads(l.path, copper.pads);
        }
    } else if (world) {
        copper.dpi = world->dpi, copper.x_min = world->x_min, copper.y_max = world->y_max;
        for (const Layer& l : world->layers) {
            if (l.type != 1 || !l.has_content() || l.pixel_count() <= 0) continue;
            if (copper.metal.empty()) copper.metal.assign(l.pixels.size(), 0), copper.width = l.width, copper.height = l.height;
            if (l.pixels.size() != copper.metal.size()) continue;
            for (size_t i = 0; i < l.pixels.size(); ++i) copper.metal[i] |= l.pixels[i] != 0;
        }
    }
    // A mask without a single metal pixel is dropped, so a blank board is handed on as having no
    // mask instead of one that every hole misses.
    if (std::find(copper.metal.begin(), copper.metal.end(), 1) == copper.metal.end()) copper.metal.clear();
    return copper;
}

// Accepts an offset if both parts are finite and within the limit, and if the shifted bounding box
// of the holes still touches an area three boards wide and high around the board. With no holes or
// no copper to compare against, the limit alone decides. For a board from 0 to 4 inches that area
// spans -4 to 8, so holes lying between 0 and 4 may move by up to 8 inches either way.
bool drill_offset_within_reach(const std::vector<Drill_hit>& hits, const Copper_raster& copper, double dx, double dy) {
    for (const double v : {dx, dy})
        if (!std::isfinite(v) || std::abs(v) > input_limits::drill_max_offset) return false;
    if (hits.empty() || copper.empty() || !(copper.dpi > 0)) return true;
    double x0 = hits[0].x, x1 = x0, y0 = hits[0].y, y1 = y0;
    for (const Drill_hit& h : hits) {
        x0 = std::min(x0, h.x), x1 = std::max(x1, h.x);
        y0 = std::min(y0, h.y), y1 = std::max(y1, h.y);
    }
    const double w = copper.width / copper.dpi, h = copper.height / copper.dpi;
    const double bx0 = copper.x_min - w, bx1 = copper.x_min + 2 * w, by0 = copper.y_max - 2 * h, by1 = copper.y_max + h;
    return x1 + dx >= bx0 && x0 + dx <= bx1 && y1 + dy >= by0 && y0 + dy <= by1;
}

Drill_copper_report drill_copper_report(const std::string& path, const Drill_settings& chosen,
                                        const Wizard_Data* wizard, const World* world, Copper_raster* copper_out) {
    Drill_copper_report r;
    const Copper_raster copper = board_copper(wizard, world);
    if (!copper.empty()) {
        // The holes of the chosen format are the ones the offset question then counts.
        auto count = [&](Drill_settings f, int* hits = nullptr) {
            // A record that leaves the format to the file is resolved first, so the count uses the
            // format the converter will read. The shift survives this step and is applied in
            // pads_taken.
            if (!f.use_format) f = stated_drill_format(path, f);
            const std::vector<Drill_hit> h = read_drill_hits(path, f);
            if (hits) *hits = static_cast<int>(h.size());
            // Pads taken once each: a format that crowds the holes into one large pad takes one.
            return pads_taken(h, copper, f.x_shift, f.y_shift);
        };
        r.on_copper = count(chosen, &r.hits);
        int best = r.on_copper;
        for (const Drill_settings& c : drill_candidate_formats()) {
            Drill_settings f = chosen;
            // Only units, zero suppression and decimals are swapped in; the chosen shift stays, so
            // the candidates are compared at the same offset.
            f.use_format = true, f.in_inches = c.in_inches, f.zero_suppression = c.zero_suppression, f.decimals = c.decimals;
            best = std::max(best, count(f));
        }
        // The chosen format and all candidates must fail together: the file counts as off the
        // copper only when even the best places fewer than half of the holes. Of 100 holes, 49 on
        // pads sets the flag and 50 does not. A wrong format that another candidate would cure
        // therefore does not set it.
        r.off_copper = r.hits > 0 && 2 * best < r.hits;
        r.landing = landing_place(copper);
    }
    if (copper_out) *copper_out = copper;
    return r;
}

namespace {

// Without a dialog: the parameter file, else autodetection against the expected board extent.
void headless_drill_format(const std::string& path, Drill_settings& drill, const Wizard_Data* wizard,
                           const World* world) {
    if (!drill.drill_file_found) return;
    double area[4];
    const double* expected = nullptr;
    // The order x_min, x_max, y_min, y_max is what default_drill_format receives. The wizard's
    // extent wins over the world's, and with neither the pointer stays null, meaning there is no
    // expected size.
    if (wizard) area[0] = wizard->x_min, area[1] = wizard->x_max, area[2] = wizard->y_min, area[3] = wizard->y_max, expected = area;
    else if (world) area[0] = world->x_min, area[1] = world->x_max, area[2] = world->y_min, area[3] = world->y_max, expected = area;
    const Drill_settings chosen = default_drill_format(path, drill, expected);
    // The choice is stored before the report is made, so the message below judges the format that
    // will be used. The message changes nothing in the record.
    drill = chosen;
    // No one to ask: a drill whose holes miss the copper is at least named.
    if (const Drill_copper_report r = drill_copper_report(path, drill, wizard, world); r.off_copper)
        std::cout << shown_name(path) << ": only " << r.on_copper << " of " << r.hits << " drill holes land on the board's "
                  << r.landing << " in the chosen format, and no format puts most of them "
                     "there; the drill file may have its own origin"
                  << std::endl;
}

// Uses to_chars to keep the cache key independent of the locale. Values that agree to six decimals
// give the same text, so 1.0000001 and 1.0000002 both become 1.000000 and share a key.
std::string fixed6(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
    return std::string(buf, r.ptr);
}

// Every field of both records, in their storage order, as text for the cache key.
std::string settings_text(const Drill_settings& d, const DXF_settings& x) {
    std::ostringstream o;
    o.imbue(std::locale::classic());
    // Seventeen significant digits are enough to tell any two doubles apart, so a tiny change of
    // scale or shift still changes the key. A field added to either record must be written here
    // too, or a raster drawn with its old value would be found again.
    o.precision(17);
    o << "<drill>" << d.drill_file_found << ' ' << d.use_format << ' ' << d.in_inches << ' ' << d.zero_suppression
      << ' ' << d.decimals << ' ' << d.size_signature << ' ' << d.confirmed << ' ' << d.x_shift << ' ' << d.y_shift
      << ' ' << d.unplated_tools.size();
    for (const int32_t t : d.unplated_tools) o << ' ' << t;
    o << "</drill><dxf>" << x.is_dxf << ' ' << x.units_inches << ' ' << x.scale << ' ' << x.selected_layers.size();
    // The count and the length prefix keep names with spaces apart: one layer "a b" gives 1 3:a b,
    // while two layers "a" and "b" give 2 1:a 1:b.
    for (const auto& s : x.selected_layers) o << ' ' << s.size() << ':' << s;
    o << ' ' << x.zero_width_line_width << ' ' << x.negative_layers.size();
    for (const auto& s : x.negative_layers) o << ' ' << s.size() << ':' << s;
    o << ' ' << x.connect_lines << ' ' << x.invert_polygons_in_polygons << ' ' << x.laser_router_width << ' '
      << x.remove_duplicates << ' ' << x.rotate_90 << ' ' << x.background_as_fill << "</dxf>";
    return o.str();
}

void set_signature(Drill_settings& drill, double x_min, double x_max, double y_min, double y_max) {
    // This is width plus height: extents of 4 by 3 give 7. Moving the drawing without resizing it
    // leaves the value alone, apart from rounding.
    drill.size_signature = x_max - x_min - y_min + y_max;
}

}  // namespace

void set_drill_format_dialog(Drill_format_dialog dialog) { dialog_hook() = std::move(dialog); }

void run_drill_format_dialog(const std::string& path, Drill_settings& drill, const Wizard_Data* wizard,
                             const World* world) {
    if (dialog_hook()) dialog_hook()(path, drill, wizard, world);
    else headless_drill_format(path, drill, wizard, world);
}

bool file_is_readable(const std::string& path) { return input_file_problem(path).empty(); }

// The drawing's own reason when it does not read (its line, an expansion beyond the limit).
static std::string dxf_failure(const std::string& path) {
    const std::string why = dxf_read_error(path);
    return why.empty() ? "not a readable DXF drawing" : why;
}

// Both words must stand on the same line, as in a FilePolarity attribute with the value Negative.
// A file that cannot be read counts as positive.
bool has_negative_file_polarity(const std::string& path) {
    std::string text, error;
    if (!read_input_file(path, text, error)) return false;
    std::istringstream in(text);
    for (std::string line; in.good() && std::getline(in, line);)
        if (line.find("FilePolarity") != std::string::npos && line.find("Negative") != std::string::npos) return true;
    return false;
}

void get_design_file_bounds(const std::string& path, double& x_min, double& x_max, double& y_min, double& y_max,
                            bool& valid, bool& negative, const DXF_settings& dxf, Drill_settings& drill,
                            const Wizard_Data* wizard, const World* world, std::string* error, bool* empty) {
    if (empty) *empty = false;
    // Before any reader looks at it: a FIFO would block, a device would be read without end.
    if (const std::string problem = input_file_problem(path); !problem.empty()) {
        valid = false;
        if (error) *error = problem;
        return;
    }
    if (dxf.is_dxf) {
        // The reader works on copies, so a drawing that fails leaves the caller's extents as they
        // were. The z range is needed only for the call and is discarded.
        double x0 = x_min, x1 = x_max, y0 = y_min, y1 = y_max, z0 = 0, z1 = 0;
        valid = get_dxf_bounds(path, dxf.selected_layers, x0, x1, y0, y1, z0, z1, dxf.units_inches,
                               static_cast<double>(dxf.scale));
        if (valid) {
            x_min = x0, x_max = x1, y_min = y0, y_max = y1;
            // The swap exchanges the two axes: 0 to 4 by 0 to 2 becomes 0 to 2 by 0 to 4.
            if (dxf.rotate_90) std::swap(x_min, y_min), std::swap(x_max, y_max);
        } else if (error) {
            *error = dxf_failure(path);
        }
        return;
    }
    negative = has_negative_file_polarity(path);
    valid = get_gerber_bounds(path, x_min, x_max, y_min, y_max, drill, error, empty);
    set_signature(drill, x_min, x_max, y_min, y_max);
    if (!drill.confirmed && drill.drill_file_found && valid) {
        run_drill_format_dialog(path, drill, wizard, world);
        // With the holes where they belong: those on the copper's washer pads are unplated.
        if (wizard || world) drill.unplated_tools = tools_on_washer_pads(path, drill, board_washer_pads(wizard, world));
        // The answer can change units, decimals or shift, so the extents read before the question
        // no longer hold. They are read again and the signature is renewed to match; confirmed
        // then keeps the question from being asked again for this record.
        valid = get_gerber_bounds(path, x_min, x_max, y_min, y_max, drill, error);
        drill.confirmed = true;
        set_signature(drill, x_min, x_max, y_min, y_max);
    }
}

std::vector<Pad_flash> board_washer_pads(const Wizard_Data* wizard, const World* world) {
    std::vector<Pad_flash> pads;
    if (wizard) {
        for (const Wizard_Layer& l : wizard->layers)
            if (!l.silkscreen && !l.dxf_settings.is_dxf && !l.drill_settings.drill_file_found) get_gerber_pads(l.path, pads);
    } else if (world) {
        // The project's own copies of its copper files.
        for (const Layer& l : world->layers) {
            if (l.type != 1 || l.source_bytes.empty() || l.dxf_settings.is_dxf || l.drill_settings.drill_file_found) continue;
            std::string error;
            // The pad reader takes a path, so the stored bytes are written out to a temporary
            // file. The object has to stay in scope until get_gerber_pads has returned.
            const Temporary_file copy(l.source_bytes, error);
            if (!copy.path.empty()) get_gerber_pads(copy.path, pads);
        }
    }
    // The readers above collect pads of all kinds; only those flagged as washers are returned.
    pads.erase(std::remove_if(pads.begin(), pads.end(), [](const Pad_flash& p) { return !p.washer; }), pads.end());
    return pads;
}

// Sets the board to the union of the extents of the layers that can be read, and returns an empty
// string on success or a message if the result is refused. Layers from 0 to 4 and from -1 to 3
// give -1 to 4. The union is built in locals, so the world keeps its old extent while drill
// questions compare against it, and also after a refusal. Drill records settled on the way stay
// changed in either case.
std::string update_layer_design_bounds(World& world) {
    bool any = false;
    double bx0 = world.x_min, bx1 = world.x_max, by0 = world.y_min, by1 = world.y_max;
    for (Layer& layer : world.layers) {
        // The copy stored in the project: the extents follow the file as imported, and the path
        // (which a project may set to any file) is not read again.
        if (layer.source_path.empty() || layer.source_bytes.empty()) continue;
        double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
        bool valid = false, negative = false;
        std::string error;
        const Temporary_file copy(layer.source_bytes, error);
        if (!copy.path.empty())
            get_design_file_bounds(copy.path, x0, x1, y0, y1, valid, negative, layer.dxf_settings,
                                   layer.drill_settings, nullptr, &world);
        if (!valid) continue;
        // The first readable layer replaces the old extent instead of widening it, so the board
        // can shrink as well as grow.
        if (!any) {
            bx0 = x0, bx1 = x1, by0 = y0, by1 = y1;
            any = true;
        } else {
            if (x0 < bx0) bx0 = x0;
            if (x1 > bx1) bx1 = x1;
            if (y0 < by0) by0 = y0;
            if (y1 > by1) by1 = y1;
        }
    }
    // With no readable layer the board stays as it is, and this is not reported as an error.
    if (!any) return {};
    // A board the project could not be opened with again (a file drawing at 1e300 inches) is not
    // taken.
    if (std::string why = project_limits::board_refusal(bx0, bx1, by0, by1, world.dpi); !why.empty())
        return "The board keeps its extent: the design files' extent would make " + why + ".";
    world.x_min = bx0, world.x_max = bx1, world.y_min = by0, world.y_max = by1;
    return {};
}

// One cache serves the whole process. Its vectors run in parallel, with index i describing the
// same raster in each, so entries must be added to and removed from all of them together.
Raster_Cache& raster_cache() {
    static Raster_Cache cache;
    return cache;
}

// The key hashes the file's bytes, not its path: an edited file gets a new key, and two copies of
// a file share one. An empty path hashes only settings and window; an unreadable file returns
// false and leaves key unset.
bool make_raster_cache_key(const std::string& path, double x_min, double x_max, double y_min, double y_max,
                           double dpi, const Drill_settings& drill, const DXF_settings& dxf, uint64_t& key) {
    std::string buffer;
    if (!path.empty()) {
        std::string error;
        if (!read_input_file(path, buffer, error)) {
            std::cout << "\nCould not open " << path << std::flush;
            return false;
        }
    }
    buffer += settings_text(drill, dxf);
    // Each number ends six digits after its point, so the values need no separator: 1 followed by
    // 12.5 reads 1.00000012.500000 and can be split in only one way.
    for (double v : {x_min, x_max, y_min, y_max, dpi}) buffer += fixed6(v);
    uint64_t h = buffer.size();
    for (char ch : buffer) {
        // The cast to a signed byte gives the same key whether or not the platform's char is
        // signed. The sum then wraps in 32 bits before it is widened: byte 0x41 gives 0x9E3779FA,
        // and 0xFF, taken as -1, gives 0x9E3779B8.
        const int8_t c = static_cast<int8_t>(ch);
        const uint32_t t = static_cast<uint32_t>(static_cast<int32_t>(c)) + 0x9E3779B9u;
        h ^= (h << 6) + (h >> 2) + static_cast<uint64_t>(t);
    }
    key = h;
    return true;
}

// Removes the least recently used raster until the total fits the limit or the cache is empty,
// adding up the sizes afresh after each removal.
void trim_raster_cache() {
    Raster_Cache& c = raster_cache();
    while (!c.keys.empty()) {
        uint64_t bytes = 0;
        // Eight pixels are counted as one byte, so a raster of 8000 by 8000 pixels weighs 8
        // million bytes against the limit.
        for (const auto& r : c.rasters) bytes += r.size() / 8;
        if (bytes <= c.limit_bytes) return;
        const size_t i = static_cast<size_t>(std::min_element(c.last_used.begin(), c.last_used.end()) - c.last_used.begin());
        debug_out() << "Garbage collection, removing element " << i << std::endl;
        const auto at = static_cast<std::ptrdiff_t>(i);
        c.keys.erase(c.keys.begin() + at);
        c.widths.erase(c.widths.begin() + at);
        c.heights.erase(c.heights.begin() + at);
        c.rasters.erase(c.rasters.begin() + at);
        c.drawn.erase(c.drawn.begin() + at);
        c.last_used.erase(c.last_used.begin() + at);
    }
}

bool rasterize_design_file(const std::string& path, const World& world, std::vector<uint8_t>& raster, int32_t& width,
                           int32_t& height, const DXF_settings& dxf, Drill_settings& drill, double x_offset,
                           double y_offset, bool mirror_x_axis, bool mirror_y_axis, double ref_x_min, double ref_x_max,
                           double ref_y_min, double ref_y_max, std::string* error, Pixel_box* drawn) {
    // The default box is the whole raster. Only the Gerber branch narrows it, when it has usable
    // extents.
    Pixel_box drawing = Pixel_box::whole();
    const double lx0 = world.x_min + x_offset, lx1 = world.x_max + x_offset;
    const double ly0 = world.y_min + y_offset, ly1 = world.y_max + y_offset;
    Raster_Cache& cache = raster_cache();
    uint64_t key = 0;
    if (make_raster_cache_key(path, lx0, lx1, ly0, ly1, world.dpi, drill, dxf, key)) {
        const auto it = std::find(cache.keys.begin(), cache.keys.end(), key);
        if (it != cache.keys.end()) {
            const size_t i = static_cast<size_t>(it - cache.keys.begin());
            width = cache.widths[i];
            height = cache.heights[i];
            raster.assign(cache.rasters[i].begin(), cache.rasters[i].end());
            // A hit takes the next counter value, which makes this entry the last that
            // trim_raster_cache would remove.
            cache.last_used[i] = cache.use_counter++;
            debug_out() << "Hash true" << std::endl;
            if (drawn) *drawn = cache.drawn[i];
            if (drill.confirmed) return true;
            // An unconfirmed drill file must still reach the format question: build anew.
            debug_out() << "Drill file configurator not shown, ask user for correct size" << std::endl;
        }
    }
    // Also discards what an unconfirmed cache hit has just copied in, so a failure below returns
    // an empty raster of size zero.
    raster.clear();
    width = height = 0;
    if (const std::string problem = input_file_problem(path); !problem.empty()) {
        if (error) *error = problem;
        return false;
    }
    if (dxf.is_dxf) {
        std::vector<int> ints;
        int w = 0, h = 0;
        if (!rasterize_dxf(path, world.dpi, dxf, ints, w, h, lx0, lx1, ly0, ly1)) {
            if (error) *error = dxf_failure(path);
            return false;
        }
        raster.resize(ints.size());
        for (size_t i = 0; i < ints.size(); ++i) raster[i] = ints[i] != 0;
        width = w, height = h;
    } else {
        int w = 0, h = 0, channels = 0;
        // Anything that is not a DXF is first tried as an image, and a null result sends it on to
        // the Gerber reader. Four channels are requested whatever the file holds, so the stride of
        // 4 and the alpha at p[3] below are valid.
        stbi_uc* image = stbi_load(path.c_str(), &w, &h, &channels, 4);
        if (image) {
            // An image is used pixel for pixel: fully transparent is empty, any colour is metal.
            raster.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
            for (size_t i = 0; i < raster.size(); ++i) {
                const stbi_uc* p = image + 4 * i;
                // Opaque black counts as empty: (0, 0, 0, 255) gives 0, while (0, 0, 1, 1) gives
                // 1.
                raster[i] = p[3] >= 1 && (p[0] || p[1] || p[2]);
            }
            stbi_image_free(image);
            // The size comes from the image itself; the board window and dpi play no part in it.
            width = w, height = h;
        } else {
            double x0 = lx0, x1 = lx1, y0 = ly0, y1 = ly1;
            if (mirror_y_axis) {
                // Reflects the window about the centre of the reference extent, with the offset
                // reversed to match. For a world of 1 to 3 in a reference of 0 to 10, s is -1 + 7
                // = 6 and the window becomes 7 to 9. Only the window moves here; the pixels are
                // not flipped.
                const double s = -(world.x_min - ref_x_min) - (world.x_max - ref_x_max);
                x0 = world.x_min + s - x_offset;
                x1 = world.x_max + s - x_offset;
            }
            if (mirror_x_axis) {
                const double s = -(world.y_min - ref_y_min) - (world.y_max - ref_y_max);
                y0 = world.y_min + s - y_offset;
                y1 = world.y_max + s - y_offset;
            }
            // The file's extents give the record its size signature and tell a drill program
            // whose format is still to be asked.
            double sx0 = std::numeric_limits<double>::max(), sx1 = -sx0, sy0 = sx0, sy1 = -sx0;
            const auto settle = [&](bool valid) {
                set_signature(drill, sx0, sx1, sy0, sy1);
                if (!drill.confirmed && drill.drill_file_found && valid) {
                    run_drill_format_dialog(path, drill, nullptr, &world);
                    drill.confirmed = true;
                }
            };
            Gerber_image img;
            if (!drill.confirmed && drill.drill_file_found) {
                // A drill program known to need the question: asked before drawing, so the
                // raster is drawn once, in the answer's format.
                settle(get_gerber_bounds(path, sx0, sx1, sy0, sy1, drill, nullptr));
                img = get_gerber_raster(path, x0, x1, y0, y1, world.dpi, drill);
            } else {
                img = get_gerber_raster_with_bounds(path, x0, x1, y0, y1, world.dpi, drill, sx0, sx1, sy0, sy1, settle);
            }
            if (!img.valid) {
                debug_out() << "temp_image.IsOk() false" << std::endl;
                if (error) *error = img.error;
                return false;
            }
            raster.resize(img.pixels.size());
            for (size_t i = 0; i < raster.size(); ++i) raster[i] = img.pixels[i] != 0;
            width = img.width, height = img.height;
            if (sx0 <= sx1 && sy0 <= sy1 && x1 > x0 && y1 > y0) {
                // The pixels whose centres lie within the extents, in the window's own grid.
                const double sx = width / (x1 - x0), sy = height / (y1 - y0);
                // Converting a double outside the int32_t range is undefined, so values are
                // clamped first; -1 remains possible for a box that ends before the first pixel.
                const auto bound = [](double v) { return static_cast<int32_t>(std::clamp(v, -1.0, 2147483646.0)); };
                // Pixel i has its centre at i + 0.5, hence the half subtracted before rounding
                // inward, and both ends are inclusive. In a 400-pixel window from 0 to 4, extents
                // of 1 to 2 give columns 100 to 199. Rows count down from y1, so the same extents
                // in y give rows 200 to 299.
                drawing = {bound(std::ceil((sx0 - x0) * sx - 0.5)), bound(std::ceil((y1 - sy1) * sy - 0.5)),
                           bound(std::floor((sx1 - x0) * sx - 0.5)), bound(std::floor((y1 - sy0) * sy - 0.5))};
            }
        }
    }
    // Trimming comes before the new raster is added, so the one just drawn is stored whatever its
    // size and is first weighed at the next trim.
    trim_raster_cache();
    // The key is computed again because drawing may have changed the drill record: its signature,
    // format and confirmed flag are part of the key. Stored under the first key, the raster would
    // be missed by the next call, which brings the settled record. The search avoids a second
    // entry when that key is already present.
    if (make_raster_cache_key(path, lx0, lx1, ly0, ly1, world.dpi, drill, dxf, key) &&
        std::find(cache.keys.begin(), cache.keys.end(), key) == cache.keys.end()) {
        cache.keys.push_back(key);
        cache.widths.push_back(width);
        cache.heights.push_back(height);
        cache.rasters.emplace_back(raster.begin(), raster.end());
        cache.drawn.push_back(drawing);
        cache.last_used.push_back(cache.use_counter++);
    }
    if (drawn) *drawn = drawing;
    return true;
}
