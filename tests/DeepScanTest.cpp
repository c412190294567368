// The deep scan on volumes built in memory: the pass reads the free space
// once and in order, the carver finds whole files at cluster starts no record
// claims, and the finds become rows with honest names that are written out
// byte for byte.
#include "deep/Carver.h"
#include "deep/DeepPass.h"
#include "deep/DeepScan.h"
#include "deep/FindRetrieval.h"
#include "deep/Reconcile.h"
#include "drive/NTFSDrive.h"
#include "fixtures/NtfsBuilder.h"
#include "fixtures/TempFolder.h"
#include "recovery/RetrievalRun.h"
#include "recovery/ScanRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>

namespace kalvero::test {
namespace {

using deep::Extent;
using deep::PassBlock;
using deep::PassReader;

Bytes Sample(const std::string& name) {
    std::ifstream in(std::string(KALVERO_CARVE_SAMPLES) + "/" + name, std::ios::binary);
    if (!in) ADD_FAILURE() << "missing sample " << name;
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A bitmap of `clusters` clusters with the given runs in use.
ClusterBitmap BitmapWithUsed(std::uint64_t clusters, const std::vector<std::pair<std::uint64_t, std::uint64_t>>& used) {
    Bytes bits((clusters + 7) / 8 + 8, 0);
    for (auto [first, count] : used)
        for (std::uint64_t c = first; c < first + count; ++c) bits[c / 8] |= std::uint8_t(1u << (c % 8));
    return ClusterBitmap(std::move(bits), clusters);
}

// Keeps every block it is shown, with the bytes as they came.
class Recorder : public deep::PassObserver {
public:
    struct Seen {
        std::uint64_t offset;
        Bytes bytes;
        deep::Space space;
        std::uint64_t extentEnd;
    };
    void OnBlock(const PassBlock& block, PassReader& reader) override {
        blocks.push_back({block.offset, Bytes(block.bytes.begin(), block.bytes.end()), block.space, block.extentEnd});
        // A read across the block's end is served whole.
        Bytes across(3000);
        const std::uint64_t at = block.offset + block.bytes.size() - 1000;
        const std::size_t got = reader.Read(at, across);
        reads.push_back({at, Bytes(across.begin(), across.begin() + static_cast<std::ptrdiff_t>(got))});
        if (stopAfter && blocks.size() == stopAfter) *stop = true;
    }
    void OnEnd(PassReader&) override { ++ends; }
    std::vector<Seen> blocks;
    std::vector<std::pair<std::uint64_t, Bytes>> reads;
    int ends = 0;
    std::size_t stopAfter = 0;
    bool* stop = nullptr;
};

// A source whose bytes in [badFrom, badTo) can't be read.
class BadSpotSource : public platform::VolumeSource {
public:
    BadSpotSource(Bytes bytes, std::uint64_t badFrom, std::uint64_t badTo)
        : m_bytes(std::move(bytes)), m_badFrom(badFrom), m_badTo(badTo) {}
    Status ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer, std::size_t& got) override {
        got = 0;
        if (offset < m_badTo && offset + buffer.size() > m_badFrom) return ERROR_IO_DEVICE_CODE;
        if (offset >= m_bytes.size()) return 0;
        got = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), m_bytes.size() - offset));
        std::copy_n(m_bytes.begin() + static_cast<std::ptrdiff_t>(offset), got, buffer.begin());
        return 0;
    }
    std::uint64_t Size() const override { return m_bytes.size(); }
    std::uint32_t SectorSize() const override { return 512; }
    std::string Identity() const override { return "bad spot"; }

private:
    Bytes m_bytes;
    std::uint64_t m_badFrom, m_badTo;
};

