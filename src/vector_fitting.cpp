#include "vector_fitting.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace {
using cd = std::complex<double>;

double modulus(const cd& z) { return std::hypot(z.real(), z.imag()); }

cd principal_power(const cd& s, int j) {
    if (j == 0) return cd(1.0, 0.0);
    if (s.imag() == 0.0 && s.real() > 0.0) return cd(std::pow(s.real(), j), 0.0);
    const double m = std::exp(j * std::log(modulus(s)));
    const double a = std::arg(s);
    return cd(m * std::cos(j * a), m * std::sin(j * a));
}

// 0 real, 1 first of a pair, 2 its partner.
std::vector<int> classify_poles(const std::vector<cd>& P, bool check) {
    std::vector<int> kind(P.size(), 0);
    for (uint64_t m = 0; m < P.size();) {
        if (P[m].imag() != 0.0) {
            if (m + 1 >= P.size() ||
                (check && (P[m + 1].real() != P[m].real() || P[m + 1].imag() != -P[m].imag())))
                throw std::invalid_argument("Complex poles must be conjugate pairs");
            kind[m] = 1;
            kind[m + 1] = 2;
            m += 2;
        } else {
            ++m;
        }
    }
    return kind;
}

cd basis_value(const std::vector<cd>& P, const std::vector<int>& kind, uint64_t m, const cd& s) {
    if (kind[m] == 0) return 1.0 / (s - P[m]);
    const cd a = kind[m] == 1 ? P[m] : P[m - 1];
    const cd i(0.0, 1.0);
    if (kind[m] == 1) return 1.0 / (s - a) + 1.0 / (s - std::conj(a));
    return i / (s - a) - i / (s - std::conj(a));
}

// Reduction to upper Hessenberg form by stabilised elementary similarity transforms.
void reduce_to_hessenberg(std::vector<std::vector<double>>& a) {
    const int n = static_cast<int>(a.size());
    for (int m = 1; m < n - 1; ++m) {
        double x = 0.0;
        int i = m;
        for (int j = m; j < n; ++j)
            if (std::fabs(a[j][m - 1]) > std::fabs(x)) {
                x = a[j][m - 1];
                i = j;
            }
        if (i != m) {
            for (int j = m - 1; j < n; ++j) std::swap(a[i][j], a[m][j]);
            for (int j = 0; j < n; ++j) std::swap(a[j][i], a[j][m]);
        }
        if (x != 0.0) {
            for (i = m + 1; i < n; ++i) {
                double y = a[i][m - 1];
                if (y != 0.0) {
                    y /= x;
                    a[i][m - 1] = y;
                    for (int j = m; j < n; ++j) a[i][j] -= y * a[m][j];
                    for (int j = 0; j < n; ++j) a[j][m] += y * a[j][i];
                }
            }
        }
    }
    for (int i = 2; i < n; ++i)
        for (int j = 0; j < i - 1; ++j) a[i][j] = 0.0;
}

double sign_of(double a, double b) { return b >= 0.0 ? std::fabs(a) : -std::fabs(a); }

