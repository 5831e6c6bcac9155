#include "recorderdatasink.h"

#include <ctime>
#include <filesystem>

#include "liverecordconference.h"
#include "pdfakesvr.h"
#include "qvbase/logwrapper.h"
#include "qvbase/timevalue.h"
#include "localrecorder.h"
#include "tp/core/msgqueue.h"
#include "tp/core/threadmgr.h"
#include "tp/core/threadwrapper.h"

// A module PDU that came on another thread, copied, for the owner thread.
class CRecorderDataSink::CSessionDataMsg : public IMsg {
public:
    CSessionDataMsg(std::weak_ptr<CRecorderDataSink*> sink, uint32_t session, uint32_t a,
                    uint32_t b, PackagePtr package)
        : m_sink(std::move(sink)), m_session(session), m_a(a), m_b(b),
          m_package(std::move(package)) {}
    QvResult OnMsgHandled() override {
        if (auto sink = m_sink.lock()) {
            (*sink)->HandleSessionData(m_session, m_a, m_b, m_package.get());
        }
        return QV_OK;
    }

private:
    std::weak_ptr<CRecorderDataSink*> m_sink;
    uint32_t m_session;
    uint32_t m_a;
    uint32_t m_b;
    PackagePtr m_package;
};

class CRecorderDataSink::CDestroyMsg : public IMsg {
public:
    explicit CDestroyMsg(std::weak_ptr<CRecorderDataSink*> sink) : m_sink(std::move(sink)) {}
    QvResult OnMsgHandled() override {
        if (auto sink = m_sink.lock()) {
            (*sink)->Destroy();
        }
        return QV_OK;
    }

private:
    std::weak_ptr<CRecorderDataSink*> m_sink;
};

CRecorderDataSink::CRecorderDataSink(Options options)
    : m_options(std::move(options)), m_self(std::make_shared<CRecorderDataSink*>(this)) {
    if (CThreadManager* manager = CThreadManager::InstanceIfBuilt()) {
        m_ownerThread = manager->GetCurrentThread();
    }
}

CRecorderDataSink::~CRecorderDataSink() {
    m_self.reset();
    if (m_bPackPending) {
        QV_LOG(QV_LOG_ERROR, "CRecorderDataSink::~CRecorderDataSink, unpacked recording kept in "
                                 << m_strRecordFolder.c_str() << this);
    } else {
        StopRecord(std::string(), false);
    }
    m_pQueue.reset();
    m_handlers.clear();
    m_pRecorder.reset();
}

