// Shrinking and growing one electrode by whole rings of pixels on the layer rasters. The record
// remembers the electrode's first shape, so every call starts again from it: the same amount
// always gives the same shape and an amount of 0 restores the first shape. Growth keeps one
// pixel of clearance to every other electrode; thin traces (and optionally wide parts) are
// left alone. All lengths are in pixels.
#pragma once

#include <cstdint>
#include <vector>

#include "v3d.h"

class Cube_Overworld;
class World;

using Layer_Rasters = std::vector<std::vector<uint8_t>>;  // one raster per layer, in layer order

// A pixel of the growth front and the material value it carries.
struct Grow_Pixel {
    V3i position;
    uint8_t value = 0;
};

class ShrinkGrow {
public:
    Layer_Rasters electrode_original_material;  // the electrode when first changed; empty until then
    Layer_Rasters electrode_material;           // the electrode as last written into the world
    Layer_Rasters world_material;               // every layer's metal without the electrode; per call
    float amount = 0.0f;                        // rings: negative shrinks, positive grows
    float ignore_thinner_than = 0.0f;
    float ignore_thicker_than = 0.0f;           // 0: no upper limit

    // The whole operation on the layers of `world` (the active stack-up of a simulation world).
    // Returns a pixel of the electrode's new shape from which it can be found again, or the
    // given position when nothing could be done.
    V3i shrink_grow(float amount, float ignore_thinner_than, float ignore_thicker_than, World* world,
                    V3i position);
    // The same on the active stack-up of a simulation world; the caller rebuilds the world after.
    V3i shrink_grow(float amount, float ignore_thinner_than, float ignore_thicker_than, Cube_Overworld* world,
                    V3i position);

    // Flood fill of the electrode from `position` (8 neighbours in a layer, straight up and
    // down between layers) into electrode_original_material.
    void extract_material(const World& world, V3i position);
    std::vector<V3i> find_boundary(const Layer_Rasters& work, const World& world) const;
    std::vector<V3i> filter_by_thickness(const std::vector<V3i>& boundary, const Layer_Rasters& work,
                                         const World& world) const;
    void thin_step(const std::vector<V3i>& front, std::vector<V3i>& removed, Layer_Rasters& work,
                   const World& world) const;
    void grow_step(const std::vector<Grow_Pixel>& front, std::vector<Grow_Pixel>& added,
                   const Layer_Rasters& work, const World& world) const;
    V3i write_back(World& world, const Layer_Rasters& work) const;

    // 0 free, the work value for electrode material (1, 2), 3 for another electrode's metal,
    // 0 outside the layers; read from the work material of the call in progress (or of the
    // last call).
    uint8_t classify_pixel(int32_t x, int32_t y, int32_t layer) const;
    uint8_t get_work_pixel(int32_t x, int32_t y, int32_t layer) const;

private:
    // Working data of the call in progress; not stored.
    Layer_Rasters work_material;
    std::vector<int32_t> widths;
    std::vector<int32_t> heights;

    void take_layer_sizes(const World& world);
    bool inside(int64_t x, int64_t y, int64_t layer) const;
    size_t index(int64_t x, int64_t y, int64_t layer) const { return static_cast<size_t>(x + widths[layer] * y); }
    uint8_t classify(const Layer_Rasters& work, int64_t x, int64_t y, int64_t layer) const;
    bool shapes_match(const Layer_Rasters& rasters) const;
};
