// The floor of a scan: read the MFT's bytes into one buffer and check each
// record's signature and in-use flag, nothing more. A scan cannot do less
// work than this, so its time is what the scan is measured against.
//
// --huge-pages backs the buffer with transparent huge pages where the kernel
// offers them: on virtual machines a 4 KiB page fault can cost microseconds,
// and for a 300 MB MFT the faults alone can outweigh the reading.
//
// Usage: kalvero-floor [--huge-pages] IMAGE   prints record counts and the MFT's size.
// Independent of the engine on purpose: none of its code is shared.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

std::uint64_t Le(const std::uint8_t* p, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= std::uint64_t{p[i]} << (8 * i);
    return v;
}

bool ReadAll(int fd, std::uint64_t offset, std::uint8_t* out, std::uint64_t n) {
    while (n > 0) {
        ssize_t got = ::pread(fd, out, n, static_cast<off_t>(offset));
        if (got <= 0) return false;
        out += got;
        offset += static_cast<std::uint64_t>(got);
        n -= static_cast<std::uint64_t>(got);
    }
    return true;
}

int Fail(const char* what) {
    std::fprintf(stderr, "kalvero-floor: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const bool hugePages = argc == 3 && std::strcmp(argv[1], "--huge-pages") == 0;
    if (argc != 2 && !hugePages) return Fail("usage: kalvero-floor [--huge-pages] IMAGE");
    int fd = ::open(argv[argc - 1], O_RDONLY);
    if (fd < 0) return Fail("can't open the image");

    std::uint8_t boot[512];
    if (!ReadAll(fd, 0, boot, sizeof boot) || std::memcmp(boot + 3, "NTFS", 4) != 0) return Fail("not NTFS");
    const std::uint64_t cluster = Le(boot + 0x0B, 2) * boot[0x0D];
    const auto perRecord = static_cast<std::int8_t>(boot[0x40]);
    const std::uint64_t recordSize = perRecord < 0 ? (std::uint64_t{1} << -perRecord) : perRecord * cluster;
    const std::uint64_t mftStart = Le(boot + 0x30, 8) * cluster;

    // Record 0 describes the MFT itself: its unnamed $DATA has the runs.
    std::vector<std::uint8_t> r0(recordSize);
    if (!ReadAll(fd, mftStart, r0.data(), recordSize)) return Fail("can't read record 0");
    const std::uint64_t usa = Le(&r0[4], 2), usaCount = Le(&r0[6], 2);
    for (std::uint64_t i = 1; i < usaCount && i * 512 <= recordSize; ++i) std::memcpy(&r0[i * 512 - 2], &r0[usa + 2 * i], 2);
    std::uint64_t at = Le(&r0[0x14], 2);
    const std::uint8_t* data = nullptr;
    while (at + 16 <= recordSize) {
        const std::uint32_t type = static_cast<std::uint32_t>(Le(&r0[at], 4));
        const std::uint64_t length = Le(&r0[at + 4], 4);
        if (type == 0xFFFFFFFF || length == 0 || at + length > recordSize) break;
        if (type == 0x80 && r0[at + 8] != 0 && r0[at + 9] == 0) {
            data = &r0[at];
            break;
        }
        at += length;
    }
    if (!data) return Fail("record 0 has no $DATA");
    const std::uint64_t mftBytes = Le(data + 0x30, 8);
    void* mapped = ::mmap(nullptr, mftBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return Fail("out of memory");
    if (hugePages) ::madvise(mapped, mftBytes, MADV_HUGEPAGE);
    auto* image = static_cast<std::uint8_t*>(mapped);

    const std::uint8_t* run = data + Le(data + 0x20, 2);
    std::uint64_t done = 0;
    std::int64_t lcn = 0;
    while (*run != 0 && done < mftBytes) {
        const int lengthSize = *run & 0x0F, offsetSize = *run >> 4;
        const std::uint64_t clusters = Le(run + 1, lengthSize);
        std::int64_t delta = static_cast<std::int64_t>(Le(run + 1 + lengthSize, offsetSize));
        if (offsetSize > 0 && offsetSize < 8 && (run[lengthSize + offsetSize] & 0x80))
            delta -= std::int64_t{1} << (8 * offsetSize);
        lcn += delta;
        std::uint64_t bytes = clusters * cluster;
        if (bytes > mftBytes - done) bytes = mftBytes - done;
        if (!ReadAll(fd, static_cast<std::uint64_t>(lcn) * cluster, image + done, bytes)) return Fail("short read");
        done += bytes;
        run += 1 + lengthSize + offsetSize;
    }

    std::uint64_t inUse = 0, free = 0, other = 0;
    for (std::uint64_t off = 0; off + recordSize <= done; off += recordSize) {
        const std::uint8_t* rec = image + off;
        if (std::memcmp(rec, "FILE", 4) != 0)
            ++other;
        else if (rec[0x16] & 1)
            ++inUse;
        else
            ++free;
    }
    std::printf("records=%llu in_use=%llu not_in_use=%llu not_file=%llu mft_bytes=%llu\n",
                static_cast<unsigned long long>(done / recordSize), static_cast<unsigned long long>(inUse),
                static_cast<unsigned long long>(free), static_cast<unsigned long long>(other),
                static_cast<unsigned long long>(mftBytes));
    ::munmap(mapped, mftBytes);
    ::close(fd);
    return 0;
}
