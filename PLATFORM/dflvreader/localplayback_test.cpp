// Local playback over what the recorder writes: the merge order, the seek rules with and
// without a key-frame index, the hand-over of the AVC configuration, page files, a file that
// is still growing and a split recording.
#include "dflvreader/localplayback.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "PLATFORM/base/testing/player_test_support.h"
#include "flash/flv/stdflvrecorder.h"
#include "PLATFORM/flash/flv/testing/stdflvrecorder_test_support.h"
#include "oxla_testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace recorder_test;

std::vector<ReaderPackage> Drain(CLocalPlayback& playback, QvResult* last = nullptr) {
    std::vector<ReaderPackage> packages;
    for (;;) {
        ReaderPackage package;
        const QvResult rv = playback.GetNextPackage(&package);
        if (rv != QV_OK) {
            if (last != nullptr) {
                *last = rv;
            }
            return packages;
        }
        packages.push_back(std::move(package));
    }
}

class PlaybackTest : public player_test::PlayerFolderTest {
protected:
    std::string Folder() const { return (m_home / "rec").string() + "/"; }
    std::string Index() const { return Folder() + "record.xml"; }

    QvResult Data(CSTDFLVRecorder& recorder, uint32_t raw, const RecordDataInfo& info,
                  const std::string& bytes = "") {
        Package data(bytes);
        return recorder.RecordRawData(raw, bytes.empty() ? nullptr : &data.package, &info);
    }

    // 10 s of the sample with a document, two pages and an annotation. Key frames at 0.050,
    // 2.050, 4.199, 6.199 and 8.348 s.
    void Record(bool audioOnly = false, uint32_t splitMinutes = 0, uint32_t length = 10000) {
        CSTDFLVRecorder recorder;
        Feed feed(&recorder, audioOnly, [] { return 99u; });
        ASSERT_EQ(recorder.Start("c", "i", Folder() + "record.xml", 320, 240, AudioFormat{}, 0,
                                 splitMinutes),
                  QV_OK);
        feed.RunUntil(1000);
        EXPECT_EQ(Data(recorder, feed.Raw(1000), Info(kRecordDocument, 7, "D")), QV_OK);
        EXPECT_EQ(Data(recorder, feed.Raw(1000), Info(kRecordPage, 1, "P1"), "SWF1"), QV_OK);
        feed.RunUntil(3000);
        EXPECT_EQ(Data(recorder, feed.Raw(3000), Info(kRecordPage, 2, "P2"), "SWF2"), QV_OK);
        EXPECT_EQ(Data(recorder, feed.Raw(3000),
                       Info(kRecordAnnotation, 0, "<command id=\"a\" timestamp=\"0\"></command>")),
                  QV_OK);
        feed.RunUntil(length);
        feed.SetTime(length);
        ASSERT_EQ(recorder.Stop(), QV_OK);
    }

    // Rewrites the index through `edit`.
    void EditIndex(const std::function<void(std::string*)>& edit) {
        std::string text = oxla_testing::ReadFileOrEmpty(Index());
        edit(&text);
        oxla_testing::WriteFile(Index(), text);
    }
};

