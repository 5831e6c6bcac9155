// The library's environment without libcurl: what its transfers and its log then give.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "curllazy/curl_lazy.h"
#include "qvsdk/src/testing/qvsdk_test_support.h"

namespace {

// Without libcurl a transfer cannot be made (a null handle, which every caller turns into a
// failed download) and the library's log says why, once, however many are tried.
TEST(QvsdkEnvironment, WithoutLibcurlHandlesAreNullAndTheLogSaysWhyOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            qvsdk_test::LogCollector log;
            curllazy::SetLibraryFileForTesting("/nonexistent/libcurl-gone.so.4");
            const int started = InitVodDownloadEnv();
            CURL* first = curl_easy_init();
            CURL* second = curl_easy_init();
            const std::vector<uint32_t> levels = log.LevelsOf("libcurl could not be loaded");
            std::fprintf(stderr, "started=%d nulls=%d lines=%zu error=%d\n", started,
                         first == nullptr && second == nullptr, levels.size(),
                         levels.size() == 1 && levels[0] == QV_LOG_ERROR);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "started=0 nulls=1 lines=1 error=1");
}

}  // namespace
