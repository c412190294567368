// The copy loop shared by every front end: for each chosen record, find a
// free clean name in the destination folder (or, keeping the original
// folders, in the file's own folder recreated below it) and have the drive
// write the file there, counting what was written.
#pragma once

#include "core/ErrorCodes.h"
#include "mft/FileDetail.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kalvero {

class CNTFSDrive;

// What a written file is likely to hold, from its state when it was found:
// every cluster still held its data (intact), other data was written over
// some of them (likely damaged), or the volume could not tell (no cluster
// bitmap: unknown).
enum class FileIntegrity : std::uint8_t { Intact, LikelyDamaged, Unknown };
FileIntegrity IntegrityOf(const FileDetail& file);

// Why a run ended before its last file: every later file would have failed
// the same way.
enum class RunStop : std::uint8_t { None, DestinationFull, SourceGone, DestinationGone };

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
    // The file's folder could not be created (keeping the original folders);
    // `outputPath` is then that folder and nothing was written.
    bool folderFailed = false;
    // Of a written file (status 0).
    FileIntegrity integrity = FileIntegrity::Unknown;
    // The file's folder lay deeper than the destination can hold: it was
    // written into the deepest of its folders that fits (see TreeFolder).
    bool folderCut = false;
};

struct RetrievalCallbacks {
    // Before each file is written: its output name and 1-based index.
    std::function<void(const std::string& outputName, int index)> onFileStarted;
    std::function<void(const RetrievalResult& result)> onFileDone;
    // After the last file (or the one that ended the run: see RunStop),
    // before the closing log line.
    std::function<void()> onAllDone;
    // Polled before each file; true ends the run at once.
    std::function<bool()> stopRequested;
};

struct RetrievalSummary {
    int retrieved = 0;
    int failed = 0;
    // The retrieved ones by integrity.
    int intact = 0;
    int damaged = 0;
    int unknownState = 0;
    // Cancelled through stopRequested.
    bool stopped = false;
    // Ended by a failure no later file could escape; `stopStatus` is the
    // failure's own code. The files after it were not tried.
    RunStop stoppedBy = RunStop::None;
    Status stopStatus = 0;
    std::uint64_t bytes = 0;
};

// Where files whose folder is no longer known go when the original folders
// are kept: one folder of their own beside the recreated ones.
inline constexpr const char* kOrphansFolder = "folder unknown";

// The folder that keeps `file`'s original place below `destinationDir`: for
// a Recycle Bin file whose companion gave its former path, that path's
// folder (drive letter dropped); else the folder it was deleted from; the
// orphans' folder when neither is known. Each component is cleaned as a
// file name is (no component can climb out or hide a separator) and cut to
// `maxNameBytes`. A folder deeper than the longest path the system takes
// (platform::MaxPathBytes, with room for a file name) leaves the deepest of
// its folders that fits, and `cut` (when given) says so.
std::string TreeFolder(const std::string& destinationDir, const FileDetail& file, std::size_t maxNameBytes,
                       bool* cut = nullptr);

// `destinationDir` must exist. Writes the log lines of a retrieval run; names
// in them are escaped for display (see EscapeForDisplay). With
// `keepFolders`, each file goes to its TreeFolder, created as needed
// (private, and handed to the output owner, as every output is) and entered
// without following links or crossing mounts, each folder checked against
// `sourceFiles` (the source's files, see SourceFiles) as the destination is:
// a folder refused fails the files that would go there, the rest go on.
RetrievalSummary RetrieveFiles(CNTFSDrive& drive, const std::vector<FileDetail*>& records,
                               const std::string& destinationDir, const RetrievalCallbacks& callbacks,
                               bool keepFolders = false, const std::vector<std::string>& sourceFiles = {});

// The alternate data streams (FileDetail::streams) of the files a run has
// written, `written` naming where each file went by its record number
// (files not in it are passed over). Each stream goes beside its file as
// "<file name>_<stream name>", under the same name rules as a file, and is
// reported through `callbacks` as a file of its own: a stream that fails
// part way is set aside as ".partial" as a file is.
RetrievalSummary RetrieveStreams(CNTFSDrive& drive, const std::vector<FileDetail*>& records,
                                 const std::map<std::uint32_t, std::string>& written,
                                 const RetrievalCallbacks& callbacks);

}  // namespace kalvero
