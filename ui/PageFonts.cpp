/*
 * Builds the two fonts the pages share, and sizes a label to the text it holds in its own font.
 */
#include "PageFonts.h"

#include <wx/dcclient.h>
#include <wx/fontenum.h>
#include <wx/stattext.h>

wxFont PageTitleFont() {
    // An empty face name lets wxFont use the default face for the family.
    const wxString face = wxFontEnumerator::IsValidFacename("Helvetica") ? wxString("Helvetica") : wxString();
    return wxFont(12, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, face);
}

wxFont PageBodyFont() {
    return wxFont(11, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false);
}

namespace {
// Room for the rounding of GTK's own measure of a label.
constexpr int kLabelSlack = 4;
}  // namespace

void FitLabelToText(wxStaticText* label) {
    wxClientDC dc(label);
    dc.SetFont(label->GetFont());
    wxCoord width = 0, height = 0;
    dc.GetMultiLineTextExtent(label->GetLabel(), &width, &height);
    // The minimum size is the measured extent plus 4 pixels each way, so text measuring 200 by 30
    // gets 204 by 34.
    label->SetMinSize(wxSize(width + kLabelSlack, height + kLabelSlack));
}
