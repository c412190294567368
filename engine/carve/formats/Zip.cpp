// ZIP and the formats that live in it (Office Open XML, OpenDocument, EPUB,
// JAR, APK). The members are walked from the first local header on, each to
// the end its sizes (or its deflate stream) give, their data checked against
// their CRC-32; then every central directory entry must name a member walked,
// with the same sizes and CRC, and the end record must describe exactly that
// directory. The file ends with the end record's comment.
#include "carve/formats/Deflate.h"
#include "carve/formats/Formats.h"
#include "carve/formats/TextHints.h"
#include "carve/formats/ZipRecords.h"
#include "core/ByteReader.h"
#include "core/CheckedMath.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace kalvero::carve {

namespace {

using namespace zip;

// Members larger than this are checked by their structure alone: their
// decoding would cost more than the rest of the scan.
constexpr std::uint64_t kCrcCheckMax = 256ull << 20;
// How much of a metadata member is kept for the type and the name hints.
constexpr std::size_t kKeepMax = 256u * 1024;
// An APK's signing block sits between the members and the directory.
constexpr std::string_view kApkBlockMagic = "APK Sig Block 42";
constexpr std::uint64_t kApkBlockMax = 64ull << 20;

struct Member {
    std::uint64_t offset = 0;
    std::uint64_t compressed = 0;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    std::string name;
    bool matched = false;
};

// The members whose content says what the archive is or who made it.
enum class Wanted : std::uint8_t { None, Mimetype, ContentTypes, Core, OdfMeta, Opf };

Wanted Want(std::string_view name) {
    if (name == "mimetype") return Wanted::Mimetype;
    if (name == "[Content_Types].xml") return Wanted::ContentTypes;
    if (name == "docProps/core.xml") return Wanted::Core;
    if (name == "meta.xml") return Wanted::OdfMeta;
    if (name.size() > 4 && name.substr(name.size() - 4) == ".opf") return Wanted::Opf;
    return Wanted::None;
}

struct Kept {
    std::string mimetype, contentTypes, core, odfMeta, opf;
    bool manifest = false, androidManifest = false, dex = false;
    std::string& For(Wanted w) {
        switch (w) {
            case Wanted::Mimetype: return mimetype;
            case Wanted::ContentTypes: return contentTypes;
            case Wanted::Core: return core;
            case Wanted::OdfMeta: return odfMeta;
            default: return opf;
        }
    }
};

bool Contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// The end of a member written with a data descriptor that cannot be decoded
// here: the first descriptor signature whose compressed size is the distance
// to it.
std::optional<std::uint64_t> FindDescribedEnd(CarveSource& source, std::uint64_t data, bool zip64) {
    StreamCursor c(source, data);
    std::uint32_t window = 0;
    std::uint64_t seen = 0;
    while (auto b = c.U8()) {
        window = (window >> 8) | (static_cast<std::uint32_t>(*b) << 24);
        if (++seen < 4 || window != kDescriptorSignature) continue;
        const std::uint64_t at = c.Position() - 4;
        auto block = ReadBlock(source, at, zip64 ? 24 : 16);
        if (!block) return std::nullopt;
        ByteReader r(*block);
        const std::uint64_t compressed = zip64 ? *r.ReadU64LittleEndian(8) : *r.ReadU32LittleEndian(8);
        if (compressed == at - data) return at;
    }
    return std::nullopt;
}

struct Walked {
    std::uint64_t end = 0;
    std::string_view failure;
};

// One member from its local header at `offset`: where it ends, with its
// data checked where it can be.
Walked WalkMember(CarveSource& source, std::uint64_t offset, Member& member, Kept& kept) {
    auto local = ReadLocal(source, offset);
    if (!local) return {0, "a member's local header is damaged or cut short"};
    member.offset = offset;
    member.name = local->name;
    const Wanted want = Want(local->name);
    if (local->name == "META-INF/MANIFEST.MF") kept.manifest = true;
    if (local->name == "AndroidManifest.xml") kept.androidManifest = true;
    if (local->name == "classes.dex") kept.dex = true;
    std::string* keep = want == Wanted::None ? nullptr : &kept.For(want);
    const bool encrypted = (local->flags & kFlagEncrypted) != 0;
    const std::uint64_t data = local->dataOffset;
    std::uint64_t dataEnd = 0;

    if (local->flags & kFlagDescriptor) {
        // The sizes and CRC follow the data: find its end by decoding it.
        std::uint32_t crc = 0;
        std::uint64_t size = 0;
        bool checked = false;
        if (local->method == kMethodDeflate && !encrypted) {
            auto z = Inflate(source, data, Wrapper::Raw, source.Size() - data, ~std::uint64_t{0}, keep, kKeepMax);
            if (!z) return {0, "a member's deflate data is damaged or cut short"};
            dataEnd = data + z->consumed;
            crc = z->crc;
            size = z->produced;
            checked = true;
        } else {
            // Stored, encrypted (Info-ZIP's -e writes a descriptor) or of
            // another method: no decoder here says where the data ends.
            auto at = FindDescribedEnd(source, data, local->zip64);
            if (!at) return {0, "a member's descriptor is missing"};
            dataEnd = *at;
        }
        // The descriptor: its signature is optional, its sizes 64-bit when
        // the header had a ZIP64 field.
        std::uint64_t at = dataEnd;
        auto sig = ReadBlock(source, at, 4);
        if (!sig) return {0, "a member's descriptor is cut short"};
        if (ByteReader(*sig).ReadU32LittleEndian(0) == kDescriptorSignature) at += 4;
        const std::uint64_t width = local->zip64 ? 8 : 4;
        auto d = ReadBlock(source, at, 4 + 2 * width);
        if (!d) return {0, "a member's descriptor is cut short"};
        ByteReader r(*d);
        member.crc = *r.ReadU32LittleEndian(0);
        member.compressed = width == 8 ? *r.ReadU64LittleEndian(4) : *r.ReadU32LittleEndian(4);
        member.size = width == 8 ? *r.ReadU64LittleEndian(12) : *r.ReadU32LittleEndian(8);
        if (member.compressed != dataEnd - data) return {0, "a member's descriptor disagrees with its data"};
        if (checked && (member.crc != crc || member.size != size))
            return {0, "a member's CRC-32 or size does not match its data"};
        // An encrypted member's sizes include its encryption header, its CRC
        // is of the plain text.
        if (local->method == kMethodStored && !encrypted && member.size != member.compressed)
            return {0, "a stored member's sizes differ"};
        if (local->method == kMethodStored && !encrypted && member.size <= kCrcCheckMax) {
            auto stored = Crc32Of(source, data, member.size);
            if (!stored || *stored != member.crc) return {0, "a member's CRC-32 does not match its data"};
            if (keep) {
                auto bytes = ReadBlock(source, data, std::min<std::uint64_t>(member.size, kKeepMax));
                if (bytes) keep->assign(bytes->begin(), bytes->end());
            }
        }
        return {at + 4 + 2 * width, {}};
    }

    member.crc = local->crc;
    member.compressed = local->compressed;
    member.size = local->size;
    auto end = CheckedAdd(data, local->compressed);
    if (!end || *end > source.Size()) return {0, "a member's data runs past the end of the space"};
    dataEnd = *end;
    if (!encrypted && local->size <= kCrcCheckMax) {
        if (local->method == kMethodStored) {
            if (local->size != local->compressed) return {0, "a stored member's sizes differ"};
            auto crc = Crc32Of(source, data, local->size);
            if (!crc || *crc != local->crc) return {0, "a member's CRC-32 does not match its data"};
            if (keep) {
                auto bytes = ReadBlock(source, data, std::min<std::uint64_t>(local->size, kKeepMax));
                if (bytes) keep->assign(bytes->begin(), bytes->end());
            }
        } else if (local->method == kMethodDeflate) {
            auto z = Inflate(source, data, Wrapper::Raw, local->compressed, local->size, keep, kKeepMax);
            if (!z || z->consumed != local->compressed || z->produced != local->size || z->crc != local->crc)
                return {0, "a member's deflate data does not match its sizes or CRC-32"};
        }
    }
    return {dataEnd, {}};
}

// An APK signing block at `offset`: its length, or nothing.
std::optional<std::uint64_t> ApkSigningBlock(CarveSource& source, std::uint64_t offset) {
    auto head = ReadBlock(source, offset, 8);
    if (!head) return std::nullopt;
    const std::uint64_t size = *ByteReader(*head).ReadU64LittleEndian(0);
    if (size < 24 || size > kApkBlockMax) return std::nullopt;
    auto tail = ReadBlock(source, offset + 8 + size - 24, 24);
    if (!tail) return std::nullopt;
    ByteReader r(*tail);
    if (r.ReadU64LittleEndian(0) != size || !r.Equals(8, kApkBlockMagic.data(), kApkBlockMagic.size()))
        return std::nullopt;
    return 8 + size;
}

void Refine(Found& found, const Kept& kept, const std::vector<Member>& members) {
    struct Mime {
        std::string_view mime, type;
    };
    static constexpr std::array<Mime, 9> kMimes{{
        {"application/vnd.oasis.opendocument.text", "odt"},
        {"application/vnd.oasis.opendocument.spreadsheet", "ods"},
        {"application/vnd.oasis.opendocument.presentation", "odp"},
        {"application/vnd.oasis.opendocument.graphics", "odg"},
        {"application/vnd.oasis.opendocument.text-template", "ott"},
        {"application/vnd.oasis.opendocument.spreadsheet-template", "ots"},
        {"application/vnd.oasis.opendocument.presentation-template", "otp"},
        {"application/vnd.oasis.opendocument.formula", "odf"},
        {"application/epub+zip", "epub"},
    }};
    // Office's main part names the kind; macro-enabled ones keep their own extension.
    static constexpr std::array<Mime, 8> kMainParts{{
        {"wordprocessingml.document.main+xml", "docx"},
        {"ms-word.document.macroEnabled.main+xml", "docm"},
        {"wordprocessingml.template.main+xml", "dotx"},
        {"spreadsheetml.sheet.main+xml", "xlsx"},
        {"ms-excel.sheet.macroEnabled.main+xml", "xlsm"},
        {"presentationml.presentation.main+xml", "pptx"},
        {"ms-powerpoint.presentation.macroEnabled.main+xml", "pptm"},
        {"presentationml.slideshow.main+xml", "ppsx"},
    }};
    std::string_view mimetype = kept.mimetype;
    while (!mimetype.empty() && (mimetype.back() == '\n' || mimetype.back() == '\r' || mimetype.back() == ' '))
        mimetype.remove_suffix(1);
    for (const Mime& m : kMimes)
        if (mimetype == m.mime) found.type = m.type;
    if (found.type == "zip" && !kept.contentTypes.empty())
        for (const Mime& m : kMainParts)
            if (Contains(kept.contentTypes, m.mime)) {
                found.type = m.type;
                break;
            }
    if (found.type == "zip" && kept.androidManifest && kept.dex) found.type = "apk";
    else if (found.type == "zip" && kept.manifest) found.type = "jar";

    if (found.type != "zip" && found.type != "jar" && found.type != "apk") found.category = Category::Document;
    NameHints& h = found.hints;
    if (!kept.core.empty()) {
        h.title = XmlElementText(kept.core, "dc:title");
        h.author = XmlElementText(kept.core, "dc:creator");
        h.date = IsoDate(XmlElementText(kept.core, "dcterms:created"));
    } else if (!kept.odfMeta.empty()) {
        h.title = XmlElementText(kept.odfMeta, "dc:title");
        h.author = XmlElementText(kept.odfMeta, "meta:initial-creator");
        if (h.author.empty()) h.author = XmlElementText(kept.odfMeta, "dc:creator");
        h.date = IsoDate(XmlElementText(kept.odfMeta, "meta:creation-date"));
    } else if (!kept.opf.empty()) {
        h.title = XmlElementText(kept.opf, "dc:title");
        h.author = XmlElementText(kept.opf, "dc:creator");
        h.date = IsoDate(XmlElementText(kept.opf, "dc:date"));
    }
    if (found.category == Category::Archive && !members.empty()) h.member = CleanHint(members.front().name);
}

bool Matches(std::span<const std::uint8_t> head) {
    ByteReader r(head);
    if (r.ReadU32LittleEndian(0) != kLocalSignature) return false;
    // version needed (low byte: 1.0 to 6.3), a name, and a method in use.
    const auto version = r.ReadU8(4);
    const auto nameLength = r.ReadU16LittleEndian(26);
    const auto method = r.ReadU16LittleEndian(8);
    return version && *version <= 63 && nameLength && *nameLength > 0 && method && *method <= 99;
}

Verdict Validate(CarveSource& source) {
    std::vector<Member> members;
    Kept kept;
    std::uint64_t pos = 0;
    for (;;) {
        auto sig = ReadBlock(source, pos, 4);
        if (!sig) return Verdict::Not("the archive is cut short before its directory");
        const std::uint32_t s = *ByteReader(*sig).ReadU32LittleEndian(0);
        if (s == kCentralSignature) break;
        if (s == kLocalSignature) {
            Member m;
            const Walked w = WalkMember(source, pos, m, kept);
            if (!w.failure.empty()) return Verdict::Not(w.failure);
            members.push_back(std::move(m));
            pos = w.end;
            continue;
        }
        if (!members.empty()) {
            if (auto block = ApkSigningBlock(source, pos)) {
                pos += *block;
                continue;
            }
        }
        return Verdict::Not("no ZIP record where the next member or the directory should start");
    }

    // The directory: every entry names a member walked, in any order.
    const std::uint64_t directoryStart = pos;
    std::vector<std::size_t> byOffset(members.size());
    for (std::size_t i = 0; i < members.size(); ++i) byOffset[i] = i;  // members are walked in offset order
    std::uint64_t entries = 0;
    for (;;) {
        auto sig = ReadBlock(source, pos, 4);
        if (!sig) return Verdict::Not("the archive is cut short in its directory");
        if (*ByteReader(*sig).ReadU32LittleEndian(0) != kCentralSignature) break;
        auto c = ReadCentral(source, pos);
        if (!c) return Verdict::Not("a directory entry is damaged or cut short");
        auto it = std::lower_bound(byOffset.begin(), byOffset.end(), c->localOffset,
                                   [&](std::size_t i, std::uint64_t off) { return members[i].offset < off; });
        if (it == byOffset.end() || members[*it].offset != c->localOffset)
            return Verdict::Not("a directory entry points where no member starts");
        Member& m = members[*it];
        if (m.matched) return Verdict::Not("two directory entries name one member");
        if (m.name != c->name || m.crc != c->crc || m.compressed != c->compressed || m.size != c->size)
            return Verdict::Not("a directory entry disagrees with its member");
        m.matched = true;
        ++entries;
        pos += c->recordLength;
    }
    if (entries != members.size()) return Verdict::Not("a member is missing from the directory");
    const std::uint64_t directorySize = pos - directoryStart;

    // A signature record may close the directory; then the end records.
    if (auto sig = ReadBlock(source, pos, 6); sig && ByteReader(*sig).ReadU32LittleEndian(0) == kSignatureRecord)
        pos += 6 + *ByteReader(*sig).ReadU16LittleEndian(4);
    std::optional<End64> end64;
    if (auto sig = ReadBlock(source, pos, 4); sig && ByteReader(*sig).ReadU32LittleEndian(0) == kEnd64Signature) {
        end64 = ReadEnd64(source, pos);
        if (!end64) return Verdict::Not("the ZIP64 end record is damaged or cut short");
        const std::uint64_t end64At = pos;
        auto locator = ReadLocator64(source, end64->recordEnd);
        if (!locator || *locator != end64At) return Verdict::Not("the ZIP64 locator does not point at its end record");
        if (end64->entries != entries || end64->directorySize != directorySize ||
            end64->directoryOffset != directoryStart)
            return Verdict::Not("the ZIP64 end record does not describe the directory");
        pos = end64->recordEnd + 20;
    }
    auto end = ReadEnd(source, pos);
    if (!end) return Verdict::Not("the end record is missing, damaged or cut short");
    if (end->needs64 && !end64) return Verdict::Not("the end record needs a ZIP64 record that is missing");
    auto agrees = [](std::uint64_t field, std::uint64_t actual, std::uint64_t saturated) {
        return field == actual || field == saturated;
    };
    if (!agrees(end->entries, entries, 0xFFFF) || !agrees(end->directorySize, directorySize, 0xFFFFFFFF) ||
        !agrees(end->directoryOffset, directoryStart, 0xFFFFFFFF))
        return Verdict::Not("the end record does not describe the directory");
    if (!end->needs64 && (end->entries != entries || end->directoryOffset != directoryStart))
        return Verdict::Not("the end record does not describe the directory");

    Found found;
    found.length = end->fileEnd;
    found.type = "zip";
    found.category = Category::Archive;
    Refine(found, kept, members);
    return Verdict::Whole(std::move(found));
}

}  // namespace

const Format& ZipFormat() {
    static const Format format{"ZIP", "zip", Category::Archive, Matches, Validate};
    return format;
}

}  // namespace kalvero::carve
