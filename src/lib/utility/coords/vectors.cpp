// Single-precision 3-vectors and column-major 3x3 matrices. Results are built in
// temporaries, so an output may always be one of the inputs.
#include "coords.h"

#include <cfloat>
#include <cmath>

extern "C" {

void r3mov(const float a[3], float b[3])
{
    const float t0 = a[0], t1 = a[1], t2 = a[2];
    b[0] = t0;
    b[1] = t1;
    b[2] = t2;
}

void r3add(const float v1[3], const float v2[3], float v3[3])
{
    for (int i = 0; i < 3; ++i)
        v3[i] = v1[i] + v2[i];
}

void r3sub(const float v1[3], const float v2[3], float v3[3])
{
    for (int i = 0; i < 3; ++i)
        v3[i] = v1[i] - v2[i];
}

void r3sxv(float a, const float b[3], float c[3])
{
    for (int i = 0; i < 3; ++i)
        c[i] = a * b[i];
}

void r3cros(const float x[3], const float y[3], float z[3])
{
    // Each component reads the other two of both inputs, so all three are computed before z is
    // written.
    const float t0 = x[1] * y[2] - x[2] * y[1];
    const float t1 = x[2] * y[0] - x[0] * y[2];
    const float t2 = x[0] * y[1] - x[1] * y[0];
    z[0] = t0;
    z[1] = t1;
    z[2] = t2;
}

double r3dot(const float x[3], const float y[3])
{
    // Widening to double first makes each product of two floats exact and keeps squares of large
    // floats from overflowing.
    return (double)x[0] * y[0] + (double)x[1] * y[1] + (double)x[2] * y[2];
}

double dr3dot(const double x[3], const double y[3])
{
    return x[0] * y[0] + x[1] * y[1] + x[2] * y[2];
}

double r3mag(const float x[3])
{
    return std::sqrt(r3dot(x, x));
}

double dr3mag(const double x[3])
{
    return std::sqrt(dr3dot(x, x));
}

void r3norm(float x[3])
{
    const double len = r3mag(x);
    // A zero vector has no direction; it stays zero instead of being divided by zero.
    if (len == 0.0) {
        x[0] = x[1] = x[2] = 0.0f;
        return;
    }
    for (int i = 0; i < 3; ++i)
        x[i] = (float)(x[i] / len);
}

// Both vectors are changed: a becomes a unit vector, then b loses its part along a and is
// normalized. With a = (2,0,0) and b = (3,4,0), d is 3 and b goes through (0,4,0) to (0,1,0).
void r3ortho(float a[3], float b[3])
{
    r3norm(a);
    // The length is taken before the subtraction because the rounding test below is relative to
    // it.
    const double blen = r3mag(b);
    const float d = (float)r3dot(a, b);
    for (int i = 0; i < 3; ++i)
        b[i] -= d * a[i];
    // What is left of a b parallel to a is float rounding, not a direction.
    if (r3mag(b) <= 8.0 * FLT_EPSILON * blen) {
        b[0] = b[1] = b[2] = 0.0f;
        return;
    }
    r3norm(b);
}

void r3mxm(const float a[9], const float b[9], float c[9])
{
    // Row i, column j is stored at i + 3 * j, so the sum runs along row i of a and down column j
    // of b.
    float t[9];
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            t[i + 3 * j] = a[i] * b[3 * j] + a[i + 3] * b[1 + 3 * j] + a[i + 6] * b[2 + 3 * j];
    for (int k = 0; k < 9; ++k)
        c[k] = t[k];
}

void r3mxv(const float a[9], const float b[3], float c[3])
{
    float t[3];
    for (int i = 0; i < 3; ++i)
        t[i] = a[i] * b[0] + a[i + 3] * b[1] + a[i + 6] * b[2];
    for (int i = 0; i < 3; ++i)
        c[i] = t[i];
}

void r3tran(const float a[9], float b[9])
{
    float t[9];
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            t[j + 3 * i] = a[i + 3 * j];
    for (int k = 0; k < 9; ++k)
        b[k] = t[k];
}

} // extern "C"
