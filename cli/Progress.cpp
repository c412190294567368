/*
 * Draws a one-line bar on stderr and redraws it in place after a carriage return; Finish blanks
 * that line so that later output starts clean.
 */
#include "Progress.h"

#include "platform/PlatformHost.h"

#include <cstdio>

namespace kalvero::cli {

namespace {
constexpr auto kQuietStart = std::chrono::milliseconds(500);
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
constexpr int kWidth = 30;
}  // namespace

ProgressBar::ProgressBar()
    : m_enabled(platform::IsTerminal(stderr)), m_start(std::chrono::steady_clock::now()), m_last(m_start) {}

void ProgressBar::Update(const std::string& label, std::uint64_t done, std::uint64_t total) {
    if (!m_enabled) return;
    auto now = std::chrono::steady_clock::now();
    // Nothing appears in the first 500 ms, so brief work leaves no trace; after that, redraws come
    // at most every 100 ms.
    if (now - m_start < kQuietStart || now - m_last < kRedrawEvery) return;
    m_last = now;
    int percent = total ? static_cast<int>(done * 100 / total) : 0;
    if (percent > 100) percent = 100;
    // For 45 of 120 done: 37%, and 37*30/100 = 11 of the 30 marks filled.
    int filled = percent * kWidth / 100;
    std::fprintf(stderr, "\r%-22s [%.*s%*s] %3d%%", label.c_str(), filled, "##############################",
                 kWidth - filled, "", percent);
    std::fflush(stderr);
    m_drawn = true;
}

void ProgressBar::Finish() {
    if (m_drawn) std::fprintf(stderr, "\r%*s\r", 22 + kWidth + 8, "");
    m_drawn = false;
}

}  // namespace kalvero::cli