TEST(DeepPass, PlanReadsTheFreeClustersAndWhatObserversAsk) {
    const auto bitmap = BitmapWithUsed(100, {{0, 4}, {10, 1}, {64, 36}});
    deep::PassInput input;
    input.volumeBytes = 100 * 512 + 200;   // a cut cluster past the bitmap is not read
    input.bytesPerCluster = 512;
    input.bitmap = &bitmap;
    struct Case {
        std::vector<Extent> asked;
        std::vector<std::tuple<std::uint64_t, std::uint64_t, deep::Space>> parts;   // clusters
    } cases[] = {
        {{}, {{4, 10, deep::Space::Free}, {11, 64, deep::Space::Free}}},
        // Asked ranges add what is in use; what is free stays free.
        {{{60 * 512, 10 * 512}}, {{4, 10, deep::Space::Free}, {11, 64, deep::Space::Free}, {64, 70, deep::Space::Asked}}},
        {{{90 * 512, 100 * 512}, {1, 1}, {2 * 512 + 5, 512}},
         {{0, 1, deep::Space::Asked}, {2, 4, deep::Space::Asked}, {4, 10, deep::Space::Free},
          {11, 64, deep::Space::Free}, {90, 100, deep::Space::Asked}}},
    };
    for (const Case& c : cases) {
        deep::PassPlan plan(input, c.asked);
        std::vector<std::tuple<std::uint64_t, std::uint64_t, deep::Space>> parts;
        std::uint64_t bytes = 0;
        deep::PlanPart part;
        while (plan.Next(part)) {
            parts.emplace_back(part.extent.offset / 512, part.extent.End() / 512, part.space);
            bytes += part.extent.length;
        }
        EXPECT_EQ(parts, c.parts);
        EXPECT_EQ(plan.TotalBytes(), bytes);
    }
    // No bitmap to trust: all of it, the cut last cluster included.
    input.bitmap = nullptr;
    deep::PassPlan all(input, {});
    EXPECT_EQ(all.TotalBytes(), input.volumeBytes);
}

TEST(DeepPass, EveryFreeByteIsShownOnceInOrder) {
    const std::uint32_t cs = 4096;
    const std::uint64_t clusters = 300;
    const Bytes volume = Pattern(clusters * cs, 7);
    // Small gaps read along, a large one not, a free run longer than the
    // buffer, and free space to the very end.
    const auto bitmap = BitmapWithUsed(clusters, {{0, 3}, {20, 2}, {40, 100}, {230, 1}, {250, 1}});
    auto source = platform::MemoryVolume(volume);
    Recorder recorder;
    deep::PassObserver* observers[] = {&recorder};
    deep::PassInput input{source.get(), 0, volume.size(), cs, &bitmap};
    deep::PassOptions options;
    options.bufferBytes = 64 * cs;
    std::vector<deep::PassProgress> progress;
    options.progress = [&](const deep::PassProgress& p) { progress.push_back(p); };
    const deep::PassResult result = deep::RunPass(input, observers, options);
    EXPECT_EQ(result.status, 0u);
    EXPECT_FALSE(result.stopped);
    EXPECT_EQ(recorder.ends, 1);

    Bytes shown(clusters, 0);
    std::uint64_t last = 0;
    for (const auto& b : recorder.blocks) {
        EXPECT_GE(b.offset, last);
        EXPECT_EQ(b.offset % cs, 0u);
        last = b.offset + b.bytes.size();
        EXPECT_TRUE(std::equal(b.bytes.begin(), b.bytes.end(), volume.begin() + static_cast<std::ptrdiff_t>(b.offset)));
        for (std::uint64_t c = b.offset / cs; c < last / cs; ++c) ++shown[c];
        // The extent goes on unbroken to its end, which is a run's end.
        EXPECT_GE(b.extentEnd, last);
        EXPECT_TRUE(b.extentEnd == volume.size() || bitmap.InUse(b.extentEnd / cs)) << b.extentEnd;
    }
    for (std::uint64_t c = 0; c < clusters; ++c) EXPECT_EQ(shown[c], bitmap.InUse(c) ? 0 : 1) << "cluster " << c;
    for (const auto& [at, bytes] : recorder.reads) {
        ASSERT_EQ(bytes.size(), std::min<std::uint64_t>(3000, volume.size() - at));
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), volume.begin() + static_cast<std::ptrdiff_t>(at)));
    }
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().done, progress.back().total);
    EXPECT_EQ(progress.back().total, result.bytesPlanned);
    EXPECT_EQ(result.bytesPlanned, bitmap.FreeIn(0, clusters) * cs);
}

