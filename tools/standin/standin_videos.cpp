// The video-course page's routes (see standin_videos.h).
#include "standin_videos.h"

#include <memory>

#include "standin_route_replies.h"

namespace oxla_standin {

namespace {

const char kTimeStamp[] = ",\"timeStamp\":1700000000000";

// Holds a copy of the options, shared by the route lambdas through one shared_ptr.
class VideoRoads {
public:
    explicit VideoRoads(VideoCourseRouteOptions options) : m_options(std::move(options)) {}

    // `listKey` names the list; empty: the query's "type".
    ScriptedReply List(const RecordedRequest& r, const std::string& listKey) {
        // The checks run in a fixed order: missing d_t cookie or cs header gives 401, then missing
        // skuId gives 400, then any code scripted for that sku, then the list. For example, a
        // signed-in request whose sku is in codes gets that code and never reaches the list
        // lookup.
        if (r.Cookie("d_t").empty() || r.Header("cs").empty())
            return CodeReply(401, "", kTimeStamp);
        const std::string sku = QueryValue(r.query, "skuId");
        if (sku.empty())
            return CodeReply(400, "", kTimeStamp);
        if (const auto code = m_options.codes.find(sku); code != m_options.codes.end()) {
            return CodeReply(code->second, "", kTimeStamp);
        }
        const auto list =
            m_options.lists.find(listKey.empty() ? QueryValue(r.query, "type") : listKey);
        if (list == m_options.lists.end())
            return CodeReply(400, "", kTimeStamp);
        return CodeReply(200, list->second, kTimeStamp);
    }

private:
    const VideoCourseRouteOptions m_options;
};

}  // namespace

const std::string& StandinCoverPng() {
    // The length is given because the bytes contain NUL characters; built from the pointer alone,
    // the string would stop at the first one.
    static const std::string png(
        "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00"
        "\x00\x00\x02\x08\x06\x00\x00\x00\x72\xb6\x0d\x24\x00\x00\x00\x11\x49\x44\x41\x54\x78"
        "\x9c\x63\x30\xbd\xd2\xff\x1f\x84\x19\x60\x0c\x00\x59\x1c\x0a\x5d\x62\x6e\x56\x6a\x00"
        "\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
        74);
    return png;
}

void InstallVideoCourseRoutes(StandinServer& server, const VideoCourseRouteOptions& options) {
    auto roads = std::make_shared<VideoRoads>(options);
    // /user/course/list answers only its "type=3"; the others ignore a "type" they lack.
    server.SetRoute("/uc-api/user/course/list", [roads](const RecordedRequest& r) {
        // Any type other than "3" looks up the list named "none", which answers 400 unless the
        // options define such a list.
        return roads->List(r, QueryValue(r.query, "type") == "3" ? "3" : "none");
    });
    server.SetRoute("/uc-api/user/course/findCourse", [roads](const RecordedRequest& r) {
        // Here type "3" is the one sent to "none", and every other request uses its own query
        // type.
        return roads->List(r, QueryValue(r.query, "type") == "3" ? "none" : "");
    });
    server.SetRoute("/uc-api/user/course/findCourseRecentlyWatched",
                    [roads](const RecordedRequest& r) { return roads->List(r, "recent"); });
    for (const std::string& cover : options.covers) {
        // Every non-empty cover path serves the same image bytes.
        if (cover.empty()) continue;
        server.SetRoute(cover, [](const RecordedRequest&) {
            ScriptedReply reply;
            reply.body = StandinCoverPng();
            reply.content_type = "image/png";
            return reply;
        });
    }
}

}  // namespace oxla_standin
