// Sparse LU factors of a square system held as a dense row-major matrix, through SuiteSparse's
// KLU (a fill-reducing ordering of each block of the block-triangular form, partial pivoting):
// the nodal system of a board's crosstalk circuit has a few entries per row among thousands.
// Several factorisations of one pattern are kept side by side in numbered slots, so that a
// linear circuit factors its matrix once per step length and every later step only substitutes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class Sparse_LU {
public:
    Sparse_LU();
    ~Sparse_LU();
    // A copy holds no factors: it factors again on its first use.
    Sparse_LU(const Sparse_LU&);
    Sparse_LU& operator=(const Sparse_LU&);

    // Factors the n x n row-major matrix `a` (entries exactly 0 are left out) into `slot`,
    // replacing what the slot held. The pattern's ordering is kept while the pattern stays; a new
    // pattern orders anew and empties every slot. False when the matrix is singular (the slot
    // is then empty).
    bool factor(size_t slot, const double* a, size_t n);
    bool factored(size_t slot) const;
    // Solves A x = b in place with the slot's factors; false when the slot holds none.
    bool solve(size_t slot, double* b);
    // Empties every slot (a changed circuit or step).
    void clear();

private:
    struct State;
    std::unique_ptr<State> state;
    std::vector<int32_t> row_starts, column_indices;  // the pattern, compressed by rows
    std::vector<double> values;
    size_t size = 0;
};
