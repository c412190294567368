// Whole volumes built in memory: what the drive lists and what it writes,
// for sound layouts and for damaged ones.
#include "core/ErrorCodes.h"
#include "drive/NTFSDrive.h"
#include "fixtures/LogCapture.h"
#include "fixtures/NtfsBuilder.h"
#include "fixtures/TempFolder.h"
#include "mft/FileDetail.h"
#include "platform/PlatformDevice.h"
#include "platform/PlatformHost.h"
#include "recovery/RetrievalRun.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <fstream>
#include <iterator>
#include <thread>

using namespace kalvero;
using namespace kalvero::test;
namespace fs = std::filesystem;

namespace {

class TempDir {
public:
    TempDir() {
        path = NewTempFolder("kalvero-test");
    }
    ~TempDir() { fs::remove_all(path); }
    std::string File(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}


std::map<std::uint32_t, std::string> Listed(CNTFSDrive& drive) {
    DeletedFileHashMap map(10);
    EXPECT_EQ(drive.GetFileList(map), 0u);
    std::map<std::uint32_t, std::string> out;
    for (auto& [n, d] : map) out[n] = d->fileName;
    return out;
}

// Every case runs on a source read like a device (the MFT read once into
// memory) and on one read like an image file (records read where they lie).
class Drive : public ::testing::TestWithParam<bool> {
protected:
    Status Open(CNTFSDrive& drive, const Bytes& volume) {
        return drive.ReadVolume(platform::MemoryVolume(volume, GetParam()));
    }
};

}  // namespace

TEST_P(Drive, ListsDeletedOrdinaryFilesOnlyAndWalksPastEmptyAndDamagedSlots) {
    VolumeBuilder v;
    const auto rs = v.RecordSize();
    v.SetRecord(24, DeletedFile(rs, u"first.txt", ResidentData(Bytes(5, 'a'))));
    v.SetRecord(25, MakeRecord(rs, kInUse, {StandardInformation(0x20), FileName(u"live.txt"), ResidentData({})}));
    v.SetRecord(26, DeletedFile(rs, u"hidden.txt", ResidentData({}), 0x22));
    v.SetRecord(27, DeletedFile(rs, u"system.txt", ResidentData({}), 0x24));
    v.SetRecord(28, MakeRecord(rs, kDirectory, {StandardInformation(0x10), FileName(u"olddir", 1, 0x10000000), IndexRoot()}));
    // 29 stays zero-filled: an empty slot in the middle of the MFT.
    Bytes baad = DeletedFile(rs, u"baad.txt", ResidentData({}));
    baad[0] = 'B', baad[1] = 'A', baad[2] = 'A', baad[3] = 'D';
    v.SetRecord(30, baad);
    Bytes torn = DeletedFile(rs, u"torn.txt", ResidentData({}));
    torn[1022] ^= 0x55;
    v.SetRecord(31, torn);
    v.SetRecord(32, MakeRecord(rs, 0, {StandardInformation(0x20)}));  // no name
    // Hidden after creation: $FILE_NAME still says Archive, $STANDARD_INFORMATION is right.
    v.SetRecord(33, MakeRecord(rs, 0, {StandardInformation(0x22), FileName(u"stale.txt", 1, 0x20), ResidentData({})}));
    v.SetRecord(63, DeletedFile(rs, u"last.txt", ResidentData(Bytes(3, 'z')), 0x1 | 0x20));
    CNTFSDrive drive;
    ASSERT_EQ(Open(drive, v.Build()), 0u);
    EXPECT_EQ(drive.RecordCount(), 64u);

    LogCapture log;
    DeletedFileHashMap map(10);
    ASSERT_EQ(drive.GetFileList(map), 0u);
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at(24)->fileName, "first.txt");
    EXPECT_EQ(map.at(24)->attributeText, "Deleted");
    EXPECT_EQ(map.at(24)->fileSize, 5u);
    EXPECT_EQ(map.at(24)->clusterCount, 1u);
    EXPECT_EQ(map.at(63)->attributeText, "Read Only-Deleted");
    EXPECT_EQ(map.at(63)->recordNumber, 63u);
    EXPECT_TRUE(log.Contains("No more files to add to the list"));
    EXPECT_GE(drive.SkippedRecords(), 3u);  // 29, 30, 31 and the unused tail
}

TEST_P(Drive, NeverListsRecordsBelow24EvenWhenDeleted) {
    VolumeBuilder v;
    v.SetRecord(23, DeletedFile(v.RecordSize(), u"looks-deleted.txt", ResidentData({})));
    v.SetRecord(24, DeletedFile(v.RecordSize(), u"xp-era.txt", ResidentData({})));
    CNTFSDrive drive;
    ASSERT_EQ(Open(drive, v.Build()), 0u);
    auto listed = Listed(drive);
    EXPECT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed.count(24), 1u);
}

TEST_P(Drive, PrefersTheLongNameOverTheDosNameInEitherOrder) {
    VolumeBuilder v;
    const auto rs = v.RecordSize();
    v.SetRecord(40, MakeRecord(rs, 0, {StandardInformation(0x20), FileName(u"REPORT~1.DOC", 2),
                                       FileName(u"Quarterly report.doc", 1), ResidentData({})}));
    v.SetRecord(41, MakeRecord(rs, 0, {StandardInformation(0x20), FileName(u"Quarterly report.doc", 1),
                                       FileName(u"REPORT~1.DOC", 2), ResidentData({})}));
    v.SetRecord(42, MakeRecord(rs, 0, {StandardInformation(0x20), FileName(u"ONLYDOS.TXT", 2), ResidentData({})}));
    v.SetRecord(43, MakeRecord(rs, 0, {StandardInformation(0x20),
                                       FileName(u"\u041F\u0440\u0438\u0432\u0435\u0442 \U0001F600.txt"), ResidentData({})}));
    CNTFSDrive drive;
    ASSERT_EQ(Open(drive, v.Build()), 0u);
    auto listed = Listed(drive);
    EXPECT_EQ(listed[40], "Quarterly report.doc");
    EXPECT_EQ(listed[41], "Quarterly report.doc");
    EXPECT_EQ(listed[42], "ONLYDOS.TXT");
    EXPECT_EQ(listed[43], "Привет 😀.txt");
}

