// Time values and the time of day: arithmetic, order, wraps and concurrent readers.
#include "qvbase/timevalue.h"

#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qvbase/logwrapper.h"
#include "qvbase/relativetimestamp.h"

namespace {

using TV = CTimeValueWrapper;

// The injected tick: frozen at whatever the test stores.
std::atomic<uint32_t> g_tick{0};
uint32_t FrozenTick() {
    return g_tick.load();
}
// The injected tick: one millisecond further at every reading.
uint32_t AdvancingTick() {
    // fetch_add returns the value before the step, so readings run start, start+1, and so on; a
    // retried compare-exchange in GetTimeOfDay takes a tick of its own.
    return g_tick.fetch_add(1);
}

// Installs a tick source for one test and restores the real clock after it.
class InjectedTick {
public:
    // g_tick is stored before the source goes in, so the first reading already sees start;
    // installing a source also zeroes the time-of-day reference and the tick-count base, so no
    // wrap or base carries over from an earlier test.
    InjectedTick(uint32_t start, TV::TickSourceForTesting source = &FrozenTick) {
        g_tick = start;
        TV::SetTickSourceForTesting(source);
    }
    // Back on the monotonic clock, with the reference and the base cleared again for the next
    // test.
    ~InjectedTick() { TV::ResetTickSourceForTesting(); }
};

// Collects the log lines written while it lives.
class LogCapture {
public:
    LogCapture() { CLogWrapper::SetObserverForTesting(&Observe, this); }
    ~LogCapture() { CLogWrapper::SetObserverForTesting(nullptr, nullptr); }

