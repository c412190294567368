// GIF: the screen descriptor and colour table, then blocks (extensions and
// images, each a chain of sub-blocks) to the trailer. Each image's LZW codes
// are followed to count the pixels they make, which must be exactly the
// image's: another file's bytes in the middle of the codes make too many or
// an impossible code long before any trailer.
#include "carve/formats/Formats.h"
#include "core/ByteReader.h"

#include <array>
#include <cstring>

namespace kalvero::carve {

namespace {

bool Matches(std::span<const std::uint8_t> head) {
    return head.size() >= 13 && (std::memcmp(head.data(), "GIF87a", 6) == 0 || std::memcmp(head.data(), "GIF89a", 6) == 0);
}

// Counts the pixels an LZW code stream makes, fed a sub-block at a time.
class LzwCounter {
public:
    explicit LzwCounter(int minCodeSize) : m_min(minCodeSize) {
        m_lengths.fill(1);
        Reset();
    }

    // False for a code that can't be there.
    bool Feed(std::span<const std::uint8_t> bytes) {
        for (std::uint8_t b : bytes) {
            if (m_ended) return true;  // bytes after the end code are ignored, as decoders do
            m_bits |= std::uint32_t{b} << m_count;
            m_count += 8;
            while (m_count >= m_width && !m_ended)
                if (!Code()) return false;
        }
        return true;
    }
    std::uint64_t Pixels() const { return m_pixels; }

private:
    void Reset() {
        m_width = m_min + 1;
        m_next = (1u << m_min) + 2;
        m_previous = -1;
    }
    bool Code() {
        const std::uint32_t code = m_bits & ((1u << m_width) - 1);
        m_bits >>= m_width;
        m_count -= m_width;
        const std::uint32_t clear = 1u << m_min;
        if (code == clear) {
            Reset();
            return true;
        }
        if (code == clear + 1) {
            m_ended = true;
            return true;
        }
        std::uint32_t length;
        if (code < clear) {
            length = 1;
        } else if (code < m_next) {
            length = m_lengths[code];
        } else if (code == m_next && m_previous >= 0) {
            length = m_lengths[m_previous] + 1;
        } else {
            return false;
        }
        if (m_previous >= 0 && m_next < 4096) {
            m_lengths[m_next] = m_lengths[m_previous] + 1;
            ++m_next;
            if (m_next == (1u << m_width) && m_width < 12) ++m_width;
        }
        m_previous = static_cast<int>(code);
        m_pixels += length;
        return true;
    }

    int m_min;
    int m_width = 0;
    std::uint32_t m_next = 0;
    int m_previous = -1;
    std::uint32_t m_bits = 0;
    int m_count = 0;
    bool m_ended = false;
    std::uint64_t m_pixels = 0;
    std::array<std::uint32_t, 4096> m_lengths{};
};

Verdict Validate(CarveSource& source) {
    StreamCursor c(source);
    std::uint8_t header[13];
    if (!c.Read(header) || !Matches(header)) return Verdict::Not("no GIF header");
    if (header[10] & 0x80) {
        if (!c.Skip(3u << ((header[10] & 7) + 1))) return Verdict::Not("the colour table runs past the end");
    }
    std::uint8_t block[256];
    int images = 0;
    for (;;) {
        auto introducer = c.U8();
        if (!introducer) return Verdict::Not("the blocks run past the end without a trailer");
        if (*introducer == 0x3B) break;
        std::optional<LzwCounter> lzw;
        std::uint64_t pixels = 0;
        if (*introducer == 0x21) {
            if (!c.U8()) return Verdict::Not("an extension runs past the end");
        } else if (*introducer == 0x2C) {
            std::uint8_t d[9];
            if (!c.Read(d)) return Verdict::Not("an image descriptor runs past the end");
            ByteReader r(d);
            pixels = std::uint64_t{*r.ReadU16LittleEndian(4)} * *r.ReadU16LittleEndian(6);
            if ((d[8] & 0x80) && !c.Skip(3u << ((d[8] & 7) + 1))) return Verdict::Not("a colour table runs past the end");
            auto minCode = c.U8();
            if (!minCode || *minCode < 2 || *minCode > 11) return Verdict::Not("an image's LZW code size is impossible");
            lzw.emplace(*minCode);
            ++images;
        } else {
            return Verdict::Not("a block of unknown kind");
        }
        // The sub-blocks, to the empty one.
        for (;;) {
            auto size = c.U8();
            if (!size) return Verdict::Not("a block runs past the end");
            if (*size == 0) break;
            std::span<std::uint8_t> part(block, *size);
            if (!c.Read(part)) return Verdict::Not("a block runs past the end");
            if (lzw && !lzw->Feed(part)) return Verdict::Not("an image's LZW codes are impossible");
        }
        if (lzw && lzw->Pixels() != pixels) return Verdict::Not("an image's codes make a different number of pixels");
    }
    if (images == 0) return Verdict::Not("no image before the trailer");
    Found f;
    f.length = c.Position();
    f.type = "gif";
    f.category = Category::Image;
    return Verdict::Whole(std::move(f));
}

}  // namespace

const Format& GifFormat() {
    static const Format format{"GIF", "gif", Category::Image, Matches, Validate};
    return format;
}

}  // namespace kalvero::carve
