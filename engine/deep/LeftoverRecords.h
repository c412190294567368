// MFT records left over from an MFT that is no longer the volume's. A quick
// format writes a new $MFT whose first records cover the old ones, and the
// rest of the old MFT lies on in clusters now free; a moved or rebuilt MFT
// leaves its old pieces the same way. Each such record still names its file,
// its folder, its times and where its data lies, as a deleted record of the
// current MFT does. The finder looks at every 512-byte boundary the deep
// pass shows it for a FILE (or BAAD) record with a sane header and fixups
// that hold, keeps those that are not the current MFT's own, and lists them
// as files of their own with the old folder tree they describe.
#pragma once

#include "core/ErrorCodes.h"
#include "deep/Claims.h"
#include "deep/DeepPass.h"
#include "deep/DeepScan.h"
#include "mft/ClaimsByAge.h"
#include "mft/MFTRecord.h"
#include "mft/MftWalk.h"
#include "mft/RecordRead.h"
#include "platform/PlatformDevice.h"

#include <cstdint>
#include <span>
#include <vector>

namespace kalvero {
class CNTFSDrive;
}

namespace kalvero::deep {

// The size of the record that begins `head` (at least its first 0x30 bytes)
// when its header is one NTFS writes: the signature, a record of 1024 to
// 4096 bytes as its header says, an update sequence array and a first
// attribute where they can lie, bytes in use inside the record; 0 otherwise.
std::uint32_t LeftoverRecordSize(std::span<const std::uint8_t> head);

// Applies the fixups of a whole record (its size as LeftoverRecordSize
// gives it) in place. A BAAD record whose fixups hold is taken as a FILE
// record: its signature is rewritten in this copy only.
bool FixLeftoverRecord(std::span<std::uint8_t> record);

// The record at `position` (bytes from the volume's start, which lies at
// `volumeStart` on `volume`), read again and fixed up in `scratch`:
// Damaged when it no longer passes the checks above.
RecordRead ReadLeftoverRecord(platform::VolumeSource& volume, std::uint64_t volumeStart, std::uint64_t position,
                              std::vector<std::uint8_t>& scratch);

// Where the current MFT's records lie: the runs of record 0's $DATA, as
// bytes of the volume, each with the MFT offset of its first byte.
struct MftPiece {
    Extent extent;
    std::uint64_t mftOffset = 0;
};

class LeftoverRecordFinder final : public RecordObserver {
public:
    // `drive` has read its volume; `currentClaims` (sealed) are the clusters
    // the current MFT's deleted records claim, newer than any record it
    // replaced. Both must outlive the finder.
    LeftoverRecordFinder(const CNTFSDrive& drive, const ClusterClaims& currentClaims);
    ~LeftoverRecordFinder() override;

    // The current MFT's clusters past its last record: slots it has not
    // written yet may still hold an older MFT's records at the same place.
    void AddAskedExtents(std::vector<Extent>& asked) override;
    void OnBlock(const PassBlock& block, PassReader& reader) override;
    std::uint64_t FoundSoFar() const override { return m_files.size(); }
    void Collect(DetailStore& store, RecordFinds& out) override;

    // Records that passed the checks, files and folders, copies included.
    std::uint64_t RecordsSeen() const { return m_recordsSeen; }

private:
    // A file found, with what its state and its claims need.
    struct Found {
        FileDetail detail;
        std::uint64_t number = ~std::uint64_t{0};   // its own record number, when its header keeps it
        std::uint16_t sequence = 0;
        std::uint64_t logSequence = 0;
        ClaimAge age;
        ClusterShare share;
        std::vector<DataRun> runs;                  // of its data, when in clusters
        std::uint64_t neededClusters = 0;
    };
    struct Folder {
        FolderRecord record;
        std::uint64_t logSequence = 0;
    };

    // Whether `position` is one of the current MFT's own record slots.
    bool CurrentSlot(std::uint64_t position) const;
    void Consider(std::uint64_t position, std::span<const std::uint8_t> record);
    // Whether record `number` of the current MFT is this very record (a
    // stale copy of it, left where the MFT once lay).
    bool SameAsCurrent(std::uint64_t number, std::uint16_t sequence, std::uint64_t logSequence) const;

    const CNTFSDrive& m_drive;
    const ClusterClaims& m_currentClaims;
    VolumeGeometry m_geometry;
    std::uint64_t m_recordCount = 0;
    std::uint64_t m_recordSize = 0;
    std::vector<MftPiece> m_mft;
    CMFTRecord m_record;
    std::vector<std::uint8_t> m_scratch;
    std::vector<std::uint8_t> m_lookupScratch;
    std::vector<Found> m_files;
    std::vector<Folder> m_folders;
    // Nothing of another record starts before this offset.
    std::uint64_t m_skipUntil = 0;
    std::uint64_t m_recordsSeen = 0;
    bool m_capped = false;
};

}  // namespace kalvero::deep
