#include "MyThreadClass.h"

#include "FilePreview.h"
#include "deep/FindRetrieval.h"
#include "drive/NTFSDrive.h"
#include "recovery/RetrievalRun.h"
#include "recovery/ScanRun.h"
#include "source/SourceOpen.h"

#include <wx/app.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/window.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>

wxDEFINE_EVENT(wxEVT_SELECT_DESTINATION_DRIVE_PAGE_PULSE_DIALOG, wxCommandEvent);
wxDEFINE_EVENT(wxEVT_SELECT_DESTINATION_DRIVE_PAGE_STOP_DIALOG, wxCommandEvent);
wxDEFINE_EVENT(wxEVT_SELECT_FILES_PAGE_PULSE_DIALOG, wxCommandEvent);
wxDEFINE_EVENT(wxEVT_SELECT_FILES_PAGE_STOP_DIALOG, wxCommandEvent);

namespace {
std::string Utf8(const wxString* s) { return s ? s->utf8_string() : std::string(); }
// Written and read on the user-interface thread only.
std::shared_ptr<WorkerState> g_lastWorker;
}  // namespace

std::shared_ptr<WorkerState> LastWorkerState() { return g_lastWorker; }

wxThreadError MyThreadClass::Start() {
    wxThreadError rc = Create();
    if (rc != wxTHREAD_NO_ERROR) return rc;
    auto state = m_state;  // the thread may be gone as soon as it runs
    rc = Run();
    if (rc == wxTHREAD_NO_ERROR) g_lastWorker = state;
    return rc;
}

void FatalErrorAndExit(const wxString& text) {
    if (!wxThread::IsMain()) {
        const wxString copy = text.Clone();
        if (wxTheApp) wxTheApp->CallAfter([copy] { FatalErrorAndExit(copy); });
        return;
    }
    wxLogError("%s", text);
    wxLog::FlushActive();
    wxMessageBox(text, "Fatal Error", wxOK | wxICON_ERROR);
    std::fflush(nullptr);
    // A worker may still be inside the engine: leave without running the
    // destructors it could be using.
    std::_Exit(EXIT_FAILURE);
}

MyThreadClass::MyThreadClass(wxWindow* page)
    : wxThread(wxTHREAD_DETACHED), m_page(page), m_state(std::make_shared<WorkerState>()),
      m_logFile(dynamic_cast<wxLogStderr*>(wxLog::GetActiveTarget())) {}

MyThreadClass::LogToStartersFile::LogToStartersFile(wxLogStderr* file) : m_set(file != nullptr) {
    // The library would hold a worker's records until the user-interface
    // thread passes them on, which it does only outside its yields: the list
    // filler's records, written on that thread, would then come before the
    // worker's lines that led up to them. A log file takes lines from any
    // thread, and a cancelled worker's late lines stay in its own run's file.
    if (m_set) wxLog::SetThreadActiveTarget(file);
}

MyThreadClass::LogToStartersFile::~LogToStartersFile() {
    // The target belongs to the user-interface thread, not to this one.
    if (m_set) wxLog::SetThreadActiveTarget(nullptr);
}

MyThreadClass::~MyThreadClass() { m_state->ended = true; }

void MyThreadClass::Send(wxEventType type, const wxString& text, int index, const char* unhandledText) {
    wxWindow* page = m_page;
    wxCommandEvent event(type, page->GetId());
    event.SetString(text.Clone());
    event.SetInt(index);
    const wxString unhandled = unhandledText;
    // Queued on the page's own queue, so events arrive in the order sent; the
    // page processes them on the user-interface thread and an event nobody
    // takes ends the program, as a lost stop event would hang the wizard.
    page->CallAfter([page, event, unhandled]() mutable {
        if (!page->GetEventHandler()->ProcessEvent(event)) FatalErrorAndExit(unhandled);
    });
}

void MyThreadClass::ThrowSelectDestinationDrivePulseEvent(const wxString& text) {
    Send(wxEVT_SELECT_DESTINATION_DRIVE_PAGE_PULSE_DIALOG, text, 0,
         "Unable to send event: wxEVT_SELECT_DESTINATION_DRIVE_PAGE_PULSE_DIALOG");
}

