// The live and replay entry of a lesson row's play button as plain functions: the live page's
// address and what a click does given the replay's download record. No state; any thread.
#pragma once

#include <optional>
#include <string>

#include "lesson_download.h"  // LessonRecord
#include "pages/common/lesson_rows.h"      // LiveInfo

// The compact JSON of the address parameter "p" (keys sorted).
std::string LiveParameterJson(const LiveInfo& info);

// live + "live/fee/" + classId + "/" + courseId, followed by "?p=" and the cipher's hex text of
// LiveParameterJson under `cipherKey` for play type 1. Empty without a LiveInfo.
std::string generateLiveUrl(const std::string& live, const std::optional<LiveInfo>& info,
                            const std::string& cipherKey);

enum class PlayAction {
    kNothing,   // a live lesson not yet started
    kOpenLive,  // the live page
    kPlayGr,
    kPlayCcr,
    kOpenFile,  // a finished replay of another format, with the shell
};
// `record` is the replay's download record (uid = info.uid) at the moment of the click.
PlayAction DecidePlay(const LiveInfo& info, const LessonRecord& record);
