#include "FilterBar.h"

#include "Language.h"

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/sizer.h>

#include <initializer_list>

namespace {

struct FilterRow {
    int id;
    LanguageStringId label;  // what the choice filters, as its tooltip
    std::initializer_list<LanguageStringId> entries;  // the first lets everything through
    void (*apply)(FileFilter&, int entry);
};

const FilterRow kFilters[] = {
    {ID_FILTER_TYPE, TXT_FILTER_TYPE,
     {TXT_TYPE_ANY, TXT_TYPE_IMAGES, TXT_TYPE_VIDEOS, TXT_TYPE_MUSIC, TXT_TYPE_DOCUMENTS, TXT_TYPE_OTHER},
     [](FileFilter& f, int entry) { f.type = static_cast<FileFilter::Type>(entry); }},
    {ID_FILTER_SIZE, TXT_FILTER_SIZE, {TXT_SIZE_ANY, TXT_SIZE_SMALL, TXT_SIZE_MEDIUM, TXT_SIZE_LARGE},
     [](FileFilter& f, int entry) { f.size = static_cast<FileFilter::Size>(entry); }},
    {ID_FILTER_MODIFIED, TXT_FILTER_MODIFIED,
     {TXT_DATE_ANY, TXT_DATE_WEEK, TXT_DATE_MONTH, TXT_DATE_YEAR, TXT_DATE_OLDER},
     [](FileFilter& f, int entry) { f.modified = static_cast<FileFilter::Modified>(entry); }},
    {ID_FILTER_STATE, TXT_FILTER_STATE,
     {TXT_STATE_ANY, 0, TXT_STATE_PARTLY_ANY, 0, TXT_STATE_DAMAGED_OR_UNKNOWN},
     [](FileFilter& f, int entry) { f.state = static_cast<FileFilter::State>(entry); }},
};

// The state filter's "Excellent" and "Overwritten" are the list's own words.
wxString EntryText(const ILanguage& language, const FilterRow& row, std::size_t index) {
    const LanguageStringId id = row.entries.begin()[index];
    if (id != 0) return language.GetString(GROUP_CHOOSING, id);
    return language.GetString(GROUP_LIST, index == 1 ? TXT_STATE_EXCELLENT : TXT_STATE_OVERWRITTEN);
}

}  // namespace

FilterBar::FilterBar(wxWindow* page, const ILanguage& language, wxSizer* row, int hideOverwrittenId,
                     int hideCompanionsId, std::function<void()> changed) {
    for (const FilterRow& filter : kFilters) {
        wxArrayString entries;
        for (std::size_t i = 0; i < filter.entries.size(); ++i) entries.Add(EntryText(language, filter, i));
        auto* choice = new wxChoice(page, filter.id, wxDefaultPosition, wxDefaultSize, entries);
        choice->SetSelection(0);
        choice->SetToolTip(language.GetString(GROUP_CHOOSING, filter.label));
        choice->Bind(wxEVT_CHOICE, [changed](wxCommandEvent&) { changed(); });
        row->Add(choice, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT | wxBOTTOM, 5);
        m_choices.push_back({choice, filter.apply});
    }
    // Overwritten files are hidden at first: on a disk in use most deleted
    // files are, and they would bury the few that can still be had; so are
    // the Recycle Bin's bookkeeping files, which hold no content of the
    // user's. The count below the list says how many are hidden, and one
    // click shows them.
    m_hideOverwritten = new wxCheckBox(page, hideOverwrittenId, language.GetString(GROUP_LIST, TXT_HIDE_OVERWRITTEN));
    m_hideCompanions = new wxCheckBox(page, hideCompanionsId, language.GetString(GROUP_CHOOSING, TXT_HIDE_COMPANIONS));
    // And so are the deep scan's finds whose end their structure can't
    // prove (texts and their kin), as kalvero-cli leaves them out unless
    // asked: they could be cut short or run on into other data.
    m_hideUncertain = new wxCheckBox(page, ID_HIDE_UNCERTAIN, language.GetString(GROUP_DEEP_SCAN, TXT_HIDE_UNCERTAIN));
    m_hideUncertain->SetToolTip(language.GetString(GROUP_DEEP_SCAN, TXT_UNCERTAIN_TIP));
    for (wxCheckBox* box : {m_hideOverwritten, m_hideCompanions, m_hideUncertain}) {
        box->SetValue(true);
        box->Bind(wxEVT_CHECKBOX, [changed](wxCommandEvent&) { changed(); });
        row->Add(box, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT | wxBOTTOM, 5);
    }
    m_hideUncertain->Hide();
}

void FilterBar::ShowDeepFilters(bool show) { m_hideUncertain->Show(show); }

void FilterBar::ApplyTo(FileFilter& filter) const {
    for (const Choice& choice : m_choices) choice.apply(filter, choice.control->GetSelection());
    filter.hideOverwritten = m_hideOverwritten->GetValue();
    filter.hideCompanions = m_hideCompanions->GetValue();
    filter.hideUncertain = m_hideUncertain->GetValue();
}