    std::vector<std::string> Lines() {
        std::lock_guard guard(m_lock);
        return m_lines;
    }

private:
    // Each line is kept as level/module then text, so level 2 and module 0 give "2/0 ..."; the
    // lock lets Lines copy the vector while another thread appends.
    static void Observe(void* context, uint32_t level, uint32_t module, const char* text) {
        auto* self = static_cast<LogCapture*>(context);
        std::lock_guard guard(self->m_lock);
        self->m_lines.push_back(std::to_string(level) + "/" + std::to_string(module) + " " + text);
    }

    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

// Builds the " this=0x..." ending the expected lines carry, from the object's address in
// lower-case hex.
std::string Suffix(const void* object) {
    char text[64];
    std::snprintf(text, sizeof text, " this=0x%lx", reinterpret_cast<unsigned long>(object));
    return text;
}

// Splits milliseconds into seconds and microseconds: 2^32 + 0x10 ms gives 4294967 s and 312000 µs.
TV FromMs(uint64_t ms) {
    return TV(static_cast<int64_t>(ms / 1000), static_cast<int32_t>(ms % 1000 * 1000));
}

constexpr uint64_t kWrap = uint64_t{1} << 32;

TEST(TimeValue, ArithmeticAndNormalisation) {
    struct Case {
        const char* what;
        TV got;
        int64_t sec;
        int32_t usec;
    };
    // The cases show the normal form: microseconds take the sign of the seconds and stay under one
    // second. For example, TV(-2, 300000) is −1.7 s and becomes (−1, −700000); with zero seconds
    // the microseconds keep their own sign.
    const Case cases[] = {
        {"sum carries into seconds", TV(1, 999999) + TV(0, 2), 2, 1},
        {"difference borrows a second", TV(1, 0) - TV(0, 1), 0, 999999},
        {"negative difference", TV(0, 0) - TV(1, 500000), -1, -500000},
        {"negative sum carries", TV(-1, -600000) + TV(0, -600000), -2, -200000},
        {"difference below zero", TV(5, 0) - TV(7, 250000), -2, -250000},
        {"positive usec on negative seconds", TV(-2, 300000), -1, -700000},
        {"negative usec on positive seconds", TV(3, -2500000), 0, 500000},
        {"zero seconds keep negative usec", TV(0, -300000), 0, -300000},
        {"whole seconds out of usec", TV(0, 2500000), 2, 500000},
        {"whole negative seconds out of usec", TV(0, -2500000), -2, -500000},
        {"usec flip the sign of seconds", TV(-1, 1500000), 0, 500000},
        {"largest usec", TV(0, std::numeric_limits<int32_t>::max()), 2147, 483647},
        {"seconds beyond 32 bits", TV(3000000000, 0) + TV(3000000000, 999999), 6000000000, 999999},
        {"s_max", TV::s_max, 2147483647, 999999},
        {"s_zero", TV::s_zero, 0, 0},
        {"from double", TV(1.5), 1, 500000},
        {"from negative double", TV(-0.25), 0, -250000},
        {"from NaN", TV(std::nan("")), 0, 0},
        {"from huge double", TV(1e300), TV::kMaxDoubleSeconds, 0},
        {"from huge negative double", TV(-1e300), -TV::kMaxDoubleSeconds, 0},
        {"add-assign", TV(1, 600000) += TV(0, 400000), 2, 0},
        {"subtract-assign", TV(1, 0) -= TV(0, 400000), 0, 600000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got.GetSec(), c.sec) << c.what;
        EXPECT_EQ(c.got.GetUsec(), c.usec) << c.what;
    }
}

TEST(TimeValue, ComparisonsAgreeWithOneOrder) {
    struct Case {
        TV a;
        TV b;
        int order;  // -1 a before b, 0 equal, 1 a after b
    };
    // The last case is equal only because TV(0, 1000000) is normalised to (1, 0) on construction.
    const Case cases[] = {
        {TV(1, 5), TV(1, 6), -1},      {TV(2, 0), TV(1, 999999), 1},
        {TV(1, 1), TV(1, 1), 0},       {TV(-1, -1), TV(0, -999999), -1},
        {TV(0, -1), TV::s_zero, -1},   {TV::s_max, TV(2147483647, 999998), 1},
        {TV(0, 1000000), TV(1, 0), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.a.GetSec()) + "." + std::to_string(c.a.GetUsec()) + " vs " +
                     std::to_string(c.b.GetSec()) + "." + std::to_string(c.b.GetUsec()));
        EXPECT_EQ(c.a < c.b, c.order < 0);
        EXPECT_EQ(c.a > c.b, c.order > 0);
        EXPECT_EQ(c.a <= c.b, c.order <= 0);
        EXPECT_EQ(c.a >= c.b, c.order >= 0);
        EXPECT_EQ(c.a == c.b, c.order == 0);
        EXPECT_EQ(c.a != c.b, c.order != 0);
        EXPECT_FALSE(c.a < c.b && c.a > c.b);
    }
}

TEST(TimeValue, TotalInMsecTruncatesAndSaturates) {
    // Microseconds are cut to whole milliseconds toward zero: 345678 µs gives 345, and −500999 µs
    // gives −500, so −1 s and −500999 µs is −1500.
    EXPECT_EQ(TV(2, 345678).GetTotalInMsec(), 2345);
    EXPECT_EQ(TV(-1, -500999).GetTotalInMsec(), -1500);
    EXPECT_EQ(TV::s_max.GetTotalInMsec(), 2147483647999);
    // A tenth of the int64_t range in seconds overflows when multiplied by 1000, so the result
    // pins to the limit that matches the sign of the seconds.
    EXPECT_EQ(TV(std::numeric_limits<int64_t>::max() / 10, 0).GetTotalInMsec(),
              std::numeric_limits<int64_t>::max());
    EXPECT_EQ(TV(std::numeric_limits<int64_t>::min() / 10, 0).GetTotalInMsec(),
              std::numeric_limits<int64_t>::min());
}

TEST(TimeOfDay, DefaultTickFollowsMonotonicClock) {
    auto monotonicMs = [] {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000 +
                                     static_cast<uint64_t>(now.tv_nsec) / 1000000);
    };
    const uint32_t before = monotonicMs();
    const uint32_t tick = TV::GetTickCount();
    const uint32_t after = monotonicMs();
    // Differences modulo 2^32, so a wrap in between does not matter.
    EXPECT_LE(tick - before, after - before);

