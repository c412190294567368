// The deep scan on volumes built in memory: the pass reads the free space
// once and in order, the carver finds whole files at cluster starts no record
// claims, and the finds become rows with honest names that are written out
// byte for byte.
#include "deep/Carver.h"
#include "deep/DeepPass.h"
#include "deep/DeepScan.h"
#include "deep/FindRetrieval.h"
#include "deep/IndexNames.h"
#include "deep/Reconcile.h"
#include "drive/NTFSDrive.h"
#include "fixtures/NtfsBuilder.h"
#include "fixtures/TempFolder.h"
#include "platform/PlatformHost.h"
#include "recovery/RetrievalRun.h"
#include "recovery/ScanRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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

// The quick and the deep scan of a whole volume held in memory.
ScanResult DeepScan(CNTFSDrive& drive, DeletedFileHashMap& map, const Bytes& image) {
    ScanOptions options;
    options.deep = true;
    return ScanVolume(drive, platform::MemoryVolume(image, true), map, {}, options);
}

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

// Every cluster of a text starts like text. A text of many clusters is one
// file, found once: not dropped for the piece that starts at its second
// cluster, not listed in pieces, not walked again from each of its clusters.
TEST(Carver, ATextOfManyClustersIsOneFile) {
    const std::uint32_t cs = 4096;
    const auto text = [](std::size_t size, const char* words) {
        Bytes t;
        while (t.size() < size) t.insert(t.end(), words, words + std::strlen(words));
        t.resize(size);
        return t;
    };
    const auto sectorPadded = [](Bytes b) {
        b.resize((b.size() + 511) / 512 * 512, 0);
        return b;
    };
    const Bytes shopping = text(6125, "Brot und Milch, K\xc3\xa4se und \xc3\x84pfel f\xc3\xbcr morgen.\r\nDann noch Kaffee.\r\n");
    const Bytes log = text(2u << 20, "2026-12-17 10:00:01 service started, listening on port 8080\n");
    const Bytes png = Sample("animated.png");
    const Laid laid = Lay(700, cs, {{2, sectorPadded(shopping)}, {10, png}, {40, sectorPadded(log)}});
    auto source = platform::MemoryVolume(laid.volume);
    deep::ClusterClaims claims;
    claims.Seal();
    deep::Carver carver(claims, cs);
    deep::PassObserver* observers[] = {&carver};
    const auto result = deep::RunPass({source.get(), 0, laid.volume.size(), cs, nullptr}, observers, {});
    ASSERT_EQ(result.status, 0u);
    EXPECT_EQ(carver.FoundSoFar(), 3u);
    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> got;
    for (const auto& f : carver.TakeFiles()) got.emplace_back(f.offset / cs, f.found.length, f.found.type);
    const std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> want = {
        {2, shopping.size(), "txt"}, {10, png.size(), "png"}, {40, log.size(), "txt"}};
    EXPECT_EQ(got, want);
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

    auto scan = [&](CNTFSDrive& drive, DeletedFileHashMap& map) { return DeepScan(drive, map, image); };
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
    const ScanResult result = DeepScan(drive, map, image);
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

// A "/" forged into the name of an older MFT's folder: the leftover file
// below it is listed in one folder whose name shows the "/" escaped, as the
// quick scan shows a current folder's, and written into one folder.
TEST(DeepScan, ASlashInALeftoverFoldersNameIsOneFolder) {
    const std::uint32_t cs = 4096, rs = 1024;
    VolumeBuilder v(cs, rs, 64, 256);
    const std::uint64_t firstFree = v.FirstFreeCluster();
    AddBitmap(v, firstFree, firstFree, {70});
    Bytes image = v.Build();
    const auto ref = [](std::uint64_t n, std::uint64_t seq) { return n | (seq << 48); };
    auto folder = [&](const std::u16string& name, std::uint32_t number, std::uint64_t parent) {
        return OldRecord(MakeRecord(rs, kInUse | kDirectory,
                                    {StandardInformation(0x10), FileName(name, 1, 0x10000000, 0, 0, parent),
                                     IndexRoot()}),
                         number, 2, 100);
    };
    const std::uint64_t piece = 40 * cs;
    PutBytes(image, piece, folder(u"a/b", 40, 5));
    PutBytes(image, piece + rs, folder(u"c", 41, ref(40, 2)));
    PutBytes(image, piece + 2 * rs,
             OldRecord(MakeRecord(rs, 0, {StandardInformation(0x20), FileName(u"f.txt", 1, 0x20, 0, 0, ref(41, 2)),
                                          ResidentData(Pattern(30, 9))}),
                       42, 1, 200));
    CNTFSDrive drive;
    DeletedFileHashMap map;
    const ScanResult result = DeepScan(drive, map, image);
    ASSERT_EQ(result.status, 0u);
    const FileDetail* found = nullptr;
    for (const ScanRow& row : result.rows)
        if (row.detail->fileName == "f.txt") found = row.detail;
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->foundBy, FoundBy::LeftoverRecord);
    EXPECT_EQ(found->folder.Path(), "/a\\x2fb/c");
    const std::string sep(1, platform::kPathSeparator);
    EXPECT_EQ(TreeFolder("out", *found, 255), "out" + sep + "a b" + sep + "c");
}

