// What a recovery may do to the destination: create new files inside it and
// nothing else. It never replaces or writes through what is already there,
// and a destination that fills up fails the file being written with a clear
// code while the run goes on with the next one.
#include "ErrorCodes.h"
#include "NTFSDrive.h"
#include "RetrievalRun.h"
#include "fixtures/LogCapture.h"
#include "fixtures/NtfsBuilder.h"

#include "Sandbox.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include <sys/mount.h>
#include <unistd.h>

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
    fs::create_symlink(box.Path("outside.txt"), box.Path("dest/link.txt"));
    fs::create_symlink(box.Path("nowhere.txt"), box.Path("dest/dangling.txt"));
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

TEST(OutputSafety, AFullDestinationFailsThatFileClearlyAndTheRunGoesOn) {
    VolumeBuilder v(4096, 1024, 64, 1024);
    const auto rs = v.RecordSize();
    const Bytes big = Pattern(2 * 1024 * 1024, 3);
    v.WriteClusters(200, big);
    v.SetRecord(31, DeletedFile(rs, u"small.txt", ResidentData(Text("fits"))));
    v.SetRecord(32, DeletedFile(rs, u"big.bin", NonResidentData(EncodeRunList({{512, 200}}), 0, 511, big.size(), big.size(), big.size())));
    v.SetRecord(33, DeletedFile(rs, u"empty.txt", ResidentData({})));
    const Bytes image = v.Build();

    Sandbox box;
    const std::string source = box.Write("source.img", image);
    const std::string dest = box.Folder("dest");
    SmallMount mount(dest);
    if (!mount.WhyNot().empty()) GTEST_SKIP() << mount.WhyNot();

    CNTFSDrive drive;
    ASSERT_EQ(drive.ReadVolume(source), 0u);
    DeletedFileHashMap map(10);
    auto records = Scan(drive, map);
    ASSERT_EQ(records.size(), 3u);

    LogCapture log;
    std::map<std::uint32_t, Status> status;
    RetrievalCallbacks callbacks;
    callbacks.onFileDone = [&](const RetrievalResult& r) { status[r.recordNumber] = r.status; };
    RetrievalSummary summary = RetrieveFiles(drive, records, dest, callbacks);

    EXPECT_EQ(status[31], 0u);
    EXPECT_EQ(status[32], ERROR_DISK_FULL_CODE);
    EXPECT_EQ(status[33], 0u);
    EXPECT_EQ(summary.retrieved, 2);
    EXPECT_EQ(summary.failed, 1);
    EXPECT_TRUE(log.Contains("Writing the output file returned error code 112 . Possibly not enough drive space"));
    EXPECT_TRUE(log.Contains("Extracting file '" + dest + "/big.bin' FAILED!!!"));
    EXPECT_TRUE(log.Contains("Undeleting of " + dest + "/empty.txt SUCCESSFULL."));
    EXPECT_EQ(box.Read("dest/small.txt"), Text("fits"));
    EXPECT_TRUE(fs::exists(box.Path("dest/empty.txt")));
    EXPECT_EQ(box.FilesOutside("dest"), std::vector<std::string>{"source.img"});
    EXPECT_EQ(box.Read("source.img"), image);
}
