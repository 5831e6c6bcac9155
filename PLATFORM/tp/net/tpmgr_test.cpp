// The TP manager's table of makers: which connection types it builds from the start, what the
// others answer until their layer registers, and that a registered layer is then used.
#include "tp/net/tpmgr.h"

#include <gtest/gtest.h>

#include <string>

#include "qvbase/qvrefptr.h"
#include "PLATFORM/tp/core/testing/tp_test_support.h"
#include "tp/net/tpinterface.h"

namespace {

using tptest::TpNetworkTest;

// A connector or acceptor that a registered layer makes; it keeps the base it was put on.
class FakeConnector : public IConnector, public CReferenceControlT<CMutexWrapper> {
public:
    explicit FakeConnector(IConnector* base = nullptr) : m_base(base) {}
    int32_t AddReference() override { return CReferenceControlT::AddReference(); }
    int32_t ReleaseReference() override { return CReferenceControlT::ReleaseReference(); }
    int IsConnector() override { return 1; }
    QvResult AsyncConnect(IAcceptorConnectorSink*, const CInetAddress&, const CTimeValueWrapper*,
                          const CStringWrapper&, const CInetAddress*) override {
        return QV_OK;
    }
    QvResult CancelConnect() override { return QV_OK; }

    CQvRefPtr<IConnector> m_base;
};

class FakeAcceptor : public IAcceptor, public CReferenceControlT<CMutexWrapper> {
public:
    explicit FakeAcceptor(IAcceptor* base = nullptr) : m_base(base) {}
    int32_t AddReference() override { return CReferenceControlT::AddReference(); }
    int32_t ReleaseReference() override { return CReferenceControlT::ReleaseReference(); }
    int IsConnector() override { return 0; }
    QvResult StartListen(IAcceptorConnectorSink*, const CInetAddress&) override { return QV_OK; }
    QvResult StopListen(QvResult) override { return QV_OK; }

    CQvRefPtr<IAcceptor> m_base;
};

int g_made = 0;
uint32_t g_lastType = 0;

QvResult MakeProxyConnector(uint32_t type, IConnector*& out, int32_t) {
    ++g_made;
    g_lastType = type;
    out = CQvRefPtr<IConnector>(new FakeConnector).Detach();
    return QV_OK;
}

QvResult MakeOtherConnector(uint32_t, IConnector*&, int32_t) {
    return QV_ERROR_FAILURE;
}

QvResult MakeSessionConnector(uint32_t type, IConnector* base, IConnector*& out) {
    ++g_made;
    g_lastType = type;
    out = CQvRefPtr<IConnector>(new FakeConnector(base)).Detach();
    return QV_OK;
}

QvResult MakeSessionAcceptor(uint32_t type, IAcceptor* base, IAcceptor*& out) {
    ++g_made;
    g_lastType = type;
    out = CQvRefPtr<IAcceptor>(new FakeAcceptor(base)).Detach();
    return QV_OK;
}

// What a connection type gives before any layer registers: connector, then acceptor.
struct TypeCase {
    const char* name;
    uint32_t type;
    QvResult connector;
    QvResult acceptor;
};

void PrintTo(const TypeCase& row, std::ostream* out) {
    *out << row.name;
}

class TpTPMgrTypes : public TpNetworkTest, public ::testing::WithParamInterface<TypeCase> {};

// On the network thread, whose loop runs the deferred deletions of what is released.
TEST_P(TpTPMgrTypes, TypeGivesItsCode) {
    const TypeCase& row = GetParam();
    CTPMgr* tpmgr = CTPMgr::Instance();
    ASSERT_NE(tpmgr, nullptr);
    OnNetwork([&] {
        IConnector* connector = nullptr;
        EXPECT_EQ(tpmgr->CreateConnector(row.type, connector, 0), row.connector);
        EXPECT_EQ(connector != nullptr, row.connector == QV_OK);
        const auto heldConnector = CQvRefPtr<IConnector>::Adopt(connector);
        IAcceptor* acceptor = nullptr;
        EXPECT_EQ(tpmgr->Listen(row.type, acceptor, 0, 0), row.acceptor);
        EXPECT_EQ(acceptor != nullptr, row.acceptor == QV_OK);
        const auto heldAcceptor = CQvRefPtr<IAcceptor>::Adopt(acceptor);
        return QV_OK;
    });
    tptest::DrainDeferred({network});
}

const TypeCase kTypeCases[] = {
    {"Tcp", TP_CONNECTION_TCP, QV_OK, QV_OK},
    {"Udp", TP_CONNECTION_UDP, QV_OK, QV_OK},
    {"Fallback", TP_CONNECTION_TCP_FALLBACK, QV_OK, QV_ERROR_INVALID_ARG},
    {"ViaProxyUntilRegistered", TP_CONNECTION_TCP_VIA_PROXY, QV_ERROR_INVALID_ARG,
     QV_ERROR_INVALID_ARG},
    {"TpOverTcpUntilRegistered", TP_CONNECTION_TP_OVER_TCP, QV_ERROR_NOT_IMPLEMENTED,
     QV_ERROR_NOT_IMPLEMENTED},
    {"TpOverUdpUntilRegistered", TP_CONNECTION_TP_OVER_UDP, QV_ERROR_NOT_IMPLEMENTED,
     QV_ERROR_NOT_IMPLEMENTED},
    // A session bit without its base: the base type 32 is refused first.
    {"SessionOverViaProxy", 0x10020, QV_ERROR_INVALID_ARG, QV_ERROR_INVALID_ARG},
    {"NoType", 0, QV_ERROR_INVALID_ARG, QV_ERROR_INVALID_ARG},
};

INSTANTIATE_TEST_SUITE_P(Types, TpTPMgrTypes, ::testing::ValuesIn(kTypeCases),
                         [](const auto& info) { return std::string(info.param.name); });

class TpTPMgr : public TpNetworkTest {
protected:
    void SetUp() override {
        TpNetworkTest::SetUp();
        tpmgr = CTPMgr::Instance();
        ASSERT_NE(tpmgr, nullptr);
        g_made = 0;
        g_lastType = 0;
    }
    void RegisteredLayersAreBuilt();

