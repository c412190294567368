// The small window in which the user picks the wizard's language before the
// wizard appears. It runs modally inside its constructor.
#pragma once

#include <wx/dialog.h>

class MyWizard;
class wxButton;
class wxComboBox;

class LanguageDialog : public wxDialog {
public:
    LanguageDialog(const wxString& title, MyWizard* wizard);

    void OnOK(wxCommandEvent& event);
    // The close box: the user wants no wizard at all.
    void OnClose(wxCloseEvent& event);

private:
    MyWizard* m_wizard = nullptr;
    wxButton* m_okButton = nullptr;
    wxComboBox* m_languageChoice = nullptr;

    wxDECLARE_EVENT_TABLE();
};
