// The last page: how many of the selected files were written and where;
// Finish opens that folder in the desktop's file browser.
#pragma once

#include <wx/wizard.h>

class ILanguage;
class MyWizard;
class wxStaticText;

class wxEndPage : public wxWizardPageSimple {
public:
    explicit wxEndPage(MyWizard* wizard);

    // The page's summary: how many of the selected files were written, and
    // the folder that holds them.
    static wxString SummaryText(const ILanguage& language, int retrieved, int selected, const wxString& folder);

    void OnPageShown(wxWizardEvent& event);
    void OnWizardPageChanging(wxWizardEvent& event);

private:
    wxStaticText* m_resultText = nullptr;
};
