// Internal to qvbase. Where the running program lives, and path separators:
// paths given to the kit may use "\" or "/"; on disk they use "/".
#pragma once

#include <string>

namespace qvbase {

// The program's full path (from /proc/self/exe); empty when it cannot be had.
std::string ModuleFileName();

// `path` with every "\" turned into "/".
std::string ToDiskPath(std::string path);

// The part after the last separator ("/" or "\"), or the whole text.
std::string FileNamePart(const std::string& path);

// The part before the last separator, or empty when there is none.
std::string FolderPart(const std::string& path);

}  // namespace qvbase
