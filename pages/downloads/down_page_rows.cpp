// The downloads page's row records and launch choice (see down_page_rows.h).
#include "down_page_rows.h"

#include <algorithm>
#include <string_view>

#include "app/base_util.h"
#include "download/gr_download_manager.h"
#include "app/manager/user/user_manager.h"

namespace down_page {

std::string TypeIconImage(const std::string& fileName) {
    return "file='" + GetFileIconByExt(FileExtensionOf(fileName)) + "' dest='0,10,16,30'";
}

FinishedRow MakeFinishedRow(const DownloadRecord& record) {
    FinishedRow row;
    row.uid = record.uid;
    row.fileName = record.fileName;
    row.fileTime = record.fileTime;
    row.sizeText = UTF16ToUTF8(FormatFileSize(record.totleSize));
    row.filePath = record.filePath;
    row.folder = FolderOfPath(record.filePath);
    row.typeIcon = TypeIconImage(record.fileName);
    row.scheduleSerialNum = record.scheduleSerialNum;
    row.lectureSerialNum = record.lectureSerialNum;
    row.currentScheduleId = record.currentScheduleId;
    row.isStandardClass = record.isStandardClass;
    return row;
}

// The stored percent is used unless the total is known; then the byte share replaces it. Integer
// division truncates, so 2047 of 2048 gives 99. The clamp keeps odd inputs in range: 4096 of 2048
// gives 100, a negative current count gives 0, and a stored 130 with an unknown size gives 100.
int RecordPercent(const DownloadRecord& record) {
    int64_t percent = record.down_curr_percent;
    if (record.totleSize > 0) {
        percent = record.currSize * 100 / record.totleSize;
    }
    return static_cast<int>(std::clamp<int64_t>(percent, 0, 100));
}

UnfinishedRow MakeUnfinishedRow(const DownloadRecord& record, int queueState) {
    UnfinishedRow row;
    row.uid = record.uid;
    row.fileName = record.fileName;
    // A total of zero or less counts as unknown, the same test RecordPercent uses to fall back on
    // the stored percent.
    row.sizeText = record.totleSize <= 0 ? "( - )" : UTF16ToUTF8(FormatFileSize(record.totleSize));
    row.typeIcon = TypeIconImage(record.fileName);
    row.percent = RecordPercent(record);
    // Queue answers 0 (running) and 2 (waiting) show the pause button; any other answer, -1
    // included, shows begin.
    row.showBegin = queueState != 0 && queueState != 2;
    return row;
}

std::wstring CheckingText(int percent) {
    return L"校验 " + std::to_wstring(std::clamp(percent, 0, 100)) + L"%";
}

// Only the length counts: "lve" is rejected and "lve1" accepted.
bool IsRowUid(const std::string& uid) {
    return uid.size() > 3;
}

std::wstring DownloadFailureText(const oxla_download::DownloadFailure& failure) {
    using Cause = oxla_download::DownloadFailureCause;
    std::wstring cause;
    // kNone returns before the prefix is added, so a record without a failure gets an empty text.
    // Every other case sets the cause and falls through to the prefix.
    switch (failure.cause) {
        case Cause::kNone:
            return {};
        case Cause::kFileNotWritable:
            cause = L"文件无法写入";
            break;
        case Cause::kFolderNotWritable:
            cause = L"保存的路径不合法";  // the recording library's words for such a folder
            break;
        case Cause::kDiskFull:
            cause = L"磁盘空间不足";
            break;
        case Cause::kSizeCeiling:
            cause = L"文件大小超出上限";
            break;
        case Cause::kServerRefused:
            cause = L"服务器错误 " + std::to_wstring(failure.code);
            break;
        case Cause::kNoConnection:
            cause = L"无法连接服务器";
            break;
        case Cause::kIncomplete:
            cause = L"文件不完整";
            break;
        case Cause::kReplyMismatch:
            cause = L"服务器发来的数据不符";
            break;
        case Cause::kConnectionBroken:
            cause = L"网络中断";
            break;
        case Cause::kRecordingLibrary:
            // This text may carry a bracketed detail and trailing spaces, which FailureLabel
            // strips from the row's label.
            cause = GetVodErrorText(static_cast<int>(failure.code));
            break;
    }
    return L"下载失败：" + cause;
}

std::wstring FailureLabel(const std::wstring& text) {
    // When there is no " [", find gives npos and substr keeps the whole text.
    std::wstring label = text.substr(0, text.find(L" ["));
    while (!label.empty() && label.back() == L' ')
        label.pop_back();
    // A cut keeps kFailureWords - 1 characters plus the ellipsis, so the label is exactly 16
    // characters long.
    if (label.size() > kFailureWords)
        label = label.substr(0, kFailureWords - 1) + L"…";
    return label;
}

bool StoreStoppedDownload(const std::string& uid) {
    if (uid.empty()) {
        return false;
    }
    CDbManager* db = CDbManager::GetInstance();
    DownloadRecord stored = db->GetDownloadRecord(uid);
    // An unknown uid comes back as a record with another uid (empty, as the test shows), so it is
    // not written back. A record with fileStatus 1 is finished and stays as it is.
    if (stored.uid != uid || stored.fileStatus == 1) {
        return false;
    }
    // 0 is what a paused task's record holds; the record just read is saved with only this field
    // changed.
    stored.fileStatus = 0;
    db->SaveDownloadRecord(stored);
    return true;
}

}  // namespace down_page