// An index node as NTFS leaves it after removals: two entries in use, and in
// the slack a removed entry whole, one whose header was overwritten, a copy
// of a live entry, and keys no file name gives (a DOS name, a folder, a
// time no file has, a broken name, a name running past the node).
TEST(IndexNames, ANodeGivesItsEntriesAndWhatItsSlackKeeps) {
    const Bytes rechnung = IndexEntry(FileNameKey(u"Rechnung.pdf", 6552, 30), 41);
    const Bytes urlaub = IndexEntry(FileNameKey(u"Urlaub \U0001F3D6.png", 50793, 30), 42);
    const std::size_t used = IndexNodeUsed({rechnung, urlaub});
    Bytes headless = IndexEntry(FileNameKey(u"Notiz.txt", 9184, 30));
    std::fill_n(headless.begin(), 0x10, 0xEE);
    Bytes noTime = FileNameKey(u"zeit.txt", 10, 30);
    PutU64(noTime, 0x08, 0);
    Bytes brokenName = FileNameKey(u"ab.txt", 10, 30);
    PutU16(brokenName, 0x42, 0xDC00);   // the second half of a pair, alone
    Bytes pastEnd = FileNameKey(u"lang.txt", 10, 30);
    pastEnd[0x40] = 200;
    std::vector<std::pair<std::size_t, Bytes>> slack;
    std::size_t at = (used + 7) / 8 * 8;
    for (const Bytes& b : {IndexEntry(FileNameKey(u"Bericht.pdf", 138943, 30)), headless, urlaub,
                           IndexEntry(FileNameKey(u"BERICH~1.PDF", 138943, 30, 2)),
                           IndexEntry(FileNameKey(u"Sub", 0, 30, 1, 0x10000000)), noTime, brokenName}) {
        slack.emplace_back(at, b);
        at += (b.size() + 7) / 8 * 8;
    }
    const std::uint32_t allocated = 1024;
    slack.emplace_back(allocated - 0x48, Bytes(pastEnd.begin(), pastEnd.begin() + 0x48));
    const Bytes node = IndexNode({rechnung, urlaub}, allocated, slack);

    std::vector<deep::IndexEntryName> got;
    deep::ReadIndexNode(node, got);
    std::vector<std::tuple<std::string, std::uint64_t, bool>> names;
    for (const auto& e : got) {
        names.emplace_back(e.name, e.realSize, e.inUse);
        EXPECT_EQ(e.parentReference, 30u);
        EXPECT_EQ(e.modificationTime, 0x01D9000000000000ull);
    }
    const std::vector<std::tuple<std::string, std::uint64_t, bool>> want = {
        {"Rechnung.pdf", 6552, true},     {"Urlaub \xF0\x9F\x8F\x96.png", 50793, true},
        {"Bericht.pdf", 138943, false},   {"Notiz.txt", 9184, false},
        {"Urlaub \xF0\x9F\x8F\x96.png", 50793, false},
    };
    EXPECT_EQ(names, want);

    // Cut anywhere, the node gives a part of the same names and reads
    // nothing past its end (the sanitizer build checks).
    for (std::size_t cut = 0; cut < node.size(); cut += 7) {
        got.clear();
        deep::ReadIndexNode(std::span(node).first(cut), got);
        EXPECT_LE(got.size(), want.size());
    }
}

