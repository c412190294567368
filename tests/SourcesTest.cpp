// Sources other than a plain volume, built in memory: disks with MBR, GPT
// and extended partitions around small volumes, tables made to hurt, and
// an $MFT on its own. The disk images of the container formats are made
// with the real tools in tests/integration/test_sources.py.
#include "core/ErrorCodes.h"
#include "drive/NTFSDrive.h"
#include "fixtures/NtfsBuilder.h"
#include "mft/MftLoad.h"
#include "platform/PlatformDevice.h"
#include "source/ImageFormats.h"
#include "source/ImageSource.h"
#include "source/SourceOpen.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

using namespace kalvero;
using namespace kalvero::test;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kSector = 512;

// A volume that tells which one it is by the name of its deleted file.
Bytes NamedVolume(const std::u16string& name) {
    VolumeBuilder v;
    v.SetRecord(24, DeletedFile(v.RecordSize(), name, ResidentData(Pattern(300, 7))));
    return v.Build();
}

struct Entry {
    std::uint8_t type;
    std::uint64_t start;     // sectors
    std::uint64_t sectors;
};

void PutEntry(Bytes& disk, std::uint64_t sectorAt, int slot, const Entry& e) {
    const std::size_t at = static_cast<std::size_t>(sectorAt * kSector + 446 + 16 * slot);
    disk[at + 4] = e.type;
    PutU32(disk, at + 8, static_cast<std::uint32_t>(e.start));
    PutU32(disk, at + 12, static_cast<std::uint32_t>(e.sectors));
    disk[static_cast<std::size_t>(sectorAt * kSector + 510)] = 0x55;
    disk[static_cast<std::size_t>(sectorAt * kSector + 511)] = 0xAA;
}

void Place(Bytes& disk, std::uint64_t sector, const Bytes& volume) {
    std::copy(volume.begin(), volume.end(), disk.begin() + static_cast<std::ptrdiff_t>(sector * kSector));
}

// An MBR disk of `sectors` with `entries` in its table.
Bytes MbrDisk(std::uint64_t sectors, const std::vector<Entry>& entries) {
    Bytes disk(static_cast<std::size_t>(sectors * kSector), 0);
    for (std::size_t i = 0; i < entries.size(); ++i) PutEntry(disk, 0, static_cast<int>(i), entries[i]);
    return disk;
}

std::uint32_t Crc32(const std::uint8_t* p, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// A GPT disk: protective MBR, header at LBA 1, 128 entries from LBA 2.
// `entriesClaimed` replaces the entry count in the header when not 0.
Bytes GptDisk(std::uint64_t sectors, const std::vector<std::pair<std::uint64_t, std::uint64_t>>& parts,
              std::uint32_t entriesClaimed = 0) {
    Bytes disk = MbrDisk(sectors, {{0xEE, 1, sectors - 1}});
    static constexpr std::array<std::uint8_t, 16> kBasicData = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                                                0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
    const std::size_t entries = 2 * kSector;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::size_t at = entries + i * 128;
        std::copy(kBasicData.begin(), kBasicData.end(), disk.begin() + static_cast<std::ptrdiff_t>(at));
        disk[at + 16] = static_cast<std::uint8_t>(i + 1);   // a unique id of sorts
        PutU64(disk, at + 32, parts[i].first);
        PutU64(disk, at + 40, parts[i].first + parts[i].second - 1);
    }
    const std::size_t h = kSector;
    const char* sig = "EFI PART";
    for (int i = 0; i < 8; ++i) disk[h + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(sig[i]);
    PutU32(disk, h + 8, 0x00010000);
    PutU32(disk, h + 12, 92);
    PutU64(disk, h + 24, 1);
    PutU64(disk, h + 32, sectors - 1);
    PutU64(disk, h + 40, 34);
    PutU64(disk, h + 48, sectors - 34);
    disk[h + 56] = 0x42;   // disk id
    PutU64(disk, h + 72, 2);
    PutU32(disk, h + 80, entriesClaimed ? entriesClaimed : 128);
    PutU32(disk, h + 84, 128);
    PutU32(disk, h + 88, Crc32(disk.data() + entries, 128 * 128));
    PutU32(disk, h + 16, Crc32(disk.data() + h, 92));
    return disk;
}

struct Opened {
    Status status = 0;
    SourceReport report;
    std::map<std::uint32_t, std::string> files;
};

Opened Open(const Bytes& disk, std::uint32_t partition = 0, BootSearch search = BootSearch::Backup) {
    Opened out;
    auto volume = OpenSource(platform::MemoryVolume(disk, true), partition, out.report, out.status, search);
    if (!volume) return out;
    CNTFSDrive drive;
    EXPECT_EQ(drive.ReadVolume(std::move(volume)), 0u);
    DeletedFileHashMap map(10);
    EXPECT_EQ(drive.GetFileList(map), 0u);
    for (auto& [n, d] : map) out.files[n] = d->fileName;
    return out;
}

}  // namespace

