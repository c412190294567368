// Names: how a record's name becomes a safe, free output name, how Recycle
// Bin companions give names back, and the status words.
#include "core/TextConv.h"
#include "drive/NTFSDrive.h"
#include "fixtures/LogCapture.h"
#include "fixtures/NtfsBuilder.h"
#include "fixtures/TempFolder.h"
#include "mft/FileDetail.h"
#include "platform/PlatformDevice.h"
#include "platform/PlatformHost.h"
#include "recovery/CleanFileName.h"
#include "recovery/ListCsv.h"
#include "recovery/OutputNames.h"
#include "recovery/RecycleBin.h"
#include "recovery/RetrievalRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

using namespace kalvero;
using namespace kalvero::test;
namespace fs = std::filesystem;

TEST(EscapeForDisplay, ANameFromTheDiskCanNotSteerTheTerminalOrForgeARow) {
    const struct {
        std::string name;
        std::string shown;
    } cases[] = {
        {"report.txt", "report.txt"},
        {"Fotografija \xc5\xbe\xd1\x84 \xe2\x82\xac \xf0\x9f\x93\xb7.jpg",
         "Fotografija \xc5\xbe\xd1\x84 \xe2\x82\xac \xf0\x9f\x93\xb7.jpg"},
        {"evil\n999\t1\tDeleted\tforged.txt", "evil\\n999\\t1\\tDeleted\\tforged.txt"},
        {"a\rb", "a\\rb"},
        {"\x1b[2Jcleared", "\\x1b[2Jcleared"},
        {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
        {std::string("cut\0here", 8), "cut\\x00here"},
        {"del\x7f", "del\\x7f"},
        {"c1\xc2\x85\xc2\x9b", "c1\\u0085\\u009b"},
        {"gpj.\xe2\x80\xae" "exe", "gpj.\\u202eexe"},
        {"\xe2\x80\xaa\xe2\x81\xa6\xe2\x81\xa9", "\\u202a\\u2066\\u2069"},
        {"line\xe2\x80\xa8sep", "line\\u2028sep"},
        {"bad\xff\xc3", "bad\\xff\\xc3"},
        {"\xc3\xa9t\xc3\xa9\x01\xd1\x84\x7f\xc2\x85z", "\xc3\xa9t\xc3\xa9\\x01\xd1\x84\\x7f\\u0085z"},
    };
    for (const auto& c : cases) EXPECT_EQ(EscapeForDisplay(c.name), c.shown) << c.shown;
}

TEST(Utf16LeToUtf8, AsciiRunsThenEverythingElseAsBefore) {
    const auto le = [](std::u16string_view units) {
        std::vector<std::uint8_t> bytes;
        for (char16_t u : units) bytes.insert(bytes.end(), {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8)});
        return bytes;
    };
    const struct {
        std::u16string units;
        std::size_t count;
        std::string utf8;
    } cases[] = {
        {u"report.txt", 10, "report.txt"},
        {u"report.txt", 6, "report"},
        {u"abc", 9, "abc"},                                       // fewer units than claimed
        {u"na\u00efve \u0444", 7, "na\xc3\xafve \xd1\x84"},      // ASCII, then not
        {u"\u20acx", 2, "\xe2\x82\xacx"},                        // not ASCII from the start
        {u"a\U0001F4F7b", 4, "a\xf0\x9f\x93\xb7" "b"},             // a surrogate pair
        {u"a\xd800" u"b", 3, "a\xef\xbf\xbd" "b"},                    // a lone surrogate
        {std::u16string(u"x\0y", 3), 3, std::string("x\0y", 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(Utf16LeToUtf8(le(c.units), c.count), c.utf8) << c.utf8;
}

TEST(HumanSize, PicksTheUnitAfterRounding) {
    const struct {
        std::uint64_t bytes;
        const char* shown;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048575, "1.0 MB"},  // 1023.999 KB: rounds into the next unit
        {1048576, "1.0 MB"},
        {3565158, "3.4 MB"},
        {1073741823, "1.00 GB"},
        {1342177280, "1.25 GB"},
        {5ull << 40, "5120.00 GB"},
        {~0ull, "17179869184.00 GB"},
    };
    for (const auto& c : cases) EXPECT_EQ(HumanSize(c.bytes), c.shown) << c.bytes;
}

TEST(CleanFileName, NoNameCanLeaveTheDestinationFolder) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"report: draft?.txt", "report  draft .txt"},
        {"a\"b*c<d>e", "a b c d e"},
        {"..\\..\\x", ".. .. x"},
        {"../../etc/passwd", ".. .. etc passwd"},
        {"tab\there", "tab here"},
        {"pipe|rest/of:name", "pipe rest of name"},
        {"café naïve.txt", "café naïve.txt"},
        {"...", "..."},
        // What would steer a terminal or reorder the name on screen: each
        // character becomes one space, and the letters around stay whole.
        {"esc\x1b[2J.txt", "esc [2J.txt"},
        {"del\x7f.txt", "del .txt"},
        {"c1\xc2\x85\xc2\x9b" "31m.txt", "c1  31m.txt"},
        {"gpj.\xe2\x80\xae" "exe", "gpj. exe"},
        {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad|", "     "},
        {"\xe2\x81\xa6iso\xe2\x81\xa9", " iso "},
        {"line\xe2\x80\xa8para\xe2\x80\xa9", "line para "},
        // Neighbours of those characters are kept: U+00A0, U+2027, U+202F,
        // U+2030, U+2065, U+206A, the euro sign, and bytes that are no UTF-8.
        {"\xc2\xa0\xe2\x80\xa7\xe2\x80\xaf\xe2\x80\xb0\xe2\x81\xa5\xe2\x81\xaa\xe2\x82\xac",
         "\xc2\xa0\xe2\x80\xa7\xe2\x80\xaf\xe2\x80\xb0\xe2\x81\xa5\xe2\x81\xaa\xe2\x82\xac"},
        {"\xff\xe2\xc2", "\xff\xe2\xc2"},
    };
    for (const auto& c : cases) {
        std::string s = c.in;
        CleanFileName(s);
        EXPECT_EQ(s, c.out) << c.in;
    }
    // Past byte 256 as much as before it.
    std::string longName(300, 'x');
    longName[290] = '/';
    CleanFileName(longName);
    EXPECT_EQ(longName.find('/'), std::string::npos);

}