TEST_P(Drive, WritesResidentFragmentedSparseAndPartlyInitializedData) {
    VolumeBuilder v(4096, 1024, 64, 256);
    const auto rs = v.RecordSize();
    const std::uint32_t cs = v.ClusterSize();
    const std::uint64_t free = v.FirstFreeCluster();
    // Resident, crossing the first 512-byte stride: only right with fixups applied.
    Bytes small = Pattern(700, 1);
    v.SetRecord(30, DeletedFile(rs, u"small.bin", ResidentData(small)));
    // Three fragments, out of order on disk, the last one partly used.
    Bytes frag = Pattern(5 * cs + 123, 2);
    auto slice = [&](std::size_t from, std::size_t n) {
        Bytes b(frag.begin() + static_cast<std::ptrdiff_t>(from),
                frag.begin() + static_cast<std::ptrdiff_t>(std::min(frag.size(), from + n)));
        return b;
    };
    v.WriteClusters(free + 20, slice(0, 2 * cs));
    v.WriteClusters(free + 5, slice(2 * cs, 3 * cs));
    v.WriteClusters(free + 40, slice(5 * cs, cs));
    v.SetRecord(31, DeletedFile(rs, u"frag.bin",
                                NonResidentData(EncodeRunList({{2, std::int64_t(free + 20)}, {3, std::int64_t(free + 5)},
                                                               {1, std::int64_t(free + 40)}}),
                                                0, 5, 6 * cs, frag.size(), frag.size())));
    // Sparse middle.
    Bytes head = Pattern(cs, 3), tail = Pattern(cs, 4);
    v.WriteClusters(free + 50, head);
    v.WriteClusters(free + 51, tail);
    v.SetRecord(32, DeletedFile(rs, u"sparse.bin",
                                NonResidentData(EncodeRunList({{1, std::int64_t(free + 50)}, {3, -1}, {1, std::int64_t(free + 51)}}),
                                                0, 4, 5 * cs, 5 * cs, 5 * cs, 0x8000)));
    // Only the first 1000 bytes were ever written; the rest reads as zeros.
    v.WriteClusters(free + 60, Pattern(2 * cs, 5));
    v.SetRecord(33, DeletedFile(rs, u"uninit.bin",
                                NonResidentData(EncodeRunList({{2, std::int64_t(free + 60)}}), 0, 1, 2 * cs, 2 * cs - 10, 1000)));
    v.SetRecord(34, DeletedFile(rs, u"empty.bin", ResidentData({})));
    v.SetRecord(35, DeletedFile(rs, u"emptynr.bin", NonResidentData(EncodeRunList({}), 0, ~0ull, 0, 0, 0)));

    CNTFSDrive drive;
    ASSERT_EQ(Open(drive, v.Build()), 0u);
    TempDir dir;
    auto get = [&](std::uint32_t record, const std::string& name) {
        std::uint64_t written = 0;
        EXPECT_EQ(drive.RetreiveAndWriteFileToDestination(record, dir.File(name), &written), 0u) << name;
        Bytes b = ReadAll(dir.File(name));
        EXPECT_EQ(written, b.size());
        return b;
    };
    EXPECT_EQ(get(30, "small.bin"), small);
    EXPECT_EQ(get(31, "frag.bin"), frag);
    Bytes sparse(5 * cs, 0);
    std::copy(head.begin(), head.end(), sparse.begin());
    std::copy(tail.begin(), tail.end(), sparse.begin() + 4 * cs);
    EXPECT_EQ(get(32, "sparse.bin"), sparse);
    Bytes uninit = Pattern(2 * cs, 5);
    uninit.resize(2 * cs - 10);
    std::fill(uninit.begin() + 1000, uninit.end(), 0);
    EXPECT_EQ(get(33, "uninit.bin"), uninit);
    EXPECT_TRUE(get(34, "empty.bin").empty());
    EXPECT_TRUE(get(35, "emptynr.bin").empty());

    std::vector<std::uint8_t> data;
    std::uint32_t length = 0;
    ASSERT_EQ(drive.Read_File(31, data, length), 0u);
    EXPECT_EQ(length, frag.size());
    EXPECT_EQ(data, frag);
}

namespace {

// A resident $Bitmap: every cluster up to the end of the MFT in use, the
// rest free.
void MarkInUseUpToTheFreeClusters(VolumeBuilder& v) {
    Bytes bits(32, 0);
    for (std::uint64_t c = 0; c < v.FirstFreeCluster(); ++c)
        bits[c / 8] = static_cast<std::uint8_t>(bits[c / 8] | (1u << (c % 8)));
    v.SetRecord(6, MakeRecord(v.RecordSize(), kInUse,
                              {StandardInformation(0x6), FileName(u"$Bitmap", 3, 0x6), ResidentData(bits)}));
}

}  // namespace

