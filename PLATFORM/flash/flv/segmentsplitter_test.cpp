// The segment policy of split recording on its own: when a segment changes (at the edges of
// the interval, the byte limits and screen sharing), the names of segments when a draw repeats,
// and the event log a segment's index entry carries.
#include "flash/flv/segmentsplitter.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace {

// One minute in ms, which is also the splitter's minimum interval.
constexpr uint32_t kMinute = 60000;

TEST(SegmentSplitterTest, IntervalIsAtLeastAMinuteAndBoundedForHugeSettings) {
    CSegmentSplitter splitter;
    // Zero disables splitting and stays 0, one minute is already the minimum, and a huge count is
    // capped at 0x7FFFFFFF rather than wrapping when multiplied by 60000.
    splitter.Reset(0);
    EXPECT_EQ(splitter.Interval(), 0u);
    splitter.Reset(1);
    EXPECT_EQ(splitter.Interval(), kMinute);
    splitter.Reset(5);
    EXPECT_EQ(splitter.Interval(), 5 * kMinute);
    // Minutes whose milliseconds overflow 32 bits stay a positive interval.
    splitter.Reset(0xFFFFFFFFu);
    EXPECT_EQ(splitter.Interval(), 0x7FFFFFFFu);
}

TEST(SegmentSplitterTest, KeyFramesChangeTheSegmentAtTheIntervalBytesOrAShare) {
    // Each row is one key frame at the segment start plus now, with bytes as the file size passed
    // in, and the expected answer.
    struct Case {
        const char* what;
        uint32_t now;  // ms after the segment's start at 10 s
        bool firstKeyOfShare;
        bool keyAndConfigWritten;
        int64_t bytes;
        bool due;
    };
    // With a two-minute interval, a written key and header need 120000 ms, a segment without them
    // needs 60000 ms, a share's first key needs 60000 ms, and the byte limit applies at once (1
    // ms).
    const Case cases[] = {
        {"just before the interval", 2 * kMinute - 1, false, true, 0, false},
        {"at the interval", 2 * kMinute, false, true, 0, true},
        {"a minute without key and header yet", kMinute, false, false, 0, true},
        {"under a minute without key and header", kMinute - 1, false, false, 0, false},
        {"at the byte limit", 1, false, true, CSegmentSplitter::kMaxSegmentBytes, true},
        {"under the byte limit", 1, false, true, CSegmentSplitter::kMaxSegmentBytes - 1, false},
        {"a share's first key a minute in", kMinute, true, true, 0, true},
        {"a share's first key earlier", kMinute - 1, true, true, 0, false},
    };
    CSegmentSplitter splitter;
    splitter.Reset(2);
    // The segment begins at 10000, so the table's times are offsets from it.
    splitter.BeginSegment(10000);
    for (const Case& c : cases) {
        EXPECT_EQ(splitter.DueAtKey(10000 + c.now, c.firstKeyOfShare, c.keyAndConfigWritten,
                                    c.bytes),
                  c.due)
            << c.what;
    }
}

TEST(SegmentSplitterTest, AudioChangesTheSegmentOnTimeOnlyWithoutVideo) {
    CSegmentSplitter splitter;
    splitter.Reset(1);
    splitter.BeginSegment(5000);
    // A start of 5000 plus a one-minute interval makes the segment due at 65000.
    const uint32_t due = 5000 + kMinute;
    EXPECT_FALSE(splitter.DueAtAudio(due - 1, false, 0, 0));
    EXPECT_TRUE(splitter.DueAtAudio(due, false, 0, 0));
    // Video ran within the interval: its key frames change the segment.
    EXPECT_FALSE(splitter.DueAtAudio(due, true, due - kMinute + 1, 0));
    // Video stopped an interval ago: audio takes over.
    EXPECT_TRUE(splitter.DueAtAudio(due, true, due - kMinute, 0));
    // Offsets in the index are 32-bit: a large file changes at any time.
    EXPECT_FALSE(splitter.DueAtAudio(6000, false, 0, CSegmentSplitter::kMaxSegmentOffset - 1));
    // Even with video 100 ms earlier, reaching the offset limit lets audio change the segment.
    EXPECT_TRUE(splitter.DueAtAudio(6000, true, 5900, CSegmentSplitter::kMaxSegmentOffset));
}

