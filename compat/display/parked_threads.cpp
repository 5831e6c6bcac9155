// The display threads parked after a break (DisplayHost::Impl::ParkAfterBreak): each waits for
// the program's end inside Xlib's break handler. A program that ends with no thread of its own
// running (the test programs) ends and joins them through the stop offered at the first park
// (compat/processend); otherwise they stay until the process ends.
#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "internal.h"
#include "processend/process_end.h"

namespace display::internal {
namespace {

struct ParkedThreads {
    std::mutex mutex;  // guards threads and ending
    std::condition_variable endingSet;
    std::vector<std::thread> threads;  // of the hosts destroyed while their thread was parked
    bool ending = false;
};

ParkedThreads& Parked() {
    static ParkedThreads* parked = new ParkedThreads;  // never destroyed: threads wait on it
    return *parked;
}

// The program's end (offered to processend at the first park): every parked thread leaves and
// is joined. Main thread, once.
void EndParkedThreads() {
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(Parked().mutex);
        Parked().ending = true;
        threads.swap(Parked().threads);
    }
    Parked().endingSet.notify_all();
    for (std::thread& thread : threads)
        thread.join();
}

}  // namespace

[[noreturn]] void StayParkedUntilTheEnd() {
    static std::once_flag offered;
    std::call_once(offered, [] { processend::OfferStop(&EndParkedThreads); });
    {
        std::unique_lock<std::mutex> lock(Parked().mutex);
        Parked().endingSet.wait(lock, [] { return Parked().ending; });
    }
    pthread_exit(nullptr);
}

void KeepParkedThread(std::thread thread) {
    std::lock_guard<std::mutex> lock(Parked().mutex);
    Parked().threads.push_back(std::move(thread));
}

}  // namespace display::internal
