#include "platform/heap.h"

#include <windows.h>

namespace xm {

void* platform_alloc_zeroed(size_t bytes) { return GlobalAlloc(GMEM_ZEROINIT, bytes == 0 ? 1 : bytes); }

void* platform_alloc(size_t bytes) { return GlobalAlloc(GMEM_FIXED, bytes == 0 ? 1 : bytes); }

void platform_free(void* block) {
    if (block != nullptr) GlobalFree(block);
}

}  // namespace xm
