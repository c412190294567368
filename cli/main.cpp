// kalvero-cli: the engine from a terminal. It makes the same engine calls as
// the wizard, so what it lists and writes is what the wizard would.
#include "Json.h"
#include "LogOutput.h"
#include "Progress.h"

#include "core/ErrorCodes.h"
#include "core/TextConv.h"
#include "drive/NTFSDrive.h"
#include "mft/FileDetail.h"
#include "platform/PlatformHost.h"
#include "platform/PlatformOutput.h"
#include "recovery/ListCsv.h"
#include "recovery/RetrievalRun.h"
#include "recovery/ScanRun.h"
#include "source/SourceOpen.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace kalvero;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitSomeFailed = 1;
constexpr int kExitUsage = 2;
// A recovery that ended before its last file: the destination full, the
// source or the destination gone.
constexpr int kExitStopped = 3;
#define ORPHANS_FOLDER "folder unknown"
static_assert(std::string_view(ORPHANS_FOLDER) == kOrphansFolder);

const char* const kUsage =
    "usage: kalvero-cli list SOURCE [--partition N] [--streams] [--json | --csv] [--log FILE] [--verbose]\n"
    "       kalvero-cli recover SOURCE DEST_DIR (--all | RECORD...) [--partition N] [--tree] [--streams] [--json]\n"
    "                   [--log FILE] [--verbose]\n"
    "\n"
#ifdef _WIN32
    "SOURCE is an NTFS drive (C:, opened raw: needs administrator rights), a\n"
    "         volume image, or an $MFT file copied out of a volume; it is only\n"
    "         read. Whole-disk and E01, VHD, VHDX and qcow2 images are not read by\n"
    "         this build.\n"
#else
    "SOURCE is an NTFS block device (/dev/sdb1) or volume image, a whole disk\n"
    "         (/dev/sdb) or an image of one (MBR or GPT), an E01, VHD, VHDX or qcow2\n"
    "         image of either, or an $MFT file copied out of a volume; it is only\n"
    "         read. A disk with one NTFS partition is read through it; with\n"
    "         several, --partition N chooses one (they are listed when it is missing).\n"
#endif
    "         An $MFT file lists its deleted files; only the data held in their\n"
    "         records can be recovered.\n"
    "list     prints the deleted files found: record number, size, status, name,\n"
    "         state (how much of the file its clusters still hold) and folder\n"
    "         (one line each; control characters in names are shown escaped).\n"
    "         --streams adds each file's alternate data streams (name:stream).\n"
    "         --csv prints a spreadsheet's CSV instead (name, folder, size in\n"
    "         bytes, status, state, recoverable %, created, modified, record):\n"
    "         the wizard's \"Save list...\" gives the same bytes for the same rows.\n"
    "recover  writes the chosen deleted files (by record number, or --all) into\n"
    "         DEST_DIR, which must not lie on the source volume. A file that fails\n"
    "         part way is kept as NAME.partial (one that got nothing is removed).\n"
    "         Each file's line says OK (intact), DAMAGED (likely damaged: other\n"
    "         data was written over it), UNKNOWN (state unknown) or FAILED. A full\n"
    "         destination or a source that has gone stops the recovery (exit code 3).\n"
    "         Files are readable by their owner only; run through sudo or\n"
    "         pkexec, they belong to the invoking user.\n"
    "         --tree recreates their original folders there (files whose folder\n"
    "         is unknown go to \"" ORPHANS_FOLDER "\"); --streams also writes their\n"
    "         streams as name_stream.\n"
    "--log    appends the engine's log to FILE, which must not lie on the source\n"
    "         volume either.\n";

struct Options {
    std::string command;
    std::string source;
    std::string destination;
    std::vector<std::uint32_t> records;
    bool all = false;
    bool json = false;
    bool csv = false;
    bool verbose = false;
    bool streams = false;
    bool tree = false;
    std::uint32_t partition = 0;
    std::string logFile;
};

