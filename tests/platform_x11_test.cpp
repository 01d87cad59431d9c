// The window's identity on X11, as far as it is plain computation: the
// icon's packing for _NET_WM_ICON and the instance name of WM_CLASS. The end-
// to-end tests read both off the real window.
#include "icon.h"
#include "platform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using testing::ElementsAre;
using velmora::IconImage;

TEST(IconPacking, EachImageIsItsWidthHeightThenItsRows)
{
    // Not square, so that a width and a height swapped shows.
    const std::uint32_t twoByOne[] = {0xFF000001U, 0xFF000002U};
    // The expected values below carry each ARGB pixel unchanged into one unsigned long, alpha byte
    // included.
    const std::uint32_t oneByThree[] = {0x80000003U, 0x80000004U, 0x80000005U};
    const IconImage images[] = {{2, 1, twoByOne}, {1, 3, oneByThree}};
    // Trace: 2, 1 and the two pixels of the 2 by 1 image, then 1, 3 and its three pixels, 9 values
    // in all, with no count or separator between images.
    EXPECT_THAT(velmora::packNetWmIcon(images, 2),
                ElementsAre(2UL, 1UL, 0xFF000001UL, 0xFF000002UL, 1UL, 3UL, 0x80000003UL, 0x80000004UL, 0x80000005UL));
    // A count of zero gives an empty property value, whatever the array holds.
    EXPECT_TRUE(velmora::packNetWmIcon(images, 0).empty());
}

TEST(IconPacking, TheWindowGetsFiveSquaresEachWithItsOwnPixels)
{
    const std::vector<unsigned long> packed =
        velmora::packNetWmIcon(velmora::kWindowIcons.data(), velmora::kWindowIcons.size());
    std::size_t at = 0;
    // The 16 px image takes 2 + 256 values, so the 24 px one starts at 258; after all five, at is
    // 10 + 256 + 576 + 1024 + 2304 + 4096 = 8266.
    for (const int size : {16, 24, 32, 48, 64}) {
        ASSERT_LE(at + 2, packed.size()) << "the " << size << " px image is missing";
        EXPECT_EQ(packed[at], static_cast<unsigned long>(size)) << "width of the " << size << " px image";
        EXPECT_EQ(packed[at + 1], static_cast<unsigned long>(size)) << "height of the " << size << " px image";
        at += 2 + static_cast<std::size_t>(size) * size;
    }
    EXPECT_EQ(at, packed.size()) << "values after the last image";

    // The second pass walks the same offsets from kWindowIcons itself, so each image's pixels are
    // checked in their own slot, not only the headers.
    at = 0;
    for (const IconImage& image : velmora::kWindowIcons) {
        const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
        for (std::size_t i = 0; i < pixels; ++i) {
            ASSERT_EQ(packed[at + 2 + i], image.argb[i]) << image.width << " px image, pixel " << i;
        }
        // Drawn on a white square: opaque white somewhere, and colour too.
        bool white = false;
        bool coloured = false;
        for (std::size_t i = 0; i < pixels; ++i) {
            white = white || image.argb[i] == 0xFFFFFFFFU;
            // Coloured means fully opaque with an RGB other than white; a half-transparent pixel
            // counts as neither.
            coloured = coloured || ((image.argb[i] >> 24U) == 0xFFU && (image.argb[i] & 0xFFFFFFU) != 0xFFFFFFU);
        }
        EXPECT_TRUE(white && coloured) << "the " << image.width << " px image is not the cloud on white";
        at += 2 + pixels;
    }
}

// An environment value that is set and non-empty wins, and an empty one counts as unset; otherwise
// the last path component is used, and a path ending in a slash or no path at all gives "velmora".
TEST(ResourceName, FromTheEnvironmentElseThePrograms)
{
    struct Case {
        const char* path;
        const char* environment;
        const char* name;
    };
    const Case cases[] = {
        {"/usr/bin/velmora", nullptr, "velmora"},
        {"./build/velmora", "", "velmora"},
        {"velmora", nullptr, "velmora"},
        {"/opt/demo/velmora-dev", nullptr, "velmora-dev"},
        {"/usr/bin/velmora", "spinner", "spinner"},
        {"/usr/bin/", nullptr, "velmora"},
        {nullptr, nullptr, "velmora"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(velmora::resourceName(c.path, c.environment), c.name)
            << "path " << (c.path != nullptr ? c.path : "(none)") << ", RESOURCE_NAME "
            << (c.environment != nullptr ? c.environment : "(unset)");
    }
}
