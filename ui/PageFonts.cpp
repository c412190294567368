#include "PageFonts.h"

#include <wx/fontenum.h>

wxFont PageTitleFont() {
    const wxString face = wxFontEnumerator::IsValidFacename("Helvetica") ? wxString("Helvetica") : wxString();
    return wxFont(12, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, face);
}

wxFont PageBodyFont() {
    return wxFont(11, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false);
}
