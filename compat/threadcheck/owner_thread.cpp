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

bool OwnerThread::Check(threadcheck::SourceSite where) const {
    const std::thread::id owner = Owner();
    const std::thread::id caller = std::this_thread::get_id();
    if (owner == caller) {
        return true;
    }
    const std::string line = DescribeViolation(where, owner, caller);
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

std::string CallerName(const char* functionName) {
    const std::string name = functionName != nullptr ? functionName : "";
    // The name ends at the first '(' outside template brackets; a lambda's "::<lambda()>" and
    // what follows the function's own parameters belong to the part after it.
    int angle = 0;
    size_t end = name.size();
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c == '<') {
            ++angle;
        } else if (c == '>' && angle > 0) {
            --angle;
        } else if (c == '(' && angle == 0) {
            end = i;
            break;
        }
    }
    // The return type stands before the last blank outside template brackets.
    size_t begin = 0;
    angle = 0;
    for (size_t i = 0; i < end; ++i) {
        const char c = name[i];
        if (c == '<') {
            ++angle;
        } else if (c == '>' && angle > 0) {
            --angle;
        } else if (c == ' ' && angle == 0) {
            begin = i + 1;
        }
    }
    std::string caller = name.substr(begin, end - begin);
    return caller.empty() ? std::string("?") : caller;
}

std::string DescribeViolation(const threadcheck::SourceSite& where, std::thread::id owner,
                              std::thread::id caller) {
    std::ostringstream out;
    out << "owner-thread violation: " << CallerName(where.function_name()) << " called on thread "
        << caller << ", owner thread " << owner;
    return out.str();
}

}  // namespace threadcheck
