// The texts and tests of the select files and end pages that need no window.
#include "FileListCtrl.h"
#include "LanguageDialog.h"
#include "LanguageFactory.h"
#include "Page_EndPage.h"
#include "Page_SelectDestinationDirPage.h"
#include "Page_SelectFilesPage.h"
#include "MyThreadClass.h"
#include "ScanProgress.h"
#include "platform/PlatformOutput.h"

#include <wx/filename.h>
#include <wx/utils.h>

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace {

// One file name and the kinds it should be reported as. Every row sets at most one of the three
// flags, and names with no type set none.
struct KindCase {
    const char* name;
    bool image, video, music;
};

class FileKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(FileKinds, ByTheTypeAfterTheLastFullStopInAnyCase) {
    const KindCase& c = GetParam();
    // The names are held as UTF-8 bytes, so the multibyte row is converted with FromUTF8 rather
    // than through the current locale.
    const wxString name = wxString::FromUTF8(c.name);
    EXPECT_EQ(wxSelectFilesPage::IsImageFile(name), c.image) << c.name;
    EXPECT_EQ(wxSelectFilesPage::IsVideoFile(name), c.video) << c.name;
    EXPECT_EQ(wxSelectFilesPage::IsMusicFile(name), c.music) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Names, FileKinds,
    ::testing::Values(KindCase{"Photo.JPG", true, false, false}, KindCase{"PHOTO.jpg", true, false, false},
                      KindCase{"a.gif", true, false, false}, KindCase{"b.Png", true, false, false},
                      KindCase{"c.bmp", true, false, false}, KindCase{"scan.jpeg", true, false, false},
                      KindCase{"IMG_0001.HEIC", true, false, false}, KindCase{"raw.CR2", true, false, false},
                      KindCase{"movie.mpeg", false, true, false}, KindCase{"x.MP4", false, true, false},
                      KindCase{"e.avi", false, true, false}, KindCase{"f.mov", false, true, false},
                      KindCase{"g.WMV", false, true, false}, KindCase{"h.mkv", false, true, false},
                      KindCase{"clip.mts", false, true, false}, KindCase{"track.wma", false, false, true},
                      KindCase{"song.mp3", false, false, true}, KindCase{"take.flac", false, false, true},
                      KindCase{"memo.m4a", false, false, true},
                      // The type is what follows the last full stop, not the last letters.
                      KindCase{"bitxmp3", false, false, false}, KindCase{"jpg", false, false, false},
                      KindCase{".jpg", false, false, false}, KindCase{"jpg.txt", false, false, false},
                      KindCase{"photo.jpg.exe", false, false, false}, KindCase{"", false, false, false},
                      KindCase{"\xD0\xA4\xD0\x9E\xD0\xA2\xD0\x9E.JPG", true, false, false},
                      KindCase{"mp", false, false, false}),
    [](const ::testing::TestParamInfo<KindCase>& test) {
        // gtest names allow only letters, digits and underscores. The index prefix keeps names
        // unique, so row 0 becomes 0_Photo_JPG and the empty name at row 24 becomes just 24_.
        std::string name = std::to_string(test.index) + "_";
        // The cast to unsigned char is needed because isalnum is undefined for the negative values
        // that high UTF-8 bytes have as plain char.
        for (const char* c = test.param.name; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

TEST(SizeText, MebibytesWithTwoDecimals) {
    // Sizes are shown in mebibytes to two decimals. 1536 bytes is about 0.0015 MB and shows as
    // 0.00, 1.5 MiB shows as 1.50, and 5 GiB shows as 5120.00. The largest 64-bit count, 2^64-1
    // bytes, rounds to 2^44 = 17592186044416.00.
    EXPECT_EQ(FileListCtrl::SizeText(0), "0.00 MB");
    EXPECT_EQ(FileListCtrl::SizeText(1536), "0.00 MB");
    EXPECT_EQ(FileListCtrl::SizeText(1 << 20), "1.00 MB");
    EXPECT_EQ(FileListCtrl::SizeText(5ull << 30), "5120.00 MB");
    EXPECT_EQ(FileListCtrl::SizeText((1 << 20) + (1 << 19)), "1.50 MB");
    EXPECT_EQ(FileListCtrl::SizeText(~0ull), "17592186044416.00 MB");
}

TEST(SizeText, AFullStopWhateverTheLocale) {
    // The numeric locale's name is copied into a std::string because the pointer setlocale returns
    // can be overwritten by the next call. It is restored before the check, so a failed
    // expectation can't leave later tests formatting numbers with a decimal comma.
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    bool found = false;
    // Installed locale names are spelled differently from one system to another, so several are
    // tried and the first one that setlocale accepts is used.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "sr_RS.UTF-8"})
        if (std::setlocale(LC_NUMERIC, name)) {
            found = true;
            break;
        }
    if (!found) GTEST_SKIP() << "no locale with a decimal comma is installed";
    // The text is formatted while the comma locale is active, and it must still use a full stop.
    const wxString text = FileListCtrl::SizeText(1 << 20);
    std::setlocale(LC_NUMERIC, before.c_str());
    EXPECT_EQ(text, "1.00 MB");
}

TEST(CopyProgressText, IndexTotalAndName) {
    EXPECT_EQ(wxSelectFilesPage::CopyProgressText(3, 10, "a.txt"), "Copying 3/10\nFilename: a.txt");
    // The name is passed through unchanged, including its non-ASCII UTF-8 bytes.
    EXPECT_EQ(wxSelectFilesPage::CopyProgressText(1, 1, wxString::FromUTF8("caf\xC3\xA9.txt")),
              wxString::FromUTF8("Copying 1/1\nFilename: caf\xC3\xA9.txt"));
}

// The scan dialog during the deep scan: what it does, the share of the
// volume read, the files found so far and, once known, the time left.
TEST(ScanProgressText, TheDeepScanSaysHowFarItIsWhatItFoundAndTheTimeLeft) {
    const English english;
    const Deutsch german;
    WorkerState progress;
    progress.phase = WorkerState::Phase::DeepScanning;
    // 100 MiB done of 400 MiB gives 25%, shown as 100.0 MB of 400.0 MB. 1234 found is shown as
    // 1,234 in English.
    progress.total = 400ull << 20;
    progress.done = 100ull << 20;
    progress.found = 1234;
    // secondsLeft has not been set yet, so the text ends after the count with no time-left line.
    EXPECT_EQ(ScanDisplay::ProgressText(english, "step", progress),
              "Deep scan: looking for files whose entries are gone.\nCancel stops it and keeps what was found.\n"
              "100.0 MB of 400.0 MB read (25%), 1,234 files found");
    // 3725 seconds is 1 h 2 min 5 s, hence 1:02:05 below.
    progress.secondsLeft = 3725;
    // The two AfterFirst calls drop the two lines that describe the phase, leaving the German
    // count line. There the thousands separator is a full stop and a space comes before the per
    // cent sign.
    EXPECT_EQ(ScanDisplay::ProgressText(german, "step", progress).AfterFirst('\n').AfterFirst('\n'),
              wxString::FromUTF8("100.0 MB von 400.0 MB gelesen (25 %), 1.234 Dateien gefunden\nNoch etwa 1:02:05"));
    // The quick scan's steps as before, below the worker's own text.
    progress.phase = WorkerState::Phase::WalkingRecords;
    // In the record walk, done and total are record counts rather than bytes, and the caller's
    // step text comes first.
    progress.done = 5;
    progress.total = 12000;
    EXPECT_EQ(ScanDisplay::ProgressText(english, "Creating", progress), "Creating\nRecords examined: 5 of 12,000");
}

TEST(ScanProgressText, DurationsInMinutesAndHours) {
    // Below an hour the text is minutes and seconds. From an hour on it is hours with no wrap into
    // days, so 90061 s is 25 h 1 min 1 s. A negative input shows as 0:00.
    const std::pair<std::int64_t, const char*> cases[] = {{0, "0:00"}, {59, "0:59"}, {61, "1:01"}, {3599, "59:59"},
                                                          {3600, "1:00:00"}, {90061, "25:01:01"}, {-5, "0:00"}};
    for (const auto& [seconds, text] : cases) EXPECT_EQ(ScanDisplay::DurationText(seconds), text) << seconds;
}

TEST(EndPageSummary, CountsThenTheFolderOnItsOwnLine) {
    auto english = LanguageFactory::Instance().Create("English");
    const wxString text = wxEndPage::SummaryText(*english, 7, 9, "/media/usb/RetrievedFiles/");
    // Passing '\0' as wxSplit's escape character turns off backslash escaping, so the text is cut
    // at every newline and the two blank lines survive as empty entries.
    wxArrayString lines = wxSplit(text, '\n', '\0');
    // ASSERT stops the test here, because reading lines[4] from a shorter array would go out of
    // range.
    ASSERT_EQ(lines.size(), 5u) << text;
    EXPECT_EQ(lines[0], "Successfully retrieved 7 files out of 9 selected");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "You can find them at");
    // The folder ends the sentence with a full stop placed right after its trailing slash.
    EXPECT_EQ(lines[4], "/media/usb/RetrievedFiles/.");
}

TEST(EndPageSummary, EveryLanguagePutsRetrievedBeforeSelected) {
    for (const char* name : {"English", "Deutsch", "Srpski", "Srpski_Cyr"}) {
        auto language = LanguageFactory::Instance().Create(name);
        const wxString text = wxEndPage::SummaryText(*language, 123, 4567, "/x/");
        // Only the order of the two numbers is checked, so each translation may word the sentence
        // its own way. A missing count gives npos, the largest value, which makes the check fail.
        EXPECT_LT(text.find("123"), text.find("4567")) << name;
        EXPECT_TRUE(text.Contains("/x/")) << name;
    }
}

// What the end page says under the design's sentence: each outcome counted
// apart, a count of none left out, and why a run that stopped did.
TEST(EndPageReport, CountsEachOutcomeApartAndSaysWhyTheRunStopped) {
    auto english = LanguageFactory::Instance().Create("English");
    using kalvero::FileIntegrity;
    // A nonzero status counts the file as not retrieved whatever its integrity, as the fourth file
    // of the second case shows. Untried files are counted apart from every outcome.
    auto file = [](bool tried, kalvero::Status status, FileIntegrity integrity) {
        RetrievalReport::File f;
        f.tried = tried;
        f.status = status;
        f.integrity = integrity;
        return f;
    };
    struct Case {
        const char* what;
        std::vector<RetrievalReport::File> files;
        kalvero::RunStop stop;
        const char* expected;
    };
    // The intact line always appears, even at 0 as in the source-gone case. Other outcome lines
    // appear only when their count is above zero. When stoppedBy is not None, a blank line
    // follows, then the reason and the number of files never tried, e.g. 2 in the destination-full
    // case.
    const Case cases[] = {
        {"all intact", {file(true, 0, FileIntegrity::Intact), file(true, 0, FileIntegrity::Intact)},
         kalvero::RunStop::None, "Came back intact: 2"},
        {"damaged, unknown and failed",
         {file(true, 0, FileIntegrity::Intact), file(true, 0, FileIntegrity::LikelyDamaged),
          file(true, 0, FileIntegrity::Unknown), file(true, kalvero::ERROR_FILE_CORRUPT_CODE, FileIntegrity::Intact)},
         kalvero::RunStop::None,
         "Came back intact: 1\nLikely damaged, since other data was written over them: 1\nOf unknown state: 1\n"
         "Could not be retrieved: 1"},
        {"destination full",
         {file(true, 0, FileIntegrity::Intact), file(true, kalvero::ERROR_DISK_FULL_CODE, FileIntegrity::Intact),
          file(false, 0, FileIntegrity::Unknown), file(false, 0, FileIntegrity::Unknown)},
         kalvero::RunStop::DestinationFull,
         "Came back intact: 1\nCould not be retrieved: 1\n\nThe retrieval stopped: the drive is full.\n"
         "2 of the chosen files were not tried."},
        {"source gone",
         {file(true, kalvero::ERROR_IO_DEVICE_CODE, FileIntegrity::Intact), file(false, 0, FileIntegrity::Unknown)},
         kalvero::RunStop::SourceGone,
         "Came back intact: 0\nCould not be retrieved: 1\n\nThe retrieval stopped: the source drive is no longer "
         "available.\n1 of the chosen files were not tried."},
    };
    for (const Case& c : cases) {
        RetrievalReport report;
        report.files = c.files;
        report.stoppedBy = c.stop;
        EXPECT_EQ(wxEndPage::ReportText(*english, report), wxString::FromUTF8(c.expected)) << c.what;
    }
}

// Each file's line in the list of what came back.
TEST(EndPageReport, EachFilesLineSaysWhatBecameOfIt) {
    auto english = LanguageFactory::Instance().Create("English");
    using kalvero::FileIntegrity;
    // partial defaults to empty, so only the last case carries the path of a kept partial file.
    auto file = [](bool tried, kalvero::Status status, FileIntegrity integrity, const char* partial = "") {
        RetrievalReport::File f;
        f.tried = tried;
        f.status = status;
        f.integrity = integrity;
        f.partialPath = partial;
        return f;
    };
    const std::pair<RetrievalReport::File, const char*> cases[] = {
        {file(false, 0, FileIntegrity::Unknown), "Not tried"},
        {file(true, 0, FileIntegrity::Intact), "Intact"},
        {file(true, 0, FileIntegrity::LikelyDamaged), "Likely damaged: Partly overwritten"},
        {file(true, 0, FileIntegrity::Unknown), "Written; its state is unknown"},
        {file(true, kalvero::ERROR_ACCESS_DENIED_CODE, FileIntegrity::Intact), "Failed: permission denied"},
        {file(true, kalvero::ERROR_DISK_FULL_CODE, FileIntegrity::Intact, "/d/big.bin.partial"),
         "Failed: the drive is full; what was read is kept as /d/big.bin.partial"},
    };
    for (const auto& [f, expected] : cases)
        EXPECT_EQ(wxEndPage::ResultText(*english, f, "Partly overwritten"), wxString::FromUTF8(expected)) << expected;
}

TEST(LanguageDialog, StartsOnTheSystemsLanguageWhenItIsOneOfTheFour) {
    // The locale's language decides the choice. For Serbian, a @latin modifier or a Latn script
    // picks Srpski, while plain sr_RS and a Cyrl script pick the other Serbian name. Any other
    // language, or an empty locale, falls back to English.
    const std::pair<const char*, const char*> cases[] = {
        {"de_DE", "Deutsch"},         {"de_AT", "Deutsch"},        {"de", "Deutsch"},
        {"sr_RS@latin", "Srpski"},    {"sr_Latn_RS", "Srpski"},    {"sr_RS", "\xD0\xA1\xD1\x80\xD0\xBF\xD1\x81\xD0\xBA\xD0\xB8"},
        {"sr_Cyrl_RS", "\xD0\xA1\xD1\x80\xD0\xBF\xD1\x81\xD0\xBA\xD0\xB8"},
        {"en_GB", "English"},         {"fr_FR", "English"},        {"", "English"},
    };
    for (const auto& [locale, shown] : cases)
        EXPECT_EQ(LanguageDialog::ChoiceForLocale(locale), wxString::FromUTF8(shown)) << locale;
}

TEST(DestinationPage, ProposesAFolderInTheHomeOfTheUserAPrivilegedRunIsFor) {
    // Any user of this machine whose home is a folder other than ours.
    std::optional<kalvero::platform::Owner> other;
    std::string home;
    ::setpwent();
    // setpwent rewinds the password database so the scan starts at its first entry, and endpwent
    // closes it whatever the loop found.
    while (const struct passwd* entry = ::getpwent()) {
        const std::string dir = entry->pw_dir ? entry->pw_dir : "";
        // Entries skipped are our own user, a home shorter than two characters such as "/", a home
        // that doesn't exist, and one that is the same folder as ours, since the proposal could
        // not then be told apart from our own.
        if (entry->pw_uid == ::getuid() || dir.size() < 2 || !wxFileName::DirExists(dir) ||
            wxFileName(dir).SameAs(wxFileName(wxGetHomeDir())))
            continue;
        other = kalvero::platform::Owner{entry->pw_uid, entry->pw_gid};
        home = dir;
        break;
    }
    ::endpwent();
    if (!other) GTEST_SKIP() << "no other user with a home folder on this machine";

    // SetOutputOwner makes the page propose a folder for that user. It is reset before the checks
    // so a failed expectation can't leave the owner set for later tests.
    kalvero::platform::SetOutputOwner(other);
    const wxString proposed = wxSelectDestinationDirPage::DefaultDestination();
    kalvero::platform::SetOutputOwner(std::nullopt);
    EXPECT_EQ(proposed, wxString::FromUTF8(home + "/RetrievedFiles/"));
    // Once the owner is reset, the proposal no longer lies in the other user's home.
    EXPECT_FALSE(wxSelectDestinationDirPage::DefaultDestination().StartsWith(wxString::FromUTF8(home + "/")));
    EXPECT_FALSE(kalvero::platform::HomeFolderOf(0xFFFFFFF0u).has_value());
}

}  // namespace
