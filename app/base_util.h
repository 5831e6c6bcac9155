// The client's base utilities: formatted texts, replacing and trimming, hex and Base64,
// tokenising, UTF-8 <-> UTF-16, paths and files, time values, the adapter address, number
// texts and a critical-section lock. Free functions without state, callable from any
// thread; CriticalSectionLock owns its critical section.
//
// Narrow texts are byte texts (UTF-8 unless the caller says otherwise); wide texts hold
// UTF-16 code units, one per wchar_t. Paths take "\" and "/" as separators.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "win32/critical_section.h"
#include "win32/types.h"

// ---------------------------------------------------------------------------------------
// Formatting. Formats are C++ printf formats over UTF-8, checked by the compiler: "%lld"
// or PRId64 for 64-bit values, "%s" for a UTF-8 char*. A wide result is formatted in UTF-8
// and converted, so a wide argument travels as UTF16ToUTF8(text).c_str(). A text that does
// not fit in 32 M units (or does not format) appends nothing.

// A new wide text.
std::wstring StringPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Clears the target, formats into it, returns it.
std::string& StringPrintf(std::string& target, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
std::wstring& StringPrintf(std::wstring& target, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// Appends the formatted text to the target.
void StringAppendFormat(const char* format, va_list values, std::string& target)
    __attribute__((format(printf, 1, 0)));
void StringAppendFormat(const char* format, va_list values, std::wstring& target)
    __attribute__((format(printf, 1, 0)));

// ---------------------------------------------------------------------------------------
// Replacing and trimming. A blank is the unit 32 or any unit below 30 (30 and 31 are not
// blanks, nor are bytes from 128 up).

// Replaces every occurrence of find, left to right, non-overlapping; returns the number
// replaced. An empty text or an empty find text: 0 and no change.
size_t StringReplaceAll(std::string_view find, std::string_view replacement, std::string& text);
size_t StringReplaceAll(std::wstring_view find, std::wstring_view replacement, std::wstring& text);

// Removes blanks at both ends, in place.
std::string& StringTrim(std::string& text);
std::wstring& StringTrim(std::wstring& text);
// Copies without the blanks at the start, or at the end.
std::string StringTrimLeft(std::string_view text);
std::wstring StringTrimLeft(std::wstring_view text);
std::string StringTrimRight(std::string_view text);
std::wstring StringTrimRight(std::wstring_view text);
// Removes " " (only that character) at the start, then at the end, in place.
std::string& StringTrimSpaces(std::string& text);
// A copy without any " ".
std::string RemoveAllSpaces(std::string_view text);

// ---------------------------------------------------------------------------------------
// Encodings and tokens.

// Two lower-case hex digits per byte.
std::string BinaryToHexString(const void* data, size_t size);
std::string BinaryToHexString(std::string_view bytes);
// Pairs of hex digits (either case) to bytes, up to the first pair holding another
// character; an odd last digit is ignored.
std::string HexStringToBinary(std::string_view hex);
// RFC 4648 Base64, standard alphabet, "=" padding, no line breaks. False only for a null
// output.
bool Base64Encode(std::string_view input, std::string* output);

// The tokens between runs of delimiter characters; never an empty token.
std::vector<std::wstring> StringTokenize(std::wstring_view text, std::wstring_view delimiters);

// Strict conversions: an ill-formed input (overlong forms, lone or encoded surrogates,
// truncated sequences, code points above U+10FFFF, wide units above 0xFFFF) gives an
// empty text. Four-byte UTF-8 characters become surrogate pairs and back.
std::string UTF16ToUTF8(std::wstring_view text);
std::wstring UTF8ToUTF16(std::string_view text);

// ---------------------------------------------------------------------------------------
// Paths and files.

// Each run of characters up to a "\" or "/" is a component; a component followed by a
// separator ends in one "\"; runs of separators count as one; a leading separator gives
// the component "\". "C:/a//b" → "C:\", "a\", "b".
std::vector<std::wstring> ParsePathComponents(std::wstring_view path);
// directory = the path up to and including its last "\" or "/", when that separator is at
// index 1 or later; otherwise false and directory unchanged.
bool FilePathApartDirectory(std::wstring_view path, std::wstring& directory);
bool FilePathApartDirectory(std::string_view path, std::string& directory);
// A folder text (UTF-8) ready for a file name to be appended: it ends in "/". A text ending in
// "/" is unchanged; a trailing "\" (the Windows separator, as earlier builds stored folders) is
// turned into "/", since on Linux a file name glued after it would name a file beside the
// folder; any other text gains a "/". An empty text stays empty.
std::string FolderWithTrailingSeparator(std::string folder);
// extension = the text from the last "." to the end, "." included; false for a path
// without ".".
bool FilePathExtension(std::wstring_view path, std::wstring& extension);
// False when the path cannot be examined. With isDirectory: true only for a folder;
// without: true for any existing file or folder. A null path gives false.
bool FilePathIsExist(const std::wstring& path, bool isDirectory);
bool FilePathIsExist(const wchar_t* path, bool isDirectory);
// Creates the folder and every missing parent. True when the path is a folder at the end;
// false when a component cannot be created or is an existing file.
bool CreateDirectoryRecursively(const std::wstring& path);
// True when the file was deleted.
bool DeleteFileByPath(const std::wstring& path);
// The size in bytes of the file (0 for a folder); -1 when nothing is found.
int64_t GetFileSizeByPath(const std::wstring& path);

// ---------------------------------------------------------------------------------------
// Time. A time value is a signed count of microseconds since 1601-01-01 00:00 UTC.

struct TimeStruct {
    int year = 0;
    int month = 0;      // 1-12
    int dayOfWeek = 0;  // 0 = Sunday
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

// Now, from the system clock.
int64_t TimeNowMicroseconds();
// The calendar fields of a time value, UTC or (local) in the TZ rules' local time. All
// fields 0 when the value cannot be converted (negative, or beyond the year 30827).
TimeStruct TimeToTimeStruct(int64_t time, bool local);
// Seconds since 1970-01-01 UTC → time value. 0 gives 0 ("no time"), as does a value whose
// result does not fit in 64 bits.
int64_t TimeFromTimeT(int64_t seconds);

// ---------------------------------------------------------------------------------------
// Machine and lock.

// The hardware address of the machine's first network adapter, as "%02x-%02x-%02x-%02x-
// %02x-%02x": physical Ethernet adapters first, then any other non-loopback adapter with a
// six-byte address that is not all zero. None: address = "unknowuser00" and false.
bool GetMacAddress(std::string& address);

// One critical section (spin count 2000): the owning thread may lock again and must unlock
// as often. Any thread; not copyable.
class CriticalSectionLock {
public:
    CriticalSectionLock();
    ~CriticalSectionLock();
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

    void Lock();
    void Unlock();

private:
    CRITICAL_SECTION m_section;
};

// ---------------------------------------------------------------------------------------
// Number texts and small text functions.

std::string IntToString(int value);          // "%d"
std::string LongToString(long value);        // "%ld"
std::string Int64ToString(int64_t value);    // decimal
std::wstring IntToWString(int value);        // decimal
std::wstring Int64ToWString(int64_t value);  // decimal
// Through a string stream in the classic locale (no digit grouping).
std::string IntToStdString(int value);
// Written into a string stream and read back as one token.
std::string StreamNumberToString(int value);
// True when a string stream reads one floating-point number from the text (leading white
// space skipped) and then finds nothing but white space.
bool IsNumeric(std::string_view text);
// "%.2fMB" above 1024 KB, "%.2fKB" above 1 KB, else "%lldB" of the byte count; exactly
// 1048576 bytes give "1024.00KB", exactly 1024 bytes "1024B".
std::wstring FormatFileSize(int64_t bytes);
// Replaces each of \ / : * ? " < > | by "-", in place.
void SanitizeFileName(std::string& name);
