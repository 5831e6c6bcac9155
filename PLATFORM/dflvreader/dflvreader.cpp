// CDFlvReaderImp: the record reader's facade over local and remote playback; its play states,
// the handshake of Init with the opening of the index, and the window and paced deliveries.
#include "dflvreader/dflvreader.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "base/homepath.h"
#include "base/logurl.h"
#include "dflvreader/remoteplayback.h"
#include "qvbase/logwrapper.h"
#include "qvbase/timevalue.h"
#include "threadcheck/owner_thread.h"
#include "tp/core/timerwrapper.h"

namespace {

constexpr uint32_t kAll = 0xFFFFFFFF;
constexpr uint32_t kTimedStepMs = 30;         // a play tick outside step mode
constexpr uint32_t kMergeWindowMs = 10000;    // recording moved per tick in merge mode
constexpr uint32_t kPageLookAheadMs = 30000;  // page files handed over this far ahead
constexpr uint32_t kIndexRetryMs = 1000;      // a split recording's index waits for a segment

CTimeValueWrapper Ms(uint32_t ms) {
    return CTimeValueWrapper(ms / 1000, static_cast<int32_t>(ms % 1000) * 1000);
}

enum PlayState : uint32_t { PS_NONE = 0, PS_INIT, PS_PLAYING, PS_PAUSED, PS_ENDED };

class CDFlvReaderImp : public IDFlvReader, public CTimerWrapperSink {
public:
    CDFlvReaderImp() = default;
    ~CDFlvReaderImp() override;

    QvResult Open(IDFlvReaderSink* sink, const std::string& strRequestFile,
                  const std::string& prefix, bool stepMode, uint32_t stepSeconds, bool merge);

    QvResult Init(uint32_t dwTimeStamp) override;
    QvResult Start(uint32_t dwSecPackageWhenStart, bool all) override;
    QvResult Pause(bool bPause) override;
    QvResult Stop() override;
    QvResult Skip(uint32_t dwTimeStamp, uint32_t* dwKeyTime) override;
    QvResult GetNearKeyTime(uint32_t dwTimeStamp, uint32_t* before, uint32_t* after) override;
    QvResult GetXml(std::string* text, uint32_t type) override;
    void OnTimer(CTimerWrapper* timer) override;

private:
    bool OnOwnerThread(threadcheck::SourceSite where = threadcheck::SourceSite::current()) const { return m_owner.Check(where); }
    QvResult RemotePlay(const std::string& strRequestFile);
    // The index was opened (or failed to): answer a waiting Init.
    void IndexOpened(QvResult result);
    void OpenLocal(const std::string& path);
    void CallbackInitError(QvResult result);
    void CallbackInitParameter();
    void PollRemote();
    void GetPackages(uint32_t window);
    void PacedDelivery();
    // The next package of the local playback that carries something (empty ones are skipped).
    QvResult NextPackage(ReaderPackage* package);
    void EndOfData();
    void TakePages(std::vector<ReaderPackage>* list, uint32_t offset);
    // Arms the index retry while the local playback waits for a segment.
    void ArmIndexRetry();

