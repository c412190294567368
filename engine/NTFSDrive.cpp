#include "NTFSDrive.h"

#include "Attribute.h"
#include "BootSector.h"
#include "ByteReader.h"
#include "DataRuns.h"
#include "Fixups.h"
#include "Log.h"
#include "MFTRecord.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

namespace kalvero {

namespace {

constexpr std::size_t kDetailChunkBytes = 2 * 1024 * 1024;

// NTFS keeps its own files in records 0 to 23; user files begin at 24 on
// newer systems and at 27 on Windows XP.
constexpr std::uint32_t kFirstUserRecord = 24;
// The walk goes in blocks of about this many bytes of records: small enough
// that progress, reported after each, comes well within 200 ms even from a
// slow disk, large enough that reading them costs few calls.
constexpr std::uint64_t kWalkBlockBytes = 1024 * 1024;
constexpr std::uint64_t kMinBlockRecords = 16;
// Below this many blocks a second thread costs more than it saves.
constexpr std::size_t kMinBlocksForHelper = 8;

}  // namespace

CNTFSDrive::CNTFSDrive() = default;
CNTFSDrive::~CNTFSDrive() = default;

std::string CNTFSDrive::SourceIdentity() const { return m_volume ? m_volume->Identity() : std::string(); }

void CNTFSDrive::Reset() {
    m_initialized = false;
    m_mftImage.reset();
    m_mftExtents.clear();
    m_mftInPlace = false;
    m_mftImageSize = 0;
    m_damaged.clear();
}

void CNTFSDrive::SetupRecord(CMFTRecord& record, std::uint64_t recordNumber,
                             std::vector<std::uint8_t>& lookupScratch) const {
    record.SetDriveHandle(m_volume.get());
    record.SetRecordInfo(m_volumeStartSector * m_bytesPerSector, static_cast<std::uint32_t>(m_recordSize),
                         m_bytesPerCluster);
    record.SetVolumeClusters(m_totalClusters);
    // Extension records are copied by the record object as soon as it has them.
    record.SetRecordLookup([this, &lookupScratch](std::uint64_t n) { return RecordBytes(n, lookupScratch); },
                           recordNumber);
}

std::span<const std::uint8_t> CNTFSDrive::RecordBytes(std::uint64_t recordNumber,
                                                      std::vector<std::uint8_t>& scratch) const {
    if (m_recordSize == 0 || recordNumber >= RecordCount()) return {};
    const auto size = static_cast<std::size_t>(m_recordSize);
    if (!m_mftInPlace) {
        if (m_damaged[recordNumber]) return {};
        return {m_mftImage.get() + recordNumber * m_recordSize, size};
    }
    scratch.resize(size);
    if (ReadImage(recordNumber * m_recordSize, scratch) != 0 || !ApplyRecordFixups(scratch)) return {};
    return scratch;
}

Status CNTFSDrive::ReadImage(std::uint64_t offset, std::span<std::uint8_t> out) const {
    // The extents are in image order and end to end.
    auto it = std::upper_bound(m_mftExtents.begin(), m_mftExtents.end(), offset,
                               [](std::uint64_t o, const MftExtent& e) { return o < e.imageOffset; });
    if (it == m_mftExtents.begin()) return ERROR_INVALID_PARAMETER_CODE;
    --it;
    std::size_t done = 0;
    while (done < out.size()) {
        if (it == m_mftExtents.end() || offset + done >= it->imageOffset + it->length)
            return ERROR_INVALID_PARAMETER_CODE;
        const std::uint64_t within = offset + done - it->imageOffset;
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(it->length - within, out.size() - done));
        std::span<std::uint8_t> piece = out.subspan(done, n);
        if (it->hole) {
            std::fill(piece.begin(), piece.end(), std::uint8_t{0});
        } else if (Status rc = platform::ReadExactly(*m_volume, it->sourceOffset + within, piece); rc != 0) {
            return rc;
        }
        done += n;
        ++it;
    }
    return 0;
}