TEST(Sources, APlainVolumeIsReadAsToday) {
    const Opened o = Open(NamedVolume(u"plain.txt"));
    ASSERT_EQ(o.status, 0u);
    EXPECT_EQ(o.report.kind, SourceKind::Volume);
    EXPECT_EQ(o.report.partition, 0u);
    EXPECT_EQ(o.report.found, "");
    EXPECT_EQ(o.files, (std::map<std::uint32_t, std::string>{{24, "plain.txt"}}));
}

// A volume whose first sector is damaged is read with the copy at its end,
// or (both gone) with what its MFT's records say; a copy that is not where
// its own count puts it is not trusted.
TEST(Sources, AVolumeWhoseBootSectorIsDamagedOpensFromItsBackupOrItsRecords) {
    VolumeBuilder v;
    const std::uint32_t cs = v.ClusterSize();
    // $MFTMirr at cluster 2, holding a copy of the MFT's first cluster.
    v.SetRecord(1, MakeRecord(v.RecordSize(), kInUse,
                              {StandardInformation(0x6), FileName(u"$MFTMirr", 3, 0x6),
                               NonResidentData(EncodeRunList({{1, 2}}), 0, 0, cs, cs, cs)}));
    v.SetRecord(24, DeletedFile(v.RecordSize(), u"kept.txt", ResidentData(Pattern(300, 7))));
    Bytes sound = v.Build();
    std::copy_n(sound.begin() + 4 * cs, cs, sound.begin() + 2 * cs);
    const Bytes boot(sound.begin(), sound.begin() + kSector);
    BootSectorInfo soundGeometry;
    ASSERT_EQ(ParseBootSector(boot, soundGeometry), 0u);
    auto zeroFirst = [](Bytes b) {
        std::fill_n(b.begin(), kSector, 0);
        return b;
    };
    auto backedUp = [&](Bytes b) {
        std::copy(boot.begin(), boot.end(), b.end() - kSector);
        return b;
    };
    Bytes badGeometry = backedUp(sound);
    badGeometry[0x0D] = 3;   // three sectors a cluster
    Bytes longer = backedUp(zeroFirst(sound));
    longer.resize(longer.size() + (1u << 20), 0);
    Bytes misplaced = backedUp(zeroFirst(sound));
    PutU64(misplaced, misplaced.size() - kSector + 0x28, 1000);
    Bytes disk = MbrDisk(4096 + sound.size() / kSector, {{0x07, 2048, sound.size() / kSector}});
    Place(disk, 2048, backedUp(zeroFirst(sound)));

    struct Case {
        const char* what;
        Bytes source;
        BootSearch search;
        Status status;
        BootOrigin origin;
        std::string found;
    };
    const std::vector<Case> cases = {
        {"sector 0 zeroed", backedUp(zeroFirst(sound)), BootSearch::Backup, 0, BootOrigin::Backup, ""},
        {"sector 0 of a geometry no volume has", badGeometry, BootSearch::Backup, 0, BootOrigin::Backup, ""},
        {"an image longer than its volume", longer, BootSearch::Backup, 0, BootOrigin::Backup, ""},
        {"a backup its count puts elsewhere", misplaced, BootSearch::Backup, ERROR_INVALID_DRIVE_CODE,
         BootOrigin::FirstSector, "nothing that could be recognised"},
        {"both gone, no search", zeroFirst(sound), BootSearch::Backup, ERROR_INVALID_DRIVE_CODE,
         BootOrigin::FirstSector, "no search of its records"},
        {"both gone, the records searched", zeroFirst(sound), BootSearch::Records, 0, BootOrigin::Records, ""},
        {"both gone, the mirror gone too", [&] {
             Bytes b = zeroFirst(sound);
             std::fill_n(b.begin() + 2 * cs, cs, 0);
             return b;
         }(),
         BootSearch::Records, ERROR_INVALID_DRIVE_CODE, BootOrigin::FirstSector,
         "copies of the MFT's first record at bytes 16384, but nothing else on the source confirms"},
        {"a partition's sector 0 zeroed", disk, BootSearch::Backup, 0, BootOrigin::Backup,
         "partition 1 of an MBR disk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.found.starts_with("partition") && !CanReadPartitionTables()) continue;
        const Opened o = Open(c.source, 0, c.search);
        ASSERT_EQ(o.status, c.status) << o.report.found;
        EXPECT_EQ(o.report.boot, c.origin);
        if (c.status == 0) {
            // A geometry from elsewhere counts the clusters as the boot
            // sector did: the $Bitmap is read, and states judged, by it.
            ASSERT_TRUE(o.report.geometry);
            EXPECT_EQ(o.report.geometry->totalClusters, soundGeometry.totalClusters);
            EXPECT_EQ(o.report.found, c.found);
            EXPECT_EQ(o.files, (std::map<std::uint32_t, std::string>{{24, "kept.txt"}}));
        } else {
            EXPECT_NE(o.report.found.find(c.found), std::string::npos) << o.report.found;
        }
    }
}

TEST(Sources, ADiskWithOneNtfsPartitionIsReadThroughIt) {
    if (!CanReadPartitionTables()) GTEST_SKIP() << "this build refuses disks with a partition table";
    // The NTFS volume among a FAT-typed empty one and an extended
    // partition whose one logical partition holds nothing.
    Bytes disk = MbrDisk(12288, {{0x0C, 2048, 2048}, {0x07, 4096, 2048}, {0x05, 6144, 4096}});
    PutEntry(disk, 6144, 0, {0x83, 2048, 2048});
    Place(disk, 4096, NamedVolume(u"second.txt"));
    const Opened o = Open(disk);
    ASSERT_EQ(o.status, 0u) << o.report.found;
    EXPECT_EQ(o.report.table.type, "dos");
    EXPECT_EQ(o.report.partition, 2u);
    EXPECT_EQ(o.report.found, "partition 2 of an MBR disk");
    EXPECT_EQ(o.files, (std::map<std::uint32_t, std::string>{{24, "second.txt"}}));
    std::vector<std::uint32_t> numbers;
    for (const PartitionInfo& p : o.report.table.partitions) numbers.push_back(p.number);
    EXPECT_EQ(numbers, (std::vector<std::uint32_t>{1, 2, 5})) << "the extended container is no partition to read";
}

TEST(Sources, SeveralNtfsPartitionsAskForAChoiceAndEachCanBeChosen) {
    if (!CanReadPartitionTables()) GTEST_SKIP() << "this build refuses disks with a partition table";
    // Two primary partitions and two logical ones along an EBR chain.
    Bytes disk = MbrDisk(20480, {{0x07, 2048, 2048}, {0x07, 4096, 2048}, {0x0F, 8192, 12288}});
    PutEntry(disk, 8192, 0, {0x07, 2048, 2048});
    PutEntry(disk, 8192, 1, {0x05, 6144, 6144});
    PutEntry(disk, 14336, 0, {0x07, 2048, 2048});
    Place(disk, 2048, NamedVolume(u"one.txt"));
    Place(disk, 4096, NamedVolume(u"two.txt"));
    Place(disk, 10240, NamedVolume(u"five.txt"));
    Place(disk, 16384, NamedVolume(u"six.txt"));
    const Opened all = Open(disk);
    EXPECT_EQ(all.status, ERROR_PARTITION_NEEDED_CODE);
    EXPECT_EQ(all.report.found, "an MBR disk with 4 NTFS partitions");
    std::map<std::uint32_t, std::uint64_t> offsets;
    for (const PartitionInfo& p : all.report.table.partitions) {
        EXPECT_TRUE(p.ntfs) << p.number;
        offsets[p.number] = p.offset;
    }
    EXPECT_EQ(offsets, (std::map<std::uint32_t, std::uint64_t>{
                           {1, 2048 * kSector}, {2, 4096 * kSector}, {5, 10240 * kSector}, {6, 16384 * kSector}}));
    for (const auto& [number, name] : std::map<std::uint32_t, std::string>{
             {1, "one.txt"}, {2, "two.txt"}, {5, "five.txt"}, {6, "six.txt"}}) {
        const Opened o = Open(disk, number);
        ASSERT_EQ(o.status, 0u) << number << ": " << o.report.found;
        EXPECT_EQ(o.files.at(24), name);
    }
}

TEST(Sources, AGptDiskIsReadThroughItsNtfsPartition) {
    if (!CanReadPartitionTables()) GTEST_SKIP() << "this build refuses disks with a partition table";
    Bytes disk = GptDisk(8192, {{2048, 2048}, {4096, 2048}});
    Place(disk, 4096, NamedVolume(u"gpt.txt"));
    const Opened o = Open(disk);
    ASSERT_EQ(o.status, 0u) << o.report.found;
    EXPECT_EQ(o.report.table.type, "gpt");
    EXPECT_EQ(o.report.partition, 2u);
    EXPECT_EQ(o.files.at(24), "gpt.txt");
}

// Tables that can't be read as they stand: each is refused with what was
// found, and none hangs or reads without end.
TEST(Sources, DamagedAndHostileTablesAreRefusedWithWhatWasFound) {
    if (!CanReadPartitionTables()) GTEST_SKIP() << "this build refuses disks with a partition table";
    struct Case {
        const char* what;
        Bytes disk;
        std::uint32_t partition;
        Status status;
        const char* found;
    };
    std::vector<Case> cases;
    {
        Bytes disk = MbrDisk(8192, {{0x07, 2048, 65536}});
        Place(disk, 2048, NamedVolume(u"x.txt"));
        cases.push_back({"past the end", disk, 0, ERROR_BAD_PARTITION_CODE,
                         "an MBR disk whose partition 1 runs past the end of the disk: it ends at byte 34603008, the "
                         "disk has 4194304 bytes"});
    }
    {
        Bytes disk = MbrDisk(8192, {{0x07, 2048, 4096}, {0x07, 4096, 2048}});
        Place(disk, 2048, NamedVolume(u"x.txt"));
        Place(disk, 4096, NamedVolume(u"y.txt"));
        cases.push_back({"overlapping", disk, 2, ERROR_BAD_PARTITION_CODE,
                         "an MBR disk whose partition 2 overlaps partition 1: the partition table is damaged"});
    }
    cases.push_back({"no NTFS", MbrDisk(8192, {{0x83, 2048, 2048}, {0x0C, 4096, 2048}}), 0, ERROR_INVALID_DRIVE_CODE,
                     "an MBR disk with 2 partitions, none of them NTFS (1: unknown, 2: unknown)"});
    cases.push_back({"no such partition", MbrDisk(8192, {{0x83, 2048, 2048}}), 3, ERROR_BAD_PARTITION_CODE,
                     "an MBR disk without a partition 3 (its partitions: 1)"});
    cases.push_back({"a partition that is not NTFS", MbrDisk(8192, {{0x83, 2048, 2048}}), 1, ERROR_INVALID_DRIVE_CODE,
                     "an MBR disk whose partition 1 holds no file system that could be recognised"});
    cases.push_back({"a partition of a plain volume", NamedVolume(u"x.txt"), 1, ERROR_BAD_PARTITION_CODE,
                     "an NTFS volume with no partition table: leave out the partition"});
    cases.push_back({"nothing at all", Bytes(1 << 20, 0), 0, ERROR_INVALID_DRIVE_CODE,
                     "nothing that could be recognised (no NTFS boot sector at its start or its end, no partition "
                     "table, no file system known to libblkid; no search of its records)"});
    cases.push_back({"a GPT of a million entries", GptDisk(8192, {{2048, 2048}}, 1u << 20), 0,
                     ERROR_INVALID_PARAMETER_CODE,
                     "a GPT whose header claims 1048576 entries of 128 bytes, more than any partitioner writes"});
    {
        // An EBR chain that loops back on itself, with an NTFS logical
        // partition on the way round.
        Bytes disk = MbrDisk(16384, {{0x05, 2048, 12288}});
        PutEntry(disk, 2048, 0, {0x07, 2048, 2048});
        PutEntry(disk, 2048, 1, {0x05, 4096, 4096});
        PutEntry(disk, 6144, 0, {0x83, 2048, 2048});
        PutEntry(disk, 6144, 1, {0x05, 0, 4096});
        Place(disk, 4096, NamedVolume(u"loop.txt"));
        cases.push_back({"a looping EBR chain", disk, 0, 0, "partition 5 of an MBR disk"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Opened o = Open(c.disk, c.partition);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.report.found, c.found);
    }
}

// An extended partition's chain of `count` one-sector logical partitions,
// two sectors apart; with `ntfsLast` the last one holds a volume instead.
Bytes LogicalChain(std::uint64_t count, bool ntfsLast) {
    const std::uint64_t first = 2048, volumeAt = first + 2 * count + 2048, sectors = volumeAt + 2048 + 64;
    Bytes disk = MbrDisk(sectors, {{0x05, first, sectors - first}});
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t at = first + 2 * i;
        if (ntfsLast && i + 1 == count) PutEntry(disk, at, 0, {0x07, volumeAt - at, 2048});
        else PutEntry(disk, at, 0, {0x83, 1, 1});
        if (i + 1 < count) PutEntry(disk, at, 1, {0x05, at + 2 - first, 2});
    }
    if (ntfsLast) Place(disk, volumeAt, NamedVolume(u"far.txt"));
    return disk;
}

// A chain of a thousand logical partitions: the NTFS one at its end is
// found, a chain without one is told in one short line, and a chain longer
// than is read says where it was cut.
TEST(Sources, LongChainsOfLogicalPartitions) {
    if (!CanReadPartitionTables()) GTEST_SKIP() << "this build refuses disks with a partition table";
    const Opened far = Open(LogicalChain(1000, true));
    ASSERT_EQ(far.status, 0u) << far.report.found;
    EXPECT_EQ(far.report.found, "partition 1004 of an MBR disk");
    EXPECT_EQ(far.files, (std::map<std::uint32_t, std::string>{{24, "far.txt"}}));

    const Opened none = Open(LogicalChain(1000, false));
    EXPECT_EQ(none.status, ERROR_INVALID_DRIVE_CODE);
    EXPECT_EQ(none.report.found, "an MBR disk with 1000 partitions, none of them NTFS (1000 unknown)");

    const Opened cut = Open(LogicalChain(4200, true));
    EXPECT_EQ(cut.status, ERROR_INVALID_DRIVE_CODE);
    EXPECT_EQ(cut.report.found,
              "an MBR disk with more than 4096 partitions, none of the first 4096 NTFS (4096 unknown): the table "
              "was read no further than partition 4100");
}

// A build without libblkid (Windows) reads volumes and $MFT files only: a
// disk with a table, MBR or GPT, is refused as such rather than as "not
// NTFS", and a volume is still read.
TEST(Sources, WithoutPartitionTablesADiskIsRefusedAsOne) {
    if (CanReadPartitionTables()) GTEST_SKIP() << "this build reads partition tables";
    Bytes mbr = MbrDisk(8192, {{0x07, 2048, 2048}});
    Place(mbr, 2048, NamedVolume(u"x.txt"));
    Bytes gpt = GptDisk(8192, {{2048, 2048}});
    Place(gpt, 2048, NamedVolume(u"x.txt"));
    for (const Bytes* disk : {&mbr, &gpt}) {
        const Opened o = Open(*disk);
        EXPECT_EQ(o.status, ERROR_NOT_SUPPORTED_CODE);
        EXPECT_EQ(o.report.found, "a disk with a partition table, which this build can't read: choose one of its "
                                  "partitions (its drive letter) instead");
    }
    EXPECT_EQ(Open(NamedVolume(u"plain.txt")).files.at(24), "plain.txt");
}

// An $MFT copied out of a volume: its deleted files are listed; the data
// of those whose data is resident can be had, the others say it isn't here.
class MftFile : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(MftFile, ListsItsDeletedFilesAndRecoversResidentDataOnly) {
    const std::uint32_t recordSize = GetParam();
    VolumeBuilder v(4096, recordSize, 64, 256);
    const Bytes small = Pattern(200, 3);
    v.SetRecord(24, DeletedFile(recordSize, u"small.txt", ResidentData(small)));
    v.SetRecord(25, DeletedFile(recordSize, u"large.bin",
                                NonResidentData(EncodeRunList({{2, 100}}), 0, 1, 8192, 8000, 8000)));
    v.WriteClusters(100, Pattern(8000, 4));
    const Bytes volume = v.Build();
    const auto mftStart = static_cast<std::ptrdiff_t>(4 * 4096);
    Bytes mft(volume.begin() + mftStart, volume.begin() + mftStart + 64 * static_cast<std::ptrdiff_t>(recordSize));
    // Cut in the middle of its last record: the whole ones are read.
    mft.resize(mft.size() - recordSize / 2);

    CNTFSDrive drive;
    ASSERT_EQ(drive.ReadVolume(platform::MemoryVolume(mft, true)), 0u);
    EXPECT_TRUE(drive.IsMftOnly());
    EXPECT_EQ(drive.Source().kind, SourceKind::MftFile);
    EXPECT_EQ(drive.RecordSize(), recordSize);
    EXPECT_EQ(drive.RecordCount(), 63u);
    DeletedFileHashMap map(10);
    ASSERT_EQ(drive.GetFileList(map), 0u);
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at(24)->attributeText, "Deleted");
    EXPECT_EQ(map.at(25)->attributeText, "Deleted-Data Not In Source");
    EXPECT_EQ(map.at(25)->fileSize, 8000u);
    EXPECT_EQ(map.at(25)->state, FileState::Unknown);
    EXPECT_FALSE(drive.HasClusterBitmap());

    const fs::path dir = fs::temp_directory_path() / ("kalvero-mft-" + std::to_string(recordSize));
    fs::remove_all(dir);
    fs::create_directories(dir);
    ASSERT_EQ(drive.RetreiveAndWriteFileToDestination(24, (dir / "small.txt").string()), 0u);
    {
        // Closed before the folder goes: Windows won't remove an open file.
        std::ifstream in(dir / "small.txt", std::ios::binary);
        EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), small);
    }
    EXPECT_EQ(drive.RetreiveAndWriteFileToDestination(25, (dir / "large.bin").string()), ERROR_FILE_OFFLINE_CODE);
    EXPECT_FALSE(fs::exists(dir / "large.bin")) << "nothing is created for data that is not here";
    std::vector<std::uint8_t> head;
    std::uint64_t full = 0;
    EXPECT_EQ(drive.ReadFileHead(25, 64, head, full), ERROR_FILE_OFFLINE_CODE);
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(RecordSizes, MftFile, ::testing::Values(1024u, 4096u));

