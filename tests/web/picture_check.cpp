// Compares a picture of the page's canvas with the end-to-end tests' model
// of the cloud: picture_check PNG SEED DEGREES. Prints what it found and
// exits 0 when the two match both ways, 1 when they do not, 2 when it cannot
// read the picture.
#include "e2e/model.h"

#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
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

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::cerr << "usage: picture_check PNG SEED DEGREES\n";
        return 2;
    }
    e2e::Image seen;
    std::string error;
    if (!readPng(argv[1], seen, error)) {
        std::cerr << "cannot read " << argv[1] << ": " << error << "\n";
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
