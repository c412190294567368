// FLAC: the metadata blocks by their lengths (STREAMINFO first), then every
// audio frame decoded as far as its structure goes (each subframe's
// warm-up samples and Rice-coded residual, bit by bit, which is what says
// where a frame ends) and checked against its CRC-8 header and CRC-16
// footer, until the frames hold the sample count STREAMINFO gives. Another
// file's bytes anywhere in the frames fail a CRC.
#include "carve/formats/Formats.h"
#include "carve/formats/VorbisComment.h"
#include "core/ByteReader.h"

#include <array>
#include <cstring>

namespace kalvero::carve {

namespace {

// A file with 1024 metadata blocks before the last-block flag is rejected, which bounds the loop
// on damaged data.
constexpr int kMaxMetadataBlocks = 1024;
// Comment blocks larger than this are skipped rather than read for hints.
constexpr std::uint32_t kMaxCommentBlock = 64 * 1024;

// This builds a table for an MSB-first CRC-16 with polynomial 0x8005. Entry i is byte i shifted
// through eight steps.
std::array<std::uint16_t, 256> MakeCrc16() {
    std::array<std::uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned r = i << 8;
        for (int k = 0; k < 8; ++k) r = (r & 0x8000) ? (r << 1) ^ 0x8005 : r << 1;
        t[i] = static_cast<std::uint16_t>(r);
    }
    return t;
}
const std::array<std::uint16_t, 256> kCrc16 = MakeCrc16();

// This is a bitwise, MSB-first CRC-8 with polynomial 0x07, starting at zero and run over the frame
// header bytes.
std::uint8_t Crc8(std::span<const std::uint8_t> bytes) {
    unsigned crc = 0;
    for (std::uint8_t b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc & 0x80) ? ((crc << 1) ^ 0x07) & 0xFF : (crc << 1) & 0xFF;
    }
    return static_cast<std::uint8_t>(crc);
}

// Bits of one frame, pulled a byte at a time only when needed, so the bytes
// pulled are exactly the frame's and their CRC-16 is kept on the way.
class FrameBits {
public:
    // m_acc holds pulled bits. Its low m_count bits are the ones not yet read.
    FrameBits(StreamCursor& cursor) : m_cursor(cursor) {}

    std::optional<std::uint32_t> Bits(int n) {  // n <= 32
        if (n == 0) return 0u;
        if (!Need(n)) return std::nullopt;
        // Need leaves at most n + 7 ≤ 39 bits buffered, so the window fits in 64 bits. With 8 bits
        // 10110110 buffered, Bits(3) gives 101 = 5 and leaves 5 bits.
        const auto v = static_cast<std::uint32_t>((m_acc >> (m_count - n)) & ((std::uint64_t{1} << n) - 1));
        m_count -= n;
        return v;
    }
    // The zeros before the next one bit.
    std::optional<std::uint32_t> Unary() {
        std::uint32_t zeros = 0;
        for (;;) {
            if (m_count == 0 && !Need(8)) return std::nullopt;
            // If every unread bit is zero, they are all counted and another byte is pulled. A byte
            // is pulled right away when nothing is buffered.
            const std::uint64_t window = m_acc & ((std::uint64_t{1} << m_count) - 1);
            if (window == 0) {
                zeros += static_cast<std::uint32_t>(m_count);
                m_count = 0;
                continue;
            }
            // This counts the leading zeros within the unread bits only. With 8 buffered and
            // window 0001xxxx, clzll gives 59, so lead is 59 − 56 = 3, and 4 bits are consumed
            // including the one.
            const int lead = __builtin_clzll(window) - (64 - m_count);
            zeros += static_cast<std::uint32_t>(lead);
            m_count -= lead + 1;
            return zeros;
        }
    }
    bool SkipBits(std::uint64_t n) {
        while (n > 0) {
            // Long skips, such as verbatim subframes and escaped partitions, go through Bits 32 at
            // a time so every skipped byte still enters the CRC.
            const int step = static_cast<int>(std::min<std::uint64_t>(n, 32));
            if (!Bits(step)) return false;
            n -= static_cast<std::uint64_t>(step);
        }
        return true;
    }
    // Drops the bits to the byte boundary; true when they were zeros.
    bool Align() {
        const int extra = m_count % 8;
        // The padding before the footer must be zeros.
        const bool zero = extra == 0 || ((m_acc & ((1u << extra) - 1)) == 0);
        m_count -= extra;
        return zero;
    }
    std::uint16_t Crc() const { return m_crc; }
    int Buffered() const { return m_count; }

private:
    bool Need(int n) {
        while (m_count < n) {
            auto b = m_cursor.U8();
            if (!b) return false;
            m_acc = (m_acc << 8) | *b;
            m_count += 8;
            // Each byte enters the CRC-16 as soon as it is pulled, so the CRC covers exactly the
            // bytes the frame used.
            m_crc = static_cast<std::uint16_t>((m_crc << 8) ^ kCrc16[((m_crc >> 8) ^ *b) & 0xFF]);
        }
        return true;
    }
    StreamCursor& m_cursor;
    std::uint64_t m_acc = 0;
    int m_count = 0;
    std::uint16_t m_crc = 0;
};

