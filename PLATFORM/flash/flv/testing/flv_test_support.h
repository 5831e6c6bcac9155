// Test-only helpers of player_flv's tests: tags as plain records, a walk of a
// file with the reader, a file written from records with the writer, and the
// checked-in sample files. One test thread.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "PLATFORM/base/testing/player_test_support.h"
#include "flash/flv/flvwriter.h"
#include "flash/flv/qvflvtag.h"
#include "flash/flvreader.h"

namespace flv_test {

// True when ffprobe and ffmpeg, the independent readers of our files, are installed. Asked
// once per program: the answer does not change while it runs.
inline bool HaveTools() {
    static const bool have =
        std::system("command -v ffprobe >/dev/null 2>&1 && command -v ffmpeg >/dev/null 2>&1") ==
        0;
    return have;
}

// Runs a shell command; its standard output and error together in `out`.
inline int RunCapturing(const std::string& command, std::string* out) {
    return player_test::RunPiped(command + " 2>&1", out);
}

// What ffprobe says of a file while it decodes every frame (-count_frames), in one process:
// the compact lines of the asked sections ("stream|...", "packet|...", "format|...") and
// everything else it printed, which is a complaint (a decoding error, a broken tag).
struct Probe {
    int status = -1;
    std::vector<std::string> streams;
    std::vector<std::string> packets;
    std::vector<std::string> format;
    std::string complaints;
};

// `entries` is ffprobe's -show_entries list, e.g. "format=duration" or
// "stream=codec_name:packet=pts"; `extra` more options ("-show_data_hash md5").
inline Probe ProbeDecoding(const std::string& path, const std::string& entries,
                           const std::string& extra = "") {
    Probe probe;
    std::string out;
    probe.status = RunCapturing("ffprobe -v error -count_frames " + extra + " -show_entries " +
                                    entries + " -of compact '" + path + "'",
                                &out);
    size_t from = 0;
    while (from < out.size()) {
        size_t end = out.find('\n', from);
        if (end == std::string::npos) {
            end = out.size();
        }
        const std::string line = out.substr(from, end - from);
        from = end + 1;
        if (line.rfind("stream|", 0) == 0) {
            probe.streams.push_back(line);
        } else if (line.rfind("packet|", 0) == 0) {
            probe.packets.push_back(line);
        } else if (line.rfind("format|", 0) == 0) {
            probe.format.push_back(line);
        } else {
            probe.complaints += line + "\n";
        }
    }
    return probe;
}

// The "duration=" of a probe of "format=duration"; -1 when there is none.
inline double ProbedDuration(const Probe& probe) {
    static const std::string kKey = "format|duration=";
    if (probe.format.size() != 1 || probe.format[0].rfind(kKey, 0) != 0) {
        return -1.0;
    }
    try {
        return std::stod(probe.format[0].substr(kKey.size()));
    } catch (const std::exception&) {
        return -1.0;
    }
}

// An H.264 (no B-frames) and MP3 file of 4 s made by ffmpeg: 199 tags, the
// first of them ffmpeg's own onMetaData.
inline std::string SampleFile() {
    return std::string(FLV_TESTDATA_DIR) + "/h264_mp3.flv";
}

struct TagRecord {
    uint32_t type;
    uint32_t timeStamp;  // full, ms
    std::string payload;
    int64_t position;  // of the tag's first byte (-1 when not known)

    bool operator==(const TagRecord& other) const {
        return type == other.type && timeStamp == other.timeStamp && payload == other.payload;
    }
};

inline TagRecord Record(CQVFlvTag* tag, int64_t position) {
    return {tag->GetTagType(), tag->GetTimeStamp(), tag->GetData()->FlattenPackage().str(),
            position};
}

// A tag's bytes with a correct previous-tag size unless `trailer` is given.
inline std::string TagBytes(int type, const std::string& payload, uint32_t timeStamp = 0,
                            int64_t trailer = -1) {
    const uint32_t size = static_cast<uint32_t>(payload.size());
    const uint32_t previous = trailer >= 0 ? static_cast<uint32_t>(trailer) : size + 11;
    std::string bytes = player_test::Bytes(
        {type, static_cast<int>(size >> 16) & 0xFF, static_cast<int>(size >> 8) & 0xFF,
         static_cast<int>(size) & 0xFF, static_cast<int>(timeStamp >> 16) & 0xFF,
         static_cast<int>(timeStamp >> 8) & 0xFF, static_cast<int>(timeStamp) & 0xFF,
         static_cast<int>(timeStamp >> 24) & 0xFF, 0, 0, 0});
    bytes += payload;
    bytes += player_test::Bytes(
        {static_cast<int>(previous >> 24) & 0xFF, static_cast<int>(previous >> 16) & 0xFF,
         static_cast<int>(previous >> 8) & 0xFF, static_cast<int>(previous) & 0xFF});
    return bytes;
}

// Reads tags until GetNextTag fails; `last` gets that failure.
inline std::vector<TagRecord> ReadAll(IFlvReader& reader, QvResult* last = nullptr) {
    std::vector<TagRecord> tags;
    QvResult rv = QV_OK;
    while (true) {
        const int64_t position = reader.Tell();
        const auto tag = NextTag(reader, &rv);
        if (tag == nullptr) {
            break;
        }
        tags.push_back(Record(tag.Get(), position));
    }
    if (last != nullptr) {
        *last = rv;
    }
    return tags;
}

inline std::vector<TagRecord> ReadFile(const std::string& path) {
    CFlvReader reader;
    EXPECT_EQ(reader.Open(path), QV_OK) << path;
    CFlvHeader header;
    EXPECT_EQ(reader.ReadHeader(header), QV_OK);
    QvResult last = QV_OK;
    std::vector<TagRecord> tags = ReadAll(reader, &last);
    EXPECT_EQ(last, QV_ERROR_WRONG_STATUS) << "the walk must end at the end of " << path;
    return tags;
}

// Writes `tags` after the file header; time stamps are moved by `shift` (ms).
inline void WriteFile(const std::string& path, const std::vector<TagRecord>& tags,
                      uint32_t startTimeStamp = 0, uint32_t shift = 0) {
    CFlvWriter writer;
    ASSERT_EQ(writer.Init(path, startTimeStamp), QV_OK);
    for (const TagRecord& tag : tags) {
        CDataPackage payload(static_cast<uint32_t>(tag.payload.size()), nullptr);
        payload.Write(tag.payload.data(), static_cast<uint32_t>(tag.payload.size()));
        ASSERT_EQ(writer.WriteTag(tag.type, tag.timeStamp + shift, &payload, 0, nullptr, nullptr),
                  QV_OK);
    }
    ASSERT_EQ(writer.Close(), QV_OK);
}

}  // namespace flv_test
