#include "import/stackup_generation.h"

#include <filesystem>
#include <iostream>
#include <new>
#include <stdexcept>

#include "import/design_files.h"
#include "persistence/project_limits.h"

int remove_wizard_layer(std::vector<Wizard_Layer>& layers, int index) {
    if (index < 0) return index;
    if (index >= static_cast<int>(layers.size())) return index == 0 ? 0 : index - 1;
    layers.erase(layers.begin() + index);
    if (index < static_cast<int>(layers.size())) return index;
    return index == 0 ? 0 : index - 1;
}

namespace {

bool rasterize_entry(const Wizard_Layer& e, Drill_settings& drill, const World& world, std::vector<uint8_t>& raster,
                     int32_t& w, int32_t& h, Pixel_box* drawn = nullptr) {
    if (e.path.empty()) return false;
    return rasterize_design_file(e.path, world, raster, w, h, e.dxf_settings, drill, e.x_offset, e.y_offset, false,
                                 false, 0.0, 0.0, 0.0, 0.0, nullptr, drawn);
}

// Names the new stack's layers for what they are, so the stack-up editor lists "Top copper",
// "Dielectric 1" and so on rather than numbers: copper layers by their place from the top, the
// dielectrics between them counted from the top, the dielectric above the top copper "Overlay"
// and the one under the bottom copper "Bottom dielectric". A layer made from a design file
// carries that file's name too. The bare electrode sheets that bound a copper slab are named
// after it.
void name_generated_layers(World& world) {
    auto& layers = world.layers;
    const size_t n = layers.size();
    // Type 0 is a dielectric (a copper slab when it is no via layer); every other type conducts.
    auto is_electric = [](const Layer& l) { return l.type != 0; };
    auto is_ordinary_dielectric = [](const Layer& l) { return l.type == 0 && l.via_drill_layer; };
    auto slab = [&](size_t i) { return i < n && layers[i].type == 0 && !layers[i].via_drill_layer; };
    auto side_sheet = [&](size_t i) {
        return is_electric(layers[i]) && layers[i].source_path.empty() && (slab(i + 1) || (i > 0 && slab(i - 1)));
    };
    auto copper = [&](size_t i) { return slab(i) || (is_electric(layers[i]) && !side_sheet(i)); };
    size_t coppers = 0, top_copper = n, bottom_copper = n;
    for (size_t i = 0; i < n; ++i)
        if (copper(i)) {
            ++coppers;
            if (bottom_copper == n) bottom_copper = i;
            top_copper = i;
        }
    size_t inner_dielectrics = 0;
    for (size_t i = 0; i < n; ++i)
        inner_dielectrics += is_ordinary_dielectric(layers[i]) && i > bottom_copper && i < top_copper;
    std::vector<std::string> role(n);
    size_t copper_rank = 0, dielectric_rank = 0;
    for (size_t i = n; i-- > 0;) {
        if (copper(i)) {
            ++copper_rank;
            role[i] = copper_rank == 1 ? "Top copper"
                      : copper_rank == coppers ? "Bottom copper"
                                               : "Inner copper " + std::to_string(copper_rank - 1);
        } else if (is_ordinary_dielectric(layers[i])) {
            if (coppers == 0 || i > top_copper) role[i] = "Overlay";
            else if (i < bottom_copper) role[i] = "Bottom dielectric";
            else role[i] = inner_dielectrics == 1 ? "Dielectric" : "Dielectric " + std::to_string(++dielectric_rank);
        }
    }
    for (size_t i = 0; i < n; ++i)
        if (role[i].empty() && side_sheet(i)) role[i] = slab(i + 1) ? role[i + 1] + " bottom side" : role[i - 1] + " top side";
    for (size_t i = 0; i < n; ++i) {
        if (role[i].empty() || !layers[i].name.empty()) continue;
        const std::string file = std::filesystem::path(layers[i].source_path).filename().string();
        layers[i].name = file.empty() ? role[i] : role[i] + " (" + file + ")";
    }
}

World build(Wizard_Data& wizard, const Stackup_message& say) {
    auto& layers = wizard.layers;
    // Silkscreens go onto the metal layer below them (the bottom one onto the layer above).
    for (size_t i = 0; i < layers.size();) {
        if (!layers[i].silkscreen) {
            ++i;
            continue;
        }
        if (i > 0) layers[i - 1].silkscreen_path = layers[i].path;
        else if (layers.size() >= 2) layers[1].silkscreen_path = layers[i].path;
        layers.erase(layers.begin() + static_cast<long>(i));
    }
    World world(wizard.x_min, wizard.x_max, wizard.y_min, wizard.y_max, wizard.dpi, wizard.fit_to_design);

    Wizard_Layer via;
    via.path = wizard.via_path;
    via.dxf_settings = wizard.via_dxf_settings;
    via.drill_settings = wizard.via_drill_settings;
    // A drill first settled here takes its unplated tools from the washer pads of the copper,
    // as one settled in the wizard does.
    std::vector<Pad_flash> washers;
    bool washers_read = false;
    auto settle_washers = [&](const std::string& path, Drill_settings& drill, bool was_confirmed) {
        if (was_confirmed || !drill.drill_file_found) return;
        if (!washers_read) washers = board_washer_pads(&wizard, nullptr), washers_read = true;
        drill.unplated_tools = tools_on_washer_pads(path, drill, washers);
    };
    if (!via.path.empty()) {
        // Reads the via file's polarity and settles an unconfirmed drill format once, so every
        // via layer carries the same format.
        const bool confirmed = via.drill_settings.confirmed;
        get_design_file_bounds(via.path, via.x_min, via.x_max, via.y_min, via.y_max, via.extents_valid, via.invert,
                               wizard.via_dxf_settings, via.drill_settings, nullptr, nullptr);
        settle_washers(via.path, via.drill_settings, confirmed);
    }
    via.uses_copper_thickness = true;
    via.is_via_layer = true;
    // The further drill files, each settled in its own format once, like the via file.
    std::vector<Via_file> further = wizard.further_via_files;
    for (Via_file& f : further) {
        double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
        bool valid = false, negative = false;
        const bool confirmed = f.drill_settings.confirmed;
        get_design_file_bounds(f.path, x0, x1, y0, y1, valid, negative, DXF_settings{}, f.drill_settings, nullptr,
                               nullptr);
        settle_washers(f.path, f.drill_settings, confirmed);
    }
    // A via layer's raster holds the holes of every drill file of the board.
    auto rasterize_stack_entry = [&](Wizard_Layer& e, std::vector<uint8_t>& raster, int32_t& w, int32_t& h,
                                     Pixel_box* drawn = nullptr) {
        bool ok = rasterize_entry(e, e.drill_settings, world, raster, w, h, drawn);
        if (!e.is_via_layer) return ok;
        for (Via_file& f : further) {
            std::vector<uint8_t> more;
            int32_t mw = 0, mh = 0;
            if (!rasterize_design_file(f.path, world, more, mw, mh, DXF_settings{}, f.drill_settings, e.x_offset,
                                       e.y_offset, false, false, 0.0, 0.0, 0.0, 0.0))
                continue;
            if (!ok) {
                raster = std::move(more), w = mw, h = mh, ok = true;
                continue;
            }
            if (raster.size() != more.size()) continue;  // both cover the same board window
            for (size_t i = 0; i < raster.size(); ++i)
                if (more[i] != 0) raster[i] = 1;
        }
        return ok;
    };

    const size_t n = layers.size();
    double c = wizard.copper_thickness;
    const double d = n >= 2 ? static_cast<double>(n - 1) : 1.0;
    double v;
    if (c > 0) {
        for (auto& e : layers) e.uses_copper_thickness = true;
        v = (wizard.total_thickness - static_cast<double>(n) * c) / d;
    } else {
        c = 0.0;
        wizard.copper_thickness = 0.0;
        v = wizard.total_thickness / d;
    }
    v = std::max(0.00004, v);
    if (!(v >= 0.00004)) v = 0.00004;

    std::vector<Wizard_Layer> stack;
    if (n >= 2) {
        for (size_t i = 0; i < n; ++i) {
            if (i > 0) stack.push_back(via);
            stack.push_back(layers[i]);
        }
    } else {
        stack.push_back(via);
        if (n == 1) stack.push_back(layers[0]);
    }
    layers = stack;

    int32_t cur_w = 0, cur_h = 0;
    for (auto& e : layers) {
        std::vector<uint8_t> scratch;
        int32_t w = 0, h = 0;
        if (rasterize_stack_entry(e, scratch, w, h) && static_cast<int64_t>(w) * h != 0) {
            cur_w = w, cur_h = h;
            break;
        }
    }
    for (auto& e : layers) {
        const int kind = !e.uses_copper_thickness ? 1 : 0;
        const double thickness = !e.uses_copper_thickness ? v : e.is_via_layer ? v : c;
        std::vector<uint8_t> raster;
        int32_t w = 0, h = 0;
        Pixel_box drawn;
        if (rasterize_stack_entry(e, raster, w, h, &drawn)) {
            world.add_layer(kind, raster, w, h, wizard.permittivity, thickness, e.path, e.is_via_layer, e.dxf_settings,
                            e.drill_settings, e.invert);
            // A negative file draws the clearances: the layer holds their complement within the
            // plane's drawing from the first build, as every later refresh of it makes it.
            if (e.invert) world.layers.back().invert_within(drawn);
            // Stored with the layer, so that the project keeps and rebuilds every file's holes.
            if (e.is_via_layer)
                for (const Via_file& f : further) world.layers.back().add_source_file(f.path, &f.drill_settings);
            cur_w = w, cur_h = h;
            if (!e.silkscreen_path.empty()) {
                const double dpi = world.dpi;
                world.dpi = 600.0;
                std::vector<uint8_t> silk;
                int32_t sw = 0, sh = 0;
                Drill_settings& drill = world.layers.back().drill_settings;
                const bool ok = rasterize_design_file(e.silkscreen_path, world, silk, sw, sh, DXF_settings{}, drill,
                                                      e.x_offset, e.y_offset, false, false, 0.0, 0.0, 0.0, 0.0);
                world.dpi = dpi;
                if (ok) {
                    Layer& top = world.layers.back();
                    top.silkscreen.assign(silk.begin(), silk.end());
                    top.silkscreen_width = sw;
                    top.silkscreen_height = sh;
                } else {
                    say("The selected file could not be used as a silkscreen.\nAre you sure it is a Gerber or Drill file?");
                }
            }
        } else if (static_cast<int64_t>(cur_w) * cur_h != 0) {
            world.add_layer(kind, std::vector<uint8_t>(static_cast<size_t>(cur_w) * static_cast<size_t>(cur_h), 0),
                            cur_w, cur_h, wizard.permittivity, thickness, e.path, e.is_via_layer, e.dxf_settings,
                            e.drill_settings, e.invert);
        }
    }
    if (!layers.empty() && !layers.front().uses_copper_thickness && world.get_number_of_layers() > 0 &&
        world.get_layer_type(0) == 0)
        world.layers.erase(world.layers.begin());
    if (world.get_number_of_layers() > 0 && world.get_layer_type(0) == 0) {
        const Layer& bottom = world.layers.front();
        const size_t count = static_cast<size_t>(std::max(0, bottom.width)) * static_cast<size_t>(std::max(0, bottom.height));
        Layer e(1, wizard.permittivity, bottom.width, bottom.height, wizard.total_thickness,
                std::vector<uint8_t>(count, 0), "", true, DXF_settings{}, Drill_settings{});
        world.layers.insert(world.layers.begin(), std::move(e));
    }
    if (world.get_number_of_layers() > 0 && world.layers.back().type == 0) world.add_layer_on_top();
    for (Layer& l : world.layers)
        if (l.thickness > 0) l.layer_material = 2;
    name_generated_layers(world);
    return world;
}

}  // namespace

