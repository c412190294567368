/*
 * Recognises a file that starts with MFT record 0 and describes it in MftFileInfo. IsMftFile
 * checks the header's sizes, copies exactly one record, applies fixups and parses the header. It
 * then walks the attributes for a resident $FILE_NAME of "$MFT" and for the unnamed $DATA starting
 * at VCN 0, whose runs give the cluster size. `info` is written only when the whole check passes.
 */
#include "source/MftFile.h"

#include "core/ByteReader.h"
#include "core/CheckedMath.h"
#include "ntfs/Attribute.h"
#include "ntfs/BootSector.h"
#include "ntfs/DataRuns.h"
#include "ntfs/Fixups.h"

#include <bit>
#include <vector>

namespace kalvero {

namespace {

// The smallest cluster Windows formats (the largest is kMaxClusterSize).
constexpr std::uint64_t kMinClusterSize = 512;

bool NamedMft(const AttributeHeader& a) {
    // $FILE_NAME: name length (UTF-16 units) at 0x40, the name at 0x42.
    const ByteReader value(a.value);
    // The length must be exactly 4 UTF-16 units, and "$MFT" in UTF-16LE is 8 bytes.
    return value.ReadU8(0x40) == 4 && value.Equals(0x42, "$\0M\0F\0T\0", 8);
}

}  // namespace

bool IsMftFile(std::span<const std::uint8_t> head, std::uint64_t fileSize, MftFileInfo& info) {
    const ByteReader r(head);
    if (!r.Equals(0, "FILE", 4)) return false;
    const auto allocated = r.ReadU32LittleEndian(0x1C);
    const auto used = r.ReadU32LittleEndian(0x18);
    if (!allocated || !used) return false;
    const std::uint64_t size = *allocated;
    // The record must lie wholly inside both `head` and the file.
    if (size < kMinRecordSize || size > kMaxRecordSize || !std::has_single_bit(size) || size > fileSize ||
        !r.Has(0, size) || *used > size)
        return false;
    // Fixups rewrite the record's bytes, so they work on a copy of the const `head`.
    std::vector<std::uint8_t> record(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(size));
    if (!ApplyRecordFixups(record)) return false;
    // Record 0 is the $MFT's own: a base record in use.
    auto header = ParseRecordHeader(record);
    if (!header || header->baseRecord != 0 || !(header->flags & kRecordInUse)) return false;
    bool named = false;
    std::uint32_t cluster = 0;
    AttributeWalker walker(record);
    while (auto a = walker.Next()) {
        if (a->type == ATTR_FILE_NAME && !a->nonResident && NamedMft(*a)) named = true;
        if (a->type == ATTR_DATA && a->IsUnnamed() && a->nonResident && a->firstVcn == 0) {
            std::vector<DataRun> runs;
            std::uint64_t clusters = 0;
            if (DecodeRunList(a->runList, 0, runs)) {
                for (const DataRun& run : runs) {
                    auto sum = CheckedAdd(clusters, run.length);
                    if (!sum) {
                        // If the run lengths overflow, the count becomes 0 and no cluster size is
                        // taken.
                        clusters = 0;
                        break;
                    }
                    clusters = *sum;
                }
            }
            // For example, 262144 allocated bytes over 64 clusters gives 4096 bytes per cluster.
            const std::uint64_t bytes = clusters ? a->allocatedSize / clusters : 0;
            if (clusters && a->allocatedSize % clusters == 0 && bytes >= kMinClusterSize && bytes <= kMaxClusterSize &&
                std::has_single_bit(bytes))
                cluster = static_cast<std::uint32_t>(bytes);
        }
    }
    if (!named) return false;
    info.recordSize = size;
    // A partial record at the end is not counted: 10000 bytes of 1024-byte records gives 9.
    info.recordCount = fileSize / size;
    // This is 0 unless some $DATA gave a sound size; a later one that qualifies overrides an
    // earlier one.
    info.bytesPerCluster = cluster;
    return true;
}

}  // namespace kalvero
