// The class notices' decisions (see class_notice_logic.h).
#include "class_notice_logic.h"

#include "app/base_util.h"
#include "pages/common/json_fields.h"
#include "app/request_signing.h"

std::optional<NoticeOrigin> NoticePosition(NoticeKind kind, int x, int y, int width, int height) {
    if (x == 0 && y == 0) {
        return std::nullopt;
    }
    if (kind == NoticeKind::kDelayInfo) {
        return NoticeOrigin{x - width / 2 + 13, y - height + 12};
    }
    return NoticeOrigin{x - 35, y - height + 20};
}

RedPackageRequest BuildRedPackageRequest(const std::string& resourceApiDomain, int templateId) {
    return {resourceApiDomain + "examQuery/query", "templateId=" + std::to_string(templateId)};
}

std::optional<std::string> ReadRedPackageContent(const std::string& reply) {
    Json::Value root;
    if (!myclass_json::ParseObject(reply, &root) || myclass_json::Int64(root, "code") != 200) {
        return std::nullopt;
    }
    const Json::Value& data = myclass_json::Member(root, "data");
    if (!data.isObject()) {
        return std::nullopt;
    }
    const Json::Value& list = myclass_json::Member(data, "list");
    if (!list.isArray() || list.empty()) {
        return std::nullopt;
    }
    std::string text;
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
        if (i > 0 && !text.empty()) {
            text += "\n";
        }
        text += myclass_json::Text(list[i], "key1");
    }
    return text;
}

std::string SpecialTopicPictureUrl(const std::string& tupianDomain, std::string path) {
    StringReplaceAll("///", "/", path);
    StringReplaceAll("//", "/", path);
    if (!path.empty() && path.front() == '/') {
        return tupianDomain + path;
    }
    return tupianDomain + "/" + path;
}

std::wstring SpecialTopicPicturePath(const std::wstring& resourceFolder, const std::string& url) {
    return resourceFolder + UTF8ToUTF16(GetStringMd5(url));
}
