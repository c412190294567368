// Drives the real kalvero program from the inside. The harness preloads this
// library (LD_PRELOAD) into an unchanged kalvero; a global object registers a
// wxModalDialogHook, and every modal window the program opens passes through
// it: the language dialog and the wizard are shown and then operated through
// their real controls, message boxes and the file chooser are answered the way
// wxWidgets' testing hooks answer them (without showing them) and recorded.
//
// The scenario comes from KALVERO_TEST_SCENARIO (words separated by spaces):
//   tour <language action> <language>   every page, checks texts and layout
//   close                               the language dialog's close box
//   device <dev> <label> <size text>    the loop device row; Next succeeds
//   denied <dev>                        the row of a device we may not open
//   desktop <dev>                       the Desktop folder lies on <dev>
//   image <ntfs image> <other file>     the image file entry
//   e2e <language action> <language> <source> <destination> <rows> [<refused>]
//                                       the whole road: scan, select by type,
//                                       search and hand, retrieve twice, end
//                                       page, Finish; <refused> is a folder on
//                                       a mount of the source, which the
//                                       destination page must refuse
//   list <language action> <language> <source> <destination> <rows> <csv> <csv>
//                                       the list's companions: keep the
//                                       original folders, the new columns and
//                                       their sorts, the filter and its count,
//                                       previews, Save list... twice (the
//                                       second over a file), retrieve
//   cancel_scan <source> <destination> <rows> <empty ntfs image>
//                                       cancel a scan (No, then Yes), scan
//                                       again, then scan another volume
//   cancel_copy <source> <destination> <rows>
//                                       a scan and a retrieval whose thread
//                                       can't start; cancel a retrieval, then
//                                       retrieve
//   deep <source> <destination>         the deep scan chosen on the source
//                                       page, its progress, cancelled in its
//                                       pass (what it found is listed); a type
//                                       filter, the deep scan again from the
//                                       list (the filter stays), the Found by
//                                       column, a find's preview, retrieve
// where <source> is image:<path> or device:<path> and <rows> the number of
// deleted files the scan must list. KALVERO_TEST_REPORT names a file that
// receives what the driver saw (rows, selections, retrievals) for the
// harness to check against the volume.
// where <language action> is "ok" (click OK) or "pick:<choice>".
// KALVERO_TEST_SHOTS names a folder for PNG screenshots (file names start with
// KALVERO_TEST_PREFIX). Progress goes to stderr; the last line is "DRIVER DONE"
// when every check passed. A failed check prints "DRIVER FAIL: ..." and ends
// the process with exit code 3.
#include "FileListCtrl.h"
#include "Language.h"
#include "LanguageFactory.h"
#include "Page_GreetingPage.h"
#include "ReadGate.h"
#include "SourceVolumes.h"
#include "ThreadStart.h"
#include "Wizard.h"
#include "mft/FileDetail.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/eventfilter.h>
#include <wx/progdlg.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/srchctrl.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/stdpaths.h>
#include <wx/filename.h>
#ifdef __WXMSW__
#include <wx/msw/wrapwin.h>
#endif
#include <wx/textctrl.h>
#include <wx/tglbtn.h>
#include <wx/filedlg.h>
#include <wx/listctrl.h>
#include <wx/log.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/utils.h>
#include <wx/wizard.h>

#ifdef _WIN32
#include <process.h>  // _exit
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

void Say(const wxString& text) {
    std::fprintf(stderr, "DRIVER: %s\n", text.utf8_string().c_str());
    std::fflush(stderr);
}

void DumpTree(wxWindow* window, int depth) {
    const wxRect r = window->GetRect();
    const wxSize v = window->GetVirtualSize();
    std::fprintf(stderr, "DRIVER TREE %*s%s %dx%d%+d%+d virtual %dx%d %s \"%s\"\n", depth * 2, "",
                 wxString(window->GetClassInfo()->GetClassName()).utf8_string().c_str(), r.width, r.height, r.x, r.y, v.x, v.y,
                 window->IsShown() ? "shown" : "hidden", window->GetLabel().Left(30).utf8_string().c_str());
    for (wxWindow* child : window->GetChildren()) DumpTree(child, depth + 1);
}

wxWindow* g_dumpRoot = nullptr;

[[noreturn]] void Fail(const wxString& text) {
    if (g_dumpRoot) DumpTree(g_dumpRoot, 0);
    std::fprintf(stderr, "DRIVER FAIL: %s\n", text.utf8_string().c_str());
    std::fflush(stderr);
    ::_exit(3);
}

wxString Shown(const wxString& text) {
    wxString shown = text;
    shown.Replace("\n", "\\n");
    return "\"" + shown + "\"";
}

void ExpectEqual(const wxString& actual, const wxString& expected, const wxString& what) {
    if (actual != expected) Fail(what + ": got " + Shown(actual) + ", expected " + Shown(expected));
}

void ExpectTrue(bool condition, const wxString& what) {
    if (!condition) Fail(what);
}

struct Box {
    wxString message;
    wxString caption;
    long style = 0;
};

template <class T>
void Descendants(wxWindow* window, std::vector<T*>& found) {
    for (wxWindow* child : window->GetChildren()) {
        if (auto* match = dynamic_cast<T*>(child)) found.push_back(match);
        Descendants(child, found);
    }
}

