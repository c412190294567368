/*
 * Replaces pthread_create in the process it is preloaded into. After FailNext, the next call made
 * on the main thread returns EAGAIN without starting a thread, and sets the flag that Failed
 * reports. Every other call goes to the next pthread_create that dlsym finds.
 */
#include "ThreadStart.h"

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace threadstart {
namespace {
std::atomic<bool> g_failNext{false};
std::atomic<bool> g_failed{false};
// The main thread's id equals the process id, so comparing gettid() with this value picks out
// calls made on the main thread.
const pid_t g_mainThread = getpid();  // the library loads on the main thread

using CreateFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
}  // namespace

void FailNext() {
    g_failed = false;
    g_failNext = true;
}

bool Failed() { return g_failed; }

}  // namespace threadstart

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
    using namespace threadstart;
    static const auto real = reinterpret_cast<CreateFn>(dlsym(RTLD_NEXT, "pthread_create"));
    // exchange clears the request in the same step that reads it, so one FailNext makes exactly
    // one call fail.
    if (gettid() == g_mainThread && g_failNext.exchange(false)) {
        g_failed = true;
        return EAGAIN;
    }
    return real(thread, attr, start, arg);
}
