#include "packagecounts.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>

#include "PLATFORM/recorder/grcontainer.h"
#include "packagecalls.h"
#include "qvbase/logwrapper.h"

namespace qvrecorder {
namespace {

std::atomic<CReceiveWindow::Clock> g_paceClock{nullptr};

std::chrono::steady_clock::time_point PaceNow() {
    const CReceiveWindow::Clock clock = g_paceClock.load();
    return clock != nullptr ? clock() : std::chrono::steady_clock::now();
}

}  // namespace

void SetPaceClockForTesting(CReceiveWindow::Clock clock) {
    g_paceClock.store(clock);
}

void CReceiveWindow::Add(int64_t bytes) {
    const int64_t slot = Advance();
    m_slots[static_cast<size_t>(slot % kSlots)] += bytes;
    m_sum += bytes;
}

int64_t CReceiveWindow::Bytes() {
    Advance();
    const auto span = std::clamp<std::chrono::steady_clock::duration>(
        m_taking, kUnrecordedWindow / 8, kUnrecordedWindow);
    return static_cast<int64_t>(static_cast<double>(m_sum) *
                                std::chrono::duration<double>(kUnrecordedWindow).count() /
                                std::chrono::duration<double>(span).count());
}

void CReceiveWindow::Hold() {
    if (!m_holding) {
        m_holding = true;
        m_heldSince = PaceNow();
    }
}

void CReceiveWindow::GoOn() {
    if (m_holding) {
        m_holding = false;
        m_held += PaceNow() - m_heldSince;
    }
}

int64_t CReceiveWindow::Advance() {
    const auto now = m_holding ? m_heldSince : PaceNow();
    if (m_slot < 0) {
        m_start = now;
        m_slot = 0;
    }
    const auto taking = now - m_start - m_held;
    m_taking = std::max(taking, m_taking);  // a clock gone back keeps the time
    const int64_t slot = std::max<int64_t>(taking / (kUnrecordedWindow / kSlots), m_slot);
    // A clock gone back (or a lie) keeps the slot; a long gap empties the window at most once.
    for (int64_t s = m_slot + 1; s <= slot && s <= m_slot + kSlots; ++s) {
        m_sum -= m_slots[static_cast<size_t>(s % kSlots)];
        m_slots[static_cast<size_t>(s % kSlots)] = 0;
    }
    m_slot = slot;
    return slot;
}

CPackageSyncer::CPackageSyncer(const std::string& packagePath, std::vector<uint64_t> dataOffsets,
                               qvnet::CQvThread* owner, Done done)
    : m_dataOffsets(std::move(dataOffsets)), m_done(std::move(done)), m_ownerThread(owner) {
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

bool CPackageSyncer::Request(uint64_t ticket, std::vector<SumItem> items) {
    if (!m_owner.Check() || m_fd < 0) {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_asked = true;
        m_ticket = ticket;
        m_items = std::move(items);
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

bool CPackageSyncer::SyncNow(std::vector<SumItem>* items) {
    return m_owner.Check() && m_fd >= 0 && SyncAndSum(items);
}

bool CPackageSyncer::AwaitOutcome(uint64_t ticket, std::chrono::milliseconds bound,
                                  SyncOutcome* outcome) {
    if (!m_owner.Check()) {
        return false;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_endedChanged.wait_for(lock, bound, [&] { return m_ended.ticket == ticket; })) {
        return false;
    }
    *outcome = m_ended;
    return true;
}

bool CPackageSyncer::SyncAndSum(std::vector<SumItem>* items) const {
    if (SyncPackageData(m_fd) != 0) {
        QV_LOG(QV_LOG_WARN, "CPackageSyncer::SyncAndSum, fdatasync failed, errno=" << errno);
        return false;
    }
    // The bytes as the sync left them (enciphered, as stored), a piece at a time.
    std::vector<unsigned char> piece;
    for (SumItem& item : *items) {
        if (item.index >= m_dataOffsets.size()) {
            return false;
        }
        if (item.held.count < 0) {
            item.held.Begin();
        }
        while (item.held.count < item.to) {
            const auto length =
                static_cast<size_t>(std::min(kCheckedPiece, item.to - item.held.count));
            piece.resize(length);
            if (!ReadPackage(m_fd, piece.data(), length,
                             m_dataOffsets[item.index] + static_cast<uint64_t>(item.held.count))) {
                QV_LOG(QV_LOG_WARN, "CPackageSyncer::SyncAndSum, can't read back file="
                                        << item.index << ", errno=" << errno);
                return false;
            }
            item.held.Append(piece.data(), length);
        }
    }
    return true;
}

void CPackageSyncer::Run() {
    for (;;) {
        SyncOutcome outcome;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || m_asked; });
            if (m_stop) {
                return;
            }
            m_asked = false;
            outcome.ticket = m_ticket;
            outcome.items = std::move(m_items);
        }
        outcome.synced = SyncAndSum(&outcome.items);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_ended = outcome;
        }
        m_endedChanged.notify_all();
        // A refused post leaves the counts unrecorded, which only costs a later start bytes.
        const Done done = m_done;
        m_ownerThread->PostFunction([done, outcome = std::move(outcome)] { done(outcome); });
    }
}

