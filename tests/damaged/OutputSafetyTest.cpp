// What a recovery may do to the destination: create new files inside it and
// nothing else. It never replaces or writes through what is already there,
// and a destination that fills up (or a source that goes) fails the file
// being written with a clear code and ends the run there; what was written
// of a failed file never keeps the real name, and a file that got nothing
// leaves nothing. What it creates is private, and a run for
// someone else (sudo, pkexec) gives it to them. The system's errors keep
// their meaning on the way up.
#include "core/ErrorCodes.h"
#include "drive/NTFSDrive.h"
#include "fixtures/LogCapture.h"
#include "fixtures/NtfsBuilder.h"
#include "platform/PlatformHost.h"
#include "platform/PlatformOutput.h"
#include "recovery/RetrievalRun.h"

#include "Sandbox.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>

#ifndef _WIN32
#include <pwd.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace kalvero;
using namespace kalvero::test;
namespace fs = std::filesystem;

namespace {

std::vector<FileDetail*> Scan(CNTFSDrive& drive, DeletedFileHashMap& map) {
    EXPECT_EQ(drive.GetFileList(map), 0u);
    std::vector<FileDetail*> records;
    for (auto& [n, d] : map) records.push_back(d);
    std::sort(records.begin(), records.end(), [](auto* a, auto* b) { return a->recordNumber < b->recordNumber; });
    return records;
}

Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s)); }

// A volume with a small resident file (record 31), a 2 MiB file in clusters
// (32) and, when asked, an empty one (33).
Bytes SmallAndBigVolume(bool withEmpty = false) {
    VolumeBuilder v(4096, 1024, 64, 1024);
    const auto rs = v.RecordSize();
    const Bytes big = Pattern(2 * 1024 * 1024, 3);
    v.WriteClusters(200, big);
    v.SetRecord(31, DeletedFile(rs, u"small.txt", ResidentData(Text("fits"))));
    v.SetRecord(32, DeletedFile(rs, u"big.bin", NonResidentData(EncodeRunList({{512, 200}}), 0, 511, big.size(), big.size(), big.size())));
    if (withEmpty) v.SetRecord(33, DeletedFile(rs, u"empty.txt", ResidentData({})));
    return v.Build();
}

// A source opened and scanned, its deleted files in record order.
struct Scanned {
    explicit Scanned(const std::string& source) {
        EXPECT_EQ(drive.ReadVolume(source), 0u);
        records = Scan(drive, map);
    }
    CNTFSDrive drive;
    DeletedFileHashMap map{10};
    std::vector<FileDetail*> records;
};

}  // namespace

