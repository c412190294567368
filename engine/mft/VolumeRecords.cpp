/*
 * Hands out MFT records through the volume's image, and readies a CMFTRecord with the source, the
 * geometry and a lookup of further records through that same image.
 */
#include "mft/VolumeRecords.h"

#include "mft/MFTRecord.h"

#include <limits>

namespace kalvero {

RecordRead VolumeRecords::Read(std::uint64_t n, std::vector<std::uint8_t>& scratch) const {
    if (!mft) return RecordRead::Bad();
    return mft->Read(n, scratch);
}

Status VolumeRecords::Setup(CMFTRecord& record, std::uint64_t recordNumber,
                            std::vector<std::uint8_t>& lookupScratch) const {
    // SetRecordInfo takes the size as 32 bits, so a larger size is refused rather than cut short.
    if (recordSize > std::numeric_limits<std::uint32_t>::max()) return ERROR_INVALID_PARAMETER_CODE;
    record.SetDriveHandle(clusters);
    if (Status rc = record.SetRecordInfo(geometry.volumeStart, static_cast<std::uint32_t>(recordSize),
                                         geometry.bytesPerCluster);
        rc != 0)
        return rc;
    record.SetVolumeClusters(geometry.totalClusters);
    // The lambda holds its own copy of these fields but only a reference to lookupScratch, which
    // must outlive the record's lookups.
    record.SetRecordLookup(
        [records = *this, &lookupScratch](std::uint64_t n) { return records.Read(n, lookupScratch); },
        recordNumber);
    return 0;
}

}  // namespace kalvero
