// Proposes a raster resolution for a design file: at the proposed DPI the smallest gap between
// two separate conductors is 2.1 pixel diagonals wide (2.1 * sqrt(2) / gap).
#pragma once

#include <limits>

#include "gdal_interface/polygon_raster.h"
#include "threadable_object.h"

// The search as a job for a progress dialog: run() once, result -1 until it has finished.
class DPI_finder_threadable : public Threadable_Object {
public:
    explicit DPI_finder_threadable(Polygon_list polys) : polygons(std::move(polys)) {}
    int run() override;
    int get_progress_max() override { return 100; }
    Polygon_list polygons;
    double result = -1.0;
};

struct Poly_box {
    double x_min = std::numeric_limits<double>::max(), y_min = std::numeric_limits<double>::max();
    double x_max = -std::numeric_limits<double>::max(), y_max = -std::numeric_limits<double>::max();
};

// Rings joined because they touch or overlap: one conductor.
struct Polygon_group {
    Polygon_list rings;
    std::vector<Poly_box> ring_boxes;
    Poly_box box;
    bool touches(const Polygon_group& other) const;
};

// The proposed DPI, or -1 when the job's done flag was found set (cancel). Without a job no
// progress is reported and the search cannot be cancelled.
double find_min_feature(Polygon_list polygons, DPI_finder_threadable* job = nullptr);
// A proposed DPI rounded up to two significant figures (1436.79 to 1500, 523 to 530): a figure
// to type and remember, whose pixels are no larger than the finder's.
double round_dpi_up(double dpi);
bool point_in_ring(const V3d& p, const std::vector<V3d>& ring);
double point_segment_distance(V3d& p, V3d& a, V3d& b);
