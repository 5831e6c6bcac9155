// Number texts, the file-size text and file-name sanitising.
#include <cinttypes>
#include <cstdio>
#include <locale>
#include <sstream>

#include "base_util.h"

std::string IntToString(int value) {
    return std::to_string(value);
}

std::string LongToString(long value) {
    return std::to_string(value);
}

std::string Int64ToString(int64_t value) {
    return std::to_string(value);
}

std::wstring IntToWString(int value) {
    return std::to_wstring(value);
}

std::wstring Int64ToWString(int64_t value) {
    return std::to_wstring(value);
}

std::string IntToStdString(int value) {
    std::ostringstream stream;
    // Fixing the classic locale keeps a global locale from adding digit grouping, so 1234567 stays
    // "1234567".
    stream.imbue(std::locale::classic());
    stream << value;
    return stream.str();
}

std::string StreamNumberToString(int value) {
    std::stringstream stream;
    stream.imbue(std::locale::classic());
    stream << value;
    std::string token;
    // Reading back one whitespace-delimited token returns the whole number text, since an int's
    // text holds no spaces.
    stream >> token;
    return token;
}

bool IsNumeric(std::string_view text) {
    std::istringstream stream{std::string(text)};
    stream.imbue(std::locale::classic());
    double number = 0;
    // Reading a double fails on "", "abc" or "+", and the function returns false. "0x10" reads as
    // 0 and leaves "x10" behind, which the eof check below rejects.
    stream >> number;
    if (stream.fail()) {
        return false;
    }
    // Trailing whitespace is skipped, so eof is reached only when nothing else follows the number.
    // " 3.5 " passes, while "1a" and "1 2" fail.
    stream >> std::ws;
    return stream.eof();
}

std::wstring FormatFileSize(int64_t bytes) {
    // Example: 1536 bytes are 1.5 KB and give "1.50KB". 5368709120 bytes are 5242880 KB, or 5120
    // MB, and give "5120.00MB" because there is no larger unit.
    const double kilobytes = static_cast<double>(bytes) / 1024;
    // The comparisons are strict: 1048576 bytes stay "1024.00KB", 1024 bytes "1024B".
    if (kilobytes / 1024 > 1) {
        return StringPrintf("%.2fMB", kilobytes / 1024);
    }
    if (kilobytes > 1) {
        return StringPrintf("%.2fKB", kilobytes);
    }
    // Sizes up to 1024 bytes print as an integer, and so do negative ones, so -1 gives "-1B".
    return StringPrintf("%" PRId64 "B", bytes);
}

// Each of the nine characters is replaced in place by '-'. Every other byte is kept, including the
// bytes of UTF-8 sequences.
void SanitizeFileName(std::string& name) {
    for (char& c : name) {
        switch (c) {
            case '\\':
            case '/':
            case ':':
            case '*':
            case '?':
            case '"':
            case '<':
            case '>':
            case '|':
                c = '-';
                break;
            default:
                break;
        }
    }
}
