#include "world.h"

#include <algorithm>
#include <deque>
#include <iostream>
#include <string>

#include "debug_output.h"

World::World() = default;

World::World(double x_min_, double x_max_, double y_min_, double y_max_, double dpi_, bool fit_layout_to_design_)
    : dpi(dpi_), fit_layout_to_design(fit_layout_to_design_), x_min(x_min_), x_max(x_max_), y_min(y_min_), y_max(y_max_) {}

int32_t World::get_layer_type(uint32_t index) const {
    if (index >= layers.size()) return 0;
    return layers[index].get_type();
}

double World::get_top_layer_position(int32_t index) const {
    if (index < 0 || layers.empty()) return 0.0;
    const size_t last = std::min(static_cast<size_t>(index), layers.size() - 1);
    double z = 0.0;
    for (size_t i = 0; i <= last; ++i) z += layers[i].thickness;
    return z;
}

double World::get_stack_height() const {
    double z = 0.0;
    for (const Layer& l : layers) z += l.thickness;
    return z;
}

uint8_t World::get_pixel(const V3i& position) const {
    if (position.z < 0 || static_cast<size_t>(position.z) >= layers.size()) return 0;
    return layers[static_cast<size_t>(position.z)].get_pixel(position);
}

V3i World::convert_position_to_layer(const V3i& position, int32_t to_layer) const {
    const auto n = static_cast<int64_t>(layers.size());
    if (to_layer < 0 || to_layer >= n || position.z < 0 || position.z >= n) return position;
    const Layer& from = layers[static_cast<size_t>(position.z)];
    const Layer& to = layers[static_cast<size_t>(to_layer)];
    // A layer without a raster has no pixel to map from.
    if (from.width <= 0 || from.height <= 0) return position;
    const double x = static_cast<double>(position.x) * to.width / from.width;
    const double y = static_cast<double>(position.y) * to.height / from.height;
    return {static_cast<int32_t>(x), static_cast<int32_t>(y), to_layer};
}

void World::make_unique_layer_name(size_t index) {
    if (index >= layers.size() || !layers[index].name.empty()) return;
    for (uint64_t n = 0;; ++n) {
        const std::string candidate = "Layer " + std::to_string(n);
        bool taken = false;
        for (const Layer& l : layers) taken = taken || l.name == candidate;
        if (!taken) {
            layers[index].name = candidate;
            return;
        }
    }
}

void World::propagate_model_transform(World_Model& model) {
    size_t s = world_models.size();
    for (size_t i = 0; i < world_models.size(); ++i)
        if (&world_models[i] == &model) s = i;
    if (s == world_models.size()) return;
    // Take the placement first: the given model is one of those overwritten.
    const V3d position = model.position;
    const V3d angles = model.angles;
    const auto rotation = model.rotation;
    const auto inverse_rotation = model.inverse_rotation;
    std::vector<bool> visited(world_models.size(), false);
    std::deque<int64_t> queue{static_cast<int64_t>(s)};
    while (!queue.empty()) {
        const int64_t i = queue.front();
        queue.pop_front();
        if (i < 0 || static_cast<size_t>(i) >= world_models.size() || visited[static_cast<size_t>(i)]) continue;
        visited[static_cast<size_t>(i)] = true;
        World_Model& m = world_models[static_cast<size_t>(i)];
        m.position = position;
        m.angles = angles;
        m.rotation = rotation;
        m.inverse_rotation = inverse_rotation;
        queue.push_back(m.move_together_with);
        for (size_t j = 0; j < world_models.size(); ++j)
            if (world_models[j].move_together_with == i) queue.push_back(static_cast<int64_t>(j));
    }
}

// ---------------------------------------------------------------- stack-up editing

bool is_conductor_slab(const Layer& l) { return l.type == 0 && !l.via_drill_layer; }

namespace {

bool is_electric(const Layer& l) { return l.type != 0; }
bool is_ordinary_dielectric(const Layer& l) { return l.type == 0 && l.via_drill_layer; }
void clear_and_hide(Layer& l) {
    l.thickness = 0.0;
    l.mirror_x = false;
    l.mirror_y = false;
    l.inverted = false;
    l.source_path.clear();
    l.source_bytes.clear();
    std::fill(l.pixels.begin(), l.pixels.end(), uint8_t{0});
    l.dxf_settings = DXF_settings{};
    l.drill_settings = Drill_settings{};
    l.hidden = true;
}

}  // namespace

bool is_valid_layer_order(const std::vector<Layer>& layers) {
    for (size_t i = 1; i < layers.size(); ++i)
        if (is_electric(layers[i]) == is_electric(layers[i - 1])) return false;
    if (layers.size() == 1 && is_electric(layers[0])) return false;
    return true;
}

