/*
 * Writes an Image as binary PPM: a P6 header of width, height and 255, then three bytes per pixel.
 */
#include "pictures.h"

#include <fstream>

namespace e2e {

void Image::savePpm(const std::string& path) const
{
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    for (const Rgb& p : pixels) {
        out.put(static_cast<char>(p.r)).put(static_cast<char>(p.g)).put(static_cast<char>(p.b));
    }
}

}  // namespace e2e
