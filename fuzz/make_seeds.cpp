// Writes the seed corpora: small sound volumes for fuzz_volume, records of
// each kind in each mode for fuzz_record, run lists for fuzz_runlist, and
// volumes whose boot sector is gone for fuzz_sources.
// Usage: make_seeds CORPUS_DIR   (writes CORPUS_DIR/<target>/<name>)
#include "fixtures/NtfsBuilder.h"
#include "ntfs/Fixups.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>

using namespace kalvero::test;
namespace fs = std::filesystem;

namespace {

void Save(const fs::path& dir, const std::string& name, const Bytes& bytes) {
    fs::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes Companion(const std::u16string& path) {
    Bytes b(28 + 2 * (path.size() + 1), 0);
    PutU64(b, 0, 2);
    PutU32(b, 24, static_cast<std::uint32_t>(path.size() + 1));
    for (std::size_t i = 0; i < path.size(); ++i) PutU16(b, 28 + 2 * i, path[i]);
    return b;
}

// Every kind of record the scan and the recovery meet, on 512-byte clusters
// so that the whole volume stays small.
Bytes SmallVolume(std::uint32_t recordSize) {
    const std::uint32_t cs = 512;
    const std::uint32_t records = 40;
    const std::uint64_t mftClusters = std::uint64_t{records} * recordSize / cs;
    VolumeBuilder v(cs, recordSize, records, 4 + mftClusters + 40);
    const std::uint64_t free = v.FirstFreeCluster();
    const std::uint32_t rs = recordSize;
    v.SetRecord(24, DeletedFile(rs, u"note.txt", ResidentData(Pattern(40, 1))));
    v.WriteClusters(free, Pattern(3 * cs, 2));
    v.WriteClusters(free + 10, Pattern(2 * cs, 3));
    v.SetRecord(25, DeletedFile(rs, u"frag.jpg",
                                NonResidentData(EncodeRunList({{3, std::int64_t(free)}, {2, std::int64_t(free + 10)}}), 0, 4,
                                                5 * cs, 5 * cs - 100, 5 * cs - 100)));
    v.SetRecord(26, DeletedFile(rs, u"sparse.bin",
                                NonResidentData(EncodeRunList({{1, std::int64_t(free + 20)}, {2, -1}, {1, std::int64_t(free + 21)}}),
                                                0, 3, 4 * cs, 4 * cs, 4 * cs, 0x8000)));
    v.SetRecord(27, MakeRecord(rs, 0, {StandardInformation(0x20), AttributeListAttr({{0x80, 0, 28}, {0x80, 2, 29}}),
                                       FileName(u"listed.doc")}));
    v.SetRecord(28, MakeRecord(rs, 0, {NonResidentData(EncodeRunList({{2, std::int64_t(free + 25)}}), 0, 1, 4 * cs, 4 * cs, 4 * cs)}, 27));
    v.SetRecord(29, MakeRecord(rs, 0, {NonResidentData(EncodeRunList({{2, std::int64_t(free + 30)}}), 2, 3, 0, 0, 0)}, 27));
    v.SetRecord(30, DeletedFile(rs, u"$RAB12CD.txt", ResidentData(Pattern(30, 4))));
    v.SetRecord(31, DeletedFile(rs, u"$IAB12CD.txt", ResidentData(Companion(u"C:\\Users\\u\\old name.txt"))));
    v.SetRecord(32, MakeRecord(rs, 0, {StandardInformation(0x20), FileName(u"LONGNA~1.TXT", 2), FileName(u"long name.txt", 1),
                                       ResidentData(Bytes(5, 'l')), ResidentData(Bytes(3, 's'), u"stream")}));
    v.SetRecord(33, MakeRecord(rs, kDirectory, {StandardInformation(0x10), FileName(u"olddir", 1, 0x10000000), IndexRoot()}));
    v.SetRecord(34, MakeRecord(rs, kInUse, {StandardInformation(0x20), FileName(u"live.txt"), ResidentData(Bytes(4, 'i'))}));
    v.SetRecord(35, DeletedFile(rs, u"..\\..\\odd/name:?.txt", ResidentData(Bytes(2, 'o'))));
    return v.Build();
}

// A volume whose sector 0 is zeroed, on 512-byte clusters: with its backup
// boot sector at its end, or without it, so that only its $MFT's record 0
// and the copy in $MFTMirr tell its geometry.
Bytes ZeroedBootVolume(bool backup) {
    const std::uint32_t cs = 512, rs = 1024, records = 32;
    VolumeBuilder v(cs, rs, records, 4 + records * rs / cs + 24);
    const std::uint64_t mirror = v.FirstFreeCluster();
    v.SetRecord(1, MakeRecord(rs, kInUse, {StandardInformation(0x6), FileName(u"$MFTMirr", 3, 0x6),
                                           NonResidentData(EncodeRunList({{8, std::int64_t(mirror)}}), 0, 7, 8 * cs,
                                                           8 * cs, 8 * cs)}));
    v.SetRecord(24, DeletedFile(rs, u"kept.txt", ResidentData(Pattern(300, 7))));
    Bytes volume = v.Build();
    std::copy_n(volume.begin() + 4 * cs, 8 * cs, volume.begin() + static_cast<std::ptrdiff_t>(mirror * cs));
    if (backup) std::copy_n(volume.begin(), 512, volume.end() - 512);
    std::fill_n(volume.begin(), 512, 0);
    return volume;
}

Bytes SampleFile(const std::string& name) {
    std::ifstream in(std::string(KALVERO_CARVE_SAMPLES) + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Gives the volume a $Bitmap of one cluster, placed at its first free
// cluster, in which that cluster and all before it are in use; returns it.
std::uint64_t GiveBitmap(VolumeBuilder& v, std::uint32_t cs, std::uint32_t rs) {
    const std::uint64_t free = v.FirstFreeCluster();
    Bytes bits(cs, 0);
    for (std::uint64_t c = 0; c <= free; ++c) bits[c / 8] |= static_cast<std::uint8_t>(1u << (c % 8));
    v.WriteClusters(free, bits);
    v.SetRecord(6, MakeRecord(rs, kInUse, {StandardInformation(0x6), FileName(u"$Bitmap", 3, 0x6),
                                          NonResidentData(EncodeRunList({{1, std::int64_t(free)}}), 0, 0, cs, cs, cs)}));
    return free;
}

// A volume with a $Bitmap and files whose records are gone, for the deep
// scan: a PNG and a gzip member in free clusters, one deleted file whose
// record still claims its clusters, and noise.
Bytes DeepVolume() {
    const std::uint32_t cs = 512;
    const std::uint32_t rs = 1024;
    const std::uint32_t records = 40;
    const std::uint64_t mftClusters = std::uint64_t{records} * rs / cs;
    const std::uint64_t total = 4 + mftClusters + 60;
    VolumeBuilder v(cs, rs, records, total);
    const std::uint64_t free = GiveBitmap(v, cs, rs);
    const Bytes png = SampleFile("animated.png");
    const Bytes gz = SampleFile("story.txt.gz");
    v.WriteClusters(free + 2, png);
    v.WriteClusters(free + 12, gz);
    v.WriteClusters(free + 30, Pattern(4 * cs, 8));
    v.SetRecord(30, DeletedFile(rs, u"kept.bin",
                                NonResidentData(EncodeRunList({{4, std::int64_t(free + 30)}}), 0, 3, 4 * cs, 4 * cs, 4 * cs)));
    return v.Build();
}

// A volume whose free clusters hold a piece of an older MFT, for the finder
// of leftover records: a folder, a file in it with its data in clusters, one
// with resident data, a BAAD record, a torn one and a copy of the file's
// record, older.
Bytes LeftoverVolume() {
    const std::uint32_t cs = 512, rs = 1024, records = 32;
    VolumeBuilder v(cs, rs, records, 4 + records * rs / cs + 40);
    const std::uint64_t free = GiveBitmap(v, cs, rs);
    const auto old = [](Bytes r, std::uint32_t number, std::uint64_t logSequence) {
        PutU32(r, 0x2C, number);
        PutU64(r, 0x08, logSequence);
        return r;
    };
    const std::uint64_t data = free + 30;
    v.WriteClusters(data, Pattern(3 * cs, 9));
    const std::uint64_t folder = 40 | (std::uint64_t{1} << 48);
    const Bytes file = MakeRecord(rs, 0, {StandardInformation(0x20), FileName(u"old.jpg", 1, 0x20, 0, 0, folder),
                                          NonResidentData(EncodeRunList({{3, std::int64_t(data)}}), 0, 2, 3 * cs,
                                                          3 * cs - 7, 3 * cs - 7)});
    Bytes bad = old(DeletedFile(rs, u"bad.txt", ResidentData(Pattern(20, 10))), 43, 5);
    std::copy_n("BAAD", 4, bad.begin());
    Bytes torn = old(DeletedFile(rs, u"torn.txt", ResidentData(Pattern(20, 11))), 44, 5);
    torn[510] ^= 1;
    const Bytes piece[] = {
        old(MakeRecord(rs, kInUse | kDirectory, {StandardInformation(0x10), FileName(u"Old", 1, 0x10000000), IndexRoot()}),
            40, 5),
        old(file, 41, 9),
        old(MakeRecord(rs, kInUse, {StandardInformation(0x20), FileName(u"note.txt"), ResidentData(Pattern(50, 12))}), 42,
            5),
        bad,
        torn,
        old(file, 41, 3),
    };
    std::uint64_t at = free + 2;
    for (const Bytes& r : piece) {
        v.WriteClusters(at, r);
        at += rs / cs;
    }
    return v.Build();
}

// A volume whose folder indexes name files whose records are gone, for the
// finder of index names: a live folder whose root and INDX block keep a
// removed entry in their slack (and a copy of a live one), a deleted folder's
// INDX block, and an older volume's INDX block in free space.
Bytes IndexVolume() {
    const std::uint32_t cs = 512, rs = 1024, records = 32, block = 4096;
    const std::uint64_t blockClusters = block / cs;
    VolumeBuilder v(cs, rs, records, 4 + records * rs / cs + 50);
    const std::uint64_t free = GiveBitmap(v, cs, rs);
    const Bytes png = SampleFile("animated.png");
    const Bytes gz = SampleFile("story.txt.gz");
    const std::uint64_t liveBlock = free + 1, deletedBlock = liveBlock + blockClusters, oldBlock = deletedBlock + blockClusters;
    v.WriteClusters(oldBlock + blockClusters, png);
    v.WriteClusters(oldBlock + blockClusters + 4, gz);
    const std::uint64_t docs = 24 | (std::uint64_t{1} << 48);
    const Bytes live = IndexEntry(FileNameKey(u"live.txt", 300, docs), 30);
    const std::size_t rootUsed = IndexNodeUsed({live});
    v.SetRecord(24, MakeRecord(rs, kInUse | kDirectory,
                               {StandardInformation(0x10), FileName(u"Docs", 1, 0x10000000),
                                IndexRootOf(IndexNode({live}, 0x100, {{(rootUsed + 7) / 8 * 8, live}}), block),
                                IndexAllocation(EncodeRunList({{blockClusters, std::int64_t(liveBlock)}}), blockClusters - 1, block)}));
    const std::size_t blockUsed = IndexNodeUsed({live}, kIndxEntriesAt);
    v.WriteClusters(liveBlock, IndxBlock(IndexNode({live}, block - 0x18,
                                                   {{(blockUsed + 7) / 8 * 8, IndexEntry(FileNameKey(u"removed.png", png.size(), docs))}},
                                                   kIndxEntriesAt)));
    const std::uint64_t old = 25 | (std::uint64_t{1} << 48);
    v.SetRecord(25, MakeRecord(rs, kDirectory,
                               {StandardInformation(0x10), FileName(u"Old", 1, 0x10000000), IndexRootOf(IndexNode({}, 0x20), block),
                                IndexAllocation(EncodeRunList({{blockClusters, std::int64_t(deletedBlock)}}), blockClusters - 1, block)}));
    v.WriteClusters(deletedBlock, IndxBlock(IndexNode({IndexEntry(FileNameKey(u"in old.png", png.size() + 1, old), 31)},
                                                      block - 0x18, {}, kIndxEntriesAt)));
    v.WriteClusters(oldBlock, IndxBlock(IndexNode({IndexEntry(FileNameKey(u"story.txt.gz", gz.size(), 5), 32)},
                                                  block - 0x18, {}, kIndxEntriesAt)));
    return v.Build();
}

Bytes WithFixups(Bytes record) {
    kalvero::ApplyRecordFixups(record);
    return record;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds CORPUS_DIR\n");
        return 2;
    }
    const fs::path root = argv[1];
    Save(root / "fuzz_volume", "small-1k-records", SmallVolume(1024));
    Save(root / "fuzz_deep", "small-1k-records", SmallVolume(1024));
    Save(root / "fuzz_deep", "carved-files", DeepVolume());
    Save(root / "fuzz_deep", "leftover-records", LeftoverVolume());
    Save(root / "fuzz_deep", "index-names", IndexVolume());
    // fuzz_index_names: an INDX block with an entry in use and one removed,
    // and the node of an $INDEX_ROOT.
    {
        const Bytes kept = IndexEntry(FileNameKey(u"kept.jpg", 5000, 40), 41);
        const std::size_t used = IndexNodeUsed({kept}, kIndxEntriesAt);
        Save(root / "fuzz_index_names", "indx-block",
             IndxBlock(IndexNode({kept}, 4096 - 0x18, {{(used + 7) / 8 * 8, IndexEntry(FileNameKey(u"gone.jpg", 7000, 40))}},
                                 kIndxEntriesAt)));
        Save(root / "fuzz_index_names", "root-node",
             IndexNode({kept}, 0x100, {{(IndexNodeUsed({kept}) + 7) / 8 * 8, IndexEntry(FileNameKey(u"gone.jpg", 7000, 40))}}));
    }

    // fuzz_sources: a mode byte (bit 3: search the records), then the disk.
    for (const auto& [name, mode, backup] : {std::tuple{"zeroed-boot-backup", 0, true},
                                             std::tuple{"zeroed-boot-records", 8, false}}) {
        Bytes input{static_cast<std::uint8_t>(mode)};
        const Bytes volume = ZeroedBootVolume(backup);
        input.insert(input.end(), volume.begin(), volume.end());
        Save(root / "fuzz_sources", name, input);
    }

    // fuzz_record: a mode byte (0 metadata, 1 memory, 2 file; 0x80 for
    // 4096-byte records), the record, then the records it may name.
    const std::uint32_t rs = 1024;
    const std::pair<const char*, std::vector<Bytes>> records[] = {
        {"resident", {DeletedFile(rs, u"a.txt", ResidentData(Pattern(100, 5)))}},
        {"runs", {DeletedFile(rs, u"b.bin", NonResidentData(EncodeRunList({{2, 10}, {1, 50}, {2, -1}}), 0, 4, 5 * 4096, 5 * 4096 - 9, 4 * 4096))}},
        {"list", {MakeRecord(rs, 0, {StandardInformation(0x20), AttributeListAttr({{0x80, 0, 41}}), FileName(u"c.bin")}),
                  MakeRecord(rs, 0, {NonResidentData(EncodeRunList({{3, 20}}), 0, 2, 3 * 4096, 3 * 4096, 3 * 4096)}, 40)}},
        {"names", {MakeRecord(rs, 0, {StandardInformation(0x20), FileName(u"D~1.TXT", 2), FileName(u"d long.txt", 1), ResidentData({})})}},
        {"directory", {MakeRecord(rs, kDirectory, {StandardInformation(0x10), FileName(u"dir", 1, 0x10000000), IndexRoot()})}},
    };
    for (const auto& [name, recs] : records) {
        for (std::uint8_t mode = 0; mode < 3; ++mode) {
            Bytes input{mode};
            for (const auto& r : recs) {
                Bytes fixed = WithFixups(r);
                input.insert(input.end(), fixed.begin(), fixed.end());
            }
            Save(root / "fuzz_record", std::string(name) + "-mode" + std::to_string(mode), input);
        }
    }
    Bytes big{0x82};
    Bytes big4k = WithFixups(MakeRecord(4096, 0, {StandardInformation(0x20), FileName(u"e.txt"), ResidentData(Pattern(2000, 6))}));
    big.insert(big.end(), big4k.begin(), big4k.end());
    Save(root / "fuzz_record", "resident-4k-mode2", big);

    // Records that claim far more than their runs hold: a compressed file
    // whose hole claims ~4 GB (read into memory, and walked unit by unit
    // when written), and on 512-byte clusters (mode byte 0x40) a sparse
    // file of 200 holes, each within the volume, claiming 200 MiB.
    const std::uint64_t claim = 4227813111, claimClusters = (claim + 4095) / 4096;
    Bytes packed = NonResidentData(EncodeRunList({{1, 10}, {15, -1}, {claimClusters - 16, -1}}), 0, claimClusters - 1,
                                   claimClusters * 4096, claim, claim, 0x0001);
    packed[0x22] = 4;
    std::vector<RunSpec> holes = {{1, 10}};
    for (int i = 0; i < 200; ++i) holes.push_back({2048, -1});
    const std::uint64_t holeBytes = (1 + 200 * 2048) * 512;
    const std::pair<const char*, Bytes> claims[] = {
        {"compressed-4g-mode1", Bytes{1}},
        {"compressed-4g-mode2", Bytes{2}},
        {"sparse-200m-mode1", Bytes{0x40 | 1}},
    };
    for (const auto& [name, head] : claims) {
        const Bytes data = head[0] & 0x40 ? NonResidentData(EncodeRunList(holes), 0, holeBytes / 512 - 1, holeBytes,
                                                             holeBytes, holeBytes, 0x8000)
                                          : packed;
        Bytes input = head;
        Bytes fixed = WithFixups(DeletedFile(rs, u"claims.bin", data));
        input.insert(input.end(), fixed.begin(), fixed.end());
        Save(root / "fuzz_record", name, input);
    }

    // fuzz_runlist: 8 bytes of first VCN, then the list.
    const std::pair<const char*, Bytes> lists[] = {
        {"one", EncodeRunList({{0x18, 0x5634}})},
        {"fragmented", EncodeRunList({{16, 100}, {4, 84}, {1, -1}, {300, 70000}, {2, 3}})},
        {"wide", Bytes{0x88, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& [name, list] : lists) {
        Bytes input(8, 0);
        input[0] = 7;
        input.insert(input.end(), list.begin(), list.end());
        Save(root / "fuzz_runlist", name, input);
    }
    return 0;
}
