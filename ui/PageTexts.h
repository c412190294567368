// Texts the pages make from numbers and codes, in the wizard's language.
#pragma once

#include "core/ErrorCodes.h"

#include <wx/string.h>

#include <cstdint>
#include <string>

class ILanguage;

// 1234567 as "1,234,567" or "1.234.567", as the language groups digits.
wxString GroupDigits(const ILanguage& language, std::uint64_t value);
// The engine's HumanSize ("12.5 KB"), the same in every language.
wxString HumanSize(std::uint64_t bytes);
// Why something failed, in the language where it is a cause people meet
// (no rights, not there, a full or write-protected drive, a source gone),
// else the engine's English words and the code. `found` is what a source
// that is not NTFS holds ("an ext4 file system"), or "".
wxString CauseText(const ILanguage& language, kalvero::Status code, const std::string& found = std::string());
