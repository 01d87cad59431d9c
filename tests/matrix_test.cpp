// The fixed-function matrices of the page's GL layer against what OpenGL
// defines them to do: where glRotatef and glOrtho send points, and how a
// matrix stack keeps and gives back its levels.
#include "matrix.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

namespace velmora {
namespace {

using Point = std::array<float, 4>;

Point transformed(const Matrix& m, Point p)
{
    Point out{};
    for (int row = 0; row < 4; ++row) {
        for (int k = 0; k < 4; ++k) {
            out[row] += m[k * 4 + row] * p[k];
        }
    }
    return out;
}

std::string str(const Point& p)
{
    return "(" + std::to_string(p[0]) + ", " + std::to_string(p[1]) + ", " + std::to_string(p[2]) + ", " +
           std::to_string(p[3]) + ")";
}

void expectNear(const Point& expected, const Point& seen, const std::string& what)
{
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(expected[i], seen[i], 1e-5) << what << ": expected " << str(expected) << ", saw " << str(seen);
    }
}

TEST(SineCosineOfDegrees, AgreesWithTheLibraryToDoublePrecision)
{
    // Against long double's sine of the same angle reduced to one turn, so
    // that a large angle's reference loses nothing to its conversion.
    const double angles[] = {0.0,   1e-9,  25.0,  30.0,  44.99,  45.0,    45.01,  60.0,     89.0,        91.0,
                             134.9, 135.0, 179.0, 181.0, 224.9,  225.0,   269.0,  271.0,    314.9,       315.0,
                             359.0, 361.0, -25.0, -45.0, -134.9, -359.99, 1000.5, -7245.25, 3.6e9 + 12.5};
    constexpr long double kRadiansPerDegree = 3.141592653589793238462643383279502884L / 180.0L;
    for (const double degrees : angles) {
        const long double radians = std::fmod(static_cast<long double>(degrees), 360.0L) * kRadiansPerDegree;
        const SineCosine seen = sineCosineOfDegrees(degrees);
        EXPECT_NEAR(static_cast<double>(std::sin(radians)), seen.sine, 2e-16) << degrees << " degrees";
        EXPECT_NEAR(static_cast<double>(std::cos(radians)), seen.cosine, 2e-16) << degrees << " degrees";
    }
}

struct QuarterTurn {
    double degrees;
    double sine;
    double cosine;
};

TEST(SineCosineOfDegrees, IsExactAtQuarterTurnsAndNoNumberForNoAngle)
{
    // A quarter turn's matrix is exact, as the point it turns should be.
    const QuarterTurn turns[] = {{0, 0, 1},    {90, 1, 0},    {180, 0, -1}, {270, -1, 0}, {360, 0, 1},
                                 {-90, -1, 0}, {-180, 0, -1}, {450, 1, 0},  {-630, 1, 0}, {3.6e12 + 90, 1, 0}};
    for (const QuarterTurn& t : turns) {
        const SineCosine seen = sineCosineOfDegrees(t.degrees);
        EXPECT_EQ(t.sine, seen.sine) << t.degrees << " degrees";
        EXPECT_EQ(t.cosine, seen.cosine) << t.degrees << " degrees";
    }
    for (const double degrees : {HUGE_VAL, -HUGE_VAL, std::nan("")}) {
        const SineCosine seen = sineCosineOfDegrees(degrees);
        EXPECT_TRUE(std::isnan(seen.sine) && std::isnan(seen.cosine))
            << degrees << " degrees: saw " << seen.sine << ", " << seen.cosine;
    }
}

struct Rotation {
    const char* name;
    float degrees;
    float x, y, z;
    Point from;
    Point to;
};

// Counter-clockwise seen from the axis's tip, whatever the axis's length.
const Rotation kRotations[] = {
    {"a quarter turn about z", 90.0F, 0.0F, 0.0F, 1.0F, {1, 0, 0, 1}, {0, 1, 0, 1}},
    {"about a long z axis", 90.0F, 0.0F, 0.0F, 5.0F, {1, 0, 0, 1}, {0, 1, 0, 1}},
    {"about a short x axis", 90.0F, 0.25F, 0.0F, 0.0F, {0, 1, 0, 1}, {0, 0, 1, 1}},
    {"backwards about y", -90.0F, 0.0F, 2.0F, 0.0F, {1, 0, 0, 1}, {0, 0, 1, 1}},
    {"a third of a turn about the diagonal", 120.0F, 1.0F, 1.0F, 1.0F, {1, 0, 0, 1}, {0, 1, 0, 1}},
    {"the same about a long diagonal", 120.0F, 3.0F, 3.0F, 3.0F, {0, 1, 0, 1}, {0, 0, 1, 1}},
    {"a point on the axis stays", 37.0F, 1.0F, 1.0F, 1.0F, {0.5F, 0.5F, 0.5F, 1}, {0.5F, 0.5F, 0.5F, 1}},
    {"a whole turn", 360.0F, 1.0F, 2.0F, 3.0F, {0.3F, -0.7F, 0.2F, 1}, {0.3F, -0.7F, 0.2F, 1}},
    {"no axis turns nothing", 45.0F, 0.0F, 0.0F, 0.0F, {0.3F, -0.7F, 0.2F, 1}, {0.3F, -0.7F, 0.2F, 1}},
    {"directions turn too", 90.0F, 0.0F, 0.0F, 1.0F, {1, 0, 0, 0}, {0, 1, 0, 0}},
};

TEST(RotationMatrix, TurnsPointsAsGlRotateDoes)
{
    for (const Rotation& r : kRotations) {
        expectNear(r.to, transformed(rotationMatrix(r.degrees, r.x, r.y, r.z), r.from), r.name);
    }
}

TEST(RotationMatrix, KeepsLengthsAndTurnsByTheAngleAboutANonUnitAxis)
{
    // 25 degrees about (1, 2, 2), of length 3: a point perpendicular to the
    // axis keeps its length and turns by exactly the angle.
    const Matrix m = rotationMatrix(25.0F, 1.0F, 2.0F, 2.0F);
    const Point p{2.0F / 3, 1.0F / 3, -2.0F / 3, 1};
    const Point q = transformed(m, p);
    const float dot = p[0] * q[0] + p[1] * q[1] + p[2] * q[2];
    EXPECT_NEAR(1.0, std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]), 1e-6) << str(q);
    EXPECT_NEAR(std::cos(25.0 * 3.14159265358979 / 180.0), dot, 1e-6) << str(q);
    // and the turn is counter-clockwise about the axis: p x q points along it
    const std::array<float, 3> cross{p[1] * q[2] - p[2] * q[1], p[2] * q[0] - p[0] * q[2], p[0] * q[1] - p[1] * q[0]};
    EXPECT_GT(cross[0] * 1 + cross[1] * 2 + cross[2] * 2, 0.0F) << str(q);
}

