// The decisions behind the class notices and the special-topic reminder, as plain functions
// over texts and numbers: where a notice next to a control goes, the red-package request and
// the text its reply shows, and the special-topic picture's address and local file. Any thread.
#pragma once

#include <optional>
#include <string>

// The two notices that open next to the control that caused them.
enum class NoticeKind {
    kDelayInfo,    // the offer of a longer service period
    kExpiredInfo,  // the service period is over
};

// A window's top-left corner in screen coordinates.
struct NoticeOrigin {
    int left = 0;
    int top = 0;
    bool operator==(const NoticeOrigin&) const = default;
};

// Where a notice `width` by `height` pixels goes for the screen point (x, y): its tip points at
// the point. Nullopt for (0, 0), which means "no point": the notice stays centred.
std::optional<NoticeOrigin> NoticePosition(NoticeKind kind, int x, int y, int width, int height);

// The red-package content request: a form POST to the resource API.
struct RedPackageRequest {
    std::string url;   // resourceAPIDomain + "examQuery/query"
    std::string body;  // "templateId=<id>"
};
RedPackageRequest BuildRedPackageRequest(const std::string& resourceApiDomain, int templateId);

// The text a red-package reply shows: the "key1" texts of data.list joined by line breaks (a
// break only once some text was collected). Nullopt when the reply is not JSON with code 200
// and a non-empty array data.list: the content then stays as it is.
std::optional<std::string> ReadRedPackageContent(const std::string& reply);

// The special-topic picture's address: `path` (a path on the picture host) with every "///"
// and then every "//" made one "/", appended to `tupianDomain` with one "/" between them.
std::string SpecialTopicPictureUrl(const std::string& tupianDomain, std::string path);
// The picture's local file: the resource folder (with its trailing separator) and the MD5 hex
// text of the full address. Never a name taken from the network.
std::wstring SpecialTopicPicturePath(const std::wstring& resourceFolder, const std::string& url);
