/*
 * Turns a job that has already been read into a World of raster layers, and separately into a
 * plain-text report. Building starts with the board's extents, because every later raster is drawn
 * against the World made from them. The job lists its layers top first while the World is filled
 * from the bottom up, so the stack is walked backwards, and silkscreens are attached to
 * neighbouring layers rather than added as their own. Unplated drills are left out of extents and
 * rasters alike, though the report still lists them.
 */
#include "import/gbrjob_world.h"

#include <map>
#include <algorithm>
#include <limits>
#include <sstream>
#include <unordered_set>

#include "import/design_files.h"
#include "persistence/project_limits.h"

namespace {

// Case matters: "Bot" is found in "Bottom" but not in "bottom".
bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// Both spellings are matched exactly, the same pairs that read_gbrjob sorts files by.
bool is_silkscreen(const std::string& type) { return type == "Silkscreen" || type == "Legend"; }
bool is_paste(const std::string& type) { return type == "SolderPaste" || type == "Paste"; }

// Files that take part in rasters and extents: all but unplated drills.
bool is_used(const Gbrjob_file& f) { return !(f.is_drill && !f.plated); }

}  // namespace

// The layer is written only after a successful, non-empty raster, so on false it keeps the
// silkscreen it had. The layer may be one of the world's own, as it is for both calls below.
bool set_layer_silkscreen_from_file(World& world, Layer& layer, const std::string& path) {
    const double dpi = world.dpi;
    // The drawing call takes the world rather than a resolution, so the world's dpi is lent out
    // for this one raster. It is put back before the result is tested, so the failure return
    // leaves it restored too.
    world.dpi = 600.0;
    std::vector<uint8_t> silk;
    int32_t w = 0, h = 0;
    Drill_settings drill;
    const bool ok = rasterize_design_file(path, world, silk, w, h, DXF_settings{}, drill, 0.0, 0.0, false, false, 0.0,
                                          0.0, 0.0, 0.0);
    world.dpi = dpi;
    if (!ok || silk.empty()) return false;
    layer.silkscreen.assign(silk.begin(), silk.end());
    layer.silkscreen_width = w;
    layer.silkscreen_height = h;
    return true;
}

