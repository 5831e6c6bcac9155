// CLogWrapper::CRecorder: appends text and numbers to a caller's buffer.
#include <cstdio>
#include <cstring>

#include "qvbase/logwrapper.h"

namespace {
// Every append leaves this many bytes of the buffer free.
constexpr uint32_t kReserve = 64;
}  // namespace

// The buffer belongs to the caller and must hold at least `size` bytes. reset zeroes all of it, so
// every byte past the text stays a terminator without further writes.
CLogWrapper::CRecorder::CRecorder(char* buffer, uint32_t size) : m_pBuffer(buffer), m_dwSize(size) {
    reset();
}

CLogWrapper::CRecorder::~CRecorder() = default;

// Zeroes the whole buffer rather than only its first byte, and clears the hexadecimal flag left by
// an unfinished `<< HEX`.
void CLogWrapper::CRecorder::reset() {
    m_dwPosition = 0;
    m_bHex = false;
    if (m_pBuffer != nullptr && m_dwSize > 0) {
        std::memset(m_pBuffer, 0, m_dwSize);
    }
}

void CLogWrapper::CRecorder::Advance(const char* text) {
    // Appends nothing once fewer than kReserve bytes lie past the position. With 8096 bytes a text
    // may run to position 8032; after that the room is 0 and later appends add nothing.
    if (text == nullptr || m_pBuffer == nullptr || m_dwSize < m_dwPosition + kReserve) {
        return;
    }
    const size_t room = m_dwSize - m_dwPosition - kReserve;
    const size_t length = strnlen(text, room);
    std::memcpy(m_pBuffer + m_dwPosition, text, length);
    m_dwPosition += static_cast<uint32_t>(length);
    // The terminator falls inside the reserved bytes, so it never writes past the buffer.
    m_pBuffer[m_dwPosition] = '\0';
}

template <class T>
CLogWrapper::CRecorder& CLogWrapper::CRecorder::AppendNumber(const char* decimal, const char* hex,
                                                             T value) {
    char digits[64];
    // The flag chooses the format for this one integer and is then cleared, so `<< HEX << 255 <<
    // 255` gives "ff255".
    std::snprintf(digits, sizeof digits, m_bHex ? hex : decimal, value);
    m_bHex = false;
    Advance(digits);
    return *this;
}

CLogWrapper::CRecorder& CLogWrapper::CRecorder::operator<<(int value) {
    return AppendNumber("%d", "%x", value);
}
CLogWrapper::CRecorder& CLogWrapper::CRecorder::operator<<(unsigned int value) {
    return AppendNumber("%u", "%x", value);
}
CLogWrapper::CRecorder& CLogWrapper::CRecorder::operator<<(long value) {
    return AppendNumber("%ld", "%lx", value);
}
CLogWrapper::CRecorder& CLogWrapper::CRecorder::operator<<(unsigned long value) {
    return AppendNumber("%lu", "%lx", value);
}
CLogWrapper::CRecorder& CLogWrapper::CRecorder::operator<<(long long value) {
    return AppendNumber("%lld", "%llx", value);
}
CLogWrapper::CRecorder& CLogWrapper::CRecorder::operator<<(unsigned long long value) {
    return AppendNumber("%llu", "%llx", value);
}

CLogWrapper::CRecorder& CLogWrapper::CRecorder::operator<<(float value) {
    return *this << static_cast<double>(value);
}

CLogWrapper::CRecorder& CLogWrapper::CRecorder::operator<<(double value) {
    char digits[512];
    // "%f" always prints six decimals: 1.5 becomes "1.500000".
    std::snprintf(digits, sizeof digits, "%f", value);
    Advance(digits);  // the hexadecimal flag stays for the next integer
    return *this;
}

CLogWrapper::CRecorder& CLogWrapper::CRecorder::operator<<(Ordix ordix) {
    // Any Ordix value other than HEX or DEC leaves the flag as it was.
    if (ordix == HEX) {
        m_bHex = true;
    } else if (ordix == DEC) {
        m_bHex = false;
    }
    return *this;
}

CLogWrapper::CRecorder& CLogWrapper::CRecorder::operator<<(const char* text) {
    Advance(text);
    return *this;
}

CLogWrapper::CRecorder& CLogWrapper::CRecorder::operator<<(const void* object) {
    // For address 0xabc0 this appends " this=0xabc0". HEX makes the cast value hexadecimal, and
    // the flag clears after it.
    Advance(" this=");
    Advance("0x");
    return *this << HEX << reinterpret_cast<unsigned long>(object);
}

void QvAssertFailed(const char* file, int line, const char* expression) {
    // The message "file:line Assert failed: expression" is built on the stack and written at level
    // 0, module 0.
    char buffer[8096];
    CLogWrapper::CRecorder recorder(buffer, sizeof buffer);
    recorder << file << ":" << line << " Assert failed: " << expression;
    CLogWrapper::Instance()->WriteLog(0, 0, recorder);
}