QvResult CRecorderDataSink::Init(IRecordConference* gcc, uint32_t mode) {
    if (!OnOwnerThread()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    if (m_gcc != nullptr) {
        QvAssertFailed(__FILE__, __LINE__, "!m_gcc");
        return QV_ERROR_WRONG_STATUS;
    }
    if (gcc == nullptr) {
        return QV_ERROR_INVALID_ARG;
    }
    m_gcc = gcc;
    m_pQueue = std::make_unique<CAVInterleaveQueue>(this);
    auto video = std::make_unique<CRecordVideoSink>(this);
    auto documents = std::make_unique<CPDFakeSvr>(this, gcc);
    m_pVideo = video.get();
    m_pDocuments = documents.get();
    m_bySession[kSessionAudio] = m_handlers.emplace_back(std::make_unique<CRecordAudioSink>(this)).get();
    m_bySession[kSessionVideo] = m_handlers.emplace_back(std::move(video)).get();
    m_bySession[kSessionDocument] = m_handlers.emplace_back(std::move(documents)).get();
    m_bySession[kSessionVote] = m_handlers.emplace_back(std::make_unique<CRecordVoteSink>(this)).get();
    m_bySession[kSessionScreenShare] =
        m_handlers.emplace_back(std::make_unique<CRecordASSink>(this)).get();
    m_strRecordFolder = m_options.folder;
    if (m_strRecordFolder.empty()) {
        const std::string temp = CLocalRecorder::GetTempPath();
        if (temp.empty()) {
            QV_LOG(QV_LOG_ERROR, "CRecorderDataSink::Init, no temporary folder" << this);
        } else {
            m_strRecordFolder = temp + "live" + std::to_string(time(nullptr)) + "/";
        }
    } else if (m_strRecordFolder.back() != '/') {
        m_strRecordFolder += '/';
    }
    m_strBaseFolder = m_strRecordFolder;
    if (!m_strRecordFolder.empty()) {
        m_strRecordFileName = m_strRecordFolder + "record.xml";
        m_pRecorder = std::make_unique<CSTDFLVRecorder>();
        m_pRecorder->SetClockForTesting(m_options.clock);
    }
    QV_LOG(QV_LOG_INFO, "CRecorderDataSink::Init, mode=" << mode << this);
    return m_gcc->RegisterRecordSink(this);
}

void CRecorderDataSink::OnSessionData(uint32_t sessionId, uint32_t a, uint32_t b,
                                      CDataPackage* c) {
    if (m_owner.IsCurrent()) {
        HandleSessionData(sessionId, a, b, c);
        return;
    }
    // The conference's own thread: the handlers, the recorder and the deferred deletion belong
    // to the owner thread, so the PDU goes there.
    if (m_ownerThread == nullptr || c == nullptr) {
        OnOwnerThread();
        return;
    }
    PackagePtr copy = MakePackage(c->FlattenPackage().str());
    m_ownerThread->GetMsgQueue()->Post(
        new CSessionDataMsg(m_self, sessionId, a, b, std::move(copy)));
}

void CRecorderDataSink::HandleSessionData(uint32_t sessionId, uint32_t a, uint32_t b,
                                          CDataPackage* c) {
    if (c == nullptr || m_bDestroying) {
        return;
    }
    if (sessionId == kSessionRecordCommand) {
        OnDataIndication(a, b, c);
    } else if (sessionId < 8 && m_bySession[sessionId] != nullptr) {
        m_bySession[sessionId]->OnDataIndication(a, b, c);
    }
}

void CRecorderDataSink::OnDataIndication(uint32_t, uint32_t, CDataPackage* package) {
    if (!OnOwnerThread() || package == nullptr) {
        return;
    }
    ModulePduReader reader(package);
    uint8_t type = 0;
    uint16_t value = 0;
    uint8_t command = 0;
    reader >> type >> value >> command;
    if (reader.Good()) {
        On_Record_Notify(command);
    }
    QV_LOG(QV_LOG_INFO,
           "CRecorderDataSink::OnDataIndication m_bStartRecord " << m_bStartRecord << this);
}

void CRecorderDataSink::On_Record_Notify(uint8_t command) {
    if (!OnOwnerThread()) {
        return;
    }
    bool recording = false;
    switch (command) {
        case REC_CMD_START:
            if (m_byCmd != REC_CMD_NONE) {
                return QvAssertFailed(__FILE__, __LINE__, "m_byCmd == 0xFF");
            }
            recording = true;
            break;
        case REC_CMD_STOP:
            if (m_byCmd == REC_CMD_NONE) {
                return QvAssertFailed(__FILE__, __LINE__, "m_byCmd != 0xFF");
            }
            command = REC_CMD_NONE;
            break;
        case REC_CMD_PAUSE:
            if (m_byCmd != REC_CMD_START) {
                return QvAssertFailed(__FILE__, __LINE__, "m_byCmd == REC_CMD_START");
            }
            break;
        case REC_CMD_RESUME:
            if (m_byCmd != REC_CMD_PAUSE) {
                return QvAssertFailed(__FILE__, __LINE__, "m_byCmd == REC_CMD_PAUSE");
            }
            recording = true;
            command = REC_CMD_START;
            break;
        default:
            return QvAssertFailed(__FILE__, __LINE__, "FALSE");
    }
    m_byCmd = command;
    if (!m_bStartRecord) {
        if (m_pRecorder && recording && m_bPackPending) {
            KeepUnpackedAndMoveOn();
        }
        if (m_pRecorder && recording && !m_bPackPending) {
            StartRecorder();
        }
        return;
    }
    if (m_pQueue) {
        m_pQueue->FlushAll();
    }
    if (m_bPause != !recording) {
        m_bPause = !recording;
        m_pRecorder->Pause(recording ? 1 : 0, NowMs());
    }
    EnableHandlers(recording);
    QV_LOG(QV_LOG_INFO, "CRecorderDataSink::On_Record_Notify filename "
                            << m_strRecordFileName.c_str() << " Is Pause to record " << recording
                            << this);
}

// The last recording could not be packed and a new class starts: that recording stays where it
// is, listed as kept, and the new one goes to a fresh folder beside it.
void CRecorderDataSink::KeepUnpackedAndMoveOn() {
    std::string base = m_strBaseFolder;
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    std::error_code error;
    std::string fresh;
    for (uint32_t n = 2; n < 1000 && fresh.empty(); ++n) {
        const std::string candidate = base + "-" + std::to_string(n) + "/";
        if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, error))) {
            fresh = candidate;
        }
    }
    if (base.empty() || fresh.empty()) {
        QV_LOG(QV_LOG_ERROR, "CRecorderDataSink::On_Record_Notify, start refused: unpacked "
                             "recording in " << m_strRecordFolder.c_str() << this);
        return;
    }
    QV_LOG(QV_LOG_ERROR, "CRecorderDataSink::On_Record_Notify, unpacked recording kept in "
                             << m_strRecordFolder.c_str() << ", recording into "
                             << fresh.c_str() << this);
    m_keptFolders.push_back(m_strRecordFolder);
    m_strRecordFolder = fresh;
    m_strRecordFileName = m_strRecordFolder + "record.xml";
    m_bPackPending = false;
    m_pRecorder = std::make_unique<CSTDFLVRecorder>();
    m_pRecorder->SetClockForTesting(m_options.clock);
}