TEST_P(Drive, ClustersANewerDeletedFileWasWrittenOverAreNotCountedIntact) {
    VolumeBuilder v(4096, 1024, 64, 256);
    const auto rs = v.RecordSize();
    const std::uint32_t cs = v.ClusterSize();
    const std::uint64_t free = v.FirstFreeCluster();
    MarkInUseUpToTheFreeClusters(v);
    const std::uint64_t older = 0x01D9000000000000ull, newer = older + 10'000'000;
    auto file = [&](const std::u16string& name, std::uint64_t time, std::uint64_t lcn, std::uint64_t clusters,
                    std::uint32_t attributes = 0x20) {
        return MakeRecord(rs, 0, {StandardInformation(attributes, time), FileName(name),
                                  NonResidentData(EncodeRunList({{clusters, std::int64_t(lcn)}}), 0, clusters - 1,
                                                  clusters * cs, clusters * cs, clusters * cs)});
    };
    // A photo saved over two thirds of an older one, both deleted since.
    v.SetRecord(24, file(u"old.jpg", older, free + 10, 6));
    v.SetRecord(25, file(u"new.jpg", newer, free + 12, 4));
    // A hidden temporary file, never listed, written over the whole of one.
    v.SetRecord(26, file(u"~tmp", newer, free + 30, 2, 0x22));
    v.SetRecord(27, file(u"under.txt", older, free + 30, 2));
    v.SetRecord(28, file(u"alone.txt", older, free + 40, 2));
    CNTFSDrive drive;
    ASSERT_EQ(Open(drive, v.Build()), 0u);
    DeletedFileHashMap map(10);
    ASSERT_EQ(drive.GetFileList(map), 0u);
    ASSERT_TRUE(drive.HasClusterBitmap());
    ASSERT_EQ(map.size(), 4u);
    EXPECT_EQ(map.at(24)->state, FileState::PartlyOverwritten);
    EXPECT_EQ(map.at(24)->recoverable, 33u);
    EXPECT_EQ(map.at(25)->state, FileState::Excellent);
    EXPECT_EQ(map.at(27)->state, FileState::Overwritten);
    EXPECT_EQ(map.at(28)->state, FileState::Excellent);
}

// The builder's volume has 255 clusters (2,047 sectors of 512 bytes, 8 to a
// cluster). A $Bitmap a few bits short of them still tells the state of
// every file whose clusters it covers; only a file with clusters past it is
// unknown. Clusters past the volume's end are known to be taken, whatever
// the $Bitmap's length.
TEST_P(Drive, ABitmapShortOfTheVolumeGivesStatesForTheClustersItCovers) {
    struct Case {
        const char* what;
        std::size_t bitmapBytes;
        FileState covered, beyond, pastTheEnd;
    };
    for (const Case& c : {Case{"whole", 32, FileState::Excellent, FileState::Excellent, FileState::PartlyOverwritten},
                          Case{"short", 30, FileState::Excellent, FileState::Unknown, FileState::Unknown}}) {
        SCOPED_TRACE(c.what);
        VolumeBuilder v(4096, 1024, 64, 256);
        const auto rs = v.RecordSize();
        const std::uint32_t cs = v.ClusterSize();
        const std::uint64_t free = v.FirstFreeCluster();
        Bytes bits(c.bitmapBytes, 0);
        for (std::uint64_t c2 = 0; c2 < free; ++c2) bits[c2 / 8] = static_cast<std::uint8_t>(bits[c2 / 8] | (1u << (c2 % 8)));
        v.SetRecord(6, MakeRecord(rs, kInUse, {StandardInformation(0x6), FileName(u"$Bitmap", 3, 0x6), ResidentData(bits)}));
        auto file = [&](const std::u16string& name, std::uint64_t lcn, std::uint64_t clusters) {
            return DeletedFile(rs, name, NonResidentData(EncodeRunList({{clusters, std::int64_t(lcn)}}), 0, clusters - 1,
                                                         clusters * cs, clusters * cs, clusters * cs));
        };
        v.SetRecord(24, file(u"covered.bin", free + 10, 4));
        v.SetRecord(25, file(u"beyond.bin", 238, 4));          // 240 and 241 lie past a short $Bitmap
        v.SetRecord(26, file(u"past-the-end.bin", 250, 10));   // 255-259 lie past the volume
        CNTFSDrive drive;
        LogCapture log;
        ASSERT_EQ(Open(drive, v.Build()), 0u);
        DeletedFileHashMap map(10);
        ASSERT_EQ(drive.GetFileList(map), 0u);
        ASSERT_TRUE(drive.HasClusterBitmap());
        ASSERT_EQ(map.size(), 3u);
        EXPECT_EQ(map.at(24)->state, c.covered);
        EXPECT_EQ(map.at(25)->state, c.beyond);
        EXPECT_EQ(map.at(26)->state, c.pastTheEnd);
        EXPECT_EQ(log.Contains("The volume's $Bitmap covers 240 of its 255 clusters; the states of files with clusters "
                               "past them are unknown."),
                  c.bitmapBytes == 30);
    }
}

// A "/" NTFS never writes in a name, forged into a folder's: the listing
// shows it escaped rather than as two folders, and keeping the folders
// makes one folder of it, never a folder where there was none.
TEST_P(Drive, ASlashInAFoldersNameIsOneFolderShownEscaped) {
    VolumeBuilder v;
    const auto rs = v.RecordSize();
    auto folder = [&](const std::u16string& name, std::uint64_t parent) {
        return MakeRecord(rs, kInUse | kDirectory,
                          {StandardInformation(0x10), FileName(name, 1, 0x10000000, 0, 0, parent), IndexRoot()});
    };
    v.SetRecord(24, folder(u"a/b", 5));
    v.SetRecord(25, folder(u"c", 24));
    v.SetRecord(26, folder(u"../..", 5));
    v.SetRecord(30, MakeRecord(rs, 0, {StandardInformation(0x20), FileName(u"f.txt", 1, 0x20, 3, 3, 25), ResidentData(Bytes(3, 'f'))}));
    v.SetRecord(31, MakeRecord(rs, 0, {StandardInformation(0x20), FileName(u"g.txt", 1, 0x20, 3, 3, 26), ResidentData(Bytes(3, 'g'))}));
    CNTFSDrive drive;
    ASSERT_EQ(Open(drive, v.Build()), 0u);
    DeletedFileHashMap map(10);
    ASSERT_EQ(drive.GetFileList(map), 0u);
    ASSERT_EQ(map.count(30), 1u);
    ASSERT_EQ(map.count(31), 1u);
    EXPECT_EQ(map.at(30)->folder.Path(), "/a\\x2fb/c");
    EXPECT_EQ(map.at(31)->folder.Path(), "/..\\x2f..");
    const std::string sep(1, platform::kPathSeparator);
    EXPECT_EQ(TreeFolder("out", *map.at(30), 255), "out" + sep + "a b" + sep + "c");
    // Dots and spaces alone are no name Windows keeps: the file's record names it.
    EXPECT_EQ(TreeFolder("out", *map.at(31), 255), "out" + sep + "record_31");
}

