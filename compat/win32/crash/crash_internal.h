// Internal to compat/win32/crash: text building without allocation, for code that
// runs inside a signal handler. Any thread; FixedText borrows its buffer, which outlives it.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace win32::crash_internal {

// Text in a caller's fixed buffer, always NUL-terminated. Text past the capacity is dropped and
// remembered as an overflow, so a caller can refuse a cut path.
class FixedText {
public:
    FixedText(char* buffer, size_t capacity);

    void Append(const char* text);
    void Append(const char* text, size_t length);
    // Decimal, padded with leading zeros to minDigits.
    void AppendDecimal(long long value, int minDigits = 0);
    // "0x" and lower-case hex digits.
    void AppendHex(uintptr_t value);

    const char* c_str() const { return m_buffer; }
    size_t size() const { return m_size; }
    bool overflowed() const { return m_overflowed; }

private:
    char* m_buffer;
    size_t m_capacity;
    size_t m_size = 0;
    bool m_overflowed = false;
};

// The signal's name ("SIGSEGV"), or "unknown".
const char* SignalName(int signalNumber);

}  // namespace win32::crash_internal