void Click(wxWindow* button) {
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
}

// Counts the workers' events as the pages receive them. The event types
// are the program's own, so they are told apart by the page they are for and
// by what they carry: a stop event carries no text.
class WorkerEvents : public wxEventFilter {
public:
    wxWindow* scanPage = nullptr;
    wxWindow* copyPage = nullptr;
    int scanPulses = 0, scanStops = 0, copyPulses = 0, copyStops = 0;
    std::vector<wxString> scanTexts;
    std::vector<std::pair<int, wxString>> copyPulsesSeen;

    int FilterEvent(wxEvent& event) override {
        if (typeid(event) != typeid(wxCommandEvent) || !scanPage) return Event_Skip;
        const auto& command = static_cast<wxCommandEvent&>(event);
        if (event.GetId() == scanPage->GetId() && event.GetEventObject() == nullptr) {
            if (command.GetString().empty()) {
                ++scanStops;
            } else {
                ++scanPulses;
                scanTexts.push_back(command.GetString());
            }
        } else if (event.GetId() == copyPage->GetId() && event.GetEventObject() == nullptr) {
            if (command.GetString().empty() && command.GetInt() == 0) {
                ++copyStops;
            } else {
                ++copyPulses;
                copyPulsesSeen.emplace_back(command.GetInt(), command.GetString());
            }
        }
        return Event_Skip;
    }
};

class LaterTimer : public wxTimer {
public:
    std::function<void()> action;
    void Notify() override {
        auto run = std::move(action);
        if (run) run();
    }
};

class Driver;

class StepTimer : public wxTimer {
public:
    explicit StepTimer(Driver& driver) : m_driver(driver) {}
    void Notify() override;

private:
    Driver& m_driver;
};

class Driver : public wxModalDialogHook {
public:
    Driver() {
        m_words = Words(Env("KALVERO_TEST_SCENARIO"));
        if (m_words.empty()) return;  // not a test run: stay out of the way
        m_shots = Env("KALVERO_TEST_SHOTS");
        m_prefix = Env("KALVERO_TEST_PREFIX");
        Register();
    }

    void RunNextStep() {
        if (m_steps.empty()) return;
        auto step = std::move(m_steps.front());
        m_steps.pop_front();
        // Let the program finish what it queued (deferred layout, painting)
        // so that a slow machine sees the same state as a fast one.
        m_settling = true;
        wxTheApp->Yield(true);
        m_settling = false;
        step.action();
        if (!m_steps.empty()) m_timer->StartOnce(m_steps.front().delayMs);
    }

protected:
    int Enter(wxDialog* dialog) override {
        if (!m_timer) m_timer = std::make_unique<StepTimer>(*this);
        if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog)) {
            m_boxes.push_back({box->GetMessage(), box->GetTitle(), box->GetMessageDialogStyle()});
            Say("message box " + Shown(box->GetTitle()) + ": " + Shown(box->GetMessage()));
            if (m_boxAnswers.empty()) return wxID_OK;
            const int answer = m_boxAnswers.front();
            m_boxAnswers.pop_front();
            Say(answer == wxID_YES ? "answered Yes" : answer == wxID_NO ? "answered No" : "answered");
            return answer;
        }
        if (auto* chooser = dynamic_cast<wxFileDialog*>(dialog)) {
            // GTK's chooser passes the hook twice (its own ShowModal, then the
            // dialog's); the second pass is the same request.
            if (chooser == m_chooserShown) return wxID_NONE;
            ++m_choosersOpened;
            m_chooserStyle = chooser->GetWindowStyle();
            // The image chooser speaks the wizard's language, its filters too.
            if (!(m_chooserStyle & wxFD_SAVE)) {
                ExpectEqual(chooser->GetMessage(), Text(GROUP_MESSAGES, TXT_CHOOSE_IMAGE), "the image chooser's title");
                ExpectTrue(chooser->GetWildcard().StartsWith(wxString(Text(GROUP_MESSAGES, TXT_ALL_FILES)) + " (*)|*|" +
                                                             Text(GROUP_MESSAGES, TXT_DISK_IMAGES) + " ("),
                           "the image chooser's filters: " + chooser->GetWildcard());
            }
            if (m_chooserAnswer.empty()) {
                Say("file chooser: cancelled");
                return wxID_CANCEL;
            }
#ifdef __WXMSW__
            // Windows' chooser is a native dialog that wx can't close; its
            // path is the one set, so it is answered without being shown.
            chooser->SetPath(wxString::FromUTF8(m_chooserAnswer));
            Say("file chooser: " + chooser->GetPath());
            return wxID_OK;
#else
            // GTK's chooser reports only what it shows, so it is shown, given
            // the path, and confirmed once it has taken the path in.
            m_chooserShown = chooser;
            AnswerChooser(chooser, wxString::FromUTF8(m_chooserAnswer));
            return wxID_NONE;
#endif
        }
        if (auto* wizard = dynamic_cast<wxWizard*>(dialog)) {
            if (m_words[0] == "close") Fail("the wizard was shown after the language dialog was closed");
            m_wizard = static_cast<MyWizard*>(wizard);
            g_dumpRoot = wizard;
            m_wizard->Bind(wxEVT_WIZARD_FINISHED, [this](wxWizardEvent& event) {
                OnFinished();
                event.Skip();
            });
            PlanWizard();
            Start();
            return wxID_NONE;
        }
        if (!m_languageDialog) {
            m_languageDialog = dialog;
            PlanLanguageDialog();
            Start();
            return wxID_NONE;
        }
        Fail("unexpected modal window " + Shown(dialog->GetTitle()));
    }

