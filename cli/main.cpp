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

#include <algorithm>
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
    "usage: kalvero-cli list SOURCE [--deep] [--partition N] [--streams] [--json | --csv]\n"
    "                   [--low-confidence] [--log FILE] [--verbose]\n"
    "       kalvero-cli recover SOURCE DEST_DIR (--all | ID...) [--deep] [--partition N] [--tree] [--streams]\n"
    "                   [--overwritten] [--low-confidence] [--json] [--log FILE] [--verbose]\n"
    "       kalvero-cli --help | --version\n"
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
    "list     prints the deleted files found: id (the record number), size, status,\n"
    "         name, state (how much of the file its clusters still hold) and folder\n"
    "         (one line each; control characters in names are shown escaped). On\n"
    "         a terminal the columns have a header and sizes read as 1.5 MB;\n"
    "         piped or redirected, each line is the fields tab-separated, the\n"
    "         size in bytes.\n"
    "         --streams adds each file's alternate data streams (name:stream).\n"
    "         --csv prints a spreadsheet's CSV instead (name, folder, size in\n"
    "         bytes, status, state, recoverable %, created, modified, record,\n"
    "         found by, name from, type; UTF-8 with a byte-order mark): the\n"
    "         wizard's \"Save list...\" gives the same bytes for the same rows.\n"
    "--deep   also reads the volume's free space for files whose records are\n"
    "         gone: records left over from an earlier MFT (after a quick format)\n"
    "         and files found by their content (carved). Each line then adds how\n"
    "         the file was found (record, leftover record, content), where its\n"
    "         name came from (record, folder index, content, type and cluster:\n"
    "         only the first two are the file's own name) and its type. Ids stay\n"
    "         the same from scan to scan: L and a sector for a leftover record,\n"
    "         C and a cluster for a file found by content.\n"
    "--low-confidence  also lists and recovers finds whose structure can't\n"
    "         prove them whole (plain text and its kin); hidden otherwise.\n"
    "recover  writes the chosen deleted files (by id, or --all) into\n"
    "         DEST_DIR, which must not lie on the source volume. --all leaves out\n"
    "         the files whose clusters were all taken since (overwritten: what\n"
    "         they hold is no longer theirs); --overwritten writes them too.\n"
    "         Partly overwritten files are written, and said so. A file that fails\n"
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
    "         volume either.\n"
    "\n"
    "exit codes:\n"
    "  0  done: every deleted file listed, or every chosen file written\n"
    "  1  done in part: a file failed or is not in the listing, or MFT records\n"
    "     could not be read (their files are missing)\n"
    "  2  nothing done: a usage error, a source that can't be opened or read as\n"
    "     NTFS, a destination or log file on the source volume, or a\n"
    "     destination that can't be made\n"
    "  3  a recovery stopped before its last file: the destination full, the\n"
    "     source or the destination gone\n"
    "\n"
    "examples:\n"
#ifdef _WIN32
    "  kalvero-cli list E:\n"
    "  kalvero-cli list E: --csv > deleted.csv\n"
    "  kalvero-cli recover E: D:\\Rescued --all --tree\n"
    "  kalvero-cli recover E: D:\\Rescued 1234 1240\n"
    "  kalvero-cli recover E: D:\\Rescued --deep C5120 L81920\n";
#else
    "  kalvero-cli list /dev/sdb1\n"
    "  kalvero-cli list /dev/sdb1 --csv > deleted.csv\n"
    "  kalvero-cli recover /dev/sdb1 /media/usb/rescued --all --tree\n"
    "  kalvero-cli recover disk.img rescued 1234 1240\n"
    "  kalvero-cli recover disk.img rescued --deep C5120 L81920\n";
#endif

