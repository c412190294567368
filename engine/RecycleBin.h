// Files deleted through the Windows Recycle Bin sit on the volume as
// "$R......ext" with a companion "$I......ext" that holds their former path.
// This gives them their names back.
#pragma once

#include "FileDetail.h"

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>

namespace kalvero {

class CNTFSDrive;

// The former file name stored in a companion's data (version 1: path from
// byte 24; version 2, Windows 10 and later: length at 24, path from 28):
// the last non-empty component of the path, or "" when there is none.
std::string FormerNameFromCompanion(std::span<const std::uint8_t> data);

class RecycleBinNames {
public:
    // Indexes the companions among the map's records once, so that each
    // restoration is a lookup rather than a walk over the whole map.
    RecycleBinNames(CNTFSDrive& drive, const DeletedFileHashMap& map);

    // True for a "$R" name whose ninth character is a full stop.
    static bool IsRecycledName(const std::string& fileName);

    // Restores the former name of `record` when it is a recycled file with a
    // readable companion: sets fileName and attributeText ("Deleted in
    // Recycle Bin") and returns true. Leaves the record unchanged otherwise.
    bool Restore(FileDetail& record);

private:
    CNTFSDrive& m_drive;
    // First 12 bytes of a name -> the first record met with that prefix.
    std::unordered_map<std::string, FileDetail*> m_companions;
};

}  // namespace kalvero
