// The class window's decisions (see class_wnd_logic.h).
#include "class_wnd_logic.h"

#include <filesystem>
#include <system_error>

#include "app/client_log.h"
#include "download/down_messages.h"
#include "download/down_naming.h"

namespace fs = std::filesystem;

const char* OptionOfTab(int index) {
    switch (index) {
        case 0: return kTabOptions[0];
        case 2: return kTabOptions[2];
        case 3: return kTabOptions[3];
        default: return kTabOptions[1];
    }
}

int TabOfOption(const std::string& optionName) {
    for (int i = 0; i < 5; ++i) {
        if (optionName == kTabOptions[i]) return i;
    }
    return -1;
}

std::string RecordingFileOf(const DownloadRecord& row) {
    if (oxla_download::FolderOfPath(row.filePath).empty() ||
        !oxla_download::IsSafeRecordingId(row.liveDownId)) {
        return std::string();
    }
    return oxla_download::RecordingOutputPath(row.filePath, row.liveDownId);
}

RecordingOutcome CompleteRecordedLesson(DownloadRecord& row, LPARAM endCode,
                                        const std::string& timeText,
                                        oxla_download::RenameFunction renameFile) {
    if (row.uid.empty() || row.videoProvider != 2 || endCode != DOWN_END_FINISHED) {
        return RecordingOutcome::kNotARecording;
    }
    const std::string recording = RecordingFileOf(row);
    std::error_code error;
    // The queue renames the library's file itself before it reports the end; then the row
    // already names the whole file and there is nothing left to move.
    const bool pending = !recording.empty() && fs::exists(recording, error);
    if (!pending && row.fileStatus == 1 && fs::is_regular_file(row.filePath, error)) {
        return RecordingOutcome::kAlreadyComplete;
    }
    if (recording.empty()) {
        LOG_ERROR << "recorded lesson without a usable recording id: uid:[" << row.uid
                  << "] liveDownId:[" << row.liveDownId << "]";
    }
    if (recording.empty() ||
        oxla_download::MoveFileReplacing(recording, row.filePath, renameFile) != 0) {
        // A finished row always names its whole file: this one can be downloaded again.
        row.fileStatus = 0;
        return RecordingOutcome::kFailed;
    }
    const auto size = fs::file_size(row.filePath, error);
    row.fileStatus = 1;
    row.fileTime = timeText;
    row.down_curr_percent = 100;
    row.totleSize = error ? 0 : static_cast<int64_t>(size);
    LOG_VERBOSE << "model.down_totle_size:[" << row.totleSize << "] model.down_file_path:["
                << row.filePath << "]";
    return RecordingOutcome::kCompleted;
}