private:
    struct Step {
        int delayMs;
        std::function<void()> action;
    };

    void Then(int delayMs, std::function<void()> action) { m_steps.push_back({delayMs, std::move(action)}); }
    // Runs `action` next, before the steps already planned.
    void Now(int delayMs, std::function<void()> action) {
        m_timer->Stop();
        m_steps.push_front({delayMs, std::move(action)});
        Start();
    }

    void AnswerChooser(wxFileDialog* chooser, const wxString& path) {
        Now(700, [this, chooser, path] {
            chooser->SetPath(path);
            Say("file chooser: " + path);
            WaitForChooser(chooser, path, 30);
        });
    }

    void WaitForChooser(wxFileDialog* chooser, const wxString& path, int triesLeft) {
        Now(100, [this, chooser, path, triesLeft] {
            if (chooser->GetPath() != path) {
                if (triesLeft == 0) Fail("the file chooser did not take " + path + ": " + chooser->GetPath());
                WaitForChooser(chooser, path, triesLeft - 1);
                return;
            }
            m_chooserShown = nullptr;
            chooser->EndModal(wxID_OK);
        });
    }
    void Start() {
        if (!m_steps.empty()) m_timer->StartOnce(m_steps.front().delayMs);
    }

    const wchar_t* Text(LanguageStringGroup group, LanguageStringId id) const {
        return m_language->GetString(group, id);
    }

    void Screenshot(const std::string& name) {
        if (m_shots.empty()) return;
        const std::string path = m_shots + "/" + m_prefix + name + ".png";
#ifdef __WXMSW__
        // What the step changed is painted only when the program next waits
        // for events: paint it now, as the user would see it a moment later,
        // without running anything else the program has queued.
        for (wxWindow* window : wxTopLevelWindows)
            ::RedrawWindow(window->GetHWND(), nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
        // The Windows road runs under wine, whose windows are X windows:
        // ImageMagick reads the screen from X as on Linux, started through
        // wine's "start /unix" (KALVERO_TEST_SHOOTER, a Linux script that
        // names the picture once it is whole) with the file's Linux path.
        using UnixName = char*(CDECL*)(const wchar_t*);
        const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
            ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
        const std::string shooter = Env("KALVERO_TEST_SHOOTER");
        if (!unixName || shooter.empty()) Fail("screenshots are taken under wine, with KALVERO_TEST_SHOOTER");
        char* unixPath = unixName(wxString::FromUTF8(path).wc_str());
        if (!unixPath) Fail("no Linux path for " + path);
        // start /unix hands its words on as they are, quotes and all: the
        // two paths must hold no spaces.
        const wxString picture = wxString::FromUTF8(unixPath);
        ::HeapFree(::GetProcessHeap(), 0, unixPath);
        if (picture.Contains(" ") || shooter.find(' ') != std::string::npos) Fail("a space in " + picture);
        // The wait below is for the picture's name: one of an earlier run
        // must not end it at once.
        if (wxFileExists(wxString::FromUTF8(path)) && !wxRemoveFile(wxString::FromUTF8(path))) Fail("can't replace " + path);
        const wxString command = "cmd /c start /wait /unix /bin/bash " + wxString::FromUTF8(shooter) + " " + picture;
        wxArrayString output, errors;
        const long started = wxExecute(command, output, errors, wxEXEC_SYNC | wxEXEC_NOEVENTS);
        for (const wxString& line : errors) Say("screenshot: " + line);
        if (started != 0) Fail(wxString::Format("screenshot: %s gave %ld", command, started));
        for (int waited = 0; !wxFileExists(wxString::FromUTF8(path)); waited += 50) {
            if (waited > 15000) Fail("screenshot " + path);
            wxMilliSleep(50);
        }
#else
        wxArrayString output, errors;
        const wxString command = "import -window root '" + wxString::FromUTF8(path) + "'";
        if (wxExecute(command, output, errors, wxEXEC_SYNC | wxEXEC_NOEVENTS) != 0) Fail("screenshot " + path);
#endif
        Say("screenshot " + path);
    }

    // No text may be cut off and no two controls may cover each other; every
    // control lies whole on the screen, inside what each window around it
    // shows, where a click reaches it.
    void CheckLayout(wxWindow* top, const wxString& where) {
        const wxRect screen = wxDisplay(static_cast<unsigned>(std::max(wxDisplay::GetFromWindow(top), 0))).GetClientArea();
        if (!screen.Contains(top->GetScreenRect())) {
            Fail(where + wxString::Format(": the window (%d,%d %dx%d) does not fit the screen (%dx%d)",
                                          top->GetScreenRect().x, top->GetScreenRect().y, top->GetSize().x,
                                          top->GetSize().y, screen.width, screen.height));
        }
        std::vector<wxControl*> controls;
        Descendants(top, controls);
        for (wxControl* control : controls) {
            if (!control->IsShownOnScreen()) continue;
            const wxRect onScreen = control->GetScreenRect();
            // A control's own frame (the sunken edge Windows draws around a
            // list) may meet the edge of the window around it; what it
            // frames may not.
            wxRect framed = onScreen;
            framed.Deflate(control->GetWindowBorderSize() / 2);
            for (wxWindow* around = control->GetParent(); around; around = around->GetParent()) {
                const wxRect shown(around->ClientToScreen(wxPoint(0, 0)), around->GetClientSize());
                if (!shown.Contains(framed)) {
                    Fail(where + ": " + control->GetClassInfo()->GetClassName() + " " + Shown(control->GetLabel()) +
                         " is not whole in view of its " + around->GetClassInfo()->GetClassName() +
                         wxString::Format(" (%d,%d %dx%d outside %d,%d %dx%d)", onScreen.x, onScreen.y, onScreen.width,
                                          onScreen.height, shown.x, shown.y, shown.width, shown.height));
                }
                if (around == top) break;
            }
            // Windows lets a click through a bare line or box to what lies
            // under it, as it should: they are drawn, not clicked.
            const bool clickable = !wxDynamicCast(control, wxStaticLine) && !wxDynamicCast(control, wxStaticBox);
            if (control->IsEnabled() && clickable) {
                wxWindow* hit = wxFindWindowAtPoint(onScreen.GetPosition() + onScreen.GetSize() / 2);
                while (hit && hit != control) hit = hit->GetParent();
                if (!hit) {
                    Fail(where + ": a click on " + control->GetClassInfo()->GetClassName() + " " +
                         Shown(control->GetLabel()) +
                         wxString::Format(" at %d,%d does not reach it", onScreen.x, onScreen.y));
                }
            }
            const wxSize size = control->GetSize();
            const wxSize best = control->GetBestSize();
            const bool sized = dynamic_cast<wxStaticText*>(control) || dynamic_cast<wxButton*>(control) ||
                               dynamic_cast<wxComboBox*>(control);
            if (sized && (size.x < best.x || size.y < best.y)) {
                Fail(where + ": " + Shown(control->GetLabel()) + " is clipped: " +
                     wxString::Format("%dx%d < %dx%d", size.x, size.y, best.x, best.y));
            }
            const wxRect area(wxPoint(0, 0), control->GetParent()->GetVirtualSize());
            if (!area.Contains(control->GetRect())) {
                Fail(where + ": " + Shown(control->GetLabel()) + " sticks out of its parent");
            }
            for (wxControl* other : controls) {
                if (other == control || other->GetParent() != control->GetParent() || !other->IsShownOnScreen()) {
                    continue;
                }
                if (control->GetRect().Intersects(other->GetRect())) {
                    Fail(where + ": " + Shown(control->GetLabel()) + " overlaps " + Shown(other->GetLabel()));
                }
            }
        }
    }

    // --- the language dialog ---------------------------------------------
    void PlanLanguageDialog() {
        Then(700, [this] {
            Screenshot("0-language");
            ExpectEqual(m_languageDialog->GetTitle(), "Please select your language", "language dialog title");
            std::vector<wxComboBox*> combos;
            Descendants(m_languageDialog, combos);
            ExpectTrue(combos.size() == 1, "language dialog has one combo box");
            m_combo = combos[0];
            // The system's language when it is one of the four (the harness
            // says which by the language an OK alone must give), else English.
            ExpectEqual(m_combo->GetValue(), m_languageShownFirst, "language shown first");
            const wxString expected[] = {"English", "Deutsch", "Srpski", L"\u0421\u0440\u043F\u0441\u043A\u0438"};
            ExpectTrue(m_combo->GetCount() == 4, "four languages offered");
            for (unsigned i = 0; i < 4; ++i) ExpectEqual(m_combo->GetString(i), expected[i], "language choice");
            m_okButton = m_languageDialog->FindWindow(1);
            ExpectTrue(m_okButton && m_okButton->GetLabel() == "OK", "OK button with id 1");
            CheckLayout(m_languageDialog, "language dialog");
        });
        if (m_words[0] == "close") {
            Then(100, [this] {
                Say("closing the language dialog");
                std::fprintf(stderr, "DRIVER DONE\n");
                std::fflush(stderr);
                // What the close box does: a close request to the dialog.
                m_languageDialog->Close();
                Fail("the program went on after the language dialog was closed");
            });
            return;
        }
        // Only a tour chooses; the other scenarios click OK and keep English.
        const bool tour = m_words[0] == "tour" || m_words[0] == "e2e" || m_words[0] == "list";
        const std::string action = tour && m_words.size() > 1 ? m_words[1] : "ok";
        m_languageName = tour && m_words.size() > 2 ? m_words[2] : "English";
        m_language = LanguageFactory::Instance().Create(m_languageName);
        if (!m_language) Fail("unknown language " + m_languageName);
        if (action == "ok") {
            const std::pair<const char*, const wchar_t*> shown[] = {
                {"English", L"English"}, {"Deutsch", L"Deutsch"}, {"Srpski", L"Srpski"},
                {"Srpski_Cyr", L"\u0421\u0440\u043F\u0441\u043A\u0438"}};
            for (const auto& [name, text] : shown)
                if (m_languageName == name) m_languageShownFirst = text;
        }
        if (action == "ok") {
            Then(100, [this] {
                // A real mouse click on OK, through the X server.
                wxUIActionSimulator mouse;
                mouse.MouseMove(m_okButton->GetScreenRect().GetPosition() + wxPoint(10, 10));
                mouse.MouseClick();
                Say("clicked OK");
            });
        } else if (action.rfind("pick:", 0) == 0) {
            const wxString choice = wxString::FromUTF8(action.substr(5));
            // The list as the user sees it when it drops down.
            Then(100, [this] { m_combo->Popup(); });
            Then(600, [this] {
                Screenshot("0-language-choices");
                m_combo->Dismiss();
            });
            Then(300, [this, choice] {
                const int index = m_combo->FindString(choice, true);
                ExpectTrue(index != wxNOT_FOUND, "choice " + choice + " offered");
                m_combo->SetSelection(index);
                wxCommandEvent picked(wxEVT_COMBOBOX, m_combo->GetId());
                picked.SetEventObject(m_combo);
                picked.SetInt(index);
                picked.SetString(choice);
                m_combo->GetEventHandler()->ProcessEvent(picked);
                Say("picked " + choice);
            });
        } else {
            Fail("unknown language action " + action);
        }
    }

    // --- the wizard ------------------------------------------------------
    wxButton* Button(int id) const {
        auto* button = dynamic_cast<wxButton*>(m_wizard->FindWindow(id));
        if (!button) Fail(wxString::Format("wizard button %d missing", id));
        return button;
    }

    wxWizardPage* Page() const { return m_wizard->GetCurrentPage(); }
    wxWizardPage* GreetingPage() const { return m_wizard->GetFirstPage(); }
    wxWizardPage* SourcePage() const { return GreetingPage()->GetNext(); }

    wxListCtrl* DriveList() const {
        auto* list = dynamic_cast<wxListCtrl*>(SourcePage()->FindWindow(6003));
        if (!list) Fail("drive list (id 6003) missing");
        return list;
    }

    void CheckPageInside(const wxString& where) {
        const wxRect client(wxPoint(0, 0), m_wizard->GetClientSize());
        ExpectTrue(client.Contains(Page()->GetRect()), where + ": the page sticks out of the wizard");
    }

    void CheckButtons(const wxString& where) {
        ExpectEqual(Button(wxID_CANCEL)->GetLabel(), Text(GROUP_COMMON, TXT_CANCEL), where + ": Cancel");
        ExpectEqual(Button(wxID_BACKWARD)->GetLabel(), Text(GROUP_COMMON, TXT_BACK), where + ": Back");
        ExpectEqual(Button(wxID_FORWARD)->GetLabel(), Text(GROUP_COMMON, TXT_NEXT), where + ": Next");
    }

    void CheckStaticTexts(wxWindow* page, std::vector<wxString> expected, const wxString& where) {
        std::vector<wxStaticText*> texts;
        Descendants(page, texts);
        ExpectTrue(texts.size() == expected.size(),
                   where + wxString::Format(": %zu texts, expected %zu", texts.size(), expected.size()));
        for (std::size_t i = 0; i < texts.size(); ++i) {
            ExpectEqual(texts[i]->GetLabel(), expected[i], where + wxString::Format(": text %zu", i + 1));
        }
    }

    void ExpectBox(LanguageStringId textId, LanguageStringGroup group, const wxString& where) {
        ExpectTrue(m_boxes.size() == 1, where + wxString::Format(": %zu message boxes, expected 1", m_boxes.size()));
        ExpectEqual(m_boxes[0].message, Text(group, textId), where + ": box text");
        ExpectEqual(m_boxes[0].caption, Text(GROUP_COMMON, TXT_ERROR), where + ": box caption");
        ExpectTrue((m_boxes[0].style & wxICON_ERROR) && (m_boxes[0].style & wxOK), where + ": error icon and OK");
        m_boxes.clear();
    }

    // An error box with the design's text of `textId` and, beneath it, the
    // cause.
    void ExpectBoxWithCause(LanguageStringId textId, LanguageStringGroup group, const wxString& cause,
                            const wxString& where) {
        ExpectTrue(m_boxes.size() == 1, where + wxString::Format(": %zu message boxes, expected 1", m_boxes.size()));
        if (m_boxes.empty()) return;
        ExpectEqual(m_boxes[0].message,
                    wxString(Text(group, textId)) + "\n\n" + wxString::Format(Text(GROUP_MESSAGES, TXT_CAUSE), cause),
                    where + ": the design's text and the cause beneath");
        ExpectEqual(m_boxes[0].caption, Text(GROUP_COMMON, TXT_ERROR), where + ": box caption");
        m_boxes.clear();
    }

    // The row the page selects by itself: that of the only drive listed
    // (a Desktop row is that drive too), else none.
    long OnlyDriveRow() {
        long only = -1;
        for (long row = 0; row < DriveList()->GetItemCount(); ++row) {
            const auto* root = reinterpret_cast<const wxString*>(DriveList()->GetItemData(row));
            if (!root || root->empty()) continue;
            if (only < 0) only = row;
            else if (*reinterpret_cast<const wxString*>(DriveList()->GetItemData(only)) != *root) return -1;
        }
        return only;
    }

    void PressForward() { Click(Button(wxID_FORWARD)); }

    long FindRow(const wxString& text) {
        wxListCtrl* list = DriveList();
        for (long row = 0; row < list->GetItemCount(); ++row) {
            if (list->GetItemText(row) == text) return row;
        }
        return -1;
    }

    int IconOf(long row) {
        wxListItem item;
        item.SetId(row);
        item.SetMask(wxLIST_MASK_IMAGE);
        DriveList()->GetItem(item);
        return item.GetImage();
    }

    long SelectedRow() { return DriveList()->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); }

    void Select(long row) {
        DriveList()->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                                  wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    }

    void PlanWizard() {
        Then(800, [this] {
            Say("wizard shown, language " + m_languageName);
            Screenshot("1-greeting");
            ExpectTrue(Page() == GreetingPage(), "the wizard opens on the greeting page");
            CheckButtons("greeting page");
            CheckStaticTexts(Page(),
                             {Text(GROUP_GREETING_PAGE, TXT_WELCOME_TO), Text(GROUP_GREETING_PAGE, TXT_WIZARD_NAME),
                              Text(GROUP_GREETING_PAGE, TXT_WIZARD_INTRO), Text(GROUP_GREETING_PAGE, TXT_STEPS),
                              Text(GROUP_GREETING_PAGE, TXT_CLICK_NEXT)},
                             "greeting page");
            CheckLayout(m_wizard, "greeting page");
            CheckPageInside("greeting page");
            ExpectEqual(m_wizard->GetTitle(), "Kalvero", "wizard title");
            const wxRect screen = wxGetClientDisplayRect();
            const wxRect frame = m_wizard->GetScreenRect();
            ExpectTrue(screen.Contains(frame), wxString::Format("wizard %dx%d%+d%+d fits the %dx%d screen", frame.width,
                                                               frame.height, frame.x, frame.y, screen.width,
                                                               screen.height));
            Say(wxString::Format("wizard %dx%d at %d,%d on a %dx%d screen", frame.width, frame.height, frame.x,
                                 frame.y, screen.width, screen.height));
            PressForward();
        });
        Then(600, [this] {
            ExpectTrue(Page() == SourcePage(), "Next leads to the source drive page");
            if (m_words[0] == "tour") Screenshot("2-source");
            CheckButtons("source drive page");
            // The design's text, and beneath the drives what the deep scan
            // does (wrapped to the page: its lines joined again here).
            std::vector<wxStaticText*> texts;
            Descendants(Page(), texts);
            ExpectTrue(texts.size() == 2, wxString::Format("source drive page: %zu texts, expected 2", texts.size()));
            // The design's text, wrapped to the page where the screen is
            // too narrow for its line.
            auto joined = [](wxString text) {
                text.Replace("\n", " ");
                return text.Trim();
            };
            ExpectEqual(joined(texts[0]->GetLabel()), joined(Text(GROUP_SOURCE_DRIVE_PAGE, TXT_SELECT_SOURCE)),
                        "source drive page: text 1");
            ExpectTrue(texts[0]->GetLabel() == Text(GROUP_SOURCE_DRIVE_PAGE, TXT_SELECT_SOURCE) ||
                           texts[0]->GetTextExtent(wxString(Text(GROUP_SOURCE_DRIVE_PAGE, TXT_SELECT_SOURCE)).BeforeFirst('\n')).x >
                               texts[0]->GetParent()->GetClientSize().x,
                       "source drive page: the text is wrapped only where its line would not fit");
            wxString explained = texts[1]->GetLabel();
            explained.Replace("\n", " ");
            ExpectEqual(explained, Text(GROUP_DEEP_SCAN, TXT_DEEP_EXPLAIN), "source drive page: the deep scan explained");
            auto* deep = dynamic_cast<wxCheckBox*>(Page()->FindWindow(6027));
            ExpectTrue(deep && deep->IsShownOnScreen() && !deep->GetValue(), "the deep scan: offered, not chosen at first");
            if (deep) ExpectEqual(deep->GetLabel(), Text(GROUP_DEEP_SCAN, TXT_DEEP_CHOICE), "the deep scan's choice");
            wxListCtrl* list = DriveList();
            ExpectTrue(list->GetItemCount() >= 1, "the drive list has the image file entry");
            ExpectEqual(list->GetItemText(list->GetItemCount() - 1), "Image file...", "last entry");
            ExpectTrue(IconOf(list->GetItemCount() - 1) == 5, "image file entry icon");
            for (long row = 0; row < list->GetItemCount(); ++row) Say("drive row: " + list->GetItemText(row));
            CheckLayout(m_wizard, "source drive page");
            CheckPageInside("source drive page");
        });
        const std::string& kind = m_words[0];
        if (kind == "tour") PlanTour();
        else if (kind == "device") PlanDevice(true);
        else if (kind == "desktop") PlanDesktop();
        else if (kind == "denied") PlanDevice(false);
        else if (kind == "image") PlanImage();
        else if (kind == "e2e") PlanEndToEnd();
        else if (kind == "list") PlanList();
        else if (kind == "cancel_scan") PlanCancelScan();
        else if (kind == "cancel_copy") PlanCancelCopy();
        else if (kind == "deep") PlanDeep();
        else Fail("unknown scenario " + kind);
    }

    void PlanTour() {
        Then(100, [this] {
            // The machine's drives are what they are: one is chosen already,
            // more (or none) wait for the user.
            const long only = OnlyDriveRow();
            ExpectTrue(SelectedRow() == only, only < 0 ? "nothing selected at first" : "the only drive is selected");
            if (only >= 0) DriveList()->SetItemState(only, 0, wxLIST_STATE_SELECTED);
            PressForward();
            ExpectBox(TXT_SELECT_ONE_DRIVE, GROUP_SOURCE_DRIVE_PAGE, "Next without a drive");
            ExpectTrue(Page() == SourcePage(), "the page stays without a drive");
            Click(Button(wxID_BACKWARD));
        });
        Then(500, [this] {
            ExpectTrue(Page() == GreetingPage(), "Back (with nothing selected) returns to the greeting page");
            ExpectTrue(m_boxes.empty(), "going back asks nothing");
            CheckButtons("greeting page again");
            PressForward();
        });
        Then(500, [this] {
            ExpectTrue(Page() == SourcePage(), "forward again");
            CheckButtons("source drive page again");
            Done();
            Click(Button(wxID_CANCEL));
        });
        Then(3000, [] { Fail("Cancel did not end the program"); });
    }

    // The row of a loop device: listed with label, path, size and the fixed
    // drive icon. With rights Next succeeds (and ends this two-page wizard);
    // without, the page's error box.
    void PlanDevice(bool readable) {
        const wxString device = wxString::FromUTF8(m_words.at(1));
        Then(100, [this, device, readable] {
            long row = -1;
            if (readable) {
                wxString size;  // the rest of the words: "32 MB"
                for (std::size_t i = 3; i < m_words.size(); ++i) size += (i > 3 ? " " : "") + m_words[i];
                const wxString text = wxString::FromUTF8(m_words.at(2)) + " (" + device + ") [" + size + "]";
                row = FindRow(text);
                ExpectTrue(row >= 0, "row " + Shown(text) + " listed");
            } else {
                for (long r = 0; r < DriveList()->GetItemCount(); ++r) {
                    if (DriveList()->GetItemText(r).Contains("(" + device + ")")) row = r;
                }
                ExpectTrue(row >= 0, "a row for " + device + " listed");
            }
            ExpectTrue(IconOf(row) == 0, "fixed drive icon");
            Select(row);
            DriveList()->EnsureVisible(row);
        });
        Then(400, [this, device, readable] {
            Screenshot(readable ? "2-source-device" : "2-source-denied");
            m_expectFinish = readable;
            m_expectedSource = device;
            PressForward();
            if (readable) {
                ExpectMovedOn("Next on a readable device");
                return;
            }
            ExpectBoxWithCause(TXT_ERROR_LOADING_FILES, GROUP_SOURCE_DRIVE_PAGE,
                               Text(GROUP_MESSAGES, TXT_CAUSE_ACCESS_DENIED), "Next on a device we may not open");
            ExpectTrue(Page() == SourcePage(), "the page stays when the device cannot be opened");
            ExpectEqual(m_wizard->State().sourceDrive, device, "the refused root is stored all the same");
            Done();
            Click(Button(wxID_CANCEL));
        });
        Then(3000, [] { Fail("the program did not end"); });
    }

    // The Desktop folder lies on the NTFS loop device: "Desktop" comes first
    // with its own icon, the device keeps its row, and choosing "Desktop"
    // chooses the device.
    void PlanDesktop() {
        const wxString device = wxString::FromUTF8(m_words.at(1));
        Then(100, [this, device] {
            ExpectEqual(DriveList()->GetItemText(0), "Desktop", "first row");
            ExpectTrue(IconOf(0) == 4, "Desktop icon");
            long deviceRow = -1;
            for (long r = 1; r < DriveList()->GetItemCount(); ++r) {
                if (DriveList()->GetItemText(r).Contains("(" + device + ")")) deviceRow = r;
            }
            ExpectTrue(deviceRow > 0, "the Desktop's device is listed as well");
            Select(0);
        });
        Then(400, [this, device] {
            Screenshot("2-source-desktop");
            m_expectFinish = true;
            m_expectedSource = device;
            PressForward();
            ExpectMovedOn("Next on the Desktop row");
        });
        Then(3000, [] { Fail("the program did not end"); });
    }

    void PlanImage() {
        const wxString ntfsImage = wxString::FromUTF8(m_words.at(1));
        const wxString otherFile = wxString::FromUTF8(m_words.at(2));
        // A cancelled chooser leaves nothing selected.
        Then(100, [this] {
            m_chooserAnswer.clear();
            Select(DriveList()->GetItemCount() - 1);
        });
        Then(500, [this, otherFile] {
            ExpectTrue(m_choosersOpened == 1, "selecting the image file entry opens the chooser");
            ExpectTrue(SelectedRow() < 0, "a cancelled chooser leaves no selection");
            PressForward();
            ExpectBox(TXT_SELECT_ONE_DRIVE, GROUP_SOURCE_DRIVE_PAGE, "Next after a cancelled chooser");
            m_chooserAnswer = otherFile.utf8_string();
            Select(DriveList()->GetItemCount() - 1);
        });
        Then(500, [this, otherFile] {
            ExpectTrue(m_choosersOpened == 2, "the chooser opens again");
            const long row = SelectedRow();
            ExpectTrue(row >= 0 && row == DriveList()->GetItemCount() - 2, "the chosen file is selected, before the entry");
            ExpectTrue(DriveList()->GetItemText(row).StartsWith(otherFile.AfterLast('/') + " (" + otherFile + ") ["),
                       "the chosen file's row names it: " + DriveList()->GetItemText(row));
            ExpectTrue(IconOf(row) == 5, "image file icon");
            Screenshot("2-source-image");
            PressForward();
            // A line the engine logged would be shown now, as a second box.
            wxLog::FlushActive();
            // What the file holds beneath the design's text: the script names
            // the file system it made there ("-" when it could make none).
            const wxString madeType = m_words.size() > 3 ? wxString::FromUTF8(m_words.at(3)) : wxString("-");
            if (madeType != "-") {
                ExpectBoxWithCause(
                    TXT_ERROR_LOADING_FILES, GROUP_SOURCE_DRIVE_PAGE,
                    wxString::Format(Text(GROUP_MESSAGES, TXT_CAUSE_NOT_NTFS), "an " + madeType + " file system"),
                    "Next with a file that is not NTFS");
            } else {
                ExpectTrue(m_boxes.size() == 1 && m_boxes[0].message.StartsWith(wxString(Text(
                                                      GROUP_SOURCE_DRIVE_PAGE, TXT_ERROR_LOADING_FILES)) + "\n\n"),
                           "Next with a file that is not NTFS: one box, the design's text and a cause");
                m_boxes.clear();
            }
            ExpectTrue(Page() == SourcePage(), "the page stays for a file that is not NTFS");
            ExpectEqual(m_wizard->State().sourceDrive, otherFile, "the refused file is stored all the same");
            m_chooserAnswer = m_words.at(1);
            Select(DriveList()->GetItemCount() - 1);
        });
        Then(500, [this, ntfsImage] {
            ExpectTrue(m_choosersOpened == 3, "the chooser opens a third time");
            const long row = SelectedRow();
            ExpectTrue(DriveList()->GetItemCount() >= 2 && row == DriveList()->GetItemCount() - 2,
                       "one image row, replaced and selected");
            ExpectTrue(DriveList()->GetItemText(row).Contains("(" + ntfsImage + ")"), "the new image is shown");
            m_expectFinish = true;
            m_expectedSource = ntfsImage;
            PressForward();
            ExpectMovedOn("Next with an NTFS image");
        });
        Then(3000, [] { Fail("the program did not end"); });
    }

    // Leaving the source page forward either finishes the wizard (when it is
    // the last page) or shows the next page; either way with the source set.
    void ExpectMovedOn(const wxString& what) {
        // A line the engine logged while checking the source would be shown
        // now, as a box of its own.
        wxLog::FlushActive();
        ExpectTrue(m_boxes.empty(), what + ": a message box appeared");
        if (m_finished) return;
        ExpectTrue(Page() != SourcePage(), what + ": the page stayed");
        ExpectEqual(m_wizard->State().sourceDrive, m_expectedSource, what + ": the source handed on");
        Done();
        Click(Button(wxID_CANCEL));
    }

    void OnFinished() {
        if (!m_expectFinish) Fail("the wizard finished unexpectedly");
        ExpectTrue(m_boxes.empty(), "no message box before finishing");
        ExpectEqual(m_wizard->State().sourceDrive, m_expectedSource, "the source handed on");
        m_finished = true;
        Done();
    }

    void Done() {
        std::fprintf(stderr, "DRIVER DONE\n");
        std::fflush(stderr);
    }