// A device that starts with an $MFT and is zeros past it, larger than an
// $MFT is read into memory: made on the fly, counting what is read.
class LargeMftDevice : public platform::VolumeSource {
public:
    LargeMftDevice(Bytes head, std::uint64_t size) : m_head(std::move(head)), m_size(size) {}
    Status ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t& got) override {
        got = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), offset < m_size ? m_size - offset : 0));
        const std::size_t fromHead =
            offset < m_head.size() ? static_cast<std::size_t>(std::min<std::uint64_t>(got, m_head.size() - offset)) : 0;
        std::copy_n(m_head.begin() + static_cast<std::ptrdiff_t>(offset), fromHead, buffer.begin());
        std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(fromHead), buffer.begin() + static_cast<std::ptrdiff_t>(got),
                  std::uint8_t{0});
        read += got;
        std::uint64_t largest = largestRead;
        while (got > largest && !largestRead.compare_exchange_weak(largest, got)) {
        }
        return 0;
    }
    std::uint64_t Size() const override { return m_size; }
    std::uint32_t SectorSize() const override { return 512; }
    std::string Identity() const override { return "large-mft-device"; }
    bool RereadIsCheap() const override { return false; }
    // The walk reads from more than one thread.
    std::atomic<std::uint64_t> read{0};
    std::atomic<std::uint64_t> largestRead{0};

