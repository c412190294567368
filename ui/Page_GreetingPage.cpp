/*
 * Builds the wizard's first page: five static lines, each in the title or body font, stacked in
 * one vertical column. When the page is shown it sets the forward button's label to Next and
 * passes the event on.
 */
#include "Page_GreetingPage.h"

#include "PageFonts.h"
#include "Wizard.h"

#include <wx/sizer.h>
#include <wx/stattext.h>

wxBEGIN_EVENT_TABLE(wxGreetingPage, wxWizardPageSimple)
    EVT_WIZARD_PAGE_SHOWN(wxID_ANY, wxGreetingPage::OnPageShown)
wxEND_EVENT_TABLE()

wxGreetingPage::wxGreetingPage(MyWizard* wizard) : wxWizardPageSimple(wizard) {
    SetOwnBackgroundColour(WIZARD_BACKGROUND);

    const wxFont title = PageTitleFont();
    const wxFont body = PageBodyFont();
    // Each row holds a reference to title or body, which stay alive for the whole constructor and
    // so outlive the loop that reads them.
    struct Row {
        LanguageStringId id;
        const wxFont& font;
    };
    const Row rows[] = {
        {TXT_WELCOME_TO, title}, {TXT_WIZARD_NAME, title}, {TXT_WIZARD_INTRO, title},
        {TXT_STEPS, body},       {TXT_CLICK_NEXT, title},
    };

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    for (const Row& row : rows) {
        // Every line's text is read from the greeting page group of the wizard's language.
        auto* text = new wxStaticText(this, wxID_ANY, WizardText(this, GROUP_GREETING_PAGE, row.id));
        text->SetFont(row.font);
        // A border of 0 puts the lines directly against one another, with no spacing between them.
        sizer->Add(text, 0, wxALL, 0);
    }
    SetSizerAndFit(sizer);
}

void wxGreetingPage::OnPageShown(wxWizardEvent& event) {
    // The library resets the label on every page change.
    WizardOf(this)->SetForwardLabel(TXT_NEXT);
    // Skip lets the page-shown event reach other handlers as well.
    event.Skip();
}
