#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace kalvero::cli {

// A one-line progress bar on stderr, drawn only when stderr is a terminal
// and the work has lasted more than a moment.
class ProgressBar {
public:
    ProgressBar();
    void Update(const std::string& label, std::uint64_t done, std::uint64_t total);
    void Finish();

private:
    bool m_enabled;
    bool m_drawn = false;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_last;
};

}  // namespace kalvero::cli
