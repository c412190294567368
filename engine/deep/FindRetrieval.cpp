/*
 * Retrieves and previews deep-scan finds according to how each was found. Record finds go to the
 * drive's own record routines, carves are copied straight from their extent on the source, and
 * leftover records are read again from their position and handed to the drive as record bytes.
 * Writes try the platform's range copy first and finish through a buffer whatever it left.
 * Failures are logged and returned as a status, and the bytes written are reported even when a
 * write fails.
 */
#include "deep/FindRetrieval.h"

#include "core/CheckedMath.h"
#include "core/Log.h"
#include "deep/LeftoverRecords.h"
#include "drive/NTFSDrive.h"
#include "platform/PlatformHost.h"
#include "platform/PlatformOutput.h"

#include <algorithm>
#include <memory>
#include <new>

namespace kalvero::deep {

namespace {

// Bytes copied at once when the system can't copy inside the kernel.
constexpr std::size_t kCopyBytes = std::size_t{1} << 20;

// Where a carved file's bytes lie on the source; nothing when the extent
// is not inside the volume (a find of another volume, or damage).
std::optional<std::uint64_t> ExtentOnSource(const CNTFSDrive& drive, const FileDetail& file) {
    platform::VolumeSource* volume = drive.VolumeClusters();
    if (!volume) return std::nullopt;
    const VolumeGeometry g = drive.Layout();
    // Checked additions give nothing rather than wrapping when an offset or size is near 2^64.
    auto start = CheckedAdd(g.volumeStart, file.position);
    auto end = start ? CheckedAdd(*start, file.fileSize) : std::nullopt;
    // A source size of 0 is taken as unknown and bounds nothing. Example: volume at 1,048,576,
    // position 4096, size 10,000 gives an end of 1,062,672, which must not pass the source's size.
    if (!end || (volume->Size() != 0 && *end > volume->Size())) return std::nullopt;
    return start;
}

Status CopyExtent(platform::VolumeSource& volume, std::uint64_t from, std::uint64_t length,
                  platform::OutputFile& file, std::uint64_t& written) {
    written = 0;
    std::uint64_t copied = 0;
    Status rc = platform::CopyRange(volume, from, file, 0, length, copied);
    written = copied;
    // Done when the kernel copied the whole length.
    if (rc == 0 && copied == length) return 0;
    // Any error other than "not supported" ends the copy; otherwise the loop goes on from
    // `written`, so a partial kernel copy is resumed rather than repeated.
    if (rc != 0 && rc != ERROR_NOT_SUPPORTED_CODE) return rc;
    // What the kernel did not copy, through memory.
    std::vector<std::uint8_t> buffer;
    try {
        // At most 1 MiB, or less when less is left: with 300 KiB to go, the buffer is 300 KiB.
        buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kCopyBytes, length - written)));
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY_CODE;
    }
    while (written < length) {
        // The last piece is shortened to what is left.
        const auto piece = std::span<std::uint8_t>(buffer).first(
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - written)));
        // A short read is an error here; the copy does not skip unreadable bytes.
        if (Status r = platform::ReadExactly(volume, from + written, piece); r != 0) return r;
        if (Status r = file.WriteAt(written, piece); r != 0) return r;
        written += piece.size();
    }
    return 0;
}

Status RetrieveCarved(CNTFSDrive& drive, const FileDetail& file, const std::string& outputPath,
                      std::uint64_t* bytesWritten) {
    auto from = ExtentOnSource(drive, file);
    if (!from) {
        log::Error("The file's extent does not lie inside the volume.");
        log::Message(log::Format("Extracting file '%s' FAILED!!!", outputPath.c_str()));
        return ERROR_FILE_CORRUPT_CODE;
    }
    Status rc = 0;
    std::unique_ptr<platform::OutputFile> out;
    // An overlong path fails with its own code before any file is created.
    if (outputPath.size() > platform::MaxPathBytes())
        rc = ERROR_FILENAME_EXCED_RANGE_CODE;
    else
        out = platform::CreateNewFile(outputPath, rc);
    // `rc` holds either the path-length error or whatever CreateNewFile reported.
    if (!out) {
        log::Error(log::Format("Unable to open file \"%s\" for write.", outputPath.c_str()));
        return rc;
    }
    log::Message(log::Format("Extracting file '%s'.", outputPath.c_str()));
    std::uint64_t written = 0;
    rc = CopyExtent(*drive.VolumeClusters(), *from, file.fileSize, *out, written);
    // The size is set only after a full copy.
    if (rc == 0) rc = out->SetSize(file.fileSize);
    // The file is always closed; a close error is returned only when nothing failed before it.
    const Status closeRc = out->Close();
    if (rc == 0) rc = closeRc;
    if (bytesWritten) *bytesWritten = written;
    if (rc == 0) {
        log::Message("Extracted a file.");
        return 0;
    }
    log::Message(log::Format("Extracting file '%s' FAILED!!!", outputPath.c_str()));
    return rc;
}

