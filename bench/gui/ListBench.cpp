// How the wizard's file list copes with a large volume: 150,000 deleted
// files filled into the real FileListCtrl by the real list filler, sorted by
// each column both ways, searched, filtered, and selected, in a real window. Each step
// is timed until the list has drawn itself again. Runs under X (Xvfb will do):
//
//   xvfb-run -a -s "-screen 0 1920x1200x24" gui_list_bench [ROWS] [REPEATS]
//
// Prints one line per step: the median and the worst of the repeats, in
// milliseconds. Not a test: nothing fails on a slow machine.
#include "FileListCtrl.h"
#include "MyThreadClass.h"
#include "FolderIndex.h"
#include "ListExport.h"
#include "drive/NTFSDrive.h"
#include "mft/FileDetail.h"
#include "recovery/ScanRun.h"

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/sizer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

// Names of the kinds a user loses, with a few of everything the list must
// cope with: Recycle Bin names, non-Latin names, long names.
std::string NameOf(std::size_t i) {
    char buf[128];
    switch (i % 10) {
    case 0: std::snprintf(buf, sizeof buf, "IMG_%06zu.JPG", i); break;
    case 1: std::snprintf(buf, sizeof buf, "Report %zu final (2).docx", i); break;
    case 2: std::snprintf(buf, sizeof buf, "track%zu.mp3", i); break;
    case 3: std::snprintf(buf, sizeof buf, "holiday_%zu.mp4", i); break;
    case 4: std::snprintf(buf, sizeof buf, "$R%06zX.txt", i); break;
    case 5: std::snprintf(buf, sizeof buf, "\xD0\xA4\xD0\xBE\xD1\x82\xD0\xBE_%zu.png", i); break;
    case 6: std::snprintf(buf, sizeof buf, "~WRL%04zu.tmp", i % 10000); break;
    case 7: std::snprintf(buf, sizeof buf, "invoice-%zu.pdf", i); break;
    case 8: std::snprintf(buf, sizeof buf, "a very long file name that someone wrote out in full %zu.txt", i); break;
    default: std::snprintf(buf, sizeof buf, "data%zu.bin", i); break;
    }
    return buf;
}

struct Timing {
    std::string step;
    std::vector<double> ms;
};

class Bench {
public:
    Bench(std::size_t rows, int repeats) : m_repeats(repeats) {
        m_frame = new wxFrame(nullptr, wxID_ANY, "Kalvero list benchmark", wxDefaultPosition, wxSize(1000, 800));
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        m_list = new FileListCtrl(m_frame, 6002, wxDefaultPosition, wxSize(600, 400),
                                  wxLC_HRULES | wxLC_VRULES | wxBORDER_THEME);
        sizer->Add(m_list, 1, wxEXPAND);
        m_frame->SetSizer(sizer);
        m_frame->Show();
        Settle();

        m_records.resize(rows);
        for (std::size_t i = 0; i < rows; ++i) {
            kalvero::FileDetail& d = m_records[i];
            d.fileName = NameOf(i);
            d.recordNumber = static_cast<std::uint32_t>(30 + i * 7 % (rows * 3));
            d.fileSize = (i * 2654435761u) % (1ull << 33);
            d.deleted = true;
            d.attributeText = kalvero::MakeAttributeText(i % 3 == 0 ? 0x20 : 0x80 | (i % 7 == 0 ? 0x2 : 0), true);
            // Folders a few levels deep, one file in 20 an orphan; times over
            // some years; states as a used disk has them, most overwritten.
            if (i % 20 != 0) d.folder = "/Users/u/Documents/project " + std::to_string(i % 400) + "/part " + std::to_string(i % 7);
            d.modificationTime = 130000000000000000ull + (i * 2654435761u) % 3000000000000000ull;
            const std::size_t kind = i % 10;
            d.state = kind < 6 ? kalvero::FileState::Overwritten
                      : kind < 8 ? kalvero::FileState::PartlyOverwritten : kalvero::FileState::Excellent;
            d.recoverable = static_cast<std::uint8_t>(d.state == kalvero::FileState::Overwritten ? 0
                                                      : d.state == kalvero::FileState::Excellent ? 100 : i % 99 + 1);
            m_map.emplace(d.recordNumber, &d);
        }
    }

