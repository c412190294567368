// Run lists: where a non-resident attribute's clusters lie.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kalvero {

struct DataRun {
    std::uint64_t vcn = 0;        // first virtual cluster of the run
    std::uint64_t length = 0;     // clusters
    std::uint64_t lcn = 0;        // first logical cluster; meaningless when sparse
    bool sparse = false;
};

// Decodes one run at a time. Rejects field sizes above 8, zero lengths,
// clusters before cluster 0 and arithmetic that overflows; a run is only
// handed out once it has been decoded in full.
class RunListDecoder {
public:
    RunListDecoder(std::span<const std::uint8_t> bytes, std::uint64_t firstVcn);
    // The next run; nothing at the terminating zero or on damage (see Damaged).
    std::optional<DataRun> Next();
    bool Damaged() const { return m_damaged; }

private:
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_pos = 0;
    std::uint64_t m_vcn = 0;
    std::int64_t m_lcn = 0;
    bool m_done = false;
    bool m_damaged = false;
};

// All runs of one run list; false when the list is damaged.
bool DecodeRunList(std::span<const std::uint8_t> bytes, std::uint64_t firstVcn, std::vector<DataRun>& runs);

}  // namespace kalvero
