// Picking the surrounding 3D models under the mouse: a ray through the view's camera, tested
// against every triangle of every model (no acceleration structure; a right click is rare).
#pragma once

#include <limits>
#include <vector>

#include "v3d.h"

class korGL;
class World;
class World_Model;

// Ray against triangle (V0, V1, V2), Möller–Trumbore with the determinant and the barycentric
// coordinates rounded to single precision. Edge-on triangles (|det| < 1e-7) are missed; hits
// behind the origin count. The hit point is O + t·D.
bool intersect_ray_triangle(const V3d& O, const V3d& D, const V3d& V0, const V3d& V1, const V3d& V2, V3d& hit);

// The outcome of the last model pick that hit something; the model commands that rotate or
// align the picked model read it. A pick that hits nothing leaves it as it was.
struct Model_Pick_Result {
    int nearest_model = -1;     // index in the edited stack-up's model list
    int nearest_vertex = -1;    // vertex offset of the nearest hit's triangle (3 per triangle)
    V3d nearest_face;           // face record (normal) of that triangle
    int farthest_vertex = -1;   // the same for the farthest hit on the nearest model
    V3d farthest_face;
};
Model_Pick_Result& model_pick_result();

// Shoots the ray O + t·(E - O) through the models, placed as the view draws them (rotated
// vertices shifted by (x - x_min, y_max - y, z) of the model position). Returns the nearest
// distance (infinity without a hit) and updates `result` on hits.
double pick_world_models(const std::vector<World_Model>& models, double x_min, double y_max, const V3d& O,
                         const V3d& E, Model_Pick_Result& result);

// The pick ray of window pixel (x right, y down) of the view: its points on the near and the far
// plane of the view's current camera.
void view_pick_ray(const korGL& view, int x, int y, V3d& start, V3d& end);

// Designer sensor n (from 1): the layers from the bottom, in each the strokes in force in order;
// every pattern placement carrying sensor parameters counts one. False when there is no n-th.
bool find_designer_sensor(const World& world, long n, size_t& layer, size_t& stroke);

// Set by the touch-position handler when the area probe moved to another grid cell; the view's
// drag-ended notification refreshes the touch values and clears it.
extern bool area_touch_position_changed;
