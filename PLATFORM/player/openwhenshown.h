// The one road of a recording to the main frame: every path to open (named at the start or
// handed over by a later start) goes through Open, which hands it to the frame once, at once
// when the window is shown, otherwise when it becomes so. The app decides what "shown" is: with
// a window, drawn on the screen with the page that stands for the recording to come; without
// one, from the start. Only the latest path waits: the frame would open nothing but the latest
// anyway. Main thread only (checked).
#pragma once

#include <functional>
#include <string>

#include "threadcheck/owner_thread.h"

namespace player {

class COpenWhenShown {
public:
    using Opener = std::function<void(const std::string& path)>;

    // `open` hands a path to the frame (and whatever goes with it, such as raising the window).
    explicit COpenWhenShown(Opener open);

    // Hands `path` to the frame now when the window is shown, else keeps it until Shown (in the
    // place of a path kept before). An empty path opens nothing, so it waits for nothing: it
    // goes to the frame at once.
    void Open(const std::string& path);
    // The window is shown: the kept path goes to the frame now, later ones at once. Later calls
    // do nothing.
    void Shown();

    bool IsShown() const { return m_shown; }
    // Whether a path waits for the window.
    bool Waiting() const { return !m_kept.empty(); }

private:
    bool OnOwnerThread(threadcheck::SourceSite where = threadcheck::SourceSite::current()) const { return m_owner.Check(where); }

    Opener m_open;
    std::string m_kept;  // empty: none
    bool m_shown = false;
    threadcheck::OwnerThread m_owner;
};

}  // namespace player