TEST(OutputSafety, NeverReplacesOrWritesThroughWhatIsAlreadyThere) {
    VolumeBuilder v;
    const auto rs = v.RecordSize();
    v.SetRecord(31, DeletedFile(rs, u"report.txt", ResidentData(Text("recovered"))));
    v.SetRecord(32, DeletedFile(rs, u"link.txt", ResidentData(Text("recovered"))));
    v.SetRecord(33, DeletedFile(rs, u"dangling.txt", ResidentData(Text("recovered"))));
    v.SetRecord(34, DeletedFile(rs, u"folder", ResidentData(Text("recovered"))));
    const Bytes image = v.Build();

    Sandbox box;
    const std::string source = box.Write("source.img", image);
    const std::string dest = box.Folder("dest");
    box.Write("dest/report.txt", Text("mine"));
    box.Write("outside.txt", Text("outside"));
#ifdef _WIN32
    // Making links needs a privilege on Windows: files stand in for them
    // there (tests/windows checks a link at the name on its own).
    box.Write("dest/link.txt", Text("mine"));
    box.Write("dest/dangling.txt", Text("mine"));
#else
    fs::create_symlink(box.Path("outside.txt"), box.Path("dest/link.txt"));
    fs::create_symlink(box.Path("nowhere.txt"), box.Path("dest/dangling.txt"));
#endif
    box.Folder("dest/folder");

    CNTFSDrive drive;
    ASSERT_EQ(drive.ReadVolume(source), 0u);
    DeletedFileHashMap map(10);
    auto records = Scan(drive, map);
    ASSERT_EQ(records.size(), 4u);

    // Straight at a name that is taken: refused, whatever holds the name.
    LogCapture log;
    EXPECT_EQ(drive.RetreiveAndWriteFileToDestination(31, box.Path("dest/report.txt")), ERROR_FILE_EXISTS_CODE);
    EXPECT_EQ(drive.RetreiveAndWriteFileToDestination(32, box.Path("dest/link.txt")), ERROR_FILE_EXISTS_CODE);
    EXPECT_EQ(drive.RetreiveAndWriteFileToDestination(33, box.Path("dest/dangling.txt")), ERROR_FILE_EXISTS_CODE);
    EXPECT_EQ(drive.RetreiveAndWriteFileToDestination(34, box.Path("dest/folder")), ERROR_FILE_EXISTS_CODE);
    EXPECT_TRUE(log.Contains("Unable to open file \"" + box.Path("dest/link.txt") + "\" for write."));

    // Through the copy loop: each file gets a free name of its own.
    std::map<std::uint32_t, RetrievalResult> results;
    RetrievalCallbacks callbacks;
    callbacks.onFileDone = [&](const RetrievalResult& r) { results[r.recordNumber] = r; };
    RetrievalSummary summary = RetrieveFiles(drive, records, dest, callbacks);
    EXPECT_EQ(summary.retrieved, 4);
    EXPECT_EQ(summary.failed, 0);
    for (const auto& [n, r] : results) {
        SCOPED_TRACE(r.outputPath);
        EXPECT_EQ(r.status, 0u);
        EXPECT_EQ(fs::path(r.outputPath).parent_path(), fs::path(dest));
        EXPECT_FALSE(fs::is_symlink(r.outputPath));
        EXPECT_EQ(box.Read(fs::relative(r.outputPath, box.Root()).string()), Text("recovered"));
    }

    EXPECT_EQ(box.List("dest"), (std::vector<std::string>{"1_report.txt", "2_link.txt", "3_dangling.txt", "4_folder",
                                                         "dangling.txt", "folder", "link.txt", "report.txt"}));
    EXPECT_EQ(box.Read("dest/report.txt"), Text("mine"));
    EXPECT_EQ(box.Read("outside.txt"), Text("outside"));
    EXPECT_FALSE(fs::exists(box.Path("nowhere.txt")));
    EXPECT_TRUE(fs::is_directory(box.Path("dest/folder")));
    EXPECT_TRUE(fs::is_empty(box.Path("dest/folder")));
    EXPECT_EQ(box.FilesOutside("dest"), (std::vector<std::string>{"outside.txt", "source.img"}));
    EXPECT_EQ(box.Read("source.img"), image);
}

namespace {

// A source that goes away once told to: from then on every read fails with
// `failure`, or, with 0, finds the end (a device or image shrunk to
// nothing). With a bad spot instead, only reads touching [badBegin, badEnd)
// fail, as a bad sector's do, and the first sector still reads.
class FailingSource : public platform::VolumeSource {
public:
    FailingSource(Bytes bytes, Status failure) : m_inner(platform::MemoryVolume(std::move(bytes))), m_failure(failure) {}
    void Go() { m_gone = true; }
    void BadSpot(std::uint64_t begin, std::uint64_t end) {
        m_badBegin = begin;
        m_badEnd = end;
    }
    Status ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t& got) override {
        got = 0;
        if (offset < m_badEnd && offset + buffer.size() > m_badBegin) return m_failure;
        if (m_gone) return m_failure;
        return m_inner->ReadAt(offset, buffer, got);
    }
    std::uint64_t Size() const override { return m_inner->Size(); }
    std::uint32_t SectorSize() const override { return 512; }
    std::string Identity() const override { return "failing"; }

private:
    std::unique_ptr<platform::VolumeSource> m_inner;
    Status m_failure;
    bool m_gone = false;
    std::uint64_t m_badBegin = 0, m_badEnd = 0;
};

}  // namespace