TEST_P(Drive, FollowsTheAttributeListIntoExtensionRecords) {
    VolumeBuilder v(4096, 1024, 64, 256);
    const auto rs = v.RecordSize();
    const std::uint32_t cs = v.ClusterSize();
    const std::uint64_t free = v.FirstFreeCluster();
    Bytes content = Pattern(4 * cs - 7, 9);
    for (int i = 0; i < 4; ++i)
        v.WriteClusters(free + 10 * i, Bytes(content.begin() + i * cs, content.begin() + std::min<std::size_t>(content.size(), (i + 1) * cs)));
    // VCN 0-1 in extension record 45, VCN 2-3 in extension record 46; the
    // base record holds only the list.
    v.SetRecord(44, MakeRecord(rs, 0, {StandardInformation(0x20), AttributeListAttr({{0x10, 0, 44}, {0x30, 0, 44}, {0x80, 2, 46}, {0x80, 0, 45}}),
                                      FileName(u"listed.bin")}));
    v.SetRecord(45, MakeRecord(rs, 0, {NonResidentData(EncodeRunList({{1, std::int64_t(free)}, {1, std::int64_t(free + 10)}}), 0, 1, 4 * cs, content.size(), content.size())}, 44));
    v.SetRecord(46, MakeRecord(rs, 0, {NonResidentData(EncodeRunList({{1, std::int64_t(free + 20)}, {1, std::int64_t(free + 30)}}), 2, 3, 0, 0, 0)}, 44));
    // Same layout, but the second extension record was reused by another file.
    v.SetRecord(47, MakeRecord(rs, 0, {StandardInformation(0x20), AttributeListAttr({{0x80, 0, 45}, {0x80, 2, 48}}), FileName(u"broken.bin")}));
    v.SetRecord(48, MakeRecord(rs, kInUse, {StandardInformation(0x20), FileName(u"newcomer.txt"), ResidentData(Bytes(4, 'n'))}));

    CNTFSDrive drive;
    ASSERT_EQ(Open(drive, v.Build()), 0u);
    DeletedFileHashMap map(10);
    ASSERT_EQ(drive.GetFileList(map), 0u);
    ASSERT_EQ(map.count(44), 1u);
    EXPECT_EQ(map.at(44)->fileSize, content.size());
    EXPECT_EQ(map.count(45), 0u);  // extension records are not files

    TempDir dir;
    ASSERT_EQ(drive.RetreiveAndWriteFileToDestination(44, dir.File("listed.bin")), 0u);
    EXPECT_EQ(ReadAll(dir.File("listed.bin")), content);
    // Half the runs are gone: an error, never a silent success.
    EXPECT_EQ(drive.RetreiveAndWriteFileToDestination(47, dir.File("broken.bin")), ERROR_FILE_CORRUPT_CODE);
}

// A recovered file carries the times $STANDARD_INFORMATION gives, not the
// time of the rescue.
TEST_P(Drive, RecoveredFilesGetTheirModificationAndAccessTimes) {
    VolumeBuilder v;
    const std::uint64_t ticks = 0x01D9123456789A00ull;   // FILETIME, 100 ns since 1601
    v.SetRecord(30, MakeRecord(1024, 0, {StandardInformation(0x20, ticks), FileName(u"dated.txt"), ResidentData(Bytes(9, 't'))}));
    CNTFSDrive drive;
    ASSERT_EQ(Open(drive, v.Build()), 0u);
    TempDir dir;
    ASSERT_EQ(drive.RetreiveAndWriteFileToDestination(30, dir.File("dated.txt")), 0u);
#ifndef _WIN32  // Windows' times: tests/windows (Win32Platform)
    struct stat st {};
    ASSERT_EQ(::stat(dir.File("dated.txt").c_str(), &st), 0);
    // The builder's four times are ticks, ticks + 1, + 2 and + 3 (created,
    // modified, MFT changed, accessed).
    auto unixNs = [](std::uint64_t t) { return static_cast<std::int64_t>(t - 116444736000000000ull) * 100; };
    EXPECT_EQ(std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec, unixNs(ticks + 1));
    EXPECT_EQ(std::int64_t{st.st_atim.tv_sec} * 1000000000 + st.st_atim.tv_nsec, unixNs(ticks + 3));
#endif
}

TEST_P(Drive, RetrievalNeverOverwritesAndReportsMissingFolders) {
    VolumeBuilder v;
    v.SetRecord(30, DeletedFile(v.RecordSize(), u"a.txt", ResidentData(Bytes(10, 'a'))));
    CNTFSDrive drive;
    TempDir dir;
    LogCapture log;
    EXPECT_EQ(drive.RetreiveAndWriteFileToDestination(30, dir.File("a.txt")), ERROR_INVALID_ACCESS_CODE);
    ASSERT_EQ(Open(drive, v.Build()), 0u);
    ASSERT_EQ(drive.RetreiveAndWriteFileToDestination(30, dir.File("a.txt")), 0u);
    std::ofstream(dir.File("a.txt"), std::ios::app) << "mine";
    EXPECT_EQ(drive.RetreiveAndWriteFileToDestination(30, dir.File("a.txt")), ERROR_FILE_EXISTS_CODE);
    EXPECT_EQ(ReadAll(dir.File("a.txt")).size(), 14u);  // untouched
    EXPECT_TRUE(log.Contains("Unable to open file \"" + dir.File("a.txt") + "\" for write."));
#ifdef _WIN32
    // Windows says which part is missing: the folder.
    EXPECT_EQ(drive.RetreiveAndWriteFileToDestination(30, dir.File("missing/a.txt")), ERROR_PATH_NOT_FOUND_CODE);
#else
    EXPECT_EQ(drive.RetreiveAndWriteFileToDestination(30, dir.File("missing/a.txt")), ERROR_FILE_NOT_FOUND_CODE);
#endif
    EXPECT_EQ(drive.RetreiveAndWriteFileToDestination(64, dir.File("b.txt")), ERROR_NO_MORE_FILES_CODE);
    EXPECT_TRUE(log.Contains("No more files"));
    std::vector<std::uint8_t> data;
    std::uint32_t length;
    EXPECT_EQ(drive.Read_File(64, data, length), ERROR_NO_MORE_FILES_CODE);
}

