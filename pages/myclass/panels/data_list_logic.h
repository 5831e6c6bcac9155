// The class data list window's decisions as plain functions: the rows a lesson's data files
// make, the teacher request and its reply, the result names the window routes, what a row
// button's click does and the download task it queues. No state, no controls; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pages/common/course_records.h"      // BigClassDataItem
#include "app/db_manager.h"          // DownloadRecord
#include "pages/myclass/lessons/lesson_action_host.h"  // LessonDownloadTask
#include "pages/common/lesson_rows.h"         // DownParameter

// Result names the window takes (WM_HTTP_RESULT).
inline constexpr char kResultTeacherInfo[] = "loadClassTeacherInfo";
inline constexpr char kResultTeacherImage[] = "DownloadTeacherHeaderImage";
inline constexpr char kResultSetButtonStatus[] = "SetButtonStatus";

// The row button's two texts.
inline constexpr char kDataListOpenText[] = "打开";
inline constexpr char kDataListDownText[] = "下载";
// Told to the student when a file's name cannot be stored ("", ".", ".." and the like).
inline constexpr char kDataListNameRefusedText[] = "该资料的文件名无效，无法下载";

// Download end codes of the queue (WM_DOWN_END): finished, removed.
inline constexpr int kDataListDownFinished = 101;
inline constexpr int kDataListDownRemoved = 102;

// The window's one table of result names.
enum class DataListResult { kTeacherInfo, kTeacherImage, kSetButtonStatus, kOther };
DataListResult RouteDataListResult(const std::string& name);

// "big" + the whole 64-bit id as decimal text, like the lessons' uids: ids above 2^31 neither
// wrap to a negative text nor share a uid with another file (an id within 32 bits gives the
// text it always gave, so a stored record keeps matching).
std::string DataListUid(int64_t id);
// True for a uid of this window's rows: longer than three characters, beginning with "big".
bool IsDataListUid(const std::string& uid);

// One row of the list and what its button carries.
struct DataListRow {
    std::string label;  // the service's file name, shown as it is
    std::string uid;
    std::string fileName;  // safe for the disk; empty when the service's name is unusable
    std::string fileUrl;   // the picture service's address of the file; empty without a url
};
// The rows of a lesson's data files, in order. `tupianDomain` has no trailing "/".
std::vector<DataListRow> BuildDataListRows(const std::vector<BigClassDataItem>& items,
                                           const std::string& tupianDomain);

// A data file counts as downloaded when its record exists, its file is there and the record is
// finished (fileStatus 1). `fileExists` is the caller's check of record.filePath.
bool IsDataFileDownloaded(const DownloadRecord& record, bool fileExists);

// The teacher request: a signed form POST (the caller signs `params`).
struct TeacherRequest {
    std::string url;     // ketangApi + "privilege/getProUpParam"
    std::string params;  // "userId=..&platform=3&appType=999&classId=..&skuId=.."
};
TeacherRequest BuildTeacherRequest(const std::string& ketangApi, const std::string& userId,
                                   const DownParameter& lesson);
// The teacher's picture address of a reply: a JSON object with "state" the integer 0,
// "stateInfo" exactly "SUCCESS", a "resInfo" and a non-empty "smallImg" text in it. nullopt
// for every other reply.
std::optional<std::string> ParseTeacherReply(const std::string& reply);

// What a click on a row's button does, given its text and the row's download record.
enum class DataListClick {
    kNothing,
    kOpen,            // "打开" and the file is there: open it (or its folder)
    kBackToDownload,  // "打开" but the file is gone: the button reads "下载" again, enabled
    kDownload,        // "下载" with an address: report, queue, disable
};
DataListClick DecideDataListClick(const std::string& buttonText, const DataListRow& row,
                                  bool downloaded);

// The queue's task of a row: uid, name and address, empty serial numbers, schedule 0, not a
// standard class, provider 1 (plain HTTP), no recording id. nullopt when the row has no usable
// file name or the name would not land directly inside `downloadFolder`.
std::optional<LessonDownloadTask> DataListTask(const DataListRow& row,
                                               const std::string& downloadFolder);
