#include "Page_EndPage.h"

#include "PageFonts.h"
#include "Wizard.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>

wxEndPage::wxEndPage(MyWizard* wizard) : wxWizardPageSimple(wizard) {
    SetOwnBackgroundColour(WIZARD_BACKGROUND);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    m_resultText = new wxStaticText(this, wxID_ANY, wxEmptyString);
    sizer->Add(m_resultText, 5, wxALL, 5);
    SetSizerAndFit(sizer);
    Bind(wxEVT_WIZARD_PAGE_SHOWN, &wxEndPage::OnPageShown, this);
    Bind(wxEVT_WIZARD_PAGE_CHANGING, &wxEndPage::OnWizardPageChanging, this);
}

wxString wxEndPage::SummaryText(const ILanguage& language, int retrieved, int selected, const wxString& folder) {
    return wxString::Format(language.GetString(GROUP_END_PAGE, TXT_RETRIEVED_SUMMARY), retrieved, selected, folder);
}

void wxEndPage::OnPageShown(wxWizardEvent& event) {
    MyWizard* wizard = WizardOf(this);
    m_resultText->SetLabel(SummaryText(*wizard->GetLanguage(), wizard->State().retrievedCount, wizard->State().selectedCount,
                                       wizard->State().destinationDir));
    m_resultText->SetFont(PageBodyFont());
    FitLabelToText(m_resultText);
    GetSizer()->Layout();
    wizard->SetForwardLabel(TXT_FINISH);
    if (wxWindow* cancel = wizard->FindWindow(wxID_CANCEL)) cancel->Hide();
    event.Skip();
}

void wxEndPage::OnWizardPageChanging(wxWizardEvent& event) {
    MyWizard* wizard = WizardOf(this);
    if (event.GetDirection()) {
        // Finish: show the rescued files; a browser that can't be started
        // must not keep the wizard from ending.
        wxString folder = wizard->State().destinationDir;
#ifdef __WXMSW__
        // The shell quotes the path it hands to Explorer: a trailing
        // backslash would escape the closing quote.
        if (folder.length() > 3 && folder.EndsWith("\\")) folder.RemoveLast();
#endif
        wxLaunchDefaultApplication(folder);
        return;
    }
    if (wxWindow* cancel = wizard->FindWindow(wxID_CANCEL)) cancel->Show();
}