Status CNTFSDrive::ReadVolume(const std::string& source) {
    Status error = 0;
    auto volume = platform::OpenVolume(source, error);
    if (!volume) {
        // Whatever the earlier volume was, its image must not be used with
        // another source.
        m_volume.reset();
        Reset();
        if (m_notify) m_notify("Error loading file\nCheck Access rights!", "Error");
        return ERROR_OPEN_FAILED_CODE;
    }
    return ReadVolume(std::move(volume));
}

Status CNTFSDrive::ReadVolume(std::unique_ptr<platform::VolumeSource> source) {
    // An image left from an earlier volume would be read against this one's
    // clusters: drop it before anything can fail.
    Reset();
    m_volume = std::move(source);
    if (!m_volume) return ERROR_OPEN_FAILED_CODE;

    std::uint8_t boot[kBootSectorSize] = {};
    Status rc = platform::ReadExactly(*m_volume, 0, boot);
    if (rc != 0) {
        log::Error(log::Format("ReadRaw returned error code %u .", rc));
        return rc;
    }
    char oem[5] = {};
    for (int i = 0; i < 4; ++i) oem[i] = (boot[3 + i] >= 0x20 && boot[3 + i] < 0x7F) ? static_cast<char>(boot[3 + i]) : '?';
    log::Message(log::Format("ntfsBS.chOemID: '%s'", oem));
    if (!HasNtfsSignature(boot)) {
        log::Message("Not realy a NTFS drive");
        return ERROR_INVALID_DRIVE_CODE;
    }
    BootSectorInfo info;
    rc = ParseBootSector(boot, info);
    if (rc != 0) {
        log::Message("The boot sector's volume geometry is invalid.");
        return rc;
    }
    m_bytesPerSector = m_volume->SectorSize() ? m_volume->SectorSize() : info.bytesPerSector;
    m_bytesPerCluster = info.bytesPerCluster;
    m_recordSize = info.recordSize;
    // The boot sector counts the sectors of the volume less the backup boot
    // sector at its end.
    m_totalClusters = info.totalSectors == 0
                          ? 0
                          : ((info.totalSectors + 1) * info.bytesPerSector + m_bytesPerCluster - 1) / m_bytesPerCluster;
    m_initialized = true;

    rc = LoadMFT(info.mftCluster);
    // A damaged first MFT record hides the whole MFT; $MFTMirr holds a copy
    // of it, with the same runs.
    if ((rc == ERROR_INVALID_PARAMETER_CODE || rc == ERROR_BAD_DEVICE_CODE) && info.mftMirrorCluster != info.mftCluster &&
        LoadMFT(info.mftMirrorCluster) == 0) {
        log::Error("The MFT's first record is damaged; its copy in $MFTMirr was used.");
        rc = 0;
    }
    if (rc != 0) {
        log::Error("Loading of MFT failed");
        Reset();
        return rc;
    }
    return 0;
}

