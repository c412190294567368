// JPEG: marker segments by their lengths, and every scan's entropy-coded data
// decoded symbol by symbol (Huffman, baseline, extended and progressive) to
// its last block, with restart markers in sequence. A file whose middle was
// overwritten almost never decodes to exactly its block count and then meets
// a marker where the next should be; a footer alone proves nothing. The EXIF
// segment (and the thumbnail inside it) is skipped by its length and gives
// the name hints; the pictures a Multi-Picture index lists after the first
// image's end belong to the file and are checked the same way, and so does
// a motion photo's video appended after them.
#include "carve/formats/Formats.h"
#include "carve/formats/Tiff.h"
#include "core/ByteReader.h"
#include "core/CheckedMath.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace kalvero::carve {

namespace {

// Progressive refinement scans need a bit per coefficient of every block they
// touch; past this many blocks (about 170 megapixels in 4:2:0) the check
// would cost more memory than the deep scan allows itself.
constexpr std::uint64_t kMaxProgressiveBlocks = std::uint64_t{1} << 22;
// Real progressive files have ten or so scans; a few hundred is a loop.
constexpr int kMaxScans = 256;
// The images a Multi-Picture index may list (a phone's gain map, a camera's
// large preview).
constexpr std::uint32_t kMaxMpfImages = 16;

struct Huffman {
    bool defined = false;
    std::int32_t maxCode[18] = {};  // the largest code of each length, -1 when none
    std::int32_t valueOffset[18] = {};
    std::uint8_t values[256] = {};
    // The first nine bits' answer: length << 8 | value, or 0 for a longer code.
    std::uint16_t fast[512] = {};
};

bool BuildHuffman(ByteReader seg, std::size_t& at, Huffman& h) {
    std::uint8_t counts[17] = {};
    std::size_t total = 0;
    for (int l = 1; l <= 16; ++l) {
        auto c = seg.ReadU8(at + l - 1);
        if (!c) return false;
        counts[l] = *c;
        total += *c;
    }
    if (total > 256 || !seg.Has(at + 16, total)) return false;
    std::memcpy(h.values, seg.Bytes().data() + at + 16, total);
    at += 16 + total;
    std::fill(std::begin(h.fast), std::end(h.fast), std::uint16_t{0});
    std::int32_t code = 0;
    std::int32_t k = 0;
    for (int l = 1; l <= 16; ++l) {
        h.valueOffset[l] = k - code;
        // More codes of a length than it has room for: not a prefix code.
        if (code + counts[l] > (1 << l)) return false;
        if (counts[l]) {
            for (int i = 0; i < counts[l]; ++i, ++code, ++k) {
                if (l <= 9) {
                    const int shift = 9 - l;
                    for (int j = 0; j < (1 << shift); ++j)
                        h.fast[(code << shift) | j] = static_cast<std::uint16_t>(l << 8 | h.values[k]);
                }
            }
            h.maxCode[l] = code - 1;
        } else {
            h.maxCode[l] = -1;
        }
        code <<= 1;
    }
    h.maxCode[17] = 0x7FFFFFFF;
    h.defined = true;
    return true;
}

// The bits of one scan's entropy-coded data: stuffed 0xFF 0x00 read as 0xFF,
// and stopped at the first marker. Past the marker the decoder may look
// ahead (a code's lookup reads sixteen bits), but using a bit from beyond it
// means the scan ended before its last block.
class EntropyBits {
public:
    EntropyBits(CarveSource& source, std::uint64_t position)
        : m_source(source), m_next(position), m_buffer(64 * 1024) {}

    // The top `n` bits (n <= 16) without using them.
    std::uint32_t Peek(int n) {
        if (m_count < n) Refill();
        return static_cast<std::uint32_t>(m_bits >> (64 - n));
    }
    bool Use(int n) {
        m_bits <<= n;
        m_count -= n;
        return m_count >= m_fake;
    }
    // `n` bits (n <= 16) as a number, or nothing past the marker.
    std::optional<std::uint32_t> Bits(int n) {
        if (n == 0) return 0u;
        const std::uint32_t v = Peek(n);
        if (!Use(n)) return std::nullopt;
        return v;
    }
    // A Huffman symbol, or nothing for a code the table lacks or a code past
    // the marker.
    std::optional<std::uint8_t> Decode(const Huffman& h) {
        const std::uint32_t look = Peek(16);
        const std::uint16_t fast = h.fast[look >> 7];
        if (fast) {
            if (!Use(fast >> 8)) return std::nullopt;
            return static_cast<std::uint8_t>(fast);
        }
        int l = 10;
        while (static_cast<std::int32_t>(look >> (16 - l)) > h.maxCode[l]) {
            if (++l > 16) return std::nullopt;
        }
        const std::int32_t index = static_cast<std::int32_t>(look >> (16 - l)) + h.valueOffset[l];
        if (index < 0 || index > 255) return std::nullopt;
        if (!Use(l)) return std::nullopt;
        return h.values[index];
    }

