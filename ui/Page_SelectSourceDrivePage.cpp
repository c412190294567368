#include "Page_SelectSourceDrivePage.h"

#include "PageFonts.h"
#include "PageTexts.h"
#include "SourceVolumes.h"
#include "Wizard.h"
#include "platform/PlatformDevice.h"
#include "platform/PlatformHost.h"

#include <algorithm>

#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/stdpaths.h>

#ifdef __WXMSW__
#include <wx/msw/wrapcctl.h>
#endif

#include "pictures/drive_cdrom.xpm"
#include "pictures/drive_desktop.xpm"
#include "pictures/drive_fixed.xpm"
#include "pictures/drive_image_file.xpm"
#include "pictures/drive_remote.xpm"
#include "pictures/drive_removable.xpm"
#include "pictures/page_source_drive.xpm"

namespace {

constexpr int kIconSize = 32;
// The deep scan's line wraps at about the width of the page's prompt.
constexpr int kDeepTextWidth = 480;

wxBitmap IconBitmap(const char* const* xpm) {
    wxImage image(xpm);
    // The Desktop picture is drawn larger; the list shows every icon at one size.
    if (image.GetWidth() != kIconSize || image.GetHeight() != kIconSize) {
        image.Rescale(kIconSize, kIconSize, wxIMAGE_QUALITY_HIGH);
    }
    return wxBitmap(image);
}

}  // namespace

wxBEGIN_EVENT_TABLE(wxSelectSourceDrivePage, wxWizardPageSimple)
    EVT_WIZARD_PAGE_CHANGING(wxID_ANY, wxSelectSourceDrivePage::OnWizardPageChanging)
    EVT_WIZARD_PAGE_SHOWN(wxID_ANY, wxSelectSourceDrivePage::OnPageShown)
    EVT_LIST_ITEM_SELECTED(ID_DRIVE_LIST, wxSelectSourceDrivePage::OnItemSelected)
    EVT_LIST_ITEM_ACTIVATED(ID_DRIVE_LIST, wxSelectSourceDrivePage::OnItemActivated)
wxEND_EVENT_TABLE()

wxSelectSourceDrivePage::wxSelectSourceDrivePage(MyWizard* wizard)
    : wxWizardPageSimple(wizard, nullptr, nullptr, wxBitmap(page_source_drive_xpm)) {
    SetOwnBackgroundColour(WIZARD_BACKGROUND);
    // No own text colour, as for the wizard: under GTK the labels would take it.

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    const wxString promptText = WizardText(this, GROUP_SOURCE_DRIVE_PAGE, TXT_SELECT_SOURCE);
    auto* prompt = new wxStaticText(this, wxID_ANY, promptText);
    prompt->SetFont(PageBodyFont());
    sizer->Add(prompt, 0, 0, 0);
    // The design's prompt is one line, longer than a small screen leaves the
    // page in some languages (German, 1024 pixels, under Windows' fonts): it
    // wraps to the page there rather than being cut. Before the page lays
    // itself out with it.
    Bind(wxEVT_SIZE, [prompt, promptText, wrappedAt = 0](wxSizeEvent& event) mutable {
        event.Skip();
        const int width = event.GetSize().x;
        if (width <= 0 || width == wrappedAt) return;
        wrappedAt = width;
        prompt->SetLabel(promptText);
        if (prompt->GetBestSize().x > width) prompt->Wrap(width);
    });

    m_driveIcons = new wxImageList(kIconSize, kIconSize, true, 1);
    for (const char* const* xpm : {drive_fixed_xpm, drive_cdrom_xpm, drive_remote_xpm, drive_removable_xpm,
                                   drive_desktop_xpm, drive_image_file_xpm}) {
        m_driveIcons->Add(IconBitmap(xpm));
    }

    m_driveList = new wxListCtrl(this, ID_DRIVE_LIST, wxDefaultPosition, wxDefaultSize,
                                 wxLC_ICON | wxLC_AUTOARRANGE | wxLC_SINGLE_SEL | wxBORDER_THEME);
    m_driveList->DeleteAllItems();
    m_driveList->Hide();
    m_driveList->AssignImageList(m_driveIcons, wxIMAGE_LIST_NORMAL);
    FillDriveList();
    WidenLabels();
    Preselect();
    m_driveList->Show();
    sizer->Add(m_driveList, 1, wxEXPAND, 0);

    // Off at first: the quick scan finds what most people lost, at once; the
    // deep scan is for those whose files' records are gone, and reads the
    // whole volume.
    m_deepScan = new wxCheckBox(this, ID_DEEP_SCAN, WizardText(this, GROUP_DEEP_SCAN, TXT_DEEP_CHOICE));
    m_deepScan->SetValue(wizard->State().deepScan);
    sizer->Add(m_deepScan, 0, wxTOP, 8);
    auto* deepExplained = new wxStaticText(this, wxID_ANY, WizardText(this, GROUP_DEEP_SCAN, TXT_DEEP_EXPLAIN));
    deepExplained->Wrap(kDeepTextWidth);
    sizer->Add(deepExplained, 0, wxLEFT | wxTOP, 4);
    SetSizer(sizer);
}

