// The downloads page's decisions as plain functions over DownloadRecord: what a finished or an
// unfinished row shows, how a finished file is opened, and the store of a stopped task. No
// controls here: CMyDownUI maps these records onto the skin. Stateless; any thread, except
// StoreStoppedDownload (the database's rules).
#pragma once

#include <optional>
#include <string>

#include "app/db_manager.h"
#include "download/down_failure.h"
#include "pages/common/file_launch.h"  // FileExtensionOf, FolderOfPath, LaunchForFile

namespace down_page {

// Rows per page of the finished list; a full first page adds the "more" row.
inline constexpr int kFinishedPageSize = 12;

// The type icon's image string of a file name: "file='<icon>' dest='0,10,16,30'".
std::string TypeIconImage(const std::string& fileName);

// What a finished row shows and what its buttons carry.
struct FinishedRow {
    std::string uid;
    std::string fileName;  // text and tool tip
    std::string fileTime;
    std::string sizeText;  // FormatFileSize of totleSize (UTF-8)
    std::string filePath;  // "btn_down_file"
    std::string folder;    // "btn_down_dict"
    std::string typeIcon;
    std::string scheduleSerialNum;
    std::string lectureSerialNum;
    int64_t currentScheduleId = 0;
    int32_t isStandardClass = 0;
};
FinishedRow MakeFinishedRow(const DownloadRecord& record);

// What an unfinished row shows. `queueState` is CDownManager::GetDownTaskState's answer.
struct UnfinishedRow {
    std::string uid;
    std::string fileName;
    std::string sizeText;  // "( - )" while the size is unknown
    std::string typeIcon;
    int percent = 0;        // 0-100
    bool showBegin = true;  // false: the pause button instead (running or waiting)
};
UnfinishedRow MakeUnfinishedRow(const DownloadRecord& record, int queueState);

// The percent an unfinished record shows: down_curr_percent while the size is unknown (0 or
// less), else currSize / totleSize truncated; always within 0-100.
int RecordPercent(const DownloadRecord& record);

// What an unfinished row's percent label says while what the download holds is checked:
// "校验 " and the share checked, "校验 37%".
std::wstring CheckingText(int percent);

// A progress report for `uid` reaches a row only for uids longer than 3 characters (shorter
// ones are the my-classes page's kinds without an id).
bool IsRowUid(const std::string& uid);

// What a failed row tells the person of its failure: "下载失败：" and the cause in a few words,
// with the recorded lessons' library's own text for its errors; empty for kNone.
std::wstring DownloadFailureText(const oxla_download::DownloadFailure& failure);

// The few words a failed row shows of its failure text (the whole text is its tool tip): the
// text up to a bracketed detail ("下载失败：网络错误 [Network Connect Error]" shows
// "下载失败：网络错误"), and at most kFailureWords characters, the last of them "…" when cut.
inline constexpr size_t kFailureWords = 16;
std::wstring FailureLabel(const std::wstring& text);

// The store on a stopped task's -1 report: a record that still exists and is not finished gets
// fileStatus 0 and is stored again. A removed record stays removed (a late report of a task
// removed while its transfer was stopping must not bring it back as a row), and a finished
// one stays finished. True when a record was stored. Thread of the database's caller.
bool StoreStoppedDownload(const std::string& uid);

}  // namespace down_page
