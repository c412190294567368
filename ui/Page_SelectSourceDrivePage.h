// Step 1 of the wizard: the NTFS volume to rescue. Lists the machine's NTFS
// block devices as large icons, plus an entry to pick a disk image file, and
// lets the user leave forward only with a source that can be read.
#pragma once

#include "Language.h"

#include <wx/wizard.h>

#include <memory>
#include <string>
#include <vector>

class MyWizard;
class wxImageList;
class wxListCtrl;
class wxCheckBox;
class wxListEvent;

inline constexpr int ID_DRIVE_LIST = 6003;
inline constexpr int ID_DEEP_SCAN = 6027;

class wxSelectSourceDrivePage : public wxWizardPageSimple {
public:
    explicit wxSelectSourceDrivePage(MyWizard* wizard);

    void OnWizardPageChanging(wxWizardEvent& event);
    void OnPageShown(wxWizardEvent& event);
    // Whether the volume (device or image file) at `root` opens for reading.
    static bool CanOpenVolume(const wxString& root);

private:
    void FillDriveList();
    long AddRow(long index, const std::string& text, const std::string& root, int icon);
    // The root stored with a row; empty for the image chooser row.
    wxString RootOf(long row) const;
    void OnItemSelected(wxListEvent& event);
    void OnItemActivated(wxListEvent& event);
    void ChooseImageFile();
    // The design's text of `textId`, with `cause` beneath it when given.
    void ShowError(LanguageStringId textId, const wxString& cause = wxString()) const;
    // Selects the source chosen last, else the only drive, when nothing is
    // selected.
    void Preselect();
    // Windows' large-icon view wraps each label into a cell as narrow as
    // the icon spacing: the cells are widened to the longest label.
    void WidenLabels();

    wxListCtrl* m_driveList = nullptr;
    wxCheckBox* m_deepScan = nullptr;
    wxImageList* m_driveIcons = nullptr;
    // One string per row, for the rows' item data; they live as long as the page.
    std::vector<std::unique_ptr<wxString>> m_roots;
    // The rows of the image file the user chose: one, or one per NTFS
    // partition of a disk image.
    std::vector<long> m_imageRows;
    bool IsImageRow(long row) const;

    wxDECLARE_EVENT_TABLE();
};
