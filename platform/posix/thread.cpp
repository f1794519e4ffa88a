#include "platform/thread.h"

#include <pthread.h>
#include <sched.h>

#include <new>

namespace xm {

struct ThreadRecord {
    pthread_t thread;
    bool waited;
};

namespace {

struct ThreadStart {
    ThreadBody body;
    void* context;
};

// The body travels in a cell of its own that the thread releases, so a
// handle closed before the thread runs leaves it nothing dangling.
void* thread_start(void* argument) {
    auto* cell = static_cast<ThreadStart*>(argument);
    const ThreadStart start = *cell;
    delete cell;
    start.body(start.context);
    return nullptr;
}

}  // namespace

ThreadHandle thread_create(ThreadBody body, void* context) {
    auto* record = new (std::nothrow) ThreadRecord{};
    auto* cell = new (std::nothrow) ThreadStart{body, context};
    if (record == nullptr || cell == nullptr ||
        pthread_create(&record->thread, nullptr, thread_start, cell) != 0) {
        delete record;
        delete cell;
        return nullptr;
    }
    return record;
}

void thread_set_time_critical(ThreadHandle thread) {
    if (thread == nullptr) return;
    // Real-time scheduling needs a privilege most processes lack; without it
    // the thread keeps the normal policy.
    sched_param parameter{};
    parameter.sched_priority = sched_get_priority_max(SCHED_FIFO);
    pthread_setschedparam(thread->thread, SCHED_FIFO, &parameter);
}

void thread_wait(ThreadHandle thread) {
    if (thread == nullptr || thread->waited) return;
    pthread_join(thread->thread, nullptr);
    thread->waited = true;
}

void thread_close(ThreadHandle thread) {
    if (thread == nullptr) return;
    if (!thread->waited) pthread_detach(thread->thread);
    delete thread;
}

void thread_exit(uint32_t exit_code) {
    pthread_exit(reinterpret_cast<void*>(static_cast<uintptr_t>(exit_code)));
}

}  // namespace xm
