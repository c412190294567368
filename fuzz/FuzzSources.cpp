// From a source's first bytes to a volume: the image signatures, an $MFT
// file's record 0, the partition tables (an MBR and its chain of logical
// partitions, a GPT and its entry array) as this engine locates them and as
// libblkid reads them from the in-memory copy, and a volume whose boot
// sector is damaged found by its backup or by its MFT records. The input is
// the disk; its first byte chooses the partition asked for (0: none) and
// whether the records are searched. The seeds are a
// small MBR disk with an extended partition, a GPT disk, an MFT head, and a
// volume whose sector 0 is zeroed, found by its backup boot sector or, that
// gone too, by its records.
#include "FuzzCommon.h"
#include "platform/PlatformDevice.h"
#include "source/ImageFormats.h"
#include "source/MftFile.h"
#include "source/PartitionTable.h"
#include "source/SourceOpen.h"

using namespace kalvero;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = (fuzz::SetUp(), true);
    (void)ready;
    if (size < 1) return 0;
    const std::uint32_t partition = data[0] % 8;
    const BootSearch search = (data[0] & 8) ? BootSearch::Records : BootSearch::Backup;
    std::vector<std::uint8_t> disk(data + 1, data + size);

    const std::span<const std::uint8_t> bytes(disk);
    (void)DetectImageFormat(bytes, bytes.size() >= 512 ? bytes.last(512) : bytes);
    MftFileInfo mft;
    if (IsMftFile(bytes, bytes.size(), mft) && (mft.recordSize == 0 || mft.recordCount * mft.recordSize > bytes.size()))
        std::abort();

    SourceReport report;
    Status error = 0;
    auto volume = OpenSource(platform::MemoryVolume(disk, true), partition, report, error, search);
    if (volume) {
        // What was opened lies inside the disk.
        if (volume->Size() > disk.size()) std::abort();
        std::vector<std::uint8_t> sector(512);
        std::size_t got = 0;
        (void)volume->ReadAt(volume->Size() > 512 ? volume->Size() - 512 : 0, sector, got);
        // A geometry from elsewhere is one the boot sector's check accepts.
        if (report.geometry && (report.geometry->bytesPerCluster == 0 || report.geometry->recordSize == 0))
            std::abort();
    } else if (error == 0) {
        std::abort();
    }
    for (const PartitionInfo& p : report.table.partitions)
        if (!p.pastEnd && p.offset + p.size > disk.size()) std::abort();
    return 0;
}
