#include "source/VolumeSearch.h"

#include "core/ByteReader.h"
#include "core/CheckedMath.h"
#include "core/Log.h"
#include "core/TextConv.h"
#include "ntfs/Attribute.h"
#include "ntfs/DataRuns.h"
#include "ntfs/Fixups.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kalvero {

namespace {

constexpr std::uint64_t kSector = 512;
// Sources are read in pieces of this size when searched.
constexpr std::size_t kChunk = 1u << 20;
// Clusters of 512 bytes to 2 MiB, as the boot sector's check allows.
constexpr unsigned kMinClusterShift = 9;
constexpr unsigned kMaxClusterShift = 21;
// Records are 1 KiB or 4 KiB in practice; nothing outside 256 B..64 KiB is
// read, so a header can't choose a large buffer.
constexpr std::uint32_t kMinRecordSize = 256;
constexpr std::uint32_t kMaxRecordSize = 64 * 1024;
// The MFT's slots read to confirm a geometry that puts the MFT somewhere,
// and how many of them must be records numbered for their slot.
constexpr std::uint64_t kConfirmSlots = 128;
constexpr std::uint64_t kConfirmingRecords = 8;
// Copies of record 0 looked at before giving up: a hostile source could
// hold one in every sector.
constexpr int kMaxCopies = 16;

constexpr std::uint64_t kMftRecord = 0;
constexpr std::uint64_t kMirrorRecord = 1;
constexpr std::uint64_t kLogFileRecord = 2;
constexpr std::uint64_t kRootRecord = 5;
constexpr std::uint64_t kBitmapRecord = 6;

// Exactly out.size() bytes at `offset`, or false.
bool ReadAt(platform::VolumeSource& source, std::uint64_t offset, std::span<std::uint8_t> out) {
    if (source.Size() != 0 && (offset > source.Size() || out.size() > source.Size() - offset)) return false;
    return platform::ReadExactly(source, offset, out) == 0;
}

// The size a FILE record's header gives itself, when it is one NTFS can have.
std::optional<std::uint32_t> RecordSizeOf(std::span<const std::uint8_t> head) {
    const ByteReader r(head);
    if (!r.Equals(0, "FILE", 4)) return std::nullopt;
    const auto size = r.ReadU32LittleEndian(0x1C);
    if (!size || *size < kMinRecordSize || *size > kMaxRecordSize || (*size & (*size - 1)) != 0) return std::nullopt;
    return *size;
}

// The FILE record of `size` bytes at `offset`, fixed up; empty when there is none.
std::vector<std::uint8_t> RecordAt(platform::VolumeSource& source, std::uint64_t offset, std::uint32_t size) {
    std::vector<std::uint8_t> record(size);
    if (!ReadAt(source, offset, record) || !ApplyRecordFixups(record)) return {};
    return record;
}

// The first $FILE_NAME of a record: its name and its parent's record number.
bool NamedAs(std::span<const std::uint8_t> record, std::string_view name, std::uint64_t parent) {
    AttributeWalker walker(record);
    while (auto h = walker.Next()) {
        if (h->type != ATTR_FILE_NAME || h->nonResident) continue;
        const ByteReader value(h->value);
        const auto reference = value.ReadU64LittleEndian(0);
        const auto units = value.ReadU8(0x40);
        if (!reference || !units || !value.Has(0x42, std::uint64_t{*units} * 2)) return false;
        return ReferenceRecord(*reference) == parent && Utf16LeToUtf8(value.Bytes().subspan(0x42), *units) == name;
    }
    return false;
}

// The first cluster of the first non-resident attribute of `type` that
// starts at VCN 0; `size` gets its data size.
std::optional<std::uint64_t> FirstCluster(std::span<const std::uint8_t> record, std::uint32_t type,
                                          std::uint64_t* size = nullptr) {
    AttributeWalker walker(record);
    while (auto h = walker.Next()) {
        if (h->type != type || !h->nonResident || h->firstVcn != 0) continue;
        RunListDecoder runs(h->runList, 0);
        while (auto run = runs.Next()) {
            if (run->sparse) continue;
            if (size) *size = h->dataSize;
            return run->lcn;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// What a copy of the MFT's first records says about where things lie.
struct RecordZeroCopy {
    std::uint64_t offset = 0;      // of the copy of record 0 in the source
    std::uint32_t recordSize = 0;
    std::uint64_t mft = 0;         // first cluster of $MFT
    std::optional<std::uint64_t> mirror, logFile;
};

std::optional<RecordZeroCopy> ReadRecordZeroCopy(platform::VolumeSource& source, std::uint64_t offset,
                                                 std::uint32_t recordSize) {
    const auto zero = RecordAt(source, offset, recordSize);
    if (zero.empty() || !NamedAs(zero, "$MFT", kRootRecord)) return std::nullopt;
    const auto mft = FirstCluster(zero, ATTR_DATA);
    if (!mft) return std::nullopt;
    RecordZeroCopy copy{offset, recordSize, *mft, {}, {}};
    if (const auto mirror = RecordAt(source, offset + kMirrorRecord * recordSize, recordSize);
        !mirror.empty() && NamedAs(mirror, "$MFTMirr", kRootRecord))
        copy.mirror = FirstCluster(mirror, ATTR_DATA);
    if (const auto log = RecordAt(source, offset + kLogFileRecord * recordSize, recordSize);
        !log.empty() && NamedAs(log, "$LogFile", kRootRecord))
        copy.logFile = FirstCluster(log, ATTR_DATA);
    return copy;
}

// One way the copy could sit on the volume: its start and cluster size, and
// whether the copy is the MFT itself or the mirror.
struct Geometry {
    std::uint64_t start = 0;
    std::uint64_t clusterSize = 0;
    bool copyIsMirror = false;
};

class Confirmer {
public:
    Confirmer(platform::VolumeSource& source, const RecordZeroCopy& copy) : m_source(source), m_copy(copy) {}

    // How much of what the volume holds agrees with `g`: the other copy of
    // record 0, the MFT's records numbered for their slots, the root
    // folder's index block and the $LogFile's restart page, each where `g`
    // puts it. Nothing is counted that holds whatever `g` is.
    int Score(const Geometry& g) const {
        const std::uint32_t rs = m_copy.recordSize;
        const auto mftAt = Position(g, m_copy.mft);
        int score = 0;
        if (g.copyIsMirror) {
            if (mftAt && NumberedRecords(*mftAt) >= kConfirmingRecords) ++score;
        } else if (m_copy.mirror) {
            const auto mirrorAt = Position(g, *m_copy.mirror);
            if (mirrorAt && *mirrorAt != m_copy.offset) {
                const auto other = RecordAt(m_source, *mirrorAt, rs);
                if (!other.empty() && NamedAs(other, "$MFT", kRootRecord)) ++score;
            }
        }
        if (mftAt) {
            const auto root = RecordAt(m_source, *mftAt + kRootRecord * rs, rs);
            const auto index = root.empty() ? std::nullopt : FirstCluster(root, ATTR_INDEX_ALLOCATION);
            if (index && Holds(Position(g, *index), "INDX")) ++score;
        }
        if (m_copy.logFile) {
            const auto log = Position(g, *m_copy.logFile);
            if (Holds(log, "RSTR") || Holds(log, "CHKD")) ++score;
        }
        return score;
    }

    // Clusters of the volume `g` describes, from its $Bitmap when the MFT
    // holds one, else as far as the source goes.
    std::uint64_t Clusters(const Geometry& g) const {
        std::uint64_t clusters = 0;
        if (source().Size() > g.start) clusters = (source().Size() - g.start) / g.clusterSize;
        const auto mftAt = Position(g, m_copy.mft);
        if (!mftAt) return clusters;
        const auto bitmap = RecordAt(m_source, *mftAt + kBitmapRecord * m_copy.recordSize, m_copy.recordSize);
        std::uint64_t bytes = 0;
        if (bitmap.empty() || !NamedAs(bitmap, "$Bitmap", kRootRecord)) return clusters;
        AttributeWalker walker(bitmap);
        while (auto h = walker.Next())
            if (h->type == ATTR_DATA && h->IsUnnamed()) bytes = h->nonResident ? h->dataSize : h->value.size();
        const auto bits = CheckedMul(bytes, 8);
        if (!bits || *bits == 0) return clusters;
        return clusters == 0 ? *bits : std::min(clusters, *bits);
    }

private:
    platform::VolumeSource& source() const { return m_source; }

    std::optional<std::uint64_t> Position(const Geometry& g, std::uint64_t cluster) const {
        return CheckedMulAdd(cluster, g.clusterSize, g.start);
    }

    bool Holds(std::optional<std::uint64_t> at, const char* signature) const {
        std::uint8_t bytes[4] = {};
        return at && ReadAt(m_source, *at, bytes) && std::memcmp(bytes, signature, 4) == 0;
    }

    // Slots of the MFT at `at` holding a record that names itself by its
    // slot (NTFS 3.1 keeps the number in the header).
    std::uint64_t NumberedRecords(std::uint64_t at) const {
        const std::uint32_t rs = m_copy.recordSize;
        std::vector<std::uint8_t> slots(static_cast<std::size_t>(kConfirmSlots * rs));
        std::size_t got = 0;
        if (m_source.Size() != 0 && at >= m_source.Size()) return 0;
        (void)platform::ReadExactly(m_source, at, slots, &got);
        std::uint64_t numbered = 0;
        for (std::uint64_t n = 0; (n + 1) * rs <= got; ++n) {
            std::span<std::uint8_t> record(slots.data() + n * rs, rs);
            const ByteReader r(record);
            if (r.ReadU16LittleEndian(0x04).value_or(0) < 0x30) continue;
            if (!ApplyRecordFixups(record) || r.ReadU32LittleEndian(0x2C) != n) continue;
            ++numbered;
        }
        return numbered;
    }

    platform::VolumeSource& m_source;
    const RecordZeroCopy& m_copy;
};

// The geometry the copy fits best, when one fits better than every other.
std::optional<FoundVolume> GeometryFor(platform::VolumeSource& source, const RecordZeroCopy& copy) {
    const Confirmer confirm(source, copy);
    int best = 0;
    std::vector<Geometry> winners;
    for (unsigned shift = kMinClusterShift; shift <= kMaxClusterShift; ++shift) {
        const std::uint64_t cs = std::uint64_t{1} << shift;
        for (bool mirror : {false, true}) {
            if (mirror && (!copy.mirror || *copy.mirror == copy.mft)) continue;
            const auto before = CheckedMul(mirror ? *copy.mirror : copy.mft, cs);
            if (!before || *before > copy.offset) continue;
            const Geometry g{copy.offset - *before, cs, mirror};
            const int score = confirm.Score(g);
            if (score > best) winners.clear(), best = score;
            if (score == best && score > 0) winners.push_back(g);
        }
    }
    if (winners.size() != 1) return std::nullopt;
    const Geometry& g = winners.front();
    const std::uint64_t clusters = confirm.Clusters(g);
    const auto sectors = CheckedMul(clusters, g.clusterSize / kSector);
    if (!sectors || *sectors < 2) return std::nullopt;
    FoundVolume found;
    found.start = g.start;
    found.geometry.bytesPerSector = kSector;
    found.geometry.bytesPerCluster = static_cast<std::uint32_t>(g.clusterSize);
    found.geometry.recordSize = copy.recordSize;
    found.geometry.mftCluster = copy.mft;
    found.geometry.mftMirrorCluster = copy.mirror.value_or(copy.mft);
    // As a boot sector counts them: without the sector of its backup, and
    // so the clusters as the whole ones in that count.
    found.geometry.totalSectors = *sectors - 1;
    found.geometry.totalClusters = found.geometry.totalSectors / (g.clusterSize / kSector);
    return found;
}

std::string Megabytes(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

}  // namespace

std::string BootOriginText(BootOrigin origin) {
    switch (origin) {
        case BootOrigin::Backup: return "the backup boot sector at the volume's end";
        case BootOrigin::Records: return "a geometry read from the volume's MFT records";
        case BootOrigin::FirstSector: break;
    }
    return {};
}

std::optional<BootSectorInfo> SoundBootSector(std::span<const std::uint8_t> sector) {
    BootSectorInfo info;
    if (!HasNtfsSignature(sector) || ParseBootSector(sector, info) != 0 || info.totalSectors == 0) return std::nullopt;
    return info;
}

std::optional<BootSectorInfo> FindBackupBootSector(platform::VolumeSource& source, std::uint64_t start,
                                                   std::uint64_t end, std::uint64_t searchBytes) {
    if (end < start + 2 * kSector) return std::nullopt;
    // A copy at byte `at` of the source, where its own sector count puts it.
    auto copyAt = [&](std::uint64_t at, std::span<const std::uint8_t> sector) -> std::optional<BootSectorInfo> {
        const auto info = SoundBootSector(sector);
        if (!info || at < start) return std::nullopt;
        const auto expected = CheckedMul(info->totalSectors, info->bytesPerSector);
        if (!expected || *expected != at - start) return std::nullopt;
        return info;
    };
    std::uint8_t sector[kBootSectorSize];
    for (std::uint64_t last : {std::uint64_t{512}, std::uint64_t{4096}}) {
        if (end - start < 2 * last || !ReadAt(source, end - last, sector)) continue;
        if (auto info = copyAt(end - last, sector)) return info;
    }
    // The source goes on past the volume: the copy lies before its end.
    searchBytes = std::min(searchBytes, end - start);
    std::vector<std::uint8_t> chunk;
    for (std::uint64_t done = 0; done < searchBytes;) {
        const std::uint64_t length = std::min<std::uint64_t>(kChunk, searchBytes - done);
        const std::uint64_t from = end - done - length;
        chunk.resize(static_cast<std::size_t>(length));
        std::size_t got = 0;
        (void)platform::ReadExactly(source, from, chunk, &got);
        for (std::uint64_t at = (got / kSector) * kSector; at >= kSector;) {
            at -= kSector;
            const std::span<const std::uint8_t> bytes(chunk.data() + at, kSector);
            if (!HasNtfsSignature(bytes)) continue;
            if (auto info = copyAt(from + at, bytes)) return info;
        }
        done += length;
    }
    return std::nullopt;
}

std::optional<FoundVolume> FindVolumeByRecords(platform::VolumeSource& source, std::uint64_t limit,
                                               std::string& tried) {
    if (source.Size() != 0) limit = std::min(limit, source.Size());
    std::vector<std::uint8_t> chunk(kChunk);
    int copies = 0;
    std::string seen;
    for (std::uint64_t from = 0; from < limit && copies < kMaxCopies; from += kChunk) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, limit - from));
        std::size_t got = 0;
        (void)platform::ReadExactly(source, from, std::span<std::uint8_t>(chunk.data(), want), &got);
        for (std::size_t at = 0; at + kSector <= got && copies < kMaxCopies; at += kSector) {
            const auto size = RecordSizeOf(std::span<const std::uint8_t>(chunk.data() + at, kSector));
            if (!size) continue;
            const auto copy = ReadRecordZeroCopy(source, from + at, *size);
            if (!copy) continue;
            ++copies;
            seen += (seen.empty() ? "" : ", ") + std::to_string(from + at);
            if (auto found = GeometryFor(source, *copy)) {
                log::Message(log::Format("The volume's geometry was read from the copy of its first MFT record at "
                                         "byte %llu: clusters of %u bytes, records of %llu bytes, the volume from "
                                         "byte %llu.",
                                         static_cast<unsigned long long>(copy->offset), found->geometry.bytesPerCluster,
                                         static_cast<unsigned long long>(found->geometry.recordSize),
                                         static_cast<unsigned long long>(found->start)));
                return found;
            }
        }
        if (got < want) break;
    }
    tried = seen.empty() ? "no copy of the MFT's first record in the first " + Megabytes(limit)
                         : "copies of the MFT's first record at bytes " + seen +
                               ", but nothing else on the source confirms a volume around them";
    return std::nullopt;
}

}  // namespace kalvero
