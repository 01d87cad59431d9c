// The window icon's packing for _NET_WM_ICON.
#include "icon.h"

namespace velmora {

// Flattens count icon images into one vector, each as its width, its height, then its width ×
// height ARGB values widened to unsigned long in row order; a count of zero gives an empty vector.
std::vector<unsigned long> packNetWmIcon(const IconImage* images, std::size_t count)
{
    std::vector<unsigned long> packed;
    for (std::size_t i = 0; i < count; ++i) {
        const IconImage& image = images[i];
        packed.push_back(static_cast<unsigned long>(image.width));
        packed.push_back(static_cast<unsigned long>(image.height));
        const std::size_t pixels = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
        packed.insert(packed.end(), image.argb, image.argb + pixels);
    }
    return packed;
}

}  // namespace velmora