// Names that Windows would change or take for something else get a form
// it keeps as it is; everywhere, so both systems write the same names.
TEST(SafeOutputName, EveryNameIsOneWindowsCreatesAsItIs) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"ok.txt", "ok.txt"},
        {"..", "record_7"},
        {".", "record_7"},
        {"", "record_7"},
        {"/", "record_7"},
        {"...", "record_7"},
        {" . . ", "record_7"},
        // Windows drops trailing dots and spaces: "a." would be "a".
        {"report.", "report"},
        {"report.txt. . ", "report.txt"},
        {"name ", "name"},
        {".hidden", ".hidden"},
        {" lead", " lead"},
        // Device names, in any case, with any extension, spaces before the dot.
        {"CON", "CON_"},
        {"con.txt", "con_.txt"},
        {"Nul.tar.gz", "Nul_.tar.gz"},
        {"aux .log", "aux_ .log"},
        {"PRN.", "PRN_"},
        {"COM1", "COM1_"},
        {"com9.dat", "com9_.dat"},
        {"LPT0.txt", "LPT0_.txt"},
        {"COM\xC2\xB9.txt", "COM\xC2\xB9_.txt"},
        {"lpt\xC2\xB3", "lpt\xC2\xB3_"},
        {"CONIN$", "CONIN$_"},
        {"conout$.x", "conout$_.x"},
        // Neighbours of device names are names like any other.
        {"CONSOLE.txt", "CONSOLE.txt"},
        {"COM10", "COM10"},
        {"LPT", "LPT"},
        {"xCON", "xCON"},
        {"COM\xC2\xB4", "COM\xC2\xB4"},
        {"con:txt", "con txt"},
        // Cleaned characters first: "con?" is "con " and then "con".
        {"con?", "con_"},
    };
    for (const auto& c : cases) EXPECT_EQ(SafeOutputName(c.in, 7), c.out) << c.in;
}