// Names from the disk and from the command line, as they may be shown on a
// terminal: nothing in them can move the cursor, recolour or retitle it.
std::string Shown(const std::string& text) { return EscapeForDisplay(text); }

int UsageError(const std::string& message) {
    std::fprintf(stderr, "kalvero-cli: %s\n\n%s", Shown(message).c_str(), kUsage);
    return kExitUsage;
}

bool ParseRecord(const char* text, std::uint32_t& out) {
    if (!*text) return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text, &end, 10);
    if (*end || errno || v > 0xFFFFFFFFull || text[0] == '-') return false;
    out = static_cast<std::uint32_t>(v);
    return true;
}

// Returns -1 when the options are fine, an exit code otherwise.
int ParseOptions(int argc, char** argv, Options& o) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--json") o.json = true;
        else if (a == "--csv") o.csv = true;
        else if (a == "--verbose" || a == "-v") o.verbose = true;
        else if (a == "--all") o.all = true;
        else if (a == "--streams") o.streams = true;
        else if (a == "--tree") o.tree = true;
        else if (a == "--partition") {
            if (i + 1 >= argc || !ParseRecord(argv[i + 1], o.partition) || o.partition == 0)
                return UsageError("--partition needs a partition number (1 or more)");
            ++i;
        } else if (a == "--log") {
            if (i + 1 >= argc) return UsageError("--log needs a file name");
            o.logFile = argv[++i];
        } else if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return kExitOk;
        } else if (a.size() > 1 && a[0] == '-') {
            return UsageError("unknown option " + a);
        } else {
            positional.push_back(a);
        }
    }
    if (positional.empty()) return UsageError("no command given");
    o.command = positional[0];
    if (o.command == "list") {
        if (positional.size() != 2) return UsageError("list takes exactly one SOURCE");
        if (o.all) return UsageError("--all belongs to recover");
        if (o.tree) return UsageError("--tree belongs to recover");
        if (o.csv && o.json) return UsageError("--csv and --json are two ways of one listing: choose one");
        if (o.csv && o.streams) return UsageError("--csv lists the files only, as the wizard's list does: no --streams");
        o.source = positional[1];
        return -1;
    }
    if (o.command == "recover") {
        if (positional.size() < 3) return UsageError("recover needs SOURCE and DEST_DIR");
        o.source = positional[1];
        o.destination = positional[2];
        for (std::size_t i = 3; i < positional.size(); ++i) {
            std::uint32_t r;
            if (!ParseRecord(positional[i].c_str(), r)) return UsageError("not a record number: " + positional[i]);
            o.records.push_back(r);
        }
        if (o.all == !o.records.empty()) return UsageError("recover needs either --all or record numbers");
        if (o.csv) return UsageError("--csv belongs to list");
        return -1;
    }
    return UsageError("unknown command " + o.command);
}

// A code with its meaning.
std::string StatusMessage(Status code) { return StatusText(code) + " (code " + StatusNumber(code) + ")"; }

// Why a source could not be opened at all, said so that the user knows
// what to do: not there, not theirs to read, or a folder (a mount point,
// whose device is what can be read).
void SayWhyNotOpened(const std::string& source, Status cause) {
    const std::string shown = Shown(source);
    const char* name = shown.c_str();
    switch (cause) {
    case ERROR_FILE_NOT_FOUND_CODE:
    case ERROR_PATH_NOT_FOUND_CODE:
        std::fprintf(stderr, "kalvero-cli: %s does not exist: %s\n", name, StatusMessage(cause).c_str());
        return;
    case ERROR_ACCESS_DENIED_CODE:
        std::fprintf(stderr,
                     "kalvero-cli: you may not read %s: %s; reading a drive needs root (administrator) rights\n",
                     name, StatusMessage(cause).c_str());
        return;
    case ERROR_DIRECTORY_CODE: {
        const std::string device = platform::DeviceOfPath(source);
        if (device.empty())
            std::fprintf(stderr,
                         "kalvero-cli: %s is a folder, not a volume or an image file; name the drive's device or an "
                         "image file\n",
                         name);
        else
            std::fprintf(stderr,
                         "kalvero-cli: %s is a folder on %s, not a volume or an image file; to read that volume, name "
                         "its device: %s\n",
                         name, Shown(device).c_str(), Shown(device).c_str());
        return;
    }
    default:
        std::fprintf(stderr, "kalvero-cli: can't open %s for reading: %s\n", name, StatusMessage(cause).c_str());
    }
}

