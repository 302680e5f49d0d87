// Coupling groups of lines that share far-field tables.
#pragma once

#include <cstdint>
#include <vector>

// The per-line record of a line model's line list; a coupling group reads its first three numbers.
struct Line_Record {
    double h0 = 0.0;
    double h1 = 0.0;
    double total = 0.0;
};

// One entry of a far-field table block: a list of values with its count, a second list with its count.
struct Far_Field_Table_Entry {
    std::vector<double> values;
    uint64_t count = 0;
    std::vector<double> weights;
};

struct Far_Field_Table_Block {
    std::vector<Far_Field_Table_Entry> tables;
    std::vector<double> first;
    std::vector<double> second;
    uint64_t count = 0;
};

// One table per member line, each with a value and a weight per line of the model.
Far_Field_Table_Block build_far_field_tables(uint64_t total_lines, uint64_t group_lines);

class Far_Field_Group {
public:
    // Members are freed by their own destructors, last member first; a failure part-way frees
    // what was built and passes on.
    Far_Field_Group(const std::vector<uint64_t>& indices, const std::vector<Line_Record>& lines);

    std::vector<double> h0;
    std::vector<double> h1;
    double total = 0.0;
    std::vector<uint64_t> members;
    std::vector<double> sized_a, sized_b, sized_c;
    std::vector<double> unsized;
    uint64_t scalar_a = 0;
    std::vector<double> sized_d;
    uint64_t scalar_b = 0;
    Far_Field_Table_Block tables;
    std::vector<double> pair_a;
    uint64_t pair_a_count = 0;
    std::vector<double> pair_b;
    uint64_t pair_b_count = 0;
    std::vector<double> pair_c;
    uint64_t pair_c_count = 0;
    std::vector<double> pair_d;
    uint64_t pair_d_count = 0;
};
