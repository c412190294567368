/*
 * Shows one record at a time beside the list. Request stores the record in m_wanted, updates the
 * size and name-origin lines, and asks StartWhenIdle to read it. StartWhenIdle starts a
 * MyThreadPreview worker only when none of this pane's workers is busy, the engine is not taken
 * and the last worker has ended; otherwise m_retry tries again after kRetryMs. OnReady takes the
 * result, starts over if the wanted record changed meanwhile, and shows either the picture or the
 * text in the same fixed place.
 */
#include "PreviewPane.h"

#include "FilePreview.h"
#include "MyThreadClass.h"
#include "Language.h"
#include "PageTexts.h"
#include "WizardColours.h"
#include "WizardState.h"
#include "mft/FileDetail.h"

#include <wx/image.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {
// How often a preview that waits for another worker looks again.
constexpr int kRetryMs = 100;
}  // namespace

// The picture and the text box have the same fixed size and sit in the same place, and only one of
// them is shown at a time; the text box is shown first.
PreviewPane::PreviewPane(wxWindow* parent, WizardState& state, const ILanguage& language)
    : wxPanel(parent, wxID_ANY), m_state(state), m_language(language) {
    SetOwnBackgroundColour(WIZARD_BACKGROUND);
    const wxSize size(kPreviewWidth, kPreviewHeight);
    m_picture = new wxStaticBitmap(this, ID_PREVIEW_PICTURE, wxNullBitmap, wxDefaultPosition, size);
    m_picture->SetMinSize(size);
    m_text = new wxTextCtrl(this, ID_PREVIEW_TEXT, wxEmptyString, wxDefaultPosition, size,
                            wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP);
    m_text->SetMinSize(size);
    m_size = new wxStaticText(this, ID_PREVIEW_SIZE, wxEmptyString);
    m_nameFrom = new wxStaticText(this, ID_PREVIEW_NAME_FROM, wxEmptyString);
    m_picture->Hide();
    // Only a find says where its name came from; an empty line would take
    // room a short screen does not have.
    m_nameFrom->Hide();
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_picture, 0, 0, 0);
    sizer->Add(m_text, 0, 0, 0);
    // As wide as the pane: an empty label of no width would lie outside it.
    sizer->Add(m_size, 0, wxTOP | wxEXPAND, 4);
    sizer->Add(m_nameFrom, 0, wxTOP | wxEXPAND, 4);
    SetSizer(sizer);
    // A retry goes through StartWhenIdle, so it checks every condition again instead of starting a
    // worker directly.
    m_retry.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { StartWhenIdle(); });
}

wxString PreviewPane::ExactSizeText(const ILanguage& language, std::uint64_t bytes) {
    return wxString::Format(language.GetString(GROUP_CHOOSING, TXT_EXACT_SIZE), GroupDigits(language, bytes));
}

wxString PreviewPane::NameFromText(const ILanguage& language, const kalvero::FileDetail& file) {
    // This empty string hides the line in Request.
    if (file.foundBy == kalvero::FoundBy::Record) return wxString();
    switch (file.nameFrom) {
    case kalvero::NameFrom::Record: return language.GetString(GROUP_DEEP_SCAN, TXT_NAME_FROM_RECORD);
    case kalvero::NameFrom::Index: return language.GetString(GROUP_DEEP_SCAN, TXT_NAME_FROM_INDEX);
    case kalvero::NameFrom::Content: return language.GetString(GROUP_DEEP_SCAN, TXT_NAME_FROM_CONTENT);
    // Any other NameFrom value is reported as a name given from the file's type and place.
    default: return language.GetString(GROUP_DEEP_SCAN, TXT_NAME_FROM_TYPE);
    }
}

void PreviewPane::ShowText(const wxString& text) {
    m_picture->Hide();
    m_text->ChangeValue(text);
    m_text->Show();
    Layout();
}

