/*
 * Keeps one process-wide sink behind a mutex and passes each written line to it. Format builds
 * lines printf-style. The lock covers only the pointer swap and copy, and the sink runs outside
 * it, so a slow sink does not hold up SetSink or other writers.
 */
#include "core/Log.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>

namespace kalvero::log {

namespace {
std::mutex g_sinkMutex;
// Shared so that a line being written keeps its sink alive through a swap.
std::shared_ptr<const Sink> g_sink;
}  // namespace

void SetSink(Sink sink) {
    // An empty std::function becomes a null pointer, which Write takes as "drop the line".
    auto next = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
    std::lock_guard lock(g_sinkMutex);
    g_sink = std::move(next);
}

void Write(Level level, std::string_view text, const Origin& where) {
    std::shared_ptr<const Sink> sink;
    {
        std::lock_guard lock(g_sinkMutex);
        sink = g_sink;
    }
    if (!sink) return;
    (*sink)(level, where, text);
}

std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // A null buffer makes vsnprintf only measure. It consumes the copy because a va_list cannot be
    // walked twice.
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    // Zero, or a negative result from an encoding error, leaves the string empty.
    if (length > 0) {
        text.resize(static_cast<std::size_t>(length));
        // The +1 lets vsnprintf put its terminating null in the slot std::string keeps after its
        // data.
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    }
    va_end(args);
    return text;
}

}  // namespace kalvero::log
