// What one retrieval did with each chosen file, for the end page: written
// and intact, written but likely damaged, failed and why, or not tried
// because the run stopped first. The copy worker fills it; the page reads it
// once the worker's stop event has come.
#pragma once

#include "core/ErrorCodes.h"
#include "mft/FileDetail.h"
#include "recovery/RetrievalRun.h"

#include <string>
#include <vector>

struct RetrievalReport {
    struct File {
        const kalvero::FileDetail* record = nullptr;
        bool tried = false;
        kalvero::Status status = 0;
        // Of a written file: what its state said when it was found.
        kalvero::FileIntegrity integrity = kalvero::FileIntegrity::Unknown;
        std::string outputPath;
        std::string partialPath;  // what was read of a failed file, or ""
    };
    // One per chosen file, in the order chosen.
    std::vector<File> files;
    // Why the run stopped before its end (the destination full, the source
    // gone), and the failure's code.
    kalvero::RunStop stoppedBy = kalvero::RunStop::None;
    kalvero::Status stopStatus = 0;
};
