/*
 * Runs the deep scan over a volume the quick scan has already listed. It first walks the current
 * MFT's deleted records, noting the clusters they claim and where their unnamed data starts, then
 * makes one pass over the volume with the record finders and the carver as observers. Afterwards
 * the finders hand over their files, starts and claims, and the carves are reconciled against
 * every known start and claim and named from index names. All finds are then sorted by position
 * and entered into the map under new keys that begin at the MFT's record count.
 */
#include "deep/DeepScan.h"

#include "core/Log.h"
#include "deep/Carver.h"
#include "deep/IndexNames.h"
#include "deep/LeftoverRecords.h"
#include "drive/NTFSDrive.h"
#include "ntfs/Attribute.h"
#include "ntfs/DataRuns.h"
#include "ntfs/Fixups.h"

#include <algorithm>
#include <limits>

namespace kalvero::deep {

namespace {

// The finders of NTFS structures that every deep scan runs; `claims` are
// the current MFT's deleted records'.
std::vector<std::unique_ptr<RecordObserver>> MakeRecordObservers(const CNTFSDrive& drive, const ClusterClaims& claims) {
    std::vector<std::unique_ptr<RecordObserver>> observers;
    // Only the leftover-record finder takes the claims; the index finder works from the drive
    // alone.
    observers.push_back(std::make_unique<LeftoverRecordFinder>(drive, claims));
    observers.push_back(std::make_unique<IndexNameFinder>(drive));
    return observers;
}

// Keys of deep finds stay below this, and so inside the map's key type.
constexpr std::uint64_t kKeyLimit = std::uint64_t{1} << 32;

// Starts from the boot sector's size, or 0 when the cluster count is 0 or its product with the
// cluster size would overflow; the max with 1 keeps a zero cluster size from dividing by zero.
std::uint64_t VolumeBytes(const CNTFSDrive& drive, const platform::VolumeSource& volume) {
    const VolumeGeometry g = drive.Layout();
    std::uint64_t bytes = g.totalClusters != 0 && g.totalClusters <= std::numeric_limits<std::uint64_t>::max() /
                                                                          std::max<std::uint32_t>(g.bytesPerCluster, 1)
                              ? g.totalClusters * g.bytesPerCluster
                              : 0;
    // The source may be shorter than the boot sector says (an image cut
    // short): nothing is read past its end.
    if (volume.Size() > g.volumeStart) {
        // Example: 1000 clusters of 4096 bytes give 4,096,000; a source of 3,000,000 bytes with
        // the volume at 1,048,576 leaves 1,951,424, and that smaller figure is used.
        const std::uint64_t available = volume.Size() - g.volumeStart;
        bytes = bytes == 0 ? available : std::min(bytes, available);
    }
    // When the source is no longer than the volume's start, the boot sector's figure stands, which
    // may be 0.
    return bytes;
}

}  // namespace

void CollectRecordClaims(const CNTFSDrive& drive, const DeletedFileHashMap& map, ClusterClaims& claims,
                         std::vector<RecordStart>& starts) {
    const std::uint64_t clusters = drive.Layout().totalClusters;
    // Capped at kKeyLimit so the narrowing of `n` to a 32-bit map key below stays exact.
    const std::uint64_t count = std::min<std::uint64_t>(drive.RecordCount(), kKeyLimit);
    std::vector<std::uint8_t> scratch;
    std::vector<DataRun> runs;
    for (std::uint64_t n = 0; n < count; ++n) {
        RecordRead read = drive.ReadRecord(n, scratch);
        if (!read.Ok()) continue;
        auto header = ParseRecordHeader(read.bytes);
        // Unreadable records, records without a header and records in use claim nothing.
        if (!header || (header->flags & kRecordInUse)) continue;
        AttributeWalker walker(read.bytes);
        while (auto a = walker.Next()) {
            if (!a->nonResident) continue;
            // The run vector is reused, so it is cleared for each attribute to keep earlier runs
            // out.
            runs.clear();
            DecodeRunList(a->runList, a->firstVcn, runs);
            std::uint64_t total = 0;
            for (const DataRun& run : runs) {
                if (run.sparse) continue;
                // Runs past the volume's end claim nothing on it.
                if (clusters != 0 && run.lcn >= clusters) continue;
                // Clipped to the volume: a run at cluster 990 of 20 clusters on a 1000-cluster
                // volume claims 10. With no cluster count known, the run is taken whole.
                const std::uint64_t length = clusters != 0 ? std::min(run.length, clusters - run.lcn) : run.length;
                claims.Add(run.lcn, length);
                total += length;
            }
            // Every non-resident attribute has already added its claims above; only a base
            // record's unnamed $DATA starting at VCN 0 with a real first run also gives a start.
            if (a->type != ATTR_DATA || !a->IsUnnamed() || a->firstVcn != 0 || header->baseRecord != 0 ||
                runs.empty() || runs.front().sparse)
                continue;
            RecordStart start;
            start.firstCluster = runs.front().lcn;
            start.dataSize = a->dataSize;
            // The clusters this attribute claims after clipping, not its declared size.
            start.clusters = total;
            // Only a map entry found by its record is linked and marked listed; entries from other
            // finders are left out.
            if (auto it = map.find(static_cast<std::uint32_t>(n)); it != map.end() && it->second->foundBy == FoundBy::Record) {
                start.detail = it->second;
                start.listed = true;
            }
            starts.push_back(start);
        }
    }
    // Sealed once every record has added its runs, before any observer is made with the claims.
    claims.Seal();
}

namespace {

// The deep scan with `given` finders of NTFS structures, and its own as
// well when `ownFinders`.
DeepScanResult RunDeepScan(CNTFSDrive& drive, DeletedFileHashMap& map, const DeepScanOptions& options,
                           std::span<RecordObserver* const> given, bool ownFinders) {
    DeepScanResult result;
    if (!drive.IsInitialized()) {
        result.status = ERROR_INVALID_ACCESS_CODE;
        return result;
    }
    // Null when the source is an $MFT file, which holds records but no clusters.
    platform::VolumeSource* volume = drive.VolumeClusters();
    if (!volume) {
        log::Error("The source holds no clusters to search: an $MFT file holds only the records.");
        result.status = ERROR_NOT_SUPPORTED_CODE;
        return result;
    }
    const VolumeGeometry geometry = drive.Layout();

    // What the current MFT's deleted records still claim is theirs to give
    // back; carving leaves it alone.
    ClusterClaims claims;
    std::vector<RecordStart> starts;
    // Collected before the finders and the carver are made, since both the leftover finder and the
    // carver take these claims.
    CollectRecordClaims(drive, map, claims, starts);
    std::vector<std::unique_ptr<RecordObserver>> owned;
    if (ownFinders) owned = MakeRecordObservers(drive, claims);
    // Given finders come first, then owned ones; the carver is appended last, so it sees each
    // block after them.
    std::vector<RecordObserver*> recordObservers(given.begin(), given.end());
    for (auto& o : owned) recordObservers.push_back(o.get());

    PassInput input;
    input.volume = volume;
    input.volumeStart = geometry.volumeStart;
    input.volumeBytes = VolumeBytes(drive, *volume);
    input.bytesPerCluster = geometry.bytesPerCluster;
    // Without a trusted bitmap the pass treats the whole volume as free.
    input.bitmap = drive.HasClusterBitmap() ? &drive.Bitmap() : nullptr;
    if (!input.bitmap) log::Message("No cluster bitmap to trust: the deep scan reads the whole volume.");

    Carver carver(claims, geometry.bytesPerCluster);
    std::vector<PassObserver*> observers(recordObservers.begin(), recordObservers.end());
    observers.push_back(&carver);
    PassOptions passOptions;
    passOptions.progress = options.progress;
    passOptions.stopRequested = options.stopRequested;
    passOptions.bufferBytes = options.bufferBytes;
    result.pass = RunPass(input, observers, passOptions);
    result.stopped = result.pass.stopped;
    log::Message(log::Format("Deep scan: %llu bytes of the volume read, %llu of them its free space%s.",
                             static_cast<unsigned long long>(result.pass.bytesRead),
                             static_cast<unsigned long long>(result.pass.bytesPlanned),
                             result.stopped ? " (stopped before the end)" : ""));
    // Only a bad parameter or a failed allocation fails the whole scan; any other pass status is a
    // read error that was passed over, so the finds are still gathered.
    if (result.pass.status == ERROR_INVALID_PARAMETER_CODE || result.pass.status == ERROR_NOT_ENOUGH_MEMORY_CODE) {
        result.status = result.pass.status;
        return result;
    }
    if (result.pass.unreadableBytes != 0)
        log::Error(log::Format("%llu bytes of the volume could not be read (error code %u); the deep scan passed "
                               "over them.",
                               static_cast<unsigned long long>(result.pass.unreadableBytes), result.pass.status));

    // What the records found in the pass give: their files, where their
    // data begins, the clusters they account for, the names indexes keep.
    RecordFinds recordFinds;
    const NameIndex* names = nullptr;
    // Every finder adds to the same RecordFinds; the first name index that is not null is the one
    // used.
    for (RecordObserver* o : recordObservers) {
        o->Collect(drive.Details(), recordFinds);
        if (!names) names = o->Names();
    }
    recordFinds.claims.Seal();
    // Starts found in the pass join those from the current MFT, so carves are checked against
    // both.
    starts.insert(starts.end(), recordFinds.starts.begin(), recordFinds.starts.end());

    std::vector<CarvedFile> carves = carver.TakeFiles();
    result.carved = carves.size();
    ReconcileInput reconcile;
    reconcile.bytesPerCluster = geometry.bytesPerCluster;
    reconcile.records = starts;
    reconcile.listedClaims = &recordFinds.claims;
    reconcile.names = names;
    ReconcileResult reconciled = ReconcileCarves(std::move(carves), reconcile, drive.Details());
    result.sameAsRecord = reconciled.sameAsRecord;

    // Record finds and carves together, in volume order, each under a key
    // above every record number of the MFT.
    std::vector<FileDetail*> finds = std::move(recordFinds.files);
    finds.insert(finds.end(), reconciled.finds.begin(), reconciled.finds.end());
    // The stable sort keeps record finds ahead of carves at the same position, since they were put
    // first.
    std::stable_sort(finds.begin(), finds.end(),
                     [](const FileDetail* a, const FileDetail* b) { return a->position < b->position; });
    // Keys begin at the record count, at least 1, so no find collides with an MFT record number:
    // with 5000 records the finds get 5000, 5001 and so on.
    std::uint64_t key = std::max<std::uint64_t>(drive.RecordCount(), 1);
    for (FileDetail* d : finds) {
        // Stopping at 2^32 keeps the cast to a 32-bit key from wrapping; finds past it go into
        // neither the map nor the result.
        if (key >= kKeyLimit) {
            log::Error("More files were found than the list can hold; the rest are left out.");
            break;
        }
        d->recordNumber = static_cast<std::uint32_t>(key++);
        map[d->recordNumber] = d;
        result.lowConfidence += d->lowConfidence;
        result.finds.push_back(d);
    }
    log::Message(log::Format("Deep scan: %llu files found by their content (%llu of them listed by their records "
                             "already), %zu new files listed.",
                             static_cast<unsigned long long>(result.carved),
                             static_cast<unsigned long long>(result.sameAsRecord), result.finds.size()));
    return result;
}

}  // namespace

DeepScanResult DeepScan(CNTFSDrive& drive, DeletedFileHashMap& map, const DeepScanOptions& options) {
    // The production path builds its own finders.
    return RunDeepScan(drive, map, options, {}, true);
}

DeepScanResult DeepScan(CNTFSDrive& drive, DeletedFileHashMap& map, const DeepScanOptions& options,
                        std::span<RecordObserver* const> recordObservers) {
    // Given finders are used in place of the built ones, never alongside them.
    return RunDeepScan(drive, map, options, recordObservers, false);
}

}  // namespace kalvero::deep
