/*
 * Presents a byte range of a shared disk as a source of its own: reads are shifted by the window's
 * offset and cut at its length, while sector size and reread cost come from the disk.
 */
#include "source/SourceWindow.h"

#include <algorithm>

namespace kalvero {

namespace {

class Window : public platform::VolumeSource {
public:
    Window(std::shared_ptr<platform::VolumeSource> disk, std::uint64_t offset, std::uint64_t length)
        : m_disk(std::move(disk)), m_offset(offset), m_length(length) {}

    Status ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t& got) override {
        got = 0;
        // A read starting at or past the window's end reads nothing and still returns success,
        // with got left at 0.
        if (offset >= m_length) return 0;
        // Clamped to what is left of the window: with length 4096 and offset 4000, a 512-byte
        // buffer reads only 96 bytes.
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), m_length - offset));
        return m_disk->ReadAt(m_offset + offset, buffer.first(want), got);
    }
    std::uint64_t Size() const override { return m_length; }
    std::uint32_t SectorSize() const override { return m_disk->SectorSize(); }
    // Two partitions of one disk are different volumes; "is the destination
    // on the source?" asks the disk (see SourceFiles), not this.
    std::string Identity() const override { return m_disk->Identity() + "@" + std::to_string(m_offset); }
    bool RereadIsCheap() const override { return m_disk->RereadIsCheap(); }

private:
    std::shared_ptr<platform::VolumeSource> m_disk;
    std::uint64_t m_offset;
    std::uint64_t m_length;
};

}  // namespace

std::unique_ptr<platform::VolumeSource> SourceWindow(std::shared_ptr<platform::VolumeSource> disk,
                                                     std::uint64_t offset, std::uint64_t length) {
    return std::make_unique<Window>(std::move(disk), offset, length);
}

}  // namespace kalvero
