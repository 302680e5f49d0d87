/*
 * Sets up a coupling group from the picked lines: halved copies of their numbers, one running
 * total, and zeroed work lists and far-field tables sized to match, so position i belongs to the
 * i-th index given.
 */
#include "line_coupling_group.h"

Far_Field_Table_Block build_far_field_tables(uint64_t total_lines, uint64_t group_lines) {
    Far_Field_Table_Block block;
    block.tables.resize(group_lines);
    for (auto& t : block.tables) {
        t.values.assign(total_lines, 0.0);
        t.count = total_lines;
        t.weights.assign(total_lines, 0.0);
    }
    block.first.assign(group_lines, 0.0);
    block.second.assign(group_lines, 0.0);
    block.count = group_lines;
    return block;
}

Far_Field_Group::Far_Field_Group(const std::vector<uint64_t>& indices, const std::vector<Line_Record>& lines)
    : members(indices) {
    for (uint64_t k : indices) {
        // at() throws std::out_of_range for an index past the line list.
        const Line_Record& line = lines.at(k);
        h0.push_back(0.5 * line.h0);
        h1.push_back(0.5 * line.h1);
        total += 0.5 * line.total;
    }
    const uint64_t n = indices.size();
    for (auto* list : {&sized_a, &sized_b, &sized_c, &sized_d, &pair_a, &pair_b, &pair_c, &pair_d})
        list->assign(n, 0.0);
    tables = build_far_field_tables(lines.size(), n);
}