TEST(DeepPass, AnUnreadableSpotCostsItsPiecesAndTheStopKeepsWhatWasSeen) {
    const std::uint32_t cs = 4096;
    const Bytes volume = Pattern(200 * cs, 9);
    BadSpotSource source(volume, 100 * cs + 10, 100 * cs + 20);
    Recorder recorder;
    deep::PassObserver* observers[] = {&recorder};
    deep::PassInput input{&source, 0, volume.size(), cs, nullptr};
    deep::PassResult result = deep::RunPass(input, observers, {});
    EXPECT_EQ(result.status, ERROR_IO_DEVICE_CODE);
    EXPECT_EQ(result.unreadableBytes, 64u * 1024);
    std::uint64_t seen = 0;
    for (const auto& b : recorder.blocks) {
        seen += b.bytes.size();
        EXPECT_TRUE(b.offset + b.bytes.size() <= 100 * cs - (100 * cs) % (64 * 1024) || b.offset >= 100 * cs + 20);
        EXPECT_TRUE(std::equal(b.bytes.begin(), b.bytes.end(), volume.begin() + static_cast<std::ptrdiff_t>(b.offset)));
    }
    EXPECT_EQ(seen, volume.size() - 64 * 1024);

    bool stop = false;
    Recorder stopping;
    stopping.stopAfter = 1;
    stopping.stop = &stop;
    deep::PassObserver* one[] = {&stopping};
    auto memory = platform::MemoryVolume(volume);
    deep::PassOptions options;
    options.bufferBytes = 256 * 1024;
    options.stopRequested = [&] { return stop; };
    result = deep::RunPass({memory.get(), 0, volume.size(), cs, nullptr}, one, options);
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(stopping.blocks.size(), 1u);
    EXPECT_EQ(stopping.ends, 1);
}

// Files laid on a volume at cluster starts, the rest noise.
struct Laid {
    Bytes volume;
    std::map<std::uint64_t, Bytes> files;   // by cluster
};

Laid Lay(std::uint64_t clusters, std::uint32_t cs, const std::vector<std::pair<std::uint64_t, Bytes>>& files) {
    Laid laid{Pattern(clusters * cs, 3), {}};
    for (const auto& [cluster, bytes] : files) {
        std::copy(bytes.begin(), bytes.end(), laid.volume.begin() + static_cast<std::ptrdiff_t>(cluster * cs));
        laid.files[cluster] = bytes;
    }
    return laid;
}

TEST(Carver, FindsWholeFilesAtClusterStartsNoRecordClaims) {
    const std::uint32_t cs = 4096;
    const Bytes png = Sample("animated.png");
    const Bytes jpeg = Sample("camera.jpg");
    const Bytes pdf = Sample("gs.pdf");
    const Laid laid = Lay(200, cs, {{2, png}, {20, jpeg}, {60, pdf}, {120, png}, {150, jpeg}});
    auto source = platform::MemoryVolume(laid.volume);
    deep::ClusterClaims claims;
    claims.Add(120, 3);   // a record's: left to it
    claims.Add(151, 1);   // cuts the second JPEG short: not whole there
    claims.Seal();
    deep::Carver carver(claims, cs);
    deep::PassObserver* observers[] = {&carver};
    deep::PassOptions options;
    options.bufferBytes = 256 * 1024;   // files cross the buffer's end
    const auto result = deep::RunPass({source.get(), 0, laid.volume.size(), cs, nullptr}, observers, options);
    ASSERT_EQ(result.status, 0u);
    const auto files = carver.TakeFiles();
    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> got;
    for (const auto& f : files) got.emplace_back(f.offset / cs, f.found.length, f.found.type);
    const std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> want = {
        {2, png.size(), "png"}, {20, jpeg.size(), "jpg"}, {60, pdf.size(), "pdf"}};
    EXPECT_EQ(got, want);
    // The camera's own words came along.
    ASSERT_EQ(files.size(), 3u);
    EXPECT_FALSE(files[1].found.hints.camera.empty());
}

