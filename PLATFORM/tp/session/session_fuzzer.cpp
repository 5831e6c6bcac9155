// Fuzz harness of the session receive paths. The first input byte picks the road:
// even: the bytes are a stream, cut into PDUs in pieces whose sizes come from the input; every
// PDU cut must encode back to exactly the bytes it came from;
// odd: the bytes are datagrams (a length byte, then that many bytes) delivered to a connected
// UDP server session, with the virtual clock moved on between them; whatever they hold, the
// session must not grow past its bounds. One thread.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "PLATFORM/tp/http/testing/http_fuzz_support.h"
#include "PLATFORM/tp/session/testing/session_test_support.h"
#include "tp/session/tppdu.h"
#include "tp/session/tpudp.h"

namespace {

using namespace tpsession;

void CutStream(const uint8_t* data, size_t size) {
    if (size == 0) {
        return;
    }
    const size_t step = 1 + data[0] % 64;
    const bool lend = (data[0] & 0x80) != 0;  // pieces lent, as a transport's are
    const std::string stream(reinterpret_cast<const char*>(data + 1), size - 1);
    PduCutter cutter;
    std::string lent;
    size_t fed = 0;
    size_t consumed = 0;
    while (fed < stream.size()) {
        const size_t piece = std::min(step, stream.size() - fed);
        if (lend) {
            cutter.KeepLent();
            lent.assign(stream, fed, piece);
            cutter.Lend(lent.data(), lent.size());
        } else {
            cutter.Feed(stream.data() + fed, piece);
        }
        fed += piece;
        Pdu pdu;
        PduCutter::Status status;
        while ((status = cutter.Next(pdu)) == PduCutter::Status::kPdu) {
            if (!pdu.view.empty() || !pdu.viewTail.empty()) {
                pdu.body.assign(pdu.view);
                pdu.body.append(pdu.viewTail);
            }
            std::string again;
            EncodePdu(pdu, again);
            FUZZ_CHECK(stream.compare(consumed, again.size(), again) == 0);
            consumed += again.size();
        }
        if (status != PduCutter::Status::kNeedMore) {
            return;
        }
        FUZZ_CHECK(consumed + cutter.Buffered() == fed);
    }
}

void FeedUdp(const uint8_t* data, size_t size) {
    test::VirtualClock clock;
    test::FakeTransport transport;
    test::RecordingMaker maker;
    test::UserSink user;
    {
        auto* server = new CUdpTPServer(&maker, &clock);
        server->OnConnectIndication(QV_OK, &transport, nullptr);
        const std::string request("\x00\x00", 2);
        transport.Deliver(request);
        if (maker.sessions.empty()) {
            clock.RunDeletes();
            return;
        }
        maker.sessions[0]->Open(&user);
        size_t at = 0;
        while (at < size) {
            const size_t length = std::min<size_t>(data[at], size - at - 1);
            transport.Deliver(std::string(reinterpret_cast<const char*>(data + at + 1), length));
            at += 1 + length;
            clock.Advance(data[at - 1] % 2 == 0 ? 10 : 400);
            auto* session = static_cast<CTPUdpBase*>(maker.sessions[0].Get());
            FUZZ_CHECK(session->RecvBufferForTesting().EarlyCount() < kUdpRecvWindowPdus);
            FUZZ_CHECK(session->SendBufferForTesting().Held() <= kUdpWindowBytes + 2000);
        }
        maker.sessions[0]->Disconnect(QV_OK);
    }
    maker.ReleaseSessions();
    clock.RunDeletes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    httpfuzz::InitOnce();
    if (size == 0) {
        return 0;
    }
    if (data[0] % 2 == 0) {
        CutStream(data + 1, size - 1);
    } else {
        FeedUdp(data + 1, size - 1);
    }
    return 0;
}
