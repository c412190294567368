// The workers' event bridge, the wait between two workers and the scan's
// hand-over to the wizard's list, with real threads and a real window (under
// Xvfb: see CMakeLists.txt).
#include "FileListCtrl.h"
#include "MyThreadClass.h"
#include "WorkerWait.h"
#include "drive/NTFSDrive.h"
#include "fixtures/NtfsBuilder.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/utils.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Message boxes are answered OK without being shown, and written to stderr
// so that a death test can see the box a dying program showed.
class AnswerBoxes : public wxModalDialogHook {
public:
    // Registering makes wxWidgets call Enter for every modal dialog for as long as this object
    // lives.
    AnswerBoxes() { Register(); }

protected:
    // Returning wxID_OK means ShowModal returns OK without the dialog ever being shown. The flush
    // makes sure the line is written before a dying program exits.
    int Enter(wxDialog* dialog) override {
        if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog)) {
            std::fprintf(stderr, "BOX %s: %s\n", box->GetTitle().utf8_string().c_str(),
                         box->GetMessage().utf8_string().c_str());
            std::fflush(stderr);
        }
        return wxID_OK;
    }
    void Exit(wxDialog*) override {}
};

struct Seen {
    std::string kind;
    std::string text;
    int index;
};

// A page that records the workers' events it receives.
class Page {
public:
    // With bind set to false no handler is attached, so the workers' events reach a window that
    // handles none of them; the unhandled-event tests depend on this.
    explicit Page(bool bind = true) {
        m_frame = new wxFrame(nullptr, wxID_ANY, "page");
        m_panel = new wxPanel(m_frame);
        if (!bind) return;
        Record(wxEVT_SELECT_DESTINATION_DRIVE_PAGE_PULSE_DIALOG, "scan pulse");
        Record(wxEVT_SELECT_DESTINATION_DRIVE_PAGE_STOP_DIALOG, "scan stop");
        Record(wxEVT_SELECT_FILES_PAGE_PULSE_DIALOG, "copy pulse");
        Record(wxEVT_SELECT_FILES_PAGE_STOP_DIALOG, "copy stop");
    }
    // Destroy only schedules the frame's deletion.
    ~Page() { m_frame->Destroy(); }
    wxWindow* window() const { return m_panel; }
    std::vector<Seen> seen;

private:
    void Record(const wxEventTypeTag<wxCommandEvent>& type, const std::string& kind) {
        // Handlers are bound on the panel with the panel's id; the worker sends its events to this
        // window. Each event's text and int are kept in arrival order.
        m_panel->Bind(type, [this, kind](wxCommandEvent& e) { seen.push_back({kind, e.GetString().utf8_string(), e.GetInt()}); },
                      m_panel->GetId());
    }
    wxFrame* m_frame;
    wxPanel* m_panel;
};

// A worker whose job is a script; it may wait for the test to let it go on.
class ScriptedWorker : public MyThreadClass {
public:
    // The script runs as the thread's Entry, so it runs on the worker thread, not on the
    // user-interface thread.
    ScriptedWorker(wxWindow* page, std::function<void(ScriptedWorker&)> script)
        : MyThreadClass(page), m_script(std::move(script)) {}
    using MyThreadClass::RunOnUserInterfaceThread;

protected:
    ExitCode Entry() override {
        m_script(*this);
        return 0;
    }

private:
    std::function<void(ScriptedWorker&)> m_script;
};

// A one-way gate: once Open is called, every Wait returns, including the ones that start later.
struct Latch {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    void Open() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        cv.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [this] { return open; });
    }
};

// Handles what the user-interface thread has been sent until `done`.
bool DispatchUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        wxTheApp->ProcessPendingEvents();
        wxMilliSleep(2);
    }
    return true;
}

// The state is taken before Start so that the test keeps it after the thread has run and the
// worker object may be gone.
std::shared_ptr<WorkerState> Start(ScriptedWorker* worker) {
    auto state = worker->GetState();
    EXPECT_EQ(worker->Start(), wxTHREAD_NO_ERROR);
    return state;
}

