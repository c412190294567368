#include "deep/LeftoverRecords.h"

#include "core/ByteReader.h"
#include "core/CheckedMath.h"
#include "core/Log.h"
#include "drive/NTFSDrive.h"
#include "mft/DeletedFiles.h"
#include "mft/FileStates.h"
#include "mft/FolderPaths.h"
#include "ntfs/Attribute.h"
#include "ntfs/DataRuns.h"
#include "ntfs/Fixups.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

namespace kalvero::deep {

namespace {

constexpr std::uint64_t kBoundary = 512;
constexpr std::uint32_t kMinRecordSize = 1024;
constexpr std::uint32_t kMaxRecordSize = 4096;
// Records 0 to 23 are NTFS's own files ($MFT, $LogFile, ...): an old
// volume's bookkeeping, not a user's file.
constexpr std::uint64_t kFirstUserRecord = 24;
// What the finder keeps at most, files and folders each: a volume full of
// forged records must not take more memory than the deep scan may use.
constexpr std::size_t kMaxKept = std::size_t{1} << 18;
constexpr std::uint64_t kNoNumber = ~std::uint64_t{0};

bool HasSignature(const std::uint8_t* at) {
    return std::memcmp(at, "FILE", 4) == 0 || std::memcmp(at, "BAAD", 4) == 0;
}

// Its own number, which NTFS 3.1 keeps in the header after the fields of
// 3.0 (whose update sequence array begins at 0x2A, where the number lies).
std::uint64_t OwnNumber(std::span<const std::uint8_t> record) {
    const ByteReader r(record);
    if (r.ReadU16LittleEndian(0x04).value_or(0) < 0x30) return kNoNumber;
    return r.ReadU32LittleEndian(0x2C).value_or(0);
}

}  // namespace

std::uint32_t LeftoverRecordSize(std::span<const std::uint8_t> head) {
    const ByteReader r(head);
    if (!r.Equals(0, "FILE", 4) && !r.Equals(0, "BAAD", 4)) return 0;
    const auto usaOffset = r.ReadU16LittleEndian(0x04);
    const auto usaCount = r.ReadU16LittleEndian(0x06);
    const auto firstAttribute = r.ReadU16LittleEndian(0x14);
    const auto flags = r.ReadU16LittleEndian(0x16);
    const auto inUse = r.ReadU32LittleEndian(0x18);
    const auto allocated = r.ReadU32LittleEndian(0x1C);
    if (!usaOffset || !usaCount || !firstAttribute || !flags || !inUse || !allocated) return 0;
    const std::uint32_t size = *allocated;
    if (size < kMinRecordSize || size > kMaxRecordSize || (size & (size - 1)) != 0) return 0;
    // One entry for the sequence number and one per 512-byte stride (or per
    // sector on a disk whose sectors are larger), after the fixed header.
    if (*usaOffset < 0x28 || (*usaOffset & 1) != 0 || *usaCount < 2 || *usaCount > size / kBoundary + 1) return 0;
    if (std::uint32_t{*usaOffset} + 2u * *usaCount > *firstAttribute) return 0;
    if ((*firstAttribute & 7) != 0 || std::uint32_t{*firstAttribute} + 8 > *inUse || *inUse > size) return 0;
    // In use, folder, and the two index flags of $Extend's files.
    if ((*flags & ~0x000Fu) != 0) return 0;
    return size;
}

bool FixLeftoverRecord(std::span<std::uint8_t> record) {
    if (LeftoverRecordSize(record) != record.size()) return false;
    const bool bad = std::memcmp(record.data(), "BAAD", 4) == 0;
    if (bad) std::memcpy(record.data(), "FILE", 4);
    if (ApplyRecordFixups(record)) return true;
    if (bad) std::memcpy(record.data(), "BAAD", 4);
    return false;
}

RecordRead ReadLeftoverRecord(platform::VolumeSource& volume, std::uint64_t volumeStart, std::uint64_t position,
                              std::vector<std::uint8_t>& scratch) {
    const auto at = CheckedAdd(volumeStart, position);
    if (!at) return RecordRead::Bad();
    scratch.assign(kMaxRecordSize, 0);
    std::size_t got = 0;
    const Status rc = platform::ReadExactly(volume, *at, std::span(scratch).first(kMinRecordSize), &got);
    if (rc != 0) return RecordRead::Failed(rc);
    const std::uint32_t size = LeftoverRecordSize(std::span(scratch).first(kMinRecordSize));
    if (size == 0) return RecordRead::Bad();
    if (size > kMinRecordSize) {
        const auto rest = std::span(scratch).subspan(kMinRecordSize, size - kMinRecordSize);
        if (Status more = platform::ReadExactly(volume, *at + kMinRecordSize, rest, &got); more != 0)
            return RecordRead::Failed(more);
    }
    const auto record = std::span(scratch).first(size);
    if (!FixLeftoverRecord(record)) return RecordRead::Bad();
    return RecordRead::Good(record);
}

LeftoverRecordFinder::LeftoverRecordFinder(const CNTFSDrive& drive, const ClusterClaims& currentClaims)
    : m_drive(drive),
      m_currentClaims(currentClaims),
      m_geometry(drive.Layout()),
      m_recordCount(drive.RecordCount()),
      m_recordSize(drive.RecordSize()) {
    // The current MFT's pieces, from the runs record 0's own $DATA holds.
    // An MFT so fragmented that its runs go on in extension records is
    // rare; records of the pieces missed here are still known as the
    // current MFT's own by their number and sequence (SameAsCurrent).
    std::vector<std::uint8_t> scratch;
    const RecordRead zero = drive.ReadRecord(0, scratch);
    if (!zero.Ok() || m_geometry.bytesPerCluster == 0) return;
    const std::uint64_t bpc = m_geometry.bytesPerCluster;
    AttributeWalker walker(zero.bytes);
    std::vector<DataRun> runs;
    while (auto a = walker.Next()) {
        if (a->type != ATTR_DATA || !a->IsUnnamed() || !a->nonResident) continue;
        runs.clear();
        DecodeRunList(a->runList, a->firstVcn, runs);
        for (const DataRun& run : runs) {
            if (run.sparse) continue;
            const auto offset = CheckedMul(run.lcn, bpc);
            const auto length = CheckedMul(run.length, bpc);
            const auto mftOffset = CheckedMul(run.vcn, bpc);
            if (!offset || !length || !mftOffset || !CheckedAdd(*offset, *length) || !CheckedAdd(*mftOffset, *length))
                continue;
            m_mft.push_back({{*offset, *length}, *mftOffset});
        }
    }
}

LeftoverRecordFinder::~LeftoverRecordFinder() = default;

void LeftoverRecordFinder::AddAskedExtents(std::vector<Extent>& asked) {
    if (m_recordSize == 0) return;
    const std::uint64_t written = m_recordCount * m_recordSize;
    for (const MftPiece& piece : m_mft) {
        const std::uint64_t end = piece.mftOffset + piece.extent.length;
        if (end <= written) continue;
        const std::uint64_t skip = written > piece.mftOffset ? written - piece.mftOffset : 0;
        asked.push_back({piece.extent.offset + skip, piece.extent.length - skip});
    }
}

bool LeftoverRecordFinder::CurrentSlot(std::uint64_t position) const {
    for (const MftPiece& piece : m_mft) {
        if (position < piece.extent.offset || position - piece.extent.offset >= piece.extent.length) continue;
        const std::uint64_t inMft = piece.mftOffset + (position - piece.extent.offset);
        return m_recordSize != 0 && inMft / m_recordSize < m_recordCount;
    }
    return false;
}

void LeftoverRecordFinder::OnBlock(const PassBlock& block, PassReader& reader) {
    const std::uint64_t end = block.offset + block.bytes.size();
    std::uint64_t at = std::max(block.offset, m_skipUntil);
    if (at % kBoundary != 0) at += kBoundary - at % kBoundary;
    std::uint8_t head[kMinRecordSize];
    for (; at + 4 <= end; at += kBoundary) {
        if (!HasSignature(block.bytes.data() + (at - block.offset))) continue;
        if (CurrentSlot(at)) continue;
        // The header from the block, or through the pass across its end.
        std::span<const std::uint8_t> record;
        if (end - at >= kMinRecordSize) {
            record = block.bytes.subspan(static_cast<std::size_t>(at - block.offset), kMinRecordSize);
        } else if (reader.Read(at, head) == sizeof head) {
            record = head;
        } else {
            continue;
        }
        const std::uint32_t size = LeftoverRecordSize(record);
        if (size == 0) continue;
        m_scratch.resize(size);
        std::copy(record.begin(), record.end(), m_scratch.begin());
        if (size > record.size()) {
            const auto rest = std::span(m_scratch).subspan(record.size());
            if (end - at >= size)
                std::copy_n(block.bytes.begin() + static_cast<std::ptrdiff_t>(at - block.offset + record.size()),
                            rest.size(), rest.begin());
            else if (reader.Read(at + record.size(), rest) != rest.size())
                continue;
        }
        if (!FixLeftoverRecord(m_scratch)) continue;
        ++m_recordsSeen;
        Consider(at, m_scratch);
        // Records never overlap: the next one begins past this one.
        m_skipUntil = at + size;
        at = m_skipUntil - kBoundary;
    }
}

void LeftoverRecordFinder::Consider(std::uint64_t position, std::span<const std::uint8_t> bytes) {
    const auto header = ParseRecordHeader(bytes);
    // Extension records hold attributes of a base record found on its own.
    if (!header || header->baseRecord != 0) return;
    const std::uint64_t number = OwnNumber(bytes);
    if (number != kNoNumber && number < kFirstUserRecord && number != kRootFolderRecord) return;
    if (m_files.size() >= kMaxKept || m_folders.size() >= kMaxKept) {
        if (!m_capped)
            log::Error(log::Format("More than %zu leftover MFT records were found; the rest are left out.", kMaxKept));
        m_capped = true;
        return;
    }
    // Read as a record of no MFT: the extension records of a file found so
    // were records of the old MFT, which is gone; the base record's own
    // attributes are what there is.
    VolumeRecords records;
    records.clusters = m_drive.VolumeClusters();
    records.geometry = m_geometry;
    records.recordSize = bytes.size();
    FileDetail detail;
    if (FillDetail(m_record, records, static_cast<std::uint32_t>(number == kNoNumber ? 0 : number), bytes, detail,
                   m_lookupScratch) != 0)
        return;
    if (m_record.isDirectory) {
        if (m_record.hasFileName && number != kNoNumber)
            m_folders.push_back({{number, m_record.fileNameValue.parentReference, header->sequence, m_record.inUse,
                                  m_record.fileNameValue.name},
                                 header->logSequence});
        return;
    }
    if (number == kRootFolderRecord) return;
    // As a deleted record of the current MFT: a file without a name, or one
    // of the system's own (hidden and system), is not listed.
    if (detail.fileName.empty() || (detail.attributes & (FILE_ATTR_HIDDEN | FILE_ATTR_SYSTEM | FILE_ATTR_DIRECTORY |
                                                         FILE_ATTR_DUP_DIRECTORY)))
        return;
    // Whatever its flag said then, the file is lost now: its MFT is gone.
    detail.deleted = true;
    detail.attributeText = MakeAttributeText(detail.attributes, true);
    detail.foundBy = FoundBy::LeftoverRecord;
    detail.nameFrom = NameFrom::Record;
    detail.position = position;
    Found found;
    found.share = JudgeState(m_record, m_drive.Bitmap(), m_geometry.bytesPerCluster, false, detail);
    found.detail = std::move(detail);
    found.number = number;
    found.sequence = header->sequence;
    found.logSequence = header->logSequence;
    found.age = {m_record.standardInfo.mftChangeTime, header->logSequence};
    const StreamLayout& data = m_record.data;
    if (data.found && !data.resident && m_geometry.bytesPerCluster != 0) {
        const std::uint64_t bpc = m_geometry.bytesPerCluster;
        found.neededClusters = data.compressed ? ~std::uint64_t{0} : data.dataSize / bpc + (data.dataSize % bpc != 0);
        found.runs = data.runs;
    }
    m_files.push_back(std::move(found));
}

bool LeftoverRecordFinder::SameAsCurrent(std::uint64_t number, std::uint16_t sequence,
                                         std::uint64_t logSequence) const {
    if (number == kNoNumber || number >= m_recordCount) return false;
    std::vector<std::uint8_t> scratch;
    const RecordRead current = m_drive.ReadRecord(number, scratch);
    if (!current.Ok()) return false;
    const auto header = ParseRecordHeader(current.bytes);
    return header && header->sequence == sequence && header->logSequence == logSequence;
}

void LeftoverRecordFinder::Collect(DetailStore& store, RecordFinds& out) {
    // One file per record: of the copies of one record (the same number and
    // sequence), the one changed last.
    std::map<std::pair<std::uint64_t, std::uint16_t>, std::size_t> newest;
    std::vector<bool> keep(m_files.size(), true);
    for (std::size_t i = 0; i < m_files.size(); ++i) {
        const Found& f = m_files[i];
        if (SameAsCurrent(f.number, f.sequence, f.logSequence)) {
            keep[i] = false;
            continue;
        }
        if (f.number == kNoNumber) continue;
        auto [it, added] = newest.try_emplace({f.number, f.sequence}, i);
        if (added) continue;
        if (m_files[it->second].logSequence < f.logSequence) {
            keep[it->second] = false;
            it->second = i;
        } else {
            keep[i] = false;
        }
    }

    // The old tree, from the old folders' records (one per number, the
    // newest), the current MFT's copies left out.
    std::map<std::uint64_t, const Folder*> folders;
    for (const Folder& f : m_folders) {
        if (SameAsCurrent(f.record.number, f.record.sequence, f.logSequence)) continue;
        auto [it, added] = folders.try_emplace(f.record.number, &f);
        if (!added && it->second->logSequence < f.logSequence) it->second = &f;
    }
    std::vector<FolderRecord> tree;
    tree.reserve(folders.size());
    for (const auto& [number, f] : folders) tree.push_back(f->record);
    FolderPaths paths(std::move(tree));

    // States: clusters a newer claimant holds are lost, though the $Bitmap
    // calls them free. The current MFT's deleted records are newer than
    // any record of an MFT it replaced.
    const ClusterBitmap& bitmap = m_drive.Bitmap();
    ClaimsByAge claims;
    std::vector<std::size_t> claimants;
    for (std::size_t i = 0; i < m_files.size(); ++i) {
        if (!keep[i] || m_files[i].share.total == 0) continue;
        const std::uint32_t file = claims.AddFile(m_files[i].age);
        claims.AddRuns(file, m_files[i].runs, m_files[i].neededClusters);
        claimants.push_back(i);
    }
    if (!claimants.empty()) {
        const std::uint32_t current = claims.AddFile({~std::uint64_t{0}, ~std::uint64_t{0}});
        for (const Extent& run : m_currentClaims.Runs()) claims.AddRun(current, run.offset, run.length);
        const std::vector<std::uint64_t> taken = claims.TakenByNewer(bitmap);
        for (std::size_t k = 0; k < claimants.size(); ++k) {
            Found& f = m_files[claimants[k]];
            if (taken[k] == 0) continue;
            f.share.intact -= std::min(f.share.intact, taken[k]);
            SetStateFromShare(f.detail, f.share);
        }
    }

    const std::uint64_t clusters = m_geometry.totalClusters;
    for (std::size_t i = 0; i < m_files.size(); ++i) {
        if (!keep[i]) continue;
        Found& f = m_files[i];
        if (FolderRef folder = paths.Find(f.detail.parentReference)) f.detail.folder = std::move(folder);
        const std::uint64_t dataSize = f.detail.fileSize;
        FileDetail* kept = store.Keep(std::move(f.detail));
        out.files.push_back(kept);
        std::uint64_t total = 0;
        for (const DataRun& run : f.runs) {
            if (run.sparse || (clusters != 0 && run.lcn >= clusters)) continue;
            const std::uint64_t length = clusters != 0 ? std::min(run.length, clusters - run.lcn) : run.length;
            out.claims.Add(run.lcn, length);
            total += length;
        }
        if (!f.runs.empty() && !f.runs.front().sparse)
            out.starts.push_back({f.runs.front().lcn, dataSize, kept, true, total});
    }
    log::Message(log::Format("Deep scan: %llu leftover MFT records found, %zu files listed from them.",
                             static_cast<unsigned long long>(m_recordsSeen), out.files.size()));
    m_files.clear();
    m_folders.clear();
}

}  // namespace kalvero::deep
