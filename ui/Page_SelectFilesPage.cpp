#include "Page_SelectFilesPage.h"

#include "FileListCtrl.h"
#include "MyThreadClass.h"
#include "PageFonts.h"
#include "TextConv.h"
#include "Wizard.h"
#include "WorkerWait.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/progdlg.h>
#include <wx/sizer.h>
#include <wx/srchctrl.h>
#include <wx/stattext.h>
#include <wx/tglbtn.h>
#include <wx/utils.h>

#include <cwctype>
#include <initializer_list>

#include "pictures/page_select_files.xpm"

namespace {

const wxColour kPushButtonBackground(63, 119, 246);
const wxColour kPushButtonText(255, 255, 255);

// Program lifetime, shared by every list fill: the next click on a column
// sorts it the other way.
bool g_sortAscending[3] = {true, true, true};

bool EndsWithAny(const wxString& name, std::initializer_list<const wchar_t*> extensions) {
    std::wstring lower = name.ToStdWstring();
    for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    for (const wchar_t* ext : extensions) {
        const std::wstring e(ext);
        if (lower.size() >= e.size() && lower.compare(lower.size() - e.size(), e.size(), e) == 0) return true;
    }
    return false;
}

wxString LowerCase(const wxString& s) { return s.Lower(); }

}  // namespace

bool wxSelectFilesPage::IsImageFile(const wxString& name) { return EndsWithAny(name, {L"jpg", L"gif", L"png", L"bmp"}); }
bool wxSelectFilesPage::IsVideoFile(const wxString& name) {
    return EndsWithAny(name, {L"avi", L"mov", L"wmv", L"mp4", L"mkv"});
}
bool wxSelectFilesPage::IsMusicFile(const wxString& name) { return EndsWithAny(name, {L"mp3", L"wma"}); }

wxSelectFilesPage::wxSelectFilesPage(MyWizard* wizard)
    : wxWizardPageSimple(wizard, nullptr, nullptr, wxBitmap(page_select_files_xpm)) {
    SetOwnBackgroundColour(WIZARD_BACKGROUND);

    auto* top = new wxBoxSizer(wxVERTICAL);
    m_hintText = new wxStaticText(this, wxID_ANY, WizardText(this, GROUP_SELECT_FILES_PAGE, TXT_SELECT_FILES_HINT));
    m_hintText->SetFont(PageBodyFont());
    top->Add(m_hintText, 0, wxALL, 4);

    auto* mainRow = new wxBoxSizer(wxHORIZONTAL);
    auto* left = new wxBoxSizer(wxVERTICAL);
    auto* buttonRow = new wxBoxSizer(wxHORIZONTAL);
    auto* selectAll = new wxButton(this, ID_SELECT_ALL, WizardText(this, GROUP_SELECT_FILES_PAGE, TXT_SELECT_ALL));
    auto* unselectAll = new wxButton(this, ID_UNSELECT_ALL, WizardText(this, GROUP_SELECT_FILES_PAGE, TXT_UNSELECT_ALL));
    for (wxButton* b : {selectAll, unselectAll}) {
        b->SetOwnBackgroundColour(kPushButtonBackground);
        b->SetOwnForegroundColour(kPushButtonText);
    }
    m_searchCtrl = new wxSearchCtrl(this, ID_SEARCH, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER);
    m_searchCtrl->ShowCancelButton(true);
    buttonRow->Add(selectAll, 0, 0, 0);
    buttonRow->Add(unselectAll, 0, wxLEFT, 5);
    buttonRow->Add(m_searchCtrl, 1, wxEXPAND | wxLEFT, 80);
    left->Add(buttonRow, 0, wxEXPAND, 0);

    m_fileListCtrl = new FileListCtrl(this, ID_FILE_LIST, wxDefaultPosition, wxSize(600, 400),
                                      wxLC_HRULES | wxLC_VRULES | wxBORDER_THEME);
    m_fileListCtrl->ShowRecords({});
    left->Add(m_fileListCtrl, 1, wxEXPAND | wxTOP, 5);
    mainRow->Add(left, 1, wxEXPAND | wxTOP, 5);

    auto* typeColumn = new wxBoxSizer(wxVERTICAL);
    const wxSize typeSize(80, 25);
    m_imagesButton = new wxToggleButton(this, ID_ALL_IMAGES, WizardText(this, GROUP_SELECT_FILES_PAGE, TXT_ALL_IMAGES),
                                        wxDefaultPosition, typeSize);
    m_videosButton = new wxToggleButton(this, ID_ALL_VIDEOS, WizardText(this, GROUP_SELECT_FILES_PAGE, TXT_ALL_VIDEOS),
                                        wxDefaultPosition, typeSize);
    m_musicButton = new wxToggleButton(this, ID_ALL_MUSIC, WizardText(this, GROUP_SELECT_FILES_PAGE, TXT_ALL_MUSIC),
                                       wxDefaultPosition, typeSize);
    typeColumn->Add(m_imagesButton, 0, wxTOP, 35);
    typeColumn->Add(m_videosButton, 0, wxTOP, 4);
    typeColumn->Add(m_musicButton, 0, wxTOP, 4);
    mainRow->Add(typeColumn, 0, wxEXPAND | wxLEFT, 5);
    top->Add(mainRow, 1, wxEXPAND, 0);
    top->SetMinSize(wxSize(800, 800));
    SetSizerAndFit(top);

    wizard->SetFileListCtrl(m_fileListCtrl);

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
    Bind(wxEVT_SELECT_FILES_PAGE_PULSE_DIALOG, &wxSelectFilesPage::OnCopyPulse, this, GetId());
    Bind(wxEVT_SELECT_FILES_PAGE_STOP_DIALOG, &wxSelectFilesPage::OnCopyStop, this, GetId());
}

