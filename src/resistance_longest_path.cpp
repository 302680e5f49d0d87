#include "resistance_longest_path.h"

#include "debug_output.h"
#include "resistance_distance.h"

void find_longest_path(const Conductor_Masks& masks, int32_t width, int32_t height, V3i start, V3i& far_pixel,
                       double& largest_distance) {
    far_pixel = start;
    largest_distance = 0.0;
    const int32_t layers = static_cast<int32_t>(masks.size());
    if (start.z < 0 || start.z >= layers || start.x < 0 || start.x >= width || start.y < 0 || start.y >= height) {
        debug_out() << "Floodfrom out of range in find_longest_path" << std::endl;
        return;
    }
    const size_t plane = static_cast<size_t>(width) * static_cast<size_t>(height);
    Distance_Field field(masks.size(), std::vector<float>(plane, unmet_distance));
    field[start.z][pixel_index(start.x, start.y, width)] = 0.0f;
    std::deque<V3i> queue{start};
    ten_neighbour_search(
        masks, field, width, height, queue, false,
        [](float d, int32_t dx, int32_t dy, int32_t, int32_t) {
            return d + std::sqrt(static_cast<float>(dx * dx + dy * dy));
        },
        [&](const V3i& q, float t) {
            if (static_cast<double>(t) > largest_distance) {
                largest_distance = t;
                far_pixel = q;
            }
        });
}

void find_longest_path_via(const Conductor_Masks& masks, int32_t width, int32_t height, V3i start, V3i& a, V3i& b,
                           double& length) {
    find_longest_path(masks, width, height, start, a, length);
    find_longest_path(masks, width, height, a, b, length);
}
