// The preview beside the file list: the picture or the first lines of the
// text in focus, read into memory on a worker of its own, the file's exact
// size and, for a file the deep scan found, where its name came from. One worker at a time, never beside another worker: a
// retrieval takes the engine (SetEngineTaken) and the preview waits.
#pragma once

#include <wx/panel.h>
#include <wx/timer.h>

#include <cstdint>
#include <memory>

class ILanguage;
struct PreviewResult;
struct WizardState;
class wxStaticBitmap;
class wxStaticText;
class wxTextCtrl;
namespace kalvero {
struct FileDetail;
}

inline constexpr int ID_PREVIEW_PICTURE = 6012;
inline constexpr int ID_PREVIEW_TEXT = 6013;
inline constexpr int ID_PREVIEW_SIZE = 6017;
inline constexpr int ID_PREVIEW_NAME_FROM = 6030;
// The preview's place.
inline constexpr int kPreviewWidth = 180;
inline constexpr int kPreviewHeight = 200;

class PreviewPane : public wxPanel {
public:
    PreviewPane(wxWindow* parent, WizardState& state, const ILanguage& language);

    // Shows `record` (null: nothing); only the last record asked for is
    // shown, however fast the requests come.
    void Request(kalvero::FileDetail* record);
    // While the engine is taken no preview starts; giving it back starts the
    // one that waits.
    void SetEngineTaken(bool taken);
    bool Busy() const { return m_busy; }

    // "123,456,789 bytes" with the language's digit grouping.
    static wxString ExactSizeText(const ILanguage& language, std::uint64_t bytes);
    // Where the name of a file the deep scan found came from (its record, a
    // folder index, its content, its type and place); "" for a file of the
    // current MFT, whose name is always its own.
    static wxString NameFromText(const ILanguage& language, const kalvero::FileDetail& file);

private:
    void StartWhenIdle();
    void OnReady(std::shared_ptr<PreviewResult> result);
    void ShowText(const wxString& text);

    WizardState& m_state;
    const ILanguage& m_language;
    wxStaticBitmap* m_picture = nullptr;
    wxTextCtrl* m_text = nullptr;
    wxStaticText* m_size = nullptr;
    wxStaticText* m_nameFrom = nullptr;
    wxString m_nameFromShown;
    kalvero::FileDetail* m_wanted = nullptr;
    bool m_busy = false;
    bool m_engineTaken = false;
    wxTimer m_retry;
};
