// Step 3 of the wizard: the deleted files found. The user picks files by
// hand, all at once, by type or by a name search, sees a preview of the
// picture or text in focus, may hide the files that are wholly overwritten
// and save the list shown as CSV; Retrieve writes the chosen files to the
// destination folder on a worker behind a progress display.
#pragma once

#include "mft/FileDetail.h"

#include <wx/timer.h>
#include <wx/wizard.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class FileListCtrl;
class MyWizard;
struct PreviewResult;
class wxButton;
class wxCheckBox;
class wxCommandEvent;
class wxListEvent;
class wxSearchCtrl;
class wxStaticBitmap;
class wxStaticText;
class wxTextCtrl;
class wxToggleButton;

inline constexpr int ID_FILE_LIST = 6002;
inline constexpr int ID_SELECT_ALL = 6004;
inline constexpr int ID_UNSELECT_ALL = 6005;
inline constexpr int ID_ALL_IMAGES = 6006;
inline constexpr int ID_ALL_VIDEOS = 6007;
inline constexpr int ID_ALL_MUSIC = 6008;
inline constexpr int ID_SEARCH = 6009;
inline constexpr int ID_HIDE_OVERWRITTEN = 6010;
inline constexpr int ID_SAVE_LIST = 6011;
inline constexpr int ID_PREVIEW_PICTURE = 6012;
inline constexpr int ID_PREVIEW_TEXT = 6013;
inline constexpr int ID_SHOWN_COUNT = 6015;
// The preview's place beside the list.
inline constexpr int kPreviewWidth = 180;
inline constexpr int kPreviewHeight = 200;

class wxSelectFilesPage : public wxWizardPageSimple {
public:
    explicit wxSelectFilesPage(MyWizard* wizard);

    static bool IsImageFile(const wxString& name);
    static bool IsVideoFile(const wxString& name);
    static bool IsMusicFile(const wxString& name);
    // The records of `found` whose name holds `text`, in any case, in the
    // order of `found`; every record for an empty text.
    static std::vector<kalvero::FileDetail*> MatchingRecords(const std::vector<kalvero::FileDetail*>& found,
                                                             const wxString& text);
    // The list as a spreadsheet takes it (see ListCsv.h), and writing it to
    // `path` as every output is written: a new private file, never through
    // what is there. `replace` (the user confirmed it) first removes a file
    // that is there. False when it can't be written.
    static std::string ListCsv(const std::vector<kalvero::FileDetail*>& rows);
    static bool WriteListFile(const std::string& path, const std::string& csv, bool replace);
    // What the retrieval's progress display shows while file `index` (from
    // 1) of `total` is written.
    static wxString CopyProgressText(int index, int total, const wxString& name);

    void OnPageShown(wxWizardEvent& event);
    void OnWizardPageChanging(wxWizardEvent& event);
    void OnColumnClick(wxListEvent& event);
    void OnItemFocused(wxListEvent& event);
    void OnSelectAll(wxCommandEvent& event);
    void OnUnselectAll(wxCommandEvent& event);
    void OnAllImages(wxCommandEvent& event);
    void OnAllVideos(wxCommandEvent& event);
    void OnAllMusic(wxCommandEvent& event);
    void OnSearch(wxCommandEvent& event);
    void OnSearchCancel(wxCommandEvent& event);
    void OnCopyPulse(wxCommandEvent& event);
    void OnCopyStop(wxCommandEvent& event);
    void OnHideOverwritten(wxCommandEvent& event);
    void OnSaveList(wxCommandEvent& event);

private:
    void SelectKind(bool (*test)(const wxString&), bool select);
    void ShowMatching(const wxString& text);
    void ShowCount();
    bool RunRetrieval();
    // The preview of the row in focus: read on a worker of its own, one at a
    // time and never beside another worker; only the last row asked for is
    // shown.
    void RequestPreview(kalvero::FileDetail* record);
    void StartPreviewWhenIdle();
    void OnPreviewReady(std::shared_ptr<PreviewResult> result);
    void ShowPreviewText(const wxString& text);

    FileListCtrl* m_fileListCtrl = nullptr;
    std::int32_t m_copyIndex = 0;
    bool m_copying = false;
    wxString m_progressMessage;
    wxStaticText* m_hintText = nullptr;
    wxSearchCtrl* m_searchCtrl = nullptr;
    wxToggleButton* m_imagesButton = nullptr;
    wxToggleButton* m_videosButton = nullptr;
    wxToggleButton* m_musicButton = nullptr;
    wxCheckBox* m_hideOverwritten = nullptr;
    wxStaticText* m_countText = nullptr;
    wxButton* m_saveListButton = nullptr;
    wxStaticBitmap* m_previewPicture = nullptr;
    wxTextCtrl* m_previewText = nullptr;
    // The search last applied: a change of the filter keeps it.
    wxString m_searchText;
    kalvero::FileDetail* m_previewWanted = nullptr;
    bool m_previewBusy = false;
    // While a retrieval waits for or uses the engine, no preview starts.
    bool m_engineTaken = false;
    wxTimer m_previewRetry;
};
