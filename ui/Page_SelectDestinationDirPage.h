// Step 2 of the wizard: the folder that receives the rescued files, and
// whether they keep their original folders there. Leaving it forward checks
// the folder, opens the run's log file there and scans the
// source volume on a worker, behind a progress dialog (ScanDisplay), with
// the deep scan when the source page asked for it.
#pragma once

#include "ScanProgress.h"

#include <wx/wizard.h>

class MyWizard;
class wxButton;
class wxCheckBox;
class wxCommandEvent;
class wxStaticText;
class wxTextCtrl;

inline constexpr int ID_BROWSE_BUTTON = 6000;
inline constexpr int ID_KEEP_FOLDERS = 6016;

class wxSelectDestinationDirPage : public wxWizardPageSimple {
public:
    explicit wxSelectDestinationDirPage(MyWizard* wizard);

    void OnBrowse(wxCommandEvent& event);
    void OnWizardPageChanging(wxWizardEvent& event);
    void OnPageShown(wxWizardEvent& event);

    // Opens "UndeleteLogFile_<date>@<time>.log" in `folder` and makes it the
    // log target; false when it can't be opened (logging stays as it was).
    static bool CreateLogFile(const wxString& folder);
    // The proposed folder: RetrievedFiles in the home of the user a
    // privileged run is for, else in the Desktop folder, or in the home
    // folder when there is no Desktop.
    static wxString DefaultDestination();

private:

    wxTextCtrl* m_pathText = nullptr;
    wxButton* m_browseButton = nullptr;
    wxCheckBox* m_keepFolders = nullptr;
    // The free space of the typed folder's drive, said again as it changes.
    wxStaticText* m_freeSpace = nullptr;
    void ShowFreeSpace();
    ScanDisplay m_scan;
};