private:
    Bytes m_head;
    std::uint64_t m_size;
};

// Copying it into memory would cost its whole size: it is read as the walk
// goes, in pieces, and lists what the whole does.
TEST(Sources, AnMftFileOnADeviceLargerThanMemoryHoldsIsReadInPieces) {
    VolumeBuilder v(4096, 1024, 64, 256);
    v.SetRecord(24, DeletedFile(1024, u"first.txt", ResidentData(Pattern(200, 3))));
    v.SetRecord(63, DeletedFile(1024, u"last.txt", ResidentData(Pattern(300, 4))));
    const Bytes volume = v.Build();
    const Bytes head(volume.begin() + 4 * 4096, volume.begin() + 4 * 4096 + 64 * 1024);
    const std::uint64_t size = 2 * kMaxMftFileInMemory;
    auto owned = std::make_unique<LargeMftDevice>(head, size);
    LargeMftDevice& device = *owned;
    CNTFSDrive drive;
    ASSERT_EQ(drive.ReadVolume(std::move(owned)), 0u);
    EXPECT_EQ(drive.Source().kind, SourceKind::MftFile);
    EXPECT_EQ(drive.RecordCount(), size / 1024);
    EXPECT_LT(device.read, 1u << 20) << "the open copied the device";
    DeletedFileHashMap map(10);
    ASSERT_EQ(drive.GetFileList(map), 0u);
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at(24)->fileName, "first.txt");
    EXPECT_EQ(map.at(63)->fileName, "last.txt");
    EXPECT_GE(device.read, size);
    EXPECT_LE(device.largestRead, std::uint64_t{16} << 20);
}