TEST_F(PlaybackTest, RecordingReadsBackInTimeOrderWithEventsFirst) {
    Record();
    // A second stream: the same media again, starting with the main stream.
    fs::copy_file(Folder() + "record.flv", Folder() + "second.flv");
    EditIndex([](std::string* text) {
        text->insert(text->find("novideo="), "subflv=\"second.flv\" subflvstarttimestamp=\"0.000\" ");
    });
    CLocalPlayback playback;
    ASSERT_EQ(playback.Init(Index(), false, false), QV_OK);
    EXPECT_EQ(playback.GetVideoCount(), 2u);
    QvResult last = QV_OK;
    const std::vector<ReaderPackage> packages = Drain(playback, &last);
    EXPECT_EQ(last, QV_ERROR_FAILURE);
    size_t main = 0;
    size_t second = 0;
    size_t events = 0;
    for (size_t i = 0; i < packages.size(); ++i) {
        const ReaderPackage& p = packages[i];
        main += p.type != kPackageModule && p.stream == 1;
        second += p.stream == 2;
        events += p.record != nullptr;
        if (i > 0) {
            const ReaderPackage& q = packages[i - 1];
            ASSERT_LE(q.time, p.time) << i;
            if (q.time == p.time) {
                // event < main < second at equal times
                const int rankQ = q.record != nullptr ? 0 : static_cast<int>(q.stream);
                const int rankP = p.record != nullptr ? 0 : static_cast<int>(p.stream);
                EXPECT_LE(rankQ, rankP) << "at " << p.time;
            }
        }
    }
    const std::vector<flv_test::TagRecord> tags = flv_test::ReadFile(Folder() + "record.flv");
    const size_t media = static_cast<size_t>(std::count_if(
        tags.begin(), tags.end(), [](const auto& t) { return t.type != FLV_TAG_SCRIPT; }));
    EXPECT_EQ(main, media);  // script tags dropped outside step mode
    EXPECT_EQ(second, media + 1);  // the second stream's script tag is delivered as it is
    EXPECT_EQ(events, 4u);  // document, two pages, annotation
    // The first video package is the configuration, then the key frame.
    auto video = std::find_if(packages.begin(), packages.end(),
                              [](const ReaderPackage& p) { return p.stream == 1 && p.type > 18; });
    ASSERT_NE(video, packages.end());
    EXPECT_EQ(video->type, kPackageAvcConfig);
    EXPECT_EQ((video + 1)->type == kPackageKeyFrame || (video + 1)->type == kPackageAudio, true);
}

struct SeekCase {
    const char* name;
    bool merge;
    bool dropIndex;  // remove the index's videokey module: seeks scan the file
    bool trimIndex;  // keep only the first two key frames (an index saved before a crash)
    bool audioOnly;
    uint32_t target;
    uint32_t expected;  // key time reached (audio-only: the first audio at or after)
};

TEST_F(PlaybackTest, SeekRules) {
    const SeekCase cases[] = {
        {"merge: earlier key though the later is nearer", true, false, false, false, 3500, 2050},
        {"nearer earlier key", false, false, false, false, 2900, 2050},
        {"nearer later key, normal mode", false, false, false, false, 3800, 4199},
        {"tie takes the earlier", false, false, false, false, 1050, 50},
        {"exact key", false, false, false, false, 6199, 6199},
        {"scan: nearer earlier", false, true, false, false, 2900, 2050},
        {"scan: nearer later", false, true, false, false, 3800, 4199},
        {"scan: tie", false, true, false, false, 1050, 50},
        {"scan, merge: earlier", true, true, false, false, 3800, 2050},
        {"after the last key, with index", true, false, false, false, 9900, 8348},
        {"index ends early: scan on from its last key", true, false, true, false, 6300, 6199},
    };
    for (const SeekCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Folder());
        Record(c.audioOnly);
        if (c.trimIndex) {
            EditIndex([](std::string* text) {
                size_t at = text->find("<videokey ", text->find("<videokey ") + 1);
                at = text->find("<videokey ", at + 1);
                text->erase(at, text->find("</module>", at) - at);
            });
        }
        if (c.dropIndex) {
            EditIndex([](std::string* text) {
                const size_t at = text->find("<module name=\"videokey\">");
                text->erase(at, text->find("</module>", at) + 9 - at);
            });
        }
        CLocalPlayback playback;
        ASSERT_EQ(playback.Init(Index(), false, c.merge), QV_OK);
        uint32_t key = 0;
        ASSERT_EQ(playback.SeekAV(c.target, &key), QV_OK);
        EXPECT_EQ(key, c.expected);
        // The stream continues at that key frame (or its configuration just before it).
        ReaderPackage next;
        do {
            ASSERT_EQ(playback.GetNextPackage(&next), QV_OK);
        } while (next.type == kPackageModule || next.type == kPackageAudio);
        EXPECT_EQ(next.time, c.expected);
        EXPECT_TRUE(next.type == kPackageKeyFrame || next.type == kPackageAvcConfig) << next.type;
    }
}

