// The copy loop shared by every front end: for each chosen record, find a
// free clean name in the destination folder and have the drive write the
// file there, counting what was written.
#pragma once

#include "ErrorCodes.h"
#include "FileDetail.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kalvero {

class CNTFSDrive;

struct RetrievalResult {
    std::uint32_t recordNumber = 0;
    std::string outputPath;
    Status status = 0;
    std::uint64_t bytes = 0;
    // A file that failed after it was created never keeps its real name:
    // what was written is renamed "<name>.partial" (free under the same
    // clash rules), and this is where it went. Empty when nothing was left
    // (nothing created, or the incomplete file had to be removed).
    std::string partialPath;
};

struct RetrievalCallbacks {
    // Before each file is written: its output name and 1-based index.
    std::function<void(const std::string& outputName, int index)> onFileStarted;
    std::function<void(const RetrievalResult& result)> onFileDone;
    // After the last file, before the closing log line.
    std::function<void()> onAllDone;
    // Polled before each file; true ends the run at once.
    std::function<bool()> stopRequested;
};

struct RetrievalSummary {
    int retrieved = 0;
    int failed = 0;
    bool stopped = false;
    std::uint64_t bytes = 0;
};

// `destinationDir` must exist. Writes the log lines of a retrieval run; names
// in them are escaped for display (see EscapeForDisplay).
RetrievalSummary RetrieveFiles(CNTFSDrive& drive, const std::vector<FileDetail*>& records,
                               const std::string& destinationDir, const RetrievalCallbacks& callbacks);

}  // namespace kalvero
