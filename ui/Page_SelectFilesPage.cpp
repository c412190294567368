#include "Page_SelectFilesPage.h"

#include "FileListCtrl.h"
#include "FilePreview.h"
#include "MyThreadClass.h"
#include "PageFonts.h"
#include "Wizard.h"
#include "WorkerWait.h"
#include "core/TextConv.h"
#include "platform/PlatformOutput.h"
#include "source/SourceOpen.h"
#include "recovery/ListCsv.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/statbmp.h>
#include <wx/textctrl.h>
#include <wx/progdlg.h>
#include <wx/sizer.h>
#include <wx/srchctrl.h>
#include <wx/stattext.h>
#include <wx/tglbtn.h>
#include <wx/utils.h>

#include <algorithm>
#include <cstdlib>
#include <cwctype>
#include <initializer_list>
#include <span>

#include "pictures/page_select_files.xpm"

namespace {

const wxColour kPushButtonBackground(63, 119, 246);
const wxColour kPushButtonText(255, 255, 255);

// Program lifetime, shared by every list fill: the next click on a column
// sorts it the other way.
bool g_sortAscending[FileListCtrl::COLUMN_COUNT] = {true, true, true, true, true, true};
// How often a preview that waits for another worker looks again.
constexpr int kPreviewRetryMs = 100;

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
    // Overwritten files are hidden at first: on a disk in use most deleted
    // files are, and they would bury the few that can still be had; the
    // count below the list says how many are hidden, and one click shows them.
    m_fileListCtrl->SetHideOverwritten(true);
    m_fileListCtrl->SetLanguage(*wizard->GetLanguage());
    m_fileListCtrl->ShowRecords({});
    left->Add(m_fileListCtrl, 1, wxEXPAND | wxTOP, 5);

    auto* listRow = new wxBoxSizer(wxHORIZONTAL);
    m_hideOverwritten = new wxCheckBox(this, ID_HIDE_OVERWRITTEN, WizardText(this, GROUP_LIST, TXT_HIDE_OVERWRITTEN));
    m_hideOverwritten->SetValue(true);
    m_countText = new wxStaticText(this, ID_SHOWN_COUNT, wxEmptyString);
    m_saveListButton = new wxButton(this, ID_SAVE_LIST, WizardText(this, GROUP_LIST, TXT_SAVE_LIST));
    listRow->Add(m_hideOverwritten, 0, wxALIGN_CENTER_VERTICAL, 0);
    listRow->Add(m_countText, 1, wxALIGN_CENTER_VERTICAL | wxLEFT, 15);
    listRow->Add(m_saveListButton, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 5);
    left->Add(listRow, 0, wxEXPAND | wxTOP, 5);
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
    // The preview under the type buttons, one of a picture or a text at a time.
    const wxSize previewSize(kPreviewWidth, kPreviewHeight);
    m_previewPicture = new wxStaticBitmap(this, ID_PREVIEW_PICTURE, wxNullBitmap, wxDefaultPosition, previewSize);
    m_previewPicture->SetMinSize(previewSize);
    m_previewText = new wxTextCtrl(this, ID_PREVIEW_TEXT, wxEmptyString, wxDefaultPosition, previewSize,
                                   wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP);
    m_previewText->SetMinSize(previewSize);
    m_previewPicture->Hide();
    typeColumn->Add(m_previewPicture, 0, wxTOP, 15);
    typeColumn->Add(m_previewText, 0, wxTOP, 15);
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
    Bind(wxEVT_CHECKBOX, &wxSelectFilesPage::OnHideOverwritten, this, ID_HIDE_OVERWRITTEN);
    Bind(wxEVT_BUTTON, &wxSelectFilesPage::OnSaveList, this, ID_SAVE_LIST);
    m_previewRetry.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { StartPreviewWhenIdle(); });
}

void wxSelectFilesPage::OnPageShown(wxWizardEvent& event) {
    WizardOf(this)->SetForwardLabel(TXT_RETRIEVE);
    m_fileListCtrl->SetLanguage(*WizardOf(this)->GetLanguage());
    m_hintText->SetLabel(
        wxString::Format(WizardText(this, GROUP_SELECT_FILES_PAGE, TXT_FOUND_FILES), static_cast<int>(m_fileListCtrl->RowCount())));
    FitLabelToText(m_hintText);
    ShowCount();
    // Whatever was previewed before belongs to rows gone since (a new scan).
    RequestPreview(m_fileListCtrl->Record(m_fileListCtrl->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED)));
    Layout();
    event.Skip();
}