// Nothing may be written where it could overwrite what is being rescued:
// neither the files nor the log. Checked before anything is opened for
// writing. Returns an exit code when refused, -1 when the paths are fine.
int CheckOutputsAreOffTheSource(const Options& o) {
    if (o.command == "recover" && platform::IsOnSourceVolume(o.destination, SourceFiles(o.source))) {
        std::fprintf(stderr,
                     "kalvero-cli: %s lies on the source volume; writing there could overwrite the very files "
                     "being rescued. Choose a folder on another drive.\n",
                     Shown(o.destination).c_str());
        return kExitUsage;
    }
    if (!o.logFile.empty() && platform::IsOnSourceVolume(o.logFile, SourceFiles(o.source))) {
        std::fprintf(stderr,
                     "kalvero-cli: the log file %s lies on the source volume; writing it there could overwrite the "
                     "very files being rescued. Choose a log file on another drive.\n",
                     Shown(o.logFile).c_str());
        return kExitUsage;
    }
    return -1;
}

// Opens the log file the user asked for; null (with a message) when it can't be.
std::FILE* OpenLogFile(const Options& o) {
    if (o.logFile.empty()) return nullptr;
    Status rc = 0;
    std::FILE* file = platform::OpenLogFile(o.logFile, SourceFiles(o.source), rc);
    if (!file)
        std::fprintf(stderr, "kalvero-cli: can't open log file %s: %s\n", Shown(o.logFile).c_str(),
                     StatusMessage(rc).c_str());
    return file;
}

// The state as the text listing shows it: "excellent", "partly overwritten
// (40%)", "overwritten", "damaged", or "unknown" without a $Bitmap.
std::string StateWords(const FileDetail& d) {
    if (d.damage.empty() && d.state == FileState::PartlyOverwritten)
        return std::string(StateWord(d)) + " (" + std::to_string(unsigned{d.recoverable}) + "%)";
    return StateWord(d);
}

using Listed = ScanRow;

// A disk with several NTFS partitions: which ones there are, and how to
// choose one.
void ListPartitions(const Options& o, const SourceReport& source) {
    std::fprintf(stderr, "kalvero-cli: %s holds several NTFS partitions (found %s); choose one with --partition N:\n",
                 Shown(o.source).c_str(), Shown(source.found).c_str());
    std::fprintf(stderr, "N\toffset\tsize\tlabel\n");
    for (const PartitionInfo& p : source.table.partitions) {
        if (!p.ntfs) continue;
        std::fprintf(stderr, "%u\t%llu\t%llu\t%s%s\n", p.number, static_cast<unsigned long long>(p.offset),
                     static_cast<unsigned long long>(p.size), Shown(p.label).c_str(),
                     p.pastEnd ? "\t(runs past the end of the disk)" : p.overlaps ? "\t(overlaps another partition)" : "");
    }
}

