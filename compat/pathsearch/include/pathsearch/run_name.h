// The run that made a file or folder, carried in its name: "<pid>-<start time>", the start time
// being the process's start in clock ticks after boot (field 22 of /proc/<pid>/stat). A pid used
// again by a later process comes with another start time, so a name of a dead run is never taken
// for a live run's, and a later start can remove what a killed run left. Any thread; no state
// but this process's own tag.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace pathsearch {

// "<pid>-<start time>" of this process (read again after a fork); "<pid>-?" when /proc cannot be
// read.
std::string OwnRunTag();

// The run named at the start of `text` ("<pid>-<start time>-..."): its pid and start time
// (decimal text). False when `text` does not start with two numbers each followed by "-".
bool ParseRunTag(std::string_view text, pid_t* pid, std::string* startTime);

// Whether the run still runs: false when no process has the pid, when the one that has it
// started at another time, or when it has ended and only waits to be reaped (a zombie: a killed
// run whose parent has not yet collected it). A /proc entry that exists but cannot be read
// (hidden, refused) counts as running.
bool RunIsAlive(pid_t pid, std::string_view startTime);

// The run of this process's parent, when the parent runs this same program file (a process that
// started this one with fork and exec of itself, as the crash restart does, and has not yet
// ended); empty otherwise (the parent has ended and this process was handed to a reaper, or the
// parent is another program).
std::string ParentRunTagOfSameProgram();

}  // namespace pathsearch
