#include "OutputNames.h"

#include "CleanFileName.h"
#include "Platform.h"
#include "TextConv.h"

namespace kalvero {

namespace {
// An extension longer than this is part of the name, not a type to keep.
constexpr std::size_t kMaxKeptExtension = 32;
}

std::string ShortenName(const std::string& name, std::size_t maxBytes) {
    if (name.size() <= maxBytes) return name;
    std::size_t dot = name.rfind('.');
    std::string ext;
    if (dot != std::string::npos && dot > 0 && name.size() - dot <= kMaxKeptExtension && name.size() - dot < maxBytes / 2)
        ext = name.substr(dot);
    std::string stem = name.substr(0, name.size() - ext.size());
    stem.resize(Utf8PrefixLength(stem, maxBytes - ext.size()));
    return stem + ext;
}

std::string FormOutputPath(const std::string& destinationDir, const std::string& fileName,
                           std::uint32_t recordNumber, int& renameCounter, std::string& outputName) {
    std::string dir = destinationDir;
    if (dir.empty() || dir.back() != platform::kPathSeparator) dir += platform::kPathSeparator;
    const std::size_t maxName = platform::MaxNameBytes(destinationDir);

    std::string name = ShortenName(SafeOutputName(fileName, recordNumber), maxName);
    // Anything already there counts as taken, a folder or a link as much as
    // a file: the retrieved file must get a place of its own.
    while (platform::PathExists(dir + name)) {
        ++renameCounter;
        name = ShortenName(std::to_string(renameCounter) + "_" + name, maxName);
    }
    outputName = name;
    return platform::AbsolutePath(dir + name);
}

}  // namespace kalvero