TEST_F(PlaybackTest, AudioOnlySeekLandsOnTheFirstAudioAtOrAfterTheTarget) {
    Record(true);
    CLocalPlayback playback;
    ASSERT_EQ(playback.Init(Index(), false, false), QV_OK);
    uint32_t key = 0;
    ASSERT_EQ(playback.SeekAV(3000, &key), QV_OK);
    EXPECT_GE(key, 3000u);
    EXPECT_LT(key, 3030u);  // audio frames every ~26 ms
    ReaderPackage next;
    do {
        ASSERT_EQ(playback.GetNextPackage(&next), QV_OK);
    } while (next.type == kPackageModule);
    EXPECT_EQ(next.type, kPackageAudio);
    EXPECT_EQ(next.time, key);
    EXPECT_EQ(playback.SeekAV(60000, &key), QV_ERROR_FAILURE);  // past the end
}

// Normal playback grows its key-frame index as it plays; a seek back uses it.
TEST_F(PlaybackTest, GrowingIndexServesSeeksBehindThePlayPosition) {
    Record();
    CLocalPlayback playback;
    ASSERT_EQ(playback.Init(Index(), false, false), QV_OK);
    EXPECT_FALSE(playback.HaveAVIndex());
    ReaderPackage package;
    do {
        ASSERT_EQ(playback.GetNextPackage(&package), QV_OK);
    } while (package.time < 5000);
    ASSERT_EQ(playback.GetKeyIndex().size(), 3u);  // 0.050 (configuration), 2.050, 4.199
    EXPECT_TRUE(playback.GetKeyIndex()[0].isConfig);
    uint32_t before = 0;
    uint32_t after = 0;
    EXPECT_EQ(playback.GetNearKeyTime(3000, &before, &after), QV_OK);
    EXPECT_EQ(before, 2050u);
    EXPECT_EQ(after, 4199u);
    uint32_t key = 0;
    ASSERT_EQ(playback.SeekAV(2900, &key), QV_OK);
    EXPECT_EQ(key, 2050u);
    do {
        ASSERT_EQ(playback.GetNextPackage(&package), QV_OK);
    } while (package.type == kPackageModule || package.type == kPackageAudio);
    EXPECT_EQ(package.time, 2050u);
    EXPECT_EQ(package.type, kPackageKeyFrame);
}

TEST_F(PlaybackTest, SkipHandsOverTheConfigurationAndPositionsEvents) {
    Record();
    CLocalPlayback playback;
    ASSERT_EQ(playback.Init(Index(), false, true), QV_OK);
    ASSERT_TRUE(playback.HaveAVIndex());
    uint32_t keyTime = 0;
    ReaderPackage config;
    ASSERT_EQ(playback.Skip(3500, &keyTime, &config), QV_OK);
    EXPECT_EQ(keyTime, 3500u);  // merge mode: the events continue from the exact target
    EXPECT_EQ(config.type, kPackageAvcConfig);
    const std::vector<flv_test::TagRecord> tags = flv_test::ReadFile(Folder() + "record.flv");
    auto header = std::find_if(tags.begin(), tags.end(), [](const auto& t) {
        return t.type == FLV_TAG_VIDEO && t.payload[1] == 0;
    });
    ASSERT_NE(header, tags.end());
    EXPECT_EQ(config.data, header->payload.substr(5));
    // The next packages: media from the key frame at 2.050; the document whose page is on
    // show comes first, at its own time; no other event from before the page at 3 s.
    const std::vector<ReaderPackage> after = Drain(playback);
    ASSERT_FALSE(after.empty());
    ASSERT_EQ(after.front().type, kPackageModule);
    ASSERT_NE(after.front().record, nullptr);
    EXPECT_EQ(after.front().record->kind, kXmlDocument);
    EXPECT_EQ(after.front().time, 1000u);
    for (size_t i = 1; i < after.size(); ++i) {
        const ReaderPackage& p = after[i];
        if (p.type == kPackageModule) {
            EXPECT_GE(p.time, 3000u);
        } else {
            EXPECT_GE(p.time, 2050u);
        }
    }
}

