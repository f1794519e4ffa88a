// Process heap. Every record and buffer of the player comes from here,
// zero-filled unless its owner writes it whole at once, and goes back
// through platform_free.
#pragma once

#include <cstddef>

namespace xm {

// Returns `bytes` zero-filled bytes, or null when the heap cannot give them.
void* platform_alloc_zeroed(size_t bytes);
// Returns `bytes` bytes that hold anything, for a buffer written whole
// before it is read, or null.
void* platform_alloc(size_t bytes);
// Releases a block from either; null releases nothing.
void platform_free(void* block);

template <typename T>
T* alloc_zeroed_array(size_t count) {
    if (count > static_cast<size_t>(-1) / sizeof(T)) return nullptr;
    return static_cast<T*>(platform_alloc_zeroed(count * sizeof(T)));
}

template <typename T>
T* alloc_array(size_t count) {
    if (count > static_cast<size_t>(-1) / sizeof(T)) return nullptr;
    return static_cast<T*>(platform_alloc(count * sizeof(T)));
}

}  // namespace xm
