/*
 * Turns numbers and status codes into text for the pages. Only the digit separator and the cause
 * phrases come from the language; sizes and unlisted codes use the engine's own words.
 */
#include "PageTexts.h"

#include "Language.h"
#include "core/TextConv.h"

#include <string>

wxString GroupDigits(const ILanguage& language, std::uint64_t value) {
    const wxString separator = language.GetString(GROUP_CHOOSING, TXT_DIGIT_GROUP_SEPARATOR);
    const std::string digits = std::to_string(value);
    wxString grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A separator goes before digit i when the digits left, counting it, are a multiple of
        // three: "1234567" gets one before i=1 (6 left) and i=4 (3 left), giving "1,234,567";
        // "123" gets none.
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped += separator;
        grouped += digits[i];
    }
    return grouped;
}

wxString HumanSize(std::uint64_t bytes) { return wxString::FromUTF8(kalvero::HumanSize(bytes)); }

wxString CauseText(const ILanguage& language, kalvero::Status code, const std::string& found) {
    auto text = [&language](LanguageStringId id) { return wxString(language.GetString(GROUP_MESSAGES, id)); };
    // A non-empty `found` wins over any code, so a non-NTFS source is explained by what it holds.
    if (!found.empty()) return wxString::Format(text(TXT_CAUSE_NOT_NTFS), wxString::FromUTF8(found));
    switch (code) {
    case kalvero::ERROR_ACCESS_DENIED_CODE: return text(TXT_CAUSE_ACCESS_DENIED);
    case kalvero::ERROR_FILE_NOT_FOUND_CODE:
    case kalvero::ERROR_PATH_NOT_FOUND_CODE: return text(TXT_CAUSE_NOT_FOUND);
    case kalvero::ERROR_DISK_FULL_CODE: return text(TXT_CAUSE_DISK_FULL);
    case kalvero::ERROR_WRITE_PROTECT_CODE: return text(TXT_CAUSE_READ_ONLY);
    case kalvero::ERROR_DEV_NOT_EXIST_CODE:
    case kalvero::ERROR_NOT_READY_CODE: return text(TXT_CAUSE_SOURCE_GONE);
    // Codes without a phrase of their own fill the generic text with the engine's description and
    // number.
    default:
        return wxString::Format(text(TXT_CAUSE_OTHER), wxString::FromUTF8(kalvero::StatusText(code)),
                                wxString::FromUTF8(kalvero::StatusNumber(code)));
    }
}