void CRecorderDataSink::StartRecorder() {
    uint32_t size = 0;
    if (m_gcc->QueryInfo(IRecordConference::kQueryInfo, &size) != QV_OK) {
        size = 0;
    }
    const auto width = static_cast<uint16_t>((size >> 12) & 0xFFF);
    const auto height = static_cast<uint16_t>(size & 0xFFF);
    AudioFormat format;
    format.codecId = 2;
    format.rateIndex = 1;
    format.is8Bit = 0;
    format.isMono = 1;
    const QvResult rv = m_pRecorder->Start("Reelmaker", "Reelmaker", m_strRecordFileName, width,
                                           height, format, 0, kSplitMinutes);
    if (rv != QV_OK) {
        QV_LOG(QV_LOG_ERROR, "CRecorderDataSink::StartRecorder, Start failed, rv=" << rv << this);
        return;
    }
    m_bStartRecord = true;
    m_bPause = false;
    EnableHandlers(true);
}

// While the screen is shared, camera video and the document are not recorded; they are
// announced again when sharing ends.
void CRecorderDataSink::EnableHandlers(bool recording) {
    for (const auto& handler : m_handlers) {
        const bool hidden = m_bScreenShare && (handler.get() == m_pVideo ||
                                               handler.get() == m_pDocuments);
        handler->SetEnable(recording && !hidden);
    }
}

QvResult CRecorderDataSink::StopRecord(const std::string& target, bool pack) {
    if (!OnOwnerThread()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    const std::string folder = m_strRecordFolder;
    QvResult rv = QV_ERROR_WRONG_STATUS;
    if (m_pRecorder && m_bStartRecord) {
        if (m_pQueue) {
            m_pQueue->FlushAll();
        }
        for (const auto& handler : m_handlers) {
            handler->SetEnable(false);
        }
        m_pRecorder->Stop();
        m_bPackPending = true;
        rv = QV_OK;
    }
    m_bStartRecord = false;
    m_bPause = true;
    m_byCmd = REC_CMD_NONE;
    const bool packNow = pack && !target.empty() && m_bPackPending;
    if (packNow) {
        rv = CLocalRecorder::PackRecordFolder(folder, target);
        QV_LOG(QV_LOG_INFO, "CRecorderDataSink::StopRecord, packed, rv=" << rv << this);
    }
    if (packNow && rv != QV_OK) {
        // The lesson is only in the folder: keep it, so that a later call with a usable
        // target can still pack it.
        QV_LOG(QV_LOG_ERROR, "CRecorderDataSink::StopRecord, packing failed, folder kept, rv="
                                 << rv << this);
        return rv;
    }
    m_bPackPending = false;
    if (!folder.empty()) {
        CLocalRecorder::RemoveRecordFolder(folder);
    }
    // A later start records into a fresh recorder.
    if (m_pRecorder) {
        m_pRecorder = std::make_unique<CSTDFLVRecorder>();
        m_pRecorder->SetClockForTesting(m_options.clock);
    }
    return rv;
}

void CRecorderDataSink::Destroy() {
    if (!m_owner.IsCurrent()) {
        if (m_ownerThread != nullptr) {
            m_ownerThread->GetMsgQueue()->Post(new CDestroyMsg(m_self));
        } else {
            OnOwnerThread();
        }
        return;
    }
    if (m_bDestroying) {
        return;
    }
    m_bDestroying = true;
    if (m_gcc != nullptr) {
        m_gcc->RegisterRecordSink(nullptr);
    }
    if (Launch() != QV_OK) {
        QV_LOG(QV_LOG_ERROR, "CRecorderDataSink::Destroy, no deferred deletion" << this);
    }
}

void CRecorderDataSink::SetCameraState(const std::string& config, uint16_t width,
                                       uint16_t height, uint16_t fps, bool photo) {
    if (OnOwnerThread() && m_pVideo != nullptr) {
        m_pVideo->SetCameraState(config, width, height, fps, photo);
    }
}

uint32_t CRecorderDataSink::NowMs() const {
    return m_options.clock.tickMs ? m_options.clock.tickMs() : CTimeValueWrapper::GetTickCount();
}
