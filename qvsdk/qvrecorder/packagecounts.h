// Internal to qvrecorder. What an unfinished package holds of each file while a download writes
// it, and the record of it (CPackageState) kept in step with the disk: a count reaches the
// record only after the package's bytes it covers are synced (fdatasync), so a machine crash
// never leaves a count for bytes the disk lost. The syncs run on a thread of their own
// (CPackageSyncer), one after another while bytes arrive, so the download never waits for the
// disk; that thread also reads back the bytes each sync covered and checksums them, which keeps
// the checksums' processor time off the download's thread. What the record lacks is bounded
// (kLeastUnrecorded, kUnrecordedWindow): the download holds its transfer there until a sync lands.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "packagestate.h"
#include "qvnet/threadmanager.h"
#include "threadcheck/owner_thread.h"

class CGRPlacedFile;

namespace qvrecorder {

// One file's bytes a sync covers: `held` (what was checksummed before) grows to `to` bytes.
struct SumItem {
    size_t index = 0;
    uint64_t generation = 0;  // of the file's count when asked (a restart makes it stale)
    HeldBytes held;
    int64_t to = 0;
};

// A sync's end: whether the bytes are on disk, and the items with their checksums.
struct SyncOutcome {
    uint64_t ticket = 0;
    bool synced = false;
    std::vector<SumItem> items;
};

// Syncs one package file's data to the disk, then reads back and checksums the bytes each item
// covers, on a thread of its own, one request at a time, through a read-only descriptor of its
// own (so the package's writer may close its file meanwhile).
// Thread contract: made, asked and SyncNow on its owner thread (a network thread), whose queue
// receives each outcome; destroyed on any thread, which waits for a sync in progress.
class CPackageSyncer {
public:
    // Runs on the owner thread after each asked sync; it may run after the syncer is gone, so
    // it must check that it is still wanted.
    using Done = std::function<void(SyncOutcome outcome)>;

    // `dataOffsets`: where each entry's data starts in the package.
    CPackageSyncer(const std::string& packagePath, std::vector<uint64_t> dataOffsets,
                   qvnet::CQvThread* owner, Done done);
    ~CPackageSyncer();
    CPackageSyncer(const CPackageSyncer&) = delete;
    CPackageSyncer& operator=(const CPackageSyncer&) = delete;

    // Asks for a sync of every byte written to the package before this call and the checksums
    // of `items`. False (nothing will be reported) when the package could not be opened or the
    // thread not started. The caller asks again only after the last outcome came.
    bool Request(uint64_t ticket, std::vector<SumItem> items);
    // The same on the calling thread (a download that stops); whether the bytes are on disk
    // and `items` checksummed.
    bool SyncNow(std::vector<SumItem>* items);
    // The outcome of the sync asked with `ticket`, once it ends (at once when it has): false
    // when it has not ended within `bound`. It still reaches Done as well.
    bool AwaitOutcome(uint64_t ticket, std::chrono::milliseconds bound, SyncOutcome* outcome);

private:
    // Syncs, then checksums `items`; false when either fails.
    bool SyncAndSum(std::vector<SumItem>* items) const;
    void Run();

    const std::vector<uint64_t> m_dataOffsets;
    const Done m_done;
    qvnet::CQvThread* const m_ownerThread;
    threadcheck::OwnerThread m_owner;
    int m_fd = -1;

    std::mutex m_mutex;  // guards m_asked, m_ticket, m_items, m_stop and m_ended
    std::condition_variable m_wake;
    std::condition_variable m_endedChanged;
    bool m_asked = false;
    uint64_t m_ticket = 0;
    std::vector<SumItem> m_items;
    bool m_stop = false;
    SyncOutcome m_ended;  // of the last sync that ended
    std::thread m_thread;  // started by the first Request
};

// How far the record may trail what the download wrote into the package (bytes not yet synced
// and counted, or counted before the check of what an earlier start left confirmed them): at
// most what the transfer takes in kUnrecordedWindow of taking bytes at its pace of late
// (CReceiveWindow), or kLeastUnrecorded where that is less. So a process killed or a machine stopped at any moment
// costs the next start at most 2 s of download again (16 MiB on a slow line), however slow
// the disk: the download holds its transfer when the next bytes would pass it, until a sync
// lands. In seconds, not bytes, so that a disk slower than the line only holds a download whose
// syncs fall seconds behind (a line faster than the disk fills the page cache as any program's
// download does).
inline constexpr int64_t kLeastUnrecorded = 16 * 1024 * 1024;
inline constexpr std::chrono::milliseconds kUnrecordedWindow{2000};

// How long a download that stops waits for the outcome of the sync in flight before it records
// what it wrote (a sync of at most the bytes the bound above lets the record lack). One that
// takes longer leaves those bytes uncounted: the next start fetches them again.
inline constexpr std::chrono::milliseconds kStopSyncWait{5000};

// What a transfer takes in kUnrecordedWindow of taking bytes, at the pace it took them over the
// last such window (or since its start, when shorter: then over at least an eighth of it, so
// that one burst does not stand for the pace). Time it held is not counted. Owner thread.
class CReceiveWindow {
public:
    using Clock = std::chrono::steady_clock::time_point (*)();

    void Add(int64_t bytes);
    int64_t Bytes();
    // The transfer holds from now on; it takes bytes again from GoOn.
    void Hold();
    void GoOn();

private:
    static constexpr int kSlots = 16;  // of kUnrecordedWindow / kSlots each
    // Drops the slots that fell out of the window by now; the slot of now.
    int64_t Advance();