// The texts must arrive in send order. The scan pulse and both stop events carry index 0, and a
// copy pulse carries the index it was sent with.
TEST(WorkerEvents, ReachThePageInTheOrderSentWithTheirTextAndIndex) {
    Page page;
    auto state = Start(new ScriptedWorker(page.window(), [](ScriptedWorker& w) {
        w.ThrowSelectDestinationDrivePulseEvent("Reading Volume.\nThis can take several minutes...");
        w.ThrowSelectDestinationDriveStopEvent();
        w.ThrowSelectFilesDialogPulseEvent("a.txt", 1);
        w.ThrowSelectFilesDialogPulseEvent("b.txt", 2);
        w.ThrowSelectFilesDialogPulseEvent("1_a.txt", 3);
        w.ThrowSelectFilesDialogStopEvent();
    }));
    // Waiting for ended as well as the six events makes sure nothing more arrives after the check.
    ASSERT_TRUE(DispatchUntil([&] { return page.seen.size() == 6 && state->ended; }));
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"scan pulse", "Reading Volume.\nThis can take several minutes..."}, {"scan stop", ""},
        {"copy pulse", "a.txt"}, {"copy pulse", "b.txt"}, {"copy pulse", "1_a.txt"}, {"copy stop", ""}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(page.seen[i].kind, expected[i].first) << i;
        EXPECT_EQ(page.seen[i].text, expected[i].second) << i;
    }
    EXPECT_EQ(page.seen[0].index, 0);
    EXPECT_EQ(page.seen[2].index, 1);
    EXPECT_EQ(page.seen[4].index, 3);
    EXPECT_EQ(page.seen[5].index, 0);
}

// LastWorkerState must return the most recently started worker's state. After 50 ms the job is
// still blocked on the latch, so ended has to be false.
TEST(WorkerState, EndsOnlyWithTheJobAndOutlivesTheThread) {
    Page page;
    Latch goOn;
    auto state = Start(new ScriptedWorker(page.window(), [&](ScriptedWorker&) { goOn.Wait(); }));
    EXPECT_EQ(LastWorkerState(), state);
    wxMilliSleep(50);
    EXPECT_FALSE(state->ended);
    goOn.Open();
    ASSERT_TRUE(DispatchUntil([&] { return state->ended.load(); }));
    // The worker object is gone; a late cancel only sets the shared flag.
    state->stopRequested = true;
    EXPECT_TRUE(state->stopRequested);
    EXPECT_TRUE(page.seen.empty());
}

// The request is set before the checkpoint opens, so the script is certain to see it and return
// without sending its stop event.
TEST(WorkerState, ACancelledWorkerSeesTheRequestAndSendsNoStop) {
    Page page;
    Latch checkpoint;
    auto state = Start(new ScriptedWorker(page.window(), [&](ScriptedWorker& w) {
        checkpoint.Wait();
        if (w.IsStopRequested()) return;
        w.ThrowSelectDestinationDriveStopEvent();
    }));
    state->stopRequested = true;
    checkpoint.Open();
    ASSERT_TRUE(DispatchUntil([&] { return state->ended.load(); }));
    // One more pass handles any event queued just before ended was set, so the empty check cannot
    // pass too early.
    wxTheApp->ProcessPendingEvents();
    EXPECT_TRUE(page.seen.empty());
}

// The next worker must not start while the last one may still use the
// engine, nor see the last one's events as its own.
TEST(WaitForPreviousWorker, WaitsForTheEndAndHandlesWhatTheWorkerSent) {
    // The main thread blocks in WaitForPreviousWorker while the opener releases the worker 300 ms
    // later. The worker then waits for a call to run on the user-interface thread, so filled
    // becomes true only if the wait runs that work while it waits.
    Page page;
    Latch goOn;
    bool filled = false;
    auto state = Start(new ScriptedWorker(page.window(), [&](ScriptedWorker& w) {
        goOn.Wait();
        // As a scan does after its last checkpoint: the list is filled on the
        // user-interface thread while the worker waits for it.
        w.RunOnUserInterfaceThread([&] { filled = true; });
        w.ThrowSelectDestinationDriveStopEvent();
    }));
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        goOn.Open();
    });
    WaitForPreviousWorker(page.window(), "Please wait", "Finishing the previous scan...");
    opener.join();
    EXPECT_TRUE(state->ended);
    EXPECT_TRUE(filled);
    ASSERT_EQ(page.seen.size(), 1u) << "the stale stop event is handled before the wait returns";
    EXPECT_EQ(page.seen[0].kind, "scan stop");
}

// The wizard's list as the scan worker sees it, recording what it is told.
class RecordingList : public IFoundFilesList {
public:
    // Each call is logged by name, so the test can check that the list is begun, set and ended
    // exactly once, in that order.
    void BeginFill() override { calls.push_back("begin"); }
    void SetFoundFiles(std::vector<kalvero::FileDetail*> found) override {
        calls.push_back("set");
        rows = std::move(found);
    }
    void EndFill() override { calls.push_back("end"); }
    std::vector<std::string> calls;
    std::vector<kalvero::FileDetail*> rows;
};