// Eigenvalues of an upper Hessenberg matrix by the Francis double-shift QR iteration.
std::vector<cd> hessenberg_eigenvalues(std::vector<std::vector<double>> a) {
    const int n = static_cast<int>(a.size());
    std::vector<cd> w(n);
    const double eps = std::numeric_limits<double>::epsilon();
    double anorm = 0.0;
    for (int i = 0; i < n; ++i)
        for (int j = std::max(i - 1, 0); j < n; ++j) anorm += std::fabs(a[i][j]);
    int nn = n - 1;
    double t = 0.0;
    while (nn >= 0) {
        int its = 0, l;
        do {
            for (l = nn; l > 0; --l) {
                double s = std::fabs(a[l - 1][l - 1]) + std::fabs(a[l][l]);
                if (s == 0.0) s = anorm;
                if (std::fabs(a[l][l - 1]) <= eps * s) {
                    a[l][l - 1] = 0.0;
                    break;
                }
            }
            double x = a[nn][nn];
            if (l == nn) {
                w[nn--] = cd(x + t, 0.0);
            } else {
                double y = a[nn - 1][nn - 1];
                double ww = a[nn][nn - 1] * a[nn - 1][nn];
                if (l == nn - 1) {
                    const double p = 0.5 * (y - x);
                    const double q = p * p + ww;
                    double z = std::sqrt(std::fabs(q));
                    x += t;
                    if (q >= 0.0) {
                        z = p + sign_of(z, p);
                        w[nn - 1] = w[nn] = cd(x + z, 0.0);
                        if (z != 0.0) w[nn] = cd(x - ww / z, 0.0);
                    } else {
                        w[nn - 1] = cd(x + p, z);
                        w[nn] = cd(x + p, -z);
                    }
                    nn -= 2;
                } else {
                    if (its == 60) {
                        // Not converged: return the diagonal as it stands.
                        for (int i = 0; i <= nn; ++i) w[i] = cd(a[i][i] + t, 0.0);
                        return w;
                    }
                    if (its == 10 || its == 20) {
                        t += x;
                        for (int i = 0; i <= nn; ++i) a[i][i] -= x;
                        const double s = std::fabs(a[nn][nn - 1]) + std::fabs(a[nn - 1][nn - 2]);
                        y = x = 0.75 * s;
                        ww = -0.4375 * s * s;
                    }
                    ++its;
                    int m;
                    double p = 0, q = 0, r = 0, z;
                    for (m = nn - 2; m >= l; --m) {
                        z = a[m][m];
                        r = x - z;
                        double s = y - z;
                        p = (r * s - ww) / a[m + 1][m] + a[m][m + 1];
                        q = a[m + 1][m + 1] - z - r - s;
                        r = a[m + 2][m + 1];
                        s = std::fabs(p) + std::fabs(q) + std::fabs(r);
                        p /= s;
                        q /= s;
                        r /= s;
                        if (m == l) break;
                        const double u = std::fabs(a[m][m - 1]) * (std::fabs(q) + std::fabs(r));
                        const double v =
                            std::fabs(p) * (std::fabs(a[m - 1][m - 1]) + std::fabs(z) + std::fabs(a[m + 1][m + 1]));
                        if (u <= eps * v) break;
                    }
                    for (int i = m; i < nn - 1; ++i) {
                        a[i + 2][i] = 0.0;
                        if (i != m) a[i + 2][i - 1] = 0.0;
                    }
                    for (int k = m; k < nn; ++k) {
                        if (k != m) {
                            p = a[k][k - 1];
                            q = a[k + 1][k - 1];
                            r = 0.0;
                            if (k + 1 != nn) r = a[k + 2][k - 1];
                            if ((x = std::fabs(p) + std::fabs(q) + std::fabs(r)) != 0.0) {
                                p /= x;
                                q /= x;
                                r /= x;
                            }
                        }
                        const double s = sign_of(std::sqrt(p * p + q * q + r * r), p);
                        if (s != 0.0) {
                            if (k == m) {
                                if (l != m) a[k][k - 1] = -a[k][k - 1];
                            } else {
                                a[k][k - 1] = -s * x;
                            }
                            p += s;
                            x = p / s;
                            y = q / s;
                            z = r / s;
                            q /= p;
                            r /= p;
                            for (int j = k; j <= nn; ++j) {
                                p = a[k][j] + q * a[k + 1][j];
                                if (k + 1 != nn) {
                                    p += r * a[k + 2][j];
                                    a[k + 2][j] -= p * z;
                                }
                                a[k + 1][j] -= p * y;
                                a[k][j] -= p * x;
                            }
                            const int mmin = nn < k + 3 ? nn : k + 3;
                            for (int i = l; i <= mmin; ++i) {
                                p = x * a[i][k] + y * a[i][k + 1];
                                if (k + 1 != nn) {
                                    p += z * a[i][k + 2];
                                    a[i][k + 2] -= p * r;
                                }
                                a[i][k + 1] -= p * q;
                                a[i][k] -= p;
                            }
                        }
                    }
                }
            }
        } while (l + 1 < nn);
    }
    return w;
}
}  // namespace

