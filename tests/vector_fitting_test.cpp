/*
 * Tests the small dense linear algebra kit and the rational fitting built around poles, residues
 * and a polynomial part. The kit is checked on systems with known solutions and spectra. The
 * fitting tests sample a known function on the imaginary axis, feed the poles of each pass into
 * the next, and compare the final poles, and in one case the residues, with the ones used to build
 * the samples. The last test covers rejected arguments and calls that leave out part of the fit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <stdexcept>

#include "vector_fitting.h"

namespace {
using cd = std::complex<double>;

// Turns an expected exception into a comparable string; a call that throws nothing yields "",
// which then fails against the expected message.
std::string error_text(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TEST(DenseKit, QrLeastSquaresAndMatmul) {
    Real_Matrix A(3, 2);
    A(0, 0) = 1; A(1, 0) = 1; A(2, 0) = 1;  // second column zero
    const Real_QR qr = qr_real(A);
    // A zero column has no direction to normalize; Q and R must hold exact zeros there, not the
    // NaN of a division by zero.
    EXPECT_EQ(qr.R(1, 1), 0.0);
    EXPECT_EQ(qr.Q(0, 1), 0.0);
    const auto x0 = solve_least_squares(A, {1, 2, 3});
    EXPECT_NEAR(x0[0], 2.0, 1e-14);  // the mean
    // The zero column cannot affect the residual, so any coefficient would fit equally well; the
    // solver must pick 0.
    EXPECT_EQ(x0[1], 0.0);

    // Overdetermined: a straight line through (0,1), (1,3), (2,5), (3,7.5).
    Real_Matrix B(4, 2);
    for (int i = 0; i < 4; ++i) {
        B(i, 0) = 1;
        B(i, 1) = i;
    }
    const auto x = solve_least_squares(B, {1, 3, 5, 7.5});
    // Normal equations: [4 6; 6 14] x = [16.5, 35.5].
    EXPECT_NEAR(x[0], (16.5 * 14 - 6 * 35.5) / (4 * 14 - 36), 1e-12);
    // The shared divisor is 56 - 36 = 20, so the intercept is 18 / 20 = 0.9 and the slope 43 / 20
    // = 2.15.
    EXPECT_NEAR(x[1], (4 * 35.5 - 6 * 16.5) / (4 * 14 - 36), 1e-12);

    const Complex_QR cq = qr_complex(Complex_Matrix(0, 3));
    EXPECT_EQ(cq.Q.rows, 0u);
    // R keeps a row for each of the three columns even when the input has no rows.
    EXPECT_EQ(cq.R.rows, 3u);
    EXPECT_EQ(error_text([] { matmul(Complex_Matrix(2, 3), Complex_Matrix(2, 3)); }), "Matmul shape mismatch");
}

TEST(DenseKit, EigenvaluesIncludingConjugatePairs) {
    EXPECT_EQ(error_text([] { eigvals(Real_Matrix(2, 3)); }), "Eigvals needs square matrix");
    Real_Matrix rot(2, 2);
    rot(0, 1) = 1;
    rot(1, 0) = -1;
    const Complex_Matrix e = eigvals(rot);
    EXPECT_NEAR(e(0, 0).real(), 0.0, 1e-15);
    // The eigenvalues are +i and -i, and the one with positive imaginary part must come first.
    EXPECT_NEAR(e(0, 0).imag(), 1.0, 1e-15);
    EXPECT_EQ(e(1, 0), std::conj(e(0, 0)));

    // Similar to diag(-1, -2 +- 3i, 4) through a dense change of basis: the spectrum is known.
    Real_Matrix D(4, 4);
    D(0, 0) = -1;
    // The 2 x 2 block [-2 3; -3 -2] is the real form of the pair -2 +- 3i.
    D(1, 1) = -2;
    D(1, 2) = 3;
    D(2, 1) = -3;
    D(2, 2) = -2;
    D(3, 3) = 4;
    Real_Matrix S(4, 4), Sinv(4, 4);
    // S = I + u v^T, so S^-1 = I - u v^T / (1 + v^T u).
    const double u[4] = {1, 0.5, -0.25, 2}, v[4] = {0.25, -0.5, 1, 0.3125};
    // Sums to 0.25 - 0.25 - 0.25 + 0.625 = 0.375, so the divisor 1 + vu is 1.375 and S is
    // invertible.
    double vu = 0.0;
    for (int i = 0; i < 4; ++i) vu += v[i] * u[i];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            S(i, j) = (i == j) + u[i] * v[j];
            Sinv(i, j) = (i == j) - u[i] * v[j] / (1.0 + vu);
        }
    Real_Matrix M(4, 4);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                for (int l = 0; l < 4; ++l) M(i, j) += S(i, k) * D(k, l) * Sinv(l, j);
    const Complex_Matrix w = eigvals(M);
    std::vector<cd> expected{-1.0, cd(-2, 3), cd(-2, -3), 4.0};
    // Each expected value is matched to its nearest result, since the order of the eigenvalues as
    // a whole is not part of the check.
    for (const cd& x : expected) {
        double best = 1e9;
        for (int i = 0; i < 4; ++i) best = std::min(best, std::abs(w(i, 0) - x));
        EXPECT_LT(best, 1e-12) << x;
    }
    for (int i = 0; i < 4; ++i)
        if (w(i, 0).imag() > 0) {
            // Stops the test before i + 1 reads past the last row if a positive member has no
            // partner after it.
            ASSERT_LT(i + 1, 4);
            EXPECT_EQ(w(i + 1, 0), std::conj(w(i, 0)));
        }
}

// H(s) = r/(s - p) + conj(r)/(s - conj(p)) + r2/(s - p2) + d, sampled on j*omega.
TEST(VectorFit, RecoversAKnownRationalFunction) {
    const cd p(-4.0, 60.0), r(3.0, -2.0);
    const double p2 = -25.0, r2 = 40.0, d = 0.5;
    const uint64_t Ns = 200;
    std::vector<cd> s(Ns);
    Complex_Matrix f(1, Ns);
    Real_Matrix weight(1, Ns);
    double max_h = 0.0;
    for (uint64_t k = 0; k < Ns; ++k) {
        // k = 0 gives 1 and k = 199 gives 1000, so the resonance near 60 and the real pole's
        // corner at 25 both lie inside the sampled band.
        const double omega = std::pow(10.0, 0.0 + 3.0 * k / (Ns - 1));  // 1 .. 1000 rad/s
        s[k] = cd(0.0, omega);
        f(0, k) = r / (s[k] - p) + std::conj(r) / (s[k] - std::conj(p)) + r2 / (s[k] - p2) + d;
        weight(0, k) = 1.0;
        max_h = std::max(max_h, std::abs(f(0, k)));
    }
    // Lightly damped starting poles, log-spaced over the band.
    std::vector<cd> poles{cd(-0.1, 10.0), cd(-0.1, -10.0), cd(-300.0, 0.0)};
    Vector_Fit_Result fit;
    // The comma keeps the assignment in the loop body: each pass starts from the poles the
    // previous one found. The residues in the final fit belong to that fit's own poles.
    for (int pass = 0; pass < 10; ++pass) fit = vector_fit(f, s, poles, weight, 1, false, false), poles = fit.poles;

    ASSERT_EQ(fit.poles.size(), 3u);
    // The position of the real pole relative to the pair is not assumed, so both are looked up; -1
    // means not found and must be ruled out before indexing.
    int pair = -1, real = -1;
    for (int i = 0; i < 3; ++i) {
        if (fit.poles[i].imag() > 0) pair = i;
        if (fit.poles[i].imag() == 0) real = i;
    }
    ASSERT_GE(pair, 0);
    ASSERT_GE(real, 0);
    std::printf("vector fit: pole errors %.3g %.3g, residue errors %.3g %.3g, rms %.3g of max |H|\n",
                std::abs(fit.poles[pair] - p) / std::abs(p), std::abs(fit.poles[real] - p2) / std::abs(p2),
                std::abs(fit.residues(0, pair) - r) / std::abs(r), std::abs(fit.residues(0, real) - r2) / std::abs(r2),
                fit.rms_error / max_h);
    EXPECT_LT(std::abs(fit.poles[pair] - p) / std::abs(p), 1e-5);
    EXPECT_EQ(fit.poles[pair + 1], std::conj(fit.poles[pair]));
    EXPECT_LT(std::abs(fit.poles[real] - p2) / std::abs(p2), 1e-5);
    EXPECT_LT(std::abs(fit.residues(0, pair) - r) / std::abs(r), 1e-4);
    EXPECT_LT(std::abs(fit.residues(0, real) - r2) / std::abs(r2), 1e-4);
    // The polynomial part has a single term, the constant, which has to recover d.
    EXPECT_NEAR(fit.polys(0, 0), d, 1e-4 * d);
    EXPECT_LE(fit.rms_error, 1e-6 * max_h);
}

// Two resonances fitted from two lightly damped, log-spaced starting pairs.
TEST(VectorFit, TwoResonancesFromStartingPairs) {
    const cd p1(-2.0, 30.0), r1(1.0, 2.0), p2(-10.0, 400.0), r2(-5.0, 3.0);
    const uint64_t Ns = 200;
    std::vector<cd> s(Ns);
    Complex_Matrix f(1, Ns);
    Real_Matrix weight(1, Ns);
    for (uint64_t k = 0; k < Ns; ++k) {
        s[k] = cd(0.0, std::pow(10.0, 3.0 * k / (Ns - 1)));
        f(0, k) = r1 / (s[k] - p1) + std::conj(r1) / (s[k] - std::conj(p1)) + r2 / (s[k] - p2) +
                  std::conj(r2) / (s[k] - std::conj(p2)) + 0.25;
        weight(0, k) = 1.0;
    }
    std::vector<cd> poles{cd(-0.1, 10.0), cd(-0.1, -10.0), cd(-3.0, 300.0), cd(-3.0, -300.0)};
    Vector_Fit_Result fit;
    for (int pass = 0; pass < 10; ++pass) fit = vector_fit(f, s, poles, weight, 1, false, false), poles = fit.poles;
    for (const cd& expected : {p1, p2}) {
        double best = 1e9;
        // Relative distance puts the poles near 30 and near 400 on the same footing; an absolute
        // limit would be far stricter for the larger one.
        for (const cd& q : fit.poles) best = std::min(best, std::abs(q - expected) / std::abs(expected));
        EXPECT_LT(best, 1e-5) << expected;
    }
    EXPECT_LT(fit.rms_error, 1e-6);
}

TEST(VectorFit, ChecksAndDegenerateCalls) {
    Complex_Matrix f(1, 3);
    // The samples are 3, 4i and 0, chosen so that the rms and the mean further down are easy to
    // work out.
    f(0, 0) = 3.0;
    f(0, 1) = cd(0.0, 4.0);
    const std::vector<cd> s{cd(0, 1), cd(0, 2), cd(0, 3)};
    Real_Matrix w(1, 3);
    for (auto& x : w.data) x = 1.0;
    EXPECT_EQ(error_text([&] { vector_fit(f, {cd(0, 1)}, {}, w, 1, false, false); }),
              "s vector size must match f columns");
    EXPECT_EQ(error_text([&] { vector_fit(f, s, {}, Real_Matrix(1, 2), 1, false, false); }), "weight shape must match f");
    // A mismatch of 1e-7 in the imaginary part is already too much for a pair.
    EXPECT_EQ(error_text([&] { vector_fit(f, s, {cd(-1, 2), cd(-1, -2.0000001)}, w, 1, false, false); }),
              "Complex poles must be conjugate pairs");
    EXPECT_EQ(error_text([&] { vector_fit(f, s, {-1.0, cd(-1, 2)}, w, 1, false, false); }),
              "Complex poles must be conjugate pairs");
    // The pairing check must still run when one of the two steps is skipped.
    EXPECT_EQ(error_text([&] { vector_fit(f, s, {-1.0, cd(-1, 2)}, w, 1, true, false); }),
              "Complex poles must be conjugate pairs");
    // One pole needs one residue column, but two are passed.
    EXPECT_EQ(error_text([&] { evaluate_fit_model(s, {-1.0}, Complex_Matrix(1, 2), Real_Matrix()); }),
              "Residues columns must match poles size");
    EXPECT_EQ(error_text([&] { evaluate_fit_model(s, {-1.0}, Complex_Matrix(1, 1), Real_Matrix(2, 1)); }),
              "Polys rows must match residues rows");

    // Both steps skipped: poles unchanged, zero fit, rms of f.
    const auto r = vector_fit(f, s, {cd(-1, 2), cd(-1, -2)}, w, 1, true, true);
    EXPECT_EQ(r.poles[0], cd(-1, 2));
    EXPECT_EQ(r.fit(0, 0), cd(0, 0));
    // With a zero fit the error is f itself: sqrt((9 + 16 + 0) / 3) = 5 / sqrt(3).
    EXPECT_NEAR(r.rms_error, 5.0 / std::sqrt(3.0), 1e-12);
    // No poles: a polynomial fit (here a constant: the mean).
    const auto c = vector_fit(f, s, {}, w, 1, false, false);
    // The polynomial coefficients are real, so only the real parts count: (3 + 0 + 0) / 3 = 1. The
    // imaginary 4 stays in the residual.
    EXPECT_NEAR(c.polys(0, 0), 1.0, 1e-12);
}

}  // namespace
