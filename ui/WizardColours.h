// The colours of the wizard, its pages and the language dialog.
#pragma once

#include <wx/colour.h>

// Background of the wizard, its pages and the language dialog.
inline const wxColour WIZARD_BACKGROUND(210, 222, 255);
// Background of the Cancel and Back buttons (and of the destination page's Browse button).
inline const wxColour WIZARD_BUTTON_BACKGROUND(110, 222, 255);
// Background of the Next button.
inline const wxColour WIZARD_NEXT_BUTTON_BACKGROUND(110, 222, 0);
