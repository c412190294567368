#include "Wizard.h"

#include "LanguageFactory.h"
#include "Page_EndPage.h"
#include "Page_GreetingPage.h"
#include "Page_SelectDestinationDirPage.h"
#include "Page_SelectFilesPage.h"
#include "Page_SelectSourceDrivePage.h"
#include "drive/NTFSDrive.h"

#include <wx/button.h>
#include <wx/dcmemory.h>
#include <wx/icon.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>

#include <algorithm>
#include <initializer_list>

#include "pictures/window_icon.xpm"
#include "pictures/wizard_bitmap.xpm"

namespace {

// The page area the wizard would like; on a smaller screen it takes what
// the screen has, down to what its pages need.
constexpr int kPageAreaMinWidth = 1000;
constexpr int kPageAreaMinHeight = 1000;
// The window's title bar and frame, which the window itself does not count.
constexpr int kFrameWidth = 16;
constexpr int kFrameHeight = 48;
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

void InvalidateBestSizes(wxWindow* window) {
    for (wxWindow* child : window->GetChildren()) {
        child->InvalidateBestSize();
        InvalidateBestSizes(child);
    }
}

void LayOutTree(wxWindow* window) {
    if (window->GetSizer()) window->Layout();
    for (wxWindow* child : window->GetChildren()) LayOutTree(child);
}

}  // namespace

MyWizard::MyWizard(wxWindow* parent) {
    Create(parent, ID_WIZARD, "Kalvero", wxBitmap(wizard_bitmap_xpm), wxDefaultPosition,
           wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER | wxMINIMIZE_BOX | wxMAXIMIZE_BOX);
    SetIcon(wxIcon(window_icon_xpm));
    SetOwnBackgroundColour(WIZARD_BACKGROUND);
    // No own text colour: GTK hands a window's text colour down to every label
    // inside it, and this one would make the pages' texts invisible.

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
    m_state.drive = new kalvero::CNTFSDrive();
    m_state.deletedFiles = new kalvero::DeletedFileHashMap(10);
    auto* sourceDrivePage = new wxSelectSourceDrivePage(this);
    auto* destinationPage = new wxSelectDestinationDirPage(this);
    // Registers its list in the state, before any scan can run.
    auto* selectFilesPage = new wxSelectFilesPage(this);
    auto* endPage = new wxEndPage(this);

    // The library sizes the page area from the pages in this sizer, so no
    // page's text is cut off; every page is in it, since the sizer counts as
    // hidden (and is given no more than its minimum when the window grows)
    // while none of its pages is shown.
    for (wxWizardPage* page : std::initializer_list<wxWizardPage*>{m_firstPage, sourceDrivePage, destinationPage,
                                                                   selectFilesPage, endPage})
        GetPageAreaSizer()->Add(page);
    GetPageAreaSizer()->SetMinSize(wxSize(kPageAreaMinWidth, kPageAreaMinHeight));
    SetPageSize(wxSize(kPageWidth, kPageHeight));

    ChainPages({m_firstPage, sourceDrivePage, destinationPage, selectFilesPage, endPage});

    Bind(wxEVT_WIZARD_PAGE_SHOWN, &MyWizard::OnPageShown, this);
}

void MyWizard::DoWizardLayout() {
    // Before the library decides whether the pages must scroll: on a screen
    // that has the room, they never do.
    FitPageAreaToDisplay();
    wxWizard::DoWizardLayout();
}

void MyWizard::FitPageAreaToDisplay() {
    const wxRect display = wxGetClientDisplayRect();
    GetPageAreaSizer()->SetMinSize(wxSize(kPageAreaMinWidth, kPageAreaMinHeight));
    const wxSize whole = GetSizer()->CalcMin();
    const wxSize room(display.width - kFrameWidth, display.height - kFrameHeight);
    // Whatever the wizard's own parts take (the picture, the buttons) stays;
    // the page area gives up the rest, no further than its pages allow.
    const wxSize area(std::min(kPageAreaMinWidth, kPageAreaMinWidth - (whole.x - room.x)),
                      std::min(kPageAreaMinHeight, kPageAreaMinHeight - (whole.y - room.y)));
    GetPageAreaSizer()->SetMinSize(area);
}