struct OrthoCorner {
    const char* name;
    Point eye;
    Point clip;
};

TEST(OrthoMatrix, MapsANonSquareBoxOntoTheClipCube)
{
    // glOrtho(-3, 5, -1, 1, 2, 10): x from -3 to 5, y from -1 to 1, and z
    // from 2 to 10 in front of the eye, which looks down -z.
    const Matrix m = orthoMatrix(-3.0, 5.0, -1.0, 1.0, 2.0, 10.0);
    const OrthoCorner corners[] = {
        {"near bottom left", {-3, -1, -2, 1}, {-1, -1, -1, 1}},
        {"far top right", {5, 1, -10, 1}, {1, 1, 1, 1}},
        {"the middle", {1, 0, -6, 1}, {0, 0, 0, 1}},
        {"a quarter across", {-1, 0.5F, -4, 1}, {-0.5F, 0.5F, -0.5F, 1}},
    };
    for (const OrthoCorner& c : corners) {
        expectNear(c.clip, transformed(m, c.eye), c.name);
    }
}

TEST(OrthoMatrix, ComposesAfterWhatIsOnTheStackAsGlMultipliesIt)
{
    // A rotation already on the stack applies after the box: a point at the
    // box's right edge turns to the top.
    const Matrix m = multiply(rotationMatrix(90.0F, 0, 0, 1), orthoMatrix(-2.0, 2.0, -1.0, 1.0, -1.0, 1.0));
    expectNear({0, 1, 0, 1}, transformed(m, {2, 0, 0, 1}), "right edge after a quarter turn");
}

TEST(MatrixStack, PushKeepsACopyAndPopGivesTheOldMatrixBack)
{
    MatrixStack stack(32);
    stack.top() = rotationMatrix(30.0F, 0, 0, 1);
    const Matrix before = stack.top();
    ASSERT_TRUE(stack.push());
    EXPECT_EQ(before, stack.top()) << "a push starts from a copy of the top";
    stack.top() = multiply(stack.top(), rotationMatrix(60.0F, 0, 0, 1));
    expectNear({0, 1, 0, 1}, transformed(stack.top(), {1, 0, 0, 1}), "30 then 60 degrees");
    ASSERT_TRUE(stack.pop());
    EXPECT_EQ(before, stack.top()) << "the pop gives back the level below";
    EXPECT_EQ(1U, stack.depth());
}

struct Depth {
    const char* name;
    std::size_t asked;
    std::size_t holds;
};

TEST(MatrixStack, RefusesToOverflowOrUnderflowAndChangesNothingThen)
{
    // GL's least depths: 32 for the modelview stack, 2 for the projection's.
    for (const Depth& d : {Depth{"modelview", 32, 32}, Depth{"projection", 2, 2}}) {
        MatrixStack stack(d.asked);
        EXPECT_FALSE(stack.pop()) << d.name << ": the last level stays";
        EXPECT_EQ(identityMatrix(), stack.top()) << d.name;
        for (std::size_t level = 1; level < d.holds; ++level) {
            ASSERT_TRUE(stack.push()) << d.name << ": push to level " << level + 1;
        }
        stack.top() = rotationMatrix(10.0F, 1, 0, 0);
        const Matrix full = stack.top();
        EXPECT_FALSE(stack.push()) << d.name << ": a push past " << d.holds << " levels";
        EXPECT_EQ(d.holds, stack.depth()) << d.name;
        EXPECT_EQ(full, stack.top()) << d.name << ": the top after a refused push";
    }
}

}  // namespace
}  // namespace velmora