void wxSelectFilesPage::ShowCount() {
    m_countText->SetLabel(wxString::Format(WizardText(this, GROUP_LIST, TXT_SHOWING_FILES),
                                           static_cast<int>(m_fileListCtrl->RowCount()),
                                           static_cast<int>(m_fileListCtrl->FoundFiles().size())));
    FitLabelToText(m_countText);
    Layout();
}

void wxSelectFilesPage::OnColumnClick(wxListEvent& event) {
    const int column = event.GetColumn();
    if (column < 0 || column >= FileListCtrl::COLUMN_COUNT) return;
    const bool ascending = g_sortAscending[column];
    m_fileListCtrl->SortByColumn(column, ascending);
    g_sortAscending[column] = !ascending;
}

void wxSelectFilesPage::OnItemFocused(wxListEvent& event) {
    // A row chosen by hand makes the type buttons' pressed state a lie.
    for (wxToggleButton* b : {m_imagesButton, m_videosButton, m_musicButton}) b->SetValue(false);
    RequestPreview(m_fileListCtrl->Record(event.GetIndex()));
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
    // The same columns as the full list, so that a header sorts by what it
    // shows; the overwritten files stay hidden if they are.
    m_searchText = text;
    m_fileListCtrl->ShowRecords(m_fileListCtrl->Visible(MatchingRecords(found, text)));
    m_fileListCtrl->FitColumns();
    RequestPreview(nullptr);
    ShowCount();
}

void wxSelectFilesPage::OnSearch(wxCommandEvent& event) { ShowMatching(event.GetString()); }

void wxSelectFilesPage::OnHideOverwritten(wxCommandEvent&) {
    m_fileListCtrl->SetHideOverwritten(m_hideOverwritten->GetValue());
    const std::vector<kalvero::FileDetail*>& found = m_fileListCtrl->FoundFiles();
    m_fileListCtrl->ShowRecords(m_fileListCtrl->Visible(MatchingRecords(found, m_searchText)));
    m_fileListCtrl->FitColumns();
    RequestPreview(nullptr);
    ShowCount();
}

std::string wxSelectFilesPage::ListCsv(const std::vector<kalvero::FileDetail*>& rows) {
    std::string csv = kalvero::CsvHeader();
    for (const kalvero::FileDetail* d : rows) csv += kalvero::CsvRow(*d);
    return csv;
}

bool wxSelectFilesPage::WriteListFile(const std::string& path, const std::string& csv, bool replace) {
    namespace platform = kalvero::platform;
    kalvero::Status rc = 0;
    std::unique_ptr<platform::OutputFile> file = platform::CreateNewFile(path, rc);
    if (!file && rc == kalvero::ERROR_FILE_EXISTS_CODE && replace &&
        wxFileName::FileExists(wxString::FromUTF8(path)) &&
        platform::RemoveFile(path) == 0)
        file = platform::CreateNewFile(path, rc);
    if (!file) return false;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(csv.data());
    rc = file->WriteAt(0, std::span<const std::uint8_t>(bytes, csv.size()));
    const kalvero::Status closed = file->Close();
    return rc == 0 && closed == 0;
}

void wxSelectFilesPage::OnSaveList(wxCommandEvent&) {
    MyWizard* wizard = WizardOf(this);
    // The dialog asks before it lets the user pick a file that is there.
    wxFileDialog dialog(this, WizardText(this, GROUP_LIST, TXT_SAVE_LIST), *wizard->GetDestinationDir(),
                        "deleted-files.csv", "CSV (*.csv)|*.csv", wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dialog.ShowModal() != wxID_OK) return;
    const std::string path = dialog.GetPath().utf8_string();
    const auto sourceFiles = kalvero::SourceFiles(wizard->GetSourceDrive()->utf8_string());
    if (kalvero::platform::IsOnSourceVolume(path, sourceFiles)) {
        wxMessageBox(WizardText(this, GROUP_DESTINATION_PAGE, TXT_SAME_DRIVE), WizardText(this, GROUP_COMMON, TXT_ERROR),
                     wxOK | wxICON_ERROR, nullptr);
        return;
    }
    const std::vector<kalvero::FileDetail*>& rows = m_fileListCtrl->Rows();
    if (!WriteListFile(path, ListCsv(rows), true)) {
        wxLogError("The list could not be saved to %s", wxString::FromUTF8(kalvero::EscapeForDisplay(path)));
        wxMessageBox(WizardText(this, GROUP_LIST, TXT_SAVE_LIST_FAILED), WizardText(this, GROUP_COMMON, TXT_ERROR),
                     wxOK | wxICON_ERROR, nullptr);
        return;
    }
    wxLogMessage("The list of %d files was saved to %s", static_cast<int>(rows.size()),
                 wxString::FromUTF8(kalvero::EscapeForDisplay(path)));
}

