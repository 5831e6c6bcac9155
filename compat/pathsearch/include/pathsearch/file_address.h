// Handing a local file to a program that takes addresses (a browser, the desktop's opener, a web
// view): the file's file:// address. Any thread; pure text.
#pragma once

#include <string>

namespace pathsearch {

// `text` with every byte percent-encoded (upper-case hex) except ASCII letters and digits,
// "-._~" and the bytes of `keep`.
std::string PercentEncode(const std::string& text, const char* keep);

// The file:// address of the absolute path `path`; its '/' stay as they are.
std::string FileAddress(const std::string& path);

}  // namespace pathsearch