void wxSelectFilesPage::OnPageShown(wxWizardEvent& event) {
    WizardOf(this)->SetForwardLabel(TXT_RETRIEVE);
    m_hintText->SetLabel(
        wxString::Format(WizardText(this, GROUP_SELECT_FILES_PAGE, TXT_FOUND_FILES), static_cast<int>(m_fileListCtrl->RowCount())));
    FitLabelToText(m_hintText);
    Layout();
    event.Skip();
}

void wxSelectFilesPage::OnColumnClick(wxListEvent& event) {
    const int column = event.GetColumn();
    if (column < 0 || column > 2) return;
    const bool ascending = g_sortAscending[column];
    m_fileListCtrl->SortByColumn(column, ascending);
    g_sortAscending[column] = !ascending;
}

void wxSelectFilesPage::OnItemFocused(wxListEvent& event) {
    // A row chosen by hand makes the type buttons' pressed state a lie.
    for (wxToggleButton* b : {m_imagesButton, m_videosButton, m_musicButton}) b->SetValue(false);
    event.Skip();
}

void wxSelectFilesPage::OnSelectAll(wxCommandEvent&) {
    m_fileListCtrl->SetItemState(-1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    for (wxToggleButton* b : {m_imagesButton, m_videosButton, m_musicButton}) b->SetValue(true);
}

void wxSelectFilesPage::OnUnselectAll(wxCommandEvent&) {
    m_fileListCtrl->SetItemState(-1, 0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    for (wxToggleButton* b : {m_imagesButton, m_videosButton, m_musicButton}) b->SetValue(false);
}

void wxSelectFilesPage::SelectKind(bool (*test)(const wxString&), bool select) {
    const long rows = m_fileListCtrl->RowCount();
    for (long row = 0; row < rows; ++row) {
        if (!test(wxString::FromUTF8(m_fileListCtrl->Record(row)->fileName.c_str()))) continue;
        if (select)
            m_fileListCtrl->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        else
            m_fileListCtrl->SetItemState(row, 0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    }
}

void wxSelectFilesPage::OnAllImages(wxCommandEvent&) { SelectKind(&IsImageFile, m_imagesButton->GetValue()); }
void wxSelectFilesPage::OnAllVideos(wxCommandEvent&) { SelectKind(&IsVideoFile, m_videosButton->GetValue()); }
void wxSelectFilesPage::OnAllMusic(wxCommandEvent&) { SelectKind(&IsMusicFile, m_musicButton->GetValue()); }

std::vector<kalvero::FileDetail*> wxSelectFilesPage::MatchingRecords(const std::vector<kalvero::FileDetail*>& found,
                                                                     const wxString& text) {
    const wxString needle = LowerCase(text);
    std::vector<kalvero::FileDetail*> rows;
    for (kalvero::FileDetail* record : found) {
        if (needle.empty() || LowerCase(wxString::FromUTF8(record->fileName.c_str())).Contains(needle)) rows.push_back(record);
    }
    return rows;
}

void wxSelectFilesPage::ShowMatching(const wxString& text) {
    const std::vector<kalvero::FileDetail*>& found = m_fileListCtrl->FoundFiles();
    if (found.empty()) wxMessageBox("There were no deleted files  found on this drive.", "Info", wxOK | wxICON_ERROR);
    // The same three columns as the full list, so that a header sorts by what
    // it shows.
    m_fileListCtrl->ShowRecords(MatchingRecords(found, text));
    m_fileListCtrl->FitColumns();
}

void wxSelectFilesPage::OnSearch(wxCommandEvent& event) { ShowMatching(event.GetString()); }

void wxSelectFilesPage::OnSearchCancel(wxCommandEvent&) {
    m_fileListCtrl->Hide();
    ShowMatching(wxEmptyString);
    m_fileListCtrl->Show();
}

wxString wxSelectFilesPage::CopyProgressText(int index, int total, const wxString& name) {
    return wxString::Format("Copying %d/%d\nFilename: %s", index, total, name);
}

void wxSelectFilesPage::OnCopyPulse(wxCommandEvent& event) {
    // The output name is a name from the disk: it must not break the display.
    const wxString shown = wxString::FromUTF8(kalvero::EscapeForDisplay(event.GetString().utf8_string()));
    m_progressMessage = CopyProgressText(event.GetInt(), WizardOf(this)->GetSelectedCount(), shown);
    m_copyIndex = event.GetInt();
}

void wxSelectFilesPage::OnCopyStop(wxCommandEvent&) { m_copying = false; }

void wxSelectFilesPage::OnWizardPageChanging(wxWizardEvent& event) {
    if (!event.GetDirection()) return;
    if (m_fileListCtrl->GetSelectedItemCount() == 0) {
        wxMessageBox("Please select the files to retrieve.", WizardText(this, GROUP_COMMON, TXT_ERROR),
                     wxOK | wxICON_ERROR, nullptr);
        event.Veto();
        return;
    }
    if (!RunRetrieval()) event.Veto();
}

bool wxSelectFilesPage::RunRetrieval() {
    MyWizard* wizard = WizardOf(this);
    WaitForPreviousWorker(this);
    std::vector<kalvero::FileDetail*> selected = m_fileListCtrl->SelectedRecords();
    wizard->GetSelectedCount() = static_cast<std::int32_t>(selected.size());

    auto* thread = new MyThreadCopyFiles(this);
    thread->SetDrive(wizard->GetDrive());
    thread->SetDestinationDir(wizard->GetDestinationDir());
    thread->SetRetrievedCount(&wizard->GetRetrievedCount());
    thread->SetSelectedFiles(std::move(selected));
    std::shared_ptr<WorkerState> state = thread->GetState();
    m_copying = true;
    m_copyIndex = 0;
    m_progressMessage = "Copying...";
    if (thread->Start() != wxTHREAD_NO_ERROR) {
        delete thread;
        m_copying = false;
        wxMessageBox("Can't create thread for retrieving the files.", WizardText(this, GROUP_COMMON, TXT_ERROR),
                     wxOK | wxICON_ERROR, nullptr);
        return false;
    }

    wxProgressDialog dialog("Retrieving the selected files.", m_progressMessage + "\n",
                            std::max(1, static_cast<int>(wizard->GetSelectedCount())), this,
                            wxPD_CAN_ABORT | wxPD_AUTO_HIDE | wxPD_ELAPSED_TIME | wxPD_SMOOTH);
    return PulseUntilFinished([this] { return !m_copying; }, [&] {
        const int position = std::min(m_copyIndex, wizard->GetSelectedCount());
        if (dialog.Update(std::max(0, position - 1), m_progressMessage)) return true;
        // The file being written is finished; the ones after it are not begun.
        state->stopRequested = true;
        return false;
    });
}
