// CRecorderDataSink: the recording operations that the handlers and the conference's media
// delivery call. Media and module data are written only while a recording runs unpaused.
#include "pdfakesvr.h"
#include "qvbase/logwrapper.h"
#include "recorderdatasink.h"

void CRecorderDataSink::RecordAudio(uint32_t time, CDataPackage* data, bool direct) {
    if (!OnOwnerThread() || !Recording() || data == nullptr) {
        return;
    }
    if (m_pQueue && !direct) {
        m_pQueue->Push(CAVInterleaveQueue::kAudio, data, time);
    } else {
        m_pRecorder->RecordRawMP3(time, data, 0);
    }
}

void CRecorderDataSink::RecordVideo(uint32_t time, CDataPackage* data, bool key, bool direct) {
    if (!OnOwnerThread() || !Recording() || data == nullptr) {
        return;
    }
    if (m_pQueue && !direct) {
        m_pQueue->Push(key ? CAVInterleaveQueue::kVideoKey : CAVInterleaveQueue::kVideo, data,
                       time);
    } else {
        m_pRecorder->RecordRawAVC(time, data, key ? 1 : 2);
    }
}

void CRecorderDataSink::SetVideoConfigure(CDataPackage* data) {
    if (OnOwnerThread() && m_pRecorder && data != nullptr) {
        m_pRecorder->SetAVCConfigure(data);
    }
}

void CRecorderDataSink::RecordModuleData(const RecordDataInfo& info, CDataPackage* data) {
    if (!OnOwnerThread() || !m_pRecorder || m_bPause) {
        return;
    }
    m_pRecorder->RecordRawData(NowMs(), data, &info);
}

void CRecorderDataSink::RecordText(uint32_t kind, const std::string& text) {
    RecordDataInfo info;
    info.type = kind;
    info.text = text;
    RecordModuleData(info, nullptr);
}

void CRecorderDataSink::RecordPhoto(uint16_t width, uint16_t height, CDataPackage* data) {
    if (!OnOwnerThread() || !Recording()) {
        return;
    }
    RecordDataInfo info;
    info.type = kRecordPhoto;
    info.width = width;
    info.height = height;
    m_pRecorder->RecordRawData(NowMs(), data, &info);
}

void CRecorderDataSink::UpdatePageInfo(uint32_t documentId, uint32_t pageId,
                                       const std::string& text, uint8_t kind) {
    if (OnOwnerThread() && Recording()) {
        m_pRecorder->UpdatePageInfo(documentId, pageId, text, kind);
    }
}

void CRecorderDataSink::SetScreenShare(bool on) {
    if (!OnOwnerThread()) {
        return;
    }
    m_bScreenShare = on;
    if (!on && Recording()) {
        m_pRecorder->AsStop();
    }
    const bool recording = !m_bPause && m_bStartRecord;
    if (m_pVideo != nullptr) {
        m_pVideo->SetEnable(recording && !on);
    }
    if (m_pDocuments != nullptr) {
        m_pDocuments->SetEnable(recording && !on);
    }
}

void CRecorderDataSink::SetVideoParameters(uint16_t width, uint16_t height, uint16_t fps,
                                           bool camera) {
    if (!OnOwnerThread() || !Recording()) {
        return;
    }
    if (camera) {
        m_pRecorder->SetVideoParameters(width, height, fps);
    } else {
        m_pRecorder->AsStart(width, height, fps);
    }
}
