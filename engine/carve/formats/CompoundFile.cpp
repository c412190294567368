/*
 * Opens an OLE2 compound file at the start of a carve source, checks it whole, and reads its
 * streams back out. Open reads the 512-byte header, collects the allocation table's own sectors
 * from the header and the DIFAT chain, loads the table, and takes the file's length from the last
 * sector in use. It then walks the directory, the mini table, the root's mini stream and each
 * stream with Chain, sharing one `used` bitmap, so any sector claimed twice fails the file.
 * `reason` is set before each stage, so a failure returns with that stage's message. ReadStream
 * takes an opened file and follows one stream's chain, walking the root's chain again to place
 * mini sectors.
 */
#include "carve/formats/CompoundFile.h"

#include "carve/formats/TextHints.h"
#include "core/ByteReader.h"
#include "core/CheckedMath.h"

#include <algorithm>
#include <cstring>

namespace kalvero::carve::cfb {

namespace {

// kFree and kNoStream share a value but live in different places: the first in table entries, the
// second in directory links.
constexpr std::uint32_t kFree = 0xFFFFFFFF, kEndOfChain = 0xFFFFFFFE, kFatSector = 0xFFFFFFFD,
                        kDifatSector = 0xFFFFFFFC, kNoStream = 0xFFFFFFFF;
// The header holds 109 table sector numbers from 0x4C: 0x4C + 4 × 109 = 512, the header's end.
constexpr std::uint64_t kHeaderDifat = 109;
// A 512-byte sector holds 4 entries and a 4096-byte sector holds 32.
constexpr std::uint64_t kEntrySize = 128;
// Streams shorter than miniCutoff are stored in 64-byte pieces inside the root's data, not in
// whole sectors.
constexpr std::uint64_t kMiniSectorSize = 64;
// An allocation table of this size maps 8 GiB of 512-byte sectors, far more
// than any Office file; a header asking for more is not one.
constexpr std::uint64_t kFatMax = 64ull << 20;
// A directory of this many entries is far past any document's.
constexpr std::uint64_t kEntriesMax = 1u << 20;

// Each marker value is at least 0xFFFFFFFC, which is past any table the kFatMax limit allows, so
// markers fail this test.
bool IsSector(std::uint32_t v, std::size_t count) { return v < count; }

// Sector 0 begins right after the header, so with 512-byte sectors sector 0 is at 512 and sector 3
// is at 2048.
std::uint64_t SectorOffset(std::uint32_t sector, std::uint32_t size) {
    return (static_cast<std::uint64_t>(sector) + 1) * size;
}

// Follows a chain from `start` through `table`, marking `used`; the sectors,
// or nothing on a loop, a shared or free sector, or more than `maxLength`.
std::optional<std::vector<std::uint32_t>> Chain(const std::vector<std::uint32_t>& table, std::vector<bool>& used,
                                                std::uint32_t start, std::uint64_t maxLength) {
    std::vector<std::uint32_t> out;
    std::uint32_t s = start;
    while (s != kEndOfChain) {
        // IsSector must run before `used[s]` is indexed. A free sector is caught one step later,
        // when its kFree link fails IsSector. A start of kEndOfChain gives an empty chain, not a
        // failure.
        if (!IsSector(s, table.size()) || used[s] || out.size() >= maxLength) return std::nullopt;
        used[s] = true;
        out.push_back(s);
        s = table[s];
    }
    return out;
}

// The length at 64 counts bytes including the UTF-16 terminator, so a 10-character name stores 22
// and 20 bytes are converted. A length under 2 or over 64 gives an empty name.
std::string EntryName(ByteReader r) {
    const std::uint16_t bytes = r.ReadU16LittleEndian(64).value_or(0);
    if (bytes < 2 || bytes > 64) return {};
    auto raw = r.Sub(0, bytes - 2);
    return Utf16ToUtf8(std::string_view(reinterpret_cast<const char*>(raw->Bytes().data()), raw->Size()), false);
}

}  // namespace

std::optional<CompoundFile> Open(CarveSource& source, std::string_view& reason) {
    reason = "the compound file's header is cut short";
    auto headerBytes = ReadBlock(source, 0, 512);
    if (!headerBytes) return std::nullopt;
    ByteReader h(*headerBytes);
    reason = "the compound file's header is not valid";
    const auto major = *h.ReadU16LittleEndian(0x1A);
    const auto shift = *h.ReadU16LittleEndian(0x1E);
    // The byte-order mark must be 0xFFFE, and the mini sector shift must be 6, since 2^6 matches
    // kMiniSectorSize.
    if (*h.ReadU16LittleEndian(0x1C) != 0xFFFE || *h.ReadU16LittleEndian(0x20) != 6) return std::nullopt;
    // Only two pairings pass: version 3 with 512-byte sectors and version 4 with 4096-byte
    // sectors.
    if (!((major == 3 && shift == 9) || (major == 4 && shift == 12))) return std::nullopt;
    CompoundFile file;
    file.sectorSize = 1u << shift;
    file.miniCutoff = *h.ReadU32LittleEndian(0x38);
    if (file.miniCutoff != 4096) return std::nullopt;
    const std::uint64_t fatSectors = *h.ReadU32LittleEndian(0x2C);
    const std::uint32_t firstDir = *h.ReadU32LittleEndian(0x30);
    const std::uint32_t firstMiniFat = *h.ReadU32LittleEndian(0x3C);
    const std::uint64_t miniFatSectors = *h.ReadU32LittleEndian(0x40);
    std::uint32_t difat = *h.ReadU32LittleEndian(0x44);
    const std::uint64_t difatSectors = *h.ReadU32LittleEndian(0x48);
    // This is the number of 32-bit entries per sector: 128 for 512-byte sectors, 1024 for
    // 4096-byte sectors.
    const std::uint64_t perSector = file.sectorSize / 4;
    // Sectors the source could hold at all: every count is checked against it.
    const std::uint64_t sectorsInSource = source.Size() / file.sectorSize;
    // With 512-byte sectors, kFatMax allows up to 131072 table sectors. An empty table is rejected
    // here too.
    if (fatSectors == 0 || fatSectors * file.sectorSize > kFatMax || fatSectors > sectorsInSource ||
        difatSectors > sectorsInSource)
        return std::nullopt;

    // The allocation table's own sectors: 109 in the header, the rest in the
    // DIFAT chain, whose last entry in each sector links the next.
    std::vector<std::uint32_t> fatList;
    std::vector<std::uint32_t> difatList;
    for (std::uint64_t i = 0; i < kHeaderDifat && fatList.size() < fatSectors; ++i)
        fatList.push_back(*h.ReadU32LittleEndian(0x4C + 4 * i));
    // Each DIFAT sector gives perSector − 1 numbers. With 512-byte sectors and 300 table sectors,
    // that is 109 from the header, 127 from the first DIFAT sector and 64 from the second. The
    // checks stop a chain that is longer than the header says, that leaves the source, or that
    // comes back on itself.
    for (std::uint64_t d = 0; fatList.size() < fatSectors; ++d) {
        reason = "the compound file's DIFAT is damaged";
        if (d >= difatSectors || difat >= sectorsInSource ||
            std::find(difatList.begin(), difatList.end(), difat) != difatList.end())
            return std::nullopt;
        difatList.push_back(difat);
        auto block = ReadBlock(source, SectorOffset(difat, file.sectorSize), file.sectorSize);
        if (!block) return std::nullopt;
        ByteReader r(*block);
        for (std::uint64_t i = 0; i + 1 < perSector && fatList.size() < fatSectors; ++i)
            fatList.push_back(*r.ReadU32LittleEndian(4 * i));
        // The link is read every time but followed only when more table sectors are still needed.
        difat = *r.ReadU32LittleEndian(4 * (perSector - 1));
    }

    reason = "the compound file's allocation table is damaged or cut short";
    file.fat.reserve(fatList.size() * perSector);
    for (std::uint32_t s : fatList) {
        // A table sector number is checked against the source before it is read, so a marker or a
        // far-off number never becomes an offset.
        if (s >= sectorsInSource) return std::nullopt;
        auto block = ReadBlock(source, SectorOffset(s, file.sectorSize), file.sectorSize);
        if (!block) return std::nullopt;
        ByteReader r(*block);
        for (std::uint64_t i = 0; i < perSector; ++i) file.fat.push_back(*r.ReadU32LittleEndian(4 * i));
    }
    const std::size_t count = file.fat.size();
    // The file ends with the last sector in use.
    std::size_t last = count;
    while (last > 0 && file.fat[last - 1] == kFree) --last;
    // A table that is entirely free has no sector in use, so there is no file to carve.
    if (last == 0) return std::nullopt;
    file.length = SectorOffset(static_cast<std::uint32_t>(last - 1), file.sectorSize) + file.sectorSize;
    reason = "the compound file runs past the end of the space";
    if (file.length > source.Size()) return std::nullopt;
    reason = "the compound file's allocation table is damaged";
    // Each sector that holds the table must be marked kFatSector in the table itself, and each
    // DIFAT sector must be marked kDifatSector.
    for (std::uint32_t s : fatList)
        if (s >= count || file.fat[s] != kFatSector) return std::nullopt;
    for (std::uint32_t s : difatList)
        if (s >= count || file.fat[s] != kDifatSector) return std::nullopt;
    // In the used range, each real link must land below `last` on a sector that is not free.
    // Markers are skipped.
    for (std::size_t i = 0; i < last; ++i) {
        const std::uint32_t v = file.fat[i];
        if (v == kFree || v == kEndOfChain || v == kFatSector || v == kDifatSector) continue;
        if (v >= last || file.fat[v] == kFree) return std::nullopt;
    }

    // The table's own sectors are marked in advance so no stream chain can claim them. This bitmap
    // is shared by every Chain call below.
    std::vector<bool> used(count, false);
    for (std::uint32_t s : fatList) used[s] = true;
    for (std::uint32_t s : difatList) used[s] = true;

    reason = "the compound file's directory is damaged";
    auto dir = Chain(file.fat, used, firstDir, last);
    // With 512-byte sectors, the entry cap allows a directory of up to 262144 sectors.
    if (!dir || dir->empty() || dir->size() * (file.sectorSize / kEntrySize) > kEntriesMax) return std::nullopt;
    for (std::uint32_t s : *dir) {
        auto block = ReadBlock(source, SectorOffset(s, file.sectorSize), file.sectorSize);
        if (!block) return std::nullopt;
        for (std::uint64_t at = 0; at < file.sectorSize; at += kEntrySize) {
            ByteReader r(std::span<const std::uint8_t>(*block).subspan(at, kEntrySize));
            Entry e;
            e.type = *r.ReadU8(0x42);
            // The type byte at 0x42 must be 0 (unused), 1, 2 or 5. Any other value rejects the
            // file.
            if (e.type != 0 && e.type != 1 && e.type != 2 && e.type != 5) return std::nullopt;
            e.name = EntryName(r);
            e.start = *r.ReadU32LittleEndian(0x74);
            // Version 3 keeps only a 32-bit size; version 4 reads all 64 bits.
            e.size = major == 3 ? *r.ReadU32LittleEndian(0x78) : *r.ReadU64LittleEndian(0x78);
            // Each of the three directory links must be kNoStream or an index inside the
            // directory. Unused entries are not checked.
            for (std::uint64_t link : {0x44u, 0x48u, 0x4Cu}) {
                const std::uint32_t v = *r.ReadU32LittleEndian(link);
                if (e.type != 0 && v != kNoStream && v >= dir->size() * (file.sectorSize / kEntrySize))
                    return std::nullopt;
            }
            file.entries.push_back(std::move(e));
        }
    }
    // The first entry must be the root, since the code below takes the mini stream from
    // entries[0].
    if (file.entries.empty() || file.entries[0].type != 5) return std::nullopt;

    // The mini stream (the root's data) and its table.
    reason = "the compound file's mini stream is damaged";
    const Entry& root = file.entries[0];
    // This rounds up to 64-byte pieces: a root size of 1000 gives 16 mini sectors.
    const std::uint64_t miniSectors = (root.size + kMiniSectorSize - 1) / kMiniSectorSize;
    std::vector<std::uint32_t> miniFatChain;
    if (miniFatSectors > 0) {
        // The mini table's chain must be exactly as long as the header says.
        auto chain = Chain(file.fat, used, firstMiniFat, miniFatSectors);
        if (!chain || chain->size() != miniFatSectors) return std::nullopt;
        for (std::uint32_t s : *chain) {
            auto block = ReadBlock(source, SectorOffset(s, file.sectorSize), file.sectorSize);
            if (!block) return std::nullopt;
            ByteReader r(*block);
            for (std::uint64_t i = 0; i < perSector; ++i) file.miniFat.push_back(*r.ReadU32LittleEndian(4 * i));
        }
    }
    if (root.size > 0) {
        // The root's chain must match its size: 1000 bytes in 512-byte sectors needs exactly 2
        // sectors.
        auto chain = Chain(file.fat, used, root.start, last);
        if (!chain || chain->size() != (root.size + file.sectorSize - 1) / file.sectorSize) return std::nullopt;
    }
    // The mini table must have an entry for every mini sector the root holds.
    if (miniSectors > file.miniFat.size()) return std::nullopt;

    reason = "a stream's sector chain does not fit its size";
    // The mini table gets its own bitmap, because its numbers index mini sectors, not file
    // sectors.
    std::vector<bool> miniUsed(file.miniFat.size(), false);
    for (std::size_t i = 1; i < file.entries.size(); ++i) {
        const Entry& e = file.entries[i];
        if (e.type != 2 || e.size == 0) continue;
        // A small stream's chain runs through the mini table and is capped at miniSectors. Each of
        // its pieces must lie inside the root's data, since the mini table may be longer than the
        // root. A 100-byte stream needs 2 pieces.
        if (e.size < file.miniCutoff) {
            auto chain = Chain(file.miniFat, miniUsed, e.start, miniSectors);
            if (!chain || chain->size() != (e.size + kMiniSectorSize - 1) / kMiniSectorSize) return std::nullopt;
            for (std::uint32_t s : *chain)
                if (s >= miniSectors) return std::nullopt;
        } else {
            // A large stream shares `used` with every chain before it, so overlapping any of them
            // fails the file.
            auto chain = Chain(file.fat, used, e.start, last);
            if (!chain || chain->size() != (e.size + file.sectorSize - 1) / file.sectorSize) return std::nullopt;
        }
    }
    // An empty reason marks success.
    reason = {};
    return file;
}

std::optional<std::vector<std::uint8_t>> ReadStream(CarveSource& source, const CompoundFile& file, const Entry& entry,
                                                    std::uint64_t limit) {
    // A limit of 0 returns an empty result without reading.
    const std::uint64_t want = std::min(entry.size, limit);
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(want));
    const bool mini = entry.size < file.miniCutoff;
    const std::vector<std::uint32_t>& table = mini ? file.miniFat : file.fat;
    const std::uint64_t unit = mini ? kMiniSectorSize : file.sectorSize;
    std::vector<std::uint32_t> root;  // the mini stream's own sectors
    if (mini) {
        std::vector<bool> used(file.fat.size(), false);
        // The root's chain gets a fresh bitmap here, so this works without the state Open had.
        auto chain = Chain(file.fat, used, file.entries[0].start, file.fat.size());
        if (!chain) return std::nullopt;
        root = std::move(*chain);
    }
    // A separate bitmap for this stream makes a loop end the read with nothing instead of hanging.
    std::vector<bool> used(table.size(), false);
    std::uint32_t s = entry.start;
    while (out.size() < want) {
        // A chain that ends before `want` bytes reaches kEndOfChain, fails IsSector, and returns
        // nothing.
        if (!IsSector(s, table.size()) || used[s]) return std::nullopt;
        used[s] = true;
        std::uint64_t offset;
        if (mini) {
            // Mini sector 10 with 512-byte sectors is at byte 640 of the mini stream. That is
            // index 1 in the root's chain, so the offset is SectorOffset(root[1]) + 128.
            const std::uint64_t inMini = static_cast<std::uint64_t>(s) * kMiniSectorSize;
            const std::uint64_t index = inMini / file.sectorSize;
            if (index >= root.size()) return std::nullopt;
            offset = SectorOffset(root[index], file.sectorSize) + inMini % file.sectorSize;
        } else {
            offset = SectorOffset(s, file.sectorSize);
        }
        // The last read is trimmed: a 100-byte mini stream is read as 64 bytes and then 36.
        const std::uint64_t n = std::min<std::uint64_t>(unit, want - out.size());
        auto block = ReadBlock(source, offset, n);
        if (!block) return std::nullopt;
        out.insert(out.end(), block->begin(), block->end());
        s = table[s];
    }
    return out;
}

}  // namespace kalvero::carve::cfb