void MyThreadClass::ThrowSelectDestinationDriveStopEvent() {
    Send(wxEVT_SELECT_DESTINATION_DRIVE_PAGE_STOP_DIALOG, wxString(), 0,
         "Unable to send event: wxEVT_SELECT_DESTINATION_DRIVE_PAGE_STOP_DIALOG");
}

void MyThreadClass::ThrowSelectFilesDialogPulseEvent(const wxString& text, int index) {
    Send(wxEVT_SELECT_FILES_PAGE_PULSE_DIALOG, text, index, "Unable to send event: wxEVT_SELECT_FILES_PAGE_PULSE_DIALOG");
}

void MyThreadClass::ThrowSelectFilesDialogStopEvent() {
    Send(wxEVT_SELECT_FILES_PAGE_STOP_DIALOG, wxString(), 0, "Unable to send event: wxEVT_SELECT_FILES_PAGE_STOP_DIALOG");
}

void MyThreadClass::RunOnUserInterfaceThread(std::function<void()> work) {
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    m_page->CallAfter([&work, &done] {
        work();
        done.set_value();
    });
    finished.wait();
}

void MyThreadClass::BeginFillingList() {
    if (m_hashMap->empty()) {
        wxMessageBox("There were no deleted files  found on this drive.", "Info", wxOK | wxICON_ERROR);
    }
    wxLogMessage("Found %d deleted files.", static_cast<int>(m_hashMap->size()));
    m_fileListCtrl->BeginFill();
    wxLogMessage("Populating file list.");
}

void MyThreadClass::FillListControlFromHashMap(std::vector<kalvero::FileDetail*> rows) {
    m_fileListCtrl->SetFoundFiles(std::move(rows));
    wxLogMessage("Populating file list completed.");
    m_fileListCtrl->EndFill();
}

