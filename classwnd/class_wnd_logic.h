// The class window's decisions as plain functions: which option a tab index selects, which tab
// an option shows, and the completion of a downloaded recorded lesson (the library's ".gr" file
// becomes the row's file). Any thread; the completion touches only the two files it names.
#pragma once

#include <string>

#include "app/db_manager.h"  // DownloadRecord
#include "download/down_move.h"   // oxla_download::RenameFunction
#include "win32/types.h"

// The side bar's options in tab order (0 calendar, 1 classes, 2 videos, 3 downloads,
// 4 messages).
inline constexpr const char* kTabOptions[5] = {"opn_learn", "opn_course", "opn_video",
                                               "opn_down", "opn_message"};

// The option that SelectTab(index) selects: 0, 2 and 3 their own; 1 and every other value the
// classes option.
const char* OptionOfTab(int index);
// The tab an option shows, or -1 for a name that is no tab option.
int TabOfOption(const std::string& optionName);

enum class RecordingOutcome {
    kNotARecording,    // not provider 2, or not finished (102): nothing to do
    kAlreadyComplete,  // the queue already moved the file and stored the row as finished
    kCompleted,        // moved; the row is finished (status 1, time, 100 %, size)
    kFailed,           // no usable recording id, or the move failed: the row is unfinished (0)
};

// The library's file of a recorded lesson: the row's folder + liveDownId + ".gr"; empty when
// the recording id could name a file elsewhere ("..", a separator) or the row has no folder.
std::string RecordingFileOf(const DownloadRecord& row);

// The end of a download as WM_DOWN_END reports it, for the row read back by uid. For a recorded
// lesson (provider 2) that finished (101) the recording's file is moved to the row's file path
// (oxla_download::MoveFileReplacing: replaced, or copied across file systems) and the row
// updated with `timeText` as its time; the caller saves the row when the outcome is kCompleted
// or kFailed. `row` is left as it was for the other outcomes.
RecordingOutcome CompleteRecordedLesson(DownloadRecord& row, LPARAM endCode,
                                        const std::string& timeText,
                                        oxla_download::RenameFunction renameFile = &std::rename);
