// The client log's backend: spdlog's logger over a rolling file sink of our own, with a
// formatter that writes the text layout of the client's earlier log files, so that the
// tools that read those files keep working.

#include "client_log.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include "base_util.h"
#include "diag/diag.h"
#include "threadcheck/owner_thread.h"
#include "win32/write_all.h"

namespace oxla_log {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
// The smallest file size the log accepts: below it every record would roll the file.
constexpr uint64_t kMinFileSize = 1000;

spdlog::level::level_enum ToSpdlogLevel(Severity severity) {
    switch (severity) {
        case fatal:
            return spdlog::level::critical;
        case error:
            return spdlog::level::err;
        case warning:
            return spdlog::level::warn;
        case info:
            return spdlog::level::info;
        case debug:
            return spdlog::level::debug;
        case verbose:
            return spdlog::level::trace;
        case none:
            break;
    }
    return spdlog::level::off;
}

// The severity column, five characters wide.
const char* SeverityName(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::critical:
            return "FATAL";
        case spdlog::level::err:
            return "ERROR";
        case spdlog::level::warn:
            return "WARN";
        case spdlog::level::info:
            return "INFO";
        case spdlog::level::debug:
            return "DEBUG";
        case spdlog::level::trace:
            return "VERB";
        default:
            return "NONE";
    }
}

// "YYYY-MM-DD HH:MM:SS.mmm LEVEL [tid] [func@line] message\n", local time.
class TxtFormatter final : public spdlog::formatter {
public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        const auto sinceEpoch = msg.time.time_since_epoch();
        const auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
        const auto millis =
            std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch - seconds).count();
        const time_t whole = static_cast<time_t>(seconds.count());
        struct tm t = {};
        localtime_r(&whole, &t);
        const std::string_view function = msg.source.funcname != nullptr ? msg.source.funcname : "";
        fmt::format_to(std::back_inserter(dest),
                       "{}-{:02}-{:02} {:02}:{:02}:{:02}.{:03} {:<5} [{}] [{}@{}] ",
                       t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                       millis, SeverityName(msg.level), msg.thread_id, function, msg.source.line);
        dest.append(msg.payload.data(), msg.payload.data() + msg.payload.size());
        dest.push_back('\n');
    }

    std::unique_ptr<spdlog::formatter> clone() const override {
        return std::make_unique<TxtFormatter>();
    }
};

// Appends records to "<name>.<ext>" and rolls it to "<name>.1.<ext>", "<name>.2.<ext>", ...
// Unbuffered: each record is one write(2), so nothing is lost when the process ends abruptly.
class RollingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    RollingFileSink(std::string fileName, uint64_t maxSize, int maxFiles)
        : m_fileName(std::move(fileName)),
          m_maxSize(std::max(maxSize, kMinFileSize)),
          m_maxFiles(maxFiles) {}
    ~RollingFileSink() override {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }

    // Opens (or creates) the file for appending; false when it cannot be opened.
    bool Open() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string folder;
        if (FilePathApartDirectory(m_fileName, folder)) {
            CreateDirectoryRecursively(UTF8ToUTF16(folder));
        }
        return OpenFile(false);
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        // Roll before the record would push the file past its size; a file holding no record
        // yet takes even an oversized one, so a long record cannot roll forever.
        if (m_maxFiles > 0 && m_size > kUtf8Bom.size() && m_size + line.size() > m_maxSize) {
            Roll();
        }
        if (m_fd >= 0 && win32::WriteAll(m_fd, line.data(), line.size()) == 0) {
            m_size += line.size();
        }
    }
    void flush_() override {}

