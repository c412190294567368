// The walk over the MFT that a scan makes: records cut into blocks that up
// to two threads take in turn, each block's finds kept apart and joined in
// block order (so the result does not depend on which thread took which
// block), and the storage that keeps every FileDetail handed out.
#pragma once

#include "mft/ClaimsByAge.h"
#include "mft/FileDetail.h"
#include "mft/MftImage.h"
#include "ntfs/Attribute.h"
#include "platform/PlatformDevice.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kalvero {

// Keeps every FileDetail ever handed out, in chunks so that pointers stay
// valid and a scan of a large volume costs few allocations.
class DetailStore {
public:
    DetailStore() = default;
    DetailStore(const DetailStore&) = delete;
    DetailStore& operator=(const DetailStore&) = delete;
    ~DetailStore();
    FileDetail* Keep(FileDetail&& detail);
    // Takes over `other`'s details; their pointers stay valid.
    void Adopt(DetailStore&& other);

private:
    struct Chunk {
        platform::LargeBuffer memory;
        std::size_t used = 0;   // details constructed in it
    };
    std::vector<Chunk> m_chunks;
};

// A folder's record as the walk met it, live or deleted.
struct FolderRecord {
    std::uint64_t number = 0;
    std::uint64_t parentReference = 0;
    std::uint16_t sequence = 0;
    bool inUse = false;
    std::string name;
};

// A Recycle Bin companion ("$I...") the walk met, in use or deleted.
struct RecycleCompanion {
    std::uint32_t recordNumber = 0;
    std::uint64_t parentReference = 0;
    bool inUse = false;
    std::string name;
};

// A deleted file whose clusters were judged by the $Bitmap: the share it
// found intact, and the file as listed (null for one that is not listed but
// may have been written over another).
struct ClaimedFile {
    FileDetail* detail = nullptr;
    ClusterShare share;
};

// What one block of records gave.
struct BlockFinds {
    std::vector<FileDetail*> files;
    std::vector<FolderRecord> folders;
    std::vector<RecycleCompanion> companions;
    // The deleted files' clusters, numbered as `claimed`.
    ClaimsByAge claims;
    std::vector<ClaimedFile> claimed;
    // Records a piece of whose description the source failed to give.
    std::uint64_t partsUnreadable = 0;
};

// Looks at the records the walk hands it; one per thread.
class RecordVisitor {
public:
    virtual ~RecordVisitor() = default;
    // Whether a file in use (most of a volume's records) is wanted after
    // all; asked before the fixups, from the raw bytes.
    virtual bool WantsInUse(std::span<const std::uint8_t> /*raw*/) { return false; }
    // `record` is fixed up; its header says it is a base record that is
    // not in use, a folder, or a file in use that WantsInUse took.
    virtual void Visit(std::uint64_t number, std::span<const std::uint8_t> record, const RecordHeader& header,
                       BlockFinds& finds, DetailStore& store) = 0;
};

struct WalkResult {
    std::vector<BlockFinds> blocks;   // in record order
    std::uint64_t walked = 0;         // record slots looked at
    std::uint64_t skipped = 0;        // empty or damaged
    std::uint64_t unreadable = 0;     // the source failed
    Status firstError = 0;            // of the first unreadable record
    std::uint64_t partsUnreadable = 0;   // the blocks' partsUnreadable, summed by the listing
};

// Walks records [first, end) of `image`, on two threads when it is large
// enough to repay a second. `progress` is called from the calling thread.
// ERROR_NOT_ENOUGH_MEMORY, with nothing kept, when memory runs out on
// either thread; the image's Failure(), with nothing kept, when the source
// it reads in place shrank or failed during the walk.
[[nodiscard]] Status WalkMft(const MftImage& image, std::uint64_t first, std::uint64_t end,
             const std::function<std::unique_ptr<RecordVisitor>()>& makeVisitor, DetailStore& store,
             const std::function<void(std::uint64_t done, std::uint64_t total)>& progress, WalkResult& result);

}  // namespace kalvero
