// Where a recovered file goes: a clean name, short enough for the
// destination's file system, that is free in the destination folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kalvero {

// Cuts `name` to at most `maxBytes` bytes on a character boundary, keeping
// its extension.
std::string ShortenName(const std::string& name, std::size_t maxBytes);

// Forms the output path for one file of a retrieval run: cleans the name,
// shortens it, and while something already exists under it renames it
// "%d_%s" with the run's `renameCounter` (raised by one per rename, over all
// files of the run). `destinationDir` is the folder; `outputName` receives
// the name chosen. Returns the absolute path.
std::string FormOutputPath(const std::string& destinationDir, const std::string& fileName,
                           std::uint32_t recordNumber, int& renameCounter, std::string& outputName);

}  // namespace kalvero