wxThread::ExitCode MyThreadLoadFilesFromDisk::Entry() {
    const LogToStartersFile log(m_logFile);
    const wxString source = m_sourceDrive ? m_sourceDrive->Clone() : wxString();
    wxLogMessage("LoadFiles Thread started executing.");
    wxWindow* page = m_page;
    m_drive->SetNotifyCallback([page](const std::string& text, const std::string& caption) {
        const wxString t = wxString::FromUTF8(text.c_str()), c = wxString::FromUTF8(caption.c_str());
        page->CallAfter([t, c] { wxMessageBox(t, c, wxOK | wxICON_ERROR); });
    });

    using kalvero::ScanStep;
    kalvero::ScanCallbacks callbacks;
    callbacks.onStepStarted = [this, &source](ScanStep step) {
        switch (step) {
        case ScanStep::ReadingVolume:
            ThrowSelectDestinationDrivePulseEvent("Reading Volume.\nThis can take several minutes...");
            wxLogMessage("Started reading volume %s", source);
            break;
        case ScanStep::ListingFiles:
            ThrowSelectDestinationDrivePulseEvent("Creating deleted files list.\nThis can take several minutes...");
            wxLogMessage("Creating deleted files list...");
            break;
        case ScanStep::NamingFiles:
            // With a deep scan to come the list is begun after it: an empty
            // quick scan is no news while the deep scan may still find files.
            if (m_deep) break;
            wxLogMessage("Filling list control from Hash map");
            // Before the names are given back: their log lines belong
            // between the list filler's own, as when it did the naming.
            RunOnUserInterfaceThread([this] { BeginFillingList(); });
            break;
        case ScanStep::DeepScanning:
            // From now on a stop keeps what was found: the page must know
            // before the pass's first report of its progress.
            m_state->done = 0;
            m_state->total = 0;
            m_state->phase = WorkerState::Phase::DeepScanning;
            wxLogMessage("Started the deep scan of %s", source);
            break;
        }
    };
    callbacks.onStepDone = [this, &source](ScanStep step) {
        if (step == ScanStep::ReadingVolume) {
            wxLogMessage("Completed reading volume %s", source);
        } else if (step == ScanStep::ListingFiles) {
            wxLogMessage("Completed creating deleted files list.\nThis can take several minutes...");
            ThrowSelectDestinationDrivePulseEvent("Loading deleted files list.\nThis can take several minutes...");
        }
    };
    callbacks.stopRequested = [this] { return IsStopRequested(); };
    WorkerState& progress = *m_state;
    m_drive->SetProgressCallback([&progress](kalvero::CNTFSDrive::Phase phase, std::uint64_t done, std::uint64_t total) {
        progress.phase = phase == kalvero::CNTFSDrive::Phase::LoadingMft ? WorkerState::Phase::ReadingMft
                                                                          : WorkerState::Phase::WalkingRecords;
        progress.total = total;
        progress.done = done;
    });

    callbacks.onDeepProgress = [&progress](const kalvero::deep::PassProgress& pass) {
        progress.phase = WorkerState::Phase::DeepScanning;
        progress.total = pass.total;
        progress.done = pass.done;
        progress.found = pass.found;
        progress.secondsLeft = pass.secondsLeft < 0 ? -1 : static_cast<std::int64_t>(pass.secondsLeft + 0.5);
    };
    kalvero::ScanOptions options;
    options.deep = m_deep;

    const kalvero::ScanResult result =
        kalvero::ScanVolume(*m_drive, source.utf8_string(), *m_hashMap, callbacks, options);
    // The drive outlives this worker; its next user brings its own.
    m_drive->SetProgressCallback(nullptr);
    const bool deepFailed = result.status != 0 && result.failedStep == ScanStep::DeepScanning;
    if (result.status != 0 && !deepFailed) {
        FatalErrorAndExit("ReadVolume failed. Please check access rights and restart the program");
        return 0;
    }
    // A stop before the deep scan ends the scan; during it, what was found
    // so far is the list.
    if (result.stopped && !result.deepRan) return 0;
    progress.deepRan = result.deepRan && !deepFailed && !result.stopped;
    progress.deepStatus = deepFailed ? result.status : 0;
    if (result.deepRan) {
        if (deepFailed)
            wxLogError("The deep scan of %s failed (code %u).", source, static_cast<unsigned>(result.status));
        else
            wxLogMessage("%s the deep scan: %d files found.", result.stopped ? "Stopped" : "Completed",
                         static_cast<int>(result.deepFinds));
        wxLogMessage("Filling list control from Hash map");
        RunOnUserInterfaceThread([this] { BeginFillingList(); });
    }

    // The list first shows the quick scan's files in the map's own order, as
    // the wizard always has, then the deep scan's finds in the order they lie
    // on the volume; a click on a column title sorts them.
    std::vector<kalvero::FileDetail*> rows;
    rows.reserve(m_hashMap->size());
    for (const auto& [number, record] : *m_hashMap)
        if (record->foundBy == kalvero::FoundBy::Record) rows.push_back(record);
    const std::size_t quick = result.rows.size() - std::min<std::size_t>(result.deepFinds, result.rows.size());
    for (std::size_t i = quick; i < result.rows.size(); ++i) rows.push_back(result.rows[i].detail);
    RunOnUserInterfaceThread([this, &rows] { FillListControlFromHashMap(std::move(rows)); });
    wxLogMessage("Completed filling list control from Hash map");
    ThrowSelectDestinationDriveStopEvent();
    return 0;
}