// A source that goes (unplugged, shrunk) after the first file stops the run
// at the next one, with the source's own code; a bad spot in one file's
// clusters fails only that file. A file that got nothing leaves nothing.
TEST(OutputSafety, ASourceThatGoesStopsTheRunWhereABadSpotDoesNot) {
    const struct {
        const char* what;
        Status failure;
        bool badSpotOnly;
        RunStop stop;
    } cases[] = {
        {"unplugged", ERROR_DEV_NOT_EXIST_CODE, false, RunStop::SourceGone},
        {"I/O errors everywhere", ERROR_IO_DEVICE_CODE, false, RunStop::SourceGone},
        {"shrunk to nothing", 0, false, RunStop::SourceGone},
        {"a bad spot in the big file", ERROR_IO_DEVICE_CODE, true, RunStop::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        const std::string dest = box.Folder("dest");
        auto owned = std::make_unique<FailingSource>(SmallAndBigVolume(true), c.failure);
        FailingSource* source = owned.get();
        // The big file's clusters: 512 from cluster 200.
        if (c.badSpotOnly) source->BadSpot(200 * 4096, 712 * 4096);
        CNTFSDrive drive;
        ASSERT_EQ(drive.ReadVolume(std::move(owned)), 0u);
        DeletedFileHashMap map(10);
        const std::vector<FileDetail*> records = Scan(drive, map);
        ASSERT_EQ(records.size(), 3u);

        LogCapture log;
        std::map<std::uint32_t, RetrievalResult> results;
        RetrievalCallbacks callbacks;
        callbacks.onFileDone = [&](const RetrievalResult& r) {
            results[r.recordNumber] = r;
            if (!c.badSpotOnly) source->Go();
        };
        const RetrievalSummary summary = RetrieveFiles(drive, records, dest, callbacks);
        EXPECT_EQ(results[31].status, 0u);
        EXPECT_EQ(results[32].status, c.failure == 0 ? ERROR_HANDLE_EOF_CODE : c.failure);
        EXPECT_EQ(results[32].partialPath, "");
        EXPECT_EQ(summary.stoppedBy, c.stop);
        if (c.stop == RunStop::None) {
            EXPECT_EQ(results.size(), 3u);
            EXPECT_EQ(summary.retrieved, 2);
            EXPECT_EQ(box.List("dest"), (std::vector<std::string>{"empty.txt", "small.txt"}));
        } else {
            EXPECT_EQ(results.count(33), 0u) << "tried after the source had gone";
            EXPECT_EQ(summary.stopStatus, results[32].status);
            EXPECT_EQ(summary.retrieved, 1);
            EXPECT_TRUE(log.Contains("The retrieval stopped: the source can no longer be read. The files after "
                                     "big.bin were not tried."));
            EXPECT_EQ(box.List("dest"), std::vector<std::string>{"small.txt"});
        }
        EXPECT_EQ(summary.failed, 1);
        EXPECT_EQ(box.Read("dest/small.txt"), Text("fits"));
    }
}

// The rest is about what Linux does: errno values, file modes and owners,
// mounts and resource limits. tests/windows has the Windows side.
#ifndef _WIN32
namespace {
// A 1 MiB file system of its own, unmounted before the sandbox goes.
class SmallMount {
public:
    explicit SmallMount(const std::string& path) : m_path(path) {
        if (::geteuid() != 0) {
            m_why = "needs root to mount a 1 MiB tmpfs as a full destination";
            return;
        }
        if (::mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0)
            m_why = std::string("can't mount a 1 MiB tmpfs: ") + std::strerror(errno);
    }
    ~SmallMount() {
        if (m_why.empty()) ::umount2(m_path.c_str(), MNT_DETACH);
    }
    const std::string& WhyNot() const { return m_why; }

private:
    std::string m_path;
    std::string m_why;
};
}  // namespace

// Filled part way by the run (a large file meets the end), or full before
// it starts: either way the run stops at the file that met the end, and a
// file that got nothing leaves nothing behind.
TEST(OutputSafety, AFullDestinationStopsTheRunAndLeavesNothingEmpty) {
    for (const bool fullFromTheStart : {false, true}) {
        SCOPED_TRACE(fullFromTheStart ? "full from the start" : "filled part way");
        const Bytes image = SmallAndBigVolume(true);
        Sandbox box;
        const std::string source = box.Write("source.img", image);
        const std::string dest = box.Folder("dest");
        SmallMount mount(dest);
        if (!mount.WhyNot().empty()) GTEST_SKIP() << mount.WhyNot();
        if (fullFromTheStart) {
            std::ofstream filler(box.Path("dest/filler"), std::ios::binary);
            const std::string block(4096, '\0');
            while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
            }
        }

        Scanned scan(source);
        ASSERT_EQ(scan.records.size(), 3u);

        LogCapture log;
        std::map<std::uint32_t, RetrievalResult> results;
        RetrievalCallbacks callbacks;
        callbacks.onFileDone = [&](const RetrievalResult& r) { results[r.recordNumber] = r; };
        RetrievalSummary summary = RetrieveFiles(scan.drive, scan.records, dest, callbacks);

        const std::uint32_t stoppedAt = fullFromTheStart ? 31 : 32;
        EXPECT_EQ(results[stoppedAt].status, ERROR_DISK_FULL_CODE);
        EXPECT_EQ(results.count(33), 0u) << "tried after the destination was full";
        EXPECT_EQ(summary.stoppedBy, RunStop::DestinationFull);
        EXPECT_EQ(summary.stopStatus, ERROR_DISK_FULL_CODE);
        EXPECT_EQ(summary.failed, 1);
        EXPECT_TRUE(log.Contains(std::string("The retrieval stopped: the destination is full. The files after ") +
                                 (fullFromTheStart ? "small.txt" : "big.bin") + " were not tried."));
        EXPECT_FALSE(fs::exists(box.Path("dest/big.bin")));
        if (fullFromTheStart) {
            EXPECT_EQ(summary.retrieved, 0);
            EXPECT_EQ(box.List("dest"), std::vector<std::string>{"filler"});
        } else {
            EXPECT_EQ(summary.retrieved, 1);
            EXPECT_TRUE(log.Contains("Writing the output file returned error code 112 . Possibly not enough drive space"));
            EXPECT_EQ(box.Read("dest/small.txt"), Text("fits"));
            // The part that fitted no longer looks like the recovered file.
            EXPECT_GT(fs::file_size(box.Path("dest/big.bin.partial")), 0u);
            EXPECT_TRUE(log.Contains("What was written of it is kept as " + dest + "/big.bin.partial ."));
            EXPECT_EQ(box.List("dest"), (std::vector<std::string>{"big.bin.partial", "small.txt"}));
        }
        EXPECT_EQ(box.FilesOutside("dest"), std::vector<std::string>{"source.img"});
        EXPECT_EQ(box.Read("source.img"), image);
    }
}

