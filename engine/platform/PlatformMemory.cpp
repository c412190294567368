// A source and an output held in memory, for tests and fuzzing.
#include "platform/PlatformDevice.h"
#include "platform/PlatformOutput.h"

#include <algorithm>
#include <cstring>

namespace kalvero::platform {

namespace {
// Serves reads from its own vector; it never fails and never reports a size other than the
// vector's.
class MemorySource : public VolumeSource {
public:
    MemorySource(std::vector<std::uint8_t> bytes, bool rereadIsCheap)
        : m_bytes(std::move(bytes)), m_rereadIsCheap(rereadIsCheap) {}
    Status ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t& got) override {
        got = 0;
        // A read at or past the end succeeds with no bytes, which ReadExactly turns into
        // ERROR_HANDLE_EOF.
        if (offset >= m_bytes.size()) return 0;
        // Clamped to what remains: with 1000 bytes held, offset 900 and a 512-byte buffer give got
        // = 100.
        got = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), m_bytes.size() - offset));
        std::memcpy(buffer.data(), m_bytes.data() + offset, got);
        return 0;
    }
    std::uint64_t Size() const override { return m_bytes.size(); }
    std::uint32_t SectorSize() const override { return 512; }
    std::string Identity() const override { return "memory"; }
    bool RereadIsCheap() const override { return m_rereadIsCheap; }

private:
    std::vector<std::uint8_t> m_bytes;
    bool m_rereadIsCheap;
};
}  // namespace

Status MemoryOutputFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    // Testing offset against the limit first keeps `m_limit - offset` from wrapping: with limit
    // 1024, offset 1000 and 30 bytes, 30 > 24 fails as a full disk.
    if (offset > m_limit || bytes.size() > m_limit - offset) return ERROR_DISK_FULL_CODE;
    const std::size_t end = static_cast<std::size_t>(offset + bytes.size());
    // Growing value-initializes the new bytes, so any gap before `offset` reads back as zeros.
    if (m_bytes.size() < end) m_bytes.resize(end);
    std::copy(bytes.begin(), bytes.end(), m_bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    return 0;
}

Status MemoryOutputFile::SetSize(std::uint64_t size) {
    if (size > m_limit) return ERROR_DISK_FULL_CODE;
    m_bytes.resize(static_cast<std::size_t>(size));
    return 0;
}

Status MemoryOutputFile::SetTimes(std::uint64_t creationTime, std::uint64_t modificationTime,
                                  std::uint64_t accessTime) {
    // A zero time keeps the one set before, as OutputFile::SetTimes requires.
    if (creationTime) m_creation = creationTime;
    if (modificationTime) m_modification = modificationTime;
    if (accessTime) m_access = accessTime;
    return 0;
}

Status MemoryOutputFile::Close() {
    // The bytes stay readable through Bytes() after closing.
    m_closed = true;
    return 0;
}

std::unique_ptr<VolumeSource> MemoryVolume(std::vector<std::uint8_t> bytes, bool rereadIsCheap) {
    return std::make_unique<MemorySource>(std::move(bytes), rereadIsCheap);
}

}  // namespace kalvero::platform
