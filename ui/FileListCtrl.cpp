#include "FileListCtrl.h"

#include "Language.h"
#include "core/TextConv.h"

#include <wx/datetime.h>
#include <wx/dcclient.h>
#include <wx/imaglist.h>
#include <wx/settings.h>

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <limits>

#include "pictures/state_damaged.xpm"
#include "pictures/state_excellent.xpm"
#include "pictures/state_overwritten.xpm"
#include "pictures/state_partly.xpm"
#include "pictures/state_unknown.xpm"

namespace {
// The widest texts of a column decide its width; measuring every row of a
// huge list would cost more than it shows.
constexpr std::size_t kRowsMeasured = 2000;
constexpr int kColumnPadding = 24;
// The room the box takes before a row's name, and the mark before a state
// with the margin the list leaves after it.
constexpr int kCheckBoxWidth = 24;
constexpr int kMarkWidth = 21;
// The State column's texts are all known: it needs only the margins the list
// draws its cells with, not the air the other columns get.
constexpr int kStatePadding = 12;
// What a name or folder keeps when the columns give way to the list's width.
constexpr int kMinNameWidth = 90;
// Long names and deep folders would push the time and the state out of
// sight on a laptop's screen; their full text stays a scroll away.
constexpr int kMaxNameWidth = 260;
constexpr int kMaxFolderWidth = 170;
// Every time has the same form, and digits are as wide as each other: these
// are as wide as any.
const char* const kLongestTime = "0000-00-00 00:00";
const char* const kLongestDate = "0000-00-00";
// FILETIME ticks at 1970-01-01 and per second.
constexpr std::uint64_t kUnixEpochTicks = 116444736000000000ull;
constexpr std::uint64_t kTicksPerSecond = 10000000ull;

// The headings, in English like the design's three: one header row in one
// language, and the same words as the saved list's header.
const char* const kColumns[FileListCtrl::COLUMN_COUNT] = {"File Name", "File Size", "File Status", "Folder",
                                                          "Modified",  "State",     "Found by"};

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
    EnableCheckBoxes(true);
    auto* marks = new wxImageList(16, 16, true, 5);
    for (const char* const* xpm : {state_excellent_xpm, state_partly_xpm, state_overwritten_xpm, state_damaged_xpm,
                                   state_unknown_xpm})
        marks->Add(wxBitmap(xpm));
    AssignImageList(marks, wxIMAGE_LIST_SMALL);
    for (int column = 0; column < COLUMN_COUNT; ++column) InsertColumn(column, kColumns[column], wxLIST_FORMAT_LEFT);
    Bind(wxEVT_LIST_ITEM_CHECKED, &FileListCtrl::OnBoxClicked, this);
    Bind(wxEVT_LIST_ITEM_UNCHECKED, &FileListCtrl::OnBoxClicked, this);
    Bind(wxEVT_LIST_ITEM_SELECTED, &FileListCtrl::OnSelectionChanged, this);
    Bind(wxEVT_LIST_ITEM_DESELECTED, &FileListCtrl::OnSelectionChanged, this);
    Bind(wxEVT_LIST_KEY_DOWN, &FileListCtrl::OnKey, this);
    // A list made narrower or wider (the window resized, the wizard grown to
    // make room) fits its columns again, once its new width is known.
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
        CallAfter([this] { FitToWidth(); });
    });
    // The rows' mouse clicks reach the generic list's inner windows, not the
    // control (the native Windows list takes them itself).
    std::vector<wxWindow*> clicked{this};
#ifndef __WXMSW__
    clicked.assign(GetChildren().begin(), GetChildren().end());
#else
    // The second click of a double click on a box is a click on it too.
    Bind(wxEVT_LEFT_DCLICK, &FileListCtrl::OnMouseDown, this);
#endif
    for (wxWindow* window : clicked) window->Bind(wxEVT_LEFT_DOWN, &FileListCtrl::OnMouseDown, this);
}

