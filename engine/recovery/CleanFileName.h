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

// CleanFileName, then what Windows does not allow in a name whole: trailing
// dots and spaces go (Windows drops them, so "a." would be "a" and "..."
// the folder itself), and a device name (CON, PRN, AUX, NUL, COM0-9,
// LPT0-9, also with superscript digits, CONIN$, CONOUT$; any case, with
// or without an extension) gets "_" after it: "con.txt" becomes
// "con_.txt". A name left empty becomes "record_<number>" so the file still
// gets a place of its own. The same rules hold on every system: a name
// recovered on Linux onto an NTFS or exFAT stick meets the same limits, and
// both systems give every file the same name.
std::string SafeOutputName(const std::string& name, std::uint32_t recordNumber);

// Removes trailing dots and spaces (names that end so can't be made on
// Windows); what is left may be empty.
void TrimNameEnd(std::string& name);

}  // namespace kalvero
