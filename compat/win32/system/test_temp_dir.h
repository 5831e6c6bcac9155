// Test-only, internal to compat/win32/system: the tests' temporary folder, which is
// compat/win32's shared one (win32/testing/temp_dir.h). One owner; not for production code.
#pragma once

#include "win32/testing/temp_dir.h"

using TestTempDir = win32::test::TempDir;
