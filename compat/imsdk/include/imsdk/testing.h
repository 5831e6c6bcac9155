// Test-only entry points of the instant-messaging SDK: a manual clock for its back-off and
// time-outs, and a view of the connection's state. Any thread; the SDK owns everything here.
#pragma once

#include <cstdint>

namespace imsdk {

// Makes the SDK's clock stand still at `start_ms` until AdvanceClockForTesting moves it. Call
// before nim_client_init; the choice lasts for the process.
void UseManualClockForTesting(int64_t start_ms = 0);
// Moves the manual clock forward and wakes the SDK's network thread. Does nothing with the real
// clock.
void AdvanceClockForTesting(int64_t milliseconds);

enum class SessionState {
    kNotStarted,        // the SDK is not started
    kIdle,              // signed out
    kConnecting,        // connecting to the endpoint
    kLoggingIn,         // the login is sent, no answer yet
    kLoggedIn,          // signed in
    kWaitingToRelogin,  // connection lost: the next automatic re-login waits for its time
    kLoggingOut,        // the logout is sent, no confirmation yet
};

struct SessionSnapshot {
    SessionState state = SessionState::kNotStarted;
    // Milliseconds until the current step's deadline (time-out or re-login), -1 when none.
    int64_t deadline_in_ms = -1;
};

// The network thread's state once it has handled everything asked of it before the call,
// deadlines passed on the clock included.
SessionSnapshot SnapshotForTesting();

}  // namespace imsdk