wxThread::ExitCode MyThreadCopyFiles::Entry() {
    const LogToStartersFile log(m_logFile);
    const std::string destination = Utf8(m_destinationDir);
    *m_retrievedCount = 0;
    // The bytes of the whole selection: a file counts its size once it is
    // done, and what has been copied of it while it is being written.
    WorkerState& progress = *m_state;
    std::uint64_t total = 0;
    for (const kalvero::FileDetail* file : m_selectedFiles) total += file->fileSize;
    progress.phase = WorkerState::Phase::Copying;
    progress.total = total;
    progress.done = 0;
    std::uint64_t finished = 0;
    std::uint64_t currentSize = 0;
    m_drive->SetProgressCallback([&](kalvero::CNTFSDrive::Phase, std::uint64_t done, std::uint64_t) {
        progress.done = finished + std::min(done, currentSize);
    });
    auto report = m_report ? m_report : std::make_shared<RetrievalReport>();
    report->files.clear();
    for (const kalvero::FileDetail* file : m_selectedFiles) {
        RetrievalReport::File entry;
        entry.record = file;
        report->files.push_back(std::move(entry));
    }
    kalvero::RetrievalCallbacks callbacks;
    std::size_t next = 0;
    callbacks.onFileStarted = [&](const std::string& name, int index) {
        currentSize = next < m_selectedFiles.size() ? m_selectedFiles[next++]->fileSize : 0;
        ThrowSelectFilesDialogPulseEvent(wxString::FromUTF8(name.c_str()), index);
    };
    callbacks.onFileDone = [&](const kalvero::RetrievalResult& result) {
        if (result.status == 0) ++*m_retrievedCount;
        if (next > 0) {
            RetrievalReport::File& file = report->files[next - 1];
            file.tried = true;
            file.status = result.status;
            file.integrity = result.integrity;
            file.outputPath = result.outputPath;
            file.partialPath = result.partialPath;
        }
        finished += currentSize;
        progress.done = finished;
    };
    callbacks.stopRequested = [this] { return IsStopRequested(); };
    // The folders kept below the destination are checked against the
    // source as the destination was. Finding the source's files reads its
    // head, so it is done only when there are folders to check.
    const std::vector<std::string> sourceFiles = m_keepFolders && m_sourceDrive
                                                     ? kalvero::SourceFiles(Utf8(m_sourceDrive))
                                                     : std::vector<std::string>{};
    const kalvero::RetrievalSummary summary =
        kalvero::RetrieveFiles(*m_drive, m_selectedFiles, destination, callbacks, m_keepFolders, sourceFiles);
    // A cancelled run sends nothing: the page stopped waiting for it. The
    // page reads the report only after the stop event.
    if (!summary.stopped) {
        report->stoppedBy = summary.stoppedBy;
        report->stopStatus = summary.stopStatus;
        ThrowSelectFilesDialogStopEvent();
    }
    m_drive->SetProgressCallback(nullptr);
    return 0;
}

MyThreadPreview::MyThreadPreview(wxWindow* page, const kalvero::FileDetail& file, int maxWidth, int maxHeight,
                                 Delivery deliver)
    : MyThreadClass(page), m_file(file), m_maxWidth(maxWidth), m_maxHeight(maxHeight), m_deliver(std::move(deliver)) {}

wxThread::ExitCode MyThreadPreview::Entry() {
    const LogToStartersFile log(m_logFile);
    auto result = std::make_shared<PreviewResult>();
    result->recordNumber = m_file.recordNumber;
    const preview::Kind kind = preview::KindOf(m_file);
    // A picture too large to show whole is not read at all.
    if (kind == preview::Kind::Image && m_file.fileSize > preview::kMaxImageBytes) {
        result->read = true;
    } else if (kind != preview::Kind::None) {
        // A picture is read whole or not at all; one byte more than the
        // limit tells a picture that is too large from one that fits.
        const std::size_t want = kind == preview::Kind::Image ? preview::kMaxImageBytes + 1 : preview::kTextBytes;
        std::vector<std::uint8_t> head;
        std::uint64_t fullSize = 0;
        // A file of the current MFT through its record; one the deep scan
        // found, from where it lies.
        result->read = (m_file.foundBy == kalvero::FoundBy::Record
                            ? m_drive->ReadFileHead(m_file.recordNumber, want, head, fullSize)
                            : kalvero::deep::ReadFindHead(*m_drive, m_file, want, head, fullSize)) == 0;
        if (result->read && kind == preview::Kind::Image && head.size() <= preview::kMaxImageBytes) {
            preview::Picture picture = preview::DecodePicture(head, m_maxWidth, m_maxHeight);
            result->width = picture.width;
            result->height = picture.height;
            result->rgb = std::move(picture.rgb);
        } else if (result->read && kind == preview::Kind::Text) {
            result->text = preview::TextLines(head, fullSize > head.size());
        }
    }
    // The page may have been asked for another file meanwhile; it decides.
    m_page->CallAfter([deliver = m_deliver, result = std::move(result)]() mutable { deliver(std::move(result)); });
    return 0;
}
