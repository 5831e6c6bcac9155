// The live recording's module handlers: the audio/video interleaving queue, votes and surveys,
// screen sharing and camera video, and the PDU reader's all-or-nothing decoding.
#include "livemodulesink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "liveconference_fake.h"
#include "PLATFORM/recorder/testing/livesink_test_support.h"

namespace {

using livetest::CallLog;
using Lines = std::vector<std::string>;

// "A100" audio, "K100" key video, "V100" other video at 100 ms; the payload is the name.
QvResult PushNamed(CAVInterleaveQueue& queue, const std::string& name) {
    const auto kind = name[0] == 'A'   ? CAVInterleaveQueue::kAudio
                      : name[0] == 'K' ? CAVInterleaveQueue::kVideoKey
                                       : CAVInterleaveQueue::kVideo;
    PackagePtr package = MakePackage(name);
    return queue.Push(kind, package.get(), static_cast<uint32_t>(std::stoul(name.substr(1))));
}

TEST(AVInterleaveQueue, WritesAudioAndVideoInTimeOrderWithAtMostNineWaiting) {
    struct Case {
        const char* name;
        Lines pushed;
        Lines written;  // before FlushAll
        size_t waiting;
    };
    const Case cases[] = {
        {"audio only is written at once", {"A100", "A200", "A300"},
         {"A100:A100", "A200:A200", "A300:A300"}, 0},
        {"video 100 and 200 pass, then audio 150 waits for later video",
         {"K100", "V200", "A150"}, {"K100:K100", "V200:V200"}, 1},
        {"queued audio 100 goes before video 150, audio 200 stays",
         {"K50", "A100", "A200", "V150"}, {"K50:K50", "A100:A100", "V150:V150"}, 1},
        {"video later than everything queued drains the queue and waits itself",
         {"K0", "A10", "A20", "V30"}, {"K0:K0", "A10:A10", "A20:A20"}, 1},
        {"equal stamps: the queued entry goes first", {"K0", "A10", "V10"},
         {"K0:K0", "A10:A10"}, 1},
        {"the 10th waiting entry forces the oldest out",
         {"K0", "A10", "A20", "A30", "A40", "A50", "A60", "A70", "A80", "A90", "A100"},
         {"K0:K0", "A10:A10"}, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallLog log;
        CAVInterleaveQueue queue(&log);
        for (const std::string& name : c.pushed) {
            ASSERT_EQ(PushNamed(queue, name), QV_OK);
        }
        EXPECT_EQ(log.Take(), c.written);
        EXPECT_EQ(queue.Size(), c.waiting);
        queue.FlushAll();
        EXPECT_EQ(queue.Size(), 0u);
        EXPECT_EQ(log.Take().size(), c.waiting);
    }
}

TEST(AVInterleaveQueue, FlushWritesInOrderAndAnEmptyPackageIsRefused) {
    CallLog log;
    CAVInterleaveQueue queue(&log);
    for (const char* name : {"K0", "A10", "A20", "A30"}) {
        ASSERT_EQ(PushNamed(queue, name), QV_OK);
    }
    log.Take();
    queue.FlushAll();
    EXPECT_EQ(log.Take(), (Lines{"A10:A10", "A20:A20", "A30:A30"}));
    PackagePtr empty = MakePackage("");
    EXPECT_EQ(queue.Push(CAVInterleaveQueue::kAudio, empty.get(), 40), QV_ERROR_INVALID_ARG);
    EXPECT_EQ(queue.Push(CAVInterleaveQueue::kAudio, nullptr, 40), QV_ERROR_INVALID_ARG);
    EXPECT_TRUE(log.Take().empty());
}

// Delivers each PDU to `sink` as the conference does (value b = 1).
void Feed(CRecordModuleSink& sink, const Lines& pdus, uint32_t b = 1) {
    for (const std::string& bytes : pdus) {
        PackagePtr package = MakePackage(bytes);
        sink.OnDataIndication(0, b, package.get());
    }
}

TEST(RecordVoteSink, StoresVotesByIdAndPublishesVotesAndSurveys) {
    using livetest::Vote;
    const std::string vote1 = "<x><module name=\"vote\"><q>1+1?</q></module><y/></x>";
    const std::string vote1b = "<module name=\"vote\"><q>again</q></module>";
    struct Case {
        const char* name;
        Lines pdus;
        Lines recorded;
    };
    const Case cases[] = {
        {"a stored vote is published by its id", {Vote(1, "v1", vote1), Vote(3, "v1", "")},
         {"vote <q>1+1?</q>"}},
        {"storing an id again replaces its content",
         {Vote(1, "v1", vote1), Vote(1, "v1", vote1b), Vote(3, "v1", "")}, {"vote <q>again</q>"}},
        {"an unknown id publishes nothing", {Vote(1, "v1", vote1), Vote(3, "v2", "")}, {}},
        {"a removed vote publishes nothing",
         {Vote(1, "v1", vote1), Vote(2, "v1", ""), Vote(3, "v1", "")}, {}},
        {"a survey carries its own content",
         {Vote(3, "s", "<module name=\"survey\"><s>how?</s></module>")}, {"survey <s>how?</s>"}},
        {"a survey without a closing tag runs to the end",
         {Vote(3, "s", "<module name=\"survey\"><s>open")}, {"survey <s>open"}},
        {"content without the opening tag publishes nothing",
         {Vote(3, "s", "<other/>"), Vote(1, "v", "<q/>"), Vote(3, "v", "")}, {}},
        {"a stored empty content publishes nothing", {Vote(1, "v", ""), Vote(3, "v", "")}, {}},
        {"unknown commands are ignored", {Vote(9, "v", vote1), Vote(3, "v", "")}, {}},
        {"a cut-off store changes nothing",
         {Vote(1, "v1", vote1),
          Vote(1, "v1", vote1b).substr(0, Vote(1, "v1", vote1b).size() - 3),
          Vote(3, "v1", "")},
         {"vote <q>1+1?</q>"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallLog log;
        CRecordVoteSink sink(&log);
        sink.SetEnable(true);
        Feed(sink, c.pdus);
        EXPECT_EQ(log.Take(), c.recorded);
    }
}

TEST(RecordVoteSink, PublishesOnlyWhenEnabledAndOnlyForValueOne) {
    CallLog log;
    CRecordVoteSink sink(&log);
    const std::string content = "<module name=\"vote\">v</module>";
    Feed(sink, {livetest::Vote(1, "v", content), livetest::Vote(3, "v", "")});
    EXPECT_TRUE(log.Take().empty());  // stored while off, not published
    sink.SetEnable(true);
    Feed(sink, {livetest::Vote(3, "v", "")}, 0x0101);  // only the low byte counts
    EXPECT_EQ(log.Take(), Lines{"vote v"});
    Feed(sink, {livetest::Vote(3, "v", "")}, 2);
    EXPECT_TRUE(log.Take().empty());
    EXPECT_EQ(sink.GetModuleType(), 3u);
}

TEST(RecordASSink, ScreenShareStateParametersAndFrames) {
    using namespace livetest;
    CallLog log;
    CRecordASSink sink(&log);
    // Parameters and the state while recording is off are only kept.
    Feed(sink, {ShareParameters("CFG", 1280, 720, 15), ShareState(1), ShareFrame(true, 5, "F")});
    EXPECT_TRUE(log.Take().empty());
    sink.SetEnable(true);
    EXPECT_EQ(log.Take(), (Lines{"share on", "config CFG", "share 1280x720@15"}));

    Feed(sink, {ShareFrame(true, 100, "KEY"), ShareFrame(false, 140, "P"), ShareFrame(false, 150, "")});
    EXPECT_EQ(log.Take(), (Lines{"K100q:KEY", "V140q:P"}));  // through the queue; empty dropped
    Feed(sink, {ShareState(3)});
    EXPECT_TRUE(log.Take().empty());
    Feed(sink, {ShareParameters("CFG2", 800, 600, 10)});
    EXPECT_EQ(log.Take(), (Lines{"config CFG2", "share 800x600@10"}));
    Feed(sink, {ShareState(2)});
    EXPECT_EQ(log.Take(), Lines{"share off"});
    sink.SetEnable(false);
    sink.SetEnable(true);
    EXPECT_TRUE(log.Take().empty());  // off: nothing to re-announce
    Feed(sink, {ShareParameters("", 1, 1, 1), ShareState(1)});
    EXPECT_EQ(log.Take(), Lines{"share on"});  // no configuration: nothing announced
}

TEST(RecordVideoSink, ReAnnouncesTheCameraOnEnableOrKeepsItAsAPhoto) {
    CallLog log;
    CRecordVideoSink video(&log);
    video.SetEnable(true);
    EXPECT_TRUE(log.Take().empty());  // nothing held
    video.SetCameraState("AVC", 640, 480, 25, false);
    EXPECT_EQ(log.Take(), (Lines{"camera 640x480@25", "config AVC"}));
    video.SetEnable(false);
    video.SetCameraState("JPG", 320, 200, 0, true);
    EXPECT_TRUE(log.Take().empty());
    video.SetEnable(true);
    EXPECT_EQ(log.Take(), Lines{"photo 320x200 JPG"});
}

TEST(ModulePduReader, OversizedOrShortFieldsFailOnceWithOneLogLine) {
    livetest::ErrorLog errors;
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"string16 of 32767 bytes", livetest::Pdu(0x0702).U8(1).U16(32767).Raw(std::string(40000, 'x')).bytes},
        {"string16 longer than the bytes left", livetest::Pdu(0x0702).U8(1).U16(50).Raw("abc").bytes},
        {"short integer", livetest::Pdu(0x0702).U8(1).bytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PackagePtr package = MakePackage(c.bytes);
        ModulePduReader reader(package.get());
        uint8_t command = 0;
        std::string id;
        uint64_t unused = 0;
        std::string content;
        reader.Header() >> command >> id >> unused >> content;
        EXPECT_FALSE(reader.Good());
        EXPECT_EQ(reader.Rest(), "");
        EXPECT_EQ(errors.Take().size(), 1u);
    }
}

TEST(ModulePduReader, FormatColorAndCDataText) {
    EXPECT_EQ(FormatColor(0x00336699), "#996633");
    EXPECT_EQ(FormatColor(0xFF0000FF), "#FF0000");
    EXPECT_EQ(CDataText("a]]>b</command>"), "a]]]]><![CDATA[>b<]]><![CDATA[/command>");
    EXPECT_EQ(CDataText("plain <b> & \"q\""), "plain <b> & \"q\"");
}

}  // namespace
