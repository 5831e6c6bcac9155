// Test-only helpers of PLATFORM/dflvreader's tests: a recording made by the recorder from the
// sample stream (video, audio, a document and three page files), and a folder's files read
// whole. One test thread.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "flash/flv/stdflvrecorder.h"
#include "PLATFORM/flash/flv/testing/stdflvrecorder_test_support.h"
#include "oxla_testing/temp_dir.h"

namespace dflvtest {

// `lengthMs` of the sample into `folder` (ending in '/'), with a document and three pages at
// 1 s, each page with a content file; split into segments of `splitMinutes` when not 0.
inline void MakeRecording(const std::string& folder, uint32_t lengthMs = 10000,
                          uint32_t audioCodec = 2, uint32_t splitMinutes = 0) {
    CSTDFLVRecorder recorder;
    recorder_test::Feed feed(&recorder, false, [] { return 99u; });
    AudioFormat audio;
    audio.codecId = audioCodec;
    ASSERT_EQ(recorder.Start("c", "i", folder + "record.xml", 320, 240, audio, 0, splitMinutes),
              QV_OK);
    feed.RunUntil(1000);
    auto data = [&](uint32_t type, uint32_t id, const std::string& text, const std::string& bytes) {
        RecordDataInfo info;
        info.type = type;
        info.id = id;
        info.text = text;
        recorder_test::Package package(bytes);
        EXPECT_EQ(recorder.RecordRawData(feed.Raw(1000), bytes.empty() ? nullptr : &package.package,
                                         &info),
                  QV_OK);
    };
    data(kRecordDocument, 7, "D", "");
    data(kRecordPage, 1, "P1", std::string(70000, 'a'));
    data(kRecordPage, 2, "P2", std::string(50000, 'b'));
    data(kRecordPage, 3, "P3", std::string(30000, 'c'));
    feed.RunUntil(lengthMs);
    feed.SetTime(lengthMs);
    ASSERT_EQ(recorder.Stop(), QV_OK);
}

inline std::map<std::string, std::string> FilesOf(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files[entry.path().filename().string()] = oxla_testing::ReadFileOrEmpty(entry.path());
        }
    }
    return files;
}

// The cache home is read once per process: one folder for the whole test program, set before
// the first reader asks and removed at exit.
inline const std::string& CacheHome() {
    // Never destroyed: the exit handler that removes the folder reads it.
    static const std::string* home = [] {
        std::string pattern = oxla_testing::TempRoot() + "/dflvreader_cache_XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            return new std::string(oxla_testing::TempRoot() + "/dflvreader_cache/");
        }
        setenv("QZ_CACHE_HOME", (pattern + "/").c_str(), 1);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(CacheHome(), ignored);
        });
        return new std::string(pattern + "/");
    }();
    return *home;
}

}  // namespace dflvtest
