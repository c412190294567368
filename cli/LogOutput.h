// Where kalvero-cli sends the engine's log lines: a log file, stderr, both
// or nowhere. Lines look like the wizard's log file: "%X: " time stamp,
// "Error: " before errors, then the text.
#pragma once

#include <cstdio>
#include <string>

namespace kalvero::cli {

class LogOutput {
public:
    // `file` may be null (no log file); `toStderr` for --verbose. Installs
    // itself as the engine's log sink until destroyed.
    LogOutput(std::FILE* file, bool toStderr);
    ~LogOutput();
    LogOutput(const LogOutput&) = delete;
    LogOutput& operator=(const LogOutput&) = delete;

private:
    std::FILE* m_file;
    bool m_toStderr;
};

}  // namespace kalvero::cli
