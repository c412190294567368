// The rows of the source drive page and the check on a chosen image file.
#include "SourceVolumes.h"

#include "platform/PlatformHost.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using kalvero::platform::VolumeInfo;
using Kind = VolumeInfo::Kind;
using namespace source_volumes;

// The units are binary, so in the expected texts "MB" means 2^20 bytes and "GB" means 2^30 bytes.
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

struct SizeCase {
    std::uint64_t bytes;
    Kind kind;
    const char* expected;
};

// Fixed, remote, CD and RAM drives show whole units, truncated: kGiB - 1 is 1023.999 MiB and shows
// "1023 MB", 3.5 GiB shows "3 GB", and sizes below 1 GiB stay in MB. Removable drives show two
// decimals: 8,000,000,000 / 2^30 = 7.4506, shown as "7.45 GB". 2^42 bytes still shows in GB, as
// "4096.00".
TEST(SourceVolumes, SizeTextFollowsTheDriveKind) {
    const SizeCase cases[] = {
        {kGiB - 1, Kind::Fixed, "1023 MB"},
        {kGiB, Kind::Fixed, "1 GB"},
        {700 * kMiB, Kind::Fixed, "700 MB"},
        {static_cast<std::uint64_t>(465.76 * static_cast<double>(kGiB)), Kind::Fixed, "465 GB"},
        {0, Kind::Fixed, "0 MB"},
        {3 * kGiB + kGiB / 2, Kind::Remote, "3 GB"},
        {650 * kMiB + 7, Kind::CdRom, "650 MB"},
        {2 * kGiB, Kind::RamDisk, "2 GB"},
        {8'000'000'000ULL, Kind::Removable, "7.45 GB"},
        {500 * kMiB, Kind::Removable, "500.00 MB"},
        // 0.99999999907 GB rounds to 1.0 in single precision.
        {kGiB - 1, Kind::Removable, "1.00 GB"},
        {std::uint64_t{1} << 42, Kind::Removable, "4096.00 GB"},
    };
    for (const SizeCase& c : cases) {
        // The byte count is streamed into the failure message so that a failing case can be told
        // apart from the others.
        EXPECT_EQ(SizeText(c.bytes, c.kind), c.expected) << c.bytes;
    }
}

// Fills only the fields the rows read. The file system defaults to NTFS because only NTFS volumes
// are offered.
VolumeInfo Volume(const char* device, const char* label, std::uint64_t bytes, Kind kind,
                  const char* fileSystem = "NTFS") {
    VolumeInfo info;
    info.devicePath = device;
    info.label = label;
    info.fileSystem = fileSystem;
    info.totalBytes = bytes;
    info.kind = kind;
    return info;
}

const std::vector<VolumeInfo> kVolumes = {
    Volume("/dev/sda2", "System", 500'107'862'016ULL, Kind::Fixed),
    Volume("/dev/sdb1", "", 8'000'000'000ULL, Kind::Removable),
    Volume("/dev/sdc1", "USBFAT", 4 * kGiB, Kind::Removable, "vfat"),
    Volume("/dev/sr0", "Backup", 700 * kMiB, Kind::CdRom),
    Volume("/dev/nbd0", "Share", 2 * kGiB, Kind::Remote),
    Volume("/dev/ram0", "Scratch", 64 * kMiB, Kind::RamDisk),
};

// Rows follow the volume list's order with non-NTFS volumes dropped, so the indices after
// /dev/sdb1 shift down by one. The list always ends with the image chooser, whose root is empty.
TEST(SourceVolumes, RowsCarryLabelRootSizeAndIcon) {
    const auto rows = BuildSourceEntries(kVolumes, "");
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0].text, "System (/dev/sda2) [465 GB]");
    EXPECT_EQ(rows[0].root, "/dev/sda2");
    EXPECT_EQ(rows[0].icon, ICON_FIXED);
    // An empty label leaves the text starting with a space.
    EXPECT_EQ(rows[1].text, " (/dev/sdb1) [7.45 GB]");
    EXPECT_EQ(rows[1].icon, ICON_REMOVABLE);
    // /dev/sdc1 is not NTFS and is not offered.
    EXPECT_EQ(rows[2].text, "Backup (/dev/sr0) [700 MB]");
    EXPECT_EQ(rows[2].icon, ICON_CDROM);
    EXPECT_EQ(rows[3].icon, ICON_REMOTE);
    EXPECT_EQ(rows[4].icon, ICON_REMOVABLE);  // RAM disks share the removable picture
    EXPECT_EQ(rows[5].text, "Image file...");
    EXPECT_EQ(rows[5].root, "");
    EXPECT_EQ(rows[5].icon, ICON_IMAGE_FILE);
}

// The second argument is the device that holds the desktop. A "Desktop" row is put first only when
// it matches an offered NTFS volume, and this pushes every other row down by one.
TEST(SourceVolumes, DesktopRowComesFirstOnlyWhenItsVolumeIsNtfs) {
    const auto onNtfs = BuildSourceEntries(kVolumes, "/dev/sr0");
    ASSERT_EQ(onNtfs.size(), 7u);
    EXPECT_EQ(onNtfs[0].text, "Desktop");
    EXPECT_EQ(onNtfs[0].root, "/dev/sr0");
    EXPECT_EQ(onNtfs[0].icon, ICON_DESKTOP);
    // The same volume keeps its own row as well.
    EXPECT_EQ(onNtfs[3].root, "/dev/sr0");

    // Neither an empty path, nor a vfat volume, nor a device missing from the list adds the row.
    // Each of these gives the plain six rows.
    for (const char* desktop : {"", "/dev/sdc1", "/dev/vda"}) {
        const auto rows = BuildSourceEntries(kVolumes, desktop);
        EXPECT_NE(rows.front().text, "Desktop") << desktop;
        EXPECT_EQ(rows.size(), 6u) << desktop;
    }
}

// The desktop path names no listed volume, so no Desktop row appears; only the chooser is left.
TEST(SourceVolumes, NoVolumesLeavesOnlyTheImageChooser) {
    const auto rows = BuildSourceEntries({}, "/dev/sda1");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text, "Image file...");
}