    // At the end of a scan or a restart interval: what is left before the
    // marker must be the last byte's padding. Then the marker's position.
    std::optional<std::uint64_t> FinishAtMarker() {
        if (m_count - m_fake >= 8) return std::nullopt;
        if (!m_marker && !m_ended) {
            // The padding was the last of a byte already read: the next byte
            // must begin the marker.
            m_bits = 0;
            m_count = 0;
            m_fake = 0;
            PushByte();
        }
        if (!m_marker) return std::nullopt;
        m_bits = 0;
        m_count = 0;
        m_fake = 0;
        return m_markerAt;
    }
    // After a restart marker: bits again from `position`, from the bytes
    // already read when they hold it.
    void RestartAt(std::uint64_t position) {
        m_marker = false;
        m_ended = false;
        m_next = position;
        if (position >= m_bufferStart && position - m_bufferStart <= m_bufferLength) {
            m_bufferPos = static_cast<std::size_t>(position - m_bufferStart);
        } else {
            m_bufferLength = 0;
            m_bufferPos = 0;
        }
    }

private:
    std::optional<std::uint8_t> NextByte(bool consume) {
        if (m_bufferPos >= m_bufferLength) {
            m_bufferStart = m_next;
            m_bufferLength = m_source.Read(m_next, m_buffer);
            m_bufferPos = 0;
            if (m_bufferLength == 0) return std::nullopt;
        }
        const std::uint8_t b = m_buffer[m_bufferPos];
        if (consume) {
            ++m_bufferPos;
            ++m_next;
        }
        return b;
    }
    void PushFake() {
        m_bits |= std::uint64_t{0xFF} << (56 - m_count);
        m_count += 8;
        m_fake += 8;
    }
    void PushByte() {
        if (m_marker || m_ended) return PushFake();
        const std::uint64_t at = m_next;
        auto b = NextByte(true);
        if (!b) {
            m_ended = true;
            return PushFake();
        }
        if (*b == 0xFF) {
            auto following = NextByte(false);
            if (!following) {
                m_ended = true;
                return PushFake();
            }
            if (*following != 0x00) {
                m_marker = true;
                m_markerAt = at;
                return PushFake();
            }
            NextByte(true);
        }
        m_bits |= std::uint64_t{*b} << (56 - m_count);
        m_count += 8;
    }
    void Refill() {
        while (m_count <= 56) PushByte();
    }

