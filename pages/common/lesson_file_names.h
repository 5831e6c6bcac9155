// The names of lessons' files on disk: extensions of paths and addresses, a service's file name
// made safe, a name kept inside its folder. Plain functions; any thread.
#pragma once

#include <optional>
#include <string>

// "gr", "ccr", ...: the text after the last "." of the path's last segment; empty without one.
std::string PathExtension(const std::string& path);

// The extension (".pdf") of an address's file: its last path segment with query and fragment
// cut off, the text from that segment's last "." on. Empty when there is none or when it holds
// anything but ASCII letters and digits.
std::string UrlFileExtension(const std::string& url);

// The name a download takes on disk, whole: separators, control characters and the characters
// a file name cannot hold become "_", blanks at either end go. nullopt for a name that ends up
// "", "." or "..".
std::optional<std::string> SafeLessonFileName(const std::string& name);
// True when `folder`/`name` names a file directly inside `folder` (both absolute or both
// relative; compared lexically).
bool LiesInFolder(const std::string& folder, const std::string& name);