// Headers and entries that lie: the node gives what it holds before the lie
// (a broken chain of entries in use gives no more: its slack can't be told
// from them), stops, and costs no more than its size.
TEST(IndexNames, HostileNodesEndCleanly) {
    const Bytes entry = IndexEntry(FileNameKey(u"a.jpg", 100, 30));
    struct Case {
        const char* what;
        Bytes node;
        std::size_t names;
    };
    auto withHeader = [](Bytes n, std::uint32_t entries, std::uint32_t length, std::uint32_t allocated) {
        PutU32(n, 0, entries);
        PutU32(n, 4, length);
        PutU32(n, 8, allocated);
        return n;
    };
    const Bytes sound = IndexNode({entry}, 512);
    Bytes zeroLength = sound;
    PutU16(zeroLength, 0x10 + 8, 0);
    Bytes longEntry = sound;
    PutU16(longEntry, 0x10 + 8, 0xFFF8);
    Bytes longKey = sound;
    PutU16(longKey, 0x10 + 0x0A, 0xFFF0);
    // 4096 entries of 16 bytes, none the last.
    Bytes tiny(65536, 0);
    for (std::size_t e = 0x10; e + 0x10 <= tiny.size(); e += 0x10) PutU16(tiny, e + 8, 0x10);
    tiny = withHeader(tiny, 0x10, 65536, 65536);
    // A whole node of the same key, over and over.
    Bytes copies = withHeader(Bytes(65536, 0), 0x10, 0x20, 65536);
    const Bytes key = FileNameKey(u"a.jpg", 100, 30);
    for (std::size_t k = 0x20; k + key.size() <= copies.size(); k += (key.size() + 7) / 8 * 8)
        std::copy(key.begin(), key.end(), copies.begin() + static_cast<std::ptrdiff_t>(k));
    const Case cases[] = {
        {"sound", sound, 1},
        {"entries past the node", withHeader(sound, 0x7FFFFFF0, 0x7FFFFFFF, 0xFFFFFFFF), 0},
        {"length and allocated past the buffer", withHeader(sound, 0x10, 0xFFFFFFFF, 0xFFFFFFFF), 1},
        {"entries offset not aligned", withHeader(sound, 0x11, 512, 512), 0},
        {"an entry of length 0", zeroLength, 0},
        {"an entry past the index", longEntry, 0},
        {"a key longer than its entry", longKey, 0},
        {"header only", Bytes(sound.begin(), sound.begin() + 12), 0},
        {"empty", Bytes{}, 0},
        {"tiny entries", tiny, 0},
        {"copies of one key", copies, (65536 - 0x20) / ((key.size() + 7) / 8 * 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<deep::IndexEntryName> got;
        deep::ReadIndexNode(c.node, got);
        EXPECT_EQ(got.size(), c.names);
    }
    // However many copies, a name is kept once.
    deep::IndexNames names;
    std::vector<deep::IndexEntryName> got;
    deep::ReadIndexNode(copies, got);
    for (auto& e : got) names.Add(std::move(e));
    EXPECT_EQ(names.Size(), 1u);
}

TEST(IndexNames, AnIndxBlockIsCheckedAndFixedBeforeItsNodeIsRead) {
    // The entry's name crosses the first stride's end, whose last two bytes
    // the update sequence array holds.
    const Bytes filler = IndexEntry(FileNameKey(std::u16string(170, u'x') + u".bin", 5, 30));
    const Bytes entry = IndexEntry(FileNameKey(u"Geburtstag Oma.mp4", 4207928, 30));
    const Bytes node = IndexNode({filler, entry}, 4096 - 0x18, {}, kIndxEntriesAt);
    const Bytes block = IndxBlock(node);
    {
        Bytes b = block;
        ASSERT_TRUE(deep::FixIndexBlock(b));
        std::vector<deep::IndexEntryName> got;
        deep::ReadIndexNode(std::span(b).subspan(0x18), got);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[1].name, "Geburtstag Oma.mp4");
        EXPECT_EQ(got[1].realSize, 4207928u);
    }
    struct Case {
        const char* what;
        std::size_t at;
        std::vector<std::uint8_t> bytes;
    };
    const Case broken[] = {
        {"torn write", 2 * 512 - 2, {0x01, 0x00}},
        {"not INDX", 0, {'F', 'I', 'L', 'E'}},
        {"update sequence array of no block size", 6, {7, 0}},
        {"update sequence array past the entries", 4, {0x80, 0}},
        {"node not filling the block", 0x18 + 8, {0, 0x0E, 0, 0}},
        {"entries past the index", 0x18, {0, 0x10, 0, 0}},
    };
    for (const Case& c : broken) {
        SCOPED_TRACE(c.what);
        Bytes b = block;
        std::copy(c.bytes.begin(), c.bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(c.at));
        EXPECT_FALSE(deep::FixIndexBlock(b));
    }
    EXPECT_EQ(deep::IndexBlockSize(block), 4096u);
    EXPECT_EQ(deep::IndexBlockSize(std::span(block).first(0x20)), 0u);
    Bytes half = block;
    EXPECT_FALSE(deep::FixIndexBlock(std::span(half).first(2048)));
}

TEST(IndexNames, AUniqueNameOfTheSizeAndTypeOrNone) {
    deep::IndexNames names;
    auto add = [&](std::u16string name, std::uint64_t size, std::uint64_t parent) {
        std::vector<deep::IndexEntryName> got;
        deep::ReadIndexNode(IndexNode({IndexEntry(FileNameKey(name, size, parent))}, 512), got);
        ASSERT_EQ(got.size(), 1u);
        names.Add(std::move(got[0]));
    };
    const std::uint64_t inFolder = 40 | (std::uint64_t{2} << 48);
    const std::uint64_t root = 5 | (std::uint64_t{5} << 48);
    add(u"IMG_0004.JPEG", 405264, inFolder);
    add(u"Bericht.pdf", 6552, root);
    add(u"Bericht.pdf", 6552, inFolder);     // the same name and size twice: one name
    add(u"a.mp3", 1000, root);
    add(u"b.mp3", 1000, root);               // two names fit: none is given
    add(u"a.png", 1000, root);
    add(u"README", 77, root);
    add(u"leer.txt", 0, root);
    struct Case {
        std::uint64_t size;
        const char* type;
        std::optional<std::string> name;
        std::optional<std::string> folder;
    };
    const Case cases[] = {
        {405264, "jpg", "IMG_0004.JPEG", std::nullopt},
        {405264, "png", std::nullopt, std::nullopt},
        {6552, "pdf", "Bericht.pdf", "/"},
        {1000, "mp3", std::nullopt, std::nullopt},
        {1000, "png", "a.png", "/"},
        {77, "txt", std::nullopt, std::nullopt},
        {0, "txt", std::nullopt, std::nullopt},
        {999, "png", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " " + c.type);
        const auto found = names.UniqueName(c.size, c.type);
        ASSERT_EQ(found.has_value(), c.name.has_value());
        if (!found) continue;
        EXPECT_EQ(found->name, *c.name);
        EXPECT_EQ(found->folder, c.folder);
        EXPECT_EQ(found->modificationTime, 0x01D9000000000000ull);
    }
}

// Names kept by folder indexes give carves their names: the slack of a live
// folder (not the copies of entries it still lists, there or in an old
// block of it in free space), the index of a deleted folder, and an INDX
// block an older volume left in free space.
TEST(DeepScan, CarvesTakeTheNamesFolderIndexesKeep) {
    const std::uint32_t cs = 4096, rs = 1024;
    VolumeBuilder v(cs, rs, 64, 256);
    const std::uint64_t firstFree = v.FirstFreeCluster();
    const std::uint64_t liveBlock = firstFree + 2, deletedBlock = firstFree + 3, oldBlock = firstFree + 4,
                        staleBlock = firstFree + 5;
    AddBitmap(v, firstFree, firstFree, {liveBlock});
    const Bytes pdf = Sample("gs.pdf");
    const Bytes png = Sample("animated.png");
    const Bytes jpeg = Sample("camera.jpg");
    const Bytes gz = Sample("story.txt.gz");
    const std::uint64_t atPdf = firstFree + 10, atPng = firstFree + 20, atJpeg = firstFree + 30, atGz = firstFree + 40;
    v.WriteClusters(atPdf, pdf);
    v.WriteClusters(atPng, png);
    v.WriteClusters(atJpeg, jpeg);
    v.WriteClusters(atGz, gz);

    // A live folder: its root lists a PNG of the carve's size (a live
    // file: its copy in the slack names no lost one); its block's slack
    // keeps the PDF it removed.
    const std::uint64_t docs = 24 | (std::uint64_t{1} << 48);
    const Bytes livePng = IndexEntry(FileNameKey(u"Urlaub.png", png.size(), docs), 50);
    const Bytes liveTxt = IndexEntry(FileNameKey(u"Liste.txt", 300, docs), 51);
    const std::size_t rootUsed = IndexNodeUsed({livePng});
    const Bytes rootNode = IndexNode({livePng}, 0x100, {{(rootUsed + 7) / 8 * 8, livePng}});
    const std::size_t blockUsed = IndexNodeUsed({liveTxt}, kIndxEntriesAt);
    v.WriteClusters(liveBlock, IndxBlock(IndexNode({liveTxt}, cs - 0x18,
                                                   {{(blockUsed + 7) / 8 * 8,
                                                     IndexEntry(FileNameKey(u"Bericht.pdf", pdf.size(), docs))}},
                                                   kIndxEntriesAt)));
    v.SetRecord(24, MakeRecord(rs, kInUse | kDirectory,
                               {StandardInformation(0x10), FileName(u"Docs", 1, 0x10000000), IndexRootOf(rootNode),
                                IndexAllocation(EncodeRunList({{1, std::int64_t(liveBlock)}}), 0, cs)}));
    // A deleted folder, whose block lists the JPEG (its name beats what
    // the picture says of itself).
    const std::uint64_t alt = 25 | (std::uint64_t{1} << 48);
    v.WriteClusters(deletedBlock, IndxBlock(IndexNode({IndexEntry(FileNameKey(u"Strand.jpg", jpeg.size(), alt), 52)},
                                                      cs - 0x18, {}, kIndxEntriesAt)));
    v.SetRecord(25, MakeRecord(rs, kDirectory,
                               {StandardInformation(0x10), FileName(u"Alt", 1, 0x10000000),
                                IndexRootOf(IndexNode({}, 0x20)),
                                IndexAllocation(EncodeRunList({{1, std::int64_t(deletedBlock)}}), 0, cs)}));
    // A copy of a block of the live folder left in free space (a folder
    // that grew and moved): it lists the live PNG, which names no carve.
    v.WriteClusters(staleBlock, IndxBlock(IndexNode({livePng}, cs - 0x18, {}, kIndxEntriesAt)));
    // An older volume's root folder block, in free space.
    v.WriteClusters(oldBlock, IndxBlock(IndexNode({IndexEntry(FileNameKey(u"Geschichte.txt.gz", gz.size(), 5), 53)},
                                                  cs - 0x18, {}, kIndxEntriesAt)));
    const Bytes image = v.Build();

    CNTFSDrive drive;
    DeletedFileHashMap map;
    const ScanResult result = DeepScan(drive, map, image);
    ASSERT_EQ(result.status, 0u);
    // The folder's path, "" where it is not known.
    using Row = std::tuple<std::string, NameFrom, std::string>;
    std::map<std::uint64_t, Row> carves;
    for (const ScanRow& row : result.rows) {
        const FileDetail& d = *row.detail;
        if (d.foundBy == FoundBy::Content) carves[d.position / cs] = {d.fileName, d.nameFrom, d.folder.Path()};
    }
    EXPECT_EQ(carves, (std::map<std::uint64_t, Row>{
                          {atPdf, {"Bericht.pdf", NameFrom::Index, ""}},
                          {atPng, {"cluster " + std::to_string(atPng) + ".png", NameFrom::TypeAndCluster, ""}},
                          {atJpeg, {"Strand.jpg", NameFrom::Index, ""}},
                          {atGz, {"Geschichte.txt.gz", NameFrom::Index, "/"}},
                      }));
}

// A live folder's blocks are read through its whole run list: a block that
// lies across two runs (small clusters, a fragmented folder), and blocks
// in an extension record its attribute list names, as a large folder keeps
// them. Their slack names the carves.
TEST(DeepScan, AFoldersBlocksAreReadAcrossRunsAndExtensionRecords) {
    const std::uint32_t cs = 512, rs = 1024, bs = 4096;
    VolumeBuilder v(cs, rs, 64, 2048);
    const std::uint64_t firstFree = v.FirstFreeCluster();
    const Bytes pdf = Sample("gs.pdf");
    const Bytes jpeg = Sample("camera.jpg");
    const std::uint64_t atPdf = firstFree + 200, atJpeg = firstFree + 400;
    v.WriteClusters(atPdf, pdf);
    v.WriteClusters(atJpeg, jpeg);

    // Folder 24's block: three clusters here, five further on, with the
    // removed PDF's entry in the second part.
    const std::uint64_t splitA = firstFree + 8, splitB = firstFree + 20;
    const std::uint64_t docs = 24 | (std::uint64_t{1} << 48);
    const Bytes liveTxt = IndexEntry(FileNameKey(u"Liste.txt", 300, docs), 51);
    const Bytes split = IndxBlock(IndexNode({liveTxt}, bs - 0x18,
                                            {{0x800, IndexEntry(FileNameKey(u"Bericht.pdf", pdf.size(), docs))}},
                                            kIndxEntriesAt));
    v.WriteClusters(splitA, Bytes(split.begin(), split.begin() + 3 * cs));
    v.WriteClusters(splitB, Bytes(split.begin() + 3 * cs, split.end()));
    v.SetRecord(24, MakeRecord(rs, kInUse | kDirectory,
                               {StandardInformation(0x10), FileName(u"Docs", 1, 0x10000000),
                                IndexRootOf(IndexNode({}, 0x20)),
                                IndexAllocation(EncodeRunList({{3, std::int64_t(splitA)}, {5, std::int64_t(splitB)}}),
                                                7, bs)}));
    // Folder 25 keeps its allocation in record 26.
    const std::uint64_t held = firstFree + 40;
    const std::uint64_t fotos = 25 | (std::uint64_t{1} << 48);
    v.WriteClusters(held, IndxBlock(IndexNode({IndexEntry(FileNameKey(u"Karte.txt", 300, fotos), 52)}, bs - 0x18,
                                              {{0x400, IndexEntry(FileNameKey(u"Strand.jpg", jpeg.size(), fotos))}},
                                              kIndxEntriesAt)));
    v.SetRecord(25, MakeRecord(rs, kInUse | kDirectory,
                               {StandardInformation(0x10),
                                AttributeListAttr({{0x10, 0, 25}, {0x30, 0, 25}, {0x90, 0, 25}, {0xA0, 0, 26}}),
                                FileName(u"Fotos", 1, 0x10000000), IndexRootOf(IndexNode({}, 0x20))}));
    v.SetRecord(26, MakeRecord(rs, kInUse,
                               {IndexAllocation(EncodeRunList({{8, std::int64_t(held)}}), 7, bs)}, fotos));
    AddBitmap(v, firstFree, firstFree + 100,
              {splitA, splitA + 1, splitA + 2, splitB, splitB + 1, splitB + 2, splitB + 3, splitB + 4, held, held + 1,
               held + 2, held + 3, held + 4, held + 5, held + 6, held + 7});
    const Bytes image = v.Build();

    CNTFSDrive drive;
    DeletedFileHashMap map;
    const ScanResult result = DeepScan(drive, map, image);
    ASSERT_EQ(result.status, 0u);
    std::map<std::uint64_t, std::pair<std::string, NameFrom>> carves;
    for (const ScanRow& row : result.rows) {
        const FileDetail& d = *row.detail;
        if (d.foundBy == FoundBy::Content) carves[d.position / cs] = {d.fileName, d.nameFrom};
    }
    EXPECT_EQ(carves, (std::map<std::uint64_t, std::pair<std::string, NameFrom>>{
                          {atPdf, {"Bericht.pdf", NameFrom::Index}},
                          {atJpeg, {"Strand.jpg", NameFrom::Index}},
                      }));
}

}  // namespace
}  // namespace kalvero::test
