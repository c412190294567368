// The rows of the source drive page and the check on a chosen image file.
#include "SourceVolumes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using kalvero::platform::VolumeInfo;
using Kind = VolumeInfo::Kind;
using namespace source_volumes;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

struct SizeCase {
    std::uint64_t bytes;
    Kind kind;
    const char* expected;
};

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
        EXPECT_EQ(SizeText(c.bytes, c.kind), c.expected) << c.bytes;
    }
}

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

TEST(SourceVolumes, DesktopRowComesFirstOnlyWhenItsVolumeIsNtfs) {
    const auto onNtfs = BuildSourceEntries(kVolumes, "/dev/sr0");
    ASSERT_EQ(onNtfs.size(), 7u);
    EXPECT_EQ(onNtfs[0].text, "Desktop");
    EXPECT_EQ(onNtfs[0].root, "/dev/sr0");
    EXPECT_EQ(onNtfs[0].icon, ICON_DESKTOP);
    // The same volume keeps its own row as well.
    EXPECT_EQ(onNtfs[3].root, "/dev/sr0");

    for (const char* desktop : {"", "/dev/sdc1", "/dev/vda"}) {
        const auto rows = BuildSourceEntries(kVolumes, desktop);
        EXPECT_NE(rows.front().text, "Desktop") << desktop;
        EXPECT_EQ(rows.size(), 6u) << desktop;
    }
}

TEST(SourceVolumes, NoVolumesLeavesOnlyTheImageChooser) {
    const auto rows = BuildSourceEntries({}, "/dev/sda1");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text, "Image file...");
}

TEST(SourceVolumes, ImageFileRowNamesTheFile) {
    const auto row = ImageFileEntry("/srv/images/disk one.img", 16 * kMiB);
    EXPECT_EQ(row.text, "disk one.img (/srv/images/disk one.img) [16 MB]");
    EXPECT_EQ(row.root, "/srv/images/disk one.img");
    EXPECT_EQ(row.icon, ICON_IMAGE_FILE);
}

class ImageFiles : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = std::filesystem::temp_directory_path() /
                ("kalvero-source-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    std::string Write(const char* name, const std::string& bytes) {
        const auto path = m_dir / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
    std::filesystem::path m_dir;
};

TEST_F(ImageFiles, NtfsBootSectorIsRecognisedByItsOemId) {
    const std::string sector(509, '\0');
    struct Case {
        const char* name;
        std::string bytes;
        bool ntfs;
    };
    const Case cases[] = {
        {"ntfs.img", std::string("\xEB\x52\x90NTFS    ", 11) + sector, true},
        {"fat.img", std::string("\xEB\x3C\x90mkfs.fat", 11) + sector, false},
        {"shifted.img", std::string("\xEB\x52NTFS    ", 10) + sector, false},
        {"lower.img", std::string("\xEB\x52\x90ntfs    ", 11) + sector, false},
        {"short.img", std::string("\xEB\x52\x90NT", 5), false},
        {"empty.img", std::string(), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HasNtfsBootSector(Write(c.name, c.bytes)), c.ntfs) << c.name;
    }
    EXPECT_FALSE(HasNtfsBootSector((m_dir / "missing.img").string()));
    EXPECT_FALSE(HasNtfsBootSector(m_dir.string()));
}

TEST_F(ImageFiles, SourceSizeIsTheFileLength) {
    EXPECT_EQ(SourceSize(Write("a.img", std::string(4096, 'x'))), 4096u);
    EXPECT_EQ(SourceSize((m_dir / "missing.img").string()), 0u);
}

}  // namespace
