/*
 * Builds the MFT images the walk reads records from. InMemoryImage owns a zeroed buffer with one
 * state per record, and fixes up each Ok record once in its constructor. InPlaceImage keeps the
 * runs and either maps the source or reads through the streamer on demand, fixing records up in
 * the caller's scratch. LoadMftIntoMemory fills the buffer piece by piece through ReadTolerantly,
 * so a bad spot costs only its own records. StreamMftIntoMemory streams through the layout
 * instead, and marks the records past a source end as Unreadable.
 */
#include "mft/MftImage.h"

#include "core/CheckedMath.h"
#include "core/Log.h"
#include "ntfs/Fixups.h"
#include "platform/PlatformDevice.h"

#include <algorithm>
#include <optional>

namespace kalvero {

namespace {

// The load reads in pieces of about this size, reporting progress after each.
constexpr std::uint64_t kLoadPieceBytes = 1024 * 1024;

// Reads `piece` from `offset` of the MFT; where the whole won't come it is
// read record by record, and what stays unreadable is zeroed and marked.
// Returns the records that could not be read.
std::uint64_t ReadTolerantly(const DataStreamer& streamer, std::span<const DataRun> runs, std::uint64_t recordSize,
                             std::uint64_t offset, std::span<std::uint8_t> piece, std::span<RecordState> states,
                             Status& firstError) {
    // States start as Ok; when the whole piece reads at once the function returns here, so the
    // record-by-record retry runs only after a failed piece.
    std::fill(states.begin(), states.end(), RecordState::Ok);
    if (streamer.ReadAt(runs, offset, piece) == 0) return 0;
    std::uint64_t unreadable = 0;
    // `r` steps through bytes and `i` through states. The min clips a trailing partial record.
    // Example: imageSize 5000 and recordSize 1024 give four states, and a fifth slice of 904 bytes
    // whose `i` of 4 the bound check below skips.
    for (std::uint64_t r = 0, i = 0; r < piece.size(); r += recordSize, ++i) {
        std::span<std::uint8_t> rec = piece.subspan(
            static_cast<std::size_t>(r), static_cast<std::size_t>(std::min<std::uint64_t>(recordSize, piece.size() - r)));
        if (Status rc = streamer.ReadAt(runs, offset + r, rec); rc != 0) {
            std::fill(rec.begin(), rec.end(), std::uint8_t{0});
            if (i < states.size()) states[static_cast<std::size_t>(i)] = RecordState::Unreadable;
            ++unreadable;
            // Only the first failure is kept; later ones are counted but not reported.
            if (firstError == 0) firstError = rc;
        }
    }
    return unreadable;
}

class InMemoryImage : public MftImage {
public:
    InMemoryImage(platform::LargeBuffer image, std::uint64_t recordSize, std::uint64_t imageSize,
                  std::vector<RecordState> states, std::uint64_t unreadable, Status firstError)
        : MftImage(recordSize, imageSize), m_image(std::move(image)), m_states(std::move(states)),
          m_unreadable(unreadable), m_firstError(firstError) {
        // Fixups once, for the whole life of the image.
        for (std::size_t i = 0; i < m_states.size(); ++i) {
            // Unreadable records are left zeroed and never fixed up; an Ok record whose fixups
            // fail becomes Damaged for good.
            if (m_states[i] != RecordState::Ok) continue;
            std::span<std::uint8_t> rec(m_image.get() + i * recordSize, static_cast<std::size_t>(recordSize));
            if (!ApplyRecordFixups(rec)) m_states[i] = RecordState::Damaged;
        }
    }

    // Scratch is not used: the answer is a span into the image, valid as long as the image lives.
    RecordRead Read(std::uint64_t n, std::vector<std::uint8_t>&) const override {
        if (n >= RecordCount()) return RecordRead::Bad();
        switch (m_states[static_cast<std::size_t>(n)]) {
        case RecordState::Ok:
            return RecordRead::Good({m_image.get() + n * RecordSize(), static_cast<std::size_t>(RecordSize())});
        // Reports the load's first error, which need not be this record's own.
        case RecordState::Unreadable: return RecordRead::Failed(m_firstError);
        default: return RecordRead::Bad();
        }
    }

    // `first` and `end` are used as given; bytes and states point into or copy from this image,
    // and `storage` is left untouched.
    void LoadBlock(std::uint64_t first, std::uint64_t end, RecordBlock& block) const override {
        block.first = first;
        block.fixedUp = true;
        block.firstError = m_firstError;
        // No copy: the block views the image itself, already fixed up.
        block.bytes = {m_image.get() + first * RecordSize(), static_cast<std::size_t>((end - first) * RecordSize())};
        block.states.assign(m_states.begin() + static_cast<std::ptrdiff_t>(first),
                            m_states.begin() + static_cast<std::ptrdiff_t>(end));
    }