// The free space of a folder's drive, and of one not made yet (the nearest
// folder that is): what the destination page shows and the retrieval checks.
TEST(OutputSafety, FreeSpaceIsTheDestinationDrivesOwn) {
    Sandbox box;
    const std::string dest = box.Folder("dest");
    SmallMount mount(dest);
    if (!mount.WhyNot().empty()) GTEST_SKIP() << mount.WhyNot();
    std::uint64_t bytes = 0;
    ASSERT_EQ(platform::FreeSpace(dest, bytes), 0u);
    EXPECT_EQ(bytes, 1024u * 1024);
    box.Write("dest/quarter", Bytes(256 * 1024, 1));
    for (const std::string& path : {dest, dest + "/", dest + "/not/made/yet"}) {
        ASSERT_EQ(platform::FreeSpace(path, bytes), 0u) << path;
        EXPECT_EQ(bytes, 768u * 1024) << path;
    }
}

namespace {

// Lowers the largest file this process may write (EFBIG past it, as a file
// system's own limit would give: FAT's 4 GiB, ext4's 16 TiB) for one scope.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_signal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = m_saved;
        lowered.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_signal);
    }

private:
    rlimit m_saved {};
    void (*m_signal)(int) = nullptr;
};

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

uid_t OwnerOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_uid;
}

// Restores the process's own choice of output owner when a test is done.
struct OwnerScope {
    explicit OwnerScope(std::optional<platform::Owner> owner) { platform::SetOutputOwner(owner); }
    ~OwnerScope() { platform::SetOutputOwner(std::nullopt); }
};

bool LogHas(const LogCapture& log, const std::string& part) {
    for (const auto& line : log.lines)
        if (line.find(part) != std::string::npos) return true;
    return false;
}

}  // namespace

TEST(OutputSafety, AFileTooLargeForTheDestinationSaysSoAndIsSetAside) {
    const Bytes image = SmallAndBigVolume();
    Sandbox box;
    const std::string source = box.Write("source.img", image);
    const std::string dest = box.Folder("dest");
    // The clash rules hold for the new name too.
    box.Write("dest/big.bin.partial", Text("mine"));

    Scanned scan(source);
    ASSERT_EQ(scan.records.size(), 2u);

    LogCapture log;
    std::map<std::uint32_t, RetrievalResult> results;
    RetrievalCallbacks callbacks;
    callbacks.onFileDone = [&](const RetrievalResult& r) { results[r.recordNumber] = r; };
    {
        FileSizeLimit limit(64 * 1024);
        RetrieveFiles(scan.drive, scan.records, dest, callbacks);
    }
    EXPECT_EQ(results[31].status, 0u);
    EXPECT_EQ(results[32].status, ERROR_FILE_TOO_LARGE_CODE);
    EXPECT_EQ(StatusText(ERROR_FILE_TOO_LARGE_CODE), "the file is too large for the destination's file system");
    EXPECT_TRUE(LogHas(log, "File too large (errno 27)")) << "the system's own error is logged";
    EXPECT_EQ(results[32].partialPath, dest + "/1_big.bin.partial");
    EXPECT_TRUE(log.Contains("What was written of it is kept as " + dest + "/1_big.bin.partial ."));
    EXPECT_EQ(box.List("dest"), (std::vector<std::string>{"1_big.bin.partial", "big.bin.partial", "small.txt"}));
    EXPECT_EQ(box.Read("dest/big.bin.partial"), Text("mine"));
    EXPECT_LE(fs::file_size(box.Path("dest/1_big.bin.partial")), 64u * 1024);
    EXPECT_EQ(box.Read("source.img"), image);
}

