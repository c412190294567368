#include "mft/VolumeRecords.h"

#include "mft/MFTRecord.h"

namespace kalvero {

RecordRead VolumeRecords::Read(std::uint64_t n, std::vector<std::uint8_t>& scratch) const {
    if (!mft) return RecordRead::Bad();
    return mft->Read(n, scratch);
}

void VolumeRecords::Setup(CMFTRecord& record, std::uint64_t recordNumber,
                          std::vector<std::uint8_t>& lookupScratch) const {
    record.SetDriveHandle(clusters);
    (void)record.SetRecordInfo(geometry.volumeStart, static_cast<std::uint32_t>(recordSize), geometry.bytesPerCluster);
    record.SetVolumeClusters(geometry.totalClusters);
    record.SetRecordLookup(
        [records = *this, &lookupScratch](std::uint64_t n) { return records.Read(n, lookupScratch); },
        recordNumber);
}

}  // namespace kalvero
