// Single-precision 3-vectors and column-major 3x3 matrices.
#include "coords.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Compares n elements with an absolute tolerance, for vectors (3) and matrices (9) alike. A
// tolerance of 0 demands exact equality, used where no rounding is expected or two results must
// agree exactly.
void expect_vec(const float *got, const float *want, int n, float tol = 1e-6f)
{
    for (int i = 0; i < n; ++i)
        EXPECT_NEAR(got[i], want[i], tol) << "element " << i;
}

TEST(R3, VectorIdentities)
{
    const float x[3] = {1, 0, 0}, y[3] = {0, 1, 0}, z[3] = {0, 0, 1};
    const float a[3] = {1, 2, 3}, b[3] = {-4, 0.5f, 2};
    float out[3];

    // The unit vectors fix the right-handed sign convention, and swapping the operands flips the
    // sign. The last case spells out the formula and gives (2.5, -14, 8.5).
    struct CrossCase {
        const float *u, *v;
        float want[3];
    } crosses[] = {
        {x, y, {0, 0, 1}},
        {y, z, {1, 0, 0}},
        {z, x, {0, 1, 0}},
        {y, x, {0, 0, -1}},
        {a, a, {0, 0, 0}},
        {a, b, {2 * 2 - 3 * 0.5f, 3 * -4 - 1 * 2, 1 * 0.5f - 2 * -4}},
    };
    for (const auto &c : crosses) {
        r3cros(c.u, c.v, out);
        expect_vec(out, c.want, 3);
    }
    r3cros(a, b, out);
    // A cross product is perpendicular to both operands: with a, 2.5 - 28 + 25.5 = 0.
    EXPECT_NEAR(r3dot(out, a), 0.0, 1e-5);
    EXPECT_NEAR(r3dot(out, b), 0.0, 1e-5);

    r3add(a, b, out);
    const float sum[3] = {-3, 2.5f, 5};
    expect_vec(out, sum, 3);
    r3sub(a, b, out);
    const float diff[3] = {5, 1.5f, 1};
    expect_vec(out, diff, 3);
    r3sxv(-2, a, out);
    const float scaled[3] = {-2, -4, -6};
    expect_vec(out, scaled, 3);
    r3mov(b, out);
    expect_vec(out, b, 3, 0);

    EXPECT_DOUBLE_EQ(r3dot(a, b), -4 + 1 + 6);
    const float v345[3] = {3, 4, 0};
    EXPECT_DOUBLE_EQ(r3mag(v345), 5.0);
    // The dr3 functions take arrays of double, so these inputs cannot be shared with the float
    // cases.
    const double d[3] = {1, 2, 2}, e[3] = {0.5, -1, 4};
    EXPECT_DOUBLE_EQ(dr3mag(d), 3.0);
    EXPECT_DOUBLE_EQ(dr3dot(d, e), 0.5 - 2 + 8);
}

TEST(R3, NormAndOrtho)
{
    // A zero vector has no direction; it must stay zero, not turn into NaN through a division by
    // its length.
    float zero[3] = {0, 0, 0};
    r3norm(zero);
    EXPECT_EQ(zero[0], 0.0f);
    EXPECT_EQ(zero[1], 0.0f);
    EXPECT_EQ(zero[2], 0.0f);

    float v[3] = {3, 0, -4};
    r3norm(v);
    const float unit[3] = {0.6f, 0, -0.8f};
    expect_vec(v, unit, 3);

    // b loses its part along a, and both end up unit length.
    float a[3] = {0, 0, 2}, b[3] = {1, 1, 5};
    r3ortho(a, b);
    // With a scaled to (0, 0, 1), b's part along it is 5; removing that leaves (1, 1, 0), of
    // length sqrt(2).
    const float az[3] = {0, 0, 1};
    const float s = 1.0f / std::sqrt(2.0f);
    const float bo[3] = {s, s, 0};
    expect_vec(a, az, 3);
    expect_vec(b, bo, 3);

    // Parallel (and anti-parallel) vectors leave b at zero, exact in float or not.
    struct Parallel {
        float a[3], b[3];
    } cases[] = {
        {{0, 0, 2}, {0, 0, -5}},
        {{3, 4, 0}, {6, 8, 0}},
        {{1, 2, 3}, {-2, -4, -6}},
        {{0.1f, 0.7f, -0.3f}, {0.3f, 2.1f, -0.9f}},
    };
    // Taken by reference because r3ortho overwrites both vectors.
    for (auto &c : cases) {
        r3ortho(c.a, c.b);
        EXPECT_NEAR(r3mag(c.a), 1.0, 1e-6);
        // Exact zero matters: in the last case the subtraction can leave a tiny rounding residue,
        // and scaling that to unit length would yield a meaningless direction.
        EXPECT_EQ(c.b[0], 0.0f);
        EXPECT_EQ(c.b[1], 0.0f);
        EXPECT_EQ(c.b[2], 0.0f);
    }
}

