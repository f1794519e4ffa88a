// Zero-filling process heap. Every record and buffer of the player comes from
// here and goes back through platform_free.
#pragma once

#include <cstddef>

namespace xm {

// Returns `bytes` zero-filled bytes, or null when the heap cannot give them.
void* platform_alloc_zeroed(size_t bytes);
// Releases a block from platform_alloc_zeroed; null releases nothing.
void platform_free(void* block);

template <typename T>
T* alloc_zeroed_array(size_t count) {
    if (count > static_cast<size_t>(-1) / sizeof(T)) return nullptr;
    return static_cast<T*>(platform_alloc_zeroed(count * sizeof(T)));
}

}  // namespace xm
