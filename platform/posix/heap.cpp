#include "platform/heap.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace xm {

namespace {

// A fresh buffer this large is made present in one call: its writer is
// about to touch every page, and one call costs less than a fault per page.
constexpr size_t kPopulatedBytes = size_t{32} << 10;

void populate(void* block, size_t bytes) {
#if defined(MADV_POPULATE_WRITE)
    static const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = (reinterpret_cast<uintptr_t>(block) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(page - 1);
    if (end <= start) return;
    // Memory the heap hands out again is there already, and going over its
    // pages would cost more than it saves.
    unsigned char present = 0;
    if (mincore(reinterpret_cast<void*>(start), page, &present) != 0 || (present & 1) != 0) return;
    // Kernels before 5.14 refuse it, and the pages come one fault at a time.
    madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#else
    (void)block;
    (void)bytes;
#endif
}

}  // namespace

void* platform_alloc_zeroed(size_t bytes) { return std::calloc(1, bytes == 0 ? 1 : bytes); }

void* platform_alloc(size_t bytes) {
    void* block = std::malloc(bytes == 0 ? 1 : bytes);
    if (block != nullptr && bytes >= kPopulatedBytes) populate(block, bytes);
    return block;
}

void platform_free(void* block) { std::free(block); }

}  // namespace xm