Status CNTFSDrive::LoadMFT(std::uint64_t mftCluster) {
    if (!m_initialized) return ERROR_INVALID_ACCESS_CODE;
    const std::uint64_t volumeStart = m_volumeStartSector * m_bytesPerSector;
    std::uint64_t mftOffset;
    if (__builtin_mul_overflow(mftCluster, std::uint64_t{m_bytesPerCluster}, &mftOffset) ||
        __builtin_add_overflow(mftOffset, volumeStart, &mftOffset) ||
        (m_volume->Size() != 0 && mftOffset >= m_volume->Size())) {
        log::Error("Unable to Set File Pointer - check disk access rights");
        return ERROR_INVALID_PARAMETER_CODE;
    }
    std::vector<std::uint8_t> record0(static_cast<std::size_t>(m_recordSize));
    Status rc = platform::ReadExactly(*m_volume, mftOffset, record0);
    if (rc != 0) {
        log::Error(log::Format("ReadRaw returned error code %u .", rc));
        return rc;
    }
    if (!ApplyRecordFixups(record0)) return ERROR_INVALID_PARAMETER_CODE;

    // Extension records of the $MFT itself live in the MFT: find them on the
    // volume through the runs record 0 holds.
    std::vector<DataRun> bootstrapRuns;
    {
        AttributeWalker walker(record0);
        while (auto h = walker.Next()) {
            if (h->type == ATTR_DATA && h->IsUnnamed() && h->nonResident && h->firstVcn == 0) {
                DecodeRunList(h->runList, 0, bootstrapRuns);
                break;
            }
        }
    }
    std::vector<std::vector<std::uint8_t>> extensions;
    auto lookup = [&](std::uint64_t n) -> std::span<const std::uint8_t> {
        std::vector<std::uint8_t> rec(static_cast<std::size_t>(m_recordSize));
        std::uint64_t offset;
        if (__builtin_mul_overflow(n, m_recordSize, &offset)) return {};
        for (std::size_t done = 0; done < rec.size();) {
            std::uint64_t vcn = (offset + done) / m_bytesPerCluster;
            std::uint64_t within = (offset + done) % m_bytesPerCluster;
            auto run = std::find_if(bootstrapRuns.begin(), bootstrapRuns.end(), [&](const DataRun& r) {
                return vcn >= r.vcn && vcn - r.vcn < r.length;
            });
            if (run == bootstrapRuns.end() || run->sparse) return {};
            std::uint64_t available = (run->length - (vcn - run->vcn)) * m_bytesPerCluster - within;
            std::size_t n2 = static_cast<std::size_t>(std::min<std::uint64_t>(available, rec.size() - done));
            std::uint64_t pos = volumeStart + (run->lcn + (vcn - run->vcn)) * m_bytesPerCluster + within;
            if (platform::ReadExactly(*m_volume, pos, std::span<std::uint8_t>(rec.data() + done, n2)) != 0)
                return {};
            done += n2;
        }
        if (!ApplyRecordFixups(rec)) return {};
        extensions.push_back(std::move(rec));
        return extensions.back();
    };

    CMFTRecord record;
    record.SetDriveHandle(m_volume.get());
    record.SetRecordInfo(volumeStart, static_cast<std::uint32_t>(m_recordSize), m_bytesPerCluster);
    record.SetVolumeClusters(m_totalClusters);
    record.SetRecordLookup(lookup, 0);
    rc = record.Parse(record0.data(), record0.size(), true, true);
    if (rc != 0) return rc;
    const std::string& name = record.fileNameValue.name;
    if (name.compare(0, 4, "$MFT") != 0) return ERROR_BAD_DEVICE_CODE;
    if (!record.data.found || record.data.resident) return ERROR_INVALID_PARAMETER_CODE;

    // The MFT is never sparse, so it can't be larger than the volume.
    const std::uint64_t claimedSize = record.data.dataSize;
    const std::uint64_t volumeBytes = m_totalClusters * m_bytesPerCluster;
    if (claimedSize < m_recordSize || (volumeBytes != 0 && claimedSize > volumeBytes) ||
        claimedSize > std::numeric_limits<std::size_t>::max() / 2) {
        log::Error(log::Format("The MFT's size (%llu bytes) does not fit the volume.", static_cast<unsigned long long>(claimedSize)));
        return ERROR_INVALID_PARAMETER_CODE;
    }
    if (!record.data.complete)
        log::Error("The MFT continues in records that can't be found; only its first part is read.");
    // The image holds what the runs bring in and no more: a size claimed
    // beyond them would only cost memory and hold nothing but empty slots.
    std::uint64_t covered = 0;
    for (const DataRun& run : record.data.runs) {
        std::uint64_t end;
        if (__builtin_add_overflow(run.vcn, run.length, &end) || __builtin_mul_overflow(end, std::uint64_t{m_bytesPerCluster}, &end))
            end = claimedSize;
        covered = std::max(covered, end);
    }
    const std::uint64_t imageSize = std::min(claimedSize, covered);
    if (imageSize < m_recordSize) {
        log::Error("The MFT's runs hold none of its records.");
        return ERROR_FILE_CORRUPT_CODE;
    }

    // Where the MFT lies on the source, when its runs hold all of it there.
    std::vector<MftExtent> extents;
    bool located = false;
    if (imageSize == claimedSize && record.data.complete && record.data.initializedSize >= imageSize) {
        located = true;
        std::uint64_t position = 0;
        for (const DataRun& run : record.data.runs) {
            const std::uint64_t start = run.vcn * m_bytesPerCluster;
            if (start >= imageSize) break;
            // The runs' VCNs follow one another (the decoder makes them so).
            if (start != position) located = false;
            const std::uint64_t length = std::min(run.length * std::uint64_t{m_bytesPerCluster}, imageSize - start);
            const std::uint64_t source = volumeStart + run.lcn * m_bytesPerCluster;
            if (!run.sparse && (run.lcn >= m_totalClusters || run.length > m_totalClusters - run.lcn ||
                                (m_volume->Size() != 0 && (source > m_volume->Size() || length > m_volume->Size() - source))))
                located = false;
            extents.push_back({start, source, length, run.sparse});
            position = start + length;
        }
        if (position != imageSize) located = false;
    }
    // On a source that is cheap to read again (an image file, whose pages
    // the system caches) the records stay where they are and are read as
    // needed: nothing to copy, no fresh memory to clear for a walk that
    // passes over each record once (on virtual machines that clearing alone
    // cost more than the whole walk), and a volume with millions of files
    // needs no memory the size of its MFT.
    if (located && m_volume->RereadIsCheap()) {
        if (m_progress) m_progress(Phase::LoadingMft, imageSize, imageSize);
        m_mftExtents = std::move(extents);
        m_mftInPlace = true;
        m_mftImage.reset();
        m_mftImageSize = imageSize;
        m_damaged.clear();
        return 0;
    }

    // The buffer starts zeroed: whatever no read reaches (sparse, beyond the
    // runs, beyond a cut-off image) reads as empty slots.
    platform::LargeBuffer image = platform::AllocateLargeBuffer(static_cast<std::size_t>(imageSize));
    if (!image) {
        log::Error(log::Format("Not enough memory for an MFT of %llu bytes.", static_cast<unsigned long long>(imageSize)));
        return ERROR_NOT_ENOUGH_MEMORY_CODE;
    }
    if (located) {
        m_mftExtents = std::move(extents);
        rc = ReadMftTolerantly({image.get(), static_cast<std::size_t>(imageSize)});
        m_mftExtents.clear();
        if (rc != 0) return rc;
    } else {
        if (m_progress) {
            record.SetProgressCallback([this](std::uint64_t done, std::uint64_t total) {
                m_progress(Phase::LoadingMft, done, total);
            });
        }
        BufferSink sink({image.get(), static_cast<std::size_t>(imageSize)});
        rc = record.ExtractDataTo(sink);
        // Runs that stop short of the recorded size, or an image cut off in
        // the middle of the MFT, leave zeros: the records before them are
        // still worth listing. An MFT of which nothing could be read is not
        // a volume without deleted files; that, and a failing device, end
        // the load.
        if (rc == ERROR_HANDLE_EOF_CODE || rc == ERROR_FILE_CORRUPT_CODE) {
            if (record.bytesRead < m_recordSize) return rc;
            if (rc == ERROR_HANDLE_EOF_CODE)
                log::Error("The source ends inside the MFT; the records past its end are read as empty.");
        } else if (rc != 0) {
            return rc;
        }
    }

    const std::uint64_t count = imageSize / m_recordSize;
    std::vector<bool> damaged(static_cast<std::size_t>(count), false);
    for (std::uint64_t i = 0; i < count; ++i) {
        std::span<std::uint8_t> rec(image.get() + i * m_recordSize, static_cast<std::size_t>(m_recordSize));
        if (!ApplyRecordFixups(rec)) damaged[i] = true;
    }
    m_mftImage = std::move(image);
    m_mftExtents.clear();
    m_mftInPlace = false;
    m_mftImageSize = imageSize;
    m_damaged = std::move(damaged);
    return 0;
}