    CarveSource& m_source;
    std::uint64_t m_next;  // the source position of the next byte
    std::vector<std::uint8_t> m_buffer;
    std::uint64_t m_bufferStart = 0;
    std::size_t m_bufferLength = 0;
    std::size_t m_bufferPos = 0;
    std::uint64_t m_bits = 0;  // left-aligned
    int m_count = 0;           // bits held
    int m_fake = 0;            // of which beyond the marker (the lowest ones)
    bool m_marker = false;
    bool m_ended = false;
    std::uint64_t m_markerAt = 0;
};

struct Component {
    std::uint8_t id = 0, h = 1, v = 1;
    std::uint32_t blocksWide = 0, blocksHigh = 0;  // in a scan of this component alone
    int dcTable = 0, acTable = 0;
    std::vector<std::uint64_t> nonzero;  // progressive: the coefficients already nonzero, per block
};

enum class Coding { None, Huffman, Progressive, Other };

struct Frame {
    Coding coding = Coding::None;
    std::uint32_t width = 0, height = 0;
    std::uint8_t precision = 8;
    std::vector<Component> components;
    std::uint8_t hMax = 1, vMax = 1;
    std::uint32_t mcusWide = 0, mcusHigh = 0;
};

std::uint32_t CeilDiv(std::uint64_t a, std::uint64_t b) { return static_cast<std::uint32_t>((a + b - 1) / b); }

bool ParseFrame(ByteReader seg, std::uint8_t marker, Frame& f) {
    auto p = seg.ReadU8(0);
    auto y = seg.ReadU16BigEndian(1);
    auto x = seg.ReadU16BigEndian(3);
    auto n = seg.ReadU8(5);
    if (!p || !y || !x || !n || *x == 0 || *n == 0 || *n > 4 || seg.Size() != 6u + 3u * *n) return false;
    // A height left to a DNL marker is not checked here: too rare to be worth
    // the doubt.
    if (*y == 0) return false;
    f.coding = marker == 0xC2 ? Coding::Progressive : (marker == 0xC0 || marker == 0xC1) ? Coding::Huffman : Coding::Other;
    if (f.coding != Coding::Other && *p != 8 && *p != 12) return false;
    f.precision = *p;
    f.width = *x;
    f.height = *y;
    f.components.assign(*n, Component{});
    for (std::size_t i = 0; i < *n; ++i) {
        Component& c = f.components[i];
        c.id = *seg.ReadU8(6 + 3 * i);
        const std::uint8_t hv = *seg.ReadU8(7 + 3 * i);
        c.h = hv >> 4;
        c.v = hv & 15;
        if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4 || *seg.ReadU8(8 + 3 * i) > 3) return false;
        f.hMax = std::max(f.hMax, c.h);
        f.vMax = std::max(f.vMax, c.v);
    }
    for (Component& c : f.components) {
        c.blocksWide = CeilDiv(CeilDiv(std::uint64_t{f.width} * c.h, f.hMax), 8);
        c.blocksHigh = CeilDiv(CeilDiv(std::uint64_t{f.height} * c.v, f.vMax), 8);
    }
    f.mcusWide = CeilDiv(f.width, 8u * f.hMax);
    f.mcusHigh = CeilDiv(f.height, 8u * f.vMax);
    return true;
}

struct Scan {
    std::vector<Component*> components;
    int ss = 0, se = 63, ah = 0, al = 0;
};

class Decoder {
public:
    Decoder(EntropyBits& bits, const Huffman* dc, const Huffman* ac) : m_bits(bits), m_dc(dc), m_ac(ac) {}

    bool Sequential(const Component& c, int limitS) {
        if (!DcDiff(c, limitS)) return false;
        for (int k = 1; k < 64;) {
            auto rs = m_bits.Decode(m_ac[c.acTable]);
            if (!rs) return false;
            const int r = *rs >> 4, s = *rs & 15;
            if (s == 0) {
                if (r != 15) return true;
                k += 16;
                continue;
            }
            k += r;
            if (k > 63 || !m_bits.Bits(s)) return false;
            ++k;
        }
        return true;
    }
    bool DcDiff(const Component& c, int limitS) {
        auto s = m_bits.Decode(m_dc[c.dcTable]);
        return s && *s <= limitS && m_bits.Bits(*s);
    }
    bool DcRefine() { return m_bits.Bits(1).has_value(); }

    bool AcFirst(const Component& c, std::uint64_t& nonzero, int ss, int se) {
        if (m_eobRun > 0) {
            --m_eobRun;
            return true;
        }
        for (int k = ss; k <= se;) {
            auto rs = m_bits.Decode(m_ac[c.acTable]);
            if (!rs) return false;
            const int r = *rs >> 4, s = *rs & 15;
            if (s == 0) {
                if (r == 15) {
                    k += 16;
                    continue;
                }
                auto extra = m_bits.Bits(r);
                if (!extra) return false;
                m_eobRun = (1u << r) + *extra - 1;
                return true;
            }
            k += r;
            if (k > se || !m_bits.Bits(s)) return false;
            nonzero |= std::uint64_t{1} << k;
            ++k;
        }
        return true;
    }

