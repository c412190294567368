// The workers that run the engine off the user-interface thread, and the
// events by which they report to the page that started them. A worker never
// touches a window: it queues events, and what must run on the
// user-interface thread (the list filler, message boxes) is handed over.
#pragma once

#include "FoundFilesList.h"
#include "RetrievalReport.h"
#include "mft/FileDetail.h"

#include <wx/event.h>
#include <wx/thread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class wxLogStderr;
class wxString;
class wxWindow;
namespace kalvero {
class CNTFSDrive;
}

wxDECLARE_EVENT(wxEVT_SELECT_DESTINATION_DRIVE_PAGE_PULSE_DIALOG, wxCommandEvent);
wxDECLARE_EVENT(wxEVT_SELECT_DESTINATION_DRIVE_PAGE_STOP_DIALOG, wxCommandEvent);
wxDECLARE_EVENT(wxEVT_SELECT_FILES_PAGE_PULSE_DIALOG, wxCommandEvent);
wxDECLARE_EVENT(wxEVT_SELECT_FILES_PAGE_STOP_DIALOG, wxCommandEvent);

// Shared by a page and the worker it started. The worker deletes itself
// when its job ends, so the page must never write into the thread object;
// both hold this instead, and it lives until the last of them lets go.
struct WorkerState {
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> ended{false};
    // How far the job is, for the page's progress display to read when it
    // redraws (the worker never waits for it): `done` of `total` in the
    // current `phase`. A scan reads the MFT (bytes), then walks its records;
    // a retrieval counts the bytes of the whole selection.
    // The deep scan reads the volume's free space (bytes) and counts its
    // finds, with the seconds it expects still to take (negative while too
    // early to say).
    enum class Phase { Starting, ReadingMft, WalkingRecords, DeepScanning, Copying };
    std::atomic<Phase> phase{Phase::Starting};
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint64_t> total{0};
    std::atomic<std::uint64_t> found{0};
    std::atomic<std::int64_t> secondsLeft{-1};
    // Of a scan that was to run the deep scan, read after its stop event:
    // whether the deep scan ran to its end (not stopped by the user), and
    // its code when it could not run (the list then holds the quick scan's
    // files).
    std::atomic<bool> deepRan{false};
    std::atomic<std::uint32_t> deepStatus{0};
};

// The state of the worker started last. Only one worker may use the engine
// and the map at a time, so a page must wait until it has ended.
std::shared_ptr<WorkerState> LastWorkerState();

// Shows `text` in a box captioned "Fatal Error" on the user-interface thread
// and ends the program. Callable from any thread.
void FatalErrorAndExit(const wxString& text);

class MyThreadClass : public wxThread {
public:
    explicit MyThreadClass(wxWindow* page);
    ~MyThreadClass() override;

    void SetDrive(kalvero::CNTFSDrive* drive) { m_drive = drive; }
    void SetHashMap(kalvero::DeletedFileHashMap* map) { m_hashMap = map; }
    void SetFileListCtrl(IFoundFilesList* list) { m_fileListCtrl = list; }
    void SetDestinationDir(wxString* dir) { m_destinationDir = dir; }
    void SetSourceDrive(wxString* source) { m_sourceDrive = source; }
    void SetRetrievedCount(std::int32_t* count) { m_retrievedCount = count; }
    void SetStopRequested(bool stop) { m_state->stopRequested = stop; }
    bool IsStopRequested() const { return m_state->stopRequested; }
    // For the page: what stays valid after the thread has gone.
    std::shared_ptr<WorkerState> GetState() const { return m_state; }
    // Creates the thread with the default stack size and runs it; on success
    // it becomes the last worker. On failure the object is not started and
    // belongs to the caller.
    wxThreadError Start();

    void ThrowSelectDestinationDrivePulseEvent(const wxString& text);
    void ThrowSelectDestinationDriveStopEvent();
    void ThrowSelectFilesDialogPulseEvent(const wxString& text, int index);
    void ThrowSelectFilesDialogStopEvent();

