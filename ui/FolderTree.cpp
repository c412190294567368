/*
 * A tree control that shows a FolderIndex lazily: an item gets its child items only when it is
 * first expanded or when Find walks down through it. Show rebuilds everything from a new list of
 * files. It keeps which folders were open and which item was chosen, and falls back to the root
 * when that item is gone. A choice by the user is stored in m_chosen and reported through the
 * callback. m_filling keeps the rebuild's own selection changes from counting as the user's.
 */
#include "FolderTree.h"

#include <set>
#include <vector>

// Each item's data. `node` points into m_index, so items must not outlive the index they were made
// from.
class FolderTree::Item : public wxTreeItemData {
public:
    Item(Choice what, const FolderIndex::Node* folder) : choice(std::move(what)), node(folder) {}
    Choice choice;
    const FolderIndex::Node* node;  // null for the unknown folder
    // Set once the child items were added, so that AddChildren never adds them twice.
    bool filled = false;
};

FolderTree::FolderTree(wxWindow* parent, wxWindowID id, const wxString& allFoldersText, const wxString& unknownText,
                       std::function<void()> chosen)
    : wxTreeCtrl(parent, id, wxDefaultPosition, wxDefaultSize,
                 wxTR_DEFAULT_STYLE | wxTR_SINGLE | wxTR_LINES_AT_ROOT | wxBORDER_THEME),
      m_allText(allFoldersText), m_unknownText(unknownText), m_onChosen(std::move(chosen)) {
    Bind(wxEVT_TREE_ITEM_EXPANDING, &FolderTree::OnExpanding, this);
    Bind(wxEVT_TREE_SEL_CHANGED, &FolderTree::OnSelected, this);
}

wxString FolderTree::Label(const wxString& name, std::size_t files) {
    return wxString::Format("%s (%zu)", name, files);
}

wxTreeItemId FolderTree::Add(const wxTreeItemId& parent, const FolderIndex::Node& node) {
    // The label is the name and count, e.g. "Fotos (3)". The tree takes ownership of the Item.
    const wxTreeItemId item = AppendItem(parent, Label(wxString::FromUTF8(node.name), node.files), -1, -1,
                                         new Item({Choice::Kind::Folder, node.path}, &node));
    // Its children are added when it is first opened.
    if (!node.children.empty()) SetItemHasChildren(item, true);
    return item;
}

void FolderTree::AddChildren(const wxTreeItemId& item) {
    auto* data = static_cast<Item*>(GetItemData(item));
    // The unknown-folder item has no node and so no children.
    if (!data || data->filled || !data->node) return;
    data->filled = true;
    for (const auto& [name, child] : data->node->children) Add(item, *child);
}

void FolderTree::Show(const std::vector<FoundFile*>& files) {
    // What was open, to open again.
    std::set<std::string> open;
    std::vector<wxTreeItemId> pending;
    // Only expanded items are recorded and descended into. An open folder inside a collapsed one
    // is not reopened.
    if (GetRootItem().IsOk()) pending.push_back(GetRootItem());
    while (!pending.empty()) {
        const wxTreeItemId item = pending.back();
        pending.pop_back();
        if (!IsExpanded(item)) continue;
        // The root records "/". Find maps that path back to the root, which the check below skips.
        if (auto* data = static_cast<Item*>(GetItemData(item))) open.insert(data->choice.path);
        wxTreeItemIdValue cookie;
        for (wxTreeItemId child = GetFirstChild(item, cookie); child.IsOk(); child = GetNextChild(item, cookie))
            pending.push_back(child);
    }

    // Set before DeleteAllItems and SelectItem, so OnSelected ignores their selection events and
    // m_chosen survives the rebuild.
    m_filling = true;
    Freeze();
    // The old items are deleted before the old index they point into is replaced.
    DeleteAllItems();
    m_index = std::make_unique<FolderIndex>(files);
    const FolderIndex::Node& top = m_index->Root();
    // The root's count is every file, including those whose folder is unknown.
    const wxTreeItemId root = AddRoot(Label(m_allText, files.size()), -1, -1, new Item({Choice::Kind::All, "/"}, &top));
    AddChildren(root);
    if (m_index->UnknownFolderFiles() > 0)
        AppendItem(root, Label(m_unknownText, m_index->UnknownFolderFiles()), -1, -1,
                   new Item({Choice::Kind::Unknown, std::string()}, nullptr));
    Expand(root);
    // Parents before children: a path's parent is shorter.
    for (const std::string& path : open) {
        const wxTreeItemId item = Find({Choice::Kind::Folder, path});
        if (item.IsOk() && item != root) {
            AddChildren(item);
            Expand(item);
        }
    }
    wxTreeItemId chosen = Find(m_chosen);
    // The previous choice no longer exists, e.g. no file is left in that folder, so "all folders"
    // is chosen.
    if (!chosen.IsOk()) {
        m_chosen = Choice{};
        chosen = root;
    }
    SelectItem(chosen);
    EnsureVisible(chosen);
    Thaw();
    m_filling = false;
}

wxTreeItemId FolderTree::Find(const Choice& choice) {
    const wxTreeItemId root = GetRootItem();
    // All maps to the root. Unknown is looked for among the root's direct children only.
    if (!root.IsOk() || choice.kind == Choice::Kind::All) return root;
    wxTreeItemIdValue cookie;
    if (choice.kind == Choice::Kind::Unknown) {
        for (wxTreeItemId child = GetFirstChild(root, cookie); child.IsOk(); child = GetNextChild(root, cookie))
            if (static_cast<Item*>(GetItemData(child))->choice.kind == Choice::Kind::Unknown) return child;
        return wxTreeItemId();
    }
    // Down the path, filling what is needed on the way.
    wxTreeItemId item = root;
    // Index 1 skips the leading '/'. For "/Fotos/Urlaub 2024" the prefixes matched are "/Fotos",
    // then "/Fotos/Urlaub 2024". A missing component gives an invalid id.
    std::size_t start = 1;
    const std::string& path = choice.path;
    while (item.IsOk() && start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string prefix = path.substr(0, end);
        AddChildren(item);
        wxTreeItemId next;
        for (wxTreeItemId child = GetFirstChild(item, cookie); child.IsOk(); child = GetNextChild(item, cookie)) {
            const auto* data = static_cast<Item*>(GetItemData(child));
            if (data->choice.kind == Choice::Kind::Folder && data->choice.path == prefix) next = child;
        }
        item = next;
        start = end + 1;
    }
    return item;
}

void FolderTree::Choose(const Choice& choice) {
    const wxTreeItemId item = Find(choice);
    // When no item matches, the selection stays as it was.
    if (item.IsOk()) SelectItem(item);
}

void FolderTree::OnExpanding(wxTreeEvent& event) {
    AddChildren(event.GetItem());
    // Skip lets the control go on and open the item, now that it has its children.
    event.Skip();
}

void FolderTree::OnSelected(wxTreeEvent& event) {
    const auto* data = event.GetItem().IsOk() ? static_cast<Item*>(GetItemData(event.GetItem())) : nullptr;
    if (m_filling || !data) return;
    m_chosen = data->choice;
    if (m_onChosen) m_onChosen();
}