TEST(Sources, ARecordThatIsNotTheMftsOwnIsNoMftFile) {
    VolumeBuilder v;
    const Bytes volume = v.Build();
    Bytes records(volume.begin() + 4 * 4096 + 1024, volume.begin() + 4 * 4096 + 8 * 1024);   // from record 1
    SourceReport report;
    Status status = 0;
    EXPECT_EQ(OpenSource(platform::MemoryVolume(records, true), 0, report, status), nullptr);
    EXPECT_EQ(status, ERROR_INVALID_DRIVE_CODE);
}

TEST(Sources, ImageFormatsAreToldByTheirSignatures) {
    auto bytes = [](const char* text, std::size_t n) { return Bytes(text, text + n); };
    const Bytes none(512, 0);
    Bytes fixedVhd(512, 0);
    std::copy_n("conectix", 8, fixedVhd.begin());
    EXPECT_EQ(DetectImageFormat(bytes("EVF\x09\x0d\x0a\xff\x00", 8), none), ImageFormat::Ewf);
    EXPECT_EQ(DetectImageFormat(bytes("EVF2\x0d\x0a\x81\x00", 8), none), ImageFormat::Ewf2);
    EXPECT_EQ(DetectImageFormat(bytes("LVF\x09\x0d\x0a\xff\x00", 8), none), ImageFormat::LogicalEwf);
    EXPECT_EQ(DetectImageFormat(bytes("vhdxfile", 8), none), ImageFormat::Vhdx);
    EXPECT_EQ(DetectImageFormat(bytes("conectix", 8), none), ImageFormat::Vhd);
    EXPECT_EQ(DetectImageFormat(bytes("QFI\xfb\0\0\0\3", 8), none), ImageFormat::Qcow);
    EXPECT_EQ(DetectImageFormat(Bytes(512, 0), fixedVhd), ImageFormat::Vhd);
    EXPECT_EQ(DetectImageFormat(bytes("\xeb\x52\x90NTFS    ", 11), none), ImageFormat::None);
    EXPECT_EQ(DetectImageFormat({}, {}), ImageFormat::None);
}

