#include "platform/PlatformHost.h"
#include "source/SourceOpen.h"

#include "core/ByteReader.h"
#include "core/Log.h"
#include "ntfs/BootSector.h"
#include "source/SourceWindow.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>

namespace kalvero {

namespace {

// Enough of the start of a source to tell what it is: a boot sector, an
// image format's header, MFT record 0 of any size.
constexpr std::size_t kHeadBytes = 64 * 1024;
constexpr std::size_t kTailBytes = 512;

std::vector<std::uint8_t> ReadHead(platform::VolumeSource& source) {
    // The first sector alone first: a bad spot further on (a failing disk)
    // must not hide the boot sector.
    const std::uint64_t size = source.Size();
    std::vector<std::uint8_t> head(
        static_cast<std::size_t>(size != 0 ? std::min<std::uint64_t>(kBootSectorSize, size) : kBootSectorSize));
    std::size_t got = 0;
    (void)platform::ReadExactly(source, 0, head, &got);
    head.resize(got);
    if (got < kBootSectorSize) return head;
    std::vector<std::uint8_t> rest(
        static_cast<std::size_t>(size != 0 ? std::min<std::uint64_t>(kHeadBytes, size) : kHeadBytes) - got);
    std::size_t more = 0;
    (void)platform::ReadExactly(source, got, rest, &more);
    head.insert(head.end(), rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(more));
    return head;
}

// A GPT disk's MBR: one entry of type 0xEE covering the disk.
bool HasProtectiveMbr(std::span<const std::uint8_t> head) {
    const ByteReader r(head);
    if (r.ReadU8(510) != 0x55 || r.ReadU8(511) != 0xAA) return false;
    for (std::uint64_t i = 0; i < 4; ++i)
        if (r.ReadU8(446 + 16 * i + 4) == 0xEE) return true;
    return false;
}

std::string Article(const std::string& word) {
    return !word.empty() && std::string("aeiouAEIOU").find(word[0]) != std::string::npos ? "an " : "a ";
}

std::string FileSystemPhrase(const std::string& type) {
    return type.empty() ? std::string("no file system that could be recognised")
                        : Article(type) + type + " file system";
}

std::string Plural(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string PartitionNumbers(const PartitionTable& table) {
    std::string text;
    for (const PartitionInfo& p : table.partitions) text += (text.empty() ? "" : ", ") + std::to_string(p.number);
    return text;
}

// A few partitions are named one by one with what they hold ("1: ext4,
// 2: vfat"); more are counted by kind ("998 unknown, 2 ext4"), so that a
// table of thousands still makes one short line.
constexpr std::size_t kPartitionsNamedOneByOne = 8;

std::string PartitionKinds(const PartitionTable& table) {
    const auto kind = [](const PartitionInfo& p) { return p.fileSystem.empty() ? std::string("unknown") : p.fileSystem; };
    std::string text;
    if (table.partitions.size() <= kPartitionsNamedOneByOne) {
        for (const PartitionInfo& p : table.partitions)
            text += (text.empty() ? "" : ", ") + std::to_string(p.number) + ": " + kind(p);
        return text;
    }
    std::vector<std::pair<std::string, std::size_t>> counts;   // in the order first met
    for (const PartitionInfo& p : table.partitions) {
        const std::string k = kind(p);
        auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == k; });
        if (it == counts.end()) counts.push_back({k, 1});
        else ++it->second;
    }
    for (const auto& [k, n] : counts) text += (text.empty() ? "" : ", ") + std::to_string(n) + " " + k;
    return text;
}

// "an MBR disk with 2 partitions, none of them NTFS (1: ext4, 2: vfat)";
// a table read no further than kMaxPartitions says where it stopped.
std::string NoNtfsPhrase(const std::string& diskWords, const PartitionTable& table) {
    const std::size_t count = table.partitions.size();
    if (table.cut)
        return log::Format("%s with more than %zu partitions, none of the first %zu NTFS (%s): the table was read no "
                           "further than partition %u",
                           diskWords.c_str(), count, count, PartitionKinds(table).c_str(),
                           table.partitions.back().number);
    std::string text = diskWords + " with " + Plural(count, "partition", "partitions");
    if (count != 0) text += ", none of them NTFS (" + PartitionKinds(table) + ")";
    return text;
}

// Why the partition `p` can't be read as it stands, or "".
std::string PartitionFault(const PartitionInfo& p, std::uint64_t diskSize) {
    if (p.pastEnd)
        return log::Format("partition %u runs past the end of the disk: it ends at byte %llu, the disk has %llu bytes",
                           p.number, static_cast<unsigned long long>(p.offset + p.size),
                           static_cast<unsigned long long>(diskSize));
    if (p.overlaps != 0)
        return log::Format("partition %u overlaps partition %u: the partition table is damaged", p.number, p.overlaps);
    return {};
}

// A source that runs on past its volume (an image of a device larger than
// the volume) keeps the backup boot sector this far before its end at most.
constexpr std::uint64_t kBackupSearchBytes = 8u << 20;

class Opener {
public:
    Opener(SourceReport& report, Status& error, BootSearch search)
        : m_report(report), m_error(error), m_search(search) {}

