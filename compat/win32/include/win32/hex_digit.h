// The value of one hexadecimal digit, for the parsers of hex text (registry store lines,
// adapter addresses, profile numbers, colours, chunk sizes, percent escapes, the database key). Any
// thread; pure, owns nothing.
#pragma once

namespace win32 {

// 0-15 for '0'-'9', 'a'-'f' and 'A'-'F', narrow or wide; -1 for any other character.
template <class Char>
constexpr int HexDigitValue(Char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace win32
