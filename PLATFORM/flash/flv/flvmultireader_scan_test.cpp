// The multi-part reader's walk without tags (ScanTag) against its GetNextTag, step by step
// over part files that end well, end inside a tag, hold a broken tag, are missing or hold
// only a header: the same headers, payloads, positions, results and log lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "PLATFORM/base/testing/player_test_support.h"
#include "flash/flvreader.h"
#include "PLATFORM/flash/flv/testing/flv_test_support.h"
#include "oxla_testing/temp_dir.h"

namespace {

using flv_test::TagBytes;
using player_test::Bytes;

const std::string kFileHeader = Bytes({'F', 'L', 'V', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0});

// What one step of a walk saw.
struct Step {
    QvResult rv = QV_OK;
    int64_t before = 0;  // Tell before the step
    int64_t after = 0;   // and after it
    int32_t partBefore = 0;
    int32_t part = 0;  // after the step
    uint32_t type = 0;
    uint32_t timeStamp = 0;
    uint32_t streamId = 0;
    std::string payload;

    bool operator==(const Step&) const = default;
};

void PrintTo(const Step& s, std::ostream* out) {
    *out << "{rv " << s.rv << ", " << s.before << "->" << s.after << ", part " << s.part
         << ", type " << s.type << ", time " << s.timeStamp << ", " << s.payload.size()
         << " bytes}";
}

// Part i's tags: payloads of 1, 40 and 700 bytes (a slice of the shared block, a body of its
// own) and, in `bigPart`, 90 tags of 1000 bytes, so that tags cross the buffered window's
// edge. Video tags start with a key-frame byte.
std::string GoodTags(int part, bool bigPart) {
    std::string bytes;
    const uint32_t base = static_cast<uint32_t>(part) * 1000;
    bytes += TagBytes(8, std::string(1, static_cast<char>('a' + part)), base);
    bytes += TagBytes(9, "\x17" + std::string(39, static_cast<char>(part)), base + 10);
    bytes += TagBytes(18, std::string(700, 'm'), base + 20);
    for (uint32_t i = 0; bigPart && i < 90; ++i) {
        bytes += TagBytes(8, std::string(1000, static_cast<char>(i)), base + 30 + i);
    }
    bytes += TagBytes(9, "\x27" + std::string(5, 'v'), base + 0xFFFFFF);  // extension byte 0
    return bytes;
}

class FlvMultiReaderScanTest : public player_test::PlayerFolderTest {
protected:
    std::string Folder() const { return (m_home / "rec").string() + "/"; }

    // A fresh folder with the parts; an empty string leaves that part missing.
    void WriteParts(const std::vector<std::string>& parts) {
        std::filesystem::remove_all(Folder());
        std::filesystem::create_directories(Folder());
        for (size_t i = 0; i < parts.size(); ++i) {
            if (!parts[i].empty()) {
                oxla_testing::WriteFile(Folder() + "p" + std::to_string(i) + ".flv", parts[i]);
            }
        }
    }

