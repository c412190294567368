// The engine's log lines leave through this seam and nowhere else, so the
// engine needs no GUI library: the wizard forwards them to its own log
// (and so to the per-run log file), kalvero-cli writes them itself, tests
// capture them. Without a sink the lines are dropped.
//
// Many of the lines are the design's own, word for word and spelling
// included ("Not realy a NTFS drive", "ReadRaw returned error code %u .",
// "Undeleting of %s SUCCESSFULL.", "Extracting file '%s' FAILED!!!"), so
// that a log reads as the design says it does: they are kept so on purpose,
// wherever they are written.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kalvero::log {

enum class Level { Message, Error, Status };

// Where a line was written: the source file, line and function. Made by
// default at the caller's own call site.
struct Origin {
    constexpr Origin(const char* file_ = __builtin_FILE(), unsigned line_ = __builtin_LINE(),
                     const char* function_ = __builtin_FUNCTION())
        : file(file_), line(line_), function(function_) {}
    const char* file;
    unsigned line;
    const char* function;
};

// Called from whichever thread wrote the line; a sink must be thread-safe.
using Sink = std::function<void(Level level, const Origin& origin, std::string_view text)>;

// Replaces the sink (an empty one drops every line). Set it before any
// worker can log: the swap itself is guarded, but a line written during it
// may still reach the old sink.
void SetSink(Sink sink);

void Write(Level level, std::string_view text, const Origin& where);

inline void Message(std::string_view text, const Origin& where = Origin()) { Write(Level::Message, text, where); }
inline void Error(std::string_view text, const Origin& where = Origin()) { Write(Level::Error, text, where); }

// printf-style formatting for the fixed English texts of the log. MinGW's
// C++ headers route vsnprintf to its own C99 printf, which knows %zu and
// %llu; plain "printf" there would check against the old Microsoft one.
#if defined(__MINGW32__)
#define KALVERO_LOG_PRINTF gnu_printf
#else
#define KALVERO_LOG_PRINTF printf
#endif
std::string Format(const char* format, ...) __attribute__((format(KALVERO_LOG_PRINTF, 1, 2)));

}  // namespace kalvero::log
