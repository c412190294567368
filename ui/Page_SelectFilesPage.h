// Step 3 of the wizard: the deleted files found. The user finds files by a
// search over names and folders, by filters and by the folder tree, ticks
// them by hand, all at once or by type, sees a preview of the picture or
// text in focus and may save the list shown as CSV; Retrieve writes the
// ticked files to the destination folder on a worker behind a progress
// display. The page's concerns live in files of their own: the list
// (FileListCtrl), the filters (FilterBar, FileFilters), the folder tree
// (FolderTree), the preview (PreviewPane), the saved list (ListExport), the
// retrieval (SelectFilesRetrieval.cpp) and the deep scan offered to a user
// whose file is not in the list (ScanDisplay).
#pragma once

#include "ScanProgress.h"
#include "FileKinds.h"
#include "mft/FileDetail.h"

#include <wx/timer.h>
#include <wx/wizard.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class FileListCtrl;
class FilterBar;
class FolderTree;
class MyWizard;
class PreviewPane;
struct WorkerState;
class wxButton;
class wxCheckBox;
class wxCommandEvent;
class wxKeyEvent;
class wxListEvent;
class wxSearchCtrl;
class wxStaticText;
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
inline constexpr int ID_SHOWN_COUNT = 6015;
inline constexpr int ID_HIDE_COMPANIONS = 6024;
inline constexpr int ID_FOLDER_TREE = 6025;
inline constexpr int ID_CHOSEN_COUNT = 6026;
inline constexpr int ID_DEEP_SCAN_NOW = 6028;

class wxSelectFilesPage : public wxWizardPageSimple {
public:
    explicit wxSelectFilesPage(MyWizard* wizard);

    // The buttons' kinds, by the type the name gives (see file_kinds); the
    // Recycle Bin's bookkeeping files are of no kind.
    static bool IsImageFile(const wxString& name);
    static bool IsVideoFile(const wxString& name);
    static bool IsMusicFile(const wxString& name);
    // What the retrieval's progress display shows while file `index` (from
    // 1) of `total` is written.
    static wxString CopyProgressText(int index, int total, const wxString& name);

    // The width at which every column of the list is readable beside the
    // folders and the preview.
    int WantedWidth() const;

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

private:
    void SelectKind(file_kinds::Kind kind, bool select);
    // The deep scan of the same source, asked for from the list: its finds
    // join the list, and the search and filters stay as they are.
    void OnDeepScanNow(wxCommandEvent& event);
    // What the list's files call for: the offer of a deep scan until one
    // has run, the box for uncertain finds while there are any.
    void ShowDeepScanControls();
    // Applies the search, the filters and the folder chosen to the list,
    // and counts again.
    void ApplyFilter();
    void ShowCounts();
    void OnChecksChangedByHand();
    void OnCharHook(wxKeyEvent& event);
    // Retrieval (SelectFilesRetrieval.cpp).
    bool ConfirmRetrieval(const std::vector<kalvero::FileDetail*>& chosen);
    bool RunRetrieval(std::vector<kalvero::FileDetail*> chosen);
    wxString CopyProgressMessage(const WorkerState& progress) const;

    FileListCtrl* m_fileListCtrl = nullptr;
    std::int32_t m_copyIndex = 0;
    bool m_copying = false;
    wxString m_progressMessage;
    wxStaticText* m_hintText = nullptr;
    wxSearchCtrl* m_searchCtrl = nullptr;
    wxToggleButton* m_imagesButton = nullptr;
    wxToggleButton* m_videosButton = nullptr;
    wxToggleButton* m_musicButton = nullptr;
    FilterBar* m_filters = nullptr;
    FolderTree* m_folderTree = nullptr;
    wxStaticText* m_countText = nullptr;
    wxStaticText* m_chosenText = nullptr;
    PreviewPane* m_preview = nullptr;
    wxStaticText* m_deepOffer = nullptr;
    wxButton* m_deepScanNow = nullptr;
    ScanDisplay m_scan;
    // A search as the user types: applied once the typing pauses.
    wxTimer m_searchDelay;
};
