#include "RetrievalRun.h"

#include "NTFSDrive.h"
#include "OutputNames.h"

#include <wx/log.h>

namespace kalvero {

namespace {
wxString U8(const std::string& s) { return wxString::FromUTF8(s.c_str()); }

std::string FolderOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return path;
    return slash == 0 ? "/" : path.substr(0, slash);
}
}  // namespace

RetrievalSummary RetrieveFiles(CNTFSDrive& drive, const std::vector<FileDetail*>& records,
                               const std::string& destinationDir, const RetrievalCallbacks& callbacks) {
    wxLogMessage("Started execution of ThreadCopyFiles");
    RetrievalSummary summary;
    int renameCounter = 0;
    int index = 0;
    std::string lastFolder = destinationDir;
    while (lastFolder.size() > 1 && lastFolder.back() == '/') lastFolder.pop_back();

    for (FileDetail* record : records) {
        wxLogMessage("Item %s is selected.", U8(record->fileName));
        std::string outputName;
        std::string outputPath =
            FormOutputPath(destinationDir, record->fileName, record->recordNumber, renameCounter, outputName);
        ++index;
        if (callbacks.onFileStarted) callbacks.onFileStarted(outputName, index);
        wxLogMessage("Started Retrieving of %s .", U8(record->fileName));
        wxLogMessage("Will be moved to: %s", U8(outputPath));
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
            wxLogMessage("Undeleting of %s SUCCESSFULL.", U8(outputPath));
        } else {
            ++summary.failed;
            wxLogMessage("Undeleting of %s FAILED.", U8(outputPath));
        }
        lastFolder = FolderOf(outputPath);
        if (callbacks.onFileDone) callbacks.onFileDone(result);
    }
    wxLogMessage("No more selected items.");
    if (callbacks.onAllDone) callbacks.onAllDone();
    wxLogMessage("FINISHED!\nCheck %s", U8(lastFolder));
    return summary;
}

}  // namespace kalvero
