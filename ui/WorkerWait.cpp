#include "WorkerWait.h"

#include "MyThreadClass.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/log.h>
#include <wx/progdlg.h>
#include <wx/utils.h>

void DispatchWhileWaiting() {
    wxTheApp->ProcessPendingEvents();
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) loop->YieldFor(wxEVT_CATEGORY_ALL);
}

bool PulseUntilFinished(const std::function<bool()>& finished, const std::function<bool()>& pulse) {
    auto lastPulse = std::chrono::steady_clock::time_point{};
    while (!finished()) {
        const auto now = std::chrono::steady_clock::now();
        if (now - lastPulse < kProgressPulseInterval) {
            // A pulse alone dispatches only drawing, never the events and
            // queued work of the worker.
            DispatchWhileWaiting();
            wxMilliSleep(static_cast<unsigned long>(kEventDispatchInterval.count()));
            continue;
        }
        lastPulse = now;
        if (!pulse()) return false;
    }
    return true;
}

void WaitForPreviousWorker(wxWindow* parent, const wxString& title, const wxString& what) {
    auto state = LastWorkerState();
    if (state && !state->ended) {
        wxProgressDialog dialog(title, what + "\n", 100, parent,
                                wxPD_AUTO_HIDE | wxPD_ELAPSED_TIME | wxPD_SMOOTH);
        // The worker may be waiting for the list filler it queued.
        PulseUntilFinished([&state] { return state->ended.load(); }, [&dialog] {
            dialog.Pulse();
            return true;
        });
    }
    // The previous run's last records belong in the previous run's log file.
    wxLog::FlushActive();
    // The worker queued its last event before it ended. A stale stop event
    // handled after the next worker has started would end that one's
    // progress display at once.
    wxTheApp->ProcessPendingEvents();
}
