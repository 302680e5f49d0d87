#include "layer.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>

#include "debug_output.h"
#include "input_file.h"

namespace {

// Reads a whole file as raw bytes. On failure prints the diagnostic and returns false.
bool read_whole_file(const std::string& path, std::vector<char>& bytes) {
    std::string text, error;
    if (!read_input_file(path, text, error)) {
        // A file that does not open keeps the short line; a special or oversized file says why.
        const std::string refused = input_file_refusal(path);
        std::cout << "\n" << (refused.empty() ? "Could not open " + path : refused);
        return false;
    }
    bytes.assign(text.begin(), text.end());
    return true;
}

constexpr uint64_t rotl(uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }

constexpr uint64_t mix_block(uint64_t k) {
    k *= 0x87c37b91114253d5ull;
    k = rotl(k, 31);
    k *= 0x4cf5ad432745937full;
    return k;
}

}  // namespace

uint64_t murmur_hash64(const void* data, size_t length, uint64_t seed) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    uint64_t h = seed;
    const size_t blocks = length / 8;
    for (size_t i = 0; i < blocks; ++i) {
        uint64_t k = 0;
        for (int b = 7; b >= 0; --b) k = (k << 8) | bytes[i * 8 + static_cast<size_t>(b)];
        h ^= mix_block(k);
        h = rotl(h, 27);
        h = h * 5 + 0x52dce729;
    }
    const size_t tail = length % 8;
    if (tail != 0) {
        uint64_t k = 0;
        for (size_t b = tail; b-- > 0;) k = (k << 8) | bytes[blocks * 8 + b];
        h ^= mix_block(k);
    }
    h ^= static_cast<uint64_t>(length);
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
}

double material_permittivity(int32_t layer_material, double current_permittivity) {
    switch (layer_material) {
        case 1: return 1.0;
        case 2: return 4.8;
        case 3: return 3.4;
        case 4: return 7.0;
        default: return current_permittivity;
    }
}

Layer::Layer(int32_t type_, double permittivity_, int32_t width_, int32_t height_, double thickness_,
             const std::vector<uint8_t>& pixels_, const std::string& source_path_, bool via_drill_layer_,
             const DXF_settings& dxf_settings_, const Drill_settings& drill_settings_)
    : type(type_),
      width(width_),
      height(height_),
      thickness(thickness_),
      permittivity(permittivity_),
      source_path(source_path_),
      via_drill_layer(via_drill_layer_),
      dxf_settings(dxf_settings_),
      drill_settings(drill_settings_) {
    load_source_file(source_path_);
    if (type == 1) {
        thickness = 0.0;
        via_drill_layer = false;
    }
    pixels = pixels_;
    if (static_cast<int64_t>(pixels.size()) != pixel_count()) debug_out() << "\nMaterial size mismatch";
}

int64_t Layer::pixel_count() const {
    if (width <= 0 || height <= 0) return 0;
    return static_cast<int64_t>(width) * static_cast<int64_t>(height);
}

int64_t Layer::index_of(int64_t x, int64_t y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return -1;
    const int64_t i = x + static_cast<int64_t>(width) * y;
    return i < static_cast<int64_t>(pixels.size()) ? i : -1;
}

uint8_t Layer::get_pixel(const V3i& position) const {
    const int64_t i = index_of(position.x, position.y);
    return i < 0 ? 0 : pixels[static_cast<size_t>(i)];
}

bool Layer::set_pixel(const V3i& position, uint8_t value) {
    const int64_t i = index_of(position.x, position.y);
    if (i < 0) return false;
    pixels[static_cast<size_t>(i)] = value;
    return true;
}

void Layer::mirror_y_pixels() {
    if (pixels.empty() || width <= 0 || height <= 0) return;
    const size_t w = static_cast<size_t>(width);
    // Only whole rows that the raster really holds take part.
    const size_t rows = std::min(static_cast<size_t>(height), pixels.size() / w);
    for (size_t top = 0, bottom = rows; top + 1 < bottom; ++top) {
        --bottom;
        std::swap_ranges(pixels.begin() + static_cast<ptrdiff_t>(top * w),
                         pixels.begin() + static_cast<ptrdiff_t>((top + 1) * w),
                         pixels.begin() + static_cast<ptrdiff_t>(bottom * w));
    }
}