    std::uint64_t UnreadableAtLoad() const override { return m_unreadable; }

private:
    platform::LargeBuffer m_image;
    std::vector<RecordState> m_states;
    std::uint64_t m_unreadable;
    Status m_firstError;
};

// The source's pieces that hold the image, end to end; nothing when a run
// is a hole (an MFT never has one: damage, read the careful way).
std::vector<platform::SourcePiece> ImagePieces(const DataStreamer& streamer, std::span<const DataRun> runs,
                                               std::uint64_t imageSize) {
    std::vector<platform::SourcePiece> pieces;
    const VolumeGeometry& geometry = streamer.Geometry();
    std::uint64_t covered = 0;
    for (const DataRun& run : runs) {
        if (covered >= imageSize) break;
        // A sparse run resolves to nothing, so the loop returns empty on the next line.
        auto range = run.sparse ? std::nullopt : ResolveRun(run, geometry);
        auto start = CheckedMul(run.vcn, geometry.bytesPerCluster);
        // Each run must begin where the previous one ended, in VCN order; a gap, an unresolvable
        // run or an overflowing start gives no pieces, and the image is then read through the
        // streamer.
        if (!range || !start || *start != covered) return {};
        // The last run is clipped so the pieces add up to exactly imageSize.
        const std::uint64_t length = std::min(range->length, imageSize - covered);
        pieces.push_back({range->offset, length});
        covered += length;
    }
    // Runs ending short of the image also give no pieces.
    if (covered != imageSize) return {};
    return pieces;
}

class InPlaceImage : public MftImage {
public:
    InPlaceImage(const DataStreamer& streamer, std::vector<DataRun> runs, std::uint64_t recordSize,
                 std::uint64_t imageSize)
        : MftImage(recordSize, imageSize), m_streamer(streamer), m_runs(std::move(runs)) {
        // Seen in place, the records cost neither a copy out of the
        // system's cache nor fresh memory; the walk copies only those it
        // parses, to fix them up.
        if (platform::VolumeSource* volume = streamer.Volume()) {
            const std::vector<platform::SourcePiece> pieces = ImagePieces(streamer, m_runs, imageSize);
            // With no pieces m_view stays empty, and Read and LoadBlock go through the streamer
            // instead.
            if (!pieces.empty()) m_view = volume->Map(pieces);
        }
    }

    RecordRead Read(std::uint64_t n, std::vector<std::uint8_t>& scratch) const override {
        if (n >= RecordCount()) return RecordRead::Bad();
        const auto recordSize = static_cast<std::size_t>(RecordSize());
        if (m_view) {
            const auto bytes = m_view->Bytes().subspan(static_cast<std::size_t>(n) * recordSize, recordSize);
            // The record is copied because ApplyRecordFixups writes into its buffer, and the view
            // is read-only.
            scratch.assign(bytes.begin(), bytes.end());
            if (Status failure = m_view->Failure(); failure != 0) return RecordRead::Failed(failure);
        } else {
            scratch.resize(recordSize);
            if (Status rc = m_streamer.ReadAt(m_runs, n * RecordSize(), scratch); rc != 0)
                return RecordRead::Failed(rc);
        }
        // A record whose fixups fail answers Bad, on both the mapped and the read path.
        if (!ApplyRecordFixups(scratch)) return RecordRead::Bad();
        return RecordRead::Good(scratch);
    }

    void LoadBlock(std::uint64_t first, std::uint64_t end, RecordBlock& block) const override {
        block.first = first;
        // Blocks from this image are never fixed up here; the walk fixes up its own copies of the
        // records it parses.
        block.fixedUp = false;
        block.firstError = 0;
        const auto recordSize = static_cast<std::size_t>(RecordSize());
        const auto count = static_cast<std::size_t>(end - first);
        if (m_view) {
            block.bytes = m_view->Bytes().subspan(static_cast<std::size_t>(first) * recordSize, count * recordSize);
            // Mapped records are all marked Ok; a failure of the source shows only through
            // Failure().
            block.states.assign(count, RecordState::Ok);
            return;
        }
        block.storage.resize(count * recordSize);
        block.states.resize(count);
        block.bytes = block.storage;
        // Read tolerantly into the walker's own storage: unreadable records are zeroed and marked,
        // and the block records the first error.
        ReadTolerantly(m_streamer, m_runs, RecordSize(), first * RecordSize(), block.storage, block.states,
                       block.firstError);
    }

