/*
 * Parses one MFT file record and extracts its data. SetRecordInfo fixes the record size and
 * cluster size that everything after it uses. Parse clears the previous record's results and
 * checks the header. It then walks the base record's attributes and, through the attribute list,
 * any extension records that still name this record as their base. Last it gathers the data's
 * pieces into one run list. ExtractFile runs Parse and then streams the data through a DataSink,
 * either into dataBuffer or into an output file. All results live in members that each Parse
 * resets, so they describe only the last record parsed.
 */
#include "mft/MFTRecord.h"

#include "core/ByteReader.h"
#include "core/CheckedMath.h"
#include "core/Log.h"
#include "core/TextConv.h"
#include "ntfs/AttributeList.h"
#include "ntfs/Fixups.h"

#include <algorithm>
#include <limits>
#include <new>

namespace kalvero {

namespace {

// An attribute list of a real file stays far below this; a bigger one is damage.
constexpr std::uint64_t kMaxAttributeListSize = 4u * 1024 * 1024;
// An attribute list entry takes at least this many bytes, and so does the
// smallest attribute a record can hold.
constexpr std::uint64_t kMinListEntry = 0x1A;
// Used to bound how many attribute list entries a set of records could hold.
constexpr std::uint64_t kMinAttribute = 0x18;

// Four 8-byte times and the 4-byte attributes; the version count at 0x24 is read only when present
// and is 0 otherwise.
constexpr std::size_t kStandardInfoMinSize = 0x24;
// The name length byte sits at 0x40, the name space at 0x41, and the UTF-16 name starts at 0x42.
constexpr std::size_t kFileNameHeaderSize = 0x42;

// Writes extracted data to an output file and keeps the end of the furthest successful write, so a
// failed extraction can still report how far it got.
class FileSink : public DataSink {
public:
    explicit FileSink(platform::OutputFile& file) : m_file(file) {}
    std::uint8_t* Direct(std::uint64_t, std::size_t) override { return nullptr; }
    Status Write(std::uint64_t position, std::span<const std::uint8_t> bytes) override {
        Status rc = m_file.WriteAt(position, bytes);
        // The maximum keeps the end from shrinking when a later write lands lower in the file.
        if (rc == 0) m_written = std::max(m_written, position + bytes.size());
        return rc;
    }
    std::uint64_t Written() const { return m_written; }
    Status CopyFrom(platform::VolumeSource& volume, std::uint64_t source, std::uint64_t position, std::uint64_t length,
                    std::uint64_t& copied) override {
        Status rc = platform::CopyRange(volume, source, m_file, position, length, copied);
        // Copied bytes count even when CopyRange fails partway.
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
    // The value must hold the whole header and 2 bytes per name character. For example, a name
    // length of 8 needs 0x42 + 16 = 0x52 bytes. This also covers every fixed offset that
    // ReadFileName reads.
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
    AssignUtf16LeAsUtf8(fn.name, value.subspan(kFileNameHeaderSize), *r.ReadU8(0x40));
}

}  // namespace

CMFTRecord::CMFTRecord() = default;
CMFTRecord::~CMFTRecord() = default;

Status CMFTRecord::SetRecordInfo(std::uint64_t volumeStartOffset, std::uint32_t recordSize,
                                 std::uint32_t bytesPerCluster) {
    // Zero or odd sizes are rejected, so later divisions by the record size and products with the
    // cluster size never see zero.
    if (recordSize == 0 || (recordSize & 1) || bytesPerCluster == 0 || (bytesPerCluster & 1))
        return ERROR_INVALID_PARAMETER_CODE;
    m_volumeStartOffset = volumeStartOffset;
    m_recordSize = recordSize;
    m_bytesPerCluster = bytesPerCluster;
    return 0;
}

VolumeGeometry CMFTRecord::Geometry() const { return {m_volumeStartOffset, m_bytesPerCluster, m_volumeClusters}; }

// With no stream name set, only the unnamed data stream is wanted; otherwise only the named stream
// whose UTF-8 name matches.
bool CMFTRecord::WantsData(const AttributeHeader& h) const {
    if (h.type != ATTR_DATA) return false;
    if (m_streamName.empty()) return h.IsUnnamed();
    return !h.IsUnnamed() && Utf16LeToUtf8(h.name, h.nameLength) == m_streamName;
}

void CMFTRecord::TakeAttribute(const AttributeHeader& h, bool inBase) {
    if (h.type == ATTR_STANDARD_INFORMATION && !h.nonResident && h.value.size() >= kStandardInfoMinSize) {
        // The base record's standard information always overwrites; an extension's fills in only
        // when none was taken yet.
        if (hasStandardInfo && !inBase) return;
        ByteReader v(h.value);
        standardInfo.creationTime = *v.ReadU64LittleEndian(0x00);
        standardInfo.modificationTime = *v.ReadU64LittleEndian(0x08);
        standardInfo.mftChangeTime = *v.ReadU64LittleEndian(0x10);
        standardInfo.accessTime = *v.ReadU64LittleEndian(0x18);
        standardInfo.fileAttributes = *v.ReadU32LittleEndian(0x20);
        standardInfo.maxVersions = v.ReadU32LittleEndian(0x24).value_or(0);
        hasStandardInfo = true;
    } else if (h.type == ATTR_FILE_NAME && !h.nonResident) {
        // The short DOS name is a second, mangled name of the same file;
        // any other name wins over it, and among equals the last one.
        if (auto nameSpace = FileNameSpace(h.value)) {
            // Traced: a DOS name seen first is taken, then a Win32 name replaces it, and a DOS
            // name after that is ignored; two non-DOS names leave the later one.
            if (!hasFileName || *nameSpace != FILE_NAME_DOS || fileNameValue.nameSpace == FILE_NAME_DOS) {
                ReadFileName(h.value, fileNameValue);
                hasFileName = true;
            }
        }
    } else if (WantsData(h)) {
        m_dataPieces.push_back(h);
    } else if (h.type == ATTR_DATA && !h.IsUnnamed() && m_listStreams && (!h.nonResident || h.firstVcn == 0)) {
        std::string name = Utf16LeToUtf8(h.name, h.nameLength);
        bool known = std::any_of(namedStreams.begin(), namedStreams.end(),
                                 [&](const NamedStreamInfo& s) { return s.name == name; });
        if (!known)
            namedStreams.push_back({std::move(name), h.nonResident ? h.dataSize : h.value.size(), !h.nonResident});
    } else if (h.type == ATTR_INDEX_ROOT || h.type == ATTR_INDEX_ALLOCATION) {
        // Index attributes mark a directory even when the header's directory flag is clear.
        isDirectory = true;
    }
}

void CMFTRecord::ClearResults() {
    dataBuffer.clear();
    dataLength = 0;
    extensionReads = 0;
    {
        // The run vector keeps its room from record to record of a walk.
        std::vector<DataRun> runs = std::move(data.runs);
        runs.clear();
        data = StreamLayout{};
        data.runs = std::move(runs);
    }
    namedStreams.clear();
    m_extensionCopies.clear();
    m_dataPieces.clear();
    // The name is cleared rather than replaced, so its buffer is reused by the next ReadFileName.
    inUse = isDirectory = isExtension = hasStandardInfo = hasFileName = attributesDamaged = partUnreadable = false;
    sequenceNumber = 0;
    standardInfo = StandardInformation{};
    fileNameValue.name.clear();
    fileNameValue.nameSpace = 0;
    fileNameValue.flags = 0;
    fileNameValue.realSize = fileNameValue.allocatedSize = fileNameValue.parentReference = 0;
}

bool CMFTRecord::ReadHeader() {
    // The signature is checked before the header fields are trusted.
    if (!ByteReader(m_record).Equals(0, "FILE", 4)) return false;
    auto header = ParseRecordHeader(m_record);
    if (!header) return false;
    inUse = (header->flags & kRecordInUse) != 0;
    isDirectory = (header->flags & kRecordIsDirectory) != 0;
    isExtension = header->baseRecord != 0;
    sequenceNumber = header->sequence;
    return true;
}

std::optional<AttributeHeader> CMFTRecord::WalkBaseRecord() {
    std::optional<AttributeHeader> attributeList;
    AttributeWalker walker(m_record);
    while (auto h = walker.Next()) {
        if (h->type == ATTR_ATTRIBUTE_LIST) {
            // Only the first attribute list is kept; any later one is skipped.
            if (!attributeList) attributeList = h;
            continue;
        }
        TakeAttribute(*h, true);
        // The walk stops at the first index attribute, so nothing after it in the base record is
        // taken, and Damaged reflects only the part walked.
        if (h->type == ATTR_INDEX_ROOT || h->type == ATTR_INDEX_ALLOCATION) break;
    }
    attributesDamaged = walker.Damaged();
    return attributeList;
}

bool CMFTRecord::TakeResidentData() {
    // Only the first wanted data attribute in walk order is considered, before LocateRuns sorts
    // the pieces.
    if (m_dataPieces.empty() || m_dataPieces.front().nonResident) return false;
    data.found = true;
    data.resident = true;
    data.value = m_dataPieces.front().value;
    data.dataSize = data.initializedSize = data.allocatedSize = data.value.size();
    return true;
}

bool CMFTRecord::BaseHoldsAllRuns() const {
    for (const auto& p : m_dataPieces) {
        if (p.nonResident && p.firstVcn == 0 && m_bytesPerCluster != 0) {
            // The first piece covers the whole allocation when (lastVcn + 1) clusters reach
            // allocatedSize. For example, lastVcn 9 with 4096-byte clusters gives 40960. A lastVcn
            // at the maximum, or a product that overflows, never counts.
            auto end = CheckedMul(p.lastVcn + 1, m_bytesPerCluster);
            if (p.lastVcn != std::numeric_limits<std::uint64_t>::max() && end && *end >= p.allocatedSize) return true;
        }
    }
    return false;
}

void CMFTRecord::LocateRuns(bool decodeRuns) {
    std::vector<AttributeHeader>& pieces = m_dataPieces;
    std::sort(pieces.begin(), pieces.end(),
              [](const AttributeHeader& a, const AttributeHeader& b) { return a.firstVcn < b.firstVcn; });
    // The same piece can turn up twice, so one piece per starting VCN is kept; with an unstable
    // sort, which of two equal pieces survives is not fixed.
    pieces.erase(std::unique(pieces.begin(), pieces.end(),
                             [](const AttributeHeader& a, const AttributeHeader& b) { return a.firstVcn == b.firstVcn; }),
                 pieces.end());
    if (pieces.empty()) return;
    const AttributeHeader& first = pieces.front();
    // Without a non-resident piece at VCN 0 the sizes and flags are unknown, so the data is marked
    // incomplete and left unfound.
    if (first.firstVcn != 0 || !first.nonResident) {
        data.complete = false;
        return;
    }
    data.found = true;
    data.dataSize = first.dataSize;
    data.initializedSize = first.initializedSize;
    data.allocatedSize = first.allocatedSize;
    data.compressed = first.IsCompressed();
    // NTFS never writes compression unit 0 (read as one cluster, the stored
    // LZNT1 bytes would pass for the data): it stays 0, which is damage.
    data.compressionUnitClusters = first.compressionUnit != 0 && first.compressionUnit < 32
                                       ? (std::uint32_t{1} << first.compressionUnit)
                                       : 0;
    if (!data.compressed) data.compressionUnitClusters = 0;
    data.sparse = first.IsSparse();
    data.encrypted = first.IsEncrypted();
    // At metadata depth the sizes and flags are set but no runs are decoded.
    if (!decodeRuns) return;
    std::uint64_t expectedVcn = 0;
    for (const auto& piece : pieces) {
        // Each piece must start where the previous pieces' runs ended. For example, if the runs so
        // far end at VCN 100, the next piece must have firstVcn 100.
        if (!piece.nonResident || piece.firstVcn != expectedVcn) {
            data.complete = false;
            break;
        }
        std::size_t before = data.runs.size();
        bool ok = DecodeRunList(piece.runList, piece.firstVcn, data.runs);
        if (data.runs.size() > before) {
            const std::optional<std::uint64_t> end = CheckedAdd(data.runs.back().vcn, data.runs.back().length);
            ok = ok && end.has_value();
            // A piece that added no runs leaves the expected VCN where it was.
            expectedVcn = end.value_or(0);
        }
        if (!ok) {
            data.complete = false;
            break;
        }
    }
}

Status CMFTRecord::Parse(const std::uint8_t* recordBytes, std::uint64_t length, ParseDepth depth) {
    // The buffer must hold a whole record; only the first m_recordSize bytes are viewed.
    if (!recordBytes || length < m_recordSize) return ERROR_INVALID_PARAMETER_CODE;
    m_record = std::span<const std::uint8_t>(recordBytes, m_recordSize);
    ClearResults();
    if (!ReadHeader()) return ERROR_INVALID_PARAMETER_CODE;
    const std::optional<AttributeHeader> attributeList = WalkBaseRecord();
    if (TakeResidentData()) {
        data.encrypted = m_dataPieces.front().IsEncrypted();
        // Resident data plus a name and times from the base record leave nothing for extensions to
        // add, unless named streams are being listed.
        if (hasFileName && hasStandardInfo && !m_listStreams) return 0;
    }
    // The extension records are only needed for what the base record does
    // not hold itself: the name, the times, more of the data's runs.
    const bool baseHasAll = data.resident || BaseHoldsAllRuns();
    if (attributeList && (!baseHasAll || !hasFileName || !hasStandardInfo || m_listStreams)) {
        // The volume is read for a non-resident list only at data depth, and a list that can't be
        // read costs completeness only when runs are still missing.
        Status rc = ReadExtensions(*attributeList, depth == ParseDepth::Data, !baseHasAll);
        if (rc != 0) return rc;
    }
    if (data.resident) return 0;
    // Resident data found in an extension record.
    if (TakeResidentData()) return 0;
    LocateRuns(depth == ParseDepth::Data);
    return 0;
}

Status CMFTRecord::ReadExtensions(const AttributeHeader& list, bool readVolume, bool needData) {
    std::vector<std::uint8_t> listCopy;
    std::span<const std::uint8_t> listValue;
    if (!list.nonResident) {
        // A resident list is used in place; a non-resident one is read into listCopy, capped at 4
        // MiB.
        listValue = list.value;
    } else if (readVolume) {
        // A list that can't be read costs what it would have named, not
        // the record.
        if (ReadAttributeValue(list, listCopy, kMaxAttributeListSize) != 0) {
            data.complete = false;
            return 0;
        }
        listValue = listCopy;
    } else {
        if (needData) data.complete = false;
        return 0;
    }
    std::vector<AttributeListEntry> entries;
    // No more entries than the list's bytes can hold. A list that breaks
    // off may have lost the entry that leads to the data.
    const bool listWhole =
        ParseAttributeList(listValue, entries, static_cast<std::size_t>(listValue.size() / kMinListEntry));

    // Each extension record once, however many entries name it; and no
    // more of them than the entries can reference, each holding at most a
    // record's worth of attributes.
    std::vector<std::uint64_t>& numbers = m_extensionNumbers;
    numbers.clear();
    for (const auto& e : entries)
        if (e.recordNumber != m_recordNumber) numbers.push_back(e.recordNumber);
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    // A list naming more attributes than its records could physically hold
    // is damage: the surplus is never looked for.
    const std::uint64_t perRecord = std::max<std::uint64_t>(1, m_recordSize / kMinAttribute);
    // For example, 1024-byte records hold at most 42 attributes each, so one extension plus the
    // base allow 84 entries; any beyond that are dropped.
    if ((numbers.size() + 1) * perRecord < entries.size()) {
        entries.resize(static_cast<std::size_t>((numbers.size() + 1) * perRecord));
        data.complete = false;
    }

    for (std::uint64_t number : numbers) {
        // Damaged or unreadable, it holds nothing of this file.
        const RecordRead read = m_lookup ? m_lookup(number) : RecordRead::Bad();
        if (read.state == RecordState::Unreadable) partUnreadable = true;
        const std::span<const std::uint8_t> ext = read.bytes;
        // The header is parsed only from a full record's worth of bytes.
        auto extHeader = ext.size() >= m_recordSize ? ParseRecordHeader(ext) : std::nullopt;
        // A record reused by another file since the deletion no longer
        // names this file as its base. A base record freed since bumped its
        // sequence number once.
        if (!extHeader || extHeader->baseRecord != m_recordNumber || !ByteReader(ext).Equals(0, "FILE", 4)) continue;
        // A zero base sequence matches anything. Otherwise it must equal this record's sequence,
        // or, for a record no longer in use, be one less: base sequence 7 accepted by a freed base
        // now at 8.
        if (extHeader->baseSequence != 0 && extHeader->baseSequence != sequenceNumber &&
            (inUse || static_cast<std::uint16_t>(extHeader->baseSequence + 1) != sequenceNumber))
            continue;
        // The taken attributes keep views into these copies, which last until the next
        // ClearResults.
        m_extensionCopies.emplace_back(ext.begin(), ext.begin() + m_recordSize);
        ++extensionReads;
        AttributeWalker walker(m_extensionCopies.back());
        while (auto h = walker.Next()) TakeAttribute(*h, false);
    }
    // Every piece of the data the list names must have been found.
    for (const auto& e : entries) {
        if (e.type != ATTR_DATA) continue;
        bool wanted = m_streamName.empty() ? e.nameLength == 0 : e.nameLength != 0;
        if (!wanted) continue;
        // A list entry counts as found when some gathered piece starts at its VCN.
        bool have = std::any_of(m_dataPieces.begin(), m_dataPieces.end(),
                                [&](const AttributeHeader& p) { return p.firstVcn == e.firstVcn; });
        // For a named stream the entry's name is not compared, so a missing piece counts only once
        // some piece of the stream was found.
        if (!have && (m_streamName.empty() || !m_dataPieces.empty())) data.complete = false;
    }
    // A list that broke off and yielded no data pieces may have lost the entry that led to the
    // data.
    if (!listWhole && m_dataPieces.empty()) data.complete = false;
    return 0;
}

Status CMFTRecord::ReadAttributeValue(const AttributeHeader& h, std::vector<std::uint8_t>& out, std::uint64_t cap) {
    if (!h.nonResident) {
        out.assign(h.value.begin(), h.value.end());
        return 0;
    }
    // The dataSize is checked against the cap before the buffer is allocated; a zero cluster size
    // can't be streamed.
    if (h.dataSize > cap || m_bytesPerCluster == 0) return ERROR_FILE_CORRUPT_CODE;
    std::vector<DataRun> runs;
    if (!DecodeRunList(h.runList, h.firstVcn, runs)) return ERROR_FILE_CORRUPT_CODE;
    StreamLayout layout;
    layout.runs = std::move(runs);
    layout.dataSize = h.dataSize;
    layout.initializedSize = h.initializedSize;
    layout.allocatedSize = h.allocatedSize;
    out.assign(static_cast<std::size_t>(h.dataSize), 0);
    BufferSink sink(out);
    DataStreamer streamer(m_volume, Geometry());
    const Status rc = streamer.StreamTo(layout, sink);
    // The record is marked partly unreadable only when the source failed before the value's end.
    if (rc != 0 && streamer.SourceFailedAt() < layout.dataSize) partUnreadable = true;
    return rc;
}

std::string CMFTRecord::DataDamage() const {
    // Resident data and data that wasn't found have no layout to check.
    if (!data.found || data.resident) return {};
    return LayoutDamage(data, Geometry());
}

Status CMFTRecord::ExtractFile(const std::uint8_t* recordBytes, std::uint64_t length, bool skipData,
                               platform::OutputFile* outputFile) {
    // Metadata alone is parsed only when there is no output file and the data is skipped.
    const bool metadataOnly = !outputFile && skipData;
    Status rc = Parse(recordBytes, length, metadataOnly ? ParseDepth::Metadata : ParseDepth::Data);
    if (rc != 0 || metadataOnly) return rc;

    // A record whose attributes break off may have lost its data with them:
    // that is damage, not an empty file.
    if (!data.found && attributesDamaged) data.complete = false;
    if (data.found) {
        if (std::string damage = DataDamage(); !damage.empty()) {
            log::Error(damage);
            return ERROR_FILE_CORRUPT_CODE;
        }
    }
    if (!outputFile) {
        if (!data.found) return data.complete ? 0 : ERROR_FILE_CORRUPT_CODE;
        std::uint64_t cap = kMaxInMemoryFileBytes;
        // Uncompressed non-resident data is also capped at the volume's size; for example, on a 1
        // GiB volume a dataSize of 2 GiB fails before any allocation.
        if (m_volume && m_volume->Size() != 0 && !data.resident && !data.compressed) cap = std::min(cap, m_volume->Size());
        if (data.dataSize > cap) return ERROR_NOT_ENOUGH_MEMORY_CODE;
        try {
            dataBuffer.assign(static_cast<std::size_t>(data.dataSize), 0);
        } catch (const std::bad_alloc&) {
            return ERROR_NOT_ENOUGH_MEMORY_CODE;
        }
        BufferSink sink(dataBuffer);
        rc = ExtractDataTo(sink);
        if (rc != 0) {
            // On failure the buffer is emptied, so a half-filled buffer is never returned.
            dataBuffer.clear();
            return rc;
        }
        dataLength = data.dataSize;
        return 0;
    }

    if (data.found) {
        // Either the data attribute's encryption flag or bit 0x4000 of the file attributes leads
        // to the note.
        if (data.encrypted || (standardInfo.fileAttributes & 0x4000))
            log::Message("The file is encrypted: its bytes are written as stored, still encrypted.");
        FileSink sink(*outputFile);
        rc = ExtractDataTo(sink);
        // The bytes actually written are recorded before any error is returned, and the full
        // dataSize only after SetSize succeeds.
        dataLength = sink.Written();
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

Status CMFTRecord::ExtractDataTo(DataSink& sink, std::uint64_t limit) {
    bytesRead = 0;
    if (!data.found) return 0;
    if (data.resident) {
        // Resident data is cut to `limit` bytes; a limit of 0 writes nothing.
        if (data.value.empty() || limit == 0) return 0;
        return sink.Write(0, data.value.first(static_cast<std::size_t>(std::min<std::uint64_t>(limit, data.value.size()))));
    }
    if (m_bytesPerCluster == 0) return ERROR_INVALID_PARAMETER_CODE;
    DataStreamer streamer(m_volume, Geometry());
    if (m_progress) streamer.SetProgressCallback(m_progress);
    Status rc = streamer.StreamTo(data, sink, limit);
    // The streamer's byte count is kept even when streaming fails.
    bytesRead = streamer.BytesRead();
    return rc;
}

}  // namespace kalvero
