// The client's side of the stand-in's contract, checked with the client's own code: its
// configuration reader takes every address of the written section "local", and the salt the
// stand-in checks by default is the one compiled into the client.

#include <gtest/gtest.h>

#include <string>

#include "app/base_util.h"
#include "app/client_config.h"
#include "app/client_secrets.h"
#include "service_addresses.h"
#include "app/service_domains.h"
#include "standin_defaults.h"
#include "standin_test_util.h"

namespace oxla_standin {
namespace {

TEST(StandinClientTest, ClientTakesEveryAddressOfTheLocalSection) {
    oxla_testing::TempDir dir;
    const std::string ini = dir.Path("OxlaLogConf.ini");
    const std::string base = "http://127.0.0.1:4321";
    std::string error;
    ASSERT_TRUE(WriteLocalConfig(ini, base, &error)) << error;
    const std::wstring wide_ini = UTF8ToUTF16(ini);

    EXPECT_EQ(ReadIniString(L"global", L"envIndex", L"3", wide_ini), L"0");
    ApplyServiceDomainOverrides(L"local", wide_ini);

    // The same keys in the same order, and each address taken over.
    const auto& table = ServiceDomainTable();
    ASSERT_EQ(table.size(), ServiceAddresses().size());
    for (size_t i = 0; i < table.size(); ++i) {
        const std::string key = UTF16ToUTF8(table[i].key);
        EXPECT_EQ(key, ServiceAddresses()[i].key);
        const std::string value =
            table[i].utf8 != nullptr ? *table[i].utf8 : UTF16ToUTF8(*table[i].wide);
        EXPECT_EQ(value, LocalServiceAddress(key, base)) << key;
    }
    EXPECT_EQ(ucApiDomain + "user/detail", base + "/uc-api/user/detail");
    EXPECT_EQ(tongjiDomain + "/trackLogin/add", base + "/tongji//trackLogin/add");
}

TEST(StandinClientTest, DefaultSaltIsTheClients) {
    const ClientSecretInfo& info = GetClientSecretInfo(ClientSecret::kRequestSigningSalt);
    EXPECT_STREQ(info.compiledDefault, kDefaultRequestSigningSalt);
    EXPECT_STREQ(info.envName, kSigningSaltEnvironmentVariable);
    EXPECT_STREQ(info.iniKey, kSigningSaltIniKey);
}

}  // namespace
}  // namespace oxla_standin