namespace {
struct DamagedVolume {
    const char* what;
    std::function<void(Bytes&, VolumeBuilder&)> damage;
    Status status;
    const char* logLine;
};
}  // namespace

TEST_P(Drive, RefusesDamagedVolumesWithClearCodes) {
    const DamagedVolume cases[] = {
        {"zeros", [](Bytes& b, VolumeBuilder&) { std::fill(b.begin(), b.end(), 0); }, ERROR_INVALID_DRIVE_CODE, "Not realy a NTFS drive"},
        {"cut in the boot sector", [](Bytes& b, VolumeBuilder&) { b.resize(300); }, ERROR_HANDLE_EOF_CODE, "ReadRaw returned error code 38 ."},
        {"odd geometry", [](Bytes& b, VolumeBuilder&) { b[0x0D] = 3; }, ERROR_INVALID_PARAMETER_CODE, nullptr},
        {"MFT beyond the volume", [](Bytes& b, VolumeBuilder&) { PutU64(b, 0x30, 1ull << 40); }, ERROR_INVALID_PARAMETER_CODE, "Loading of MFT failed"},
        {"record 0 not $MFT",
         [](Bytes& b, VolumeBuilder& v) {
             Bytes r0 = MakeRecord(1024, kInUse, {StandardInformation(6), FileName(u"$XYZ"),
                                                  NonResidentData(EncodeRunList({{16, 4}}), 0, 15, 65536, 65536, 65536)});
             std::copy(r0.begin(), r0.end(), b.begin() + 4 * v.ClusterSize());
         },
         ERROR_BAD_DEVICE_CODE, "Loading of MFT failed"},
        {"record 0 torn", [](Bytes& b, VolumeBuilder& v) { b[4 * v.ClusterSize() + 510] ^= 1; }, ERROR_INVALID_PARAMETER_CODE, nullptr},
        {"MFT larger than the volume",
         [](Bytes& b, VolumeBuilder& v) {
             Bytes r0 = MakeRecord(1024, kInUse, {StandardInformation(6), FileName(u"$MFT"),
                                                  NonResidentData(EncodeRunList({{16, 4}}), 0, 15, 1ull << 33, 1ull << 33, 1ull << 33)});
             std::copy(r0.begin(), r0.end(), b.begin() + 4 * v.ClusterSize());
         },
         ERROR_INVALID_PARAMETER_CODE, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VolumeBuilder v;
        Bytes image = v.Build();
        c.damage(image, v);
        CNTFSDrive drive;
        LogCapture log;
        EXPECT_EQ(Open(drive, image), c.status);
        EXPECT_FALSE(drive.IsInitialized());
        if (c.logLine) {
            EXPECT_TRUE(log.Contains(c.logLine));
        }
        DeletedFileHashMap map;
        EXPECT_EQ(drive.GetFileList(map), ERROR_INVALID_ACCESS_CODE);
    }
}

TEST_P(Drive, AFailedSecondVolumeLeavesNothingOfTheFirstUsable) {
    VolumeBuilder v;
    v.SetRecord(30, DeletedFile(v.RecordSize(), u"a.txt", ResidentData(Bytes(10, 'a'))));
    CNTFSDrive drive;
    ASSERT_EQ(Open(drive, v.Build()), 0u);
    EXPECT_EQ(Open(drive, Bytes(8192, 0)), ERROR_INVALID_DRIVE_CODE);
    TempDir dir;
    EXPECT_EQ(drive.RetreiveAndWriteFileToDestination(30, dir.File("a.txt")), ERROR_INVALID_ACCESS_CODE);
    EXPECT_EQ(drive.ReadVolume(std::string("/nonexistent/volume")), ERROR_OPEN_FAILED_CODE);
}

TEST_P(Drive, RunsPointingOutsideTheVolumeFailCleanly) {
    VolumeBuilder v;
    const auto rs = v.RecordSize();
    v.SetRecord(30, DeletedFile(rs, u"past-end.bin", NonResidentData(EncodeRunList({{4, 254}}), 0, 3, 16384, 16384, 16384)));
    v.SetRecord(31, DeletedFile(rs, u"huge.bin", NonResidentData(EncodeRunList({{1, 100}}), 0, 0, 4096, 1ull << 40, 1ull << 40)));
    Bytes badRuns = DeletedFile(rs, u"badruns.bin", NonResidentData(Bytes{0x99, 1, 2, 3, 0, 0, 0, 0}, 0, 3, 16384, 16384, 16384));
    v.SetRecord(32, badRuns);
    CNTFSDrive drive;
    ASSERT_EQ(Open(drive, v.Build()), 0u);
    TempDir dir;
    EXPECT_EQ(drive.RetreiveAndWriteFileToDestination(30, dir.File("a")), ERROR_FILE_CORRUPT_CODE);
    EXPECT_EQ(drive.RetreiveAndWriteFileToDestination(31, dir.File("b")), ERROR_FILE_CORRUPT_CODE);
    EXPECT_EQ(drive.RetreiveAndWriteFileToDestination(32, dir.File("c")), ERROR_FILE_CORRUPT_CODE);
    std::vector<std::uint8_t> data;
    std::uint32_t length;
    EXPECT_NE(drive.Read_File(31, data, length), 0u);  // never a terabyte in memory
}

TEST_P(Drive, AnImageCutShortStillGivesWhatItHolds) {
    VolumeBuilder v;
    const auto rs = v.RecordSize();
    v.SetRecord(24, DeletedFile(rs, u"before-cut.txt", ResidentData(Bytes(10, 'b'))));
    v.SetRecord(40, DeletedFile(rs, u"after-cut.txt", ResidentData(Bytes(10, 'c'))));
    v.WriteClusters(100, Pattern(8192, 7));
    v.SetRecord(25, DeletedFile(rs, u"data-cut.bin", NonResidentData(EncodeRunList({{2, 100}}), 0, 1, 8192, 8192, 8192)));
    Bytes image = v.Build();
    image.resize(4 * v.ClusterSize() + 32 * rs);  // ends inside the MFT, after record 31
    CNTFSDrive drive;
    LogCapture log;
    ASSERT_EQ(Open(drive, image), 0u);
    EXPECT_TRUE(log.Contains("The source ends inside the MFT; the records past its end are read as empty."));
    auto listed = Listed(drive);
    EXPECT_EQ(listed.count(24), 1u);
    EXPECT_EQ(listed.count(40), 0u);
    TempDir dir;
    EXPECT_EQ(drive.RetreiveAndWriteFileToDestination(25, dir.File("cut.bin")), ERROR_HANDLE_EOF_CODE);
    EXPECT_TRUE(log.Contains("ReadRaw returned error code 38 ."));
    EXPECT_TRUE(log.Contains("Extracting file '" + dir.File("cut.bin") + "' FAILED!!!"));
}

TEST_P(Drive, ADamagedFirstMftRecordIsReadFromTheMirror) {
    VolumeBuilder v;
    v.SetRecord(30, DeletedFile(v.RecordSize(), u"saved.txt", ResidentData(Bytes(10, 's'))));
    Bytes image = v.Build();
    const std::size_t mft = 4 * v.ClusterSize();
    const std::size_t mirror = 60 * v.ClusterSize();
    std::copy(image.begin() + mft, image.begin() + mft + 4 * v.RecordSize(), image.begin() + mirror);
    PutU64(image, 0x38, 60);
    image[mft + 510] ^= 0xFF;  // torn
    CNTFSDrive drive;
    LogCapture log;
    ASSERT_EQ(Open(drive, image), 0u);
    EXPECT_TRUE(log.Contains("The MFT's first record is damaged; its copy in $MFTMirr was used."));
    EXPECT_EQ(Listed(drive).count(30), 1u);
}

// A damaged run list in the $MFT's own record is said, and only the records
// its whole runs hold are read: nothing is guessed past the damage.
TEST_P(Drive, ADamagedMftRunListIsSaidAndOnlyItsWholeRunsAreRead) {
    VolumeBuilder v;   // 64 records of 1 KiB in 16 clusters from cluster 4
    const auto rs = v.RecordSize();
    v.SetRecord(30, DeletedFile(rs, u"early.txt", ResidentData(Bytes(3, 'e'))));
    v.SetRecord(40, DeletedFile(rs, u"late.txt", ResidentData(Bytes(3, 'l'))));
    Bytes runs = EncodeRunList({{8, 4}, {8, 12}});
    runs[3] = 0x19;   // the second run's header: a length of nine bytes
    const std::uint64_t mftBytes = 64 * 1024;
    v.SetRecord(0, MakeRecord(rs, kInUse, {StandardInformation(0x6), FileName(u"$MFT", 3, 0x6, mftBytes, mftBytes),
                                           NonResidentData(runs, 0, 15, mftBytes, mftBytes, mftBytes)}));
    CNTFSDrive drive;
    LogCapture log;
    ASSERT_EQ(Open(drive, v.Build()), 0u);
    EXPECT_TRUE(log.Contains("The MFT's run list is damaged; only the records its runs before the damage hold are read."));
    const auto listed = Listed(drive);
    EXPECT_EQ(listed.count(30), 1u);
    EXPECT_EQ(listed.count(40), 0u);
}

// An attribute list that breaks off before the entry that leads to the data
// leaves the data unfound: that is damage, never an empty file "recovered".
TEST_P(Drive, AnAttributeListThatBreaksOffBeforeTheDataIsDamage) {
    VolumeBuilder v;
    const auto rs = v.RecordSize();
    for (const bool damaged : {false, true}) {
        const std::uint32_t base = damaged ? 44 : 50;
        Bytes list = AttributeListAttr({{0x10, 0, base}, {0x30, 0, base}, {0x80, 0, base + 1}});
        if (damaged) PutU16(list, 0x18 + 2 * 0x20 + 4, 0);   // the third entry's length
        v.SetRecord(base, MakeRecord(rs, 0, {StandardInformation(0x20), list, FileName(u"listed.bin")}));
        v.SetRecord(base + 1, MakeRecord(rs, 0, {ResidentData(Bytes(5, 'd'))}, base));
    }
    CNTFSDrive drive;
    ASSERT_EQ(Open(drive, v.Build()), 0u);
    DeletedFileHashMap map(10);
    ASSERT_EQ(drive.GetFileList(map), 0u);
    ASSERT_EQ(map.count(44), 1u);
    EXPECT_FALSE(map.at(44)->damage.empty());
    EXPECT_TRUE(map.at(50)->damage.empty());
    TempDir dir;
    EXPECT_EQ(drive.RetreiveAndWriteFileToDestination(50, dir.File("whole.bin")), 0u);
    EXPECT_EQ(ReadAll(dir.File("whole.bin")), Bytes(5, 'd'));
    EXPECT_EQ(drive.RetreiveAndWriteFileToDestination(44, dir.File("broken.bin")), ERROR_FILE_CORRUPT_CODE);
}

namespace {

std::u16string Utf16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// An MFT large enough to be walked in many blocks, by two threads: every
// fifth record a deleted file, the others in use, torn or empty.
struct LargeMft {
    static constexpr std::uint32_t kRecords = 12000;
    VolumeBuilder volume{4096, 1024, kRecords, 4096};
    std::map<std::uint32_t, std::string> deleted;
    std::uint64_t emptyOrDamaged = 0;

    LargeMft() {
        const auto rs = volume.RecordSize();
        for (std::uint32_t n = 24; n < kRecords; ++n) {
            const std::string name = "file-" + std::to_string(n) + ".txt";
            switch (n % 5) {
            case 0:
            case 1:
                volume.SetRecord(n, DeletedFile(rs, Utf16(name), ResidentData(Bytes(n % 7, 'x'))));
                deleted[n] = name;
                break;
            case 2:
                volume.SetRecord(n, MakeRecord(rs, kInUse, {StandardInformation(0x20), FileName(Utf16(name)), ResidentData({})}));
                break;
            case 3: {
                Bytes torn = DeletedFile(rs, Utf16(name), ResidentData({}));
                torn[1022] ^= 0x55;
                volume.SetRecord(n, torn);
                ++emptyOrDamaged;
                break;
            }
            default:
                ++emptyOrDamaged;   // left zero-filled
            }
        }
    }
};

// A source with a bad spot: reads that touch [badBegin, badEnd) fail.
class SourceWithBadSpot : public platform::VolumeSource {
public:
    SourceWithBadSpot(Bytes bytes, std::uint64_t badBegin, std::uint64_t badEnd, bool rereadIsCheap)
        : m_inner(platform::MemoryVolume(std::move(bytes), rereadIsCheap)), m_badBegin(badBegin), m_badEnd(badEnd) {}
    Status ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t& got) override {
        got = 0;
        if (offset < m_badEnd && offset + buffer.size() > m_badBegin) return ERROR_IO_DEVICE_CODE;
        return m_inner->ReadAt(offset, buffer, got);
    }
    std::uint64_t Size() const override { return m_inner->Size(); }
    std::uint32_t SectorSize() const override { return 512; }
    std::string Identity() const override { return "bad-spot"; }
    bool RereadIsCheap() const override { return m_inner->RereadIsCheap(); }

private:
    std::unique_ptr<platform::VolumeSource> m_inner;
    std::uint64_t m_badBegin, m_badEnd;
};

}  // namespace