// With the deep scan after the quick one too: the list is begun only after
// it, and the quick scan's files stay, ahead of any find.
class ScanWorker : public ::testing::TestWithParam<bool> {};

// The volume holds 13 deleted-file records: 30, 31, 33, 40 and 41 to 49. Record 31's data is a
// companion holding the value 1 at offset 0 and a UTF-16 path from offset 24. Record 40, whose
// name shares its suffix after $R, is expected to take report.txt from that path.
TEST_P(ScanWorker, HandsTheNamedFilesToTheListInTheMapsOrderBeforeItsStopEvent) {
    const bool deep = GetParam();
    using namespace kalvero::test;
    VolumeBuilder v;
    const auto rs = v.RecordSize();
    Bytes companion(24 + 520, 0);
    PutU64(companion, 0, 1);
    const std::u16string path = u"C:\\Users\\u\\report.txt";
    for (std::size_t i = 0; i < path.size(); ++i) PutU16(companion, 24 + 2 * i, path[i]);
    v.SetRecord(30, DeletedFile(rs, u"zeta.txt", ResidentData(Bytes(10, 'z'))));
    v.SetRecord(31, DeletedFile(rs, u"$IAB12CD.txt", ResidentData(companion)));
    v.SetRecord(33, DeletedFile(rs, u"alpha.txt", ResidentData(Bytes(10, 'a'))));
    v.SetRecord(40, DeletedFile(rs, u"$RAB12CD.txt", ResidentData(Bytes(20, 'r'))));
    for (std::uint32_t n = 41; n < 50; ++n) v.SetRecord(n, DeletedFile(rs, u"more.bin", ResidentData(Bytes(4, 'm'))));
    // The volume is written to a temporary image file and removed only after the worker has ended.
    const std::filesystem::path image = std::filesystem::temp_directory_path() / "kalvero-scan-worker.img";
    {
        const Bytes bytes = v.Build();
        std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
    }

    Page page;
    RecordingList list;
    kalvero::CNTFSDrive drive;
    kalvero::DeletedFileHashMap map(10);
    wxString source = wxString::FromUTF8(image.string());
    auto* worker = new MyThreadLoadFilesFromDisk(page.window());
    worker->SetDrive(&drive);
    worker->SetHashMap(&map);
    worker->SetFileListCtrl(&list);
    worker->SetSourceDrive(&source);
    worker->SetDeep(deep);
    auto state = worker->GetState();
    ASSERT_EQ(worker->Start(), wxTHREAD_NO_ERROR);
    ASSERT_TRUE(DispatchUntil([&] { return state->ended.load(); }));
    wxTheApp->ProcessPendingEvents();
    std::filesystem::remove(image);

    EXPECT_EQ(list.calls, (std::vector<std::string>{"begin", "set", "end"}));
    EXPECT_EQ(state->deepRan.load(), deep);
    EXPECT_EQ(state->deepStatus.load(), 0u);
    std::vector<kalvero::FileDetail*> inMapOrder;
    for (const auto& [number, record] : map)
        if (record->foundBy == kalvero::FoundBy::Record) inMapOrder.push_back(record);
    // The first 13 rows must be the record-found files in the map's own iteration order. The deep
    // scan may add finds only after them, and every map entry must be listed.
    ASSERT_EQ(inMapOrder.size(), 13u);
    ASSERT_GE(list.rows.size(), 13u);
    EXPECT_EQ(std::vector<kalvero::FileDetail*>(list.rows.begin(), list.rows.begin() + 13), inMapOrder);
    EXPECT_EQ(list.rows.size(), map.size()) << "every find of the deep scan is listed after them";
    EXPECT_EQ(map.at(40)->fileName, "report.txt");
    EXPECT_EQ(map.at(40)->attributeText, "Deleted in Recycle Bin");

    std::vector<std::string> seen;
    for (const Seen& s : page.seen) seen.push_back(s.kind + ": " + s.text);
    // A quick or deep scan alike sends three pulses in this order and then a single stop event.
    EXPECT_EQ(seen, (std::vector<std::string>{"scan pulse: Reading Volume.\nThis can take several minutes...",
                                              "scan pulse: Creating deleted files list.\nThis can take several minutes...",
                                              "scan pulse: Loading deleted files list.\nThis can take several minutes...",
                                              "scan stop: "}));
}

INSTANTIATE_TEST_SUITE_P(QuickAndDeep, ScanWorker, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) { return param.param ? "Deep" : "Quick"; });

