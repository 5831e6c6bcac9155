// Stand-in routes that play the sign-on service's SMS verification, mobile binding and QR-code
// roads with state: a code is only good once it was "sent" for that session or number, a bind
// needs the validated number's ticket, and a QR code walks from waiting to scanned to confirmed
// over its status polls. Installed on a server with InstallSignInCodeRoutes; the routes share one
// state object under its own mutex, so they may run on several server threads at once.
#pragma once

#include <string>

#include "standin_server.h"

namespace oxla_standin {

struct SignInCodeRouteOptions {
    // The session a password sign-in handed out for verification or binding.
    std::string session_id = "standin-session-201";
    // The code every "sent" SMS carries.
    std::string sms_code = "246810";
    // After a right SMS code, answer 202 (bind a mobile first) instead of a ticket.
    bool sms_sign_in_needs_binding = false;
    // The status poll (counted from 1 for each code) that first answers "scanned" (666), and
    // the one that first answers "confirmed" (200); earlier polls answer "waiting" (100).
    int qr_scanned_at_poll = 2;
    int qr_confirmed_at_poll = 3;
    // The tickets a right SMS code and a confirmed QR code hand out (a demo account's, so that
    // its user answers for them too).
    std::string sms_ticket = "standin-ticket-sms";
    std::string qr_ticket = "standin-ticket-qr";
};

// Routes "/sso/pc/pc-sms-code", "/sso/pc/pc-lg-nx", "/sso/pc/validate-mobile",
// "/sso/pc/send-sms-code", "/sso/pc/bind-m", "/sso/pc-thr/code-url", "/sso/pc-thr/pc-lrs" and
// the code's picture "/sso/pc-thr/qrcode.png" of `server` through one fresh state.
void InstallSignInCodeRoutes(StandinServer& server, const SignInCodeRouteOptions& options = {});

}  // namespace oxla_standin
