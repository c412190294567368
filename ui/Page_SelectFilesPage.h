// Step 3 of the wizard: the deleted files found. The user picks files by
// hand, all at once, by type or by a name search, and Retrieve writes them
// to the destination folder on a worker behind a progress display.
#pragma once

#include "FileDetail.h"

#include <wx/wizard.h>

#include <cstdint>
#include <vector>

class FileListCtrl;
class MyWizard;
class wxCommandEvent;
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

private:
    void SelectKind(bool (*test)(const wxString&), bool select);
    void ShowMatching(const wxString& text);
    bool RunRetrieval();

    FileListCtrl* m_fileListCtrl = nullptr;
    std::int32_t m_copyIndex = 0;
    bool m_copying = false;
    wxString m_progressMessage;
    wxStaticText* m_hintText = nullptr;
    wxSearchCtrl* m_searchCtrl = nullptr;
    wxToggleButton* m_imagesButton = nullptr;
    wxToggleButton* m_videosButton = nullptr;
    wxToggleButton* m_musicButton = nullptr;
};
