// The filters above the file list: type, size, date and state, each a choice
// whose first entry lets everything through, and the boxes that hide the
// overwritten files, the Recycle Bin's bookkeeping files and the deep scan's
// uncertain finds. A new filter is
// one more row of the table in FilterBar.cpp and one more field of FileFilter.
#pragma once

#include "FileFilters.h"

#include <functional>
#include <vector>

class ILanguage;
class wxCheckBox;
class wxChoice;
class wxSizer;
class wxWindow;

inline constexpr int ID_FILTER_TYPE = 6020;
inline constexpr int ID_FILTER_SIZE = 6021;
inline constexpr int ID_FILTER_MODIFIED = 6022;
inline constexpr int ID_FILTER_STATE = 6023;
inline constexpr int ID_HIDE_UNCERTAIN = 6029;

class FilterBar {
public:
    // The controls are children of `page`, added to `row` in order;
    // `changed` runs after the user changed any of them.
    FilterBar(wxWindow* page, const ILanguage& language, wxSizer* row, int hideOverwrittenId, int hideCompanionsId,
              std::function<void()> changed);

    // The filters' parts of `filter` as the controls say.
    void ApplyTo(FileFilter& filter) const;
    // The box that hides uncertain finds is offered only while the list
    // holds a deep scan's finds; hidden, it still hides them.
    void ShowDeepFilters(bool show);

private:
    struct Choice {
        wxChoice* control;
        std::function<void(FileFilter&, int)> apply;
    };
    std::vector<Choice> m_choices;
    wxCheckBox* m_hideOverwritten = nullptr;
    wxCheckBox* m_hideCompanions = nullptr;
    wxCheckBox* m_hideUncertain = nullptr;
};
