#include "MyApp.h"

#include "EngineLog.h"
#include "Page_GreetingPage.h"
#include "Wizard.h"
#include "platform/PlatformHost.h"

#include <wx/image.h>
#include <wx/log.h>

#include <cstdio>
#include <cstdlib>

wxIMPLEMENT_APP(MyApp);

bool MyApp::OnInit() {
    if (!wxApp::OnInit()) return false;
    kalvero::platform::EnsureUtf8Locale();
    ForwardEngineLogToWxLog();
    // The select files page previews pictures (PNG, JPEG, GIF, BMP); its
    // worker decodes them, so the decoders must be there before any worker.
    wxInitAllImageHandlers();

    // Not destroyed: the process ends as soon as the wizard returns, and an
    // aborted scan's thread may still be using the wizard's state.
    MyWizard wizard(nullptr);
    wizard.RunWizard(wizard.GetFirstPage());
    // A worker's last log records may still wait for the user-interface
    // thread to pass them on to the log file.
    wxLog::FlushActive();
    std::fflush(nullptr);
    // A cancelled scan's thread may still be inside the engine: leave without
    // running the destructors it could be using.
    std::_Exit(0);
}