TEST(SegmentSplitterTest, ShareChangesBeginASegmentOnlyHalfAMinuteIn) {
    CSegmentSplitter splitter;
    splitter.Reset(1);
    splitter.BeginSegment(1000);
    // No event log (after the last segment was finished): nothing happens.
    EXPECT_EQ(splitter.OnShareChange(1000 + CSegmentSplitter::kShareSegmentMs, true),
              CSegmentSplitter::kShareIgnored);
    // With a log open, a change 30000 ms into the segment (at 31000) begins a new one. One ms
    // earlier, a start marks the video and a stop logs the content.
    splitter.OpenEventLog(1000);
    EXPECT_EQ(splitter.OnShareChange(1000 + CSegmentSplitter::kShareSegmentMs, true),
              CSegmentSplitter::kShareNewSegment);
    EXPECT_EQ(splitter.OnShareChange(1000 + CSegmentSplitter::kShareSegmentMs - 1, true),
              CSegmentSplitter::kShareMarkVideo);
    EXPECT_EQ(splitter.OnShareChange(1000 + CSegmentSplitter::kShareSegmentMs - 1, false),
              CSegmentSplitter::kShareContentEvent);
}

TEST(SegmentSplitterTest, NamesAreDistinctEvenWhenTheDrawRepeatsAValue) {
    CSegmentSplitter splitter;
    splitter.Reset(1);
    uint32_t tick = 777;
    // Each call returns the tick and then advances it, so the first appended tick is 777.
    const auto clock = [&tick] { return tick++; };
    // Names are 1 to 10 letters from 'g' to 'p', followed by ".grf".
    const std::regex pattern("[g-p]{1,10}\\.grf");
    // 59 * 218 * (0 + 217) and 59 * 217 * (1 + 217) are the same value.
    const std::string first = splitter.NextSegmentName(218, clock);
    // BeginSegment raises the count to 1, so the second draw multiplies by 1 + 217.
    splitter.BeginSegment(0);
    const std::string second = splitter.NextSegmentName(217, clock);
    splitter.BeginSegment(kMinute);
    EXPECT_TRUE(std::regex_match(first, pattern)) << first;
    EXPECT_NE(second, first);
    // Only the repeat got the tick 777 before ".grf"; the first name took no tick because its draw
    // was nonzero.
    EXPECT_EQ(second, first.substr(0, first.size() - 4) + "777.grf");
    // A draw of 0 takes the tick instead.
    std::set<std::string> names = {first, second};
    // Twenty more names, each with the tick as its draw and at a higher count, must all be new to
    // the set.
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(names.insert(splitter.NextSegmentName(0, clock)).second);
        splitter.BeginSegment(kMinute * (i + 2));
    }
}

