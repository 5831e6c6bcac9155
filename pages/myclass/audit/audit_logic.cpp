// The audit windows' decisions (see audit_logic.h).
#include "audit_logic.h"

#include "app/base_util.h"
#include "httptools/nim_http.h"
#include "pages/common/json_fields.h"
#include "app/request_signing.h"

namespace {

void ReadList(const Json::Value& result, const char* key, std::vector<AuditRecord>* out) {
    const Json::Value& list = myclass_json::Member(result, key);
    if (!list.isArray())
        return;
    out->reserve(list.size());
    for (const Json::Value& element : list)
        out->push_back(ReadAuditRecord(element));
}

std::string TwoDigits(int value) {
    // GCC 12's false -Wrestrict (its bug 105329) in std::string's inlined copy: an overlap
    // of over 2^63 bytes, which these distinct strings cannot have.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    return (value >= 0 && value < 10 ? "0" : "") + std::to_string(value);
#pragma GCC diagnostic pop
}

}  // namespace

ClassRequest BuildAuditListRequest(const std::string& ucApi, const std::string& cs, bool ended) {
    ClassRequest request;
    request.url =
        ucApi + (ended ? "user/classChapter/auditListEnd" : "user/classChapter/auditList");
    request.cs = cs;
    // These lists set no time-out of their own: the library's default, written out because the
    // request layer gives a request without one the pages' shorter default.
    request.timeoutMs = NIM_HTTP_DEFAULT_TIMEOUT_MS;
    return request;
}

const std::vector<AuditRecord>& AuditListReply::List(AuditListType type) const {
    switch (type) {
        case AuditListType::kHistory:
            return history;
        case AuditListType::kRunning:
            return running;
        case AuditListType::kEnded:
            break;
    }
    return ended;
}

AuditListReply ReadAuditListReply(std::string_view reply) {
    AuditListReply out;
    Json::Value root;
    if (!myclass_json::ParseObject(std::string(reply), &root))
        return out;
    if (myclass_json::Int(root, "code") != 200) {
        out.hideTabOptions = true;
        return out;
    }
    out.ok = true;
    out.timeStamp = myclass_json::Int64(root, "timeStamp");
    const Json::Value& result = myclass_json::Member(root, "result");
    ReadList(result, "auditRecord", &out.history);
    ReadList(result, "classesOver", &out.ended);
    ReadList(result, "classesStart", &out.running);
    return out;
}

std::string AuditChapterText(int chapterOrder, int classOrder) {
    return "第" + TwoDigits(chapterOrder) + "章第" + TwoDigits(classOrder) + "节";
}

std::string AuditTimeText(AuditListType type, const AuditRecord& record, int64_t timeStamp,
                          const std::function<std::string(int64_t)>& formatTime) {
    if (type == AuditListType::kEnded)
        return "已结课";
    if (type == AuditListType::kHistory && record.completeEndTime < timeStamp)
        return "已结课";
    if (record.completeStartTime == 0 || !formatTime)
        return "";
    return formatTime(record.completeStartTime);
}

std::string AuditEmptyListText(AuditListType type) {
    return type == AuditListType::kHistory ? "暂无旁听历史" : "暂无可旁听班级";
}

std::string CleanAvatarPath(std::string path) {
    StringReplaceAll("///", "/", path);
    StringReplaceAll("//", "/", path);
    return path;
}

std::string AuditAvatarUrl(const std::string& pictureBase, const std::string& teacherSmallImg) {
    const std::string path = CleanAvatarPath(teacherSmallImg);
    return pictureBase + (path.rfind('/', 0) == 0 ? "" : "/") + path;
}

std::string AuditAvatarCacheFile(const std::string& cacheFolder, const std::string& url) {
    return cacheFolder + GetStringMd5(url);
}

AuditAvatarPlan PlanAuditAvatar(const std::string& teacherSmallImg, const std::string& pictureBase,
                                const std::string& cacheFolder,
                                const std::function<bool(const std::string&)>& isLoadableImage) {
    AuditAvatarPlan plan;
    if (teacherSmallImg.empty())
        return plan;
    plan.url = AuditAvatarUrl(pictureBase, teacherSmallImg);
    plan.file = AuditAvatarCacheFile(cacheFolder, plan.url);
    plan.kind = isLoadableImage && isLoadableImage(plan.file) ? AuditAvatarPlan::Kind::kCached
                                                              : AuditAvatarPlan::Kind::kDownload;
    return plan;
}
