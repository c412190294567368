#include "RetrievalRun.h"

#include "Log.h"
#include "NTFSDrive.h"
#include "OutputNames.h"

namespace kalvero {

namespace {

std::string FolderOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return path;
    return slash == 0 ? "/" : path.substr(0, slash);
}
}  // namespace

RetrievalSummary RetrieveFiles(CNTFSDrive& drive, const std::vector<FileDetail*>& records,
                               const std::string& destinationDir, const RetrievalCallbacks& callbacks) {
    log::Message("Started execution of ThreadCopyFiles");
    RetrievalSummary summary;
    int renameCounter = 0;
    int index = 0;
    std::string lastFolder = destinationDir;
    while (lastFolder.size() > 1 && lastFolder.back() == '/') lastFolder.pop_back();

    for (FileDetail* record : records) {
        log::Message(log::Format("Item %s is selected.", record->fileName.c_str()));
        std::string outputName;
        std::string outputPath =
            FormOutputPath(destinationDir, record->fileName, record->recordNumber, renameCounter, outputName);
        ++index;
        if (callbacks.onFileStarted) callbacks.onFileStarted(outputName, index);
        log::Message(log::Format("Started Retrieving of %s .", record->fileName.c_str()));
        log::Message(log::Format("Will be moved to: %s", outputPath.c_str()));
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
            log::Message(log::Format("Undeleting of %s SUCCESSFULL.", outputPath.c_str()));
        } else {
            ++summary.failed;
            log::Message(log::Format("Undeleting of %s FAILED.", outputPath.c_str()));
        }
        lastFolder = FolderOf(outputPath);
        if (callbacks.onFileDone) callbacks.onFileDone(result);
    }
    log::Message("No more selected items.");
    if (callbacks.onAllDone) callbacks.onAllDone();
    log::Message(log::Format("FINISHED!\nCheck %s", lastFolder.c_str()));
    return summary;
}

}  // namespace kalvero
