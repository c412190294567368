#include "recovery/RetrievalRun.h"

#include "core/Log.h"
#include "core/TextConv.h"
#include "deep/FindRetrieval.h"
#include "drive/NTFSDrive.h"
#include "platform/PlatformHost.h"
#include "platform/PlatformOutput.h"
#include "recovery/CleanFileName.h"
#include "recovery/OutputNames.h"

#include <string_view>
#include <vector>

namespace kalvero {

namespace {

// A name shown in a log line: the disk chose it, so it may hold anything.
std::string Shown(const std::string& text) { return EscapeForDisplay(text); }

// Clashes while renaming mean someone else is writing in the folder too;
// a few tries are enough, then the file is removed instead.
constexpr int kPartialRenameTries = 3;

// A failed file must not look like a recovered one: it gets a name that
// says it is incomplete, or, when that can't be done, it goes.
void SetAsidePartial(RetrievalResult& result, const std::string& outputName, int& renameCounter) {
    const std::string folder = platform::ParentFolder(result.outputPath);
    for (int attempt = 0; attempt < kPartialRenameTries; ++attempt) {
        std::string partialName;
        const std::string partial =
            FormOutputPath(folder, outputName + ".partial", result.recordNumber, renameCounter, partialName);
        const Status rc = platform::RenameNoReplace(result.outputPath, partial);
        if (rc == 0) {
            result.partialPath = partial;
            log::Message(log::Format("What was written of it is kept as %s .", Shown(partial).c_str()));
            return;
        }
        if (rc != ERROR_FILE_EXISTS_CODE) break;
    }
    if (platform::RemoveFile(result.outputPath) == 0)
        log::Message(log::Format("The incomplete file %s was removed.", Shown(result.outputPath).c_str()));
    else
        log::Error(log::Format("The incomplete file %s could be neither renamed nor removed.",
                               Shown(result.outputPath).c_str()));
}

// A file that failed: the name was free a moment ago, so something there
// now, unless the drive refused because it was taken, is what it created.
void SetAsideFailed(RetrievalResult& result, const std::string& outputName, int& renameCounter) {
    if (result.status == ERROR_FILE_EXISTS_CODE || !platform::PathExists(result.outputPath)) return;
    // Nothing was written to it (a destination full from the start): an
    // empty .partial would only be junk beside the real ones.
    if (result.bytes == 0) {
        if (platform::RemoveFile(result.outputPath) == 0)
            log::Message(log::Format("The empty file %s was removed.", Shown(result.outputPath).c_str()));
        return;
    }
    SetAsidePartial(result, outputName, renameCounter);
}

// Whether a failure ends the run, and how. A full destination fails every
// later file too. A source that has gone (unplugged, or a device or image
// that shrank to nothing) answers with no device, with an I/O error as a bad
// sector does, or with its end as an image cut short does: reading its first
// sector again tells them apart.
RunStop StopFor(CNTFSDrive& drive, const RetrievalResult& result) {
    switch (result.status) {
    case ERROR_DISK_FULL_CODE: return RunStop::DestinationFull;
    case ERROR_DEV_NOT_EXIST_CODE:
    case ERROR_NOT_READY_CODE:
    case ERROR_IO_DEVICE_CODE:
    case ERROR_HANDLE_EOF_CODE:
        if (drive.CheckSource() != 0) return RunStop::SourceGone;
        return result.status == ERROR_DEV_NOT_EXIST_CODE || result.status == ERROR_NOT_READY_CODE
                   ? RunStop::DestinationGone
                   : RunStop::None;
    default: return RunStop::None;
    }
}

// Ends the run on a failure no later file could escape, saying why.
bool Stops(CNTFSDrive& drive, const RetrievalResult& result, const std::string& name, RetrievalSummary& summary) {
    if (result.status == 0) return false;
    const RunStop stop = StopFor(drive, result);
    if (stop == RunStop::None) return false;
    summary.stoppedBy = stop;
    summary.stopStatus = result.status;
    log::Error(log::Format("The retrieval stopped: %s. The files after %s were not tried.",
                           stop == RunStop::DestinationFull ? "the destination is full"
                           : stop == RunStop::SourceGone    ? "the source can no longer be read"
                                                            : "the destination can no longer be written",
                           Shown(name).c_str()));
    return true;
}

// Counts a written file or stream into `summary`.
void Count(const RetrievalResult& result, RetrievalSummary& summary) {
    if (result.status == 0) {
        ++summary.retrieved;
        summary.bytes += result.bytes;
        switch (result.integrity) {
        case FileIntegrity::Intact: ++summary.intact; break;
        case FileIntegrity::LikelyDamaged: ++summary.damaged; break;
        case FileIntegrity::Unknown: ++summary.unknownState; break;
        }
    } else {
        ++summary.failed;
    }
}

// Why a folder below the destination was not entered: nothing is written
// through it, and the files that would go there fail.
void LogRefusedFolder(const std::string& folder, Status rc) {
    const char* why = rc == ERROR_STOPPED_ON_SYMLINK_CODE ? "is a link, which is never followed"
                      : rc == ERROR_NOT_SAME_DEVICE_CODE  ? "is another file system mounted inside the destination"
                      : rc == ERROR_ACCESS_DENIED_CODE    ? "lies on the source volume"
                                                          : "is not a folder";
    log::Error(log::Format("The folder %s %s: nothing is written into it.", Shown(folder).c_str(), why));
}

// Appends `name` to `out` as a folder of its own, cleaned and cut as a file
// name is; `starts` keeps where each folder began.
void AppendComponent(std::string& out, std::string_view name, std::uint32_t recordNumber, std::size_t maxNameBytes,
                     std::vector<std::size_t>& starts) {
    starts.push_back(out.size());
    out += platform::kPathSeparator;
    out += ShortenName(SafeOutputName(std::string(name), recordNumber), maxNameBytes);
}

// Appends each non-empty component of `path`, split at `separator`, to `out`
// as a folder of its own.
void AppendComponents(std::string& out, const std::string& path, char separator, std::uint32_t recordNumber,
                      std::size_t maxNameBytes, std::vector<std::size_t>& starts) {
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = path.find(separator, start);
        if (end == std::string::npos) end = path.size();
        if (end > start)
            AppendComponent(out, std::string_view(path).substr(start, end - start), recordNumber, maxNameBytes, starts);
        start = end + 1;
    }
}

// The folder part of a Windows path as a Recycle Bin companion holds it,
// without the drive ("C:") or the share ("\\server\share") it was on.
std::string WindowsFolderOf(const std::string& path) {
    std::string folder = path.substr(0, path.rfind('\\') == std::string::npos ? 0 : path.rfind('\\'));
    if (folder.size() >= 2 && folder[1] == ':' &&
        ((folder[0] >= 'A' && folder[0] <= 'Z') || (folder[0] >= 'a' && folder[0] <= 'z')))
        return folder.substr(2);
    if (folder.rfind("\\\\", 0) == 0) {
        // \\server\share\rest: the rest.
        std::size_t share = folder.find('\\', 2);
        std::size_t rest = share == std::string::npos ? std::string::npos : folder.find('\\', share + 1);
        return rest == std::string::npos ? std::string() : folder.substr(rest);
    }
    return folder;
}

}  // namespace