Complex_QR qr_complex(const Complex_Matrix& A) {
    const uint64_t m = A.rows, n = A.cols;
    Complex_QR out{Complex_Matrix(m, n), Complex_Matrix(n, n)};
    auto& Q = out.Q;
    auto& R = out.R;
    for (uint64_t j = 0; j < n; ++j) {
        for (uint64_t k = 0; k < m; ++k) Q(k, j) = A(k, j);
        for (uint64_t i = 0; i < j; ++i) {
            cd r = 0.0;
            for (uint64_t k = 0; k < m; ++k) r += std::conj(Q(k, i)) * Q(k, j);
            R(i, j) = r;
            for (uint64_t k = 0; k < m; ++k) Q(k, j) -= r * Q(k, i);
        }
        double norm = 0.0;
        for (uint64_t k = 0; k < m; ++k) norm += Q(k, j).real() * Q(k, j).real() + Q(k, j).imag() * Q(k, j).imag();
        norm = std::sqrt(norm);
        R(j, j) = cd(norm, 0.0);
        if (norm > 1e-15)
            for (uint64_t k = 0; k < m; ++k) Q(k, j) /= R(j, j);
    }
    return out;
}

Real_QR qr_real(const Real_Matrix& A) {
    const uint64_t m = A.rows, n = A.cols;
    Real_QR out{Real_Matrix(m, n), Real_Matrix(n, n)};
    auto& Q = out.Q;
    auto& R = out.R;
    for (uint64_t j = 0; j < n; ++j) {
        for (uint64_t k = 0; k < m; ++k) Q(k, j) = A(k, j);
        for (uint64_t i = 0; i < j; ++i) {
            double r = 0.0;
            for (uint64_t k = 0; k < m; ++k) r += Q(k, i) * Q(k, j);
            R(i, j) = r;
            for (uint64_t k = 0; k < m; ++k) Q(k, j) -= r * Q(k, i);
        }
        double norm = 0.0;
        for (uint64_t k = 0; k < m; ++k) norm += Q(k, j) * Q(k, j);
        norm = std::sqrt(norm);
        R(j, j) = norm;
        if (std::fabs(norm) > 1e-15)
            for (uint64_t k = 0; k < m; ++k) Q(k, j) /= norm;
    }
    return out;
}

std::vector<double> solve_least_squares(const Real_Matrix& A, const std::vector<double>& b) {
    const Real_QR qr = qr_real(A);
    const uint64_t m = A.rows, n = A.cols;
    std::vector<double> y(n, 0.0), x(n, 0.0);
    for (uint64_t i = 0; i < n; ++i)
        for (uint64_t k = 0; k < m && k < b.size(); ++k) y[i] += qr.Q(k, i) * b[k];
    for (uint64_t i = n; i-- > 0;) {
        double d = 0.0;
        for (uint64_t j = i + 1; j < n; ++j) d += qr.R(i, j) * x[j];
        x[i] = std::fabs(qr.R(i, i)) < 1e-15 ? 0.0 : (y[i] - d) / qr.R(i, i);
    }
    return x;
}

Complex_Matrix matmul(const Complex_Matrix& A, const Complex_Matrix& B) {
    if (A.cols != B.rows) throw std::runtime_error("Matmul shape mismatch");
    Complex_Matrix C(A.rows, B.cols);
    for (uint64_t r = 0; r < A.rows; ++r)
        for (uint64_t k = 0; k < A.cols; ++k) {
            const cd a = A(r, k);
            if (a.real() == 0.0 && a.imag() == 0.0) continue;
            for (uint64_t c = 0; c < B.cols; ++c) C(r, c) += a * B(k, c);
        }
    return C;
}

Complex_Matrix eigvals(const Real_Matrix& A) {
    if (A.rows != A.cols) throw std::runtime_error("Eigvals needs square matrix");
    const uint64_t n = A.rows;
    Complex_Matrix out(n, 1);
    if (n == 0) return out;
    if (n == 1) {
        out(0, 0) = cd(A(0, 0), 0.0);
        return out;
    }
    std::vector<std::vector<double>> a(n, std::vector<double>(n));
    for (uint64_t i = 0; i < n; ++i)
        for (uint64_t j = 0; j < n; ++j) a[i][j] = A(i, j);
    reduce_to_hessenberg(a);
    const std::vector<cd> w = hessenberg_eigenvalues(std::move(a));
    for (uint64_t i = 0; i < n; ++i) out(i, 0) = w[i];
    return out;
}