struct StreamInfo {
    std::uint32_t sampleRate = 0;
    int channels = 0;
    int bits = 0;
    std::uint64_t totalSamples = 0;
};

// Method 0 gives 4-bit Rice parameters with escape 15; method 1 gives 5-bit parameters with escape
// 31.
bool Residual(FrameBits& in, std::uint32_t blockSize, int order) {
    auto method = in.Bits(2);
    auto partitionOrder = in.Bits(4);
    if (!method || !partitionOrder || *method > 1) return false;
    const int paramBits = *method == 0 ? 4 : 5;
    const std::uint32_t escape = *method == 0 ? 15 : 31;
    const std::uint32_t partitions = 1u << *partitionOrder;
    // The block must split evenly: 4096 at order 4 gives 256 samples per partition, while 4000 at
    // order 6 would be 62.5 and is rejected.
    if ((blockSize >> *partitionOrder) << *partitionOrder != blockSize) return false;
    const std::uint32_t each = blockSize >> *partitionOrder;
    if (each < static_cast<std::uint32_t>(order)) return false;
    for (std::uint32_t p = 0; p < partitions; ++p) {
        // The first partition is short by the warm-up samples that precede the residual.
        const std::uint32_t samples = p == 0 ? each - static_cast<std::uint32_t>(order) : each;
        auto param = in.Bits(paramBits);
        if (!param) return false;
        if (*param == escape) {
            auto raw = in.Bits(5);
            // An escaped partition stores raw samples: a 5-bit width, then samples × width bits.
            if (!raw || !in.SkipBits(std::uint64_t{*raw} * samples)) return false;
            continue;
        }
        for (std::uint32_t i = 0; i < samples; ++i)
            if (!in.Unary() || !in.Bits(static_cast<int>(*param))) return false;
    }
    return true;
}

bool Subframe(FrameBits& in, std::uint32_t blockSize, int bits) {
    auto head = in.Bits(8);
    // The top bit of the header is padding and must be zero. The next six bits give the type and
    // the low bit flags wasted bits.
    if (!head || (*head & 0x80)) return false;
    const std::uint32_t type = (*head >> 1) & 0x3F;
    if (*head & 1) {
        auto wasted = in.Unary();
        // The wasted count is the unary value + 1. It must leave at least one bit per sample.
        if (!wasted || static_cast<int>(*wasted) + 1 >= bits) return false;
        bits -= static_cast<int>(*wasted) + 1;
    }
    // A constant subframe holds a single sample; a verbatim one holds blockSize × bits.
    if (type == 0) return in.Bits(bits).has_value();
    if (type == 1) return in.SkipBits(std::uint64_t{blockSize} * static_cast<std::uint64_t>(bits));
    // Fixed predictors of order 0 to 4 store `order` warm-up samples before the residual.
    if (type >= 8 && type <= 12) {
        const int order = static_cast<int>(type - 8);
        return in.SkipBits(static_cast<std::uint64_t>(order * bits)) && Residual(in, blockSize, order);
    }
    // LPC orders run from 1 to 32. After the warm-up come a 4-bit precision (15 is invalid) stored
    // minus one, a 5-bit shift, and `order` coefficients of precision + 1 bits. Types not handled
    // here are reserved and fail.
    if (type >= 32) {
        const int order = static_cast<int>(type - 31);
        if (!in.SkipBits(static_cast<std::uint64_t>(order * bits))) return false;
        auto precision = in.Bits(4);
        if (!precision || *precision == 15 || !in.Bits(5)) return false;
        return in.SkipBits(static_cast<std::uint64_t>(order) * (*precision + 1)) && Residual(in, blockSize, order);
    }
    return false;
}

