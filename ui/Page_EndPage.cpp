/*
 * The wizard's last page, filled anew each time it is shown from the wizard's state: a summary,
 * the report counts when a report with files exists, and two buttons. ShowList opens a modal
 * dialog with one row per file of the last retrieval, worded by ResultText. OpenFolder launches
 * the destination folder in the desktop's default application. Going forward (Finish) also opens
 * the folder; going back shows again the Cancel button that OnPageShown hid.
 */
#include "Page_EndPage.h"

#include "FileListCtrl.h"
#include "PageFonts.h"
#include "PageTexts.h"
#include "Wizard.h"
#include "core/TextConv.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>

namespace {

// Page texts come from the retrieval group; other groups are read directly where needed.
wxString Text(const ILanguage& language, LanguageStringId id) {
    return wxString(language.GetString(GROUP_RETRIEVAL, id));
}

// A full destination or a vanished source gets its fixed phrase whatever the status is; any other
// stop is worded from stopStatus.
wxString StopCause(const ILanguage& language, const RetrievalReport& report) {
    switch (report.stoppedBy) {
    case kalvero::RunStop::DestinationFull: return language.GetString(GROUP_MESSAGES, TXT_CAUSE_DISK_FULL);
    case kalvero::RunStop::SourceGone: return language.GetString(GROUP_MESSAGES, TXT_CAUSE_SOURCE_GONE);
    default: return CauseText(language, report.stopStatus);
    }
}

// A name from the disk, safe to show.
wxString Shown(const std::string& text) { return wxString::FromUTF8(kalvero::EscapeForDisplay(text)); }

}  // namespace

wxEndPage::wxEndPage(MyWizard* wizard) : wxWizardPageSimple(wizard) {
    SetOwnBackgroundColour(WIZARD_BACKGROUND);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    m_resultText = new wxStaticText(this, wxID_ANY, wxEmptyString);
    sizer->Add(m_resultText, 0, wxALL, 5);
    m_reportText = new wxStaticText(this, wxID_ANY, wxEmptyString);
    sizer->Add(m_reportText, 0, wxALL, 5);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    m_showList = new wxButton(this, wxID_ANY, wxEmptyString);
    m_openFolder = new wxButton(this, wxID_ANY, wxEmptyString);
    buttons->Add(m_showList, 0, wxRIGHT, 10);
    buttons->Add(m_openFolder, 0);
    sizer->Add(buttons, 0, wxALL, 5);
    SetSizerAndFit(sizer);
    m_showList->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ShowList(); });
    m_openFolder->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OpenFolder(); });
    Bind(wxEVT_WIZARD_PAGE_SHOWN, &wxEndPage::OnPageShown, this);
    Bind(wxEVT_WIZARD_PAGE_CHANGING, &wxEndPage::OnWizardPageChanging, this);
}

wxString wxEndPage::SummaryText(const ILanguage& language, int retrieved, int selected, const wxString& folder) {
    return wxString::Format(language.GetString(GROUP_END_PAGE, TXT_RETRIEVED_SUMMARY), retrieved, selected, folder);
}

wxString wxEndPage::ReportText(const ILanguage& language, const RetrievalReport& report) {
    // Each file lands in one bucket, tested in this order: not tried, then failed status, then
    // integrity. A tried file with a nonzero status counts as failed even if its integrity says
    // Intact.
    int intact = 0, damaged = 0, unknown = 0, failed = 0, notTried = 0;
    for (const RetrievalReport::File& file : report.files) {
        if (!file.tried) ++notTried;
        else if (file.status != 0) ++failed;
        else if (file.integrity == kalvero::FileIntegrity::Intact) ++intact;
        else if (file.integrity == kalvero::FileIntegrity::LikelyDamaged) ++damaged;
        else ++unknown;
    }
    // The intact line is always present; each other count adds a line only when nonzero, and the
    // stop line follows a blank line with the count of files never tried.
    wxString text = wxString::Format(Text(language, TXT_REPORT_INTACT), intact);
    if (damaged) text += "\n" + wxString::Format(Text(language, TXT_REPORT_DAMAGED), damaged);
    if (unknown) text += "\n" + wxString::Format(Text(language, TXT_REPORT_UNKNOWN), unknown);
    if (failed) text += "\n" + wxString::Format(Text(language, TXT_REPORT_FAILED), failed);
    if (report.stoppedBy != kalvero::RunStop::None)
        text += "\n\n" + wxString::Format(Text(language, TXT_REPORT_STOPPED), StopCause(language, report), notTried);
    return text;
}

