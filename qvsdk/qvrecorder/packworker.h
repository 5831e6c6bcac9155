// Packs a recording's downloaded files into its package on a thread of its own, one file after
// another in the order they are handed over, so that packing a file overlaps the download of the
// next ones. The package's bytes are those of CGRFile::AddFile called for the same files in the
// same order.
// Thread contract: the worker belongs to the thread that made it (a network thread); Add and
// Cancel run there, and each file's result is posted back to that thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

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
    // Cancel.
    ~CPackWorker();
    CPackWorker(const CPackWorker&) = delete;
    CPackWorker& operator=(const CPackWorker&) = delete;

    // Queues the file at `path` as the package's next entry.
    void Add(size_t index, std::string path);
    // Drops the queued files, waits for the file being packed (if any) and removes the package
    // when `removePackage`. Nothing more is packed; results already posted still arrive.
    void Cancel(bool removePackage);

private:
    void Run();

    const std::string m_packagePath;
    qvnet::CQvThread* const m_ownerThread;
    const Done m_done;
    threadcheck::OwnerThread m_owner;

    std::mutex m_mutex;  // guards the queue and m_stop
    std::condition_variable m_wake;
    std::deque<std::pair<size_t, std::string>> m_queue;
    bool m_stop = false;
    std::thread m_thread;  // started by the first Add
};

}  // namespace qvrecorder
