// Partition tables and file system signatures through libblkid, Linux's
// reader of both. libblkid reads from a file descriptor only: a raw image
// or a device is probed where it is; a disk inside an image format (E01,
// VHD, qcow2) exists only behind its library, so the parts of it that
// tables and file system headers live in are copied into a sparse
// in-memory file of the disk's size, and that is probed.
#include "platform/PlatformPartitions.h"

#include "core/CheckedMath.h"
#include "core/Log.h"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>

namespace kalvero::platform {

namespace {

// Copies are made a page at a time, each page once (a chain of logical
// partitions is a sector here and a sector there: a page each), and read
// from the disk in runs of at most this many bytes.
constexpr std::uint64_t kPage = 4096;
constexpr std::uint64_t kMaxCopyRead = 64 * 1024;

struct ProbeDeleter {
    void operator()(blkid_probe probe) const { blkid_free_probe(probe); }
};
using Probe = std::unique_ptr<std::remove_pointer_t<blkid_probe>, ProbeDeleter>;

// A sparse in-memory file the size of the disk; only what is copied in
// holds the disk's bytes, the rest reads as zeros.
class ProbeCopy {
public:
    explicit ProbeCopy(VolumeSource& disk) : m_disk(disk) {}
    ~ProbeCopy() {
        if (m_fd >= 0) ::close(m_fd);
    }
    ProbeCopy(const ProbeCopy&) = delete;
    ProbeCopy& operator=(const ProbeCopy&) = delete;

    bool Open(std::string& why) {
        m_fd = ::memfd_create("kalvero-probe", MFD_CLOEXEC);
        if (m_fd < 0 || ::ftruncate(m_fd, static_cast<off_t>(m_disk.Size())) != 0) {
            why = log::Format("the disk's partition table can't be probed (%s)", std::strerror(errno));
            return false;
        }
        return true;
    }
    int Descriptor() const { return m_fd; }