std::uint64_t CNTFSDrive::ReadImageTolerantly(std::uint64_t offset, std::span<std::uint8_t> piece,
                                              Status& firstError) const {
    // Users bring failing disks: a bad spot in the MFT costs the records it
    // holds, not the scan. A piece that can't be read whole is read record
    // by record, and what stays unreadable is left zero (an empty slot).
    if (ReadImage(offset, piece) == 0) return 0;
    const std::uint64_t recordSize = m_recordSize;
    std::uint64_t unreadable = 0;
    for (std::uint64_t r = 0; r < piece.size(); r += recordSize) {
        std::span<std::uint8_t> rec = piece.subspan(static_cast<std::size_t>(r),
                                                    static_cast<std::size_t>(std::min<std::uint64_t>(recordSize, piece.size() - r)));
        if (Status rc = ReadImage(offset + r, rec); rc != 0) {
            std::fill(rec.begin(), rec.end(), std::uint8_t{0});
            ++unreadable;
            if (firstError == 0) firstError = rc;
        }
    }
    return unreadable;
}

Status CNTFSDrive::ReadMftTolerantly(std::span<std::uint8_t> image) {
    const std::uint64_t recordSize = m_recordSize;
    const std::uint64_t block = std::max<std::uint64_t>(1, kWalkBlockBytes / recordSize) * recordSize;
    std::uint64_t unreadable = 0;
    Status firstError = 0;
    for (std::uint64_t offset = 0; offset < image.size(); offset += block) {
        std::span<std::uint8_t> piece =
            image.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(std::min<std::uint64_t>(block, image.size() - offset)));
        unreadable += ReadImageTolerantly(offset, piece, firstError);
        if (m_progress) m_progress(Phase::LoadingMft, offset + piece.size(), image.size());
    }
    if (unreadable == (image.size() + recordSize - 1) / recordSize) {
        log::Error(log::Format("ReadRaw returned error code %u .", firstError));
        return firstError;
    }
    if (unreadable != 0)
        log::Error(log::Format("%llu MFT records could not be read from the source; they are skipped.",
                   static_cast<unsigned long long>(unreadable)));
    return 0;
}

