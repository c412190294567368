// Damaged and hostile images, each run the whole road a user takes: open the
// image file, scan it, recover everything listed. Every case states what the
// engine must answer (status, log line, the files listed, what each recovery
// returns), and every case checks that the image is byte for byte what it
// was and that nothing was written outside the destination folder.
#include "core/ErrorCodes.h"
#include "drive/NTFSDrive.h"
#include "fixtures/LogCapture.h"
#include "fixtures/NtfsBuilder.h"
#include "mft/FileDetail.h"
#include "mft/MFTRecord.h"
#include "ntfs/Lznt1.h"
#include "platform/PlatformDevice.h"
#include "recovery/RecycleBin.h"
#include "recovery/RetrievalRun.h"

#include "Sandbox.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>

using namespace kalvero;
using namespace kalvero::test;

namespace {

constexpr std::uint32_t kRecord = 1024;
constexpr std::uint32_t kCluster = 4096;
constexpr std::uint64_t kMftCluster = 4;   // where VolumeBuilder puts the MFT
constexpr std::uint32_t kWitness = 30;     // a sound deleted file on every volume
const Bytes kWitnessData(10, 'w');

// The record-0 description of an MFT whose runs and sizes a case chooses.
Bytes MftRecord(const Bytes& runList, std::uint64_t lastVcn, std::uint64_t size) {
    return MakeRecord(kRecord, kInUse,
                      {test::StandardInformation(0x6), FileName(u"$MFT", 3, 0x6, size, size),
                       NonResidentData(runList, 0, lastVcn, size, size, size)});
}

VolumeBuilder WitnessVolume() {
    VolumeBuilder v(kCluster, kRecord, 64, 256);
    v.SetRecord(kWitness, DeletedFile(kRecord, u"witness.txt", ResidentData(kWitnessData)));
    return v;
}

Bytes WithWitness(const std::function<void(VolumeBuilder&)>& change) {
    VolumeBuilder v = WitnessVolume();
    change(v);
    return v.Build();
}

Bytes Damaged(const std::function<void(Bytes&)>& change) {
    Bytes image = WitnessVolume().Build();
    change(image);
    return image;
}

// A deleted file record with one attribute changed after it was laid out;
// `attribute` counts from 0 in the order given.
Bytes PatchedFile(const std::vector<Bytes>& attributes, std::size_t attribute, std::size_t at, std::uint32_t value) {
    Bytes r = MakeRecord(kRecord, 0, attributes);
    std::size_t offset = r[0x14] | (r[0x15] << 8);
    for (std::size_t i = 0; i < attribute; ++i) offset += attributes[i].size();
    PutU32(r, offset + at, value);
    return r;
}

Bytes NonResident(const std::vector<RunSpec>& runs, std::uint64_t clusters) {
    return NonResidentData(EncodeRunList(runs), 0, clusters - 1, clusters * kCluster, clusters * kCluster,
                           clusters * kCluster);
}

Bytes RawRuns(const Bytes& runList, std::uint64_t clusters) {
    return NonResidentData(runList, 0, clusters - 1, clusters * kCluster, clusters * kCluster, clusters * kCluster);
}

struct Outcome {
    Status status = 0;   // what recovering the file returns
    std::string name;    // as listed
};

struct DamagedCase {
    const char* what;
    std::function<Bytes()> image;
    Status open;                                   // ReadVolume's answer
    const char* logLine;                           // a line the log holds afterwards, or nullptr
    std::map<std::uint32_t, Outcome> listed;       // what the scan lists, and what recovering it returns
    std::vector<std::string> written = {};         // the destination afterwards, when the case says
    std::optional<std::uint64_t> records = {};     // records the MFT image holds, when the case says
};

const Outcome kWitnessOk{0, "witness.txt"};

// Runs one case end to end; failures carry the case's name.
void RunCase(const DamagedCase& c) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    const Bytes image = c.image();
    const std::string source = box.Write("source.img", image);

    CNTFSDrive drive;
    LogCapture log;
    EXPECT_EQ(drive.ReadVolume(source), c.open);
    EXPECT_EQ(drive.IsInitialized(), c.open == 0);
    if (c.records) {
        EXPECT_EQ(drive.RecordCount(), *c.records);
    }

