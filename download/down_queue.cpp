// The queue's tables and the queue itself, made by the UI thread's first call together with the
// engine window.
#include "down_queue.h"

#include <algorithm>

#include "down_engine.h"

namespace oxla_download {

CDownLoader* DownQueue::NewWorker() {
    const uint64_t id = nextWorkerId++;
    auto worker = std::make_unique<CDownLoader>(id);
    CDownLoader* raw = worker.get();
    workers.emplace(id, std::move(worker));
    return raw;
}

CDownLoader* DownQueue::FindWorker(uint64_t id) {
    auto it = workers.find(id);
    return it == workers.end() ? nullptr : it->second.get();
}

void DownQueue::DeleteWorker(uint64_t id) {
    workers.erase(id);
}

CDownLoader* DownQueue::FindDownloading(const std::string& uid) {
    std::lock_guard<std::mutex> lock(downloadingMutex);
    auto it = downloading.find(uid);
    return it == downloading.end() ? nullptr : it->second;
}

CDownLoader* DownQueue::TakeDownloading(const std::string& uid, CDownLoader* only) {
    std::lock_guard<std::mutex> lock(downloadingMutex);
    auto it = downloading.find(uid);
    if (it == downloading.end() || (only != nullptr && it->second != only)) {
        return nullptr;
    }
    CDownLoader* worker = it->second;
    downloading.erase(it);
    return worker;
}

size_t DownQueue::DownloadingCount() {
    std::lock_guard<std::mutex> lock(downloadingMutex);
    return downloading.size();
}

CDownLoader* DownQueue::FindWaiting(const std::string& uid) {
    std::lock_guard<std::mutex> lock(waitingMutex);
    auto it = std::find_if(waiting.begin(), waiting.end(),
                           [&](const auto& entry) { return entry.first == uid; });
    return it == waiting.end() ? nullptr : it->second;
}

CDownLoader* DownQueue::TakeWaiting(const std::string& uid) {
    std::lock_guard<std::mutex> lock(waitingMutex);
    auto it = std::find_if(waiting.begin(), waiting.end(),
                           [&](const auto& entry) { return entry.first == uid; });
    if (it == waiting.end()) {
        return nullptr;
    }
    CDownLoader* worker = it->second;
    waiting.erase(it);
    return worker;
}

CDownLoader* DownQueue::TakeFirstWaiting() {
    std::lock_guard<std::mutex> lock(waitingMutex);
    if (waiting.empty()) {
        return nullptr;
    }
    CDownLoader* worker = waiting.front().second;
    waiting.erase(waiting.begin());
    return worker;
}

size_t DownQueue::WaitingCount() {
    std::lock_guard<std::mutex> lock(waitingMutex);
    return waiting.size();
}

CDownLoader* DownQueue::StoppingWorker(const std::string& uid) {
    for (auto& [id, worker] : workers) {
        if (worker->HasTransferThread() && worker->Record().uid == uid &&
            FindDownloading(uid) != worker.get()) {
            return worker.get();
        }
    }
    return nullptr;
}

DownQueue& Queue() {
    // Made by the first caller, which becomes the queue's owner; never destroyed, since
    // transfer threads may still post while the process ends.
    static DownQueue* queue = [] {
        auto* made = new DownQueue();
        OpenEngine(&HandleEngineReport);
        return made;
    }();
    return *queue;
}

void RebindQueueForTesting() {
    DownQueue& queue = Queue();
    queue.owner.Bind();
    // The engine window went with the thread that made it.
    ReopenEngineForTesting();
}

}  // namespace oxla_download