TEST(Reconcile, EachCarveGetsTheTruestNameThereIs) {
    const std::uint32_t cs = 4096;
    FileDetail listedRecord;
    listedRecord.fileName = "listed.png";
    FileDetail hiddenRecord;
    hiddenRecord.fileName = "from record.jpg";
    hiddenRecord.folder = "/Urlaub";
    hiddenRecord.modificationTime = 133000000000000000ull;
    const std::vector<deep::RecordStart> starts = {
        {10, 1000, &listedRecord, true, 1}, {20, 2000, &hiddenRecord, false, 1}, {30, 999, &hiddenRecord, false, 1}};
    deep::ClusterClaims listed;
    listed.Add(40, 10);
    listed.Seal();
    struct Names : deep::NameIndex {
        std::optional<deep::IndexedName> UniqueName(std::uint64_t size, std::string_view type) const override {
            if (size == 3000 && type == "pdf") return deep::IndexedName{"Bericht.pdf", "/Docs", 1, 2, 3, 4};
            return std::nullopt;
        }
    } names;
    auto carve = [&](std::uint64_t cluster, std::uint64_t length, std::string type, carve::NameHints hints = {}) {
        deep::CarvedFile f;
        f.offset = cluster * cs;
        f.found.length = length;
        f.found.type = std::move(type);
        f.found.hints = std::move(hints);
        return f;
    };
    carve::NameHints camera;
    camera.date = "2023-07-14 10:31:05";
    camera.camera = "Canon EOS 80D";
    carve::NameHints title;
    title.title = "Quartal/3: \x01Zahlen";
    std::vector<deep::CarvedFile> carves = {
        carve(10, 1000, "png"),            // the listed record's own file: not twice
        carve(20, 2000, "jpg"),            // the same data as a record that is no row
        carve(30, 1000, "jpg", camera),    // a record starts here, but with another length
        carve(42, 500, "jpg"),             // inside a listed file
        carve(60, 3000, "pdf", title),     // the index knows it: its name beats the title
        carve(70, 3001, "pdf", title),
        carve(80, 10, "png"),
    };
    DetailStore store;
    const auto result = deep::ReconcileCarves(std::move(carves), {cs, starts, &listed, &names}, store);
    EXPECT_EQ(result.sameAsRecord, 1u);
    EXPECT_EQ(result.insideRecord, 1u);
    std::vector<std::tuple<std::string, NameFrom, std::uint64_t>> got;
    for (const FileDetail* d : result.finds) {
        got.emplace_back(d->fileName, d->nameFrom, d->position / cs);
        EXPECT_EQ(d->foundBy, FoundBy::Content);
        EXPECT_EQ(d->state, FileState::Excellent);
    }
    const std::vector<std::tuple<std::string, NameFrom, std::uint64_t>> want = {
        {"from record.jpg", NameFrom::Record, 20},
        {"2023-07-14 10-31-05 Canon EOS 80D.jpg", NameFrom::Content, 30},
        {"Bericht.pdf", NameFrom::Index, 60},
        {"Quartal 3- Zahlen.pdf", NameFrom::Content, 70},
        {"cluster 80.png", NameFrom::TypeAndCluster, 80},
    };
    EXPECT_EQ(got, want);
    ASSERT_EQ(result.finds.size(), want.size());
    EXPECT_EQ(result.finds[0]->folder.Path(), "/Urlaub");
    EXPECT_EQ(result.finds[0]->modificationTime, hiddenRecord.modificationTime);
    EXPECT_EQ(result.finds[2]->folder.Path(), "/Docs");
    EXPECT_EQ(ListingId(*result.finds[4], cs), "C80");
}

// A $Bitmap record (6) whose data, at `lcn`, marks clusters [0, used) and
// its own in use.
void AddBitmap(VolumeBuilder& v, std::uint64_t used, std::uint64_t lcn, const std::vector<std::uint64_t>& alsoUsed = {}) {
    const std::uint32_t cs = v.ClusterSize();
    Bytes bits(cs, 0);
    for (std::uint64_t c = 0; c < used; ++c) bits[c / 8] |= std::uint8_t(1u << (c % 8));
    for (std::uint64_t c : alsoUsed) bits[c / 8] |= std::uint8_t(1u << (c % 8));
    bits[lcn / 8] |= std::uint8_t(1u << (lcn % 8));
    v.WriteClusters(lcn, bits);
    const std::uint64_t bytes = cs;   // room for more clusters than the volume has, as NTFS leaves it
    v.SetRecord(6, MakeRecord(v.RecordSize(), kInUse,
                              {StandardInformation(0x6), FileName(u"$Bitmap", 3, 0x6),
                               NonResidentData(EncodeRunList({{1, std::int64_t(lcn)}}), 0, 0, cs, bytes, bytes)}));
}

