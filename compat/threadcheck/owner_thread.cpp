#include "threadcheck/owner_thread.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace threadcheck {
namespace {

#ifdef OXLA_OWNER_THREAD_ABORT
std::atomic<ViolationMode> g_mode{ViolationMode::kAbort};
#else
std::atomic<ViolationMode> g_mode{ViolationMode::kLogAndRefuse};
#endif
std::atomic<ViolationSink> g_sink{nullptr};

void DefaultSink(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

}  // namespace

OwnerThread::OwnerThread() : m_owner(std::this_thread::get_id()) {}

void OwnerThread::Bind() { m_owner.store(std::this_thread::get_id(), std::memory_order_release); }

void OwnerThread::BindTo(std::thread::id owner) {
    m_owner.store(owner, std::memory_order_release);
}

bool OwnerThread::IsCurrent() const { return Owner() == std::this_thread::get_id(); }

bool OwnerThread::Check(const char* object, const char* call) const {
    const std::thread::id owner = Owner();
    const std::thread::id caller = std::this_thread::get_id();
    if (owner == caller) {
        return true;
    }
    const std::string line = DescribeViolation(object, call, owner, caller);
    if (g_mode.load() == ViolationMode::kAbort) {
        DefaultSink(line);
        std::abort();
    }
    ViolationSink sink = g_sink.load();
    (sink != nullptr ? sink : DefaultSink)(line);
    return false;
}

ViolationMode GetViolationMode() { return g_mode.load(); }

void SetViolationModeForTesting(ViolationMode mode) { g_mode.store(mode); }

void SetViolationSink(ViolationSink sink) { g_sink.store(sink); }

std::string DescribeViolation(const char* object, const char* call, std::thread::id owner,
                              std::thread::id caller) {
    std::ostringstream out;
    out << "owner-thread violation: " << (object != nullptr ? object : "?") << "::"
        << (call != nullptr ? call : "?") << " called on thread " << caller
        << ", owner thread " << owner;
    return out.str();
}

}  // namespace threadcheck
