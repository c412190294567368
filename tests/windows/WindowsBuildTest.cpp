// Checks that a Windows build made with our toolchain, static wxMSW and the
// embedded manifest behaves the way the rest of the program assumes: the
// process code page is UTF-8, 8-bit names reach the file system intact,
// wxWidgets' 8-bit conversions are UTF-8, PNG and JPEG decode, and the
// standard thread library works. Runs under wine on Linux.
#include <windows.h>

#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/mstream.h>
#include <wx/string.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// German, Serbian Cyrillic and CJK: outside every legacy single-byte code page.
const char* const kNames[] = {
    "Gr\xC3\xBC\xC3\x9F" "e.txt",
    "\xD0\x82\xD1\x83\xD1\x80\xD0\xB0 \xD1\x98\xD0\xB5 \xD1\x82\xD1\x83.doc",
    "\xE6\x96\x87\xE4\xBB\xB6 #1.jpg",
};

std::wstring Wide(const char* utf8) {
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n > 0 ? n : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, w.data(), n);
    w.resize(w.size() - 1);
    return w;
}

TEST(WindowsBuild, ManifestMakesUtf8TheProcessCodePage) {
    EXPECT_EQ(GetACP(), 65001u) << "the embedded manifest's activeCodePage is not in effect";
}

TEST(WindowsBuild, EightBitNamesReachTheFileSystemIntact) {
    wchar_t tempDir[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, tempDir), 0u);
    for (const char* name : kNames) {
        SCOPED_TRACE(name);
        // Made through the 8-bit C library, found through the wide API.
        std::string narrowPath = wxString(tempDir).ToUTF8().data();
        narrowPath += name;
        std::FILE* f = std::fopen(narrowPath.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("x", f);
        std::fclose(f);
        std::wstring widePath = std::wstring(tempDir) + Wide(name);
        DWORD attributes = GetFileAttributesW(widePath.c_str());
        EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES);
        EXPECT_TRUE(DeleteFileW(widePath.c_str()));
        std::remove(narrowPath.c_str());  // whatever name a broken conversion made
    }
}

TEST(WindowsBuild, WxStringConversionsAreUtf8) {
    for (const char* name : kNames) {
        SCOPED_TRACE(name);
        wxString fromUtf8 = wxString::FromUTF8(name);
        EXPECT_EQ(fromUtf8.ToStdWstring(), Wide(name));
        EXPECT_EQ(std::string(fromUtf8.ToUTF8().data()), name);
        // The wizard converts paths with the current 8-bit conversion.
        wxString viaCurrent(name, *wxConvCurrent);
        EXPECT_EQ(viaCurrent, fromUtf8);
        EXPECT_EQ(std::string(viaCurrent.mb_str(*wxConvCurrent).data()), name);
    }
}

// A picture with distinct corners, through each format's handler and back.
TEST(WindowsBuild, PngAndJpegRoundTrip) {
    wxInitAllImageHandlers();
    wxImage picture(16, 8);
    picture.SetRGB(wxRect(0, 0, 16, 8), 255, 255, 255);
    picture.SetRGB(wxRect(0, 0, 8, 4), 200, 20, 20);
    picture.SetRGB(wxRect(8, 4, 8, 4), 20, 20, 200);
    struct Format {
        wxBitmapType type;
        int tolerance;
    };
    for (Format format : {Format{wxBITMAP_TYPE_PNG, 0}, Format{wxBITMAP_TYPE_JPEG, 24}}) {
        SCOPED_TRACE(static_cast<int>(format.type));
        wxMemoryOutputStream out;
        ASSERT_TRUE(picture.SaveFile(out, format.type));
        wxMemoryInputStream in(out);
        wxImage back;
        ASSERT_TRUE(back.LoadFile(in, format.type));
        ASSERT_EQ(back.GetWidth(), 16);
        ASSERT_EQ(back.GetHeight(), 8);
        for (auto [x, y] : {std::pair{1, 1}, std::pair{14, 6}, std::pair{14, 1}}) {
            EXPECT_NEAR(back.GetRed(x, y), picture.GetRed(x, y), format.tolerance) << x << "," << y;
            EXPECT_NEAR(back.GetBlue(x, y), picture.GetBlue(x, y), format.tolerance) << x << "," << y;
        }
    }
}

TEST(WindowsBuild, StandardThreadsAndMutexesWork) {
    std::mutex m;
    long total = 0;
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            ++started;
            for (int i = 0; i < 10000; ++i) {
                std::lock_guard<std::mutex> lock(m);
                ++total;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(started.load(), 4);
    EXPECT_EQ(total, 40000);
}

// Reads a raw volume the way the engine will: \\.\X: opened for reading
// with both sharing flags. The drive is mapped by wine-env.sh map-drive
// (see CMakeLists.txt); the test is skipped when it runs on its own.
TEST(WindowsBuild, RawVolumeReadsTheBootSector) {
    const char* letter = std::getenv("KALVERO_TEST_RAW_DRIVE");
    if (!letter || !*letter) GTEST_SKIP() << "KALVERO_TEST_RAW_DRIVE is not set";
    std::wstring path = L"\\\\.\\" + Wide(letter).substr(0, 1) + L":";
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << "error " << GetLastError();
    unsigned char sector[512] = {};
    DWORD got = 0;
    BOOL ok = ReadFile(h, sector, sizeof sector, &got, nullptr);
    DWORD error = GetLastError();
    // A second sector further in: positioned reads work too.
    LARGE_INTEGER at;
    at.QuadPart = 4096;
    unsigned char later[512] = {};
    DWORD gotLater = 0;
    BOOL okLater = SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && ReadFile(h, later, sizeof later, &gotLater, nullptr);
    // Raw volumes are opened read-only: a write must fail.
    DWORD written = 0;
    BOOL wrote = WriteFile(h, sector, sizeof sector, &written, nullptr);
    CloseHandle(h);
    ASSERT_TRUE(ok) << "error " << error;
    ASSERT_EQ(got, 512u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sector) + 3, 8), "NTFS    ");
    EXPECT_EQ(sector[510], 0x55);
    EXPECT_EQ(sector[511], 0xAA);
    EXPECT_TRUE(okLater);
    EXPECT_EQ(gotLater, 512u);
    EXPECT_FALSE(wrote);
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    wxInitializer wx;
    if (!wx.IsOk()) {
        std::fputs("can't initialise wxWidgets\n", stderr);
        return 2;
    }
    return RUN_ALL_TESTS();
}
