#include "Page_SelectDestinationDirPage.h"

#include "FileListCtrl.h"
#include "MyThreadClass.h"
#include "PageFonts.h"
#include "PageTexts.h"
#include "Wizard.h"
#include "WorkerWait.h"
#include "platform/PlatformHost.h"
#include "platform/PlatformOutput.h"
#include "source/SourceOpen.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/datetime.h>
#include <wx/dirdlg.h>
#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/progdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/stdpaths.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <algorithm>
#include <cstdio>

#include "pictures/page_destination.xpm"

namespace {

// Doubled separators come from joining a folder that already ends in one.
wxString CollapseSeparators(wxString path) {
    const wxString one(wxFILE_SEP_PATH);
    path.Replace(one + one, one, true);
    return path;
}

// "<folder>/RetrievedFiles/" with this system's separator.
wxString RetrievedFilesIn(const wxString& folder) {
    return CollapseSeparators(folder + wxFILE_SEP_PATH + "RetrievedFiles" + wxFILE_SEP_PATH);
}

}  // namespace

wxSelectDestinationDirPage::wxSelectDestinationDirPage(MyWizard* wizard)
    : wxWizardPageSimple(wizard, nullptr, nullptr, wxBitmap(page_destination_xpm)), m_scan(this) {
    SetOwnBackgroundColour(WIZARD_BACKGROUND);

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* prompt = new wxStaticText(this, wxID_ANY, WizardText(this, GROUP_DESTINATION_PAGE, TXT_SELECT_DESTINATION));
    prompt->SetFont(PageBodyFont());
    sizer->Add(prompt, 0, wxALL, 5);

    m_pathText = new wxTextCtrl(this, wxID_ANY, DefaultDestination());
    sizer->Add(m_pathText, 0, wxEXPAND | wxLEFT, 5);
    m_freeSpace = new wxStaticText(this, wxID_ANY, wxEmptyString);
    m_freeSpace->SetName("free space");
    sizer->Add(m_freeSpace, 0, wxLEFT | wxTOP | wxBOTTOM, 5);

    m_browseButton = new wxButton(this, ID_BROWSE_BUTTON, WizardText(this, GROUP_COMMON, TXT_BROWSE));
    m_browseButton->SetBackgroundColour(WIZARD_BUTTON_BACKGROUND);
    sizer->Add(m_browseButton, 0, wxLEFT, 5);
    // Off at first: one folder of rescued files is what most people look for.
    m_keepFolders = new wxCheckBox(this, ID_KEEP_FOLDERS, WizardText(this, GROUP_LIST, TXT_KEEP_FOLDERS));
    m_keepFolders->SetValue(wizard->State().keepFolders);
    sizer->Add(m_keepFolders, 0, wxLEFT | wxTOP, 5);
    SetSizer(sizer);
    ShowFreeSpace();

    m_pathText->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { ShowFreeSpace(); });
    Bind(wxEVT_BUTTON, &wxSelectDestinationDirPage::OnBrowse, this, ID_BROWSE_BUTTON);
    Bind(wxEVT_WIZARD_PAGE_CHANGING, &wxSelectDestinationDirPage::OnWizardPageChanging, this);
    Bind(wxEVT_WIZARD_PAGE_SHOWN, &wxSelectDestinationDirPage::OnPageShown, this);
}

wxString wxSelectDestinationDirPage::DefaultDestination() {
    // Started from the menu through pkexec (or by sudo) the wizard runs as
    // root, whose Desktop its user can't open: the files go to the home of
    // the user it runs for, who also owns them.
    if (const auto owner = kalvero::platform::OutputOwner()) {
        if (const auto home = kalvero::platform::HomeFolderOf(owner->uid)) {
            const wxString folder = wxString::FromUTF8(home->c_str());
            if (wxFileName::DirExists(folder)) return RetrievedFilesIn(folder);
        }
    }
    wxString base = wxStandardPaths::Get().GetUserDir(wxStandardPaths::Dir_Desktop);
    if (base.empty() || !wxFileName::DirExists(base)) base = wxGetHomeDir();
    return RetrievedFilesIn(base);
}

void wxSelectDestinationDirPage::ShowFreeSpace() {
    std::uint64_t bytes = 0;
    const wxString path = m_pathText->GetValue();
    const bool known = !path.empty() && kalvero::platform::FreeSpace(path.utf8_string(), bytes) == 0;
    m_freeSpace->SetLabel(known ? wxString::Format(WizardText(this, GROUP_MESSAGES, TXT_FREE_SPACE), HumanSize(bytes))
                                : wxString());
    if (GetSizer()) GetSizer()->Layout();
}