Status CNTFSDrive::FillDetail(CMFTRecord& record, std::uint32_t recordNumber, std::span<const std::uint8_t> bytes,
                              FileDetail& detail, std::vector<std::uint8_t>& lookupScratch) {
    if (bytes.empty()) return ERROR_INVALID_PARAMETER_CODE;
    SetupRecord(record, recordNumber, lookupScratch);
    Status rc = record.ExtractFile(bytes.data(), bytes.size(), true, nullptr);
    if (rc != 0) return rc;
    detail = FileDetail{};
    if (record.hasFileName) detail.fileName = record.fileNameValue.name;
    detail.creationTime = record.standardInfo.creationTime;
    detail.modificationTime = record.standardInfo.modificationTime;
    detail.mftChangeTime = record.standardInfo.mftChangeTime;
    detail.accessTime = record.standardInfo.accessTime;
    // $FILE_NAME's copy of the flags goes stale (a file hidden after its
    // creation still says Archive there); $STANDARD_INFORMATION is current.
    detail.attributes = record.hasStandardInfo ? record.standardInfo.fileAttributes : record.fileNameValue.flags;
    if (record.isDirectory) detail.attributes |= FILE_ATTR_DUP_DIRECTORY;
    // $FILE_NAME's sizes are often stale too (Windows leaves many at 0).
    if (record.data.found)
        detail.fileSize = record.data.dataSize;
    else
        detail.fileSize = record.fileNameValue.realSize ? record.fileNameValue.realSize
                                                        : record.fileNameValue.allocatedSize;
    detail.clusterCount = m_bytesPerCluster ? detail.fileSize / m_bytesPerCluster : 0;
    if (detail.clusterCount == 0) detail.clusterCount = 1;
    detail.deleted = !record.inUse;
    return 0;
}

