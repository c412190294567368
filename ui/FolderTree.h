// The folder tree beside the file list: the original folders of the files
// the filters let through, each with how many files lie in it and below it.
// Choosing a folder shows only its files; "All folders" shows every one.
// Filled as it is opened, so that a volume with many thousands of folders
// costs only the folders looked at.
#pragma once

#include "FolderIndex.h"

#include <wx/treectrl.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class FolderTree : public wxTreeCtrl {
public:
    // What is chosen: every folder, one folder (and those below it), or the
    // files whose folder is no longer known.
    struct Choice {
        enum class Kind { All, Folder, Unknown } kind = Kind::All;
        std::string path;  // for a folder
    };

    FolderTree(wxWindow* parent, wxWindowID id, const wxString& allFoldersText, const wxString& unknownText,
               std::function<void()> chosen);

    // Shows the folders of `files`, keeping what was chosen and opened where
    // those are still there.
    void Show(const std::vector<FoundFile*>& files);
    const Choice& Chosen() const { return m_chosen; }
    // Makes `choice` the chosen folder as a click would (tests, and the
    // filter: a folder that no file lies in any more is left for All).
    void Choose(const Choice& choice);

private:
    class Item;
    wxTreeItemId Add(const wxTreeItemId& parent, const FolderIndex::Node& node);
    void AddChildren(const wxTreeItemId& item);
    void OnExpanding(wxTreeEvent& event);
    void OnSelected(wxTreeEvent& event);
    wxTreeItemId Find(const Choice& choice);
    static wxString Label(const wxString& name, std::size_t files);

    wxString m_allText, m_unknownText;
    std::function<void()> m_onChosen;
    std::unique_ptr<FolderIndex> m_index;
    Choice m_chosen;
    bool m_filling = false;
};
