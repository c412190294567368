// Views of an image file in place. Reading a mapped page that the file no
// longer holds (someone truncated it) or that the disk under it can't give
// raises SIGBUS, which would end the process. While any view lives, a
// handler stands in: a fault inside a view gets a page of zeros in place of
// the one that failed and marks the view failed; the reader sees zeros,
// asks Failure() when it is done, and discards what it read. A fault
// anywhere else goes on to the handler that was there before.
#include "platform/posix/PlatformPosixInternal.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <mutex>

#include <sys/mman.h>
#include <unistd.h>

namespace kalvero::platform::posix {

namespace {

// Views alive at once; a scan holds one. Past this, sources are read instead.
constexpr std::size_t kGuardSlots = 32;

struct GuardSlot {
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<Status> failure{0};
};

// Read by the handler on any thread, so lock-free atomics only; taken and
// given back under g_guardMutex.
std::array<GuardSlot, kGuardSlots> g_slots;
std::atomic<std::uintptr_t> g_pageSize{4096};
std::mutex g_guardMutex;
std::size_t g_views = 0;
struct sigaction g_previous {};

void PassOn(int signal, siginfo_t* info, void* context) {
    if ((g_previous.sa_flags & SA_SIGINFO) && g_previous.sa_sigaction != nullptr) {
        g_previous.sa_sigaction(signal, info, context);
        return;
    }
    if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN && g_previous.sa_handler != nullptr) {
        g_previous.sa_handler(signal);
        return;
    }
    // The default: the faulting access runs again and the system ends the
    // process as it would have without us. (Ignoring a fault is no option:
    // the access would fault for ever.)
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(SIGBUS, &fallback, nullptr);
}

void OnBusError(int signal, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    const std::uintptr_t page = g_pageSize.load(std::memory_order_relaxed);
    for (GuardSlot& slot : g_slots) {
        const std::uintptr_t begin = slot.begin.load(std::memory_order_acquire);
        if (begin == 0 || address < begin || address >= slot.end.load(std::memory_order_acquire)) continue;
        // BUS_ADRERR: past the file's end now. Anything else: the medium.
        Status expected = 0;
        slot.failure.compare_exchange_strong(expected, info->si_code == BUS_ADRERR ? ERROR_HANDLE_EOF_CODE
                                                                                    : ERROR_IO_DEVICE_CODE);
        void* zeros = ::mmap(reinterpret_cast<void*>(address & ~(page - 1)), page, PROT_READ,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        errno = savedErrno;
        if (zeros != MAP_FAILED) return;
        break;
    }
    errno = savedErrno;
    PassOn(signal, info, context);
}

// A slot for [begin, end), the handler put in place with the first one.
GuardSlot* TakeSlot(std::uintptr_t begin, std::uintptr_t end) {
    std::lock_guard<std::mutex> lock(g_guardMutex);
    GuardSlot* free = nullptr;
    for (GuardSlot& slot : g_slots)
        if (slot.begin.load(std::memory_order_relaxed) == 0) {
            free = &slot;
            break;
        }
    if (free == nullptr) return nullptr;
    if (g_views == 0) {
        struct sigaction guard {};
        guard.sa_sigaction = OnBusError;
        guard.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&guard.sa_mask);
        if (::sigaction(SIGBUS, &guard, &g_previous) != 0) return nullptr;
    }
    ++g_views;
    free->failure.store(0, std::memory_order_relaxed);
    free->end.store(end, std::memory_order_release);
    free->begin.store(begin, std::memory_order_release);
    return free;
}

void GiveBack(GuardSlot& slot) {
    std::lock_guard<std::mutex> lock(g_guardMutex);
    slot.begin.store(0, std::memory_order_release);
    slot.end.store(0, std::memory_order_release);
    if (--g_views != 0) return;
    // The one that was there comes back, unless someone has put another in
    // place since: theirs stays.
    struct sigaction current {};
    if (::sigaction(SIGBUS, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) &&
        current.sa_sigaction == OnBusError)
        ::sigaction(SIGBUS, &g_previous, nullptr);
}

class PosixMappedRegion : public MappedRegion {
public:
    PosixMappedRegion(std::uint8_t* base, std::size_t mapped, std::size_t length, GuardSlot& slot)
        : m_base(base), m_mapped(mapped), m_length(length), m_slot(slot) {}
    ~PosixMappedRegion() override {
        ::munmap(m_base, m_mapped);
        GiveBack(m_slot);
    }
    std::span<const std::uint8_t> Bytes() const override { return {m_base, m_length}; }
    Status Failure() const override { return m_slot.failure.load(std::memory_order_acquire); }

private:
    std::uint8_t* m_base;
    std::size_t m_mapped;
    std::size_t m_length;
    GuardSlot& m_slot;
};

}  // namespace

std::unique_ptr<MappedRegion> MapPieces(int fd, std::span<const SourcePiece> pieces) {
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pageSize <= 0 || pieces.empty()) return nullptr;
    const auto page = static_cast<std::uint64_t>(pageSize);
    g_pageSize.store(page, std::memory_order_relaxed);
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const SourcePiece& piece = pieces[i];
        const bool last = i + 1 == pieces.size();
        if (piece.length == 0 || piece.offset % page != 0 || (!last && piece.length % page != 0) ||
            piece.length > SIZE_MAX / 2 - total)
            return nullptr;
        total += piece.length;
    }
    const std::uint64_t mapped = (total + page - 1) / page * page;
    // One stretch of addresses first, so that the pieces follow each other.
    void* base = ::mmap(nullptr, static_cast<std::size_t>(mapped), PROT_NONE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    auto* bytes = static_cast<std::uint8_t*>(base);
    std::uint64_t at = 0;
    for (const SourcePiece& piece : pieces) {
        const std::uint64_t length = (piece.length + page - 1) / page * page;
        void* p = ::mmap(bytes + at, static_cast<std::size_t>(length), PROT_READ, MAP_SHARED | MAP_FIXED, fd,
                         static_cast<off_t>(piece.offset));
        if (p == MAP_FAILED) {
            ::munmap(base, static_cast<std::size_t>(mapped));
            return nullptr;
        }
        at += length;
    }
    GuardSlot* slot = TakeSlot(reinterpret_cast<std::uintptr_t>(base), reinterpret_cast<std::uintptr_t>(bytes + mapped));
    if (slot == nullptr) {
        ::munmap(base, static_cast<std::size_t>(mapped));
        return nullptr;
    }
    return std::make_unique<PosixMappedRegion>(bytes, static_cast<std::size_t>(mapped), static_cast<std::size_t>(total),
                                               *slot);
}

}  // namespace kalvero::platform::posix