// The scan every command starts with (the wizard's, ScanRun): read the
// volume, collect the deleted files, give Recycle Bin files their names back.
// Returns an exit code on failure, -1 on success; `incomplete` when records
// could not be read (said on stderr: the run must not end as a success).
int Scan(CNTFSDrive& drive, const Options& o, DeletedFileHashMap& map, std::vector<Listed>& listed,
         bool& incomplete) {
    cli::ProgressBar bar;
    drive.SetProgressCallback([&](CNTFSDrive::Phase phase, std::uint64_t done, std::uint64_t total) {
        bar.Update(phase == CNTFSDrive::Phase::LoadingMft ? "Reading the MFT" : "Looking for files", done, total);
    });
    std::string notice;
    drive.SetNotifyCallback([&](const std::string& text, const std::string&) { notice = text; });
    ScanCallbacks callbacks;
    callbacks.onStepDone = [&](ScanStep step) {
        bar.Finish();
        if (step == ScanStep::ListingFiles) drive.SetProgressCallback(nullptr);
    };
    drive.SetListStreams(o.streams);
    ScanResult scan = ScanVolume(drive, MakeSourceName(o.source, o.partition), map, callbacks);
    bar.Finish();
    const SourceReport& source = drive.Source();
    if (Status rc = scan.status; rc != 0) {
        if (rc == ERROR_PARTITION_NEEDED_CODE) {
            ListPartitions(o, source);
        } else if (scan.failedStep == ScanStep::ReadingVolume && !source.found.empty()) {
            std::fprintf(stderr, "kalvero-cli: can't read %s as an NTFS volume: %s; found %s\n", Shown(o.source).c_str(),
                         StatusMessage(rc).c_str(), Shown(source.found).c_str());
        } else if (scan.failedStep == ScanStep::ListingFiles) {
            std::fprintf(stderr, "kalvero-cli: can't list the files of %s: %s\n", Shown(o.source).c_str(),
                         StatusMessage(rc).c_str());
        } else if (rc == ERROR_OPEN_FAILED_CODE) {
            // The engine says only that it could not; the system says why.
            Status cause = 0;
            if (platform::OpenVolume(o.source, cause) || cause == 0) cause = rc;
            SayWhyNotOpened(o.source, cause);
        } else {
            std::fprintf(stderr, "kalvero-cli: can't read %s as an NTFS volume: %s\n", Shown(o.source).c_str(),
                         StatusMessage(rc).c_str());
        }
        return kExitUsage;
    }
    if (!source.found.empty()) std::fprintf(stderr, "Reading %s.\n", Shown(source.found).c_str());
    incomplete = scan.unreadableRecords != 0;
    if (incomplete)
        std::fprintf(stderr,
                     "kalvero-cli: %s could not be read whole: %llu of its MFT records could not be read, and the "
                     "files they describe are missing (--verbose shows each error).\n",
                     Shown(o.source).c_str(), static_cast<unsigned long long>(scan.unreadableRecords));
    if (source.boot != BootOrigin::FirstSector)
        std::fprintf(stderr, "The volume's boot sector is damaged; %s was used.\n", BootOriginText(source.boot).c_str());
    listed = std::move(scan.rows);
    return -1;
}

int List(const Options& o) {
    CNTFSDrive drive;
    DeletedFileHashMap map(10);
    std::vector<Listed> listed;
    bool incomplete = false;
    if (int rc = Scan(drive, o, map, listed, incomplete); rc >= 0) return rc;
    if (o.csv) {
        std::string out = CsvHeader();
        for (const auto& l : listed) out += CsvRow(*l.detail);
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fprintf(stderr, "%zu deleted files found.\n", listed.size());
    } else if (o.json) {
        cli::PrintJsonList(stdout, listed, o.streams);
    } else {
        // One line of six fields per file, whatever the names hold.
        for (const auto& l : listed) {
            const FileDetail& d = *l.detail;
            const std::string folder = d.folder ? Shown(*d.folder) : std::string("(folder unknown)");
            std::printf("%u\t%llu\t%s\t%s\t%s\t%s\n", d.recordNumber, static_cast<unsigned long long>(d.fileSize),
                        Shown(d.attributeText).c_str(), Shown(d.fileName).c_str(), StateWords(d).c_str(),
                        folder.c_str());
            if (o.streams) {
                for (const auto& st : d.streams)
                    std::printf("%u\t%llu\t%s\t%s\t%s\t%s\n", d.recordNumber, static_cast<unsigned long long>(st.size),
                                Shown(d.attributeText).c_str(), Shown(d.fileName + ":" + st.name).c_str(),
                                StateWords(d).c_str(), folder.c_str());
            }
        }
        std::fprintf(stderr, "%zu deleted files found.\n", listed.size());
    }
    return incomplete ? kExitSomeFailed : kExitOk;
}

