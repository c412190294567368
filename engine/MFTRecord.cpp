/*
 * Decodes one NTFS FILE record into its flags, standard information, preferred file name and the
 * location of its unnamed $DATA, then streams that data into a DataSink. Parse walks the
 * attributes, gathers $DATA pieces from extension records through the attribute list and the
 * record lookup, and sorts and decodes their run lists into data.runs. ExtractDataTo follows those
 * runs, copying cluster ranges from the volume by kernel copy or through memory, and zeroes the
 * holes. ExtractFile joins the two for the metadata-only, memory and output-file modes.
 * SetRecordInfo supplies the record and cluster sizes that everything else depends on.
 */
#include "MFTRecord.h"

#include "AttributeList.h"
#include "ByteReader.h"
#include "Fixups.h"
#include "Log.h"
#include "TextConv.h"

#include <algorithm>
#include <limits>
#include <new>

namespace kalvero {

namespace {

// Large reads keep a retrieval at the speed of the disk; 4 MiB is past the
// point where bigger reads stop helping and small enough to keep in memory.
constexpr std::size_t kReadChunk = 4u * 1024 * 1024;
// Copies made in the kernel go in steps this large, for progress reports.
constexpr std::uint64_t kCopyChunk = 64u * 1024 * 1024;
// The page cache gives a write large pages only where it starts on their
// boundary. A run whose length is not a multiple of this would leave every
// later write of the file off that boundary and the whole copy on small
// pages (a fragmented file came out 20-30% slower than a contiguous one), so
// steps after a run's odd start end on it.
constexpr std::uint64_t kOutputAlign = 64u * 1024;

std::uint64_t AlignedStep(std::uint64_t position, std::uint64_t todo, std::uint64_t chunk) {
    const std::uint64_t off = position % kOutputAlign;
    return std::min(todo, off != 0 ? kOutputAlign - off : chunk);
}
// Memory mode serves the MFT and small files such as Recycle Bin companions.
constexpr std::uint64_t kMaxMemoryData = 0xFFFFFFFFull;
// An attribute list of a real file stays far below this; a bigger one is damage.
constexpr std::uint64_t kMaxAttributeListSize = 4u * 1024 * 1024;

constexpr std::size_t kStandardInfoMinSize = 0x24;
constexpr std::size_t kFileNameHeaderSize = 0x42;

// Sink over an output file. It offers no direct memory, so buffered reads reach it through a
// bounce buffer. It tracks the furthest byte end written, so a failed extraction can still report
// how much reached the file.
class FileSink : public DataSink {
public:
    explicit FileSink(platform::OutputFile& file) : m_file(file) {}
    std::uint8_t* Direct(std::uint64_t, std::size_t) override { return nullptr; }
    Status Write(std::uint64_t position, std::span<const std::uint8_t> bytes) override {
        Status rc = m_file.WriteAt(position, bytes);
        // This is a high-water mark: writes may come in any order, so only a later end raises it.
        if (rc == 0) m_written = std::max(m_written, position + bytes.size());
        return rc;
    }
    std::uint64_t Written() const { return m_written; }
    Status CopyFrom(platform::VolumeSource& volume, std::uint64_t source, std::uint64_t position, std::uint64_t length,
                    std::uint64_t& copied) override {
        Status rc = platform::CopyRange(volume, source, m_file, position, length, copied);
        // A kernel copy may fail part way, and the bytes it did copy still count.
        if (copied != 0) m_written = std::max(m_written, position + copied);
        return rc;
    }

private:
    platform::OutputFile& m_file;
    std::uint64_t m_written = 0;
};

// The name space of a $FILE_NAME value, or nothing when the value is damaged.
std::optional<std::uint8_t> FileNameSpace(std::span<const std::uint8_t> value) {
    ByteReader r(value);
    auto nameLength = r.ReadU8(0x40);
    // The name length counts UTF-16 units, so the value must hold the 0x42-byte header plus twice
    // that many bytes. This check is what lets ReadFileName dereference its reads without testing
    // them.
    if (!nameLength || !r.Has(kFileNameHeaderSize, std::uint64_t{*nameLength} * 2)) return std::nullopt;
    return r.ReadU8(0x41);
}

// Fills `fn` from a value FileNameSpace accepted, reusing its name's buffer.
void ReadFileName(std::span<const std::uint8_t> value, FileNameInfo& fn) {
    ByteReader r(value);
    fn.parentReference = *r.ReadU64LittleEndian(0x00);
    fn.allocatedSize = *r.ReadU64LittleEndian(0x28);
    fn.realSize = *r.ReadU64LittleEndian(0x30);
    fn.flags = *r.ReadU32LittleEndian(0x38);
    fn.nameSpace = *r.ReadU8(0x41);
    // The name starts right after the fixed header, and its length in UTF-16 units is at 0x40.
    AssignUtf16LeAsUtf8(fn.name, value.subspan(kFileNameHeaderSize), *r.ReadU8(0x40));
}

// Returns true when a*b overflows 64 bits; out then holds the wrapped product and must not be
// used.
bool MulOverflows(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return __builtin_mul_overflow(a, b, &out); }

}  // namespace

std::uint8_t* BufferSink::Direct(std::uint64_t position, std::size_t length) {
    // Compares length against the room left rather than testing position+length, so a huge
    // position cannot wrap past the check.
    if (position > m_bytes.size() || length > m_bytes.size() - position) return nullptr;
    return m_bytes.data() + position;
}

Status BufferSink::Write(std::uint64_t position, std::span<const std::uint8_t> bytes) {
    std::uint8_t* p = Direct(position, bytes.size());
    // A range outside the caller's span is refused rather than grown into.
    if (!p) return ERROR_INVALID_PARAMETER_CODE;
    std::copy(bytes.begin(), bytes.end(), p);
    return 0;
}

CMFTRecord::CMFTRecord() = default;
CMFTRecord::~CMFTRecord() = default;

Status CMFTRecord::SetRecordInfo(std::uint64_t volumeStartOffset, std::uint32_t recordSize,
                                 std::uint32_t bytesPerCluster) {
    // Zero or odd sizes are refused, and the stored fields keep their earlier values.
    if (recordSize == 0 || (recordSize & 1) || bytesPerCluster == 0 || (bytesPerCluster & 1))
        return ERROR_INVALID_PARAMETER_CODE;
    m_volumeStartOffset = volumeStartOffset;
    m_recordSize = recordSize;
    m_bytesPerCluster = bytesPerCluster;
    return 0;
}

Status CMFTRecord::ReadVolumeBytes(std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t* delivered) {
    if (delivered) *delivered = 0;
    // No read is possible until SetDriveHandle has supplied a volume.
    if (!m_volume) return ERROR_INVALID_ACCESS_CODE;
    Status rc = platform::ReadExactly(*m_volume, offset, buffer, delivered);
    if (rc != 0) log::Error(log::Format("ReadRaw returned error code %u .", rc));
    return rc;
}

Status CMFTRecord::ReadRaw(std::uint64_t cluster, std::uint8_t* buffer, std::uint32_t& count) {
    if (m_bytesPerCluster == 0 || !buffer) return ERROR_INVALID_PARAMETER_CODE;
    std::uint64_t position;
    // Both the cluster-to-byte product and the addition of the volume start are checked, so a
    // bogus cluster number fails instead of reading from a wrapped offset.
    if (MulOverflows(cluster, m_bytesPerCluster, position) ||
        __builtin_add_overflow(position, m_volumeStartOffset, &position)) {
        log::Error(log::Format("SetFilePointer returned error code %u .", ERROR_INVALID_PARAMETER_CODE));
        return ERROR_INVALID_PARAMETER_CODE;
    }
    // Rounds up to whole clusters: a count of 5000 with 4096-byte clusters reads 2 clusters, 8192
    // bytes, and count becomes 8192 on success.
    std::uint64_t clusters = (std::uint64_t{count} + m_bytesPerCluster - 1) / m_bytesPerCluster;
    std::uint64_t bytes = clusters * m_bytesPerCluster;
    // The rounded-up count must still fit the uint32 it is returned in.
    if (bytes > std::numeric_limits<std::uint32_t>::max()) return ERROR_INVALID_PARAMETER_CODE;
    Status rc = ReadVolumeBytes(position, std::span<std::uint8_t>(buffer, static_cast<std::size_t>(bytes)));
    if (rc != 0) return rc;
    count = static_cast<std::uint32_t>(bytes);
    return 0;
}

Status CMFTRecord::Parse(const std::uint8_t* recordBytes, std::uint64_t length, bool decodeRuns,
                         bool readVolume) {
    if (!recordBytes || length < m_recordSize) return ERROR_INVALID_PARAMETER_CODE;
    // Only the first m_recordSize bytes are examined. m_record and any resident value in data
    // point into the caller's buffer, which must stay alive while they are used.
    m_record = std::span<const std::uint8_t>(recordBytes, m_recordSize);
    m_currentAttributeOffset = 0;
    // Every result field is reset, so a reused object carries nothing over from the previous
    // record, even when this record is rejected below.
    dataBuffer.clear();
    dataLength = 0;
    data = DataStreamInfo{};
    m_extensionCopies.clear();
    inUse = isDirectory = isExtension = hasStandardInfo = hasFileName = attributesDamaged = false;
    standardInfo = StandardInformation{};
    fileNameValue.name.clear();
    fileNameValue.nameSpace = 0;
    fileNameValue.flags = 0;
    fileNameValue.realSize = fileNameValue.allocatedSize = fileNameValue.parentReference = 0;

    ByteReader r(m_record);
    if (!r.Equals(0, "FILE", 4)) return ERROR_INVALID_PARAMETER_CODE;
    auto header = ParseRecordHeader(m_record);
    if (!header) return ERROR_INVALID_PARAMETER_CODE;
    inUse = (header->flags & kRecordInUse) != 0;
    isDirectory = (header->flags & kRecordIsDirectory) != 0;
    // A nonzero base reference marks an extension record that holds attributes of another file.
    isExtension = header->baseRecord != 0;

    std::optional<AttributeHeader> attributeList;
    std::vector<AttributeHeader>& dataPieces = m_dataPieces;
    dataPieces.clear();
    AttributeWalker walker(m_record);
    while (auto h = walker.Next()) {
        m_currentAttributeOffset = h->offset;
        // Values shorter than the minimum are ignored, which leaves hasStandardInfo false. The
        // trailing maxVersions field is optional and defaults to 0.
        if (h->type == ATTR_STANDARD_INFORMATION && !h->nonResident && h->value.size() >= kStandardInfoMinSize) {
            ByteReader v(h->value);
            standardInfo.creationTime = *v.ReadU64LittleEndian(0x00);
            standardInfo.modificationTime = *v.ReadU64LittleEndian(0x08);
            standardInfo.mftChangeTime = *v.ReadU64LittleEndian(0x10);
            standardInfo.accessTime = *v.ReadU64LittleEndian(0x18);
            standardInfo.fileAttributes = *v.ReadU32LittleEndian(0x20);
            standardInfo.maxVersions = v.ReadU32LittleEndian(0x24).value_or(0);
            hasStandardInfo = true;
        } else if (h->type == ATTR_FILE_NAME && !h->nonResident) {
            // The short DOS name is a second, mangled name of the same file;
            // any other name wins over it, and among equals the last one.
            if (auto nameSpace = FileNameSpace(h->value)) {
                // This name is taken unless it is a DOS name and a non-DOS name is already held.
                // WIN32 followed by DOS keeps the WIN32 name, while DOS followed by WIN32 switches
                // to WIN32.
                if (!hasFileName || *nameSpace != FILE_NAME_DOS || fileNameValue.nameSpace == FILE_NAME_DOS) {
                    ReadFileName(h->value, fileNameValue);
                    hasFileName = true;
                }
            }
        } else if (h->type == ATTR_ATTRIBUTE_LIST) {
            // Only the first $ATTRIBUTE_LIST is used.
            if (!attributeList) attributeList = h;
        } else if (h->type == ATTR_DATA && h->IsUnnamed()) {
            dataPieces.push_back(*h);
        } else if (h->type == ATTR_INDEX_ROOT || h->type == ATTR_INDEX_ALLOCATION) {
            // The walk stops at the first index attribute, so attributes after it, including any
            // $DATA, are never seen.
            isDirectory = true;
            break;
        }
    }
    // This is the same bit as FILE_ATTR_DUP_DIRECTORY, tested in the file name's flags.
    if (fileNameValue.flags & 0x10000000u) isDirectory = true;
    attributesDamaged = walker.Damaged();

    // A resident first piece is the whole stream: its bytes sit in the record, so neither runs nor
    // extension records are needed.
    if (!dataPieces.empty() && !dataPieces.front().nonResident) {
        data.found = true;
        data.resident = true;
        data.value = dataPieces.front().value;
        data.dataSize = data.initializedSize = data.allocatedSize = data.value.size();
        return 0;
    }

    // Pieces named by the attribute list are only needed when the base
    // record does not hold the whole run list itself.
    bool baseHasAll = false;
    for (const auto& p : dataPieces) {
        // A piece that starts at VCN 0 and whose clusters reach the allocated size covers the
        // whole stream. For example, lastVcn 99 with 4096-byte clusters gives 409600 bytes, enough
        // for an allocated size of 409600.
        if (p.firstVcn == 0 && m_bytesPerCluster != 0 &&
            (p.lastVcn + 1) * std::uint64_t{m_bytesPerCluster} >= p.allocatedSize)
            baseHasAll = true;
    }
    if (attributeList && !baseHasAll) {
        std::vector<std::uint8_t> listValue;
        // A resident list is copied out of the record. A non-resident list is read from the volume
        // only when readVolume allows it; otherwise the data is marked incomplete, because its
        // extension pieces cannot be found.
        if (!attributeList->nonResident) {
            listValue.assign(attributeList->value.begin(), attributeList->value.end());
            AddExtensionPieces(listValue, dataPieces, m_extensionCopies);
        } else if (readVolume) {
            // A list larger than kMaxAttributeListSize fails as corrupt here and aborts the whole
            // parse.
            Status rc = ReadAttributeValue(*attributeList, listValue, kMaxAttributeListSize);
            if (rc != 0) return rc;
            AddExtensionPieces(listValue, dataPieces, m_extensionCopies);
        } else {
            data.complete = false;
        }
    }
    // Pieces arrive in record order, base record first and extensions after. Sorting by starting
    // VCN and dropping repeats of a VCN leaves one piece per stretch of the stream.
    std::sort(dataPieces.begin(), dataPieces.end(),
              [](const AttributeHeader& a, const AttributeHeader& b) { return a.firstVcn < b.firstVcn; });
    dataPieces.erase(std::unique(dataPieces.begin(), dataPieces.end(),
                                 [](const AttributeHeader& a, const AttributeHeader& b) {
                                     return a.firstVcn == b.firstVcn;
                                 }),
                     dataPieces.end());
    if (dataPieces.empty()) return 0;
    const AttributeHeader& first = dataPieces.front();
    // The stream's size fields are read only from the piece at VCN 0; without that piece nothing
    // about the size is known.
    if (first.firstVcn != 0 || !first.nonResident) {
        data.complete = false;
        return 0;
    }
    data.found = true;
    data.dataSize = first.dataSize;
    data.initializedSize = first.initializedSize;
    data.allocatedSize = first.allocatedSize;
    data.compressed = first.IsCompressed();
    // Sizes are filled in even when runs are not decoded, which is all a metadata-only parse
    // needs.
    if (!decodeRuns) return 0;
    std::uint64_t expectedVcn = 0;
    for (const auto& piece : dataPieces) {
        // Each piece must start exactly where the previous one's runs ended. A gap or a resident
        // piece stops decoding, and the runs gathered so far are kept.
        if (!piece.nonResident || piece.firstVcn != expectedVcn) {
            data.complete = false;
            break;
        }
        std::size_t before = data.runs.size();
        bool ok = DecodeRunList(piece.runList, piece.firstVcn, data.runs);
        // expectedVcn advances even when DecodeRunList fails part way, because the runs it
        // appended stay in data.runs.
        if (data.runs.size() > before) expectedVcn = data.runs.back().vcn + data.runs.back().length;
        if (!ok) {
            data.complete = false;
            break;
        }
    }
    return 0;
}

Status CMFTRecord::ExtractFile(const std::uint8_t* recordBytes, std::uint64_t length, bool skipData,
                               platform::OutputFile* outputFile) {
    // Metadata-only mode needs neither decoded runs nor volume reads. Every other mode decodes
    // runs and may read a non-resident attribute list.
    const bool metadataOnly = !outputFile && skipData;
    Status rc = Parse(recordBytes, length, !metadataOnly, !metadataOnly);
    if (rc != 0 || metadataOnly) return rc;

    // A record whose attributes break off may have lost its data with them:
    // that is damage, not an empty file.
    if (!data.found && attributesDamaged) data.complete = false;
    // Memory mode puts the whole stream into dataBuffer. The buffer is zero-filled first, so
    // sparse ranges and the tail past the initialized size need no writes.
    if (!outputFile) {
        // A record with no $DATA gives an empty result, unless pieces were lost, in which case it
        // is reported as corrupt.
        if (!data.found) return data.complete ? 0 : ERROR_FILE_CORRUPT_CODE;
        std::uint64_t cap = kMaxMemoryData;
        // For non-resident data the volume size also bounds the stream, so a damaged size field
        // cannot ask for more memory than the disk could hold.
        if (m_volume && m_volume->Size() != 0 && !data.resident) cap = std::min(cap, m_volume->Size());
        if (data.dataSize > cap) return ERROR_NOT_ENOUGH_MEMORY_CODE;
        try {
            dataBuffer.assign(static_cast<std::size_t>(data.dataSize), 0);
        } catch (const std::bad_alloc&) {
            return ERROR_NOT_ENOUGH_MEMORY_CODE;
        }
        BufferSink sink(dataBuffer);
        rc = ExtractDataTo(sink);
        if (rc != 0) {
            // A failed read leaves no half-filled buffer behind, and dataLength stays 0.
            dataBuffer.clear();
            return rc;
        }
        dataLength = data.dataSize;
        return 0;
    }

    if (data.found) {
        FileSink sink(*outputFile);
        rc = ExtractDataTo(sink);
        // On failure, dataLength still reports how far the file got.
        dataLength = sink.Written();
        // FileSink never writes zeros, so the ranges no write reached rely on this SetSize to give
        // the file its full length.
        if (rc == 0) rc = outputFile->SetSize(data.dataSize);
        if (rc != 0) return rc;
        dataLength = data.dataSize;
    } else if (!data.complete) {
        log::Error("The file's data lies in parts of the MFT that are damaged or can't be found.");
        return ERROR_FILE_CORRUPT_CODE;
    }
    log::Message("Un-mapping View and Closing Handle");
    return 0;
}

Status CMFTRecord::AddExtensionPieces(std::span<const std::uint8_t> listValue, std::vector<AttributeHeader>& pieces,
                                      std::vector<std::vector<std::uint8_t>>& keep) {
    std::vector<AttributeListEntry> entries;
    ParseAttributeList(listValue, entries);
    for (const auto& e : entries) {
        // Only unnamed $DATA entries held in other records matter here; the base record's own
        // pieces were already gathered by the walk.
        if (e.type != ATTR_DATA || e.nameLength != 0 || e.recordNumber == m_recordNumber) continue;
        // An entry that repeats a starting VCN already held loads no record.
        bool have = std::any_of(pieces.begin(), pieces.end(),
                                [&](const AttributeHeader& p) { return p.firstVcn == e.firstVcn; });
        if (have) continue;
        std::span<const std::uint8_t> ext = m_lookup ? m_lookup(e.recordNumber) : std::span<const std::uint8_t>{};
        // A span shorter than a record, or no span at all because no lookup is set, counts as a
        // missing piece.
        auto extHeader = ext.size() >= m_recordSize ? ParseRecordHeader(ext) : std::nullopt;
        // A record reused by another file since the deletion no longer
        // names this file as its base.
        if (!extHeader || extHeader->baseRecord != m_recordNumber || !ByteReader(ext).Equals(0, "FILE", 4)) {
            data.complete = false;
            continue;
        }
        // The record is copied into keep before it is walked, so the piece's value and run-list
        // spans point into storage that lives until the next Parse clears it.
        keep.emplace_back(ext.begin(), ext.begin() + m_recordSize);
        bool found = false;
        AttributeWalker walker(keep.back());
        while (auto h = walker.Next()) {
            if (h->type == ATTR_DATA && h->IsUnnamed() && h->nonResident && h->firstVcn == e.firstVcn) {
                pieces.push_back(*h);
                found = true;
                break;
            }
        }
        if (!found) data.complete = false;
    }
    // Always returns success; every kind of miss shows only as data.complete being false.
    return 0;
}

Status CMFTRecord::ReadAttributeValue(const AttributeHeader& h, std::vector<std::uint8_t>& out, std::uint64_t cap) {
    if (!h.nonResident) {
        out.assign(h.value.begin(), h.value.end());
        return 0;
    }
    // A non-resident value bigger than cap is treated as damage rather than read.
    if (h.dataSize > cap || m_bytesPerCluster == 0) return ERROR_FILE_CORRUPT_CODE;
    std::vector<DataRun> runs;
    if (!DecodeRunList(h.runList, h.firstVcn, runs)) return ERROR_FILE_CORRUPT_CODE;
    // Borrows data so that ExtractDataTo can read this attribute's runs, then restores the file's
    // own stream whatever the outcome. bytesRead and the progress callback do see this read.
    DataStreamInfo saved = std::move(data);
    data = DataStreamInfo{};
    data.found = true;
    data.runs = std::move(runs);
    data.dataSize = h.dataSize;
    data.initializedSize = h.initializedSize;
    data.allocatedSize = h.allocatedSize;
    // Pre-zeroed, so holes and any range past the initialized size read as zeros through
    // BufferSink.
    out.assign(static_cast<std::size_t>(h.dataSize), 0);
    BufferSink sink(out);
    Status rc = ExtractDataTo(sink);
    data = std::move(saved);
    return rc;
}

Status CMFTRecord::ExtractDataTo(DataSink& sink) {
    // When nothing was found, nothing is written and the call succeeds.
    if (!data.found) return 0;
    if (data.resident) {
        if (data.value.empty()) return 0;
        return sink.Write(0, data.value);
    }
    if (m_bytesPerCluster == 0) return ERROR_INVALID_PARAMETER_CODE;
    const std::uint64_t bpc = m_bytesPerCluster;
    // Past the initialized size NTFS returns zeros whatever the clusters
    // hold; compressed streams are delivered as stored, so the raw clusters
    // count in full there.
    const std::uint64_t validLimit =
        data.compressed ? data.dataSize : std::min(data.initializedSize, data.dataSize);
    // covered is where the last examined run ends, and done counts the bytes taken from the volume
    // so far.
    std::uint64_t covered = 0;
    std::uint64_t done = 0;
    std::uint64_t frontier = 0;   // everything before it has been written or zeroed
    std::vector<std::uint8_t> bounce;
    bytesRead = 0;
    // Kernel copy is tried first whenever a volume is set, and is dropped for the rest of the call
    // once the sink declines it.
    bool kernelCopy = m_volume != nullptr;

    for (const DataRun& run : data.runs) {
        std::uint64_t runStart, runBytes, runEnd;
        // Byte offsets in the stream and on the volume are computed with overflow checks, so run
        // values from a damaged record fail as corrupt instead of wrapping.
        if (MulOverflows(run.vcn, bpc, runStart) || MulOverflows(run.length, bpc, runBytes) ||
            __builtin_add_overflow(runStart, runBytes, &runEnd)) {
            log::Error("A data run lies beyond any possible volume.");
            return ERROR_FILE_CORRUPT_CODE;
        }
        covered = runEnd;
        // Runs starting at or past the valid limit hold nothing worth reading. With 4096-byte
        // clusters and an initialized size of 6000, a run at VCN 2 starts at 8192 and ends the
        // loop.
        if (runStart >= validLimit) break;
        // A sparse run is skipped here; the frontier logic zeroes it when a later run or the tail
        // is written.
        if (run.sparse) continue;
        if (m_volumeClusters != 0 && (run.lcn >= m_volumeClusters || run.length > m_volumeClusters - run.lcn)) {
            log::Error("A data run points past the end of the volume.");
            return ERROR_FILE_CORRUPT_CODE;
        }
        std::uint64_t source;
        if (MulOverflows(run.lcn, bpc, source) || __builtin_add_overflow(source, m_volumeStartOffset, &source)) {
            log::Error("A data run points past the end of the volume.");
            return ERROR_FILE_CORRUPT_CODE;
        }
        std::uint64_t todo = std::min(runBytes, validLimit - runStart);
        std::uint64_t position = runStart;
        // Zeroes the gap between the last byte written and this run, such as a sparse run. With
        // 4096-byte clusters, one-cluster runs at VCN 0 and VCN 3 lead to Zero(4096, 8192).
        if (position > frontier) sink.Zero(frontier, position - frontier);
        frontier = position + todo;
        while (todo > 0) {
            if (kernelCopy) {
                const std::uint64_t step = AlignedStep(position, todo, kCopyChunk);
                std::uint64_t copied = 0;
                Status rc = sink.CopyFrom(*m_volume, source, position, step, copied);
                // A sink that copies nothing and reports not supported turns kernel copy off, and
                // the same step is then retried through the read path below.
                if (rc == platform::ERROR_NOT_SUPPORTED_CODE && copied == 0) {
                    kernelCopy = false;
                    continue;
                }
                done += copied;
                bytesRead = done;
                if (rc != 0) {
                    if (rc == ERROR_DISK_FULL_CODE || rc == ERROR_WRITE_PROTECT_CODE)
                        log::Error(log::Format("Writing the output file returned error code %u . Possibly not enough drive space", rc));
                    else
                        log::Error(log::Format("ReadRaw returned error code %u .", rc));
                    return rc;
                }
                todo -= step;
                position += step;
                source += step;
                if (m_progress) m_progress(done, validLimit);
                continue;
            }
            std::size_t n = static_cast<std::size_t>(AlignedStep(position, todo, kReadChunk));
            Status rc;
            // What arrives before a failing read is kept: a source cut off
            // mid-run still yields its front.
            std::size_t got = 0;
            // Memory sinks take the read straight into their own buffer. Other sinks get it
            // through a bounce buffer one read chunk long, allocated on first use.
            if (std::uint8_t* direct = sink.Direct(position, n)) {
                rc = ReadVolumeBytes(source, std::span<std::uint8_t>(direct, n), &got);
            } else {
                if (bounce.empty()) bounce.resize(kReadChunk);
                rc = ReadVolumeBytes(source, std::span<std::uint8_t>(bounce.data(), n), &got);
                if (got != 0) {
                    // Only the `got` bytes are written, so a short read never puts leftover bounce
                    // contents into the sink.
                    Status writeRc = sink.Write(position, std::span<const std::uint8_t>(bounce.data(), got));
                    if (writeRc != 0) {
                        log::Error(log::Format("Writing the output file returned error code %u . Possibly not enough drive space",
                                   writeRc));
                        return writeRc;
                    }
                }
            }
            if (rc != 0) {
                // bytesRead includes the partial read, while done does not.
                bytesRead = done + got;
                log::Error(log::Format("ReadRaw returned error code %u .", rc));
                return rc;
            }
            todo -= n;
            position += n;
            source += n;
            done += n;
            bytesRead = done;
            if (m_progress) m_progress(done, validLimit);
        }
    }
    // Zeroes from the last byte written to the stream's end, which covers trailing sparse runs and
    // the range past the initialized size.
    if (data.dataSize > frontier) sink.Zero(frontier, data.dataSize - frontier);
    // Runs that stop short of the valid limit, or pieces that went missing, make the result
    // corrupt, but only after everything reachable has been written. For example, runs covering
    // 4096 of 6000 valid bytes are logged as 4096 of 6000.
    if (covered < validLimit || !data.complete) {
        log::Error(log::Format("The file's data runs cover %llu of its %llu bytes.",
                   static_cast<unsigned long long>(std::min(covered, validLimit)),
                   static_cast<unsigned long long>(validLimit)));
        return ERROR_FILE_CORRUPT_CODE;
    }
    return 0;
}

}  // namespace kalvero