private:
    bool OpenFile(bool truncate) {
        const int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0);
        m_fd = open(m_fileName.c_str(), flags, 0644);
        if (m_fd < 0) {
            return false;
        }
        struct stat info = {};
        m_size = fstat(m_fd, &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
        if (m_size == 0 && win32::WriteAll(m_fd, kUtf8Bom) == 0) {
            m_size = kUtf8Bom.size();
        }
        return true;
    }

    // "<folder>/OxlaClientChat.log", 2 -> "<folder>/OxlaClientChat.2.log"; a name without an
    // extension gets ".2" appended.
    std::string RolledName(int index) const {
        const size_t slash = m_fileName.rfind('/');
        const size_t dot = m_fileName.rfind('.');
        // GCC 12's false -Wrestrict (its bug 105329) in std::string's inlined copy: an overlap
        // of over 2^63 bytes, which these distinct strings cannot have.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
        const std::string number = "." + std::to_string(index);
#pragma GCC diagnostic pop
        if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
            return m_fileName + number;
        }
        return m_fileName.substr(0, dot) + number + m_fileName.substr(dot);
    }

    void Roll() {
        close(m_fd);
        m_fd = -1;
        if (m_maxFiles > 1) {
            unlink(RolledName(m_maxFiles - 1).c_str());
            for (int index = m_maxFiles - 2; index >= 1; --index) {
                rename(RolledName(index).c_str(), RolledName(index + 1).c_str());
            }
            rename(m_fileName.c_str(), RolledName(1).c_str());
        }
        // A file that cannot be reopened ends the log: later records are dropped.
        OpenFile(true);
    }

    const std::string m_fileName;
    const uint64_t m_maxSize;  // bytes
    const int m_maxFiles;
    // Guarded by base_sink::mutex_:
    int m_fd = -1;
    uint64_t m_size = 0;  // bytes in the current file, byte-order mark included
};

// -1: no such logger. Written once at start (file) or by tests (observer).
std::atomic<int> g_fileSeverity{-1};
std::atomic<int> g_observerSeverity{-1};
// Created once and never destroyed: records written by other objects' destructors at exit
// still find it. Reachable until then, so it is no leak.
std::atomic<spdlog::logger*> g_fileLogger{nullptr};

// StartFileLog's once-per-process state (StopFileLogForTesting starts it over).
std::mutex g_fileLogMutex;
bool g_fileLogTried = false;    // guarded by g_fileLogMutex
bool g_fileLogStarted = false;  // guarded by g_fileLogMutex
// Loggers a test stopped: kept reachable and never destroyed, as the one in force is.
// The list itself is never destroyed either, so that they stay reachable at exit.
auto* const g_retiredLoggers = new std::vector<spdlog::logger*>();  // guarded by g_fileLogMutex

std::mutex g_observerMutex;
// Guarded by g_observerMutex:
std::function<void(const RecordForTesting&)> g_observer;

std::mutex g_clockMutex;
// Guarded by g_clockMutex:
std::function<std::chrono::system_clock::time_point()> g_clock;

std::chrono::system_clock::time_point Now() {
    std::lock_guard<std::mutex> lock(g_clockMutex);
    return g_clock ? g_clock() : std::chrono::system_clock::now();
}

bool Takes(const std::atomic<int>& maxSeverity, Severity severity) {
    const int max = maxSeverity.load(std::memory_order_acquire);
    return max >= 0 && static_cast<int>(severity) <= max;
}

// --- Qualified names -------------------------------------------------------------------

bool StartsWithAt(std::string_view text, size_t pos, std::string_view prefix) {
    return text.substr(pos, prefix.size()) == prefix;
}

bool IsIdentifierChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The index just past the bracket that closes the one at `pos`, or npos.
size_t SkipBalanced(std::string_view text, size_t pos, char open, char close) {
    int depth = 0;
    for (size_t i = pos; i < text.size(); ++i) {
        if (text[i] == open) {
            ++depth;
        } else if (text[i] == close && --depth == 0) {
            return i + 1;
        }
    }
    return std::string_view::npos;
}

