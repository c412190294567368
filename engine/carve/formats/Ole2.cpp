// OLE2 compound documents: Word, Excel and PowerPoint's binary formats and
// Outlook's MSG. The size is the allocation table's: the header and every
// sector up to the last one in use; the whole file's chains must hold
// (CompoundFile.h). The kind comes from the streams the directory names,
// whose first record is checked where the format has a fixed one, and the
// title, author and date from the SummaryInformation property set.
#include "carve/formats/CompoundFile.h"
#include "carve/formats/Formats.h"
#include "carve/formats/TextHints.h"
#include "core/ByteReader.h"

#include <cstring>

namespace kalvero::carve {

namespace {

constexpr std::uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr std::uint64_t kSummaryMax = 64u * 1024;
constexpr std::uint32_t kPidCodepage = 1, kPidTitle = 2, kPidAuthor = 4, kPidCreated = 12;
constexpr std::uint32_t kVtI2 = 2, kVtLpstr = 0x1E, kVtLpwstr = 0x1F, kVtFiletime = 0x40;

// FILETIME (100 ns since 1601) as "YYYY-MM-DD HH:MM:SS"; empty when unset.
std::string FiletimeDate(std::uint64_t filetime) {
    return UnixDate(static_cast<std::int64_t>(filetime / 10000000) - 11644473600);
}

// The SummaryInformation property set's first section.
void SummaryHints(std::span<const std::uint8_t> bytes, NameHints& hints) {
    ByteReader r(bytes);
    if (r.ReadU16LittleEndian(0) != 0xFFFE || r.ReadU32LittleEndian(24).value_or(0) < 1) return;
    const auto section = r.ReadU32LittleEndian(44);
    if (!section) return;
    auto s = r.Sub(*section, r.Size() - std::min<std::uint64_t>(*section, r.Size()));
    if (!s) return;
    const std::uint32_t count = s->ReadU32LittleEndian(4).value_or(0);
    std::uint32_t codepage = 1252;
    // Two passes: the code page says how the strings read.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::uint32_t i = 0; i < count && i < 1024; ++i) {
            const auto pid = s->ReadU32LittleEndian(8 + 8 * i);
            const auto at = s->ReadU32LittleEndian(12 + 8 * i);
            if (!pid || !at) break;
            const auto type = s->ReadU32LittleEndian(*at);
            if (!type) continue;
            if (pass == 0) {
                if (*pid == kPidCodepage && *type == kVtI2) codepage = s->ReadU16LittleEndian(*at + 4).value_or(1252);
                continue;
            }
            std::string text;
            if (*type == kVtLpstr) {
                const std::uint32_t length = s->ReadU32LittleEndian(*at + 4).value_or(0);
                auto raw = s->Sub(*at + 8, length);
                if (!raw) continue;
                std::string_view v(reinterpret_cast<const char*>(raw->Bytes().data()), raw->Size());
                if (const auto nul = v.find('\0'); nul != std::string_view::npos) v = v.substr(0, nul);
                text = codepage == 65001 ? CleanHint(v) : CleanHint(Latin1ToUtf8(v));
            } else if (*type == kVtLpwstr) {
                const std::uint64_t length = s->ReadU32LittleEndian(*at + 4).value_or(0);
                auto raw = s->Sub(*at + 8, length * 2);
                if (!raw) continue;
                std::string v = Utf16ToUtf8(
                    std::string_view(reinterpret_cast<const char*>(raw->Bytes().data()), raw->Size()), false);
                if (const auto nul = v.find('\0'); nul != std::string::npos) v.resize(nul);
                text = CleanHint(v);
            } else if (*type == kVtFiletime && *pid == kPidCreated) {
                hints.date = FiletimeDate(s->ReadU64LittleEndian(*at + 4).value_or(0));
            }
            if (*pid == kPidTitle) hints.title = text;
            if (*pid == kPidAuthor) hints.author = text;
        }
    }
}

struct Kind {
    std::string_view stream;  // a stream the directory holds
    std::string_view type;
    std::uint16_t firstRecord;  // the stream's first 16-bit value at offset `at`, 0 for none
    std::uint64_t at;
};

// Word's FIB starts with its magic; Excel's workbook with a BOF record; a
// PowerPoint document with its DocumentContainer record (type 0x03E8).
constexpr Kind kKinds[] = {
    {"WordDocument", "doc", 0xA5EC, 0},
    {"Workbook", "xls", 0x0809, 0},
    {"Book", "xls", 0x0809, 0},
    {"PowerPoint Document", "ppt", 0x03E8, 2},
};

bool Matches(std::span<const std::uint8_t> head) {
    // Signature, then byte order FFFE at 0x1C and a 512- or 4096-byte sector.
    return head.size() >= 0x20 && std::memcmp(head.data(), kSignature, 8) == 0 && head[0x1C] == 0xFE &&
           head[0x1D] == 0xFF && (head[0x1E] == 9 || head[0x1E] == 12) && head[0x1F] == 0;
}

Verdict Validate(CarveSource& source) {
    std::string_view reason;
    auto file = cfb::Open(source, reason);
    if (!file) return Verdict::Not(reason);
    Found found;
    found.length = file->length;
    found.type = "cfb";  // a compound file of no kind we know (an installer, a thumbnail cache)
    found.category = Category::Other;
    for (const cfb::Entry& e : file->entries) {
        if (e.type != 2) continue;
        if (e.name.rfind("__substg1.0_", 0) == 0 || e.name == "__properties_version1.0") {
            found.type = "msg";
            found.category = Category::Document;
        }
        for (const Kind& k : kKinds) {
            if (e.name != k.stream) continue;
            auto head = cfb::ReadStream(source, *file, e, k.at + 2);
            if (!head || head->size() < k.at + 2) return Verdict::Not("a document stream is cut short");
            if (ByteReader(*head).ReadU16LittleEndian(k.at) != k.firstRecord)
                return Verdict::Not("a document stream does not start with its format's first record");
            found.type = k.type;
            found.category = Category::Document;
        }
        if (e.name == "\x05SummaryInformation") {
            if (auto bytes = cfb::ReadStream(source, *file, e, kSummaryMax)) SummaryHints(*bytes, found.hints);
        }
    }
    return Verdict::Whole(std::move(found));
}

}  // namespace

const Format& Ole2Format() {
    static const Format format{"OLE2 compound document", "doc", Category::Document, Matches, Validate};
    return format;
}

}  // namespace kalvero::carve
