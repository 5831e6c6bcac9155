// Programs the player starts (a page-view program, the desktop's opener): each with an empty
// signal mask, every signal at its default action and none of the player's descriptors but the
// standard streams. They are reaped, and ended when asked, on threads of their own (or, with
// EndAndWait, on the caller's within a bound), so no thread of the player waits on a child
// without a bound. Any thread; the reaping state is process-wide.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace player {

// Starts `argv` (its first word looked up in PATH when it holds no '/') with this process's
// environment; returns once the program runs (or failed to). The child's pid, or -1 when it
// could not be started.
pid_t SpawnClean(const std::vector<std::string>& argv);
// Starts `argv` as SpawnClean does, as a child of init (a double fork): for programs that run as
// long as they like (an opener that may keep a browser in the foreground), which nothing here
// waits for or ends. False when it could not be started: the program was not found, the player
// or its child could not fork, or the program could not be executed.
bool SpawnDetached(const std::vector<std::string>& argv);
// The forks a start makes, replaceable so that tests can make one fail: `fork` in the player,
// `innerFork` in its child for a detached start (it must be async-signal-safe there).
struct ForkCalls {
    pid_t (*fork)();
    pid_t (*innerFork)();
};
const ForkCalls& DefaultForkCalls();
// Replaces the calls for the whole process (only while no other thread starts programs) and
// returns the ones it replaced.
ForkCalls SetForkCallsForTesting(const ForkCalls& calls);

// Asks `pid` to end (SIGTERM) and ends it (SIGKILL) when it has not gone within `grace`; it is
// reaped either way, off the calling thread.
void EndInBackground(pid_t pid, std::chrono::milliseconds grace);
// Ends `pid` as EndInBackground does, on the calling thread: returns once it is reaped, within
// `grace` and the kill's own end.
void EndAndWait(pid_t pid, std::chrono::milliseconds grace);
// Waits at most `bound` until every child handed to EndInBackground has been reaped (the
// player's end, so that none outlives it). True when none is left.
bool WaitForEndingChildren(std::chrono::milliseconds bound);

}  // namespace player
