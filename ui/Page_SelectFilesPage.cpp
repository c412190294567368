#include "Page_SelectFilesPage.h"

#include "FileKinds.h"
#include "FileListCtrl.h"
#include "FilterBar.h"
#include "FolderTree.h"
#include "ListExport.h"
#include "MyThreadClass.h"
#include "PageFonts.h"
#include "PageTexts.h"
#include "PreviewPane.h"
#include "Wizard.h"
#include "WorkerWait.h"
#include "drive/NTFSDrive.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/srchctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/tglbtn.h>
#include <wx/wrapsizer.h>

#include <algorithm>
#include <initializer_list>

#include "pictures/page_select_files.xpm"

namespace {

const wxColour kPushButtonBackground(63, 119, 246);
const wxColour kPushButtonText(255, 255, 255);

// Program lifetime, shared by every list fill: the next click on a column
// sorts it the other way.
bool g_sortAscending[FileListCtrl::COLUMN_COUNT] = {true, true, true, true, true, true, true};
// A search as the user types waits for a pause this long, so that a long
// list is not filtered once per letter.
constexpr int kSearchDelayMs = 250;
constexpr int kFolderTreeWidth = 170;

bool IsKind(const wxString& name, file_kinds::Kind kind) {
    return file_kinds::KindOf(name.utf8_string()) == kind;
}

}  // namespace

bool wxSelectFilesPage::IsImageFile(const wxString& name) { return IsKind(name, file_kinds::Kind::Image); }
bool wxSelectFilesPage::IsVideoFile(const wxString& name) { return IsKind(name, file_kinds::Kind::Video); }
bool wxSelectFilesPage::IsMusicFile(const wxString& name) { return IsKind(name, file_kinds::Kind::Music); }

