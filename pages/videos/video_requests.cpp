// The video-course page's requests (see video_requests.h).
#include "video_requests.h"

#include "video_logic.h"

ClassRequest BuildVideoClassListRequest(const std::string& ucApi) {
    return BuildClassListRequest(ucApi, -1);
}

std::optional<ClassRequest> BuildVideoListRequest(const std::string& ucApi, int index,
                                                  const ClassInfo& info) {
    const std::optional<std::string> path = VideoListPath(index, info.skuId);
    if (!path) {
        return std::nullopt;
    }
    ClassRequest request;
    request.url = ucApi + *path;
    request.cs = info.cs;
    return request;
}
