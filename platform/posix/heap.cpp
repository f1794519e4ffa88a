#include "platform/heap.h"

#include <cstdlib>

namespace xm {

void* platform_alloc_zeroed(size_t bytes) { return std::calloc(1, bytes == 0 ? 1 : bytes); }

void* platform_alloc(size_t bytes) { return std::malloc(bytes == 0 ? 1 : bytes); }

void platform_free(void* block) { std::free(block); }

}  // namespace xm
