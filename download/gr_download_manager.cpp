#include "gr_download_manager.h"

#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "app/base_util.h"
#include "app/client_log.h"
#include "down_engine.h"
#include "down_naming.h"
#include "app/request_signing.h"

namespace {

std::mutex g_factoryMutex;  // guards g_factory
VodDownloadFactory g_factory;

VodDownloadFactory Factory() {
    std::lock_guard<std::mutex> lock(g_factoryMutex);
    VodDownloadFactory factory = g_factory;
    if (factory.create == nullptr || factory.destroy == nullptr) {
        factory.create = &CreateVodDownload;
        factory.destroy = &DestroyVodDownload;
    }
    return factory;
}

constexpr int kInvalidArg = 10008;

}  // namespace

void SetVodDownloadFactoryForTesting(VodDownloadFactory factory) {
    std::lock_guard<std::mutex> lock(g_factoryMutex);
    g_factory = factory;
}

CGrDownLoadManager::CGrDownLoadManager(uint64_t workerId)
    : m_download(Factory().create()), m_workerId(workerId) {}

CGrDownLoadManager::~CGrDownLoadManager() {
    if (m_download != nullptr) {
        Factory().destroy(m_download);
    }
}

int CGrDownLoadManager::StartDownload(std::string domain, std::string downId,
                                      std::string recordingId, std::string targetPath) {
    if (m_download == nullptr) {
        return 0;
    }
    m_downId = std::move(downId);
    // The recording id names a file beside the target: a path in it would write elsewhere.
    if (!oxla_download::IsSafeRecordingId(recordingId)) {
        LOG_ERROR << "refused liveDownId:[" << recordingId << "] downId:[" << m_downId << "]";
        // Reported as the library reports a start that fails, so the task ends the same way.
        OnVodDownloadStatus(m_download, VODDOWNLOAD_ERROR, 0, kInvalidArg);
        return kInvalidArg;
    }
    const std::string folder = oxla_download::FolderOfPath(targetPath);
    // Keyed by the task, not by its target: a task begun again keeps its cache, and with it the
    // bytes it already has.
    m_cacheFolder = CacheFolderFor(targetPath, m_downId);
    m_outputFile = oxla_download::RecordingOutputPath(targetPath, recordingId);
    m_download->SetDomain(domain.c_str());
    m_download->SetServiceType(0);
    m_download->SetVodId(recordingId.c_str(), true);
    m_download->SetLocalPath(m_outputFile.c_str());
    m_download->SetCachePath(m_cacheFolder.c_str());
    m_download->SetSink(this);
    LOG_VERBOSE << "domainName:[" << domain << "] downId:[" << m_downId << "] liveDownId:["
                << recordingId << "] fileName:[" << targetPath << "] szU8FileName:["
                << m_outputFile << "]";
    return m_download->StartDownload();
}

void CGrDownLoadManager::OnVodDownloadStatus(IVodDownload*, int status, int percent, int error) {
    oxla_download::PostToEngine(oxla_download::kMsgRecordingStatus,
                                static_cast<WPARAM>(m_workerId),
                                oxla_download::PackRecordingStatus(status, percent, error));
}

CGrDownLoadManager::StatusAction CGrDownLoadManager::HandleStatus(int status, int percent,
                                                                  int error, int* shownPercent) {
    switch (status) {
        case VODDOWNLOAD_BEGIN:
            LOG_VERBOSE << "VODDOWNLOAD_BEGIN m_downId:[" << m_downId << "] iPercent:[" << percent
                        << "]";
            *shownPercent = percent;
            return StatusAction::kProgress;
        case VODDOWNLOAD_RUNNING:
            *shownPercent = m_stopDownload ? -1 : percent;
            LOG_VERBOSE << "VODDOWNLOAD_RUNNING m_downId:[" << m_downId << "] m_stopDownload:["
                        << m_stopDownload << "] nPos : [" << *shownPercent << "] iPercent : ["
                        << percent << "]";
            return StatusAction::kProgress;
        case VODDOWNLOAD_CHECKING:
            *shownPercent = percent;
            LOG_VERBOSE << "VODDOWNLOAD_CHECKING m_downId:[" << m_downId << "] iPercent:["
                        << percent << "]";
            return StatusAction::kChecking;
        case VODDOWNLOAD_FIHISH:
            if (!m_cacheFolder.empty()) {
                ::rmdir(m_cacheFolder.c_str());  // only when empty
            }
            LOG_VERBOSE << "VODDOWNLOAD_FIHISH m_downId:[" << m_downId << "] iPercent:[" << percent
                        << "]";
            return StatusAction::kFinished;
        case VODDOWNLOAD_ERROR:
            LOG_VERBOSE << "VODDOWNLOAD_ERROR iErrorCode:[" << error << "] Msg:["
                        << GetVodErrorText(error) << "]";
            return StatusAction::kFailed;
        default:
            return StatusAction::kNone;
    }
}