void wxSelectFilesPage::ShowPreviewText(const wxString& text) {
    m_previewPicture->Hide();
    m_previewText->ChangeValue(text);
    m_previewText->Show();
    Layout();
}

void wxSelectFilesPage::RequestPreview(kalvero::FileDetail* record) {
    m_previewWanted = record;
    if (!record) {
        ShowPreviewText(wxEmptyString);
        return;
    }
    if (preview::KindOf(record->fileName) == preview::Kind::None) {
        ShowPreviewText(WizardText(this, GROUP_LIST, TXT_NO_PREVIEW));
        m_previewWanted = nullptr;
        return;
    }
    ShowPreviewText(WizardText(this, GROUP_LIST, TXT_PREVIEW_READING));
    StartPreviewWhenIdle();
}

void wxSelectFilesPage::StartPreviewWhenIdle() {
    if (!m_previewWanted || m_previewBusy || m_engineTaken) return;
    // A scan still ending, or any other worker: the engine serves one.
    const std::shared_ptr<WorkerState> last = LastWorkerState();
    if (last && !last->ended) {
        m_previewRetry.StartOnce(kPreviewRetryMs);
        return;
    }
    MyWizard* wizard = WizardOf(this);
    auto* thread = new MyThreadPreview(this, *m_previewWanted, kPreviewWidth, kPreviewHeight,
                                       [this](std::shared_ptr<PreviewResult> result) { OnPreviewReady(std::move(result)); });
    thread->SetDrive(wizard->GetDrive());
    if (thread->Start() != wxTHREAD_NO_ERROR) {
        delete thread;
        ShowPreviewText(WizardText(this, GROUP_LIST, TXT_NO_PREVIEW));
        m_previewWanted = nullptr;
        return;
    }
    m_previewBusy = true;
}

void wxSelectFilesPage::OnPreviewReady(std::shared_ptr<PreviewResult> result) {
    m_previewBusy = false;
    if (!m_previewWanted || m_previewWanted->recordNumber != result->recordNumber) {
        // Another row took the focus meanwhile: that one is read now.
        StartPreviewWhenIdle();
        return;
    }
    m_previewWanted = nullptr;
    if (!result->rgb.empty()) {
        // The image takes the pixels over; the result keeps nothing.
        auto* pixels = static_cast<unsigned char*>(std::malloc(result->rgb.size()));
        if (pixels) {
            std::copy(result->rgb.begin(), result->rgb.end(), pixels);
            const wxImage image(result->width, result->height, pixels);
            m_previewText->Hide();
            m_previewPicture->SetBitmap(wxBitmap(image));
            m_previewPicture->Show();
            Layout();
            return;
        }
    }
    if (!result->text.empty()) {
        ShowPreviewText(wxString::FromUTF8(result->text.c_str()));
        return;
    }
    ShowPreviewText(WizardText(this, GROUP_LIST, TXT_NO_PREVIEW));
}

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
    // A preview still reading ends first, and none starts until the
    // retrieval is over.
    m_engineTaken = true;
    struct GiveBack {
        wxSelectFilesPage* page;
        ~GiveBack() {
            page->m_engineTaken = false;
            page->StartPreviewWhenIdle();
        }
    } giveBack{this};
    WaitForPreviousWorker(this, m_previewBusy ? "Finishing the preview..." : "Finishing the previous scan...");
    std::vector<kalvero::FileDetail*> selected = m_fileListCtrl->SelectedRecords();
    wizard->GetSelectedCount() = static_cast<std::int32_t>(selected.size());

    auto* thread = new MyThreadCopyFiles(this);
    thread->SetDrive(wizard->GetDrive());
    thread->SetDestinationDir(wizard->GetDestinationDir());
    thread->SetRetrievedCount(&wizard->GetRetrievedCount());
    thread->SetSelectedFiles(std::move(selected));
    thread->SetKeepFolders(wizard->GetKeepFolders());
    thread->SetSourceDrive(wizard->GetSourceDrive());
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
