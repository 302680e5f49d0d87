// The view's hover notification carries the pointer position its pick was made at (view client
// pixels), packed into the event's extra long: the main window places the electrode's tag there
// rather than where the pointer has gone since.
#pragma once

#include <cstdint>

inline long hover_pointer_code(int x, int y) {
    return static_cast<long>((static_cast<uint64_t>(static_cast<uint32_t>(y)) << 32) | static_cast<uint32_t>(x));
}
inline int hover_pointer_x(long code) { return static_cast<int32_t>(static_cast<uint64_t>(code) & 0xffffffffu); }
inline int hover_pointer_y(long code) { return static_cast<int32_t>(static_cast<uint64_t>(code) >> 32); }