// One frame from the cursor's position: its block size, or nothing.
std::optional<std::uint32_t> Frame(StreamCursor& c, const StreamInfo& info) {
    FrameBits in(c);
    std::uint8_t header[16];
    std::size_t length = 0;
    // Header bytes pulled through `take` are copied into `header` so the CRC-8 can be run over
    // them.
    auto take = [&](int n) -> std::optional<std::uint32_t> {
        auto v = in.Bits(n * 8);
        if (!v) return std::nullopt;
        for (int i = n - 1; i >= 0; --i) header[length++] = static_cast<std::uint8_t>(*v >> (8 * i));
        return v;
    };
    auto sync = take(2);
    // The mask leaves the low bit free and requires the other 15 bits to equal 0xFFF8 >> 1 << 1.
    if (!sync || (*sync & 0xFFFE) != 0xFFF8) return std::nullopt;
    auto codes = take(2);
    if (!codes) return std::nullopt;
    const std::uint32_t sizeCode = *codes >> 12, rateCode = (*codes >> 8) & 15;
    const std::uint32_t channelCode = (*codes >> 4) & 15, bitsCode = (*codes >> 1) & 7;
    // Reserved codes fail the frame: block size 0, rate 15, channel assignments 11 to 15, sample
    // size 3, and a set final bit.
    if (sizeCode == 0 || rateCode == 15 || channelCode > 10 || bitsCode == 3 || (*codes & 1)) return std::nullopt;
    // The frame or sample number, coded like UTF-8 (up to seven bytes).
    auto lead = take(1);
    if (!lead) return std::nullopt;
    // A lead byte 0xxxxxxx stands alone; 110xxxxx to 1111110x bring one to
    // five more bytes 10xxxxxx (a sample number up to 36 bits).
    int more = 0;
    if (*lead >= 0xFE || (*lead & 0xC0) == 0x80) return std::nullopt;
    if (*lead & 0x80)
        while (*lead & (0x40 >> more)) ++more;
    for (int i = 0; i < more; ++i) {
        auto b = take(1);
        if (!b || (*b & 0xC0) != 0x80) return std::nullopt;
    }
    // Block size codes: 1 is 192, 2 to 5 give 576 to 4608, 6 and 7 read 8 or 16 bits + 1, and 8 to
    // 15 give 256 to 32768.
    std::uint32_t blockSize = 0;
    if (sizeCode == 1) blockSize = 192;
    else if (sizeCode <= 5) blockSize = 576u << (sizeCode - 2);
    else if (sizeCode == 6 || sizeCode == 7) {
        auto v = take(sizeCode == 6 ? 1 : 2);
        if (!v) return std::nullopt;
        blockSize = *v + 1;
    } else blockSize = 256u << (sizeCode - 8);
    // Rate codes 12 to 14 add 1 or 2 bytes to the header. They enter the CRC-8, but their value is
    // not checked.
    if (rateCode >= 12) {
        if (!take(rateCode == 12 ? 1 : 2)) return std::nullopt;
    }
    // The CRC-8 byte is read through `in`, not `take`, so it is left out of its own CRC but still
    // enters the CRC-16.
    auto crc8 = in.Bits(8);
    if (!crc8 || Crc8(std::span<const std::uint8_t>(header, length)) != *crc8) return std::nullopt;

    static const int kBits[8] = {0, 8, 12, 0, 16, 20, 24, 32};
    // Code 0 takes the depth from STREAMINFO; code 3 was already rejected.
    const int bits = bitsCode == 0 ? info.bits : kBits[bitsCode];
    // Assignments 8 to 10 are stereo decorrelation, so they always have two channels, which must
    // match STREAMINFO.
    const int channels = channelCode <= 7 ? static_cast<int>(channelCode) + 1 : 2;
    if (channels != info.channels || bits < 4 || bits > 32) return std::nullopt;
    for (int ch = 0; ch < channels; ++ch) {
        // The side channel carries one more bit: second for codes 8 and 10, first for code 9.
        const bool side = (channelCode == 8 && ch == 1) || (channelCode == 9 && ch == 0) || (channelCode == 10 && ch == 1);
        if (!Subframe(in, blockSize, bits + (side ? 1 : 0))) return std::nullopt;
    }
    if (!in.Align()) return std::nullopt;
    if (!in.Bits(16)) return std::nullopt;
    // The CRC-16 over the frame and its own footer leaves zero.
    if (in.Crc() != 0 || in.Buffered() != 0) return std::nullopt;
    return blockSize;
}

