// The wizard's list of deleted files. Virtual: the rows are a vector of
// records and the control asks for the texts it draws, so that a scan that
// finds hundreds of thousands of files fills, sorts and searches at once.
#pragma once

#include "FileDetail.h"
#include "FoundFilesList.h"

#include <wx/listctrl.h>

#include <cstddef>
#include <vector>

class FileListCtrl : public wxListCtrl, public IFoundFilesList {
public:
    FileListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style);

    // What the scan hands over: the found files become the rows, and stay
    // the files a search looks through.
    void BeginFill() override;
    void SetFoundFiles(std::vector<kalvero::FileDetail*> rows) override;
    void EndFill() override;
    // Every file the last scan found, in the scan's order.
    const std::vector<kalvero::FileDetail*>& FoundFiles() const { return m_found; }

    // Replaces every row (and the columns: "File Name", "File Size",
    // "File Status"); the selection goes with the old rows.
    void ShowRecords(std::vector<kalvero::FileDetail*> records);
    // The record behind a row (what a plain list keeps as item data).
    kalvero::FileDetail* Record(long row) const {
        return row >= 0 && row < RowCount() ? m_rows[static_cast<std::size_t>(row)] : nullptr;
    }
    long RowCount() const { return static_cast<long>(m_rows.size()); }
    // Sorts by column 0 (name, byte-wise), 1 (size) or 2 (status, byte-wise);
    // the selected records stay selected.
    void SortByColumn(int column, bool ascending);
    // The records of the selected rows, top to bottom.
    std::vector<kalvero::FileDetail*> SelectedRecords() const;
    // Widths of the columns to their contents and headings.
    void FitColumns();

    static wxString SizeText(std::uint64_t bytes);

protected:
    wxString OnGetItemText(long item, long column) const override;

private:
    std::vector<kalvero::FileDetail*> m_rows;
    std::vector<kalvero::FileDetail*> m_found;
};
