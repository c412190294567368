// Volume discovery on this machine: real loop devices holding real NTFS (and
// non-NTFS) images. Needs root and working loop devices; skipped otherwise.
#include "platform/PlatformDevice.h"
#include "platform/PlatformHost.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;
using kalvero::platform::VolumeInfo;

// Runs the command through the shell with stderr discarded and returns its stdout. status receives
// pclose's wait status, which is nonzero when the command failed, or -1 when popen fails. Trailing
// newlines and spaces are trimmed so a printed device path compares equal to a listed one.
std::string RunCommand(const std::string& command, int& status) {
    std::string out;
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) {
        status = -1;
        return out;
    }
    // Output is read in 256-byte pieces and joined, so a line longer than the buffer still arrives
    // whole.
    std::array<char, 256> buffer{};
    while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), pipe)) out += buffer.data();
    status = ::pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

std::string FileDigest(const fs::path& file) {
    int status = 0;
    // The digest line also holds the path, which stays the same, so comparing two lines compares
    // the image's contents.
    return RunCommand("sha256sum '" + file.string() + "'", status);
}

// An image file attached to a loop device for the life of the object.
class LoopImage {
public:
    // The image is created empty and then resized, so it is exactly bytes long, e.g. 24u << 20 is
    // 25,165,824.
    LoopImage(const fs::path& image, std::uint64_t bytes) : m_image(image) {
        { std::ofstream create(image, std::ios::binary); }
        fs::resize_file(image, bytes);
    }
    bool Attach() {
        int status = 0;
        // losetup -f --show picks a free loop device and prints its path. On failure the path is
        // cleared so the destructor detaches nothing.
        m_device = RunCommand("losetup -f --show '" + m_image.string() + "'", status);
        if (status != 0) m_device.clear();
        return !m_device.empty();
    }
    // Detaches only a device this object attached. The image file is removed by TearDown, which
    // runs after the test body's locals are destroyed.
    ~LoopImage() {
        if (!m_device.empty()) {
            int status = 0;
            RunCommand("losetup -d " + m_device, status);
        }
    }
    // Copying is not allowed, because two copies would detach the same device twice.
    LoopImage(const LoopImage&) = delete;
    LoopImage& operator=(const LoopImage&) = delete;
    const std::string& Device() const { return m_device; }

private:
    fs::path m_image;
    std::string m_device;
};

class PlatformVolumes : public ::testing::Test {
protected:
    void SetUp() override {
        // A folder named after the process id keeps concurrent runs apart.
        m_dir = fs::temp_directory_path() / ("kalvero-volumes-" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }
    // GTEST_SKIP here only returns from this helper, so each caller must check IsSkipped
    // afterwards.
    void RequireLoopDevices() {
        int status = 0;
        if (::geteuid() != 0) GTEST_SKIP() << "loop devices need root";
        RunCommand("losetup --version", status);
        if (status != 0) GTEST_SKIP() << "losetup is not available";
        RunCommand("mkntfs --version", status);
        if (status != 0) GTEST_SKIP() << "mkntfs (ntfs-3g) is not installed";
    }
    fs::path m_dir;
};

TEST_F(PlatformVolumes, ListsAnNtfsLoopDeviceWithLabelSizeAndKindAndNeverWritesIt) {
    RequireLoopDevices();
    if (IsSkipped()) return;
    const fs::path ntfsImage = m_dir / "ntfs.img";
    const fs::path blankImage = m_dir / "blank.img";
    LoopImage ntfs(ntfsImage, 24u << 20);
    LoopImage blank(blankImage, 8u << 20);
    int status = 0;
    // -F lets mkntfs format a plain file, -Q skips zeroing, and -L sets the label checked below.
    RunCommand("mkntfs -F -Q -L 'Kalvero Test' '" + ntfsImage.string() + "'", status);
    ASSERT_EQ(status, 0);
    // The digest is taken before anything is attached or listed. Comparing it at the end shows
    // that listing and opening wrote nothing.
    const std::string before = FileDigest(ntfsImage);
    if (!ntfs.Attach() || !blank.Attach()) GTEST_SKIP() << "loop devices cannot be attached here";

    const auto volumes = kalvero::platform::ListNtfsVolumes();
    const auto found = std::find_if(volumes.begin(), volumes.end(),
                                    [&](const VolumeInfo& v) { return v.devicePath == ntfs.Device(); });
    ASSERT_NE(found, volumes.end()) << ntfs.Device() << " not listed";
    EXPECT_EQ(found->label, "Kalvero Test");
    EXPECT_EQ(found->fileSystem, "NTFS");
    EXPECT_EQ(found->totalBytes, 24u << 20);
    EXPECT_EQ(found->kind, VolumeInfo::Kind::Fixed);
    // The blank image has no file system, so it must not appear, and every listed volume must be
    // NTFS.
    EXPECT_TRUE(std::none_of(volumes.begin(), volumes.end(),
                             [&](const VolumeInfo& v) { return v.devicePath == blank.Device(); }));
    for (const VolumeInfo& v : volumes) EXPECT_EQ(v.fileSystem, "NTFS") << v.devicePath;

    EXPECT_TRUE(kalvero::platform::CanOpenForReading(ntfs.Device()));
    EXPECT_EQ(FileDigest(ntfsImage), before);
}

TEST_F(PlatformVolumes, CanOpenForReadingOnlyFilesAndDevicesThatOpen) {
    const fs::path file = m_dir / "image.bin";
    std::ofstream(file) << "data";
    EXPECT_TRUE(kalvero::platform::CanOpenForReading(file.string()));
    EXPECT_FALSE(kalvero::platform::CanOpenForReading((m_dir / "missing.bin").string()));
    EXPECT_FALSE(kalvero::platform::CanOpenForReading(m_dir.string()));
    EXPECT_FALSE(kalvero::platform::CanOpenForReading(""));
}

TEST_F(PlatformVolumes, DeviceOfPathNamesTheBlockDeviceHoldingThePath) {
    struct stat here {};
    ASSERT_EQ(::stat(m_dir.c_str(), &here), 0);
    const std::string device = kalvero::platform::DeviceOfPath(m_dir.string());
    // DeviceOfPath may return empty, for instance for a memory-backed temporary folder, so the
    // node checks run only for a returned path. The device node's st_rdev must then equal the
    // folder's st_dev.
    if (!device.empty()) {
        struct stat node {};
        ASSERT_EQ(::stat(device.c_str(), &node), 0) << device;
        EXPECT_TRUE(S_ISBLK(node.st_mode)) << device;
        EXPECT_EQ(node.st_rdev, here.st_dev) << device;
    }
    // A path not created yet lives where its nearest existing folder lives.
    EXPECT_EQ(kalvero::platform::DeviceOfPath((m_dir / "not" / "yet" / "there").string()), device);
    // Memory-backed file systems have no block device.
    if (fs::is_directory("/proc")) {
        EXPECT_EQ(kalvero::platform::DeviceOfPath("/proc/self"), "");
    }
    EXPECT_EQ(kalvero::platform::DeviceOfPath(""), "");
}

}  // namespace