TEST_P(Drive, ALargeMftIsWalkedWholeWithProgressOnTheCallingThreadOnly) {
    LargeMft mft;
    CNTFSDrive drive;
    ASSERT_EQ(Open(drive, mft.volume.Build()), 0u);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
    bool reportedElsewhere = false;
    const auto self = std::this_thread::get_id();
    drive.SetProgressCallback([&](CNTFSDrive::Phase phase, std::uint64_t done, std::uint64_t total) {
        if (phase != CNTFSDrive::Phase::ListingFiles) return;
        reports.emplace_back(done, total);
        if (std::this_thread::get_id() != self) reportedElsewhere = true;
    });
    EXPECT_EQ(Listed(drive), mft.deleted);
    EXPECT_EQ(drive.SkippedRecords(), mft.emptyOrDamaged);
    EXPECT_FALSE(reportedElsewhere);
    // How many blocks this thread takes (and so reports) depends on the
    // scheduler; at least one, and the final report.
    ASSERT_GE(reports.size(), 2u);
    for (std::size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].second, LargeMft::kRecords);
        if (i > 0) {
            EXPECT_LE(reports[i - 1].first, reports[i].first);
        }
    }
    EXPECT_EQ(reports.back().first, LargeMft::kRecords);
    // A second scan of the same drive finds the same and keeps the first's details valid.
    DeletedFileHashMap first(10);
    ASSERT_EQ(drive.GetFileList(first), 0u);
    EXPECT_EQ(Listed(drive), mft.deleted);
    EXPECT_EQ(first.at(25)->fileName, "file-25.txt");
}

