// The owner-thread rule shared by every layer whose objects belong to one thread (UI kit,
// player reactors, queues, timers and transports, the IM SDK session, HTTP result delivery).
// An object keeps an OwnerThread beside its state and calls Check() at the top of each
// owner-only method; the compiler names the caller (its class and function) for the report. A violation is a bug in the caller: in test builds it aborts, naming the
// object and both threads; in release builds it reports one line through the violation sink
// (the program routes it into its log) and Check() returns false so the call is refused.
// Thread contract: Bind() and Check() may be called from any thread; the sink is set at
// start-up, before other threads run.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "threadcheck/source_site.h"

namespace threadcheck {

class OwnerThread {
public:
    // Owned by the constructing thread.
    OwnerThread();

    // Hands the object to the calling thread (an object built on one thread and moved to its
    // owner before use).
    void Bind();
    // Hands the object to `owner`.
    void BindTo(std::thread::id owner);

    bool IsCurrent() const;
    std::thread::id Owner() const { return m_owner.load(std::memory_order_acquire); }

    // True on the owner thread. Otherwise a violation, reported with the function refused
    // (`where`: the caller, or the caller of a wrapper that forwards its own location).
    bool Check(threadcheck::SourceSite where = threadcheck::SourceSite::current()) const;

private:
    std::atomic<std::thread::id> m_owner;
};

enum class ViolationMode { kAbort, kLogAndRefuse };

// Default: kAbort in test builds (OXLA_OWNER_THREAD_ABORT), else kLogAndRefuse.
ViolationMode GetViolationMode();
void SetViolationModeForTesting(ViolationMode mode);

// Where kLogAndRefuse reports go (default: standard error). One line, no secrets: object and
// call names and the two thread ids. nullptr restores the default.
using ViolationSink = void (*)(const std::string& line);
void SetViolationSink(ViolationSink sink);

// Builds the report line (also used for the abort message).
std::string DescribeViolation(const threadcheck::SourceSite& where, std::thread::id owner,
                              std::thread::id caller);

// "CClass::Method" of a compiler's function name ("bool CClass::Method(int) const"): the return
// type, parameters and qualifiers dropped; a lambda keeps the function it sits in.
std::string CallerName(const char* functionName);

}  // namespace threadcheck
