// The fonts the pages share.
#pragma once

#include <wx/font.h>

// 12 point Helvetica for titles, or the default face at that size where the
// system has no Helvetica (most Linux desktops), rather than a poor substitute.
wxFont PageTitleFont();
// 11 point sans-serif for body texts.
wxFont PageBodyFont();
