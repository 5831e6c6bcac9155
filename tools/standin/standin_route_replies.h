// Internal to tools/standin: what the page roads (classes, calendar, videos, lessons) read from
// a query and the service's JSON reply they answer with. Plain functions, any thread.
#pragma once

#include <string>

#include "form_signature.h"
#include "standin_server.h"

namespace oxla_standin {

// The service's reply: {"code":<code><extra>,"result":<resultJson>}, without "result" when
// `resultJson` is empty. `extra` is further members, each led by a comma.
inline ScriptedReply CodeReply(int code, const std::string& resultJson = "",
                               const std::string& extra = "") {
    ScriptedReply reply;
    reply.body = "{\"code\":" + std::to_string(code) + extra +
                 (resultJson.empty() ? "" : ",\"result\":" + resultJson) + "}";
    return reply;
}

// The raw (still encoded) value of the first piece `key=` of a query; empty when absent.
inline std::string RawQueryValue(const std::string& query, const std::string& key) {
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string piece = query.substr(start, end - start);
        if (piece.compare(0, key.size() + 1, key + "=") == 0) return piece.substr(key.size() + 1);
        start = end + 1;
    }
    return "";
}

// The same value form-decoded.
inline std::string QueryValue(const std::string& query, const std::string& key) {
    return FormDecode(RawQueryValue(query, key));
}

}  // namespace oxla_standin
