// Internal to compat/imsdk: the digest and folder helpers shared by the tools and the downloads.
// Plain functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace imsdk::internal {

// Lower-case hex MD5 of the bytes.
std::string Md5Hex(std::string_view bytes);

// Creates `path` and its missing parents with mode 0700; true when it is a folder afterwards.
// Logs the failing call, the path and errno.
bool MakeFolders(const std::string& path);

}  // namespace imsdk::internal