TEST_F(PlaybackTest, MissingPageFileIsSkippedAndNotRetried) {
    Record();
    fs::remove(Folder() + "7_1.swf");
    CLocalPlayback playback;
    ASSERT_EQ(playback.Init(Index(), false, false), QV_OK);
    ReaderPackage page;
    EXPECT_EQ(playback.GetNextPagePackage(&page, 500), QV_ERROR_FAILURE);  // none due yet
    EXPECT_EQ(playback.GetNextPagePackage(&page, 0xFFFFFFFE), QV_ERROR_FAILURE);  // missing
    ASSERT_EQ(playback.GetNextPagePackage(&page, 0xFFFFFFFE), QV_OK);
    ASSERT_NE(page.record, nullptr);
    EXPECT_EQ(page.record->kind, kXmlPageFile);
    EXPECT_EQ(page.record->value, 2u);
    EXPECT_EQ(page.record->text, "SWF2");
    EXPECT_EQ(static_cast<XmlPageFileRecord*>(page.record.get())->fileHandle, 7u);
    EXPECT_EQ(playback.GetNextPagePackage(&page, 0xFFFFFFFE), QV_ERROR_FAILURE);
}

// Regression: a tag cut short at the end of a file still being written ended the playback
// there. Now the reader waits and reads the whole tag once it is there.
TEST_F(PlaybackTest, ShortTagAtTheEndOfAGrowingFileWaits) {
    Record();
    const std::string media = Folder() + "record.flv";
    const std::string whole = oxla_testing::ReadFileOrEmpty(media);
    const std::vector<flv_test::TagRecord> tags = flv_test::ReadFile(media);
    const size_t cut = static_cast<size_t>(tags[tags.size() / 2].position) + 7;
    oxla_testing::WriteFile(media, whole.substr(0, cut));
    CLocalPlayback playback;
    ASSERT_EQ(playback.Init(Index(), false, false), QV_OK);
    QvResult last = QV_OK;
    std::vector<ReaderPackage> first = Drain(playback, &last);
    EXPECT_EQ(last, CLocalPlayback::kWaitForData);
    oxla_testing::WriteFile(media, whole);
    std::vector<ReaderPackage> rest = Drain(playback, &last);
    EXPECT_EQ(last, QV_ERROR_FAILURE);
    size_t media_packages = 0;
    for (const auto* list : {&first, &rest}) {
        for (const ReaderPackage& p : *list) {
            media_packages += p.type != kPackageModule;
        }
    }
    EXPECT_EQ(media_packages, tags.size() - 1);  // all but the script tag
}

TEST_F(PlaybackTest, SplitRecordingSeeksAcrossSegments) {
    Record(false, 1, 130000);
    CLocalPlayback playback;
    ASSERT_EQ(playback.Init(Index(), false, true), QV_OK);
    ASSERT_TRUE(playback.HaveAVIndex());
    ASSERT_EQ(playback.GetIndexReader().GetMultiParts().size(), 3u);
    uint32_t key = 0;
    ASSERT_EQ(playback.SeekAV(95000, &key), QV_OK);
    EXPECT_LE(key, 95000u);
    EXPECT_GT(key, 92000u);
    ReaderPackage next;
    do {
        ASSERT_EQ(playback.GetNextPackage(&next), QV_OK);
    } while (next.type == kPackageModule || next.type == kPackageAudio);
    EXPECT_EQ(next.time, key);
    EXPECT_TRUE(next.type == kPackageKeyFrame || next.type == kPackageAvcConfig);
    const std::vector<ReaderPackage> rest = Drain(playback);
    ASSERT_FALSE(rest.empty());
    EXPECT_GT(rest.back().time, 129000u);
}

}  // namespace

