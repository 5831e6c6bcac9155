// Test-only: the win32 layer's additions to the shared temporary folder (oxla_testing/temp_dir.h):
// its paths in UTF-16, and pointing the per-user configuration folder at it. Owned by one test on
// its thread. Header-only; WidePath needs compat_win32_system.
#pragma once

#include <stdlib.h>

#include <string>

#include "oxla_testing/scoped_environment.h"
#include "oxla_testing/temp_dir.h"
#include "win32/utf16.h"

namespace win32::test {

using oxla_testing::ReadFile;
using oxla_testing::WriteFile;

// The shared temporary folder, named after the win32 layer's tests unless told otherwise.
class TempDir : public oxla_testing::TempDir {
public:
    explicit TempDir(const std::string& prefix = "oxla_win32") : oxla_testing::TempDir(prefix) {}

    std::wstring WidePath(const std::string& name = "") const {
        std::wstring wide;
        win32::Utf8ToUtf16(Path(name), wide);
        return wide;
    }
};

// The registry store and the autostart entries live in the per-user configuration folder
// (XDG_CONFIG_HOME, else ~/.config): both are pointed at `folder`, so that a test never
// touches the user's. `env` puts them back when it goes: left pointing at a removed folder, the
// next setting anyone writes would make that folder again. Returns false when the environment
// cannot be changed.
inline bool UseAsConfigHome(const std::string& folder, oxla_testing::ScopedEnvironment& env) {
    return env.Set("XDG_CONFIG_HOME", folder) && env.Set("HOME", folder);
}

}  // namespace win32::test
