// Compares a picture (the page's canvas, a window) with the model
// of the cloud: picture_check PNG SEED DEGREES [X Y WIDTH HEIGHT], the part
// of the picture given or all of it. Prints what it found and exits 0 when
// the two match both ways, 1 when they do not, 2 when it cannot read the
// picture or the part is not inside it.
#include "e2e/model.h"

#include <png.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

namespace {

bool readPng(const std::string& path, e2e::Image& out, std::string& error)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        error = image.message;
        return false;
    }
    image.format = PNG_FORMAT_RGB;
    std::vector<png_byte> bytes(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr) == 0) {
        error = image.message;
        return false;
    }
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.pixels.clear();
    for (std::size_t i = 0; i + 2 < bytes.size(); i += 3) {
        out.pixels.push_back({bytes[i], bytes[i + 1], bytes[i + 2]});
    }
    return true;
}

bool crop(e2e::Image& image, int x, int y, int width, int height)
{
    if (x < 0 || y < 0 || width <= 0 || height <= 0 || x + width > image.width || y + height > image.height) {
        return false;
    }
    e2e::Image part;
    part.width = width;
    part.height = height;
    for (int row = y; row < y + height; ++row) {
        const auto start = image.pixels.begin() + static_cast<std::ptrdiff_t>(row) * image.width + x;
        part.pixels.insert(part.pixels.end(), start, start + width);
    }
    image = std::move(part);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 8) {
        std::cerr << "usage: picture_check PNG SEED DEGREES [X Y WIDTH HEIGHT]\n";
        return 2;
    }
    e2e::Image seen;
    std::string error;
    if (!readPng(argv[1], seen, error)) {
        std::cerr << "cannot read " << argv[1] << ": " << error << "\n";
        return 2;
    }
    if (argc == 8 && !crop(seen, std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]), std::atoi(argv[7]))) {
        std::cerr << "the part " << argv[6] << "x" << argv[7] << "+" << argv[4] << "+" << argv[5]
                  << " is not inside the " << seen.width << "x" << seen.height << " picture\n";
        return 2;
    }
    const auto seed = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
    const double degrees = std::strtod(argv[3], nullptr);
    const e2e::Match match =
        e2e::compare(seen, e2e::renderModel(e2e::referenceCloud(seed), degrees, seen.width, seen.height));
    std::cout << seen.width << "x" << seen.height << " at " << degrees << " degrees, seed " << seed << ": "
              << match.str() << "\n";
    return match.good() ? 0 : 1;
}
