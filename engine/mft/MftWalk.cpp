#include "mft/MftWalk.h"

#include "core/Log.h"
#include "ntfs/Fixups.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace kalvero {

namespace {

constexpr std::size_t kDetailChunkBytes = 2 * 1024 * 1024;
// The walk goes in blocks of about this many bytes of records: small enough
// that progress, reported after each, comes well within 200 ms even from a
// slow disk, large enough that reading them costs few calls.
constexpr std::uint64_t kWalkBlockBytes = 1024 * 1024;
constexpr std::uint64_t kMinBlockRecords = 16;
// Below this many blocks a second thread costs more than it saves.
constexpr std::size_t kMinBlocksForHelper = 8;

struct Walker {
    std::unique_ptr<RecordVisitor> visitor;
    RecordBlock block;
    std::vector<std::uint8_t> record;   // a record being fixed up, reused
    DetailStore details;
    std::uint64_t skipped = 0;
    std::uint64_t unreadable = 0;
    Status firstError = 0;
};

struct WalkPlan {
    const MftImage* image = nullptr;
    std::uint64_t first = 0;
    std::uint64_t end = 0;
    std::uint64_t blockRecords = 0;
    std::vector<BlockFinds>* finds = nullptr;   // per block
    std::atomic<std::uint64_t> nextBlock{0};
    std::atomic<std::uint64_t> recordsDone{0};
};

void WalkBlock(const WalkPlan& plan, std::uint64_t first, std::uint64_t end, Walker& walker, BlockFinds& finds) {
    const auto recordSize = static_cast<std::size_t>(plan.image->RecordSize());
    RecordBlock& block = walker.block;
    plan.image->LoadBlock(first, end, block);
    for (std::uint64_t n = first; n < end; ++n) {
        const auto i = static_cast<std::size_t>(n - first);
        std::span<const std::uint8_t> rec = block.bytes.subspan(i * recordSize, recordSize);
        const RecordState state = block.states[i];
        if (state == RecordState::Unreadable) {
            ++walker.unreadable;
            if (walker.firstError == 0) walker.firstError = block.firstError;
            continue;
        }
        // An empty or damaged slot hides nothing behind it: skip and go on.
        if (state == RecordState::Damaged || (!block.fixedUp && std::memcmp(rec.data(), "FILE", 4) != 0)) {
            ++walker.skipped;
            continue;
        }
        // Files in use and extension records are never listed, and most of
        // a volume's records are one or the other, so test before parsing.
        // Folders are wanted live or deleted: they give the paths. (The
        // header's fields lie before the first stride's protected tail.)
        auto header = ParseRecordHeader(rec);
        if (!header || header->baseRecord != 0) continue;
        if ((header->flags & kRecordInUse) && !(header->flags & kRecordIsDirectory) && !walker.visitor->WantsInUse(rec))
            continue;
        // Records read from the source are fixed up here, in the walk's own
        // copy: the block may be the source's own pages.
        if (!block.fixedUp) {
            walker.record.assign(rec.begin(), rec.end());
            if (!ApplyRecordFixups(walker.record)) {
                ++walker.skipped;
                continue;
            }
            rec = walker.record;
        }
        walker.visitor->Visit(n, rec, *header, finds, walker.details);
    }
}

// Walks blocks until none is left, starting with `reserved` when it is one
// this thread was given before the helper started.
void WalkRecords(WalkPlan& plan, Walker& walker, const std::function<void(std::uint64_t, std::uint64_t)>* progress,
                 std::optional<std::uint64_t> reserved = std::nullopt) {
    for (;;) {
        const std::uint64_t block = reserved ? *std::exchange(reserved, std::nullopt) : plan.nextBlock.fetch_add(1);
        if (block >= plan.finds->size()) return;
        const std::uint64_t first = plan.first + block * plan.blockRecords;
        const std::uint64_t end = std::min(plan.end, first + plan.blockRecords);
        WalkBlock(plan, first, end, walker, (*plan.finds)[static_cast<std::size_t>(block)]);
        const std::uint64_t done = plan.recordsDone.fetch_add(end - first) + (end - first);
        if (progress && *progress) (*progress)(plan.first + done, plan.end);
    }
}

}  // namespace

DetailStore::~DetailStore() {
    for (Chunk& chunk : m_chunks) {
        auto* details = reinterpret_cast<FileDetail*>(chunk.memory.get());
        std::destroy(details, details + chunk.used);
    }
}