TEST(OutputSafety, SystemErrorsKeepTheirMeaning) {
    const struct {
        int error;
        Status status;
    } cases[] = {
        {ENOENT, ERROR_FILE_NOT_FOUND_CODE}, {EACCES, ERROR_ACCESS_DENIED_CODE},  {EROFS, ERROR_WRITE_PROTECT_CODE},
        {ENOSPC, ERROR_DISK_FULL_CODE},      {EDQUOT, ERROR_DISK_FULL_CODE},      {EFBIG, ERROR_FILE_TOO_LARGE_CODE},
        {EIO, ERROR_IO_DEVICE_CODE},         {ENODEV, ERROR_DEV_NOT_EXIST_CODE},  {ENXIO, ERROR_DEV_NOT_EXIST_CODE},
        {ENOTCONN, ERROR_DEV_NOT_EXIST_CODE}, {EXDEV, ERROR_NOT_SAME_DEVICE_CODE}, {ENOSYS, ERROR_NOT_SUPPORTED_CODE},
        {EOPNOTSUPP, ERROR_NOT_SUPPORTED_CODE}, {EEXIST, ERROR_FILE_EXISTS_CODE}, {ENOMEDIUM, ERROR_NOT_READY_CODE},
        {ELOOP, ERROR_CANT_RESOLVE_FILENAME_CODE}, {EHWPOISON, ERROR_GEN_FAILURE_CODE}, {EPROTO, ERROR_GEN_FAILURE_CODE},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::StatusFromErrno(c.error), c.status) << std::strerror(c.error);
    // No error number passes through as itself: 18, 19 and 38 would read
    // as "no more files", "write protected" and "end of the source", and
    // the MFT load takes the last for an image cut short.
    for (int e = 1; e < 200; ++e) {
        const Status status = platform::StatusFromErrno(e);
        SCOPED_TRACE(std::to_string(e) + " " + std::strerror(e));
        EXPECT_NE(status, ERROR_HANDLE_EOF_CODE);
        EXPECT_NE(status, ERROR_NO_MORE_FILES_CODE);
        if (e != EROFS) {
            EXPECT_NE(status, ERROR_WRITE_PROTECT_CODE);
        }
        EXPECT_EQ(StatusText(status).rfind("error ", 0), std::string::npos) << "no text for code " << status;
    }
    // Where it happens, the log keeps the number and the system's words.
    Sandbox box;
    LogCapture log;
    Status rc = 0;
    EXPECT_EQ(platform::CreateNewFile(box.Path("missing/x.bin"), rc), nullptr);
    EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND_CODE);
    EXPECT_TRUE(log.Contains("Creating " + box.Path("missing/x.bin") + " failed: No such file or directory (errno 2)."));
}

TEST(OutputSafety, OutputsArePrivateAndFoldersThatExistStayAsTheyAre) {
    OwnerScope nobodyElse(std::nullopt);
    const Bytes image = SmallAndBigVolume();
    Sandbox box;
    const std::string source = box.Write("source.img", image);
    box.Folder("chosen");
    ::chmod(box.Path("chosen").c_str(), 0755);
    const std::string dest = box.Path("chosen/new/deeper");
    ASSERT_EQ(platform::MakeDirectories(dest), 0u);
    ASSERT_EQ(platform::MakeDirectories(dest), 0u) << "a second time is no error";

    Scanned scan(source);
    RetrieveFiles(scan.drive, scan.records, dest, {});

    EXPECT_EQ(ModeOf(box.Path("chosen")), 0755u);
    EXPECT_EQ(ModeOf(box.Path("chosen/new")), 0700u);
    EXPECT_EQ(ModeOf(dest), 0700u);
    EXPECT_EQ(ModeOf(dest + "/small.txt"), 0600u);
    EXPECT_EQ(ModeOf(dest + "/big.bin"), 0600u);

    Status rc = 0;
    std::FILE* logFile = platform::OpenLogFile(box.Path("run.log"), {source}, rc);
    ASSERT_NE(logFile, nullptr);
    std::fclose(logFile);
    EXPECT_EQ(ModeOf(box.Path("run.log")), 0600u);

    // A file where a folder should be is no folder.
    box.Write("chosen/file", Text("x"));
    EXPECT_EQ(platform::MakeDirectories(box.Path("chosen/file")), ERROR_DIRECTORY_CODE);
    EXPECT_NE(platform::MakeDirectories(box.Path("chosen/file/below")), 0u);
}