    DeletedFileHashMap map(10);
    if (c.open == 0) {
        EXPECT_EQ(drive.GetFileList(map), 0u);
    } else {
        EXPECT_EQ(drive.GetFileList(map), ERROR_INVALID_ACCESS_CODE);
    }
    std::map<std::uint32_t, std::string> listed;
    std::vector<FileDetail*> all;
    for (auto& [n, d] : map) {
        listed[n] = d->fileName;
        all.push_back(d);
    }
    std::map<std::uint32_t, std::string> expected;
    for (const auto& [n, o] : c.listed) expected[n] = o.name;
    EXPECT_EQ(listed, expected);

    std::map<std::uint32_t, Status> recovered;
    RetrievalCallbacks callbacks;
    callbacks.onFileDone = [&](const RetrievalResult& r) { recovered[r.recordNumber] = r.status; };
    const std::string dest = box.Folder("dest");
    RetrieveFiles(drive, all, dest, callbacks);
    for (const auto& [n, o] : c.listed) {
        EXPECT_EQ(recovered[n], o.status) << "recovering record " << n;
    }
    if (c.listed.count(kWitness)) {
        EXPECT_EQ(box.Read("dest/witness.txt"), kWitnessData);
    }

    if (c.logLine) {
        EXPECT_TRUE(log.Contains(c.logLine)) << "missing log line: " << c.logLine;
    }
    if (!c.written.empty()) {
        EXPECT_EQ(box.List("dest"), c.written);
    }
    EXPECT_EQ(box.Read("source.img"), image) << "the source image changed";
    EXPECT_EQ(box.FilesOutside("dest"), std::vector<std::string>{"source.img"});
}

// Opens `image` as an image file in `box` and scans it into `map`.
void Scan(Sandbox& box, const Bytes& image, CNTFSDrive& drive, DeletedFileHashMap& map) {
    ASSERT_EQ(drive.ReadVolume(box.Write("source.img", image)), 0u);
    ASSERT_EQ(drive.GetFileList(map), 0u);
}

}  // namespace

TEST(DamagedImages, CutShortOrWithImpossibleGeometry) {
    const DamagedCase cases[] = {
        {"an empty file", [] { return Bytes{}; }, ERROR_HANDLE_EOF_CODE, "ReadRaw returned error code 38 .", {}},
        {"cut right after the boot sector", [] { return Damaged([](Bytes& b) { b.resize(512); }); },
         ERROR_INVALID_PARAMETER_CODE, "Loading of MFT failed", {}},
        {"cut inside the MFT's first record",
         [] { return Damaged([](Bytes& b) { b.resize(kMftCluster * kCluster + 600); }); }, ERROR_HANDLE_EOF_CODE,
         "Loading of MFT failed", {}},
        {"cut in the middle of a record: the records before it are listed",
         [] {
             VolumeBuilder v = WitnessVolume();
             v.SetRecord(31, DeletedFile(kRecord, u"torn.txt", ResidentData(Bytes(500, 't'))));
             Bytes b = v.Build();
             b.resize(kMftCluster * kCluster + 31 * kRecord + 700);
             return b;
         },
         0, "The source ends inside the MFT; the records past its end are read as empty.", {{kWitness, kWitnessOk}}},
        {"zero bytes per sector", [] { return Damaged([](Bytes& b) { PutU16(b, 0x0B, 0); }); },
         ERROR_INVALID_PARAMETER_CODE, "The boot sector's volume geometry is invalid.", {}},
        {"zero sectors per cluster", [] { return Damaged([](Bytes& b) { b[0x0D] = 0; }); },
         ERROR_INVALID_PARAMETER_CODE, "The boot sector's volume geometry is invalid.", {}},
        {"clusters of 2^16 sectors", [] { return Damaged([](Bytes& b) { b[0x0D] = 0xF0; }); },
         ERROR_INVALID_PARAMETER_CODE, "The boot sector's volume geometry is invalid.", {}},
        {"records of 2^32 bytes", [] { return Damaged([](Bytes& b) { b[0x40] = 0xE0; }); },
         ERROR_INVALID_PARAMETER_CODE, "The boot sector's volume geometry is invalid.", {}},
        {"records of zero clusters", [] { return Damaged([](Bytes& b) { b[0x40] = 0; }); },
         ERROR_INVALID_PARAMETER_CODE, "The boot sector's volume geometry is invalid.", {}},
        {"the MFT at cluster 0, over the boot sector",
         [] { return Damaged([](Bytes& b) { PutU64(b, 0x30, 0); }); }, ERROR_INVALID_PARAMETER_CODE,
         "Loading of MFT failed", {}},
        {"a volume size of 0 in the boot sector", [] { return Damaged([](Bytes& b) { PutU64(b, 0x28, 0); }); }, 0,
         nullptr, {{kWitness, kWitnessOk}}},
        // 2^72 bytes: no volume is that large, and its byte count overflows.
        {"a volume size of 2^63 sectors", [] { return Damaged([](Bytes& b) { PutU64(b, 0x28, 1ull << 63); }); },
         ERROR_INVALID_PARAMETER_CODE, "The boot sector's volume geometry is invalid.", {}},
    };
    for (const auto& c : cases) RunCase(c);
}