#include "GuiDriverRoad.inc"

    std::vector<std::string> m_words;
    std::string m_shots;
    std::string m_prefix;
    std::string m_languageName = "English";
    wxString m_languageShownFirst = "English";
    std::unique_ptr<ILanguage> m_language;
    std::unique_ptr<StepTimer> m_timer;
    std::unique_ptr<LaterTimer> m_later;
    bool m_settling = false;
    std::deque<Step> m_steps;
    wxDialog* m_languageDialog = nullptr;
    wxComboBox* m_combo = nullptr;
    wxWindow* m_okButton = nullptr;
    MyWizard* m_wizard = nullptr;
    std::vector<Box> m_boxes;
    std::string m_chooserAnswer;
    int m_choosersOpened = 0;
    long m_chooserStyle = 0;
    wxFileDialog* m_chooserShown = nullptr;
    std::deque<int> m_boxAnswers;
    WorkerEvents* m_events = nullptr;  // never deleted: filters must outlive the program
    std::FILE* m_report = nullptr;
    wxString m_destination;
    int m_selectedAtRetrieve = 0;
    int m_damagedAtRetrieve = 0;
    std::vector<kalvero::FileDetail*> m_recordsAtRetrieve;
    int m_copyStopsExpected = 0;
    bool m_expectFinish = false;
    bool m_finished = false;
    kalvero::FileDetail* m_previewed = nullptr;
    wxString m_expectedSource;
};

void StepTimer::Notify() {
    m_driver.RunNextStep();
}

Driver theDriver;

}  // namespace