wxString wxEndPage::ResultText(const ILanguage& language, const RetrievalReport::File& file,
                               const wxString& stateText) {
    // An untried file is reported before its status is looked at; a failure adds where a partial
    // copy was left, when there is one.
    if (!file.tried) return Text(language, TXT_RESULT_NOT_TRIED);
    if (file.status != 0) {
        wxString result = wxString::Format(Text(language, TXT_RESULT_FAILED), CauseText(language, file.status));
        if (!file.partialPath.empty())
            result += "; " + wxString::Format(Text(language, TXT_RESULT_PARTIAL), Shown(file.partialPath));
        return result;
    }
    switch (file.integrity) {
    case kalvero::FileIntegrity::Intact: return Text(language, TXT_RESULT_INTACT);
    case kalvero::FileIntegrity::LikelyDamaged: return wxString::Format(Text(language, TXT_RESULT_DAMAGED), stateText);
    // Unknown breaks out to the line after the switch, which also serves any integrity value not
    // listed.
    case kalvero::FileIntegrity::Unknown: break;
    }
    return Text(language, TXT_RESULT_UNKNOWN);
}

void wxEndPage::OnPageShown(wxWizardEvent& event) {
    MyWizard* wizard = WizardOf(this);
    const ILanguage& language = *wizard->GetLanguage();
    const WizardState& state = wizard->State();
    m_resultText->SetLabel(SummaryText(language, state.retrievedCount, state.selectedCount, state.destinationDir));
    m_resultText->SetFont(PageBodyFont());
    FitLabelToText(m_resultText);
    // A report counts only when one exists and lists at least one file; otherwise the report text
    // is empty and the list button is hidden, while the folder button stays.
    const bool haveReport = state.lastRetrieval && !state.lastRetrieval->files.empty();
    m_reportText->SetLabel(haveReport ? ReportText(language, *state.lastRetrieval) : wxString());
    m_reportText->SetFont(PageBodyFont());
    FitLabelToText(m_reportText);
    m_showList->SetLabel(Text(language, TXT_SHOW_LIST));
    m_openFolder->SetLabel(Text(language, TXT_OPEN_FOLDER));
    m_showList->Show(haveReport);
    // Relayout after the labels and visibility changed, so the sizer uses the new minimum sizes.
    GetSizer()->Layout();
    wizard->SetForwardLabel(TXT_FINISH);
    // Cancel is hidden here and shown again in OnWizardPageChanging when the user goes back.
    if (wxWindow* cancel = wizard->FindWindow(wxID_CANCEL)) cancel->Hide();
    event.Skip();
}

void wxEndPage::ShowList() {
    MyWizard* wizard = WizardOf(this);
    const ILanguage& language = *wizard->GetLanguage();
    const WizardState& state = wizard->State();
    // Without a report there is nothing to list, so no dialog opens.
    if (!state.lastRetrieval) return;
    wxDialog dialog(this, wxID_ANY, Text(language, TXT_REPORT_TITLE), wxDefaultPosition, FromDIP(wxSize(720, 420)),
                    wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    auto* list = new wxListCtrl(&dialog, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxLC_SINGLE_SEL);
    list->SetName("report list");
    list->AppendColumn(language.GetString(GROUP_COMMON, TXT_FILE_NAME), wxLIST_FORMAT_LEFT, FromDIP(220));
    list->AppendColumn(Text(language, TXT_REPORT_TITLE), wxLIST_FORMAT_LEFT, FromDIP(460));
    long row = 0;
    for (const RetrievalReport::File& file : state.lastRetrieval->files) {
        // The state text is empty when there is no file list or the file has no record; such a
        // file also shows an empty name.
        const wxString stateText =
            state.fileList && file.record ? state.fileList->StateText(*file.record) : wxString();
        list->InsertItem(row, Shown(file.record ? file.record->fileName : std::string()));
        list->SetItem(row, 1, ResultText(language, file, stateText));
        ++row;
    }
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(list, 1, wxEXPAND | wxALL, 8);
    // The dialog lives on the stack and owns the list, so both go away when ShowModal returns.
    sizer->Add(dialog.CreateStdDialogButtonSizer(wxOK), 0, wxEXPAND | wxALL, 8);
    dialog.SetSizer(sizer);
    dialog.ShowModal();
}

void wxEndPage::OpenFolder() {
    wxString folder = WizardOf(this)->State().destinationDir;
#ifdef __WXMSW__
    // The shell quotes the path it hands to Explorer: a trailing
    // backslash would escape the closing quote.
    if (folder.length() > 3 && folder.EndsWith("\\")) folder.RemoveLast();
#endif
    wxLaunchDefaultApplication(folder);
}

void wxEndPage::OnWizardPageChanging(wxWizardEvent& event) {
    MyWizard* wizard = WizardOf(this);
    // A true direction means forward, that is Finish; the event is not vetoed, so the wizard ends
    // whatever OpenFolder does.
    if (event.GetDirection()) {
        // Finish: show the rescued files; a browser that can't be started
        // must not keep the wizard from ending.
        OpenFolder();
        return;
    }
    // Going back restores the Cancel button this page hid when it was shown.
    if (wxWindow* cancel = wizard->FindWindow(wxID_CANCEL)) cancel->Show();
}
