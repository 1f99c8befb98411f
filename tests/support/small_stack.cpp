/*
 * Starts one thread with the requested stack size through the platform's own thread call, runs the
 * given function on it and blocks until it ends. Job carries the function and its argument to the
 * new thread. It lives on the caller's stack, which works because each version waits for the
 * thread before returning.
 */
#include "tests/support/small_stack.h"

#include <cstdint>

#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <process.h>
// clang-format on
#else
#include <pthread.h>
#endif

namespace d88test {

namespace {
struct Job {
    void (*run)(void*);
    void* argument;
};
}  // namespace

#ifdef _WIN32

namespace {
unsigned __stdcall start(void* job) {
    static_cast<Job*>(job)->run(static_cast<Job*>(job)->argument);
    return 0;
}
}  // namespace

bool runOnStackOf(std::size_t stackBytes, void (*run)(void*), void* argument) {
    Job job{run, argument};
    // The size is what the thread may grow to, not merely what it starts with.
    const std::uintptr_t thread = _beginthreadex(nullptr, static_cast<unsigned>(stackBytes), start,
                                                 &job, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    // Zero means no thread was started, so there is no handle to close.
    if (thread == 0) return false;
    const HANDLE handle = reinterpret_cast<HANDLE>(thread);
    const bool joined = WaitForSingleObject(handle, INFINITE) == WAIT_OBJECT_0;
    CloseHandle(handle);
    return joined;
}

#else

namespace {
void* start(void* job) {
    static_cast<Job*>(job)->run(static_cast<Job*>(job)->argument);
    return nullptr;
}
}  // namespace

bool runOnStackOf(std::size_t stackBytes, void (*run)(void*), void* argument) {
    Job job{run, argument};
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_t thread;
    // If the size is refused, for instance when it is below the platform's minimum, pthread_create
    // is skipped and false comes back without any thread.
    const bool started = pthread_attr_setstacksize(&attributes, stackBytes) == 0 &&
                         pthread_create(&thread, &attributes, start, &job) == 0;
    pthread_attr_destroy(&attributes);
    return started && pthread_join(thread, nullptr) == 0;
}

#endif

}  // namespace d88test