bool Matches(std::span<const std::uint8_t> head) {
    // After "fLaC", the first block header must say STREAMINFO with length 34. The mask ignores
    // the last-block flag.
    return head.size() >= 8 && std::memcmp(head.data(), "fLaC", 4) == 0 && (head[4] & 0x7F) == 0 && head[5] == 0 &&
           head[6] == 0 && head[7] == 34;
}

Verdict Validate(CarveSource& source) {
    StreamCursor c(source);
    std::uint8_t magic[4];
    if (!c.Read(magic) || std::memcmp(magic, "fLaC", 4) != 0) return Verdict::Not("no FLAC signature");
    StreamInfo info;
    NameHints hints;
    for (int block = 0;; ++block) {
        if (block >= kMaxMetadataBlocks) return Verdict::Not("more metadata blocks than a file has");
        auto header = c.U32BigEndian();
        if (!header) return Verdict::Not("a metadata block runs past the end");
        // The top bit flags the last block, the next seven give the type, and the low 24 give the
        // length.
        const std::uint32_t type = (*header >> 24) & 0x7F, length = *header & 0xFFFFFF;
        if (type == 127) return Verdict::Not("a metadata block of an invalid type");
        if ((block == 0) != (type == 0)) return Verdict::Not("STREAMINFO is not the first block");
        if (type == 0) {
            std::uint8_t s[34];
            if (length != 34 || !c.Read(s)) return Verdict::Not("a STREAMINFO of the wrong size");
            ByteReader r(s);
            // From offset 10 come 20 bits of sample rate, 3 bits of channels − 1, 5 bits of bits −
            // 1, and 36 bits of total samples. A 16-bit stereo stream stores 1 and 15.
            const std::uint64_t packed = *r.ReadU64BigEndian(10);
            info.sampleRate = static_cast<std::uint32_t>(packed >> 44);
            info.channels = static_cast<int>((packed >> 41) & 7) + 1;
            info.bits = static_cast<int>((packed >> 36) & 31) + 1;
            info.totalSamples = packed & 0xFFFFFFFFFull;
            if (info.sampleRate == 0 || info.bits < 4) return Verdict::Not("a STREAMINFO that does not hold together");
        } else if (type == 4 && length <= kMaxCommentBlock) {
            std::vector<std::uint8_t> comment(length);
            if (!c.Read(comment)) return Verdict::Not("a metadata block runs past the end");
            VorbisCommentHints(comment, hints);
        } else if (!c.Skip(length)) {
            return Verdict::Not("a metadata block runs past the end");
        }
        if (*header & 0x80000000u) break;
    }
    // Without a sample count, the loop below would have nothing to tell it where the last frame
    // is.
    if (info.totalSamples == 0) return Verdict::Not("a stream without its sample count");
    std::uint64_t samples = 0;
    // With 10000 samples in 4096-sample blocks, frames reach 4096 and then 8192, so the last frame
    // must hold exactly 1808 samples or the check below fails.
    while (samples < info.totalSamples) {
        auto block = Frame(c, info);
        if (!block) return Verdict::Not("a frame that does not decode or fails its CRC");
        samples += *block;
    }
    if (samples != info.totalSamples) return Verdict::Not("the frames hold more samples than the stream");
    Found f;
    // The cursor stands just past the last frame's footer, so its position is the file's length.
    f.length = c.Position();
    f.type = "flac";
    f.category = Category::Audio;
    f.hints = std::move(hints);
    return Verdict::Whole(std::move(f));
}

}  // namespace

const Format& FlacFormat() {
    static const Format format{"FLAC", "flac", Category::Audio, Matches, Validate};
    return format;
}

}  // namespace kalvero::carve
