#include "custom_components.h"

std::string wire_description(const Custom_Components& components, int32_t wire_index) {
    if (wire_index < 0 || static_cast<size_t>(wire_index) >= components.wires.size()) return {};
    const wire_connection& w = components.wires[static_cast<size_t>(wire_index)];
    auto end_name = [&](int64_t raw) -> std::string {
        const int32_t e = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(raw)));
        if (e == -1) return "GND";
        if (e >= 0 && static_cast<size_t>(e) < components.items.size())
            return components.items[static_cast<size_t>(e)].label;
        return {};
    };
    return "wire from " + end_name(w.first) + " to " + end_name(w.second);
}
