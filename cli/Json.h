// kalvero-cli's JSON output: the listing (list --json) and the results of a
// recovery (recover --json), one object per file.
#pragma once

#include "recovery/ScanRun.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace kalvero::cli {

// A JSON string literal for UTF-8 text.
std::string JsonString(std::string_view text);

// The listing as one JSON array on `out`; with `streams`, each file's
// alternate data streams too. Ids as ListingId gives them.
void PrintJsonList(std::FILE* out, const std::vector<ScanRow>& rows, bool streams, std::uint32_t bytesPerCluster);

// A recovery's results as one JSON array, printed a file at a time as the
// files are done.
class JsonResults {
public:
    explicit JsonResults(std::FILE* out) : m_out(out) {}
    // `id` as the listing shows it; `record`, the record number as JSON, is
    // "null" for a file that no record of the MFT describes. `partial`:
    // where what was written of a failed file went, or "". `intact`: 1
    // intact, 0 likely damaged, -1 not known (or not written); `state`: the
    // written file's state as the listing words it, or "".
    void Add(const std::string& id, const std::string& record, const std::string& path, bool ok, std::uint64_t bytes,
             const std::string& error, const std::string& partial, int intact, const std::string& state);
    // Ends the array (an empty one when nothing was added).
    void Close();

private:
    std::FILE* m_out;
    bool m_first = true;
};

}  // namespace kalvero::cli