    IDFlvReaderSink* m_pSink = nullptr;
    CLocalPlayback m_local;
    std::unique_ptr<CRemotePlayback> m_remote;
    uint32_t m_stepMs = kTimedStepMs;
    uint32_t m_firstBatchMs = 0;
    bool m_bStepMode = false;
    PlayState m_ps = PS_NONE;
    CTimerWrapper m_playTimer;
    CTimerWrapper m_controlTimer;
    CTimerWrapper m_indexRetryTimer;  // RetryMultiRecordIndex each second until it succeeds
    uint32_t m_lastTimeStamp = 0;
    uint32_t m_startTick = 0;
    std::unique_ptr<ReaderPackage> m_pending;
    bool m_bCanCallInit = false;
    QvResult m_initResult = QV_OK;
    bool m_bMerge = false;
    uint32_t m_timeOffset = 0;
    uint32_t m_initTime = 0;
    std::string m_strCacheFile;  // the remote road's local index
    threadcheck::OwnerThread m_owner;
};

CDFlvReaderImp::~CDFlvReaderImp() {
    m_pending.reset();
    QV_LOG(QV_LOG_INFO, "CDFlvReaderImp::~CDFlvReaderImp" << this);
    m_playTimer.Cancel();
    m_controlTimer.Cancel();
    m_indexRetryTimer.Cancel();
    m_remote.reset();  // stores or removes its resume list
}

QvResult CDFlvReaderImp::Open(IDFlvReaderSink* sink, const std::string& strRequestFile,
                              const std::string& prefix, bool stepMode, uint32_t stepSeconds,
                              bool merge) {
    if (m_ps != PS_NONE) {
        QvAssertFailed("dflvreader.cpp", __LINE__, "m_ps == PS_NONE");
        return QV_ERROR_WRONG_STATUS;
    }
    if (strRequestFile.empty()) {
        QvAssertFailed("dflvreader.cpp", __LINE__, "strRequestFile.length() > 0");
        return QV_ERROR_INVALID_ARG;
    }
    m_pSink = sink;
    m_bStepMode = stepMode;
    m_stepMs = stepMode ? stepSeconds * 1000 : kTimedStepMs;
    m_bMerge = merge;
    const size_t at = prefix.empty() ? std::string::npos : strRequestFile.find(prefix);
    if (!prefix.empty() && at == std::string::npos) {
        return RemotePlay(strRequestFile);
    }
    const std::string path = prefix.empty()
                                 ? strRequestFile
                                 : GetHomePath(0) + strRequestFile.substr(at + prefix.size());
    const QvResult rv = m_local.Init(path, m_bStepMode, m_bMerge);
    if (rv == QV_OK) {
        m_ps = PS_INIT;
        ArmIndexRetry();
        IndexOpened(rv);
    }
    return rv;
}

QvResult CDFlvReaderImp::RemotePlay(const std::string& strRequestFile) {
    std::string folder;
    if (!BuildCachePath(strRequestFile, GetHomePath(1), &m_strCacheFile, &folder)) {
        QV_LOG(QV_LOG_WARN, "CDFlvReaderImp::RemotePlay, no cache path for strRequestFile="
                                << UrlForLog(strRequestFile).c_str() << this);
        return QV_ERROR_INVALID_ARG;
    }
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    m_remote = std::make_unique<CRemotePlayback>();
    struct stat info {};
    if (::stat(m_strCacheFile.c_str(), &info) == 0 &&
        m_local.Init(m_strCacheFile, m_bStepMode, m_bMerge) == QV_OK) {
        QV_LOG(QV_LOG_INFO, "CDFlvReaderImp::RemotePlay, use cache data, strRequestFile="
                                << UrlForLog(strRequestFile).c_str()
                                << ", strFullFileName=" << m_strCacheFile.c_str() << this);
        m_remote->Init(strRequestFile, m_strCacheFile, folder, true);
        m_ps = PS_INIT;
        ArmIndexRetry();
        IndexOpened(QV_OK);
        return QV_OK;
    }
    m_remote->Init(strRequestFile, m_strCacheFile, folder, false);
    m_controlTimer.Schedule(this, Ms(m_bStepMode ? 5000 : 15000), 1);
    return QV_OK;
}

void CDFlvReaderImp::IndexOpened(QvResult result) {
    m_initResult = result;
    if (!m_bCanCallInit) {
        m_bCanCallInit = true;
        return;
    }
    if (result != QV_OK) {
        CallbackInitError(result);
    } else {
        CallbackInitParameter();
    }
}

void CDFlvReaderImp::CallbackInitError(QvResult result) {
    if (m_pSink != nullptr) {
        m_pSink->OnInit(result, 0, 0, 0, 0, 0, nullptr, 2, 7);
    }
}

void CDFlvReaderImp::CallbackInitParameter() {
    if (m_pSink == nullptr) {
        return;
    }
    std::vector<XmlDocumentInfo> documents;
    const CXmlReader& index = m_local.GetIndexReader();
    index.GetDocuments(&documents);
    QV_LOG(QV_LOG_INFO,
           "CDFlvReaderImp::CallbackInitParameter, docs num=" << documents.size() << this);
    m_pSink->OnInit(QV_OK, m_local.GetVideoCount(), m_local.HasVideo(m_initTime) ? 1 : 0,
                    m_local.GetWidth(m_initTime), m_local.GetHeight(m_initTime),
                    index.GetDuration(), &documents, index.GetAudioCodec(), 7);
}

QvResult CDFlvReaderImp::Init(uint32_t dwTimeStamp) {
    if (!OnOwnerThread()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    QV_LOG(QV_LOG_INFO,
           "CDFlvReaderImp::Init, m_ps=" << m_ps << ",m_bCanCallInit=" << m_bCanCallInit << this);
    if (m_pSink == nullptr) {
        QvAssertFailed("dflvreader.cpp", __LINE__, "m_pSink");
        return QV_ERROR_WRONG_STATUS;
    }
    m_initTime = dwTimeStamp;
    if (!m_bCanCallInit) {
        m_bCanCallInit = true;
        return QV_OK;
    }
    if (m_ps == PS_NONE || (m_ps == PS_INIT && m_initResult != QV_OK)) {
        CallbackInitError(m_initResult != QV_OK ? m_initResult : QV_ERROR_FAILURE);
        return QV_OK;
    }
    if (m_ps != PS_INIT) {
        QvAssertFailed("dflvreader.cpp", __LINE__, "FALSE");
        return QV_ERROR_WRONG_STATUS;
    }
    CallbackInitParameter();
    return QV_OK;
}

void CDFlvReaderImp::OpenLocal(const std::string& path) {
    const QvResult rv = m_local.Init(path, m_bStepMode, m_bMerge);
    if (rv != QV_OK && m_remote->GetState() == CRemotePlayback::kVideoArriving) {
        // The video's first bytes may not be on disk yet: look again later.
        m_controlTimer.Schedule(this, Ms(5000), 1);
        return;
    }
    if (rv == QV_OK) {
        m_ps = PS_INIT;
        ArmIndexRetry();
    }
    IndexOpened(rv);
}

void CDFlvReaderImp::PollRemote() {
    switch (m_remote->GetState()) {
        case CRemotePlayback::kFailed:
            IndexOpened(QV_ERROR_FAILURE);
            return;
        case CRemotePlayback::kVideoArriving:
        case CRemotePlayback::kIndexStored:
            OpenLocal(m_remote->GetIndexFileName());
            return;
        default:
            m_controlTimer.Schedule(this, Ms(5000), 1);
            return;
    }
}

QvResult CDFlvReaderImp::Start(uint32_t dwSecPackageWhenStart, bool all) {
    if (!OnOwnerThread()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    if (m_ps != PS_INIT) {
        QvAssertFailed("dflvreader.cpp", __LINE__, "m_ps == PS_INIT");
        return QV_ERROR_WRONG_STATUS;
    }
    QV_LOG(QV_LOG_INFO,
           "CDFlvReaderImp::Start, dwSecPackageWhenStart=" << dwSecPackageWhenStart << this);
    m_lastTimeStamp = 0;
    m_ps = PS_PLAYING;
    if (!m_indexRetryTimer.IsScheduled()) {
        ArmIndexRetry();  // cancelled by a Stop while a segment was still missing
    }
    if (m_bStepMode) {
        m_firstBatchMs = dwSecPackageWhenStart * 1000;
    } else {
        m_timeOffset = dwSecPackageWhenStart;
        m_firstBatchMs = m_stepMs;
    }
    m_local.Rewind();
    if (all) {
        GetPackages(kAll);
        return QV_OK;
    }
    m_controlTimer.Schedule(this, CTimeValueWrapper::s_zero, 1);
    m_startTick = CTimeValueWrapper::GetTickCount();
    return QV_OK;
}

QvResult CDFlvReaderImp::Pause(bool bPause) {
    if (!OnOwnerThread()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    QV_LOG(QV_LOG_INFO, "CDFlvReaderImp::Pause, bPause=" << bPause << this);
    if (bPause && m_ps == PS_PLAYING) {
        m_ps = PS_PAUSED;
        m_playTimer.Cancel();
        return QV_OK;
    }
    if (!bPause && m_ps == PS_PAUSED) {
        m_ps = PS_PLAYING;
        m_playTimer.Schedule(this, Ms(m_stepMs), 0);
        return QV_OK;
    }
    return QV_ERROR_WRONG_STATUS;
}

QvResult CDFlvReaderImp::Stop() {
    if (!OnOwnerThread()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    QV_LOG(QV_LOG_INFO, "CDFlvReaderImp::Stop" << this);
    if (m_ps != PS_PLAYING && m_ps != PS_PAUSED && m_ps != PS_ENDED) {
        QvAssertFailed("dflvreader.cpp", __LINE__, "FALSE");
        return QV_ERROR_WRONG_STATUS;
    }
    m_playTimer.Cancel();
    m_controlTimer.Cancel();
    // A stopped reader polls for nothing; the next Start looks for the missing segment again.
    m_indexRetryTimer.Cancel();
    m_ps = PS_INIT;
    m_pending.reset();
    return QV_OK;
}

QvResult CDFlvReaderImp::Skip(uint32_t dwTimeStamp, uint32_t* dwKeyTime) {
    if (!OnOwnerThread()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    m_pending.reset();
    auto package = std::make_unique<ReaderPackage>();
    uint32_t key = dwTimeStamp;
    m_local.Skip(dwTimeStamp, &key, package.get());
    m_lastTimeStamp = key;
    if (dwKeyTime != nullptr) {
        *dwKeyTime = key;
    }
    if (package->type == kPackageAvcConfig) {
        m_pending = std::move(package);
    }
    m_controlTimer.Schedule(this, CTimeValueWrapper::s_zero, 1);
    return QV_OK;
}

QvResult CDFlvReaderImp::GetNearKeyTime(uint32_t dwTimeStamp, uint32_t* before, uint32_t* after) {
    if (!OnOwnerThread()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    return m_local.GetNearKeyTime(dwTimeStamp, before, after);
}

QvResult CDFlvReaderImp::GetXml(std::string* text, uint32_t type) {
    if (!OnOwnerThread()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    if (m_ps == PS_NONE || m_initResult != QV_OK || text == nullptr) {
        return QV_ERROR_FAILURE;
    }
    std::string module;
    const QvResult rv = m_local.GetIndexReader().GetModuleXml(type, &module);
    if (rv == QV_OK && !module.empty()) {
        *text = type == 0 ? "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>" + module : module;
    }
    return rv;
}

void CDFlvReaderImp::ArmIndexRetry() {
    if (m_local.IndexRetryPending()) {
        m_indexRetryTimer.Schedule(this, Ms(kIndexRetryMs), 1);
    }
}

void CDFlvReaderImp::OnTimer(CTimerWrapper* timer) {
    if (!OnOwnerThread()) {
        return;
    }
    if (timer == &m_indexRetryTimer) {
        if (m_local.RetryMultiRecordIndex() != QV_OK) {
            ArmIndexRetry();
        }
        return;
    }
    if (timer == &m_controlTimer) {
        if (m_ps == PS_NONE && m_remote) {
            PollRemote();
            return;
        }
        if (m_ps != PS_PLAYING) {
            return;
        }
        if (m_bStepMode) {
            GetPackages(m_firstBatchMs);
        } else {
            m_startTick = CTimeValueWrapper::GetTickCount();
        }
        if (m_ps == PS_PLAYING) {
            m_playTimer.Schedule(this, Ms(m_stepMs), 0);
        }
        return;
    }
    if (m_ps != PS_PLAYING) {
        return;
    }
    if (m_bStepMode) {
        GetPackages(m_stepMs);
    } else if (m_bMerge) {
        GetPackages(kMergeWindowMs);
    } else {
        PacedDelivery();
    }
}

void CDFlvReaderImp::TakePages(std::vector<ReaderPackage>* list, uint32_t offset) {
    for (;;) {
        ReaderPackage page;
        if (m_local.GetNextPagePackage(&page, m_lastTimeStamp + kPageLookAheadMs) != QV_OK) {
            return;
        }
        page.time += offset;
        list->push_back(std::move(page));
    }
}

QvResult CDFlvReaderImp::NextPackage(ReaderPackage* package) {
    for (;;) {
        const QvResult rv = m_local.GetNextPackage(package);
        if (rv != QV_OK || package->type != 0) {
            return rv;
        }
        *package = ReaderPackage();
    }
}

void CDFlvReaderImp::GetPackages(uint32_t window) {
    std::vector<ReaderPackage> list;
    if (m_pending) {
        list.push_back(std::move(*m_pending));
        m_pending.reset();
    }
    if (!m_bMerge) {
        TakePages(&list, 0);
    }
    bool first = true;
    uint32_t windowStart = 0;
    QvResult rv = QV_OK;
    for (;;) {
        ReaderPackage package;
        rv = NextPackage(&package);
        if (rv != QV_OK) {
            break;
        }
        if (package.type == kPackageModule) {
            QV_LOG(QV_LOG_INFO, "CDFlvReaderImp::GetPackages, type="
                                    << package.type << ", timestamp=" << package.time
                                    << ", len=" << package.data.size() << this);
        }
        const uint32_t time = package.time;
        m_lastTimeStamp = time;
        list.push_back(std::move(package));
        if (window == kAll && m_pSink != nullptr) {
            m_pSink->OnData(list);
            list.clear();
            if (m_ps != PS_PLAYING) {
                return;  // the sink stopped the reader
            }
            continue;
        }
        if (first) {
            first = false;
            windowStart = time;
        }
        if (time > windowStart && time - windowStart > window) {
            break;
        }
    }
    if (window != kAll && m_pSink != nullptr) {
        m_pSink->OnData(list);
    }
    if (rv == CLocalPlayback::kWaitForData) {
        // The main stream is still arriving: the next tick goes on from here.
        if (window == kAll && m_ps == PS_PLAYING) {
            m_playTimer.Schedule(this, Ms(m_stepMs), 0);
        }
        return;
    }
    if (rv != QV_OK) {
        EndOfData();
    }
}

void CDFlvReaderImp::PacedDelivery() {
    const uint32_t elapsed = CTimeValueWrapper::GetTickCount() - m_startTick;
    std::vector<ReaderPackage> list;
    if (m_pending) {
        if (elapsed < m_pending->time - m_timeOffset) {
            return;
        }
        list.push_back(std::move(*m_pending));
        m_pending.reset();
    }
    QvResult rv = QV_OK;
    bool kept = false;
    for (;;) {
        ReaderPackage package;
        rv = NextPackage(&package);
        if (rv != QV_OK) {
            break;
        }
        m_lastTimeStamp = package.time;
        package.time += m_timeOffset;
        if (elapsed < m_lastTimeStamp) {
            m_pending = std::make_unique<ReaderPackage>(std::move(package));
            kept = true;
            break;
        }
        list.push_back(std::move(package));
    }
    if (kept) {
        TakePages(&list, m_timeOffset);
    }
    if (!list.empty() && m_pSink != nullptr) {
        m_pSink->OnData(list);
    }
    if (rv != QV_OK && rv != CLocalPlayback::kWaitForData) {
        EndOfData();
    }
}

void CDFlvReaderImp::EndOfData() {
    if (m_ps != PS_PLAYING) {
        return;
    }
    m_ps = PS_ENDED;
    m_playTimer.Cancel();
    if (m_pSink != nullptr) {
        m_pSink->OnStop(m_lastTimeStamp);
    }
}

}  // namespace

std::unique_ptr<IDFlvReader> CreateDFlvReader(IDFlvReaderSink* sink,
                                              const std::string& strRequestFile,
                                              const std::string& prefix, bool stepMode,
                                              uint32_t stepSeconds, bool merge) {
    auto reader = std::make_unique<CDFlvReaderImp>();
    if (reader->Open(sink, strRequestFile, prefix, stepMode, stepSeconds, merge) != QV_OK) {
        return nullptr;
    }
    return reader;
}

QvResult DestroyDFlvReader(std::unique_ptr<IDFlvReader>& reader) {
    reader.reset();
    return QV_OK;
}

CVideoHandle::CVideoHandle(uint32_t value1, uint32_t value2, uint32_t value3) {
    SetVideoParam(value1, value2, value3);
}

void CVideoHandle::SetVideoParam(uint32_t value1, uint32_t value2, uint32_t value3) {
    m_values[0] = static_cast<uint16_t>(value1);
    m_values[1] = static_cast<uint16_t>(value2);
    m_values[2] = static_cast<uint16_t>(value3);
}

QvResult CVideoHandle::HandleVideo(const char* data, uint32_t length, uint32_t kind) {
    if (kind == 0) {
        QV_LOG(QV_LOG_INFO, "CVideoHandle::HandleVideo, set decode avc configure" << this);
        if (data != nullptr) {
            m_config.assign(data, length);
        }
        return QV_OK;
    }
    return QV_ERROR_NOT_IMPLEMENTED;  // no decoder to hand the frame to
}

QvResult CVideoHandle::GetConfig(bool, std::string* config) const {
    if (config != nullptr) {
        *config = m_config;
    }
    return QV_OK;
}
