#include "WorkerWait.h"

#include "MyThreadClass.h"

#include <wx/progdlg.h>
#include <wx/utils.h>

void WaitForPreviousWorker(wxWindow* parent) {
    auto state = LastWorkerState();
    if (!state || state->ended) return;
    wxProgressDialog dialog("Please wait", "Finishing the previous scan...\n", 100, parent,
                           wxPD_AUTO_HIDE | wxPD_ELAPSED_TIME | wxPD_SMOOTH);
    while (!state->ended) {
        dialog.Pulse();
        wxMilliSleep(50);
    }
}
