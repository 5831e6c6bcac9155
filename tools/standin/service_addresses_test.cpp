// The prefix table, the "local" section writer and the salt lookup.

#include "service_addresses.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <set>

#include "oxla_testing/scoped_environment.h"
#include "standin_defaults.h"
#include "standin_test_util.h"

namespace oxla_standin {
namespace {

using oxla_testing::TempDir;

// The base has no trailing "/", which is how LocalServiceAddress expects it; port 4321 shows up in
// every expected address.
constexpr char kBase[] = "http://127.0.0.1:4321";

// Each case pins one address form. "ucApiDomain" keeps a trailing "/". "tupianDomain" has none.
// "grVideoDomain" drops the scheme and gives only host and port. "regsterURL" and "forgetPwdURL"
// put a page path under the "sso" prefix. An unknown key gives an empty string.
TEST(ServiceAddressesTest, LocalAddressesKeepTheFormOfTheCompiledOnes) {
    const struct {
        const char* key;
        const char* expected;
    } cases[] = {
        {"ucApiDomain", "http://127.0.0.1:4321/uc-api/"},
        {"ssoDomain", "http://127.0.0.1:4321/sso/"},
        {"tongjiDomain", "http://127.0.0.1:4321/tongji/"},
        {"tupianDomain", "http://127.0.0.1:4321/tupian"},  // no trailing "/"
        {"grVideoDomain", "127.0.0.1:4321"},               // a bare host
        {"regsterURL", "http://127.0.0.1:4321/sso/web/register"},
        {"forgetPwdURL", "http://127.0.0.1:4321/sso/web/forget"},
        {"ketangApiDomain", "http://127.0.0.1:4321/ketang-api/"},
        {"noSuchDomain", ""},
    };
    // The key is streamed into each failure message, so a failing case names itself.
    for (const auto& c : cases) {
        EXPECT_EQ(LocalServiceAddress(c.key, kBase), c.expected) << c.key;
    }
    // The scheme and port come from the base as given: an https base gives an https address.
    EXPECT_EQ(LocalServiceAddress("ssoDomain", "https://127.0.0.1:9"), "https://127.0.0.1:9/sso/");
}

// The sets drop duplicates, so a size of 19 for both means every key appears once and no two keys
// share a local address. This includes "ssoDomain" and the page keys under the same "sso" prefix.
TEST(ServiceAddressesTest, EveryKeyHasItsOwnAddress) {
    std::set<std::string> keys;
    std::set<std::string> addresses;
    for (const ServiceAddress& address : ServiceAddresses()) {
        keys.insert(address.key);
        addresses.insert(LocalServiceAddress(address.key, kBase));
    }
    EXPECT_EQ(keys.size(), kServiceAddressCount);
    EXPECT_EQ(addresses.size(), kServiceAddressCount);
}

// Matching uses the whole first segment. "/uc-apiextra" does not match "uc-api", and "/uc/x" finds
// "ucDomain" rather than "ucApiDomain". Doubled slashes, leading or inner, are skipped. A page
// path such as "/sso/web/register" gives "ssoDomain", not "regsterURL". "/" and "" give no key.
TEST(ServiceAddressesTest, PathsFindTheirService) {
    const struct {
        const char* path;
        const char* expected;
    } cases[] = {
        {"/uc-api/user/detail", "ucApiDomain"},
        {"/uc/x", "ucDomain"},
        {"/tongji//trackLogin/add", "tongjiDomain"},
        {"//tongji/trackLogin/add", "tongjiDomain"},
        {"/sso/uc/pc-op-web", "ssoDomain"},
        {"/sso/web/register", "ssoDomain"},
        {"/tupian/pcClient/version/version.txt", "tupianDomain"},
        {"/uc-apiextra/x", ""},
        {"/files/a.bin", ""},
        {"/", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ServiceKeyForPath(c.path), c.expected) << c.path;
    }
}

// With no file yet, the writer creates "[global]" with envIndex=0, then "[download]" with
// scheme=http because kBase is http, then "[local]" last.
TEST(ServiceAddressesTest, WritesANewConfigFile) {
    TempDir dir;
    const std::string ini = dir.Path("OxlaLogConf.ini");
    std::string error;
    ASSERT_TRUE(WriteLocalConfig(ini, kBase, &error)) << error;

    // The recorded lessons over plain http too; "[local]" stays the last section.
    std::string expected = "[global]\nenvIndex=0\n[download]\nscheme=http\n[local]\n";
    // The expected lines come from the table itself, so the file must list the keys in table
    // order.
    for (const ServiceAddress& address : ServiceAddresses()) {
        expected += std::string(address.key) + "=" + LocalServiceAddress(address.key, kBase) + "\n";
    }
    EXPECT_EQ(oxla_testing::ReadFileOrEmpty(ini), expected);
}

TEST(ServiceAddressesTest, RewritesOnlyTheLocalSectionAndTheEnvironment) {
    TempDir dir;
    const std::string ini = dir.Path("OxlaLogConf.ini");
    // The input uses CRLF line ends, a comment line, and section names in other cases ("Global",
    // "LOCAL"), so case-insensitive matching and line-end handling are tested.
    ASSERT_TRUE(oxla_testing::WriteFile(ini,
                                        "; the client's settings\r\n"
                                        "[Global]\r\n"
                                        "default_loglevel=6\r\n"
                                        "envIndex = 3\r\n"
                                        "UserEffect=0\r\n"
                                        "[LOCAL]\r\n"
                                        "ucApiDomain=http://old/\r\n"
                                        "[download]\r\n"
                                        "scheme=https\r\n"
                                        "caFile=ca.pem\r\n"
                                        "[test]\r\n"
                                        "ucApiDomain=https://test.example/\r\n"));
    std::string error;
    ASSERT_TRUE(WriteLocalConfig(ini, kBase, &error)) << error;

    const std::string text = oxla_testing::ReadFileOrEmpty(ini);
    // rfind(..., 0) == 0 checks for a prefix. The output has "\n" line ends and keeps the comment
    // and "[Global]" as spelled. envIndex is rewritten in place as "envIndex=0" without spaces.
    // "[test]" now comes before "[download]", whose rewritten scheme follows caFile. The old
    // "[LOCAL]" is replaced by a lowercase "[local]" at the end.
    EXPECT_EQ(text.rfind("; the client's settings\n"
                         "[Global]\n"
                         "default_loglevel=6\n"
                         "envIndex=0\n"
                         "UserEffect=0\n"
                         "[test]\n"
                         "ucApiDomain=https://test.example/\n"
                         "[download]\n"
                         "caFile=ca.pem\n"
                         "scheme=http\n"
                         "[local]\n"
                         "tongjiDomain=http://127.0.0.1:4321/tongji/\n",
                         0),
              0u)
        << text;
    // Nothing of the replaced "[LOCAL]" section survives.
    EXPECT_EQ(text.find("http://old/"), std::string::npos);
    // The old https scheme is gone, not left beside the new one.
    EXPECT_EQ(text.find("scheme=https"), std::string::npos);
    EXPECT_NE(text.find("ucApiDomain=http://127.0.0.1:4321/uc-api/\n"), std::string::npos);

    // Twice gives the same file.
    ASSERT_TRUE(WriteLocalConfig(ini, kBase, &error)) << error;
    // A second write over its own output changes nothing.
    EXPECT_EQ(oxla_testing::ReadFileOrEmpty(ini), text);
}

// envIndex=0 is added at the end of an existing "[global]" that lacks it. "[download]" and
// "[local]" are appended after the existing sections.
TEST(ServiceAddressesTest, GlobalSectionWithoutEnvironmentGetsOne) {
    TempDir dir;
    const std::string ini = dir.Path("OxlaLogConf.ini");
    ASSERT_TRUE(oxla_testing::WriteFile(ini, "[global]\nmaxFiles=3\n[pro]\nucApiDomain=x\n"));
    std::string error;
    ASSERT_TRUE(WriteLocalConfig(ini, kBase, &error)) << error;
    EXPECT_EQ(oxla_testing::ReadFileOrEmpty(ini).rfind(
                  "[global]\nmaxFiles=3\nenvIndex=0\n[pro]\nucApiDomain=x\n[download]\n"
                  "scheme=http\n[local]\n",
                  0),
              0u);
}

// A missing folder makes the write fail, and the error names the path.
TEST(ServiceAddressesTest, UnwritableFolderFails) {
    TempDir dir;
    std::string error;
    EXPECT_FALSE(WriteLocalConfig(dir.Path("missing/OxlaLogConf.ini"), kBase, &error));
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
}

// The checks step down the order: default, file, environment, command line, then the file again
// once the environment value is empty.
TEST(ServiceAddressesTest, SaltComesFromCommandLineThenEnvironmentThenFileThenDefault) {
    TempDir dir;
    const std::string ini = dir.Path("OxlaLogConf.ini");
    ASSERT_TRUE(oxla_testing::WriteFile(
        ini, "[global]\nenvIndex=0\n[Secrets]\nrequestSigningSalt = from-the-file\n"));
    oxla_testing::ScopedEnvironment env;
    // The variable is unset first, so a value in the developer's environment cannot decide the
    // default cases.
    ASSERT_TRUE(env.Set(kSigningSaltEnvironmentVariable, std::nullopt));

    EXPECT_EQ(ResolveSigningSalt("", ""), kDefaultRequestSigningSalt);
    // A missing INI file is no error: the salt falls through to the default.
    EXPECT_EQ(ResolveSigningSalt("", dir.Path("missing.ini")), kDefaultRequestSigningSalt);
    // Section "[Secrets]" is matched case-insensitively, and the spaces around "=" are trimmed
    // from the value.
    EXPECT_EQ(ResolveSigningSalt("", ini), "from-the-file");
    ASSERT_TRUE(env.Set(kSigningSaltEnvironmentVariable, "from-the-environment"));
    EXPECT_EQ(ResolveSigningSalt("", ini), "from-the-environment");
    EXPECT_EQ(ResolveSigningSalt("from-the-command-line", ini), "from-the-command-line");
    // An empty variable counts as unset, so the file's salt applies again.
    ASSERT_TRUE(env.Set(kSigningSaltEnvironmentVariable, ""));  // empty counts as not set
    EXPECT_EQ(ResolveSigningSalt("", ini), "from-the-file");
}

}  // namespace
}  // namespace oxla_standin
