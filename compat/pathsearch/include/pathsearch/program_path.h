// Finding a program by name the way a shell does, for the layers that start child processes
// (the client's launcher, the player's child processes). Any thread; reads only the
// environment and the file system.
#pragma once

#include <string>
#include <string_view>

namespace pathsearch {

// The folders searched when PATH is not set.
inline constexpr char kDefaultProgramPath[] = "/usr/local/bin:/usr/bin:/bin";

// The first executable regular file called `name` in the ':'-separated folders of `path`, in
// order; relative and empty entries are skipped, as they would depend on the working folder.
// A `name` holding a '/' is not searched: it comes back as it is. Empty when none is found.
std::string FindProgramIn(const std::string& name, std::string_view path);

// FindProgramIn over the environment's PATH (kDefaultProgramPath when it is not set).
std::string FindProgramInPath(const std::string& name);

}  // namespace pathsearch
