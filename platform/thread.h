// One high-priority worker thread: create, wait for its end, release.
#pragma once

#include <cstdint>

namespace xm {

struct ThreadRecord;
using ThreadHandle = ThreadRecord*;

using ThreadBody = void (*)(void* context);

// Starts body(context) on a new thread at once; null when no thread could be
// made.
ThreadHandle thread_create(ThreadBody body, void* context = nullptr);
// Raises the thread to the highest priority the system grants; best effort.
void thread_set_time_critical(ThreadHandle thread);
// Waits until the thread has ended; null waits for nothing.
void thread_wait(ThreadHandle thread);
// Releases the handle (the thread itself runs on if it has not ended); null
// releases nothing.
void thread_close(ThreadHandle thread);
// Ends the calling thread, which must be one from thread_create.
[[noreturn]] void thread_exit(uint32_t exit_code);

}  // namespace xm
