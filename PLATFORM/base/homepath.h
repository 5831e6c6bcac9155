// The player's record and cache home folders, taken from the environment on
// first use and kept for the whole process. Any thread; the texts are owned
// here and live until the process ends.
#pragma once

#include <array>
#include <mutex>

// Both homes, each read from the environment the first time it is asked for and then kept as
// long as the object lives (GetHomePath below). Any thread. The process has one
// (GetHomePath); tests make their own to see the environment they set.
class PlayerHomePaths {
public:
    const char* Get(int kind);

private:
    using Text = std::array<char, 512>;  // characters kept, zero byte included
    std::once_flag m_recordRead;
    std::once_flag m_cacheRead;
    Text m_record{};
    Text m_cache{};
};

// Kind 0: the record home, "QZ_RECORD_HOME"; any other kind: the cache home,
// "QZ_CACHE_HOME". The variable's value as given (at most 511 characters);
// when it is not set, the user's cache folder with a final "/"
// ($XDG_CACHE_HOME, else $HOME/.cache). Read once per kind: a later change of
// the environment is not seen.
// The process's PlayerHomePaths.
const char* GetHomePath(int kind);
