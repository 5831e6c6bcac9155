// One player per user: the first start listens on a Unix socket in the user's private runtime
// folder; a later start hands its recording path over that socket, waits until the first has
// taken it, and ends. The listener runs its own thread and calls the hand-over handler there;
// Listen, Stop and the destructor belong to the thread that created the object.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace player {

// Hand-overs carry at most this many UTF-16 units (the receiving buffer holds 1024 with its
// terminator).
inline constexpr size_t kMaxHandOverUnits = 1023;

// The text's length in UTF-16 units as the lenient conversion of win32/utf16.h makes them: a
// code point above U+FFFF counts two, and each byte it replaces one (the U+FFFD it becomes).
size_t Utf16Units(const std::string& utf8);
// Removes one pair of double quotes that encloses the whole text.
std::string StripEnclosingQuotes(const std::string& text);

class CSingleInstance {
public:
    // Called on the listener thread for each accepted hand-over; its return is the
    // acknowledgement the second start waits for.
    using Handler = std::function<bool(const std::string& path)>;

    explicit CSingleInstance(std::string socketPath);
    ~CSingleInstance();
    CSingleInstance(const CSingleInstance&) = delete;
    CSingleInstance& operator=(const CSingleInstance&) = delete;

    // Becomes the running player: true when listening. A socket left by a player that ended is
    // taken over; false when another player answers on it (hand over then) or on a failure.
    bool Listen(Handler handler);
    // Hands `path` to the running player and waits for its answer. 0 taken; 1 refused (too
    // long, or refused by the handler); -1 no player answered.
    static int HandOver(const std::string& socketPath, const std::string& path);
    // Stops listening and removes the socket. Idempotent.
    void Stop();

    // Every connecting peer must run as this user (SO_PEERCRED). Replaces the uid the peers are
    // compared with, for tests that cannot change user. Any thread.
    void SetAllowedUidForTesting(uid_t uid) { m_allowedUid = uid; }

private:
    void Serve();
    void ServeOne(int fd);

    std::string m_socketPath;
    Handler m_handler;
    std::atomic<uid_t> m_allowedUid;  // read by the listener thread
    int m_listenFd = -1;
    int m_stopFd = -1;
    std::thread m_thread;
};

}  // namespace player
