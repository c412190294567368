// What the list shows of the found files: the search over names and folders,
// the filters and how they combine, the folder a Recycle Bin file is shown
// in, its bookkeeping files, and the folder tree's counts.
#include "FileFilters.h"
#include "FileKinds.h"
#include "FolderIndex.h"
#include "platform/PlatformHost.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace {

using kalvero::FileDetail;
using kalvero::FileState;

// FILETIME counts 100-nanosecond ticks, so a day is 86 400 s × 10 000 000 = 864 000 000 000 ticks.
// Add subtracts whole days of these from kNow.
constexpr std::uint64_t kDay = 24ull * 60 * 60 * 10'000'000;
constexpr std::uint64_t kNow = 133'500'000'000'000'000ull;  // a FILETIME in 2024
// 1 << 20 = 1 048 576 bytes. The sizes below are multiples of it, so it is easy to see which size
// bucket each file falls in.
constexpr std::uint64_t kMiB = 1 << 20;

// A small volume's worth of deleted files, kept alive for the pointers.
class Files {
public:
    // The files live in a deque because emplace_back at its end leaves earlier elements in place.
    // That keeps the returned reference, and the pointers later given to MakeFoundFile, valid
    // while more files are added. A null folder leaves the field as constructed, which the tests
    // treat as a folder no longer known. The age becomes a modification time ageDays × kDay before
    // kNow.
    FileDetail& Add(const std::string& name, const char* folder, std::uint64_t size = 1000,
                    FileState state = FileState::Excellent, std::uint64_t ageDays = 1) {
        FileDetail& d = m_details.emplace_back();
        d.fileName = name;
        if (folder) d.folder = folder;
        d.fileSize = size;
        d.state = state;
        d.modificationTime = kNow - ageDays * kDay;
        return d;
    }
    std::vector<FoundFile*> Found() {
        // Each call rebuilds the wrappers from scratch, so FoundFile pointers from an earlier call
        // must not be kept past the next one. Names calls this every time.
        m_found.clear();
        for (FileDetail& d : m_details) m_found.push_back(MakeFoundFile(&d));
        std::vector<FoundFile*> out;
        for (FoundFile& f : m_found) out.push_back(&f);
        return out;
    }
    std::vector<std::string> Names(const FileFilter& filter) {
        std::vector<std::string> names;
        // Filtering is measured against the same kNow the ages were taken from, so the ages are
        // exact. The expected lists in the tests follow the order the files were added in.
        for (FoundFile* f : Filtered(Found(), filter, kNow)) names.push_back(f->record->fileName);
        return names;
    }

private:
    std::deque<FileDetail> m_details;
    std::deque<FoundFile> m_found;
};

