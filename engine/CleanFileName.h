// Makes a recovered file's name safe to create inside the destination folder.
#pragma once

#include <cstdint>
#include <string>

namespace kalvero {

// Cleans an 8-bit (UTF-8) file name in place: control characters (C0, DEL,
// C1), the bidirectional embeddings, overrides and isolates, the line and
// paragraph separators and " * / : < > ? \ | each become one space; dots
// and all other characters stay whole. The whole name is cleaned, so no
// separator survives anywhere and the result can never leave the folder it
// is joined to.
void CleanFileName(std::string& name);

// CleanFileName, then a name that is empty, "." or ".." becomes
// "record_<number>" so the file still gets a place of its own.
std::string SafeOutputName(const std::string& name, std::uint32_t recordNumber);

}  // namespace kalvero
