#include "recordmodule.h"

#include <unistd.h>

#include <memory>
#include <utility>

#include "localrecorder.h"
#include "previewrecord.h"
#include "recorddownloadmgr.h"
#include "recorderdatasink.h"
#include "qvbase/logwrapper.h"
#include "threadcheck/owner_thread.h"

namespace {

// The module's process-wide state. Bound to the thread of the first InitRecordModule.
struct RecordModuleState {
    threadcheck::OwnerThread owner;
    bool bound = false;
    std::string passwordSetting[kRecordModeCount];  // empty: the row's default
    std::unique_ptr<CPreviewRecord> preview;
    // Made with the preview; its save folder "qzndowntmp" lives as long as it does.
    std::unique_ptr<CRecordDownloadMgr> download;
    CRecorderDataSink* liveSink = nullptr;  // deleted through its Destroy
};

RecordModuleState& State() {
    static RecordModuleState state;
    return state;
}

bool OnOwnerThread(threadcheck::SourceSite where = threadcheck::SourceSite::current()) {
    RecordModuleState& state = State();
    if (!state.bound) {
        state.owner.Bind();
        state.bound = true;
    }
    return state.owner.Check(where);
}

}  // namespace

QvResult SetRecordModePassword(uint32_t mode, const std::string& password) {
    if (mode >= kRecordModeCount) {
        return QV_ERROR_INVALID_ARG;
    }
    if (!OnOwnerThread()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    State().passwordSetting[mode] = password;
    return QV_OK;
}

QvResult InitRecordModule(IRecordConference* sink, uint32_t mode, uint32_t& flag) {
    if (!OnOwnerThread()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    if (mode >= kRecordModeCount) {
        QvAssertFailed(__FILE__, __LINE__, "mode == 0 || mode == 1");
        return QV_ERROR_INVALID_ARG;
    }
    RecordModuleState& state = State();
    if (state.liveSink != nullptr) {
        return QV_ERROR_WRONG_STATUS;
    }
    QvResult rv = QV_OK;
    UseRecordMode(mode, state.passwordSetting[mode]);
    std::string marker;
    if (CLocalRecorder::ReadRecordMarker(marker) == QV_OK && !marker.empty()) {
        flag = 1;
    }
    if (sink != nullptr) {
        auto* live = new CRecorderDataSink();
        rv = live->Init(sink, mode);
        if (rv == QV_OK) {
            state.liveSink = live;
        } else {
            delete live;
        }
    }
    QV_LOG(QV_LOG_INFO, "InitRecordModule, mode=" << mode << ", rv=" << rv);
    return rv;
}

QvResult UnInitRecordModule() {
    if (!OnOwnerThread()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    RecordModuleState& state = State();
    if (state.liveSink != nullptr) {
        state.liveSink->StopRecord(std::string(), false);
        state.liveSink->Destroy();
        state.liveSink = nullptr;
    }
    const QvResult rv = StopRecordPreview();
    state.download.reset();  // removes its save folder with everything in it
    CLocalRecorder::RemoveTempPathIfEmpty();
    return rv;
}

CRecorderDataSink* GetRecorderDataSink() { return State().liveSink; }

CRecordDownloadMgr* GetRecordDownloadMgr() { return State().download.get(); }

QvResult PreviewRecordPackage(const std::string& recordPath, const std::string& pagePath,
                              std::string& address) {
    if (!OnOwnerThread()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    if (recordPath.empty() || pagePath.empty()) {
        return QV_ERROR_INVALID_ARG;
    }
    if (::access(recordPath.c_str(), F_OK) != 0) {
        QvAssertFailed(__FILE__, __LINE__, "FALSE");
        return QV_ERROR_FAILURE;
    }
    RecordModuleState& state = State();
    if (state.preview == nullptr) {
        state.preview = std::make_unique<CPreviewRecord>();
    }
    const std::string temp = CLocalRecorder::GetTempPath();
    if (state.download == nullptr && !temp.empty()) {
        RecordDownloadSettings settings;
        settings.tempFolder = temp;
        const std::string ext = GetRecordFileExt();
        settings.containerExt = ext.empty() || ext[0] != '.' ? ext : ext.substr(1);
        settings.password = GetRecordFilePassword();
        state.download = std::make_unique<CRecordDownloadMgr>(std::move(settings));
    }
    return state.preview->Preview(recordPath, pagePath, address);
}

QvResult StopRecordPreview() {
    if (!OnOwnerThread()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    RecordModuleState& state = State();
    if (state.preview != nullptr) {
        state.preview->StopPreview(true);
        state.preview.reset();
    }
    return QV_OK;
}
