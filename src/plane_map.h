// An axis-aligned plane of the simulation world that reads one layer's electrode raster:
// which electrode lies under a point, how far the nearest metal is, and which electrode is
// nearest. Planes share their raster with the world and never change it; every query only
// reads, so all walker threads use them at once.
#pragma once

#include <algorithm>
#include <cstdint>

#include "electrode_map.h"
#include "v3d.h"

class Plane_Map {
public:
    Plane_Map();
    Plane_Map(const V3d& axis, Electrode_Map_Ptr raster, double extent_u, double extent_v,
              int32_t default_value);

    // Inline for the planes that carry cells (normal z): the walk reads the end code on a face
    // with it at every capture.
    // The cells' address, row length and bounds are kept in the plane itself: read through the
    // raster's own members, the end code waited on three loads one after the other.
    int32_t get_value_at(const V3d& point) const {
        if (!z_cells_) return has_cells() ? get_value_at_other_axis(point) : default_value;
        // Truncation toward zero: a point less than one cell before the area reads cell 0.
        const double cd = scale_u_ * point.x, rd = scale_v_ * point.y;
        if (!(cd > -1.0) || !(rd > -1.0) || cd >= width_ || rd >= height_) return 0;
        return z_cells_[static_cast<size_t>(static_cast<int32_t>(cd)) +
                        z_row_ * static_cast<size_t>(static_cast<int32_t>(rd))];
    }
    int32_t get_value_at_pixel(const V3i& pixel) const;
    // Never negative: 0 on metal, at most one cell next to metal, a lower bound further away.
    // Inline for the common case of a map without any metal (a region without vias), asked on
    // every step of a walk.
    double signed_distance(const V3d& point) const {
        if (no_metal_distance_ >= 0.0) {
            const double cd = fast_scale_u_ * point.x, rd = fast_scale_v_ * point.y;
            if (cd > -1.0 && rd > -1.0 && cd < width_ && rd < height_) return no_metal_distance_;
        }
        return signed_distance_near_metal(point);
    }
    // The same distance for a caller that holds get_value_at(point) already (`value_there`): a
    // walker captured on a z wall has the end code under it in hand when it crosses, and the code
    // answers without the call and the raster's reads (next to metal, the neighbours' alone).
    double signed_distance(const V3d& point, int32_t value_there) const {
        if (!z_cells_ || no_metal_distance_ >= 0.0) return signed_distance(point);
        if (value_there > 0) return 0.0;
        if (value_there < 0) return -static_cast<double>(value_there) * std::min(cu_, cv_);
        return distance_to_metal_neighbours(point);
    }
    int32_t nearest_positive_value(const V3d& point, bool ring_search) const;
    // The distance signed_distance answers for every point of the box [lo, hi) when it is one
    // constant there (a blank plane, or a z plane without metal whose raster spans the box); -1
    // otherwise.
    double uniform_distance_over(const V3d& lo, const V3d& hi) const {
        if (no_metal_distance_ < 0.0) return -1.0;
        const bool spans = fast_scale_u_ * lo.x > -1.0 && fast_scale_v_ * lo.y > -1.0 &&
                           fast_scale_u_ * hi.x <= width_ && fast_scale_v_ * hi.y <= height_;
        return spans || !has_cells() ? no_metal_distance_ : -1.0;
    }

    bool has_cells() const { return raster && !raster->values.empty() && raster->width > 0 && raster->height > 0; }

    V3d axis;
    Electrode_Map_Ptr raster;
    double extent_u = 0.0;
    double extent_v = 0.0;
    int32_t default_value = 0;

private:
    // 0: x, 1: y, 2: z, -1: blank plane.
    int normal_axis() const { return normal_; }
    void cache();

    // Cached from the members at construction: the walk asks these queries every step.
    int normal_ = -1;
    double cu_ = 0.0, cv_ = 0.0;      // cell sizes
    double inv_cu_ = 0.0, inv_cv_ = 0.0;
    double scale_u_ = 0.0, scale_v_ = 0.0;  // width / extent_u, height / extent_v (cell index per inch)
    // A z plane with cells: its raster's cells and row length (null for every other plane).
    // Rasters never change once planes are made from them.
    const int32_t* z_cells_ = nullptr;
    size_t z_row_ = 0;
    // The answer of signed_distance wherever it does not depend on the point: for a z plane whose
    // raster holds no metal at all, every point over the raster (the cell range width_ x height_
    // in units of fast_scale_u_/v_) reads the raster's uniform code; a blank plane answers 1e12
    // everywhere (zero scales and infinite range). -1 for every other plane.
    double no_metal_distance_ = -1.0;
    double fast_scale_u_ = 0.0, fast_scale_v_ = 0.0;
    double width_ = 0.0, height_ = 0.0;
    double signed_distance_near_metal(const V3d& point) const;
    // signed_distance_near_metal of a point whose cell holds code 0 (next to metal).
    double distance_to_metal_neighbours(const V3d& point) const;
    int32_t get_value_at_other_axis(const V3d& point) const;

public:
    Plane_Map(const Plane_Map& o) : axis(o.axis), raster(o.raster), extent_u(o.extent_u),
        extent_v(o.extent_v), default_value(o.default_value) { cache(); }
    Plane_Map& operator=(const Plane_Map& o) {
        axis = o.axis; raster = o.raster; extent_u = o.extent_u; extent_v = o.extent_v;
        default_value = o.default_value; cache(); return *this;
    }
    // Recomputes the cached look-up data after the public members were changed (file load).
    void refresh() { cache(); }
};
