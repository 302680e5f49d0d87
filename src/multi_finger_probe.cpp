#include "multi_finger_probe.h"

#include <algorithm>
#include <cmath>

Multi_Finger_Probe::Multi_Finger_Probe() { selected_position = sample_index_under_offset(); }

uint64_t Multi_Finger_Probe::sample_index_under_offset() const {
    if (positions.empty() || samples_x <= 0 || samples_y <= 0) return 0;
    int64_t column = static_cast<int64_t>((size_x / 2.0 + selected_offset.x) / size_x * samples_x);
    column = std::clamp<int64_t>(column, 0, samples_x - 1);
    int64_t row = static_cast<int64_t>((size_y / 2.0 + selected_offset.y) / size_y * samples_y);
    row = std::clamp<int64_t>(row, 0, samples_y - 1);
    const uint64_t index = static_cast<uint64_t>(column + static_cast<int64_t>(samples_x) * row);
    return std::min<uint64_t>(index, positions.size() - 1);
}
