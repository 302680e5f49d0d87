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

    // Factors the n x n row-major matrix `a` into `slot`, replacing what the slot held. Its
    // pattern (the entries that are not 0) is read from the whole matrix the first time, and
    // ordered; after that only the entries of that pattern are read, so the matrix must hold its
    // other entries at 0 (a circuit's stamps write the same places at every step; clear_pattern
    // zeroes them). False when the matrix is singular (the slot is then empty).
    bool factor(size_t slot, const double* a, size_t n);
    bool factored(size_t slot) const;
    // Solves A x = b in place with the slot's factors; false when the slot holds none.
    bool solve(size_t slot, double* b);
    // Whether an n x n pattern is known, and zeroing its entries of `a` (the rest is 0 already).
    bool has_pattern(size_t n) const { return size == n && !row_starts.empty(); }
    void clear_pattern(double* a) const;
    // Forgets the factors and the pattern (a changed circuit or step).
    void clear();

private:
    struct State;
    std::unique_ptr<State> state;
    std::vector<int32_t> row_starts, column_indices;  // the pattern, compressed by rows
    std::vector<double> values;
    size_t size = 0;
};
