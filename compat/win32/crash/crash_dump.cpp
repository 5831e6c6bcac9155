// The crash report writer and its allocation-free text helpers. Everything here may run inside
// a signal handler: only open, write, fchmod, close and backtrace touch the system.
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "crash_internal.h"
#include "win32/crash.h"
#include "win32/write_all.h"

namespace win32::crash_internal {

FixedText::FixedText(char* buffer, size_t capacity) : m_buffer(buffer), m_capacity(capacity) {
    if (m_capacity != 0) {
        m_buffer[0] = '\0';
    }
}

void FixedText::Append(const char* text) {
    Append(text, text == nullptr ? 0 : strlen(text));
}

void FixedText::Append(const char* text, size_t length) {
    if (m_capacity == 0) {
        m_overflowed = m_overflowed || length != 0;
        return;
    }
    const size_t room = m_capacity - 1 - m_size;
    if (length > room) {
        length = room;
        m_overflowed = true;
    }
    memcpy(m_buffer + m_size, text, length);
    m_size += length;
    m_buffer[m_size] = '\0';
}

void FixedText::AppendDecimal(long long value, int minDigits) {
    char digits[24];
    int count = 0;
    // Negate digit by digit so that the smallest value does not overflow.
    const bool negative = value < 0;
    do {
        const int digit = static_cast<int>(value % 10);
        digits[count++] = static_cast<char>('0' + (negative ? -digit : digit));
        value /= 10;
    } while (value != 0);
    while (count < minDigits && count < static_cast<int>(sizeof(digits))) {
        digits[count++] = '0';
    }
    if (negative) {
        Append("-", 1);
    }
    while (count > 0) {
        Append(&digits[--count], 1);
    }
}

void FixedText::AppendHex(uintptr_t value) {
    char digits[2 * sizeof(uintptr_t)];
    int count = 0;
    do {
        digits[count++] = "0123456789abcdef"[value & 0xF];
        value >>= 4;
    } while (value != 0);
    Append("0x", 2);
    while (count > 0) {
        Append(&digits[--count], 1);
    }
}

const char* SignalName(int signalNumber) {
    switch (signalNumber) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGILL:
            return "SIGILL";
        case SIGFPE:
            return "SIGFPE";
        case SIGABRT:
            return "SIGABRT";
        default:
            return "unknown";
    }
}

}  // namespace win32::crash_internal

namespace win32 {

using crash_internal::FixedText;

size_t FormatCrashDumpName(const SYSTEMTIME& localTime, char* out, size_t size) {
    if (out == nullptr) {
        return 0;
    }
    FixedText name(out, size);
    name.AppendDecimal(localTime.wYear, 4);
    name.AppendDecimal(localTime.wMonth, 2);
    name.AppendDecimal(localTime.wDay, 2);
    name.Append("_");
    name.AppendDecimal(localTime.wHour, 2);
    name.AppendDecimal(localTime.wMinute, 2);
    name.AppendDecimal(localTime.wSecond, 2);
    name.Append(".dmp");
    if (name.overflowed() || size == 0) {
        if (size != 0) {
            out[0] = '\0';
        }
        return 0;
    }
    return name.size();
}

bool WriteCrashDump(const char* path, const CrashDumpInfo& info) {
    if (path == nullptr || path[0] == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    // A report left by an earlier crash in the same second keeps its old mode through O_TRUNC.
    ::fchmod(fd, 0600);

    char buffer[1024];
    FixedText text(buffer, sizeof(buffer));
    text.Append("crash report\ntime: ");
    text.AppendDecimal(info.localTime.wYear, 4);
    text.Append("-");
    text.AppendDecimal(info.localTime.wMonth, 2);
    text.Append("-");
    text.AppendDecimal(info.localTime.wDay, 2);
    text.Append(" ");
    text.AppendDecimal(info.localTime.wHour, 2);
    text.Append(":");
    text.AppendDecimal(info.localTime.wMinute, 2);
    text.Append(":");
    text.AppendDecimal(info.localTime.wSecond, 2);
    text.Append("\nsignal: ");
    text.AppendDecimal(info.signalNumber);
    text.Append(" (");
    text.Append(crash_internal::SignalName(info.signalNumber));
    text.Append(")\ncode: ");
    text.AppendDecimal(info.signalCode);
    if (info.hasFaultAddress) {
        text.Append("\naddress: ");
        text.AppendHex(reinterpret_cast<uintptr_t>(info.faultAddress));
    } else {
        text.Append("\nsender: pid ");
        text.AppendDecimal(info.senderPid);
    }
    text.Append("\npid: ");
    text.AppendDecimal(::getpid());
    text.Append("\nthread: ");
    text.AppendDecimal(::gettid());
    text.Append("\n");
    bool ok = win32::WriteAll(fd, text.c_str(), text.size()) == 0;
    if (ok && info.notes != nullptr) {
        const size_t length = strlen(info.notes);
        ok = win32::WriteAll(fd, info.notes, length) == 0;
        if (ok && length != 0 && info.notes[length - 1] != '\n') {
            ok = win32::WriteAll(fd, "\n", 1) == 0;
        }
    }
    if (ok) {
        ok = win32::WriteAll(fd, "backtrace:\n", 11) == 0;
    }
    int error = ok ? 0 : errno;
    if (ok) {
        void* frames[64];
        const int count = ::backtrace(frames, 64);
        ::backtrace_symbols_fd(frames, count, fd);
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        SetLastErrorFromErrno(error);
        return false;
    }
    SetLastError(ERROR_SUCCESS);
    return true;
}

}  // namespace win32
