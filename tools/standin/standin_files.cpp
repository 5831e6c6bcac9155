// Where a reply comes from: a scripted reply, a registered file, the files folder or a JSON
// fixture. Files of the folders are opened, not read: their bodies are streamed in slices.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "standin_server_state.h"

namespace oxla_standin {

namespace {

std::string ContentTypeForFile(const std::string& path) {
    const size_t dot = path.rfind('.');
    const std::string ext = dot == std::string::npos ? std::string() : path.substr(dot + 1);
    if (ext == "json") {
        return "application/json; charset=utf-8";
    }
    if (ext == "txt") {
        return "text/plain; charset=utf-8";
    }
    if (ext == "html" || ext == "htm") {
        return "text/html; charset=utf-8";
    }
    if (ext == "xml") {
        return "text/xml; charset=utf-8";
    }
    return "application/octet-stream";
}

bool IsTextType(const std::string& content_type) {
    return content_type.rfind("application/json", 0) == 0 || content_type.rfind("text/", 0) == 0;
}

// `root` + `relative` when no segment of `relative` climbs out ("." or "..") and it holds no
// NUL (a decoded "%00" would cut the name short when it reaches the system); empty otherwise.
std::string SafeJoin(const std::string& root, std::string_view relative) {
    if (root.empty() || relative.find('\0') != std::string_view::npos) {
        return std::string();
    }
    size_t start = 0;
    while (start < relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string_view::npos) {
            end = relative.size();
        }
        const std::string_view segment = relative.substr(start, end - start);
        if (segment == "." || segment == "..") {
            return std::string();
        }
        start = end + 1;
    }
    return root + "/" + std::string(relative);
}

std::string RealPath(const std::string& path) {
    std::unique_ptr<char, decltype(&free)> real(realpath(path.c_str(), nullptr), &free);
    return real ? std::string(real.get()) : std::string();
}

// The regular file `relative` under `root`, opened for reading. Symbolic links are followed
// only while they stay inside the folder: the file's real path must lie under the folder's.
// Null when there is no such file.
std::shared_ptr<const FileSource> OpenContained(const std::string& root,
                                                std::string_view relative) {
    const std::string joined = SafeJoin(root, relative);
    if (joined.empty()) {
        return nullptr;
    }
    const std::string real_root = RealPath(root);
    const std::string real = RealPath(joined);
    if (real_root.empty() || real.size() <= real_root.size() + 1 ||
        real.compare(0, real_root.size(), real_root) != 0 ||
        (real_root != "/" && real[real_root.size()] != '/')) {
        return nullptr;
    }
    // The real path has no links left; one that appears since is not followed.
    const int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return nullptr;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    return std::make_shared<const FileSource>(fd, static_cast<size_t>(info.st_size));
}

bool ReadWhole(const FileSource& file, std::string* content) {
    content->resize(file.size);
    size_t done = 0;
    while (done < file.size) {
        const ssize_t got =
            ::pread(file.fd, content->data() + done, file.size - done, static_cast<off_t>(done));
        if (got <= 0) {
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

void ReplaceAll(std::string* text, std::string_view from, std::string_view to) {
    size_t at = 0;
    while ((at = text->find(from, at)) != std::string::npos) {
        text->replace(at, from.size(), to);
        at += to.size();
    }
}

}  // namespace

FileSource::~FileSource() {
    ::close(fd);
}

std::string HtmlPage(int status, const char* reason) {
    const std::string title = std::to_string(status) + " " + reason;
    return "<html>\r\n<head><title>" + title + "</title></head>\r\n<body>\r\n<center><h1>" + title +
           "</h1></center>\r\n</body>\r\n</html>\r\n";
}

ResolvedReply StandinServerState::FindReply(const std::string& normalized,
                                             const RecordedRequest* record) {
    ResolvedReply reply;
    RouteHandler route;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (auto it = replies.find(normalized); it != replies.end()) {
            reply.status = it->second.status;
            reply.content_type = it->second.content_type;
            reply.headers = it->second.headers;
            reply.body = std::make_shared<const std::string>(it->second.body);
            reply.delay = std::min(it->second.delay, kMaxReplyWait);
            return reply;
        }
        if (auto it = files.find(normalized); it != files.end()) {
            reply.content_type = it->second.content_type;
            reply.body = it->second.content;
            reply.rangeable = true;
            return reply;
        }
        if (auto it = routes.find(normalized); it != routes.end() && record != nullptr) {
            route = it->second;
        }
    }
    if (route) {
        const ScriptedReply routed = route(*record);
        reply.status = routed.status;
        reply.content_type = routed.content_type;
        reply.headers = routed.headers;
        reply.body = std::make_shared<const std::string>(routed.body);
        return reply;
    }
    static constexpr std::string_view kFilesPrefix = "/files/";
    if (normalized.rfind(kFilesPrefix, 0) == 0) {
        reply.file = OpenContained(options.files_dir, normalized.substr(kFilesPrefix.size()));
        if (reply.file) {
            reply.content_type = ContentTypeForFile(normalized);
            reply.rangeable = true;
            return reply;
        }
    }
    const std::string relative = normalized.substr(1);
    std::string found;
    if (!relative.empty() && relative.back() != '/') {
        if ((reply.file = OpenContained(options.fixtures_dir, relative))) {
            found = relative;
        } else if ((reply.file = OpenContained(options.fixtures_dir, relative + ".json"))) {
            found = relative + ".json";
        }
    }
    if (reply.file) {
        reply.content_type = ContentTypeForFile(found);
        // Fixtures name the stand-in's own addresses (download links, the installer) this way.
        std::string content;
        if (IsTextType(reply.content_type) && ReadWhole(*reply.file, &content)) {
            ReplaceAll(&content, "{{standin}}", BaseUrl());
            reply.body = std::make_shared<const std::string>(std::move(content));
            reply.file.reset();
        }
        return reply;
    }
    reply.status = 404;
    reply.content_type = "text/html";
    reply.body = std::make_shared<const std::string>(HtmlPage(404, "Not Found"));
    return reply;
}

}  // namespace oxla_standin
