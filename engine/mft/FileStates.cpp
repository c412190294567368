#include "mft/FileStates.h"

#include "core/Log.h"
#include "mft/ClaimsByAge.h"
#include "mft/DataStream.h"

#include <algorithm>
#include <new>
#include <span>
#include <vector>

namespace kalvero {

namespace {

constexpr std::uint64_t kBitmapRecord = 6;
// $Bitmap of a volume of 2^40 clusters; anything claiming more is damage.
constexpr std::uint64_t kMaxBitmapBytes = std::uint64_t{1} << 37;

}  // namespace

ClusterBitmap LoadClusterBitmap(const VolumeRecords& records, std::uint64_t totalClusters) {
    std::vector<std::uint8_t> scratch, lookupScratch;
    RecordRead read = records.Read(kBitmapRecord, scratch);
    if (!read.Ok()) return {};
    CMFTRecord record;
    if (records.Setup(record, kBitmapRecord, lookupScratch) != 0 ||
        record.Parse(read.bytes.data(), read.bytes.size(), ParseDepth::Data) != 0 || !record.data.found) return {};
    const std::uint64_t need = (totalClusters + 7) / 8;
    // A $Bitmap short of the volume still tells the state of the clusters
    // it covers; a file with clusters past them has its state unknown.
    const std::uint64_t have = std::min(need, record.data.dataSize);
    if (have == 0 || need > kMaxBitmapBytes || !record.DataDamage().empty()) {
        log::Error("The volume's $Bitmap does not cover it; the files' states are unknown.");
        return {};
    }
    if (have < need)
        log::Error(log::Format("The volume's $Bitmap covers %llu of its %llu clusters; the states of files with "
                               "clusters past them are unknown.",
                               static_cast<unsigned long long>(have * 8), static_cast<unsigned long long>(totalClusters)));
    std::vector<std::uint8_t> bits;
    try {
        bits.assign(static_cast<std::size_t>(have + 8), 0);
    } catch (const std::bad_alloc&) {
        return {};
    }
    BufferSink sink(std::span<std::uint8_t>(bits.data(), static_cast<std::size_t>(have)));
    if (record.ExtractDataTo(sink, have) != 0) {
        log::Error("The volume's $Bitmap can't be read; the files' states are unknown.");
        return {};
    }
    return ClusterBitmap(std::move(bits), std::min(totalClusters, have * 8), totalClusters);
}

bool DataElsewhere(const CMFTRecord& record) {
    if (!record.data.found) return !record.data.complete;
    return !record.data.resident && record.data.dataSize != 0;
}

ClusterShare JudgeState(const CMFTRecord& record, const ClusterBitmap& bitmap, std::uint32_t bytesPerCluster,
                        bool mftOnly, FileDetail& detail) {
    const StreamLayout& data = record.data;
    detail.damage.clear();
    if (mftOnly) {
        // No $Bitmap, so no state; what the records hold is all there is.
        detail.state = FileState::Unknown;
        detail.recoverable = DataElsewhere(record) ? 0 : 100;
        return {};
    }
    if (!data.found || data.resident || data.dataSize == 0) {
        // Resident data lives in the record itself; a file without data has
        // nothing to lose.
        if (!data.found && !data.complete) {
            // Parts the source did not give may be whole on the disk: their
            // state is not known.
            detail.damage = record.partUnreadable
                                ? "The file's data lies in parts of the MFT that could not be read from the source."
                                : "The file's data lies in parts of the MFT that are damaged or can't be found.";
            detail.recoverable = 0;
            detail.state = bitmap.Loaded() && !record.partUnreadable ? FileState::Overwritten : FileState::Unknown;
            return {};
        }
        detail.recoverable = 100;
        detail.state = FileState::Excellent;
        return {};
    }
    detail.damage = record.DataDamage();
    const std::uint64_t bpc = bytesPerCluster;
    const std::uint64_t needed = data.dataSize / bpc + (data.dataSize % bpc != 0);
    // Nothing is known without the $Bitmap, nor of clusters a short one
    // does not reach: of the runs that hold the data (all of a compressed
    // stream's, which lies in fewer clusters than its size).
    const bool covered = std::all_of(data.runs.begin(), data.runs.end(), [&](const DataRun& run) {
        if (run.sparse || (!data.compressed && run.vcn >= needed)) return true;
        return bitmap.Covers(run.lcn, data.compressed ? run.length : std::min(run.length, needed - run.vcn));
    });
    if (!bitmap.Loaded() || !covered) {
        detail.state = FileState::Unknown;
        detail.recoverable = 0;
        return {};
    }
    ClusterShare share = IntactClusters(bitmap, data.runs, needed);
    // Compressed data takes fewer clusters than its size: judge it by the
    // clusters its runs hold.
    if (data.compressed) {
        share = ClusterShare{};
        for (const DataRun& run : data.runs) {
            if (run.sparse) continue;
            share.total += run.length;
            share.intact += bitmap.FreeIn(run.lcn, run.length);
        }
        if (share.total == 0) share.total = share.intact = 1;
    }
    SetStateFromShare(detail, share);
    return share;
}

void ClaimClusters(const CMFTRecord& record, const RecordHeader& header, const ClusterBitmap& bitmap,
                   std::uint32_t bytesPerCluster, FileDetail* listed, ClusterShare share, BlockFinds& finds) {
    const StreamLayout& data = record.data;
    if (!bitmap.Loaded() || bytesPerCluster == 0 || !data.found || data.resident || data.runs.empty()) return;
    const std::uint64_t bpc = bytesPerCluster;
    // Compressed data lies in fewer clusters than its size: all its runs hold it.
    const std::uint64_t needed = data.compressed ? ~std::uint64_t{0} : data.dataSize / bpc + (data.dataSize % bpc != 0);
    const std::uint32_t file = finds.claims.AddFile({record.standardInfo.mftChangeTime, header.logSequence});
    finds.claims.AddRuns(file, data.runs, needed);
    finds.claimed.push_back({listed, share});
}

void SettleClaims(const ClusterBitmap& bitmap, std::vector<BlockFinds>& blocks) {
    ClaimsByAge claims;
    std::vector<ClaimedFile> claimed;
    for (BlockFinds& block : blocks) {
        claims.Append(std::move(block.claims));
        claimed.insert(claimed.end(), block.claimed.begin(), block.claimed.end());
        block.claimed.clear();
    }
    if (claimed.size() < 2) return;
    const std::vector<std::uint64_t> taken = claims.TakenByNewer(bitmap);
    for (std::size_t i = 0; i < claimed.size(); ++i) {
        ClaimedFile& file = claimed[i];
        if (taken[i] == 0 || !file.detail) continue;
        file.share.intact -= std::min(file.share.intact, taken[i]);
        SetStateFromShare(*file.detail, file.share);
    }
}

}  // namespace kalvero
