// The process's window observer, behind a mutex; calls run outside it on a counted reference.
#include "win32/window_observer.h"

#include <atomic>
#include <mutex>

namespace win32 {
namespace {

struct ObserverSlot {
    std::mutex mutex;
    std::shared_ptr<WindowObserver> observer;  // guarded by mutex
    std::atomic<bool> installed{false};         // fast path for the common headless case
};

ObserverSlot& Slot() {
    static ObserverSlot* slot = new ObserverSlot();  // used until exit
    return *slot;
}

std::shared_ptr<WindowObserver> Current() {
    ObserverSlot& slot = Slot();
    if (!slot.installed.load(std::memory_order_acquire))
        return nullptr;
    std::lock_guard<std::mutex> lock(slot.mutex);
    return slot.observer;
}

}  // namespace

std::shared_ptr<WindowObserver> SetWindowObserver(std::shared_ptr<WindowObserver> observer) {
    ObserverSlot& slot = Slot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    slot.installed.store(observer != nullptr, std::memory_order_release);
    std::swap(slot.observer, observer);
    return observer;
}

bool HasWindowObserver() {
    return Slot().installed.load(std::memory_order_acquire);
}

void NotifyWindowEvent(HWND hwnd, WindowEvent event) {
    if (auto observer = Current())
        observer->OnWindowEvent(hwnd, event);
}

void NotifyWindowPainted(HWND hwnd, const uint32_t* pixels, int width, int height) {
    if (auto observer = Current())
        observer->OnWindowPainted(hwnd, pixels, width, height);
}

}  // namespace win32
