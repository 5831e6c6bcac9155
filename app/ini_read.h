// Reading the client's INI files (the configuration, the service addresses, the secrets). Any
// thread.
#pragma once

#include <string>

// The value of `key` in `section` of the INI file `file`, at most 259 characters, or
// `defaultValue` when absent (also when the file is missing).
std::wstring ReadIniString(const std::wstring& section, const std::wstring& key,
                           const std::wstring& defaultValue, const std::wstring& file);