    std::array<int64_t, kSlots> m_slots{};
    int64_t m_sum = 0;
    int64_t m_slot = -1;  // the slot of the last Advance, counted from m_start; -1 none yet
    std::chrono::steady_clock::duration m_taking{};  // time taking bytes, at the last Advance
    std::chrono::steady_clock::time_point m_start{};
    std::chrono::steady_clock::duration m_held{};  // time held before m_heldSince
    std::chrono::steady_clock::time_point m_heldSince{};
    bool m_holding = false;
};

// Tests: the clock the bound's window reads (null: steady_clock). Set while no download runs.
void SetPaceClockForTesting(CReceiveWindow::Clock clock);

// The counts of one planned package's files and their record. Network thread only (the
// owner's); `state` outlives this.
class CPackageCounts {
public:
    explicit CPackageCounts(CPackageState* state) : m_state(state) {}

    // A new package of `files` entries, none begun; nothing is recorded.
    void Reset(size_t files);
    // From now on counts are recorded as syncs of `package` end, starting from `held` (one a
    // file, what the package is known to hold, or with `awaitCheck`, what the record says it
    // holds: then no count of a begun file is recorded until Checked confirms it); `done`
    // forwards each sync's outcome to OnSynced on this thread.
    void KeepRecord(std::vector<HeldBytes> held, const std::string& packagePath,
                    const CGRPlacedFile& package, qvnet::CQvThread* owner,
                    CPackageSyncer::Done done, bool awaitCheck = false);
    // Records nothing more: outcomes of syncs asked before are ignored.
    void StopRecording();

    int64_t Count(size_t index) const { return m_written[index]; }
    bool AnyBegun() const;

    // File `index`'s head is written and its data starts.
    void Begin(size_t index);
    // `length` more bytes of file `index` are written into the package; they are counted once
    // a sync covers them. A file whole without data (its head alone) is passed with 0.
    void Written(size_t index, size_t length);
    // File `index` starts over (from its start, `headWritten` or not begun): recorded at once,
    // as it claims no data, and what a sync in flight would record of it is dropped.
    void Restart(size_t index, bool headWritten);
    // Whether file `index`'s count stands when the check of what an earlier start left finds
    // it holding `held` (or its count no longer waits for that check).
    bool Stands(size_t index, const HeldBytes& held) const;
    // That check's verdict on file `index`: a count that stands is recorded from now on (with
    // what syncs covered meanwhile); else the file goes back to `held`, recorded at once, what
    // was written after it dropped as by Restart. Ignored for a file that started over since.
    void Checked(size_t index, const HeldBytes& held);
    // Bytes written into the package that the record does not count yet.
    int64_t Unrecorded() const;
    // Whether `more` bytes, written now, would leave the record lacking more than the bound
    // (kLeastUnrecorded, kUnrecordedWindow). Never while counts are not recorded or no sync can
    // land.
    bool MustHold(int64_t more);
    // Whether the transfer holds before `more` bytes (those in hand and those offered);
    // `began`: it did not hold before.
    bool Hold(int64_t more, bool* began);
    // Whether a held transfer goes on, `more` bytes being in hand or soon offered.
    bool GoOn(int64_t more);
    // A new transfer, which does not hold.
    void NewTransfer();
    // A sync's outcome, on the owner thread. True when counts were recorded.
    bool OnSynced(SyncOutcome outcome);
    // A download that stops: takes the outcome of the sync in flight (waiting for it up to
    // kStopSyncWait), then syncs now and records every count not recorded yet. Records nothing
    // more once a sync failed or the one in flight did not end in time.
    void RecordAllNow();
    // Whether a sync failed since Reset: the package may then hold less than was written.
    bool SyncFailed() const { return m_syncFailed; }
    // Whether a sync asked for has not reported yet.
    bool SyncInFlight() const { return m_syncTicket != 0; }

private:
    void MarkUncounted(size_t index);
    // File `index` holds `held` from now on: recorded at once, a sync in flight dropped.
    void Recount(size_t index, HeldBytes held);
    void Save(size_t index, const HeldBytes& held);
    // Takes the files not counted yet: one item each, from what was checksummed to what is
    // written.
    std::vector<SumItem> TakeUncounted();
    void AskSync();
    // A sync's end: its counts recorded, or nothing more counted after a failure. True when
    // counts were recorded.
    bool TakeOutcome(const SyncOutcome& outcome);
    // Records the items whose files did not start over since they were taken.
    bool SaveItems(const std::vector<SumItem>& items);

    CPackageState* const m_state;
    std::vector<int64_t> m_written;      // bytes of each file written; -1: not begun
    std::vector<HeldBytes> m_summed;     // of each file: the bytes checksummed after a sync
    std::vector<uint64_t> m_generation;  // of each file's count
    std::vector<int64_t> m_inRecord;     // each file's count as the record holds it; -1 none
    std::vector<bool> m_awaitsCheck;     // its count is not recorded until Checked
    std::unique_ptr<CPackageSyncer> m_syncer;  // while counts are recorded
    // Files whose count changed since the last sync was asked for, each once.
    std::vector<size_t> m_uncounted;
    std::vector<bool> m_isUncounted;
    std::vector<size_t> m_syncing;  // the files the sync in flight covers
    uint64_t m_syncTicket = 0;      // of the sync in flight; 0 none
    uint64_t m_lastTicket = 0;
    bool m_recording = false;
    bool m_syncFailed = false;  // a failed sync: nothing written before it is known to be on disk
    bool m_holding = false;     // the transfer holds until the record catches up
    CReceiveWindow m_window;    // the bytes written of late, for the bound
    int64_t m_mostUnrecorded = 0;  // the most the record lacked, and the times it held: logged
    int m_holds = 0;
};

}  // namespace qvrecorder