TEST_P(Drive, ABadSpotInTheMftCostsOnlyTheRecordsItHolds) {
    LargeMft mft;
    const std::uint64_t mftStart = 4 * 4096;
    const std::uint64_t badBegin = mftStart + 5000 * 1024 + 100, badEnd = mftStart + 5003 * 1024;
    auto expected = mft.deleted;
    std::uint64_t skipped = mft.emptyOrDamaged;
    for (std::uint32_t n = 5000; n < 5003; ++n) {
        expected.erase(n);
        if (n % 5 >= 3) --skipped;   // unreadable, which is not the same as empty or torn
    }
    CNTFSDrive drive;
    LogCapture log;
    ASSERT_EQ(drive.ReadVolume(std::make_unique<SourceWithBadSpot>(mft.volume.Build(), badBegin, badEnd, GetParam())), 0u);
    // A device's MFT is read at once, an image's as the walk goes; both
    // say so, once.
    EXPECT_EQ(Listed(drive), expected);
    EXPECT_EQ(log.Count("3 MFT records could not be read from the source; they are skipped."), 1u);
    EXPECT_EQ(drive.SkippedRecords(), skipped);
    EXPECT_EQ(drive.UnreadableRecords(), 3u);
    TempDir dir;
    // The source failed there: its code, not "damaged record".
    EXPECT_EQ(drive.RetreiveAndWriteFileToDestination(5001, dir.File("bad.txt")), ERROR_IO_DEVICE_CODE);
    EXPECT_FALSE(fs::exists(dir.File("bad.txt")));
    ASSERT_EQ(drive.RetreiveAndWriteFileToDestination(5005, dir.File("good.txt")), 0u);
    EXPECT_EQ(ReadAll(dir.File("good.txt")), Bytes(5005 % 7, 'x'));
}

