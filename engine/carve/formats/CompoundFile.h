// OLE2 compound files (the old Office formats, Outlook's MSG): the header,
// the sector allocation table reached through the DIFAT, the directory and
// the streams it names, each chain followed with every sector counted once,
// so that a loop or two chains sharing a sector is damage and not a hang.
#pragma once

#include "carve/Carve.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalvero::carve::cfb {

struct Entry {
    std::string name;  // UTF-8
    std::uint8_t type = 0;  // 1 storage, 2 stream, 5 root
    std::uint32_t start = 0;
    std::uint64_t size = 0;
};

struct CompoundFile {
    std::uint32_t sectorSize = 512;
    std::uint32_t miniCutoff = 4096;
    std::vector<std::uint32_t> fat;
    std::vector<std::uint32_t> miniFat;
    std::vector<Entry> entries;  // entries[0] is the root
    std::uint64_t length = 0;    // header plus every sector up to the last in use
};

// The compound file at the candidate's start, checked whole: every chain
// (directory, mini table, mini stream, each stream) has exactly the sectors
// its size needs, none shared, none free, none past the end. `reason` says
// why not when it isn't one.
std::optional<CompoundFile> Open(CarveSource& source, std::string_view& reason);

// Up to `limit` bytes from the start of a stream (its mini-stream sectors when
// it is small), or nothing where its chain can't be read.
std::optional<std::vector<std::uint8_t>> ReadStream(CarveSource& source, const CompoundFile& file, const Entry& entry,
                                                    std::uint64_t limit);

}  // namespace kalvero::carve::cfb