    bool AcRefine(const Component& c, std::uint64_t& nonzero, int ss, int se) {
        int k = ss;
        if (m_eobRun == 0) {
            for (; k <= se; ++k) {
                auto rs = m_bits.Decode(m_ac[c.acTable]);
                if (!rs) return false;
                int r = *rs >> 4;
                const int s = *rs & 15;
                if (s != 0) {
                    if (s != 1 || !m_bits.Bits(1)) return false;
                } else if (r != 15) {
                    auto extra = m_bits.Bits(r);
                    if (!extra) return false;
                    m_eobRun = (1u << r) + *extra;
                    break;
                }
                // Pass r zero coefficients (correcting the nonzero ones on
                // the way) to where a new coefficient goes.
                for (; k <= se; ++k) {
                    if (nonzero >> k & 1) {
                        if (!m_bits.Bits(1)) return false;
                    } else {
                        if (r == 0) break;
                        --r;
                    }
                }
                if (s != 0) {
                    if (k > se) return false;
                    nonzero |= std::uint64_t{1} << k;
                }
            }
        }
        if (m_eobRun > 0) {
            // The rest of an ended block: a correction bit per nonzero one.
            std::uint64_t rest = k > se ? 0 : (nonzero >> k) << k;
            if (se < 63) rest &= (std::uint64_t{1} << (se + 1)) - 1;
            for (int n = __builtin_popcountll(rest); n > 0; n -= std::min(n, 16))
                if (!m_bits.Bits(std::min(n, 16))) return false;
            --m_eobRun;
        }
        return true;
    }

    void Restart() { m_eobRun = 0; }
    std::uint32_t& EobRun() { return m_eobRun; }

private:
    EntropyBits& m_bits;
    const Huffman* m_dc;
    const Huffman* m_ac;
    std::uint32_t m_eobRun = 0;
};

struct Walk {
    std::uint64_t end = 0;
    NameHints hints;
    // Where the Multi-Picture index's offsets count from, and its entries.
    std::uint64_t mpfBase = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> mpfImages;  // offset, size
};

class JpegWalker {
public:
    JpegWalker(CarveSource& source, std::uint64_t start) : m_source(source), m_start(start) {}

    std::string_view Run(Walk& out);

private:
    std::string_view DecodeScan(const Scan& scan, std::uint64_t& position);
    std::string_view SkipScan(std::uint64_t& position);
    std::string_view ReadMpf(ByteReader seg, std::uint64_t segAt, Walk& out);

    CarveSource& m_source;
    std::uint64_t m_start;
    Frame m_frame;
    Huffman m_dc[4], m_ac[4];
    std::uint32_t m_restartInterval = 0;
    int m_scans = 0;
};

// The marker at `position` (fill bytes skipped) and the position after it.
std::optional<std::pair<std::uint8_t, std::uint64_t>> MarkerAt(CarveSource& source, std::uint64_t position) {
    // Fill bytes before a marker are few; more than a block of them is not
    // a file.
    std::uint8_t bytes[64];
    const std::size_t got = source.Read(position, bytes);
    if (got < 2 || bytes[0] != 0xFF) return std::nullopt;
    for (std::size_t i = 1; i < got; ++i)
        if (bytes[i] != 0xFF) return std::make_pair(bytes[i], position + i + 1);
    return std::nullopt;
}

