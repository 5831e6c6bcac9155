// The class data list window's decisions (see data_list_logic.h).
#include "data_list_logic.h"

#include "pages/common/json_fields.h"
#include "pages/myclass/lessons/lesson_download.h"

namespace mj = myclass_json;

DataListResult RouteDataListResult(const std::string& name) {
    if (name == kResultTeacherInfo)
        return DataListResult::kTeacherInfo;
    if (name == kResultTeacherImage)
        return DataListResult::kTeacherImage;
    if (name == kResultSetButtonStatus)
        return DataListResult::kSetButtonStatus;
    return DataListResult::kOther;
}

std::string DataListUid(int64_t id) {
    return "big" + std::to_string(id);
}

bool IsDataListUid(const std::string& uid) {
    return uid.size() > 3 && uid.compare(0, 3, "big") == 0;
}

std::vector<DataListRow> BuildDataListRows(const std::vector<BigClassDataItem>& items,
                                           const std::string& tupianDomain) {
    std::vector<DataListRow> rows;
    rows.reserve(items.size());
    for (const BigClassDataItem& item : items) {
        DataListRow row;
        row.label = item.filename;
        row.uid = DataListUid(item.id);
        // The whole name is made safe, and "", "." and ".." are refused: the name comes from
        // the service and must never name a folder or a file outside the download folder.
        row.fileName = SafeLessonFileName(item.filename).value_or(std::string());
        // An item without an address has none: the base address alone is no file.
        row.fileUrl = item.url.empty() ? std::string() : CoursewareUrl(tupianDomain, item.url);
        rows.push_back(std::move(row));
    }
    return rows;
}

bool IsDataFileDownloaded(const DownloadRecord& record, bool fileExists) {
    return !record.uid.empty() && fileExists && record.fileStatus == 1;
}

TeacherRequest BuildTeacherRequest(const std::string& ketangApi, const std::string& userId,
                                   const DownParameter& lesson) {
    return {ketangApi + "privilege/getProUpParam",
            "userId=" + userId + "&platform=3&appType=999&classId=" + lesson.classId +
                "&skuId=" + std::to_string(lesson.skuId)};
}

std::optional<std::string> ParseTeacherReply(const std::string& reply) {
    Json::Value root;
    if (!mj::ParseObject(reply, &root))
        return std::nullopt;
    // An absent "state" is not 0: the member must be there as an integer.
    const Json::Value& state = mj::Member(root, "state");
    if (!state.isIntegral() || !state.isInt() || state.asInt() != 0)
        return std::nullopt;
    const Json::Value& stateInfo = mj::Member(root, "stateInfo");
    if (!stateInfo.isString() || stateInfo.asString() != "SUCCESS")
        return std::nullopt;
    const Json::Value& resInfo = mj::Member(root, "resInfo");
    if (resInfo.isNull())
        return std::nullopt;
    const Json::Value& smallImg = mj::Member(resInfo, "smallImg");
    if (!smallImg.isString() || smallImg.asString().empty())
        return std::nullopt;
    return smallImg.asString();
}

DataListClick DecideDataListClick(const std::string& buttonText, const DataListRow& row,
                                  bool downloaded) {
    if (buttonText == kDataListOpenText) {
        return downloaded ? DataListClick::kOpen : DataListClick::kBackToDownload;
    }
    if (buttonText == kDataListDownText && !row.fileUrl.empty())
        return DataListClick::kDownload;
    return DataListClick::kNothing;
}

std::optional<LessonDownloadTask> DataListTask(const DataListRow& row,
                                               const std::string& downloadFolder) {
    if (row.fileName.empty() || !LiesInFolder(downloadFolder, row.fileName))
        return std::nullopt;
    LessonDownloadTask task;
    task.fileName = row.fileName;
    task.uid = row.uid;
    task.fileUrl = row.fileUrl;
    task.currentScheduleId = 0;
    task.isStandardClass = 0;
    task.videoProvider = kProviderHttp;
    return task;
}
