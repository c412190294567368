// A whole deep scan of a small image held in memory, as `kalvero-cli recover
// --deep --all` runs it: open, list, read the free space for leftover
// records and for files by their content, reconcile and name the finds,
// preview and write out each. The seeds are small sound volumes holding
// files whose records are gone (make_seeds); the fuzzer mutates them.
#include "FuzzCommon.h"
#include "deep/FindRetrieval.h"
#include "drive/NTFSDrive.h"
#include "recovery/RetrievalRun.h"
#include "recovery/ScanRun.h"

#include <filesystem>
#include <string>

using namespace kalvero;

namespace {

std::string Scratch() {
    static const std::string dir = fuzz::MakeScratchFolder("kalvero-fuzz-deep");
    return dir;
}

// Enough to reach every find of a small image, few enough that one input
// can't turn into thousands of output files.
constexpr std::size_t kMaxRecovered = 24;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::SetUp();
    Scratch();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    CNTFSDrive drive;
    DeletedFileHashMap map(10);
    ScanCallbacks callbacks;
    std::uint64_t lastDone = 0;
    callbacks.onDeepProgress = [&](const deep::PassProgress& p) {
        if (p.done > p.total || p.done < lastDone) std::abort();
        lastDone = p.done;
    };
    ScanOptions options;
    options.deep = true;
    const ScanResult scan = ScanVolume(drive, platform::MemoryVolume(bytes, true), map, callbacks, options);
    if (scan.status != 0) return 0;

    std::vector<FileDetail*> records;
    for (const ScanRow& row : scan.rows) {
        const FileDetail& d = *row.detail;
        auto it = map.find(d.recordNumber);
        if (it == map.end() || it->second != row.detail || d.fileName.empty() || d.recoverable > 100) std::abort();
        if (d.foundBy == FoundBy::Content) {
            // A carved file lies inside the volume, and its name says where
            // it came from.
            if (d.position > size || d.fileSize > size - d.position || d.fileSize == 0) std::abort();
            if (d.nameFrom == NameFrom::Record && d.fileName.find('/') != std::string::npos) std::abort();
            if (d.recordNumber < drive.RecordCount()) std::abort();
        }
        if (records.size() < kMaxRecovered) records.push_back(row.detail);
    }
    for (FileDetail* d : records) {
        std::vector<std::uint8_t> head;
        std::uint64_t fullSize = 0;
        if (deep::ReadFindHead(drive, *d, 4096, head, fullSize) == 0 && head.size() > 4096) std::abort();
    }
    const std::string dest = Scratch();
    RetrievalCallbacks done;
    done.onFileDone = [&](const RetrievalResult& r) {
        if (r.status == 0 && r.bytes > size && r.bytes > (std::uint64_t{1} << 24)) std::abort();
    };
    RetrieveFiles(drive, records, dest, done);
    fuzz::CheckAndEmptyDestination(dest);
    return 0;
}