    // Only the mapped path can report a failure after construction; the read path reports per
    // record through LoadBlock and Read.
    Status Failure() const override { return m_view ? m_view->Failure() : 0; }

private:
    DataStreamer m_streamer;
    std::vector<DataRun> m_runs;
    std::unique_ptr<platform::MappedRegion> m_view;
};

platform::LargeBuffer ImageBuffer(std::uint64_t imageSize, Status& error) {
    // Zeroed: whatever no read reaches reads as empty slots.
    platform::LargeBuffer image = platform::AllocateLargeBuffer(static_cast<std::size_t>(imageSize));
    // On failure the empty buffer is returned with `error` set, and the callers return null.
    if (!image) {
        log::Error(log::Format("Not enough memory for an MFT of %llu bytes.", static_cast<unsigned long long>(imageSize)));
        error = ERROR_NOT_ENOUGH_MEMORY_CODE;
    }
    return image;
}

}  // namespace

std::unique_ptr<MftImage> LoadMftIntoMemory(const DataStreamer& streamer, std::span<const DataRun> runs,
                                            std::uint64_t recordSize, std::uint64_t imageSize,
                                            const MftProgressFn& progress, Status& error) {
    error = 0;
    platform::LargeBuffer image = ImageBuffer(imageSize, error);
    if (!image) return nullptr;
    const std::uint64_t count = imageSize / recordSize;
    std::vector<RecordState> states(static_cast<std::size_t>(count), RecordState::Ok);
    // A piece is a whole number of records, at least one. Example: 1024-byte records give 1024 per
    // piece (1 MiB), 4096-byte records give 256, and a record over 1 MiB gives one.
    const std::uint64_t piece = std::max<std::uint64_t>(1, kLoadPieceBytes / recordSize) * recordSize;
    std::uint64_t unreadable = 0;
    Status firstError = 0;
    for (std::uint64_t offset = 0; offset < imageSize; offset += piece) {
        const std::uint64_t length = std::min(piece, imageSize - offset);
        const std::uint64_t firstRecord = offset / recordSize;
        // Clipped to the record count, so a trailing partial record gets no state of its own.
        const std::uint64_t records = std::min<std::uint64_t>((length + recordSize - 1) / recordSize, count - firstRecord);
        unreadable += ReadTolerantly(streamer, runs, recordSize, offset,
                                     {image.get() + offset, static_cast<std::size_t>(length)},
                                     std::span<RecordState>(states).subspan(static_cast<std::size_t>(firstRecord),
                                                                            static_cast<std::size_t>(records)),
                                     firstError);
        // Progress is reported after each piece, in bytes.
        if (progress) progress(offset + length, imageSize);
    }
    // The compare uses the rounded-up count, partial trailing record included; the load fails only
    // when every one of them was unreadable.
    if (unreadable == (imageSize + recordSize - 1) / recordSize) {
        log::Error(log::Format("ReadRaw returned error code %u .", firstError));
        error = firstError;
        return nullptr;
    }
    if (unreadable != 0)
        log::Error(log::Format("%llu MFT records could not be read from the source; they are skipped.",
                               static_cast<unsigned long long>(unreadable)));
    return std::make_unique<InMemoryImage>(std::move(image), recordSize, imageSize, std::move(states), unreadable,
                                           firstError);
}

std::unique_ptr<MftImage> StreamMftIntoMemory(DataStreamer& streamer, const StreamLayout& layout,
                                              std::uint64_t recordSize, std::uint64_t imageSize, Status& error) {
    error = 0;
    platform::LargeBuffer image = ImageBuffer(imageSize, error);
    if (!image) return nullptr;
    // The sink writes straight into the zeroed image; whatever the stream doesn't reach stays
    // zero.
    BufferSink sink({image.get(), static_cast<std::size_t>(imageSize)});
    Status rc = streamer.StreamTo(layout, sink);
    // Runs that stop short of the recorded size, or an image cut off in the
    // middle of the MFT, leave zeros: the records before them are still
    // worth listing. An MFT of which nothing could be read is not a volume
    // without deleted files; that, and a failing device, end the load.
    const std::uint64_t count = imageSize / recordSize;
    std::vector<RecordState> states(static_cast<std::size_t>(count), RecordState::Ok);
    std::uint64_t unreadable = 0;
    // Only a short source or corrupt runs are tolerated; any other error ends the load.
    if (rc == ERROR_HANDLE_EOF_CODE || rc == ERROR_FILE_CORRUPT_CODE) {
        // Less than one record arrived, so nothing is worth listing.
        if (streamer.BytesRead() < recordSize) {
            error = rc;
            return nullptr;
        }
        if (rc == ERROR_HANDLE_EOF_CODE) {
            log::Error("The source ends inside the MFT; the records past its end are read as empty.");
            // Records the source ended before are not empty slots but
            // records it did not give: the scan says it could not read them.
            for (std::uint64_t n = streamer.SourceFailedAt() / recordSize; n < count; ++n, ++unreadable)
                states[static_cast<std::size_t>(n)] = RecordState::Unreadable;
        }
    } else if (rc != 0) {
        error = rc;
        return nullptr;
    }
    // The error handed on is rc only when records were marked; a corrupt layout leaves every
    // record Ok and no error.
    return std::make_unique<InMemoryImage>(std::move(image), recordSize, imageSize, std::move(states), unreadable,
                                           unreadable != 0 ? rc : 0);
}

std::unique_ptr<MftImage> MftInPlace(const DataStreamer& streamer, std::vector<DataRun> runs, std::uint64_t recordSize,
                                     std::uint64_t imageSize) {
    // Nothing is read here; the constructor only tries to map the source.
    return std::make_unique<InPlaceImage>(streamer, std::move(runs), recordSize, imageSize);
}

}  // namespace kalvero
