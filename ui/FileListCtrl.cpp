#include "FileListCtrl.h"

#include "Language.h"
#include "core/TextConv.h"

#include <wx/datetime.h>
#include <wx/dcclient.h>

#include <algorithm>
#include <limits>
#include <unordered_set>

namespace {
// The widest texts of a column decide its width; measuring every row of a
// huge list would cost more than it shows.
constexpr std::size_t kRowsMeasured = 2000;
constexpr int kColumnPadding = 24;
// Long names and deep folders would push the time and the state out of
// sight on a laptop's screen; their full text stays a scroll away.
constexpr int kMaxNameWidth = 260;
constexpr int kMaxFolderWidth = 150;
// FILETIME ticks at 1970-01-01 and per second.
constexpr std::uint64_t kUnixEpochTicks = 116444736000000000ull;
constexpr std::uint64_t kTicksPerSecond = 10000000ull;

// Worst first: nothing known, known to be damaged, then by how much is left.
int StateRank(const kalvero::FileDetail& d) {
    if (d.state == kalvero::FileState::Unknown) return 0;
    if (!d.damage.empty()) return 1;
    switch (d.state) {
    case kalvero::FileState::Overwritten: return 2;
    case kalvero::FileState::PartlyOverwritten: return 3;
    default: return 4;
    }
}

}  // namespace

FileListCtrl::FileListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style)
    : wxListCtrl(parent, id, pos, size, style | wxLC_REPORT | wxLC_VIRTUAL) {
    SetLanguage(English());
}

void FileListCtrl::SetLanguage(const ILanguage& language) {
    m_excellent = language.GetString(GROUP_LIST, TXT_STATE_EXCELLENT);
    m_partly = language.GetString(GROUP_LIST, TXT_STATE_PARTLY_OVERWRITTEN);
    m_overwritten = language.GetString(GROUP_LIST, TXT_STATE_OVERWRITTEN);
    m_unknown = language.GetString(GROUP_LIST, TXT_STATE_UNKNOWN);
    m_damaged = language.GetString(GROUP_LIST, TXT_STATE_DAMAGED);
    m_folderUnknown = language.GetString(GROUP_LIST, TXT_FOLDER_UNKNOWN);
}

wxString FileListCtrl::TimeText(std::uint64_t fileTime) {
    if (fileTime < kUnixEpochTicks) return wxString();
    const wxDateTime when(static_cast<time_t>((fileTime - kUnixEpochTicks) / kTicksPerSecond));
    return when.IsValid() ? when.Format("%Y-%m-%d %H:%M") : wxString();
}

wxString FileListCtrl::StateText(const kalvero::FileDetail& d) const {
    if (d.state == kalvero::FileState::Unknown) return m_unknown;
    if (!d.damage.empty()) return m_damaged;
    switch (d.state) {
    case kalvero::FileState::Overwritten: return m_overwritten;
    case kalvero::FileState::PartlyOverwritten: return wxString::Format(m_partly, static_cast<int>(d.recoverable));
    default: return m_excellent;
    }
}

std::vector<kalvero::FileDetail*> FileListCtrl::Visible(const std::vector<kalvero::FileDetail*>& records) const {
    if (!m_hideOverwritten) return records;
    std::vector<kalvero::FileDetail*> shown;
    shown.reserve(records.size());
    for (kalvero::FileDetail* d : records)
        if (d->state != kalvero::FileState::Overwritten) shown.push_back(d);
    return shown;
}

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
    // English like the three before them: one header row in one language,
    // and the same words as the saved list's header.
    InsertColumn(3, "Folder", wxLIST_FORMAT_LEFT);
    InsertColumn(4, "Modified", wxLIST_FORMAT_LEFT);
    InsertColumn(5, "State", wxLIST_FORMAT_LEFT);
    m_rows = std::move(records);
    // The status column is fitted once, while the list is still empty.
    SetColumnWidth(2, wxLIST_AUTOSIZE_USEHEADER);
    SetItemCount(RowCount());
    Refresh();
}

void FileListCtrl::BeginFill() { Hide(); }

void FileListCtrl::SetFoundFiles(std::vector<kalvero::FileDetail*> rows) {
    m_found = std::move(rows);
    ShowRecords(Visible(m_found));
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
    case 3: return d->folder ? wxString::FromUTF8(kalvero::EscapeForDisplay(*d->folder).c_str()) : m_folderUnknown;
    case 4: return TimeText(d->modificationTime);
    case 5: return StateText(*d);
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
    if (column < 0 || column >= COLUMN_COUNT) return;
    std::vector<kalvero::FileDetail*> selected = SelectedRecords();
    // One comparison per column, chosen once: the sort calls it millions
    // of times.
    auto sortBy = [this, ascending](auto less) {
        if (ascending)
            std::stable_sort(m_rows.begin(), m_rows.end(), less);
        else
            std::stable_sort(m_rows.begin(), m_rows.end(), [&less](auto* a, auto* b) { return less(b, a); });
    };
    using Record = const kalvero::FileDetail*;
    switch (column) {
    // char_traits<char> compares as unsigned bytes.
    case NAME: sortBy([](Record a, Record b) { return a->fileName < b->fileName; }); break;
    case SIZE: sortBy([](Record a, Record b) { return a->fileSize < b->fileSize; }); break;
    case STATUS: sortBy([](Record a, Record b) { return a->attributeText < b->attributeText; }); break;
    // Nothing comes before any folder.
    case FOLDER: sortBy([](Record a, Record b) { return a->folder < b->folder; }); break;
    case MODIFIED: sortBy([](Record a, Record b) { return a->modificationTime < b->modificationTime; }); break;
    default:
        sortBy([](Record a, Record b) {
            const int ra = StateRank(*a), rb = StateRank(*b);
            return ra != rb ? ra < rb : a->recoverable < b->recoverable;
        });
        break;
    }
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
    auto textWidth = [&dc](const wxString& text) { return dc.GetTextExtent(text).GetWidth(); };
    const std::size_t n = std::min(m_rows.size(), kRowsMeasured);
    // All of them: a status such as "Deleted in Recycle Bin" is wider than
    // its heading and would be cut off.
    for (int column = 0; column < COLUMN_COUNT; ++column) {
        wxListItem heading;
        heading.SetMask(wxLIST_MASK_TEXT);
        GetColumn(column, heading);
        int width = textWidth(heading.GetText());
        const int cap = column == NAME ? kMaxNameWidth - kColumnPadding
                        : column == FOLDER ? kMaxFolderWidth - kColumnPadding
                                           : std::numeric_limits<int>::max();
        switch (column) {
        case SIZE: {
            // The largest size has the most digits.
            std::uint64_t largest = 0;
            for (std::size_t i = 0; i < n; ++i) largest = std::max(largest, m_rows[i]->fileSize);
            if (n > 0) width = std::max(width, textWidth(SizeText(largest)));
            break;
        }
        case MODIFIED:
            // Every time has the same form, and digits are as wide as each other.
            if (n > 0) width = std::max(width, textWidth("0000-00-00 00:00"));
            break;
        case STATE:
            // A handful of texts whatever the rows: the widest of them.
            for (const wxString& text : {m_excellent, m_overwritten, m_unknown, m_damaged,
                                         wxString::Format(m_partly, 100)})
                if (n > 0) width = std::max(width, textWidth(text));
            break;
        default:
            for (std::size_t i = 0; i < n && width < cap; ++i)
                width = std::max(width, textWidth(OnGetItemText(static_cast<long>(i), column)));
            break;
        }
        SetColumnWidth(column, std::min(width, cap) + kColumnPadding);
    }
}
