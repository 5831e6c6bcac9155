// Packs a recording's downloaded files into its package on a thread of its own, one file after
// another in the order they are handed over, so that packing a file overlaps the download of the
// next ones. The package's bytes are those of CGRFile::AddFile called for the same files in the
// same order. With a planned package (CGRPlacedFile) each file goes to its own place instead, so
// files may be handed over in any order and other writers may fill other entries meanwhile.
// Thread contract: the worker belongs to the thread that made it (a network thread); Add,
// Cancel and KeepPackage run there, and each file's result is posted back to that thread. The
// worker may be destroyed on any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "PLATFORM/recorder/grcontainer.h"
#include "threadcheck/owner_thread.h"
#include "qvbase/qvresult.h"
#include "qvnet/threadmanager.h"

namespace qvrecorder {

class CPackWorker {
public:
    // `done(index, result)` runs on `owner` once the file handed over with `index` is packed
    // (0) or could not be (the container's code; the package is then removed and nothing after
    // it is packed). It may run after the worker is gone: it must check that it is still wanted.
    using Done = std::function<void(size_t index, QvResult result)>;

    // On `owner`'s thread. Writes a new package at `packagePath` (any file there is removed
    // first) as files arrive.
    CPackWorker(std::string packagePath, qvnet::CQvThread* owner, Done done);
    // On `owner`'s thread. Writes each file handed over whole into its entry of `placed`, whose
    // owner keeps or removes the package: Cancel and the destructor leave the file alone.
    CPackWorker(std::shared_ptr<const CGRPlacedFile> placed, qvnet::CQvThread* owner, Done done);
    // Cancel(true) unless KeepPackage was called: a package the worker began and was not told
    // is whole is removed, so a download dropped with its job leaves no half-written package.
    ~CPackWorker();
    CPackWorker(const CPackWorker&) = delete;
    CPackWorker& operator=(const CPackWorker&) = delete;

    // Queues the file at `path` as the package's next entry (a planned package: as entry
    // `index`).
    void Add(size_t index, std::string path);
    // Drops the queued files, stops the file being packed within one 64 KiB piece, waits for the
    // packing thread and removes the package when `removePackage`. Nothing more is packed;
    // results already posted still arrive.
    void Cancel(bool removePackage);
    // Every file was handed over and reported packed: the package stays when the worker goes.
    void KeepPackage();

    // Tests: runs on the packing thread before each piece is packed (set before the first Add).
    void SetPieceHookForTesting(std::function<void()> hook) { m_pieceHook = std::move(hook); }
    bool StopRequestedForTesting() const { return m_stopPacking.load(); }

private:
    void Run();
    // Asked before each piece: false once the worker is stopped.
    bool KeepPacking();
    // Packs one file; the container's result.
    QvResult PackOne(CGRFile& package, size_t index, const std::string& path);
    // Stops and joins the packing thread; true when it had been started.
    bool StopThread();

    const std::string m_packagePath;                      // empty with a planned package
    const std::shared_ptr<const CGRPlacedFile> m_placed;  // none for a sequential one
    qvnet::CQvThread* const m_ownerThread;
    const Done m_done;
    threadcheck::OwnerThread m_owner;

    std::mutex m_mutex;  // guards the queue and m_stop
    std::condition_variable m_wake;
    std::deque<std::pair<size_t, std::string>> m_queue;
    bool m_stop = false;
    std::atomic<bool> m_stopPacking{false};  // asked by the packing thread before each piece
    bool m_keep = false;                     // owner's thread
    std::function<void()> m_pieceHook;
    std::thread m_thread;  // started by the first Add
};

}  // namespace qvrecorder