// Compiler and demangler spellings of lambdas and anonymous scopes that hold blanks or
// brackets: each is one token for the scan. Returns the index past the token, or `pos`.
size_t SkipSpecialToken(std::string_view text, size_t pos, bool* isLambda) {
    *isLambda = false;
    for (std::string_view fixed : {"(anonymous namespace)", "{anonymous}"}) {
        if (StartsWithAt(text, pos, fixed)) {
            return pos + fixed.size();
        }
    }
    size_t end = std::string_view::npos;
    if (StartsWithAt(text, pos, "(lambda at ") || StartsWithAt(text, pos, "(anonymous class")) {
        end = SkipBalanced(text, pos, '(', ')');  // clang
    } else if (StartsWithAt(text, pos, "{lambda(")) {
        end = SkipBalanced(text, pos, '{', '}');  // demangled "{lambda(int)#1}"
    } else if (StartsWithAt(text, pos, "<lambda(")) {
        end = SkipBalanced(text, pos, '<', '>');  // GCC
    }
    if (end == std::string_view::npos) {
        return pos;
    }
    *isLambda = true;
    return end;
}

// After "operator" at `pos`: the index past the operator's own spelling ("()", "<<=",
// "->*", "[]"). A conversion operator ("operator const char*") runs up to its parameter
// list, which the caller finds next.
size_t SkipOperatorSymbol(std::string_view text, size_t pos) {
    if (StartsWithAt(text, pos, "()") || StartsWithAt(text, pos, "[]")) {
        return pos + 2;
    }
    while (pos < text.size() &&
           std::string_view("<>=!+-*/%^&|~,").find(text[pos]) != std::string_view::npos) {
        ++pos;
    }
    return pos;
}

// Lambda components become "<lambda>", and the "::operator()" that follows one goes.
std::string TidyLambdas(std::string_view name) {
    std::string result;
    size_t pos = 0;
    while (pos < name.size()) {
        bool isLambda = false;
        const size_t end = SkipSpecialToken(name, pos, &isLambda);
        if (isLambda) {
            result += "<lambda>";
            pos = end;
            if (StartsWithAt(name, pos, "::operator()")) {
                pos += std::string_view("::operator()").size();
            }
        } else {
            result.append(name.substr(pos, end > pos ? end - pos : 1));
            pos = end > pos ? end : pos + 1;
        }
    }
    return result;
}

}  // namespace

std::string QualifiedFunctionName(const char* prettyFunction) {
    std::string_view text = prettyFunction != nullptr ? prettyFunction : "";
    // (1) GCC appends the template arguments as " [with T = int; ...]".
    const size_t with = text.find(" [with ");
    if (with != std::string_view::npos) {
        text = text.substr(0, with);
    }
    // (2) The first "(" outside template brackets opens the parameter list; a lambda's
    // parameters come only after those of its enclosing function. (3) The name starts after
    // the last blank before it (return type, "virtual", "static").
    size_t nameStart = 0;
    int angle = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        bool isLambda = false;
        const size_t tokenEnd = SkipSpecialToken(text, pos, &isLambda);
        if (tokenEnd != pos) {
            pos = tokenEnd;
            continue;
        }
        constexpr std::string_view kOperator = "operator";
        const size_t afterWord = pos + kOperator.size();
        if (StartsWithAt(text, pos, kOperator) && (pos == 0 || !IsIdentifierChar(text[pos - 1])) &&
            (afterWord >= text.size() || !IsIdentifierChar(text[afterWord]))) {
            pos = afterWord;
            if (pos < text.size() && text[pos] == ' ') {
                // Conversion operator or "operator new": its blanks belong to the name.
                const size_t paren = text.find('(', pos);
                pos = paren == std::string_view::npos ? text.size() : paren;
            } else {
                pos = SkipOperatorSymbol(text, pos);
            }
            continue;
        }
        const char c = text[pos];
        if (c == '<') {
            ++angle;
        } else if (c == '>' && angle > 0) {
            --angle;
        } else if (c == ' ' && angle == 0) {
            nameStart = pos + 1;
        } else if (c == '(' && angle == 0) {
            return TidyLambdas(text.substr(nameStart, pos - nameStart));
        }
        ++pos;
    }
    // No parameter list: a lambda outside any function ("<lambda(int)>"), or not a
    // function's name at all.
    return TidyLambdas(text);
}

bool IsLogEnabled(Severity severity) {
    return Takes(g_fileSeverity, severity) || Takes(g_observerSeverity, severity);
}

