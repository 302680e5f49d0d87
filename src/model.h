// A rigid solid placed in the world: a triangle mesh (with its octree) or a spring. The
// geometry arrays are shared between all copies of a model; queries only read them and may
// run on any number of threads once the model is prepared.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "octree.h"
#include "primitive_model.h"
#include "threadable_object.h"
#include "v3d.h"

struct Walk_Random_State;

// Held whenever the shared geometry arrays of any model are created or replaced, and while the
// view copies `vertices` and `face_normals` for drawing. Queries never take it.
std::mutex& global_model_mutex();

using Float_Matrix = std::array<float, 9>;  // column order: element 3*column + row

// Turns a triangle mesh over in y, between the board's frame (model files, the box command)
// and the simulation world's: corners and normals mirrored, each triangle's winding reversed
// so that it still faces out. Doing it twice gives the mesh back.
void turn_over_y(std::vector<V3d>& corners, std::vector<V3d>& normals);

// Direction towards the nearest surface and the distance to it.
struct Surface_Normal {
    V3d direction;
    double distance;
};

class Model : public Threadable_Object {
public:
    V3d position{0.0, 0.0, 0.0};
    V3d angles{0.0, 0.0, 0.0};
    Float_Matrix rotation{1, 0, 0, 0, 1, 0, 0, 0, 1};
    Float_Matrix inverse_rotation{1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::string file_path;
    std::string name = "3D model";
    std::shared_ptr<std::vector<V3d>> loaded_vertices;
    std::shared_ptr<std::vector<V3d>> loaded_normals;
    std::shared_ptr<std::vector<V3d>> vertices;
    std::shared_ptr<std::vector<V3d>> face_normals;
    std::shared_ptr<std::vector<bool>> face_front_outside;
    std::shared_ptr<std::vector<bool>> face_enclosed;
    V3d box_min{0.0, 0.0, 0.0};
    V3d box_max{0.0, 0.0, 0.0};
    bool units_inches = false;
    std::shared_ptr<std::vector<float>> quick_grid_distance;
    std::shared_ptr<std::vector<std::vector<uint64_t>>> quick_grid_faces;
    std::shared_ptr<Octree> octree;
    double surface_area = 0.0;
    std::shared_ptr<std::vector<double>> face_areas;
    double scale = 1.0;
    bool recenter = false;
    bool is_closed = false;
    bool is_primitive = false;
    Primitive_Model primitive;
    bool force_watertight = false;
    std::vector<double> face_gap;
    bool prepared = false;
    int32_t material_index = 0;
    bool same_permittivity_for_all_children = true;
    std::vector<double> cumulative_face_areas;
    bool is_visible = true;
    bool is_physical = true;
    std::vector<V3d> plane_normals;
    std::vector<V3d> plane_points;

    Model();
    Model(const Model& other);
    Model& operator=(const Model& other);
    ~Model() override;

    int run() override;
    int get_progress_max() override { return 4096; }

    // --- record --------------------------------------------------------------------------
    void update_rotation_matrix();
    uint64_t geometry_hash() const;
    void make_geometry_unique();
    double get_face_value(int index) const;
    static void fill_octree_parallel(Octree& octree, Model& model);
    // World point from a model-space point and back, in single precision.
    V3d to_world(const V3d& m) const;
    V3d to_model(const V3d& p) const;
    V3d rotate(const V3d& v) const;          // R*v
    V3d rotate_inverse(const V3d& v) const;  // R^-1*v
    size_t triangle_count() const { return vertices ? vertices->size() / 3 : 0; }

    // --- geometry queries (world points) ---------------------------------------------------
    double surface_distance(const V3d& point, bool& outside) const;
    double capped_surface_distance(const V3d& point, bool& hit, double threshold, double limit) const;
    double bounding_box_distance(const V3d& point) const;
    Surface_Normal surface_normal_at(const V3d& point, uint32_t& face) const;
    double get_surface_area(double grow) const;
    void sample_surface_point(double offset, V3d& point, V3d& normal, double& offset_out,
                              Walk_Random_State& state, uint64_t random) const;
    double look_up_in_quick_grid(const V3d& point) const;
    double face_gap_at(const V3d& point) const;
    bool first_hit_face(const V3d& origin, const V3d& direction, uint32_t& face) const;

    // --- inside tests and rays -------------------------------------------------------------
    bool is_point_inside(const V3d& point, int32_t mode = -1, int32_t ignored_triangle = -1) const;
    bool is_point_inside_fast(const V3d& point) const;
    bool is_point_inside_local(const V3d& q, int32_t ignored_triangle) const;
    double ray_last_hit_distance(const V3d& start, const V3d& direction) const;
    double ray_first_hit_distance(const V3d& start, const V3d& direction) const;

    // --- editing and drawing (GUI thread) --------------------------------------------------
    void rotate_around_axis(const V3d& vector, bool axis_mode, double angle);
    void place_first_vertex_at(double ignored, double a, double b);
    void clamp_to_bounds(double x_min, double x_max, double y_min, double y_max);
    void place_lowest_vertex_at(double height);
    std::vector<Float3> get_rotated_vertices() const;
    std::vector<Float2> get_face_shading(float ignored, float angle) const;
    void find_alignment_planes(uint64_t count);

    // --- loading -----------------------------------------------------------------------------
    // The STEP converter program; by default "step2stl" beside the running executable.
    static std::string step_converter_path();
    static void set_step_converter_path(const std::string& path);
    bool load_model_file(const std::string& path, bool mirror_x, bool mirror_y, bool mirror_z,
                         bool force_watertight, bool is_step, double linear_deflection,
                         double angular_deflection, const std::string& up_axis);
    // A model file placed on a board: the file gives its mesh in the board's frame (x right, y up
    // the board, as the layout files) while the simulation world's y runs down from the board's
    // top edge. The mesh is turned over in y as it is read, so that a model at X, Y stands where
    // a finger probe at X, Y stands. The mirror flags mirror the file itself.
    bool load_model_file_onto_board(const std::string& path, bool mirror_x, bool mirror_y, bool mirror_z,
                                    bool force_watertight, bool is_step, double linear_deflection,
                                    double angular_deflection, const std::string& up_axis);

    // --- preparation ---------------------------------------------------------------------------
    void clean_up_mesh();
    bool check_closed();
    void deduplicate_topology();
    double compute_surface_area();
    void orient_outward();
    void compute_face_gaps();
    void build_face_flags();
    int32_t build_quick_grid();
};

// Angles in degrees (about x, y, z) of a rotation matrix built as Rx*Ry*Rz.
V3d rotation_to_angles(const Float_Matrix& m);
// Rotation by `angle` radians about the unit `axis`.
Float_Matrix axis_angle_matrix(const V3d& axis, double angle);
// Rx(x)*Ry(y)*Rz(z) from angles in radians, in single precision.
Float_Matrix rotation_from_radians(double x, double y, double z);

// The quick-grid cell of m, clamped to 0..15 on each axis.
V3i quick_grid_cell(const V3d& lo, const V3d& hi, const V3d& m);

// 1024 buckets of vertex indices keyed by the product x*y*z; equal points share a bucket.
std::vector<std::vector<uint32_t>> build_vertex_buckets(const std::vector<V3d>& vertices);
// Merges pairs of triangles with equal normals that share an edge into one where possible.
size_t merge_coplanar_pairs(std::vector<V3d>& vertices, std::vector<V3d>& normals);
