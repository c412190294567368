// The records of one volume as a CMFTRecord reads them: the MFT image they
// come from, the source their clusters are read from and the volume's
// geometry. Every reader of a record (the scan, one file's detail, a
// preview, a retrieval, the $Bitmap) sets its record up through this.
#pragma once

#include "mft/DataStream.h"
#include "mft/MftImage.h"
#include "mft/RecordRead.h"
#include "platform/PlatformDevice.h"

#include <cstdint>
#include <span>
#include <vector>

namespace kalvero {

class CMFTRecord;

struct VolumeRecords {
    const MftImage* mft = nullptr;
    // Where data in clusters is read: the volume, or a source without
    // clusters for an $MFT file.
    platform::VolumeSource* clusters = nullptr;
    VolumeGeometry geometry;
    std::uint64_t recordSize = 0;

    // Record `n` with its fixups applied (in `scratch` when it is read from
    // the source); Damaged without an image.
    RecordRead Read(std::uint64_t n, std::vector<std::uint8_t>& scratch) const;
    // Gives `record` the clusters and geometry, and extension records
    // looked up through the image into `lookupScratch` (the record object
    // copies each as soon as it has it). ERROR_INVALID_PARAMETER for a
    // geometry no record can be read with.
    [[nodiscard]] Status Setup(CMFTRecord& record, std::uint64_t recordNumber,
                               std::vector<std::uint8_t>& lookupScratch) const;
};

}  // namespace kalvero
