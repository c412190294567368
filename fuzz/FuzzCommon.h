// What the fuzz targets share: a log sink that takes every line (so the
// formatting runs) and throws it away, and an output file held in memory
// with a size limit, so that file mode costs no disk and a runaway size
// reads as a full disk.
#pragma once

#include "core/ErrorCodes.h"
#include "core/Log.h"
#include "platform/PlatformOutput.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <unistd.h>

namespace kalvero::fuzz {

inline void SetUp() {
    log::SetSink([](log::Level, const log::Origin&, std::string_view text) {
        static volatile std::size_t discarded = 0;
        discarded = discarded + text.size();
    });
}

// A folder of this process's own, in memory where /dev/shm exists, for the
// targets that go the whole road through files.
inline std::string MakeScratchFolder(const std::string& name) {
    const std::string base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string folder = base + "/" + name + "-" + std::to_string(::getpid());
    std::filesystem::create_directories(folder);
    return folder;
}

// Whatever a name on the volume held, every file written landed in the
// destination itself; emptied for the next input.
inline void CheckAndEmptyDestination(const std::filesystem::path& dest) {
    for (const auto& entry : std::filesystem::directory_iterator(dest)) {
        if (entry.path().parent_path() != dest || entry.is_directory()) std::abort();
        std::filesystem::remove(entry.path());
    }
}

// Bytes held in memory; beyond the limit a write fails as a full disk does.
class MemoryOutput : public platform::OutputFile {
public:
    static constexpr std::uint64_t kLimit = 16u * 1024 * 1024;

    Status WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
        if (offset > kLimit || bytes.size() > kLimit - offset) return ERROR_DISK_FULL_CODE;
        if (m_bytes.size() < offset + bytes.size()) m_bytes.resize(static_cast<std::size_t>(offset + bytes.size()));
        std::memcpy(m_bytes.data() + offset, bytes.data(), bytes.size());
        return 0;
    }
    Status SetSize(std::uint64_t size) override {
        // Sizes past the limit would be sparse on a real disk: remember them
        // without holding them.
        m_size = size;
        if (size <= kLimit) m_bytes.resize(static_cast<std::size_t>(size));
        return 0;
    }
    Status Close() override {
        if (m_closed) std::abort();  // a file is closed once
        m_closed = true;
        return 0;
    }

private:
    std::vector<std::uint8_t> m_bytes;
    std::uint64_t m_size = 0;
    bool m_closed = false;
};

}  // namespace kalvero::fuzz