    // The volume (or $MFT) inside `disk`; `probePath` names the same bytes
    // for libblkid when it may read them directly.
    std::unique_ptr<platform::VolumeSource> Resolve(std::unique_ptr<platform::VolumeSource> disk,
                                                    const std::string& probePath, std::uint32_t partition) {
        const std::vector<std::uint8_t> head = ReadHead(*disk);
        // Nothing to read at all: the volume reader reports the source's end.
        if (head.empty()) return Accept(std::move(disk), "");
        if (HasNtfsSignature(head)) {
            if (partition != 0)
                return Refuse(ERROR_BAD_PARTITION_CODE, "an NTFS volume with no partition table: leave out the partition");
            // A first sector that says NTFS with a geometry no volume has:
            // its copy may be whole. Without one the volume is read as
            // before and refused for its geometry.
            if (!SoundBootSector(head))
                if (auto backup = FindBackupBootSector(*disk, 0, disk->Size(), kBackupSearchBytes))
                    UseBoot(BootOrigin::Backup, *backup);
            return Accept(std::move(disk), "");
        }
        MftFileInfo mft;
        if (IsMftFile(head, disk->Size(), mft)) {
            if (partition != 0)
                return Refuse(ERROR_BAD_PARTITION_CODE, "an $MFT file, which has no partitions");
            m_report.kind = SourceKind::MftFile;
            m_report.mft = mft;
            return Accept(std::move(disk), log::Format("an $MFT file of %llu records of %llu bytes",
                                                       static_cast<unsigned long long>(mft.recordCount),
                                                       static_cast<unsigned long long>(mft.recordSize)));
        }
        std::string why;
        if (Status rc = ReadPartitionTable(*disk, probePath, m_report.table, why); rc != 0) return Refuse(rc, why);
        if (m_report.table.type.empty() && HasProtectiveMbr(head))
            return Refuse(ERROR_BAD_PARTITION_CODE,
                          "a GPT disk whose partition table can't be read: the GPT claims more of the disk than there "
                          "is (an image cut short?) or is damaged");
        if (m_report.table.type.empty()) {
            if (partition != 0) return Refuse(ERROR_BAD_PARTITION_CODE, "no partition table");
            // Sector 0 is gone but not the volume: its copy at the end says
            // it is NTFS more surely than anything libblkid finds in it.
            if (auto backup = FindBackupBootSector(*disk, 0, disk->Size(), kBackupSearchBytes)) {
                UseBoot(BootOrigin::Backup, *backup);
                return Accept(std::move(disk), "");
            }
            const std::string type = ProbeFileSystem(*disk, probePath);
            if (!type.empty()) return Refuse(ERROR_INVALID_DRIVE_CODE, FileSystemPhrase(type));
            std::string tried = "no search of its records";
            if (m_search == BootSearch::Records)
                if (auto found = FindVolumeByRecords(*disk, kRecordSearchBytes, tried))
                    return AcceptFound(std::move(disk), *found, "");
            return Refuse(ERROR_INVALID_DRIVE_CODE,
                          "nothing that could be recognised (no NTFS boot sector at its start or its end, no partition "
                          "table, no file system known to libblkid; " +
                              tried + ")");
        }
        return ChoosePartition(std::move(disk), partition);
    }

    std::unique_ptr<platform::VolumeSource> Refuse(Status code, const std::string& found) {
        m_error = code;
        m_report.found = Within(found);
        return nullptr;
    }

    void SetFormat(ImageFormat format) { m_report.format = format; }

private:
    // `found` as said of what the container holds.
    std::string Within(const std::string& found) const {
        if (m_report.format == ImageFormat::None) return found;
        return ImageFormatPhrase(m_report.format) + " holding " + found;
    }

    void UseBoot(BootOrigin origin, const BootSectorInfo& geometry) {
        m_report.boot = origin;
        m_report.geometry = geometry;
    }