void CPackageCounts::Reset(size_t files) {
    m_syncer.reset();
    m_written.assign(files, -1);
    m_summed.assign(files, HeldBytes{});
    m_generation.assign(files, 0);
    m_inRecord.assign(files, -1);
    m_awaitsCheck.assign(files, false);
    m_uncounted.clear();
    m_isUncounted.assign(files, false);
    m_syncing.clear();
    m_syncTicket = 0;
    m_recording = false;
    m_syncFailed = false;
    m_holding = false;
    m_window = CReceiveWindow{};
    m_mostUnrecorded = 0;
    m_holds = 0;
}

void CPackageCounts::KeepRecord(std::vector<HeldBytes> held, const std::string& packagePath,
                                const CGRPlacedFile& package, qvnet::CQvThread* owner,
                                CPackageSyncer::Done done, bool awaitCheck) {
    Reset(held.size());
    std::vector<uint64_t> dataOffsets;
    for (size_t i = 0; i < held.size(); ++i) {
        m_written[i] = held[i].count;
        m_inRecord[i] = held[i].count;
        m_awaitsCheck[i] = awaitCheck && held[i].count >= 0;
        dataOffsets.push_back(package.DataOffset(i));
    }
    m_summed = std::move(held);
    m_syncer = std::make_unique<CPackageSyncer>(packagePath, std::move(dataOffsets), owner,
                                                std::move(done));
    m_recording = true;
}

void CPackageCounts::StopRecording() {
    if (m_recording) {
        QV_LOG(QV_LOG_INFO, "CPackageCounts, the record lacked at most "
                                << m_mostUnrecorded << " bytes of those written; held "
                                << m_holds << " times");
    }
    m_recording = false;
    m_syncTicket = 0;
    m_syncing.clear();
    m_uncounted.clear();
    m_isUncounted.assign(m_written.size(), false);
}

bool CPackageCounts::AnyBegun() const {
    return std::any_of(m_written.begin(), m_written.end(), [](int64_t n) { return n >= 0; });
}

void CPackageCounts::Begin(size_t index) {
    ++m_generation[index];
    m_written[index] = 0;
    m_summed[index].Begin();
}

void CPackageCounts::Written(size_t index, size_t length) {
    m_written[index] += static_cast<int64_t>(length);
    m_window.Add(static_cast<int64_t>(length));
    m_mostUnrecorded = std::max(m_mostUnrecorded, Unrecorded());
    MarkUncounted(index);
    AskSync();
}

void CPackageCounts::Restart(size_t index, bool headWritten) {
    HeldBytes held;
    if (headWritten) {
        held.Begin();
    }
    Recount(index, std::move(held));
}

bool CPackageCounts::Stands(size_t index, const HeldBytes& held) const {
    return !m_awaitsCheck[index] || held.count == m_inRecord[index];
}

void CPackageCounts::Checked(size_t index, const HeldBytes& held) {
    if (!m_awaitsCheck[index]) {
        return;  // started over since: the check read bytes no longer counted
    }
    if (!Stands(index, held)) {
        Recount(index, held);
        return;
    }
    m_awaitsCheck[index] = false;
    // What syncs covered meanwhile goes to the record now.
    if (m_summed[index].count != m_inRecord[index]) {
        Save(index, m_summed[index]);
    }
}

void CPackageCounts::Recount(size_t index, HeldBytes held) {
    m_awaitsCheck[index] = false;  // it claims no byte the check has not confirmed
    ++m_generation[index];  // what a sync in flight checksums of it is dropped
    m_summed[index] = std::move(held);
    m_written[index] = m_summed[index].count;
    if (m_isUncounted[index]) {
        m_isUncounted[index] = false;
        std::erase(m_uncounted, index);
    }
    Save(index, m_summed[index]);
}

void CPackageCounts::Save(size_t index, const HeldBytes& held) {
    if (!m_recording || m_awaitsCheck[index]) {
        return;
    }
    if (!m_state->Save(index, held)) {
        QV_LOG(QV_LOG_WARN, "CPackageCounts::Save, can't write the record, errno=" << errno);
        return;
    }
    m_inRecord[index] = held.count;
}

