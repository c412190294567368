#include "RetrievalRun.h"

#include "Log.h"
#include "NTFSDrive.h"
#include "OutputNames.h"
#include "Platform.h"
#include "TextConv.h"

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

}  // namespace

RetrievalSummary RetrieveFiles(CNTFSDrive& drive, const std::vector<FileDetail*>& records,
                               const std::string& destinationDir, const RetrievalCallbacks& callbacks) {
    log::Message("Started execution of ThreadCopyFiles");
    RetrievalSummary summary;
    int renameCounter = 0;
    int index = 0;
    std::string lastFolder = destinationDir;
    while (lastFolder.size() > 1 && platform::IsPathSeparator(lastFolder.back())) lastFolder.pop_back();

    for (FileDetail* record : records) {
        log::Message(log::Format("Item %s is selected.", Shown(record->fileName).c_str()));
        std::string outputName;
        std::string outputPath =
            FormOutputPath(destinationDir, record->fileName, record->recordNumber, renameCounter, outputName);
        ++index;
        if (callbacks.onFileStarted) callbacks.onFileStarted(outputName, index);
        log::Message(log::Format("Started Retrieving of %s .", Shown(record->fileName).c_str()));
        log::Message(log::Format("Will be moved to: %s", Shown(outputPath).c_str()));
        if (callbacks.stopRequested && callbacks.stopRequested()) {
            summary.stopped = true;
            return summary;
        }
        RetrievalResult result;
        result.recordNumber = record->recordNumber;
        result.outputPath = outputPath;
        result.status = drive.RetreiveAndWriteFileToDestination(record->recordNumber, outputPath, &result.bytes);
        if (result.status == 0) {
            ++summary.retrieved;
            summary.bytes += result.bytes;
            log::Message(log::Format("Undeleting of %s SUCCESSFULL.", Shown(outputPath).c_str()));
        } else {
            ++summary.failed;
            log::Message(log::Format("Undeleting of %s FAILED.", Shown(outputPath).c_str()));
            // The name was free a moment ago; something there now, unless
            // the drive refused because it was taken, is what it created.
            if (result.status != ERROR_FILE_EXISTS_CODE && platform::PathExists(outputPath))
                SetAsidePartial(result, outputName, renameCounter);
        }
        lastFolder = platform::ParentFolder(outputPath);
        if (callbacks.onFileDone) callbacks.onFileDone(result);
    }
    log::Message("No more selected items.");
    if (callbacks.onAllDone) callbacks.onAllDone();
    log::Message(log::Format("FINISHED!\nCheck %s", Shown(lastFolder).c_str()));
    return summary;
}

}  // namespace kalvero