struct Options {
    std::string command;
    std::string source;
    std::string destination;
    // As the listing shows them: record numbers, or the deep scan's ids.
    std::vector<std::string> ids;
    bool all = false;
    bool deep = false;
    bool overwritten = false;
    bool lowConfidence = false;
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

// One line: the whole help would push what went wrong off the screen.
int UsageError(const std::string& message) {
    std::fprintf(stderr, "kalvero-cli: %s (see kalvero-cli --help)\n", Shown(message).c_str());
    return kExitUsage;
}

// A decimal number of up to 64 bits.
bool ParseNumber(const char* text, unsigned long long& out) {
    if (*text < '0' || *text > '9') return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtoull(text, &end, 10);
    return !*end && !errno;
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
        else if (a == "--deep") o.deep = true;
        else if (a == "--overwritten") o.overwritten = true;
        else if (a == "--low-confidence") o.lowConfidence = true;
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
        } else if (a == "--version") {
            std::fputs("kalvero-cli " KALVERO_VERSION "\n", stdout);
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
            const std::string& id = positional[i];
            std::uint32_t r;
            if (ParseRecord(id.c_str(), r)) {
                o.ids.push_back(std::to_string(r));
            } else if (unsigned long long n = 0; id.size() > 1 && (id[0] == 'L' || id[0] == 'C') &&
                                                 ParseNumber(id.c_str() + 1, n)) {
                if (!o.deep) return UsageError(id + " is an id of the deep listing: add --deep");
                o.ids.push_back(id[0] + std::to_string(n));
            } else {
                return UsageError("not an id of the listing: " + id);
            }
        }
        if (o.all == !o.ids.empty()) return UsageError("recover needs either --all or ids from the listing");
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

// How many columns a shown text takes on a terminal: one a character (a
// wide one takes two, which only shifts the rest of its row).
std::size_t Columns(const std::string& text) {
    std::size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

// Rows in columns two spaces apart, each as wide as its widest cell; a long
// name or folder runs past its column rather than widen it for every row.
// The second column, the size, is aligned right.
void PrintColumns(const std::vector<std::vector<std::string>>& rows) {
    constexpr std::size_t kMaxColumn = 40;
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], std::min(Columns(row[i]), kMaxColumn));
    }
    for (const auto& row : rows) {
        std::string text;
        for (std::size_t i = 0; i < row.size(); ++i) {
            const std::size_t pad = widths[i] > Columns(row[i]) ? widths[i] - Columns(row[i]) : 0;
            if (i == 1) text.append(pad, ' ');
            text += row[i];
            if (i + 1 == row.size()) break;
            if (i != 1) text.append(pad, ' ');
            text += "  ";
        }
        text += '\n';
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
}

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
    callbacks.onDeepProgress = [&](const deep::PassProgress& p) {
        std::string label = "Deep scan: " + std::to_string(p.found) + " found";
        if (p.secondsLeft >= 0) label += ", " + std::to_string(static_cast<unsigned long long>(p.secondsLeft + 0.5)) + " s left";
        bar.Update(label, p.done, p.total);
    };
    drive.SetListStreams(o.streams);
    ScanOptions options;
    options.deep = o.deep;
    ScanResult scan = ScanVolume(drive, MakeSourceName(o.source, o.partition), map, callbacks, options);
    bar.Finish();
    const SourceReport& source = drive.Source();
    if (Status rc = scan.status; rc != 0) {
        if (rc == ERROR_PARTITION_NEEDED_CODE) {
            ListPartitions(o, source);
        } else if (scan.failedStep == ScanStep::ReadingVolume && !source.found.empty()) {
            std::fprintf(stderr, "kalvero-cli: can't read %s as an NTFS volume: %s; found %s\n", Shown(o.source).c_str(),
                         StatusMessage(rc).c_str(), Shown(source.found).c_str());
        } else if (scan.failedStep == ScanStep::DeepScanning && rc == ERROR_NOT_SUPPORTED_CODE) {
            std::fprintf(stderr, "kalvero-cli: %s holds no clusters to search: a deep scan needs the volume itself\n",
                         Shown(o.source).c_str());
        } else if (scan.failedStep == ScanStep::DeepScanning) {
            std::fprintf(stderr, "kalvero-cli: the deep scan of %s failed: %s\n", Shown(o.source).c_str(),
                         StatusMessage(rc).c_str());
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
    incomplete = scan.unreadableRecords != 0 || scan.partlyUnreadableRecords != 0;
    if (scan.unreadableRecords != 0)
        std::fprintf(stderr,
                     "kalvero-cli: %s could not be read whole: %llu of its MFT records could not be read, and the "
                     "files they describe are missing (--verbose shows each error).\n",
                     Shown(o.source).c_str(), static_cast<unsigned long long>(scan.unreadableRecords));
    if (scan.partlyUnreadableRecords != 0)
        std::fprintf(stderr,
                     "kalvero-cli: %s could not be read whole: the attribute lists or extension records of %llu of "
                     "its MFT records could not be read, and their files' data is shown as damaged (--verbose shows "
                     "each error).\n",
                     Shown(o.source).c_str(), static_cast<unsigned long long>(scan.partlyUnreadableRecords));
    if (source.boot != BootOrigin::FirstSector)
        std::fprintf(stderr, "The volume's boot sector is damaged; %s was used.\n", BootOriginText(source.boot).c_str());
    listed = std::move(scan.rows);
    return -1;
}

// Finds whose structure can't prove them whole are shown only when asked for.
std::vector<Listed> Visible(const Options& o, const std::vector<Listed>& rows) {
    std::vector<Listed> shown;
    shown.reserve(rows.size());
    for (const Listed& l : rows)
        if (o.lowConfidence || !l.detail->lowConfidence) shown.push_back(l);
    return shown;
}

// Says once how the folders too long to show whole are shown.
void NoteCutFolders(const std::vector<Listed>& listed) {
    std::size_t cut = 0;
    for (const auto& l : listed) cut += l.detail->folder.Cut() ? 1 : 0;
    if (cut != 0)
        std::fprintf(stderr,
                     "kalvero-cli: %zu files lie in folders whose path is longer than %zu bytes: each such folder is "
                     "shown by its deepest folders after \"%s\".\n",
                     cut, kMaxShownFolderBytes, std::string(kCutFolderMark).c_str());
}

// The rows go out before the summary on stderr: piped, stdout is held in a
// buffer until the end, and a listing read through one pipe with 2>&1 would
// start with its count, or break off for it in the middle of a row.
void EndOfRows() { std::fflush(stdout); }

// The text listing. Piped or redirected: one line of six tab-separated
// fields per file (and per stream with --streams), whatever the names hold;
// nine with --deep, which says how each was found. Scripts read these
// lines, so they stay as they are. On a terminal: the same fields under a
// header, in columns, the sizes as people read them.
void PrintListing(const Options& o, const std::vector<Listed>& listed, std::uint32_t bpc, bool terminal) {
    std::vector<std::vector<std::string>> table;
    if (terminal) {
        table.push_back({"ID", "SIZE", "STATUS", "NAME", "STATE", "FOLDER"});
        if (o.deep) table.front().insert(table.front().end(), {"FOUND BY", "NAME FROM", "TYPE"});
    }
    auto line = [&](const std::string& id, std::uint64_t size, const FileDetail& d, const std::string& name,
                    const std::string& folder) {
        std::vector<std::string> fields{id,
                                        terminal ? HumanSize(size) : std::to_string(size),
                                        Shown(d.attributeText),
                                        Shown(name),
                                        StateWords(d),
                                        folder};
        if (o.deep) fields.insert(fields.end(), {FoundByText(d.foundBy), NameFromText(d.nameFrom), Shown(FileType(d))});
        if (terminal) {
            table.push_back(std::move(fields));
            return;
        }
        std::string text;
        for (const std::string& field : fields) (text += field) += '\t';
        text.back() = '\n';
        std::fwrite(text.data(), 1, text.size(), stdout);
    };
    for (const auto& l : listed) {
        const FileDetail& d = *l.detail;
        const std::string id = ListingId(d, bpc);
        const std::string folder = d.folder ? Shown(d.folder.Path()) : std::string("(folder unknown)");
        line(id, d.fileSize, d, d.fileName, folder);
        if (o.streams)
            for (const auto& st : d.streams) line(id, st.size, d, d.fileName + ":" + st.name, folder);
    }
    if (terminal) PrintColumns(table);
}

int List(const Options& o) {
    CNTFSDrive drive;
    DeletedFileHashMap map(10);
    std::vector<Listed> scanned;
    bool incomplete = false;
    if (int rc = Scan(drive, o, map, scanned, incomplete); rc >= 0) return rc;
    const std::vector<Listed> listed = Visible(o, scanned);
    NoteCutFolders(listed);
    const std::uint32_t bpc = drive.BytesPerCluster();
    if (o.csv) {
        // Row by row: a listing of deep folders is far larger than the scan.
        const std::string header = CsvHeader();
        std::fwrite(header.data(), 1, header.size(), stdout);
        for (const auto& l : listed) {
            const std::string row = CsvRow(*l.detail, bpc);
            std::fwrite(row.data(), 1, row.size(), stdout);
        }
        EndOfRows();
        std::fprintf(stderr, "%zu deleted files found.\n", listed.size());
    } else if (o.json) {
        cli::PrintJsonList(stdout, listed, o.streams, bpc);
    } else {
        PrintListing(o, listed, bpc, platform::IsTerminal(stdout));
        EndOfRows();
        std::fprintf(stderr, "%zu deleted files found.\n", listed.size());
    }
    return incomplete ? kExitSomeFailed : kExitOk;
}

// The files the user chose, in the order given; ids the scan did not list
// go to `unknown`. --all takes what the wizard's list shows at first: no
// file known to be overwritten, no find that can't prove itself whole.
std::vector<FileDetail*> ChosenFiles(const Options& o, const std::vector<Listed>& listed, std::uint32_t bpc,
                                     std::vector<std::string>& unknown) {
    std::vector<FileDetail*> chosen;
    if (o.all) {
        std::size_t overwritten = 0;
        for (const auto& l : Visible(o, listed)) {
            if (!o.overwritten && KnownOverwritten(*l.detail)) {
                ++overwritten;
                continue;
            }
            chosen.push_back(l.detail);
        }
        if (overwritten != 0)
            std::fprintf(stderr, "Left out %zu files whose data is overwritten (--overwritten writes them too).\n",
                         overwritten);
        return chosen;
    }
    std::map<std::string, FileDetail*> byId;
    for (const auto& l : listed) byId.emplace(ListingId(*l.detail, bpc), l.detail);
    for (const std::string& id : o.ids) {
        auto it = byId.find(id);
        if (it == byId.end()) unknown.push_back(id);
        else chosen.push_back(it->second);
    }
    return chosen;
}

// What a recovery prints for each file, as a line of text or a JSON object.
class Report {
public:
    Report(bool json, const DeletedFileHashMap& map, std::uint32_t bpc) : m_map(map), m_bpc(bpc) {
        if (json) m_json.emplace(stdout);
    }
    // `id` as the listing shows it; `record`, the record number as JSON, is
    // "null" for a file that no record of the MFT describes. `partial`:
    // where what was written of a failed file went, or "". `detail`: the
    // file as listed, null for an id the scan did not list.
    void File(const std::string& id, const std::string& record, const std::string& path, bool ok,
              std::uint64_t bytes, const std::string& error, const std::string& partial,
              FileIntegrity integrity = FileIntegrity::Unknown, const FileDetail* detail = nullptr) {
        // A written file says what its state promised: intact, or likely
        // damaged (other data was written over it), or not known.
        const std::string state = detail ? StateWords(*detail) : std::string();
        if (m_json) {
            m_json->Add(id, record, path, ok, bytes, error, partial,
                        ok && integrity != FileIntegrity::Unknown ? (integrity == FileIntegrity::Intact ? 1 : 0) : -1,
                        ok ? state : std::string());
        } else if (ok && integrity == FileIntegrity::Intact) {
            std::printf("OK\t%s\t%llu\t%s\n", Shown(id).c_str(), static_cast<unsigned long long>(bytes),
                        Shown(path).c_str());
        } else if (ok) {
            std::printf("%s\t%s\t%llu\t%s\t%s\n", integrity == FileIntegrity::LikelyDamaged ? "DAMAGED" : "UNKNOWN",
                        Shown(id).c_str(), static_cast<unsigned long long>(bytes), Shown(path).c_str(),
                        integrity == FileIntegrity::LikelyDamaged ? ("likely damaged: " + state).c_str()
                                                                  : "written; its state is unknown");
        } else if (!partial.empty()) {
            std::printf("FAILED\t%s\t%s\t%s; what was written is kept as %s\n", Shown(id).c_str(), Shown(path).c_str(),
                        Shown(error).c_str(), Shown(partial).c_str());
        } else {
            std::printf("FAILED\t%s\t%s\t%s\n", Shown(id).c_str(), Shown(path).c_str(), Shown(error).c_str());
        }
        std::fflush(stdout);
    }
    void Result(const RetrievalResult& r) {
        std::string id = std::to_string(r.recordNumber);
        std::string record = id;
        const FileDetail* detail = nullptr;
        if (auto it = m_map.find(r.recordNumber); it != m_map.end()) {
            detail = it->second;
            if (detail->foundBy != FoundBy::Record) {
                id = ListingId(*detail, m_bpc);
                record = "null";
            }
        }
        if (r.folderFailed)
            File(id, record, r.outputPath, false, 0, "can't create the folder: " + StatusMessage(r.status), "");
        else
            File(id, record, r.outputPath, r.status == 0, r.bytes, r.status == 0 ? "" : StatusMessage(r.status),
                 r.partialPath, r.integrity, detail);
    }
    void Close() {
        if (m_json) m_json->Close();
    }

private:
    const DeletedFileHashMap& m_map;
    std::uint32_t m_bpc;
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
    const std::uint32_t bpc = drive.BytesPerCluster();
    std::vector<std::string> unknown;
    const std::vector<FileDetail*> chosen = ChosenFiles(o, listed, bpc, unknown);
    if (Status rc = platform::MakeDirectories(o.destination); rc != 0) {
        std::fprintf(stderr, "kalvero-cli: can't create %s: %s\n", Shown(o.destination).c_str(), StatusMessage(rc).c_str());
        return kExitUsage;
    }
    Report report(o.json, map, bpc);
    for (const std::string& id : unknown)
        report.File(id, id[0] >= '0' && id[0] <= '9' ? id : "null", "", false, 0, "not a deleted file found by the scan",
                    "");

    cli::ProgressBar bar;
    int total = static_cast<int>(chosen.size());
    int index = 0;
    drive.SetProgressCallback([&](CNTFSDrive::Phase, std::uint64_t done, std::uint64_t size) {
        bar.Update(std::to_string(index) + "/" + std::to_string(total) + " files", done, size);
    });
    std::map<std::uint32_t, std::string> written;
    int foldersCut = 0;
    RetrievalCallbacks callbacks;
    callbacks.onFileStarted = [&](const std::string&, int i) { index = i; };
    callbacks.onFileDone = [&](const RetrievalResult& r) {
        if (r.status == 0) written[r.recordNumber] = r.outputPath;
        if (r.folderCut) ++foldersCut;
        bar.Finish();
        report.Result(r);
    };
    // The streams go beside their files, into the folders the files' run entered.
    const platform::EnteredFoldersScope entered;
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
    EndOfRows();

    if (foldersCut != 0)
        std::fprintf(stderr,
                     "kalvero-cli: %d files lay in folders deeper than the destination can hold: each went into the "
                     "deepest of its folders that fits.\n",
                     foldersCut);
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