TEST(DeepScan, ListsCarvedFilesBesideTheRecordsAndWritesThemOut) {
    const std::uint32_t cs = 4096;
    const std::uint64_t total = 256;
    VolumeBuilder v(cs, 1024, 64, total);
    const std::uint64_t firstFree = v.FirstFreeCluster();
    AddBitmap(v, firstFree, firstFree);
    const Bytes png = Sample("animated.png");
    const Bytes jpeg = Sample("camera.jpg");
    // A deleted file with its record: the scan lists it, carving leaves it.
    const std::uint64_t recorded = firstFree + 10;
    v.WriteClusters(recorded, png);
    const std::uint64_t pngClusters = (png.size() + cs - 1) / cs;
    v.SetRecord(30, DeletedFile(1024, u"kept.png",
                                NonResidentData(EncodeRunList({{pngClusters, std::int64_t(recorded)}}), 0, pngClusters - 1,
                                                pngClusters * cs, png.size(), png.size())));
    // Files whose records are gone.
    const std::uint64_t lostPng = firstFree + 40, lostJpeg = firstFree + 80;
    v.WriteClusters(lostPng, png);
    v.WriteClusters(lostJpeg, jpeg);
    const Bytes image = v.Build();

    auto scan = [&](CNTFSDrive& drive, DeletedFileHashMap& map) {
        ScanOptions options;
        options.deep = true;
        return ScanVolume(drive, platform::MemoryVolume(image, true), map, {}, options);
    };
    CNTFSDrive drive;
    DeletedFileHashMap map;
    const ScanResult result = scan(drive, map);
    ASSERT_EQ(result.status, 0u);
    ASSERT_TRUE(drive.HasClusterBitmap());
    EXPECT_TRUE(result.deepRan);
    std::vector<std::tuple<std::string, FoundBy, NameFrom, std::string>> rows;
    for (const ScanRow& row : result.rows) {
        const FileDetail& d = *row.detail;
        rows.emplace_back(d.fileName, d.foundBy, d.nameFrom, ListingId(d, cs));
        EXPECT_EQ(map.at(d.recordNumber), row.detail);
        if (d.foundBy != FoundBy::Record) {
            EXPECT_GE(d.recordNumber, drive.RecordCount());
        }
    }
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], std::make_tuple(std::string("kept.png"), FoundBy::Record, NameFrom::Record, std::string("30")));
    EXPECT_EQ(rows[1], std::make_tuple("cluster " + std::to_string(lostPng) + ".png", FoundBy::Content,
                                       NameFrom::TypeAndCluster, "C" + std::to_string(lostPng)));
    EXPECT_EQ(std::get<1>(rows[2]), FoundBy::Content);
    EXPECT_EQ(std::get<2>(rows[2]), NameFrom::Content);
    EXPECT_EQ(std::get<3>(rows[2]), "C" + std::to_string(lostJpeg));

    // The same ids on a second scan.
    CNTFSDrive again;
    DeletedFileHashMap map2;
    const ScanResult second = scan(again, map2);
    ASSERT_EQ(second.rows.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(ListingId(*second.rows[i].detail, cs), std::get<3>(rows[i]));

    const std::string dest = NewTempFolder("kalvero-deepscan");
    std::vector<FileDetail*> chosen;
    for (const ScanRow& row : result.rows) chosen.push_back(row.detail);
    std::map<std::string, std::uint64_t> written;
    RetrievalCallbacks callbacks;
    callbacks.onFileDone = [&](const RetrievalResult& r) {
        EXPECT_EQ(r.status, 0u) << r.outputPath;
        written[r.outputPath] = r.bytes;
    };
    const RetrievalSummary summary = RetrieveFiles(drive, chosen, dest, callbacks);
    EXPECT_EQ(summary.retrieved, 3);
    auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(read(dest + "/kept.png"), png);
    EXPECT_EQ(read(dest + "/cluster " + std::to_string(lostPng) + ".png"), png);
    EXPECT_EQ(read(dest + "/" + result.rows[2].detail->fileName), jpeg);

    // A preview reads the head from the extent.
    std::vector<std::uint8_t> head;
    std::uint64_t size = 0;
    ASSERT_EQ(deep::ReadFindHead(drive, *result.rows[2].detail, 100, head, size), 0u);
    EXPECT_EQ(size, jpeg.size());
    EXPECT_EQ(head, Bytes(jpeg.begin(), jpeg.begin() + 100));
    std::filesystem::remove_all(dest);
}

// A record as an older MFT left it: its own number, sequence and log
// sequence number in its header.
Bytes OldRecord(Bytes record, std::uint32_t number, std::uint16_t sequence, std::uint64_t logSequence) {
    PutU32(record, 0x2C, number);
    PutU16(record, 0x10, sequence);
    PutU64(record, 0x08, logSequence);
    return record;
}