void Layer::mirror_x_pixels() {
    if (pixels.empty() || width <= 0 || height <= 0) return;
    const size_t w = static_cast<size_t>(width);
    const size_t rows = std::min(static_cast<size_t>(height), pixels.size() / w);
    for (size_t r = 0; r < rows; ++r) {
        auto first = pixels.begin() + static_cast<ptrdiff_t>(r * w);
        std::reverse(first, first + static_cast<ptrdiff_t>(w));
    }
}

void Layer::invert() {
    const size_t n = std::min(static_cast<size_t>(pixel_count()), pixels.size());
    for (size_t i = 0; i < n; ++i) pixels[i] ^= 1u;
}

Pixel_box Pixel_box::joined(const Pixel_box& o) const {
    if (first_column > last_column || first_row > last_row) return o;
    if (o.first_column > o.last_column || o.first_row > o.last_row) return *this;
    return {std::min(first_column, o.first_column), std::min(first_row, o.first_row),
            std::max(last_column, o.last_column), std::max(last_row, o.last_row)};
}

void Layer::invert_within(const Pixel_box& drawn) {
    const int64_t w = std::max(0, width);
    const int64_t rows = w == 0 ? 0 : std::min<int64_t>(std::max(0, height), static_cast<int64_t>(pixels.size()) / w);
    const int64_t c0 = std::max(0, drawn.first_column), c1 = std::min<int64_t>(drawn.last_column, w - 1);
    const int64_t r0 = std::max(0, drawn.first_row), r1 = std::min<int64_t>(drawn.last_row, rows - 1);
    for (int64_t r = r0; r <= r1; ++r)
        for (int64_t c = c0; c <= c1; ++c) pixels[static_cast<size_t>(r * w + c)] ^= 1u;
}

void Layer::clear() {
    source_path.clear();
    pixels.assign(static_cast<size_t>(pixel_count()), 0);
    mirror_x = false;
    mirror_y = false;
    inverted = false;
    source_bytes.clear();
    additional_filenames.clear();
    additional_files.clear();
    additional_drill_settings.clear();
}

void Layer::load_source_file(const std::string& path) {
    if (path.empty()) {
        source_bytes.clear();
        return;
    }
    std::vector<char> bytes;
    if (!read_whole_file(path, bytes)) {
        source_bytes.clear();
        return;
    }
    source_bytes = std::move(bytes);
    source_path = path;
}

void Layer::set_pixels(const std::vector<uint8_t>& new_pixels, int32_t new_width, int32_t new_height,
                       const std::string& path) {
    if (!path.empty()) load_source_file(path);
    pixels = new_pixels;
    width = new_width;
    height = new_height;
    if (static_cast<int64_t>(pixels.size()) != pixel_count()) debug_out() << "\nMaterial size mismatch";
}

bool Layer::add_source_file(const std::string& path, const Drill_settings* drill) {
    if (path.empty()) return false;
    std::vector<char> bytes;
    if (!read_whole_file(path, bytes)) return false;
    const size_t k = additional_filenames.size();
    additional_filenames.push_back(path);
    additional_files.push_back(std::move(bytes));
    additional_drill(k) = drill ? *drill : drill_settings;
    return true;
}

Drill_settings& Layer::additional_drill(size_t k) {
    // Files added before formats were kept per file are read in the layer's format.
    while (additional_drill_settings.size() <= k) additional_drill_settings.push_back(drill_settings);
    return additional_drill_settings[k];
}

uint64_t Layer::hash_pixels() const {
    const uint64_t h = murmur_hash64(pixels.data(), pixels.size(), 0);
    return murmur_hash64(source_bytes.data(), source_bytes.size(), h);
}
