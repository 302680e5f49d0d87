// Vector fitting of sampled frequency responses by rational functions with shared poles, and
// the small dense linear-algebra kit it rests on.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

struct Complex_Matrix {
    Complex_Matrix() = default;
    Complex_Matrix(uint64_t r, uint64_t c) : rows(r), cols(c), data(r * c) {}
    std::complex<double>& operator()(uint64_t r, uint64_t c) { return data[r * cols + c]; }
    const std::complex<double>& operator()(uint64_t r, uint64_t c) const { return data[r * cols + c]; }
    uint64_t rows = 0;
    uint64_t cols = 0;
    std::vector<std::complex<double>> data;
};

struct Real_Matrix {
    Real_Matrix() = default;
    Real_Matrix(uint64_t r, uint64_t c) : rows(r), cols(c), data(r * c, 0.0) {}
    double& operator()(uint64_t r, uint64_t c) { return data[r * cols + c]; }
    double operator()(uint64_t r, uint64_t c) const { return data[r * cols + c]; }
    uint64_t rows = 0;
    uint64_t cols = 0;
    std::vector<double> data;
};

struct Complex_QR {
    Complex_Matrix Q;
    Complex_Matrix R;
};

struct Real_QR {
    Real_Matrix Q;
    Real_Matrix R;
};

// Thin QR by modified Gram-Schmidt; a column whose remaining norm is at most 1e-15 stays
// unnormalised.
Complex_QR qr_complex(const Complex_Matrix& A);
Real_QR qr_real(const Real_Matrix& A);
// Least squares through qr_real; an unknown with a vanishing pivot is 0.
std::vector<double> solve_least_squares(const Real_Matrix& A, const std::vector<double>& b);
// Throws std::runtime_error("Matmul shape mismatch").
Complex_Matrix matmul(const Complex_Matrix& A, const Complex_Matrix& B);
// Eigenvalues of a real square matrix (Hessenberg reduction and shifted QR) as an n x 1 column;
// a complex-conjugate pair comes out adjacent, the positive imaginary part first, its two parts
// exact conjugates. Throws std::runtime_error("Eigvals needs square matrix").
Complex_Matrix eigvals(const Real_Matrix& A);

struct Vector_Fit_Result {
    double rms_error = 0.0;
    Complex_Matrix fit;
    Real_Matrix polys;
    Complex_Matrix residues;
    std::vector<std::complex<double>> poles;
};

// One pass of relaxed vector fitting; errors are std::invalid_argument with fixed texts.
Vector_Fit_Result vector_fit(const Complex_Matrix& f, const std::vector<std::complex<double>>& s,
                             const std::vector<std::complex<double>>& poles, const Real_Matrix& weight, int n_poly,
                             bool skip_pole, bool skip_res);
Complex_Matrix evaluate_fit_model(const std::vector<std::complex<double>>& s,
                                  const std::vector<std::complex<double>>& poles, const Complex_Matrix& residues,
                                  const Real_Matrix& polys);