// An image whose library fails the reads that touch [badFrom, badTo) (an E01
// of bad chunks), counting what is asked of it.
class FailingImage : public image::LockedImageSource {
public:
    FailingImage(std::uint64_t badFrom = 0, std::uint64_t badTo = std::uint64_t{1} << 40)
        : LockedImageSource("E01", "test", std::uint64_t{1} << 40, 512), m_badFrom(badFrom), m_badTo(badTo) {}
    int calls = 0;
    std::uint64_t largestAsk = 0;

protected:
    std::int64_t ReadLocked(std::uint64_t offset, std::span<std::uint8_t> buffer, std::string& why) override {
        ++calls;
        largestAsk = std::max<std::uint64_t>(largestAsk, buffer.size());
        if (offset < m_badTo && offset + buffer.size() > m_badFrom) {
            why = "bad chunk";
            return -1;
        }
        std::fill(buffer.begin(), buffer.end(), std::uint8_t{7});
        return static_cast<std::int64_t>(buffer.size());
    }

private:
    std::uint64_t m_badFrom, m_badTo;
};

// Each unreadable chunk costs the library memory: a damaged image is asked
// for one region at a time, each region that failed once is not asked for
// again, and after a bounded number of them nothing is asked at all.
TEST(Sources, ADamagedImageIsAskedForABoundedNumberOfRegions) {
    const std::uint64_t region = image::kUnreadableRegion;
    {
        FailingImage disk;
        std::vector<std::uint8_t> buffer(4096);
        std::size_t got = 0;
        for (std::uint64_t r = 0; r < 4 * image::kMaxUnreadableRegions; ++r)
            for (std::uint64_t at = 0; at < region; at += 16 * 1024)
                EXPECT_EQ(disk.ReadAt(r * region + at, buffer, got), ERROR_IO_DEVICE_CODE);
        EXPECT_EQ(disk.calls, static_cast<int>(image::kMaxUnreadableRegions));
        // A large read costs the library one region, not all it spans.
        FailingImage fresh;
        std::vector<std::uint8_t> large(64 * region);
        EXPECT_EQ(fresh.ReadAt(0, large, got), ERROR_IO_DEVICE_CODE);
        EXPECT_EQ(fresh.calls, 1);
    }
    // One bad region among good ones: reads around it are whole, reads
    // into it fail without asking again, and no read asks for more than a
    // region.
    FailingImage disk(5 * region + 100, 5 * region + 200);
    std::vector<std::uint8_t> buffer(3 * region);
    std::size_t got = 0;
    EXPECT_EQ(disk.ReadAt(region / 2, buffer, got), 0u);
    EXPECT_EQ(got, buffer.size());
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(buffer.size(), 7));
    EXPECT_EQ(disk.ReadAt(4 * region, buffer, got), ERROR_IO_DEVICE_CODE);
    EXPECT_EQ(got, 0u);
    const int asked = disk.calls;
    std::vector<std::uint8_t> record(1024);
    for (std::uint64_t at = 5 * region; at < 6 * region; at += record.size())
        EXPECT_EQ(disk.ReadAt(at, record, got), ERROR_IO_DEVICE_CODE);
    EXPECT_EQ(disk.calls, asked);
    EXPECT_EQ(disk.ReadAt(6 * region, record, got), 0u);
    EXPECT_EQ(got, record.size());
    EXPECT_LE(disk.largestAsk, region);
}

