// Work spread over a few threads of the platform layer, which every build
// has (the Windows cross-build has no std::thread).
#pragma once

#include <cstddef>
#include <functional>

namespace xm::cli {

// Calls body(i) for every i below `count`, on up to `workers` threads at
// once, each taking the next i that no thread has taken; returns when all
// are done. With one worker, or when no thread can be made, it runs them on
// the calling thread.
void for_each_in_parallel(size_t count, size_t workers, const std::function<void(size_t)>& body);

// The processors the system offers, at least 1.
size_t processor_count();

}  // namespace xm::cli
