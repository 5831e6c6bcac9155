// A recording ClassRequestPoster for tests: it keeps each request with its result name and
// fill, and a test answers one by hand with the result it would bring back.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/http_request.h"
#include "pages/common/class_requests.h"

namespace myclass_test {

struct PostedRequest {
    ClassRequest request;
    std::string name;
    std::function<void(HttpResultMsg&)> fill;
};

class RecordingPoster : public ClassRequestPoster {
public:
    std::vector<PostedRequest> posted;
    void Post(const ClassRequest& request, const std::string& name,
              std::function<void(HttpResultMsg&)> fill) override {
        posted.push_back({request, name, std::move(fill)});
    }
    // The names posted, in order.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const PostedRequest& p : posted) names.push_back(p.name);
        return names;
    }
};

// The result `request` would bring back with `reply`. Its int value starts at `intValue` (a
// poster that reports the response code puts the code there), then the request's fill runs.
inline std::unique_ptr<HttpResultMsg> ResultOf(const PostedRequest& request,
                                               const std::string& reply, int intValue = 0) {
    auto message = std::make_unique<HttpResultMsg>(request.name, reply);
    message->intValue = intValue;
    if (request.fill) request.fill(*message);
    return message;
}

}  // namespace myclass_test