std::string wizard_refusal(const Wizard_Data& wizard) {
    std::string why = project_limits::board_refusal(wizard.x_min, wizard.x_max, wizard.y_min, wizard.y_max, wizard.dpi);
    if (why.empty()) why = project_limits::layer_thickness_refusal(wizard.total_thickness);
    if (why.empty()) why = project_limits::layer_thickness_refusal(wizard.copper_thickness);
    if (why.empty()) why = project_limits::dielectric_permittivity_refusal(wizard.permittivity);
    return why;
}

World generate_stackup_from_wizard(Wizard_Data& wizard, const Stackup_message& message) {
    const Stackup_message say = message ? message : [](const std::string& t) { std::cout << t << std::endl; };
    // Checked before any raster is drawn at the board's size, and again on what was built: a
    // stack-up the project could not be opened with again is not made.
    std::string why = wizard_refusal(wizard);
    try {
        if (why.empty()) {
            World world = build(wizard, say);
            why = project_limits::world_refusal(world);
            if (why.empty()) return world;
        }
        say("The stack-up cannot be made: " + why + ".");
        return World();
    } catch (const std::exception&) {
        say("An exception occurred when generating the stack-up.\nThis is most likely due to Korvel running out of "
            "memory,\nreducing the DPI or the dimension of the stackup should\nhelp you avoid this issue.");
        return World();
    }
}
