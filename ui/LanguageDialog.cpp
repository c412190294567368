#include "LanguageDialog.h"

#include "WizardColours.h"

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/uilocale.h>
#include <wx/sizer.h>

#include <cstdlib>
#include <string>

namespace {

constexpr int ID_LANGUAGE_OK = 1;

struct LanguageChoice {
    const wchar_t* shown;   // what the combo box offers
    const char* name;       // what the wizard is told; null keeps English
};

// English is the wizard's language before the dialog opens. Serbian is offered
// in both scripts, each under its own name.
const LanguageChoice kChoices[] = {
    {L"English", nullptr},
    {L"Deutsch", "Deutsch"},
    {L"Srpski", "Srpski"},
    {L"\u0421\u0440\u043F\u0441\u043A\u0438", "Srpski_Cyr"},  // Српски
};

// The system's choice among the four: the first of the user's preferred
// languages that is one of them ("fr:de" gives Deutsch), else English.
wxString SystemChoice() {
    for (const wxString& locale : wxUILocale::GetPreferredUILanguages()) {
        const wxString lower = locale.Lower();
        if (lower.StartsWith("de") || lower.StartsWith("sr") || lower.StartsWith("en"))
            return LanguageDialog::ChoiceForLocale(locale);
    }
    return kChoices[0].shown;
}

}  // namespace

wxString LanguageDialog::ChoiceForLocale(const wxString& locale) {
    const wxString lower = locale.Lower();
    if (lower.StartsWith("de")) return kChoices[1].shown;
    if (lower.StartsWith("sr")) {
        // Serbian is written in both scripts; without a word for Latin it is Cyrillic.
        return lower.Contains("latin") || lower.Contains("latn") ? kChoices[2].shown : kChoices[3].shown;
    }
    return kChoices[0].shown;
}

wxBEGIN_EVENT_TABLE(LanguageDialog, wxDialog)
    EVT_CLOSE(LanguageDialog::OnClose)
    EVT_BUTTON(ID_LANGUAGE_OK, LanguageDialog::OnOK)
wxEND_EVENT_TABLE()

LanguageDialog::LanguageDialog(const wxString& title, ILanguageSetter* wizard)
    : wxDialog(nullptr, wxID_ANY, title, wxDefaultPosition, wxSize(320, 63)) {
    SetOwnBackgroundColour(WIZARD_BACKGROUND);
    SetOwnForegroundColour(WIZARD_BACKGROUND);
    m_wizard = wizard;

    wxArrayString choices;
    for (const LanguageChoice& choice : kChoices) choices.Add(choice.shown);
    // The system's own language, when it is one of the four, is the likely
    // answer: OK alone takes it.
    m_languageChoice = new wxComboBox(this, wxID_ANY, SystemChoice(), wxDefaultPosition,
                                      wxDefaultSize, choices, wxCB_READONLY);
    m_okButton = new wxButton(this, ID_LANGUAGE_OK, "OK");

    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    sizer->Add(m_languageChoice, 3, wxEXPAND | wxALL, 5);
    sizer->Add(m_okButton, 1, wxEXPAND | wxALL, 5);
    SetSizer(sizer);

    // Picking a language is the answer; no click on OK is needed.
    Bind(wxEVT_COMBOBOX, &LanguageDialog::OnOK, this);

    Centre(wxBOTH);
    ShowModal();
    Destroy();
}

void LanguageDialog::OnOK(wxCommandEvent& /*event*/) {
    const wxString chosen = m_languageChoice->GetValue();
    for (const LanguageChoice& choice : kChoices) {
        if (chosen != choice.shown) continue;
        if (choice.name) m_wizard->SetLanguage(choice.name);
        EndModal(1);
        return;
    }
    // Anything else cannot be picked from a read-only list; stay open.
}

void LanguageDialog::OnClose(wxCloseEvent& /*event*/) {
    std::exit(0);
}
