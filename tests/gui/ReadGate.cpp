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
    // Large reads still to go before the gate closes itself; 0: not armed.
    std::size_t largeBytes = 0;
    int largeLeft = 0;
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

void CloseAtLargeRead(std::size_t bytes, int nth) {
    std::lock_guard<std::mutex> lock(Shared().mutex);
    Shared().largeBytes = bytes;
    Shared().largeLeft = nth;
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

namespace readgate {
namespace {

// Around one read of the source by a worker: records it, waits at the gate.
class Read {
public:
    Read(int fd, std::size_t count) : m_self(gettid()) {
        State& s = Shared();
        m_worker = m_self != s.mainThread && IsWatched(fd);
        if (!m_worker) return;
        std::unique_lock<std::mutex> lock(s.mutex);
        if (!s.haveCurrent || s.current != m_self) {
            // A new worker: the one before it must be done with the volume.
            if (s.haveCurrent && s.inCurrent > 0) s.overlapped = true;
            s.haveCurrent = true;
            s.current = m_self;
            s.inCurrent = 0;
            s.readers.push_back(m_self);
        }
        ++s.inCurrent;
        ++s.reads;
        if (s.largeLeft > 0 && count >= s.largeBytes && --s.largeLeft == 0) s.closed = true;
        ++s.waiting;
        s.opened.wait(lock, [&s] { return !s.closed; });
        --s.waiting;
    }
    ~Read() {
        if (!m_worker) return;
        State& s = Shared();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.haveCurrent && s.current == m_self) --s.inCurrent;
    }
    Read(const Read&) = delete;
    Read& operator=(const Read&) = delete;

private:
    pid_t m_self;
    bool m_worker = false;
};

template <class Fn>
Fn Real(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace
}  // namespace readgate

// Every call by which the program reads its source: positioned reads, and the
// in-kernel copies a retrieval makes from it.
extern "C" ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
    static const auto real = readgate::Real<ssize_t (*)(int, void*, size_t, off_t)>("pread64");
    readgate::Read read(fd, count);
    return real(fd, buffer, count, offset);
}

extern "C" ssize_t copy_file_range(int in, loff_t* inOffset, int out, loff_t* outOffset, size_t count,
                                   unsigned int flags) {
    static const auto real =
        readgate::Real<ssize_t (*)(int, loff_t*, int, loff_t*, size_t, unsigned int)>("copy_file_range");
    readgate::Read read(in, count);
    return real(in, inOffset, out, outOffset, count, flags);
}

extern "C" ssize_t sendfile64(int out, int in, off_t* offset, size_t count) {
    static const auto real = readgate::Real<ssize_t (*)(int, int, off_t*, size_t)>("sendfile64");
    readgate::Read read(in, count);
    return real(out, in, offset, count);
}
