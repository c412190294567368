// Writing out and reading the head of any row of the list, however it was
// found: a file of the current MFT through its record (the drive's own
// calls), a file found by its content from its extent on the volume.
#pragma once

#include "core/ErrorCodes.h"
#include "mft/FileDetail.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kalvero {
class CNTFSDrive;
}

namespace kalvero::deep {

// Creates `outputPath` new and writes the file's data into it, with the
// log lines of a retrieval. `bytesWritten` gets what was written.
[[nodiscard]] Status RetrieveFind(CNTFSDrive& drive, const FileDetail& file, const std::string& outputPath,
                                  std::uint64_t* bytesWritten = nullptr);

// The first `maxBytes` bytes of the file's data into `head` (a preview);
// `fullSize` gets its size.
[[nodiscard]] Status ReadFindHead(CNTFSDrive& drive, const FileDetail& file, std::size_t maxBytes,
                                  std::vector<std::uint8_t>& head, std::uint64_t& fullSize);

}  // namespace kalvero::deep
