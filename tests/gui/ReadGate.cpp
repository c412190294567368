#include "ReadGate.h"

#include <dlfcn.h>
#include <limits.h>
#include <sys/types.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

namespace readgate {
namespace {

struct State {
    std::mutex mutex;
    std::condition_variable opened;
    std::string watched;
    bool closed = false;
    int waiting = 0;
    long reads = 0;
    bool overlapped = false;
    pid_t mainThread = gettid();  // the library loads on the main thread
    // The worker reading now (between its first read and the next worker's).
    bool haveCurrent = false;
    pid_t current = 0;  // thread ids, unlike pthread_t, are not handed out again soon
    int inCurrent = 0;  // reads of `current` in progress
    std::vector<pid_t> readers;
};

State& Shared() {
    static State* state = new State;  // lives until the process ends
    return *state;
}

bool IsWatched(int fd) {
    State& s = Shared();
    if (s.watched.empty()) return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0) return false;
    target[n] = '\0';
    return s.watched == target;
}

using PreadFn = ssize_t (*)(int, void*, size_t, off_t);

PreadFn RealPread() {
    static PreadFn real = reinterpret_cast<PreadFn>(dlsym(RTLD_NEXT, "pread64"));
    return real;
}

}  // namespace

void Watch(const std::string& path) {
    Shared();  // made here, on the main thread, which is never held
    char resolved[PATH_MAX];
    std::lock_guard<std::mutex> lock(Shared().mutex);
    Shared().watched = realpath(path.c_str(), resolved) ? resolved : path;
}

void Close() {
    std::lock_guard<std::mutex> lock(Shared().mutex);
    Shared().closed = true;
}

void Open() {
    {
        std::lock_guard<std::mutex> lock(Shared().mutex);
        Shared().closed = false;
    }
    Shared().opened.notify_all();
}

int Waiting() {
    std::lock_guard<std::mutex> lock(Shared().mutex);
    return Shared().waiting;
}

long Reads() {
    std::lock_guard<std::mutex> lock(Shared().mutex);
    return Shared().reads;
}

int Readers() {
    std::lock_guard<std::mutex> lock(Shared().mutex);
    return static_cast<int>(Shared().readers.size());
}

bool Overlapped() {
    std::lock_guard<std::mutex> lock(Shared().mutex);
    return Shared().overlapped;
}

}  // namespace readgate

extern "C" ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
    using namespace readgate;
    State& s = Shared();
    const pid_t self = gettid();
    const bool worker = self != s.mainThread && IsWatched(fd);
    if (worker) {
        std::unique_lock<std::mutex> lock(s.mutex);
        if (!s.haveCurrent || s.current != self) {
            // A new worker: the one before it must be done with the volume.
            if (s.haveCurrent && s.inCurrent > 0) s.overlapped = true;
            s.haveCurrent = true;
            s.current = self;
            s.inCurrent = 0;
            s.readers.push_back(self);
        }
        ++s.inCurrent;
        ++s.reads;
        ++s.waiting;
        s.opened.wait(lock, [&s] { return !s.closed; });
        --s.waiting;
    }
    const ssize_t n = RealPread()(fd, buffer, count, offset);
    if (worker) {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.haveCurrent && s.current == self) --s.inCurrent;
    }
    return n;
}
