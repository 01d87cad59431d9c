// velmora's window icon, built in from the same drawing as the installed
// icons, and its packing for the window's _NET_WM_ICON property.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora {

// One square of the icon: width x height ARGB values, rows from the top.
struct IconImage {
    int width;
    int height;
    const std::uint32_t* argb;
};

// 16, 24, 32, 48 and 64 pixels: what title bars, task bars and switchers
// ask for (src/icon_data.cpp, written by scripts/icons).
extern const std::array<IconImage, 5> kWindowIcons;

// The images one after the other as _NET_WM_ICON holds them: width, height,
// then the pixels row by row. Xlib takes a 32-bit property as one long per
// element, whatever the size of a long.
std::vector<unsigned long> packNetWmIcon(const IconImage* images, std::size_t count);

}  // namespace velmora
