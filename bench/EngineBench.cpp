// The engine's hot paths in isolation: run-list decoding, one metadata-only
// record parse, the MFT load and the whole GetFileList walk over an MFT held
// in memory. Each group carries a baseline measured in the same process (a
// memcpy of the same bytes, a bare signature pass over the same records), so
// the figures read as ratios that do not depend on the machine.
//
// KALVERO_BENCH_SCAN_IMAGE=/path/scan.img adds the same walk over a real
// volume's MFT, and the longest gap between two progress reports of a whole
// scan of it.
#include "deep/DeepScan.h"
#include "drive/NTFSDrive.h"
#include "fixtures/NtfsBuilder.h"
#include "mft/FileDetail.h"
#include "mft/MFTRecord.h"
#include "ntfs/DataRuns.h"
#include "ntfs/Fixups.h"
#include "platform/PlatformDevice.h"

#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

using namespace kalvero;
using namespace kalvero::test;

namespace {

char16_t Unit(std::uint32_t v) { return static_cast<char16_t>(v); }

// A fragmented file as ntfs-3g and Windows leave them: runs of a few hundred
// clusters scattered back and forth over the volume.
Bytes FragmentedRunList(int runs) {
    std::mt19937 rng(1);
    std::vector<RunSpec> list;
    std::int64_t lcn = 100000;
    for (int i = 0; i < runs; ++i) {
        lcn += static_cast<std::int64_t>(rng() % 200000) - 90000;
        if (lcn < 0) lcn = -lcn;
        list.push_back({512 + rng() % 1024, lcn});
    }
    return EncodeRunList(list);
}

void BM_RunListDecode(benchmark::State& state) {
    const Bytes list = FragmentedRunList(static_cast<int>(state.range(0)));
    std::vector<DataRun> runs;
    runs.reserve(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        runs.clear();
        bool ok = DecodeRunList(list, 0, runs);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(runs.data());
    }
    if (runs.size() != static_cast<std::size_t>(state.range(0))) state.SkipWithError("wrong run count");
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(list.size()));
}
BENCHMARK(BM_RunListDecode)->Arg(8)->Arg(512);

// A deleted file as most volumes have them: times, a long and a DOS name, a
// non-resident unnamed stream.
Bytes TypicalDeletedRecord(std::uint32_t n) {
    Bytes r = MakeRecord(1024, 0,
                         {test::StandardInformation(0x20), FileName(u"HOLIDA~" + std::u16string(1, Unit(u'1' + n % 9)) + u".JPG", 2),
                          FileName(u"Holiday at the lake " + std::u16string(1, Unit(u'A' + n % 26)) + u" 2023.jpg", 1),
                          NonResidentData(EncodeRunList({{7, 4000 + n}, {3, 9000 + n}}), 0, 9, 40960, 38000, 38000)});
    ApplyRecordFixups(r);
    return r;
}

