#include "maxwell_matrix.h"

#include "debug_output.h"

Matrix to_maxwell_matrix(Matrix m) {
    const size_t n = m.size();
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j) {
            if (j != i) m[i][i] += m[i][j];
        }
    }
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j) {
            if (j != i) m[i][j] = -m[i][j];
        }
    }
    return m;
}

namespace {

// Kron reduction of a Maxwell matrix onto conductors a < b, eliminating the others in ascending
// order; returns the 2 x 2 Maxwell matrix of a and b.
Matrix reduce_to_pair(Matrix m, size_t a, size_t b) {
    std::vector<size_t> ids(m.size());
    for (size_t k = 0; k < ids.size(); ++k) ids[k] = k;
    size_t pos = 0;
    while (m.size() > 2) {
        if (ids[pos] == a || ids[pos] == b) {
            ++pos;
            continue;
        }
        const size_t c = pos;
        const double pivot = m[c][c];
        const size_t n = m.size();
        for (size_t r = 0; r < n; ++r) {
            if (r == c) continue;
            for (size_t k = 0; k < n; ++k) {
                if (k == c) continue;
                m[r][k] -= m[k][c] * m[r][c] / pivot;
            }
        }
        m.erase(m.begin() + static_cast<std::ptrdiff_t>(c));
        for (auto& row : m) row.erase(row.begin() + static_cast<std::ptrdiff_t>(c));
        ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(c));
    }
    return m;
}

void print_matrix(const Matrix& m) {
    for (const auto& row : m) {
        for (double v : row) debug_out() << v << "\t";
        debug_out() << "\n";
    }
}

}  // namespace

Matrix floating_transition_probabilities(const std::vector<double>& ground,
                                         const std::vector<std::pair<int32_t, int32_t>>& pairs,
                                         const std::vector<double>& values) {
    const size_t n = ground.size();
    if (n == 0) return {};
    if (n == 1) return {{1.0}};

    Matrix k(n, std::vector<double>(n, 0.0));
    for (size_t p = 0; p < pairs.size() && p < values.size(); ++p) {
        const auto [a, b] = pairs[p];
        if (a < 0 || b < 0 || static_cast<size_t>(a) >= n || static_cast<size_t>(b) >= n) continue;
        k[a][b] += values[p];
        k[b][a] += values[p];
    }
    for (size_t i = 0; i < n; ++i) k[i][i] += ground[i];

    Matrix c(n, std::vector<double>(n, 0.0)), g1 = c, g2 = c;
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j) {
            if (i == j) continue;
            const Matrix m = to_maxwell_matrix(k);
            debug_out() << "M[0][1]" << m[0][1] << "\n";
            const Matrix r = to_maxwell_matrix(reduce_to_pair(m, std::min(i, j), std::max(i, j)));
            c[i][j] = r[0][1];
            if (i < j) {
                g1[i][j] = r[0][0];
                g2[i][j] = r[1][1];
            } else {
                g1[i][j] = r[1][1];
                g2[i][j] = r[0][0];
            }
            debug_out() << " M[0][1]" << r[0][1] << "\n";
        }
    }

    Matrix t(n, std::vector<double>(n, 0.0));
    for (size_t j = 0; j < n; ++j) {
        double s = 0.0;
        for (size_t k2 = 0; k2 < n; ++k2) s += c[j][k2];
        if (s != 0.0) {
            for (size_t k2 = 0; k2 < n; ++k2) {
                if (k2 == j) continue;
                t[j][k2] = c[j][k2] / (g1[j][k2] + s) * g2[j][k2] / (g1[j][k2] + g2[j][k2]);
            }
        }
        double off = 0.0;
        for (size_t k2 = 0; k2 < n; ++k2)
            if (k2 != j) off += t[j][k2];
        t[j][j] = 1.0 - off;
    }

    debug_out() << "capacitor_matrix:\n";
    print_matrix(k);
    debug_out() << "transition_probability:\n";
    print_matrix(t);
    return t;
}
