// The program's first windows until the real sign-in and updater windows are wired in: the
// sign-in "window" is a message box saying it is not available (answering it ends the client),
// and there is no updater window, so an update offer goes to sign-in. UI thread only; the
// object outlives the client's run.
#pragma once

#include "client_windows.h"
#include "win32/types.h"

class PlaceholderWindows : public ClientWindows {
public:
    PlaceholderWindows() = default;
    ~PlaceholderWindows() override;

    // Prints "OxlaForm: sign-in window shown" on standard output (the start-up benchmark waits
    // for it) and shows the box from the message loop.
    bool ShowSignIn() override;
    // Always false: no updater window yet.
    bool ShowUpdater(const UpdateOffer& offer) override;

private:
    HWND m_poster = nullptr;  // message-only window that opens the box inside the loop
};
