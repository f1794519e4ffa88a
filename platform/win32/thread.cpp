#include "platform/thread.h"

#include <windows.h>

namespace xm {

namespace {

// The body travels through a process-wide slot rather than the thread
// parameter, so the thread is created with no parameter at all. Only one
// thread is ever started at a time; CreateThread orders the write before the
// new thread's read.
ThreadBody pending_body = nullptr;

DWORD WINAPI thread_start(LPVOID) {
    ThreadBody body = pending_body;
    body();
    return 0;
}

HANDLE native(ThreadHandle thread) { return reinterpret_cast<HANDLE>(thread); }

}  // namespace

ThreadHandle thread_create(ThreadBody body) {
    pending_body = body;
    DWORD thread_id = 0;
    HANDLE thread = CreateThread(nullptr, 0, thread_start, nullptr, 0, &thread_id);
    return reinterpret_cast<ThreadHandle>(thread);
}

void thread_set_time_critical(ThreadHandle thread) {
    SetThreadPriority(native(thread), THREAD_PRIORITY_TIME_CRITICAL);
}

void thread_wait(ThreadHandle thread) {
    if (thread != nullptr) WaitForSingleObject(native(thread), INFINITE);
}

void thread_close(ThreadHandle thread) {
    if (thread != nullptr) CloseHandle(native(thread));
}

void thread_exit(uint32_t exit_code) { ExitThread(exit_code); }

}  // namespace xm