    CTPMgr* tpmgr = nullptr;
};

TEST_F(TpTPMgr, RegisteredLayersAreBuiltWithoutTheManagerKnowingThem) {
    OnNetwork([&] {
        RegisteredLayersAreBuilt();
        return QV_OK;
    });
    tptest::DrainDeferred({network});
}

void TpTPMgr::RegisteredLayersAreBuilt() {
    ASSERT_EQ(tpmgr->RegisterBaseConnector(TP_CONNECTION_TCP_VIA_PROXY, &MakeProxyConnector),
              QV_OK);
    ASSERT_EQ(tpmgr->RegisterTPConnector(TP_CONNECTION_TP_OVER_TCP, &MakeSessionConnector), QV_OK);
    ASSERT_EQ(tpmgr->RegisterTPAcceptor(TP_CONNECTION_TP_OVER_UDP, &MakeSessionAcceptor), QV_OK);

    IConnector* made = nullptr;
    ASSERT_EQ(tpmgr->CreateBaseConnector(TP_CONNECTION_TCP_VIA_PROXY, made, 0), QV_OK);
    CQvRefPtr<IConnector> proxy = CQvRefPtr<IConnector>::Adopt(made);
    EXPECT_NE(dynamic_cast<FakeConnector*>(proxy.Get()), nullptr);
    EXPECT_EQ(g_lastType, TP_CONNECTION_TCP_VIA_PROXY);

    // The session layer is put over the base connector of the type's low 16 bits.
    ASSERT_EQ(tpmgr->CreateTPConnector(TP_CONNECTION_TP_OVER_TCP, made, 0), QV_OK);
    CQvRefPtr<IConnector> session = CQvRefPtr<IConnector>::Adopt(made);
    auto* fake = dynamic_cast<FakeConnector*>(session.Get());
    ASSERT_NE(fake, nullptr);
    ASSERT_TRUE(fake->m_base);
    EXPECT_EQ(dynamic_cast<FakeConnector*>(fake->m_base.Get()), nullptr);  // the TCP wrapper
    EXPECT_EQ(g_lastType, TP_CONNECTION_TP_OVER_TCP);

    // Through the public call: wrapped in a thread proxy; the session over the fallback too.
    IConnector* user = nullptr;
    EXPECT_EQ(tpmgr->CreateConnector(0x10021, user, 0), QV_OK);
    CQvRefPtr<IConnector>::Adopt(user);
    EXPECT_EQ(g_lastType, 0x10021u);
    IAcceptor* listener = nullptr;
    EXPECT_EQ(tpmgr->Listen(TP_CONNECTION_TP_OVER_UDP, listener, 0, 0), QV_OK);
    CQvRefPtr<IAcceptor>::Adopt(listener);
    EXPECT_EQ(g_made, 4);
    // Only what registered changed: a session over UDP still has no connector.
    EXPECT_EQ(tpmgr->CreateConnector(TP_CONNECTION_TP_OVER_UDP, user, 0),
              QV_ERROR_NOT_IMPLEMENTED);
}

TEST_F(TpTPMgr, RegistrationIsIdempotentAndRefusesASecondMaker) {
    EXPECT_EQ(tpmgr->RegisterBaseConnector(TP_CONNECTION_TCP_VIA_PROXY, &MakeProxyConnector),
              QV_OK);
    EXPECT_EQ(tpmgr->RegisterBaseConnector(TP_CONNECTION_TCP_VIA_PROXY, &MakeProxyConnector),
              QV_OK);
    EXPECT_EQ(tpmgr->RegisterBaseConnector(TP_CONNECTION_TCP_VIA_PROXY, &MakeOtherConnector),
              QV_ERROR_FOUND);
    EXPECT_EQ(tpmgr->RegisterBaseConnector(TP_CONNECTION_TCP, &MakeOtherConnector),
              QV_ERROR_FOUND);  // the built-in TCP stays
    EXPECT_EQ(tpmgr->RegisterBaseConnector(0x10001, &MakeProxyConnector), QV_ERROR_INVALID_ARG);
    EXPECT_EQ(tpmgr->RegisterBaseConnector(0, &MakeProxyConnector), QV_ERROR_INVALID_ARG);
    EXPECT_EQ(tpmgr->RegisterBaseConnector(7, nullptr), QV_ERROR_INVALID_ARG);
    EXPECT_EQ(tpmgr->RegisterTPConnector(TP_CONNECTION_TCP, &MakeSessionConnector),
              QV_ERROR_INVALID_ARG);
}

}  // namespace
