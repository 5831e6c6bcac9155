// The client's log: stream-style records with a severity, the writing
// function's qualified name and the source line, written to the rolling log
// file that the configuration sets up. Any thread may log.
//
//   LOG_DEBUG << "url:[" << url << "] body:[" << body << "]";
//
// A record is formed only when the logger exists and its severity is enabled
// (at or below "default_loglevel"). Never log tickets, passwords, tokens or keys.
#pragma once

#include <sstream>
#include <string>

namespace oxla_log {

// Stored in "OxlaLogConf.ini" as numbers: never renumber.
enum Severity { none = 0, fatal = 1, error = 2, warning = 3, info = 4, debug = 5, verbose = 6 };

// True when the logger exists and `severity` is enabled.
bool IsLogEnabled(Severity severity);

// Writes one finished record. `prettyFunction` is the compiler's
// __PRETTY_FUNCTION__; the record carries its qualified name.
void WriteRecord(Severity severity, const char* prettyFunction, int line,
                 const std::string& message);

// "void CMyClassUI::ShowClassList(int)" -> "CMyClassUI::ShowClassList".
std::string QualifiedFunctionName(const char* prettyFunction);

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
    // Wide texts hold UTF-16 and are written as UTF-8.
    Record& operator<<(const std::wstring& text);
    Record& operator<<(const wchar_t* text);

private:
    Severity m_severity;
    const char* m_function;
    int m_line;
    std::ostringstream m_stream;
};

}  // namespace oxla_log

#define OXLA_LOG_RECORD(severity)                       \
    if (!::oxla_log::IsLogEnabled(severity)) {          \
    } else                                              \
        ::oxla_log::Record(severity, __PRETTY_FUNCTION__, __LINE__)

#define LOG_FATAL OXLA_LOG_RECORD(::oxla_log::fatal)
#define LOG_ERROR OXLA_LOG_RECORD(::oxla_log::error)
#define LOG_WARNING OXLA_LOG_RECORD(::oxla_log::warning)
#define LOG_INFO OXLA_LOG_RECORD(::oxla_log::info)
#define LOG_DEBUG OXLA_LOG_RECORD(::oxla_log::debug)
#define LOG_VERBOSE OXLA_LOG_RECORD(::oxla_log::verbose)