void MyWizard::OnPageShown(wxWizardEvent& event) {
    if (wxWizardPage* page = event.GetPage()) {
        RefreshLayout(page);
        // GTK styles a page that was hidden only once it is on screen, so
        // sizes measured before then are in the wrong font: measure again
        // when the page has appeared.
        CallAfter([this, page] { RefreshLayout(page); });
    }
    event.Skip();
}

void MyWizard::RefreshLayout(wxWizardPage* page) {
    if (page != GetCurrentPage()) return;
    InvalidateBestSizes(this);
    LayOutTree(page);
    // The buttons keep the minimum width of their first labels; longer
    // labels (and Next changes from page to page) need wider buttons.
    for (int id : {wxID_BACKWARD, wxID_FORWARD, wxID_CANCEL}) {
        wxWindow* button = FindWindow(id);
        if (button && button->GetSize().x < button->GetBestSize().x) button->SetMinSize(button->GetBestSize());
    }
    MakeRoomFor(page);
    // Always: a button shown again (Cancel, after the end page) takes its
    // place back only when the row is laid out anew.
    Layout();
    CentrePicture(page);
}

wxStaticBitmap* MyWizard::Picture() const {
    wxStaticBitmap* shown = nullptr;
    for (wxWindow* child : GetChildren()) {
        if (auto* bitmap = dynamic_cast<wxStaticBitmap*>(child)) shown = bitmap;
    }
    return shown;
}

void MyWizard::MakeRoomFor(wxWizardPage* page) {
    wxStaticBitmap* picture = Picture();
    auto* files = dynamic_cast<wxSelectFilesPage*>(page);
    if (!files) {
        if (picture && !picture->IsShown()) picture->Show();
        return;
    }
    // The list of files wants every column readable: the window grows as far
    // as the screen lets it, and gives up the picture beside the page when
    // that is not enough.
    const wxRect display = wxGetClientDisplayRect();
    const int missing = files->WantedWidth() - GetPageAreaSizer()->GetSize().x;
    if (missing <= 0) return;
    int width = GetSize().x + missing;
    if (picture && picture->IsShown() && width > display.width - kFrameWidth) {
        picture->Hide();
        width -= picture->GetSize().x + 5;
    }
    width = std::min(width, display.width - kFrameWidth);
    if (width <= GetSize().x) return;
    SetSize(width, GetSize().y);
    // Wholly on the screen.
    const wxPoint at(std::clamp(GetPosition().x, display.x, display.GetRight() - width + 1), GetPosition().y);
    Move(at);
}

void MyWizard::CentrePicture(wxWizardPage* page) {
    // The library centres the picture in the column only when the column's
    // height changes, so a page's own picture (and the default one again after
    // it) would sit at the top. Centre it here, as the library would.
    wxStaticBitmap* shown = Picture();
    const wxBitmap picture = page->GetBitmap().IsOk() ? page->GetBitmap() : GetBitmap();
    const int height = GetPageAreaSizer()->GetSize().y;
    if (!shown || !shown->IsShown() || !picture.IsOk() || height < picture.GetHeight()) return;
    // As wide as the column the wizard's own picture made, so that pictures of
    // different widths all sit in its middle.
    const int width = std::max({picture.GetWidth(), GetMinimumBitmapWidth(), GetBitmap().GetWidth()});
    wxBitmap column(width, height);
    {
        wxMemoryDC dc(column);
        dc.SetBackground(wxBrush(GetBitmapBackgroundColour()));
        dc.Clear();
        dc.DrawBitmap(picture, (width - picture.GetWidth()) / 2, (height - picture.GetHeight()) / 2, true);
    }
    shown->SetBitmap(column);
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