void FileListCtrl::SetLanguage(const ILanguage& language) {
    m_excellent = language.GetString(GROUP_LIST, TXT_STATE_EXCELLENT);
    m_partly = language.GetString(GROUP_LIST, TXT_STATE_PARTLY_OVERWRITTEN);
    m_overwritten = language.GetString(GROUP_LIST, TXT_STATE_OVERWRITTEN);
    m_unknown = language.GetString(GROUP_LIST, TXT_STATE_UNKNOWN);
    m_damaged = language.GetString(GROUP_LIST, TXT_STATE_DAMAGED);
    m_folderUnknown = language.GetString(GROUP_LIST, TXT_FOLDER_UNKNOWN);
    m_byRecord = language.GetString(GROUP_DEEP_SCAN, TXT_FOUND_BY_RECORD);
    m_byLeftover = language.GetString(GROUP_DEEP_SCAN, TXT_FOUND_BY_LEFTOVER);
    m_byContent = language.GetString(GROUP_DEEP_SCAN, TXT_FOUND_BY_CONTENT);
    // The state's words changed with the language, and so does their width.
    if (GetColumnCount() == COLUMN_COUNT && !m_files.empty()) FitColumns();
}

wxString FileListCtrl::FoundByText(const kalvero::FileDetail& d) const {
    switch (d.foundBy) {
    case kalvero::FoundBy::LeftoverRecord: return m_byLeftover;
    case kalvero::FoundBy::Content: return m_byContent;
    default: return m_byRecord;
    }
}

wxString FileListCtrl::TimeText(std::uint64_t fileTime, bool withTime) {
    if (fileTime < kUnixEpochTicks) return wxString();
    const wxDateTime when(static_cast<time_t>((fileTime - kUnixEpochTicks) / kTicksPerSecond));
    return when.IsValid() ? when.Format(withTime ? "%Y-%m-%d %H:%M" : "%Y-%m-%d") : wxString();
}

FileListCtrl::StateMark FileListCtrl::MarkOf(const kalvero::FileDetail& d) {
    if (d.state == kalvero::FileState::Unknown) return MARK_UNKNOWN;
    if (!d.damage.empty()) return MARK_DAMAGED;
    switch (d.state) {
    case kalvero::FileState::Overwritten: return MARK_OVERWRITTEN;
    case kalvero::FileState::PartlyOverwritten: return MARK_PARTLY;
    default: return MARK_EXCELLENT;
    }
}

wxString FileListCtrl::StateText(const kalvero::FileDetail& d) const {
    switch (MarkOf(d)) {
    case MARK_UNKNOWN: return m_unknown;
    case MARK_DAMAGED: return m_damaged;
    case MARK_OVERWRITTEN: return m_overwritten;
    case MARK_PARTLY: return wxString::Format(m_partly, static_cast<int>(d.recoverable));
    default: return m_excellent;
    }
}

wxString FileListCtrl::SizeText(std::uint64_t bytes) {
    // A full stop whatever the locale's decimal separator.
    return wxString::FromCDouble(static_cast<double>(bytes) * 9.5367431640625e-07, 2) + " MB";
}

void FileListCtrl::ShowRows(std::vector<FoundFile*> rows) {
    // The file in focus keeps it where it is still shown (its preview with
    // it); a virtual list keeps its highlight by row index, so new rows
    // would otherwise inherit the old rows' highlight.
    const FoundFile* focused = Row(GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED));
    if (GetItemCount() > 0) SetItemState(-1, 0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    m_rows = std::move(rows);
    SetItemCount(RowCount());
    if (focused) {
        const auto at = std::find(m_rows.begin(), m_rows.end(), focused);
        if (at != m_rows.end()) {
            const long row = static_cast<long>(at - m_rows.begin());
            SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
            EnsureVisible(row);
        }
    }
    Refresh();
}

void FileListCtrl::SetFilter(const FileFilter& filter) {
    m_filter = filter;
    ShowRows(Filtered(m_order, m_filter, FileTimeNow()));
}

// Frozen rather than hidden: a hidden list gives its place in the page away,
// and the rows below it would move up over its header.
void FileListCtrl::BeginFill() { Freeze(); }

void FileListCtrl::SetFoundFiles(std::vector<kalvero::FileDetail*> rows) {
    m_rows.clear();
    m_order.clear();
    m_files.clear();
    m_files.reserve(rows.size());
    for (kalvero::FileDetail* record : rows) m_files.push_back(MakeFoundFile(record));
    m_order.reserve(m_files.size());
    for (FoundFile& file : m_files) m_order.push_back(&file);
    m_checkedCount = 0;
    m_checkedBytes = 0;
    SetFilter(m_filter);
}

void FileListCtrl::EndFill() {
    FitColumns();
    Thaw();
}

