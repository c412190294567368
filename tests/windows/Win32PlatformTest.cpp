// The Windows platform layer under wine: every read it hands to the system
// is sector-aligned through a whole scan and recovery, names travel as
// UTF-16, paths pass the old 260-character limit, outputs never replace
// anything, the restored times include the creation time, Windows error
// codes keep their meaning, the same-volume guard compares volumes, and the
// folders a run enters stay the folders it checked.
#include "core/ErrorCodes.h"
#include "drive/NTFSDrive.h"
#include "fixtures/LogCapture.h"
#include "fixtures/NtfsBuilder.h"
#include "fixtures/TempFolder.h"
#include "platform/PlatformDevice.h"
#include "platform/PlatformHost.h"
#include "platform/PlatformOutput.h"
#include "platform/PlatformRaw.h"
#include "recovery/RetrievalRun.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

using namespace kalvero;
using namespace kalvero::test;
namespace fs = std::filesystem;

namespace {

std::wstring Wide(const std::string& utf8) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

bool UnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s)); }

Bytes ReadFileW(const std::wstring& path) {
    std::ifstream in(fs::path(path), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(fs::path(Wide(path)), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct TempFolder {
    TempFolder() : path(NewTempFolder("kalvero-win32")) {}
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    std::string Path(const std::string& name) const { return path + "\\" + name; }
    std::string path;
};

// A volume with a resident file, a fragmented one whose size ends inside a
// cluster, and one whose name is outside every legacy code page.
Bytes MixedVolume() {
    VolumeBuilder v(4096, 1024, 64, 1024);
    const auto rs = v.RecordSize();
    const Bytes fragmented = Pattern(3 * 4096 + 1234, 5);
    v.WriteClusters(300, Bytes(fragmented.begin(), fragmented.begin() + 2 * 4096));
    v.WriteClusters(200, Bytes(fragmented.begin() + 2 * 4096, fragmented.end()));
    v.SetRecord(31, DeletedFile(rs, u"small.txt", ResidentData(Text("fits"))));
    v.SetRecord(32, DeletedFile(rs, u"frag.bin",
                                NonResidentData(EncodeRunList({{2, 300}, {2, 200}}), 0, 3, 4 * 4096, fragmented.size(),
                                                fragmented.size())));
    v.SetRecord(33, DeletedFile(rs, u"\u0416\u0443\u0440\u043d\u0430\u043b \u6587\u4ef6.txt", ResidentData(Text("utf16"))));
    return v.Build();
}

// The deleted files a scan of the image at `path` lists, by record number;
// none when it can't be read.
std::vector<FileDetail*> ListedInRecordOrder(CNTFSDrive& drive, DeletedFileHashMap& map, const std::string& path) {
    std::vector<FileDetail*> records;
    if (drive.ReadVolume(path) != 0 || drive.GetFileList(map) != 0) {
        ADD_FAILURE() << "can't list " << path;
        return records;
    }
    for (auto& [n, d] : map) records.push_back(d);
    std::sort(records.begin(), records.end(), [](auto* a, auto* b) { return a->recordNumber < b->recordNumber; });
    return records;
}

}  // namespace

TEST(Win32Platform, EveryReadOfAScanAndARecoveryIsSectorAligned) {
    TempFolder box;
    const Bytes image = MixedVolume();
    WriteFile(box.Path("source.img"), image);

    std::mutex mutex;
    int reads = 0;
    std::vector<std::string> misaligned;
    platform::ObserveDeviceReads([&](std::uint64_t offset, std::size_t length, std::uintptr_t memory) {
        std::lock_guard lock(mutex);
        ++reads;
        if (offset % 512 || length % 512 || memory % 512)
            misaligned.push_back(std::to_string(length) + " bytes at " + std::to_string(offset));
    });
    {
        CNTFSDrive drive;
        DeletedFileHashMap map(10);
        const std::vector<FileDetail*> records = ListedInRecordOrder(drive, map, box.Path("source.img"));
        ASSERT_EQ(records.size(), 3u);
        platform::MakeDirectories(box.Path("out"));
        const RetrievalSummary summary = RetrieveFiles(drive, records, box.Path("out"), {});
        EXPECT_EQ(summary.retrieved, 3);
        // The times of $STANDARD_INFORMATION (the builder's are t, t + 1,
        // t + 2 and t + 3: created, modified, MFT changed, accessed).
        const HANDLE h = CreateFileW(Wide(box.Path("out\\small.txt")).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        FILETIME created{}, accessed{}, written{};
        ASSERT_TRUE(GetFileTime(h, &created, &accessed, &written));
        CloseHandle(h);
        const auto ticks = [](FILETIME t) { return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime; };
        constexpr std::uint64_t t = 0x01D9000000000000ull;
        EXPECT_EQ(ticks(written), t + 1);
        EXPECT_EQ(ticks(accessed), t + 3);
        if (!UnderWine()) {
            EXPECT_EQ(ticks(created), t);
        }
        // Bytes asked for at odd offsets and lengths came through whole.
        const Bytes fragmented = Pattern(3 * 4096 + 1234, 5);
        EXPECT_EQ(ReadFileW(Wide(box.Path("out\\frag.bin"))), fragmented);
        Bytes head(7);
        std::size_t got = 0;
        Status rc = 0;
        auto source = platform::OpenVolume(box.Path("source.img"), rc);
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(platform::ReadExactly(*source, 3, head, &got), 0u);
        EXPECT_EQ(head, Bytes(image.begin() + 3, image.begin() + 10));
    }
    platform::ObserveDeviceReads(nullptr);
    EXPECT_GT(reads, 3);
    EXPECT_TRUE(misaligned.empty()) << misaligned.size() << " reads, the first " << misaligned.front();
    EXPECT_EQ(ReadFileW(Wide(box.Path("source.img"))), image);
}

TEST(Win32Platform, NamesTravelAsUtf16AndLongPathsWork) {
    TempFolder box;
    const std::string name = "\xD0\x96\xD1\x83\xD1\x80\xD0\xBD\xD0\xB0\xD0\xBB \xE6\x96\x87\xE4\xBB\xB6 #1.txt";
    // Deeper than the old limit of 260 characters.
    std::string deep = box.path;
    while (deep.size() < 400) deep += "\\folder-of-some-length";
    ASSERT_EQ(platform::MakeDirectories(deep), 0u);
    ASSERT_EQ(platform::MakeDirectories(deep), 0u) << "a second time is no error";
    for (const std::string& folder : {box.path, deep}) {
        SCOPED_TRACE(folder.size());
        Status rc = 0;
        auto file = platform::CreateNewFile(folder + "\\" + name, rc);
        ASSERT_NE(file, nullptr) << rc;
        ASSERT_EQ(file->WriteAt(0, Text("x")), 0u);
        ASSERT_EQ(file->Close(), 0u);
        EXPECT_TRUE(platform::PathExists(folder + "\\" + name));
        const std::wstring wide = (folder.size() > 200 ? L"\\\\?\\" : L"") + Wide(folder + "\\" + name);
        EXPECT_NE(GetFileAttributesW(wide.c_str()), INVALID_FILE_ATTRIBUTES) << "the name went to the system as UTF-16";
    }
    // The name as the folder lists it: the very same characters.
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(Wide(box.path + "\\*.txt").c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    FindClose(search);
    EXPECT_EQ(std::wstring(found.cFileName), Wide(name));
}

TEST(Win32Platform, OutputsNeverReplaceAndKeepAllThreeTimes) {
    TempFolder box;
    WriteFile(box.Path("taken"), Text("mine"));
    ASSERT_EQ(platform::MakeDirectories(box.Path("folder")), 0u);
    Status rc = 0;
    EXPECT_EQ(platform::CreateNewFile(box.Path("taken"), rc), nullptr);
    EXPECT_EQ(rc, ERROR_FILE_EXISTS_CODE);
    EXPECT_EQ(platform::CreateNewFile(box.Path("folder"), rc), nullptr);
    EXPECT_NE(rc, 0u);
    EXPECT_EQ(ReadFileW(Wide(box.Path("taken"))), Text("mine"));
    EXPECT_EQ(platform::MakeDirectories(box.Path("taken")), ERROR_DIRECTORY_CODE);

    WriteFile(box.Path("a"), Text("a"));
    EXPECT_EQ(platform::RenameNoReplace(box.Path("a"), box.Path("taken")), ERROR_FILE_EXISTS_CODE);
    EXPECT_EQ(ReadFileW(Wide(box.Path("taken"))), Text("mine"));
    EXPECT_EQ(platform::RenameNoReplace(box.Path("a"), box.Path("b")), 0u);
    EXPECT_EQ(platform::RemoveFile(box.Path("b")), 0u);
    EXPECT_FALSE(platform::PathExists(box.Path("b")));

    // 2021-01-01 12:00:00.5 UTC, 1960-06-01 and 1999-12-31 as FILETIME
    // ticks; 0 leaves a time as it is.
    constexpr std::uint64_t k2021 = 132539760005000000ull, k1960 = 113419872000000000ull,
                            k1999 = 125911583990000000ull;
    auto file = platform::CreateNewFile(box.Path("timed"), rc);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(file->WriteAt(5, Text("z")), 0u);
    ASSERT_EQ(file->SetSize(4096), 0u);
    ASSERT_EQ(file->SetTimes(k1960, k2021, k1999), 0u);
    ASSERT_EQ(file->SetTimes(0, 0, 0), 0u);
    ASSERT_EQ(file->Close(), 0u);
    const HANDLE h = CreateFileW(Wide(box.Path("timed")).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME created{}, accessed{}, written{};
    ASSERT_TRUE(GetFileTime(h, &created, &accessed, &written));
    LARGE_INTEGER size{};
    GetFileSizeEx(h, &size);
    CloseHandle(h);
    const auto ticks = [](FILETIME t) { return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime; };
    // wine keeps files on a Linux file system, whose birth time can't be
    // set: there the creation time reads back as another one.
    if (!UnderWine()) {
        EXPECT_EQ(ticks(created), k1960);
    }
    EXPECT_EQ(ticks(written), k2021);
    EXPECT_EQ(ticks(accessed), k1999);
    EXPECT_EQ(size.QuadPart, 4096);
    Bytes expected(4096, 0);
    expected[5] = 'z';
    EXPECT_EQ(ReadFileW(Wide(box.Path("timed"))), expected);
}

// Someone who may write in a shared destination tries to swap a folder the
// run has entered and checked for a junction to elsewhere: while the run
// lasts, its folders can be neither renamed nor removed.
TEST(Win32Platform, FoldersEnteredStayTheFoldersCheckedUntilTheRunEnds) {
    TempFolder box;
    const std::string dest = box.Path("dest");
    ASSERT_EQ(platform::MakeDirectories(dest), 0u);
    const auto moves = [&](const std::string& from, const std::string& to) {
        return MoveFileExW(Wide(box.Path(from)).c_str(), Wide(box.Path(to)).c_str(), 0) != 0;
    };
    {
        const platform::EnteredFoldersScope scope;
        std::string refused;
        ASSERT_EQ(platform::MakeFoldersInside(dest, "Docs\\Sub", {}, refused), 0u);
        ASSERT_EQ(platform::MakeFoldersInside(dest, "Docs/Sub", {}, refused), 0u);
        EXPECT_FALSE(moves("dest\\Docs", "dest\\Moved"));
        EXPECT_FALSE(moves("dest\\Docs\\Sub", "dest\\Moved"));
        EXPECT_FALSE(RemoveDirectoryW(Wide(box.Path("dest\\Docs\\Sub")).c_str()));
        Status rc = 0;
        auto file = platform::CreateNewFile(box.Path("dest\\Docs\\Sub\\a.txt"), rc);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->Close(), 0u);
    }
    EXPECT_TRUE(moves("dest\\Docs", "dest\\Moved"));
    EXPECT_TRUE(fs::exists(fs::path(Wide(box.Path("dest\\Moved\\Sub\\a.txt")))));

    // A whole run with the folders kept: the swap is tried once the first
    // file is about to be written, and both files land where they were meant to.
    VolumeBuilder v;
    const auto rs = v.RecordSize();
    v.SetRecord(30, DeletedFile(rs, u"a.txt", ResidentData(Text("first"))));
    v.SetRecord(31, DeletedFile(rs, u"b.txt", ResidentData(Text("second"))));
    WriteFile(box.Path("source.img"), v.Build());
    CNTFSDrive drive;
    DeletedFileHashMap map(10);
    const std::vector<FileDetail*> records = ListedInRecordOrder(drive, map, box.Path("source.img"));
    ASSERT_EQ(records.size(), 2u);
    for (FileDetail* record : records) record->folder = "/Fotos";
    bool swapped = true;
    RetrievalCallbacks callbacks;
    callbacks.onFileStarted = [&](const std::string&, int index) {
        if (index == 1) swapped = moves("dest\\Fotos", "dest\\Fotos.moved");
    };
    const RetrievalSummary summary = RetrieveFiles(drive, records, dest, callbacks, true);
    EXPECT_FALSE(swapped);
    EXPECT_EQ(summary.retrieved, 2);
    EXPECT_EQ(ReadFileW(Wide(box.Path("dest\\Fotos\\a.txt"))), Text("first"));
    EXPECT_EQ(ReadFileW(Wide(box.Path("dest\\Fotos\\b.txt"))), Text("second"));
    EXPECT_TRUE(moves("dest\\Fotos", "dest\\Fotos.moved"));
}

TEST(Win32Platform, WindowsErrorsKeepTheirMeaning) {
    const struct {
        std::uint32_t error;
        Status status;
    } cases[] = {
        {ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND_CODE}, {ERROR_PATH_NOT_FOUND, ERROR_PATH_NOT_FOUND_CODE},
        {ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED_CODE},   {ERROR_FILE_EXISTS, ERROR_FILE_EXISTS_CODE},
        {ERROR_ALREADY_EXISTS, ERROR_FILE_EXISTS_CODE},    {ERROR_DISK_FULL, ERROR_DISK_FULL_CODE},
        {ERROR_HANDLE_DISK_FULL, ERROR_DISK_FULL_CODE},    {ERROR_HANDLE_EOF, ERROR_HANDLE_EOF_CODE},
        {ERROR_FILE_TOO_LARGE, ERROR_FILE_TOO_LARGE_CODE}, {ERROR_WRITE_PROTECT, ERROR_WRITE_PROTECT_CODE},
        {ERROR_NOT_READY, ERROR_NOT_READY_CODE},           {ERROR_SHARING_VIOLATION, ERROR_BUSY_CODE},
        {ERROR_CRC, ERROR_IO_DEVICE_CODE},                 {ERROR_DEVICE_NOT_CONNECTED, ERROR_DEV_NOT_EXIST_CODE},
        {ERROR_FILENAME_EXCED_RANGE, ERROR_FILENAME_EXCED_RANGE_CODE}, {ERROR_DIRECTORY, ERROR_DIRECTORY_CODE},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::StatusFromSystemError(c.error), c.status) << c.error;

    TempFolder box;
    LogCapture log;
    Status rc = 0;
    EXPECT_EQ(platform::CreateNewFile(box.Path("missing\\x.bin"), rc), nullptr);
    EXPECT_EQ(rc, ERROR_PATH_NOT_FOUND_CODE);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].rfind("Creating " + box.Path("missing\\x.bin") + " failed: ", 0), 0u) << log.lines[0];
    EXPECT_NE(log.lines[0].find("(error 3)."), std::string::npos) << log.lines[0];
}

TEST(Win32Platform, PathsAreWindowsPaths) {
    const struct {
        const char* path;
        const char* parent;
    } parents[] = {
        {"C:\\a\\b.txt", "C:\\a"}, {"C:\\b.txt", "C:\\"}, {"C:\\", "C:\\"}, {"D:/x/y", "D:/x"},
        {"\\\\server\\share\\f", "\\\\server\\share"}, {"name", "name"},
    };
    for (const auto& p : parents) EXPECT_EQ(platform::ParentFolder(p.path), p.parent) << p.path;
    EXPECT_EQ(platform::AbsolutePath("C:\\a\\.\\b\\..\\c\\"), "C:\\a\\c");
    EXPECT_EQ(platform::AbsolutePath("C:/a/b"), "C:\\a\\b");
    EXPECT_EQ(platform::AbsolutePath("C:\\"), "C:\\");
    EXPECT_TRUE(platform::IsPathSeparator('/'));
    EXPECT_TRUE(platform::IsPathSeparator('\\'));
}

TEST(Win32Platform, TheGuardComparesVolumes) {
    TempFolder box;
    WriteFile(box.Path("source.img"), MixedVolume());
    const std::string image = box.Path("source.img");
    // The image itself (a log named after it); a folder beside it can't
    // reach its bytes, so a disk imaged onto a drive is recovered onto it.
    EXPECT_TRUE(platform::IsOnSourceVolume(image, {image}));
    EXPECT_FALSE(platform::IsOnSourceVolume(box.Path("out\\not\\yet"), {image}));
    EXPECT_FALSE(platform::IsOnSourceVolume(box.Path("out"), {image}));
    // A drive against itself, in any spelling, and against another drive.
    const std::string drive = box.path.substr(0, 2);  // C:
    EXPECT_TRUE(platform::IsOnSourceVolume(box.Path("out"), {drive + "\\"}));
    EXPECT_TRUE(platform::IsOnSourceVolume(box.Path("out"), {"\\\\.\\" + drive}));
    // wine maps Z: to the Linux root: a volume of its own.
    if (GetDriveTypeW(L"Z:\\") != DRIVE_NO_ROOT_DIR && drive != "Z:") {
        EXPECT_FALSE(platform::IsOnSourceVolume("Z:\\tmp\\kalvero-out", {image}));
        EXPECT_FALSE(platform::IsOnSourceVolume("Z:\\tmp\\kalvero-out", {drive}));
        EXPECT_TRUE(platform::IsOnSourceVolume("Z:\\tmp\\kalvero-out", {"Z:"}));
    }
    // The log file is checked again once open: on the source, it is refused
    // and nothing is left behind.
    Status rc = 0;
    EXPECT_EQ(platform::OpenLogFile(box.Path("run.log"), {drive}, rc), nullptr);
    EXPECT_EQ(rc, ERROR_ACCESS_DENIED_CODE);
    EXPECT_FALSE(platform::PathExists(box.Path("run.log")));
    std::FILE* log = platform::OpenLogFile(box.Path("run.log"), {}, rc);
    ASSERT_NE(log, nullptr);
    std::fputs("line\n", log);
    std::fclose(log);
    EXPECT_EQ(ReadFileW(Wide(box.Path("run.log"))), Text("line\n")) << "no CR added";
}

TEST(Win32Platform, DrivesOpenRawAndMissingOnesFailClearly) {
    Status rc = 0;
    // A drive letter no prefix maps.
    EXPECT_EQ(platform::OpenVolume("Q:\\", rc), nullptr);
    EXPECT_NE(rc, 0u);
    EXPECT_FALSE(platform::CanOpenForReading("Q:"));
    EXPECT_FALSE(platform::CanOpenForReading(""));
    TempFolder box;
    EXPECT_FALSE(platform::CanOpenForReading(box.path));
    EXPECT_EQ(platform::OpenVolume(box.path, rc), nullptr);
    EXPECT_EQ(rc, ERROR_DIRECTORY_CODE);
    EXPECT_EQ(platform::DeviceOfPath(box.Path("x")), box.path.substr(0, 3));
}

TEST(Win32Platform, FreeSpaceIsOfTheFoldersDrive) {
    TempFolder box;
    std::uint64_t folder = 0, notMade = 0;
    ASSERT_EQ(platform::FreeSpace(box.path, folder), 0u);
    EXPECT_GT(folder, 0u);
    // A folder not made yet: the drive of the nearest one that is (others
    // write to the same drive meanwhile: the figures agree within a margin).
    ASSERT_EQ(platform::FreeSpace(box.Path("not\\made\\yet\\"), notMade), 0u);
    EXPECT_LT(folder > notMade ? folder - notMade : notMade - folder, 64ull << 20);
    // A drive no prefix maps has no free space to tell.
    std::uint64_t none = 1;
    EXPECT_NE(platform::FreeSpace("Q:\\out", none), 0u);
    EXPECT_EQ(none, 0u);
}
