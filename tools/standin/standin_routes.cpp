// Routes: paths answered by a handler from the request they received.
#include "standin_impl.h"
#include "standin_server.h"

namespace oxla_standin {

void StandinServer::SetRoute(const std::string& path, RouteHandler handler) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->routes[NormalizePath(path)] = std::move(handler);
}

bool StandinServer::Impl::RouteReply(const std::string& normalized, const RecordedRequest& record,
                                     ResolvedReply* reply) {
    RouteHandler handler;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = routes.find(normalized);
        if (it == routes.end() || replies.count(normalized) != 0 ||
            files.count(normalized) != 0) {
            return false;
        }
        handler = it->second;
    }
    // Outside the lock: a handler may take its own locks.
    const ScriptedReply answer = handler(record);
    reply->status = answer.status;
    reply->content_type = answer.content_type;
    reply->headers = answer.headers;
    reply->body = std::make_shared<const std::string>(answer.body);
    reply->delay = std::min(answer.delay, kMaxReplyWait);
    return true;
}

}  // namespace oxla_standin
