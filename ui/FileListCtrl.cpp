#include "FileListCtrl.h"

#include "TextConv.h"

#include <wx/dcclient.h>

#include <algorithm>
#include <unordered_set>

namespace {
// The widest texts of a column decide its width; measuring every row of a
// huge list would cost more than it shows.
constexpr std::size_t kRowsMeasured = 2000;
constexpr int kColumnPadding = 24;
}  // namespace

FileListCtrl::FileListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style)
    : wxListCtrl(parent, id, pos, size, style | wxLC_REPORT | wxLC_VIRTUAL) {}

wxString FileListCtrl::SizeText(std::uint64_t bytes) {
    // A full stop whatever the locale's decimal separator.
    return wxString::FromCDouble(static_cast<double>(bytes) * 9.5367431640625e-07, 2) + " MB";
}

void FileListCtrl::ShowRecords(std::vector<kalvero::FileDetail*> records) {
    // A virtual list keeps its selection by row index, so new rows would
    // inherit the old rows' selection.
    if (GetItemCount() > 0) SetItemState(-1, 0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    SetItemCount(0);
    DeleteAllColumns();
    InsertColumn(0, "File Name", wxLIST_FORMAT_LEFT);
    InsertColumn(1, "File Size", wxLIST_FORMAT_LEFT);
    InsertColumn(2, "File Status", wxLIST_FORMAT_LEFT);
    m_rows = std::move(records);
    // The status column is fitted once, while the list is still empty.
    SetColumnWidth(2, wxLIST_AUTOSIZE_USEHEADER);
    SetItemCount(RowCount());
    Refresh();
}

void FileListCtrl::BeginFill() { Hide(); }

void FileListCtrl::SetFoundFiles(std::vector<kalvero::FileDetail*> rows) {
    m_found = std::move(rows);
    ShowRecords(m_found);
}

void FileListCtrl::EndFill() {
    FitColumns();
    Show();
}

wxString FileListCtrl::OnGetItemText(long item, long column) const {
    const kalvero::FileDetail* d = Record(item);
    if (!d) return wxString();
    switch (column) {
    case 0: return wxString::FromUTF8(kalvero::EscapeForDisplay(d->fileName).c_str());
    case 1: return SizeText(d->fileSize);
    case 2: return wxString::FromUTF8(d->attributeText.c_str());
    default: return wxString();
    }
}

std::vector<kalvero::FileDetail*> FileListCtrl::SelectedRecords() const {
    std::vector<kalvero::FileDetail*> out;
    for (long row = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row != -1;
         row = GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
        out.push_back(Record(row));
    return out;
}

void FileListCtrl::SortByColumn(int column, bool ascending) {
    if (column < 0 || column > 2) return;
    std::vector<kalvero::FileDetail*> selected = SelectedRecords();
    auto less = [column](const kalvero::FileDetail* a, const kalvero::FileDetail* b) {
        switch (column) {
        case 0: return a->fileName < b->fileName;  // char_traits<char> compares as unsigned bytes
        case 1: return a->fileSize < b->fileSize;
        default: return a->attributeText < b->attributeText;
        }
    };
    if (ascending)
        std::stable_sort(m_rows.begin(), m_rows.end(), less);
    else
        std::stable_sort(m_rows.begin(), m_rows.end(), [&](auto* a, auto* b) { return less(b, a); });
    SetItemState(-1, 0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    if (!selected.empty()) {
        std::unordered_set<const kalvero::FileDetail*> keep(selected.begin(), selected.end());
        for (long row = 0; row < RowCount(); ++row)
            if (keep.count(m_rows[static_cast<std::size_t>(row)])) SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    }
    Refresh();
}

void FileListCtrl::FitColumns() {
    wxClientDC dc(this);
    dc.SetFont(GetFont());
    // All three: a status such as "Deleted in Recycle Bin" is wider than its
    // heading and would be cut off.
    for (int column = 0; column < 3; ++column) {
        wxListItem heading;
        heading.SetMask(wxLIST_MASK_TEXT);
        GetColumn(column, heading);
        int width = dc.GetTextExtent(heading.GetText()).GetWidth();
        const std::size_t n = std::min(m_rows.size(), kRowsMeasured);
        for (std::size_t i = 0; i < n; ++i)
            width = std::max(width, dc.GetTextExtent(OnGetItemText(static_cast<long>(i), column)).GetWidth());
        SetColumnWidth(column, width + kColumnPadding);
    }
}
