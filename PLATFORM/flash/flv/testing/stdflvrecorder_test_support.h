// Test-only helpers of the recorder's tests: packages from bytes, ffmpeg runs, and a feed of
// the sample file's frames (looped) on a manual clock. One test thread.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "flv_test_support.h"
#include "flash/flv/stdflvrecorder.h"

namespace recorder_test {

using flv_test::TagRecord;

inline constexpr uint32_t kRawBase = 500000;        // the sender's clock at the first frame, ms
inline constexpr int64_t kWallBase = 1700000000;    // wall clock at Start, s

using flv_test::RunCapturing;

using flv_test::HaveTools;

struct Package {
    explicit Package(const std::string& bytes)
        : package(static_cast<uint32_t>(bytes.size() + 1), nullptr) {
        package.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    CDataPackage package;
};

// Feeds the sample file's frames (looped) into a recorder on a manual clock: raw time stamps
// follow the sample's, the wall clock follows the raw time.
class Feed {
public:
    // `audioOnly` drops the video frames; `random` draws the segment names.
    explicit Feed(CSTDFLVRecorder* recorder, bool audioOnly = false,
                  std::function<uint32_t()> random = {})
        : m_recorder(recorder), m_audioOnly(audioOnly) {
        m_tags = flv_test::ReadFile(flv_test::SampleFile());
        for (const TagRecord& tag : m_tags) {
            m_loopLength = std::max(m_loopLength, tag.timeStamp + 100);
        }
        recorder->SetClockForTesting(
            {[this] { return m_wall; }, [this] { return m_tick; }, std::move(random)});
    }

    // Delivers every frame with a sample time below `untilMs` (on the recording's time line
    // without pauses) and the module events due on the way.
    void RunUntil(uint32_t untilMs) {
        for (;;) {
            const TagRecord& tag = m_tags[m_index];
            const uint32_t time = m_loop * m_loopLength + tag.timeStamp;
            if (time >= untilMs) {
                return;
            }
            SetTime(time);
            Deliver(tag);
            if (++m_index == m_tags.size()) {
                m_index = 0;
                ++m_loop;
            }
        }
    }

    // Raw time of recording time `ms`, pauses included.
    uint32_t Raw(uint32_t ms) const { return kRawBase + ms + m_pausedMs; }
    void SetTime(uint32_t ms) {
        m_tick = Raw(ms);
        m_wall = kWallBase + (ms + m_pausedMs) / 1000;
    }
    // After the resume, video waits for the next key frame.
    void AddPause(uint32_t ms) {
        m_pausedMs += ms;
        m_needKey = true;
    }

private:
    void Deliver(const TagRecord& tag) {
        const uint32_t raw = m_tick;
        if (tag.type == FLV_TAG_AUDIO && tag.payload.size() > 1) {
            Package data(tag.payload.substr(1));
            EXPECT_EQ(m_recorder->RecordRawMP3(raw, &data.package, 0), QV_OK);
        } else if (tag.type == FLV_TAG_VIDEO && tag.payload.size() > 5 && !m_audioOnly) {
            Package data(tag.payload.substr(5));
            if (tag.payload[1] == 0) {
                EXPECT_EQ(m_recorder->SetAVCConfigure(&data.package), QV_OK);
            } else {
                const bool key = (static_cast<uint8_t>(tag.payload[0]) >> 4) == 1;
                m_needKey = m_needKey && !key;
                EXPECT_EQ(m_recorder->RecordRawAVC(raw, &data.package, key ? 1 : 2),
                          m_needKey ? QV_ERROR_WRONG_STATUS : QV_OK);
            }
        }
    }

    CSTDFLVRecorder* m_recorder;
    bool m_audioOnly;
    std::vector<TagRecord> m_tags;
    uint32_t m_loopLength = 0;
    size_t m_index = 0;
    uint32_t m_loop = 0;
    uint32_t m_pausedMs = 0;
    bool m_needKey = false;
    int64_t m_wall = kWallBase;
    uint32_t m_tick = kRawBase;
};

inline RecordDataInfo Info(uint32_t type, uint32_t id, const std::string& text) {
    RecordDataInfo info;
    info.type = type;
    info.id = id;
    info.text = text;
    return info;
}

}  // namespace recorder_test
