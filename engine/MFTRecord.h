// One FILE record turned into the facts the system needs: in use or not, the
// times and attribute flags, the file name, and the content of the unnamed
// $DATA stream, kept in memory or written to an output file.
#pragma once

#include "Attribute.h"
#include "DataRuns.h"
#include "ErrorCodes.h"
#include "Platform.h"

#include <cstdint>
#include <functional>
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

struct FileNameInfo {
    std::uint64_t parentReference = 0;
    std::uint64_t allocatedSize = 0;
    std::uint64_t realSize = 0;
    std::uint32_t flags = 0;
    std::uint8_t nameSpace = 0;
    std::string name;               // UTF-8
};

// Where the unnamed $DATA lies: a resident value, or runs in VCN order
// gathered from the base record and any extension records.
struct DataStreamInfo {
    bool found = false;
    bool resident = false;
    std::span<const std::uint8_t> value;
    std::vector<DataRun> runs;
    std::uint64_t dataSize = 0;
    std::uint64_t initializedSize = 0;
    std::uint64_t allocatedSize = 0;
    bool compressed = false;
    bool complete = true;           // every piece named by the attribute list was found
};

// Receives extracted bytes. Ranges never handed to Write are zeros.
class DataSink {
public:
    virtual ~DataSink() = default;
    // Room for reading `length` bytes at `position` straight into the sink,
    // when it keeps its bytes in memory; nullptr otherwise.
    virtual std::uint8_t* Direct(std::uint64_t position, std::size_t length) = 0;
    virtual Status Write(std::uint64_t position, std::span<const std::uint8_t> bytes) = 0;
    // Bytes that read as zeros; sinks that start out zeroed need do nothing.
    virtual void Zero(std::uint64_t /*position*/, std::uint64_t /*length*/) {}
    // Copies straight from the volume when the platform can do it without a
    // pass through user memory; ERROR_NOT_SUPPORTED otherwise.
    virtual Status CopyFrom(platform::VolumeSource& /*volume*/, std::uint64_t /*source*/, std::uint64_t /*position*/,
                            std::uint64_t /*length*/, std::uint64_t& copied) {
        copied = 0;
        return platform::ERROR_NOT_SUPPORTED_CODE;
    }
};

// A sink over memory the caller owns, zeroed beforehand (a value read into
// memory, the MFT image).
class BufferSink : public DataSink {
public:
    explicit BufferSink(std::span<std::uint8_t> bytes) : m_bytes(bytes) {}
    std::uint8_t* Direct(std::uint64_t position, std::size_t length) override;
    Status Write(std::uint64_t position, std::span<const std::uint8_t> bytes) override;

private:
    std::span<std::uint8_t> m_bytes;
};

class CMFTRecord {
public:
    // Finds another record of the same MFT (after fixups), for the pieces of
    // a file that live in extension records; an empty span when unknown.
    using RecordLookup = std::function<std::span<const std::uint8_t>(std::uint64_t recordNumber)>;
    using ProgressFn = std::function<void(std::uint64_t done, std::uint64_t total)>;

    CMFTRecord();
    virtual ~CMFTRecord();

    void SetDriveHandle(platform::VolumeSource* volume) { m_volume = volume; }
    Status SetRecordInfo(std::uint64_t volumeStartOffset, std::uint32_t recordSize, std::uint32_t bytesPerCluster);
    // Clusters on the volume; runs beyond it are damage (0: unknown).
    void SetVolumeClusters(std::uint64_t clusters) { m_volumeClusters = clusters; }
    void SetRecordLookup(RecordLookup lookup, std::uint64_t thisRecordNumber) {
        m_lookup = std::move(lookup);
        m_recordNumber = thisRecordNumber;
    }
    void SetProgressCallback(ProgressFn fn) { m_progress = std::move(fn); }

    // Parses the record (fixups already applied). Modes: metadata only
    // (skipData, no output file), memory (dataBuffer), file (outputFile).
    Status ExtractFile(const std::uint8_t* recordBytes, std::uint64_t length, bool skipData,
                       platform::OutputFile* outputFile);
    // Each call starts from scratch, so one object can serve a whole walk.
    // Parses the record and locates its data (runs included when
    // `decodeRuns`) without reading any of it.
    Status Parse(const std::uint8_t* recordBytes, std::uint64_t length, bool decodeRuns, bool readVolume);
    // Streams the unnamed $DATA into any sink (the MFT loader reads straight
    // into the MFT image this way). Needs a parsed record.
    Status ExtractDataTo(DataSink& sink);

    // Reads whole clusters from `cluster` until at least `count` bytes have
    // arrived; `buffer` must hold `count` rounded up to whole clusters.
    Status ReadRaw(std::uint64_t cluster, std::uint8_t* buffer, std::uint32_t& count);

    // Results of ExtractFile.
    bool inUse = false;
    bool isDirectory = false;
    bool isExtension = false;        // an extension record of another file
    bool attributesDamaged = false;  // the walk stopped at an attribute that does not fit
    bool hasStandardInfo = false;
    StandardInformation standardInfo;
    bool hasFileName = false;
    FileNameInfo fileNameValue;
    DataStreamInfo data;             // the unnamed $DATA, as located
    std::vector<std::uint8_t> dataBuffer;
    std::uint64_t dataLength = 0;
    // Bytes the last ExtractDataTo read from the volume.
    std::uint64_t bytesRead = 0;

private:
    Status LocateData(std::span<const std::uint8_t> record);
    Status AddExtensionPieces(std::span<const std::uint8_t> listValue, std::vector<AttributeHeader>& pieces,
                              std::vector<std::vector<std::uint8_t>>& keep);
    Status ReadAttributeValue(const AttributeHeader& h, std::vector<std::uint8_t>& out, std::uint64_t cap);
    Status ReadVolumeBytes(std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t* delivered = nullptr);

    platform::VolumeSource* m_volume = nullptr;
    std::span<const std::uint8_t> m_record;
    std::uint32_t m_recordSize = 1023;
    std::uint32_t m_currentAttributeOffset = 0;
    std::uint32_t m_bytesPerCluster = 0;
    std::uint64_t m_volumeStartOffset = 0;
    std::uint64_t m_volumeClusters = 0;
    std::uint64_t m_recordNumber = 0;
    RecordLookup m_lookup;
    ProgressFn m_progress;
    std::vector<std::vector<std::uint8_t>> m_extensionCopies;
    // Kept between calls so that a record object reused over a whole walk
    // allocates nothing per record.
    std::vector<AttributeHeader> m_dataPieces;
};

}  // namespace kalvero
