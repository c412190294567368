// MP4, MOV, M4A, 3GP and the other ISO base media files with a movie box:
// top-level boxes by their sizes from ftyp to the last one, then every
// track's chunks (stco/co64 offsets, sizes from stsc and stsz) must lie
// inside the file's mdat boxes. A file cut or overwritten where a box header
// or the movie box lay fails the walk; a movie box that points outside what
// the walk found is not this file's. The brand refines the type.
#include "carve/formats/Formats.h"
#include "carve/formats/IsoBoxes.h"
#include "carve/formats/TextHints.h"
#include "core/ByteReader.h"
#include "core/CheckedMath.h"

#include <algorithm>
#include <array>

namespace kalvero::carve {

namespace {

using iso::Box;
using iso::FourCC;

// The box types handed to the top-level walk as the ones allowed at file level; the walk's result,
// its boxes and its end, is what Validate works from.
constexpr std::array<std::uint32_t, 17> kTopLevel = {
    FourCC("ftyp"), FourCC("moov"), FourCC("mdat"), FourCC("free"), FourCC("skip"), FourCC("wide"),
    FourCC("uuid"), FourCC("meta"), FourCC("moof"), FourCC("mfra"), FourCC("styp"), FourCC("sidx"),
    FourCC("ssix"), FourCC("pdin"), FourCC("prft"), FourCC("emsg"), FourCC("pnot"),
};

// A track of more chunks or samples than this is not a file anyone made
// (an hour of 60 fps video is 216 000 samples).
constexpr std::uint64_t kMaxSamples = 50'000'000;

// The shifts 0, 8, 16 and 24 take each of the four bytes in turn, and each must be printable ASCII
// (0x20 to 0x7E). A brand such as "isom" passes; any zero or control byte fails.
bool Printable(std::uint32_t fourcc) {
    for (int shift = 0; shift < 32; shift += 8) {
        const auto c = static_cast<std::uint8_t>(fourcc >> shift);
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

// The first box must be ftyp, 16 to 4096 bytes long and a multiple of 4, since it holds an 8-byte
// header, a major brand, a minor version and whole compatible brands. A head under 12 bytes leaves
// a read empty and fails.
bool Matches(std::span<const std::uint8_t> head) {
    ByteReader r(head);
    auto size = r.ReadU32BigEndian(0);
    auto major = r.ReadU32BigEndian(8);
    return size && major && *size >= 16 && *size <= 4096 && *size % 4 == 0 && r.Equals(4, "ftyp", 4) &&
           Printable(*major);
}

// Seconds since 1904, the movie header's clock, as a date.
std::string MovieDate(std::uint64_t seconds) {
    // The seconds from 1904 to 1970 (24 107 days). Earlier times give no date, and the upper bound
    // keeps the difference inside the signed 64-bit range UnixDate takes.
    constexpr std::uint64_t k1904To1970 = 2082844800;
    if (seconds < k1904To1970 || seconds > (std::uint64_t{1} << 62)) return {};
    return UnixDate(static_cast<std::int64_t>(seconds - k1904To1970));
}

// Stops at the first NUL or the end of the box, keeps at most 256 bytes, and drops control bytes
// and DEL. Bytes at 0x80 and above are kept, so UTF-8 sequences pass whole. Dereferencing ReadU8
// holds because i stays below Size.
std::string Utf8Text(ByteReader r, std::uint64_t from) {
    std::string out;
    for (std::uint64_t i = from; i < r.Size() && out.size() < 256; ++i) {
        const std::uint8_t c = *r.ReadU8(i);
        if (c == 0) break;
        if (c >= 0x20 && c != 0x7F) out.push_back(static_cast<char>(c));
    }
    return out;
}

// The iTunes-style tags (moov/udta/meta/ilst), and QuickTime's own text
// boxes in udta.
void ReadTags(ByteReader moov, NameHints& hints) {
    // The ilst items are read first and set their targets outright. The QuickTime text boxes fill
    // only what is still empty, so ilst wins where both exist.
    auto udta = iso::Child(moov, 0, moov.Size(), FourCC("udta"));
    if (!udta) return;
    ByteReader u = iso::Payload(moov, *udta);
    const std::pair<std::uint32_t, std::string*> wanted[] = {
        {FourCC("\xA9nam"), &hints.title}, {FourCC("\xA9" "ART"), &hints.author}};
    if (auto meta = iso::Child(u, 0, u.Size(), FourCC("meta"))) {
        ByteReader m = iso::Payload(u, *meta);
        // ISO's meta is a full box (four bytes of version and flags);
        // QuickTime's is not.
        const std::uint64_t first = m.Equals(4, "hdlr", 4) ? 0 : 4;
        if (auto ilst = iso::Child(m, first, m.Size(), FourCC("ilst"))) {
            ByteReader l = iso::Payload(m, *ilst);
            // For each wanted item only the first box of that type and its first data box are
            // read. The offset 8 skips the data box's type and locale words.
            for (auto [type, target] : wanted)
                if (auto item = iso::Child(l, 0, l.Size(), type)) {
                    ByteReader i = iso::Payload(l, *item);
                    if (auto data = iso::Child(i, 0, i.Size(), FourCC("data")))
                        *target = Utf8Text(iso::Payload(i, *data), 8);
                }
        }
    }
    // A QuickTime text box begins with a 2-byte length and a 2-byte language, hence the offset 4.
    for (auto [type, target] : wanted)
        if (target->empty())
            if (auto text = iso::Child(u, 0, u.Size(), type)) *target = Utf8Text(iso::Payload(u, *text), 4);
}

// A byte span of the file, from its first byte up to but not including `to`.
struct Range {
    std::uint64_t from, to;
};

// A chunk must fit inside a single range, so one that straddles two mdat payloads counts as
// outside even when they adjoin.
bool Inside(const std::vector<Range>& ranges, std::uint64_t from, std::uint64_t to) {
    for (const Range& r : ranges)
        if (from >= r.from && to <= r.to) return true;
    return false;
}

// A track's chunks against the mdat payloads. Empty reason when they all lie
// inside.
std::string_view CheckTrack(ByteReader trak, const std::vector<Range>& mdats, bool& video) {
    // The handler type sits at offset 8 of hdlr's payload, after version/flags and a reserved
    // word. `video` is only ever set, so one video track makes the whole file video.
    auto mdia = iso::Child(trak, 0, trak.Size(), FourCC("mdia"));
    if (!mdia) return "a track without its media box";
    ByteReader md = iso::Payload(trak, *mdia);
    if (auto hdlr = iso::Child(md, 0, md.Size(), FourCC("hdlr")))
        if (iso::Payload(md, *hdlr).Equals(8, "vide", 4)) video = true;
    auto minf = iso::Child(md, 0, md.Size(), FourCC("minf"));
    if (!minf) return "a track without its media information";
    ByteReader mi = iso::Payload(md, *minf);
    auto stbl = iso::Child(mi, 0, mi.Size(), FourCC("stbl"));
    if (!stbl) return "a track without its sample table";
    ByteReader st = iso::Payload(mi, *stbl);

    auto stco = iso::Child(st, 0, st.Size(), FourCC("stco"));
    auto co64 = iso::Child(st, 0, st.Size(), FourCC("co64"));
    auto stsc = iso::Child(st, 0, st.Size(), FourCC("stsc"));
    auto stsz = iso::Child(st, 0, st.Size(), FourCC("stsz"));
    // When both offset boxes exist, stco is used.
    if (!stco && !co64) return {};  // a fragmented file's empty track
    if (!stsc || !stsz) return "a track with chunk offsets but no sample sizes";
    ByteReader offsets = iso::Payload(st, stco ? *stco : *co64);
    const std::uint64_t width = stco ? 4 : 8;
    ByteReader toChunk = iso::Payload(st, *stsc);
    ByteReader sizes = iso::Payload(st, *stsz);

    // Each table's entry count follows its 4 bytes of version and flags; stsz instead holds a
    // uniform sample size at 4 (zero means per-sample sizes follow from 12) and the sample count
    // at 8.
    auto chunkCount = offsets.ReadU32BigEndian(4);
    auto runCount = toChunk.ReadU32BigEndian(4);
    auto uniform = sizes.ReadU32BigEndian(4);
    auto sampleCount = sizes.ReadU32BigEndian(8);
    if (!chunkCount || !runCount || !uniform || !sampleCount) return "a sample table box too short for its fields";
    // Products are taken in 64 bits, so a 32-bit count cannot overflow them. Once these hold,
    // every table read below stays inside its box and the later dereferences are sound.
    if (!offsets.Has(8, width * *chunkCount) || !toChunk.Has(8, 12ull * *runCount) ||
        (*uniform == 0 && !sizes.Has(12, 4ull * *sampleCount)) || *sampleCount > kMaxSamples)
        return "a sample table longer than its box";

    std::uint64_t sample = 0;
    // Each 12-byte stsc entry gives the first chunk of a run and its samples per chunk; the run
    // lasts until the chunk before the next entry's first, and the last run lasts to chunkCount.
    // With runs (1, 10) and (3, 5) over 4 chunks, chunks 1-2 hold 10 samples and chunks 3-4 hold
    // 5, needing 30 samples.
    for (std::uint32_t run = 0; run < *runCount; ++run) {
        const std::uint32_t firstChunk = *toChunk.ReadU32BigEndian(8 + 12ull * run);
        const std::uint32_t perChunk = *toChunk.ReadU32BigEndian(12 + 12ull * run);
        const std::uint32_t lastChunk =
            run + 1 < *runCount ? *toChunk.ReadU32BigEndian(8 + 12ull * (run + 1)) - 1 : *chunkCount;
        // A next first chunk equal to this one gives lastChunk = firstChunk - 1, an empty run that
        // the inner loop skips. A next first chunk of 0 wraps lastChunk past chunkCount and is
        // rejected.
        if (firstChunk == 0 || lastChunk < firstChunk - 1 || lastChunk > *chunkCount)
            return "sample-to-chunk runs out of order";
        for (std::uint64_t chunk = firstChunk; chunk <= lastChunk; ++chunk) {
            // This also keeps the per-sample size reads below inside the stsz table.
            if (sample + perChunk > *sampleCount) return "chunks hold more samples than the track has";
            std::uint64_t bytes = 0;
            if (*uniform != 0) {
                bytes = std::uint64_t{*uniform} * perChunk;
            } else {
                for (std::uint32_t i = 0; i < perChunk; ++i) bytes += *sizes.ReadU32BigEndian(12 + 4 * (sample + i));
            }
            sample += perChunk;
            // Chunk numbers start at 1, so chunk 1's offset is the first entry.
            const std::uint64_t at = 8 + width * (chunk - 1);
            const std::uint64_t offset = width == 4 ? *offsets.ReadU32BigEndian(at) : *offsets.ReadU64BigEndian(at);
            // CheckedAdd rejects an offset and length whose sum wraps past 64 bits.
            auto end = CheckedAdd(offset, bytes);
            if (!end || !Inside(mdats, offset, *end)) return "a chunk lies outside the file's media data";
        }
    }
    return {};
}

// The order matters: the top-level walk gives the mdat ranges, and only with those can the tracks
// inside the single moov be checked. The walk's end is the file's length.
Verdict Validate(CarveSource& source) {
    const iso::TopLevel walk = iso::WalkTopLevel(source, kTopLevel);
    if (!walk.problem.empty()) return Verdict::Not(walk.problem);
    if (walk.boxes.empty()) return Verdict::Not("no file-type box");
    std::vector<Range> mdats;
    const Box* moovBox = nullptr;
    bool fragmented = false;
    for (const Box& b : walk.boxes) {
        if (b.type == FourCC("mdat")) mdats.push_back({b.PayloadAt(), b.End()});
        if (b.type == FourCC("moov")) {
            if (moovBox) return Verdict::Not("two movie boxes");
            // The pointer points into walk.boxes, which is const and never changes afterwards, so
            // it stays valid.
            moovBox = &b;
        }
        if (b.type == FourCC("moof")) fragmented = true;
    }
    if (!moovBox) return Verdict::Not("no movie box");
    auto moovBytes = iso::ReadPayload(source, *moovBox);
    if (!moovBytes) return Verdict::Not("a movie box too large to check");
    ByteReader moov(*moovBytes);

    bool video = false;
    int tracks = 0;
    // Fewer than 8 bytes left at the end of moov cannot hold a box header and are not checked.
    for (std::uint64_t at = 0; at + 8 <= moov.Size();) {
        auto box = iso::BoxIn(moov, at);
        if (!box) return Verdict::Not("the movie box's children do not fill it");
        if (box->type == FourCC("trak")) {
            ++tracks;
            std::string_view why = CheckTrack(iso::Payload(moov, *box), mdats, video);
            if (!why.empty()) return Verdict::Not(why);
        }
        at = box->End();
    }
    if (tracks == 0) return Verdict::Not("a movie without tracks");
    // A fragmented file with moof boxes but no mdat still passes here.
    if (mdats.empty() && !fragmented) return Verdict::Not("a movie without media data");

    Found f;
    f.length = walk.end;
    // The handler sets the category first; the brands below may override it for m4a and cr3.
    f.category = video ? Category::Video : Category::Audio;
    f.type = "mp4";
    // The brands are read from the first 64 bytes, which may not hold every compatible brand of a
    // long ftyp, but always hold the major brand, the only one used here.
    std::uint8_t head[64] = {};
    const std::size_t got = source.Read(0, head);
    const std::vector<std::uint32_t> brands = iso::Brands(std::span<const std::uint8_t>(head, got));
    const std::uint32_t major = brands.empty() ? 0 : brands.front();
    if (major == FourCC("qt  ")) {
        f.type = "mov";
    } else if (major == FourCC("M4A ") || major == FourCC("M4B ") || major == FourCC("M4P ")) {
        f.type = "m4a";
        f.category = Category::Audio;
    } else if (major == FourCC("M4V ")) {
        f.type = "m4v";
    } else if ((major >> 8) == (FourCC("3gp ") >> 8)) {
        f.type = "3gp";
    } else if ((major >> 8) == (FourCC("3g2 ") >> 8)) {
        f.type = "3g2";
    } else if (major == FourCC("crx ")) {
        f.type = "cr3";
        f.category = Category::Image;
    }
    // A version 1 mvhd has a 64-bit creation time at offset 4; any other version, or an unreadable
    // version byte, uses the 32-bit field there.
    if (auto mvhd = iso::Child(moov, 0, moov.Size(), FourCC("mvhd"))) {
        ByteReader h = iso::Payload(moov, *mvhd);
        auto version = h.ReadU8(0);
        std::optional<std::uint64_t> created = h.ReadU64BigEndian(4);
        if (!version || *version != 1) created = h.ReadU32BigEndian(4);
        if (created) f.hints.date = MovieDate(*created);
    }
    ReadTags(moov, f.hints);
    return Verdict::Whole(std::move(f));
}

}  // namespace

// The format is built once, on the first call. Its default category of Video is refined per find
// by Validate.
const Format& Mp4Format() {
    static const Format format{"ISO base media (MP4, MOV, M4A, 3GP)", "mp4", Category::Video, Matches, Validate};
    return format;
}

}  // namespace kalvero::carve