Files Holiday() {
    // The wizard's own locale, in which case folding knows every script.
    kalvero::platform::EnsureUtf8Locale();
    Files files;
    files.Add("IMG_0001.JPG", "/Fotos/Urlaub 2024", 3 * kMiB);
    files.Add("IMG_0002.jpeg", "/Fotos/Urlaub 2024", 2 * kMiB, FileState::PartlyOverwritten);
    files.Add("clip.MP4", "/Fotos/Urlaub 2024", 200 * kMiB, FileState::Excellent, 40);
    files.Add("Brief an Müller.docx", "/Dokumente", 20'000, FileState::Excellent, 400);
    files.Add("song.mp3", "/Musik", 5 * kMiB, FileState::Overwritten);
    files.Add("Отчёт.pdf", "/Dokumente/Отчёты", 90'000, FileState::Unknown);
    files.Add("lost.bin", nullptr, 10);
    FileDetail& recycled = files.Add("beach.jpg", "/$Recycle.Bin/S-1-5-21-1-2-3-1001", kMiB);
    recycled.originalPath = "C:\\Users\\u\\Pictures\\beach.jpg";
    files.Add("$IXY34ZW.jpg", "/$Recycle.Bin/S-1-5-21-1-2-3-1001", 100);
    return files;
}

using Names = std::vector<std::string>;

TEST(FileFilters, SearchLooksThroughNamesAndFoldersInAnyCase) {
    Files files = Holiday();
    FileFilter filter;
    filter.search = SearchFolded("URLAUB");
    // All three matches come from the folder alone; case folding lets the upper-case query hit
    // "Urlaub".
    EXPECT_EQ(files.Names(filter), (Names{"IMG_0001.JPG", "IMG_0002.jpeg", "clip.MP4"}));
    filter.search = SearchFolded("müller");
    EXPECT_EQ(files.Names(filter), Names{"Brief an Müller.docx"});
    filter.search = SearchFolded("ОТЧЁТ");
    EXPECT_EQ(files.Names(filter), Names{"Отчёт.pdf"}) << "the folder Отчёты holds it, and its name";
    // A Recycle Bin file is found by the folder it was recycled from, not
    // by the Recycle Bin's.
    filter.search = SearchFolded("pictures");
    EXPECT_EQ(files.Names(filter), Names{"beach.jpg"});
    filter.search = SearchFolded("$RECYCLE");
    EXPECT_EQ(files.Names(filter), Names{"$IXY34ZW.jpg"});
    filter.search = SearchFolded("s-1-5-21");
    EXPECT_TRUE(files.Names(filter).empty()) << "the owner's security id is not shown";
    // No match spans the name and the folder.
    filter.search = SearchFolded("jpg/fotos");
    EXPECT_TRUE(files.Names(filter).empty());
}

TEST(FileFilters, FiltersCombine) {
    Files files = Holiday();
    FileFilter filter;
    filter.type = FileFilter::Type::Images;
    // Images go by type: clip.MP4 is a video and $IXY34ZW.jpg is a companion, so three remain.
    EXPECT_EQ(files.Names(filter), (Names{"IMG_0001.JPG", "IMG_0002.jpeg", "beach.jpg"}))
        << "the bookkeeping file's name ends in .jpg but holds no picture";
    filter.size = FileFilter::Size::Medium;
    // All three images are between 1 and 3 MiB, so Medium removes none. Each filter set below
    // narrows what the earlier ones left.
    EXPECT_EQ(files.Names(filter), (Names{"IMG_0001.JPG", "IMG_0002.jpeg", "beach.jpg"}));
    filter.state = FileFilter::State::Excellent;
    EXPECT_EQ(files.Names(filter), (Names{"IMG_0001.JPG", "beach.jpg"}));
    filter.search = SearchFolded("urlaub");
    EXPECT_EQ(files.Names(filter), Names{"IMG_0001.JPG"});

    FileFilter age;
    age.modified = FileFilter::Modified::Week;
    // Against kNow, seven files are one day old, clip.MP4 is 40 days old and the letter 400. So
    // Month adds nothing over Week, Year adds the video for 8, and only the letter is Older.
    EXPECT_EQ(files.Names(age).size(), 7u);
    age.modified = FileFilter::Modified::Month;
    EXPECT_EQ(files.Names(age).size(), 7u);
    age.modified = FileFilter::Modified::Year;
    EXPECT_EQ(files.Names(age).size(), 8u);
    age.modified = FileFilter::Modified::Older;
    EXPECT_EQ(files.Names(age), Names{"Brief an Müller.docx"});

    FileFilter other;
    other.type = FileFilter::Type::Other;
    // The bookkeeping file counts as Other although its name ends in .jpg.
    EXPECT_EQ(files.Names(other), (Names{"lost.bin", "$IXY34ZW.jpg"}));
    other.type = FileFilter::Type::Documents;
    EXPECT_EQ(files.Names(other), (Names{"Brief an Müller.docx", "Отчёт.pdf"}));
    FileFilter large;
    large.size = FileFilter::Size::Large;
    EXPECT_EQ(files.Names(large), Names{"clip.MP4"});
    large.size = FileFilter::Size::Small;
    // Small counts the four files under 1 MiB: 10, 100, 20 000 and 90 000 bytes. The 5 MiB song is
    // neither Small nor Large.
    EXPECT_EQ(files.Names(large).size(), 4u);
}

TEST(FileFilters, StatesAndWhatIsHidden) {
    Files files = Holiday();
    FileFilter filter;
    filter.hideOverwritten = true;
    filter.hideCompanions = true;
    // 9 − 2 = 7 remain.
    EXPECT_EQ(files.Names(filter).size(), 7u) << "the overwritten song and the bookkeeping file are hidden";
    filter.state = FileFilter::State::Overwritten;
    EXPECT_TRUE(files.Names(filter).empty()) << "hidden and shown only: nothing";
    // hideCompanions stays set for the rest of this test; none of the files picked by state below
    // is a companion.
    filter.hideOverwritten = false;
    EXPECT_EQ(files.Names(filter), Names{"song.mp3"});
    filter.state = FileFilter::State::Partly;
    EXPECT_EQ(files.Names(filter), Names{"IMG_0002.jpeg"});
    filter.state = FileFilter::State::Unknown;
    EXPECT_EQ(files.Names(filter), Names{"Отчёт.pdf"});
}

TEST(FileFilters, AFolderShowsItsFilesAndThoseBelowIt) {
    Files files = Holiday();
    FileFilter filter;
    filter.folder = "/Dokumente";
    EXPECT_EQ(files.Names(filter), (Names{"Brief an Müller.docx", "Отчёт.pdf"}));
    filter.folder = "/Doku";
    EXPECT_TRUE(files.Names(filter).empty()) << "a folder is a whole component";
    filter.folder = "/Users/u/Pictures";
    // beach.jpg is found under the folder taken from its original path, not under the Recycle Bin.
    EXPECT_EQ(files.Names(filter), Names{"beach.jpg"});
    filter.folder = "/";
    // The root takes in every subfolder, the Recycle Bin entries included, so only lost.bin is
    // missing.
    EXPECT_EQ(files.Names(filter).size(), 8u) << "every file whose folder is known";
    filter.folder.reset();
    // With no folder chosen, unknownFolder picks out the one file whose folder was never set.
    filter.unknownFolder = true;
    EXPECT_EQ(files.Names(filter), Names{"lost.bin"});
}

// Without its bookkeeping file a recycled file's folder is not known: it
// stays in the Recycle Bin, shown without the owner's security id.
TEST(ShownFolder, ARecycleBinFileWithoutItsCompanionStaysInTheRecycleBin) {
    // A security id component is dropped only when it sits directly under $Recycle.Bin or
    // RECYCLER, whatever the case of the bin's name. Below it, as with $RAB12CD/Urlaub, the rest
    // of the path is kept. The same component under /Fotos or /Recycle stays.
    const std::pair<const char*, const char*> cases[] = {
        {"/$Recycle.Bin/S-1-5-21-1-2-3-1001", "/$Recycle.Bin"},
        {"/$RECYCLE.BIN/s-1-5-18", "/$RECYCLE.BIN"},
        {"/$Recycle.Bin/S-1-5-21-1-2-3-1001/$RAB12CD/Urlaub", "/$Recycle.Bin/$RAB12CD/Urlaub"},
        {"/RECYCLER/S-1-5-21-1-2-3-1003", "/RECYCLER"},
        {"/$Recycle.Bin", "/$Recycle.Bin"},
        {"/$Recycle.Bin/Stuff", "/$Recycle.Bin/Stuff"},
        {"/Fotos/S-1-5-21-1", "/Fotos/S-1-5-21-1"},
        {"/Recycle/S-1-5-21-1", "/Recycle/S-1-5-21-1"},
        {"/", "/"},
    };
    for (const auto& [folder, shown] : cases) {
        FileDetail d;
        d.folder = folder;
        EXPECT_EQ(ShownFolder(d), std::optional<std::string>(shown)) << folder;
    }
    EXPECT_EQ(ShownFolder(FileDetail{}), std::nullopt) << "a folder no longer known";
}

TEST(ShownFolder, ARecycleBinFileShowsTheFolderItWasRecycledFrom) {
    // The drive letter or the \\server\share prefix is dropped, backslashes become slashes, and
    // the file's own name is removed. A path with no folder, such as report.txt or D:\report.txt,
    // leaves "/".
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\Users\\u\\Documents\\report.txt", "/Users/u/Documents"},
        {"D:\\report.txt", "/"},
        {"\\\\server\\share\\Team\\plan.xlsx", "/Team"},
        {"report.txt", "/"},
    };
    for (const auto& [original, shown] : cases) {
        FileDetail d;
        d.folder = "/$Recycle.Bin/S-1-5-21-1-2-3-1001";
        d.originalPath = original;
        EXPECT_EQ(ShownFolder(d), std::optional<std::string>(shown)) << original;
    }
}

TEST(FileKinds, RecycleBinBookkeepingFiles) {
    const struct {
        const char* name;
        const char* folder;
        bool companion;
    } cases[] = {
        {"$IAB12CD.txt", "/$Recycle.Bin/S-1-5-21-1", true},
        {"$INOEXT12", "/$RECYCLE.BIN/S-1-5-18", true},
        {"$RAB12CD.txt", "/$Recycle.Bin/S-1-5-21-1", false},
        {"$IAB12CD.txt", "/Documents", false},
        {"$IAB12CD.txt", nullptr, true},
        {"$IAB12CD", nullptr, true},
        {"$Invoice.txt", nullptr, false},
        {"$iAB12CD.txt", "/$Recycle.Bin/S-1", false},
    };
    for (const auto& c : cases) {
        FileDetail d;
        d.fileName = c.name;
        if (c.folder) d.folder = c.folder;
        EXPECT_EQ(file_kinds::IsRecycleBinCompanion(d), c.companion) << c.name << " in " << (c.folder ? c.folder : "?");
    }
}

TEST(FolderIndex, CountsEachFolderWithTheFoldersBelowIt) {
    Files files = Holiday();
    const FolderIndex index(files.Found());
    // The root counts all eight files with a known folder, subfolders included; lost.bin is
    // counted as unknown instead.
    EXPECT_EQ(index.Root().files, 8u);
    EXPECT_EQ(index.UnknownFolderFiles(), 1u);
    // Find returns nullptr for a path not in the tree, and ASSERT stops the test before the
    // dereferences below.
    ASSERT_NE(index.Find("/Dokumente"), nullptr);
    EXPECT_EQ(index.Find("/Dokumente")->files, 2u);
    EXPECT_EQ(index.Find("/Dokumente/Отчёты")->files, 1u);
    EXPECT_EQ(index.Find("/Fotos/Urlaub 2024")->files, 3u);
    EXPECT_EQ(index.Find("/Fotos/Urlaub 2024")->name, "Urlaub 2024");
    // /Users/u/Pictures exists only because beach.jpg's original path puts it there.
    EXPECT_EQ(index.Find("/Users/u/Pictures")->files, 1u);
    EXPECT_EQ(index.Find("/Users")->path, "/Users");
    EXPECT_EQ(index.Find("/Nowhere"), nullptr);
    std::vector<std::string> top;
    for (const auto& [name, child] : index.Root().children) top.push_back(name);
    // The top-level names come in this order. $Recycle.Bin holds the bookkeeping file, and Users
    // comes from the recycled photo's original path.
    EXPECT_EQ(top, (std::vector<std::string>{"$Recycle.Bin", "Dokumente", "Fotos", "Musik", "Users"}));
}

}  // namespace