// The image holds what the MFT's runs bring in and no more: a size claimed
// beyond them would let a 1 MiB image cost gigabytes and seconds. Runs that
// bring in nothing at all leave a volume that can't be scanned, which is not
// the same as a volume with nothing deleted on it.
TEST(DamagedImages, MftWhoseRunsDoNotHoldIt) {
    const DamagedCase cases[] = {
        {"real size twice what the runs cover: the covered part is listed",
         [] { return WithWitness([](VolumeBuilder& v) { v.SetRecord(0, MftRecord(EncodeRunList({{16, 4}}), 31, 128 * kRecord)); }); },
         0, "The file's data runs cover 65536 of its 131072 bytes.", {{kWitness, kWitnessOk}}, {}, 64},
        {"real size above 4 GiB on a volume that claims room for it",
         [] {
             VolumeBuilder v = WitnessVolume();
             v.SetRecord(0, MftRecord(EncodeRunList({{16, 4}}), (5ull << 30) / kCluster - 1, 5ull << 30));
             PutU64(v.BootSector(), 0x28, (16ull << 30) / 512 - 1);
             return v.Build();
         },
         0, "The file's data runs cover 65536 of its 5368709120 bytes.", {{kWitness, kWitnessOk}}, {}, 64},
        {"real size above 4 GiB on a 1 MiB volume",
         [] { return WithWitness([](VolumeBuilder& v) { v.SetRecord(0, MftRecord(EncodeRunList({{16, 4}}), (5ull << 30) / kCluster - 1, 5ull << 30)); }); },
         ERROR_INVALID_PARAMETER_CODE, "The MFT's size (5368709120 bytes) does not fit the volume.", {}},
        {"a length field of 9 bytes in the MFT's runs",
         [] { return WithWitness([](VolumeBuilder& v) { v.SetRecord(0, MftRecord(Bytes{0x19, 16, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0}, 15, 64 * kRecord)); }); },
         ERROR_FILE_CORRUPT_CODE, "Loading of MFT failed", {}},
        {"the MFT's first run before cluster 0",
         [] { return WithWitness([](VolumeBuilder& v) { v.SetRecord(0, MftRecord(Bytes{0x11, 16, 0xFC, 0}, 15, 64 * kRecord)); }); },
         ERROR_FILE_CORRUPT_CODE, "Loading of MFT failed", {}},
        {"the MFT's runs past the end of the volume",
         [] { return WithWitness([](VolumeBuilder& v) { v.SetRecord(0, MftRecord(EncodeRunList({{16, 250}}), 15, 64 * kRecord)); }); },
         ERROR_FILE_CORRUPT_CODE, "A data run points past the end of the volume.", {}},
    };
    for (const auto& c : cases) RunCase(c);
}