// A leftover record read again from where it was found: it was never kept
// in memory, and it must still be the record that was listed.
RecordRead LeftoverAgain(const CNTFSDrive& drive, const FileDetail& file, std::vector<std::uint8_t>& scratch) {
    platform::VolumeSource* volume = drive.VolumeClusters();
    if (!volume) return RecordRead::Failed(ERROR_NOT_SUPPORTED_CODE);
    // The record is read from its found position on the volume, offset by where the volume starts
    // on the source.
    return ReadLeftoverRecord(*volume, drive.Layout().volumeStart, file.position, scratch);
}

Status RetrieveLeftover(CNTFSDrive& drive, const FileDetail& file, const std::string& outputPath,
                        std::uint64_t* bytesWritten) {
    std::vector<std::uint8_t> scratch;
    const RecordRead read = LeftoverAgain(drive, file, scratch);
    if (!read.Ok()) {
        if (read.state == RecordState::Unreadable)
            log::Error(log::Format("The leftover MFT record at byte %llu of the volume could not be read (error "
                                   "code %u).",
                                   static_cast<unsigned long long>(file.position), read.error));
        else
            log::Error(log::Format("The leftover MFT record at byte %llu of the volume is no longer a record.",
                                   static_cast<unsigned long long>(file.position)));
        log::Message(log::Format("Extracting file '%s' FAILED!!!", outputPath.c_str()));
        // A read error passes through as it is; any other failed state means the bytes there no
        // longer form a record.
        return read.state == RecordState::Unreadable ? read.error : ERROR_FILE_CORRUPT_CODE;
    }
    return drive.RetrieveRecord(read.bytes, outputPath, bytesWritten);
}

}  // namespace

Status RetrieveFind(CNTFSDrive& drive, const FileDetail& file, const std::string& outputPath,
                    std::uint64_t* bytesWritten) {
    // Zeroed first so every path, including an unknown foundBy, leaves it defined.
    if (bytesWritten) *bytesWritten = 0;
    switch (file.foundBy) {
    case FoundBy::Record: return drive.RetreiveAndWriteFileToDestination(file.recordNumber, outputPath, bytesWritten);
    case FoundBy::Content: return RetrieveCarved(drive, file, outputPath, bytesWritten);
    case FoundBy::LeftoverRecord: return RetrieveLeftover(drive, file, outputPath, bytesWritten);
    }
    // Reached only for a foundBy value outside the three handled cases.
    return ERROR_NOT_SUPPORTED_CODE;
}

Status ReadFindHead(CNTFSDrive& drive, const FileDetail& file, std::size_t maxBytes, std::vector<std::uint8_t>& head,
                    std::uint64_t& fullSize) {
    head.clear();
    fullSize = 0;
    switch (file.foundBy) {
    case FoundBy::Record: return drive.ReadFileHead(file.recordNumber, maxBytes, head, fullSize);
    case FoundBy::Content: {
        auto from = ExtentOnSource(drive, file);
        if (!from) return ERROR_FILE_CORRUPT_CODE;
        // A carve's full size is its recorded size, however little of it is read.
        fullSize = file.fileSize;
        try {
            // Reads at most maxBytes, or the whole file when it is smaller.
            head.resize(static_cast<std::size_t>(std::min<std::uint64_t>(maxBytes, file.fileSize)));
        } catch (const std::bad_alloc&) {
            return ERROR_NOT_ENOUGH_MEMORY_CODE;
        }
        Status rc = platform::ReadExactly(*drive.VolumeClusters(), *from, head);
        // A failed read leaves no partial head for the caller.
        if (rc != 0) head.clear();
        return rc;
    }
    case FoundBy::LeftoverRecord: {
        std::vector<std::uint8_t> scratch;
        const RecordRead read = LeftoverAgain(drive, file, scratch);
        if (!read.Ok()) return read.state == RecordState::Unreadable ? read.error : ERROR_FILE_CORRUPT_CODE;
        // The head is read from the record bytes just read again, not from a stored copy.
        return drive.ReadRecordHead(read.bytes, maxBytes, head, fullSize);
    }
    }
    return ERROR_NOT_SUPPORTED_CODE;
}

}  // namespace kalvero::deep
