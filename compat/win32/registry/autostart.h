// The desktop session's autostart entries ($XDG_CONFIG_HOME/autostart/<name>.desktop), which
// stand for the string values of the machine-wide "Run" key. Internal to
// compat/win32/registry. Any thread; each call works on the files directly.
#pragma once

#include <string>
#include <string_view>

namespace compat_win32 {

// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute path, otherwise
// "<home>/.config" of pathsearch::ExistingHome, else (no home exists) the user's "config" folder
// in the temporary area (pathsearch::UserFolderInTemporaryArea).
std::string ConfigHome();

// Names are matched without case against existing entries, as registry value names are.
// Each returns 0 or an errno: EINVAL for a name that cannot name a file ("", ".", "..", "/"
// or a control character in it), ENOENT for an absent entry.
int WriteAutostartEntry(std::wstring_view name, std::wstring_view program);
int ReadAutostartEntry(std::wstring_view name, std::wstring* program);
int RemoveAutostartEntry(std::wstring_view name);

// The Exec= value that runs `program` (UTF-8) as one argument: quoted and escaped per the
// desktop-entry specification, "%" doubled, then escaped as a key-file string.
std::string DesktopExecValue(std::string_view program);

}  // namespace compat_win32