    // A volume found by its records, from wherever in `disk` it starts.
    std::unique_ptr<platform::VolumeSource> AcceptFound(std::unique_ptr<platform::VolumeSource> disk,
                                                        const FoundVolume& found, const std::string& where) {
        UseBoot(BootOrigin::Records, found.geometry);
        if (found.start == 0) return Accept(std::move(disk), where);
        const std::uint64_t length = disk->Size() > found.start ? disk->Size() - found.start : 0;
        const std::string at = log::Format("a volume from byte %llu", static_cast<unsigned long long>(found.start));
        return Accept(SourceWindow(std::shared_ptr<platform::VolumeSource>(std::move(disk)), found.start, length),
                      where.empty() ? at : at + " of " + where);
    }

    std::unique_ptr<platform::VolumeSource> Accept(std::unique_ptr<platform::VolumeSource> volume,
                                                   const std::string& where) {
        m_error = 0;
        // Where the volume lies, for the log and the user: "partition 2 of
        // an MBR disk in a VHD image".
        const std::string image = m_report.format == ImageFormat::None ? "" : ImageFormatPhrase(m_report.format);
        m_report.found = where.empty() ? image : image.empty() ? where : where + " in " + image;
        if (!m_report.found.empty()) log::Message("Reading " + m_report.found + ".");
        return volume;
    }

    std::unique_ptr<platform::VolumeSource> ChoosePartition(std::unique_ptr<platform::VolumeSource> disk,
                                                            std::uint32_t wanted) {
        const PartitionTable& table = m_report.table;
        const std::string diskWords = table.type == "gpt" ? "a GPT disk" : table.type == "dos" ? "an MBR disk" : "a disk";
        std::vector<const PartitionInfo*> ntfs;
        for (const PartitionInfo& p : table.partitions)
            if (p.ntfs) ntfs.push_back(&p);
        // Both boot sectors of a partition gone: its records may still say
        // where it is, in the one asked for or the only one that can tell.
        if (m_search == BootSearch::Records && (wanted != 0 || ntfs.empty()))
            if (auto found = FindInPartitions(*disk, wanted)) return found(std::move(disk));
        const PartitionInfo* chosen = nullptr;
        if (wanted != 0) {
            for (const PartitionInfo& p : table.partitions)
                if (p.number == wanted) chosen = &p;
            if (!chosen)
                return Refuse(ERROR_BAD_PARTITION_CODE,
                              table.partitions.empty()
                                  ? log::Format("%s with no partitions", diskWords.c_str())
                                  : log::Format("%s without a partition %u (its partitions: %s)", diskWords.c_str(), wanted,
                                                PartitionNumbers(table).c_str()));
            if (!chosen->ntfs)
                return Refuse(ERROR_INVALID_DRIVE_CODE, log::Format("%s whose partition %u holds %s", diskWords.c_str(), wanted,
                                                                    FileSystemPhrase(chosen->fileSystem).c_str()));
        } else if (ntfs.empty()) {
            return Refuse(ERROR_INVALID_DRIVE_CODE, NoNtfsPhrase(diskWords, table));
        } else if (ntfs.size() > 1) {
            return Refuse(ERROR_PARTITION_NEEDED_CODE,
                          diskWords + " with " + Plural(ntfs.size(), "NTFS partition", "NTFS partitions"));
        } else {
            chosen = ntfs.front();
        }
        if (std::string fault = PartitionFault(*chosen, disk->Size()); !fault.empty())
            return Refuse(ERROR_BAD_PARTITION_CODE, diskWords + " whose " + fault);
        m_report.partition = chosen->number;
        log::Message(log::Format("Partition %u: %llu bytes from byte %llu.", chosen->number,
                                 static_cast<unsigned long long>(chosen->size),
                                 static_cast<unsigned long long>(chosen->offset)));
        const std::uint64_t offset = chosen->offset, size = chosen->size;
        auto window = SourceWindow(std::shared_ptr<platform::VolumeSource>(std::move(disk)), offset, size);
        if (chosen->ntfsBackup)
            if (auto backup = FindBackupBootSector(*window, 0, window->Size())) UseBoot(BootOrigin::Backup, *backup);
        return Accept(std::move(window), log::Format("partition %u of %s", chosen->number, diskWords.c_str()));
    }