TEST(DamagedImages, RecordsWithBrokenAttributes) {
    const auto si = test::StandardInformation(0x20);
    const auto fn = FileName(u"broken.txt");
    const auto data = ResidentData(Bytes(20, 'd'));
    const DamagedCase cases[] = {
        {"first attribute of length 0: nothing to list",
         [=] { return WithWitness([=](VolumeBuilder& v) { v.SetRecord(31, PatchedFile({si, fn, data}, 0, 4, 0)); }); },
         0, nullptr, {{kWitness, kWitnessOk}}},
        {"$FILE_NAME running past the record: nothing to list",
         [=] { return WithWitness([=](VolumeBuilder& v) { v.SetRecord(31, PatchedFile({si, fn, data}, 1, 4, 0x10000)); }); },
         0, nullptr, {{kWitness, kWitnessOk}}},
        {"$FILE_NAME value running past its attribute: nothing to list",
         [=] { return WithWitness([=](VolumeBuilder& v) { v.SetRecord(31, PatchedFile({si, fn, data}, 1, 0x10, 0x400)); }); },
         0, nullptr, {{kWitness, kWitnessOk}}},
        {"a name of 255 units in a $FILE_NAME of 10: nothing to list",
         [=] {
             Bytes shortName = FileName(u"abcde");
             shortName[0x18 + 0x40] = 255;
             return WithWitness([=](VolumeBuilder& v) { v.SetRecord(31, MakeRecord(kRecord, 0, {si, shortName, data})); });
         },
         0, nullptr, {{kWitness, kWitnessOk}}},
        // The name survives but the data does not: listing it is right,
        // reporting an empty file as recovered is not.
        {"$DATA running past the record: listed, and its recovery fails",
         [=] { return WithWitness([=](VolumeBuilder& v) { v.SetRecord(31, PatchedFile({si, fn, data}, 2, 4, 0x10000)); }); },
         0, nullptr, {{kWitness, kWitnessOk}, {31, {ERROR_FILE_CORRUPT_CODE, "broken.txt"}}}},
    };
    for (const auto& c : cases) RunCase(c);
}

