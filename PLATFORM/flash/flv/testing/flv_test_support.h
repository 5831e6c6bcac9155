// Test-only helpers of player_flv's tests: tags as plain records, a walk of a
// file with the reader, a file written from records with the writer, and the
// checked-in sample files. One test thread.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "player_test_support.h"
#include "flash/flv/flvwriter.h"
#include "flash/flv/qvflvtag.h"
#include "flash/flvreader.h"

namespace flv_test {

// True when ffprobe and ffmpeg, the independent readers of our files, are installed.
inline bool HaveTools() {
    return std::system("command -v ffprobe >/dev/null 2>&1 && command -v ffmpeg >/dev/null 2>&1") ==
           0;
}

// Runs a shell command; its standard output and error together in `out`.
inline int RunCapturing(const std::string& command, std::string* out) {
    return player_test::RunPiped(command + " 2>&1", out);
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

// Reads tags until GetNextTag fails; `last` gets that failure.
inline std::vector<TagRecord> ReadAll(IFlvReader& reader, QvResult* last = nullptr) {
    std::vector<TagRecord> tags;
    QvResult rv = QV_OK;
    while (true) {
        const int64_t position = reader.Tell();
        CQVFlvTag* tag = nullptr;
        rv = reader.GetNextTag(&tag);
        if (rv != QV_OK) {
            break;
        }
        tags.push_back(Record(tag, position));
        tag->ReleaseReference();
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
