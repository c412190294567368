// Files deleted through the Windows Recycle Bin sit on the volume as
// "$R......ext" with a companion "$I......ext" that holds their former path.
// This gives them their names back.
#pragma once

#include "mft/FileDetail.h"

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace kalvero {

class CNTFSDrive;

// The former file name stored in a companion's data (version 1: path from
// byte 24; version 2, Windows 10 and later: length at 24, path from 28):
// the last non-empty component of the path, or "" when there is none.
std::string FormerNameFromCompanion(std::span<const std::uint8_t> data);
// The whole former path the companion holds ("C:\\Users\\u\\report.txt"), or "".
std::string FormerPathFromCompanion(std::span<const std::uint8_t> data);

// The most a companion's format can need: version 1 is 544 bytes; version 2
// holds a path of at most 32,767 UTF-16 units after a 28-byte header.
inline constexpr std::size_t kCompanionV1Bytes = 544;
inline constexpr std::size_t kCompanionMaxBytes = 28 + 2 * 32767;
// True when a companion whose data starts with `head` claims a size its
// version can't need (damage; such a companion is not read).
bool CompanionTooLarge(std::span<const std::uint8_t> head, std::uint64_t fullSize);

class RecycleBinNames {
public:
    // Indexes the companions once, so that each restoration is a lookup
    // rather than a walk: those the drive's last scan met among all its
    // records, in use or deleted, or else those among the map's records.
    RecycleBinNames(CNTFSDrive& drive, const DeletedFileHashMap& map);

    // True for a "$R" name whose ninth character is a full stop.
    static bool IsRecycledName(const std::string& fileName);

    // Restores the former name of `record` when it is a recycled file with a
    // readable companion: sets fileName, originalPath and attributeText
    // ("Deleted in Recycle Bin") and returns true. Leaves the record
    // unchanged otherwise. A companion in the recycled file's own folder is
    // preferred over one elsewhere with the same name.
    bool Restore(FileDetail& record);

private:
    CNTFSDrive& m_drive;
    struct Candidate {
        std::uint32_t recordNumber = 0;
        std::uint64_t parentRecord = 0;
    };
    // First 12 bytes of a name -> the records with that prefix, in the order met.
    std::unordered_map<std::string, std::vector<Candidate>> m_companions;
};

}  // namespace kalvero
