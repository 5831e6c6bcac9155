// The owner rule of the connection objects whose thread is known only at first use: a connector
// or acceptor made on the user's thread runs on the network thread that first drives it, a
// thread proxy's two sides belong to the threads that first call them. Internal to PLATFORM/tp.
// Check binds on the first call and holds later calls to that thread; CheckIfBound lets the
// clean-up of an object that was never used run anywhere. Both may be called from any thread.
#pragma once

#include <atomic>

#include "threadcheck/owner_thread.h"

namespace tp {

class CFirstUseOwner {
public:
    // True on the owner thread (the calling one, on the first call). Otherwise a violation: test
    // builds abort, release builds report it and answer false (the caller refuses the call).
    bool Check(threadcheck::SourceSite where = threadcheck::SourceSite::current()) {
        if (!m_bound.exchange(true, std::memory_order_acq_rel)) {
            m_owner.Bind();
            return true;
        }
        return m_owner.Check(where);
    }
    // As Check once bound; true before.
    bool CheckIfBound(threadcheck::SourceSite where = threadcheck::SourceSite::current()) const {
        return !m_bound.load(std::memory_order_acquire) || m_owner.Check(where);
    }
    // Hands the object to the calling thread (a transport taken over by another thread).
    void Bind() {
        m_owner.Bind();
        m_bound.store(true, std::memory_order_release);
    }

private:
    threadcheck::OwnerThread m_owner;
    std::atomic<bool> m_bound{false};
};

}  // namespace tp
