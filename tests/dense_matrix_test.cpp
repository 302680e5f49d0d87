/*
 * Checks the dense solvers, the inverse and the QR decomposition against small systems with known
 * answers, and pins what comes back on bad input. Failures are reported by a printed line plus a
 * return value that differs between solvers, so stdout is captured around those calls.
 */
#include "dense_matrix.h"

#include <gtest/gtest.h>

#include <cmath>

#include "circuit.h"
#include "debug_output.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

TEST(DenseMatrix, SolveDensePivotsAndReportsBadInput) {
    // The zero in the top left corner cannot serve as a pivot, so this solves only if rows are
    // swapped: x1 = 2, x0 = 3.
    Dense_Matrix A{{0, 1}, {1, 0}};
    CaptureStdout();
    EXPECT_EQ(solve_dense(A, {2, 3}), (std::vector<double>{3, 2}));
    EXPECT_EQ(GetCapturedStdout(), "");
    Dense_Matrix bad{{1, 2, 3}, {4, 5}};
    Verbose_Output_Scope verbose;
    CaptureStdout();
    EXPECT_EQ(solve_dense(bad, {1, 1}), (std::vector<double>{0, 0}));
    EXPECT_EQ(GetCapturedStdout(), "Invalid matrix or vector dimensions.\n");
    // Row two is twice row one, so elimination leaves a zero pivot. A vector still comes back, and
    // callers must test it for non-finite values.
    Dense_Matrix singular{{1, 2}, {2, 4}};
    CaptureStdout();
    const auto x = solve_dense(singular, {1, 1});
    EXPECT_EQ(GetCapturedStdout(), "Matrix is singular or nearly singular.\n");
    EXPECT_FALSE(std::isfinite(x[1]));
    // Three values cannot fill a 2 x 2 matrix. The flat solver answers with an empty vector, where
    // solve_dense gives zeros.
    std::vector<double> flat{1, 2, 3};
    CaptureStdout();
    EXPECT_TRUE(solve_dense_flat(flat, 2, {1, 1}).empty());
    EXPECT_EQ(GetCapturedStdout(), "Dimension mismatch in solver!\n");
}

TEST(DenseMatrix, SolversAndInverseAgreeOnAWellConditionedSystem) {
    const Dense_Matrix A{{4, -2, 1}, {-2, 4, -2}, {1, -2, 4}};
    const std::vector<double> x_true{1.0, -2.0, 0.5};
    const std::vector<double> b = multiply_matrix_vector(A, x_true);
    std::vector<double> flat;
    for (const auto& row : A) flat.insert(flat.end(), row.begin(), row.end());
    const auto inverse = invert_matrix(A);
    for (const auto& x : {solve_dense_copy(A, b), solve_dense_flat(flat, 3, b), solve_by_qr(A, b),
                          multiply_matrix_vector(inverse, b)})
        for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(x[i], x_true[i], 1e-12);
    // qr_decompose overwrites its first argument, leaving Q transposed there, so A itself is kept
    // for the product check.
    Dense_Matrix work = A, Q, R;
    qr_decompose(work, Q, R);
    EXPECT_EQ(work, transpose_matrix(Q));
    for (size_t r = 0; r < 3; ++r)
        for (size_t c = 0; c < 3; ++c) {
            double qr = 0.0, qtq = 0.0;
            for (size_t k = 0; k < 3; ++k) {
                qr += Q[r][k] * R[k][c];
                qtq += Q[k][r] * Q[k][c];
            }
            EXPECT_NEAR(qr, A[r][c], 1e-12);
            EXPECT_NEAR(qtq, r == c ? 1.0 : 0.0, 1e-12);
            if (r > c) {
                EXPECT_EQ(R[r][c], 0.0);
            }
        }
    EXPECT_DOUBLE_EQ(vector_norm({3, 4}), 5.0);
}

TEST(DenseMatrix, ZeroColumnGivesAUnitColumnOrthogonalToTheOthers) {
    // The second column is zero and cannot be normalised; Q still needs a unit column there to
    // stay orthogonal.
    Dense_Matrix A{{1, 0}, {1, 0}}, Q, R;
    qr_decompose(A, Q, R);
    EXPECT_EQ(R[1][1], 0.0);
    EXPECT_NEAR(Q[0][0] * Q[0][1] + Q[1][0] * Q[1][1], 0.0, 1e-15);
    EXPECT_NEAR(Q[0][1] * Q[0][1] + Q[1][1] * Q[1][1], 1.0, 1e-15);
    Verbose_Output_Scope verbose;
    CaptureStdout();
    // Row 1 has three entries for a vector of two. The product stops there: row 0 keeps its 2, and
    // row 2 stays 0 instead of becoming 4.
    const auto y = multiply_matrix_vector({{1, 1}, {1, 1, 1}, {2, 2}}, {1, 1});
    EXPECT_EQ(GetCapturedStdout(), "Issue at line 615\n");
    EXPECT_EQ(y, (std::vector<double>{2, 0, 0}));
}