// The roots come in the form BuildSourceEntries gives them, with "" as the image chooser. The
// result is the row index to select, or -1 for none. The last source wins when it is listed.
// Otherwise the drive is chosen only when exactly one distinct drive root exists, and a Desktop
// row that repeats it does not count as a second drive.
TEST(SourceVolumes, PreselectsTheLastSourceElseTheOnlyDrive) {
    const struct {
        const char* what;
        std::vector<std::string> roots;
        std::string last;
        long expected;
    } cases[] = {
        {"only the image file entry", {""}, "", -1},
        {"the only drive", {"/dev/sdb1", ""}, "", 0},
        {"the only drive, with its Desktop row", {"/dev/sdb1", "/dev/sdb1", ""}, "", 0},
        {"two drives", {"/dev/sda2", "/dev/sdb1", ""}, "", -1},
        {"three drives", {"/dev/sda2", "/dev/sdb1", "/dev/sdc1", ""}, "", -1},
        {"two drives, one chosen last", {"/dev/sda2", "/dev/sdb1", ""}, "/dev/sdb1", 1},
        {"an image chosen last", {"/dev/sda2", "/srv/disk.img", ""}, "/srv/disk.img", 1},
        {"chosen last, no longer listed", {"/dev/sdb1", ""}, "/dev/sdc1", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(PreselectedRow(c.roots, c.last), c.expected) << c.what;
}

// The text is the file's own name, spaces kept, followed by the full path and the size: 16 MiB
// shows as "16 MB".
TEST(SourceVolumes, ImageFileRowNamesTheFile) {
    const auto row = ImageFileEntry("/srv/images/disk one.img", 16 * kMiB);
    EXPECT_EQ(row.text, "disk one.img (/srv/images/disk one.img) [16 MB]");
    EXPECT_EQ(row.root, "/srv/images/disk one.img");
    EXPECT_EQ(row.icon, ICON_IMAGE_FILE);
}

// Each test gets its own directory, named with the run's random seed and the test name, so tests
// never see each other's files. TearDown removes the directory with everything written into it.
class ImageFiles : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = std::filesystem::temp_directory_path() /
                ("kalvero-source-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    // Writes the bytes as given, in binary mode, and returns the path the tests pass on.
    std::string Write(const char* name, const std::string& bytes) {
        const auto path = m_dir / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
    std::filesystem::path m_dir;
};

// What the page says under "Error loading files": the code, and for a file
// that holds something else, what it holds.
TEST_F(ImageFiles, ARefusedSourceSaysWhy) {
    // 64 KiB of the same byte, a file that holds no recognisable volume.
    const std::string other = Write("other.bin", std::string(65536, 'x'));
    const std::string missing = (m_dir / "missing.img").string();
    const std::string folder = m_dir.string();
    // imageFile selects whether the root is checked as an image file or as a device, so the same
    // paths give different answers: the 'x' file is refused as an image but accepted as a device.
    const struct {
        const char* what;
        std::string root;
        bool imageFile;
        kalvero::Status code;
        bool saysWhatItHolds;
    } cases[] = {
        {"an image of something else", other, true, kalvero::ERROR_INVALID_DRIVE_CODE, true},
        {"a missing image", missing, true, kalvero::ERROR_FILE_NOT_FOUND_CODE, false},
        {"a folder as an image", folder, true, kalvero::ERROR_DIRECTORY_CODE, false},
        {"a missing device", missing, false, kalvero::ERROR_FILE_NOT_FOUND_CODE, false},
        {"a folder as a device", folder, false, kalvero::ERROR_DIRECTORY_CODE, false},
        {"a device that opens", other, false, 0, false},
    };
    // A code of 0 means the source was accepted.
    for (const auto& c : cases) {
        const Refusal refusal = WhyNotReadable(c.root, c.imageFile);
        EXPECT_EQ(refusal.code, c.code) << c.what;
        // The found text is only non-empty for an image that opens but holds something other than
        // what is expected.
        EXPECT_EQ(!refusal.found.empty(), c.saysWhatItHolds) << c.what << ": " << refusal.found;
    }
}

// The size is the file's length in bytes, and 0 when the file does not exist.
TEST_F(ImageFiles, SourceSizeIsTheFileLength) {
    EXPECT_EQ(SourceSize(Write("a.img", std::string(4096, 'x'))), 4096u);
    EXPECT_EQ(SourceSize((m_dir / "missing.img").string()), 0u);
}

}  // namespace

// A disk image with NTFS boot sectors at the partitions' starts, as the
// page sees it: a row per NTFS partition, each naming its partition.
TEST_F(ImageFiles, ADiskImageWithSeveralNtfsPartitionsGetsARowPerPartition) {
    constexpr std::size_t kSector = 512;
    // Stores v least significant byte first, four bytes from offset at.
    auto put32 = [](std::string& b, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
    };
    // Builds a minimal boot sector and places it at the partition's first sector. The field at
    // 0x28 gets the partition's sector count minus one.
    auto ntfsBoot = [&](std::string& disk, std::size_t sector, std::uint32_t sectors) {
        std::string boot(kSector, '\0');
        boot.replace(3, 8, "NTFS    ");
        boot[0x0B] = 0x00, boot[0x0C] = 0x02;   // 512-byte sectors
        boot[0x0D] = 8;                         // 4 KiB clusters
        put32(boot, 0x28, sectors - 1);
        boot[0x30] = 4, boot[0x38] = 2;         // $MFT, $MFTMirr
        boot[0x40] = static_cast<char>(0xF6);   // 1 KiB records
        boot[510] = 0x55, boot[511] = static_cast<char>(0xAA);
        disk.replace(sector * kSector, kSector, boot);
    };
    // The disk is 12288 sectors (6 MiB). Partitions are laid end to end from sector 2048. Each
    // 16-byte table entry at 446 + 16 * i holds the type at +4, the first sector at +8 and the
    // length at +12. Only entries of type 0x07 get an NTFS boot sector.
    auto mbr = [&](const std::vector<std::pair<char, std::uint32_t>>& parts) {
        std::string disk(12288 * kSector, '\0');
        std::uint32_t start = 2048;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            disk[446 + 16 * i + 4] = parts[i].first;
            put32(disk, 446 + 16 * i + 8, start);
            put32(disk, 446 + 16 * i + 12, parts[i].second);
            if (parts[i].first == 0x07) ntfsBoot(disk, start, parts[i].second);
            start += parts[i].second;
        }
        disk[510] = 0x55, disk[511] = static_cast<char>(0xAA);
        return disk;
    };
    // Partition 1 covers sectors 2048 to 4095 (1 MiB), partition 2 covers 4096 to 5119, and
    // partition 3 covers 5120 to 9215 (2 MiB).
    const std::string two = Write("two.img", mbr({{0x07, 2048}, {0x0C, 1024}, {0x07, 4096}}));
    const auto rows = ImageFileEntries(two);
    ASSERT_EQ(rows.size(), 2u);
    // Partitions are numbered from 1 by their table position, so the third entry is "partition 3"
    // even though only two rows exist. The text starts with a space where the empty label would
    // be.
    EXPECT_EQ(rows[0].text, " (two.img, partition 1) [1 MB]");
    EXPECT_EQ(rows[0].root, two + "/partition=1");
    EXPECT_EQ(rows[1].text, " (two.img, partition 3) [2 MB]");
    EXPECT_EQ(rows[1].root, two + "/partition=3");
    for (const auto& row : rows) {
        EXPECT_EQ(row.icon, ICON_IMAGE_FILE);
        EXPECT_TRUE(HoldsNtfs(row.root)) << row.root;
    }
    EXPECT_FALSE(HoldsNtfs(two + "/partition=2")) << "the FAT-typed partition holds no NTFS";
    EXPECT_FALSE(HoldsNtfs(two)) << "the disk as a whole needs a partition chosen";

    // One NTFS partition: the file's one row, the size of that partition.
    const std::string one = Write("one.img", mbr({{0x0C, 1024}, {0x07, 4096}}));
    const auto single = ImageFileEntries(one);
    ASSERT_EQ(single.size(), 1u);
    // With a single NTFS partition, the row uses the file's name and its plain path, but the size
    // is that of the partition (2 MiB), not of the 6 MiB file.
    EXPECT_EQ(single[0].text, "one.img (" + one + ") [2 MB]");
    EXPECT_EQ(single[0].root, one);
    EXPECT_TRUE(HoldsNtfs(one));

    // Not a disk at all: the file as it is, refused on Next.
    const std::string other = Write("other.bin", std::string(4096, 'x'));
    const auto plain = ImageFileEntries(other);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].root, other);
    EXPECT_FALSE(HoldsNtfs(other));
}
