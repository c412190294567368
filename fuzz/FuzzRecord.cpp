// The record parser in its three modes: metadata only, memory and file.
// Input: one byte choosing the mode and the record size, then the record
// (numbered 40) followed by further records of the same MFT, which the
// parser reaches through its lookup when an attribute list names them. The
// volume the runs point into is 1 MiB of patterned bytes.
#include "FuzzCommon.h"
#include "mft/MFTRecord.h"
#include "platform/PlatformDevice.h"

#include <memory>

using namespace kalvero;

namespace {

constexpr std::uint64_t kFirstRecord = 40;
constexpr std::uint32_t kVolumeBytes = 1024 * 1024;

platform::VolumeSource& Volume() {
    static std::unique_ptr<platform::VolumeSource> volume = [] {
        std::vector<std::uint8_t> bytes(kVolumeBytes);
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + (i >> 12));
        return platform::MemoryVolume(std::move(bytes));
    }();
    return *volume;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::SetUp();
    Volume();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t mode = data[0] % 3;
    const std::uint32_t recordSize = (data[0] & 0x80) ? 4096 : 1024;
    const std::uint32_t clusterSize = (data[0] & 0x40) ? 512 : 4096;
    std::vector<std::uint8_t> records(data + 1, data + size);
    const std::size_t count = std::max<std::size_t>(1, (records.size() + recordSize - 1) / recordSize);
    records.resize(count * recordSize, 0);

    CMFTRecord record;
    record.SetDriveHandle(&Volume());
    if (record.SetRecordInfo(0, recordSize, clusterSize) != 0) std::abort();
    record.SetVolumeClusters(kVolumeBytes / clusterSize);
    record.SetRecordLookup(
        [&](std::uint64_t n) {
            if (n < kFirstRecord || n - kFirstRecord >= count) return RecordRead::Bad();
            const std::size_t at = (n - kFirstRecord) * recordSize;
            return RecordRead::Good(std::span<const std::uint8_t>(records.data() + at, recordSize));
        },
        kFirstRecord);

    if (mode == 0) {
        // Any answer will do; a crash or a sanitizer report won't.
        (void)record.ExtractFile(records.data(), recordSize, true, nullptr);
    } else if (mode == 1) {
        if (record.ExtractFile(records.data(), recordSize, false, nullptr) == 0 &&
            record.dataBuffer.size() != record.dataLength)
            std::abort();
    } else {
        fuzz::MemoryOutput out;
        (void)record.ExtractFile(records.data(), recordSize, false, &out);
        out.Close();
    }
    return 0;
}