    const TV first = TV::GetTimeOfDay();
    // A later reading must not come before an earlier one.
    EXPECT_LE(first, TV::GetTimeOfDay());
}

// Scenario: the tick wraps, climbs past the tick read before that wrap, and wraps
// again. A clock that moved its reference tick only on a wrap missed the second
// wrap and fell back by 2^32 ms.
TEST(TimeOfDay, KeepsRisingAcrossTwoWraps) {
    // The tick starts 256 ms before its 32-bit wrap.
    InjectedTick injected(0xFFFFFF00u);
    struct Step {
        uint32_t tick;
        uint64_t ms;
    };
    // Each step stores its tick as the reference, so at 0xFFFFFF80 the reference is 0x10 and no
    // wrap is counted; the drop to 0x20 then counts the second wrap.
    const Step steps[] = {
        {0xFFFFFF00u, 0xFFFFFF00u},          // first reading: no wrap
        {0xFFFFFF40u, 0xFFFFFF40u},          //
        {0x10u, kWrap + 0x10u},              // first wrap
        {0xFFFFFF80u, kWrap + 0xFFFFFF80u},  // past the tick before the first wrap
        {0x20u, 2 * kWrap + 0x20u},          // second wrap
        {0x20u, 2 * kWrap + 0x20u},          // same tick: no wrap
    };
    TV previous = TV::s_zero;
    for (const Step& step : steps) {
        g_tick = step.tick;
        const TV now = TV::GetTimeOfDay();
        EXPECT_EQ(now, FromMs(step.ms)) << "tick " << step.tick;
        EXPECT_GE(now, previous) << "tick " << step.tick;
        previous = now;
    }
}

