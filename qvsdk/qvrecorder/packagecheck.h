// Internal to qvrecorder. The check of an unfinished package that an earlier start left: each
// file's counted bytes read back and compared with the checksums of its record, on a thread of
// its own at the disk's pace, so that the download's network thread never waits for the disk.
// The file a resumed transfer goes on with is checked first at its end (its head and the piece
// the transfer continues), so the first request waits for one piece; the rest is checked while
// the missing bytes download.
// Thread contract: made, started and destroyed on its owner thread (a network thread), whose
// queue receives every report; destruction waits for the piece being read. Holds the package
// (shared with the download) and a read-only descriptor of its own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "packagestate.h"
#include "qvnet/threadmanager.h"
#include "threadcheck/owner_thread.h"

class CGRPlacedFile;

namespace qvrecorder {

// The most a resumed download reads back before its first request, when the piece its transfer
// continues passes: that piece. (When it fails, the file's pieces up to the first that fails.)
inline constexpr int64_t kCheckedBeforeRequest = kCheckedPiece;

struct CheckReport {
    enum class Kind {
        kResume,    // the resumed file's end is checked (`held`: what its transfer goes on
                    // from; its earlier pieces are still to check unless `final`)
        kFile,      // file `index` is checked: `held` is what its bytes show
        kProgress,  // `percent` of the counted bytes are checked
        kDone,      // every file is checked; nothing more comes
    };
    Kind kind = Kind::kDone;
    size_t index = 0;
    HeldBytes held;
    bool final = false;  // kResume: the file's check is over
    int percent = 0;
};

class CPackageCheck {
public:
    // Runs on the owner thread for each report; it may run after the check is gone, so it must
    // check that it is still wanted.
    using Sink = std::function<void(CheckReport report)>;

    // `recorded`: what the record says of each file (CPackageState::Recorded; count -1 for a
    // file not begun, which is not checked). `resumed`: the file whose transfer goes on from
    // its count (checked first), or recorded.size() for none.
    CPackageCheck(std::shared_ptr<const CGRPlacedFile> package, const std::string& packagePath,
                  std::vector<HeldBytes> recorded, size_t resumed, qvnet::CQvThread* owner,
                  Sink sink);
    ~CPackageCheck();
    CPackageCheck(const CPackageCheck&) = delete;
    CPackageCheck& operator=(const CPackageCheck&) = delete;

    // Starts the thread. False (nothing will be reported) when the package cannot be opened for
    // reading or the thread cannot start.
    bool Start();

private:
    void Run();
    // The resumed file: its head and last piece, then the rest. Its kResume report is posted
    // here when the rest is still to check (the report returned then is its kFile).
    CheckReport CheckResumed();
    // File `index` from its head on.
    CheckReport CheckFile(size_t index);
    // Whether file `index`'s head is in place, writing (and syncing) it where it is not.
    bool HeadInPlace(size_t index) const;
    // Reads back pieces [from, to) of file `index`: the first that fails, or `to`. Every piece
    // of the range counts as checked (those after a failed one are not read: they are fetched
    // again).
    size_t FirstBadPiece(size_t index, size_t from, size_t to);
    // `held`, logging a count cut back.
    HeldBytes Concluded(size_t index, HeldBytes held) const;
    void Post(CheckReport report) const;
    // `bytes` more of the counted bytes are checked.
    void Progress(int64_t bytes);

    const std::shared_ptr<const CGRPlacedFile> m_package;
    const std::vector<HeldBytes> m_recorded;
    const size_t m_resumed;
    qvnet::CQvThread* const m_ownerThread;
    const Sink m_sink;
    threadcheck::OwnerThread m_owner;
    int m_fd = -1;
    int64_t m_total = 0;  // the counted bytes to check
    // The check's thread only.
    int64_t m_checked = 0;
    int m_lastPercent = -1;

    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace qvrecorder
