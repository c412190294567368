// The wizard window and the state its pages and the worker threads share: the
// engine, the map of deleted files, the chosen source and destination, the
// file list, the retrieval counters and the current language.
#pragma once

#include "Language.h"
#include "LanguageDialog.h"
#include "WizardColours.h"
#include "mft/FileDetail.h"

#include <wx/string.h>
#include <wx/wizard.h>

#include <cstdint>
#include <memory>
#include <string>

class FileListCtrl;
class wxGreetingPage;
namespace kalvero {
class CNTFSDrive;
}

inline constexpr int ID_WIZARD = 6001;

class MyWizard : public wxWizard, public ILanguageSetter {
public:
    explicit MyWizard(wxWindow* parent);

    wxGreetingPage* GetFirstPage() const { return m_firstPage; }
    kalvero::CNTFSDrive* GetDrive() const { return m_drive; }
    // The chosen source: a block device such as /dev/sdb1 or an image file.
    // Pages and threads read and write the wizard's own string through it.
    wxString* GetSourceDrive() const { return m_sourceDrive; }
    // The destination folder; ends with the path separator once written.
    wxString* GetDestinationDir() const { return m_destinationDir; }
    kalvero::DeletedFileHashMap* GetHashMap() const { return m_hashMap; }
    void SetFileListCtrl(FileListCtrl* list) { m_fileListCtrl = list; }
    FileListCtrl* GetFileListCtrl() const { return m_fileListCtrl; }
    std::int32_t& GetRetrievedCount() { return m_retrievedCount; }
    std::int32_t& GetSelectedCount() { return m_selectedCount; }
    // Whether a retrieval recreates each file's original folder below the
    // destination (the destination page's choice).
    bool& GetKeepFolders() { return m_keepFolders; }
    ILanguage* GetLanguage() const { return m_language.get(); }
    // "English", "Deutsch", "Srpski" or "Srpski_Cyr"; an empty or unknown
    // name keeps the current language.
    void SetLanguage(const std::string& name) override;

    // The label of the wizard's Next button follows the page; each page sets
    // it when it is shown.
    void SetForwardLabel(LanguageStringId id);

private:
    void StyleButtons();
    void OnPageShown(wxWizardEvent& event);
    void RefreshLayout(wxWizardPage* page);
    void CentrePicture(wxWizardPage* page);

    wxGreetingPage* m_firstPage = nullptr;
    // The engine, the map and the two strings are never freed: an aborted
    // scan's thread may still use them, and the process ends when the wizard
    // returns.
    kalvero::CNTFSDrive* m_drive = nullptr;
    wxString* m_sourceDrive = nullptr;
    wxString* m_destinationDir = nullptr;
    kalvero::DeletedFileHashMap* m_hashMap = nullptr;
    FileListCtrl* m_fileListCtrl = nullptr;
    std::int32_t m_retrievedCount = 0;
    std::int32_t m_selectedCount = 0;
    bool m_keepFolders = false;
    std::unique_ptr<ILanguage> m_language;
};

// Every page's parent is the wizard.
inline MyWizard* WizardOf(const wxWindow* page) {
    return static_cast<MyWizard*>(page->GetParent());
}

// The text `id` of `group` in the wizard's current language.
wxString WizardText(const wxWindow* page, LanguageStringGroup group, LanguageStringId id);
