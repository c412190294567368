// The wizard's list of deleted files. Virtual: the rows are a vector of
// records and the control asks for the texts it draws, so that a scan that
// finds hundreds of thousands of files fills, sorts and searches at once.
#pragma once

#include "FoundFilesList.h"
#include "mft/FileDetail.h"

#include <wx/listctrl.h>

#include <cstddef>
#include <vector>

class ILanguage;

class FileListCtrl : public wxListCtrl, public IFoundFilesList {
public:
    // The columns, in the order shown.
    enum Column : int { NAME, SIZE, STATUS, FOLDER, MODIFIED, STATE, COLUMN_COUNT };

    FileListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style);

    // What the scan hands over: the found files become the rows (without the
    // overwritten ones while they are hidden), and stay the files a search
    // looks through.
    void BeginFill() override;
    void SetFoundFiles(std::vector<kalvero::FileDetail*> rows) override;
    void EndFill() override;
    // Every file the last scan found, in the scan's order.
    const std::vector<kalvero::FileDetail*>& FoundFiles() const { return m_found; }

    // Replaces every row (and the columns: "File Name", "File Size",
    // "File Status", "Folder", "Modified", "State"); the selection goes with
    // the old rows.
    void ShowRecords(std::vector<kalvero::FileDetail*> records);
    // The record behind a row (what a plain list keeps as item data).
    kalvero::FileDetail* Record(long row) const {
        return row >= 0 && row < RowCount() ? m_rows[static_cast<std::size_t>(row)] : nullptr;
    }
    long RowCount() const { return static_cast<long>(m_rows.size()); }
    // The rows shown, top to bottom.
    const std::vector<kalvero::FileDetail*>& Rows() const { return m_rows; }
    // Sorts by one of the columns: name, status and folder byte-wise (a
    // folder that is not known first), size, modification time and state
    // (worst first, then by the share still recoverable) by value; the
    // selected records stay selected.
    void SortByColumn(int column, bool ascending);
    // The records of the selected rows, top to bottom.
    std::vector<kalvero::FileDetail*> SelectedRecords() const;
    // Widths of the columns to their contents and headings.
    void FitColumns();

    // Whether the files whose data is wholly overwritten are left out of the
    // rows; applies from the next fill or search.
    void SetHideOverwritten(bool hide) { m_hideOverwritten = hide; }
    bool HidesOverwritten() const { return m_hideOverwritten; }
    // `records` without the overwritten ones when they are hidden.
    std::vector<kalvero::FileDetail*> Visible(const std::vector<kalvero::FileDetail*>& records) const;

    // The state and unknown-folder texts in `language` (English until set).
    void SetLanguage(const ILanguage& language);

    static wxString SizeText(std::uint64_t bytes);
    // Local time, "2023-05-01 14:22"; empty for no time.
    static wxString TimeText(std::uint64_t fileTime);

protected:
    wxString OnGetItemText(long item, long column) const override;

private:
    wxString StateText(const kalvero::FileDetail& d) const;

    std::vector<kalvero::FileDetail*> m_rows;
    std::vector<kalvero::FileDetail*> m_found;
    bool m_hideOverwritten = false;
    wxString m_excellent, m_partly, m_overwritten, m_unknown, m_damaged, m_folderUnknown;
};
