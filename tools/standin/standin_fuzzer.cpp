// Fuzz harness for the texts clients send the stand-in. The first byte picks the reader:
//   0  a form body or query through the signature check (and form decoding)
//   1  a control-route body, to the route the second byte picks
//   2  instant-messaging protocol lines, one per "\n"
// Each input runs on objects made once and put back as they were after it. Besides crashes,
// the harness stops on what must never happen: the salt in a verdict's detail, a control
// route answering 500 (an escaped exception).

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "form_signature.h"
#include "im/im_endpoint_state.h"
#include "standin_server_state.h"

namespace {

constexpr std::string_view kSalt = "fuzz-salt-3b8d0c";

constexpr const char* kRoutes[] = {
    "reply",    "file",          "behaviour", "release",   "tick",
    "requests", "requests/clear", "transfers", "addresses", "reset",
};

void CheckForm(std::string_view text) {
    const oxla_standin::SignatureCheck check = oxla_standin::VerifySignedForm(text, kSalt);
    if (check.detail.find(kSalt) != std::string::npos) {
        abort();
    }
    (void)oxla_standin::FormDecode(text);
}

void AdminRoute(uint8_t pick, std::string body) {
    static auto* impl = new oxla_standin::StandinServerState(oxla_standin::StandinOptions{});
    const std::string route = kRoutes[pick % std::size(kRoutes)];
    httplib::Request req;
    const bool get = route == "requests" || route == "transfers" || route == "addresses";
    req.method = get ? "GET" : "POST";
    req.body = std::move(body);
    httplib::Response res;
    impl->HandleAdmin(req, res, std::string(oxla_standin::kAdminPrefix) + route);
    if (res.status == 500 || res.status < 200) {
        abort();
    }
    impl->Reset();
}

void ImLines(std::string_view text) {
    static auto* impl = new oxla_standin::ImEndpointState(oxla_standin::ImEndpointOptions{});
    oxla_standin::ImConnection connection;
    size_t start = 0;
    while (start <= text.size() && !connection.drop_now && !connection.close_after_flush) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        impl->HandleLine(connection, std::string(text.substr(start, end - start)));
        start = end + 1;
    }
    impl->logins.clear();
    impl->held.clear();
    impl->logouts = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);
    switch (data[0] % 3) {
        case 0:
            CheckForm(text);
            break;
        case 1:
            AdminRoute(data[1], std::string(text));
            break;
        default:
            ImLines(text);
            break;
    }
    return 0;
}
