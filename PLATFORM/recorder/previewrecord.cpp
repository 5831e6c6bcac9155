#include "previewrecord.h"

#include <errno.h>
#include <sys/stat.h>

#include <functional>

#include "grcontainer.h"
#include "localrecorder.h"
#include "packageunzip.h"
#include "privatedir.h"
#include "qvbase/logwrapper.h"
#include "recordsettings.h"
#include "PLATFORM/simplehttpsvr/simplehttpsvr.h"
#include "tp/core/msgqueue.h"
#include "tp/core/threadmgr.h"
#include "tp/core/threadwrapper.h"

namespace {

class CFnMsg : public IMsg {
public:
    explicit CFnMsg(std::function<QvResult()> run) : m_run(std::move(run)) {}
    QvResult OnMsgHandled() override { return m_run(); }

private:
    std::function<QvResult()> m_run;
};

// The server's acceptor and idle timer bind to the thread that starts it: the network thread,
// whose loop serves them whatever the UI thread does.
QvResult OnServerThread(std::function<QvResult()> run) {
    CThreadManager* manager = CThreadManager::Instance();
    CThreadWrapper* network = manager != nullptr ? manager->GetDefaultNetworkThread() : nullptr;
    if (network == nullptr) {
        return QV_ERROR_NOT_INITIALIZED;
    }
    if (manager->GetCurrentThread() == network) {
        return run();
    }
    return network->GetMsgQueue()->Send(new CFnMsg(std::move(run)));
}

// The media root's name in the module's temporary folder.
constexpr char kMediaRootName[] = "qzmediatmp";

}  // namespace

void CPreviewRecord::RemoveLeftOversOfEarlierRuns() {
    CLocalRecorder::ClaimTempPath([](const std::string& temp) {
        const std::string root = temp + kMediaRootName;
        struct stat info {};
        if (::lstat(root.c_str(), &info) != 0) {
            return;
        }
        QV_LOG(QV_LOG_INFO, "CPreviewRecord, removing what an earlier run left: " << root.c_str());
        if (!player::RemoveTree(root)) {
            QV_LOG(QV_LOG_WARN, "CPreviewRecord, can't remove " << root.c_str());
        }
    });
}

CPreviewRecord::~CPreviewRecord() { StopPreview(true); }

QvResult CPreviewRecord::Preview(const std::string& recordFile, const std::string& webStartFile,
                                 std::string& address) {
    QV_LOG(QV_LOG_INFO, "CPreviewRecord::Preview" << this);
    if (recordFile.empty() || webStartFile.empty()) {
        QvAssertFailed(__FILE__, __LINE__,
                       "strRecordFile.length() > 0 && strWebStartFile.length() > 0");
        return QV_ERROR_INVALID_ARG;
    }
    if (!m_mediaRoot.empty()) {
        StopPreview(false);
    }
    const size_t slash = webStartFile.rfind('/');
    if (slash == std::string::npos) {
        return QV_ERROR_INVALID_ARG;
    }
    m_webFolder = webStartFile.substr(0, slash + 1);
    const std::string page = webStartFile.substr(slash + 1);
    const QvResult rv = CopyToWeb(recordFile);
    if (rv != QV_OK) {
        QV_LOG(QV_LOG_INFO, "CPreviewRecord::Preview, CAN'T COPY FILE TO WEB, rv=" << rv << this);
        return rv;
    }
    std::string served;
    const std::string web = m_webFolder;
    const std::string media = m_mediaRoot;
    const QvResult started = OnServerThread(
        [&] { return CSimpleHttpSvr::Start(served, web, media, true, std::string()); });
    if (started != QV_OK) {
        return started;
    }
    m_serverStarted = true;
    address = served + "/" + page;
    return QV_OK;
}

QvResult CPreviewRecord::CopyToWeb(const std::string& recordFile) {
    if (m_mediaRoot.empty()) {
        const std::string temp = CLocalRecorder::GetTempPath();
        if (temp.empty()) {
            return QV_ERROR_FAILURE;
        }
        const std::string root = temp + kMediaRootName;
        if (!player::EnsurePrivateDir(root)) {
            QV_LOG(QV_LOG_WARN, "CPreviewRecord::CopyToWeb, can't make " << root.c_str() << this);
            return QV_ERROR_FAILURE;
        }
        m_mediaRoot = root + "/";
        m_ownsMediaRoot = true;
    }
    return CopyRecord2Path(recordFile, m_mediaRoot + "media");
}

QvResult CPreviewRecord::CopyRecord2Path(const std::string& recordFile, const std::string& folder) {
    CLocalRecorder::RemoveAllFiles(folder, false);
    if (::mkdir(folder.c_str(), 0700) != 0) {
        QV_LOG(QV_LOG_INFO, "CPreviewRecord::CopyRecord2Path, can't create path, error="
                                << errno << this);
    }
    if (IsGRFile(recordFile, GetRecordFileExt(), nullptr) == 1) {
        CGRFileReader reader;
        return reader.Parse2Path(recordFile, folder);
    }
    return UnzipPackage(recordFile, folder, GetRecordFilePassword());
}

QvResult CPreviewRecord::StopPreview(bool removeAll) {
    QV_LOG(QV_LOG_INFO, "CPreviewRecord::StopPreview" << this);
    if (m_serverStarted) {
        OnServerThread([] { return CSimpleHttpSvr::Stop(); });
        m_serverStarted = false;
    }
    if (m_mediaRoot.empty() || m_mediaRoot == m_webFolder) {
        return QV_OK;
    }
    CLocalRecorder::RemoveAllFiles(m_mediaRoot, removeAll && m_ownsMediaRoot);
    if (removeAll) {
        m_mediaRoot.clear();
        m_ownsMediaRoot = false;
    }
    return QV_OK;
}
