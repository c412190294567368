#include "CleanFileName.h"

#include <cstdint>

namespace kalvero {

void CleanFileName(std::string& name) {
    for (char& c : name) {
        const auto b = static_cast<unsigned char>(c);
        switch (b) {
        case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
            c = ' ';
            break;
        default:
            if (b < 0x20) c = ' ';
            break;
        }
    }
}

std::string SafeOutputName(const std::string& name, std::uint32_t recordNumber) {
    std::string cleaned = name;
    CleanFileName(cleaned);
    if (cleaned.empty() || cleaned == "." || cleaned == ".." || cleaned.find_first_not_of(' ') == std::string::npos)
        cleaned = "record_" + std::to_string(recordNumber);
    return cleaned;
}

}  // namespace kalvero
