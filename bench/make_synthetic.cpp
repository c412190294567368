// Writes a synthetic NTFS volume with a given number of MFT records, record
// by record, without mkntfs or ntfs-3g (writing millions of files through a
// FUSE mount takes hours): for the scale row of the benchmarks, the scan of
// 0.3, 1 and 3 million records. The volume is shaped like the benchmark
// volume: half of the user records are deleted files, most of them resident,
// every 50th with clusters (some of them since given to other files, as
// $Bitmap says); every 100th record is a folder, the files' parent, two
// levels deep at most, so that the paths are as long on every volume size.
//
// Usage: kalvero-make-synthetic RECORDS OUTPUT.img
#include "fixtures/NtfsBuilder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace kalvero::test;

namespace {

constexpr std::uint32_t kCluster = 4096;
constexpr std::uint32_t kRecord = 1024;
constexpr std::uint64_t kMftCluster = 4;
constexpr std::uint64_t kFileClusters = 6;

std::uint64_t Reference(std::uint64_t record) { return record | (std::uint64_t{1} << 48); }

void WriteAt(int fd, std::uint64_t offset, const Bytes& bytes) {
    if (::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) != static_cast<ssize_t>(bytes.size())) {
        std::perror("pwrite");
        std::exit(1);
    }
}

std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s RECORDS OUTPUT.img\n", argv[0]);
        return 2;
    }
    const std::uint64_t records = std::strtoull(argv[1], nullptr, 10);
    if (records < 64) return 2;
    const std::uint64_t mftClusters = (records * kRecord + kCluster - 1) / kCluster;
    const std::uint64_t nonResident = records / 50 + 1;
    const std::uint64_t bitmapStart = kMftCluster + mftClusters;
    // Clusters: system, MFT, bitmap, file data, a margin.
    std::uint64_t total = bitmapStart + nonResident * kFileClusters + 64;
    const std::uint64_t bitmapClusters = (total / 8 + kCluster) / kCluster;
    total += bitmapClusters;
    const std::uint64_t dataStart = bitmapStart + bitmapClusters;
    const std::uint64_t bitmapBytes = (total + 7) / 8;

    int fd = ::open(argv[2], O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(total * kCluster)) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    Bytes boot(512, 0);
    boot[0] = 0xEB, boot[1] = 0x52, boot[2] = 0x90;
    const char* oem = "NTFS    ";
    for (int i = 0; i < 8; ++i) boot[3 + i] = static_cast<std::uint8_t>(oem[i]);
    PutU16(boot, 0x0B, 512);
    boot[0x0D] = kCluster / 512;
    PutU64(boot, 0x28, total * (kCluster / 512) - 1);
    PutU64(boot, 0x30, kMftCluster);
    PutU64(boot, 0x38, 2);
    boot[0x40] = 0xF6;
    boot[0x1FE] = 0x55, boot[0x1FF] = 0xAA;
    WriteAt(fd, 0, boot);

    std::vector<std::uint8_t> bitmap(static_cast<std::size_t>(bitmapBytes), 0);
    auto take = [&](std::uint64_t first, std::uint64_t count) {
        for (std::uint64_t c = first; c < first + count; ++c) bitmap[c / 8] = static_cast<std::uint8_t>(bitmap[c / 8] | (1u << (c % 8)));
    };
    take(0, dataStart);

    const std::uint64_t mftBytes = records * kRecord;
    std::vector<Bytes> batch;
    Bytes block;
    block.reserve(1 << 20);
    std::uint64_t blockStart = 0;
    std::uint64_t nextData = dataStart;
    auto put = [&](std::uint64_t n, const Bytes& record) {
        if (block.empty()) blockStart = n;
        block.insert(block.end(), record.begin(), record.end());
        if (block.size() >= (1u << 20)) {
            WriteAt(fd, kMftCluster * kCluster + blockStart * kRecord, block);
            block.clear();
        }
    };
    for (std::uint64_t n = 0; n < records; ++n) {
        Bytes r;
        if (n == 0) {
            r = MakeRecord(kRecord, kInUse,
                           {StandardInformation(0x6), FileName(u"$MFT", 3, 0x6, mftBytes, mftBytes, Reference(5)),
                            NonResidentData(EncodeRunList({{mftClusters, static_cast<std::int64_t>(kMftCluster)}}), 0,
                                            mftClusters - 1, mftClusters * kCluster, mftBytes, mftBytes)});
        } else if (n == 5) {
            r = MakeRecord(kRecord, kInUse | kDirectory,
                           {StandardInformation(0x16), FileName(u".", 3, 0x10000006, 0, 0, Reference(5)), IndexRoot()});
        } else if (n == 6) {
            r = MakeRecord(kRecord, kInUse,
                           {StandardInformation(0x6), FileName(u"$Bitmap", 3, 0x6, bitmapBytes, bitmapBytes, Reference(5)),
                            NonResidentData(EncodeRunList({{bitmapClusters, static_cast<std::int64_t>(bitmapStart)}}), 0,
                                            bitmapClusters - 1, bitmapClusters * kCluster, bitmapBytes, bitmapBytes)});
        } else if (n < 24) {
            r = MakeRecord(kRecord, kInUse, {StandardInformation(0x6), FileName(u"$Meta", 3, 0x6, 0, 0, Reference(5))});
        } else if (n % 100 == 0) {
            r = MakeRecord(kRecord, (n % 300 == 0 ? 0 : kInUse) | kDirectory,
                           {StandardInformation(0x10), FileName(U16("folder " + std::to_string(n)), 1, 0x10000000, 0, 0,
                                                                Reference(n % 1000 != 0 && n >= 1000 ? n / 1000 * 1000 : 5)),
                            IndexRoot()});
        } else {
            static const char* const kExt[] = {".jpg", ".docx", ".mp3", ".pdf", ".txt", ".png", ".xlsx", ""};
            const std::string name = "file " + std::string(1, static_cast<char>('a' + n % 26)) + "_" +
                                     std::string(1 + n % 23, 'x') + kExt[n % 8];
            Bytes data;
            if (n % 50 == 2) {
                data = NonResidentData(EncodeRunList({{kFileClusters, static_cast<std::int64_t>(nextData)}}), 0,
                                       kFileClusters - 1, kFileClusters * kCluster, 24000, 24000);
                // A third of them were given to another file since, a third in part.
                if (n % 3 == 0) take(nextData, kFileClusters);
                if (n % 3 == 1) take(nextData, kFileClusters / 2);
                nextData += kFileClusters;
            } else {
                data = ResidentData(Bytes(n % 400, 'd'));
            }
            const std::uint64_t parent = n >= 100 ? n / 100 * 100 : 5;
            r = MakeRecord(kRecord, n % 2 ? kInUse : 0,
                           {StandardInformation(0x20), FileName(U16(name), 1, 0x20, 0, 0, Reference(parent)), data});
        }
        put(n, r);
    }
    if (!block.empty()) WriteAt(fd, kMftCluster * kCluster + blockStart * kRecord, block);
    Bytes bits(bitmap.begin(), bitmap.end());
    WriteAt(fd, bitmapStart * kCluster, bits);
    ::close(fd);
    std::printf("records=%llu mft_bytes=%llu clusters=%llu\n", static_cast<unsigned long long>(records),
                static_cast<unsigned long long>(mftBytes), static_cast<unsigned long long>(total));
    return 0;
}
