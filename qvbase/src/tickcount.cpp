// ResetTickCountBase and get_tick_count, exported under their plain C names.
#include <atomic>

#include "qvbase/logwrapper.h"
#include "qvbase/relativetimestamp.h"
#include "qvbase/timevalue.h"
#include "tickcount_internal.h"

namespace {
// GetTimeOfDay in milliseconds at the last ResetTickCountBase; 0 until then.
// Atomic because any thread may read it while another resets it.
std::atomic<int64_t> s_process_tick{0};
}  // namespace

void ResetTickCountBase() {
    const int64_t base = CTimeValueWrapper::GetTimeOfDay().GetTotalInMsec();
    s_process_tick.store(base, std::memory_order_relaxed);
    QV_LOG(QV_LOG_INFO, "ResetTickCountBase, s_process_tick=" << static_cast<long long>(base));
}

uint32_t get_tick_count() {
    const int64_t now = CTimeValueWrapper::GetTimeOfDay().GetTotalInMsec();
    return static_cast<uint32_t>(now) -
           static_cast<uint32_t>(s_process_tick.load(std::memory_order_relaxed));
}

void qvbase_internal::ForgetTickCountBase() {
    s_process_tick.store(0, std::memory_order_relaxed);
}
