#include "model.h"

#include <cfloat>
#include <cmath>
#include <cstring>

std::mutex& global_model_mutex() {
    static std::mutex mutex;
    return mutex;
}

Model::Model() {
    std::lock_guard<std::mutex> lock(global_model_mutex());
    position = V3d(0.0, 0.0, 0.0);
    angles = V3d(0.0, 0.0, 0.0);
    loaded_vertices = std::make_shared<std::vector<V3d>>();
    loaded_normals = std::make_shared<std::vector<V3d>>();
    vertices = std::make_shared<std::vector<V3d>>();
    face_normals = std::make_shared<std::vector<V3d>>();
    face_front_outside = std::make_shared<std::vector<bool>>();
    face_enclosed = std::make_shared<std::vector<bool>>();
    quick_grid_distance = std::make_shared<std::vector<float>>();
    quick_grid_faces = std::make_shared<std::vector<std::vector<uint64_t>>>();
    octree = std::make_shared<Octree>();
    face_areas = std::make_shared<std::vector<double>>();
}

// Copies share the geometry arrays and the octree; only make_geometry_unique separates them.
Model::Model(const Model& other) = default;

Model& Model::operator=(const Model& other) {
    if (this == &other) return *this;
    const double kept_error = error_estimate.load(std::memory_order_relaxed);
    Threadable_Object::operator=(other);
    error_estimate.store(kept_error, std::memory_order_relaxed);
    position = other.position;
    angles = other.angles;
    rotation = other.rotation;
    inverse_rotation = other.inverse_rotation;
    file_path = other.file_path;
    name = other.name;
    loaded_vertices = other.loaded_vertices;
    loaded_normals = other.loaded_normals;
    vertices = other.vertices;
    face_normals = other.face_normals;
    face_front_outside = other.face_front_outside;
    face_enclosed = other.face_enclosed;
    box_min = other.box_min;
    box_max = other.box_max;
    units_inches = other.units_inches;
    quick_grid_distance = other.quick_grid_distance;
    quick_grid_faces = other.quick_grid_faces;
    octree = other.octree;
    surface_area = other.surface_area;
    face_areas = other.face_areas;
    scale = other.scale;
    recenter = other.recenter;
    is_closed = other.is_closed;
    is_primitive = other.is_primitive;
    primitive = other.primitive;
    force_watertight = other.force_watertight;
    face_gap = other.face_gap;
    prepared = other.prepared;
    material_index = other.material_index;
    same_permittivity_for_all_children = other.same_permittivity_for_all_children;
    cumulative_face_areas = other.cumulative_face_areas;
    is_visible = other.is_visible;
    is_physical = other.is_physical;
    plane_normals = other.plane_normals;
    plane_points = other.plane_points;
    return *this;
}

Model::~Model() {
    // The view copies these two arrays under the mutex; swap them out under it too.
    std::shared_ptr<std::vector<V3d>> old_vertices, old_normals;
    {
        std::lock_guard<std::mutex> lock(global_model_mutex());
        old_vertices = std::move(vertices);
        old_normals = std::move(face_normals);
    }
}

int Model::run() {
    progress = 0;
    prepared = true;
    done = true;
    return -1;
}

double Model::get_face_value(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= face_gap.size()) return DBL_MAX;
    return face_gap[static_cast<size_t>(index)];
}
