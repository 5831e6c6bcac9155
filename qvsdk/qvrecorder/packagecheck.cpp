/*
 * Checks an unfinished package on a thread of its own, reading each begun file's pieces back and
 * comparing them with the record's checksums. Every conclusion goes back to the owner thread as a
 * CheckReport posted through Post. Run takes the resumed file first through CheckResumed, then
 * each other begun file through CheckFile, then posts kDone. FirstBadPiece does the reading and
 * moves progress on, and Concluded logs a count that is cut back. m_stop, set by the destructor,
 * ends the work at the next piece, and a report made after it is dropped.
 */
#include "packagecheck.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "PLATFORM/recorder/grcontainer.h"
#include "packagecalls.h"
#include "qvbase/logwrapper.h"

namespace qvrecorder {
namespace {

// The first `pieces` pieces of what the record says.
HeldBytes FirstPieces(const HeldBytes& recorded, size_t pieces) {
    // Asking for as many pieces as are summed returns the record whole, keeping its count even
    // when the last piece is short.
    if (pieces >= recorded.sums.size()) {
        return recorded;
    }
    HeldBytes held;
    held.Begin();
    held.sums.assign(recorded.sums.begin(), recorded.sums.begin() + static_cast<long>(pieces));
    // Every piece before the cut is full, so 2 good pieces give a count of 2 * kCheckedPiece.
    held.count = static_cast<int64_t>(pieces) * kCheckedPiece;
    return held;
}

int64_t PieceLength(const HeldBytes& recorded, size_t piece) {
    // Only the last piece can be shorter: with a count of 2.5 pieces, piece 2 is half a piece
    // long.
    return std::min(kCheckedPiece, recorded.count - static_cast<int64_t>(piece) * kCheckedPiece);
}

}  // namespace

CPackageCheck::CPackageCheck(std::shared_ptr<const CGRPlacedFile> package,
                             const std::string& packagePath, std::vector<HeldBytes> recorded,
                             size_t resumed, qvnet::CQvThread* owner, Sink sink)
    : m_package(std::move(package)), m_recorded(std::move(recorded)), m_resumed(resumed),
      m_ownerThread(owner), m_sink(std::move(sink)) {
    // A read-only descriptor of its own, so reads here never share a file offset with the
    // download's writes.
    m_fd = ::open(packagePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (m_fd < 0) {
        QV_LOG(QV_LOG_WARN, "CPackageCheck, can't open file=" << packagePath.c_str()
                                                              << ", errno=" << errno);
    } else {
        // Read front to back piece after piece (but for the one piece read first): a larger
        // readahead keeps the disk streaming.
        ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    for (const HeldBytes& file : m_recorded) {
        // Files not begun (count -1) add nothing to the total.
        m_total += std::max<int64_t>(file.count, 0);
    }
}

CPackageCheck::~CPackageCheck() {
    // FirstBadPiece sees this before its next piece, so the join waits only for the step under
    // way.
    m_stop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

bool CPackageCheck::Start() {
    // Runs only on the owner thread with the file open, and only once: a second call returns
    // false.
    if (!m_owner.Check() || m_fd < 0 || m_thread.joinable()) {
        return false;
    }
    try {
        // The thread uses `this`; the destructor joins it, so the object outlives Run.
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        QV_LOG(QV_LOG_WARN, "CPackageCheck::Start, can't start a thread");
        return false;
    }
    return true;
}

void CPackageCheck::Post(CheckReport report) const {
    // A refused post leaves the download waiting for the check: it ends at the caller's stop.
    const Sink sink = m_sink;
    m_ownerThread->PostFunction([sink, report = std::move(report)] { sink(report); });
}

void CPackageCheck::Progress(int64_t bytes) {
    m_checked += bytes;
    // Percent of the counted bytes, capped at 100: 250 of 1000 gives 25, and a total of 0 gives
    // 100 at once. Only a change is posted, and Run's Progress(0) posts 0 because m_lastPercent
    // starts at -1.
    const int percent =
        m_total > 0 ? static_cast<int>(std::min<int64_t>(m_checked * 100 / m_total, 100)) : 100;
    if (percent != m_lastPercent) {
        m_lastPercent = percent;
        CheckReport report;
        report.kind = CheckReport::Kind::kProgress;
        report.percent = percent;
        Post(std::move(report));
    }
}

bool CPackageCheck::HeadInPlace(size_t index) const {
    if (m_package->HeadInPlace(index)) {
        return true;
    }
    // A missing head is written through the package, and only then synced.
    if (m_package->WriteHead(index) != QV_OK) {
        QV_LOG(QV_LOG_WARN, "CPackageCheck, can't write the head of file=" << index);
        return false;
    }
    // The record counts this file's bytes, so its head must be on the disk too.
    return SyncPackageData(m_fd) == 0;
}

size_t CPackageCheck::FirstBadPiece(size_t index, size_t from, size_t to) {
    const HeldBytes& recorded = m_recorded[index];
    std::vector<unsigned char> stored;
    for (size_t piece = from; piece < to; ++piece) {
        if (m_stop) {
            return piece;
        }
        const int64_t length = PieceLength(recorded, piece);
        stored.resize(static_cast<size_t>(length));
        // Piece p of file `index` starts p whole pieces past the file's data offset.
        const uint64_t at = m_package->DataOffset(index) +
                            static_cast<uint64_t>(piece) * static_cast<uint64_t>(kCheckedPiece);
        // A read that reaches the file's end fails the piece just as a checksum that differs does.
        const bool good = ReadPackage(m_fd, stored.data(), stored.size(), at) &&
                          PieceChecksum(stored.data(), stored.size()) == recorded.sums[piece];
        Progress(length);
        if (!good) {
            // Past the package's end, or not the bytes counted: the pieces after it are not
            // read, as the file is fetched again from here.
            for (size_t later = piece + 1; later < to; ++later) {
                // The unread pieces still count as checked, so progress reaches 100.
                Progress(PieceLength(recorded, later));
            }
            return piece;
        }
    }
    return to;
}

HeldBytes CPackageCheck::Concluded(size_t index, HeldBytes held) const {
    if (held.count != m_recorded[index].count) {
        QV_LOG(QV_LOG_WARN, "CPackageCheck, file=" << index << " holds " << held.count
                                                   << " of the " << m_recorded[index].count
                                                   << " bytes counted");
    }
    return held;
}

CheckReport CPackageCheck::CheckFile(size_t index) {
    const HeldBytes& recorded = m_recorded[index];
    CheckReport report;
    report.kind = CheckReport::Kind::kFile;
    report.index = index;
    if (!HeadInPlace(index)) {
        // A file whose head cannot be written counts all its bytes as checked and keeps nothing.
        Progress(recorded.count);
        report.held = Concluded(index, HeldBytes{});
        return report;
    }
    const size_t pieces = recorded.sums.size();
    // The first bad piece is the number of good pieces before it: in a file of 4 pieces whose
    // piece 2 fails, pieces 0 and 1 are kept.
    report.held = Concluded(index, FirstPieces(recorded, FirstBadPiece(index, 0, pieces)));
    return report;
}

CheckReport CPackageCheck::CheckResumed() {
    const HeldBytes& recorded = m_recorded[m_resumed];
    const size_t pieces = recorded.sums.size();
    CheckReport report;
    report.kind = CheckReport::Kind::kResume;
    report.index = m_resumed;
    report.final = true;
    if (pieces == 0 || !HeadInPlace(m_resumed)) {
        // Not a file counted with pieces (the caller resumes only those), or its head cannot
        // be written: fetched again from its start.
        Progress(std::max<int64_t>(recorded.count, 0));
        report.held = Concluded(m_resumed, HeldBytes{});
        return report;
    }
    // The piece the transfer continues first: where a killed or cut package falls short, it
    // is there.
    if (FirstBadPiece(m_resumed, pieces - 1, pieces) == pieces) {
        report.held = recorded;
        report.final = false;
        // kResume with final false: the transfer may go on from the recorded count while the
        // earlier pieces are read.
        Post(report);
        const size_t bad = FirstBadPiece(m_resumed, 0, pieces - 1);
        report.kind = CheckReport::Kind::kFile;
        report.final = true;
        // If every earlier piece passes (bad == pieces - 1), the record stands whole, last piece
        // included; otherwise it is cut at the first bad one, and this kFile report takes over
        // from the kResume.
        report.held = Concluded(m_resumed, bad == pieces - 1 ? recorded : FirstPieces(recorded, bad));
        return report;
    }
    // The last piece failed, so the earlier pieces are read before the single kResume report: all
    // good keeps pieces - 1 pieces, dropping the last.
    report.held =
        Concluded(m_resumed, FirstPieces(recorded, FirstBadPiece(m_resumed, 0, pieces - 1)));
    return report;
}

void CPackageCheck::Run() {
    const size_t files = m_recorded.size();
    Progress(0);
    if (m_resumed < files) {
        CheckReport report = CheckResumed();
        // A stop during the check drops this report and every later one, kDone included.
        if (m_stop) {
            return;
        }
        Post(std::move(report));
    }
    for (size_t index = 0; index < files && !m_stop; ++index) {
        // The resumed file is done above; a file not begun has nothing counted to check.
        if (index == m_resumed || m_recorded[index].count < 0) {
            continue;
        }
        CheckReport report = CheckFile(index);
        if (m_stop) {
            return;
        }
        Post(std::move(report));
    }
    if (!m_stop) {
        CheckReport done;
        done.kind = CheckReport::Kind::kDone;
        Post(std::move(done));
    }
}

}  // namespace qvrecorder
