// SQLite databases: the length is the header's page size times its page
// count, trusted only when the header says the count is current and its
// other fields keep the format's own rules. Then every b-tree named by the
// schema is walked from its root, with the overflow chains of its cells and
// the freelist; each page may be reached once, and in a database without
// pointer maps every page must be reached, as SQLite's integrity check
// demands. A page of another file in the middle breaks one of these.
#include "carve/formats/Formats.h"
#include "core/ByteReader.h"
#include "core/CheckedMath.h"

#include <cstring>
#include <vector>

namespace kalvero::carve {

namespace {

constexpr char kMagic[] = "SQLite format 3";  // and its NUL: 16 bytes
// Databases larger than this are checked by their header alone.
constexpr std::uint64_t kWalkMaxPages = 1u << 20;
constexpr std::uint8_t kInteriorIndex = 2, kInteriorTable = 5, kLeafIndex = 10, kLeafTable = 13;

struct Db {
    CarveSource& source;
    std::uint32_t pageSize = 0;
    std::uint32_t usable = 0;
    std::uint32_t pages = 0;
    std::vector<bool> seen;

    std::optional<std::vector<std::uint8_t>> Page(std::uint32_t n) {
        if (n == 0 || n > pages) return std::nullopt;
        return ReadBlock(source, static_cast<std::uint64_t>(n - 1) * pageSize, pageSize, 1u << 16);
    }
    bool Claim(std::uint32_t n) {
        if (n == 0 || n > pages || seen[n]) return false;
        seen[n] = true;
        return true;
    }
};

// A varint at `at` (1 to 9 bytes); its value and length.
std::optional<std::pair<std::uint64_t, std::uint32_t>> Varint(ByteReader r, std::uint64_t at) {
    std::uint64_t v = 0;
    for (std::uint32_t i = 0; i < 9; ++i) {
        auto b = r.ReadU8(at + i);
        if (!b) return std::nullopt;
        if (i == 8) return std::pair{(v << 8) | *b, 9u};
        v = (v << 7) | (*b & 0x7F);
        if (!(*b & 0x80)) return std::pair{v, i + 1};
    }
    return std::nullopt;
}

// The bytes of a payload kept on its b-tree page, the rest in overflow pages.
std::uint64_t LocalPayload(std::uint64_t payload, std::uint32_t usable, bool table) {
    const std::uint64_t x = table ? usable - 35 : (usable - 12) * 64 / 255 - 23;
    if (payload <= x) return payload;
    const std::uint64_t m = (usable - 12) * 32 / 255 - 23;
    const std::uint64_t k = m + (payload - m) % (usable - 4);
    return k <= x ? k : m;
}

bool WalkOverflow(Db& db, std::uint32_t first, std::uint64_t remaining) {
    std::uint32_t page = first;
    while (remaining > 0) {
        if (!db.Claim(page)) return false;
        auto bytes = db.Page(page);
        if (!bytes) return false;
        page = *ByteReader(*bytes).ReadU32BigEndian(0);
        remaining -= std::min<std::uint64_t>(remaining, db.usable - 4);
    }
    return page == 0;
}

// The rootpage of each schema row found on a table b-tree's leaves, gathered
// while the tree is walked.
struct Roots {
    std::vector<std::uint32_t> pages;
};

void SchemaRoot(ByteReader payload, Roots& roots) {
    // Record: header size, serial types, then values; rootpage is column 4.
    auto headerSize = Varint(payload, 0);
    if (!headerSize) return;
    std::uint64_t at = headerSize->second, body = headerSize->first;
    std::uint64_t types[4];
    for (int i = 0; i < 4; ++i) {
        auto t = Varint(payload, at);
        if (!t || at >= headerSize->first) return;
        types[i] = t->first;
        at += t->second;
    }
    auto size = [](std::uint64_t t) -> std::uint64_t {
        static constexpr std::uint64_t kFixed[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0};
        if (t < 10) return kFixed[t];
        return t >= 12 ? (t - 12 - (t % 2)) / 2 : 0;  // blobs (even) and text (odd)
    };
    for (int i = 0; i < 3; ++i) body += size(types[i]);
    // Integer serial types 1-6 hold the root page.
    const std::uint64_t width = size(types[3]);
    if (types[3] < 1 || types[3] > 6) return;
    std::uint64_t v = 0;
    for (std::uint64_t i = 0; i < width; ++i) {
        auto b = payload.ReadU8(body + i);
        if (!b) return;
        v = v << 8 | *b;
    }
    if (v > 0 && v <= 0xFFFFFFFF) roots.pages.push_back(static_cast<std::uint32_t>(v));
}

bool WalkTree(Db& db, std::uint32_t root, Roots* schema) {
    std::vector<std::uint32_t> stack{root};
    bool table = true, known = false;
    while (!stack.empty()) {
        const std::uint32_t n = stack.back();
        stack.pop_back();
        if (!db.Claim(n)) return false;
        auto bytes = db.Page(n);
        if (!bytes) return false;
        ByteReader page(*bytes);
        const std::uint64_t h = n == 1 ? 100 : 0;
        const std::uint8_t type = *page.ReadU8(h);
        if (type != kInteriorIndex && type != kInteriorTable && type != kLeafIndex && type != kLeafTable) return false;
        const bool isTable = type == kInteriorTable || type == kLeafTable;
        if (known && isTable != table) return false;  // one tree holds one kind of page
        table = isTable;
        known = true;
        const bool interior = type == kInteriorIndex || type == kInteriorTable;
        const std::uint32_t cells = *page.ReadU16BigEndian(h + 3);
        std::uint32_t contentStart = *page.ReadU16BigEndian(h + 5);
        if (contentStart == 0) contentStart = 65536;
        const std::uint64_t pointers = h + (interior ? 12 : 8);
        if (pointers + 2ull * cells > contentStart || contentStart > db.usable) return false;
        for (std::uint32_t i = 0; i < cells; ++i) {
            const std::uint32_t cell = *page.ReadU16BigEndian(pointers + 2ull * i);
            if (cell < contentStart || cell >= db.usable) return false;
            std::uint64_t at = cell;
            if (interior) {
                auto child = page.ReadU32BigEndian(at);
                if (!child) return false;
                stack.push_back(*child);
                at += 4;
                if (table) continue;  // a rowid only
            }
            auto payload = Varint(page, at);
            if (!payload) return false;
            at += payload->second;
            if (table) {
                auto rowid = Varint(page, at);
                if (!rowid) return false;
                at += rowid->second;
            }
            const std::uint64_t local = LocalPayload(payload->first, db.usable, table);
            if (at + local > db.usable) return false;
            if (schema && !interior) {
                if (auto p = page.Sub(at, local)) SchemaRoot(*p, *schema);
            }
            if (local < payload->first) {
                auto overflow = page.ReadU32BigEndian(at + local);
                if (!overflow || !WalkOverflow(db, *overflow, payload->first - local)) return false;
            }
        }
        if (interior) stack.push_back(*page.ReadU32BigEndian(h + 8));
        if (stack.size() > db.pages) return false;
    }
    return true;
}

bool WalkFreelist(Db& db, std::uint32_t trunk, std::uint32_t count) {
    std::uint64_t found = 0;
    while (trunk != 0) {
        if (!db.Claim(trunk)) return false;
        auto bytes = db.Page(trunk);
        if (!bytes) return false;
        ByteReader r(*bytes);
        const std::uint32_t leaves = *r.ReadU32BigEndian(4);
        if (leaves > db.usable / 4 - 2) return false;
        for (std::uint32_t i = 0; i < leaves; ++i)
            if (!db.Claim(*r.ReadU32BigEndian(8 + 4ull * i))) return false;
        found += 1 + leaves;
        trunk = *r.ReadU32BigEndian(0);
    }
    return found == count;
}

bool Matches(std::span<const std::uint8_t> head) {
    return head.size() >= 24 && std::memcmp(head.data(), kMagic, 16) == 0 && head[21] == 64 && head[22] == 32 &&
           head[23] == 32;
}

Verdict Validate(CarveSource& source) {
    auto header = ReadBlock(source, 0, 100);
    if (!header) return Verdict::Not("the database header is cut short");
    ByteReader h(*header);
    std::uint32_t pageSize = *h.ReadU16BigEndian(16);
    if (pageSize == 1) pageSize = 65536;
    const std::uint8_t write = *h.ReadU8(18), read = *h.ReadU8(19), reserved = *h.ReadU8(20);
    if (pageSize < 512 || (pageSize & (pageSize - 1)) || (write != 1 && write != 2) || (read != 1 && read != 2) ||
        pageSize - reserved < 480)
        return Verdict::Not("the database header breaks the format's rules");
    const std::uint32_t schemaFormat = *h.ReadU32BigEndian(44), encoding = *h.ReadU32BigEndian(56);
    if (schemaFormat > 4 || encoding > 3) return Verdict::Not("the database header breaks the format's rules");
    const std::uint32_t pages = *h.ReadU32BigEndian(28);
    // The count is current only when written by the same change as the header.
    if (pages == 0 || *h.ReadU32BigEndian(24) != *h.ReadU32BigEndian(92))
        return Verdict::Not("the database header's page count is not current");
    const std::uint64_t length = static_cast<std::uint64_t>(pageSize) * pages;
    if (length > source.Size()) return Verdict::Not("the database runs past the end of the space");

    if (pages <= kWalkMaxPages) {
        Db db{source, pageSize, pageSize - reserved, pages, std::vector<bool>(pages + 1, false)};
        Roots roots;
        if (!WalkTree(db, 1, &roots)) return Verdict::Not("the schema's b-tree is damaged");
        for (std::uint32_t root : roots.pages)
            if (!WalkTree(db, root, nullptr)) return Verdict::Not("a table's or index's b-tree is damaged");
        if (!WalkFreelist(db, *h.ReadU32BigEndian(32), *h.ReadU32BigEndian(36)))
            return Verdict::Not("the freelist is damaged");
        // Auto-vacuum databases keep pointer-map pages that no tree names.
        const bool pointerMaps = *h.ReadU32BigEndian(52) != 0;
        std::uint64_t reached = 0;
        for (bool s : db.seen) reached += s;
        // The lock-byte page at 1 GiB is never used.
        const bool lockPage = length > (1ull << 30);
        if (!pointerMaps && reached + (lockPage ? 1 : 0) != pages)
            return Verdict::Not("pages of the database belong to no tree or list");
    }
    Found found;
    found.length = length;
    found.type = "sqlite";
    found.category = Category::Other;
    return Verdict::Whole(std::move(found));
}

}  // namespace

const Format& SqliteFormat() {
    static const Format format{"SQLite database", "sqlite", Category::Other, Matches, Validate};
    return format;
}

}  // namespace kalvero::carve
