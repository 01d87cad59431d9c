// The matrices of OpenGL's fixed-function pipeline as plain values: what
// glRotatef and glOrtho multiply in, and a stack as GL keeps one for each
// matrix mode. The page's own GL layer (platform_web_gl.cpp) is built on
// these; a desktop's OpenGL has them inside.
#pragma once

#include <array>
#include <cstddef>

namespace velmora {

// Column-major, as GL keeps it: row r of column c is at [c * 4 + r].
using Matrix = std::array<float, 16>;

Matrix identityMatrix();

// a · b: b applies first, as glMultMatrix(b) after a.
Matrix multiply(const Matrix& a, const Matrix& b);

// The sine and cosine of an angle in degrees, to double precision, exact at
// every multiple of 90 degrees.
struct SineCosine {
    double sine;
    double cosine;
};
SineCosine sineCosineOfDegrees(double degrees);

// glRotatef's matrix: degrees counter-clockwise about the axis (x, y, z),
// normalised first. An axis of length zero rotates nothing.
Matrix rotationMatrix(float degrees, float x, float y, float z);

// glOrtho's matrix: the box maps onto [-1, 1] in each direction, near and far
// being distances in front of the eye. A box empty in any direction (GL's
// GL_INVALID_VALUE) is the caller's to refuse.
Matrix orthoMatrix(double left, double right, double bottom, double top, double nearVal, double farVal);

// A matrix stack as GL keeps one: never empty, its top the current matrix.
// GL guarantees at least 32 levels for the modelview stack and 2 for the
// projection stack; a push on a full stack or a pop of the last level is
// refused and changes nothing (GL_STACK_OVERFLOW, GL_STACK_UNDERFLOW).
class MatrixStack {
public:
    static constexpr std::size_t kMaxDepth = 32;

    explicit MatrixStack(std::size_t depth);

    Matrix& top() { return levels[size - 1]; }
    const Matrix& top() const { return levels[size - 1]; }
    std::size_t depth() const { return size; }

    bool push();
    bool pop();

private:
    std::array<Matrix, kMaxDepth> levels{};
    std::size_t capacity;
    std::size_t size = 1;
};

}  // namespace velmora
