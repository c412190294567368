#include "recovery/OutputNames.h"

#include "core/TextConv.h"
#include "platform/PlatformHost.h"
#include "recovery/CleanFileName.h"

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
    if (dir.empty() || !platform::IsPathSeparator(dir.back())) dir += platform::kPathSeparator;
    const std::size_t maxName = platform::MaxNameBytes(destinationDir);

    // Cutting a name short may leave it ending in a dot or a space again.
    const auto fit = [maxName](const std::string& whole) {
        std::string cut = ShortenName(whole, maxName);
        TrimNameEnd(cut);
        return cut;
    };
    std::string name = fit(SafeOutputName(fileName, recordNumber));
    // Anything already there counts as taken, a folder or a link as much as
    // a file: the retrieved file must get a place of its own.
    while (platform::PathExists(dir + name)) {
        ++renameCounter;
        name = fit(std::to_string(renameCounter) + "_" + name);
    }
    outputName = name;
    return platform::AbsolutePath(dir + name);
}

}  // namespace kalvero
