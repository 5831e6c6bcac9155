#include "diag/diag.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace diag {
namespace {

std::mutex g_mutex;  // guards g_sink and g_noteSink
// Shared, so that a report already under way keeps its sink while another thread replaces it.
std::shared_ptr<const Sink> g_sink;
std::shared_ptr<const Sink> g_noteSink;

void ToStandardError(std::string_view area, std::string_view text) {
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(area.size()), area.data(),
                 static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
}

}  // namespace

void SetSink(Sink sink) {
    std::shared_ptr<const Sink> next;
    if (sink) {
        next = std::make_shared<const Sink>(std::move(sink));
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    g_sink = std::move(next);
}

void Report(std::string_view area, std::string_view text) {
    std::shared_ptr<const Sink> sink;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        sink = g_sink;
    }
    if (sink) {
        (*sink)(area, text);
    } else {
        ToStandardError(area, text);
    }
}

void SetNoteSink(Sink sink) {
    std::shared_ptr<const Sink> next;
    if (sink) {
        next = std::make_shared<const Sink>(std::move(sink));
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    g_noteSink = std::move(next);
}

void Note(std::string_view area, std::string_view text) {
    std::shared_ptr<const Sink> sink;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        sink = g_noteSink;
    }
    if (sink) {
        (*sink)(area, text);
    }
}

void Reportf(std::string_view area, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) {
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    }
    va_end(args);
    Report(area, text);
}

}  // namespace diag
