// The client's log: stream-style records with a severity, the writing function's qualified
// name and the source line, written to the rolling log file that InitOxlaPLog starts. Any
// thread may log; the file logger, once started, lives until the process ends.
//
//   LOG_DEBUG << "url:[" << url << "] body:[" << body << "]";
//
// A record is formed only when a logger exists and its severity is enabled (at or below
// "default_loglevel"); otherwise the stream expression is not even evaluated.
//
// Never log tickets, passwords, tokens or keys (also not inside a URL, a request body or a
// reply that carries one): write the value's name and leave the value out. Nothing here can
// tell a secret from other text, so this rule rests on the callers.
//
// Line layout (each record is one write, so records of several threads never mix):
//   "2024-05-06 07:08:09.012 ERROR [4711] [CMyClassUI::ShowClassList@120] ret:[0]\n"
// The file is UTF-8 and each new file begins with a byte-order mark. The file rolls before a
// record would make it larger than its maximum size: "OxlaClientChat.log" becomes
// "OxlaClientChat.1.log", ".1" becomes ".2" and so on; at most maxFiles files exist (the
// current one included), the oldest is deleted.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>

namespace oxla_log {

// Stored in "OxlaLogConf.ini" as numbers: never renumber.
enum Severity { none = 0, fatal = 1, error = 2, warning = 3, info = 4, debug = 5, verbose = 6 };

// True when the logger exists and `severity` is enabled. Any thread.
bool IsLogEnabled(Severity severity);

// Writes one finished record to the file logger and the test observer, each when it takes
// that severity. `prettyFunction` is the compiler's __PRETTY_FUNCTION__; the record carries
// its qualified name. Any thread.
void WriteRecord(Severity severity, const char* prettyFunction, int line,
                 const std::string& message);

// The function's qualified name, as a record shows it:
//   "void CMyClassUI::ShowClassList(int)"               -> "CMyClassUI::ShowClassList"
//   "void ns::Box<T>::Put(T) [with T = int]"            -> "ns::Box<T>::Put"
//   "CMyClassUI::ShowClassList()::<lambda(bool, int)>" -> "CMyClassUI::ShowClassList"
// A lambda is named by its enclosing function; a lambda outside any function becomes
// "<lambda>". A text without a parameter list comes back unchanged. Any thread.
std::string QualifiedFunctionName(const char* prettyFunction);

// Starts the file logger once per process: the rolling file `fileName` (UTF-8 path, "/"
// separators; its folder is created when missing) of at most `maxFileSize` bytes (at least
// 1000, as small values would roll at every record) and `maxFiles` files (0 or less: the file
// never rolls; 1: it starts afresh instead), taking severities up to `maxSeverity`.
// Returns false, and no file logger exists, when the file cannot be opened; a record that
// cannot be written later is dropped without a report. A second call changes nothing and
// returns whether the first one succeeded. Call on the UI thread before other threads log.
bool StartFileLog(int maxSeverity, const std::string& fileName, uint64_t maxFileSize, int maxFiles);
// Stops writing to the file logger and lets StartFileLog start one again. Tests only, while no
// other thread logs: each test's program folder has its own log file.
void StopFileLogForTesting();

// Start-up: makes this log the sink of what lower layers report on their own: the compat
// layers' diagnostics (diag::Report, such as a skin that does not build), written as errors under
// the layer's name ("uikit"), and owner-thread violations (threadcheck), written as errors under
// "threadcheck". The layers' notes (diag::Note) are written as information. Once, on the UI
// thread, before other threads run; calling it again changes nothing. Until then reports go to
// standard error and notes nowhere.
void InstallLogSinks();

// One record as the test observer sees it.
struct RecordForTesting {
    Severity severity = none;
    std::string function;  // qualified name
    int line = 0;
    std::string message;
};

// While set, the observer counts as a logger: it gets every record with a severity at or
// below `maxSeverity`, on the writing thread, whether or not a file logger exists. An empty
// function removes it. Any thread, but not from inside the observer, which must not log.
void SetRecordObserverForTesting(std::function<void(const RecordForTesting&)> observer,
                                 Severity maxSeverity = verbose);

// Replaces the clock that stamps file records (empty: the system clock again). Any thread.
void SetClockForTesting(std::function<std::chrono::system_clock::time_point()> clock);

// Collects one record; writes it when the full expression ends.
class Record {
public:
    Record(Severity severity, const char* prettyFunction, int line)
        : m_severity(severity), m_function(prettyFunction), m_line(line) {}
    ~Record() { WriteRecord(m_severity, m_function, m_line, m_stream.str()); }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    template <class T>
    Record& operator<<(const T& value) {
        m_stream << value;
        return *this;
    }
    // Narrow texts are UTF-8; an ill-formed one is written as empty, as it would be after
    // its conversion to UTF-16.
    Record& operator<<(std::string_view text);
    Record& operator<<(const std::string& text) { return *this << std::string_view(text); }
    Record& operator<<(const char* text);
    // Wide texts hold UTF-16 and are written as UTF-8 (ill-formed: empty).
    Record& operator<<(std::wstring_view text);
    Record& operator<<(const std::wstring& text) { return *this << std::wstring_view(text); }
    Record& operator<<(const wchar_t* text);

private:
    Severity m_severity;
    const char* m_function;
    int m_line;
    std::ostringstream m_stream;
};

}  // namespace oxla_log

#define OXLA_LOG_RECORD(severity)              \
    if (!::oxla_log::IsLogEnabled(severity)) { \
    } else                                     \
        ::oxla_log::Record(severity, __PRETTY_FUNCTION__, __LINE__)

#define LOG_FATAL OXLA_LOG_RECORD(::oxla_log::fatal)
#define LOG_ERROR OXLA_LOG_RECORD(::oxla_log::error)
#define LOG_WARNING OXLA_LOG_RECORD(::oxla_log::warning)
#define LOG_INFO OXLA_LOG_RECORD(::oxla_log::info)
#define LOG_DEBUG OXLA_LOG_RECORD(::oxla_log::debug)
#define LOG_VERBOSE OXLA_LOG_RECORD(::oxla_log::verbose)