Status CNTFSDrive::GetFileDetail(std::uint32_t recordNumber, FileDetail& detail) {
    if (!m_initialized) return ERROR_INVALID_ACCESS_CODE;
    if ((std::uint64_t{recordNumber} + 1) * m_recordSize > m_mftImageSize) return ERROR_NO_MORE_FILES_CODE;
    FileDetail result;
    std::vector<std::uint8_t> scratch, lookupScratch;
    CMFTRecord record;
    Status rc = FillDetail(record, recordNumber, RecordBytes(recordNumber, scratch), result, lookupScratch);
    if (rc != 0) {
        log::Message("ExtractFile failed");
        return rc;
    }
    detail = std::move(result);
    return 0;
}

CNTFSDrive::DetailStore::~DetailStore() {
    for (Chunk& chunk : m_chunks) {
        auto* details = reinterpret_cast<FileDetail*>(chunk.memory.get());
        std::destroy(details, details + chunk.used);
    }
}

FileDetail* CNTFSDrive::DetailStore::Keep(FileDetail&& detail) {
    // Chunks come from the large-page allocator: a scan keeps tens of
    // megabytes of details, and fresh memory faulted in page by page cost
    // more than the parsing that fills it.
    constexpr std::size_t kPerChunk = kDetailChunkBytes / sizeof(FileDetail);
    if (m_chunks.empty() || m_chunks.back().used == kPerChunk) {
        platform::LargeBuffer memory = platform::AllocateLargeBuffer(kDetailChunkBytes);
        if (!memory) throw std::bad_alloc();
        m_chunks.push_back({std::move(memory), 0});
    }
    Chunk& chunk = m_chunks.back();
    FileDetail* slot = reinterpret_cast<FileDetail*>(chunk.memory.get()) + chunk.used;
    std::construct_at(slot, std::move(detail));
    ++chunk.used;
    return slot;
}

void CNTFSDrive::DetailStore::Adopt(DetailStore&& other) {
    // The last chunk stays the one with room, if any.
    auto at = m_chunks.empty() ? m_chunks.end() : m_chunks.end() - 1;
    m_chunks.insert(at, std::make_move_iterator(other.m_chunks.begin()), std::make_move_iterator(other.m_chunks.end()));
    other.m_chunks.clear();
}

struct CNTFSDrive::Walker {
    CMFTRecord record;
    FileDetail detail;
    std::vector<std::uint8_t> buffer;          // records read from the source
    std::vector<std::uint8_t> lookupScratch;   // extension records
    DetailStore details;
    std::uint64_t skipped = 0;
};

// The records to walk, cut into blocks that the threads take in turn. Each
// block's finds are kept apart and joined in block order, so the result does
// not depend on which thread took which block.
struct CNTFSDrive::WalkPlan {
    std::uint64_t first = 0;
    std::uint64_t end = 0;
    std::uint64_t blockRecords = 0;
    std::vector<std::vector<FileDetail*>> kept;   // per block
    std::atomic<std::uint64_t> nextBlock{0};
    std::atomic<std::uint64_t> recordsDone{0};
};

void CNTFSDrive::WalkRecords(WalkPlan& plan, Walker& walker, bool reportProgress) {
    for (;;) {
        const std::uint64_t block = plan.nextBlock.fetch_add(1);
        if (block >= plan.kept.size()) return;
        const std::uint64_t first = plan.first + block * plan.blockRecords;
        const std::uint64_t end = std::min(plan.end, first + plan.blockRecords);
        WalkBlock(first, end, walker, plan.kept[block]);
        const std::uint64_t done = plan.recordsDone.fetch_add(end - first) + (end - first);
        if (reportProgress && m_progress) m_progress(Phase::ListingFiles, plan.first + done, plan.end);
    }
}

