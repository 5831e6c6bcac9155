// The recorded-lesson library's texts: trimming, URL encoding, hosts, addresses, ids and files.
#include "vodtext.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "oxla_testing/temp_dir.h"

namespace {

TEST(VodText, TrimSpacesDropsControlBytesAtBothEndsOnly) {
    const std::pair<const char*, std::string> cases[] = {
        {"  abc\t", "abc"},   {"   ", "   "},          {"", ""},
        {"\x01 a b \r\n", "a b"}, {"x", "x"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(qvsdk::TrimSpaces(in), out) << in;
    }
    EXPECT_EQ(qvsdk::TrimSpaces(nullptr), "");
}

TEST(VodText, UrlEncodeKeepsLettersDigitsDotsAndEscapesEveryOtherByte) {
    const std::pair<std::string, std::string> cases[] = {
        {"a b.c-d_e", "a+b.c%2Dd%5Fe"},
        {"\t\n\v\f\r", "+++++"},
        {"é李", "%C3%A9%E6%9D%8E"},  // UTF-8 bytes stay one escape each
        {"a&b=c%d/e?f#g", "a%26b%3Dc%25d%2Fe%3Ff%23g"},
        {std::string("\0x", 2), "%00x"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(qvsdk::UrlEncodeUtf8(in), out) << in;
    }
}

TEST(VodText, PlainHostAllowsPortsAndHyphensOnly) {
    for (const char* host : {"my-site.example", "127.0.0.1:8080", "[::1]:443", "a_b"}) {
        EXPECT_TRUE(qvsdk::IsPlainHost(host)) << host;
    }
    for (const char* host : {"", "a/b", "u@h", "h?x", "h#x", "a b", "h\\x", "é.example"}) {
        EXPECT_FALSE(qvsdk::IsPlainHost(host)) << host;
    }
}

TEST(VodText, SignInAddressWithTheClientsSettings) {
    qvsdk::SignInQuery query;
    query.scheme = "http";
    query.domain = "vod.example:81";
    query.vodId = "77";
    query.isVodId = true;
    query.device = "111";
    EXPECT_EQ(qvsdk::BuildSignInUrl(query, false),
              "http://vod.example:81/webcast/site/loginVodEnhanced?vodId=77&loginPassword="
              "&password=&loginName=&nickName=&k=&device=111&userId=&entryByCode=false"
              "&download=true");
    query.serviceType = 1;
    query.isVodId = false;
    query.loginPassword = "pw";
    EXPECT_EQ(qvsdk::BuildSignInUrl(query, true),
              "http://vod.example:81/training/site/loginVodEnhanced?vodId=77&loginPassword="
              "******&password=&loginName=&nickName=&k=&device=111&userId="
              "&entryByCode=true&download=true");
}

TEST(VodText, TrackIdsAreDistinctVersionFourUuids) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const std::string id = qvsdk::CreateTrackId();
        ASSERT_EQ(id.size(), 36u);
        EXPECT_EQ(id[8], '-');
        EXPECT_EQ(id[14], '4');
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
        EXPECT_TRUE(seen.insert(id).second);
    }
}

TEST(VodText, PrepareLocalFileRefusesFoldersAndReplacesFiles) {
    oxla_testing::TempDir dir("qvsdk_text");
    const std::string deep = dir.Path("a/b/c/lesson.gr");
    EXPECT_TRUE(qvsdk::PrepareLocalFile(deep));
    ASSERT_TRUE(oxla_testing::WriteFile(deep, "old"));
    EXPECT_TRUE(qvsdk::PrepareLocalFile(deep));
    EXPECT_EQ(oxla_testing::ReadFileOrEmpty(deep), "");
    EXPECT_FALSE(qvsdk::PrepareLocalFile(dir.Path("a/b")));
    EXPECT_FALSE(qvsdk::PrepareLocalFile(dir.Path("a/b/")));
    ASSERT_TRUE(oxla_testing::WriteFile(dir.Path("plain"), "x"));
    EXPECT_FALSE(qvsdk::PrepareLocalFile(dir.Path("plain/under.gr")));
}

}  // namespace
