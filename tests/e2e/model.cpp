/*
 * Builds the expected picture of the spinning point cloud and measures how well a captured picture
 * agrees with it. referenceCloud regenerates the 500 points from a seed, project turns them about
 * the cube's diagonal and maps them to window coordinates, and renderModel joins consecutive
 * points with colour-graded lines on white. compare and vertexShare look for each expected pixel
 * within one pixel, and within a per-channel colour tolerance, in the other image. This keeps
 * small offsets and rounding in the real renderer from counting as misses.
 */
#include "model.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace e2e {
namespace {

// Inclusive: channels that differ by exactly 24 still match.
constexpr int kTolerance = 24;  // per channel, of 255

bool near(const Rgb& a, const Rgb& b)
{
    return std::abs(a.r - b.r) <= kTolerance && std::abs(a.g - b.g) <= kTolerance && std::abs(a.b - b.b) <= kTolerance;
}

std::string rgb(const Rgb& p)
{
    std::ostringstream out;
    out << "rgb(" << int(p.r) << ", " << int(p.g) << ", " << int(p.b) << ")";
    return out.str();
}

// Clamps to [0, 1] before scaling and rounds to nearest, so 0.5 gives lround(127.5) = 128, and
// values outside the range saturate at 0 or 255.
std::uint8_t channel(double v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }

// Looks for a pixel of image within one pixel of (x, y) that is near want.
bool nearby(const Image& image, int x, int y, const Rgb& want, bool (*usable)(const Rgb&))
{
    // The 3x3 neighbourhood around (x, y); neighbours outside the image are skipped rather than
    // read.
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const int px = x + dx;
            const int py = y + dy;
            if (px < 0 || py < 0 || px >= image.width || py >= image.height) {
                continue;
            }
            const Rgb& p = image.at(px, py);
            if (usable(p) && near(p, want)) {
                return true;
            }
        }
    }
    return false;
}

// Anything not near white counts as drawn, so the white background of renderModel is never taken
// for line.
bool drawn(const Rgb& p) { return !isWhite(p); }

}  // namespace

bool isWhite(const Rgb& p) { return p.r >= 250 && p.g >= 250 && p.b >= 250; }

std::vector<Point> referenceCloud(std::uint32_t seed)
{
    std::uint32_t state = seed;
    const auto unit = [&state] {
        // A linear congruential step; bits 16 to 30 of the new state give a value in 0..32767,
        // which is scaled to [0, 1] and rounded through float, so the result has float precision.
        state = state * 214013U + 2531011U;
        const auto value = static_cast<int>((state >> 16U) & 0x7FFFU);
        return static_cast<double>(static_cast<float>(value * static_cast<double>(1.0F / 32767.0F)));
    };
    std::vector<Point> cloud(500);
    // Each point takes six draws in this order, position then colour, so the seed alone fixes the
    // cloud; positions are mapped from [0, 1] to [-1, 1].
    for (Point& p : cloud) {
        const double x = unit();
        const double y = unit();
        const double z = unit();
        p.r = unit();
        p.g = unit();
        p.b = unit();
        p.x = static_cast<float>(x + x - 1.0);
        p.y = static_cast<float>(y + y - 1.0);
        p.z = static_cast<float>(z + z - 1.0);
    }
    return cloud;
}

namespace {

struct Screen {
    double x, y;  // window coordinates, origin at the bottom left
    Rgb colour;
};

// The cloud turned by degrees about (1, 1, 1) and projected into a drawing
// area of width x height.
std::vector<Screen> project(const std::vector<Point>& cloud, double degrees, int width, int height)
{
    // Rotation about the unit diagonal, right-handed (Rodrigues).
    const double a = degrees * M_PI / 180.0;
    const double c = std::cos(a);
    const double s = std::sin(a);
    const double u = 1.0 / std::sqrt(3.0);
    const double k = (1.0 - c) * u * u;
    const double m[3][3] = {
        {c + k, k - s * u, k + s * u}, {k + s * u, c + k, k - s * u}, {k - s * u, k + s * u, c + k}};

    // The visible range: [-1, 1] on the short side, widened on the long one.
    double xRange = 1.0;
    double yRange = 1.0;
    // For 800x600, xRange is 4/3, so a point with rx = 1 lands at (0.75 + 1) * 400 = 700 rather
    // than at the edge.
    if (width < height) {
        yRange = static_cast<double>(height) / width;
    } else {
        xRange = static_cast<double>(width) / height;
    }

    std::vector<Screen> points;
    for (const Point& p : cloud) {
        // Only the first two rows of the rotation are used: z is dropped, so the projection is
        // orthographic.
        const double rx = m[0][0] * p.x + m[0][1] * p.y + m[0][2] * p.z;
        const double ry = m[1][0] * p.x + m[1][1] * p.y + m[1][2] * p.z;
        points.push_back({(rx / xRange + 1.0) * width / 2.0, (ry / yRange + 1.0) * height / 2.0,
                          Rgb{channel(p.r), channel(p.g), channel(p.b)}});
    }

    return points;
}

}  // namespace

