// Until the configuration starts the logger no severity is enabled; the file
// backend replaces this.
#include "client_log.h"

#include "base_util.h"

namespace oxla_log {

bool IsLogEnabled(Severity) { return false; }

void WriteRecord(Severity, const char*, int, const std::string&) {}

std::string QualifiedFunctionName(const char* prettyFunction) {
    std::string text = prettyFunction != nullptr ? prettyFunction : "";
    const size_t paren = text.find('(');
    if (paren != std::string::npos) {
        text.erase(paren);
    }
    const size_t blank = text.rfind(' ');
    if (blank != std::string::npos) {
        text.erase(0, blank + 1);
    }
    return text;
}

Record& Record::operator<<(const std::wstring& text) {
    m_stream << UTF16ToUTF8(text);
    return *this;
}

Record& Record::operator<<(const wchar_t* text) {
    return *this << std::wstring(text != nullptr ? text : L"");
}

}  // namespace oxla_log