bool is_valid_layer_order_without(const std::vector<Layer>& layers, int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= layers.size()) return false;
    std::vector<Layer> copy = layers;
    copy.erase(copy.begin() + index);
    return is_valid_layer_order(copy);
}

// Both rasters are anchored at the board's top-left corner, as rasters cropped or padded to the
// board are, so pixel (x, y) of one lies over pixel (x, y) of the other even when a layer was
// fitted to the board and its neighbours were not. A target that holds no metal yet takes the
// source's size; one that does keeps its size and its metal and gains the source's metal over the
// pixels both share. Source metal that the target cannot hold is reported, never the target wiped.
namespace {

// A layer as a message names it: its place in the stack-up when it is one of the world's, and its
// name or the file it came from.
std::string stamp_label(const World& world, const Layer& layer) {
    std::string label = "layer";
    for (size_t i = 0; i < world.layers.size(); ++i)
        if (&world.layers[i] == &layer) label += " " + std::to_string(i + 1) + " from the bottom";
    if (!layer.name.empty()) {
        label += " \"" + layer.name + "\"";
    } else if (!layer.source_path.empty()) {
        const size_t slash = layer.source_path.find_last_of('/');
        label += " (" + (slash == std::string::npos ? layer.source_path : layer.source_path.substr(slash + 1)) + ")";
    }
    return label + ", " + std::to_string(layer.width) + " x " + std::to_string(layer.height) + " pixels";
}

}  // namespace

void stamp_layer_on_layer(const World& world, const Layer& source, Layer& target) {
    if (target.width != source.width || target.height != source.height) {
        const bool bare = std::none_of(target.pixels.begin(), target.pixels.end(), [](uint8_t v) { return v != 0; });
        if (bare) {
            target.width = source.width;
            target.height = source.height;
            target.pixels.assign(static_cast<size_t>(target.pixel_count()), 0);
        }
    }
    bool dropped = false;
    for (int32_t y = 0; y < source.height; ++y)
        for (int32_t x = 0; x < source.width; ++x)
            if (source.get_pixel({x, y, 0}) != 0 && !target.set_pixel({x, y, 0}, 1)) dropped = true;
    if (dropped)
        std::cerr << "Wrong layer size for layer in stamp_layer_on_layer: metal of " << stamp_label(world, source)
                  << ", lies beyond " << stamp_label(world, target) << "\n";
}

void World::restamp_layers() {
    const size_t n = layers.size();
    for (Layer& l : layers) {
        if (!l.source_path.empty()) continue;
        std::fill(l.pixels.begin(), l.pixels.end(), uint8_t{0});
        if (l.editor.applied_count > 0) l.editor.apply_to_layer(*this, l);
    }
    for (size_t k = 0; k < n; ++k) {
        if (layers[k].type != 0 || !layers[k].has_content()) continue;
        if (k > 0) stamp_layer_on_layer(*this, layers[k], layers[k - 1]);
        if (k + 1 < n) stamp_layer_on_layer(*this, layers[k], layers[k + 1]);
    }
    auto stampable_slab = [&](size_t j) { return is_conductor_slab(layers[j]) && !layers[j].source_path.empty(); };
    for (size_t k = 0; k < n; ++k) {
        if (!is_ordinary_dielectric(layers[k]) || !layers[k].has_content()) continue;
        if (k > 1 && stampable_slab(k - 2)) stamp_layer_on_layer(*this, layers[k], layers[k - 2]);
        if (k + 2 < n && stampable_slab(k + 2)) stamp_layer_on_layer(*this, layers[k], layers[k + 2]);
    }
}

void World::add_layer(int32_t type, const std::vector<uint8_t>& pixels, int32_t width, int32_t height,
                      double permittivity, double thickness, const std::string& source_path, bool via_drill_layer,
                      const DXF_settings& dxf_settings, const Drill_settings& drill_settings, bool inverted) {
    const bool electric = type != 0;
    if (layers.empty() || is_electric(layers.back()) == electric) {
        const int64_t count = width > 0 && height > 0 ? static_cast<int64_t>(width) * height : 0;
        layers.emplace_back(electric ? 0 : 1, permittivity, width, height, thickness,
                            std::vector<uint8_t>(static_cast<size_t>(count), 0), std::string(), true, DXF_settings{},
                            Drill_settings{});
    }
    layers.emplace_back(type, permittivity, width, height, thickness, pixels, source_path,
                        electric ? true : via_drill_layer, dxf_settings, drill_settings);
    layers.back().inverted = inverted;
}

