// Internal to qvbase: the tick count base kept by tickcount.cpp.
#pragma once

namespace qvbase_internal {

// Back to "no ResetTickCountBase yet": a test's new tick source starts without the base another
// test's reset left. Any thread.
void ForgetTickCountBase();

}  // namespace qvbase_internal
