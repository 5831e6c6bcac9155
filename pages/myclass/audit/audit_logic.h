// The audit windows' decisions as plain functions: their list request, the list reply read into
// the three lists, the row texts and where a teacher's avatar comes from. The windows only map
// the results onto their controls. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pages/common/audit_record.h"
#include "pages/common/class_requests.h"

// The lists of the audit windows; the value is the tab index of the audit-class window and
// travels with an avatar download to find its rows again.
enum class AuditListType : int {
    kHistory = 0,  // "list_classes_history", the reply's "auditRecord"
    kRunning = 1,  // "list_classes_start", "classesStart"
    kEnded = 2,    // "list_classes_over", "classesOver"
};

// Result names of the windows' messages.
inline constexpr char kResultLoadAudits[] = "loadAudits";
inline constexpr char kResultLoadExpiredAudits[] = "loadExpiredAudits";
inline constexpr char kResultTeacherAvatar[] = "DownloadTeacherHeaderImage";

// The audit list (ended == false: "user/classChapter/auditList") or the ended audit list
// ("user/classChapter/auditListEnd"): a POST of an empty body with the class's "cs" and the
// "d_t" cookie. `ucApi` ends in "/". The time-out is the HTTP tools library's own default.
ClassRequest BuildAuditListRequest(const std::string& ucApi, const std::string& cs, bool ended);

struct AuditListReply {
    bool ok = false;              // an object whose "code" is 200
    bool hideTabOptions = false;  // an object with another code: the tab options go too
    int64_t timeStamp = 0;        // the service's time, milliseconds since 1970
    std::vector<AuditRecord> history;
    std::vector<AuditRecord> running;
    std::vector<AuditRecord> ended;

    const std::vector<AuditRecord>& List(AuditListType type) const;
};

// An empty reply, one that is no JSON object, or a code other than 200 gives ok == false and
// empty lists. A list whose member is missing or no array is empty. Never throws.
AuditListReply ReadAuditListReply(std::string_view reply);

// "第03章第12节": each number in decimal, led by a "0" when it is 0 to 9.
std::string AuditChapterText(int chapterOrder, int classOrder);

// The row's time text. History: "已结课" when the lesson ended before `timeStamp`, else the
// start as `formatTime` gives it, or nothing without a start. Running: the start, or nothing.
// Ended: always "已结课". `formatTime` takes milliseconds since 1970.
std::string AuditTimeText(AuditListType type, const AuditRecord& record, int64_t timeStamp,
                          const std::function<std::string(int64_t)>& formatTime);

// The text of the one row a list shows when it has no records.
std::string AuditEmptyListText(AuditListType type);

// Every "///", then every "//", becomes "/".
std::string CleanAvatarPath(std::string path);
// The picture host's address of an avatar path: `pictureBase` (no trailing "/") + the cleaned
// path, with one "/" between them.
std::string AuditAvatarUrl(const std::string& pictureBase, const std::string& teacherSmallImg);
// The cached file of a picture address: `cacheFolder` (ending in "/") + the MD5 text of `url`.
std::string AuditAvatarCacheFile(const std::string& cacheFolder, const std::string& url);

// Where a row's avatar comes from.
struct AuditAvatarPlan {
    enum class Kind {
        kDefaultTeacher,  // no path: the default teacher picture
        kCached,          // `file` is a loadable picture already
        kDownload,        // the default user picture until `url` has been fetched
    };
    Kind kind = Kind::kDefaultTeacher;
    std::string url;
    std::string file;
};
AuditAvatarPlan PlanAuditAvatar(const std::string& teacherSmallImg, const std::string& pictureBase,
                                const std::string& cacheFolder,
                                const std::function<bool(const std::string&)>& isLoadableImage);
