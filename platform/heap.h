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

// Returns `bytes` zero-filled bytes for many records that are made and
// released together (a module's), or null (always under AddressSanitizer,
// so that each record has its own block). On POSIX the block has pages of
// its own, and a large one may lie in huge pages, which take far fewer
// faults to fill; Win32 takes it from the heap.
void* platform_alloc_pages(size_t bytes);
// Asks for the pages under [start, start + bytes) of such a block, of
// `block_bytes` bytes at `block`, before they are first written: one call
// costs less than a fault per page.
void platform_prepare_pages(void* block, size_t block_bytes, void* start, size_t bytes);
// Releases a block from platform_alloc_pages of `bytes` bytes; null
// releases nothing.
void platform_free_pages(void* block, size_t bytes);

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