wxString FileListCtrl::OnGetItemText(long item, long column) const {
    const FoundFile* file = Row(item);
    if (!file) return wxString();
    const kalvero::FileDetail& d = *file->record;
    switch (column) {
    case NAME: return wxString::FromUTF8(kalvero::EscapeForDisplay(d.fileName).c_str());
    case SIZE: return SizeText(d.fileSize);
    case STATUS: return wxString::FromUTF8(d.attributeText.c_str());
    case FOLDER:
        return file->folder ? wxString::FromUTF8(kalvero::EscapeForDisplay(*file->folder).c_str()) : m_folderUnknown;
    case MODIFIED: return TimeText(d.modificationTime, m_timeShown);
    case STATE: return StateText(d);
    case FOUND_BY: return FoundByText(d);
    default: return wxString();
    }
}

int FileListCtrl::OnGetItemColumnImage(long item, long column) const {
    const FoundFile* file = Row(item);
    return file && column == STATE ? MarkOf(*file->record) : -1;
}

int FileListCtrl::OnGetItemImage(long) const { return -1; }

bool FileListCtrl::OnGetItemIsChecked(long item) const {
    const FoundFile* file = Row(item);
    return file && file->checked;
}

void FileListCtrl::SetChecked(long row, bool checked) {
    FoundFile* file = Row(row);
    if (!file || file->checked == checked) return;
    Check(*file, checked);
    RefreshItem(row);
}

void FileListCtrl::Check(FoundFile& file, bool checked) {
    file.checked = checked;
    if (checked) {
        ++m_checkedCount;
        m_checkedBytes += file.record->fileSize;
    } else {
        --m_checkedCount;
        m_checkedBytes -= file.record->fileSize;
    }
}

void FileListCtrl::SetCheckedWhere(const std::function<bool(const FoundFile&)>& which, bool checked) {
    // One redraw for them all: a row at a time would redraw 150,000 times.
    for (FoundFile* file : m_rows) {
        if (file->checked == checked || !which(*file)) continue;
        Check(*file, checked);
    }
    Refresh();
}

void FileListCtrl::UncheckAll() {
    for (FoundFile& file : m_files) file.checked = false;
    m_checkedCount = 0;
    m_checkedBytes = 0;
    Refresh();
}

std::vector<kalvero::FileDetail*> FileListCtrl::CheckedRecords() const {
    std::vector<kalvero::FileDetail*> out;
    out.reserve(m_checkedCount);
    for (const FoundFile* file : m_order)
        if (file->checked) out.push_back(file->record);
    return out;
}

std::set<std::string> FileListCtrl::CheckedIds(std::uint32_t bytesPerCluster) const {
    std::set<std::string> ids;
    for (const FoundFile& file : m_files)
        if (file.checked) ids.insert(kalvero::ListingId(*file.record, bytesPerCluster));
    return ids;
}

void FileListCtrl::CheckIds(const std::set<std::string>& ids, std::uint32_t bytesPerCluster) {
    if (ids.empty()) return;
    for (FoundFile& file : m_files)
        if (!file.checked && ids.count(kalvero::ListingId(*file.record, bytesPerCluster))) Check(file, true);
    Refresh();
}