int64_t CPackageCounts::Unrecorded() const {
    int64_t lacking = 0;
    for (size_t i = 0; i < m_written.size(); ++i) {
        lacking += std::max<int64_t>(m_written[i] - std::max<int64_t>(m_inRecord[i], 0), 0);
    }
    return lacking;
}

bool CPackageCounts::MustHold(int64_t more) {
    // After a failed sync nothing more is counted: holding would hold for good.
    return m_recording && !m_syncFailed &&
           Unrecorded() + more > std::max(kLeastUnrecorded, m_window.Bytes());
}

bool CPackageCounts::Hold(int64_t more, bool* began) {
    *began = false;
    if (!MustHold(more)) {
        return false;
    }
    *began = !m_holding;
    m_holds += *began ? 1 : 0;
    m_holding = true;
    m_window.Hold();
    return true;
}

bool CPackageCounts::GoOn(int64_t more) {
    if (!m_holding || MustHold(more)) {
        return false;
    }
    m_holding = false;
    m_window.GoOn();
    return true;
}

void CPackageCounts::NewTransfer() {
    m_holding = false;
    m_window.GoOn();
}

void CPackageCounts::MarkUncounted(size_t index) {
    if (m_recording && !m_isUncounted[index]) {
        m_isUncounted[index] = true;
        m_uncounted.push_back(index);
    }
}

std::vector<SumItem> CPackageCounts::TakeUncounted() {
    std::vector<SumItem> items;
    for (const size_t index : m_uncounted) {
        items.push_back({index, m_generation[index], m_summed[index], m_written[index]});
        m_isUncounted[index] = false;
    }
    m_uncounted.clear();
    return items;
}

// Each sync covers the bytes written before it was asked for; the counts of those bytes were
// taken then and are recorded when it ends. The next sync is asked for at once when more bytes
// came meanwhile, so syncs follow one another at the disk's pace and each covers what arrived
// during the one before.
void CPackageCounts::AskSync() {
    if (!m_recording || m_syncFailed || m_syncTicket != 0 || m_uncounted.empty()) {
        return;
    }
    m_syncing = m_uncounted;
    if (!m_syncer->Request(++m_lastTicket, TakeUncounted())) {
        m_syncFailed = true;
        m_syncing.clear();
        return;
    }
    m_syncTicket = m_lastTicket;
}

bool CPackageCounts::OnSynced(SyncOutcome outcome) {
    if (outcome.ticket == 0 || outcome.ticket != m_syncTicket) {
        return false;  // asked for before the download stopped recording
    }
    const bool counted = TakeOutcome(outcome);
    AskSync();
    return counted;
}

bool CPackageCounts::TakeOutcome(const SyncOutcome& outcome) {
    m_syncTicket = 0;
    m_syncing.clear();
    if (!outcome.synced) {
        // The kernel may have dropped the pages it failed to write and report the next sync
        // clean: no later sync proves these bytes on disk, so nothing more is counted.
        m_syncFailed = true;
        return false;
    }
    return SaveItems(outcome.items);
}

void CPackageCounts::RecordAllNow() {
    if (!m_recording || m_syncFailed) {
        return;
    }
    // The sync in flight ends first, whether its outcome is on its way here or still to come:
    // the kernel reports a failed writeback once per open file, so a sync made now could
    // report clean the bytes that one lost. What it covered is counted when it is clean; what
    // was written after it is marked uncounted and synced below.
    if (m_syncTicket != 0) {
        SyncOutcome outcome;
        if (!m_syncer->AwaitOutcome(m_syncTicket, kStopSyncWait, &outcome)) {
            QV_LOG(QV_LOG_WARN, "CPackageCounts::RecordAllNow, the sync in flight did not end in "
                                    << kStopSyncWait.count() << " ms: nothing more is counted");
            m_syncFailed = true;
            return;
        }
        TakeOutcome(outcome);
        if (m_syncFailed) {
            return;
        }
    }
    if (m_uncounted.empty()) {
        return;
    }
    std::vector<SumItem> items = TakeUncounted();
    if (m_syncer->SyncNow(&items)) {
        SaveItems(items);
    } else {
        m_syncFailed = true;
    }
}

bool CPackageCounts::SaveItems(const std::vector<SumItem>& items) {
    bool saved = false;
    for (const SumItem& item : items) {
        if (item.generation != m_generation[item.index]) {
            continue;  // started over since
        }
        m_summed[item.index] = item.held;
        // A file whose check is still to come keeps its count out of the record: it would
        // claim the bytes before it, which no read has confirmed yet.
        if (!m_awaitsCheck[item.index]) {
            Save(item.index, item.held);
            saved = true;
        }
    }
    return saved;
}

}  // namespace qvrecorder
