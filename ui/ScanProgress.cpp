#include "ScanProgress.h"

#include "FileListCtrl.h"
#include "MyThreadClass.h"
#include "PageTexts.h"
#include "Wizard.h"
#include "WorkerWait.h"
#include "core/ErrorCodes.h"

#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/progdlg.h>

#include <algorithm>

namespace {

// The gauge's steps: fine enough to move on a large MFT.
constexpr int kProgressRange = 1000;
// With a deep scan to come, the quick scan's two steps take the gauge's
// first fifth: the deep scan reads the whole volume, which takes the most.
constexpr int kQuickShareOfDeep = kProgressRange / 5;

// Where the gauge stands: reading the MFT, then walking its records, then
// (when asked for) the deep scan's share of the volume.
int GaugeValue(const WorkerState& progress, bool deep) {
    const std::uint64_t total = progress.total, done = std::min<std::uint64_t>(progress.done, total);
    const auto part = [&](int range) {
        return total ? static_cast<int>(done * static_cast<std::uint64_t>(range) / total) : 0;
    };
    const int quick = deep ? kQuickShareOfDeep : kProgressRange;
    switch (progress.phase.load()) {
    case WorkerState::Phase::ReadingMft: return part(quick / 2);
    case WorkerState::Phase::WalkingRecords: return quick / 2 + part(quick - quick / 2);
    case WorkerState::Phase::DeepScanning: return quick + part(kProgressRange - quick);
    default: return 0;
    }
}

}  // namespace

ScanDisplay::ScanDisplay(wxWindow* page) : m_page(page) {
    page->Bind(wxEVT_SELECT_DESTINATION_DRIVE_PAGE_PULSE_DIALOG, &ScanDisplay::OnPulse, this, page->GetId());
    page->Bind(wxEVT_SELECT_DESTINATION_DRIVE_PAGE_STOP_DIALOG, &ScanDisplay::OnStop, this, page->GetId());
}

void ScanDisplay::OnPulse(wxCommandEvent& event) { m_step = event.GetString(); }

void ScanDisplay::OnStop(wxCommandEvent&) { m_scanning = false; }

wxString ScanDisplay::DurationText(std::int64_t seconds) {
    seconds = std::max<std::int64_t>(seconds, 0);
    const auto h = static_cast<long long>(seconds / 3600), m = static_cast<long long>(seconds / 60 % 60),
               s = static_cast<long long>(seconds % 60);
    return h > 0 ? wxString::Format("%lld:%02lld:%02lld", h, m, s) : wxString::Format("%lld:%02lld", m, s);
}

wxString ScanDisplay::ProgressText(const ILanguage& language, const wxString& step, const WorkerState& progress) {
    const std::uint64_t done = progress.done, total = progress.total;
    switch (progress.phase.load()) {
    case WorkerState::Phase::ReadingMft:
        return step + "\n" + wxString::Format(language.GetString(GROUP_MESSAGES, TXT_SCAN_MFT_READ), HumanSize(done),
                                              HumanSize(total));
    case WorkerState::Phase::WalkingRecords:
        return step + "\n" + wxString::Format(language.GetString(GROUP_MESSAGES, TXT_SCAN_RECORDS),
                                              GroupDigits(language, done), GroupDigits(language, total));
    case WorkerState::Phase::DeepScanning: {
        const int percent = total ? static_cast<int>(std::min(done, total) * 100 / total) : 0;
        wxString text = wxString(language.GetString(GROUP_DEEP_SCAN, TXT_DEEP_STEP)) + "\n" +
                        wxString::Format(language.GetString(GROUP_DEEP_SCAN, TXT_DEEP_PROGRESS), HumanSize(done),
                                         HumanSize(total), percent, GroupDigits(language, progress.found));
        if (const std::int64_t left = progress.secondsLeft; left >= 0)
            text += "\n" + wxString::Format(language.GetString(GROUP_DEEP_SCAN, TXT_DEEP_TIME_LEFT), DurationText(left));
        return text;
    }
    default: return step;
    }
}

