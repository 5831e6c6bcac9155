// The player's record and cache home folders, taken from the environment on
// first use and kept for the whole process. Any thread; the texts are owned
// here and live until the process ends.
#pragma once

// Kind 0: the record home, "QZ_RECORD_HOME"; any other kind: the cache home,
// "QZ_CACHE_HOME". The variable's value as given (at most 511 characters);
// when it is not set, the user's cache folder with a final "/"
// ($XDG_CACHE_HOME, else $HOME/.cache). Read once per kind: a later change of
// the environment is not seen.
const char* GetHomePath(int kind);
