// The application object: starts the GUI library, runs the wizard once and
// ends the process. The wizard's modal run is the program's only event loop.
#pragma once

#include <wx/app.h>

class MyApp : public wxApp {
public:
    bool OnInit() override;
};

wxDECLARE_APP(MyApp);
