// How the sign-in pages send their sign-on form requests: by default the sign-on form recipe of
// the request layer to the sign-on service's address; tests may put another sender in. Any
// thread.
#pragma once

#include <functional>
#include <string>

#include "app/http_request.h"
#include "sms_logic.h"

// Sends the request with `completion` (called once, on a library thread, when a posted request
// ends); returns the request's id, 0 when nothing was started.
using SignOnSender = std::function<HttpRequestID(const SignOnRequest&, HttpCompletion)>;

// The default sender: ssoDomain + path, the signed body, no header, no cookie, POST, the
// request's time-out.
SignOnSender DefaultSignOnSender();

// The completion's log record at debug severity under `name`: ok, response code, reply, url and
// body, the reply and body redacted (no ticket, token, code or signature reaches the log).
void LogSignOnCompletion(const char* name, bool ok, int responseCode, const std::string& reply,
                         const SignOnRequest& request);