// The files the user chose, in the order given; record numbers the scan did
// not list go to `unknown`.
std::vector<FileDetail*> ChosenFiles(const Options& o, const std::vector<Listed>& listed,
                                     const DeletedFileHashMap& map, std::vector<std::uint32_t>& unknown) {
    std::vector<FileDetail*> chosen;
    if (o.all) {
        for (const auto& l : listed) chosen.push_back(l.detail);
        return chosen;
    }
    for (std::uint32_t r : o.records) {
        auto it = map.find(r);
        if (it == map.end()) unknown.push_back(r);
        else chosen.push_back(it->second);
    }
    return chosen;
}

// What a recovery prints for each file, as a line of text or a JSON object.
class Report {
public:
    Report(bool json, const DeletedFileHashMap& files) : m_files(files) {
        if (json) m_json.emplace(stdout);
    }
    // `partial`: where what was written of a failed file went, or "".
    void File(std::uint32_t record, const std::string& path, bool ok, std::uint64_t bytes, const std::string& error,
              const std::string& partial, FileIntegrity integrity = FileIntegrity::Unknown) {
        // A written file says what its state promised: intact, or likely
        // damaged (other data was written over it), or not known.
        const auto found = m_files.find(record);
        const std::string state = found == m_files.end() ? std::string() : StateWords(*found->second);
        if (m_json) {
            m_json->Add(record, path, ok, bytes, error, partial,
                        ok && integrity != FileIntegrity::Unknown ? (integrity == FileIntegrity::Intact ? 1 : 0) : -1,
                        ok ? state : std::string());
        } else if (ok && integrity == FileIntegrity::Intact) {
            std::printf("OK\t%u\t%llu\t%s\n", record, static_cast<unsigned long long>(bytes), Shown(path).c_str());
        } else if (ok) {
            std::printf("%s\t%u\t%llu\t%s\t%s\n", integrity == FileIntegrity::LikelyDamaged ? "DAMAGED" : "UNKNOWN",
                        record, static_cast<unsigned long long>(bytes), Shown(path).c_str(),
                        integrity == FileIntegrity::LikelyDamaged ? ("likely damaged: " + state).c_str()
                                                                  : "written; its state is unknown");
        } else if (!partial.empty()) {
            std::printf("FAILED\t%u\t%s\t%s; what was written is kept as %s\n", record, Shown(path).c_str(),
                        Shown(error).c_str(), Shown(partial).c_str());
        } else {
            std::printf("FAILED\t%u\t%s\t%s\n", record, Shown(path).c_str(), Shown(error).c_str());
        }
        std::fflush(stdout);
    }
    void Result(const RetrievalResult& r) {
        if (r.folderFailed)
            File(r.recordNumber, r.outputPath, false, 0, "can't create the folder: " + StatusMessage(r.status), "");
        else
            File(r.recordNumber, r.outputPath, r.status == 0, r.bytes, r.status == 0 ? "" : StatusMessage(r.status),
                 r.partialPath, r.integrity);
    }
    void Close() {
        if (m_json) m_json->Close();
    }

private:
    const DeletedFileHashMap& m_files;
    std::optional<cli::JsonResults> m_json;
};

void AddUp(RetrievalSummary& summary, const RetrievalSummary& more) {
    summary.retrieved += more.retrieved;
    summary.failed += more.failed;
    summary.bytes += more.bytes;
    summary.intact += more.intact;
    summary.damaged += more.damaged;
    summary.unknownState += more.unknownState;
    if (more.stoppedBy != RunStop::None) {
        summary.stoppedBy = more.stoppedBy;
        summary.stopStatus = more.stopStatus;
    }
}