// Scenario: several threads read the clock while the tick passes its wrap. A
// reading taken before another thread stored a later one must not look like a
// wrap: each thread's readings rise one by one and the wrap counts once.
TEST(TimeOfDay, ConcurrentReadersCountTheWrapOnce) {
    // 0xFFFFF000 + 4096 = 2^32, and the threads take 20000 readings in all, so the wrap falls well
    // inside the run.
    constexpr uint32_t kStart = 0xFFFFF000u;  // 4096 readings before the wrap
    constexpr int kThreads = 4;
    constexpr int kReadings = 5000;
    InjectedTick injected(kStart, &AdvancingTick);

    std::atomic<int> faults{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&faults] {
            TV previous = TV::s_zero;
            for (int i = 0; i < kReadings; ++i) {
                const TV now = TV::GetTimeOfDay();
                // A false wrap puts a reading near 2 × 2^32 ms; true ones stay near 2^32
                // (retried compare-exchanges take extra ticks, so no tighter bound).
                if (now <= previous ||
                    now.GetTotalInMsec() > static_cast<int64_t>(kWrap + kWrap / 2)) {
                    ++faults;
                }
                previous = now;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(faults.load(), 0);
    const uint32_t next = g_tick.load();
    EXPECT_EQ(TV::GetTimeOfDay(), FromMs(kWrap + next));
}

TEST(RelativeTimeStamp, CountsOnFromTheRoot) {
    // The instance is first made here, at tick 4000, so its root 0 is set at 4000 and tick 4100
    // reads 100; rooting at 1000 on tick 5000 makes tick 5250 read 1250.
    InjectedTick injected(4000);
    LogCapture log;
    CRelativeTimeStamp* stamp = CRelativeTimeStamp::Instance();
    ASSERT_NE(stamp, nullptr);
    EXPECT_EQ(CRelativeTimeStamp::Instance(), stamp);
    EXPECT_EQ(CRelativeTimeStamp::s_instance, stamp);

    g_tick = 4100;
    EXPECT_EQ(stamp->GetRelativeTimeStamp(), 100u);

    g_tick = 5000;
    stamp->SetRootTimestamp(1000);
    g_tick = 5250;
    EXPECT_EQ(stamp->GetRelativeTimeStamp(), 1250u);

    CRelativeTimeStamp::DestroyInstance();
    EXPECT_EQ(CRelativeTimeStamp::s_instance, nullptr);

    // After DestroyInstance the pointer is used only for its address, which the logged lines end
    // with.
    const std::string suffix = Suffix(stamp);
    // Level 2 and module 0 are what the info lines carry in these captures; no line comes from
    // GetRelativeTimeStamp, because the tick never went below the set tick.
    const std::vector<std::string> expected = {
        "2/0 CRelativeTimeStamp::CRelativeTimeStamp, m_nRootTimeStamp=0, m_dwSetTimeStamp =4000" +
            suffix,
        "2/0 CRelativeTimeStamp::SetRootTimestamp, m_nRootTimeStamp=1000, m_dwSetTimeStamp =5000" +
            suffix,
        "2/0 CRelativeTimeStamp::~CRelativeTimeStamp, current=5250" + suffix,
    };
    EXPECT_EQ(log.Lines(), expected);
}

TEST(RelativeTimeStamp, ReRootsAtATickWrap) {
    InjectedTick injected(0xFFFFFF00u);
    CRelativeTimeStamp stamp;
    stamp.SetRootTimestamp(1000);
    // The capture starts after the rooting, so the constructor and SetRootTimestamp lines are left
    // out and only the re-root line is expected.
    LogCapture log;

    g_tick = 0x10;  // 0x110 = 272 ms after the rooting
    EXPECT_EQ(stamp.GetRelativeTimeStamp(), 1271u);
    g_tick = 0x20;
    // After the re-root at 1271 on tick 0x10, tick 0x20 adds 16 without another wrap.
    EXPECT_EQ(stamp.GetRelativeTimeStamp(), 1287u);

    const std::vector<std::string> expected = {
        "2/0 CRelativeTimeStamp::GetRelativeTimeStamp, timestamp should round, reset root time "
        "stamp, m_dwRootTimeStamp=1271, m_dwSetTimeStamp=16" +
            Suffix(&stamp),
    };
    EXPECT_EQ(log.Lines(), expected);
}

TEST(RelativeTimeStamp, AssignmentCopiesRootAndSetStamp) {
    InjectedTick injected(100);
    CRelativeTimeStamp source;
    source.SetRootTimestamp(7);
    g_tick = 900;
    CRelativeTimeStamp copy;
    // The assignment takes the source's root 7 and set tick 100, not the copy's own tick 900, so
    // tick 950 reads 7 + 950 − 100 = 857.
    copy = source;
    g_tick = 950;
    EXPECT_EQ(copy.GetRelativeTimeStamp(), 857u);
}

TEST(TickCount, ZeroRightAfterResetWithFrozenTick) {
    InjectedTick injected(123456);
    LogCapture log;
    // With no wrap, the base is the time of day in ms, 123456, equal to the frozen tick.
    ResetTickCountBase();
    EXPECT_EQ(get_tick_count(), 0u);
    g_tick = 123556;
    EXPECT_EQ(get_tick_count(), 100u);
    const std::vector<std::string> expected = {"2/0 ResetTickCountBase, s_process_tick=123456"};
    EXPECT_EQ(log.Lines(), expected);
}

TEST(TickCount, CountsFromZeroBeforeAnyReset) {
    InjectedTick injected(777);
    // The injected source cleared any earlier base, so the count is the time of day in ms cut to
    // 32 bits: the tick itself.
    EXPECT_EQ(get_tick_count(), 777u);
}

TEST(TickCount, CountsOnAcrossATickWrap) {
    InjectedTick injected(0xFFFFFF00u);
    LogCapture log;
    ResetTickCountBase();
    g_tick = 0x10;
    // The base is 0xFFFFFF00 = 4294967040; after the wrap the time of day is 2^32 + 0x10 ms, and
    // the 32-bit difference 0x10 − 0xFFFFFF00 is 0x110.
    EXPECT_EQ(get_tick_count(), 0x110u);
    const std::vector<std::string> expected = {"2/0 ResetTickCountBase, s_process_tick=4294967040"};
    EXPECT_EQ(log.Lines(), expected);
}

}  // namespace
