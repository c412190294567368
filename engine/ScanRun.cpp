#include "ScanRun.h"

#include "NTFSDrive.h"
#include "RecycleBin.h"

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

ScanResult Scan(CNTFSDrive& drive, const std::function<Status()>& readVolume, DeletedFileHashMap& map,
                const ScanCallbacks& callbacks) {
    ScanResult result;
    if (!RunStep(ScanStep::ReadingVolume, readVolume, callbacks, result)) return result;
    const auto listFiles = [&] {
        // The records stay with the drive; only the entries go, and the
        // buckets stay for the next list.
        map.clear();
        return drive.GetFileList(map);
    };
    if (!RunStep(ScanStep::ListingFiles, listFiles, callbacks, result)) return result;

    Notify(callbacks.onStepStarted, ScanStep::NamingFiles);
    result.rows = NameDeletedFiles(drive, map);
    Notify(callbacks.onStepDone, ScanStep::NamingFiles);
    return result;
}

}  // namespace

ScanResult ScanVolume(CNTFSDrive& drive, const std::string& source, DeletedFileHashMap& map,
                      const ScanCallbacks& callbacks) {
    return Scan(drive, [&] { return drive.ReadVolume(source); }, map, callbacks);
}

ScanResult ScanVolume(CNTFSDrive& drive, std::unique_ptr<platform::VolumeSource> source, DeletedFileHashMap& map,
                      const ScanCallbacks& callbacks) {
    return Scan(drive, [&] { return drive.ReadVolume(std::move(source)); }, map, callbacks);
}

std::vector<ScanRow> NameDeletedFiles(CNTFSDrive& drive, const DeletedFileHashMap& map) {
    // Sorted on the map's own keys: comparing through the pointers would
    // visit every record in the order the hash map scattered them.
    std::vector<std::pair<std::uint32_t, FileDetail*>> records(map.begin(), map.end());
    std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    RecycleBinNames recycleBin(drive, map);
    std::vector<ScanRow> rows;
    rows.reserve(records.size());
    for (const auto& [number, detail] : records) rows.push_back({detail, recycleBin.Restore(*detail)});
    return rows;
}

}  // namespace kalvero