FileDetail* DetailStore::Keep(FileDetail&& detail) {
    // Chunks come from the large-page allocator: a scan keeps tens of
    // megabytes of details, and fresh memory faulted in page by page cost
    // more than the parsing that fills it.
    constexpr std::size_t kPerChunk = kDetailChunkBytes / sizeof(FileDetail);
    if (m_chunks.empty() || m_chunks.back().used == kPerChunk) {
        platform::LargeBuffer memory = platform::AllocateLargeBuffer(kDetailChunkBytes);
        if (!memory) throw std::bad_alloc();
        m_chunks.push_back({std::move(memory), 0});
    }
    Chunk& chunk = m_chunks.back();
    FileDetail* slot = reinterpret_cast<FileDetail*>(chunk.memory.get()) + chunk.used;
    std::construct_at(slot, std::move(detail));
    ++chunk.used;
    return slot;
}

void DetailStore::Adopt(DetailStore&& other) {
    // The last chunk stays the one with room, if any.
    auto at = m_chunks.empty() ? m_chunks.end() : m_chunks.end() - 1;
    m_chunks.insert(at, std::make_move_iterator(other.m_chunks.begin()), std::make_move_iterator(other.m_chunks.end()));
    other.m_chunks.clear();
}

namespace {

Status WalkAll(const MftImage& image, std::uint64_t first, std::uint64_t end,
             const std::function<std::unique_ptr<RecordVisitor>()>& makeVisitor, DetailStore& store,
             const std::function<void(std::uint64_t done, std::uint64_t total)>& progress, WalkResult& result) {
    WalkPlan plan;
    plan.image = &image;
    plan.first = first;
    plan.end = end;
    plan.blockRecords = std::max<std::uint64_t>(kMinBlockRecords, kWalkBlockBytes / image.RecordSize());
    result.blocks.resize(static_cast<std::size_t>((end - first + plan.blockRecords - 1) / plan.blockRecords));
    plan.finds = &result.blocks;

    // A second thread takes blocks too when the MFT is large enough to
    // repay starting it: once the MFT's pages are cached or read, the walk
    // is bound by memory and parsing, not by the disk.
    Walker mine;
    mine.visitor = makeVisitor();
    Walker other;
    std::exception_ptr otherFailure;
    std::thread helper;
    // The first block is this thread's whatever the scheduler does: progress
    // is reported between this thread's blocks, so the user sees some before
    // the end even when the helper would have taken every other block.
    const std::uint64_t firstBlock = plan.nextBlock.fetch_add(1);
    if (result.blocks.size() >= kMinBlocksForHelper && std::thread::hardware_concurrency() > 1) {
        other.visitor = makeVisitor();
        try {
            helper = std::thread([&plan, &other, &otherFailure] {
                try {
                    WalkRecords(plan, other, nullptr);
                } catch (...) {
                    otherFailure = std::current_exception();
                    plan.nextBlock = plan.finds->size();
                }
            });
        } catch (const std::system_error&) {
            // No second thread: this one walks it all.
        }
    }
    // Whatever ends this function, the helper is stopped and joined first:
    // it works on this frame's plan.
    struct JoinAtExit {
        std::thread& thread;
        WalkPlan& plan;
        ~JoinAtExit() {
            if (!thread.joinable()) return;
            plan.nextBlock = plan.finds->size();
            thread.join();
        }
    } joinAtExit{helper, plan};

    // This thread walks too and reports progress between its blocks; they
    // are small enough that a report comes every few milliseconds.
    WalkRecords(plan, mine, &progress, firstBlock);
    if (helper.joinable()) helper.join();
    if (otherFailure) std::rethrow_exception(otherFailure);
    // Records of a source that shrank or failed under the walk read as
    // zeros from there on: nothing found is kept, the caller hears why.
    if (Status failure = image.Failure(); failure != 0) return failure;
    store.Adopt(std::move(mine.details));
    store.Adopt(std::move(other.details));
    result.walked = end - first;
    result.skipped = mine.skipped + other.skipped;
    result.unreadable = mine.unreadable + other.unreadable;
    result.firstError = mine.firstError != 0 ? mine.firstError : other.firstError;
    return 0;
}

}  // namespace

Status WalkMft(const MftImage& image, std::uint64_t first, std::uint64_t end,
               const std::function<std::unique_ptr<RecordVisitor>()>& makeVisitor, DetailStore& store,
               const std::function<void(std::uint64_t done, std::uint64_t total)>& progress, WalkResult& result) {
    result = WalkResult{};
    // Memory running out on the helper thread comes back here as its
    // exception, once the helper has been joined; either way the walk's
    // own details are gone with it, and the caller gets a status.
    Status rc = 0;
    try {
        rc = WalkAll(image, first, end, makeVisitor, store, progress, result);
    } catch (const std::bad_alloc&) {
        rc = ERROR_NOT_ENOUGH_MEMORY_CODE;
    }
    if (rc == 0) return 0;
    result = WalkResult{};
    if (rc != ERROR_NOT_ENOUGH_MEMORY_CODE)
        log::Error(log::Format("The source changed under the scan while its MFT was read (%s); nothing it found is "
                               "kept.", StatusText(rc).c_str()));
    return rc;
}

}  // namespace kalvero
