// The repository's icons as a window carries them in _NET_WM_ICON.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace e2e {

// An icon from data/icons as ARGB values after its width and height, rows
// from the top, the way _NET_WM_ICON holds them.
std::vector<unsigned long> iconFromRepository(int size);

// Whether a _NET_WM_ICON holds exactly the repository's icons of these sizes,
// in this order and nothing else; if not, where it first differs.
testing::AssertionResult carriesTheIcons(const std::vector<unsigned long>& property, std::initializer_list<int> sizes);

}  // namespace e2e
