// Internal to qvrecorder. How a record download takes up the unfinished package an earlier start
// left, while the package is checked (CPackageCheck): the counts go on from what the record
// says, the first request waits only for the end of the file it resumes, each verdict of the
// check reaches the counts, and a file the walk over the files had passed and the check cut back
// is fetched again before the walk goes on.
// Thread contract: the download's network thread only. Borrows the counts and the job (both
// outlive it); owns the check.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "packagecheck.h"
#include "packagecounts.h"
#include "recordindex.h"
#include "threadcheck/owner_thread.h"

namespace qvrecorder {

class CPackageTakeUp;

// What the take-up asks of the download (the record job). Network thread.
class ITakeUpJob {
public:
    // The download's take-up, which receives the check's reports.
    virtual CPackageTakeUp& TakeUp_n() = 0;
    // The check has read `percent` of the counted bytes: the row shows it.
    virtual void OnCheckProgress_n(int percent) = 0;
    // File `index` holds less than it was counted: its transfer stops (when it runs) before
    // the counts go back, and a file the walk passed no longer counts as done.
    virtual void OnCutBack_n(size_t index) = 0;
    // The download may go on: to its first request, a file cut back, or its end.
    virtual void GoOn_n() = 0;
    // The check ended.
    virtual void OnCheckEnded_n() = 0;

protected:
    ~ITakeUpJob() = default;
};

// A file fetched again out of the walk's order: NextFile gives it before the file the walk
// stands at, and that file again once it is done.
class CRefetchWalk {
public:
    void Owe(size_t index) { m_owed.push_back(index); }
    // The file the walk goes on with when it stands at `at`.
    size_t NextFile(size_t at);
    // Whether the walk, standing at `at`, has passed file `index` (also while it fetches a
    // file owed, which may lie before the file it passed last).
    bool Passed(size_t index, size_t at) const {
        return index < (m_walkAt != kNone ? std::max(at, m_walkAt) : at) && index != at;
    }

private:
    static constexpr size_t kNone = static_cast<size_t>(-1);
    std::vector<size_t> m_owed;  // in the order they were cut back
    size_t m_walkAt = kNone;     // where the walk goes on after the file owed
    size_t m_owedFile = kNone;
};

class CPackageTakeUp {
public:
    CPackageTakeUp(CPackageCounts* counts, ITakeUpJob* job) : m_counts(counts), m_job(job) {}

    // Takes up the package an earlier start left (`package`, reopened at `packagePath`) as its
    // record says (`recorded`: CPackageState::Recorded), recording counts through
    // `keepRecord(held, awaitCheck)`, and starts its check on `owner`, the calling thread,
    // whose job (`job`, weak: a report may come after it is gone) receives the reports. False
    // when the check cannot start (nothing is taken up then).
    using KeepRecord = std::function<void(std::vector<HeldBytes> held, bool awaitCheck)>;
    bool Begin(std::shared_ptr<const CGRPlacedFile> package, const std::string& packagePath,
               std::vector<HeldBytes> recorded, const std::vector<RecordFileEntry>& files,
               qvnet::CQvThread* owner, std::weak_ptr<ITakeUpJob> job,
               const KeepRecord& keepRecord);
    // Drops the check (waiting for the piece it reads) and whatever it cut back.
    void End();

    // Whether the check still runs: the download does not end meanwhile, and shows it.
    bool Checking() const { return m_check != nullptr; }
    // Whether the download may send its first request.
    bool MayRequest() const { return !m_awaitingResume; }
    // The file the walk over the files goes on with when it stands at `at`.
    size_t NextFile(size_t at) { return m_refetch.NextFile(at); }
    // Whether the walk, standing at `at`, has passed file `index`.
    bool Passed(size_t index, size_t at) const { return m_refetch.Passed(index, at); }
    // File `index`, which the walk has passed, is fetched again.
    void Owe(size_t index) { m_refetch.Owe(index); }

    // A report of the check, on the network thread.
    void OnReport(uint64_t generation, CheckReport report);

private:
    CPackageCounts* const m_counts;
    ITakeUpJob* const m_job;
    threadcheck::OwnerThread m_owner;  // the network thread, from Begin
    std::unique_ptr<CPackageCheck> m_check;
    uint64_t m_generation = 0;
    bool m_awaitingResume = false;
    CRefetchWalk m_refetch;
};

}  // namespace qvrecorder
