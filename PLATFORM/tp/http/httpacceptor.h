// CHttpAcceptor: the HTTP listener. It asks the TP manager for a TCP acceptor, listens on an
// address and turns every accepted connection into a CHttpServer handed to its sink. Internal
// to PLATFORM/tp/http; users get an IHttpAcceptor from CHttpManager::CreateAcceptor.
// StartListen, StopListen and the final release run on the creating thread (a platform thread);
// connections are indicated on the thread that serves them.
#pragma once

#include <cstdint>

#include "qvbase/qvrefptr.h"
#include "qvbase/referencecontrol.h"
#include "tp/http/httpinterface.h"
#include "tp/net/tpinterface.h"

class CHttpAcceptor : public IHttpAcceptor,
                      public CReferenceControlT<CSingleThreadMutexWrapper>,
                      public IAcceptorConnectorSink {
public:
    CHttpAcceptor(uint32_t reserved, int32_t threadStrategy);
    ~CHttpAcceptor() override;

    int32_t AddReference() override { return CReferenceControlT::AddReference(); }
    int32_t ReleaseReference() override { return CReferenceControlT::ReleaseReference(); }

    QvResult StartListen(IHttpAcceptorSink* sink, const CInetAddress& address) override;
    QvResult StopListen(QvResult reason) override;
    void OnConnectIndication(QvResult result, ITransport* transport,
                             IAcceptorConnectorId* maker) override;

private:
    IHttpAcceptorSink* m_sink = nullptr;  // borrowed
    CQvRefPtr<IAcceptor> m_acceptor;
    uint32_t m_reserved;                  // kept for the caller; no other use

public:
    uint32_t GetReserved() const { return m_reserved; }

private:
    int32_t m_threadStrategy;
};