TEST(OutputNames, ShortensOnCharacterBoundariesKeepingTheExtension) {
    std::string cyrillic;
    for (int i = 0; i < 251; ++i) cyrillic += "Ж";  // 502 bytes
    cyrillic += ".txt";
    std::string shortened = ShortenName(cyrillic, 255);
    EXPECT_LE(shortened.size(), 255u);
    EXPECT_EQ(shortened.substr(shortened.size() - 4), ".txt");
    EXPECT_EQ(Utf8PrefixLength(shortened, shortened.size()), shortened.size());
    EXPECT_EQ(shortened.size() % 2, 0u);  // whole two-byte letters, then ".txt"

    std::string emoji;
    for (int i = 0; i < 127; ++i) emoji += "😀";
    std::string cut = ShortenName(emoji, 255);
    EXPECT_EQ(cut.size(), 252u);
    EXPECT_EQ(ShortenName("short.txt", 255), "short.txt");
}

TEST(OutputNames, RenamesClashesWithARunWideCounter) {
    const std::string dir = NewTempFolder("kalvero-names");
    const auto in = [&dir](const char* name) { return platform::AbsolutePath(dir) + platform::kPathSeparator + name; };
    std::ofstream(dir + "/a.txt") << "x";
    std::ofstream(dir + "/1_a.txt") << "x";
    fs::create_directory(dir + "/b.txt");  // a folder takes the name as well
    int counter = 0;
    std::string name;
    EXPECT_EQ(FormOutputPath(dir, "a.txt", 1, counter, name), in("2_1_a.txt"));
    EXPECT_EQ(name, "2_1_a.txt");
    EXPECT_EQ(FormOutputPath(dir + "/", "b.txt", 2, counter, name), in("3_b.txt"));
    EXPECT_EQ(FormOutputPath(dir, "c:d.txt", 3, counter, name), in("c d.txt"));
    EXPECT_EQ(FormOutputPath(dir, "..", 4, counter, name), in("record_4"));
    EXPECT_EQ(counter, 3);
    // A name cut short ends in no space: "x x" cut after "x " is "x".
    EXPECT_EQ(FormOutputPath(dir, std::string(254, 'x') + " y", 6, counter, name), in(std::string(254, 'x').c_str()));
    std::string longName(300, 'q');
    std::string path = FormOutputPath(dir, longName + ".jpg", 5, counter, name);
    EXPECT_EQ(name.size(), 255u);
    EXPECT_EQ(name.substr(251), ".jpg");
    fs::remove_all(dir);
}

namespace {
Bytes CompanionV1(const std::u16string& path) {
    Bytes b(24 + 520, 0);
    PutU64(b, 0, 1);
    PutU64(b, 8, 1234);
    for (std::size_t i = 0; i < path.size(); ++i) PutU16(b, 24 + 2 * i, path[i]);
    return b;
}
Bytes CompanionV2(const std::u16string& path) {
    Bytes b(28 + 2 * (path.size() + 1), 0);
    PutU64(b, 0, 2);
    PutU64(b, 8, 1234);
    PutU32(b, 24, static_cast<std::uint32_t>(path.size() + 1));
    for (std::size_t i = 0; i < path.size(); ++i) PutU16(b, 28 + 2 * i, path[i]);
    return b;
}
}  // namespace

TEST(RecycleBin, ReadsTheFormerNameFromBothCompanionVersions) {
    EXPECT_EQ(FormerNameFromCompanion(CompanionV1(u"C:\\Users\\u\\Documents\\report.txt")), "report.txt");
    EXPECT_EQ(FormerNameFromCompanion(CompanionV2(u"C:\\Users\\u\\Bilder\\Füße.jpg")), "Füße.jpg");
    EXPECT_EQ(FormerNameFromCompanion(CompanionV1(u"C:\\dir\\")), "dir");
    EXPECT_EQ(FormerNameFromCompanion(CompanionV1(u"\\\\\\")), "");
    EXPECT_EQ(FormerNameFromCompanion(Bytes(10, 0)), "");
    Bytes noTerminator = CompanionV1(u"");
    noTerminator.resize(30);
    for (std::size_t i = 24; i < 30; ++i) noTerminator[i] = 'A';
    EXPECT_EQ(FormerNameFromCompanion(noTerminator), "\xE4\x85\x81\xE4\x85\x81\xE4\x85\x81");  // U+4141 three times

    EXPECT_TRUE(RecycleBinNames::IsRecycledName("$RAB12CD.txt"));
    EXPECT_FALSE(RecycleBinNames::IsRecycledName("$RAB12CD"));
    EXPECT_FALSE(RecycleBinNames::IsRecycledName("$R12.txt"));
    EXPECT_FALSE(RecycleBinNames::IsRecycledName("$rAB12CD.txt"));
}

