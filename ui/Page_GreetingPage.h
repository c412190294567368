// The wizard's first page: a welcome and the three steps of the undelete
// process. Only text; the wizard's own buttons move on.
#pragma once

#include <wx/wizard.h>

class MyWizard;

class wxGreetingPage : public wxWizardPageSimple {
public:
    explicit wxGreetingPage(MyWizard* wizard);

    void OnPageShown(wxWizardEvent& event);

private:
    wxDECLARE_EVENT_TABLE();
};
