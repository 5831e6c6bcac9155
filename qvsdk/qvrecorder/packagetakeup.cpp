#include "packagetakeup.h"

namespace qvrecorder {

size_t CRefetchWalk::NextFile(size_t at) {
    if (m_walkAt != kNone && at > m_owedFile) {
        at = m_walkAt;  // the file owed is done
        m_walkAt = kNone;
    }
    if (m_walkAt == kNone && !m_owed.empty()) {
        m_walkAt = at;
        m_owedFile = m_owed.front();
        m_owed.erase(m_owed.begin());
        return m_owedFile;
    }
    return at;
}

bool CPackageTakeUp::Begin(std::shared_ptr<const CGRPlacedFile> package,
                           const std::string& packagePath, std::vector<HeldBytes> recorded,
                           const std::vector<RecordFileEntry>& files, qvnet::CQvThread* owner,
                           std::weak_ptr<ITakeUpJob> job, const KeepRecord& keepRecord) {
    m_owner.Bind();
    End();
    // The walk goes on with the first file not whole; a transfer goes on from its count only
    // when it counts bytes (else it starts over, its head written again).
    size_t resumed = 0;
    while (resumed < files.size() && recorded[resumed].count == files[resumed].size) {
        ++resumed;
    }
    if (resumed < files.size() && recorded[resumed].count <= 0) {
        resumed = files.size();
    }
    keepRecord(recorded, true);
    const uint64_t generation = ++m_generation;
    m_check = std::make_unique<CPackageCheck>(
        std::move(package), packagePath, std::move(recorded), resumed, owner,
        [job = std::move(job), generation](CheckReport report) {
            if (std::shared_ptr<ITakeUpJob> alive = job.lock()) {
                alive->TakeUp_n().OnReport(generation, std::move(report));
            }
        });
    if (!m_check->Start()) {
        m_check.reset();
        return false;
    }
    m_awaitingResume = resumed < files.size();
    return true;
}

void CPackageTakeUp::End() {
    m_check.reset();
    m_awaitingResume = false;
    m_refetch = CRefetchWalk{};
}

void CPackageTakeUp::OnReport(uint64_t generation, CheckReport report) {
    using Kind = CheckReport::Kind;
    if (!m_owner.Check() || generation != m_generation || m_check == nullptr) {
        return;  // a check dropped since
    }
    switch (report.kind) {
        case Kind::kProgress:
            m_job->OnCheckProgress_n(report.percent);
            return;
        case Kind::kResume:
            m_awaitingResume = false;
            break;
        case Kind::kDone:
            m_check.reset();
            m_job->OnCheckEnded_n();
            break;
        case Kind::kFile:
            break;
    }
    if (report.kind == Kind::kFile || (report.kind == Kind::kResume && report.final)) {
        if (!m_counts->Stands(report.index, report.held)) {
            m_job->OnCutBack_n(report.index);
        }
        m_counts->Checked(report.index, report.held);
    }
    m_job->GoOn_n();
}

}  // namespace qvrecorder
