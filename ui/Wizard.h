// The wizard window, the state its pages and the worker threads share
// (WizardState) and the current language.
#pragma once

#include "Language.h"
#include "LanguageDialog.h"
#include "WizardColours.h"
#include "WizardState.h"
#include "mft/FileDetail.h"

#include <wx/string.h>
#include <wx/wizard.h>

#include <cstdint>
#include <memory>
#include <string>

class wxGreetingPage;
class wxStaticBitmap;

inline constexpr int ID_WIZARD = 6001;

class MyWizard : public wxWizard, public ILanguageSetter {
public:
    explicit MyWizard(wxWindow* parent);

    wxGreetingPage* GetFirstPage() const { return m_firstPage; }
    // The state every page shares.
    WizardState& State() { return m_state; }
    ILanguage* GetLanguage() const { return m_language.get(); }
    // "English", "Deutsch", "Srpski" or "Srpski_Cyr"; an empty or unknown
    // name keeps the current language.
    void SetLanguage(const std::string& name) override;

    // The label of the wizard's Next button follows the page; each page sets
    // it when it is shown.
    void SetForwardLabel(LanguageStringId id);

protected:
    void DoWizardLayout() override;

private:
    void StyleButtons();
    void OnPageShown(wxWizardEvent& event);
    void FitPageAreaToDisplay();
    void RefreshLayout(wxWizardPage* page);
    void MakeRoomFor(wxWizardPage* page);
    wxStaticBitmap* Picture() const;
    void CentrePicture(wxWizardPage* page);

    wxGreetingPage* m_firstPage = nullptr;
    WizardState m_state;
    std::unique_ptr<ILanguage> m_language;
};

// Every page's parent is the wizard.
inline MyWizard* WizardOf(const wxWindow* page) {
    return static_cast<MyWizard*>(page->GetParent());
}

// The text `id` of `group` in the wizard's current language.
wxString WizardText(const wxWindow* page, LanguageStringGroup group, LanguageStringId id);
