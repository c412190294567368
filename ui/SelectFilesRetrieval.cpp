// The select files page's Retrieve: what is said before the files are
// written, the worker that writes them and the progress display while it
// runs.
#include "FileListCtrl.h"
#include "MyThreadClass.h"
#include "Page_SelectFilesPage.h"
#include "PageTexts.h"
#include "PreviewPane.h"
#include "Wizard.h"
#include "WorkerWait.h"
#include "core/TextConv.h"
#include "platform/PlatformHost.h"
#include "recovery/RetrievalRun.h"

#include <wx/msgdlg.h>
#include <wx/progdlg.h>

#include <algorithm>

namespace {

// The gauge's steps: fine enough that a large file moves it.
constexpr int kProgressRange = 1000;

}  // namespace

wxString wxSelectFilesPage::CopyProgressText(int index, int total, const wxString& name) {
    return wxString::Format("Copying %d/%d\nFilename: %s", index, total, name);
}

void wxSelectFilesPage::OnCopyPulse(wxCommandEvent& event) {
    // The output name is a name from the disk: it must not break the display.
    const wxString shown = wxString::FromUTF8(kalvero::EscapeForDisplay(event.GetString().utf8_string()));
    m_progressMessage = CopyProgressText(event.GetInt(), WizardOf(this)->State().selectedCount, shown);
    m_copyIndex = event.GetInt();
}

void wxSelectFilesPage::OnCopyStop(wxCommandEvent&) { m_copying = false; }

void wxSelectFilesPage::OnWizardPageChanging(wxWizardEvent& event) {
    if (!event.GetDirection()) return;
    std::vector<kalvero::FileDetail*> chosen = m_fileListCtrl->CheckedRecords();
    if (chosen.empty()) {
        wxMessageBox(WizardText(this, GROUP_CHOOSING, TXT_CHOOSE_FILES), WizardText(this, GROUP_COMMON, TXT_ERROR),
                     wxOK | wxICON_ERROR, nullptr);
        event.Veto();
        return;
    }
    if (!ConfirmRetrieval(chosen) || !RunRetrieval(std::move(chosen))) event.Veto();
}

bool wxSelectFilesPage::ConfirmRetrieval(const std::vector<kalvero::FileDetail*>& chosen) {
    // A file whose clusters hold other data comes back as those data: the
    // user should know before, and may still want it.
    const auto damaged = std::count_if(chosen.begin(), chosen.end(), [](auto* d) {
        return kalvero::IntegrityOf(*d) == kalvero::FileIntegrity::LikelyDamaged;
    });
    if (damaged > 0) {
        const wxString text = wxString::Format(WizardText(this, GROUP_RETRIEVAL, TXT_WARN_DAMAGED),
                                               static_cast<int>(damaged), static_cast<int>(chosen.size()));
        if (wxMessageBox(text, WizardText(this, GROUP_RETRIEVAL, TXT_WARNING),
                         wxYES_NO | wxNO_DEFAULT | wxICON_WARNING, nullptr) != wxYES)
            return false;
    }
    // A run that would fill the drive stops there: better said before.
    std::uint64_t needed = 0, free = 0;
    for (const kalvero::FileDetail* file : chosen) needed += file->fileSize;
    const wxString& destination = WizardOf(this)->State().destinationDir;
    if (kalvero::platform::FreeSpace(destination.utf8_string(), free) == 0 && needed > free) {
        const wxString text =
            wxString::Format(WizardText(this, GROUP_RETRIEVAL, TXT_WARN_SPACE), HumanSize(needed), HumanSize(free));
        if (wxMessageBox(text, WizardText(this, GROUP_RETRIEVAL, TXT_WARNING),
                         wxYES_NO | wxNO_DEFAULT | wxICON_WARNING, nullptr) != wxYES)
            return false;
    }
    return true;
}

wxString wxSelectFilesPage::CopyProgressMessage(const WorkerState& progress) const {
    return m_progressMessage + "\n" +
           wxString::Format(WizardText(this, GROUP_RETRIEVAL, TXT_COPY_BYTES), HumanSize(progress.done),
                            HumanSize(progress.total));
}

bool wxSelectFilesPage::RunRetrieval(std::vector<kalvero::FileDetail*> chosen) {
    MyWizard* wizard = WizardOf(this);
    WizardState& state = wizard->State();
    // A preview still reading ends first, and none starts until the
    // retrieval is over.
    m_preview->SetEngineTaken(true);
    struct GiveBack {
        PreviewPane* preview;
        ~GiveBack() { preview->SetEngineTaken(false); }
    } giveBack{m_preview};
    WaitForPreviousWorker(this, WizardText(this, GROUP_MESSAGES, TXT_PLEASE_WAIT),
                          WizardText(this, GROUP_MESSAGES, m_preview->Busy() ? TXT_FINISHING_PREVIEW : TXT_FINISHING_SCAN));
    state.selectedCount = static_cast<std::int32_t>(chosen.size());
    state.lastRetrieval = std::make_shared<RetrievalReport>();

    auto* thread = new MyThreadCopyFiles(this);
    thread->SetDrive(state.drive);
    thread->SetDestinationDir(&state.destinationDir);
    thread->SetRetrievedCount(&state.retrievedCount);
    thread->SetSelectedFiles(std::move(chosen));
    thread->SetKeepFolders(state.keepFolders);
    thread->SetSourceDrive(&state.sourceDrive);
    thread->SetReport(state.lastRetrieval);
    std::shared_ptr<WorkerState> progress = thread->GetState();
    m_copying = true;
    m_copyIndex = 0;
    m_progressMessage = WizardText(this, GROUP_RETRIEVAL, TXT_COPY_STARTING);
    if (thread->Start() != wxTHREAD_NO_ERROR) {
        delete thread;
        m_copying = false;
        wxMessageBox(WizardText(this, GROUP_RETRIEVAL, TXT_COPY_THREAD_FAILED), WizardText(this, GROUP_COMMON, TXT_ERROR),
                     wxOK | wxICON_ERROR, nullptr);
        return false;
    }

    // Bytes of the whole selection, so that a large file moves the gauge and
    // the time left means something.
    wxProgressDialog dialog(WizardText(this, GROUP_RETRIEVAL, TXT_COPY_TITLE), CopyProgressMessage(*progress) + "\n",
                            kProgressRange, this,
                            wxPD_CAN_ABORT | wxPD_AUTO_HIDE | wxPD_ELAPSED_TIME | wxPD_REMAINING_TIME | wxPD_SMOOTH);
    return PulseUntilFinished([this] { return !m_copying; }, [&] {
        const std::uint64_t total = progress->total, done = std::min<std::uint64_t>(progress->done, total);
        const int value = total ? static_cast<int>(done * (kProgressRange - 1) / total) : 0;
        if (dialog.Update(value, CopyProgressMessage(*progress))) return true;
        // The file being written is finished; the ones after it are not begun.
        progress->stopRequested = true;
        return false;
    });
}