std::string_view JpegWalker::Run(Walk& out) {
    auto soi = ReadBlock(m_source, m_start, 2);
    if (!soi || (*soi)[0] != 0xFF || (*soi)[1] != 0xD8) return "no start-of-image marker";
    std::uint64_t position = m_start + 2;
    for (;;) {
        auto marker = MarkerAt(m_source, position);
        if (!marker) return "a marker is missing where a segment should begin";
        const std::uint8_t m = marker->first;
        position = marker->second;
        if (m == 0xD9) {
            if (m_scans == 0) return "the image ends before any scan";
            out.end = position;
            return {};
        }
        if (m == 0xD8) return "a second start-of-image inside the image";
        if (m >= 0xD0 && m <= 0xD7) return "a restart marker outside a scan";
        if (m == 0x01) continue;
        if (m == 0x00) return "a marker of value zero";
        auto lengthBytes = ReadBlock(m_source, position, 2);
        if (!lengthBytes) return "a segment runs past the end";
        const std::uint16_t length = static_cast<std::uint16_t>((*lengthBytes)[0] << 8 | (*lengthBytes)[1]);
        if (length < 2) return "a segment shorter than its length field";
        const std::uint64_t segAt = position + 2;
        const std::uint64_t segLength = length - 2u;
        const bool parsed = m == 0xC4 || m == 0xDB || m == 0xDD || m == 0xDA || (m >= 0xC0 && m <= 0xCF) ||
                            m == 0xE1 || m == 0xE2;
        std::vector<std::uint8_t> bytes;
        if (parsed) {
            auto block = ReadBlock(m_source, segAt, segLength);
            if (!block) return "a segment runs past the end";
            bytes = std::move(*block);
        } else if (segLength > m_source.Size() - std::min(segAt, m_source.Size())) {
            return "a segment runs past the end";
        }
        ByteReader seg(bytes);
        position = segAt + segLength;

        if (m == 0xC4) {
            for (std::size_t at = 0; at < seg.Size();) {
                const std::uint8_t tcth = *seg.ReadU8(at++);
                if ((tcth >> 4) > 1 || (tcth & 15) > 3) return "a Huffman table of unknown class or slot";
                Huffman& h = (tcth >> 4) == 0 ? m_dc[tcth & 15] : m_ac[tcth & 15];
                if (!BuildHuffman(seg, at, h)) return "a Huffman table that is not a prefix code";
            }
        } else if (m == 0xDB) {
            for (std::size_t at = 0; at < seg.Size();) {
                const std::uint8_t pq = *seg.ReadU8(at);
                if ((pq >> 4) > 1 || (pq & 15) > 3) return "a quantisation table of unknown precision or slot";
                at += 1 + ((pq >> 4) ? 128 : 64);
                if (at > seg.Size()) return "a quantisation table longer than its segment";
            }
        } else if (m == 0xDD) {
            auto ri = seg.ReadU16BigEndian(0);
            if (!ri || seg.Size() != 2) return "a restart interval segment of the wrong size";
            m_restartInterval = *ri;
        } else if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            if (m_frame.coding != Coding::None) return "a second frame header";
            if (!ParseFrame(seg, m, m_frame)) return "a frame header that does not hold together";
        } else if (m == 0xDA) {
            if (m_frame.coding == Coding::None) return "a scan before the frame header";
            if (++m_scans > kMaxScans) return "more scans than any image has";
            auto ns = seg.ReadU8(0);
            if (!ns || *ns < 1 || *ns > 4 || seg.Size() != 4u + 2u * *ns) return "a scan header of the wrong size";
            Scan scan;
            for (std::size_t i = 0; i < *ns; ++i) {
                const std::uint8_t id = *seg.ReadU8(1 + 2 * i);
                const std::uint8_t tables = *seg.ReadU8(2 + 2 * i);
                auto it = std::find_if(m_frame.components.begin(), m_frame.components.end(),
                                       [&](const Component& c) { return c.id == id; });
                if (it == m_frame.components.end()) return "a scan of a component the frame lacks";
                if (std::find(scan.components.begin(), scan.components.end(), &*it) != scan.components.end())
                    return "a scan names a component twice";
                it->dcTable = tables >> 4;
                it->acTable = tables & 15;
                if (it->dcTable > 3 || it->acTable > 3) return "a scan names a table slot that does not exist";
                scan.components.push_back(&*it);
            }
            const std::size_t tail = 1 + 2 * *ns;
            scan.ss = *seg.ReadU8(tail);
            scan.se = *seg.ReadU8(tail + 1);
            scan.ah = *seg.ReadU8(tail + 2) >> 4;
            scan.al = *seg.ReadU8(tail + 2) & 15;
            std::string_view why = m_frame.coding == Coding::Other ? SkipScan(position) : DecodeScan(scan, position);
            if (!why.empty()) return why;
        } else if (m == 0xE1 && out.hints.camera.empty() && out.hints.date.empty() && seg.Equals(0, "Exif\0\0", 6)) {
            out.hints = tiff::ExifHints(seg.Bytes().subspan(6));
        } else if (m == 0xE2 && seg.Equals(0, "MPF\0", 4) && out.mpfImages.empty()) {
            std::string_view why = ReadMpf(seg, segAt, out);
            if (!why.empty()) return why;
        }
    }
}

std::string_view JpegWalker::ReadMpf(ByteReader seg, std::uint64_t segAt, Walk& out) {
    auto tiffBytes = seg.Bytes().subspan(4);
    auto header = tiff::ReadHeader(tiffBytes);
    if (!header) return "a Multi-Picture index without its header";
    MemorySource source(tiffBytes);
    tiff::Reader reader(source, 0, header->big);
    auto ifd = reader.ReadIfd(header->firstIfd);
    if (!ifd) return "a Multi-Picture index without its directory";
    const tiff::Entry* entries = ifd->Find(tiff::kMpEntry);
    if (!entries) return {};
    auto bytes = reader.Value(*entries, 16u * kMaxMpfImages);
    if (!bytes || bytes->size() % 16 != 0) return "a Multi-Picture index of the wrong size";
    ByteReader list(*bytes);
    out.mpfBase = segAt + 4;
    for (std::size_t at = 0; at < list.Size(); at += 16) {
        auto size = header->big ? list.ReadU32BigEndian(at + 4) : list.ReadU32LittleEndian(at + 4);
        auto offset = header->big ? list.ReadU32BigEndian(at + 8) : list.ReadU32LittleEndian(at + 8);
        // The first picture is this one (offset zero).
        if (*offset != 0 && *size != 0) out.mpfImages.emplace_back(*offset, *size);
    }
    return {};
}