void WriteRecord(Severity severity, const char* prettyFunction, int line,
                 const std::string& message) {
    const bool toFile = Takes(g_fileSeverity, severity);
    const bool toObserver = Takes(g_observerSeverity, severity);
    if (!toFile && !toObserver) {
        return;
    }
    const std::string function = QualifiedFunctionName(prettyFunction);
    if (toObserver) {
        std::lock_guard<std::mutex> lock(g_observerMutex);
        if (g_observer) {
            g_observer(RecordForTesting{severity, function, line, message});
        }
    }
    spdlog::logger* logger = g_fileLogger.load(std::memory_order_acquire);
    if (toFile && logger != nullptr) {
        logger->log(Now(), spdlog::source_loc(nullptr, line, function.c_str()),
                    ToSpdlogLevel(severity), spdlog::string_view_t(message));
    }
}

bool StartFileLog(int maxSeverity, const std::string& fileName, uint64_t maxFileSize,
                  int maxFiles) {
    std::lock_guard<std::mutex> lock(g_fileLogMutex);
    if (g_fileLogTried) {
        return g_fileLogStarted;
    }
    g_fileLogTried = true;
    [&] {
        auto sink = std::make_shared<RollingFileSink>(fileName, maxFileSize, maxFiles);
        if (!sink->Open()) {
            return;
        }
        auto* logger = new spdlog::logger("OxlaClientChat", std::move(sink));
        logger->set_formatter(std::make_unique<TxtFormatter>());
        logger->set_level(spdlog::level::trace);               // the severity test happens before
        logger->set_error_handler([](const std::string&) {});  // no log: carry on silently
        g_fileLogger.store(logger, std::memory_order_release);
        g_fileSeverity.store(maxSeverity < 0 ? -1 : maxSeverity, std::memory_order_release);
        g_fileLogStarted = true;
    }();
    return g_fileLogStarted;
}

void StopFileLogForTesting() {
    std::lock_guard<std::mutex> lock(g_fileLogMutex);
    g_fileSeverity.store(-1, std::memory_order_release);
    if (spdlog::logger* logger = g_fileLogger.exchange(nullptr, std::memory_order_acq_rel)) {
        logger->flush();
        g_retiredLoggers->push_back(logger);  // a record under way may still hold it
    }
    g_fileLogTried = false;
    g_fileLogStarted = false;
}

void SetRecordObserverForTesting(std::function<void(const RecordForTesting&)> observer,
                                 Severity maxSeverity) {
    std::lock_guard<std::mutex> lock(g_observerMutex);
    const bool present = static_cast<bool>(observer);
    g_observer = std::move(observer);
    g_observerSeverity.store(present ? static_cast<int>(maxSeverity) : -1,
                             std::memory_order_release);
}

void SetClockForTesting(std::function<std::chrono::system_clock::time_point()> clock) {
    std::lock_guard<std::mutex> lock(g_clockMutex);
    g_clock = std::move(clock);
}

void InstallLogSinks() {
    diag::SetSink([](std::string_view area, std::string_view text) {
        // The area stands where a record names its function.
        WriteRecord(error, std::string(area).c_str(), 0, std::string(text));
    });
    diag::SetNoteSink([](std::string_view area, std::string_view text) {
        WriteRecord(info, std::string(area).c_str(), 0, std::string(text));
    });
    threadcheck::SetViolationSink(
        [](const std::string& line) { WriteRecord(error, "threadcheck", 0, line); });
}

Record& Record::operator<<(std::string_view text) {
    if (text.empty() || !UTF8ToUTF16(text).empty()) {
        m_stream << text;
    }
    return *this;
}

Record& Record::operator<<(const char* text) {
    return *this << std::string_view(text != nullptr ? text : "");
}

Record& Record::operator<<(std::wstring_view text) {
    m_stream << UTF16ToUTF8(text);
    return *this;
}

Record& Record::operator<<(const wchar_t* text) {
    return *this << std::wstring_view(text != nullptr ? text : L"");
}

}  // namespace oxla_log
