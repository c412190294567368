// Damaged and hostile images, each run the whole road a user takes: open the
// image file, scan it, recover everything listed. Every case states what the
// engine must answer (status, log line, the files listed, what each recovery
// returns), and every case checks that the image is byte for byte what it
// was and that nothing was written outside the destination folder.
#include "ErrorCodes.h"
#include "FileDetail.h"
#include "NTFSDrive.h"
#include "RetrievalRun.h"
#include "fixtures/LogCapture.h"
#include "fixtures/NtfsBuilder.h"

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