void BM_RecordParseMetadata(benchmark::State& state) {
    const Bytes record = TypicalDeletedRecord(1);
    auto volume = platform::MemoryVolume(Bytes(8192, 0));
    for (auto _ : state) {
        CMFTRecord parser;
        parser.SetDriveHandle(volume.get());
        if (parser.SetRecordInfo(0, 1024, 4096) != 0) state.SkipWithError("bad geometry");
        Status rc = parser.ExtractFile(record.data(), record.size(), true, nullptr);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(parser.fileNameValue.name.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecordParseMetadata);

// A synthetic volume shaped like the benchmark volume: user records split
// between files in use and deleted files, a few non-resident.
struct SyntheticVolume {
    std::uint32_t records = 0;
    Bytes image;
    std::uint64_t mftOffset = 0;
    std::uint64_t mftBytes = 0;
};

const SyntheticVolume& Synthetic(std::uint32_t records) {
    static std::unique_ptr<SyntheticVolume> cached;
    if (cached && cached->records == records) return *cached;
    cached.reset();
    auto v = std::make_unique<SyntheticVolume>();
    v->records = records;
    const std::uint64_t mftClusters = (std::uint64_t{records} * 1024 + 4095) / 4096;
    VolumeBuilder builder(4096, 1024, records, 4 + mftClusters + 64);
    static const char16_t* const kExt[] = {u".jpg", u".docx", u".mp3", u".pdf", u".txt", u".png", u".xlsx", u""};
    for (std::uint32_t n = 24; n < records; ++n) {
        const std::u16string name = u"file " + std::u16string(1, Unit(u'a' + n % 26)) + u"_" +
                                    std::u16string(1 + n % 23, u'x') + kExt[n % 8];
        Bytes data = n % 50 == 0 ? NonResidentData(EncodeRunList({{6, 4000 + n % 1000}}), 0, 5, 24576, 24000, 24000)
                                 : ResidentData(Bytes(n % 400, 'd'));
        std::vector<Bytes> attrs = {test::StandardInformation(0x20), FileName(name), data};
        builder.SetRecord(n, MakeRecord(1024, n % 2 ? kInUse : 0, attrs));
    }
    v->image = builder.Build();
    v->mftOffset = 4 * 4096;
    v->mftBytes = std::uint64_t{records} * 1024;
    cached = std::move(v);
    return *cached;
}

void BM_MemcpyBaseline(benchmark::State& state) {
    const SyntheticVolume& v = Synthetic(static_cast<std::uint32_t>(state.range(0)));
    for (auto _ : state) {
        // A fresh buffer each time, as the loader's, in huge pages where the
        // kernel has them: its page faults are part of reading an MFT into
        // memory, and on virtual machines 4 KiB faults cost more than the copy.
        void* p = ::mmap(nullptr, v.mftBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            state.SkipWithError("mmap failed");
            break;
        }
        ::madvise(p, v.mftBytes, MADV_HUGEPAGE);
        std::memcpy(p, v.image.data() + v.mftOffset, v.mftBytes);
        benchmark::DoNotOptimize(p);
        benchmark::ClobberMemory();
        ::munmap(p, v.mftBytes);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(v.mftBytes));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_LoadMft(benchmark::State& state) {
    const SyntheticVolume& v = Synthetic(static_cast<std::uint32_t>(state.range(0)));
    // The source is a copy made once; ReadVolume takes it over, so each
    // iteration needs its own, made while the clock is stopped.
    for (auto _ : state) {
        state.PauseTiming();
        auto source = platform::MemoryVolume(v.image);
        auto drive = std::make_unique<CNTFSDrive>();
        state.ResumeTiming();
        Status rc = drive->ReadVolume(std::move(source));
        if (rc != 0) state.SkipWithError("ReadVolume failed");
        state.PauseTiming();
        drive.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(v.mftBytes));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The least a walk can do: look at each record's signature and flags.
void BM_BarePassBaseline(benchmark::State& state) {
    const SyntheticVolume& v = Synthetic(static_cast<std::uint32_t>(state.range(0)));
    const std::uint8_t* mft = v.image.data() + v.mftOffset;
    for (auto _ : state) {
        std::uint64_t deleted = 0;
        for (std::uint64_t off = 0; off < v.mftBytes; off += 1024)
            deleted += std::memcmp(mft + off, "FILE", 4) == 0 && !(mft[off + 0x16] & 1);
        benchmark::DoNotOptimize(deleted);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Walks the drive's MFT `passes` times per drive; drives are replaced now
// and then with the clock stopped, since every FileDetail handed out lives
// as long as its drive.
void WalkBenchmark(benchmark::State& state, const std::function<std::unique_ptr<CNTFSDrive>()>& open) {
    std::unique_ptr<CNTFSDrive> drive;
    int uses = 0;
    double maxGapMs = 0;
    std::size_t listed = 0;
    for (auto _ : state) {
        if (!drive || uses == 4) {
            state.PauseTiming();
            drive.reset();
            drive = open();
            if (!drive) {
                state.SkipWithError("can't open the volume");
                break;
            }
            uses = 0;
            state.ResumeTiming();
        }
        ++uses;
        // The front ends always watch progress; so does the benchmark.
        auto last = std::chrono::steady_clock::now();
        drive->SetProgressCallback([&](CNTFSDrive::Phase, std::uint64_t, std::uint64_t) {
            auto now = std::chrono::steady_clock::now();
            maxGapMs = std::max(maxGapMs, std::chrono::duration<double, std::milli>(now - last).count());
            last = now;
        });
        DeletedFileHashMap map(10);
        if (drive->GetFileList(map) != 0) state.SkipWithError("GetFileList failed");
        listed = map.size();
        benchmark::DoNotOptimize(map.size());
    }
    if (drive) state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(drive->RecordCount()));
    state.counters["listed"] = static_cast<double>(listed);
    state.counters["max_progress_gap_ms"] = maxGapMs;
}

void BM_GetFileList(benchmark::State& state) {
    const SyntheticVolume& v = Synthetic(static_cast<std::uint32_t>(state.range(0)));
    WalkBenchmark(state, [&]() -> std::unique_ptr<CNTFSDrive> {
        auto drive = std::make_unique<CNTFSDrive>();
        if (drive->ReadVolume(platform::MemoryVolume(v.image)) != 0) return nullptr;
        return drive;
    });
}

// The same groups side by side, so each ratio is read within one run.
constexpr int kRecords = 300000;
BENCHMARK(BM_MemcpyBaseline)->Arg(kRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadMft)->Arg(kRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BarePassBaseline)->Arg(kRecords)->Unit(benchmark::kMillisecond);
// The walk shares its blocks with a second thread: rates are by the clock,
// not by this thread's CPU time.
BENCHMARK(BM_GetFileList)->Arg(kRecords)->Unit(benchmark::kMillisecond)->UseRealTime();

std::string ScanImage() {
    const char* p = std::getenv("KALVERO_BENCH_SCAN_IMAGE");
    return p ? p : "";
}

void BM_GetFileListRealVolume(benchmark::State& state) {
    WalkBenchmark(state, []() -> std::unique_ptr<CNTFSDrive> {
        auto drive = std::make_unique<CNTFSDrive>();
        if (drive->ReadVolume(ScanImage()) != 0) return nullptr;
        return drive;
    });
}

// A whole scan of the real volume, load included, for the progress gap:
// the front ends must hear from the engine at least every 200 ms.
void BM_ScanRealVolume(benchmark::State& state) {
    double maxGapMs = 0;
    std::uint64_t records = 0;
    for (auto _ : state) {
        CNTFSDrive drive;
        auto last = std::chrono::steady_clock::now();
        drive.SetProgressCallback([&](CNTFSDrive::Phase, std::uint64_t, std::uint64_t) {
            auto now = std::chrono::steady_clock::now();
            maxGapMs = std::max(maxGapMs, std::chrono::duration<double, std::milli>(now - last).count());
            last = now;
        });
        if (drive.ReadVolume(ScanImage()) != 0) {
            state.SkipWithError("can't open the volume");
            break;
        }
        DeletedFileHashMap map(10);
        if (drive.GetFileList(map) != 0) state.SkipWithError("GetFileList failed");
        auto end = std::chrono::steady_clock::now();
        maxGapMs = std::max(maxGapMs, std::chrono::duration<double, std::milli>(end - last).count());
        records = drive.RecordCount();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(records));
    state.counters["max_progress_gap_ms"] = maxGapMs;
}

const bool kRealVolumeRegistered = [] {
    if (ScanImage().empty()) return false;
    benchmark::RegisterBenchmark("BM_GetFileListRealVolume", BM_GetFileListRealVolume)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_ScanRealVolume", BM_ScanRealVolume)->Unit(benchmark::kMillisecond)->UseRealTime();
    return true;
}();

// Decompression of a real compressed file, as written by ntfs-3g:
// KALVERO_BENCH_COMPRESSED=/path/volume.img:RECORD. The whole file is read
// into memory through the engine (clusters from the page cache, units
// decompressed); the baseline copies as many bytes with memcpy, in the same
// run, so the ratio does not depend on the machine.
std::pair<std::string, std::uint32_t> CompressedFile() {
    const char* p = std::getenv("KALVERO_BENCH_COMPRESSED");
    if (!p) return {};
    std::string imageAndRecord = p;
    auto colon = imageAndRecord.rfind(':');
    if (colon == std::string::npos) return {};
    return {imageAndRecord.substr(0, colon),
            static_cast<std::uint32_t>(std::strtoul(imageAndRecord.c_str() + colon + 1, nullptr, 10))};
}

void BM_DecompressRealFile(benchmark::State& state) {
    auto [image, record] = CompressedFile();
    CNTFSDrive drive;
    if (drive.ReadVolume(image) != 0) {
        state.SkipWithError("can't open the volume");
        return;
    }
    std::vector<std::uint8_t> out;
    std::uint64_t size = 0;
    for (auto _ : state) {
        if (drive.ReadFileHead(record, std::size_t{1} << 31, out, size) != 0) {
            state.SkipWithError("the file can't be read");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}

void BM_DecompressMemcpyBaseline(benchmark::State& state) {
    auto [image, record] = CompressedFile();
    CNTFSDrive drive;
    std::vector<std::uint8_t> in;
    std::uint64_t size = 0;
    if (drive.ReadVolume(image) != 0 || drive.ReadFileHead(record, std::size_t{1} << 31, in, size) != 0) {
        state.SkipWithError("can't read the file");
        return;
    }
    std::vector<std::uint8_t> out;
    for (auto _ : state) {
        out.assign(in.size(), 0);
        std::memcpy(out.data(), in.data(), in.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}

const bool kCompressedRegistered = [] {
    if (CompressedFile().first.empty()) return false;
    benchmark::RegisterBenchmark("BM_DecompressMemcpyBaseline", BM_DecompressMemcpyBaseline)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_DecompressRealFile", BM_DecompressRealFile)->Unit(benchmark::kMillisecond);
    return true;
}();


// The deep scan of a real volume, KALVERO_BENCH_DEEP_IMAGE=/path/volume.img:
// the quick scan's listing, then one pass over the free space with every
// observer, the carves named and joined to the list. Its baseline reads the
// whole volume once in the pass's 8 MiB reads through the same platform
// layer, in the same run, so the ratio says how close the pass comes to
// reading alone. Both report bytes per second of the volume.
std::string DeepImage() {
    const char* p = std::getenv("KALVERO_BENCH_DEEP_IMAGE");
    return p ? p : "";
}

void BM_ReadVolumeBaseline(benchmark::State& state) {
    Status error = 0;
    auto volume = platform::OpenVolume(DeepImage(), error);
    if (!volume) {
        state.SkipWithError("can't open the volume");
        return;
    }
    std::vector<std::uint8_t> buffer(std::size_t{8} << 20);
    for (auto _ : state) {
        for (std::uint64_t offset = 0; offset < volume->Size();) {
            std::size_t got = 0;
            if (volume->ReadAt(offset, buffer, got) != 0 || got == 0) break;
            offset += got;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(volume->Size()));
}

void BM_DeepScanRealVolume(benchmark::State& state) {
    std::uint64_t volumeBytes = 0;
    std::uint64_t finds = 0;
    std::uint64_t freeBytes = 0;
    for (auto _ : state) {
        CNTFSDrive drive;
        if (drive.ReadVolume(DeepImage()) != 0) {
            state.SkipWithError("can't open the volume");
            break;
        }
        DeletedFileHashMap map(10);
        if (drive.GetFileList(map) != 0) {
            state.SkipWithError("GetFileList failed");
            break;
        }
        deep::DeepScanResult result = deep::DeepScan(drive, map, {});
        if (result.status != 0) {
            state.SkipWithError("the deep scan failed");
            break;
        }
        volumeBytes = drive.Layout().totalClusters * drive.Layout().bytesPerCluster;
        finds = result.finds.size();
        freeBytes = result.pass.bytesPlanned;
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(volumeBytes));
    state.counters["finds"] = static_cast<double>(finds);
    state.counters["free_share"] = volumeBytes ? static_cast<double>(freeBytes) / static_cast<double>(volumeBytes) : 0;
}

const bool kDeepRegistered = [] {
    if (DeepImage().empty()) return false;
    benchmark::RegisterBenchmark("BM_ReadVolumeBaseline", BM_ReadVolumeBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("BM_DeepScanRealVolume", BM_DeepScanRealVolume)->Unit(benchmark::kMillisecond)->UseRealTime();
    return true;
}();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