void World::add_layer_on_top() {
    double permittivity = 1.0;
    double thickness = 0.1;
    for (size_t i = layers.size(); i-- > 0;)
        if (layers[i].type == 0) {
            permittivity = layers[i].permittivity;
            thickness = layers[i].thickness;
            break;
        }
    const std::vector<uint8_t> one_empty_pixel(1, 0);
    if (layers.empty())
        add_layer(0, one_empty_pixel, 1, 1, permittivity, thickness, "", true, DXF_settings{}, Drill_settings{}, false);
    add_layer(1, one_empty_pixel, 1, 1, permittivity, thickness, "", true, DXF_settings{}, Drill_settings{}, false);
}

int32_t World::move_layer(int32_t a, int32_t b) {
    const int64_t n = static_cast<int64_t>(layers.size());
    auto inside = [n](int64_t i) { return i >= 0 && i < n; };
    if (!inside(a) || !inside(static_cast<int64_t>(a) + b) || b == 0) return a;
    auto at = [this](int64_t i) -> Layer& { return layers[static_cast<size_t>(i)]; };
    const bool moving_ordinary = at(a).via_drill_layer;
    auto is_target = [&](int64_t j) {
        if (moving_ordinary) return at(j).via_drill_layer;
        if (is_conductor_slab(at(j))) return true;
        if (!is_electric(at(j))) return false;
        const bool below_ok = j - 1 < 0 || is_ordinary_dielectric(at(j - 1));
        const bool above_ok = j + 1 >= n || is_ordinary_dielectric(at(j + 1));
        return below_ok && above_ok;
    };
    int64_t j = static_cast<int64_t>(a) + b;
    while (inside(j) && !is_target(j)) j += b;
    if (!inside(j)) return a;

    if (at(a).type == at(j).type) {
        std::swap(at(a), at(j));
        if (is_valid_layer_order(layers)) return static_cast<int32_t>(j);
        std::swap(at(a), at(j));
        return a;
    }
    const int64_t m = is_electric(at(a)) ? j : a;  // the dielectric one
    const int64_t e = is_electric(at(a)) ? a : j;  // the electric one
    if (m == 0 || m == n - 1) return a;
    std::vector<Layer> rearranged;
    rearranged.reserve(layers.size());
    for (int64_t i = 0; i < n; ++i) {
        if (i == m) {
            rearranged.push_back(at(e));
        } else if (i == e) {
            rearranged.push_back(at(m - 1));
            rearranged.push_back(at(m));
            rearranged.push_back(at(m + 1));
        } else if (i != m - 1 && i != m + 1) {
            rearranged.push_back(at(i));
        }
    }
    if (!is_valid_layer_order(rearranged)) return a;
    int64_t result = j;
    if (at(j).type == 0) result += b;
    if (at(a).type == 0) result -= b;
    layers = std::move(rearranged);
    return static_cast<int32_t>(result);
}

bool World::delete_layer(int32_t& c) {
    const int64_t n = static_cast<int64_t>(layers.size());
    if (c < 0 || c >= n) return false;
    std::vector<Layer> saved = layers;
    auto at = [this](int64_t i) -> Layer& { return layers[static_cast<size_t>(i)]; };
    auto remove = [this](int64_t i) { layers.erase(layers.begin() + i); };
    auto fail = [&]() {
        layers = std::move(saved);
        return false;
    };
    if (is_electric(at(c)) && !at(c).via_drill_layer) {
        clear_and_hide(at(c));
    } else if (is_conductor_slab(at(c))) {
        if (c < 1 || c + 1 >= n) {
            debug_out() << "Size error in delete_layer\n";
            return fail();
        }
        if (!is_electric(at(c - 1)) || !is_electric(at(c + 1))) {
            debug_out() << "Bad layer formatting for thick electric in delete_layer\n";
            return fail();
        }
        remove(c);
        remove(c);
        clear_and_hide(at(c - 1));
    } else {
        auto hidden_electric = [&](int64_t i) { return is_electric(at(i)) && at(i).hidden; };
        if (c > 0 && hidden_electric(c - 1)) {
            remove(c);
            remove(c - 1);
        } else if (c + 1 < n && hidden_electric(c + 1)) {
            remove(c + 1);
            remove(c);
        } else {
            return fail();
        }
    }
    if (!is_valid_layer_order(layers)) return fail();
    const int64_t count = static_cast<int64_t>(layers.size());
    c = static_cast<int32_t>(std::max<int64_t>(0, c + 1 < count ? c + 1 : c - 1));
    return true;
}
