// The player's main loop: the GLib main loop of the main thread, which is also the GTK loop when
// the player has a window. Other threads (the hand-over listener, the signal waiter) post to it;
// their work then runs on the main thread, in the order posted. Run belongs to the thread that
// created the loop (checked); the Post calls may come from any thread.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "threadcheck/owner_thread.h"

typedef struct _GMainLoop GMainLoop;

namespace player {

class CPlayerLoop {
public:
    using OpenHandler = std::function<void(const std::string& path)>;

    CPlayerLoop();
    ~CPlayerLoop();
    CPlayerLoop(const CPlayerLoop&) = delete;
    CPlayerLoop& operator=(const CPlayerLoop&) = delete;

    // A recording path to open, handed to Run's handler on the main thread.
    void PostOpen(const std::string& path);
    // Work for the main thread.
    void PostTask(std::function<void()> task);
    // Ends Run; a quit posted before Run starts makes Run return at once.
    void PostQuit();
    // Runs until PostQuit; `onOpen` receives the posted paths. `onQuit`, when set, runs on the
    // main thread as the quit arrives (it ends what would hold the loop, such as a dialog).
    void Run(OpenHandler onOpen, std::function<void()> onQuit = nullptr);

private:
    static int Drain(void* self);  // GSourceFunc

    GMainLoop* m_loop;
    OpenHandler m_onOpen;            // main thread
    std::function<void()> m_onQuit;  // main thread
    std::mutex m_mutex;              // guards the three below
    std::vector<std::function<void()>> m_tasks;
    bool m_drainPosted = false;
    bool m_quit = false;
    threadcheck::OwnerThread m_owner;
};

}  // namespace player
