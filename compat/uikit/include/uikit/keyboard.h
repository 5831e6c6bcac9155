// Virtual keys and the key state of the kit's headless keyboard: GetKeyState (win32/input.h)
// reads the process-wide key table that injected keys and the test driver set. Any thread.
#pragma once

#include "uikit/gdi.h"
#include "win32/input.h"
#include "win32/types.h"

namespace uikit {

// Test-only: sets a key's state as GetKeyState reports it.
void SetKeyStateForTesting(int nVirtKey, bool down, bool toggled = false);
// Test-only: every key up and untoggled.
void ResetKeyStateForTesting();

}  // namespace uikit
