// Parsing JSON text that comes from outside (network replies, IM lines, configuration files,
// requests to the stand-in). The JSON library throws on some inputs (nesting deeper than its
// stack limit, among others) instead of returning false; every such parse goes through here so
// a hostile text is reported as invalid and never ends the program. Any thread.
#pragma once

#include <json/json.h>

#include <string>
#include <string_view>

namespace jsonsafe {

// Nesting deeper than this is refused (the library's own default is 1000).
inline constexpr int kMaxDepth = 256;

struct Options {
    bool failIfExtra = false;       // text after the value is an error
    bool allowComments = true;      // the library's default reader accepts comments
    int maxDepth = kMaxDepth;
};

// True and `*out` set when `text` is one valid JSON value; false otherwise (and `*error`, when
// given, says why). Never throws.
bool Parse(std::string_view text, Json::Value* out, std::string* error = nullptr,
           const Options& options = Options{});

}  // namespace jsonsafe
