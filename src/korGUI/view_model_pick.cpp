#include "korGUI/view_model_pick.h"

#include <array>
#include <cmath>
#include <mutex>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "korGL/korGL.h"
#include "world_model.h"

namespace {

V3d sub(const V3d& a, const V3d& b) { return a - b; }

}  // namespace

bool intersect_ray_triangle(const V3d& O, const V3d& D, const V3d& V0, const V3d& V1, const V3d& V2, V3d& hit) {
    const V3d e1 = sub(V1, V0), e2 = sub(V2, V0);
    const V3d p = cross(D, e2);
    const float det = static_cast<float>(dot(e1, p));
    if (det > -1e-7f && det < 1e-7f) return false;
    const V3d s = sub(O, V0);
    const float u = static_cast<float>(dot(s, p) / det);
    if (u < 0.0f || u > 1.0f) return false;
    const V3d q = cross(s, e1);
    const float v = static_cast<float>(dot(D, q) / det);
    if (v < 0.0f || u + v > 1.0f) return false;
    const float t = static_cast<float>(dot(e2, q) / det);
    hit = V3d(O.x + t * D.x, O.y + t * D.y, O.z + t * D.z);
    return true;
}

Model_Pick_Result& model_pick_result() {
    static Model_Pick_Result result;
    return result;
}

double pick_world_models(const std::vector<World_Model>& models, double x_min, double y_max, const V3d& O,
                         const V3d& E, Model_Pick_Result& result) {
    const V3d D = sub(E, O);
    double nearest = std::numeric_limits<double>::infinity();
    double farthest = -std::numeric_limits<double>::infinity();
    for (size_t m = 0; m < models.size(); ++m) {
        const World_Model& model = models[m];
        // Copies under the model lock; shifted in place in the copy.
        std::vector<Float3> vertices = model.get_rotated_vertices();
        std::shared_ptr<std::vector<V3d>> faces;
        {
            std::lock_guard<std::mutex> lock(global_model_mutex());
            faces = model.face_normals;
        }
        const float sx = static_cast<float>(model.position.x - x_min);
        const float sy = static_cast<float>(y_max - model.position.y);
        const float sz = static_cast<float>(model.position.z);
        for (Float3& v : vertices) v = {v[0] + sx, v[1] + sy, v[2] + sz};
        auto corner = [&](size_t i) { return V3d(vertices[i][0], vertices[i][1], vertices[i][2]); };
        for (size_t k = 0; k + 2 < vertices.size(); k += 3) {
            V3d hit;
            if (!intersect_ray_triangle(O, D, corner(k), corner(k + 1), corner(k + 2), hit)) continue;
            const double d = std::sqrt(dot(sub(hit, O), sub(hit, O)));
            const size_t t = k / 3;
            const V3d face = faces != nullptr && t < faces->size() ? (*faces)[t] : V3d();
            if (d < nearest) {
                if (result.nearest_model != static_cast<int>(m)) farthest = -std::numeric_limits<double>::infinity();
                result.nearest_model = static_cast<int>(m);
                result.nearest_vertex = static_cast<int>(k);
                result.nearest_face = face;
                nearest = d;
                if (d > farthest) {
                    result.farthest_vertex = static_cast<int>(k);
                    result.farthest_face = face;
                    farthest = d;
                }
            } else if (d > farthest) {
                result.farthest_vertex = static_cast<int>(k);
                result.farthest_face = face;
                farthest = d;
            }
        }
    }
    return nearest;
}

void view_pick_ray(const korGL& view, int x, int y, V3d& start, V3d& end) {
    const int w = view.get_view_width(), h = view.get_view_height();
    std::array<float, 16> P{}, VM{};
    view.frame_matrices(w, h, P, VM);
    const glm::mat4 p = glm::make_mat4(P.data()), vm = glm::make_mat4(VM.data());
    const glm::vec4 viewport(0, 0, w, h);
    const float wx = static_cast<float>(x), wy = static_cast<float>(h - y - 1);
    const glm::vec3 a = glm::unProject(glm::vec3(wx, wy, 0.0f), vm, p, viewport);
    const glm::vec3 b = glm::unProject(glm::vec3(wx, wy, 1.0f), vm, p, viewport);
    start = V3d(a.x, a.y, a.z);
    end = V3d(b.x, b.y, b.z);
}