// The folders kept below a destination are entered one by one, never
// through a link planted there (a shared folder) nor past a file; the
// folders beside a refused one are still made.
TEST(OutputSafety, FoldersInsideTheDestinationFollowNoLink) {
    Sandbox box;
    const std::string dest = box.Folder("dest");
    box.Folder("elsewhere");
    std::filesystem::create_symlink(box.Path("elsewhere"), box.Path("dest/link"));
    box.Folder("dest/real");
    std::filesystem::create_symlink(box.Path("elsewhere"), box.Path("dest/real/deeper"));
    box.Write("dest/file", Text("x"));
    struct Case {
        const char* below;
        Status status;
        const char* refused;
    };
    for (const Case& c : {Case{"link/Sub", ERROR_STOPPED_ON_SYMLINK_CODE, "dest/link"},
                          Case{"real/deeper", ERROR_STOPPED_ON_SYMLINK_CODE, "dest/real/deeper"},
                          Case{"file/Sub", ERROR_DIRECTORY_CODE, "dest/file"},
                          Case{"real/new/Sub", 0, ""}}) {
        std::string refused;
        EXPECT_EQ(platform::MakeFoldersInside(dest + "/", c.below, {}, refused), c.status) << c.below;
        EXPECT_EQ(refused, *c.refused ? box.Path(c.refused) : "") << c.below;
    }
    EXPECT_TRUE(std::filesystem::is_directory(box.Path("dest/real/new/Sub")));
    EXPECT_TRUE(std::filesystem::is_empty(box.Path("elsewhere")));
}

TEST(OutputSafety, ARunForSomeoneElseGivesThemWhatItCreates) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody";
    const platform::Owner them{nobody->pw_uid, nobody->pw_gid};
    OwnerScope scope(them);

    const Bytes image = SmallAndBigVolume();
    Sandbox box;
    const std::string source = box.Write("source.img", image);
    box.Folder("chosen");
    box.Write("old.log", Text("earlier run\n"));
    const std::string dest = box.Path("chosen/new/deeper");
    ASSERT_EQ(platform::MakeDirectories(dest), 0u);
    Scanned scan(source);
    RetrieveFiles(scan.drive, scan.records, dest, {});
    Status rc = 0;
    for (const char* name : {"new.log", "old.log"}) {
        std::FILE* f = platform::OpenLogFile(box.Path(name), {source}, rc);
        ASSERT_NE(f, nullptr) << name;
        std::fclose(f);
    }

    for (const std::string& made : {box.Path("chosen/new"), dest, dest + "/small.txt", dest + "/big.bin",
                                    box.Path("new.log")}) {
        SCOPED_TRACE(made);
        EXPECT_EQ(OwnerOf(made), them.uid);
        struct stat st {};
        ASSERT_EQ(::lstat(made.c_str(), &st), 0);
        EXPECT_EQ(st.st_gid, them.gid);
    }
    EXPECT_EQ(OwnerOf(box.Path("chosen")), 0u) << "a folder that existed is not given away";
    EXPECT_EQ(OwnerOf(box.Path("old.log")), 0u) << "nor a log that existed";
}

TEST(OutputSafety, OnlyARealOtherUserIsHandedTheOutputs) {
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody";
    const std::string uid = std::to_string(nobody->pw_uid);
    const std::string gid = std::to_string(nobody->pw_gid);
    // A gid no group has (nor nobody's primary one).
    const std::string noGroup = "4000000000";
    const platform::Owner them{nobody->pw_uid, nobody->pw_gid};
    const struct {
        const char* sudoUid;
        const char* sudoGid;
        const char* pkexecUid;
        std::optional<platform::Owner> owner;
    } cases[] = {
        {uid.c_str(), gid.c_str(), nullptr, them},
        {uid.c_str(), nullptr, nullptr, them},
        {uid.c_str(), noGroup.c_str(), nullptr, them},
        {uid.c_str(), "x1", nullptr, them},
        {nullptr, nullptr, uid.c_str(), them},
        {"", nullptr, uid.c_str(), them},
        {"0", "0", nullptr, std::nullopt},
        {nullptr, nullptr, "0", std::nullopt},
        {"-1", nullptr, nullptr, std::nullopt},
        {"4294967295", nullptr, nullptr, std::nullopt},
        {"+65534", nullptr, nullptr, std::nullopt},
        {"65534 ", nullptr, nullptr, std::nullopt},
        {"3999999999", nullptr, nullptr, std::nullopt},  // no such user
        {"bogus", nullptr, uid.c_str(), std::nullopt},   // sudo said something odd: trust neither
        {nullptr, nullptr, nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.sudoUid ? c.sudoUid : "(unset)") + " / " + (c.sudoGid ? c.sudoGid : "(unset)") +
                     " / " + (c.pkexecUid ? c.pkexecUid : "(unset)"));
        EXPECT_EQ(platform::InvokingUserFrom(c.sudoUid, c.sudoGid, c.pkexecUid), c.owner);
    }
}