FileIntegrity IntegrityOf(const FileDetail& file) {
    if (!file.damage.empty() || file.state == FileState::Overwritten || file.state == FileState::PartlyOverwritten)
        return FileIntegrity::LikelyDamaged;
    return file.state == FileState::Excellent ? FileIntegrity::Intact : FileIntegrity::Unknown;
}

std::string TreeFolder(const std::string& destinationDir, const FileDetail& file, std::size_t maxNameBytes,
                       bool* cut) {
    std::string out = destinationDir;
    while (out.size() > 1 && platform::IsPathSeparator(out.back())) out.pop_back();
    if (cut) *cut = false;
    if (file.originalPath.empty() && !file.folder) {
        out += platform::kPathSeparator;
        out += kOrphansFolder;
        return out;
    }
    // The folders below the destination get what the longest path the
    // system takes leaves after the destination's own path and a file name.
    const std::size_t base = out.size();
    const std::size_t used = platform::AbsolutePath(out).size() + 1 + maxNameBytes;
    const std::size_t room = platform::MaxPathBytes() > used ? platform::MaxPathBytes() - used : 0;
    std::vector<std::size_t> starts;
    bool folderCut = false;
    if (!file.originalPath.empty()) {
        AppendComponents(out, WindowsFolderOf(file.originalPath), '\\', file.recordNumber, maxNameBytes, starts);
    } else {
        // Only the folders whose path fits are looked at, however deep the
        // file's folder lies.
        for (std::string_view name : file.folder.NamesWithin(room, folderCut))
            AppendComponent(out, name, file.recordNumber, maxNameBytes, starts);
    }
    // Cleaning lengthens a few names ("con" to "con_"): the deepest folders
    // go until the rest fits.
    while (!starts.empty() && out.size() - base > room) {
        out.resize(starts.back());
        starts.pop_back();
        folderCut = true;
    }
    if (cut) *cut = folderCut;
    return out;
}

