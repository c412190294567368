#include "carve/formats/Deflate.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace kalvero::carve {

namespace {

// Input is read in pieces of this size; output goes to a scratch buffer of
// the same size that is overwritten on every turn.
constexpr std::size_t kChunk = 64u * 1024;

class Inflater {
public:
    explicit Inflater(Wrapper wrapper) {
        m_ok = inflateInit2(&m_z, wrapper == Wrapper::Raw ? -MAX_WBITS : MAX_WBITS) == Z_OK;
    }
    ~Inflater() {
        if (m_ok) inflateEnd(&m_z);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    bool Ok() const { return m_ok; }
    z_stream& Z() { return m_z; }

private:
    z_stream m_z{};
    bool m_ok = false;
};

}  // namespace

std::uint32_t Crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
    // zlib takes a uInt length: feed it in pieces that fit.
    while (!bytes.empty()) {
        const std::size_t n = std::min<std::size_t>(bytes.size(), 1u << 30);
        crc = static_cast<std::uint32_t>(crc32(crc, bytes.data(), static_cast<uInt>(n)));
        bytes = bytes.subspan(n);
    }
    return crc;
}

std::optional<std::uint32_t> Crc32Of(CarveSource& source, std::uint64_t offset, std::uint64_t length) {
    if (offset > source.Size() || length > source.Size() - offset) return std::nullopt;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(length, kChunk)));
    std::uint32_t crc = 0;
    while (length > 0) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer.size()));
        if (source.Read(offset, std::span(buffer.data(), n)) != n) return std::nullopt;
        crc = Crc32(crc, std::span(buffer.data(), n));
        offset += n;
        length -= n;
    }
    return crc;
}

std::optional<Inflated> Inflate(CarveSource& source, std::uint64_t offset, Wrapper wrapper, std::uint64_t maxInput,
                                std::uint64_t maxOutput, std::string* kept, std::size_t keepLimit) {
    if (offset > source.Size()) return std::nullopt;
    Inflater inflater(wrapper);
    if (!inflater.Ok()) return std::nullopt;
    z_stream& z = inflater.Z();
    // Read small at first: most streams in documents are a few KiB.
    std::vector<std::uint8_t> in(std::min<std::size_t>(kChunk, 4096));
    std::vector<std::uint8_t> out(kChunk);
    Inflated result;
    std::uint64_t fed = 0;  // bytes handed to zlib so far
    const std::uint64_t available = std::min(maxInput, source.Size() - offset);
    for (;;) {
        if (z.avail_in == 0) {
            if (fed >= available) return std::nullopt;  // the stream runs on past what we may read
            if (fed > 0 && in.size() < kChunk) in.resize(kChunk);
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(in.size(), available - fed));
            const std::size_t got = source.Read(offset + fed, std::span(in.data(), want));
            if (got == 0) return std::nullopt;
            z.next_in = in.data();
            z.avail_in = static_cast<uInt>(got);
            fed += got;
        }
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        const int rc = inflate(&z, Z_NO_FLUSH);
        const std::size_t made = out.size() - z.avail_out;
        if (made > maxOutput - result.produced) return std::nullopt;
        result.produced += made;
        result.crc = Crc32(result.crc, std::span(out.data(), made));
        if (kept && kept->size() < keepLimit)
            kept->append(reinterpret_cast<const char*>(out.data()), std::min(made, keepLimit - kept->size()));
        if (rc == Z_STREAM_END) {
            result.consumed = fed - z.avail_in;
            return result;
        }
        // Z_BUF_ERROR only says no progress was possible with what it had:
        // it wants more input, which the loop gives it.
        if (rc != Z_OK && rc != Z_BUF_ERROR) return std::nullopt;
        if (rc == Z_BUF_ERROR && z.avail_in != 0 && made == 0) return std::nullopt;
    }
}

}  // namespace kalvero::carve