wxSelectFilesPage::wxSelectFilesPage(MyWizard* wizard)
    : wxWizardPageSimple(wizard, nullptr, nullptr, wxBitmap(page_select_files_xpm)), m_scan(this) {
    SetOwnBackgroundColour(WIZARD_BACKGROUND);
    const ILanguage& language = *wizard->GetLanguage();
    auto text = [this](LanguageStringGroup group, LanguageStringId id) { return WizardText(this, group, id); };

    auto* top = new wxBoxSizer(wxVERTICAL);
    m_hintText = new wxStaticText(this, wxID_ANY, text(GROUP_SELECT_FILES_PAGE, TXT_SELECT_FILES_HINT));
    m_hintText->SetFont(PageBodyFont());
    top->Add(m_hintText, 0, wxALL, 4);

    // Select all, unselect all, the type buttons and the search. The type
    // buttons sit in this row: a column of their own above the preview would
    // make the page too tall for a small laptop's screen.
    auto* buttonRow = new wxBoxSizer(wxHORIZONTAL);
    auto* selectAll = new wxButton(this, ID_SELECT_ALL, text(GROUP_SELECT_FILES_PAGE, TXT_SELECT_ALL));
    auto* unselectAll = new wxButton(this, ID_UNSELECT_ALL, text(GROUP_SELECT_FILES_PAGE, TXT_UNSELECT_ALL));
    selectAll->SetToolTip(text(GROUP_CHOOSING, TXT_SELECT_ALL_TIP));
    for (wxButton* b : {selectAll, unselectAll}) {
        b->SetOwnBackgroundColour(kPushButtonBackground);
        b->SetOwnForegroundColour(kPushButtonText);
    }
    buttonRow->Add(selectAll, 0, 0, 0);
    buttonRow->Add(unselectAll, 0, wxLEFT, 5);
    const wxSize typeSize(80, 25);
    m_imagesButton = new wxToggleButton(this, ID_ALL_IMAGES, text(GROUP_SELECT_FILES_PAGE, TXT_ALL_IMAGES),
                                        wxDefaultPosition, typeSize);
    m_videosButton = new wxToggleButton(this, ID_ALL_VIDEOS, text(GROUP_SELECT_FILES_PAGE, TXT_ALL_VIDEOS),
                                        wxDefaultPosition, typeSize);
    m_musicButton = new wxToggleButton(this, ID_ALL_MUSIC, text(GROUP_SELECT_FILES_PAGE, TXT_ALL_MUSIC),
                                       wxDefaultPosition, typeSize);
    for (wxToggleButton* type : {m_imagesButton, m_videosButton, m_musicButton})
        buttonRow->Add(type, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 5);
    m_searchCtrl = new wxSearchCtrl(this, ID_SEARCH, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER);
    m_searchCtrl->ShowCancelButton(true);
    m_searchCtrl->SetDescriptiveText(text(GROUP_CHOOSING, TXT_SEARCH_HINT));
    buttonRow->Add(m_searchCtrl, 1, wxEXPAND | wxLEFT, 20);
    top->Add(buttonRow, 0, wxEXPAND | wxTOP | wxLEFT | wxRIGHT, 5);

    // The filters, on as many lines as the width needs.
    auto* filterRow = new wxWrapSizer(wxHORIZONTAL);
    m_filters = new FilterBar(this, language, filterRow, ID_HIDE_OVERWRITTEN, ID_HIDE_COMPANIONS, [this] { ApplyFilter(); });
    top->Add(filterRow, 0, wxEXPAND | wxTOP | wxLEFT | wxRIGHT, 5);

    // The folders, the list and the preview.
    auto* mainRow = new wxBoxSizer(wxHORIZONTAL);
    m_folderTree = new FolderTree(this, ID_FOLDER_TREE, text(GROUP_CHOOSING, TXT_ALL_FOLDERS),
                                  text(GROUP_LIST, TXT_FOLDER_UNKNOWN), [this] { ApplyFilter(); });
    m_folderTree->SetMinSize(wxSize(kFolderTreeWidth, -1));
    mainRow->Add(m_folderTree, 0, wxEXPAND | wxRIGHT, 5);

    m_fileListCtrl = new FileListCtrl(this, ID_FILE_LIST, wxDefaultPosition, wxSize(600, 400),
                                      wxLC_HRULES | wxLC_VRULES | wxBORDER_THEME);
    m_fileListCtrl->SetLanguage(language);
    FileFilter filter;
    m_filters->ApplyTo(filter);
    m_fileListCtrl->SetFilter(filter);
    m_fileListCtrl->SetOnChecksChanged([this] { OnChecksChangedByHand(); });
    // The list gives up height first on a small screen; the rows stay usable.
    m_fileListCtrl->SetMinSize(wxSize(300, 150));
    mainRow->Add(m_fileListCtrl, 1, wxEXPAND, 0);
    m_preview = new PreviewPane(this, wizard->State(), language);
    mainRow->Add(m_preview, 0, wxLEFT, 5);
    top->Add(mainRow, 1, wxEXPAND | wxLEFT | wxRIGHT, 5);

    // How many are shown, how many are ticked, and the list's export.
    auto* countRow = new wxBoxSizer(wxHORIZONTAL);
    m_countText = new wxStaticText(this, ID_SHOWN_COUNT, wxEmptyString);
    m_chosenText = new wxStaticText(this, ID_CHOSEN_COUNT, wxEmptyString);
    auto* saveList = new wxButton(this, ID_SAVE_LIST, text(GROUP_LIST, TXT_SAVE_LIST));
    // Where a user who did not find a file looks: beside how many are
    // listed, the deep scan, for files whose records are gone.
    m_deepOffer = new wxStaticText(this, wxID_ANY, text(GROUP_DEEP_SCAN, TXT_DEEP_OFFER));
    m_deepScanNow = new wxButton(this, ID_DEEP_SCAN_NOW, text(GROUP_DEEP_SCAN, TXT_DEEP_OFFER_BUTTON));
    m_deepScanNow->SetToolTip(text(GROUP_DEEP_SCAN, TXT_DEEP_EXPLAIN));
    countRow->Add(m_countText, 0, wxALIGN_CENTER_VERTICAL, 0);
    countRow->Add(m_deepOffer, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 20);
    countRow->Add(m_deepScanNow, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 5);
    countRow->Add(m_chosenText, 1, wxALIGN_CENTER_VERTICAL | wxLEFT, 20);
    countRow->Add(saveList, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 5);
    top->Add(countRow, 0, wxEXPAND | wxALL, 5);
    SetSizer(top);

    wizard->State().fileList = m_fileListCtrl;

    Bind(wxEVT_WIZARD_PAGE_SHOWN, &wxSelectFilesPage::OnPageShown, this);
    Bind(wxEVT_WIZARD_PAGE_CHANGING, &wxSelectFilesPage::OnWizardPageChanging, this);
    Bind(wxEVT_LIST_COL_CLICK, &wxSelectFilesPage::OnColumnClick, this, ID_FILE_LIST);
    Bind(wxEVT_LIST_ITEM_FOCUSED, &wxSelectFilesPage::OnItemFocused, this, ID_FILE_LIST);
    Bind(wxEVT_BUTTON, &wxSelectFilesPage::OnSelectAll, this, ID_SELECT_ALL);
    Bind(wxEVT_BUTTON, &wxSelectFilesPage::OnUnselectAll, this, ID_UNSELECT_ALL);
    Bind(wxEVT_TOGGLEBUTTON, &wxSelectFilesPage::OnAllImages, this, ID_ALL_IMAGES);
    Bind(wxEVT_TOGGLEBUTTON, &wxSelectFilesPage::OnAllVideos, this, ID_ALL_VIDEOS);
    Bind(wxEVT_TOGGLEBUTTON, &wxSelectFilesPage::OnAllMusic, this, ID_ALL_MUSIC);
    Bind(wxEVT_SEARCHCTRL_SEARCH_BTN, &wxSelectFilesPage::OnSearch, this, ID_SEARCH);
    Bind(wxEVT_TEXT_ENTER, &wxSelectFilesPage::OnSearch, this, ID_SEARCH);
    Bind(wxEVT_SEARCHCTRL_CANCEL_BTN, &wxSelectFilesPage::OnSearchCancel, this, ID_SEARCH);
    Bind(wxEVT_TEXT, [this](wxCommandEvent&) { m_searchDelay.StartOnce(kSearchDelayMs); }, ID_SEARCH);
    m_searchDelay.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { ApplyFilter(); });
    Bind(wxEVT_SELECT_FILES_PAGE_PULSE_DIALOG, &wxSelectFilesPage::OnCopyPulse, this, GetId());
    Bind(wxEVT_SELECT_FILES_PAGE_STOP_DIALOG, &wxSelectFilesPage::OnCopyStop, this, GetId());
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        list_export::SaveList(this, WizardOf(this)->State(), [this] {
            std::vector<kalvero::FileDetail*> rows;
            for (const FoundFile* row : m_fileListCtrl->Rows()) rows.push_back(row->record);
            return rows;
        }());
    }, ID_SAVE_LIST);
    Bind(wxEVT_CHAR_HOOK, &wxSelectFilesPage::OnCharHook, this);
    Bind(wxEVT_BUTTON, &wxSelectFilesPage::OnDeepScanNow, this, ID_DEEP_SCAN_NOW);
}

