// Preloaded into velmora by the storm test: after every buffer swap, notes
// how many bytes of the C allocator's heap are in use, into the record named
// by HEAP_PROBE_FILE. The allocator's own count, unlike resident memory,
// is the same whether or not the pages were touched or given back, so an
// unreleased block shows however it was used.
#include "heap_probe.h"

#include <GL/glx.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

namespace {

HeapProbe* record()
{
    static HeapProbe* shared = [] {
        const char* path = std::getenv("HEAP_PROBE_FILE");
        const int fd = path == nullptr ? -1 : open(path, O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            return static_cast<HeapProbe*>(nullptr);
        }
        void* p = mmap(nullptr, sizeof(HeapProbe), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        return p == MAP_FAILED ? nullptr : static_cast<HeapProbe*>(p);
    }();
    return shared;
}

}  // namespace

extern "C" void glXSwapBuffers(Display* display, GLXDrawable drawable)
{
    static const auto real = reinterpret_cast<void (*)(Display*, GLXDrawable)>(dlsym(RTLD_NEXT, "glXSwapBuffers"));
    real(display, drawable);
    HeapProbe* r = record();
    if (r == nullptr) {
        return;
    }
    const struct mallinfo2 info = mallinfo2();
    // Heap first, then the count: a reader that sees the new count sees the
    // heap of that frame.
    __atomic_store_n(&r->heapInUse, static_cast<std::uint64_t>(info.uordblks + info.hblkhd), __ATOMIC_RELAXED);
    __atomic_store_n(&r->frames, r->frames + 1, __ATOMIC_RELEASE);
}