void PutBytes(Bytes& volume, std::uint64_t at, const Bytes& bytes) {
    std::copy(bytes.begin(), bytes.end(), volume.begin() + static_cast<std::ptrdiff_t>(at));
}

TEST(DeepScan, FilesOfLeftoverMftRecordsAreListedInTheirOldFoldersAndWrittenOut) {
    const std::uint32_t cs = 4096, rs = 1024;
    const std::uint64_t total = 256, inUse = 70;
    VolumeBuilder v(cs, rs, 64, total);
    const std::uint64_t firstFree = v.FirstFreeCluster();
    AddBitmap(v, firstFree, firstFree, {inUse});
    // The current MFT has written 48 of the 64 slots its clusters hold.
    v.SetRecord(0, MakeRecord(rs, kInUse,
                              {StandardInformation(0x6), FileName(u"$MFT", 3, 0x6),
                               NonResidentData(EncodeRunList({{16, 4}}), 0, 15, 16 * cs, 48 * rs, 48 * rs)}));
    // A deleted file of the current MFT: listed by its record, and newer
    // than any leftover that claims its clusters.
    v.WriteClusters(30, Pattern(2 * cs, 1));
    v.SetRecord(30, DeletedFile(rs, u"kept.bin", NonResidentData(EncodeRunList({{2, 30}}), 0, 1, 2 * cs, 2 * cs, 2 * cs)));
    v.SetRecord(47, DeletedFile(rs, u"current.txt", ResidentData(Pattern(50, 2))));
    const Bytes beach = Pattern(3 * cs - 100, 3);
    v.WriteClusters(60, beach);
    Bytes image = v.Build();

    const std::uint64_t fotos = 40;
    const auto ref = [](std::uint64_t n, std::uint64_t seq) { return n | (seq << 48); };
    auto inFolder = [&](const std::u16string& name, const Bytes& data, std::uint64_t parent) {
        return MakeRecord(rs, 0, {StandardInformation(0x20), FileName(name, 1, 0x20, 0, 0, parent), data});
    };
    Bytes bad = OldRecord(MakeRecord(rs, kInUse, {StandardInformation(0x20), FileName(u"bad.txt"),
                                                  ResidentData(Pattern(70, 4))}),
                          43, 1, 300);
    std::copy_n("BAAD", 4, bad.begin());
    Bytes torn = OldRecord(DeletedFile(rs, u"torn.txt", ResidentData(Pattern(10, 5))), 44, 1, 300);
    torn[510] ^= 1;
    // An older MFT's piece in free clusters 40 and 41.
    const std::uint64_t piece = 40 * cs;
    PutBytes(image, piece, OldRecord(MakeRecord(rs, kInUse | kDirectory,
                                                {StandardInformation(0x10), FileName(u"Fotos", 1, 0x10000000),
                                                 IndexRoot()}),
                                     std::uint32_t(fotos), 2, 100));
    PutBytes(image, piece + rs,
             OldRecord(inFolder(u"beach.jpg",
                                NonResidentData(EncodeRunList({{3, 60}}), 0, 2, 3 * cs, beach.size(), beach.size()),
                                ref(fotos, 2)),
                       41, 3, 200));
    PutBytes(image, piece + 2 * rs,
             OldRecord(MakeRecord(rs, kInUse, {StandardInformation(0x20), FileName(u"note.txt"),
                                               ResidentData(Pattern(90, 6))}),
                       42, 1, 300));
    PutBytes(image, piece + 3 * rs, bad);
    PutBytes(image, piece + 4 * rs, torn);
    PutBytes(image, piece + 5 * rs, OldRecord(MakeRecord(rs, kInUse, {StandardInformation(0x6), FileName(u"$Volume", 3, 0x6),
                                                                       ResidentData(Bytes(8, 1))}),
                                              3, 3, 300));
    PutBytes(image, piece + 6 * rs,
             OldRecord(DeletedFile(rs, u"old.bin", NonResidentData(EncodeRunList({{2, 30}}), 0, 1, 2 * cs, 2 * cs, 2 * cs)),
                       45, 1, 300));
    // An older copy of beach.jpg's record elsewhere; a record that runs on
    // into a cluster in use; one in a slot the current MFT has not written.
    PutBytes(image, 50 * cs, OldRecord(inFolder(u"beach.jpg", ResidentData(Bytes(5, 0)), ref(fotos, 2)), 41, 3, 150));
    PutBytes(image, inUse * cs - 512, OldRecord(DeletedFile(rs, u"edge.txt", ResidentData(Pattern(40, 7))), 46, 1, 300));
    PutBytes(image, 4 * cs + 50 * rs, OldRecord(DeletedFile(rs, u"past.txt", ResidentData(Pattern(60, 8))), 50, 1, 300));

    CNTFSDrive drive;
    DeletedFileHashMap map;
    ScanOptions options;
    options.deep = true;
    const ScanResult result = ScanVolume(drive, platform::MemoryVolume(image, true), map, {}, options);
    ASSERT_EQ(result.status, 0u);
    ASSERT_EQ(drive.RecordCount(), 48u);
    std::map<std::string, const FileDetail*> leftovers;
    std::vector<std::string> records;
    for (const ScanRow& row : result.rows) {
        const FileDetail& d = *row.detail;
        if (d.foundBy == FoundBy::Record) records.push_back(d.fileName);
        if (d.foundBy != FoundBy::LeftoverRecord) continue;
        EXPECT_TRUE(leftovers.emplace(d.fileName, &d).second) << d.fileName << " listed twice";
        EXPECT_EQ(d.nameFrom, NameFrom::Record);
        EXPECT_TRUE(d.deleted);
        EXPECT_EQ(ListingId(d, cs), "L" + std::to_string(d.position / 512));
    }
    EXPECT_EQ(records, (std::vector<std::string>{"kept.bin", "current.txt"}));
    struct Want {
        std::string name;
        std::uint64_t position;
        std::optional<std::string> folder;
        FileState state;
        Bytes data;
    };
    const std::vector<Want> wants = {
        {"beach.jpg", piece + rs, "/Fotos", FileState::Excellent, beach},
        {"note.txt", piece + 2 * rs, "/", FileState::Excellent, Pattern(90, 6)},
        {"bad.txt", piece + 3 * rs, "/", FileState::Excellent, Pattern(70, 4)},
        {"old.bin", piece + 6 * rs, "/", FileState::Overwritten, Pattern(2 * cs, 1)},
        {"edge.txt", inUse * cs - 512, "/", FileState::Excellent, Pattern(40, 7)},
        {"past.txt", 4 * cs + 50 * rs, "/", FileState::Excellent, Pattern(60, 8)},
    };
    std::vector<std::string> names;
    for (const auto& [name, d] : leftovers) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"bad.txt", "beach.jpg", "edge.txt", "note.txt", "old.bin", "past.txt"}));

    const std::string dest = NewTempFolder("kalvero-leftover");
    auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    };
    for (const Want& w : wants) {
        SCOPED_TRACE(w.name);
        auto it = leftovers.find(w.name);
        ASSERT_NE(it, leftovers.end());
        const FileDetail& d = *it->second;
        EXPECT_EQ(d.position, w.position);
        EXPECT_EQ(d.folder.Path(), w.folder.value_or(""));
        EXPECT_EQ(d.state, w.state);
        EXPECT_EQ(d.fileSize, w.data.size());
        // Written out from the record read again at its place.
        std::uint64_t written = 0;
        ASSERT_EQ(deep::RetrieveFind(drive, d, dest + "/" + w.name, &written), 0u);
        EXPECT_EQ(read(dest + "/" + w.name), w.data);
        std::vector<std::uint8_t> head;
        std::uint64_t size = 0;
        ASSERT_EQ(deep::ReadFindHead(drive, d, 30, head, size), 0u);
        EXPECT_EQ(size, w.data.size());
        EXPECT_EQ(head, Bytes(w.data.begin(), w.data.begin() + 30));
    }

    // A record that is no longer there when the file is asked for fails
    // with a word of its own and writes nothing.
    FileDetail gone = *leftovers.at("note.txt");
    gone.position = 45 * cs;
    EXPECT_EQ(deep::RetrieveFind(drive, gone, dest + "/gone.txt"), ERROR_FILE_CORRUPT_CODE);
    EXPECT_FALSE(std::filesystem::exists(dest + "/gone.txt"));
    std::filesystem::remove_all(dest);
}

}  // namespace
}  // namespace kalvero::test