ScanDisplay::Outcome ScanDisplay::Run(bool deep) {
    MyWizard* wizard = WizardOf(m_page);
    WizardState& state = wizard->State();
    const ILanguage& language = *wizard->GetLanguage();
    auto text = [&language](LanguageStringGroup group, LanguageStringId id) {
        return wxString(language.GetString(group, id));
    };
    // How far the scan is (the MFT read, then its records walked, then the
    // deep scan's share of the volume) and the time left; the step's own
    // text above it. The deep scan says its time left itself, from the pace
    // of its own reads: the gauge's guess would count the quick steps in.
    wxProgressDialog dialog("Scanning the selected source drive.",
                            "We are currently scanning your hard drive for deleted files\n\n\n\n", kProgressRange, m_page,
                            wxPD_CAN_ABORT | wxPD_AUTO_HIDE | wxPD_ELAPSED_TIME | wxPD_SMOOTH |
                                (deep ? 0 : wxPD_REMAINING_TIME));
    wxLogMessage("Progress Dialog created.");
    wxLogMessage("Setting up thread variables.");
    auto* thread = new MyThreadLoadFilesFromDisk(m_page);
    thread->SetDrive(state.drive);
    thread->SetHashMap(state.deletedFiles);
    thread->SetFileListCtrl(state.fileList);
    thread->SetDestinationDir(&state.destinationDir);
    thread->SetStopRequested(false);
    thread->SetSourceDrive(&state.sourceDrive);
    thread->SetDeep(deep);
    std::shared_ptr<WorkerState> progress = thread->GetState();
    if (thread->Start() != wxTHREAD_NO_ERROR) {
        delete thread;
        // Nothing has touched the engine yet: the user may simply try again.
        const wxString failed = text(GROUP_DESTINATION_PAGE, TXT_THREAD_FAILED);
        wxLogError("%s", failed);
        wxMessageBox(failed, text(GROUP_COMMON, TXT_ERROR), wxOK | wxICON_ERROR, nullptr);
        return Outcome::NotStarted;
    }
    wxLogMessage("LoadFiles Thread created.");
    wxLogMessage("LoadFiles Thread started");

    m_scanning = true;
    m_step = "Looking for deleted files...";
    wxLogMessage("Entering progressDialog dialog loop.");
    // Once a deep scan has been told to stop, the dialog waits for the list
    // of what it found; a second Cancel changes nothing.
    bool keepingFinds = false;
    const bool finished = PulseUntilFinished([this] { return !m_scanning; }, [&] {
        const wxString shown = keepingFinds ? text(GROUP_DEEP_SCAN, TXT_DEEP_STOPPING)
                                            : ProgressText(language, m_step, *progress);
        bool skip = false;
        if (dialog.Update(std::min(GaugeValue(*progress, deep), kProgressRange - 1), shown, &skip) && !skip)
            return true;
        if (keepingFinds) {
            dialog.Resume();
            return true;
        }
        const int answer = wxMessageBox(text(GROUP_DESTINATION_PAGE, TXT_CONFIRM_CANCEL),
                                        text(GROUP_COMMON, TXT_PROGRESS_QUESTION), wxYES_NO | wxICON_QUESTION, nullptr);
        if (answer != wxYES) {
            dialog.Resume();
            return true;
        }
        progress->stopRequested = true;
        wxLogStatus("Progress dialog aborted!");
        if (progress->phase == WorkerState::Phase::DeepScanning) {
            // The quick scan's files and the deep scan's finds so far are
            // the user's: the worker lists them and then stops.
            keepingFinds = true;
            dialog.Resume();
            return true;
        }
        return false;
    });
    if (!finished) return Outcome::Cancelled;
    if (deep) {
        state.deepScanned = progress->deepRan;
        if (const kalvero::Status rc = progress->deepStatus; rc != 0) {
            const wxString cause = rc == kalvero::ERROR_NOT_SUPPORTED_CODE ? text(GROUP_DEEP_SCAN, TXT_DEEP_NEEDS_VOLUME)
                                                                            : CauseText(language, rc);
            wxMessageBox(wxString::Format(text(GROUP_DEEP_SCAN, TXT_DEEP_FAILED), cause), text(GROUP_COMMON, TXT_ERROR),
                         wxOK | wxICON_ERROR, nullptr);
        }
    } else {
        state.deepScanned = false;
    }
    return Outcome::Listed;
}
