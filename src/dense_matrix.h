// Small dense linear algebra on matrices held as lists of rows (and one flat-matrix solver).
#pragma once

#include <cstdint>
#include <vector>

class Circuit;

using Dense_Matrix = std::vector<std::vector<double>>;

// y = A x; a row whose length differs from x's stops the product (with a message).
std::vector<double> multiply_matrix_vector(const Dense_Matrix& A, const std::vector<double>& x);
Dense_Matrix transpose_matrix(const Dense_Matrix& A);
// solve_dense on copies: A and b stay unchanged.
std::vector<double> solve_dense_copy(const Dense_Matrix& A, const std::vector<double>& b);
// Gauss-Jordan with partial pivoting; columns without a usable pivot are skipped.
Dense_Matrix invert_matrix(const Dense_Matrix& A);
// Modified Gram-Schmidt: A = Q R. A is consumed and holds the transpose of Q on return.
void qr_decompose(Dense_Matrix& A, Dense_Matrix& Q, Dense_Matrix& R);
std::vector<double> solve_by_qr(const Dense_Matrix& A, const std::vector<double>& b);

// LU with partial pivoting; A is overwritten by its factors. Bad sizes give zeros (with a message).
std::vector<double> solve_dense(Dense_Matrix& A, const std::vector<double>& b);
// The same on a flat row-major n x n matrix; bad sizes give an empty result.
std::vector<double> solve_dense_flat(std::vector<double>& A, uint64_t n, const std::vector<double>& b);
double vector_norm(const std::vector<double>& v);
// Rows r .. n-1 of the circuit's nodal matrix into the same rows of d (n x n, row-major).
void copy_matrix_rows(const Circuit& circuit, std::vector<double>& d, uint64_t r);
// Zeroes the circuit's nodal matrix and right-hand side, keeping their sizes.
void clear_matrix(Circuit& circuit);
