// One FILE record turned into the facts the system needs: in use or not, the
// times and attribute flags, the file name, and the content of the unnamed
// $DATA stream, kept in memory or written to an output file.
#pragma once

#include "core/ErrorCodes.h"
#include "mft/DataStream.h"
#include "mft/RecordRead.h"
#include "ntfs/Attribute.h"
#include "ntfs/DataRuns.h"
#include "platform/PlatformDevice.h"
#include "platform/PlatformOutput.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kalvero {

struct StandardInformation {
    std::uint64_t creationTime = 0;
    std::uint64_t modificationTime = 0;
    std::uint64_t mftChangeTime = 0;
    std::uint64_t accessTime = 0;
    std::uint32_t fileAttributes = 0;
    std::uint32_t maxVersions = 0;
};

inline constexpr std::uint8_t FILE_NAME_POSIX = 0;
inline constexpr std::uint8_t FILE_NAME_WIN32 = 1;
inline constexpr std::uint8_t FILE_NAME_DOS = 2;
inline constexpr std::uint8_t FILE_NAME_WIN32_AND_DOS = 3;

// The most a file read whole into memory may claim. That read serves
// tests, fuzzing and small files; what users recover is streamed to a
// file. A hostile record can claim gigabytes of holes, and asking for them
// all at once is a refusal, not an allocation.
inline constexpr std::uint64_t kMaxInMemoryFileBytes = 64u * 1024 * 1024;

struct FileNameInfo {
    std::uint64_t parentReference = 0;
    std::uint64_t allocatedSize = 0;
    std::uint64_t realSize = 0;
    std::uint32_t flags = 0;
    std::uint8_t nameSpace = 0;
    std::string name;               // UTF-8
};

// A named $DATA (an alternate data stream) as the record lists it.
struct NamedStreamInfo {
    std::string name;               // UTF-8
    std::uint64_t size = 0;
    bool resident = false;
};

// How far CMFTRecord::Parse goes.
enum class ParseDepth {
    // The names, times and flags, from MFT records alone: a non-resident
    // attribute list is left unread (the data is then marked incomplete)
    // and the data's runs are not decoded.
    Metadata,
    // Also where the data lies: its runs decoded, a non-resident attribute
    // list read from the volume.
    Data,
};

class CMFTRecord {
public:
    // Finds another record of the same MFT (after fixups), for the pieces of
    // a file that live in extension records.
    using RecordLookup = std::function<RecordRead(std::uint64_t recordNumber)>;
    using ProgressFn = std::function<void(std::uint64_t done, std::uint64_t total)>;

    CMFTRecord();
    virtual ~CMFTRecord();

    void SetDriveHandle(platform::VolumeSource* volume) { m_volume = volume; }
    [[nodiscard]] Status SetRecordInfo(std::uint64_t volumeStartOffset, std::uint32_t recordSize,
                                       std::uint32_t bytesPerCluster);
    // Clusters on the volume; runs beyond it are damage (0: unknown).
    void SetVolumeClusters(std::uint64_t clusters) { m_volumeClusters = clusters; }
    void SetRecordLookup(RecordLookup lookup, std::uint64_t thisRecordNumber) {
        m_lookup = std::move(lookup);
        m_recordNumber = thisRecordNumber;
    }
    void SetProgressCallback(ProgressFn fn) { m_progress = std::move(fn); }
    // Which $DATA the record's "data" is: "" (the default) for the unnamed
    // stream, else the name of an alternate data stream (UTF-8).
    void SetStreamName(std::string name) { m_streamName = std::move(name); }
    // Whether Parse also lists the record's named streams (namedStreams).
    void SetListStreams(bool list) { m_listStreams = list; }

    // Parses the record (fixups already applied). Modes: metadata only
    // (skipData, no output file), memory (dataBuffer), file (outputFile).
    // Memory mode refuses data larger than kMaxInMemoryFileBytes with
    // ERROR_NOT_ENOUGH_MEMORY.
    [[nodiscard]] Status ExtractFile(const std::uint8_t* recordBytes, std::uint64_t length, bool skipData,
                                     platform::OutputFile* outputFile);
    // Each call starts from scratch, so one object can serve a whole walk.
    // Parses the record to `depth` and locates its data without reading any
    // of it.
    [[nodiscard]] Status Parse(const std::uint8_t* recordBytes, std::uint64_t length, ParseDepth depth);
    // Streams the located $DATA into any sink, up to `limit` bytes of its
    // content. Needs a parsed record.
    [[nodiscard]] Status ExtractDataTo(DataSink& sink, std::uint64_t limit = ~std::uint64_t{0});
    // Why the located data can't be written out as it stands ("" when it
    // can): a size its clusters don't back.
    std::string DataDamage() const;

    // Results of ExtractFile.
    bool inUse = false;
    bool isDirectory = false;
    bool isExtension = false;        // an extension record of another file
    bool attributesDamaged = false;  // the walk stopped at an attribute that does not fit
    // The source failed to give a piece of the record's description (its
    // attribute list, an extension record): what is missing is unread, not
    // damaged on the disk.
    bool partUnreadable = false;
    std::uint16_t sequenceNumber = 0;
    bool hasStandardInfo = false;
    StandardInformation standardInfo;
    bool hasFileName = false;
    FileNameInfo fileNameValue;
    StreamLayout data;               // the chosen $DATA, as located
    std::vector<NamedStreamInfo> namedStreams;   // with SetListStreams
    std::vector<std::uint8_t> dataBuffer;
    std::uint64_t dataLength = 0;
    // Bytes the last ExtractDataTo read from the volume.
    std::uint64_t bytesRead = 0;
    // Extension records read for this record (each once).
    std::uint64_t extensionReads = 0;

private:
    // The steps of Parse.
    void ClearResults();
    bool ReadHeader();
    // The base record's attributes taken in; its attribute list, if any.
    std::optional<AttributeHeader> WalkBaseRecord();
    // Takes the chosen $DATA as resident data when its first piece is.
    bool TakeResidentData();
    // Whether the base record's first data piece holds all of the runs.
    bool BaseHoldsAllRuns() const;
    // The non-resident data's sizes and flags from its first piece, and its
    // runs from all pieces when `decodeRuns`.
    void LocateRuns(bool decodeRuns);
    void TakeAttribute(const AttributeHeader& h, bool inBase);
    bool WantsData(const AttributeHeader& h) const;
    Status ReadExtensions(const AttributeHeader& list, bool readVolume, bool needData);
    Status ReadAttributeValue(const AttributeHeader& h, std::vector<std::uint8_t>& out, std::uint64_t cap);
    VolumeGeometry Geometry() const;

    platform::VolumeSource* m_volume = nullptr;
    std::span<const std::uint8_t> m_record;
    std::uint32_t m_recordSize = 1023;
    std::uint32_t m_bytesPerCluster = 0;
    std::uint64_t m_volumeStartOffset = 0;
    std::uint64_t m_volumeClusters = 0;
    std::uint64_t m_recordNumber = 0;
    std::string m_streamName;
    bool m_listStreams = false;
    RecordLookup m_lookup;
    ProgressFn m_progress;
    std::vector<std::vector<std::uint8_t>> m_extensionCopies;
    // Kept between calls so that a record object reused over a whole walk
    // allocates nothing per record.
    std::vector<AttributeHeader> m_dataPieces;
    std::vector<std::uint64_t> m_extensionNumbers;
};

}  // namespace kalvero