void wxSelectDestinationDirPage::OnPageShown(wxWizardEvent& event) {
    WizardOf(this)->SetForwardLabel(TXT_NEXT);
    event.Skip();
}

void wxSelectDestinationDirPage::OnBrowse(wxCommandEvent&) {
    wxDirDialog dialog(this, "Select a directory");
    if (dialog.ShowModal() != wxID_OK) return;
    wxString* destination = &WizardOf(this)->State().destinationDir;
    *destination = RetrievedFilesIn(dialog.GetPath());
    m_pathText->Clear();
    m_pathText->SetValue(*destination);
}

bool wxSelectDestinationDirPage::CreateLogFile(const wxString& folder) {
    const wxDateTime now = wxDateTime::Now();
    const wxString name = wxString::Format("UndeleteLogFile_%d.%d.%d@%dh%dm%ds.log", now.GetYear(),
                                           static_cast<int>(now.GetMonth()) + 1, now.GetDay(), now.GetHour(),
                                           now.GetMinute(), now.GetSecond());
    // Private, and handed to the user who started the wizard through pkexec;
    // open until the process ends. A file that can't be opened is no reason
    // to stop: the records keep going to the previous target.
    kalvero::Status rc = 0;
    std::FILE* file = kalvero::platform::OpenLogFile((folder + name).utf8_string(), {}, rc);
    if (!file) return false;
    wxLog::SetTimestamp("%X");
    // The previous target is flushed and kept, not destroyed: records still
    // queued for it by a worker must find it alive.
    if (wxLog* previous = wxLog::SetActiveTarget(new wxLogStderr(file))) previous->Flush();
    return true;
}

void wxSelectDestinationDirPage::OnWizardPageChanging(wxWizardEvent& event) {
    if (!event.GetDirection()) return;
    MyWizard* wizard = WizardOf(this);
    wizard->State().keepFolders = m_keepFolders->GetValue();
    wxString* destination = &wizard->State().destinationDir;
    wxFileName folder = wxFileName::DirName(m_pathText->GetValue());
    folder.MakeAbsolute();
    *destination = CollapseSeparators(folder.GetPath(wxPATH_GET_VOLUME | wxPATH_GET_SEPARATOR));

    // Writing into the volume being rescued could overwrite the very clusters
    // that hold the deleted files.
    const std::string destinationPath = destination->utf8_string();
    const auto sourceFiles = kalvero::SourceFiles(wizard->State().sourceDrive.utf8_string());
    if (kalvero::platform::IsOnSourceVolume(destinationPath, sourceFiles)) {
        wxMessageBox(WizardText(this, GROUP_DESTINATION_PAGE, TXT_SAME_DRIVE), WizardText(this, GROUP_COMMON, 0),
                     wxOK | wxICON_ERROR, nullptr);
        event.Veto();
        return;
    }
    if (!wxFileName::DirExists(*destination)) {
        kalvero::Status made = 0;
        {
            // The engine logs the system's error, which before the log file
            // is made would be a dialog of its own: the one below says it.
            const wxLogNull quiet;
            made = kalvero::platform::MakeDirectories(destinationPath);
        }
        if (made != 0) {
            wxMessageBox(wxString("Unable to create destination dir\nPlease run with Admin righs") + "\n\n" +
                             wxString::Format(WizardText(this, GROUP_MESSAGES, TXT_CAUSE),
                                              CauseText(*wizard->GetLanguage(), made)),
                         WizardText(this, GROUP_COMMON, 0), wxOK | wxICON_ERROR, nullptr);
            event.Veto();
            return;
        }
    }
    // A cancelled scan may still be reading; the engine serves one worker.
    WaitForPreviousWorker(this, WizardText(this, GROUP_MESSAGES, TXT_PLEASE_WAIT),
                          WizardText(this, GROUP_MESSAGES, TXT_FINISHING_SCAN));

    CreateLogFile(*destination);
    wxLogMessage("Log file initiated.");
    wxLogMessage("Chosen source drive: %s", wizard->State().sourceDrive);
    wxLogMessage("Chosen destination directory: %s", *destination);
    if (m_scan.Run(wizard->State().deepScan) != ScanDisplay::Outcome::Listed) event.Veto();
}