std::vector<long> FileListCtrl::HighlightedRows() const {
    std::vector<long> rows;
    for (long row = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row != -1;
         row = GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
        rows.push_back(row);
    return rows;
}

void FileListCtrl::ToggleByHand(const std::vector<long>& rows) {
    if (rows.empty()) return;
    for (long row : rows)
        if (FoundFile* file = Row(row)) SetChecked(row, !file->checked);
    if (m_onChecksChanged) m_onChecksChanged();
}

void FileListCtrl::OnBoxClicked(wxListEvent& event) {
    // The list keeps no ticks of its own in virtual mode: it asks for them.
    const long row = event.GetIndex();
    if (Row(row)) {
        SetChecked(row, event.GetEventType() == wxEVT_LIST_ITEM_CHECKED);
        if (m_onChecksChanged) m_onChecksChanged();
    }
    event.Skip();
}

void FileListCtrl::OnMouseDown(wxMouseEvent& event) {
#ifdef __WXMSW__
    // The native list in virtual mode tells of a click on a row's box only
    // by a notice after the click, which some Windows list controls (wine's)
    // never send: the box is toggled here, and the click kept from the list
    // so that no notice can toggle it back.
    int where = 0;
    const long row = HitTest(event.GetPosition(), where);
    if (row >= 0 && (where & wxLIST_HITTEST_ONITEMSTATEICON) && Row(row)) {
        SetFocus();
        ToggleByHand({row});
        return;
    }
    if (event.GetEventType() == wxEVT_LEFT_DCLICK) {
        event.Skip();
        return;
    }
#endif
    // Told before the list handles the click, which changes the highlight.
    // The list changes the highlight while it handles the click, right
    // after this; a later change (a filter, a sort) is none of the user's.
    m_ctrlClick = event.GetModifiers() == wxMOD_CONTROL;
    if (m_ctrlClick) CallAfter([this] { m_ctrlClick = false; });
    event.Skip();
}

void FileListCtrl::OnSelectionChanged(wxListEvent& event) {
    // "To select multiple files, hold Ctrl": a row Ctrl+clicked is ticked
    // or unticked with its highlight, and a plain click never drops a tick.
    const long row = event.GetIndex();
    if (m_ctrlClick && Row(row)) {
        const bool highlighted = GetItemState(row, wxLIST_STATE_SELECTED) != 0;
        if (Row(row)->checked != highlighted) {
            SetChecked(row, highlighted);
            if (m_onChecksChanged) m_onChecksChanged();
        }
    }
    event.Skip();
}

void FileListCtrl::OnKey(wxListEvent& event) {
    if (event.GetKeyCode() == WXK_SPACE) {
        std::vector<long> rows = HighlightedRows();
        if (rows.empty() && event.GetIndex() >= 0) rows.push_back(event.GetIndex());
        ToggleByHand(rows);
        return;
    }
    event.Skip();
}

void FileListCtrl::SortByColumn(int column, bool ascending) {
    if (column < 0 || column >= COLUMN_COUNT) return;
    // One comparison per column, chosen once: the sort calls it millions
    // of times.
    auto sortBy = [this, ascending](auto less) {
        if (ascending)
            std::stable_sort(m_order.begin(), m_order.end(), less);
        else
            std::stable_sort(m_order.begin(), m_order.end(), [&less](auto* a, auto* b) { return less(b, a); });
    };
    using File = const FoundFile*;
    switch (column) {
    // char_traits<char> compares as unsigned bytes.
    case NAME: sortBy([](File a, File b) { return a->record->fileName < b->record->fileName; }); break;
    case SIZE: sortBy([](File a, File b) { return a->record->fileSize < b->record->fileSize; }); break;
    case STATUS: sortBy([](File a, File b) { return a->record->attributeText < b->record->attributeText; }); break;
    // Nothing comes before any folder.
    case FOLDER: sortBy([](File a, File b) { return a->folder < b->folder; }); break;
    case MODIFIED:
        sortBy([](File a, File b) { return a->record->modificationTime < b->record->modificationTime; });
        break;
    case FOUND_BY: sortBy([](File a, File b) { return a->record->foundBy < b->record->foundBy; }); break;
    default:
        sortBy([](File a, File b) {
            const int ra = StateRank(*a->record), rb = StateRank(*b->record);
            return ra != rb ? ra < rb : a->record->recoverable < b->record->recoverable;
        });
        break;
    }
    SetFilter(m_filter);
}

void FileListCtrl::FitColumns() {
    wxClientDC dc(this);
    dc.SetFont(GetFont());
    auto textWidth = [&dc](const wxString& text) { return dc.GetTextExtent(text).GetWidth(); };
    const std::size_t n = std::min(m_rows.size(), kRowsMeasured);
    // All of them: a status such as "Deleted in Recycle Bin" is wider than
    // its heading and would be cut off.
    for (int column = 0; column < COLUMN_COUNT; ++column) {
        int width = textWidth(kColumns[column]);
        int padding = kColumnPadding;
        const int cap = column == NAME ? kMaxNameWidth - kColumnPadding
                        : column == FOLDER ? kMaxFolderWidth - kColumnPadding
                                           : std::numeric_limits<int>::max();
        switch (column) {
        case SIZE: {
            // The largest size has the most digits.
            std::uint64_t largest = 0;
            for (std::size_t i = 0; i < n; ++i) largest = std::max(largest, m_rows[i]->record->fileSize);
            if (n > 0) width = std::max(width, textWidth(SizeText(largest)));
            break;
        }
        case MODIFIED:
            if (n > 0) width = std::max(width, textWidth(kLongestTime));
            break;
        case STATE: {
            // A handful of texts whatever the rows: the widest of them in the
            // list's language, beside its mark.
            int longest = 0;
            for (const wxString& text : {m_excellent, m_overwritten, m_unknown, m_damaged,
                                         wxString::Format(m_partly, 100)})
                longest = std::max(longest, textWidth(text) + kMarkWidth);
            width = std::max(width + kColumnPadding, longest + kStatePadding);
            padding = 0;
            break;
        }
        case FOUND_BY:
            for (std::size_t i = 0; i < n; ++i) width = std::max(width, textWidth(FoundByText(*m_rows[i]->record)));
            break;
        default:
            for (std::size_t i = 0; i < n && width < cap; ++i)
                width = std::max(width, textWidth(OnGetItemText(static_cast<long>(i), column)));
            break;
        }
        m_wanted[column] = std::min(width, cap) + padding + (column == NAME ? kCheckBoxWidth : 0);
    }
    // Every file found by its record says so alike: the column takes room
    // only once a deep scan has found files some other way.
    const bool finds = std::any_of(m_files.begin(), m_files.end(),
                                   [](const FoundFile& file) { return file.record->foundBy != kalvero::FoundBy::Record; });
    if (!finds) m_wanted[FOUND_BY] = 0;
    FitToWidth();
}

int FileListCtrl::WantedColumnsWidth() const {
    int total = 0;
    for (int width : m_wanted) total += width;
    return total;
}

void FileListCtrl::FitToWidth() {
    if (GetColumnCount() != COLUMN_COUNT) return;
    int widths[COLUMN_COUNT];
    std::copy(std::begin(m_wanted), std::end(m_wanted), widths);
    // Room for a vertical scroll bar that is not there yet: more rows (a
    // filter taken off) would otherwise bring a sideways one with it.
    int room = GetClientSize().x;
    if (room >= GetSize().x - 2 * GetWindowBorderSize().x) room -= wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, this);
    int excess = WantedColumnsWidth() - room;
    if (excess > 0) {
        wxClientDC dc(this);
        dc.SetFont(GetFont());
        int least[COLUMN_COUNT];
        for (int column = 0; column < COLUMN_COUNT; ++column) {
            // A heading needs only the margins the list draws it with.
            least[column] = dc.GetTextExtent(kColumns[column]).GetWidth() + kStatePadding;
            if (column == NAME) least[column] += kCheckBoxWidth;
            if (column == NAME || column == FOLDER) least[column] = std::max(least[column], kMinNameWidth);
            // A time cut to "2026-12-17 ..." says neither day nor hour; the
            // day alone still tells the files apart.
            if (column == MODIFIED)
                least[column] = std::max(least[column], dc.GetTextExtent(kLongestDate).GetWidth() + kStatePadding);
            least[column] = std::min(least[column], widths[column]);
        }
        // Takes up to `excess` from `columns`, from each in proportion to what
        // it can give.
        auto giveWay = [&](std::initializer_list<int> columns) {
            int slack = 0;
            for (int column : columns) slack += widths[column] - least[column];
            if (slack <= 0 || excess <= 0) return;
            const int take = std::min(excess, slack);
            int taken = 0;
            for (int column : columns) {
                const int give = static_cast<int>(static_cast<long long>(take) * (widths[column] - least[column]) / slack);
                widths[column] -= give;
                taken += give;
            }
            // What rounding left over, from the first that still can give.
            for (int column : columns) {
                const int give = std::min(take - taken, widths[column] - least[column]);
                widths[column] -= give;
                taken += give;
            }
            excess -= taken;
        };
        giveWay({NAME, FOLDER});
        // Then the words whose start tells them apart ("Deleted in Rec..."),
        // before the sizes, times and states, which a cut would make unreadable:
        // the sizes' air and the times' hours go before any state is cut.
        giveWay({STATUS, FOUND_BY});
        giveWay({SIZE, MODIFIED});
        giveWay({NAME, SIZE, STATUS, FOLDER, MODIFIED, STATE, FOUND_BY});
    }
    for (int column = 0; column < COLUMN_COUNT; ++column)
        if (GetColumnWidth(column) != widths[column]) SetColumnWidth(column, widths[column]);
    const bool timeShown = widths[MODIFIED] >= m_wanted[MODIFIED];
    if (timeShown != m_timeShown) {
        m_timeShown = timeShown;
        Refresh();
    }
}