    // The partition, among those whose file system libblkid does not know,
    // whose records say where a volume lies in it: the one `wanted`, or the
    // only one that holds such a volume. Returns how to accept it.
    std::function<std::unique_ptr<platform::VolumeSource>(std::unique_ptr<platform::VolumeSource>)> FindInPartitions(
        platform::VolumeSource& disk, std::uint32_t wanted) {
        const PartitionInfo* chosen = nullptr;
        FoundVolume volume;
        for (const PartitionInfo& p : m_report.table.partitions) {
            if ((wanted != 0 && p.number != wanted) || !p.fileSystem.empty() || p.pastEnd || p.overlaps != 0) continue;
            std::string tried;
            auto window = SourceWindow(std::shared_ptr<platform::VolumeSource>(&disk, [](auto*) {}), p.offset, p.size);
            auto found = FindVolumeByRecords(*window, std::min(p.size, kRecordSearchBytes), tried);
            if (!found) continue;
            if (chosen) return nullptr;
            chosen = &p;
            volume = *found;
        }
        if (!chosen) return nullptr;
        const PartitionInfo p = *chosen;
        return [this, p, volume](std::unique_ptr<platform::VolumeSource> whole) {
            m_report.partition = p.number;
            const std::string where = log::Format("partition %u of %s", p.number,
                                                  m_report.table.type == "gpt" ? "a GPT disk" : "an MBR disk");
            return AcceptFound(SourceWindow(std::shared_ptr<platform::VolumeSource>(std::move(whole)), p.offset, p.size),
                               volume, where);
        };
    }

    SourceReport& m_report;
    Status& m_error;
    BootSearch m_search;
};

}  // namespace

std::string MakeSourceName(const std::string& path, std::uint32_t partition) {
    return partition == 0 ? path : path + kPartitionSuffix + std::to_string(partition);
}

SourceName ParseSourceName(const std::string& name) {
    const std::size_t at = name.rfind(kPartitionSuffix);
    if (at == std::string::npos || at == 0) return {name, 0};
    const std::string digits = name.substr(at + std::char_traits<char>::length(kPartitionSuffix));
    if (digits.empty() || digits.size() > 9 || digits[0] == '0' ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return {name, 0};
    const std::string path = name.substr(0, at);
    if (platform::PathExists(name) || !platform::PathExists(path) || platform::IsDirectory(path)) return {name, 0};
    return {path, static_cast<std::uint32_t>(std::strtoul(digits.c_str(), nullptr, 10))};
}

std::unique_ptr<platform::VolumeSource> OpenSource(const std::string& name, SourceReport& report, Status& error,
                                                   BootSearch search) {
    report = {};
    const SourceName source = ParseSourceName(name);
    std::unique_ptr<platform::VolumeSource> file = platform::OpenVolume(source.path, error);
    if (!file) return nullptr;
    Opener opener(report, error, search);
    const std::vector<std::uint8_t> head = ReadHead(*file);
    std::vector<std::uint8_t> tail;
    if (file->Size() >= 2 * kTailBytes && !HasNtfsSignature(head)) {
        tail.resize(kTailBytes);
        if (platform::ReadExactly(*file, file->Size() - kTailBytes, tail) != 0) tail.clear();
    }
    const ImageFormat format = DetectImageFormat(head, tail);
    if (format == ImageFormat::None) return opener.Resolve(std::move(file), source.path, source.partition);
    opener.SetFormat(format);
    std::string why;
    std::unique_ptr<platform::VolumeSource> disk = OpenImage(format, source.path, file->Identity(), error, why);
    if (!disk) {
        report.found = why;
        return nullptr;
    }
    if (disk->Size() == 0) return opener.Refuse(ERROR_INVALID_DRIVE_CODE, "an empty disk");
    return opener.Resolve(std::move(disk), "", source.partition);
}

std::unique_ptr<platform::VolumeSource> OpenSource(std::unique_ptr<platform::VolumeSource> disk,
                                                   std::uint32_t partition, SourceReport& report, Status& error,
                                                   BootSearch search) {
    report = {};
    if (!disk) {
        error = ERROR_OPEN_FAILED_CODE;
        return nullptr;
    }
    return Opener(report, error, search).Resolve(std::move(disk), "", partition);
}

std::vector<std::string> SourceFiles(const std::string& name) {
    const SourceName source = ParseSourceName(name);
    Status error = 0;
    std::unique_ptr<platform::VolumeSource> file = platform::OpenVolume(source.path, error);
    if (!file) return {source.path};
    std::vector<std::uint8_t> head(16);
    if (platform::ReadExactly(*file, 0, head) != 0) return {source.path};
    return ImageFiles(DetectImageFormat(head, {}), source.path);
}

}  // namespace kalvero