void wxSelectFilesPage::OnPageShown(wxWizardEvent& event) {
    WizardOf(this)->SetForwardLabel(TXT_RETRIEVE);
    m_fileListCtrl->SetLanguage(*WizardOf(this)->GetLanguage());
    // A new scan's files: the folders are those of the new files.
    ShowDeepScanControls();
    ApplyFilter();
    m_hintText->SetLabel(
        wxString::Format(WizardText(this, GROUP_SELECT_FILES_PAGE, TXT_FOUND_FILES), static_cast<int>(m_fileListCtrl->RowCount())));
    FitLabelToText(m_hintText);
    Layout();
    event.Skip();
}

int wxSelectFilesPage::WantedWidth() const {
    // The borders between and around the three columns, and a scroll bar.
    constexpr int kBorders = 5 + 5 + 5 + 5 + 24;
    return m_folderTree->GetMinSize().x + m_fileListCtrl->WantedColumnsWidth() + m_preview->GetBestSize().x + kBorders;
}

void wxSelectFilesPage::ApplyFilter() {
    m_searchDelay.Stop();
    FileFilter filter;
    filter.search = SearchFolded(m_searchCtrl->GetValue().utf8_string());
    m_filters->ApplyTo(filter);
    // The tree counts what the other filters let through, in every folder.
    m_folderTree->Show(Filtered(m_fileListCtrl->Found(), filter.WithoutFolder(), FileTimeNow()));
    const FolderTree::Choice& folder = m_folderTree->Chosen();
    if (folder.kind == FolderTree::Choice::Kind::Folder) filter.folder = folder.path;
    filter.unknownFolder = folder.kind == FolderTree::Choice::Kind::Unknown;
    m_fileListCtrl->SetFilter(filter);
    m_preview->Request(m_fileListCtrl->Record(m_fileListCtrl->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED)));
    ShowCounts();
}

