// The last page: how many of the selected files were written and where;
// Finish opens that folder in the desktop's file browser.
#pragma once

#include <wx/wizard.h>

class MyWizard;
class wxStaticText;

class wxEndPage : public wxWizardPageSimple {
public:
    explicit wxEndPage(MyWizard* wizard);

    void OnPageShown(wxWizardEvent& event);
    void OnWizardPageChanging(wxWizardEvent& event);

private:
    wxStaticText* m_resultText = nullptr;
};
