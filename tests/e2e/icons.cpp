/*
 * Loads the repository's PNG icons through libpng's simplified reader as _NET_WM_ICON values, and
 * checks a window's property against a sequence of them. carriesTheIcons calls iconFromRepository
 * once per size and walks the property with a running offset, so each image must begin exactly
 * where the previous one ended.
 */
#include "icons.h"

#include <png.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace e2e {

std::vector<unsigned long> iconFromRepository(int size)
{
    const std::string path = std::string(VELMORA_ICONS) + "/velmora-" + std::to_string(size) + ".png";
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        throw std::runtime_error("cannot read " + path + ": " + image.message);
    }
    // Asking for ARGB after the header is read makes libpng deliver four bytes per pixel in alpha,
    // red, green, blue order; the zero row stride below means rows packed from the top.
    image.format = PNG_FORMAT_ARGB;
    std::vector<png_byte> bytes(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr) == 0) {
        throw std::runtime_error("cannot decode " + path + ": " + image.message);
    }
    std::vector<unsigned long> argb = {image.width, image.height};
    // Each group of four bytes becomes one value 0xAARRGGBB; a 16 px icon gives 256 such values
    // after the two of its size, 258 in all.
    for (std::size_t i = 0; i + 3 < bytes.size(); i += 4) {
        argb.push_back((static_cast<unsigned long>(bytes[i]) << 24U) |
                       (static_cast<unsigned long>(bytes[i + 1]) << 16U) |
                       (static_cast<unsigned long>(bytes[i + 2]) << 8U) | bytes[i + 3]);
    }
    return argb;
}

testing::AssertionResult carriesTheIcons(const std::vector<unsigned long>& property, std::initializer_list<int> sizes)
{
    std::size_t at = 0;
    int last = 0;
    for (const int size : sizes) {
        const std::vector<unsigned long> want = iconFromRepository(size);
        // The next image would run past the property's end; with the 16 px icon first, the 24 px
        // one is expected from value 258.
        if (property.size() < at + want.size()) {
            return testing::AssertionFailure() << "expected a " << size << "x" << size << " image at value " << at
                                               << ", the property ends at " << property.size();
        }
        for (std::size_t i = 0; i < want.size(); ++i) {
            if (property[at + i] != want[i]) {
                char values[64];
                std::snprintf(values, sizeof values, "expected %#lx, the window has %#lx", want[i], property[at + i]);
                // Index i counts from this image's start, so 0 and 1 are its width and height and
                // the rest are pixels.
                return testing::AssertionFailure() << "in the " << size << " px image, value " << i << " ("
                                                   << (i < 2 ? "size" : "pixel") << "): " << values;
            }
        }
        at += want.size();
        last = size;
    }
    // Values left over after the last image fail too; with no sizes at all, only an empty property
    // passes.
    if (at != property.size()) {
        return testing::AssertionFailure() << property.size() - at << " values after the " << last << " px image";
    }
    return testing::AssertionSuccess();
}

}  // namespace e2e
