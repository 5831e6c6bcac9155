// The per-user registry store: keys with typed values, and its text file form. Internal to
// compat/win32/registry. A RegStore is a plain value: the caller guards it (each registry
// call parses its own copy from the file).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "win32/types.h"

namespace compat_win32 {

struct RegValue {
    std::wstring name;  // as first written; "" is the key's default value
    DWORD type = 0;
    // REG_SZ and REG_EXPAND_SZ: the units without the terminating null.
    std::wstring text;
    // REG_MULTI_SZ: the strings, without their nulls.
    std::vector<std::wstring> strings;
    // Every other type: the data bytes as given.
    std::vector<BYTE> bytes;

    bool IsText() const;
    bool IsMulti() const;
};

struct RegKey {
    std::wstring path;  // as first created, components joined by "\"; "" is the root
    std::vector<RegValue> values;

    RegValue* FindValue(std::wstring_view name);
    // Returns whether a value was removed.
    bool RemoveValue(std::wstring_view name);
};

// Keys of one root (HKEY_CURRENT_USER), looked up without case.
class RegStore {
public:
    // Lines that cannot be read are skipped, so a damaged line costs that value only.
    static RegStore Parse(std::string_view text);
    std::string Serialize() const;

    RegKey* Find(std::wstring_view path);
    // Creates the key and its missing parents; returns whether the key itself was new.
    bool Create(std::wstring_view path);

private:
    std::map<std::wstring, RegKey> keys_;  // by folded path
};

// The string form used in the file, also for key paths: quoted, with "\\", "\"" and
// "\uXXXX" for control characters and lone surrogates. Exposed for tests.
std::string QuoteRegString(std::wstring_view text);

}  // namespace compat_win32
