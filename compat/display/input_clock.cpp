// The input clock (see input_clock.h).
#include "input_clock.h"

#include "win32/clock.h"

namespace display::internal {

DWORD InputClock::TickOf(unsigned long serverTime) {
    const DWORD now = GetTickCount();
    if (!m_owner.Check() || serverTime == 0)
        return now;
    const auto offset = static_cast<uint32_t>(now - static_cast<uint32_t>(serverTime));
    // How much later than the soonest reading this one is: compared as a distance, bounded
    // far below where it would change sign, so no clock's reading can turn it around.
    const int32_t late = win32::TickDistance(m_offset, offset);
    if (m_known && late >= 0 && late <= kInputReadLateMostMs)
        return now - static_cast<DWORD>(late);
    // The first reading, one sooner than the soonest (the clocks' difference is nearer this
    // one), or one beyond the bound either way (the server's clock restarted, jumped or
    // drifted): this reading is the best there is from now on.
    m_offset = offset;
    m_known = true;
    return now;
}

}  // namespace display::internal
