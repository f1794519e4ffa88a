#include "platform/thread.h"

#include <windows.h>

namespace xm {

namespace {

// The body travels through a slot rather than the thread parameter, which
// carries only the context: the process-wide player starts its thread with no
// parameter at all. CreateThread orders the write before the new thread's
// read, and the lock keeps two starts at once from sharing the slot.
ThreadBody pending_body = nullptr;
volatile LONG pending_lock = 0;
HANDLE body_taken = nullptr;

DWORD WINAPI thread_start(LPVOID context) {
    ThreadBody body = pending_body;
    SetEvent(body_taken);
    body(context);
    return 0;
}

HANDLE native(ThreadHandle thread) { return reinterpret_cast<HANDLE>(thread); }

}  // namespace

ThreadHandle thread_create(ThreadBody body, void* context) {
    while (InterlockedCompareExchange(&pending_lock, 1, 0) != 0) Sleep(0);
    if (body_taken == nullptr) body_taken = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    pending_body = body;
    DWORD thread_id = 0;
    HANDLE thread = CreateThread(nullptr, 0, thread_start, context, 0, &thread_id);
    if (thread != nullptr) WaitForSingleObject(body_taken, INFINITE);
    InterlockedExchange(&pending_lock, 0);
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