    // Copies [offset, offset + length) of the disk (as far as it goes).
    void Copy(std::uint64_t offset, std::uint64_t length) {
        const std::uint64_t size = m_disk.Size();
        if (offset >= size || length == 0) return;
        const std::uint64_t end = offset + std::min(length, size - offset);
        std::vector<std::uint8_t> buffer;
        for (std::uint64_t page = offset / kPage; page * kPage < end;) {
            if (!m_copied.insert(page).second) {
                ++page;
                continue;
            }
            // A run of pages not copied yet, read at once.
            const std::uint64_t at = page * kPage;
            std::uint64_t runEnd = std::min(at + kPage, size);
            for (++page; page * kPage < end && runEnd - at < kMaxCopyRead && m_copied.insert(page).second; ++page)
                runEnd = std::min(page * kPage + kPage, size);
            buffer.assign(static_cast<std::size_t>(runEnd - at), 0);
            std::size_t got = 0;
            // What can't be read stays zeros: a bad sector in a table shows
            // as a table that isn't there.
            (void)ReadExactly(m_disk, at, buffer, &got);
            if (got != 0 && ::pwrite(m_fd, buffer.data(), got, static_cast<off_t>(at)) != static_cast<ssize_t>(got))
                log::Error(log::Format("Copying the disk's byte %llu for probing failed: %s",
                                       static_cast<unsigned long long>(at), std::strerror(errno)));
        }
    }

private:
    VolumeSource& m_disk;
    int m_fd = -1;
    std::set<std::uint64_t> m_copied;
};

Probe NewProbe(int fd, std::uint64_t offset, std::uint64_t size, std::uint32_t sectorSize) {
    Probe probe(blkid_new_probe());
    if (!probe) return nullptr;
    if (blkid_probe_set_device(probe.get(), fd, static_cast<blkid_loff_t>(offset), static_cast<blkid_loff_t>(size)) != 0)
        return nullptr;
    blkid_probe_set_sectorsize(probe.get(), sectorSize);
    return probe;
}

// The file system and its label in [offset, offset + size) of `fd`.
void ProbeWindow(int fd, std::uint64_t offset, std::uint64_t size, std::uint32_t sectorSize, std::string& type,
                 std::string& label) {
    type.clear();
    label.clear();
    Probe probe = NewProbe(fd, offset, size, sectorSize);
    if (!probe) return;
    blkid_probe_enable_partitions(probe.get(), 0);
    blkid_probe_enable_superblocks(probe.get(), 1);
    blkid_probe_set_superblocks_flags(probe.get(), BLKID_SUBLKS_TYPE | BLKID_SUBLKS_LABEL);
    if (blkid_do_safeprobe(probe.get()) != 0) return;
    const char* value = nullptr;
    std::size_t length = 0;
    if (blkid_probe_lookup_value(probe.get(), "TYPE", &value, &length) == 0 && value) type = value;
    if (blkid_probe_lookup_value(probe.get(), "LABEL", &value, &length) == 0 && value) label = value;
}

// The descriptor libblkid reads: the source itself where it has a path.
int OpenForProbe(const std::string& path) {
    if (path.empty()) return -1;
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

class BlkidProbe : public DiskProbe {
public:
    // `fd` is the disk's own descriptor (closed here), or -1 with `copy`.
    BlkidProbe(int fd, std::unique_ptr<ProbeCopy> copy) : m_own(fd), m_copy(std::move(copy)) {}
    ~BlkidProbe() override {
        if (m_own >= 0) ::close(m_own);
    }
    BlkidProbe(const BlkidProbe&) = delete;
    BlkidProbe& operator=(const BlkidProbe&) = delete;

    void Include(std::uint64_t offset, std::uint64_t length) override {
        if (m_copy) m_copy->Copy(offset, length);
    }

    Status ReadTable(std::uint32_t sectorSize, std::size_t maxEntries, std::string& type,
                     std::vector<TableEntry>& entries, std::string& why) override {
        type.clear();
        entries.clear();
        Probe probe = NewProbe(Descriptor(), 0, 0, sectorSize);
        if (!probe) {
            why = "the disk can't be probed for partitions";
            return ERROR_NOT_ENOUGH_MEMORY_CODE;
        }
        blkid_probe_enable_superblocks(probe.get(), 0);
        blkid_probe_enable_partitions(probe.get(), 1);
        blkid_probe_set_partitions_flags(probe.get(), BLKID_PARTS_ENTRY_DETAILS);
        blkid_partlist list = blkid_probe_get_partitions(probe.get());
        if (!list) return 0;
        blkid_parttable root = blkid_partlist_get_table(list);
        const char* name = root ? blkid_parttable_get_type(root) : nullptr;
        if (!name) return 0;
        type = name;
        const int count = std::max(0, blkid_partlist_numof_partitions(list));
        for (int i = 0; i < count && entries.size() < maxEntries; ++i) {
            blkid_partition part = blkid_partlist_get_partition(list, i);
            if (!part || blkid_partition_is_extended(part)) continue;
            // libblkid counts in 512-byte units whatever the sector size.
            const blkid_loff_t start = blkid_partition_get_start(part);
            const blkid_loff_t length = blkid_partition_get_size(part);
            const int number = blkid_partition_get_partno(part);
            if (start < 0 || length <= 0 || number <= 0) continue;
            auto offset = CheckedMul(static_cast<std::uint64_t>(start), 512);
            auto size = CheckedMul(static_cast<std::uint64_t>(length), 512);
            if (!offset || !size) continue;
            entries.push_back({static_cast<std::uint32_t>(number), *offset, *size});
        }
        return 0;
    }

    void ProbeFileSystem(std::uint64_t offset, std::uint64_t size, std::uint32_t sectorSize, std::string& type,
                         std::string& label) override {
        ProbeWindow(Descriptor(), offset, size, sectorSize, type, label);
    }

private:
    int Descriptor() const { return m_copy ? m_copy->Descriptor() : m_own; }

    int m_own;
    std::unique_ptr<ProbeCopy> m_copy;
};

}  // namespace

std::unique_ptr<DiskProbe> OpenDiskProbe(VolumeSource& disk, const std::string& path, std::string& why) {
    const int fd = OpenForProbe(path);
    if (fd >= 0) return std::make_unique<BlkidProbe>(fd, nullptr);
    auto copy = std::make_unique<ProbeCopy>(disk);
    if (!copy->Open(why)) return nullptr;
    return std::make_unique<BlkidProbe>(-1, std::move(copy));
}

}  // namespace kalvero::platform
