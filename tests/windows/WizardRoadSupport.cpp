// The driver's read gate and thread start control (tests/gui/ReadGate.h,
// ThreadStart.h) for the wizard's road under wine. There is no preloading on
// Windows: the driver is linked into a test build of the wizard
// (kalvero_road.exe), and the read gate hangs on the observer the Windows
// device layer calls before each read it hands to the system.
#include "ReadGate.h"
#include "ThreadStart.h"

#include "platform/PlatformRaw.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace readgate {
namespace {

struct State {
    std::mutex mutex;
    std::condition_variable opened;
    bool watching = false;
    bool closed = false;
    std::size_t largeBytes = 0;
    int largeLeft = 0;
    int waiting = 0;
    long reads = 0;
    bool overlapped = false;
    DWORD mainThread = ::GetCurrentThreadId();  // made on the main thread (Watch)
    bool haveCurrent = false;
    DWORD current = 0;
    std::vector<DWORD> readers;
};

State& Shared() {
    static State* state = new State;  // lives until the process ends
    return *state;
}

// Before each read of the source: the road has one source, so every read a
// worker makes is of the watched volume. The observer knows no end of a
// read: a second worker overlaps the first while that one waits at the gate.
void OnRead(std::uint64_t, std::size_t bytes, std::uintptr_t) {
    State& s = Shared();
    const DWORD self = ::GetCurrentThreadId();
    if (self == s.mainThread) return;
    std::unique_lock<std::mutex> lock(s.mutex);
    if (!s.watching) return;
    if (!s.haveCurrent || s.current != self) {
        if (s.haveCurrent && s.waiting > 0) s.overlapped = true;
        s.haveCurrent = true;
        s.current = self;
        s.readers.push_back(self);
    }
    ++s.reads;
    if (s.largeLeft > 0 && bytes >= s.largeBytes && --s.largeLeft == 0) s.closed = true;
    ++s.waiting;
    s.opened.wait(lock, [&s] { return !s.closed; });
    --s.waiting;
}

}  // namespace

void Watch(const std::string&) {
    Shared();
    {
        std::lock_guard<std::mutex> lock(Shared().mutex);
        Shared().watching = true;
    }
    kalvero::platform::ObserveDeviceReads(OnRead);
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

namespace threadstart {
namespace {
bool g_asked = false;
}

// Nothing stands in front of thread creation on Windows: a road that needs
// a failed start (cancel_copy) is not run there, and one that asks anyway
// finds Failed() false and fails its check.
void FailNext() { g_asked = true; }
bool Failed() { return false; }

}  // namespace threadstart
