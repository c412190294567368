// The scan of the chosen source on a worker, behind a progress dialog that
// says how far it is: the scan the destination page starts, and the deep
// scan the select files page offers when a file is not in the list.
#pragma once

#include <wx/string.h>

#include <cstdint>

class ILanguage;
class wxCommandEvent;
class wxWindow;
struct WorkerState;

class ScanDisplay {
public:
    // Takes the scan worker's events sent to `page`, which starts the scans
    // and outlives them (a cancelled worker's late events find it too).
    explicit ScanDisplay(wxWindow* page);

    enum class Outcome {
        // The list holds what was found: the whole scan, or what a deep
        // scan stopped by the user had found until then.
        Listed,
        // Cancelled before the list was filled; the list is as it was.
        Cancelled,
        // The worker could not be started (the user was told).
        NotStarted,
    };
    // Scans the wizard's source into its map and list, with the deep scan
    // after the quick one when `deep`. The caller has waited for the last
    // worker to end.
    Outcome Run(bool deep);

    // The dialog's text: the step the worker is at and how far it is. The
    // deep scan says what it does itself, and its share of the volume read,
    // files found so far and time left.
    static wxString ProgressText(const ILanguage& language, const wxString& step, const WorkerState& progress);
    // Seconds as "0:42", "12:05" or "1:02:03".
    static wxString DurationText(std::int64_t seconds);

private:
    void OnPulse(wxCommandEvent& event);
    void OnStop(wxCommandEvent& event);

    wxWindow* m_page;
    bool m_scanning = false;
    wxString m_step;
};