TEST(OutputSafety, ARenameNeverReplacesAndTimesAreSetOnTheOpenFile) {
    Sandbox box;
    box.Write("a", Text("a"));
    box.Write("b", Text("b"));
    EXPECT_EQ(platform::RenameNoReplace(box.Path("a"), box.Path("b")), ERROR_FILE_EXISTS_CODE);
    EXPECT_EQ(box.Read("b"), Text("b"));
    EXPECT_EQ(platform::RenameNoReplace(box.Path("a"), box.Path("c")), 0u);
    EXPECT_EQ(box.List(""), (std::vector<std::string>{"b", "c"}));

    // FILETIME ticks: 2021-01-01 12:00:00.5 UTC, and 1960-06-01 (before
    // the Unix epoch). 0 leaves a time as it was.
    constexpr std::uint64_t k2021 = 132539760005000000ull;
    constexpr std::uint64_t k1960 = 113419872000000000ull;
    Status rc = 0;
    auto file = platform::CreateNewFile(box.Path("timed"), rc);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(file->SetTimes(k1960, k2021, k1960), 0u);
    ASSERT_EQ(file->SetTimes(0, 0, 0), 0u);
    ASSERT_EQ(file->Close(), 0u);
    struct stat st {};
    ASSERT_EQ(::stat(box.Path("timed").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1609502400);
    EXPECT_EQ(st.st_mtim.tv_nsec, 500000000);
    EXPECT_EQ(st.st_atim.tv_sec, -302486400);
    EXPECT_EQ(st.st_atim.tv_nsec, 0);

    platform::MemoryOutputFile memory(16);
    EXPECT_EQ(memory.WriteAt(2, Text("ab")), 0u);
    EXPECT_EQ(memory.WriteAt(15, Text("ab")), ERROR_DISK_FULL_CODE);
    EXPECT_EQ(memory.SetTimes(1, 2, 3), 0u);
    EXPECT_EQ(memory.SetTimes(0, 5, 0), 0u);
    EXPECT_EQ(memory.Close(), 0u);
    EXPECT_EQ(memory.Bytes(), (Bytes{0, 0, 'a', 'b'}));
    EXPECT_EQ(memory.CreationTime(), 1u);
    EXPECT_EQ(memory.ModificationTime(), 5u);
    EXPECT_EQ(memory.AccessTime(), 3u);
    EXPECT_TRUE(memory.Closed());
}

// Keeping the original folders: each file in its own folder, created private
// like every output; a folder that can't be made fails its file alone.
TEST(OutputSafety, KeepingFoldersPutsEachFileInItsOwnPrivateFolder) {
    OwnerScope nobodyElse(std::nullopt);
    VolumeBuilder v;
    const auto rs = v.RecordSize();
    v.SetRecord(30, DeletedFile(rs, u"a.txt", ResidentData(Text("first"))));
    v.SetRecord(31, DeletedFile(rs, u"b.txt", ResidentData(Text("second"))));
    v.SetRecord(32, DeletedFile(rs, u"a.txt", ResidentData(Text("third"))));
    v.SetRecord(33, DeletedFile(rs, u"a.txt", ResidentData(Text("fourth"))));
    Sandbox box;
    const std::string source = box.Write("source.img", v.Build());
    const std::string dest = box.Folder("dest");
    box.Folder("dest/Users");
    box.Write("dest/Users/u", Text("in the way"));
    Scanned scan(source);
    ASSERT_EQ(scan.records.size(), 4u);
    scan.records[0]->folder = "/Docs/old";
    scan.records[1]->folder = std::nullopt;
    scan.records[2]->folder = "/Docs/old";
    scan.records[2]->originalPath = "C:\\Users\\u\\a.txt";
    scan.records[3]->folder = "/Docs/old";

    std::vector<RetrievalResult> results;
    std::vector<int> indices;
    RetrievalCallbacks callbacks;
    callbacks.onFileStarted = [&](const std::string&, int index) { indices.push_back(index); };
    callbacks.onFileDone = [&](const RetrievalResult& r) { results.push_back(r); };
    const RetrievalSummary summary = RetrieveFiles(scan.drive, scan.records, dest, callbacks, true);
    EXPECT_EQ(summary.retrieved, 3);
    EXPECT_EQ(summary.failed, 1);
    EXPECT_EQ(indices, (std::vector<int>{1, 2, 3, 4}));
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0].outputPath, dest + "/Docs/old/a.txt");
    EXPECT_EQ(results[1].outputPath, dest + "/folder unknown/b.txt");
    EXPECT_TRUE(results[2].folderFailed);
    EXPECT_NE(results[2].status, 0u);
    EXPECT_EQ(results[2].outputPath, dest + "/Users/u");
    // Clashes are numbered with the run's one counter, folder or not.
    EXPECT_EQ(results[3].outputPath, dest + "/Docs/old/1_a.txt");
    EXPECT_EQ(box.Read("dest/Docs/old/a.txt"), Text("first"));
    EXPECT_EQ(box.Read("dest/Docs/old/1_a.txt"), Text("fourth"));
    EXPECT_EQ(box.Read("dest/folder unknown/b.txt"), Text("second"));
    EXPECT_EQ(box.Read("dest/Users/u"), Text("in the way"));
    EXPECT_EQ(ModeOf(dest + "/Docs"), 0700u);
    EXPECT_EQ(ModeOf(dest + "/Docs/old"), 0700u);
    EXPECT_EQ(ModeOf(dest + "/folder unknown"), 0700u);
    EXPECT_EQ(box.FilesOutside("dest"), std::vector<std::string>{"source.img"});
}