RetrievalSummary RetrieveFiles(CNTFSDrive& drive, const std::vector<FileDetail*>& records,
                               const std::string& destinationDir, const RetrievalCallbacks& callbacks,
                               bool keepFolders, const std::vector<std::string>& sourceFiles) {
    log::Message("Started execution of ThreadCopyFiles");
    // Every file goes through the folder that was entered and checked for
    // it, never through a path that may have been changed since.
    const platform::EnteredFoldersScope entered;
    RetrievalSummary summary;
    int renameCounter = 0;
    int index = 0;
    std::string lastFolder = destinationDir;
    while (lastFolder.size() > 1 && platform::IsPathSeparator(lastFolder.back())) lastFolder.pop_back();
    const std::size_t maxNameBytes = keepFolders ? platform::MaxNameBytes(destinationDir) : 0;
    // TreeFolder's folders all begin with this; the last one made and
    // checked is entered again without a new walk.
    const std::string destination = lastFolder;
    std::string enteredFolder;

    for (FileDetail* record : records) {
        log::Message(log::Format("Item %s is selected.", Shown(record->fileName).c_str()));
        RetrievalResult result;
        result.recordNumber = record->recordNumber;
        // Where the file goes: its folder (made when the original folders
        // are kept) and a free name in it; a folder that can't be made is
        // the file's failure.
        std::string folder = destinationDir;
        Status folderError = 0;
        if (keepFolders) {
            folder = TreeFolder(destinationDir, *record, maxNameBytes, &result.folderCut);
            std::string refused;
            if (folder != enteredFolder)
                folderError = platform::MakeFoldersInside(destination, folder.substr(destination.size()), sourceFiles,
                                                          refused);
            if (folderError == 0) enteredFolder = folder;
            if (!refused.empty()) LogRefusedFolder(refused, folderError);
        }
        std::string outputName = record->fileName;
        if (folderError != 0) {
            log::Error(log::Format("Can't create the folder %s for %s .", Shown(folder).c_str(),
                                   Shown(record->fileName).c_str()));
            result.outputPath = folder;
        } else {
            result.outputPath = FormOutputPath(folder, record->fileName, record->recordNumber, renameCounter, outputName);
        }
        ++index;
        if (callbacks.onFileStarted) callbacks.onFileStarted(outputName, index);
        if (folderError == 0 && result.folderCut)
            log::Message(log::Format("The folder of %s is deeper than the destination can hold: it goes into %s, "
                                     "the deepest of its folders that fits.",
                                     Shown(record->fileName).c_str(), Shown(folder).c_str()));
        if (folderError == 0) {
            log::Message(log::Format("Started Retrieving of %s .", Shown(record->fileName).c_str()));
            log::Message(log::Format("Will be moved to: %s", Shown(result.outputPath).c_str()));
        }
        if (callbacks.stopRequested && callbacks.stopRequested()) {
            summary.stopped = true;
            return summary;
        }
        if (folderError != 0) {
            result.status = folderError;
            result.folderFailed = true;
            ++summary.failed;
        } else {
            result.status = deep::RetrieveFind(drive, *record, result.outputPath, &result.bytes);
            result.integrity = IntegrityOf(*record);
            Count(result, summary);
            if (result.status == 0) {
                log::Message(log::Format("Undeleting of %s SUCCESSFULL.", Shown(result.outputPath).c_str()));
            } else {
                log::Message(log::Format("Undeleting of %s FAILED.", Shown(result.outputPath).c_str()));
                SetAsideFailed(result, outputName, renameCounter);
            }
            lastFolder = platform::ParentFolder(result.outputPath);
        }
        if (callbacks.onFileDone) callbacks.onFileDone(result);
        if (Stops(drive, result, record->fileName, summary)) break;
    }
    if (summary.stoppedBy == RunStop::None) log::Message("No more selected items.");
    if (callbacks.onAllDone) callbacks.onAllDone();
    log::Message(log::Format("FINISHED!\nCheck %s", Shown(lastFolder).c_str()));
    return summary;
}

RetrievalSummary RetrieveStreams(CNTFSDrive& drive, const std::vector<FileDetail*>& records,
                                 const std::map<std::uint32_t, std::string>& written,
                                 const RetrievalCallbacks& callbacks) {
    RetrievalSummary summary;
    int renameCounter = 0;
    int index = 0;
    for (const FileDetail* record : records) {
        const auto file = written.find(record->recordNumber);
        if (file == written.end()) continue;
        const std::string folder = platform::ParentFolder(file->second);
        for (const StreamDetail& stream : record->streams) {
            RetrievalResult result;
            result.recordNumber = record->recordNumber;
            std::string outputName;
            result.outputPath = FormOutputPath(folder, record->fileName + "_" + stream.name, record->recordNumber,
                                               renameCounter, outputName);
            ++index;
            if (callbacks.onFileStarted) callbacks.onFileStarted(outputName, index);
            if (callbacks.stopRequested && callbacks.stopRequested()) {
                summary.stopped = true;
                return summary;
            }
            result.status =
                drive.RetrieveStreamToDestination(record->recordNumber, stream.name, result.outputPath, &result.bytes);
            result.integrity = IntegrityOf(*record);
            Count(result, summary);
            if (result.status != 0) SetAsideFailed(result, outputName, renameCounter);
            if (callbacks.onFileDone) callbacks.onFileDone(result);
            if (Stops(drive, result, record->fileName + ":" + stream.name, summary)) return summary;
        }
    }
    return summary;
}

}  // namespace kalvero
