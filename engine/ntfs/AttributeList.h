// $ATTRIBUTE_LIST: where the attributes of a file that outgrew its base
// record live.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kalvero {

struct AttributeListEntry {
    std::uint32_t type = 0;
    std::uint8_t nameLength = 0;
    std::uint64_t firstVcn = 0;
    std::uint64_t recordNumber = 0;   // the record that holds this piece
};

// Decodes the entries of an attribute list value. Stops at the first entry
// that does not fit, and after `maxEntries`; returns false when it had to.
bool ParseAttributeList(std::span<const std::uint8_t> value, std::vector<AttributeListEntry>& entries,
                        std::size_t maxEntries = ~std::size_t{0});

}  // namespace kalvero
