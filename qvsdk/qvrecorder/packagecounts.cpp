#include "packagecounts.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>

#include "PLATFORM/recorder/grcontainer.h"
#include "qvbase/logwrapper.h"

namespace qvrecorder {
namespace {

std::atomic<int (*)(int)> g_sync{nullptr};

}  // namespace

void SetPackageSyncForTesting(int (*sync)(int fd)) {
    g_sync.store(sync);
}

CPackageSyncer::CPackageSyncer(const std::string& packagePath, qvnet::CQvThread* owner, Done done)
    : m_done(std::move(done)), m_ownerThread(owner) {
    m_fd = ::open(packagePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (m_fd < 0) {
        QV_LOG(QV_LOG_WARN, "CPackageSyncer, can't open file=" << packagePath.c_str()
                                                               << ", errno=" << errno);
    }
}

CPackageSyncer::~CPackageSyncer() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

bool CPackageSyncer::Request(uint64_t ticket) {
    if (!m_owner.Check() || m_fd < 0) {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_asked = true;
        m_ticket = ticket;
    }
    m_wake.notify_one();
    if (!m_thread.joinable()) {
        try {
            m_thread = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            QV_LOG(QV_LOG_WARN, "CPackageSyncer::Request, can't start a thread");
            return false;
        }
    }
    return true;
}

bool CPackageSyncer::SyncNow() {
    return m_owner.Check() && m_fd >= 0 && Sync();
}

bool CPackageSyncer::Sync() {
    int (*sync)(int) = g_sync.load();
    int rv;
    do {
        rv = sync != nullptr ? sync(m_fd) : ::fdatasync(m_fd);
    } while (rv != 0 && errno == EINTR);
    if (rv != 0) {
        QV_LOG(QV_LOG_WARN, "CPackageSyncer::Sync, fdatasync failed, errno=" << errno);
    }
    return rv == 0;
}

void CPackageSyncer::Run() {
    for (;;) {
        uint64_t ticket = 0;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || m_asked; });
            if (m_stop) {
                return;
            }
            m_asked = false;
            ticket = m_ticket;
        }
        const bool synced = Sync();
        // A refused post leaves the counts unrecorded, which only costs a later start bytes.
        const Done done = m_done;
        m_ownerThread->PostFunction([done, ticket, synced] { done(ticket, synced); });
    }
}

std::vector<HeldBytes> TakeUpPackage(const CPackageState& state,
                                     const std::vector<int64_t>& counts,
                                     const CGRPlacedFile& package) {
    std::vector<HeldBytes> held = state.Check(counts, package);
    for (size_t i = 0; i < held.size(); ++i) {
        if (held[i].count >= 0 && !package.HeadInPlace(i) && package.WriteHead(i) != QV_OK) {
            held[i] = HeldBytes{};
        }
        if (held[i].count != counts[i]) {
            QV_LOG(QV_LOG_WARN, "TakeUpPackage, file=" << i << " holds " << held[i].count
                                                       << " of the " << counts[i]
                                                       << " bytes counted");
        }
    }
    return held;
}

void CPackageCounts::Reset(size_t files) {
    m_syncer.reset();
    m_held.assign(files, HeldBytes{});
    m_uncounted.clear();
    m_isUncounted.assign(files, false);
    m_syncing.clear();
    m_syncTicket = 0;
    m_recording = false;
    m_syncFailed = false;
}

void CPackageCounts::KeepRecord(std::vector<HeldBytes> held, const std::string& packagePath,
                                qvnet::CQvThread* owner, CPackageSyncer::Done done) {
    Reset(held.size());
    m_held = std::move(held);
    m_syncer = std::make_unique<CPackageSyncer>(packagePath, owner, std::move(done));
    m_recording = true;
}

void CPackageCounts::StopRecording() {
    m_recording = false;
    m_syncTicket = 0;
    m_syncing.clear();
    m_uncounted.clear();
    m_isUncounted.assign(m_held.size(), false);
}

bool CPackageCounts::AnyBegun() const {
    return std::any_of(m_held.begin(), m_held.end(),
                       [](const HeldBytes& held) { return held.count >= 0; });
}

void CPackageCounts::Written(size_t index, const unsigned char* stored, size_t length) {
    m_held[index].Append(stored, length);
    if (m_recording && !m_isUncounted[index]) {
        m_isUncounted[index] = true;
        m_uncounted.push_back(index);
    }
    AskSync();
}

void CPackageCounts::Restart(size_t index, bool headWritten) {
    if (headWritten) {
        m_held[index].Begin();
    } else {
        m_held[index] = HeldBytes{};
    }
    std::erase_if(m_syncing, [index](const auto& entry) { return entry.first == index; });
    if (m_isUncounted[index]) {
        m_isUncounted[index] = false;
        std::erase(m_uncounted, index);
    }
    if (m_recording) {
        Save(index, m_held[index]);
    }
}

// Each sync covers the bytes written before it was asked for; the counts of those bytes were
// set aside then and are recorded now. The next sync is asked for at once when more bytes came
// meanwhile, so syncs follow one another at the disk's pace and each covers what arrived during
// the one before.
void CPackageCounts::AskSync() {
    if (!m_recording || m_syncFailed || m_syncTicket != 0 || m_uncounted.empty()) {
        return;
    }
    for (const size_t index : m_uncounted) {
        m_syncing.emplace_back(index, m_held[index]);
        m_isUncounted[index] = false;
    }
    m_uncounted.clear();
    if (!m_syncer->Request(++m_lastTicket)) {
        m_syncFailed = true;
        m_syncing.clear();
        return;
    }
    m_syncTicket = m_lastTicket;
}

bool CPackageCounts::OnSynced(uint64_t ticket, bool synced) {
    if (ticket == 0 || ticket != m_syncTicket) {
        return false;  // asked for before the download stopped recording
    }
    m_syncTicket = 0;
    const bool counted = synced && !m_syncing.empty();
    if (synced) {
        for (const auto& [index, held] : m_syncing) {
            Save(index, held);
        }
    } else {
        // The kernel may have dropped the pages it failed to write and report the next sync
        // clean: no later sync proves these bytes on disk, so nothing more is counted.
        m_syncFailed = true;
    }
    m_syncing.clear();
    AskSync();
    return counted;
}

void CPackageCounts::RecordAllNow() {
    if (!m_recording || m_syncFailed) {
        return;
    }
    for (const auto& entry : m_syncing) {
        if (!m_isUncounted[entry.first]) {
            m_isUncounted[entry.first] = true;
            m_uncounted.push_back(entry.first);
        }
    }
    m_syncing.clear();
    m_syncTicket = 0;  // superseded by this sync
    if (!m_uncounted.empty()) {
        if (m_syncer->SyncNow()) {
            for (const size_t index : m_uncounted) {
                Save(index, m_held[index]);
            }
        } else {
            m_syncFailed = true;
        }
    }
    m_uncounted.clear();
    m_isUncounted.assign(m_held.size(), false);
}

void CPackageCounts::Save(size_t index, const HeldBytes& held) {
    if (!m_state->Save(index, held)) {
        QV_LOG(QV_LOG_WARN, "CPackageCounts::Save, can't write the record, errno=" << errno);
    }
}

}  // namespace qvrecorder
