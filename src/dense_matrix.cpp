#include "dense_matrix.h"

#include <algorithm>
#include <cmath>

#include "circuit.h"
#include "debug_output.h"

std::vector<double> multiply_matrix_vector(const Dense_Matrix& A, const std::vector<double>& x) {
    std::vector<double> y(A.size(), 0.0);
    for (size_t r = 0; r < A.size(); ++r) {
        if (A[r].size() != x.size()) {
            debug_out() << "Issue at line " << 615 << std::endl;
            return y;
        }
        double s = 0.0;
        for (size_t c = 0; c < x.size(); ++c) s += A[r][c] * x[c];
        y[r] = s;
    }
    return y;
}

Dense_Matrix transpose_matrix(const Dense_Matrix& A) {
    Dense_Matrix T = A;
    for (size_t r = 0; r < A.size(); ++r)
        for (size_t c = 0; c < A[r].size(); ++c)
            if (c < T.size() && r < T[c].size()) T[c][r] = A[r][c];
    return T;
}

std::vector<double> solve_dense_copy(const Dense_Matrix& A, const std::vector<double>& b) {
    Dense_Matrix a = A;
    return solve_dense(a, b);
}

Dense_Matrix invert_matrix(const Dense_Matrix& A) {
    const size_t n = A.size();
    Dense_Matrix M = A;
    for (size_t r = 0; r < n; ++r) {
        M[r].resize(n, 0.0);
        M[r].resize(2 * n, 0.0);
        M[r][n + r] = 1.0;
    }
    size_t k = 0, j = 0;
    while (j < 2 * n && k < n) {
        size_t best_row = k;
        double best = std::fabs(M[k][j]);
        for (size_t r = k + 1; r < n; ++r)
            if (std::fabs(M[r][j]) > best) {
                best = std::fabs(M[r][j]);
                best_row = r;
            }
        if (best < 1e-12) {
            ++j;
            continue;
        }
        std::swap(M[best_row], M[k]);
        for (size_t r = k + 1; r < n; ++r) {
            const double f = M[r][j] / M[k][j];
            M[r][j] = 0.0;
            for (size_t c = j + 1; c < 2 * n; ++c) M[r][c] -= f * M[k][c];
        }
        ++k;
        ++j;
    }
    for (size_t b = n; b-- > 0;) {
        const double p = M[b][b];
        M[b][b] = p / p;
        for (size_t c = n; c < 2 * n; ++c) M[b][c] /= p;
        for (size_t r = b; r-- > 0;) {
            for (size_t c = n; c < 2 * n; ++c) M[r][c] -= M[r][b] * M[b][c];
            M[r][b] = 0.0;
        }
    }
    Dense_Matrix result(n, std::vector<double>(n));
    for (size_t r = 0; r < n; ++r)
        for (size_t c = 0; c < n; ++c) result[r][c] = M[r][n + c];
    return result;
}

void qr_decompose(Dense_Matrix& A, Dense_Matrix& Q, Dense_Matrix& R) {
    A = transpose_matrix(A);
    const size_t n = A.size();
    Dense_Matrix Rt(n, std::vector<double>(n, 0.0));
    for (size_t i = 0; i < n; ++i) {
        std::vector<double>& row = A[i];
        double norm = 0.0;
        for (double v : row) norm += v * v;
        norm = std::sqrt(norm);
        Rt[i][i] = norm;
        if (norm > 1e-6) {
            for (double& v : row) v /= norm;
        } else if (i == 0) {
            std::fill(row.begin(), row.end(), 0.0);
            if (!row.empty()) row[0] = 1.0;
        } else {
            // A unit vector orthogonal to the rows before it.
            std::vector<double> u(row.size());
            for (size_t l = 0; l < u.size(); ++l) u[l] = -A[0][i] * A[0][l];
            u[i] += 1.0;
            for (size_t r = 1; r < i; ++r) {
                const double f = A[r][i];
                for (size_t l = 0; l < u.size(); ++l) u[l] -= f * A[r][l];
            }
            double un = 0.0;
            for (double v : u) un += v * v;
            un = std::sqrt(un);
            for (size_t l = 0; l < u.size(); ++l) row[l] = u[l] / un;
        }
        for (size_t k = i + 1; k < n; ++k) {
            double d = 0.0;
            for (size_t l = 0; l < n; ++l) d += row[l] * A[k][l];
            Rt[k][i] = d;
            for (size_t l = 0; l < n; ++l) A[k][l] -= d * row[l];
        }
    }
    Q = transpose_matrix(A);
    R = transpose_matrix(Rt);
}

std::vector<double> solve_by_qr(const Dense_Matrix& A, const std::vector<double>& b) {
    Dense_Matrix work = A, Q, R;
    qr_decompose(work, Q, R);
    std::vector<double> y = multiply_matrix_vector(transpose_matrix(Q), b);
    const size_t n = b.size();
    std::vector<double> x(n, 0.0);
    for (size_t i = n; i-- > 0;) {
        if (i >= y.size() || i >= R.size()) continue;
        x[i] = y[i] / R[i][i];
        for (size_t k = 0; k < i; ++k) y[k] -= R[k][i] * x[i];
    }
    return x;
}