// Someone who may write in a shared destination swaps a folder the run has
// entered and checked for a link to elsewhere (the source's mount, say):
// nothing is created, set aside or removed through it.
TEST(OutputSafety, AFolderSwappedForALinkAfterItWasEnteredIsNotWrittenThrough) {
    namespace fs = std::filesystem;
    Sandbox box;
    const std::string dest = box.Folder("dest");
    box.Folder("elsewhere");
    box.Write("elsewhere/victim.txt", Text("keep"));
    const auto swap = [&](const char* folder, const char* aside) {
        fs::rename(box.Path(folder), box.Path(aside));
        fs::create_directory_symlink(box.Path("elsewhere"), box.Path(folder));
    };
    {
        const platform::EnteredFoldersScope scope;
        std::string refused;
        ASSERT_EQ(platform::MakeFoldersInside(dest, "Docs", {}, refused), 0u);
        swap("dest/Docs", "dest/Moved");
        Status rc = 0;
        EXPECT_EQ(platform::CreateNewFile(dest + "/Docs/a.txt", rc), nullptr);
        EXPECT_EQ(rc, ERROR_STOPPED_ON_SYMLINK_CODE);
        EXPECT_EQ(platform::RenameNoReplace(dest + "/Docs/victim.txt", dest + "/Docs/a.partial"),
                  ERROR_STOPPED_ON_SYMLINK_CODE);
        EXPECT_EQ(platform::RemoveFile(dest + "/Docs/victim.txt"), ERROR_STOPPED_ON_SYMLINK_CODE);
        // The folder entered, put back, is written as before.
        fs::remove(box.Path("dest/Docs"));
        fs::rename(box.Path("dest/Moved"), box.Path("dest/Docs"));
        auto file = platform::CreateNewFile(dest + "//Docs/a.txt", rc);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->Close(), 0u);
        EXPECT_EQ(platform::RenameNoReplace(dest + "/Docs/a.txt", dest + "/Docs/a.partial"), 0u);
        EXPECT_EQ(platform::RemoveFile(dest + "/Docs/a.partial"), 0u);
    }
    EXPECT_EQ(box.List("elsewhere"), std::vector<std::string>{"victim.txt"});
    EXPECT_EQ(box.Read("elsewhere/victim.txt"), Text("keep"));

    // A whole run: the folder is swapped once the run has entered it and
    // the first file is about to be written; both its files fail there.
    VolumeBuilder v;
    const auto rs = v.RecordSize();
    v.SetRecord(30, DeletedFile(rs, u"a.txt", ResidentData(Text("first"))));
    v.SetRecord(31, DeletedFile(rs, u"b.txt", ResidentData(Text("second"))));
    const std::string source = box.Write("source.img", v.Build());
    Scanned scan(source);
    ASSERT_EQ(scan.records.size(), 2u);
    for (FileDetail* record : scan.records) record->folder = "/Fotos";
    RetrievalCallbacks callbacks;
    callbacks.onFileStarted = [&](const std::string&, int index) {
        if (index == 1) swap("dest/Fotos", "dest/Fotos.moved");
    };
    const RetrievalSummary summary = RetrieveFiles(scan.drive, scan.records, dest, callbacks, true);
    EXPECT_EQ(summary.retrieved, 0);
    EXPECT_EQ(summary.failed, 2);
    EXPECT_EQ(box.List("elsewhere"), std::vector<std::string>{"victim.txt"});
    EXPECT_TRUE(fs::is_empty(box.Path("dest/Fotos.moved")));
}
#endif  // _WIN32