std::string_view JpegWalker::SkipScan(std::uint64_t& position) {
    // Arithmetic-coded and lossless scans are not decoded: their data must
    // still be stuffed correctly and its restart markers in sequence.
    StreamCursor c(m_source, position);
    int expected = 0;
    for (;;) {
        auto b = c.U8();
        if (!b) return "a scan runs past the end";
        if (*b != 0xFF) continue;
        auto m = c.Peek();
        if (!m) return "a scan runs past the end";
        if (*m == 0x00) {
            c.Skip(1);
            continue;
        }
        if (*m >= 0xD0 && *m <= 0xD7) {
            if (*m != 0xD0 + expected) return "restart markers out of sequence";
            expected = (expected + 1) & 7;
            c.Skip(1);
            continue;
        }
        position = c.Position() - 1;
        return {};
    }
}

std::string_view JpegWalker::DecodeScan(const Scan& scan, std::uint64_t& position) {
    const bool progressive = m_frame.coding == Coding::Progressive;
    const bool dcScan = scan.ss == 0;
    if (progressive) {
        if (scan.se > 63 || scan.ss > scan.se || scan.al > 13 || (dcScan && scan.se != 0) ||
            (!dcScan && scan.components.size() != 1))
            return "a progressive scan's band does not hold together";
    } else if (scan.ss != 0 || scan.se != 63 || scan.ah != 0 || scan.al != 0) {
        return "a sequential scan with a progressive band";
    }
    const bool needDc = !progressive || (dcScan && scan.ah == 0);
    const bool needAc = !progressive || !dcScan;
    for (const Component* c : scan.components) {
        if (needDc && !m_dc[c->dcTable].defined) return "a scan uses a Huffman table never defined";
        if (needAc && !m_ac[c->acTable].defined) return "a scan uses a Huffman table never defined";
    }
    const int dcLimit = m_frame.precision == 8 ? 11 : 15;
    Component& single = *scan.components[0];
    const bool refineAc = progressive && !dcScan && scan.ah != 0;
    const bool firstAc = progressive && !dcScan && scan.ah == 0;
    if ((firstAc || refineAc) && single.nonzero.empty()) {
        std::uint64_t all = 0;
        for (const Component& c : m_frame.components) all += std::uint64_t{c.blocksWide} * c.blocksHigh;
        if (all > kMaxProgressiveBlocks) return "a progressive image too large to check";
    }

    EntropyBits bits(m_source, position);
    Decoder decoder(bits, m_dc, m_ac);
    const bool interleaved = scan.components.size() > 1;
    const std::uint64_t units = interleaved ? std::uint64_t{m_frame.mcusWide} * m_frame.mcusHigh
                                            : std::uint64_t{single.blocksWide} * single.blocksHigh;
    int expected = 0;
    for (std::uint64_t unit = 0; unit < units;) {
        if (interleaved) {
            for (const Component* c : scan.components)
                for (int b = 0; b < c->h * c->v; ++b) {
                    const bool ok = progressive ? (scan.ah == 0 ? decoder.DcDiff(*c, dcLimit) : decoder.DcRefine())
                                                : decoder.Sequential(*c, dcLimit);
                    if (!ok) return "the entropy-coded data does not decode to the frame's blocks";
                }
            ++unit;
        } else if (!progressive) {
            if (!decoder.Sequential(single, dcLimit)) return "the entropy-coded data does not decode to the frame's blocks";
            ++unit;
        } else if (dcScan) {
            if (!(scan.ah == 0 ? decoder.DcDiff(single, dcLimit) : decoder.DcRefine()))
                return "the entropy-coded data does not decode to the frame's blocks";
            ++unit;
        } else if (decoder.EobRun() > 0 && (firstAc || unit >= single.nonzero.size())) {
            // A run of ended blocks with nothing to refine in them is passed
            // at once, up to the next restart.
            std::uint64_t skip = std::min<std::uint64_t>(decoder.EobRun(), units - unit);
            if (m_restartInterval) skip = std::min<std::uint64_t>(skip, m_restartInterval - unit % m_restartInterval);
            decoder.EobRun() -= static_cast<std::uint32_t>(skip);
            unit += skip;
        } else {
            // The map of nonzero coefficients grows with the blocks decoded;
            // blocks past its end have none yet.
            auto& map = single.nonzero;
            const auto index = static_cast<std::size_t>(unit);
            std::uint64_t mask = index < map.size() ? map[index] : 0;
            const bool ok = firstAc ? decoder.AcFirst(single, mask, scan.ss, scan.se)
                                    : decoder.AcRefine(single, mask, scan.ss, scan.se);
            if (!ok) return "the entropy-coded data does not decode to the frame's blocks";
            if (mask != 0 && index >= map.size()) map.resize(index + 1, 0);
            if (index < map.size()) map[index] = mask;
            ++unit;
        }
        if (m_restartInterval && unit < units && unit % m_restartInterval == 0) {
            auto at = bits.FinishAtMarker();
            if (!at) return "data where a restart marker should be";
            auto marker = MarkerAt(m_source, *at);
            if (!marker || marker->first != 0xD0 + expected) return "restart markers out of sequence";
            expected = (expected + 1) & 7;
            bits.RestartAt(marker->second);
            decoder.Restart();
        }
    }
    auto at = bits.FinishAtMarker();
    if (!at) return "data after the scan's last block";
    position = *at;
    return {};
}