void wxSelectSourceDrivePage::FillDriveList() {
    // The volume list is taken once: a disk attached later is not offered, and
    // one removed later fails the access check on Next.
    const std::string desktop = wxStandardPaths::Get().GetUserDir(wxStandardPaths::Dir_Desktop).utf8_string();
    const auto volumes = kalvero::platform::ListNtfsVolumes();
    const auto entries = source_volumes::BuildSourceEntries(volumes, kalvero::platform::DeviceOfPath(desktop));
    long index = 0;
    for (const source_volumes::SourceEntry& entry : entries) {
        AddRow(index++, entry.text, entry.root, entry.icon);
    }
}

long wxSelectSourceDrivePage::AddRow(long index, const std::string& text, const std::string& root, int icon) {
    m_roots.push_back(std::make_unique<wxString>(wxString::FromUTF8(root)));
    const long row = m_driveList->InsertItem(index, wxString::FromUTF8(text), icon);
    m_driveList->SetItemPtrData(row, reinterpret_cast<wxUIntPtr>(m_roots.back().get()));
    return row;
}

wxString wxSelectSourceDrivePage::RootOf(long row) const {
    const auto* root = reinterpret_cast<const wxString*>(m_driveList->GetItemData(row));
    return root ? *root : wxString();
}

void wxSelectSourceDrivePage::WidenLabels() {
#ifdef __WXMSW__
    // The generic list (wxGTK) gives each label its own width already.
    int widest = FromDIP(96);
    for (long row = 0; row < m_driveList->GetItemCount(); ++row)
        widest = std::max(widest, m_driveList->GetTextExtent(m_driveList->GetItemText(row)).x + FromDIP(16));
    // Two cells side by side still fit a list at 1024x600; a longer label
    // wraps within its cell, a few wide lines rather than many narrow ones.
    const int spacing = std::min(widest, FromDIP(560));
    // The rows keep their height.
    const HWND list = m_driveList->GetHWND();
    const LRESULT current = ::SendMessage(list, LVM_GETITEMSPACING, FALSE, 0);
    ::SendMessage(list, LVM_SETICONSPACING, 0, MAKELPARAM(spacing, HIWORD(current)));
    m_driveList->Arrange();
#endif
}

void wxSelectSourceDrivePage::OnPageShown(wxWizardEvent& event) {
    WizardOf(this)->SetForwardLabel(TXT_NEXT);
    Preselect();
    event.Skip();
}

void wxSelectSourceDrivePage::Preselect() {
    if (m_driveList->GetSelectedItemCount() > 0) return;
    std::vector<std::string> roots;
    for (long row = 0; row < m_driveList->GetItemCount(); ++row) roots.push_back(RootOf(row).utf8_string());
    const long row = source_volumes::PreselectedRow(roots, WizardOf(this)->State().sourceDrive.utf8_string());
    if (row < 0) return;
    m_driveList->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                              wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    m_driveList->EnsureVisible(row);
}

void wxSelectSourceDrivePage::ShowError(LanguageStringId textId, const wxString& cause) const {
    wxString text = WizardText(this, GROUP_SOURCE_DRIVE_PAGE, textId);
    // The design's words, and beneath them what the engine found.
    if (!cause.empty()) text += "\n\n" + wxString::Format(WizardText(this, GROUP_MESSAGES, TXT_CAUSE), cause);
    wxMessageBox(text, WizardText(this, GROUP_COMMON, TXT_ERROR), wxOK | wxICON_ERROR, nullptr);
}