namespace {

// What the deep scan adds: files found by their content, whose names may
// carry no type (or one the content contradicts) and whose end a text's
// structure can't prove.
TEST(FileFilters, FindsGoByTheTypeTheirContentShowsAndUncertainOnesHide) {
    Files files;
    files.Add("IMG_0001.JPG", "/Fotos");
    // A file found by content has no folder here and carries its type in `type`; "cluster 2159"
    // has no extension at all.
    FileDetail& photo = files.Add("cluster 2159", nullptr, 300'000);
    photo.foundBy = kalvero::FoundBy::Content;
    photo.type = "jpg";
    FileDetail& invoice = files.Add("Rechnung 2023", nullptr, 5'000);  // its title, no type
    invoice.foundBy = kalvero::FoundBy::Content;
    invoice.type = "pdf";
    FileDetail& text = files.Add("cluster 9000.txt", nullptr, 4'000);
    text.foundBy = kalvero::FoundBy::Content;
    text.type = "txt";
    text.lowConfidence = true;
    FileDetail& heic = files.Add("2023-01-01 Phone.heic", nullptr, 900'000);
    heic.foundBy = kalvero::FoundBy::Content;
    heic.type = "heic";

    FileFilter filter;
    // Without hideUncertain every find is shown, the low-confidence text included.
    EXPECT_EQ(files.Names(filter), (Names{"IMG_0001.JPG", "cluster 2159", "Rechnung 2023", "cluster 9000.txt",
                                          "2023-01-01 Phone.heic"}));
    filter.hideUncertain = true;
    EXPECT_EQ(files.Names(filter), (Names{"IMG_0001.JPG", "cluster 2159", "Rechnung 2023", "2023-01-01 Phone.heic"}));
    filter.type = FileFilter::Type::Images;
    // Images are chosen by the content's type, so the extensionless cluster and the HEIC find join
    // the JPG.
    EXPECT_EQ(files.Names(filter), (Names{"IMG_0001.JPG", "cluster 2159", "2023-01-01 Phone.heic"}));
    filter.type = FileFilter::Type::Documents;
    EXPECT_EQ(files.Names(filter), Names{"Rechnung 2023"});
    filter.hideUncertain = false;
    // The text find counts as a document; it shows again once uncertain finds are no longer
    // hidden.
    EXPECT_EQ(files.Names(filter), (Names{"Rechnung 2023", "cluster 9000.txt"}));
}

}  // namespace
