#include "LogOutput.h"

#include "core/Log.h"
#include "core/TextConv.h"
#include "platform/PlatformHost.h"

#include <memory>
#include <mutex>
#include <string>

namespace kalvero::cli {

namespace {

std::string Line(log::Level level, std::string_view text) {
    std::string line = platform::LocalTimeNow("%X");
    line += ": ";
    if (level == log::Level::Error) line += "Error: ";
    // The engine escapes the names it logs; whatever else came from the disk
    // is escaped here, so no line can reach a terminal raw. Line breaks the
    // engine wrote itself stay.
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find('\n', start);
        line += EscapeForDisplay(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) break;
        line += '\n';
        start = end + 1;
    }
    line += '\n';
    return line;
}

}  // namespace

LogOutput::LogOutput(std::FILE* file, bool toStderr) : m_file(file), m_toStderr(toStderr) {
    if (!m_file && !m_toStderr) return;
    // Lines come from the scan's helper threads too; each is written whole.
    auto mutex = std::make_shared<std::mutex>();
    log::SetSink([this, mutex](log::Level level, const log::Origin&, std::string_view text) {
        std::lock_guard lock(*mutex);
        const std::string line = Line(level, text);
        if (m_file) {
            std::fwrite(line.data(), 1, line.size(), m_file);
            std::fflush(m_file);
        }
        if (m_toStderr) std::fwrite(line.data(), 1, line.size(), stderr);
    });
}

LogOutput::~LogOutput() { log::SetSink(nullptr); }

}  // namespace kalvero::cli
