// The wizard's list of deleted files. Virtual: the rows are a vector of
// records and the control asks for the texts it draws, so that a scan that
// finds hundreds of thousands of files fills, sorts and filters at once.
// Each row has a box to tick: the ticked files are the ones to retrieve,
// whether the filters show them at the moment or not.
#pragma once

#include "FileFilters.h"
#include "FoundFilesList.h"
#include "mft/FileDetail.h"

#include <wx/listctrl.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

class ILanguage;
class wxImageList;

class FileListCtrl : public wxListCtrl, public IFoundFilesList {
public:
    // The columns, in the order shown. A new column is one more entry here,
    // in kColumns (FileListCtrl.cpp) and in OnGetItemText.
    enum Column : int { NAME, SIZE, STATUS, FOLDER, MODIFIED, STATE, FOUND_BY, COLUMN_COUNT };

    FileListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style);

    // What the scan hands over: the found files become the rows (those the
    // filter lets through), nothing ticked.
    void BeginFill() override;
    void SetFoundFiles(std::vector<kalvero::FileDetail*> rows) override;
    void EndFill() override;
    // Every file the last scan found, in the list's order (the scan's, then
    // as last sorted).
    const std::vector<FoundFile*>& Found() const { return m_order; }

    // Which of the found files are rows, in the list's order; the ticks stay.
    void SetFilter(const FileFilter& filter);
    const FileFilter& Filter() const { return m_filter; }

    // The record behind a row (what a plain list keeps as item data).
    kalvero::FileDetail* Record(long row) const {
        return row >= 0 && row < RowCount() ? m_rows[static_cast<std::size_t>(row)]->record : nullptr;
    }
    FoundFile* Row(long row) const {
        return row >= 0 && row < RowCount() ? m_rows[static_cast<std::size_t>(row)] : nullptr;
    }
    long RowCount() const { return static_cast<long>(m_rows.size()); }
    // The rows shown, top to bottom.
    const std::vector<FoundFile*>& Rows() const { return m_rows; }
    // Sorts by one of the columns: name, status and folder byte-wise (a
    // folder that is not known first), size, modification time and state
    // (worst first, then by the share still recoverable) by value, how a
    // file was found (record, leftover record, content). Every found file is
    // sorted, shown or not.
    void SortByColumn(int column, bool ascending);
    // Widths of the columns to their contents and headings, then as much
    // narrower as the list's width needs (see FitToWidth).
    void FitColumns();
    // The width every column wants, added up: what the list needs to show
    // them all without giving way.
    int WantedColumnsWidth() const;

    // Ticks: set one row's, or those of every row `which` picks; the count
    // and size of what is ticked follow.
    void SetChecked(long row, bool checked);
    void SetCheckedWhere(const std::function<bool(const FoundFile&)>& which, bool checked);
    // Every tick, of the rows shown and of the files the filters hide.
    void UncheckAll();
    std::size_t CheckedCount() const { return m_checkedCount; }
    std::uint64_t CheckedBytes() const { return m_checkedBytes; }
    // The ticked files, shown or not, in the list's order.
    std::vector<kalvero::FileDetail*> CheckedRecords() const;
    // The ids (kalvero::ListingId) of the ticked files, and the ticks given
    // back by them: a rescan of the same source makes new rows for the same
    // files, and the user's choice must outlive the old rows.
    std::set<std::string> CheckedIds(std::uint32_t bytesPerCluster) const;
    void CheckIds(const std::set<std::string>& ids, std::uint32_t bytesPerCluster);
    // The rows highlighted (selected in the list's own sense), top to bottom.
    std::vector<long> HighlightedRows() const;

    // The state and unknown-folder texts in `language` (English until set).
    void SetLanguage(const ILanguage& language);
    // Called after the user changed ticks by hand (a box, Space, Ctrl+click).
    void SetOnChecksChanged(std::function<void()> onChange) { m_onChecksChanged = std::move(onChange); }

    static wxString SizeText(std::uint64_t bytes);
    // Local time, "2023-05-01 14:22" (or the day alone, "2023-05-01"); empty
    // for no time.
    static wxString TimeText(std::uint64_t fileTime, bool withTime = true);
    // The state's mark in the State column's image list.
    enum StateMark : int { MARK_EXCELLENT, MARK_PARTLY, MARK_OVERWRITTEN, MARK_DAMAGED, MARK_UNKNOWN };
    static StateMark MarkOf(const kalvero::FileDetail& d);

protected:
    wxString OnGetItemText(long item, long column) const override;
    int OnGetItemColumnImage(long item, long column) const override;
    int OnGetItemImage(long item) const override;
    bool OnGetItemIsChecked(long item) const override;

public:
    // The state as the State column shows it, in the list's language.
    wxString StateText(const kalvero::FileDetail& d) const;
    // How the file was found (its record, a leftover record, its content),
    // in the list's language.
    wxString FoundByText(const kalvero::FileDetail& d) const;

private:
    void ShowRows(std::vector<FoundFile*> rows);
    // Narrows the columns to the list's width, so that none lies out of
    // sight: the name and the folder first (their texts are cut anyway),
    // then the status and how a file was found, then the sizes and times
    // (the times down to their day), then every column alike, none below its
    // heading.
    void FitToWidth();
    void ToggleByHand(const std::vector<long>& rows);
    void OnBoxClicked(wxListEvent& event);
    void OnSelectionChanged(wxListEvent& event);
    void OnMouseDown(wxMouseEvent& event);
    void OnKey(wxListEvent& event);
    // Ticks or unticks one row and keeps the count and size of the ticked ones.
    void Check(FoundFile& file, bool checked);

    int m_wanted[COLUMN_COUNT] = {};
    // The Modified column shows the hour too while it has room for it.
    bool m_timeShown = true;
    std::vector<FoundFile> m_files;  // in the scan's order; never moved once made
    std::vector<FoundFile*> m_order;
    std::vector<FoundFile*> m_rows;
    FileFilter m_filter;
    std::size_t m_checkedCount = 0;
    std::uint64_t m_checkedBytes = 0;
    std::function<void()> m_onChecksChanged;
    // The click being handled was made with Ctrl alone held.
    bool m_ctrlClick = false;
    wxString m_excellent, m_partly, m_overwritten, m_unknown, m_damaged, m_folderUnknown;
    wxString m_byRecord, m_byLeftover, m_byContent;
};
