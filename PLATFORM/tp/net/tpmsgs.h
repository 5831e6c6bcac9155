// Messages shared by the thread-proxy connector and acceptor (internal to PLATFORM/tp): the
// indication that carries a new transport to the user's (or the serving) thread, and the deferred
// deletion of a proxy on its network thread. Each message holds what it names: a reference on the
// proxy and on the transport, or the object to delete.
#pragma once

#include <new>
#include <utility>

#include "qvbase/qvrefptr.h"
#include "qvbase/logwrapper.h"
#include "tp/core/msgqueue.h"
#include "tp/core/threadwrapper.h"
#include "tp/net/tpinterface.h"
#include "tp/core/utilobj.h"

namespace tp {

// Disconnects a transport that nobody will take and lets it go: one that nobody holds (count 0)
// is deleted through its deferred deletion.
inline void DropTransport(ITransport* transport, QvResult reason) {
    const CQvRefPtr<ITransport> hold(transport);  // its release deletes one nobody else holds
    transport->Disconnect(reason);
}

}  // namespace tp

// The connect or accept indication on its way to the thread that is to hear it. `Proxy` gives
// OnIndicationMsg_i(result, transport), which runs there.
template <class Proxy>
class COnConnectIndicationMsgT : public IMsg {
public:
    // Holds `proxy`; takes over `transport`'s reference (moved in by the thread that made it).
    COnConnectIndicationMsgT(Proxy* proxy, QvResult result, CQvRefPtr<ITransport> transport)
        : m_threadProxy(proxy), m_result(result), m_transport(std::move(transport)) {}

    QvResult OnMsgHandled() override { return OnEventFire(); }

    QvResult OnEventFire() {
        m_threadProxy->OnIndicationMsg_i(m_result, m_transport.Get());
        return QV_OK;
    }

private:
    // Declared first, so it goes last: the transport is released before the proxy.
    CQvRefPtr<Proxy> m_threadProxy;
    QvResult m_result;
    CQvRefPtr<ITransport> m_transport;  // or null
};

// Deletes a proxy on its network thread. A message destroyed before it ran (a queue that refused
// it) deletes the object in its destructor, so the object goes exactly once.
template <class T>
class CMsgDelT : public IMsg {
public:
    // The last release of `object`: deleted at once when it never reached a network thread or
    // the caller is that thread, else on `network` by this message.
    static void Launch(T* object, CThreadWrapper* network) {
        if (network == nullptr || tp::IsThreadEqual(network->GetId(), tp::GetCurrentThreadId())) {
            delete object;
            return;
        }
        auto* msg = new (std::nothrow) CMsgDelT(object);
        if (msg == nullptr) {
            return;
        }
        msg->m_haveLaunched = true;
        CMsgQueueBase* queue = network->GetMsgQueue();
        if (queue == nullptr) {
            QV_LOG(QV_LOG_WARN,
                   "CMsgDelT::Launch, PostEvent() failed! rv=" << QV_ERROR_NULL_POINTER);
            delete msg;
            return;
        }
        const QvResult rv = queue->Post(msg);
        if (rv != QV_OK) {
            QV_LOG(QV_LOG_WARN, "CMsgDelT::Launch, PostEvent() failed! rv=" << rv);
        }
    }

    ~CMsgDelT() override {
        if (!m_deleted) {
            m_deleted = true;
            delete m_object;
        }
    }
    QvResult OnMsgHandled() override {
        m_deleted = true;
        delete m_object;
        return QV_OK;
    }

private:
    explicit CMsgDelT(T* object) : m_object(object) {}

    T* m_object;
    bool m_deleted = false;
    bool m_haveLaunched = false;
};
