#include "ntfs/DataRuns.h"

#include "core/CheckedMath.h"

#include <limits>

namespace kalvero {

RunListDecoder::RunListDecoder(std::span<const std::uint8_t> bytes, std::uint64_t firstVcn)
    : m_bytes(bytes), m_vcn(firstVcn) {}

std::optional<DataRun> RunListDecoder::Next() {
    if (m_done) return std::nullopt;
    auto fail = [this]() -> std::optional<DataRun> {
        m_done = true;
        m_damaged = true;
        return std::nullopt;
    };
    // A list that runs to the end of its attribute without a terminating
    // zero is taken as ended there.
    if (m_pos >= m_bytes.size() || m_bytes[m_pos] == 0) {
        m_done = true;
        return std::nullopt;
    }
    const std::uint8_t header = m_bytes[m_pos];
    const unsigned lengthSize = header & 0x0F;
    const unsigned offsetSize = header >> 4;
    if (lengthSize == 0 || lengthSize > 8 || offsetSize > 8) return fail();
    if (m_bytes.size() - m_pos - 1 < lengthSize + offsetSize) return fail();

    const std::uint8_t* p = m_bytes.data() + m_pos + 1;
    std::uint64_t length = 0;
    for (unsigned i = 0; i < lengthSize; ++i) length |= std::uint64_t{p[i]} << (8 * i);
    // A length field is unsigned, but one with its top bit set would be a
    // negative count to the tools that wrote it: damage either way.
    if (length == 0 || length > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return fail();

    DataRun run;
    run.vcn = m_vcn;
    run.length = length;
    if (offsetSize == 0) {
        run.sparse = true;
    } else {
        std::uint64_t raw = 0;
        for (unsigned i = 0; i < offsetSize; ++i) raw |= std::uint64_t{p[lengthSize + i]} << (8 * i);
        std::int64_t delta;
        if (offsetSize < 8 && (raw >> (8 * offsetSize - 1)) & 1) {
            raw |= ~std::uint64_t{0} << (8 * offsetSize);  // sign-extend
        }
        delta = static_cast<std::int64_t>(raw);
        const auto lcn = CheckedAdd(std::int64_t{m_lcn}, delta);
        if (!lcn || *lcn < 0) return fail();
        m_lcn = *lcn;
        run.lcn = static_cast<std::uint64_t>(*lcn);
        if (!CheckedAdd(run.lcn, length)) return fail();
    }
    const auto nextVcn = CheckedAdd(m_vcn, length);
    if (!nextVcn) return fail();
    m_vcn = *nextVcn;
    m_pos += 1 + lengthSize + offsetSize;
    return run;
}

bool DecodeRunList(std::span<const std::uint8_t> bytes, std::uint64_t firstVcn, std::vector<DataRun>& runs) {
    RunListDecoder decoder(bytes, firstVcn);
    while (auto run = decoder.Next()) runs.push_back(*run);
    return !decoder.Damaged();
}

}  // namespace kalvero