void wxSelectFilesPage::ShowCounts() {
    m_countText->SetLabel(wxString::Format(WizardText(this, GROUP_LIST, TXT_SHOWING_FILES),
                                           static_cast<int>(m_fileListCtrl->RowCount()),
                                           static_cast<int>(m_fileListCtrl->Found().size())));
    m_chosenText->SetLabel(wxString::Format(WizardText(this, GROUP_CHOOSING, TXT_CHOSEN_COUNT),
                                            static_cast<int>(m_fileListCtrl->CheckedCount()),
                                            HumanSize(m_fileListCtrl->CheckedBytes())));
    FitLabelToText(m_countText);
    FitLabelToText(m_chosenText);
    Layout();
}

void wxSelectFilesPage::OnChecksChangedByHand() {
    // Files ticked by hand make the type buttons' pressed state a lie.
    for (wxToggleButton* b : {m_imagesButton, m_videosButton, m_musicButton}) b->SetValue(false);
    ShowCounts();
}

void wxSelectFilesPage::OnCharHook(wxKeyEvent& event) {
    // Ctrl+A ticks every file shown, except where it selects a text.
    const bool inText = dynamic_cast<wxTextCtrl*>(FindFocus()) || FindFocus() == m_searchCtrl;
    if (event.GetKeyCode() == 'A' && event.GetModifiers() == wxMOD_CONTROL && !inText) {
        wxCommandEvent unused;
        OnSelectAll(unused);
        return;
    }
    event.Skip();
}

void wxSelectFilesPage::OnColumnClick(wxListEvent& event) {
    const int column = event.GetColumn();
    if (column < 0 || column >= FileListCtrl::COLUMN_COUNT) return;
    const bool ascending = g_sortAscending[column];
    m_fileListCtrl->SortByColumn(column, ascending);
    g_sortAscending[column] = !ascending;
}

void wxSelectFilesPage::OnItemFocused(wxListEvent& event) {
    m_preview->Request(m_fileListCtrl->Record(event.GetIndex()));
    event.Skip();
}

void wxSelectFilesPage::OnSelectAll(wxCommandEvent&) {
    m_fileListCtrl->SetCheckedWhere([](const FoundFile&) { return true; }, true);
    for (wxToggleButton* b : {m_imagesButton, m_videosButton, m_musicButton}) b->SetValue(true);
    ShowCounts();
}