TEST(R3, MatricesAreColumnMajor)
{
    // Rows (1 2 3), (4 5 6), (7 8 10): element (i, j) at i + 3j.
    const float m[9] = {1, 4, 7, 2, 5, 8, 3, 6, 10};
    const float v[3] = {1, -1, 2};
    float out[3];
    r3mxv(m, v, out);
    // Each entry is one row of m times v. Reading m by rows instead would give 1 - 4 + 14 = 11 for
    // the first, not 5.
    const float mv[3] = {1 - 2 + 6, 4 - 5 + 12, 7 - 8 + 20};
    expect_vec(out, mv, 3);

    float t[9];
    r3tran(m, t);
    const float mt[9] = {1, 2, 3, 4, 5, 6, 7, 8, 10};
    expect_vec(t, mt, 9, 0);

    // m * m^T, row i column j = dot of rows i and j of m.
    float p[9];
    r3mxm(m, t, p);
    const float mmt[9] = {14, 32, 53, 32, 77, 128, 53, 128, 213};
    expect_vec(p, mmt, 9);

    const float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    r3mxm(id, m, p);
    expect_vec(p, m, 9, 0);
    r3mxm(m, id, p);
    expect_vec(p, m, 9, 0);

    // (A B)^T = B^T A^T.
    const float b[9] = {0, 1, -2, 3, 0.5f, 1, -1, 2, 4};
    // The array t still holds the transpose of m from above, so it serves as A^T here.
    float ab[9], abt[9], bt[9], btat[9];
    r3mxm(m, b, ab);
    r3tran(ab, abt);
    r3tran(b, bt);
    r3mxm(bt, t, btat);
    expect_vec(abt, btat, 9, 1e-5f);
}

TEST(R3, OutputMayBeAnInput)
{
    float x[3] = {1, 0, 0};
    const float y[3] = {0, 1, 0};
    // Writing straight into x would fail: its first element becomes 0 before the third, 1*1 - 0*0,
    // is computed from it, giving 0 instead of 1.
    r3cros(x, y, x);
    const float z[3] = {0, 0, 1};
    expect_vec(x, z, 3, 0);
    float w[3] = {0, 1, 0};
    const float u[3] = {0, 0, 1};
    r3cros(u, w, w); // z cross y = -x
    const float mx[3] = {-1, 0, 0};
    expect_vec(w, mx, 3, 0);

    const float m[9] = {1, 4, 7, 2, 5, 8, 3, 6, 10};
    // The copies let the product overwrite its first operand (a), its second (b) and, further
    // down, both at once (c).
    float a[9], b[9];
    for (int i = 0; i < 9; ++i)
        a[i] = b[i] = m[i];
    float want[9];
    r3mxm(m, m, want);
    r3mxm(a, m, a);
    expect_vec(a, want, 9, 0);
    r3mxm(m, b, b);
    expect_vec(b, want, 9, 0);
    float c[9];
    for (int i = 0; i < 9; ++i)
        c[i] = m[i];
    r3mxm(c, c, c);
    expect_vec(c, want, 9, 0);

    float v[3] = {1, -1, 2};
    // Without a temporary, v[0] would already be 5 when the second row is computed, giving 4*5 - 5
    // + 12 = 27 instead of 11.
    r3mxv(m, v, v);
    const float mv[3] = {5, 11, 19};
    expect_vec(v, mv, 3, 0);

    float t[9];
    for (int i = 0; i < 9; ++i)
        t[i] = m[i];
    r3tran(t, t);
    const float mt[9] = {1, 2, 3, 4, 5, 6, 7, 8, 10};
    expect_vec(t, mt, 9, 0);

    float s[3] = {1, 2, 3};
    // Every vector argument is the same array: it doubles to (2, 4, 6), is halved back, and then
    // cancels itself.
    r3add(s, s, s);
    r3sxv(0.5f, s, s);
    r3sub(s, s, s);
    const float zero[3] = {0, 0, 0};
    expect_vec(s, zero, 3, 0);
}

} // namespace
