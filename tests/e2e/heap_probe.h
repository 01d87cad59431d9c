// Shared between the heap probe preloaded into velmora and the test that
// reads it: one record in a file both map.
#pragma once

#include <cstdint>

struct HeapProbe {
    std::uint64_t frames;     // buffer swaps so far
    std::uint64_t heapInUse;  // bytes the C allocator had handed out and not had back, at the last swap
};