World build_world_from_gerber_job(const Gbrjob& job, double dpi) {
    // An inside-out box: the first measured file replaces all four limits through min and max, and
    // a box that no file touched fails the x0 < x1 test below.
    const double big = std::numeric_limits<double>::max();
    double x0 = big, x1 = -big, y0 = big, y1 = -big;
    bool from_profile = false;
    if (job.has_profile && !job.profile_path.empty()) {
        double a = x0, b = x1, c = y0, d = y1;
        bool valid = false, negative = false;
        Drill_settings drill;
        drill.confirmed = true;  // only measured here; a drill format is settled when rasterising
        get_design_file_bounds(job.profile_path, a, b, c, d, valid, negative, DXF_settings{}, drill, nullptr, nullptr);
        if (valid && b > a) x0 = a, x1 = b, y0 = c, y1 = d, from_profile = true;
    }
    if (!from_profile) {
        // A drill through the board is listed on every layer it crosses: measured once.
        std::unordered_set<std::string> measured;
        for (const Gbrjob_layer& l : job.layers)
            for (const Gbrjob_file& f : l.files) {
                // insert(...).second is false for a path seen before, which skips the second
                // measuring.
                if (!is_used(f) || !measured.insert(f.path).second) continue;
                double a = big, b = -big, c = big, d = -big;
                bool valid = false, negative = false;
                Drill_settings drill;
                drill.confirmed = true;
                get_design_file_bounds(f.path, a, b, c, d, valid, negative, DXF_settings{}, drill, nullptr, nullptr);
                if (!valid) continue;
                x0 = std::min(x0, a), x1 = std::max(x1, b), y0 = std::min(y0, c), y1 = std::max(y1, d);
            }
        // With nothing measurable, or an extent of no width or height, the board becomes a 1 by 1
        // inch square, so the stack-up can still be built.
        if (!(x0 < x1) || !(y0 < y1)) x0 = 0.0, x1 = 1.0, y0 = 0.0, y1 = 1.0;
    }

    World world(x0, x1, y0, y1, dpi, false);
    // A board beyond the project's limits (a file drawing at 1e300 inches) is not drawn: the
    // check of the stack-up refuses it with the reason.
    if (!project_limits::board_refusal(x0, x1, y0, y1, dpi).empty()) return world;
    // The cast truncates: 2.5 inches at 600 dpi gives 1500 pixels, while 0.001 inches gives 0,
    // which is raised to 1 so the blank raster has at least one cell.
    const int32_t full_w = std::max<int32_t>(1, static_cast<int32_t>((x1 - x0) * dpi));
    const int32_t full_h = std::max<int32_t>(1, static_cast<int32_t>((y1 - y0) * dpi));
    const std::vector<uint8_t> empty(static_cast<size_t>(full_w) * static_cast<size_t>(full_h), 0);

    // Walking upwards, a bottom silkscreen is met before the copper it belongs to exists, so its
    // path waits here until the next copper layer is added, then is cleared so that no higher
    // copper gets it too.
    std::string pending_bottom_silkscreen;
    // The test comes before the decrement, so the body sees size - 1 down to 0 and an empty job
    // runs no pass, without the unsigned index wrapping inside the loop.
    for (size_t i = job.layers.size(); i-- > 0;) {
        const Gbrjob_layer& l = job.layers[i];
        if (is_silkscreen(l.type)) {
            if (l.files.empty()) continue;
            const std::string& path = l.files.front().path;
            if (contains(l.name, "Bot") || contains(l.name, "B."))
                pending_bottom_silkscreen = path;
            else if (!world.layers.empty())
                set_layer_silkscreen_from_file(world, world.layers.back(), path);
            continue;
        }
        const bool mask = l.type == "SolderMask", paste = is_paste(l.type);
        // Copper is 1 and insulating layers are 0; a type that is none of these adds no layer.
        int32_t kind = 0;
        if (l.is_copper) kind = 1;
        else if (l.is_dielectric || mask || paste) kind = 0;
        else continue;
        // Paste without a stated thickness is taken as 0.1 mm; other layers stay at 0. Millimetres
        // become inches at add_layer, so 0.1 mm is passed as about 0.0039.
        const double mm = l.thickness > 0 ? l.thickness : paste ? 0.1 : 0.0;
        const double permittivity = l.permittivity > 0 ? l.permittivity : 4.2;

        std::vector<uint8_t> raster;
        int32_t width = 0, height = 0;
        bool inverted = false;
        // Grows to cover each file that draws, and later bounds the inversion of a negative layer.
        Pixel_box drawing = Pixel_box::none();
        Drill_settings record;
        std::string first_file;
        // Each file's own number format, kept with it as the layer's further file.
        std::map<std::string, Drill_settings> formats;
        // Mask and paste files are not drawn: such a layer takes the blank raster below.
        if (!mask && !paste) {
            for (const Gbrjob_file& f : l.files) {
                if (!is_used(f)) continue;
                Drill_settings drill;
                drill.drill_file_found = f.is_drill;
                drill.in_inches = true;
                drill.zero_suppression = 0;
                drill.decimals = 4;
                drill.confirmed = false;
                std::vector<uint8_t> r;
                int32_t w = 0, h = 0;
                Pixel_box box;
                const bool drawn = rasterize_design_file(f.path, world, r, w, h, DXF_settings{}, drill, 0.0, 0.0, false,
                                                         false, 0.0, 0.0, 0.0, 0.0, nullptr, &box);
                // Stored before the result is checked, so a file that drew nothing still has its
                // format on record.
                formats[f.path] = drill;
                if (!drawn || r.empty()) continue;
                if (raster.empty()) {
                    raster = std::move(r);
                    first_file = f.path;
                    record = drill;
                } else {
                    // Files are merged as a union: a cell set in either is set, written as 0 or 1.
                    // The shorter length bounds the loop, so rasters of unequal size are not read
                    // past their end.
                    const size_t n = std::min(raster.size(), r.size());
                    for (size_t k = 0; k < n; ++k) raster[k] = raster[k] || r[k];
                }
                if (f.is_drill) record.drill_file_found = true;
                width = w, height = h;
                inverted = !f.positive;
                drawing = drawing.joined(box);
            }
        }
        // A layer without artwork keeps its place and thickness in the stack. Clearing the
        // inversion keeps the blank from being turned into solid metal.
        if (raster.empty()) {
            raster = empty;
            width = full_w, height = full_h;
            inverted = false;
        }
        // Every dielectric of a job is an insulating one (vias or not): a dielectric without the
        // flag would be the copper body of a thick electric layer.
        world.add_layer(kind, raster, width, height, permittivity, mm / 25.4, first_file, true, DXF_settings{}, record,
                        inverted);
        // This reference holds only until the next add_layer, which may move the layers in memory.
        Layer& added = world.layers.back();
        if (inverted) added.invert_within(drawing);  // a negative file's clearances, made metal as a refresh makes them
        added.name = l.name;
        bool first = true;
        for (const Gbrjob_file& f : l.files) {
            if (!is_used(f)) continue;
            if (first) {
                first = false;
                continue;
            }
            const auto format = formats.find(f.path);
            // Null is passed for a file that was never drawn, as in mask and paste layers.
            added.add_source_file(f.path, format == formats.end() ? nullptr : &format->second);
        }
        if (l.is_copper && !pending_bottom_silkscreen.empty()) {
            set_layer_silkscreen_from_file(world, world.layers.back(), pending_bottom_silkscreen);
            pending_bottom_silkscreen.clear();
        }
    }
    // Layers of zero thickness, such as a mask whose thickness the job omits, keep the material
    // they were created with.
    for (Layer& layer : world.layers)
        if (layer.thickness > 0) layer.layer_material = 2;  // "PCB"
    return world;
}

