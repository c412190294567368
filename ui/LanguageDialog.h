// The small window in which the user picks the wizard's language before the
// wizard appears. It runs modally inside its constructor.
#pragma once

#include <wx/dialog.h>

#include <string>

class wxButton;
class wxComboBox;

// What the dialog tells the language the user picked: the wizard.
class ILanguageSetter {
public:
    // "Deutsch", "Srpski" or "Srpski_Cyr"; nothing is set when the user
    // keeps English, the language before the dialog opens.
    virtual void SetLanguage(const std::string& name) = 0;

protected:
    ~ILanguageSetter() = default;
};

class LanguageDialog : public wxDialog {
public:
    LanguageDialog(const wxString& title, ILanguageSetter* wizard);

    // The choice the dialog starts on for a system language named as a
    // locale is ("de_DE", "sr_RS@latin", "sr_Latn_RS", "en_GB"): what the
    // combo box shows, English when the system speaks none of the four.
    static wxString ChoiceForLocale(const wxString& locale);

    void OnOK(wxCommandEvent& event);
    // The close box: the user wants no wizard at all.
    void OnClose(wxCloseEvent& event);

private:
    ILanguageSetter* m_wizard = nullptr;
    wxButton* m_okButton = nullptr;
    wxComboBox* m_languageChoice = nullptr;

    wxDECLARE_EVENT_TABLE();
};
