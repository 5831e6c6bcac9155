#include "packworker.h"

#include <unistd.h>

#include "PLATFORM/recorder/grcontainer.h"
#include "qvbase/logwrapper.h"

namespace qvrecorder {

CPackWorker::CPackWorker(std::string packagePath, qvnet::CQvThread* owner, Done done)
    : m_packagePath(std::move(packagePath)), m_ownerThread(owner), m_done(std::move(done)) {}

CPackWorker::CPackWorker(std::shared_ptr<const CGRPlacedFile> placed, qvnet::CQvThread* owner,
                         Done done)
    : m_placed(std::move(placed)), m_ownerThread(owner), m_done(std::move(done)) {}

CPackWorker::~CPackWorker() {
    if (StopThread() && !m_keep && m_placed == nullptr) {
        ::unlink(m_packagePath.c_str());
    }
}

bool CPackWorker::StopThread() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        m_queue.clear();
    }
    m_stopPacking.store(true);
    m_wake.notify_all();
    if (!m_thread.joinable()) {
        return false;
    }
    m_thread.join();
    return true;
}

void CPackWorker::Add(size_t index, std::string path) {
    if (!m_owner.Check()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stop) {
            return;
        }
        m_queue.emplace_back(index, std::move(path));
    }
    m_wake.notify_one();
    if (!m_thread.joinable()) {
        m_thread = std::thread([this] { Run(); });
    }
}

void CPackWorker::Cancel(bool removePackage) {
    if (!m_owner.Check()) {
        return;
    }
    StopThread();
    if (removePackage && m_placed == nullptr) {
        ::unlink(m_packagePath.c_str());
    }
}

void CPackWorker::KeepPackage() {
    if (m_owner.Check()) {
        m_keep = true;
    }
}

bool CPackWorker::KeepPacking() {
    if (m_pieceHook) {
        m_pieceHook();
    }
    return !m_stopPacking.load();
}

QvResult CPackWorker::PackOne(CGRFile& package, size_t index, const std::string& path) {
    if (m_placed == nullptr) {
        return package.AddFile(path);  // a failure (or a stop) removes the package
    }
    return m_placed->WriteEntryFrom(index, path, [this] { return KeepPacking(); });
}

void CPackWorker::Run() {
    CGRFile package;
    QvResult rv = QV_OK;
    if (m_placed == nullptr) {
        ::unlink(m_packagePath.c_str());
        package.SetKeepGoing([this] { return KeepPacking(); });
        rv = package.Init(m_packagePath, 0, 0);
    }
    for (;;) {
        std::pair<size_t, std::string> next;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            if (m_stop) {
                break;
            }
            next = std::move(m_queue.front());
            m_queue.pop_front();
        }
        if (rv == QV_OK) {
            rv = PackOne(package, next.first, next.second);
        }
        if (m_stopPacking.load()) {
            break;  // cancelled: the owner wants no more results
        }
        // The result goes to the owner's thread; a refused post leaves the download to its
        // own end (stop or destroy).
        const Done done = m_done;
        const size_t index = next.first;
        const QvResult result = rv;
        m_ownerThread->PostFunction([done, index, result] { done(index, result); });
        if (rv != QV_OK) {
            QV_LOG(QV_LOG_WARN, "CPackWorker::Run, packing stopped, rv=" << rv << ", file=" << index);
            break;
        }
    }
    package.Close();
}

}  // namespace qvrecorder