// A bad spot under a file's attribute list, or under one of its extension
// records: the file is listed, its data unread rather than damaged on the
// disk (its state unknown, not overwritten), and the drive counts it so
// that the run can say the source was not read whole.
TEST_P(Drive, ABadSpotUnderAFilesAttributeListOrExtensionRecordIsUnreadNotDamage) {
    VolumeBuilder v(4096, 1024, 64, 256);
    const auto rs = v.RecordSize();
    const std::uint32_t cs = v.ClusterSize();
    const std::uint64_t free = v.FirstFreeCluster();
    MarkInUseUpToTheFreeClusters(v);
    // Files 44 and 50 keep their lists in a cluster each, file 54 in its
    // record; each one's data lies in the extension record after it.
    const auto listed = [&](std::uint32_t base, std::optional<std::uint64_t> listCluster) {
        const Bytes list = AttributeListAttr({{0x10, 0, base}, {0x30, 0, base}, {0x80, 0, base + 1}});
        Bytes attribute = list;
        if (listCluster) {
            const Bytes value(list.begin() + 0x18, list.begin() + 0x18 + 3 * 0x20);
            v.WriteClusters(*listCluster, value);
            attribute = NonResidentData(EncodeRunList({{1, std::int64_t(*listCluster)}}), 0, 0, cs, value.size(),
                                        value.size());
            PutU32(attribute, 0, 0x20);
        }
        v.SetRecord(base, MakeRecord(rs, 0, {StandardInformation(0x20), attribute, FileName(u"listed.bin")}));
        v.SetRecord(base + 1, MakeRecord(rs, 0, {ResidentData(Bytes(5, static_cast<std::uint8_t>(base)))}, base));
    };
    listed(44, free + 5);
    listed(50, free + 6);
    listed(54, std::nullopt);
    const std::uint64_t mftStart = 4 * 4096;
    struct Case {
        const char* what;
        std::uint64_t badBegin;
        std::uint32_t unread;
    };
    for (const Case& c : {Case{"the list's cluster", (free + 5) * cs, 44}, Case{"an extension record", mftStart + 55 * 1024, 54}}) {
        SCOPED_TRACE(c.what);
        CNTFSDrive drive;
        ASSERT_EQ(drive.ReadVolume(std::make_unique<SourceWithBadSpot>(v.Build(), c.badBegin, c.badBegin + 512, GetParam())),
                  0u);
        DeletedFileHashMap map(10);
        ASSERT_EQ(drive.GetFileList(map), 0u);
        ASSERT_TRUE(drive.HasClusterBitmap());
        EXPECT_EQ(drive.PartlyUnreadableRecords(), 1u);
        for (std::uint32_t base : {44u, 50u, 54u}) {
            ASSERT_EQ(map.count(base), 1u) << base;
            const FileDetail& d = *map.at(base);
            if (base == c.unread) {
                EXPECT_EQ(d.state, FileState::Unknown);
                EXPECT_EQ(d.damage, "The file's data lies in parts of the MFT that could not be read from the source.");
            } else {
                EXPECT_EQ(d.state, FileState::Excellent) << base;
                EXPECT_TRUE(d.damage.empty()) << base;
            }
        }
    }
}

// A disk that dies once the scan is under way: every user record fails.
// Whether the MFT was read into memory or is read as the walk goes, that is
// the source's error, never a volume with nothing deleted on it.
TEST_P(Drive, ASourceThatFailsForEveryUserRecordFailsTheScan) {
    LargeMft mft;
    const std::uint64_t mftStart = 4 * 4096;
    CNTFSDrive drive;
    LogCapture log;
    ASSERT_EQ(drive.ReadVolume(std::make_unique<SourceWithBadSpot>(mft.volume.Build(), mftStart + 24 * 1024,
                                                                   mftStart + LargeMft::kRecords * 1024, GetParam())),
              0u);
    DeletedFileHashMap map(10);
    EXPECT_EQ(drive.GetFileList(map), ERROR_IO_DEVICE_CODE);
    EXPECT_TRUE(map.empty());
    EXPECT_TRUE(log.Contains("None of the MFT's records could be read from the source."));
}

INSTANTIATE_TEST_SUITE_P(Sources, Drive, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? std::string("ReadInPlace") : std::string("ReadIntoMemory");
                         });

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__)
// A chain of 2,000 nested folders with 100-byte names and a deleted file in
// each: the listing and the places the files are shown and written cost
// memory in proportion to the records and their names, not to the square
// of the chain's depth (a whole path kept per folder and per file took
// 400 MB here). Measured as the growth of a child process's peak resident
// size (left out under ASan, whose quarantine keeps freed memory resident).
TEST(DeepFolders, AChainOfThousandsCostsMemoryInProportionToItsNames) {
    constexpr std::uint32_t kLevels = 2000, kFirst = 24;
    VolumeBuilder v(4096, 1024, kFirst + 2 * kLevels, 1100);
    const auto rs = v.RecordSize();
    for (std::uint32_t i = 0; i < kLevels; ++i) {
        const std::uint32_t folder = kFirst + 2 * i;
        const std::u16string name(100, static_cast<char16_t>(u'a' + i % 26));
        v.SetRecord(folder, MakeRecord(rs, kInUse | kDirectory,
                                       {StandardInformation(0x10),
                                        FileName(name, 1, 0x10000000, 0, 0, i == 0 ? 5 : folder - 2), IndexRoot()}));
        v.SetRecord(folder + 1, MakeRecord(rs, 0, {StandardInformation(0x20), FileName(u"f.txt", 1, 0x20, 3, 3, folder),
                                                   ResidentData(Bytes(3, 'x'))}));
    }
    Bytes volume = v.Build();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        CNTFSDrive drive;
        DeletedFileHashMap map(10);
        if (drive.ReadVolume(platform::MemoryVolume(std::move(volume))) != 0 || drive.GetFileList(map) != 0 ||
            map.size() != kLevels)
            _exit(250);
        for (const auto& [n, d] : map) {
            const std::string shown = d->folder.Path();
            bool treeCut = false;
            const std::string tree = TreeFolder("/out", *d, 255, &treeCut);
            const std::size_t depth = (n - kFirst) / 2 + 1;
            const std::string own(100, static_cast<char>('a' + (depth - 1) % 26));
            // Shown whole up to the limit, by its deepest folders past it;
            // written as deep as a path can go.
            const bool cut = depth * 101 > kMaxShownFolderBytes;
            if (shown.size() > kMaxShownFolderBytes || d->folder.Cut() != cut ||
                (shown.rfind(kCutFolderMark, 0) == 0) != cut || shown.substr(shown.size() - 101) != "/" + own ||
                treeCut != (tree.size() < 4 + depth * 101) || tree.size() + 256 > platform::MaxPathBytes())
                _exit(251);
        }
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        _exit(static_cast<int>(std::min<long>((after.ru_maxrss - before.ru_maxrss) / 1024, 200)));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
    ASSERT_LT(WEXITSTATUS(status), 250) << "the listing or a path was wrong";
    EXPECT_LT(WEXITSTATUS(status), 32) << "MiB grown";
}
#endif
