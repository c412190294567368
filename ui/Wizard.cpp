#include "Wizard.h"

#include "LanguageDialog.h"
#include "LanguageFactory.h"
#include "NTFSDrive.h"
#include "Page_GreetingPage.h"
#include "Page_SelectSourceDrivePage.h"

#include <wx/button.h>
#include <wx/icon.h>
#include <wx/sizer.h>

#include <initializer_list>

#include "pictures/window_icon.xpm"
#include "pictures/wizard_bitmap.xpm"

namespace {

constexpr int kPageAreaMinWidth = 1000;
constexpr int kPageAreaMinHeight = 1000;
constexpr int kPageWidth = 500;
constexpr int kPageHeight = 400;

// Links neighbours of the chain; a page not built (null) breaks no link of
// the others, it simply takes no part.
void ChainPages(std::initializer_list<wxWizardPageSimple*> pages) {
    wxWizardPageSimple* previous = nullptr;
    for (wxWizardPageSimple* page : pages) {
        if (!page) continue;
        if (previous) wxWizardPageSimple::Chain(previous, page);
        previous = page;
    }
}

}  // namespace

MyWizard::MyWizard(wxWindow* parent) {
    Create(parent, ID_WIZARD, "Kalvero", wxBitmap(wizard_bitmap_xpm), wxDefaultPosition,
           wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER | wxMINIMIZE_BOX | wxMAXIMIZE_BOX);
    SetIcon(wxIcon(window_icon_xpm));
    SetOwnBackgroundColour(WIZARD_BACKGROUND);
    SetOwnForegroundColour(WIZARD_BACKGROUND);

    SetLanguage("English");
    // Modal: returns once the user has chosen, so that everything built below
    // speaks the chosen language.
    new LanguageDialog("Please select your language", this);  // destroys itself

    StyleButtons();
    SetBitmapPlacement(wxWIZARD_VALIGN_CENTRE);
    // The picture column is as tall as the page area; fill around the picture
    // with the wizard's colour rather than the library's white.
    SetBitmapBackgroundColour(WIZARD_BACKGROUND);
    // The page area below is taller than many screens; this lets the library
    // make the pages scroll instead of pushing the buttons off screen.
    SetLayoutAdaptationMode(wxDIALOG_ADAPTATION_MODE_ENABLED);

    m_firstPage = new wxGreetingPage(this);
    m_drive = new kalvero::CNTFSDrive();
    m_hashMap = new kalvero::DeletedFileHashMap(10);
    m_sourceDrive = new wxString();
    m_destinationDir = new wxString();
    auto* sourceDrivePage = new wxSelectSourceDrivePage(this);
    // The destination, select files and end pages take their places here, in
    // this order; the select files page registers its list through
    // SetFileListCtrl before any scan can run.
    wxWizardPageSimple* destinationPage = nullptr;
    wxWizardPageSimple* selectFilesPage = nullptr;
    wxWizardPageSimple* endPage = nullptr;

    GetPageAreaSizer()->SetMinSize(wxSize(kPageAreaMinWidth, kPageAreaMinHeight));
    SetPageSize(wxSize(kPageWidth, kPageHeight));

    ChainPages({m_firstPage, sourceDrivePage, destinationPage, selectFilesPage, endPage});
}

void MyWizard::SetLanguage(const std::string& name) {
    if (name.empty()) return;
    if (auto language = LanguageFactory::Instance().Create(name)) m_language = std::move(language);
}

void MyWizard::StyleButtons() {
    if (wxWindow* next = FindWindow(wxID_FORWARD)) next->SetOwnBackgroundColour(WIZARD_NEXT_BUTTON_BACKGROUND);
    if (wxWindow* cancel = FindWindow(wxID_CANCEL)) {
        cancel->SetOwnBackgroundColour(WIZARD_BUTTON_BACKGROUND);
        cancel->SetLabel(m_language->GetString(GROUP_COMMON, TXT_CANCEL));
    }
    if (wxWindow* back = FindWindow(wxID_BACKWARD)) {
        back->SetOwnBackgroundColour(WIZARD_BUTTON_BACKGROUND);
        back->SetLabel(m_language->GetString(GROUP_COMMON, TXT_BACK));
    }
}

void MyWizard::SetForwardLabel(LanguageStringId id) {
    if (wxWindow* next = FindWindow(wxID_FORWARD)) next->SetLabel(m_language->GetString(GROUP_COMMON, id));
}

wxString WizardText(const wxWindow* page, LanguageStringGroup group, LanguageStringId id) {
    return WizardOf(page)->GetLanguage()->GetString(group, id);
}
