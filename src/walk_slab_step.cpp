#include "walk_slab_step.h"

namespace walk_slab_detail {
// Computed when the program is built (tools/walk_tables/slab_table_generator.cpp).
constexpr Slab_Box_Tables tables = {
#include "walk_slab_cells.inc"
};
// The draw's thresholds hold the cell's index in 12 bits, and the face's below 2^64.
static_assert(slab_cells <= 0x1000 && tables.z_face_probability < 1.0);
constinit const Slab_Draw_Tables draw_tables = draw_tables_of(tables);
}  // namespace walk_slab_detail

const Slab_Box_Tables& slab_box_tables() { return walk_slab_detail::tables; }