int Recover(const Options& o) {
    CNTFSDrive drive;
    DeletedFileHashMap map(10);
    std::vector<Listed> listed;
    bool incomplete = false;
    if (int rc = Scan(drive, o, map, listed, incomplete); rc >= 0) return rc;
    std::vector<std::uint32_t> unknown;
    const std::vector<FileDetail*> chosen = ChosenFiles(o, listed, map, unknown);
    if (Status rc = platform::MakeDirectories(o.destination); rc != 0) {
        std::fprintf(stderr, "kalvero-cli: can't create %s: %s\n", Shown(o.destination).c_str(), StatusMessage(rc).c_str());
        return kExitUsage;
    }
    Report report(o.json, map);
    for (std::uint32_t r : unknown) report.File(r, "", false, 0, "not a deleted file found by the scan", "");

    cli::ProgressBar bar;
    int total = static_cast<int>(chosen.size());
    int index = 0;
    drive.SetProgressCallback([&](CNTFSDrive::Phase, std::uint64_t done, std::uint64_t size) {
        bar.Update(std::to_string(index) + "/" + std::to_string(total) + " files", done, size);
    });
    std::map<std::uint32_t, std::string> written;
    RetrievalCallbacks callbacks;
    callbacks.onFileStarted = [&](const std::string&, int i) { index = i; };
    callbacks.onFileDone = [&](const RetrievalResult& r) {
        if (r.status == 0) written[r.recordNumber] = r.outputPath;
        bar.Finish();
        report.Result(r);
    };
    RetrievalSummary summary = RetrieveFiles(drive, chosen, o.destination, callbacks, o.tree, SourceFiles(o.source));
    if (o.streams && summary.stoppedBy == RunStop::None) {
        // A stream counts as a file of its own.
        RetrievalCallbacks streamCallbacks;
        streamCallbacks.onFileDone = [&](const RetrievalResult& r) {
            ++total;
            bar.Finish();
            report.Result(r);
        };
        AddUp(summary, RetrieveStreams(drive, chosen, written, streamCallbacks));
    }
    bar.Finish();
    report.Close();

    const int failed = summary.failed + static_cast<int>(unknown.size());
    std::fprintf(stderr, "Recovered %d of %d files (%llu bytes) into %s.\n", summary.retrieved,
                 total + static_cast<int>(unknown.size()), static_cast<unsigned long long>(summary.bytes),
                 Shown(platform::AbsolutePath(o.destination)).c_str());
    std::fprintf(stderr, "%d intact, %d likely damaged (overwritten), %d of unknown state, %d failed.\n",
                 summary.intact, summary.damaged, summary.unknownState, failed);
    if (summary.stoppedBy != RunStop::None) {
        const int notTried = total - summary.retrieved - summary.failed;
        std::fprintf(stderr, "kalvero-cli: the recovery stopped: %s (%s); %d files were not tried.\n",
                     summary.stoppedBy == RunStop::DestinationFull ? "the destination is full"
                     : summary.stoppedBy == RunStop::SourceGone    ? "the source can no longer be read"
                                                                   : "the destination can no longer be written",
                     StatusMessage(summary.stopStatus).c_str(), notTried);
        return kExitStopped;
    }
    return failed == 0 && !incomplete ? kExitOk : kExitSomeFailed;
}

}  // namespace

int main(int argc, char** argv) {
    platform::EnsureUtf8Locale();
    platform::PrepareConsole();
    Options o;
    if (int rc = ParseOptions(argc, argv, o); rc >= 0) return rc;
    if (int rc = CheckOutputsAreOffTheSource(o); rc >= 0) return rc;
    std::FILE* logFile = OpenLogFile(o);
    int rc;
    {
        cli::LogOutput logs(logFile, o.verbose);
        rc = o.command == "list" ? List(o) : Recover(o);
    }
    if (logFile) std::fclose(logFile);
    return rc;
}
