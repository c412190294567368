// The fonts the pages share.
#pragma once

#include <wx/font.h>

// 12 point Helvetica for titles, or the default face at that size where the
// system has no Helvetica (most Linux desktops), rather than a poor substitute.
wxFont PageTitleFont();
// 11 point sans-serif for body texts.
wxFont PageBodyFont();

class wxStaticText;
// Gives a label whose text changed while its page is being shown the room its
// text needs in its own font: GTK measures such a label in the default font,
// smaller than the pages', and then wraps and cuts it.
void FitLabelToText(wxStaticText* label);