TEST(RecycleBin, RestoresNamesThroughTheDrive) {
    VolumeBuilder v;
    const auto rs = v.RecordSize();
    v.SetRecord(30, DeletedFile(rs, u"$RAB12CD.txt", ResidentData(Bytes(20, 'r'))));
    v.SetRecord(31, DeletedFile(rs, u"$IAB12CD.txt", ResidentData(CompanionV1(u"C:\\Users\\u\\Documents\\report.txt"))));
    v.SetRecord(32, DeletedFile(rs, u"$RXY12CD.jpeg", ResidentData(Bytes(20, 'j'))));
    v.SetRecord(33, DeletedFile(rs, u"$IXY12CD.jpeX", ResidentData(CompanionV2(u"D:\\Fotos\\Urlaub.jpeg"))));
    v.SetRecord(34, DeletedFile(rs, u"$RNO12CD.txt", ResidentData(Bytes(20, 'n'))));  // no companion
    CNTFSDrive drive;
    ASSERT_EQ(drive.ReadVolume(platform::MemoryVolume(v.Build())), 0u);
    DeletedFileHashMap map(10);
    ASSERT_EQ(drive.GetFileList(map), 0u);
    RecycleBinNames names(drive, map);
    LogCapture log;
    for (auto& [n, d] : map) names.Restore(*d);
    EXPECT_EQ(map.at(30)->fileName, "report.txt");
    EXPECT_EQ(map.at(30)->attributeText, "Deleted in Recycle Bin");
    EXPECT_EQ(map.at(32)->fileName, "Urlaub.jpeg");  // only 12 characters are compared
    EXPECT_EQ(map.at(34)->fileName, "$RNO12CD.txt");
    EXPECT_EQ(map.at(34)->attributeText, "Deleted");
    EXPECT_EQ(map.at(31)->fileName, "$IAB12CD.txt");  // the companion keeps its own row
    EXPECT_TRUE(log.Contains("A file name retrieved from Recycle Bin."));
}

TEST(FileDetail, StatusWordsAndTimes) {
    EXPECT_EQ(MakeAttributeText(0x20, true), "Deleted");
    EXPECT_EQ(MakeAttributeText(0x4800, true), "Encrypted-Compressed-Deleted");
    EXPECT_EQ(MakeAttributeText(0x1 | 0x2 | 0x4 | 0x10 | 0x80 | 0x200 | 0x400 | 0x1000 | 0x2000 | 0x10000000, false),
              "Read Only-Hidden-System File-Directory-Normal-Sparse File-Reparse Point-Offline-Indexed-Directory-");
    const struct {
        std::uint64_t ticks;
        const char* text;
    } times[] = {
        {0, ""},
        {1, "1601-01-01T00:00:00Z"},
        {116444736000000000ull, "1970-01-01T00:00:00Z"},
        {116444735990000000ull, "1969-12-31T23:59:59Z"},
        {133000000000000000ull, "2022-06-18T04:26:40Z"},
        // Leap days: 1700 and 1900 have none, 2000 has one.
        {94354848000000000ull, "1900-01-01T00:00:00Z"},
        {125911584000000000ull, "2000-01-01T00:00:00Z"},
        {125962560000000000ull, "2000-02-29T00:00:00Z"},
        {34684704000000000ull, "1710-11-30T08:00:00Z"},
        {0xFFFFFFFFFFFFFFFFull, "60056-05-28T05:36:10Z"},
    };
    for (const auto& t : times) EXPECT_EQ(FileTimeToIso8601(t.ticks), t.text) << t.ticks;
}