void CNTFSDrive::WalkBlock(std::uint64_t first, std::uint64_t end, Walker& walker, std::vector<FileDetail*>& kept) {
    const auto recordSize = static_cast<std::size_t>(m_recordSize);
    if (m_mftInPlace) {
        // Records that can't be read come back empty and are skipped below.
        walker.buffer.resize(static_cast<std::size_t>(end - first) * recordSize);
        Status firstError = 0;
        ReadImageTolerantly(first * m_recordSize, walker.buffer, firstError);
    }
    for (std::uint64_t n = first; n < end; ++n) {
        std::span<std::uint8_t> rec =
            m_mftInPlace ? std::span<std::uint8_t>(walker.buffer.data() + (n - first) * recordSize, recordSize)
                         : std::span<std::uint8_t>(m_mftImage.get() + n * m_recordSize, recordSize);
        // An empty or damaged slot hides nothing behind it: skip and go on.
        if (m_mftInPlace ? std::memcmp(rec.data(), "FILE", 4) != 0 : static_cast<bool>(m_damaged[n])) {
            ++walker.skipped;
            continue;
        }
        // Records in use and extension records can never be listed; most of
        // a volume's records are one or the other, so test before parsing.
        // (The header's fields lie before the first stride's protected tail.)
        auto header = ParseRecordHeader(rec);
        if (!header || (header->flags & kRecordInUse) || header->baseRecord != 0) continue;
        // Records read from the source are fixed up here, in the walk's own copy.
        if (m_mftInPlace && !ApplyRecordFixups(rec)) {
            ++walker.skipped;
            continue;
        }
        const auto number = static_cast<std::uint32_t>(n);
        FileDetail& detail = walker.detail;
        if (FillDetail(walker.record, number, rec, detail, walker.lookupScratch) != 0) continue;
        if (!detail.deleted || detail.fileName.empty()) continue;
        if (detail.attributes & (FILE_ATTR_HIDDEN | FILE_ATTR_SYSTEM | FILE_ATTR_DIRECTORY | FILE_ATTR_DUP_DIRECTORY))
            continue;
        detail.attributeText = MakeAttributeText(detail.attributes, detail.deleted);
        detail.recordNumber = number;
        kept.push_back(walker.details.Keep(std::move(detail)));
        detail = FileDetail{};
    }
}

Status CNTFSDrive::GetFileList(DeletedFileHashMap& map) {
    if (!m_initialized) {
        log::Error("Calling GetFileList for a drive that is not initialized.");
        return ERROR_INVALID_ACCESS_CODE;
    }
    const std::uint64_t count = std::min<std::uint64_t>(RecordCount(), std::uint64_t{1} << 32);
    m_skippedRecords = 0;
    WalkPlan plan;
    plan.first = std::min<std::uint64_t>(kFirstUserRecord, count);
    plan.end = count;
    plan.blockRecords = std::max<std::uint64_t>(kMinBlockRecords, kWalkBlockBytes / m_recordSize);
    plan.kept.resize(static_cast<std::size_t>((plan.end - plan.first + plan.blockRecords - 1) / plan.blockRecords));

    // A second thread takes blocks too when the MFT is large enough to
    // repay starting it: once the MFT's pages are cached or read, the walk
    // is bound by memory and parsing, not by the disk.
    Walker mine;
    Walker other;
    std::exception_ptr otherFailure;
    std::thread helper;
    if (plan.kept.size() >= kMinBlocksForHelper && std::thread::hardware_concurrency() > 1) {
        try {
            helper = std::thread([this, &plan, &other, &otherFailure] {
                try {
                    WalkRecords(plan, other, false);
                } catch (...) {
                    otherFailure = std::current_exception();
                    plan.nextBlock = plan.kept.size();
                }
            });
        } catch (const std::system_error&) {
            // No second thread: this one walks it all.
        }
    }
    // Whatever ends this function, the helper is stopped and joined first:
    // it works on this frame's plan.
    struct JoinAtExit {
        std::thread& thread;
        WalkPlan& plan;
        ~JoinAtExit() {
            if (!thread.joinable()) return;
            plan.nextBlock = plan.kept.size();
            thread.join();
        }
    } joinAtExit{helper, plan};

    // This thread walks too and reports progress between its blocks; they
    // are small enough that a report comes every few milliseconds.
    WalkRecords(plan, mine, true);
    if (helper.joinable()) helper.join();
    if (otherFailure) std::rethrow_exception(otherFailure);
    m_details.Adopt(std::move(mine.details));
    m_details.Adopt(std::move(other.details));
    m_skippedRecords = mine.skipped + other.skipped;

    std::size_t found = 0;
    for (const auto& kept : plan.kept) found += kept.size();
    map.reserve(map.size() + found);
    for (const auto& kept : plan.kept)
        for (FileDetail* d : kept) map[d->recordNumber] = d;
    if (m_progress) m_progress(Phase::ListingFiles, count, count);
    log::Message("No more files to add to the list");
    if (m_skippedRecords != 0)
        log::Message(log::Format("Skipped %llu empty or damaged MFT records.", static_cast<unsigned long long>(m_skippedRecords)));
    return 0;
}

