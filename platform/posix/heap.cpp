#include "platform/heap.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "platform/address_sanitizer.h"

namespace xm {

namespace {

// A fresh buffer this large is made present in one call: its writer is
// about to touch every page, and one call costs less than a fault per page.
constexpr size_t kPopulatedBytes = size_t{32} << 10;

// The size of a huge page, and how much a block may grow to fill its last
// one: a huge page is filled in one fault, against one fault for each of
// its 512 small pages, which cost more than a millisecond together.
constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kHugePageSlack = size_t{512} << 10;

uintptr_t page_size() {
    static const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    return page;
}

// The pages under [block, block + bytes) that lie wholly inside it.
void populate_pages(void* block, size_t bytes) {
#if defined(MADV_POPULATE_WRITE)
    const uintptr_t page = page_size();
    const auto start = (reinterpret_cast<uintptr_t>(block) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(page - 1);
    if (end <= start) return;
    // Kernels before 5.14 refuse it, and the pages come one fault at a time.
    madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#else
    (void)block;
    (void)bytes;
#endif
}

void populate(void* block, size_t bytes) {
    const uintptr_t page = page_size();
    const auto start = (reinterpret_cast<uintptr_t>(block) + page - 1) & ~(page - 1);
    // Memory the heap hands out again is there already, and going over its
    // pages would cost more than it saves.
    unsigned char present = 0;
    if (mincore(reinterpret_cast<void*>(start), page, &present) != 0 || (present & 1) != 0) return;
    populate_pages(block, bytes);
}

// The bytes a block from platform_alloc_pages takes: whole pages, and the
// rest of its last huge page when that is little.
size_t page_extent(size_t bytes) {
    const uintptr_t page = page_size();
    size_t extent = (bytes + page - 1) & ~(page - 1);
    const size_t rest = extent % kHugePage;
    if (extent >= kHugePage - kHugePageSlack && rest != 0 && kHugePage - rest <= kHugePageSlack) {
        extent += kHugePage - rest;
    }
    return extent;
}

}  // namespace

void* platform_alloc_zeroed(size_t bytes) { return std::calloc(1, bytes == 0 ? 1 : bytes); }

void* platform_alloc(size_t bytes) {
    void* block = std::malloc(bytes == 0 ? 1 : bytes);
    if (block != nullptr && bytes >= kPopulatedBytes) populate(block, bytes);
    return block;
}

void platform_free(void* block) { std::free(block); }

// Under AddressSanitizer the records get no shared block: each then has a
// block of its own, where the sanitizer sees every read past it and every
// leak, which one block of many records would hide.
void* platform_alloc_pages(size_t bytes) {
    if (kAddressSanitizer || bytes > SIZE_MAX / 2) return nullptr;
    const size_t extent = page_extent(bytes == 0 ? 1 : bytes);
    if (extent < kHugePage) {
        void* block = mmap(nullptr, extent, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return block == MAP_FAILED ? nullptr : block;
    }
    // Huge pages need their alignment: the block is cut out of a larger one.
    void* mapped =
        mmap(nullptr, extent + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    const auto base = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t start = (base + kHugePage - 1) & ~(kHugePage - 1);
    if (start != base) munmap(mapped, start - base);
    if (const uintptr_t after = base + extent + kHugePage - (start + extent); after != 0) {
        munmap(reinterpret_cast<void*>(start + extent), after);
    }
#if defined(MADV_HUGEPAGE)
    // Where the system has no huge pages for it, small ones come instead.
    madvise(reinterpret_cast<void*>(start), extent, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<void*>(start);
}

void platform_prepare_pages(void* block, size_t block_bytes, void* start, size_t bytes) {
    if (bytes < kPopulatedBytes) return;
    // The whole huge pages at the block's start come in one fault each.
    const size_t huge = page_extent(block_bytes) / kHugePage * kHugePage;
    if (reinterpret_cast<uintptr_t>(start) - reinterpret_cast<uintptr_t>(block) < huge) return;
    populate_pages(start, bytes);
}

void platform_free_pages(void* block, size_t bytes) {
    if (block != nullptr) munmap(block, page_extent(bytes == 0 ? 1 : bytes));
}

}  // namespace xm