// Keeping the original folders: where each file goes below the destination.
TEST(TreeFolder, RecreatesTheFolderEachComponentCleanedAndNeverClimbsOut) {
    auto file = [](std::optional<std::string> folder, std::string original = {}) {
        FileDetail d;
        d.recordNumber = 42;
        d.folder = std::move(folder);
        d.originalPath = std::move(original);
        return d;
    };
    // The folders are joined with the system's separator.
    auto Native = [](std::string path) {
        std::replace(path.begin(), path.end(), '/', platform::kPathSeparator);
        return path;
    };
    const struct {
        FileDetail file;
        std::string expected;
    } cases[] = {
        {file("/"), "out"},
        {file("/Documents/2023"), "out/Documents/2023"},
        {file(std::nullopt), "out/folder unknown"},
        // A separator or a climb hidden in a name on the disk stays one folder.
        {file("/a\\b/../c:d"), "out/a b/record_42/c d"},
        {file("//x//"), "out/x"},
        // Recycle Bin: the former folder, whatever the $Recycle.Bin one was,
        // and even for an orphan; the drive or share is dropped.
        {file("/$Recycle.Bin/S-1-5-21", "C:\\Users\\u\\Documents\\report.txt"), "out/Users/u/Documents"},
        {file(std::nullopt, "d:\\Fotos\\Urlaub.jpeg"), "out/Fotos"},
        {file("/", "C:\\top.txt"), "out"},
        {file("/", "\\\\server\\share\\team\\plan.doc"), "out/team"},
        {file("/", "C:\\..\\..\\evil\\x.txt"), "out/record_42/record_42/evil"},
        {file("/", "C:\\a/b\\x.txt"), "out/a b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(TreeFolder("out/", c.file, 255), Native(c.expected));
    }
    // A component longer than the file system takes is cut, as names are.
    EXPECT_EQ(TreeFolder("out", file("/" + std::string(300, 'x')), 255), Native("out/" + std::string(255, 'x')));
}

TEST(ListCsv, QuotesAndGuardsCellsAsSpreadsheetsNeed) {
    const std::pair<std::string, std::string> cells[] = {
        {"plain.txt", "plain.txt"},
        {"a,b.txt", "\"a,b.txt\""},
        {"say \"hi\".txt", "\"say \"\"hi\"\".txt\""},
        {"=cmd|' /C calc'!A0", "'=cmd|' /C calc'!A0"},
        {"+1.txt", "'+1.txt"},
        {"-2.txt", "'-2.txt"},
        {"@SUM(A1).txt", "'@SUM(A1).txt"},
        {"\tx", "'\tx"},
        {"\rx", "\"'\rx\""},
        {"=a,b", "\"'=a,b\""},
        {"x=1", "x=1"},
        {"", ""},
    };
    for (const auto& [text, cell] : cells) EXPECT_EQ(CsvCell(text), cell) << text;

    FileDetail d;
    d.fileName = "=HYPERLINK(\"x\")\n.txt";
    d.folder = "/Docs, old";
    d.fileSize = 12345;
    d.attributeText = "Deleted";
    d.state = FileState::PartlyOverwritten;
    d.recoverable = 40;
    d.creationTime = 116444736000000000ull;
    d.recordNumber = 77;
    EXPECT_EQ(CsvHeader(),
              "\xEF\xBB\xBF"
              "name,folder,size,status,state,recoverable,created,modified,record,found_by,name_from,type\r\n");
    EXPECT_EQ(CsvRow(d), "\"'=HYPERLINK(\"\"x\"\")\\n.txt\",\"/Docs, old\",12345,Deleted,partly overwritten,40,"
                         "1970-01-01T00:00:00Z,,77,record,record,txt\r\n");
    d.folder = std::nullopt;
    d.damage = "runs stop short";
    EXPECT_EQ(CsvRow(d), "\"'=HYPERLINK(\"\"x\"\")\\n.txt\",,12345,Deleted,damaged,40,1970-01-01T00:00:00Z,,77,"
                         "record,record,txt\r\n");
    // A carved file: its id names the cluster it starts at, its name says
    // where it came from.
    d.foundBy = FoundBy::Content;
    d.nameFrom = NameFrom::TypeAndCluster;
    d.position = 5 * 4096;
    d.type = "jpg";
    d.fileName = "cluster 5.jpg";
    d.damage.clear();
    d.state = FileState::Excellent;
    d.recoverable = 100;
    d.creationTime = 0;
    EXPECT_EQ(CsvRow(d, 4096), "cluster 5.jpg,,12345,Deleted,excellent,100,,,C5,content,type and cluster,jpg\r\n");
}