std::vector<double> solve_dense(Dense_Matrix& A, const std::vector<double>& b) {
    const size_t n = A.size();
    if (n == 0 || A[0].size() != n || b.size() != n) {
        debug_out() << "Invalid matrix or vector dimensions." << std::endl;
        return std::vector<double>(n, 0.0);
    }
    for (const auto& row : A)
        if (row.size() != n) {  // would read outside a row
            debug_out() << "Invalid matrix or vector dimensions." << std::endl;
            return std::vector<double>(n, 0.0);
        }
    std::vector<int32_t> p(n);
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<int32_t>(i);
    for (size_t k = 0; k < n; ++k) {
        double best = std::fabs(A[k][k]);
        size_t q = k;
        for (size_t i = k + 1; i < n; ++i)
            if (std::fabs(A[i][k]) > best) {
                best = std::fabs(A[i][k]);
                q = i;
            }
        if (best < 1e-12) debug_out() << "Matrix is singular or nearly singular." << std::endl;
        if (q != k) {
            std::swap(A[k], A[q]);
            std::swap(p[k], p[q]);
        }
        if (k == n - 1) break;
        for (size_t i = k + 1; i < n; ++i) {
            A[i][k] = A[i][k] / A[k][k];
            for (size_t j = k + 1; j < n; ++j) A[i][j] = A[i][j] - A[i][k] * A[k][j];
        }
    }
    std::vector<double> z(n), x(n);
    for (size_t k = 0; k < n; ++k) {
        double s = 0.0;
        for (size_t j = 0; j < k; ++j) s += A[k][j] * z[j];
        z[k] = b[static_cast<size_t>(p[k])] - s;
    }
    for (size_t i = n; i-- > 0;) {
        double s = 0.0;
        for (size_t j = i + 1; j < n; ++j) s += A[i][j] * x[j];
        x[i] = (z[i] - s) / A[i][i];
    }
    return x;
}

std::vector<double> solve_dense_flat(std::vector<double>& A, uint64_t n, const std::vector<double>& b) {
    if (A.size() != n * n || b.size() != n) {
        debug_out() << "Dimension mismatch in solver!" << std::endl;
        return {};
    }
    if (n == 0) return {};
    auto a = [&](uint64_t r, uint64_t c) -> double& { return A[r * n + c]; };
    std::vector<int32_t> p(n);
    for (uint64_t i = 0; i < n; ++i) p[i] = static_cast<int32_t>(i);
    for (uint64_t k = 0; k < n; ++k) {
        double best = std::fabs(a(k, k));
        uint64_t q = k;
        for (uint64_t i = k + 1; i < n; ++i)
            if (std::fabs(a(i, k)) > best) {
                best = std::fabs(a(i, k));
                q = i;
            }
        if (best < 1e-12) debug_out() << "Matrix is nearly singular." << std::endl;
        if (q != k) {
            for (uint64_t c = 0; c < n; ++c) std::swap(a(k, c), a(q, c));
            std::swap(p[k], p[q]);
        }
        for (uint64_t i = k + 1; i < n; ++i) {
            const double m = a(i, k);
            if (std::fabs(m) < 1e-20) continue;
            a(i, k) = m / a(k, k);
            for (uint64_t j = k + 1; j < n; ++j) a(i, j) -= a(i, k) * a(k, j);
        }
    }
    std::vector<double> z(n), x(n);
    for (uint64_t i = 0; i < n; ++i) {
        z[i] = b[static_cast<size_t>(p[i])];
        for (uint64_t j = 0; j < i; ++j) z[i] -= a(i, j) * z[j];
    }
    for (uint64_t i = n; i-- > 0;) {
        double num = z[i];
        for (uint64_t j = i + 1; j < n; ++j) num -= a(i, j) * x[j];
        x[i] = num / a(i, i);
    }
    return x;
}

double vector_norm(const std::vector<double>& v) {
    double s = 0.0;
    for (double e : v) s += e * e;
    return std::sqrt(s);
}

void copy_matrix_rows(const Circuit& circuit, std::vector<double>& d, uint64_t r) {
    const uint64_t n = circuit.matrix_size;
    if (d.size() < n * n) d.resize(n * n, 0.0);
    for (uint64_t i = r; i < n; ++i)
        std::copy_n(circuit.matrix.begin() + static_cast<std::ptrdiff_t>(i * n), n, d.begin() + static_cast<std::ptrdiff_t>(i * n));
}

void clear_matrix(Circuit& circuit) {
    std::fill(circuit.matrix.begin(), circuit.matrix.end(), 0.0);
    std::fill(circuit.rhs.begin(), circuit.rhs.end(), 0.0);
}
