#include "tools/common/parallel.h"

#if defined(__linux__)
#include <sched.h>
#endif

#include <atomic>
#include <thread>
#include <vector>

#include "platform/thread.h"

namespace xm::cli {

namespace {

struct Shared {
    size_t count;
    const std::function<void(size_t)>* body;
    std::atomic<size_t> next{0};
};

void work(void* context) {
    auto& shared = *static_cast<Shared*>(context);
    for (size_t i = shared.next++; i < shared.count; i = shared.next++) (*shared.body)(i);
}

}  // namespace

void for_each_in_parallel(size_t count, size_t workers, const std::function<void(size_t)>& body) {
    Shared shared;
    shared.count = count;
    shared.body = &body;
    if (workers > count) workers = count;
    std::vector<ThreadHandle> threads;
    for (size_t t = 1; t < workers; ++t) {
        if (ThreadHandle thread = thread_create(work, &shared)) threads.push_back(thread);
    }
    work(&shared);  // the calling thread takes its share too
    for (ThreadHandle thread : threads) {
        thread_wait(thread);
        thread_close(thread);
    }
}

size_t processor_count() {
#if defined(__linux__)
    // The processors this process may run on: a program pinned to one core
    // (taskset, a container's quota of cores) gains nothing from more threads.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
        return static_cast<size_t>(CPU_COUNT(&allowed));
    }
#endif
    const unsigned count = std::thread::hardware_concurrency();
    return count > 0 ? count : 1;
}

}  // namespace xm::cli
