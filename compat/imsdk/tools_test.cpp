// The SDK's tools: MD5 text, UUID, the account's data folder.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <set>

#include "compat/imsdk/testing/imsdk_test_support.h"

namespace imsdk::test {
namespace {

// MD5 hex of the bytes by the system's md5sum, independent of the SDK's.
std::string IndependentMd5(const TempHome& home, const std::string& text) {
    const std::string file = home.path() + "/md5_input";
    std::ofstream(file, std::ios::binary) << text;
    FILE* pipe = ::popen((std::string(IMSDK_MD5SUM) + " " + file).c_str(), "r");
    char digest[33] = {};
    if (pipe != nullptr) {
        if (fread(digest, 1, 32, pipe) != 32) {
            digest[0] = '\0';
        }
        ::pclose(pipe);
    }
    return digest;
}

TEST(ImSdkToolTest, Md5IsTheLowerCaseHexOfTheBytes) {
    TempHome home;
    for (const std::string text : {"", "abc", "ticket=standin-ticket-10001&source=pc奥啦",
                                   "http://127.0.0.1:8/a.png?tk=1&width=200"}) {
        SCOPED_TRACE(text);
        const char* digest = nim_tool_get_md5(text.c_str());
        ASSERT_NE(digest, nullptr);
        EXPECT_EQ(std::string(digest), IndependentMd5(home, text));
        nim_global_free_buf(const_cast<char*>(digest));
        EXPECT_EQ(nim::Tool::GetMd5(text), IndependentMd5(home, text));
    }
    EXPECT_EQ(nim::Tool::GetMd5("abc"), "900150983cd24fb0d6963f7d28e17f72");  // RFC 1321
    EXPECT_EQ(nim_tool_get_md5(nullptr), nullptr);
    nim_global_free_buf(nullptr);
}

TEST(ImSdkToolTest, UuidsAreFreshRandomAndLowerCase) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string uuid = nim::Tool::GetUuid();
        ASSERT_EQ(uuid.size(), 36u);
        for (size_t at : {8, 13, 18, 23}) {
            EXPECT_EQ(uuid[at], '-');
        }
        EXPECT_EQ(uuid[14], '4');  // version 4: random
        EXPECT_EQ(uuid.find_first_not_of("0123456789abcdef-"), std::string::npos) << uuid;
        EXPECT_TRUE(seen.insert(uuid).second) << uuid;
    }
}

TEST(ImSdkToolTest, TheUserDataFolderLiesUnderXdgDataHomeAndIsCreated) {
    TempHome home;
    EXPECT_EQ(nim_tool_get_user_appdata_dir("student_1"), nullptr);  // not started yet
    ASSERT_TRUE(nim_client_init("OxlaDataApp", "", nullptr));
    const std::string folder = nim::Tool::GetUserAppdataDir("student_1");
    EXPECT_EQ(folder, home.path() + "/data/OxlaDataApp/student_1/");
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    for (const char* refused : {"", ".", "..", "../student_1", "a/b", "a\\b"}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(nim_tool_get_user_appdata_dir(refused), nullptr);
    }
    EXPECT_EQ(nim_tool_get_user_appdata_dir(nullptr), nullptr);
    nim_client_cleanup2("");
    EXPECT_EQ(nim::Tool::GetUserAppdataDir("student_1"), "");
}

TEST(ImSdkToolTest, AnAbsoluteDataFolderIsUsedAsItIs) {
    TempHome home;
    ASSERT_TRUE(nim_client_init((home.path() + "/elsewhere").c_str(), "", nullptr));
    EXPECT_EQ(nim::Tool::GetUserAppdataDir("u"), home.path() + "/elsewhere/u/");
    nim_client_cleanup2("");
}

}  // namespace
}  // namespace imsdk::test