void wxSelectFilesPage::OnUnselectAll(wxCommandEvent&) {
    // Every tick, also of files the filters hide now: "all" is what the
    // count below the list says.
    m_fileListCtrl->UncheckAll();
    m_fileListCtrl->SetItemState(-1, 0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    for (wxToggleButton* b : {m_imagesButton, m_videosButton, m_musicButton}) b->SetValue(false);
    ShowCounts();
}

void wxSelectFilesPage::SelectKind(file_kinds::Kind kind, bool select) {
    // By the kind the list worked out: a find's content type where the deep
    // scan saw it, else the name's type.
    m_fileListCtrl->SetCheckedWhere([kind](const FoundFile& file) { return !file.companion && file.kind == kind; },
                                    select);
    ShowCounts();
}

void wxSelectFilesPage::OnAllImages(wxCommandEvent&) {
    SelectKind(file_kinds::Kind::Image, m_imagesButton->GetValue());
}
void wxSelectFilesPage::OnAllVideos(wxCommandEvent&) {
    SelectKind(file_kinds::Kind::Video, m_videosButton->GetValue());
}
void wxSelectFilesPage::OnAllMusic(wxCommandEvent&) { SelectKind(file_kinds::Kind::Music, m_musicButton->GetValue()); }

void wxSelectFilesPage::ShowDeepScanControls() {
    const bool offer = !WizardOf(this)->State().deepScanned;
    m_deepOffer->Show(offer);
    m_deepScanNow->Show(offer);
    const auto& found = m_fileListCtrl->Found();
    m_filters->ShowDeepFilters(
        std::any_of(found.begin(), found.end(), [](const FoundFile* file) { return file->record->lowConfidence; }));
    Layout();
}

void wxSelectFilesPage::OnDeepScanNow(wxCommandEvent&) {
    wxLogMessage("Deep scan asked for from the list of files.");
    // A preview still reading ends first, and none starts during the scan.
    m_preview->SetEngineTaken(true);
    WaitForPreviousWorker(this, WizardText(this, GROUP_MESSAGES, TXT_PLEASE_WAIT),
                          WizardText(this, GROUP_MESSAGES, m_preview->Busy() ? TXT_FINISHING_PREVIEW : TXT_FINISHING_SCAN));
    // The files the user ticked stay ticked in the new list, known by their
    // ids: the rows are made anew, from records read anew.
    const WizardState& state = WizardOf(this)->State();
    const std::set<std::string> ticked = m_fileListCtrl->CheckedIds(state.drive->BytesPerCluster());
    const ScanDisplay::Outcome outcome = m_scan.Run(true);
    m_preview->SetEngineTaken(false);
    if (outcome != ScanDisplay::Outcome::Listed) return;
    m_fileListCtrl->CheckIds(ticked, state.drive->BytesPerCluster());
    // The same search and filters over the new list; the type buttons'
    // pressed state belonged to the old rows, and the finds are not ticked.
    for (wxToggleButton* b : {m_imagesButton, m_videosButton, m_musicButton}) b->SetValue(false);
    ShowDeepScanControls();
    ApplyFilter();
    m_hintText->SetLabel(wxString::Format(WizardText(this, GROUP_SELECT_FILES_PAGE, TXT_FOUND_FILES),
                                          static_cast<int>(m_fileListCtrl->RowCount())));
    FitLabelToText(m_hintText);
    Layout();
}

void wxSelectFilesPage::OnSearch(wxCommandEvent&) {
    if (m_fileListCtrl->Found().empty())
        wxMessageBox("There were no deleted files  found on this drive.", "Info", wxOK | wxICON_ERROR);
    ApplyFilter();
}

void wxSelectFilesPage::OnSearchCancel(wxCommandEvent& event) {
    // The field is emptied: a list of every file under a search text that
    // still reads "urlaub" would be a puzzle.
    m_searchCtrl->ChangeValue(wxEmptyString);
    OnSearch(event);
}