// The wizard's own list as the scan's target: rows in the order handed
// over, names shown so that none can break a row, and the scan's files kept
// for a search whatever the rows show meanwhile.
TEST(FoundFilesList, ShowsTheHandedRowsEscapedAndKeepsThemForASearch) {
    // The list goes through its IFoundFilesList interface, as the scan worker uses it. It is
    // frozen between BeginFill and EndFill.
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "list");
    auto* list = new FileListCtrl(frame, wxID_ANY, wxDefaultPosition, wxSize(600, 400), 0);
    frame->Show();
    std::vector<kalvero::FileDetail> details(3);
    details[0].fileName = "b.txt";
    details[1].fileName = "evil\nname\xe2\x80\xae" "gpj.exe";
    details[2].fileName = "a.txt";
    std::vector<kalvero::FileDetail*> rows{&details[0], &details[1], &details[2]};

    IFoundFilesList& target = *list;
    target.BeginFill();
    EXPECT_TRUE(list->IsFrozen());
    target.SetFoundFiles(rows);
    target.EndFill();
    EXPECT_FALSE(list->IsFrozen());
    ASSERT_EQ(list->RowCount(), 3);
    EXPECT_EQ(list->GetItemText(0).utf8_string(), "b.txt");
    EXPECT_EQ(list->GetItemText(1).utf8_string(), "evil\\nname\\u202egpj.exe");
    EXPECT_EQ(list->Record(1), &details[1]);

    // Sorting by the first column in ascending order puts a.txt first, and Found() must be
    // reordered to match the rows.
    list->SortByColumn(0, true);
    EXPECT_EQ(list->Record(0), &details[2]);
    EXPECT_EQ(list->Found().size(), 3u) << "every found file is sorted with the rows";
    EXPECT_EQ(list->Found()[0]->record, &details[2]);
    frame->Destroy();
}

struct UnhandledCase {
    const char* name;
    void (*send)(MyThreadClass&);
    const char* text;
};

class UnhandledEvent : public ::testing::TestWithParam<UnhandledCase> {};

// The page binds nothing, so the worker's one event has no handler. The dispatch loop never
// finishes on its own: the program is expected to end itself while it dispatches.
void Unhandled(void (*send)(MyThreadClass&)) {
    Page page(false);
    auto state = Start(new ScriptedWorker(page.window(), [send](ScriptedWorker& w) { send(w); }));
    DispatchUntil([] { return false; });
}

// The child must exit with EXIT_FAILURE, and its stderr must hold the line AnswerBoxes writes for
// the fatal error box, with the event's name.
TEST_P(UnhandledEvent, EndsTheProgramWithAFatalErrorBox) {
    const UnhandledCase& c = GetParam();
    EXPECT_EXIT(Unhandled(c.send), ::testing::ExitedWithCode(EXIT_FAILURE),
                std::string("BOX Fatal Error: ") + c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Events, UnhandledEvent,
    ::testing::Values(
        UnhandledCase{"ScanPulse", [](MyThreadClass& w) { w.ThrowSelectDestinationDrivePulseEvent("x"); },
                      "Unable to send event: wxEVT_SELECT_DESTINATION_DRIVE_PAGE_PULSE_DIALOG"},
        UnhandledCase{"ScanStop", [](MyThreadClass& w) { w.ThrowSelectDestinationDriveStopEvent(); },
                      "Unable to send event: wxEVT_SELECT_DESTINATION_DRIVE_PAGE_STOP_DIALOG"},
        UnhandledCase{"CopyPulse", [](MyThreadClass& w) { w.ThrowSelectFilesDialogPulseEvent("x", 1); },
                      "Unable to send event: wxEVT_SELECT_FILES_PAGE_PULSE_DIALOG"},
        UnhandledCase{"CopyStop", [](MyThreadClass& w) { w.ThrowSelectFilesDialogStopEvent(); },
                      "Unable to send event: wxEVT_SELECT_FILES_PAGE_STOP_DIALOG"}),
    [](const ::testing::TestParamInfo<UnhandledCase>& test) { return std::string(test.param.name); });

}  // namespace

// The wxApp instance is set before wxEntryStart so that the library starts up around it. The box
// hook is created after start-up and lives through every test, and clean-up runs only after
// RUN_ALL_TESTS has returned.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The child of a death test starts afresh rather than forking a process
    // that has GTK's threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "cannot start the GUI library (no display?)\n");
        return 1;
    }
    AnswerBoxes boxes;
    const int status = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return status;
}