TEST(DamagedImages, RunListsThatLeadNowhere) {
    const auto si = test::StandardInformation(0x20);
    auto file = [=](const char16_t* name, const Bytes& dataAttribute) {
        return MakeRecord(kRecord, 0, {si, FileName(name), dataAttribute});
    };
    const DamagedCase cases[] = {
        {"a length field of 9 bytes",
         [=] { return WithWitness([=](VolumeBuilder& v) { v.SetRecord(31, file(u"a.bin", RawRuns({0x19, 1, 0, 0, 0, 0, 0, 0, 0, 0, 40, 0}, 1))); }); },
         0, "The file's data runs cover 0 of its 4096 bytes.",
         {{kWitness, kWitnessOk}, {31, {ERROR_FILE_CORRUPT_CODE, "a.bin"}}}},
        {"an offset field of 9 bytes",
         [=] { return WithWitness([=](VolumeBuilder& v) { v.SetRecord(31, file(u"a.bin", RawRuns({0x91, 1, 40, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1))); }); },
         0, "The file's data runs cover 0 of its 4096 bytes.",
         {{kWitness, kWitnessOk}, {31, {ERROR_FILE_CORRUPT_CODE, "a.bin"}}}},
        {"a first run before cluster 0",
         [=] { return WithWitness([=](VolumeBuilder& v) { v.SetRecord(31, file(u"a.bin", RawRuns({0x11, 1, 0xF0, 0}, 1))); }); },
         0, "The file's data runs cover 0 of its 4096 bytes.",
         {{kWitness, kWitnessOk}, {31, {ERROR_FILE_CORRUPT_CODE, "a.bin"}}}},
        {"a second run before cluster 0",
         [=] { return WithWitness([=](VolumeBuilder& v) { v.SetRecord(31, file(u"a.bin", RawRuns({0x11, 1, 40, 0x11, 1, 0xC0, 0}, 2))); }); },
         0, "The file's data runs cover 4096 of its 8192 bytes.",
         {{kWitness, kWitnessOk}, {31, {ERROR_FILE_CORRUPT_CODE, "a.bin"}}}},
        {"a run that ends past the last cluster",
         [=] { return WithWitness([=](VolumeBuilder& v) { v.SetRecord(31, file(u"a.bin", NonResident({{2, 255}}, 2))); }); },
         0, "A data run points past the end of the volume.",
         {{kWitness, kWitnessOk}, {31, {ERROR_FILE_CORRUPT_CODE, "a.bin"}}}},
    };
    for (const auto& c : cases) RunCase(c);
}

TEST(DamagedImages, AttributeListsThatLeadNowhere) {
    const auto si = test::StandardInformation(0x20);
    // VCN 0 is in the base record; VCN 1 is where the list says.
    auto listed = [=](std::uint64_t extension) {
        return [=] {
            return WithWitness([=](VolumeBuilder& v) {
                v.WriteClusters(40, Bytes(kCluster, 'x'));
                v.SetRecord(44, MakeRecord(kRecord, 0,
                                           {si, AttributeListAttr({{0x10, 0, 44}, {0x30, 0, 44}, {0x80, 0, 44}, {0x80, 1, extension}}),
                                            FileName(u"listed.bin"),
                                            NonResidentData(EncodeRunList({{1, 40}}), 0, 0, 2 * kCluster, 2 * kCluster, 2 * kCluster)}));
            });
        };
    };
    const DamagedCase cases[] = {
        {"a list whose second piece is the base record itself", listed(44), 0,
         "The file's data runs cover 4096 of its 8192 bytes.",
         {{kWitness, kWitnessOk}, {44, {ERROR_FILE_CORRUPT_CODE, "listed.bin"}}}},
        {"a list whose second piece is beyond the MFT", listed(1'000'000), 0,
         "The file's data runs cover 4096 of its 8192 bytes.",
         {{kWitness, kWitnessOk}, {44, {ERROR_FILE_CORRUPT_CODE, "listed.bin"}}}},
        {"a list whose second piece is beyond any record number", listed(0xFFFFFFFFFFFFull), 0,
         "The file's data runs cover 4096 of its 8192 bytes.",
         {{kWitness, kWitnessOk}, {44, {ERROR_FILE_CORRUPT_CODE, "listed.bin"}}}},
        {"a non-resident list of 1 TiB",
         [=] {
             return WithWitness([=](VolumeBuilder& v) {
                 Bytes list = NonResidentData(EncodeRunList({{1, 40}}), 0, 0, 1ull << 40, 1ull << 40, 1ull << 40);
                 PutU32(list, 0, 0x20);
                 v.SetRecord(44, MakeRecord(kRecord, 0,
                                            {si, list, FileName(u"listed.bin"),
                                             NonResidentData(EncodeRunList({{1, 40}}), 0, 0, 2 * kCluster, 2 * kCluster, 2 * kCluster)}));
             });
         },
         0, nullptr, {{kWitness, kWitnessOk}, {44, {ERROR_FILE_CORRUPT_CODE, "listed.bin"}}}},
    };
    for (const auto& c : cases) RunCase(c);
}

// Names are listed as they were, whatever they hold; the file written for
// each stays inside the destination under a cleaned name.
TEST(DamagedImages, NamesWithControlCharactersSeparatorsDotsAndFullLength) {
    std::u16string longName(251, u'\u00E9');
    longName += u".txt";  // 255 units, 506 bytes of UTF-8
    std::string longUtf8;
    for (int i = 0; i < 251; ++i) longUtf8 += "\u00E9";
    std::string longWritten;
    for (int i = 0; i < 125; ++i) longWritten += "\u00E9";  // cut to 250 bytes, whole letters, then ".txt"
    const std::u16string names[] = {u"bell\u0007tab\tnl\n.txt", u"a/b\\c.txt", u"..", u"../../../escape.txt", longName};
    const DamagedCase c{
        "names",
        [&] {
            return WithWitness([&](VolumeBuilder& v) {
                std::uint32_t n = 31;
                for (const auto& name : names) v.SetRecord(n++, DeletedFile(kRecord, name, ResidentData(Bytes(3, 'n'))));
            });
        },
        0,
        nullptr,
        {{kWitness, kWitnessOk},
         {31, {0, "bell\atab\tnl\n.txt"}},
         {32, {0, "a/b\\c.txt"}},
         {33, {0, ".."}},
         {34, {0, "../../../escape.txt"}},
         {35, {0, longUtf8 + ".txt"}}},
        {".. .. .. escape.txt", "a b c.txt", "bell tab nl .txt", "record_33", "witness.txt", longWritten + ".txt"},
    };
    RunCase(c);
}

// Sizes no clusters back: a non-sparse, uncompressed stream larger than its
// allocation, or runs that stop short of it, is damage found before any file
// is made (a 1 TiB "file" must not fill a destination that can't hold sparse
// files); a sparse stream's runs must still reach its size. The listing says
// so too.
TEST(DamagedImages, SizesTheClustersDoNotBack) {
    const auto si = test::StandardInformation(0x20);
    auto file = [=](const Bytes& dataAttribute) { return MakeRecord(kRecord, 0, {si, FileName(u"a.bin"), dataAttribute}); };
    const DamagedCase cases[] = {
        {"a real size of 1 TiB over 10 clusters",
         [=] { return WithWitness([=](VolumeBuilder& v) { v.SetRecord(31, file(NonResidentData(EncodeRunList({{10, 40}}), 0, 9, 10 * kCluster, 1ull << 40, 10 * kCluster))); }); },
         0, "The file claims 1099511627776 bytes, more than the 40960 allocated to it.",
         {{kWitness, kWitnessOk}, {31, {ERROR_FILE_CORRUPT_CODE, "a.bin"}}}, {"witness.txt"}},
        {"2^62 bytes claimed by a sparse stream whose runs hold 10 clusters",
         [=] { return WithWitness([=](VolumeBuilder& v) { v.SetRecord(31, file(NonResidentData(EncodeRunList({{10, 40}}), 0, 9, 1ull << 62, 1ull << 62, 1ull << 62, 0x8000))); }); },
         0, "The file's data runs cover 40960 of its 4611686018427387904 bytes.",
         {{kWitness, kWitnessOk}, {31, {ERROR_FILE_CORRUPT_CODE, "a.bin"}}}, {"witness.txt"}},
        {"runs holding half of the allocation",
         [=] { return WithWitness([=](VolumeBuilder& v) { v.SetRecord(31, file(NonResidentData(EncodeRunList({{2, 40}}), 0, 1, 4 * kCluster, 2 * kCluster, 2 * kCluster))); }); },
         0, "The file's data runs cover 8192 of its 16384 bytes.",
         {{kWitness, kWitnessOk}, {31, {ERROR_FILE_CORRUPT_CODE, "a.bin"}}}, {"witness.txt"}},
    };
    for (const auto& c : cases) RunCase(c);

    // The listing tells the damage and offers nothing of it as intact.
    Sandbox box;
    CNTFSDrive drive;
    DeletedFileHashMap map(10);
    ASSERT_NO_FATAL_FAILURE(Scan(box, cases[0].image(), drive, map));
    ASSERT_TRUE(map.count(31));
    EXPECT_EQ(map[31]->damage, "The file claims 1099511627776 bytes, more than the 40960 allocated to it.");
    EXPECT_TRUE(map[kWitness]->damage.empty());
}

// Compressed units an attacker wrote: a chunk that claims more than the unit
// holds, a back-reference before the start, a compression unit NTFS never
// writes. The file fails with its own code and a log line; the others are
// recovered.
TEST(DamagedImages, CompressedUnitsThatDoNotDecompress) {
    const auto si = test::StandardInformation(0x820);
    // 16 clusters of 4 KiB per unit; the unit's data in one cluster, then a hole.
    auto compressed = [=](const Bytes& unit, std::uint8_t unitShift = 4) {
        return WithWitness([=](VolumeBuilder& v) {
            Bytes cluster = unit;
            cluster.resize(kCluster, 0);
            v.WriteClusters(40, cluster);
            Bytes data = NonResidentData(EncodeRunList({{1, 40}, {15, -1}}), 0, 15, 16 * kCluster, 20000, 20000, 0x0001);
            data[0x22] = unitShift;
            v.SetRecord(31, MakeRecord(kRecord, 0, {si, FileName(u"packed.txt"), data}));
        });
    };
    const Bytes sound = {0x05, 0xB0, 0x08, 'a', 'b', 'c', 0x06, 0x20};
    const DamagedCase cases[] = {
        {"a chunk claiming more than the unit holds", [=] { return compressed({0xFF, 0xBF, 0x00, 'a'}); }, 0,
         "The compressed data at byte 0 of the file does not decompress; the file is damaged.",
         {{kWitness, kWitnessOk}, {31, {ERROR_INVALID_DATA_CODE, "packed.txt"}}}},
        {"a back-reference before the chunk's start", [=] { return compressed({0x02, 0xB0, 0x01, 0x00, 0x00}); }, 0,
         "The compressed data at byte 0 of the file does not decompress; the file is damaged.",
         {{kWitness, kWitnessOk}, {31, {ERROR_INVALID_DATA_CODE, "packed.txt"}}}},
        {"a sound unit: 'abc' repeated, the rest zeros", [=] { return compressed(sound); },
         0, nullptr, {{kWitness, kWitnessOk}, {31, {0, "packed.txt"}}}},
        // Read as units of one cluster, the data would come out as the
        // stored LZNT1 bytes.
        {"compression unit 0", [=] { return compressed(sound, 0); }, 0,
         "The file's compression unit is not one NTFS writes.",
         {{kWitness, kWitnessOk}, {31, {ERROR_FILE_CORRUPT_CODE, "packed.txt"}}}, {"witness.txt"}},
    };
    for (const auto& c : cases) RunCase(c);

    // A preview reads the head of the file, decompressed, and no more.
    Sandbox box;
    const std::string source = box.Write("source.img", cases[2].image());
    CNTFSDrive drive;
    ASSERT_EQ(drive.ReadVolume(source), 0u);
    std::vector<std::uint8_t> head;
    std::uint64_t fullSize = 0;
    ASSERT_EQ(drive.ReadFileHead(31, 5, head, fullSize), 0u);
    EXPECT_EQ(head, (Bytes{'a', 'b', 'c', 'a', 'b'}));
    EXPECT_EQ(fullSize, 20000u);
    ASSERT_EQ(drive.ReadFileHead(31, 1 << 20, head, fullSize), 0u);
    Bytes whole(20000, 0);
    for (int i = 0; i < 12; ++i) whole[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>("abc"[i % 3]);
    EXPECT_EQ(head, whole);
}

// A Recycle Bin companion that claims 4 GiB is read no further than its
// format can need, and not used: the recycled file keeps its own name.
TEST(DamagedImages, ARecycleBinCompanionClaimingGigabytes) {
    const DamagedCase c{
        "a version 2 companion of 4 GiB",
        [] {
            return WithWitness([](VolumeBuilder& v) {
                Bytes head(kCluster, 0);
                PutU64(head, 0, 2);
                PutU32(head, 24, 10);
                for (int i = 0; i < 9; ++i) PutU16(head, 28 + 2 * static_cast<std::size_t>(i), static_cast<std::uint16_t>(u"C:\\a\\b.txt"[i]));
                v.WriteClusters(40, head);
                v.SetRecord(31, DeletedFile(kRecord, u"$IABCDEF.txt",
                                            NonResidentData(EncodeRunList({{1, 40}, {(4ull << 30) / kCluster - 1, -1}}), 0,
                                                            (4ull << 30) / kCluster - 1, 4ull << 30, 4ull << 30, 4ull << 30,
                                                            0x8000)));
                v.SetRecord(32, DeletedFile(kRecord, u"$RABCDEF.txt", ResidentData(Bytes(5, 'r'))));
            });
        },
        0,
        "The Recycle Bin companion $IABCDEF.txt claims 4294967296 bytes, more than its format holds; it is not used.",
        {{kWitness, kWitnessOk}, {31, {0, "$IABCDEF.txt"}}, {32, {0, "$RABCDEF.txt"}}},
    };
    SCOPED_TRACE(c.what);
    Sandbox box;
    CNTFSDrive drive;
    LogCapture log;
    DeletedFileHashMap map(10);
    ASSERT_NO_FATAL_FAILURE(Scan(box, c.image(), drive, map));
    RecycleBinNames names(drive, map);
    EXPECT_FALSE(names.Restore(*map.at(32)));
    EXPECT_EQ(map.at(32)->fileName, "$RABCDEF.txt");
    EXPECT_TRUE(log.Contains(c.logLine));
}

// An attribute list of thousands of entries naming the same few extension
// records: each of those is read once per file, not once per entry.
TEST(DamagedImages, AttributeListsOfThousandsOfEntries) {
    const auto si = test::StandardInformation(0x20);
    Bytes image = WithWitness([&](VolumeBuilder& v) {
        std::vector<ListEntry> entries = {{0x10, 0, 44}, {0x30, 0, 45}, {0x80, 0, 45}};
        for (std::uint64_t i = 0; i < 3000; ++i) entries.push_back({0x80, 0, 46 + i % 3});
        Bytes list = AttributeListAttr(entries);
        // Too long for a 1 KiB record: non-resident, in clusters 60 on.
        Bytes value(list.begin() + 0x18, list.end());
        const std::uint64_t clusters = (value.size() + kCluster - 1) / kCluster;
        value.resize(clusters * kCluster, 0);
        v.WriteClusters(60, value);
        Bytes listAttr = NonResidentData(EncodeRunList({{clusters, 60}}), 0, clusters - 1, clusters * kCluster,
                                         list.size() - 0x18, list.size() - 0x18);
        PutU32(listAttr, 0, 0x20);
        v.SetRecord(44, MakeRecord(kRecord, 0, {si, listAttr}));
        v.SetRecord(45, MakeRecord(kRecord, 0, {FileName(u"many.txt"), ResidentData(Bytes(7, 'm'))}, 44));
        for (std::uint32_t n = 46; n < 49; ++n) v.SetRecord(n, MakeRecord(kRecord, 0, {test::StandardInformation(0x20)}, 44));
    });
    Sandbox box;
    CNTFSDrive drive;
    DeletedFileHashMap map(10);
    ASSERT_NO_FATAL_FAILURE(Scan(box, image, drive, map));
    ASSERT_TRUE(map.count(44));
    EXPECT_EQ(map[44]->fileName, "many.txt");

    auto volume = platform::MemoryVolume(image);
    std::vector<std::uint8_t> scratch, lookupScratch;
    CMFTRecord record;
    record.SetDriveHandle(volume.get());
    ASSERT_EQ(record.SetRecordInfo(0, kRecord, kCluster), 0u);
    record.SetRecordLookup([&](std::uint64_t n) { return drive.ReadRecord(n, lookupScratch); }, 44);
    auto bytes = drive.RecordBytes(44, scratch);
    ASSERT_EQ(record.Parse(bytes.data(), bytes.size(), ParseDepth::Data), 0u);
    EXPECT_EQ(record.fileNameValue.name, "many.txt");
    EXPECT_EQ(record.extensionReads, 4u);
    std::vector<std::uint8_t> data;
    std::uint32_t length = 0;
    ASSERT_EQ(drive.Read_File(44, data, length), 0u);
    EXPECT_EQ(data, Bytes(7, 'm'));
}

// The $MFT's own $FILE_NAME in an extension record, as ntfs-3g leaves it
// once the $MFT has many fragments: the volume is read, not refused.
TEST(DamagedImages, TheMftsNameInAnExtensionRecord) {
    const DamagedCase c{
        "$FILE_NAME of record 0 in record 16",
        [] {
            return WithWitness([](VolumeBuilder& v) {
                const std::uint64_t size = 64 * kRecord;
                v.SetRecord(0, MakeRecord(kRecord, kInUse,
                                          {test::StandardInformation(0x6), AttributeListAttr({{0x10, 0, 0}, {0x30, 0, 16}, {0x80, 0, 0}}),
                                           NonResidentData(EncodeRunList({{16, 4}}), 0, 15, size, size, size)}));
                Bytes ext = MakeRecord(kRecord, kInUse, {FileName(u"$MFT", 3, 0x6, size, size)}, 0 | (1ull << 48));
                v.SetRecord(16, ext);
            });
        },
        0, nullptr, {{kWitness, kWitnessOk}},
    };
    RunCase(c);
}