void wxSelectSourceDrivePage::OnWizardPageChanging(wxWizardEvent& event) {
    if (!event.GetDirection()) return;  // going back needs no choice

    const long row = m_driveList->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    const wxString root = row >= 0 ? RootOf(row) : wxString();
    // The image chooser row holds no source until a file has been picked.
    if (root.empty()) {
        ShowError(TXT_SELECT_ONE_DRIVE);
        event.Veto();
        return;
    }
    // An image file must hold an NTFS volume (or be an $MFT) that the engine
    // finds; a listed device already looked like NTFS to libblkid.
    source_volumes::Refusal refusal;
    {
        // The engine logs why it refused; before the log file exists that
        // line would be a box of its own beside the one below, which says it.
        const wxLogNull quiet;
        refusal = source_volumes::WhyNotReadable(root.utf8_string(), IsImageRow(row));
    }
    if (refusal.code != 0) {
        ShowError(TXT_ERROR_LOADING_FILES, CauseText(*WizardOf(this)->GetLanguage(), refusal.code, refusal.found));
        event.Veto();
    }
    // Stored even when refused; the next attempt overwrites it.
    WizardOf(this)->State().sourceDrive = root;
    WizardOf(this)->State().deepScan = m_deepScan->GetValue();
}

bool wxSelectSourceDrivePage::CanOpenVolume(const wxString& root) {
    return kalvero::platform::CanOpenForReading(root.utf8_string());
}

bool wxSelectSourceDrivePage::IsImageRow(long row) const {
    return std::find(m_imageRows.begin(), m_imageRows.end(), row) != m_imageRows.end();
}

void wxSelectSourceDrivePage::OnItemSelected(wxListEvent& event) {
    // Let the list finish its own click handling before a modal chooser opens.
    if (event.GetIndex() == m_driveList->GetItemCount() - 1) CallAfter(&wxSelectSourceDrivePage::ChooseImageFile);
    event.Skip();
}

void wxSelectSourceDrivePage::OnItemActivated(wxListEvent& event) {
    // A double click on the chosen image picks another one.
    if (IsImageRow(event.GetIndex())) CallAfter(&wxSelectSourceDrivePage::ChooseImageFile);
    event.Skip();
}

void wxSelectSourceDrivePage::ChooseImageFile() {
    const long chooserRow = m_driveList->GetItemCount() - 1;
    const wxString images = "*.img;*.raw;*.dd;*.bin;*.E01;*.vhd;*.vhdx;*.qcow2";
    const wxString filters = WizardText(this, GROUP_MESSAGES, TXT_ALL_FILES) + " (*)|*|" +
                             WizardText(this, GROUP_MESSAGES, TXT_DISK_IMAGES) + " (" + images + ")|" + images;
    wxFileDialog dialog(this, WizardText(this, GROUP_MESSAGES, TXT_CHOOSE_IMAGE), wxEmptyString, wxEmptyString,
                        filters, wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK) {
        // Nothing chosen: leave no selection that looks like a source.
        m_driveList->SetItemState(chooserRow, 0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
        return;
    }
    const std::string path = dialog.GetPath().utf8_string();
    // The rows of the file chosen before go; the new ones take their place,
    // before the chooser row.
    std::sort(m_imageRows.rbegin(), m_imageRows.rend());
    for (long row : m_imageRows) m_driveList->DeleteItem(row);
    m_imageRows.clear();
    std::vector<source_volumes::SourceEntry> entries;
    {
        // Opening it logs where the volume lies; that is for the log file,
        // not a box of its own.
        const wxLogNull quiet;
        entries = source_volumes::ImageFileEntries(path);
    }
    long at = m_driveList->GetItemCount() - 1;
    for (const auto& entry : entries)
        m_imageRows.push_back(AddRow(at++, entry.text, entry.root, entry.icon));
    WidenLabels();
    const long first = m_imageRows.front();
    m_driveList->SetItemState(first, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                              wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    m_driveList->EnsureVisible(first);
}
