// The sign-in pages' request sender (see sms_request.h).
#include "sms_request.h"

#include "app/client_log.h"
#include "app/log_redaction.h"
#include "app/service_domains.h"

SignOnSender DefaultSignOnSender() {
    return [](const SignOnRequest& request, HttpCompletion completion) {
        return PostSignOnForm(ssoDomain + request.path, request.body, std::move(completion),
                              request.timeoutMs);
    };
}

void LogSignOnCompletion(const char* name, bool ok, int responseCode, const std::string& reply,
                         const SignOnRequest& request) {
    LOG_DEBUG << name << " ret:[" << ok << "] response_code:[" << responseCode << "] reply:["
              << RedactForLog(reply) << "] url:[" << ssoDomain << request.path << "] body:["
              << RedactForLog(request.body) << "]";
}