double vertexShare(const Image& seen, const std::vector<Point>& cloud, double degrees)
{
    int inside = 0;
    int hit = 0;
    for (const Screen& p : project(cloud, degrees, seen.width, seen.height)) {
        const int col = static_cast<int>(p.x);
        // Screen y grows upwards while image rows grow downwards, hence the flip.
        const int row = seen.height - 1 - static_cast<int>(p.y);
        // Points within one pixel of the border are skipped, so each counted vertex has its whole
        // neighbourhood inside the picture.
        if (col < 1 || row < 1 || col >= seen.width - 1 || row >= seen.height - 1) {
            continue;
        }
        ++inside;
        hit += nearby(seen, col, row, p.colour, drawn) ? 1 : 0;
    }
    // With no vertex inside, the share is 0 rather than a division by zero.
    return inside == 0 ? 0.0 : static_cast<double>(hit) / inside;
}

Image renderModel(const std::vector<Point>& cloud, double degrees, int width, int height)
{
    const std::vector<Screen> points = project(cloud, degrees, width, height);
    Image image;
    image.width = width;
    image.height = height;
    image.pixels.assign(static_cast<std::size_t>(width) * height, Rgb{255, 255, 255});
    const auto plot = [&](int col, int row, const Screen& from, const Screen& to, double t) {
        // row counts from the bottom; top is the same row counted from the image's top. Pixels
        // that fall off the picture are dropped.
        const int top = height - 1 - row;
        if (col < 0 || col >= width || top < 0 || top >= height) {
            return;
        }
        const auto mix = [t](std::uint8_t p, std::uint8_t q) {
            // Linear blend of the segment's end colours at t: going from 0 to 200, t = 0.25 gives
            // 50.
            return static_cast<std::uint8_t>(std::lround(p + (q - p) * t));
        };
        image.at(col, top) =
            Rgb{mix(from.colour.r, to.colour.r), mix(from.colour.g, to.colour.g), mix(from.colour.b, to.colour.b)};
    };
    // One pixel per column (or row, for steep segments) at the line's centre.
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        const Screen& p = points[i];
        const Screen& q = points[i + 1];
        const double dx = q.x - p.x;
        const double dy = q.y - p.y;
        if (std::abs(dx) >= std::abs(dy)) {
            const double lo = std::min(p.x, q.x);
            const double hi = std::max(p.x, q.x);
            // Visits the columns whose centres lie strictly between the ends: from x 2.3 to 5.8
            // that is columns 2 to 5, and t is where each centre falls along the segment. Two
            // coincident points give an empty range, so a dx of zero is never divided by.
            for (int col = static_cast<int>(std::floor(lo - 0.5)) + 1; col + 0.5 < hi; ++col) {
                const double t = (col + 0.5 - p.x) / dx;
                plot(col, static_cast<int>(std::floor(p.y + t * dy)), p, q, t);
            }
        } else {
            const double lo = std::min(p.y, q.y);
            const double hi = std::max(p.y, q.y);
            // The same walk over rows for steep segments, so no gap opens where a line climbs more
            // than one row per column.
            for (int row = static_cast<int>(std::floor(lo - 0.5)) + 1; row + 0.5 < hi; ++row) {
                const double t = (row + 0.5 - p.y) / dy;
                plot(static_cast<int>(std::floor(p.x + t * dx)), row, p, q, t);
            }
        }
    }
    return image;
}

Match compare(const Image& observed, const Image& model)
{
    Match match;
    // Pictures of different sizes are not compared pixel by pixel; only the reason is set.
    if (observed.width != model.width || observed.height != model.height) {
        match.firstMiss = "picture is " + std::to_string(observed.width) + "x" + std::to_string(observed.height) +
                          ", model " + std::to_string(model.width) + "x" + std::to_string(model.height);
        return match;
    }
    long covered = 0;
    long found = 0;
    long painted = 0;
    long explained = 0;
    for (int y = 0; y < model.height; ++y) {
        for (int x = 0; x < model.width; ++x) {
            const Rgb& want = model.at(x, y);
            // Both directions in one pass: model pixels looked for in the picture (found), and
            // picture pixels looked for in the model (explained). Only the first miss in row order
            // is described.
            if (drawn(want)) {
                ++covered;
                if (nearby(observed, x, y, want, drawn)) {
                    ++found;
                } else if (match.firstMiss.empty()) {
                    match.firstMiss = "first model pixel not seen: (" + std::to_string(x) + ", " + std::to_string(y) +
                                      ") expected " + rgb(want) + ", observed " + rgb(observed.at(x, y));
                }
            }
            const Rgb& seen = observed.at(x, y);
            if (drawn(seen)) {
                ++painted;
                explained += nearby(model, x, y, seen, drawn) ? 1 : 0;
            }
        }
    }
    // An empty model or an empty picture gives a share of 0.
    match.found = covered == 0 ? 0.0 : static_cast<double>(found) / covered;
    match.explained = painted == 0 ? 0.0 : static_cast<double>(explained) / painted;
    return match;
}

std::string Match::str() const
{
    std::ostringstream out;
    // Three significant digits for the percentages.
    out.precision(3);
    out << 100 * found << "% of the model's line pixels seen, " << 100 * explained
        << "% of the picture's drawn pixels explained by the model";
    if (!firstMiss.empty()) {
        out << "; " << firstMiss;
    }
    return out.str();
}

}  // namespace e2e
