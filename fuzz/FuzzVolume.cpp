// A whole scan and recovery of an image, as kalvero-cli does it: open, list
// the deleted files, give Recycle Bin files their names back, read each into
// memory and write each into a destination folder. The image is written to a
// file first (in memory, under /dev/shm when there is one) so that the road
// is the one a real image takes, mapped pages and in-kernel copies included.
// The seeds are small sound volumes (make_seeds); the fuzzer mutates them.
#include "FuzzCommon.h"
#include "drive/NTFSDrive.h"
#include "recovery/RecycleBin.h"
#include "recovery/RetrievalRun.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

using namespace kalvero;

namespace {

// The image and the files written from it; emptied after each input.
std::string Scratch() {
    static const std::string dir = [] {
        std::string d = fuzz::MakeScratchFolder("kalvero-fuzz");
        std::filesystem::create_directories(d + "/dest");
        return d;
    }();
    return dir;
}

// Enough to reach every listed file of a small image, few enough that one
// input can't turn into thousands of output files.
constexpr std::size_t kMaxRecovered = 24;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::SetUp();
    Scratch();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CNTFSDrive drive;
    std::uint64_t lastDone = 0;
    drive.SetProgressCallback([&](CNTFSDrive::Phase, std::uint64_t done, std::uint64_t total) {
        if (total != 0 && done > total) std::abort();
        lastDone = done;
    });
    const std::string source = Scratch() + "/source.img";
    {
        std::ofstream out(source, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    if (drive.ReadVolume(source) != 0) return 0;
    DeletedFileHashMap map(10);
    drive.SetListStreams(true);
    if (drive.GetFileList(map) != 0) return 0;

    std::vector<FileDetail*> records;
    for (auto& [number, detail] : map) {
        if (detail->recordNumber != number || !detail->deleted || detail->fileName.empty()) std::abort();
        records.push_back(detail);
    }
    std::sort(records.begin(), records.end(), [](auto* a, auto* b) { return a->recordNumber < b->recordNumber; });
    if (records.size() > kMaxRecovered) records.resize(kMaxRecovered);

    RecycleBinNames recycleBin(drive, map);
    for (FileDetail* d : records) {
        recycleBin.Restore(*d);
        std::vector<std::uint8_t> bytes;
        std::uint32_t length = 0;
        if (drive.Read_File(d->recordNumber, bytes, length) == 0 && bytes.size() != length) std::abort();
        // What the listing says about each file holds together.
        if (d->folder && (d->folder.Path().empty() || d->folder.Path()[0] != '/')) std::abort();
        if (d->recoverable > 100) std::abort();
        std::uint64_t fullSize = 0;
        if (drive.ReadFileHead(d->recordNumber, 4096, bytes, fullSize) == 0 && bytes.size() > 4096) std::abort();
        for (const auto& stream : d->streams)
            if (drive.ReadFileHead(d->recordNumber, 4096, bytes, fullSize, stream.name) == 0 && bytes.size() > 4096)
                std::abort();
    }
    const std::string dest = Scratch() + "/dest";
    RetrieveFiles(drive, records, dest, {});
    fuzz::CheckAndEmptyDestination(dest);
    // The source is only ever read.
    std::ifstream in(source, std::ios::binary);
    const std::vector<std::uint8_t> after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (after.size() != size || (size != 0 && std::memcmp(after.data(), data, size) != 0)) std::abort();
    return 0;
}
