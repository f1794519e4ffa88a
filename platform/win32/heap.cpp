/*
 * Serves plain, zeroed and page blocks alike from GlobalAlloc, so one GlobalFree releases them
 * all.
 */
#include "platform/heap.h"

#include <windows.h>

namespace xm {

// GMEM_FIXED is zero, so this too yields a pointer, not a handle.
void* platform_alloc_zeroed(size_t bytes) { return GlobalAlloc(GMEM_ZEROINIT, bytes == 0 ? 1 : bytes); }

void* platform_alloc(size_t bytes) { return GlobalAlloc(GMEM_FIXED, bytes == 0 ? 1 : bytes); }

void platform_free(void* block) {
    if (block != nullptr) GlobalFree(block);
}

void* platform_alloc_pages(size_t bytes) { return platform_alloc_zeroed(bytes); }

void platform_prepare_pages(void*, size_t, void*, size_t) {}

void platform_free_pages(void* block, size_t) { platform_free(block); }

}  // namespace xm