    // The list filler, in two halves around the naming of the scan's files,
    // which runs on the worker meanwhile. User-interface thread only.
    // Tells the user when the map is empty and hides the list.
    void BeginFillingList();
    // Hands the named rows, in the scan's order, to the wizard's file list
    // and shows it again.
    void FillListControlFromHashMap(std::vector<kalvero::FileDetail*> rows);

protected:
    ExitCode Entry() override { return 0; }
    // Runs `work` on the user-interface thread and waits until it is done.
    void RunOnUserInterfaceThread(std::function<void()> work);
    // Made first in Entry: while it lives, the worker's records go straight
    // to the log file that was active when the page made the worker.
    class LogToStartersFile {
    public:
        explicit LogToStartersFile(wxLogStderr* file);
        ~LogToStartersFile();
        LogToStartersFile(const LogToStartersFile&) = delete;
        LogToStartersFile& operator=(const LogToStartersFile&) = delete;

    private:
        bool m_set;
    };

    kalvero::CNTFSDrive* m_drive = nullptr;
    kalvero::DeletedFileHashMap* m_hashMap = nullptr;
    IFoundFilesList* m_fileListCtrl = nullptr;
    wxString* m_destinationDir = nullptr;
    wxString* m_sourceDrive = nullptr;
    wxWindow* m_page = nullptr;
    std::int32_t* m_retrievedCount = nullptr;
    std::shared_ptr<WorkerState> m_state;
    // Never destroyed while the process runs (a new run's log file replaces
    // it as the active target but keeps it).
    wxLogStderr* m_logFile = nullptr;

private:
    void Send(wxEventType type, const wxString& text, int index, const char* unhandledText);
};

class MyThreadLoadFilesFromDisk : public MyThreadClass {
public:
    explicit MyThreadLoadFilesFromDisk(wxWindow* page) : MyThreadClass(page) {}
    // After the quick scan, the deep scan. A stop during the deep scan keeps
    // every file found so far and fills the list with them.
    void SetDeep(bool deep) { m_deep = deep; }

protected:
    ExitCode Entry() override;

private:
    bool m_deep = false;
};

class MyThreadCopyFiles : public MyThreadClass {
public:
    explicit MyThreadCopyFiles(wxWindow* page) : MyThreadClass(page) {}
    void SetSelectedFiles(std::vector<kalvero::FileDetail*> files) { m_selectedFiles = std::move(files); }
    // Filled with what became of each file; read after the stop event.
    void SetReport(std::shared_ptr<RetrievalReport> report) { m_report = std::move(report); }
    // Each file into its original folder recreated below the destination.
    void SetKeepFolders(bool keep) { m_keepFolders = keep; }

protected:
    ExitCode Entry() override;

private:
    std::vector<kalvero::FileDetail*> m_selectedFiles;
    bool m_keepFolders = false;
    std::shared_ptr<RetrievalReport> m_report;
};

// What a preview worker made of a file's first bytes.
struct PreviewResult {
    std::uint32_t recordNumber = 0;
    // The engine could read the file's beginning.
    bool read = false;
    // A picture (RGB rows), or else a text's lines (UTF-8), or neither.
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
    std::string text;
};

// Reads the beginning of one deleted file through the engine and makes the
// picture or text to show, all in memory. The page hands it the record and
// gets the result on the user-interface thread; it must start no other
// worker meanwhile (LastWorkerState).
class MyThreadPreview : public MyThreadClass {
public:
    using Delivery = std::function<void(std::shared_ptr<PreviewResult>)>;
    MyThreadPreview(wxWindow* page, const kalvero::FileDetail& file, int maxWidth, int maxHeight, Delivery deliver);

protected:
    ExitCode Entry() override;

private:
    // A copy: the preview of a file the deep scan found reads its extent.
    kalvero::FileDetail m_file;
    int m_maxWidth;
    int m_maxHeight;
    Delivery m_deliver;
};