void PreviewPane::Request(kalvero::FileDetail* record) {
    // This is set first, so a worker still reading an older record has its result dropped in
    // OnReady.
    m_wanted = record;
    m_size->SetLabel(record ? ExactSizeText(m_language, record->fileSize) : wxString());
    const wxString nameFrom = record ? NameFromText(m_language, *record) : wxString();
    // Comparing with the text shown last means the parent is laid out again only when the line
    // changes, not on every row the focus passes.
    if (nameFrom != m_nameFromShown) {
        // Its lines, however many, below the size: the page lays the pane
        // out anew for them.
        m_nameFromShown = nameFrom;
        m_nameFrom->SetLabel(nameFrom);
        m_nameFrom->Wrap(kPreviewWidth);
        m_nameFrom->Show(!nameFrom.empty());
        InvalidateBestSize();
        if (GetParent()) GetParent()->Layout();
    }
    if (!record) {
        ShowText(wxEmptyString);
        return;
    }
    if (preview::KindOf(*record) == preview::Kind::None) {
        ShowText(m_language.GetString(GROUP_LIST, TXT_NO_PREVIEW));
        // Cleared so that a retry or SetEngineTaken(false) does not start a worker for a file that
        // has no preview.
        m_wanted = nullptr;
        return;
    }
    // The reading text appears at once, even when the worker has to wait for the engine.
    ShowText(m_language.GetString(GROUP_LIST, TXT_PREVIEW_READING));
    StartWhenIdle();
}

void PreviewPane::SetEngineTaken(bool taken) {
    m_engineTaken = taken;
    if (!taken) StartWhenIdle();
}

void PreviewPane::StartWhenIdle() {
    // m_busy keeps this pane to one worker at a time; OnReady clears it and calls this method
    // again.
    if (!m_wanted || m_busy || m_engineTaken) return;
    // A scan still ending, or any other worker: the engine serves one.
    const std::shared_ptr<WorkerState> last = LastWorkerState();
    if (last && !last->ended) {
        m_retry.StartOnce(kRetryMs);
        return;
    }
    auto* thread = new MyThreadPreview(this, *m_wanted, kPreviewWidth, kPreviewHeight,
                                       [this](std::shared_ptr<PreviewResult> result) { OnReady(std::move(result)); });
    thread->SetDrive(m_state.drive);
    // A thread that failed to start never ran, so it is deleted here and m_busy stays false.
    if (thread->Start() != wxTHREAD_NO_ERROR) {
        delete thread;
        ShowText(m_language.GetString(GROUP_LIST, TXT_NO_PREVIEW));
        m_wanted = nullptr;
        return;
    }
    m_busy = true;
}

void PreviewPane::OnReady(std::shared_ptr<PreviewResult> result) {
    m_busy = false;
    // For example, if the focus moves from record 10 to record 11 while record 10 is read, result
    // 10 does not match, and record 11 is read now. After Request(nullptr) nothing is wanted, so
    // StartWhenIdle returns at once.
    if (!m_wanted || m_wanted->recordNumber != result->recordNumber) {
        // Another row took the focus meanwhile: that one is read now.
        StartWhenIdle();
        return;
    }
    // Cleared before the result is shown, so nothing reads it again.
    m_wanted = nullptr;
    if (!result->rgb.empty()) {
        // The image takes the pixels over; the result keeps nothing.
        auto* pixels = static_cast<unsigned char*>(std::malloc(result->rgb.size()));
        if (pixels) {
            std::copy(result->rgb.begin(), result->rgb.end(), pixels);
            const wxImage image(result->width, result->height, pixels);
            m_text->Hide();
            m_picture->SetBitmap(wxBitmap(image));
            m_picture->Show();
            Layout();
            return;
        }
    }
    if (!result->text.empty()) {
        ShowText(wxString::FromUTF8(result->text.c_str()));
        return;
    }
    // Reached when the worker gave neither pixels nor text.
    ShowText(m_language.GetString(GROUP_LIST, TXT_NO_PREVIEW));
}
