#include "WorkerWait.h"

#include "MyThreadClass.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/log.h>
#include <wx/progdlg.h>
#include <wx/utils.h>

namespace {
constexpr int kPulseMilliseconds = 100;
constexpr int kDispatchMilliseconds = 20;
}  // namespace

void DispatchWhileWaiting() {
    wxTheApp->ProcessPendingEvents();
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) loop->YieldFor(wxEVT_CATEGORY_ALL);
}

void WaitForPreviousWorker(wxWindow* parent) {
    auto state = LastWorkerState();
    if (state && !state->ended) {
        wxProgressDialog dialog("Please wait", "Finishing the previous scan...\n", 100, parent,
                               wxPD_AUTO_HIDE | wxPD_ELAPSED_TIME | wxPD_SMOOTH);
        int sincePulse = kPulseMilliseconds;
        while (!state->ended) {
            if (sincePulse >= kPulseMilliseconds) {
                dialog.Pulse();
                sincePulse = 0;
            }
            // The worker may be waiting for the list filler it queued; a
            // pulse alone dispatches only drawing, never queued work.
            DispatchWhileWaiting();
            wxMilliSleep(kDispatchMilliseconds);
            sincePulse += kDispatchMilliseconds;
        }
    }
    // The previous run's last records belong in the previous run's log file.
    wxLog::FlushActive();
    // The worker queued its last event before it ended. A stale stop event
    // handled after the next worker has started would end that one's
    // progress display at once.
    wxTheApp->ProcessPendingEvents();
}
