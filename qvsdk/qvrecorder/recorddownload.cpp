#include "recorddownload.h"

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>

#include "cachefiles.h"
#include "qvbase/logwrapper.h"
#include "qvnet/threadmanager.h"
#include "recordjob.h"
#include "transport.h"

namespace {

std::atomic<void (*)(const char*)> g_pointHook{nullptr};

}  // namespace

// A named point of a download, for a test that stops the process there.
void qvrecorder::PassPoint(const char* point) {
    if (void (*hook)(const char*) = g_pointHook.load()) {
        hook(point);
    }
}

namespace {

using qvrecorder::CRecordJob;

class CRecordDownload : public IRecordDownload {
public:
    explicit CRecordDownload(const char* cachePath) : m_cache(cachePath ? cachePath : "") {
        while (m_cache.size() > 1 && m_cache.back() == '/') {
            m_cache.pop_back();
        }
    }
    ~CRecordDownload() override { Stop(); }

    QvResult Start(IRecordDownloadSink* sink, const std::string* xmlUrl,
                   const std::string* localPath, const std::string* trackId) override {
        if (sink == nullptr || xmlUrl == nullptr || localPath == nullptr || trackId == nullptr ||
            !qvrecorder::IsHttpUrl(*xmlUrl) || localPath->empty()) {
            QV_LOG(QV_LOG_WARN, "CRecordDownload::Start, refused arguments" << this);
            return QV_ERROR_INVALID_ARG;
        }
        if (m_job != nullptr || m_stopped) {
            return QV_ERROR_WRONG_STATUS;
        }
        if (!qvrecorder::MakeFolders(m_cache)) {
            QV_LOG(QV_LOG_WARN, "CRecordDownload::Start, can't make cache folder, errno="
                                    << errno << this);
            return QV_ERROR_FAILURE;
        }
        auto* thread = qvnet::CThreadManager::Instance()->GetNextNetworkThread();
        m_job = std::make_shared<CRecordJob>(m_cache, sink, *xmlUrl, *localPath, *trackId, thread);
        return Post([](CRecordJob& job) { job.Start_n(); });
    }

    QvResult Stop() override {
        if (m_job != nullptr && !m_stopped) {
            m_stopped = true;
            m_job->Detach();
            Post([](CRecordJob& job) { job.Stop_n(); });
        }
        return QV_OK;
    }
    QvResult Pause() override {
        if (m_job != nullptr && !m_stopped) {
            Post([](CRecordJob& job) { job.Pause_n(); });
        }
        return QV_OK;
    }
    QvResult Resume() override {
        if (m_job != nullptr && !m_stopped) {
            Post([](CRecordJob& job) { job.Resume_n(); });
        }
        return QV_OK;
    }

private:
    template <class Fn>
    QvResult Post(Fn fn) {
        std::shared_ptr<CRecordJob> job = m_job;
        return job->Thread()->PostFunction([job, fn] { fn(*job); });
    }

    std::string m_cache;
    std::shared_ptr<CRecordJob> m_job;
    bool m_stopped = false;
};

}  // namespace

IRecordDownload* CreateRecordDownload(const char* cachePath) {
    return new CRecordDownload(cachePath);
}

void DestroyRecordDownload(IRecordDownload* download) {
    delete download;
}

void SetRecordDownloadPointHookForTesting(void (*hook)(const char* point)) {
    g_pointHook.store(hook);
}