// A split recording whose index lost its key frames, with a second stream: seeks scan the
// parts, the configuration scan walks them, and the second stream catches up by a walk. Each
// target's results against the tags on disk: the key frame nearest the target (the earlier on
// a tie), the near key frames around it, the main stream's next video package and the second
// stream's next package, byte for byte.
TEST_F(PlaybackTest, ScanningSeeksOverSegmentsMatchTheTagsOnDisk) {
    Record(false, 1, 130000);
    // The main stream as one list on the recording's time line, and the second stream.
    std::vector<flv_test::TagRecord> main;
    {
        CXmlReader index;
        ASSERT_EQ(index.Init(Index(), false), QV_OK);
        ASSERT_EQ(index.GetMultiParts().size(), 3u);
        // The second stream: the first segment again, from 40 s on the recording's time line.
        fs::copy_file(Folder() + index.GetMultiParts()[0]->file, Folder() + "second.flv");
        for (const CQvRefPtr<CXmlMultiPart>& part : index.GetMultiParts()) {
            for (flv_test::TagRecord tag : flv_test::ReadFile(Folder() + part->file)) {
                tag.timeStamp += part->start;
                main.push_back(tag);
            }
        }
    }
    EditIndex([](std::string* text) {
        text->insert(text->find("novideo="),
                     "subflv=\"second.flv\" subflvstarttimestamp=\"40.000\" ");
        for (size_t at = 0; (at = text->find("<videokeys>", at)) != std::string::npos;) {
            at += 11;
            text->erase(at, text->find("</videokeys>", at) - at);
        }
    });
    const std::vector<flv_test::TagRecord> second = flv_test::ReadFile(Folder() + "second.flv");
    std::vector<const flv_test::TagRecord*> keys;  // the first key frame at each time
    for (const flv_test::TagRecord& tag : main) {
        if (tag.type == FLV_TAG_VIDEO && !tag.payload.empty() &&
            (static_cast<uint8_t>(tag.payload[0]) >> 4) == 1 &&
            (keys.empty() || keys.back()->timeStamp != tag.timeStamp)) {
            keys.push_back(&tag);
        }
    }
    ASSERT_GT(keys.size(), 20u);

    for (const uint32_t target : {61000u, 64000u, 95000u, 121100u, 128000u}) {
        SCOPED_TRACE(target);
        const auto later = std::find_if(keys.begin(), keys.end(),
                                        [&](const auto* k) { return k->timeStamp >= target; });
        ASSERT_NE(later, keys.end());
        ASSERT_NE(later, keys.begin());
        const flv_test::TagRecord* earlier = *(later - 1);
        const flv_test::TagRecord* nearest =
            target - earlier->timeStamp <= (*later)->timeStamp - target ? earlier : *later;

        CLocalPlayback playback;
        ASSERT_EQ(playback.Init(Index(), false, false), QV_OK);
        ASSERT_FALSE(playback.HaveAVIndex());
        uint32_t before = 0;
        uint32_t after = 0;
        ASSERT_EQ(playback.GetNearKeyTime(target, &before, &after), QV_OK);
        EXPECT_EQ(before, earlier->timeStamp);
        EXPECT_EQ(after, (*later)->timeStamp);
        uint32_t key = 0;
        ASSERT_EQ(playback.SeekAV(target, &key), QV_OK);
        ASSERT_EQ(key, nearest->timeStamp);

        const ReaderPackage* video = nullptr;
        const ReaderPackage* fromSecond = nullptr;
        std::vector<ReaderPackage> next;
        for (int i = 0; i < 200; ++i) {
            next.emplace_back();
            if (playback.GetNextPackage(&next.back()) != QV_OK) {
                break;
            }
        }
        for (const ReaderPackage& p : next) {
            if (video == nullptr && p.stream == 1 && p.type > FLV_TAG_SCRIPT) {
                video = &p;
            }
            if (fromSecond == nullptr && p.stream == 2) {
                fromSecond = &p;
            }
        }
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(video->time, nearest->timeStamp);
        EXPECT_EQ(video->data, nearest->payload.substr(5));
        const auto caught = std::find_if(second.begin(), second.end(), [&](const auto& t) {
            return t.timeStamp + 40000 >= key;
        });
        if (caught == second.end()) {
            EXPECT_EQ(fromSecond, nullptr);  // the second stream ended before the target
            continue;
        }
        ASSERT_NE(fromSecond, nullptr);
        EXPECT_EQ(fromSecond->time, caught->timeStamp + 40000);
        const std::string body = caught->payload.substr(caught->type == FLV_TAG_AUDIO ? 1 : 5);
        EXPECT_EQ(fromSecond->data, body);
    }
}