// Works from the job alone and opens no file. Values appear as the job holds them, so paste
// without a thickness reads 0 mm here although it is built at 0.1 mm. The bracketed index counts
// from the top, opposite to the order in which the World is filled.
std::string gerber_job_summary(const Gbrjob& job) {
    std::ostringstream out;
    if (job.has_profile)
        out << "Profile / Outline File: " << job.profile_path << "\n\n";
    else
        out << "No Profile / Outline file declared in job.\n\n";
    out << "--- Stackup Layers ---\n";
    for (size_t i = 0; i < job.layers.size(); ++i) {
        const Gbrjob_layer& l = job.layers[i];
        out << "[" << i << "] " << l.name << "\n";
        out << "    Class:        "
            << (l.is_copper ? "Electric (Copper)" : l.is_dielectric ? "Dielectric" : "Surface/Mask") << "\n";
        out << "    Material:     " << (l.material.empty() ? "N/A" : l.material) << "\n";
        out << "    Thickness:    " << l.thickness << " mm\n";
        out << "    Permittivity: " << l.permittivity << "\n";
        if (l.files.empty()) {
            out << "    Files:        (None)\n";
        } else {
            out << "    Files:\n";
            for (const Gbrjob_file& f : l.files) {
                out << "      - Path:     " << f.path << "\n";
                out << "        Polarity: " << (f.positive ? "Positive" : "Negative") << "\n";
                if (f.is_drill) {
                    out << "        Type:     DRILL (" << (f.plated ? "PTH" : "NPTH") << ")\n";
                    out << "        Span:     Copper Layer " << f.span_from << " to " << f.span_to << "\n";
                } else {
                    out << "        Type:     GERBER\n";
                }
            }
        }
        out << "\n";
    }
    return out.str();
}