TEST(Sources, APartitionIsNamedAfterItsDiskUnlessTheNameExists) {
    const fs::path dir = fs::temp_directory_path() / "kalvero-names";
    fs::remove_all(dir);
    fs::create_directories(dir / "folder");
    std::ofstream(dir / "disk.img") << "x";
    std::ofstream(dir / "folder" / "partition=2") << "x";
    const std::string disk = (dir / "disk.img").string();
    const std::string folder = (dir / "folder").string();
    EXPECT_EQ(MakeSourceName(disk, 0), disk);
    EXPECT_EQ(MakeSourceName(disk, 2), disk + "/partition=2");
    const std::vector<std::pair<std::string, std::pair<std::string, std::uint32_t>>> cases = {
        {disk, {disk, 0}},
        {disk + "/partition=2", {disk, 2}},
        {disk + "/partition=12", {disk, 12}},
        {disk + "/partition=0", {disk + "/partition=0", 0}},
        {disk + "/partition=02", {disk + "/partition=02", 0}},
        {disk + "/partition=2x", {disk + "/partition=2x", 0}},
        {disk + "/partition=", {disk + "/partition=", 0}},
        {disk + "/partition=9999999999", {disk + "/partition=9999999999", 0}},
        // A real file of that name, in a real folder, is that file.
        {folder + "/partition=2", {folder + "/partition=2", 0}},
        {(dir / "missing.img").string() + "/partition=1", {(dir / "missing.img").string() + "/partition=1", 0}},
    };
    for (const auto& [name, want] : cases) {
        SCOPED_TRACE(name);
        const SourceName got = ParseSourceName(name);
        EXPECT_EQ(got.path, want.first);
        EXPECT_EQ(got.partition, want.second);
    }
    fs::remove_all(dir);
}