// The source from `start` on, for a file that carries another after its own
// end (a phone's motion photo: the JPEG, then its MP4).
class Tail final : public CarveSource {
public:
    Tail(CarveSource& source, std::uint64_t start) : m_source(source), m_start(start) {}
    std::uint64_t Size() const override { return m_source.Size() - m_start; }
    std::size_t Read(std::uint64_t offset, std::span<std::uint8_t> out) override {
        return offset > Size() ? 0 : m_source.Read(m_start + offset, out);
    }

private:
    CarveSource& m_source;
    std::uint64_t m_start;
};

std::optional<std::uint64_t> WalkTo(CarveSource& source, std::uint64_t start, Walk& walk, std::string_view& why) {
    JpegWalker walker(source, start);
    why = walker.Run(walk);
    if (!why.empty()) return std::nullopt;
    return walk.end;
}

bool Matches(std::span<const std::uint8_t> head) {
    if (head.size() < 4 || head[0] != 0xFF || head[1] != 0xD8 || head[2] != 0xFF) return false;
    const std::uint8_t m = head[3];
    return (m >= 0xE0 && m <= 0xEF) || m == 0xDB || m == 0xC4 || m == 0xFE || m == 0xDD ||
           (m >= 0xC0 && m <= 0xC3);
}

Verdict Validate(CarveSource& source) {
    Walk walk;
    std::string_view why;
    if (!WalkTo(source, 0, walk, why)) return Verdict::Not(why);
    std::uint64_t end = walk.end;
    for (auto [offset, size] : walk.mpfImages) {
        auto at = CheckedAdd(walk.mpfBase, offset);
        auto stop = at ? CheckedAdd(*at, size) : std::nullopt;
        if (!stop || *stop > source.Size()) return Verdict::Not("a picture the Multi-Picture index lists runs past the end");
        if (*at < walk.end) return Verdict::Not("a picture the Multi-Picture index lists overlaps the first");
        Walk inner;
        auto innerEnd = WalkTo(source, *at, inner, why);
        if (!innerEnd || *innerEnd > *stop)
            return Verdict::Not("a picture the Multi-Picture index lists is not whole");
        end = std::max(end, *stop);
    }
    // A motion photo's video follows the picture and belongs to the file;
    // only a whole one is taken in.
    if (auto next = ReadBlock(source, end, 8); next && ByteReader(*next).Equals(4, "ftyp", 4)) {
        Tail video(source, end);
        const Verdict v = Mp4Format().validate(video);
        if (v.found) end += v.found->length;
    }
    Found f;
    f.length = end;
    f.type = "jpg";
    f.category = Category::Image;
    f.hints = std::move(walk.hints);
    return Verdict::Whole(std::move(f));
}

}  // namespace

const Format& JpegFormat() {
    static const Format format{"JPEG", "jpg", Category::Image, Matches, Validate};
    return format;
}

}  // namespace kalvero::carve