void CGrDownLoadManager::Pause() {
    m_stopDownload = true;
    if (m_download != nullptr) {
        m_download->PauseDownload();
    }
}

void CGrDownLoadManager::Resume() {
    m_stopDownload = false;
    if (m_download != nullptr) {
        m_download->ResumeDownload();
    }
}

void CGrDownLoadManager::Cancel() {
    if (m_download != nullptr) {
        m_download->CancelDownload();
    }
}

void CGrDownLoadManager::DeleteFiles() {
    if (!m_outputFile.empty()) {
        DeleteFileByPath(UTF8ToUTF16(m_outputFile));
    }
    if (!m_cacheFolder.empty()) {
        // After Cancel the library writes nothing more into it.
        std::error_code error;
        std::filesystem::remove_all(m_cacheFolder, error);
        if (error) {
            LOG_ERROR << "the cache folder [" << m_cacheFolder
                      << "] was not removed: " << error.message();
        }
    }
}

std::string CGrDownLoadManager::CacheFolderFor(const std::string& targetPath,
                                               const std::string& downId) {
    return oxla_download::FolderOfPath(targetPath) + "GrVideoCache/" + GetStringMd5Copy(downId);
}

std::wstring GetVodErrorText(int error) {
    static const std::map<int, const char*> kTexts = {
        {2, "常见错误 [获取失败] "},
        {3, "常见错误 [点播不存在（和6是一样）] "},
        {4, "常见错误 [密码错误] "},
        {5, "常见错误 [登录密码错误] "},
        {6, "常见错误 [id不存在] "},
        {7, "常见错误 [登录帐号或密码错误] "},
        {10, "常见错误 [第三方认证失败，K值不对] "},
        {11, "常见错误 [保存的路径不合法] "},
        {10001, "系统错误 [Failure] "},
        {10002, "系统错误 [Not Initialized] "},
        {10003, "系统错误 [Already Initialized] "},
        {10004, "系统错误 [Not Implemented] "},
        {10005, "系统错误 [Null Pointer] "},
        {10006, "系统错误 [Unexpected] "},
        {10007, "系统错误 [Out Of Memory] "},
        {10008, "系统错误 [Invalid Arg] "},
        {10009, "系统错误 [Not Available] "},
        {10010, "系统错误 [Would Block] "},
        {10011, "系统错误 [Not Found] "},
        {10012, "系统错误 [Found] "},
        {10013, "系统错误 [Partial Data] "},
        {10014, "系统错误 [Timeout] "},
        {10015, "系统错误 [Wrong Status] "},
        {10016, "系统错误 [Thread Not Match] "},
        {10017, "系统错误 [File Open] "},
        {20001, "网络错误 [Network Socket Error] "},
        {20002, "网络错误 [Network Dns Failure] "},
        {20003, "网络错误 [Network Socket Bind Error] "},
        {20004, "网络错误 [Network Connect Error] "},
        {20005, "网络错误 [Network Connect Timeout] "},
        {20006, "网络错误 [Network Socket Reset] "},
        {20007, "网络错误 [Network Proxy Server Unavailable] "},
        {20008, "网络错误 [Network Unknown Error] "},
        {20009, "网络错误 [Network Invalid Pdu] "},
        {20010, "网络错误 [Network Invalid Sync] "},
        {20011, "网络错误 [Network Invalid Handshake] "},
        {20012, "网络错误 [Network Socket Close] "},
        {20013, "网络错误 [Network Peer Close Connection] "},
        {20014, "网络错误 [Network Peer Reject Connection] "},
        {20015, "网络错误 [Network Connection Lost] "},
        {-1, "常见错误 [对应的域名不存在或无法访问] "},
    };
    auto it = kTexts.find(error);
    return UTF8ToUTF16(it != kTexts.end() ? it->second : "未知错误 [] ");
}
