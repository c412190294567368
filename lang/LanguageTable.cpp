#include "Language.h"

namespace language_detail {

namespace {

struct IdRange {
    std::uint32_t first;
    std::uint32_t count;
};

// Indexed by group; the ids of a group are contiguous.
constexpr IdRange kGroupRanges[] = {
    {1, 10},  // GROUP_COMMON
    {11, 5},  // GROUP_GREETING_PAGE
    {16, 3},  // GROUP_SOURCE_DRIVE_PAGE
    {19, 4},  // GROUP_DESTINATION_PAGE
    {27, 7},  // GROUP_SELECT_FILES_PAGE
    {34, 1},  // GROUP_END_PAGE
    {35, 13},  // GROUP_LIST
    {48, 30},  // GROUP_CHOOSING
    {78, 18},  // GROUP_MESSAGES
    {96, 21},  // GROUP_RETRIEVAL
    {117, 19},  // GROUP_DEEP_SCAN
};

constexpr const wchar_t* kUnknown = L" ";

}  // namespace

const wchar_t* LookUp(const TextTable& table, LanguageStringGroup group, LanguageStringId id) {
    if (group >= sizeof kGroupRanges / sizeof kGroupRanges[0]) return kUnknown;
    const IdRange range = kGroupRanges[group];
    // Unsigned on purpose: an id below the range wraps to a large offset.
    const std::uint32_t offset = id - range.first;
    if (offset > range.count - 1) return kUnknown;
    const wchar_t* text = table[id];
    return text ? text : kUnknown;
}

}  // namespace language_detail
