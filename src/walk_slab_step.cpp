#include "walk_slab_step.h"

namespace walk_slab_detail {
// Computed when the program is built (tools/walk_tables/slab_table_generator.cpp).
const Slab_Box_Tables tables = {
#include "walk_slab_cells.inc"
};
}  // namespace walk_slab_detail

const Slab_Box_Tables& slab_box_tables() { return walk_slab_detail::tables; }