Status CNTFSDrive::Read_File(std::uint32_t recordNumber, std::vector<std::uint8_t>& data, std::uint32_t& length) {
    if (!m_initialized) {
        log::Error("Calling Read_File for a drive that is not initialized.");
        return ERROR_INVALID_ACCESS_CODE;
    }
    if ((std::uint64_t{recordNumber} + 1) * m_recordSize > m_mftImageSize) return ERROR_NO_MORE_FILES_CODE;
    std::vector<std::uint8_t> scratch, lookupScratch;
    CMFTRecord record;
    SetupRecord(record, recordNumber, lookupScratch);
    std::span<const std::uint8_t> bytes = RecordBytes(recordNumber, scratch);
    Status rc = bytes.empty() ? ERROR_INVALID_PARAMETER_CODE : record.ExtractFile(bytes.data(), bytes.size(), false, nullptr);
    if (rc != 0) {
        log::Message("ExtractFile failed in Read_File");
        return rc;
    }
    length = static_cast<std::uint32_t>(record.dataLength);
    data = std::move(record.dataBuffer);
    data.resize(length);
    return 0;
}

Status CNTFSDrive::RetreiveAndWriteFileToDestination(std::uint32_t recordNumber, const std::string& outputPath,
                                                      std::uint64_t* bytesWritten) {
    if (bytesWritten) *bytesWritten = 0;
    if (!m_initialized) {
        log::Message(log::Format("Invalid Access during retrieving '%s'", outputPath.c_str()));
        return ERROR_INVALID_ACCESS_CODE;
    }
    if ((std::uint64_t{recordNumber} + 1) * m_recordSize > m_mftImageSize) {
        log::Message("No more files");
        return ERROR_NO_MORE_FILES_CODE;
    }
    std::vector<std::uint8_t> scratch, lookupScratch;
    std::span<const std::uint8_t> bytes = RecordBytes(recordNumber, scratch);
    // A damaged slot can't yield anything: say so before creating a file.
    if (bytes.empty()) {
        log::Message(log::Format("Extracting file '%s' FAILED!!!", outputPath.c_str()));
        return ERROR_INVALID_PARAMETER_CODE;
    }
    Status rc = 0;
    std::unique_ptr<platform::OutputFile> file;
    if (outputPath.size() > platform::MaxPathBytes()) {
        rc = ERROR_FILENAME_EXCED_RANGE_CODE;
    } else {
        file = platform::CreateNewFile(outputPath, rc);
    }
    if (!file) {
        log::Error(log::Format("Unable to open file \"%s\" for write.", outputPath.c_str()));
        return rc;
    }
    log::Message(log::Format("Extracting file '%s'.", outputPath.c_str()));
    CMFTRecord record;
    SetupRecord(record, recordNumber, lookupScratch);
    if (m_progress) {
        record.SetProgressCallback([this](std::uint64_t done, std::uint64_t total) {
            m_progress(Phase::Retrieving, done, total);
        });
    }
    rc = record.ExtractFile(bytes.data(), bytes.size(), false, file.get());
    Status closeRc = file->Close();
    if (rc == 0) rc = closeRc;
    if (bytesWritten) *bytesWritten = record.dataLength;
    if (rc == 0) {
        log::Message("Extracted a file.");
        return 0;
    }
    log::Message(log::Format("Extracting file '%s' FAILED!!!", outputPath.c_str()));
    return rc;
}

}  // namespace kalvero
