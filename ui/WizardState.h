// What the wizard's pages share: the engine and what its scan found, the
// source and destination the user chose, and the counts of the last
// retrieval. One struct, owned by the wizard; each page reads and writes the
// fields it is about.
#pragma once

#include "mft/FileDetail.h"
#include "RetrievalReport.h"

#include <wx/string.h>

#include <cstdint>
#include <memory>

class FileListCtrl;
namespace kalvero {
class CNTFSDrive;
}

struct WizardState {
    // Never freed: an aborted scan's thread may still use them, and the
    // process ends when the wizard returns.
    kalvero::CNTFSDrive* drive = nullptr;
    kalvero::DeletedFileHashMap* deletedFiles = nullptr;
    // The select files page's list, which the scan fills.
    FileListCtrl* fileList = nullptr;
    // The chosen source: a block device such as /dev/sdb1 or an image file
    // (on Windows a root such as C:\). Threads read it while they run, so a
    // page changes it only while no worker does.
    wxString sourceDrive;
    // The destination folder; ends with the path separator once written.
    wxString destinationDir;
    // Whether the next scan runs the deep scan after the quick one (the
    // source page's choice, off at first: it reads the whole volume).
    bool deepScan = false;
    // Whether the list holds what a deep scan found: the select files page
    // then no longer offers one.
    bool deepScanned = false;
    // Whether a retrieval recreates each file's original folder below the
    // destination (the destination page's choice).
    bool keepFolders = false;
    // Of the last retrieval: the files written, and the files chosen.
    std::int32_t retrievedCount = 0;
    std::int32_t selectedCount = 0;
    // What became of each file of the last retrieval.
    std::shared_ptr<RetrievalReport> lastRetrieval;
};