    void Run() {
        std::printf("%zu rows, %d repeats, times in ms (median / worst)\n", m_map.size(), m_repeats);
        MyThreadLoadFilesFromDisk filler(m_frame);
        filler.SetDrive(&m_drive);
        filler.SetHashMap(&m_map);
        filler.SetFileListCtrl(m_list);
        auto namedRows = [this] {
            std::vector<kalvero::FileDetail*> rows;
            for (const kalvero::ScanRow& row : kalvero::NameDeletedFiles(m_drive, m_map)) rows.push_back(row.detail);
            return rows;
        };
        // As a scan does it, but on one thread: a scan gives the names back
        // on its worker, between the list filler's two halves.
        Time("fill (record order, Recycle Bin lookups, list filler, column widths)", [&] {
            filler.BeginFillingList();
            filler.FillListControlFromHashMap(namedRows());
        });
        std::vector<kalvero::FileDetail*> rows;
        Time("  of which on the user-interface thread (list filler, column widths)", [&] {
            filler.BeginFillingList();
            filler.FillListControlFromHashMap(std::move(rows));
        }, [&] { rows = namedRows(); });
        const char* columns[] = {"name", "size", "status", "folder", "modified", "state"};
        FileFilter every;
        for (int column = 0; column < FileListCtrl::COLUMN_COUNT; ++column) {
            for (bool ascending : {true, false}) {
                Time(std::string("sort by ") + columns[column] + (ascending ? " ascending" : " descending"),
                     [this, column, ascending] { m_list->SortByColumn(column, ascending); },
                     [&] { m_list->SetFilter(every); });
            }
        }
        for (const char* text : {"report", "IMG_01", "\xD1\x84\xD0\xBE\xD1\x82\xD0\xBE", "project 17", "no such name"}) {
            Time(std::string("search names and folders \"") + text + "\"", [this, text] {
                FileFilter filter;
                filter.search = SearchFolded(text);
                m_list->SetFilter(filter);
                m_list->FitColumns();
            });
        }
        Time("filters combined (images, 1-100 MB, last year, partly overwritten)", [this] {
            FileFilter filter;
            filter.type = FileFilter::Type::Images;
            filter.size = FileFilter::Size::Medium;
            filter.modified = FileFilter::Modified::Year;
            filter.state = FileFilter::State::Partly;
            m_list->SetFilter(filter);
        });
        Time("hide the overwritten and bookkeeping files (every row before)", [this] {
            FileFilter filter;
            filter.hideOverwritten = filter.hideCompanions = true;
            m_list->SetFilter(filter);
            m_list->FitColumns();
        }, [&] { m_list->SetFilter(every); });
        Time("the folder tree's counts of every file", [this] {
            const FolderIndex index(m_list->Found());
            if (index.Root().files == 0) std::abort();
        });
        Time("the shown rows as CSV (Save list...)", [this] {
            std::vector<kalvero::FileDetail*> shown;
            for (const FoundFile* row : m_list->Rows()) shown.push_back(row->record);
            if (list_export::ListCsv(shown).empty()) std::abort();
        }, [&] { m_list->SetFilter(every); });
        Time("tick every row, then the ticked records in order", [this] {
            m_list->SetCheckedWhere([](const FoundFile&) { return true; }, true);
            if (m_list->CheckedRecords().size() != m_map.size()) std::abort();
        }, [this] { m_list->UncheckAll(); });
        Time("tick every image (the type button)", [this] {
            m_list->SetCheckedWhere([](const FoundFile& f) { return f.kind == file_kinds::Kind::Image && !f.companion; },
                                    true);
        }, [this] { m_list->UncheckAll(); });
        for (const Timing& t : m_timings) {
            std::vector<double> ms = t.ms;
            std::sort(ms.begin(), ms.end());
            std::printf("%-60s %9.1f %9.1f\n", t.step.c_str(), ms[ms.size() / 2], ms.back());
        }
        m_frame->Destroy();
    }

private:
    // Lets the list draw what the step changed.
    void Settle() {
        m_frame->Update();
        m_list->Update();
        wxTheApp->Yield(true);
    }

    void Time(const std::string& step, const std::function<void()>& work,
              const std::function<void()>& prepare = nullptr) {
        Timing timing{step, {}};
        for (int i = 0; i < m_repeats; ++i) {
            if (prepare) {
                prepare();
                Settle();
            }
            const auto start = std::chrono::steady_clock::now();
            work();
            Settle();
            timing.ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        m_timings.push_back(timing);
    }

    int m_repeats;
    wxFrame* m_frame = nullptr;
    FileListCtrl* m_list = nullptr;
    kalvero::CNTFSDrive m_drive;  // never read: the $R names have no companions
    std::vector<kalvero::FileDetail> m_records;
    kalvero::DeletedFileHashMap m_map;
    std::vector<Timing> m_timings;
};

}  // namespace

int main(int argc, char** argv) {
    const std::size_t rows = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 150000;
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
    wxApp::SetInstance(new wxApp);
    int wxArgc = 1;  // the row count and repeats are ours, not the library's
    if (!wxEntryStart(wxArgc, argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "cannot start the GUI library (no display?)\n");
        return 1;
    }
    // The list filler logs a line per Recycle Bin name; a benchmark keeps
    // them out of the way.
    delete wxLog::SetActiveTarget(new wxLogStderr(std::fopen("/dev/null", "w")));
    Bench(rows, std::max(1, repeats)).Run();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return 0;
}