Complex_Matrix evaluate_fit_model(const std::vector<cd>& s, const std::vector<cd>& poles, const Complex_Matrix& residues,
                                  const Real_Matrix& polys) {
    if (residues.cols != poles.size()) throw std::invalid_argument("Residues columns must match poles size");
    if (polys.rows != residues.rows && polys.rows != 0)
        throw std::invalid_argument("Polys rows must match residues rows");
    Complex_Matrix H(residues.rows, s.size());
    for (uint64_t j = 0; j < residues.rows; ++j)
        for (uint64_t i = 0; i < s.size(); ++i) {
            cd h = 0.0;
            for (uint64_t k = 0; k < poles.size(); ++k) h += residues(j, k) / (s[i] - poles[k]);
            if (polys.rows != 0)
                for (uint64_t k = 0; k < polys.cols; ++k) h += polys(j, k) * principal_power(s[i], static_cast<int>(k));
            H(j, i) = h;
        }
    return H;
}

Vector_Fit_Result vector_fit(const Complex_Matrix& f, const std::vector<cd>& s, const std::vector<cd>& poles,
                             const Real_Matrix& weight, int n_poly, bool skip_pole, bool skip_res) {
    const uint64_t Nc = f.rows, Ns = f.cols, N = poles.size();
    if (s.size() != Ns) throw std::invalid_argument("s vector size must match f columns");
    if (weight.rows != Nc || weight.cols != Ns) throw std::invalid_argument("weight shape must match f");
    if (n_poly < 0) n_poly = 0;
    const uint64_t np = static_cast<uint64_t>(n_poly);

    Vector_Fit_Result result;
    std::vector<cd> P = poles;
    result.residues = Complex_Matrix(Nc, N);
    result.polys = Real_Matrix(Nc, np);
    result.fit = Complex_Matrix(Nc, Ns);

    if (N == 0 && np == 0) {
        double sum = 0.0;
        for (const auto& z : f.data) sum += std::norm(z);
        result.rms_error = std::sqrt(sum) / std::sqrt(static_cast<double>(Nc * Ns));
        result.polys = Real_Matrix(Nc, 0);
        result.residues = Complex_Matrix(Nc, 0);
        return result;
    }

    if (!skip_pole && N > 0) {
        const std::vector<int> kind = classify_poles(P, true);
        const uint64_t phi_cols = N + std::max<uint64_t>(np, 1);
        Complex_Matrix Phi(Ns, phi_cols);
        for (uint64_t k = 0; k < Ns; ++k) {
            for (uint64_t m = 0; m < N; ++m) {
                cd v = basis_value(P, kind, m, s[k]);
                if (std::isinf(v.real()) || std::isinf(v.imag())) v = cd(1e18, 0.0);
                Phi(k, m) = v;
            }
            Phi(k, N) = 1.0;
            for (uint64_t j = 1; j < np; ++j) Phi(k, N + j) = principal_power(s[k], static_cast<int>(j));
        }
        double scale = 0.0;
        for (uint64_t n = 0; n < Nc; ++n)
            for (uint64_t k = 0; k < Ns; ++k) scale += std::norm(weight(n, k) * f(n, k));
        scale = std::sqrt(scale) / static_cast<double>(Ns);

        const uint64_t left = N + np;
        Real_Matrix AA(Nc * (N + 1), N + 1);
        std::vector<double> bb(Nc * (N + 1), 0.0);
        for (uint64_t n = 0; n < Nc; ++n) {
            const bool last = n + 1 == Nc;
            Real_Matrix A(2 * Ns + (last ? 1 : 0), left + N + 1);
            for (uint64_t k = 0; k < Ns; ++k) {
                const double w = weight(n, k);
                for (uint64_t c = 0; c < left; ++c) {
                    const cd v = w * Phi(k, c);
                    A(k, c) = v.real();
                    A(Ns + k, c) = v.imag();
                }
                for (uint64_t c = 0; c <= N; ++c) {
                    const cd v = -w * Phi(k, c) * f(n, k);
                    A(k, left + c) = v.real();
                    A(Ns + k, left + c) = v.imag();
                }
            }
            if (last)
                for (uint64_t c = 0; c <= N; ++c) {
                    double sum = 0.0;
                    for (uint64_t k = 0; k < Ns; ++k) sum += Phi(k, c).real();
                    A(2 * Ns, left + c) = scale * sum;
                }
            const Real_QR qr = qr_real(A);
            for (uint64_t r = 0; r <= N; ++r)
                for (uint64_t c = 0; c <= N; ++c) AA(n * (N + 1) + r, c) = qr.R(left + r, left + c);
            if (last)
                for (uint64_t c = 0; c <= N; ++c)
                    bb[n * (N + 1) + c] = qr.Q(2 * Ns, left + c) * static_cast<double>(Ns) * scale;
        }
        const std::vector<double> x = solve_least_squares(AA, bb);
        const double D = x[N];
        Real_Matrix M(N, N);
        for (uint64_t m = 0; m < N; ++m) {
            if (kind[m] == 0) {
                M(m, m) = P[m].real();
            } else if (kind[m] == 1) {
                M(m, m) = P[m].real();
                M(m + 1, m + 1) = P[m].real();
                M(m, m + 1) = P[m].imag();
                M(m + 1, m) = -P[m].imag();
            }
        }
        for (uint64_t r = 0; r < N; ++r) {
            const double B = kind[r] == 0 ? 1.0 : (kind[r] == 1 ? 2.0 : 0.0);
            for (uint64_t c = 0; c < N; ++c) M(r, c) -= B * x[c] / D;
        }
        const Complex_Matrix e = eigvals(M);
        for (uint64_t m = 0; m < N; ++m) {
            cd p = e(m, 0);
            if (p.real() > 0) p = cd(-p.real(), p.imag());
            P[m] = p;
        }
    }

    if (!skip_res) {
        // A complex pole without a partner after it cannot form the real basis of a pair.
        const std::vector<int> kind = classify_poles(P, false);
        const uint64_t cols = N + np;
        for (uint64_t n = 0; n < Nc; ++n) {
            Real_Matrix A(2 * Ns, cols);
            std::vector<double> b(2 * Ns);
            for (uint64_t k = 0; k < Ns; ++k) {
                const double w = weight(n, k);
                for (uint64_t m = 0; m < N; ++m) {
                    const cd v = w * basis_value(P, kind, m, s[k]);
                    A(k, m) = v.real();
                    A(Ns + k, m) = v.imag();
                }
                for (uint64_t j = 0; j < np; ++j) {
                    const cd v = w * principal_power(s[k], static_cast<int>(j));
                    A(k, N + j) = v.real();
                    A(Ns + k, N + j) = v.imag();
                }
                const cd fv = w * f(n, k);
                b[k] = fv.real();
                b[Ns + k] = fv.imag();
            }
            const std::vector<double> x = solve_least_squares(A, b);
            for (uint64_t m = 0; m < N; ++m) {
                if (kind[m] == 0) {
                    result.residues(n, m) = cd(x[m], 0.0);
                } else if (kind[m] == 1) {
                    result.residues(n, m) = cd(x[m], x[m + 1]);
                    result.residues(n, m + 1) = cd(x[m], -x[m + 1]);
                }
            }
            for (uint64_t j = 0; j < np; ++j) result.polys(n, j) = x[N + j];
        }
        result.fit = evaluate_fit_model(s, P, result.residues, result.polys);
    }

    double sum = 0.0;
    for (uint64_t i = 0; i < f.data.size(); ++i) sum += std::norm(result.fit.data[i] - f.data[i]);
    result.rms_error = std::sqrt(sum / static_cast<double>(Nc * Ns));
    result.poles = std::move(P);
    return result;
}
