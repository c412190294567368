/*
 * Provides the reading tools that carving validators use and the step that picks a format for a
 * candidate. MemorySource and ReadBlock give bounded positioned reads. StreamCursor keeps a window
 * of source bytes that starts at m_windowStart. Fill reloads that window from the current position
 * only when the requested bytes are not already inside it. Every small read, Peek, U8 and each
 * fixed-width number goes through Fill, while reads larger than the window go straight to the
 * source. Identify reads up to kHeadBytes from offset 0, keeps the formats whose cheap test
 * accepts those bytes, and runs their validators in table order.
 */
#include "carve/Carve.h"

#include <algorithm>
#include <cstring>

namespace kalvero::carve {

namespace {

// A window this large makes a byte-by-byte walk cost one read per 256 KiB,
// and stays small beside the deep scan's own buffers.
constexpr std::size_t kWindow = 256u * 1024;

}  // namespace

std::size_t MemorySource::Read(std::uint64_t offset, std::span<std::uint8_t> out) {
    // An offset at or past the end, or an empty output, delivers nothing.
    if (offset >= m_bytes.size() || out.empty()) return 0;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), m_bytes.size() - offset));
    std::memcpy(out.data(), m_bytes.data() + offset, n);
    return n;
}

std::optional<std::vector<std::uint8_t>> ReadBlock(CarveSource& source, std::uint64_t offset, std::uint64_t length,
                                                   std::uint64_t limit) {
    // The checks are ordered so that offset + length is never computed, which rules out overflow:
    // the offset is checked against Size() first, then the length against what remains.
    if (length > limit || offset > source.Size() || length > source.Size() - offset) return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    // A zero length gives an empty vector without touching the source.
    if (length == 0) return bytes;
    if (source.Read(offset, bytes) != bytes.size()) return std::nullopt;
    return bytes;
}

StreamCursor::StreamCursor(CarveSource& source, std::uint64_t position) : m_source(source) {
    // A start past the end is clamped to Size(), which keeps m_position <= Size() for the
    // subtractions below.
    m_position = std::min(position, source.Size());
}

bool StreamCursor::Seek(std::uint64_t position) {
    if (position > m_source.Size()) return false;
    m_position = position;
    return true;
}

bool StreamCursor::Skip(std::uint64_t count) {
    // Relies on m_position <= Size(), so the subtraction cannot wrap.
    if (count > m_source.Size() - m_position) return false;
    m_position += count;
    return true;
}

// Makes m_window hold at least `need` bytes from m_position on.
bool StreamCursor::Fill(std::size_t need) {
    if (need > m_source.Size() - m_position) return false;
    // The window is reused when the position lies inside it, or exactly at its end, and at least
    // `need` bytes remain after the position.
    if (m_position >= m_windowStart && m_position - m_windowStart <= m_window.size() &&
        m_window.size() - (m_position - m_windowStart) >= need)
        return true;
    // Reads a full window when the source allows it; for example, need 4 with 100 bytes left reads
    // 100 bytes.
    const auto want = static_cast<std::size_t>(
        std::min<std::uint64_t>(std::max(need, kWindow), m_source.Size() - m_position));
    m_window.resize(want);
    const std::size_t got = m_source.Read(m_position, m_window);
    // A short read shrinks the window to what was delivered; the position does not move, so a
    // failed Fill leaves the cursor where it was.
    m_window.resize(got);
    m_windowStart = m_position;
    return got >= need;
}

bool StreamCursor::Read(std::span<std::uint8_t> out) {
    if (out.empty()) return true;
    // Large reads go straight to the source instead of through the window.
    if (out.size() > kWindow) {
        // Bypassing the window leaves its contents valid for later small reads.
        if (out.size() > m_source.Size() - m_position) return false;
        if (m_source.Read(m_position, out) != out.size()) return false;
        m_position += out.size();
        return true;
    }
    if (!Fill(out.size())) return false;
    std::memcpy(out.data(), m_window.data() + (m_position - m_windowStart), out.size());
    m_position += out.size();
    return true;
}

std::optional<std::uint8_t> StreamCursor::Peek() {
    if (!Fill(1)) return std::nullopt;
    return m_window[static_cast<std::size_t>(m_position - m_windowStart)];
}

std::optional<std::uint8_t> StreamCursor::U8() {
    auto b = Peek();
    // Advances only when a byte was delivered.
    if (b) ++m_position;
    return b;
}

template <typename T, bool Big>
std::optional<T> StreamCursor::Number() {
    std::uint8_t bytes[sizeof(T)];
    if (!Read(bytes)) return std::nullopt;
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        // For example, bytes 12 34 read as a big-endian U16 give 0x1234 and as a little-endian U16
        // give 0x3412.
        const std::size_t shift = Big ? 8 * (sizeof(T) - 1 - i) : 8 * i;
        value = static_cast<T>(value | (static_cast<T>(bytes[i]) << shift));
    }
    return value;
}

std::optional<std::uint16_t> StreamCursor::U16BigEndian() { return Number<std::uint16_t, true>(); }
std::optional<std::uint32_t> StreamCursor::U32BigEndian() { return Number<std::uint32_t, true>(); }
std::optional<std::uint64_t> StreamCursor::U64BigEndian() { return Number<std::uint64_t, true>(); }
std::optional<std::uint16_t> StreamCursor::U16LittleEndian() { return Number<std::uint16_t, false>(); }
std::optional<std::uint32_t> StreamCursor::U32LittleEndian() { return Number<std::uint32_t, false>(); }
std::optional<std::uint64_t> StreamCursor::U64LittleEndian() { return Number<std::uint64_t, false>(); }

std::vector<const Format*> Candidates(std::span<const std::uint8_t> head) {
    std::vector<const Format*> out;
    for (const Format& f : Formats())
        if (f.matches(head)) out.push_back(&f);
    return out;
}

Verdict Identify(CarveSource& source) {
    std::uint8_t head[kHeadBytes];
    const std::size_t got = source.Read(0, head);
    Verdict last = Verdict::Not("no format recognises the first bytes");
    // Only the `got` bytes actually read are shown to the matchers, so a short source is tested on
    // what exists.
    for (const Format* f : Candidates(std::span<const std::uint8_t>(head, got))) {
        Verdict v = f->validate(source);
        if (v.found) return v;
        // Keeps the latest reason, so the verdict explains why the last candidate tried was
        // rejected.
        last = v;
    }
    return last;
}

}  // namespace kalvero::carve
