#include "recovery/ScanRun.h"

#include "deep/DeepScan.h"
#include "drive/NTFSDrive.h"
#include "recovery/RecycleBin.h"

#include <algorithm>
#include <utility>

namespace kalvero {

namespace {

void Notify(const std::function<void(ScanStep)>& callback, ScanStep step) {
    if (callback) callback(step);
}

// Runs one step that can fail, then the checkpoint after it; false when the
// run ends there (`result` says why).
bool RunStep(ScanStep step, const std::function<Status()>& work, const ScanCallbacks& callbacks, ScanResult& result) {
    Notify(callbacks.onStepStarted, step);
    if (Status rc = work(); rc != 0) {
        result.status = rc;
        result.failedStep = step;
        return false;
    }
    Notify(callbacks.onStepDone, step);
    result.stopped = callbacks.stopRequested && callbacks.stopRequested();
    return !result.stopped;
}

// The deep scan after the quick one: its finds join the map and come after
// the quick scan's rows. A stop keeps what it found.
void DeepStep(CNTFSDrive& drive, DeletedFileHashMap& map, const ScanCallbacks& callbacks, ScanResult& result) {
    Notify(callbacks.onStepStarted, ScanStep::DeepScanning);
    deep::DeepScanOptions options;
    options.progress = callbacks.onDeepProgress;
    options.stopRequested = callbacks.stopRequested;
    deep::DeepScanResult found = deep::DeepScan(drive, map, options);
    result.deepRan = true;
    result.pass = found.pass;
    if (found.status != 0) {
        result.status = found.status;
        result.failedStep = ScanStep::DeepScanning;
        return;
    }
    result.rows.reserve(result.rows.size() + found.finds.size());
    for (FileDetail* d : found.finds) result.rows.push_back({d, false});
    result.deepFinds = found.finds.size();
    result.stopped = found.stopped;
    Notify(callbacks.onStepDone, ScanStep::DeepScanning);
}

ScanResult Scan(CNTFSDrive& drive, const std::function<Status()>& readVolume, DeletedFileHashMap& map,
                const ScanCallbacks& callbacks, const ScanOptions& options) {
    ScanResult result;
    if (!RunStep(ScanStep::ReadingVolume, readVolume, callbacks, result)) return result;
    const auto listFiles = [&] {
        // The records stay with the drive; only the entries go, and the
        // buckets stay for the next list.
        map.clear();
        return drive.GetFileList(map);
    };
    const bool listed = RunStep(ScanStep::ListingFiles, listFiles, callbacks, result);
    result.unreadableRecords = drive.UnreadableRecords();
    result.partlyUnreadableRecords = drive.PartlyUnreadableRecords();
    if (!listed) return result;

    Notify(callbacks.onStepStarted, ScanStep::NamingFiles);
    result.rows = NameDeletedFiles(drive, map);
    Notify(callbacks.onStepDone, ScanStep::NamingFiles);
    if (options.deep) DeepStep(drive, map, callbacks, result);
    return result;
}

}  // namespace

ScanResult ScanVolume(CNTFSDrive& drive, const std::string& source, DeletedFileHashMap& map,
                      const ScanCallbacks& callbacks, const ScanOptions& options) {
    return Scan(drive, [&] { return drive.ReadVolume(source); }, map, callbacks, options);
}

ScanResult ScanVolume(CNTFSDrive& drive, std::unique_ptr<platform::VolumeSource> source, DeletedFileHashMap& map,
                      const ScanCallbacks& callbacks, const ScanOptions& options) {
    return Scan(drive, [&] { return drive.ReadVolume(std::move(source)); }, map, callbacks, options);
}

std::vector<ScanRow> NameDeletedFiles(CNTFSDrive& drive, const DeletedFileHashMap& map) {
    RecycleBinNames recycleBin(drive, map);
    // Named in the map's own order, which visits the records as they lie in
    // memory, then sorted on the map's keys: comparing through the pointers
    // would visit every record again, scattered.
    std::vector<std::pair<std::uint32_t, ScanRow>> named;
    named.reserve(map.size());
    for (const auto& [number, detail] : map) named.push_back({number, {detail, recycleBin.Restore(*detail)}});
    std::sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ScanRow> rows;
    rows.reserve(named.size());
    for (const auto& [number, row] : named) rows.push_back(row);
    return rows;
}

}  // namespace kalvero
