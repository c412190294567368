// The scan shared by every front end: open and read the volume, list its
// deleted files, give Recycle Bin files their names back, and hand the files
// out in record-number order, so that two scans of one volume list alike.
#pragma once

#include "core/ErrorCodes.h"
#include "deep/DeepPass.h"
#include "mft/FileDetail.h"
#include "platform/PlatformDevice.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kalvero {

class CNTFSDrive;

enum class ScanStep { ReadingVolume, ListingFiles, NamingFiles, DeepScanning };

struct ScanCallbacks {
    // Before each step.
    std::function<void(ScanStep step)> onStepStarted;
    // After a step that succeeded (the naming step cannot fail).
    std::function<void(ScanStep step)> onStepDone;
    // Polled after reading the volume and after listing its files; true ends
    // the run there. Polled during the deep scan too, which then ends keeping
    // what it found.
    std::function<bool()> stopRequested;
    // The deep scan's progress: share of the volume, files found, time left.
    std::function<void(const deep::PassProgress& progress)> onDeepProgress;
};

struct ScanOptions {
    // After the quick scan, the deep scan: the free space read for what no
    // record of the current MFT describes.
    bool deep = false;
};

struct ScanRow {
    FileDetail* detail = nullptr;
    // The name was given back from a Recycle Bin companion.
    bool recycleBin = false;
};

struct ScanResult {
    // 0, or the code of the step that failed (reading the volume, or
    // listing on a drive that could not be read).
    Status status = 0;
    ScanStep failedStep = ScanStep::ReadingVolume;
    bool stopped = false;
    // The quick scan's files in record order, then the deep scan's finds in
    // the order they lie on the volume.
    std::vector<ScanRow> rows;
    // MFT records the source did not give (a bad spot, an image cut short,
    // a partition smaller than its volume): the source could not be read
    // whole, and the files those records describe are missing from `rows`.
    std::uint64_t unreadableRecords = 0;
    // Records whose attribute list or extension records the source did not
    // give: their files are listed, their data as damaged.
    std::uint64_t partlyUnreadableRecords = 0;
    // What the deep scan read and found, when it ran.
    bool deepRan = false;
    deep::PassResult pass;
    std::uint64_t deepFinds = 0;
};

// Reads `source` (a block device or an image file) into `drive` and fills
// `map`, cleared first, with its deleted files. The map keeps its records
// after the run; the rows point into it.
ScanResult ScanVolume(CNTFSDrive& drive, const std::string& source, DeletedFileHashMap& map,
                      const ScanCallbacks& callbacks, const ScanOptions& options = {});
// The same on a source that is already open (tests).
ScanResult ScanVolume(CNTFSDrive& drive, std::unique_ptr<platform::VolumeSource> source, DeletedFileHashMap& map,
                      const ScanCallbacks& callbacks, const ScanOptions& options = {});

// The last step on its own: Recycle Bin files renamed in place from their
// companions (RecycleBinNames chooses among them), then the map's records in
// record-number order.
std::vector<ScanRow> NameDeletedFiles(CNTFSDrive& drive, const DeletedFileHashMap& map);

}  // namespace kalvero
