// The fixed-function pipeline's matrices, as the OpenGL 1.x reference pages
// define glRotate and glOrtho.
#include "matrix.h"

#include <algorithm>
#include <cmath>

namespace velmora {

Matrix identityMatrix()
{
    Matrix m{};
    m[0] = m[5] = m[10] = m[15] = 1.0F;
    return m;
}

Matrix multiply(const Matrix& a, const Matrix& b)
{
    Matrix product{};
    for (int column = 0; column < 4; ++column) {
        for (int row = 0; row < 4; ++row) {
            float sum = 0.0F;
            for (int k = 0; k < 4; ++k) {
                sum += a[k * 4 + row] * b[column * 4 + k];
            }
            product[column * 4 + row] = sum;
        }
    }
    return product;
}

SineCosine sineCosineOfDegrees(double degrees)
{
    // Reduced in degrees, where it is exact, to within 45 degrees of a
    // quarter turn; a short series is then exact to double precision. The C
    // library's sin and cos reduce any angle in radians, which takes tables
    // that would be over a third of the web page's program.
    const double inTurn = std::fmod(degrees, 360.0);
    const double quarters = std::floor(inTurn / 90.0 + 0.5);
    constexpr double kRadiansPerDegree = 3.14159265358979323846 / 180.0;
    const double x = (inTurn - quarters * 90.0) * kRadiansPerDegree;
    const double xx = x * x;
    double sine = 1.0;
    double cosine = 1.0;
    for (int k = 10; k >= 1; --k) {
        sine = 1.0 - xx / ((2.0 * k) * (2.0 * k + 1.0)) * sine;
        cosine = 1.0 - xx / ((2.0 * k - 1.0) * (2.0 * k)) * cosine;
    }
    sine *= x;
    // A turn that is no number (an infinite angle) stays one.
    const double quadrant = quarters - 4.0 * std::floor(quarters / 4.0);
    if (quadrant == 1.0) {
        return {cosine, -sine};
    }
    if (quadrant == 2.0) {
        return {-sine, -cosine};
    }
    if (quadrant == 3.0) {
        return {-cosine, sine};
    }
    return {sine, cosine};
}

Matrix rotationMatrix(float degrees, float x, float y, float z)
{
    // In double, then rounded once: the angle's sine and cosine at float
    // precision would already differ from a desktop GL's in the last bit.
    const double length = std::sqrt(double{x} * x + double{y} * y + double{z} * z);
    if (length == 0.0) {
        return identityMatrix();
    }
    const double ux = x / length;
    const double uy = y / length;
    const double uz = z / length;
    const auto [s, c] = sineCosineOfDegrees(degrees);
    const double t = 1.0 - c;
    const auto f = [](double value) { return static_cast<float>(value); };
    // clang-format off
    return {
        f(ux * ux * t + c),      f(uy * ux * t + uz * s), f(ux * uz * t - uy * s), 0.0F,  // column 0
        f(ux * uy * t - uz * s), f(uy * uy * t + c),      f(uy * uz * t + ux * s), 0.0F,  // column 1
        f(ux * uz * t + uy * s), f(uy * uz * t - ux * s), f(uz * uz * t + c),      0.0F,  // column 2
        0.0F,                    0.0F,                    0.0F,                    1.0F,  // column 3
    };
    // clang-format on
}

Matrix orthoMatrix(double left, double right, double bottom, double top, double nearVal, double farVal)
{
    const auto f = [](double value) { return static_cast<float>(value); };
    Matrix m{};
    m[0] = f(2.0 / (right - left));
    m[5] = f(2.0 / (top - bottom));
    m[10] = f(-2.0 / (farVal - nearVal));
    m[12] = f(-(right + left) / (right - left));
    m[13] = f(-(top + bottom) / (top - bottom));
    m[14] = f(-(farVal + nearVal) / (farVal - nearVal));
    m[15] = 1.0F;
    return m;
}

MatrixStack::MatrixStack(std::size_t depth) : capacity(std::clamp<std::size_t>(depth, 1, kMaxDepth))
{
    levels[0] = identityMatrix();
}

bool MatrixStack::push()
{
    if (size == capacity) {
        return false;
    }
    levels[size] = levels[size - 1];
    ++size;
    return true;
}

bool MatrixStack::pop()
{
    if (size == 1) {
        return false;
    }
    --size;
    return true;
}

}  // namespace velmora
