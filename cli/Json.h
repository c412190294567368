#pragma once

#include <string>
#include <string_view>

namespace kalvero::cli {

// A JSON string literal for UTF-8 text.
std::string JsonString(std::string_view text);

}  // namespace kalvero::cli
