// The last page: how many of the selected files were written and where, how
// many came back intact, likely damaged or not at all (and why), with the
// list of what became of each file and a button that opens the folder;
// Finish opens that folder in the desktop's file browser too.
#pragma once

#include "RetrievalReport.h"

#include <wx/wizard.h>

class ILanguage;
class MyWizard;
class wxButton;
class wxStaticText;

class wxEndPage : public wxWizardPageSimple {
public:
    explicit wxEndPage(MyWizard* wizard);

    // The page's summary: how many of the selected files were written, and
    // the folder that holds them.
    static wxString SummaryText(const ILanguage& language, int retrieved, int selected, const wxString& folder);
    // What came back, counted apart: intact, likely damaged, of unknown
    // state, failed; and why the run stopped, when it did. One line each,
    // a count of 0 left out (intact is always said).
    static wxString ReportText(const ILanguage& language, const RetrievalReport& report);
    // One file's line in the list of what came back; `stateText` is its
    // state as the file list words it.
    static wxString ResultText(const ILanguage& language, const RetrievalReport::File& file, const wxString& stateText);

    void OnPageShown(wxWizardEvent& event);
    void OnWizardPageChanging(wxWizardEvent& event);

private:
    void ShowList();
    void OpenFolder();

    wxStaticText* m_resultText = nullptr;
    wxStaticText* m_reportText = nullptr;
    wxButton* m_showList = nullptr;
    wxButton* m_openFolder = nullptr;
};
