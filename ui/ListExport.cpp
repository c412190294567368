/*
 * Turns the rows the list shows into CSV text and writes it to a file the user picks. SaveList
 * asks for a path in a save dialog and refuses a path on the source volume. It then builds the
 * text with ListCsv and hands it to WriteListFile with replace set, because the dialog has already
 * asked before letting an existing file be picked. WriteListFile only creates new files; it
 * removes an existing one first when allowed.
 */
#include "ListExport.h"

#include "Wizard.h"
#include "core/TextConv.h"
#include "drive/NTFSDrive.h"
#include "platform/PlatformOutput.h"
#include "recovery/ListCsv.h"
#include "source/SourceOpen.h"

#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/msgdlg.h>

#include <span>

namespace list_export {

// The header comes first, then one row per detail in the order given; an empty vector yields the
// header alone.
std::string ListCsv(const std::vector<kalvero::FileDetail*>& rows, std::uint32_t bytesPerCluster) {
    std::string csv = kalvero::CsvHeader();
    for (const kalvero::FileDetail* d : rows) csv += kalvero::CsvRow(*d, bytesPerCluster);
    return csv;
}

bool WriteListFile(const std::string& path, const std::string& csv, bool replace) {
    namespace platform = kalvero::platform;
    kalvero::Status rc = 0;
    std::unique_ptr<platform::OutputFile> file = platform::CreateNewFile(path, rc);
    // Only a failure that says the file exists, with replace set and a file at the path, leads to
    // removal and one more creation attempt; any other code, or a failed removal, leaves file
    // null.
    if (!file && rc == kalvero::ERROR_FILE_EXISTS_CODE && replace && wxFileName::FileExists(wxString::FromUTF8(path)) &&
        platform::RemoveFile(path) == 0)
        file = platform::CreateNewFile(path, rc);
    if (!file) return false;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(csv.data());
    rc = file->WriteAt(0, std::span<const std::uint8_t>(bytes, csv.size()));
    // Close runs even after a failed write, and true needs both the write and the close to return
    // zero.
    const kalvero::Status closed = file->Close();
    return rc == 0 && closed == 0;
}

void SaveList(wxWindow* page, const WizardState& state, const std::vector<kalvero::FileDetail*>& rows) {
    // The dialog asks before it lets the user pick a file that is there.
    wxFileDialog dialog(page, WizardText(page, GROUP_LIST, TXT_SAVE_LIST), state.destinationDir, "deleted-files.csv",
                        "CSV (*.csv)|*.csv", wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dialog.ShowModal() != wxID_OK) return;
    const std::string path = dialog.GetPath().utf8_string();
    // Writing onto the volume being rescued could overwrite the clusters of deleted files, so such
    // a path is refused before anything is written.
    if (kalvero::platform::IsOnSourceVolume(path, kalvero::SourceFiles(state.sourceDrive.utf8_string()))) {
        wxMessageBox(WizardText(page, GROUP_DESTINATION_PAGE, TXT_SAME_DRIVE), WizardText(page, GROUP_COMMON, TXT_ERROR),
                     wxOK | wxICON_ERROR, nullptr);
        return;
    }
    // replace is true because the dialog's overwrite prompt already had the user confirm an
    // existing file.
    if (!WriteListFile(path, ListCsv(rows, state.drive->BytesPerCluster()), true)) {
        wxLogError("The list could not be saved to %s", wxString::FromUTF8(kalvero::EscapeForDisplay(path)));
        wxMessageBox(WizardText(page, GROUP_LIST, TXT_SAVE_LIST_FAILED), WizardText(page, GROUP_COMMON, TXT_ERROR),
                     wxOK | wxICON_ERROR, nullptr);
        return;
    }
    wxLogMessage("The list of %d files was saved to %s", static_cast<int>(rows.size()),
                 wxString::FromUTF8(kalvero::EscapeForDisplay(path)));
}

}  // namespace list_export