TEST(SegmentSplitterTest, EventLogHoldsTheDisplayVotesAndKeysOfItsSegment) {
    CSegmentSplitter splitter;
    splitter.Reset(1);
    splitter.BeginSegment(60000);
    // The log begins at 60000, so relative timestamps are the time minus 60000.
    splitter.OpenEventLog(60000);
    EXPECT_FALSE(splitter.EventLogHasDump());

    CSegmentSplitter::Display display;
    display.hasPage = true;
    display.document = 7;
    display.page = 2;
    display.step = 3;
    display.video = CSegmentSplitter::Display::kPhoto;
    display.width = 640;
    display.height = 480;
    display.photoFile = "photo0.jpg";
    display.layout = 4;
    display.annotationIds = {"a1", "a2"};
    // A video change pending before the content event must be cleared by it.
    splitter.MarkVideoChange(60500);
    // In the expected text, step 3 makes speedup "true", and the annotations follow the
    // self-closed content element inside the same event.
    ASSERT_TRUE(splitter.AddContentEvent(61000, display, false));
    EXPECT_FALSE(splitter.VideoChangePending());
    EXPECT_TRUE(splitter.EventLogHasDump());
    // Only the id attribute is kept from the vote's XML.
    splitter.AddSingleEvent(62000, "<command id=\"v1\" timestamp=\"0\"></command>");
    splitter.AddSingleEvent(62500, "<command timestamp=\"0\"></command>");  // no id: left out
    // A key at 63000 is 3.000 s into the segment, and isConfig true is written as isconfig="1".
    splitter.AddVideoKey(63000, 1234, true);

    const std::string events = splitter.TakeEvents();
    EXPECT_EQ(events,
              "<events><event type=\"dump\" timestamp=\"1.000\" totaltimestamp=\"61.000\">"
              "<content document=\"7\" page=\"2\" speedup=\"true\" step=\"3\" "
              "videotype=\"photo\" width=\"640\" height=\"480\" photofile=\"photo0.jpg\" "
              "layout=\"4\"/><annotation><command id=\"a1\" /><command id=\"a2\" />"
              "</annotation></event>"
              "<event type=\"single\" timestamp=\"2.000\" totaltimestamp=\"62.000\">"
              "<command id=\"v1\"/></event></events>"
              "<videokeys><videokey timestamp=\"3.000\" filepos = \"1234\" isconfig=\"1\"/>"
              "</videokeys>");
    // TakeEvents emptied the log, so a second take returns nothing.
    EXPECT_EQ(splitter.TakeEvents(), "");
    // A start of 60000 and a stop of 120000 give 60.000 s. With events the element closes with
    // </multirecord>; without them it closes itself.
    EXPECT_EQ(splitter.MultiRecordEntry(events, 120000, "ghij.grf", 4096),
              "<multirecord starttimestamp=\"60.000\" stoptimestamp=\"120.000\" "
              "duration=\"60.000\" multimedia=\"ghij.grf\" filesize=\"4096\">" +
                  events + "</multirecord>");
    EXPECT_EQ(splitter.MultiRecordEntry("", 120000, "ghij.grf", 4096),
              "<multirecord starttimestamp=\"60.000\" stoptimestamp=\"120.000\" "
              "duration=\"60.000\" multimedia=\"ghij.grf\" filesize=\"4096\"/>");
}

TEST(SegmentSplitterTest, ASegmentShowingNothingGetsANoneEventOnlyWhenFinished) {
    CSegmentSplitter splitter;
    splitter.Reset(1);
    splitter.BeginSegment(0);
    splitter.OpenEventLog(0);
    const CSegmentSplitter::Display nothing;
    // A display with nothing in it logs nothing unless it is final.
    ASSERT_TRUE(splitter.AddContentEvent(500, nothing, false));
    EXPECT_EQ(splitter.TakeEvents(), "");
    // Final and showing nothing: a "none" event at time 0, which maps to the segment start 0, so
    // both timestamps are 0.000.
    ASSERT_TRUE(splitter.AddContentEvent(500, nothing, true));
    EXPECT_EQ(splitter.TakeEvents(),
              "<events><event type=\"dump\" timestamp=\"0.000\" totaltimestamp=\"0.000\">"
              "<content videotype=\"none\" /></event></events>");

    CSegmentSplitter::Display camera;
    camera.video = CSegmentSplitter::Display::kCamera;
    camera.width = 320;
    camera.height = 240;
    // A final display that shows something is logged at its own time, 700, not at the segment
    // start.
    ASSERT_TRUE(splitter.AddContentEvent(700, camera, true));
    EXPECT_EQ(splitter.TakeEvents(),
              "<events><event type=\"dump\" timestamp=\"0.700\" totaltimestamp=\"0.700\">"
              "<content videotype=\"video\" width=\"320\" height=\"240\"/></event></events>");
}

}  // namespace