    // Every step of a walk over the parts (starting at 0, 1 s and past 24 bits): `scan`
    // through ScanTag, else GetNextTag, `mixed` taking turns. Goes on past failures (the
    // next call tries the missing part again) until three, or the stream's end, were seen.
    std::vector<Step> Walk(size_t parts, bool scan, bool mixed, std::vector<std::string>* log) {
        const size_t logged = m_seen.size();
        static constexpr uint32_t kStart[] = {0, 1000, 0xFFFF00, 0x2000000};
        CFlvMultiReader reader;
        EXPECT_EQ(reader.Open(Folder()), QV_OK);
        for (size_t i = 0; i < parts && i < std::size(kStart); ++i) {
            reader.AddFlv("p" + std::to_string(i) + ".flv", kStart[i]);
        }
        CFlvHeader header;
        std::vector<Step> steps;
        Step step;
        step.rv = reader.ReadHeader(header);
        steps.push_back(step);
        IFlvReader& walker = reader;  // as playback holds it
        int failures = 0;
        for (int i = 0; i < 400 && failures < 3; ++i) {
            step = Step();
            step.before = walker.Tell();
            step.partBefore = reader.GetCurrentIndex();
            const bool viaScan = mixed ? i % 2 == 0 : scan;
            if (viaScan) {
                FlvTagView view;
                step.rv = walker.ScanTag(view);
                if (step.rv == QV_OK) {
                    step.type = view.type;
                    step.timeStamp = view.timeStamp;
                    step.streamId = view.streamId;
                    step.payload.assign(view.payload, view.dataSize);
                }
            } else {
                CQVFlvTag* tag = nullptr;
                step.rv = walker.GetNextTag(&tag);
                if (step.rv == QV_OK) {
                    step.type = tag->GetTagType();
                    step.timeStamp = tag->GetTimeStamp();
                    step.streamId = tag->GetStreamId();
                    step.payload = tag->GetData()->FlattenPackage().str();
                    tag->ReleaseReference();
                }
            }
            step.after = walker.Tell();
            step.part = reader.GetCurrentIndex();
            failures += step.rv != QV_OK;
            steps.push_back(step);
        }
        // The lines, without the addresses of readers and buffers.
        static const std::regex kAddress("0x[0-9a-fA-F]+");
        for (size_t i = logged; i < m_seen.size(); ++i) {
            log->push_back(std::to_string(m_seen[i].level) + " " +
                           std::regex_replace(m_seen[i].text, kAddress, "0x"));
        }
        return steps;
    }
};

struct Case {
    const char* what;
    std::vector<std::string> parts;  // empty: missing
    size_t tags;                     // handed out by a walk
};

TEST_F(FlvMultiReaderScanTest, ScanGivesWhatGetNextTagGivesAcrossParts) {
    const std::string p0 = kFileHeader + GoodTags(0, false);
    const std::string p1 = kFileHeader + GoodTags(1, true);
    const std::string p2 = kFileHeader + GoodTags(2, false);
    const std::string good1 = GoodTags(1, false);
    const Case cases[] = {
        {"three good parts, the middle one past the window", {p0, p1, p2}, 4 + 94 + 4},
        {"one part", {p0}, 4},
        {"middle part ends inside a payload", {p0, p1.substr(0, 30000), p2}, 4 + 31 + 4},
        {"middle part ends inside a header",
         {p0, kFileHeader + good1.substr(0, 20), p2},
         4 + 1 + 4},
        {"broken tag type in the middle part",
         {p0, kFileHeader + good1.substr(0, 16) + TagBytes(7, "x") + good1.substr(16), p2},
         4 + 1 + 4},
        {"previous-tag size off in the first part",
         {kFileHeader + TagBytes(8, "a") + TagBytes(8, "bb", 5, 99) + TagBytes(8, "c"), p1, p2},
         1 + 94 + 4},
        {"huge data size at a part's end",
         {p0 + Bytes({9, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0}) + "tiny", p2},
         4 + 4},
        {"missing middle part", {p0, "", p2}, 4},
        {"middle part of only its header", {p0, kFileHeader, p2}, 4 + 4},
        {"middle part shorter than its header", {p0, "FLV", p2}, 4 + 4},
        {"last part ends inside a tag", {p0, p1, p2.substr(0, p2.size() - 3)}, 4 + 94 + 3},
        {"first part missing", {"", p1}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteParts(c.parts);
        std::vector<std::string> tagLog;
        std::vector<std::string> scanLog;
        std::vector<std::string> mixedLog;
        const std::vector<Step> tags = Walk(c.parts.size(), false, false, &tagLog);
        const std::vector<Step> scans = Walk(c.parts.size(), true, false, &scanLog);
        const std::vector<Step> mixed = Walk(c.parts.size(), false, true, &mixedLog);
        EXPECT_EQ(scans, tags);
        EXPECT_EQ(mixed, tags);
        EXPECT_EQ(scanLog, tagLog);
        EXPECT_EQ(mixedLog, tagLog);
        const auto handedOut = std::count_if(tags.begin() + 1, tags.end(),
                                             [](const Step& s) { return s.rv == QV_OK; });
        EXPECT_EQ(static_cast<size_t>(handedOut), c.tags);
        // Each tag ends where the next starts, 15 bytes behind its payload.
        for (auto s = tags.begin() + 1; s != tags.end(); ++s) {
            if (s->rv == QV_OK && s->part == s->partBefore) {
                EXPECT_EQ(s->after, s->before + 15 + static_cast<int64_t>(s->payload.size()));
            }
        }
    }
}

// The time line: a part's start moves its tags, past 24 bits too, as GetNextTag moves them.
TEST_F(FlvMultiReaderScanTest, TimeStampsMoveByThePartsStart) {
    WriteParts({kFileHeader + GoodTags(0, false), kFileHeader + GoodTags(1, false),
                kFileHeader + GoodTags(2, false), kFileHeader + GoodTags(3, false)});
    std::vector<std::string> log;
    const std::vector<Step> scans = Walk(4, true, false, &log);
    std::vector<uint32_t> times;
    for (auto s = scans.begin() + 1; s != scans.end(); ++s) {  // after the header's step
        if (s->rv == QV_OK) {
            times.push_back(s->timeStamp);
        }
    }
    const std::vector<uint32_t> expected = {
        0,
        10,
        20,
        0xFFFFFF,  // part 0
        2000,
        2010,
        2020,
        1000 + 1000 + 0xFFFFFF,  // start 1000
        0xFFFF00 + 2000,
        0xFFFF00 + 2010,
        0xFFFF00 + 2020,
        0xFFFF00 + 2000 + 0xFFFFFF,
        0x2000000 + 3000,
        0x2000000 + 3010,
        0x2000000 + 3020,
        0x2000000 + 3000 + 0xFFFFFF,
    };
    EXPECT_EQ(times, expected);
}

}  // namespace
